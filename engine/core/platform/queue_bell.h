// A bell on a descriptor's queue that its thread looks at without a call to
// the system: an io_uring ring of the thread's own whose one standing request
// is a multishot poll of the descriptor. Whatever makes the descriptor
// readable wakes the poll inside the very call that queued it (another
// process's rename, say), and the kernel marks the ring's shared flags (task
// work waiting) before that call returns. Only this thread clears the mark,
// when it takes what rang, just before it reads the queue empty. So a bell
// found quiet means the queue holds nothing the thread's last read did not
// take, as a read would have told, and the read can be left out.
//
// Where the system gives no such ring (an older kernel, io_uring refused),
// or too many threads hold one, a thread has no bell and reads each time.
#pragma once
#include <cstddef>
#include <cstdint>

class QueueBell {
public:
    QueueBell() = default;
    QueueBell(const QueueBell &) = delete;
    QueueBell &operator=(const QueueBell &) = delete;
    ~QueueBell() { Close(); }

    // True when the bell is set on the descriptor the caller knows by
    // `serial` and nothing rang since the last Prepare.
    bool Quiet(uint64_t serial) const;
    // Called just before the caller reads fd (known by serial) until it is
    // empty: takes what rang, and sets the bell on fd when it is not set on
    // it already. Whatever comes after this call rings again.
    void Prepare(int fd, uint64_t serial);
    // Lets the ring go (a thread ending; a forked child, whose copy names
    // the parent's ring).
    void Close();
    // Whether the thread has a bell set on a descriptor now.
    bool Set() const { return armed_; }

private:
    bool Open();
    bool Arm(int fd);
    // Takes every completion; false when the poll ended with one of them.
    bool TakeCompletions();

    int ring_ = -1;
    bool armed_ = false;
    // The system refused this thread a ring, or the ring failed it: the
    // thread reads each time rather than ask again at every read.
    bool given_up_ = false;
    // Polls that ended and were set again: a poll the system keeps ending
    // would cost more calls than the bell saves.
    int renewed_ = 0;
    uint64_t serial_ = 0;
    void *rings_ = nullptr;
    size_t rings_size_ = 0;
    void *entries_ = nullptr;
    size_t entries_size_ = 0;
    unsigned *sq_flags_ = nullptr;
    unsigned *sq_tail_ = nullptr;
    unsigned *sq_mask_ = nullptr;
    unsigned *sq_array_ = nullptr;
    unsigned *cq_head_ = nullptr;
    unsigned *cq_tail_ = nullptr;
    unsigned *cq_mask_ = nullptr;
    void *cqes_ = nullptr;
};
