#include "core/platform/clock.h"

#include <ctime>

namespace {
thread_local struct tm t_localTime;
}

int64_t QRV_Time(int64_t *place)
{
    int64_t now = static_cast<int64_t>(time(nullptr));
    if (place != nullptr)
        *place = now;
    return now;
}

struct tm *QRV_LocalTime(int64_t t)
{
    time_t value = static_cast<time_t>(t);
    if (static_cast<int64_t>(value) != t)
        return nullptr;
    // localtime_r reads TZ only once per process unless told again; a host
    // that changes TZ expects the next conversion to follow it.
    tzset();
    if (localtime_r(&value, &t_localTime) == nullptr)
        return nullptr;
    return &t_localTime;
}

int64_t QRV_TickCount()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
