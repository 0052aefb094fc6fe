// Timed socket reads and writes under both packet protocols, and the status
// every network send and receive answers with.
//
// The connection may be blocking or not: waits happen in poll with the
// caller's idle time-out, the send and receive calls themselves never block.
#pragma once
#include <cstdint>

enum class WireStatus {
    kOk,
    kClosed,     // the peer closed the connection (a receive of no bytes)
    kTimedOut,   // nothing moved for the whole idle time-out
    kMalformed,  // the peer sent something that breaks the layout: drop it
    kFailed,     // a socket error or no memory
};

const char *WireStatusName(WireStatus status);

// Milliseconds left of a time-out that started at since (a QRV_TickCount
// value); 0 once it has passed.
int32_t WireTimeLeft(int64_t since, int32_t timeout_ms);

// A deadline for everything the calling thread sends and receives while the
// scope lives: an idle time-out restarts with every byte, so a peer that
// drips one byte now and then would hold a connection for ever without it.
// Scopes nest; the earlier deadline holds.
class WireDeadline {
public:
    explicit WireDeadline(int32_t ms);
    ~WireDeadline();
    WireDeadline(const WireDeadline &) = delete;
    WireDeadline &operator=(const WireDeadline &) = delete;

private:
    int64_t previous_;
};

// WireTimeLeft, cut to what the thread's deadline leaves.
int32_t WireWaitLeft(int64_t since, int32_t timeout_ms);
// True once the thread's deadline has passed.
bool WireDeadlinePassed();

// Sends all length bytes. The time-out counts from the last byte the socket
// took, so a slow but moving peer is not cut off.
WireStatus WireSendAll(int32_t s, const void *bytes, int32_t length, int32_t idle_timeout_ms);

// Receives exactly length bytes, waiting at most idle_timeout_ms between
// arrivals.
WireStatus WireRecvExact(int32_t s, void *buffer, int32_t length, int32_t idle_timeout_ms);

// One receive of up to size bytes, waiting at most wait_ms for the first
// (0: a single attempt). kOk with *received > 0, kTimedOut with nothing,
// kClosed or kFailed.
WireStatus WireRecvSome(int32_t s, void *buffer, int32_t size, int32_t wait_ms, int32_t *received);
