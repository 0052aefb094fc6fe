// Date texts of DATETOCHAR and CHARTODATE. A stored date is the eight
// characters YYYYMMDD; a date number the same digits read as a number.
//
// FormatDateText writes a date after a format of three words with two
// separators, such as dd/mm/yyyy or mon-dd-yy: month words mm (digits), mon
// (Jan..Dec), month (January..December); day words dd (digits), day and
// weekday (for the days 1 to 7 of a month the names Sun..Sat and
// Sunday..Saturday, for other days the digits); year words yy and yyyy.
// ParseDateText reads a month (name or number), a day and a year (1, 2 or 4
// digits) in the instance's date order: United States (month first) or
// English (day first).
//
// Both split their input with the SQL lexer of the statement object; the
// lexer's place in the statement is put back afterwards, so they may run
// while a statement is being parsed.
#pragma once
#include <cstdint>

struct VELQUOR_OBJECT;

// The instance's date orders.
constexpr uint8_t kDateOrderUS = 1;
constexpr uint8_t kDateOrderEnglish = 4;

// The date text (at most 31 characters are used) formatted after format, in
// the statement object's DateText, which is returned.
char *FormatDateText(VELQUOR_OBJECT *obj, const char *date, const char *format);

// The date number of the text (20240115), 0 when the text made no digits or
// its year has another length than 1, 2 or 4 digits. The digits are left in
// the statement object's DateDigits.
int64_t ParseDateText(VELQUOR_OBJECT *obj, const char *text);
