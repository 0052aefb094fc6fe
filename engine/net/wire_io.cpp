/*
 * Moves bytes over a socket by trying the non-blocking call first and polling only when nothing
 * could move, then trying again. Each wait is sized by WireWaitLeft, which takes the shorter of
 * the caller's idle time and the thread-local deadline that WireDeadline scopes set and restore.
 * WireRecvExact is built from repeated WireRecvSome calls, so all receives share one mapping of
 * socket errors to a status.
 */
#include "net/wire_io.h"

#include "core/platform/clock.h"
#include "core/platform/socket.h"

namespace {

bool WouldBlock()
{
    return QRV_SocketLastError() == QRV_WSAEWOULDBLOCK;
}

// The tick the thread's deadline falls on; 0: none.
thread_local int64_t t_deadline = 0;

}  // namespace

int32_t WireTimeLeft(int64_t since, int32_t timeout_ms)
{
    // Since 1000, time-out 500 and tick 1200 leave 300.
    int64_t left = since + timeout_ms - QRV_TickCount();
    return left > 0 ? static_cast<int32_t>(left) : 0;
}

WireDeadline::WireDeadline(int32_t ms) : previous_(t_deadline)
{
    // A negative ms counts as 0: the deadline is now, and the next wait finds no time left.
    int64_t at = QRV_TickCount() + (ms > 0 ? ms : 0);
    if (t_deadline == 0 || at < t_deadline)
        t_deadline = at;
}

WireDeadline::~WireDeadline()
{
    // Scopes must end in reverse order on the thread that opened them, or a stale deadline comes
    // back.
    t_deadline = previous_;
}

int32_t WireWaitLeft(int64_t since, int32_t timeout_ms)
{
    int32_t left = WireTimeLeft(since, timeout_ms);
    if (t_deadline == 0)
        return left;
    int64_t until = t_deadline - QRV_TickCount();
    // With 300 ms of idle time left and the deadline 120 ms off, the answer is 120. The cast
    // cannot cut anything, since until is below an int32_t there.
    return until <= 0 ? 0 : until < left ? static_cast<int32_t>(until) : left;
}

bool WireDeadlinePassed()
{
    return t_deadline != 0 && QRV_TickCount() >= t_deadline;
}

const char *WireStatusName(WireStatus status)
{
    switch (status) {
    case WireStatus::kOk:
        return "ok";
    case WireStatus::kClosed:
        return "closed";
    case WireStatus::kTimedOut:
        return "timed out";
    case WireStatus::kMalformed:
        return "malformed";
    case WireStatus::kFailed:
        return "failed";
    }
    return "failed";
}

WireStatus WireSendAll(int32_t s, const void *bytes, int32_t length, int32_t idle_timeout_ms)
{
    if (length < 0 || (bytes == nullptr && length > 0))
        return WireStatus::kFailed;
    const char *p = static_cast<const char *>(bytes);
    int32_t sent = 0;
    int64_t since = QRV_TickCount();
    while (sent < length) {
        int32_t n = QRV_SocketSendNoWait(s, p + sent, length - sent);
        if (n > 0) {
            sent += n;
            since = QRV_TickCount();
            continue;
        }
        if (n < 0 && !WouldBlock()) {
            int32_t code = QRV_SocketLastError();
            return code == QRV_WSAECONNRESET || code == QRV_WSAESHUTDOWN ? WireStatus::kClosed
                                                                          : WireStatus::kFailed;
        }
        // A send that took 0 bytes waits here too, just like one that would block.
        int32_t left = WireWaitLeft(since, idle_timeout_ms);
        if (left == 0)
            return WireStatus::kTimedOut;
        if (QRV_SocketWaitWritable(s, left) < 0)
            return WireStatus::kFailed;
    }
    return WireStatus::kOk;
}

WireStatus WireRecvSome(int32_t s, void *buffer, int32_t size, int32_t wait_ms, int32_t *received)
{
    *received = 0;
    if (size <= 0 || buffer == nullptr)
        return WireStatus::kFailed;
    int64_t since = QRV_TickCount();
    for (;;) {
        // The attempt comes before the clock is looked at, so wait_ms 0 still picks up bytes
        // already there.
        int32_t n = QRV_SocketRecvNoWait(s, buffer, size);
        if (n > 0) {
            *received = n;
            return WireStatus::kOk;
        }
        // Size was checked to be above 0, so 0 bytes can only mean the peer closed.
        if (n == 0)
            return WireStatus::kClosed;
        if (!WouldBlock())
            return QRV_SocketLastError() == QRV_WSAECONNRESET ? WireStatus::kClosed : WireStatus::kFailed;
        int32_t left = WireWaitLeft(since, wait_ms);
        if (left == 0)
            return WireStatus::kTimedOut;
        if (QRV_SocketWaitReadable(s, left) < 0)
            return WireStatus::kFailed;
    }
}

// Each pass starts a fresh idle time. On failure the bytes already taken are gone from the stream
// and their count is not reported, so the read cannot be resumed.
WireStatus WireRecvExact(int32_t s, void *buffer, int32_t length, int32_t idle_timeout_ms)
{
    char *p = static_cast<char *>(buffer);
    int32_t held = 0;
    while (held < length) {
        int32_t n = 0;
        WireStatus st = WireRecvSome(s, p + held, length - held, idle_timeout_ms, &n);
        if (st != WireStatus::kOk)
            return st;
        held += n;
    }
    return WireStatus::kOk;
}
