// Dates and times: stored dates are eight digits yyyymmdd, stored times eight
// digits hhmmsshh (hundredths last). Every year divisible by 4 is a leap year.
// All functions fill caller buffers of the sizes below and allocate nothing.
#pragma once
#include <cstddef>
#include <cstdint>

struct UserSlot;

constexpr size_t kTimeTextSize = 12;    // hh:mm:ss:hh
constexpr size_t kDateTextSize = 11;    // mm-dd-ccyy and the other orders
constexpr size_t kStoredDateSize = 9;   // yyyymmdd
constexpr size_t kStoredTimeSize = 9;   // hhmmsshh
constexpr size_t kSlashedDateSize = 11; // yyyy/mm/dd
constexpr size_t kAsciiTimeSize = 26;   // "Wed Mar  5 14:03:09 2025\n"
constexpr size_t kDayNameSize = 10;     // the longest month or weekday name

// Current date and time, from the local time.
char *GetSystemTimeText(char *out);      // hh:mm:ss:00
char *GetSystemDateTextUS(char *out);    // mm-dd-ccyy
char *GetSystemDateText(char *out);      // ccyy-mm-dd
char *GetSystemDateEnglish(char *out);   // dd-mm-ccyy
// The standard 24-character text of the local time and a line feed, copied
// into out when out is not NULL; returns the calling thread's copy.
const char *GetSystemTimeAscii(char *out);

// Parts of today: day of month, month 1-12, year within the century, weekday
// (0 Sunday), century (years since 1900 / 100 + 19).
struct DateParts {
    int16_t day;
    int16_t month;
    int16_t year;
    int16_t weekday;
    int16_t century;
};
int GetDateParts(DateParts *parts);

int ThisYear();  // years since 1900
int ThisCentury();
int ThisMonth();
int ThisDay();
int ThisDayOfMonth();
int ThisWeek();
int ThisWeekday();
int ThisHour();
int ThisMinute();
int ThisSecond();
int GetMonthName(char *out);    // out holds kDayNameSize bytes; 1, or 0
int GetWeekdayName(char *out);  // out holds kDayNameSize bytes; 1, or 0

struct TimeRecord {
    int16_t hour;
    int16_t minute;
    int16_t second;
    int16_t hundredths;  // always 0
};
int GetTimeRecord(TimeRecord *record);

// Conversions between stored and shown forms.
char *TimeToChar(const char *stored, char *out);       // out: kTimeTextSize
char *CharToTime(const char *text, char *out);         // out: kStoredTimeSize; NULL unless 11 characters
char *DateToCharUS(const char *stored, char *out);     // out: kDateTextSize
char *CharToDateUS(const char *text, char *out);       // out: kStoredDateSize; NULL when refused
char *CharToDate(const char *text, char *out);         // the same as CharToDateUS
char *CharToDateEnglish(const char *text, char *out);  // always NULL
// Writes "%4d%2d%2d" (blank-padded) into out (kStoredDateSize); 0 for a month
// outside 1-12, a day outside 1-31 or a year of more than 4 characters.
int MakeStoredDate(char *out, int year, int month, int day);
// yyyymmdd becomes yyyy/mm/dd in place (the buffer holds kSlashedDateSize
// bytes); 1, or 0 for a text shorter than 8 characters.
int SlashStoredDate(char *date);
int StoredDateYear(const char *date);
int StoredDateMonth(const char *date);
int StoredDateDay(const char *date);
// Copies text into out (out_size bytes) doubling every single quote; the
// length written, or -1 (out empty) when the result does not fit.
int EscapeSingleQuote(const char *text, char *out, size_t out_size);
// Keep the text's length and move its trimmed content to the left or right.
char *LeftAlignText(char *text);
char *RightAlignText(char *text);

// Calendar computations on stored dates. Each date is checked first (and
// rewritten in place as yyyymmdd: mm-dd-yy, yyyymmdd and mm-dd-yyyy are taken).
// Days from date1 to date2 (negative when date2 is earlier); 0 when either
// date is invalid.
int32_t DayDiff(char *date1, char *date2);
// 0 when the date is invalid or count lies outside 0-365; otherwise the days
// left in the date's year after it.
int32_t AddDay(char *date, int32_t count, char *out);
// 1 when the date is valid, else 0; nothing is computed.
int32_t SubDay(char *date, int32_t count, char *out);
// Minutes from time2 to time1 (characters 0-1 hour, 3-4 minute); a time1 of
// an earlier hour counts as the next day.
int32_t MinuteDiff(const char *time1, const char *time2);
// 0 equal modification times, -1 the first file is older, 1 newer, -2 the first
// cannot be examined, -3 the second cannot.
int CompareFileTimes(const char *path1, const char *path2);

// Date order of an instance: 1 US, 4 English.
UserSlot *SetDateModeUS(UserSlot *inst);
UserSlot *SetDateModeEnglish(UserSlot *inst);
