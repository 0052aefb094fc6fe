// The bordered row printer of SQL scripts: the rows of every listing
// statement as a text table with "+" corners and "|" borders, one line at a
// time through the instance's script output callback.
//
// +----+------+------+
// | id | name | city |
// +----+------+------+
// | 1  | ann  | rome |
#pragma once
#include <cstdint>

struct UserSlot;
struct VELQUOR_OBJECT;

// Longest line the printers build; longer lines are cut.
constexpr int32_t kPrintLineSize = 0x10000;

// Prints the current row of the statement's current query (after the border,
// header and border when it is the first row of the statement). Installed as
// the per-row callback. 1, or 0 when there is no current query with items.
int PrintQueryRow(VELQUOR_OBJECT *obj);
// One border line for the current query; 0 when there is none with items.
int PrintSeparatorLine(VELQUOR_OBJECT *obj);
// Cuts trailing line feeds, carriage returns and blanks in place; the length
// that remains (0 for NULL).
int32_t TrimLineEnd(char *text);
