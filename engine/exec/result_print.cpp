/*
 * Builds each text line in a fixed-size buffer and passes it to the script output callback.
 * PrintQueryRow reads the items of the current query and uses the object's printed_rows count to
 * decide whether the header block comes first. Border and row lines measure the columns separately
 * from the values then in the items, so a value longer than its name and display width widens only
 * the lines printed while it is current.
 */
#include "exec/result_print.h"

#include <algorithm>
#include <cstring>

#include "core/instance.h"
#include "core/statement.h"
#include "core/trim.h"
#include "exec/result_api.h"
#include "store/table_object.h"

namespace {

// A line under construction, cut at the printers' line size.
class Line {
public:
    void Add(const char *text, size_t length)
    {
        // One byte is kept back for the terminator. Once the line is full, room is 0 and further
        // text is dropped without an error.
        size_t room = sizeof text_ - 1 - used_;
        length = std::min(length, room);
        std::memcpy(text_ + used_, text, length);
        used_ += length;
        text_[used_] = '\0';
    }
    void Add(const char *text) { Add(text, std::strlen(text)); }
    void Repeat(char c, size_t count)
    {
        size_t room = sizeof text_ - 1 - used_;
        count = std::min(count, room);
        std::memset(text_ + used_, c, count);
        used_ += count;
        text_[used_] = '\0';
    }
    const char *Text() const { return text_; }

private:
    char text_[kPrintLineSize] = {};
    size_t used_ = 0;
};

const char *ItemName(recordinfo *item)
{
    return item->item_text[0] != '\0' ? item->item_text : item->name;
}

// The value of the current row, its trailing blanks cut in the item itself.
const char *ItemValue(recordinfo *item)
{
    if (item->value == nullptr)
        return "";
    RTrim(item->value);
    return item->value;
}

// Worked out again for every line: name, current value and display width.
size_t ColumnWidth(recordinfo *item)
{
    size_t width = std::strlen(ItemName(item));
    width = std::max(width, std::strlen(ItemValue(item)));
    int32_t display = GetItemMaxBytesByFieldNo(item, 1);  // the item as a list of one
    return std::max(width, static_cast<size_t>(std::max(display, 0)));
}

void Emit(VELQUOR_OBJECT *obj, const Line &line)
{
    UserSlot *inst = obj->slot;
    // Without an installed callback the finished line is discarded, yet the print functions still
    // return 1.
    if (ScriptOutputCallback output = ScriptOutputOf(inst))
        output(inst, line.Text());
}

void EmitBorder(VELQUOR_OBJECT *obj, QUERYITEMSLIST *items)
{
    Line line;
    line.Add("+");
    for (recordinfo *item = items; item != nullptr; item = item->next) {
        // The two extra dashes match the blanks on either side of a cell: width 2 gives "----".
        line.Repeat('-', ColumnWidth(item) + 2);
        line.Add("+");
    }
    Emit(obj, line);
}

void EmitRow(VELQUOR_OBJECT *obj, QUERYITEMSLIST *items, bool header)
{
    Line line;
    line.Add("| ");
    for (recordinfo *item = items; item != nullptr; item = item->next) {
        size_t width = ColumnWidth(item);
        const char *text = header ? ItemName(item) : ItemValue(item);
        size_t length = std::strlen(text);
        line.Add(text, length);
        if (length < width)
            line.Repeat(' ', width - length);
        line.Add(" | ");
    }
    Emit(obj, line);
}

} // namespace

int PrintQueryRow(VELQUOR_OBJECT *obj)
{
    QUERYITEMSLIST *items = GetRunTimeQueryItems(obj);
    if (items == nullptr)
        return 0;
    // Counts rows per object, so the header returns only after printed_rows is set back to 0. A
    // NULL object has already left above, having no items.
    if (obj->printed_rows == 0) {
        EmitBorder(obj, items);
        EmitRow(obj, items, true);
        EmitBorder(obj, items);
    }
    EmitRow(obj, items, false);
    ++obj->printed_rows;
    return 1;
}

int PrintSeparatorLine(VELQUOR_OBJECT *obj)
{
    QUERYITEMSLIST *items = GetRunTimeQueryItems(obj);
    if (items == nullptr)
        return 0;
    EmitBorder(obj, items);
    return 1;
}

int32_t TrimLineEnd(char *text)
{
    if (text == nullptr)
        return 0;
    size_t length = std::strlen(text);
    // Mixed endings go in one pass: "ab \r\n" loses three characters and returns 2. Text made only
    // of these characters ends up empty.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' '))
        text[--length] = '\0';
    return static_cast<int32_t>(length);
}
