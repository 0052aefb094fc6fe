/*
 * Reads the local clock, converts dates and times between their stored digits (yyyymmdd, hhmmsshh)
 * and the forms people type and read, and does calendar arithmetic. Clock readers go through Now,
 * and fixed columns of text are read through NumberAt, which tolerates short or null text. Day
 * arithmetic first passes its text through CheckDate, which rewrites the caller's buffer as
 * yyyymmdd, and then works on a CalendarDate. Results go into caller buffers that must have the
 * size constants used here. A few text helpers and a comparison of file times stand beside them.
 */
#include "core/dates.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "core/instance.h"
#include "core/platform/clock.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"

namespace {

const char *const kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
const char *const kWeekdayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
// Matched against the first three characters of a typed date by CharToDateUS; the position plus
// one is the month number.
const char *const kMonthAbbreviations[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                             "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// The engine's calendar: every year divisible by 4 is a leap year.
bool IsLeapYear(int year)
{
    return year % 4 == 0;
}

// The month must be 1 to 12, since it indexes the table directly. CheckDate rules out 0 and
// anything above 12 before it calls this.
int MonthLength(int year, int month)
{
    static const int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2)
        return IsLeapYear(year) ? 29 : 28;
    return kLengths[month - 1];
}

// Returns a copy, so callers hold their own value. If the local time cannot be had, all fields are
// zero, which reads as year 1900, month 1, day 0.
std::tm Now()
{
    std::tm *t = QRV_LocalTime(QRV_Time(nullptr));
    std::tm copy{};
    if (t != nullptr)
        copy = *t;
    return copy;
}

// The leading two digits of the year, not the ordinal century: for 2024 tm_year is 124, which
// gives 1 + 19 = 20. Printed before YearInCentury, 24, it makes up "2024".
int CenturyOf(const std::tm &t)
{
    return t.tm_year / 100 + 19;
}

int YearInCentury(const std::tm &t)
{
    return t.tm_year % 100;
}

// The number atoi would read from at most len characters of text starting at
// pos; never reads past the text's terminator.
int NumberAt(const char *text, size_t pos, size_t len)
{
    if (text == nullptr)
        return 0;
    // Looks at no more than pos + len characters, so a text shorter than pos gives 0 instead of a
    // read beyond its end.
    size_t available = strnlen(text, pos + len);
    if (available <= pos)
        return 0;
    char piece[16];
    size_t n = available - pos;
    if (n >= sizeof piece)
        n = sizeof piece - 1;
    // The piece is cut out because atoi would run on into the next field: in "20240315", position
    // 4 and length 2 must give 3, not 315.
    std::memcpy(piece, text + pos, n);
    piece[n] = '\0';
    return std::atoi(piece);
}

// snprintf into a caller buffer of the given size. The fields are bounded by
// their callers; the cut is only a last guard.
__attribute__((format(printf, 3, 4))) void Format(char *out, size_t size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(out, size, format, ap);
    va_end(ap);
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The caller must know that the text has pos + len characters; there is no test for the
// terminator's position.
bool AllDigits(const char *text, size_t pos, size_t len)
{
    for (size_t i = pos; i < pos + len; ++i) {
        if (!IsDigit(text[i]))
            return false;
    }
    return true;
}

// The numeric value of a whole stored text, as atol would read it.
long NumericValue(const char *text)
{
    return text != nullptr ? std::atol(text) : 0;
}

// Empty stands for a missing date: it is not an error, but there is no date to calculate with
// either.
enum class DateCheck { Invalid, Empty, Valid };

// Checks a date typed as mm-dd-yy, yyyymmdd or mm-dd-yyyy and rewrites a valid
// one in place as yyyymmdd. "NULL" and the empty text pass unchanged.
DateCheck CheckDate(char *text)
{
    if (text == nullptr)
        return DateCheck::Invalid;
    size_t length = std::strlen(text);
    // Stored text is blank-padded, so trailing blanks are removed first; otherwise the length
    // could not tell the forms apart. The caller's text stays trimmed even when the date is then
    // refused.
    while (length > 0 && text[length - 1] == ' ')
        text[--length] = '\0';
    if (length == 0 || QRV_StrICmp(text, "NULL") == 0)
        return DateCheck::Empty;
    char year[5];
    char month[3];
    char day[3];
    // Two forms are eight characters long. Eight digits are taken as yyyymmdd; anything else of
    // that length is read as mm-dd-yy.
    if (length == 8 && AllDigits(text, 0, 8)) {
        std::memcpy(year, text, 4);
        std::memcpy(month, text + 4, 2);
        std::memcpy(day, text + 6, 2);
    } else if (length == 8) {
        // A two-digit year gets 00 as its century: "03-15-24" becomes "00240315".
        year[0] = '0';
        year[1] = '0';
        std::memcpy(year + 2, text + 6, 2);
        std::memcpy(month, text, 2);
        std::memcpy(day, text + 3, 2);
    } else if (length == 10) {
        // "03-15-2024" becomes "20240315". The characters at positions 2 and 5 are skipped without
        // a check, so other separators pass as well.
        std::memcpy(year, text + 6, 4);
        std::memcpy(month, text, 2);
        std::memcpy(day, text + 3, 2);
    } else {
        return DateCheck::Invalid;
    }
    year[4] = month[2] = day[2] = '\0';
    // Needed for the forms with separators, whose digits have not been tested yet; atoi would
    // quietly read part of a malformed field.
    if (!AllDigits(year, 0, 4) || !AllDigits(month, 0, 2) || !AllDigits(day, 0, 2))
        return DateCheck::Invalid;
    int y = std::atoi(year);
    int m = std::atoi(month);
    int d = std::atoi(day);
    if (m > 12)
        return DateCheck::Invalid;
    // A month or day of 00 passes, so "20240000" counts as valid here. The test for zero also
    // keeps MonthLength from being called with month 0. ReadCalendarDate refuses such dates.
    if (m != 0 && d != 0 && d > MonthLength(y, m))
        return DateCheck::Invalid;
    Format(text, kStoredDateSize, "%s%s%s", year, month, day);
    return DateCheck::Valid;
}

// A date split into numbers for the calculations below, which rely on ReadCalendarDate having
// checked its ranges.
struct CalendarDate {
    int year;
    int month;
    int day;
};

// A checked stored date that names a real day (month and day not 00).
bool ReadCalendarDate(char *text, CalendarDate *date)
{
    // The text is changed in place to yyyymmdd, and the three reads below depend on that layout.
    if (CheckDate(text) != DateCheck::Valid)
        return false;
    date->year = StoredDateYear(text);
    date->month = StoredDateMonth(text);
    date->day = StoredDateDay(text);
    return date->month >= 1 && date->day >= 1;
}

// Counts from 1: for 15 March 2024 it is 31 + 29 + 15 = 75.
int DayOfYear(const CalendarDate &d)
{
    int days = d.day;
    for (int m = 1; m < d.month; ++m)
        days += MonthLength(d.year, m);
    return days;
}

// The days after d up to 31 December, without d itself: for 15 March 2024, 306 days from March on
// less 15 gives 291.
int RemainingDaysOfYear(const CalendarDate &d)
{
    int days = 0;
    for (int m = d.month; m <= 12; ++m)
        days += MonthLength(d.year, m);
    return days - d.day;
}

// Days from the start of year 0 of the engine's calendar.
int64_t DayNumber(const CalendarDate &d)
{
    int64_t y = d.year;
    // Year 0 is a leap year in this calendar, so (y + 3) / 4 counts the leap years before y: 1 for
    // years 1 to 4, and 2 for year 5, once year 4 has passed. Only differences between two such
    // numbers are used.
    return 365 * y + (y + 3) / 4 + DayOfYear(d);
}

} // namespace

char *GetSystemTimeText(char *out)
{
    std::tm t = Now();
    // The clock value has whole seconds only, so the hundredths are written as 00.
    Format(out, kTimeTextSize, "%02d:%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec, 0);
    return out;
}

char *GetSystemDateTextUS(char *out)
{
    std::tm t = Now();
    Format(out, kDateTextSize, "%02d-%02d-%02d%02d", t.tm_mon + 1, t.tm_mday, CenturyOf(t), YearInCentury(t));
    return out;
}

char *GetSystemDateText(char *out)
{
    std::tm t = Now();
    Format(out, kDateTextSize, "%02d%02d-%02d-%02d", CenturyOf(t), YearInCentury(t), t.tm_mon + 1, t.tm_mday);
    return out;
}

char *GetSystemDateEnglish(char *out)
{
    std::tm t = Now();
    Format(out, kDateTextSize, "%02d-%02d-%02d%02d", t.tm_mday, t.tm_mon + 1, CenturyOf(t), YearInCentury(t));
    return out;
}

// Returns a buffer of the calling thread, which the thread's next call overwrites; a caller that
// keeps the text should pass out. The text has the layout of asctime, with its newline at the end.
const char *GetSystemTimeAscii(char *out)
{
    static const char *const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    thread_local char text[kAsciiTimeSize + 16];
    std::tm t = Now();
    // Keeps the index inside the name table if the clock gives a value out of range.
    int wday = (t.tm_wday >= 0 && t.tm_wday < 7) ? t.tm_wday : 0;
    int mon = (t.tm_mon >= 0 && t.tm_mon < 12) ? t.tm_mon : 0;
    Format(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kDays[wday], kMonths[mon], t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, 1900 + t.tm_year);
    if (out != nullptr)
        CopyText(out, kAsciiTimeSize, text);
    return text;
}

// The year holds two digits and the century the two before them, so 2024 is returned as 24 and 20.
// The result is 0 on every call, unlike GetTimeRecord, which returns 1.
int GetDateParts(DateParts *parts)
{
    std::tm t = Now();
    parts->day = static_cast<int16_t>(t.tm_mday);
    parts->month = static_cast<int16_t>(t.tm_mon + 1);
    parts->year = static_cast<int16_t>(YearInCentury(t));
    parts->weekday = static_cast<int16_t>(t.tm_wday);
    parts->century = static_cast<int16_t>(CenturyOf(t));
    return 0;
}

// Counts from 1900, as tm_year does: in 2024 it returns 124.
int ThisYear()
{
    return Now().tm_year;
}

int ThisCentury()
{
    char text[16];
    Format(text, sizeof text, "%u", static_cast<unsigned>(CenturyOf(Now())));
    return NumberAt(text, 0, 2);
}

int ThisMonth()
{
    return Now().tm_mon + 1;
}

int ThisDay()
{
    return Now().tm_mday;
}

int ThisDayOfMonth()
{
    return Now().tm_mday;
}

// Returns the day of the week, 0 for Sunday, just as ThisWeekday does.
int ThisWeek()
{
    return Now().tm_wday;
}

int ThisWeekday()
{
    return Now().tm_wday;
}

// The single-value readers each read the clock anew, so an hour and a minute fetched one after the
// other may lie on either side of a change of hour. GetTimeRecord takes its fields from one
// reading.
int ThisHour()
{
    return Now().tm_hour;
}

int ThisMinute()
{
    return Now().tm_min;
}

int ThisSecond()
{
    return Now().tm_sec;
}

// Returns 1 with the name in out, or 0 with out untouched.
int GetMonthName(char *out)
{
    int month = ThisMonth();
    if (month < 1 || month > 12)
        return 0;
    CopyText(out, kDayNameSize, kMonthNames[month - 1]);
    return 1;
}

int GetWeekdayName(char *out)
{
    int weekday = ThisWeekday();
    if (weekday < 0 || weekday > 6)
        return 0;
    CopyText(out, kDayNameSize, kWeekdayNames[weekday]);
    return 1;
}

int GetTimeRecord(TimeRecord *record)
{
    std::tm t = Now();
    record->hour = static_cast<int16_t>(t.tm_hour);
    record->minute = static_cast<int16_t>(t.tm_min);
    record->second = static_cast<int16_t>(t.tm_sec);
    record->hundredths = 0;
    return 1;
}

char *TimeToChar(const char *stored, char *out)
{
    // Null, empty and blank text have the value 0 and show as midnight, the same as a stored
    // "00000000".
    if (NumericValue(stored) == 0) {
        CopyText(out, kTimeTextSize, "00:00:00:00");
        return out;
    }
    // "09301545" becomes "09:30:15:45". The remainders keep each number within its two columns.
    Format(out, kTimeTextSize, "%02d:%02d:%02d:%02d", NumberAt(stored, 0, 2) % 100,
                  NumberAt(stored, 2, 2) % 100, NumberAt(stored, 4, 2) % 100, NumberAt(stored, 6, 2) % 100);
    return out;
}

// Reverses TimeToChar: "09:30:15:45" becomes "09301545". The length must be exactly 11, but
// neither the separators nor the ranges of hours and minutes are checked.
char *CharToTime(const char *text, char *out)
{
    if (text == nullptr || std::strlen(text) != 11)
        return nullptr;
    Format(out, kStoredTimeSize, "%02d%02d%02d%02d", NumberAt(text, 0, 2) % 100, NumberAt(text, 3, 2) % 100,
                  NumberAt(text, 6, 2) % 100, NumberAt(text, 9, 2) % 100);
    return out;
}

char *DateToCharUS(const char *stored, char *out)
{
    // A missing date, whether null, empty or blank, is shown as zeros rather than refused.
    // Otherwise "20240315" becomes "03-15-2024".
    if (NumericValue(stored) == 0) {
        CopyText(out, kDateTextSize, "00-00-0000");
        return out;
    }
    Format(out, kDateTextSize, "%02d-%02d-%04d", StoredDateMonth(stored) % 100, StoredDateDay(stored) % 100,
                  StoredDateYear(stored) % 10000);
    return out;
}

// Turns "03-15-2024" or "03/15/2024" into "20240315", or returns null without writing to out. The
// text must be exactly ten characters long. The day is only held to 31, not to the length of the
// month, so CheckDate remains the stricter test.
char *CharToDateUS(const char *text, char *out)
{
    if (text == nullptr || std::strlen(text) != 10)
        return nullptr;
    int month = 0;
    size_t pos = 0;
    if (IsDigit(text[0])) {
        while (IsDigit(text[pos])) {
            month = month * 10 + (text[pos] - '0');
            ++pos;
            // Tested after each digit, so a long run of digits is refused before the number can
            // overflow.
            if (month > 12)
                return nullptr;
        }
    } else {
        for (int i = 0; i < 12 && month == 0; ++i) {
            if (QRV_StrNICmp(text, kMonthAbbreviations[i], 3) == 0)
                month = i + 1;
        }
        if (month == 0)
            return nullptr;
        pos = 3;
    }
    if (text[pos] != '-' && text[pos] != '/')
        return nullptr;
    ++pos;
    int day = NumberAt(text, pos, 2);
    if (day >= 32 || day < 0)
        return nullptr;
    pos += 2;
    // Leading zeros in the month can push pos beyond the text: in "000000001-" the separator is
    // the last character, and pos is 12 here. The bound is tested first so that text[pos] is not
    // read outside the ten characters.
    if (pos >= 10 || (text[pos] != '-' && text[pos] != '/'))
        return nullptr;
    ++pos;
    int year = NumberAt(text, pos, 4);
    if (year < 0)
        year = 0;
    Format(out, kStoredDateSize, "%04d%02d%02d", year % 10000, month, day);
    return out;
}

// Uses the US order whatever date_mode a session has, since no slot is passed in.
char *CharToDate(const char *text, char *out)
{
    return CharToDateUS(text, out);
}

char *CharToDateEnglish(const char *text, char *out)
{
    return nullptr;
}

int MakeStoredDate(char *out, int year, int month, int day)
{
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return 0;
    char year_text[16];
    int n = std::snprintf(year_text, sizeof year_text, "%4d", year);
    // A year that prints wider than four characters, such as 10000, would shift the month and day
    // out of their columns.
    if (n < 0 || n > 4)
        return 0;
    Format(out, kStoredDateSize, "%s%2d%2d", year_text, month, day);
    return 1;
}

// The buffer must hold kSlashedDateSize bytes, because "20240315" grows to "2024/03/15" in place.
// A text of fewer than eight characters is refused and left as it is.
int SlashStoredDate(char *date)
{
    if (date == nullptr || strnlen(date, 8) < 8)
        return 0;
    // Built apart from date, since writing the longer text straight over its source would destroy
    // digits still to be read.
    char slashed[kSlashedDateSize];
    Format(slashed, sizeof slashed, "%.4s/%.2s/%.2s", date, date + 4, date + 6);
    std::memcpy(date, slashed, sizeof slashed);
    return 1;
}

// The three readers of a stored date give 0 for null text or for one that ends before their
// columns.
int StoredDateYear(const char *date)
{
    return NumberAt(date, 0, 4);
}

int StoredDateMonth(const char *date)
{
    return NumberAt(date, 4, 2);
}

int StoredDateDay(const char *date)
{
    return NumberAt(date, 6, 2);
}

// Doubles each single quote and returns the length written, or -1 when out cannot hold the whole
// result. "it's" becomes five characters and so needs six bytes. Null text gives an empty result
// and 0. The two buffers must not overlap, as out is cleared before text is read.
int EscapeSingleQuote(const char *text, char *out, size_t out_size)
{
    if (out == nullptr || out_size == 0)
        return -1;
    out[0] = '\0';
    if (text == nullptr)
        return 0;
    size_t used = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        size_t need = (*p == '\'') ? 2 : 1;
        // A cut result could end inside a doubled quote: refuse it whole.
        if (used + need >= out_size) {
            out[0] = '\0';
            return -1;
        }
        out[used++] = *p;
        if (*p == '\'')
            out[used++] = '\'';
    }
    out[used] = '\0';
    return static_cast<int>(used);
}

// Moves leading blanks to the end, so the length stays the same: "  ab" becomes "ab  ". Text that
// is all blanks, or has none in front, is left unchanged.
char *LeftAlignText(char *text)
{
    if (text == nullptr)
        return text;
    size_t length = std::strlen(text);
    size_t start = 0;
    while (start < length && text[start] == ' ')
        ++start;
    if (start == length || start == 0)
        return text;
    std::memmove(text, text + start, length - start);
    std::memset(text + length - start, ' ', start);
    return text;
}

char *RightAlignText(char *text)
{
    if (text == nullptr)
        return text;
    size_t length = std::strlen(text);
    size_t end = length;
    while (end > 0 && text[end - 1] == ' ')
        --end;
    if (end == 0 || end == length)
        return text;
    size_t shift = length - end;
    // Source and target overlap, hence memmove. The blanks are filled in afterwards, over
    // characters that have already been moved.
    std::memmove(text + shift, text, end);
    std::memset(text, ' ', shift);
    return text;
}

// Days from date1 to date2, negative when date2 is earlier: "20240228" and "20240301" give 61 - 59
// = 2. Both texts may be rewritten as yyyymmdd. A result of 0 means either the same day or a date
// that could not be used.
int32_t DayDiff(char *date1, char *date2)
{
    CalendarDate a;
    CalendarDate b;
    if (!ReadCalendarDate(date1, &a) || !ReadCalendarDate(date2, &b))
        return 0;
    return static_cast<int32_t>(DayNumber(b) - DayNumber(a));
}

int32_t AddDay(char *date, int32_t count, char *out)
{
    CalendarDate d;
    if (!ReadCalendarDate(date, &d) || count < 0 || count > 365)
        return 0;
    return RemainingDaysOfYear(d);
}

int32_t SubDay(char *date, int32_t count, char *out)
{
    return CheckDate(date) == DateCheck::Invalid ? 0 : 1;
}

int32_t MinuteDiff(const char *time1, const char *time2)
{
    int hour1 = NumberAt(time1, 0, 2);
    int minute1 = NumberAt(time1, 3, 2);
    int hour2 = NumberAt(time2, 0, 2);
    int minute2 = NumberAt(time2, 3, 2);
    if (hour1 == hour2)
        return minute1 - minute2;
    if (hour1 > hour2)
        return (hour1 - hour2) * 60 + minute1 - minute2;
    // An earlier hour in time1 is taken to be on the next day: "00:10" against "23:50" gives (24 -
    // 23) * 60 + 10 - 50 = 20 minutes.
    return (24 - (hour2 - hour1)) * 60 + minute1 - minute2;
}

// Returns -1 when the first file is older, 1 when it is newer and 0 when the times are equal. The
// failures -2 and -3 tell which path could not be resolved or read, so callers must not take every
// negative value as "older".
int CompareFileTimes(const char *path1, const char *path2)
{
    char resolved1[kPathBufferSize];
    char resolved2[kPathBufferSize];
    std::error_code ec;
    if (ResolveOnDisk(path1, resolved1, sizeof resolved1, false) != 0)
        return -2;
    // The form with an error code is used so that a file that cannot be read gives a return value,
    // not an exception.
    auto time1 = std::filesystem::last_write_time(resolved1, ec);
    if (ec)
        return -2;
    if (ResolveOnDisk(path2, resolved2, sizeof resolved2, false) != 0)
        return -3;
    auto time2 = std::filesystem::last_write_time(resolved2, ec);
    if (ec)
        return -3;
    if (time1 == time2)
        return 0;
    return time1 < time2 ? -1 : 1;
}

// Stores the mode in the slot and returns the same slot; inst must not be null. The conversions
// above do not consult this setting.
UserSlot *SetDateModeUS(UserSlot *inst)
{
    inst->date_mode = 1;
    return inst;
}

UserSlot *SetDateModeEnglish(UserSlot *inst)
{
    inst->date_mode = 4;
    return inst;
}
