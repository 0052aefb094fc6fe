/*
 * Checks the date and time functions: texts of the current time, conversions between typed and
 * stored dates, calendar arithmetic, small text helpers, file time comparison and the date mode of
 * an instance. Current values are compared with what strftime and localtime_r give for the same
 * moment, while the rest runs on fixed inputs, mostly in tables of cases. Stored dates are eight
 * characters, year first, as in 20240315; typed ones are ten with separators, as in 03-15-2024.
 * Several functions rewrite the caller's buffer, so inputs are often writable arrays.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "core/platform/text.h"
#include "core/dates.h"
#include "core/instance.h"
#include "core/platform/paths.h"
#include "exec/startup.h"
#include "instance_helpers.h"
#include "temp_home.h"

namespace {

// Runs f until the local date did not change while it ran, and hands it the
// broken-down time it ran at.
template <class F>
void AtStableTime(F f)
{
    // A run counts as stable when the clock shows the same second before and after it; otherwise f
    // runs again, up to three times in all.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::time_t before = std::time(nullptr);
        std::tm t{};
        localtime_r(&before, &t);
        f(t);
        if (std::time(nullptr) == before)
            return;
    }
}

std::string Fmt(const char *format, const std::tm &t)
{
    char text[64];
    std::strftime(text, sizeof text, format, &t);
    return text;
}

TEST(DatesTest, CurrentDateAndTimeTexts)
{
    AtStableTime([](const std::tm &t) {
        char out[32];
        EXPECT_EQ(std::string(GetSystemDateTextUS(out)), Fmt("%m-%d-%Y", t));
        EXPECT_EQ(std::string(GetSystemDateText(out)), Fmt("%Y-%m-%d", t));
        EXPECT_EQ(std::string(GetSystemDateEnglish(out)), Fmt("%d-%m-%Y", t));
        EXPECT_EQ(std::string(GetSystemTimeText(out)), Fmt("%H:%M:%S:00", t));
        char ascii[kAsciiTimeSize];
        const char *text = GetSystemTimeAscii(ascii);
        EXPECT_STREQ(ascii, text);
        // The length of asctime's text with its closing newline counted.
        EXPECT_EQ(std::strlen(text), 25u);
        EXPECT_EQ(std::string(text, 4), Fmt("%a ", t));
        // Years count from 1900, as in tm_year: 2024 gives 124 here, 124 / 100 + 19 = 20 as the
        // century, and 24 as the year in DateParts.
        EXPECT_EQ(ThisYear(), t.tm_year);
        EXPECT_EQ(ThisCentury(), t.tm_year / 100 + 19);
        EXPECT_EQ(ThisMonth(), t.tm_mon + 1);
        EXPECT_EQ(ThisDay(), t.tm_mday);
        EXPECT_EQ(ThisWeekday(), t.tm_wday);
        EXPECT_EQ(ThisHour(), t.tm_hour);
        EXPECT_EQ(GetMonthName(out), 1);
        EXPECT_EQ(std::string(out), Fmt("%B", t));
        EXPECT_EQ(GetWeekdayName(out), 1);
        EXPECT_EQ(std::string(out), Fmt("%A", t));
        DateParts parts{};
        // Success is 0 here, but 1 for GetTimeRecord below.
        EXPECT_EQ(GetDateParts(&parts), 0);
        EXPECT_EQ(parts.year, t.tm_year % 100);
        EXPECT_EQ(parts.century, 20);
        TimeRecord record{};
        EXPECT_EQ(GetTimeRecord(&record), 1);
        EXPECT_EQ(record.hour, t.tm_hour);
        EXPECT_EQ(record.hundredths, 0);
    });
}

TEST(DatesTest, TextConversions)
{
    struct Case {
        const char *name;
        char *(*convert)(const char *, char *);
        const char *input;
        const char *expected;  // NULL: refused
    };
    // Typed dates of eight or eleven characters are refused. A month name therefore leaves room
    // for only three digits of the year: jan-05-202 becomes year 0202. A one-digit month is
    // accepted if the text still has ten characters, as 1-25-2024x has. The day is held to 31
    // whatever the month, so 02-31-2024 passes and 12-32-2024 does not.
    const Case cases[] = {
        {"TimeToChar", TimeToChar, "13054512", "13:05:45:12"},
        {"TimeToChar blank", TimeToChar, "        ", "00:00:00:00"},
        {"TimeToChar zeros", TimeToChar, "00000000", "00:00:00:00"},
        {"CharToTime", CharToTime, "13:05:45:12", "13054512"},
        {"CharToTime separators unchecked", CharToTime, "13x05x45x12", "13054512"},
        {"CharToTime 8 characters", CharToTime, "13:05:45", nullptr},
        {"DateToCharUS", DateToCharUS, "20240315", "03-15-2024"},
        {"DateToCharUS empty", DateToCharUS, "        ", "00-00-0000"},
        {"CharToDateUS dashes", CharToDateUS, "12-25-2024", "20241225"},
        {"CharToDateUS slashes", CharToDateUS, "12/25/2024", "20241225"},
        {"CharToDateUS month name", CharToDateUS, "jan-05-202", "02020105"},
        {"CharToDateUS month name 11 chars", CharToDateUS, "JAN-05-2024", nullptr},
        {"CharToDateUS month 13", CharToDateUS, "13-01-2024", nullptr},
        {"CharToDateUS day unchecked by month", CharToDateUS, "02-31-2024", "20240231"},
        {"CharToDateUS day 32", CharToDateUS, "12-32-2024", nullptr},
        {"CharToDateUS dots", CharToDateUS, "12.25.2024", nullptr},
        {"CharToDateUS short month", CharToDateUS, "1-25-2024x", "20240125"},
        {"CharToDateUS unknown name", CharToDateUS, "XYZ-05-202", nullptr},
        {"CharToDateUS short", CharToDateUS, "1-2-2024", nullptr},
        {"CharToDate", CharToDate, "12-25-2024", "20241225"},
        {"CharToDateEnglish", CharToDateEnglish, "25-12-2024", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char out[32] = "untouched";
        char *result = c.convert(c.input, out);
        if (c.expected == nullptr) {
            EXPECT_EQ(result, nullptr);
        } else {
            ASSERT_EQ(result, out);
            EXPECT_STREQ(out, c.expected);
        }
    }
}

TEST(DatesTest, CalendarComputations)
{
    struct Case {
        const char *name;
        const char *date1;
        const char *date2;
        int32_t days;
    };
    // The result is the second date minus the first: January and February 2024 give 31 + 29 = 60,
    // and four years with one leap day 4 * 365 + 1 = 1461. February 1900 has 29 days here, unlike
    // in the Gregorian calendar, hence 2 from the 28th to 1 March. An invalid date gives 0, the
    // same as two equal dates.
    const Case day_diffs[] = {
        {"into the next year", "20241230", "20250102", 3},
        {"same year", "20240101", "20240301", 60},
        {"earlier second date", "20240301", "20240101", -60},
        {"years apart", "20200101", "20240101", 1461},
        {"1900 is a leap year", "19000228", "19000301", 2},
        {"typed forms", "12-30-2024", "01-02-2025", 3},
        {"invalid first", "20241332", "20250102", 0},
        {"invalid second", "20241230", "2025-01", 0},
        {"day beyond the month", "20230229", "20230301", 0},
    };
    for (const Case &c : day_diffs) {
        SCOPED_TRACE(c.name);
        char a[16];
        char b[16];
        CopyText(a, sizeof a, c.date1);
        CopyText(b, sizeof b, c.date2);
        EXPECT_EQ(DayDiff(a, b), c.days);
    }

    char date[16] = "20240301";
    char out[16];
    // The return value is not the new date. It equals the days left in 2024 after 1 March, 366 -
    // 61 = 305, whether 10 or 365 days are added; 400 and -1 are refused with 0.
    EXPECT_EQ(AddDay(date, 10, out), 305);
    EXPECT_EQ(AddDay(date, 365, out), 305);
    EXPECT_EQ(AddDay(date, 400, out), 0);
    EXPECT_EQ(AddDay(date, -1, out), 0);
    char invalid[16] = "20241301";
    EXPECT_EQ(AddDay(invalid, 1, out), 0);
    char typed[16] = "02-29-1900";
    EXPECT_EQ(SubDay(typed, 1, out), 1);
    // The typed input itself is rewritten in stored form.
    EXPECT_STREQ(typed, "19000229");
    EXPECT_EQ(SubDay(invalid, 1, out), 0);

    // First time minus second, in minutes: 70 - 1430 = -1360 is taken as crossing midnight and
    // gains 1440, giving 80. The small negative difference in the next case stays -15.
    EXPECT_EQ(MinuteDiff("01:10", "23:50"), 80);
    EXPECT_EQ(MinuteDiff("10:05", "10:20"), -15);
    EXPECT_EQ(MinuteDiff("12:00", "10:30"), 90);
}

TEST(DatesTest, StoredDateHelpers)
{
    char out[kStoredDateSize];
    EXPECT_EQ(MakeStoredDate(out, 2024, 3, 5), 1);
    // Month and day are padded to two places with blanks, not zeros, which keeps the text at eight
    // characters.
    EXPECT_STREQ(out, "2024 3 5");
    EXPECT_EQ(MakeStoredDate(out, 12345, 3, 5), 0);
    EXPECT_EQ(MakeStoredDate(out, 2024, 13, 5), 0);
    EXPECT_EQ(MakeStoredDate(out, 2024, 3, 0), 0);
    EXPECT_EQ(StoredDateYear("20240315"), 2024);
    EXPECT_EQ(StoredDateMonth("20240315"), 3);
    EXPECT_EQ(StoredDateDay("20240315"), 15);
    EXPECT_EQ(StoredDateDay("2024"), 0);

    // Two slashes are inserted in place, so the array must have room for ten characters and the
    // terminator.
    char slashed[kSlashedDateSize] = "20240315";
    EXPECT_EQ(SlashStoredDate(slashed), 1);
    EXPECT_STREQ(slashed, "2024/03/15");
    char short_date[kSlashedDateSize] = "2024";
    EXPECT_EQ(SlashStoredDate(short_date), 0);
    EXPECT_STREQ(short_date, "2024");

    char escaped[16];
    // Eight characters with three quotes doubled make 11, the length returned.
    EXPECT_EQ(EscapeSingleQuote("it's 'x'", escaped, sizeof escaped), 11);
    EXPECT_STREQ(escaped, "it''s ''x''");
    char small[6];
    // The result ab''cd needs six characters and a terminator, one byte more than there is; the
    // buffer is left empty, not cut short.
    EXPECT_EQ(EscapeSingleQuote("ab'cd", small, sizeof small), -1);
    EXPECT_STREQ(small, "");

    char left[] = "  ab  ";
    // Blanks move from one end to the other, so the length stays six.
    EXPECT_STREQ(LeftAlignText(left), "ab    ");
    char right[] = " ab   ";
    EXPECT_STREQ(RightAlignText(right), "    ab");
    char blank[] = "    ";
    EXPECT_STREQ(LeftAlignText(blank), "    ");
    EXPECT_STREQ(RightAlignText(blank), "    ");
}

TEST(DatesTest, CompareFileTimes)
{
    ThreadDirGuard dir;
    TempHome home;
    home.write("emp.dbf", "table");
    home.write("index/emp.ndx", "index");
    namespace fs = std::filesystem;
    auto base = fs::last_write_time(home.sub("emp.dbf"));
    // The gap is set explicitly, so the outcome does not depend on how quickly the two files were
    // written.
    fs::last_write_time(home.sub("index/emp.ndx"), base + std::chrono::seconds(5));
    ASSERT_EQ(CwdChangeDir(home.path().c_str()), 0);

    EXPECT_EQ(CompareFileTimes("index/emp.ndx", "emp.dbf"), 1);
    // Upper-case names still find the lower-case files; -1 means that the first file is the older
    // one.
    EXPECT_EQ(CompareFileTimes("EMP.DBF", "INDEX/EMP.NDX"), -1);
    EXPECT_EQ(CompareFileTimes("emp.dbf", "emp.dbf"), 0);
    // The two codes tell which file is missing: -2 the first, -3 the second.
    EXPECT_EQ(CompareFileTimes("missing", "emp.dbf"), -2);
    EXPECT_EQ(CompareFileTimes("emp.dbf", "missing"), -3);
}

TEST(DatesTest, DateModes)
{
    // The deleter releases the instance even when an ASSERT leaves the test early.
    std::unique_ptr<UserSlot, InstanceDeleter> inst(CreateVelquorInstance());
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->date_mode, 1);
    EXPECT_EQ(SetDateModeEnglish(inst.get()), inst.get());
    EXPECT_EQ(inst->date_mode, 4);
    SetDateModeUS(inst.get());
    EXPECT_EQ(inst->date_mode, 1);
}

} // namespace
