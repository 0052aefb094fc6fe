#include "core/platform/clock.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/platform/fork_guard.h"
#include "core/platform/text.h"

namespace {
thread_local struct tm t_localTime;

// Held around every call that takes the C library's zone lock (reading the
// zone rules, converting to local time): a child forked while another
// thread held that lock would wait for it for ever at its first conversion,
// since the library never frees it in a child. Guarded, a fork waits for the
// conversion to end. It also guards the TZ text below.
std::mutex g_zone_mutex;
const bool g_zone_mutex_guarded = QRV_GuardAcrossFork(g_zone_mutex);
bool g_zone_read = false;
bool g_zone_set = false;
char g_zone_text[256];

// localtime_r reads TZ only once per process unless told again; a host that
// changes TZ expects the next conversion to follow it. Reading the rules again
// costs a look at the zone file each time, so it happens only when TZ is not
// what it was at the last reading.
// Called with g_zone_mutex held.
void FollowZoneChange()
{
    const char *zone = std::getenv("TZ");
    bool same = g_zone_read && (zone != nullptr) == g_zone_set &&
                (zone == nullptr || std::strncmp(zone, g_zone_text, sizeof g_zone_text) == 0);
    // A TZ longer than the copy is compared only in part: read it every time.
    if (same && (zone == nullptr || std::strlen(zone) < sizeof g_zone_text))
        return;
    tzset();
    g_zone_read = true;
    g_zone_set = zone != nullptr;
    CopyText(g_zone_text, sizeof g_zone_text, zone != nullptr ? zone : "");
}
} // namespace

int64_t QRV_Time(int64_t *place)
{
    int64_t now = static_cast<int64_t>(time(nullptr));
    if (place != nullptr)
        *place = now;
    return now;
}

namespace {
// The thread's last conversion: each write of a table's header stamps the
// date, and a thread's statements convert the same second again and again.
// It serves while TZ is the text it was made under (the zone rules are read
// again only when TZ changes); a TZ too long to keep is converted each time.
struct LastConversion {
    bool valid;
    bool zone_set;
    int64_t time;
    char zone[256];
    struct tm result;
};
thread_local LastConversion t_lastConversion;

bool SameZone(const LastConversion &last, const char *zone)
{
    if ((zone != nullptr) != last.zone_set)
        return false;
    return zone == nullptr || std::strncmp(zone, last.zone, sizeof last.zone) == 0;
}
} // namespace

struct tm *QRV_LocalTime(int64_t t)
{
    time_t value = static_cast<time_t>(t);
    if (static_cast<int64_t>(value) != t)
        return nullptr;
    LastConversion &last = t_lastConversion;
    const char *zone = std::getenv("TZ");
    if (last.valid && last.time == t && SameZone(last, zone)) {
        t_localTime = last.result;
        return &t_localTime;
    }
    last.valid = false;
    {
        std::lock_guard<std::mutex> guard(g_zone_mutex);
        FollowZoneChange();
        if (localtime_r(&value, &t_localTime) == nullptr)
            return nullptr;
    }
    if (zone == nullptr || std::strlen(zone) < sizeof last.zone) {
        last.zone_set = zone != nullptr;
        CopyText(last.zone, sizeof last.zone, zone != nullptr ? zone : "");
        last.time = t;
        last.result = t_localTime;
        last.valid = true;
    }
    return &t_localTime;
}

int64_t QRV_TickCount()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
