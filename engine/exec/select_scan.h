// The sequential read of a scan level: record images in record-number order
// from a window of many records at once, far larger than the table's own
// read window, refilled with one seek and one read each time the scan leaves
// it. Eight bytes past the last record stay readable (a test may load a short
// field as one word). Each refill first checks the table's header the way the table's own
// window does (a structural change refuses the image; the caller then reads
// the record the ordinary way, which reports it).
#pragma once
#include <cstdint>
#include <memory>

struct TABLEOBJECT;

class ScanWindow {
public:
    explicit ScanWindow(TABLEOBJECT *table);
    ~ScanWindow();
    ScanWindow(const ScanWindow &) = delete;
    ScanWindow &operator=(const ScanWindow &) = delete;
    // The image of record n (state byte first), valid until the next call, or
    // NULL when it cannot be had here.
    const char *Image(int64_t n)
    {
        if (first_ > 0 && first_ <= n && n <= last_)
            return buffer_.get() + (n - first_) * length_;
        return Refill(n);
    }
    // The window's last record once Image has answered; the records up to
    // it follow the answered image, Length() bytes apart.
    int64_t Last() const { return last_; }
    int64_t Length() const { return length_; }
    // Loads an image into the table's record buffer and record list, as the
    // table's own readers do: afterwards record n is the current record.
    // false (nothing loaded) when the record buffer cannot take it.
    static bool Load(TABLEOBJECT *table, int64_t n, const char *image);

private:
    const char *Refill(int64_t n);
    bool Fill(int64_t n);

    TABLEOBJECT *table_;
    int64_t length_ = 0;
    int64_t first_ = 0;  // the records the buffer holds, first_ .. last_
    int64_t last_ = 0;
    // Borrowed from the thread's spare windows and given back at the end:
    // a fresh quarter megabyte costs its page faults on every statement.
    std::unique_ptr<char[]> buffer_;  // not cleared: only read bytes are looked at
};
