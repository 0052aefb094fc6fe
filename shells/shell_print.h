// The shells' row printer: the rows of a listing statement as a text table,
// one display line at a time.
//
// +----+------------+
// | id | name       |
// +----+------------+
// | 7  | abc        |
// +----+------------+
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/display.h"

struct VELQUOR_OBJECT;

// One column of the current row: its name, its value text and its display
// width. The width of the column is the greatest of the three lengths,
// worked out again for every line.
struct ShellColumn {
    const char *name;
    const char *text;
    int32_t display_width;
};

// Each builds one line into out (size bytes, always terminated; a longer line
// is cut) and returns out.
char *FormatRuleLine(const ShellColumn *columns, int32_t count, char *out, size_t size);
char *FormatHeaderLine(const ShellColumn *columns, int32_t count, char *out, size_t size);
char *FormatRowLine(const ShellColumn *columns, int32_t count, char *out, size_t size);

// Reads the current row of the object's current query into columns,
// trimming each value text on both sides in place. False when there is no
// current query with items.
bool ReadShellColumns(VELQUOR_OBJECT *obj, std::vector<ShellColumn> &columns);

// Writes display lines to standard output, one per line: what a console
// shell shows of result tables, rule lines and status texts.
class TerminalSink : public DisplaySink {
public:
    int AppendLine(const char *text) override;
};
