// Wall-clock time, local broken-down time and a monotonic millisecond tick.
#pragma once
#include <cstdint>

struct tm;

// Current time in seconds since 1970 (64-bit); also stored at place when it
// is not NULL.
int64_t QRV_Time(int64_t *place);

// Broken-down local time of t, honouring the current TZ (a fork waits for a
// conversion under way: its child converts too). The record belongs
// to the calling thread and is overwritten by its next call. NULL when t
// cannot be represented.
struct tm *QRV_LocalTime(int64_t t);

// Milliseconds on a clock that never goes back (not wall-clock time); for
// measuring time-outs.
int64_t QRV_TickCount();
