#include "core/platform/queue_bell.h"

#include <errno.h>
#include <linux/io_uring.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

// Each bell is a descriptor and a few pages: threads beyond this many read.
constexpr int kMostBells = 64;
std::atomic<int> g_bells{0};
// Set once the system refused a ring: no thread asks again.
std::atomic<bool> g_refused{false};

constexpr uint64_t kPollTag = 1;
constexpr int kMostRenewals = 8;

int Setup(unsigned entries, io_uring_params *params)
{
    return static_cast<int>(syscall(__NR_io_uring_setup, entries, params));
}

int Enter(int ring, unsigned submit, unsigned flags)
{
    return static_cast<int>(syscall(__NR_io_uring_enter, ring, submit, 0, flags, nullptr, 0));
}

unsigned LoadAcquire(const unsigned *at)
{
    return __atomic_load_n(at, __ATOMIC_ACQUIRE);
}

void StoreRelease(unsigned *at, unsigned value)
{
    __atomic_store_n(at, value, __ATOMIC_RELEASE);
}

} // namespace

bool QueueBell::Quiet(uint64_t serial) const
{
    if (!armed_ || serial != serial_)
        return false;
    // Task work waiting (a wake not yet turned into a completion), a
    // completion not yet taken, or completions the ring had no room for.
    return (LoadAcquire(sq_flags_) & (IORING_SQ_TASKRUN | IORING_SQ_CQ_OVERFLOW)) == 0 &&
           LoadAcquire(cq_tail_) == *cq_head_;
}

bool QueueBell::Open()
{
    if (given_up_ || g_refused.load(std::memory_order_relaxed))
        return false;
    if (g_bells.fetch_add(1, std::memory_order_relaxed) >= kMostBells) {
        g_bells.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    // Task work runs only when this thread enters the ring (so only this
    // thread clears the waiting mark), and the mark is kept in the flags.
    io_uring_params params;
    std::memset(&params, 0, sizeof params);
    params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN | IORING_SETUP_TASKRUN_FLAG;
    const int ring = Setup(2, &params);
    const int error = errno;
    if (ring < 0 || (params.features & IORING_FEAT_SINGLE_MMAP) == 0) {
        if (ring >= 0)
            close(ring);
        // A system without such rings (or one that refuses them) is not
        // asked again; a lack of descriptors or memory may pass.
        if (ring >= 0 || error == ENOSYS || error == EPERM || error == EINVAL || error == EOPNOTSUPP)
            g_refused.store(true, std::memory_order_relaxed);
        g_bells.fetch_sub(1, std::memory_order_relaxed);
        given_up_ = true;
        return false;
    }
    const size_t sq_size = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    const size_t cq_size = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    rings_size_ = sq_size > cq_size ? sq_size : cq_size;
    entries_size_ = params.sq_entries * sizeof(io_uring_sqe);
    rings_ = mmap(nullptr, rings_size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring, IORING_OFF_SQ_RING);
    entries_ = rings_ == MAP_FAILED
                   ? MAP_FAILED
                   : mmap(nullptr, entries_size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring, IORING_OFF_SQES);
    ring_ = ring;
    if (rings_ == MAP_FAILED || entries_ == MAP_FAILED) {
        if (rings_ == MAP_FAILED)
            rings_ = nullptr;
        if (entries_ == MAP_FAILED)
            entries_ = nullptr;
        Close();
        given_up_ = true;
        return false;
    }
    auto *base = static_cast<char *>(rings_);
    sq_flags_ = reinterpret_cast<unsigned *>(base + params.sq_off.flags);
    sq_tail_ = reinterpret_cast<unsigned *>(base + params.sq_off.tail);
    sq_mask_ = reinterpret_cast<unsigned *>(base + params.sq_off.ring_mask);
    sq_array_ = reinterpret_cast<unsigned *>(base + params.sq_off.array);
    cq_head_ = reinterpret_cast<unsigned *>(base + params.cq_off.head);
    cq_tail_ = reinterpret_cast<unsigned *>(base + params.cq_off.tail);
    cq_mask_ = reinterpret_cast<unsigned *>(base + params.cq_off.ring_mask);
    cqes_ = base + params.cq_off.cqes;
    return true;
}

bool QueueBell::Arm(int fd)
{
    const unsigned tail = *sq_tail_;
    const unsigned index = tail & *sq_mask_;
    auto *entry = static_cast<io_uring_sqe *>(entries_) + index;
    std::memset(entry, 0, sizeof *entry);
    entry->opcode = IORING_OP_POLL_ADD;
    entry->fd = fd;
    entry->poll32_events = POLLIN;
    entry->len = IORING_POLL_ADD_MULTI;
    entry->user_data = kPollTag;
    sq_array_[index] = index;
    StoreRelease(sq_tail_, tail + 1);
    int submitted;
    do
        submitted = Enter(ring_, 1, 0);
    while (submitted < 0 && errno == EINTR);
    return submitted == 1;
}

bool QueueBell::TakeCompletions()
{
    bool standing = true;
    const unsigned tail = LoadAcquire(cq_tail_);
    unsigned head = *cq_head_;
    for (; head != tail; ++head) {
        const auto &cqe = static_cast<const io_uring_cqe *>(cqes_)[head & *cq_mask_];
        if (cqe.user_data == kPollTag && ((cqe.flags & IORING_CQE_F_MORE) == 0 || cqe.res < 0))
            standing = false;
    }
    StoreRelease(cq_head_, head);
    return standing;
}

void QueueBell::Prepare(int fd, uint64_t serial)
{
    if (ring_ >= 0 && armed_ && serial != serial_)
        Close();  // its poll holds the old descriptor's file
    if (ring_ < 0 && !Open())
        return;
    if (armed_) {
        // Runs the waiting task work (the wakes become completions) and
        // clears the mark; then takes the completions.
        int entered;
        do
            entered = Enter(ring_, 0, IORING_ENTER_GETEVENTS);
        while (entered < 0 && errno == EINTR);
        const bool overflowed = (LoadAcquire(sq_flags_) & IORING_SQ_CQ_OVERFLOW) != 0;
        const bool standing = entered >= 0 && TakeCompletions() && !overflowed;
        if (!standing) {
            // A poll that ended, or completions lost: a new ring and poll,
            // a few times.
            Close();
            given_up_ = entered < 0 || ++renewed_ > kMostRenewals;
            if (!Open())
                return;
        }
    }
    if (!armed_) {
        if (!Arm(fd)) {
            Close();
            given_up_ = true;
            return;
        }
        armed_ = true;
        serial_ = serial;
    }
}

void QueueBell::Close()
{
    if (entries_ != nullptr)
        munmap(entries_, entries_size_);
    if (rings_ != nullptr)
        munmap(rings_, rings_size_);
    entries_ = nullptr;
    rings_ = nullptr;
    if (ring_ >= 0) {
        close(ring_);
        g_bells.fetch_sub(1, std::memory_order_relaxed);
    }
    ring_ = -1;
    armed_ = false;
    serial_ = 0;
}
