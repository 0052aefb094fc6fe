#include "core/platform/clock.h"
#include "core/platform/process.h"

#include <gtest/gtest.h>

#include "child_process.h"

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Sets TZ for one test and puts the old value back.
class ZoneGuard {
public:
    explicit ZoneGuard(const char *zone)
    {
        const char *old = getenv("TZ");
        hadOld_ = old != nullptr;
        if (hadOld_)
            old_ = old;
        setenv("TZ", zone, 1);
    }
    ~ZoneGuard()
    {
        if (hadOld_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool hadOld_ = false;
    std::string old_;
};

} // namespace

TEST(Clock, TimeIsNowAndStoredAtThePlace)
{
    int64_t before = static_cast<int64_t>(time(nullptr));
    int64_t place = -1;
    int64_t now = QRV_Time(&place);
    int64_t after = static_cast<int64_t>(time(nullptr));
    EXPECT_EQ(place, now);
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    EXPECT_GE(QRV_Time(nullptr), now);
}

TEST(Clock, LocalTimeInUtc)
{
    ZoneGuard zone("UTC");
    struct Case {
        int64_t t;
        int year, mon, mday, hour, min, sec, wday, yday;
    } cases[] = {
        {0, 1970, 1, 1, 0, 0, 0, 4, 0},
        {-1, 1969, 12, 31, 23, 59, 59, 3, 364},
        {951782400, 2000, 2, 29, 0, 0, 0, 2, 59},
        {1700000000, 2023, 11, 14, 22, 13, 20, 2, 317},
        {4102444800, 2100, 1, 1, 0, 0, 0, 5, 0}, // past 32-bit seconds
    };
    for (const auto &c : cases) {
        struct tm *tm = QRV_LocalTime(c.t);
        ASSERT_NE(tm, nullptr) << c.t;
        EXPECT_EQ(tm->tm_year + 1900, c.year) << c.t;
        EXPECT_EQ(tm->tm_mon + 1, c.mon) << c.t;
        EXPECT_EQ(tm->tm_mday, c.mday) << c.t;
        EXPECT_EQ(tm->tm_hour, c.hour) << c.t;
        EXPECT_EQ(tm->tm_min, c.min) << c.t;
        EXPECT_EQ(tm->tm_sec, c.sec) << c.t;
        EXPECT_EQ(tm->tm_wday, c.wday) << c.t;
        EXPECT_EQ(tm->tm_yday, c.yday) << c.t;
    }
}

TEST(Clock, LocalTimeFollowsAChangedZone)
{
    {
        ZoneGuard zone("UTC");
        ASSERT_NE(QRV_LocalTime(1700000000), nullptr);
        EXPECT_EQ(QRV_LocalTime(1700000000)->tm_hour, 22);
    }
    ZoneGuard zone("XYZ-2"); // two hours east of UTC, no zone files needed
    struct tm *tm = QRV_LocalTime(1700000000);
    ASSERT_NE(tm, nullptr);
    EXPECT_EQ(tm->tm_mday, 15);
    EXPECT_EQ(tm->tm_hour, 0);
    EXPECT_EQ(tm->tm_min, 13);
}

TEST(Clock, TheSameSecondAgainFollowsEachZoneAndIgnoresTheCallersChanges)
{
    // One second converted again and again, as every header write of a
    // statement converts it: each conversion follows TZ as it is then, back
    // and forth, an unset TZ apart from an empty one, and nothing a caller
    // wrote into the returned record shows in the next.
    const char *old = getenv("TZ");
    const std::string kept = old != nullptr ? old : "";
    struct Step {
        const char *zone;  // NULL: TZ unset
        int hour;
    };
    const Step steps[] = {
        {"UTC", 22}, {"UTC", 22}, {"XYZ-2", 0}, {"UTC", 22}, {"XYZ+3", 19},
        {"XYZ+3", 19}, {"", 22}, {nullptr, -1}, {"XYZ-2", 0}, {"", 22},
    };
    for (const Step &step : steps) {
        if (step.zone != nullptr)
            setenv("TZ", step.zone, 1);
        else
            unsetenv("TZ");
        struct tm *tm = QRV_LocalTime(1700000000);
        ASSERT_NE(tm, nullptr);
        if (step.hour >= 0) {
            EXPECT_EQ(tm->tm_hour, step.hour) << (step.zone != nullptr ? step.zone : "unset");
        } else {
            // Unset: the system's zone, whatever it is; converted as a
            // direct conversion under it does.
            time_t t = 1700000000;
            struct tm direct;
            tzset();
            ASSERT_NE(localtime_r(&t, &direct), nullptr);
            EXPECT_EQ(tm->tm_hour, direct.tm_hour) << "unset";
        }
        tm->tm_hour = 5;
        tm->tm_mday = 1;
    }
    if (old != nullptr)
        setenv("TZ", kept.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(Clock, TickCountMovesForwardWithSleep)
{
    int64_t start = QRV_TickCount();
    QRV_Sleep(15);
    int64_t end = QRV_TickCount();
    EXPECT_GE(end - start, 15);
}

// A child forked while another thread converts a time to local time (the C
// library holds its zone lock meanwhile, and no child ever finds it free)
// converts times itself: forks wait for the engine's conversions.
TEST(Clock, AChildForkedWhileAnotherThreadConvertsALocalTimeConvertsItsOwn)
{
    SKIP_FORK_BESIDE_ALLOCATING_THREAD_WHEN_SANITIZED();
    ZoneGuard zone("Europe/Paris");
    int64_t t = 1'700'000'000;
    // Another second each time: a thread's conversion of the second it
    // converted last is its copy of the answer, with no call.
    const ForkedChildren seen = ForkChildrenBesideBusyThread([&] { QRV_LocalTime(t++); }, 60, 5000, [](int i) {
        const struct tm *local = QRV_LocalTime(int64_t{1'600'000'000} + i);
        return local != nullptr && local->tm_year == 120;
    });
    EXPECT_EQ(seen.hung, 0) << "children that never ended";
    EXPECT_EQ(seen.failed, 0);
}
