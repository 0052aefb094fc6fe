/*
 * Turns the current row of a query into lines of a text table and writes display lines to standard
 * output. ReadShellColumns collects the columns, and the formatters build rule, header and row
 * lines from them in the caller's buffer. Widths are not kept between rows, so a value longer than
 * its display width widens only the lines built from that row.
 */
#include "shell_print.h"

#include <cstdio>
#include <cstring>

#include "core/platform/text.h"
#include "core/trim.h"
#include "exec/result_api.h"

namespace {

// Appends count copies of c without passing size - 1 bytes.
void AppendRepeated(char *out, size_t size, size_t &used, char c, size_t count)
{
    // One byte stays free for the terminator: with size 8, used stops at 7 and out[7] takes the
    // '\0'.
    while (count-- > 0 && used + 1 < size)
        out[used++] = c;
    out[used] = '\0';
}

void AppendPart(char *out, size_t size, size_t &used, const char *text)
{
    while (*text != '\0' && used + 1 < size)
        out[used++] = *text++;
    out[used] = '\0';
}

// The text without blanks on either side: where it starts and how long it is.
const char *Trimmed(const char *text, size_t &length)
{
    if (text == nullptr)
        text = "";
    while (*text == ' ')
        ++text;
    length = std::strlen(text);
    while (length > 0 && text[length - 1] == ' ')
        --length;
    return text;
}

size_t TrimmedLength(const char *text)
{
    size_t length = 0;
    Trimmed(text, length);
    return length;
}

// Name "id", text "1234" and display width 3 give 4; a display width of zero or less is ignored.
size_t ColumnWidth(const ShellColumn &column)
{
    size_t width = TrimmedLength(column.name);
    size_t text = TrimmedLength(column.text);
    if (text > width)
        width = text;
    if (column.display_width > 0 && static_cast<size_t>(column.display_width) > width)
        width = static_cast<size_t>(column.display_width);
    return width;
}

char *FormatCells(const ShellColumn *columns, int32_t count, char *out, size_t size, bool names)
{
    if (out == nullptr || size == 0)
        return out;
    size_t used = 0;
    out[0] = '\0';
    AppendPart(out, size, used, "| ");
    for (int32_t i = 0; i < count; ++i) {
        size_t length = 0;
        const char *text = Trimmed(names ? columns[i].name : columns[i].text, length);
        size_t width = ColumnWidth(columns[i]);
        for (size_t k = 0; k < length && used + 1 < size; ++k)
            out[used++] = text[k];
        out[used] = '\0';
        // The subtraction cannot wrap below zero, because ColumnWidth is at least the trimmed
        // length of both the name and the text.
        AppendRepeated(out, size, used, ' ', width - length);
        AppendPart(out, size, used, " | ");
    }
    return out;
}

} // namespace

char *FormatRuleLine(const ShellColumn *columns, int32_t count, char *out, size_t size)
{
    if (out == nullptr || size == 0)
        return out;
    size_t used = 0;
    out[0] = '\0';
    AppendPart(out, size, used, "+");
    for (int32_t i = 0; i < count; ++i) {
        // The 2 covers the blank on each side of a cell: width 2 gives "+----+" above "| id |".
        AppendRepeated(out, size, used, '-', ColumnWidth(columns[i]) + 2);
        AppendPart(out, size, used, "+");
    }
    return out;
}

char *FormatHeaderLine(const ShellColumn *columns, int32_t count, char *out, size_t size)
{
    return FormatCells(columns, count, out, size, true);
}

char *FormatRowLine(const ShellColumn *columns, int32_t count, char *out, size_t size)
{
    return FormatCells(columns, count, out, size, false);
}

bool ReadShellColumns(VELQUOR_OBJECT *obj, std::vector<ShellColumn> &columns)
{
    columns.clear();
    QUERYITEMSLIST *items = GetRunTimeQueryItems(obj);
    if (items == nullptr)
        return false;
    int32_t count = GetQueryItemsCount(items);
    // Fields are numbered from 1, not 0.
    for (int32_t n = 1; n <= count; ++n) {
        const char *name = GetItemNameByFieldNo(items, n);
        char *text = GetItemStringByFieldNo(items, n);
        ShellColumn column;
        column.name = name != nullptr ? name : "";
        // The column keeps pointers, not copies, so it must be used while the item's strings are
        // still in place.
        column.text = text != nullptr ? AllTrim(text) : "";
        column.display_width = GetItemMaxBytesByFieldNo(items, n);
        columns.push_back(column);
    }
    return true;
}

int TerminalSink::AppendLine(const char *text)
{
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    return 1;
}
