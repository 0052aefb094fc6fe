/*
 * Compares the structures of field lists, record lists and tables, reads or sets attributes of
 * single fields, finds fields by name or position, and lays a record's values out as a line of
 * text. The table comparisons, by object or by name, pass their field lists down to one set of
 * templates that serves both list kinds. For a line, output widths and columns are set on the
 * record list first; BuildLine then picks the fields in list or selection order and
 * CopyFieldString places each one. Messages go to the list's owner, some by way of its shared
 * work_message buffer, which is filled just before it is reported.
 */
#include "store/table_structure.h"

#include <cstdio>
#include <cstring>

#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_list.h"
#include "store/table_create.h"

namespace {

constexpr const char *kStoreTitle = kTitleStore;
// Output attributes are looked up by names of at most this many characters.
constexpr size_t kOutputNameLimit = 10;

// The comparisons are written once over any list whose nodes carry a name, a
// type letter, a width and decimals: field lists and record lists.
template <typename Node>
int64_t Count(Node *list)
{
    int64_t n = 0;
    for (Node *p = list; p != nullptr; p = p->next)
        ++n;
    return n;
}

// The templates below choose SameShape, NameOf and Lookup by the node type, so a further kind of
// list needs its own overload of all three. Names are left out of the shape; callers match them
// separately.
bool SameShape(const FIELDINFO *a, const FIELDINFO *b)
{
    return a->type == b->type && a->width == b->width && a->decimals == b->decimals;
}

bool SameShape(const recordinfo *a, const recordinfo *b)
{
    return a->type == b->type && a->width == b->width && a->decimals == b->decimals;
}

const char *NameOf(const FIELDINFO *field)
{
    return field->name;
}

const char *NameOf(const recordinfo *column)
{
    return RecordColumnName(column);
}

FIELDINFO *Lookup(FIELDINFO *list, const char *name)
{
    return FindFieldInfo(list, name);
}

recordinfo *Lookup(recordinfo *list, const char *name)
{
    return findfield(list, name);
}

// Compares the lengths of two lists: 0 equal, -1 when a is shorter, 1 when a is longer, -2 when a
// is NULL, -3 when only b is NULL. With 3 nodes against 5 the answer is -1. Two NULL lists give
// -2, not 0, so missing lists do not count as equal.
template <typename Node>
int CountsOf(Node *a, Node *b)
{
    if (a == nullptr)
        return -2;
    if (b == nullptr)
        return -3;
    int64_t na = Count(a);
    int64_t nb = Count(b);
    return na == nb ? 0 : (na < nb ? -1 : 1);
}

// Every node of a has a node of the same name in b with the same shape.
template <typename Node>
bool AllFoundIn(Node *a, Node *b)
{
    for (Node *p = a; p != nullptr; p = p->next) {
        // The lookup goes by name, so the order of the nodes in the two lists does not matter
        // here.
        Node *q = Lookup(b, NameOf(p));
        if (q == nullptr || !SameShape(p, q))
            return false;
    }
    return true;
}

// 1 when both lists have the same names and shapes in whatever order, else 0, also for a NULL
// list. Because the counts are equal, looking up a's nodes in b is enough as long as names are
// unique within a list.
template <typename Node>
int StructureOf(Node *a, Node *b)
{
    if (CountsOf(a, b) != 0)
        return 0;
    return AllFoundIn(a, b) ? 1 : 0;
}

// 0 when the lists have the same structure, 1 when the shorter one is wholly contained in the
// longer, -1 otherwise or when a list is NULL. The answer does not tell which list is the smaller:
// 3 fields found among 5 give 1 whichever way round they are passed.
template <typename Node>
int SubsetOf(Node *a, Node *b)
{
    int counts = CountsOf(a, b);
    if (counts == -2 || counts == -3)
        return -1;
    if (counts == 0)
        return StructureOf(a, b) == 1 ? 0 : -1;
    if (counts < 0)
        return AllFoundIn(a, b) ? 1 : -1;
    return AllFoundIn(b, a) ? 1 : -1;
}

// Turns a missing table into a NULL list, which CountsOf then reports as -2 or -3 instead of the
// caller having to test for it.
FIELDINFO *FieldsOf(TABLEOBJECT *table)
{
    return table != nullptr ? table->fields : nullptr;
}

// Opens the two tables, applies the comparison to what opened (NULL for what
// did not) and closes what was opened.
template <typename Compare>
int ByName(VELQUOR_OBJECT *obj, const char *a, const char *b, Compare compare)
{
    // A table that does not open is not reported here; compare receives NULL and its own code for
    // a missing table becomes the result.
    TABLEOBJECT *ta = (obj != nullptr && a != nullptr) ? OpenTable(obj, a) : nullptr;
    TABLEOBJECT *tb = (obj != nullptr && b != nullptr) ? OpenTable(obj, b) : nullptr;
    int result = compare(ta, tb);
    if (ta != nullptr)
        CloseDf(ta);
    if (tb != nullptr)
        CloseDf(tb);
    return result;
}

// A node whose stored name equals a wanted name of at most ten characters.
recordinfo *OutputNode(recordinfo *list, const char *name)
{
    char wanted[kNameSize];
    CopyText(wanted, sizeof wanted, name);
    // Blanks are trimmed before the length is measured, so padding does not count towards the
    // limit.
    const char *trimmed = AllTrim(wanted);
    if (std::strlen(trimmed) > kOutputNameLimit)
        return nullptr;
    for (recordinfo *r = list; r != nullptr; r = r->next)
        if (QRV_StrICmp(r->name, trimmed) == 0)
            return r;
    return nullptr;
}

// Sends the text already standing in obj->work_message, so the caller has to format it there
// first. The flag chooses between the two message routines.
void ReportWork(VELQUOR_OBJECT *obj, bool always)
{
    if (obj == nullptr)
        return;
    if (always)
        StoreMessageAlways(obj, kStoreTitle, obj->work_message);
    else
        StoreMessage(obj, kStoreTitle, obj->work_message);
}

// Control bytes, NUL included, and bytes from 0x80 up become one space each. One byte in gives one
// byte out, so columns keep their width; a three-byte UTF-8 character turns into three spaces.
char Printable(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return (u < 0x20 || u >= 0x80) ? ' ' : c;
}

// Writes exactly n bytes and no terminator. A node without a value gives n spaces, so the fields
// after it stay in their places.
void CopyPrintable(char *out, const char *value, int64_t n)
{
    for (int64_t i = 0; i < n; ++i)
        out[i] = value != nullptr ? Printable(value[i]) : ' ';
}

} // namespace

// ---------------------------------------------------------------------------
// Field lists

int CompareFieldCounts(FIELDINFO *a, FIELDINFO *b)
{
    return CountsOf(a, b);
}

int SameFieldListStructure(FIELDINFO *a, FIELDINFO *b)
{
    return StructureOf(a, b);
}

// Names only, in whatever order; types, widths and decimals may differ. 0 also when a list is NULL
// or the counts differ.
int SameFieldNames(FIELDINFO *a, FIELDINFO *b)
{
    if (CountsOf(a, b) != 0)
        return 0;
    for (FIELDINFO *p = a; p != nullptr; p = p->next)
        if (FindFieldInfo(b, p->name) == nullptr)
            return 0;
    return 1;
}

// The counterpart of SameFieldNames: shapes are compared position by position and names are
// ignored, so two lists with renamed fields still have the same layout.
int SameFieldLayout(FIELDINFO *a, FIELDINFO *b)
{
    if (CountsOf(a, b) != 0)
        return 0;
    for (FIELDINFO *p = a, *q = b; p != nullptr && q != nullptr; p = p->next, q = q->next)
        if (!SameShape(p, q))
            return 0;
    return 1;
}

// The first differing pair of widths decides: 1 when a's field is narrower, -1 when it is wider, 0
// when all agree, 2 when the counts differ or a list is NULL. Widths 10, 5 against 10, 8 give 1.
// Mind that the sign runs opposite to CompareFieldCounts, where a shorter a gives -1.
int CompareFieldWidths(FIELDINFO *a, FIELDINFO *b)
{
    if (CountsOf(a, b) != 0)
        return 2;
    for (FIELDINFO *p = a, *q = b; p != nullptr && q != nullptr; p = p->next, q = q->next) {
        if (p->width < q->width)
            return 1;
        if (p->width > q->width)
            return -1;
    }
    return 0;
}

int CompareFieldListSubset(FIELDINFO *a, FIELDINFO *b)
{
    return SubsetOf(a, b);
}

// ---------------------------------------------------------------------------
// Tables

int CompareTableFieldCounts(TABLEOBJECT *a, TABLEOBJECT *b)
{
    return CompareFieldCounts(FieldsOf(a), FieldsOf(b));
}

// A missing table gives 0, the same answer as a different structure, so through the ByName form a
// caller cannot tell a failed open from a mismatch.
int SameTableStructure(TABLEOBJECT *a, TABLEOBJECT *b)
{
    return (a == nullptr || b == nullptr) ? 0 : SameFieldListStructure(a->fields, b->fields);
}

int SameTableFieldNames(TABLEOBJECT *a, TABLEOBJECT *b)
{
    return (a == nullptr || b == nullptr) ? 0 : SameFieldNames(a->fields, b->fields);
}

int SameTableLayout(TABLEOBJECT *a, TABLEOBJECT *b)
{
    return (a == nullptr || b == nullptr) ? 0 : SameFieldLayout(a->fields, b->fields);
}

// A missing first table gives 2, which is also the answer for differing field counts; 3 means only
// that the second table is missing.
int CompareTableFieldWidths(TABLEOBJECT *a, TABLEOBJECT *b)
{
    if (a == nullptr)
        return 2;
    if (b == nullptr)
        return 3;
    return CompareFieldWidths(a->fields, b->fields);
}

int CompareTableSubset(TABLEOBJECT *a, TABLEOBJECT *b)
{
    return CompareFieldListSubset(FieldsOf(a), FieldsOf(b));
}

int CompareTableFieldCountsByName(VELQUOR_OBJECT *obj, const char *a, const char *b)
{
    return ByName(obj, a, b, CompareTableFieldCounts);
}

int SameTableStructureByName(VELQUOR_OBJECT *obj, const char *a, const char *b)
{
    return ByName(obj, a, b, SameTableStructure);
}

int SameTableFieldNamesByName(VELQUOR_OBJECT *obj, const char *a, const char *b)
{
    return ByName(obj, a, b, SameTableFieldNames);
}

int SameTableLayoutByName(VELQUOR_OBJECT *obj, const char *a, const char *b)
{
    return ByName(obj, a, b, SameTableLayout);
}

int CompareTableFieldWidthsByName(VELQUOR_OBJECT *obj, const char *a, const char *b)
{
    return ByName(obj, a, b, CompareTableFieldWidths);
}

int CompareTableSubsetByName(VELQUOR_OBJECT *obj, const char *a, const char *b)
{
    return ByName(obj, a, b, CompareTableSubset);
}

int SameStructureAsTable(TABLEOBJECT *table, TABLEOBJECT *other)
{
    if (table == nullptr || other == nullptr)
        return 0;
    return SameFieldListStructure(table->fields, other->fields);
}

// Opens the other table under this table's owner and closes it again before returning; the table
// passed in stays open. 0 also when the path cannot be opened.
int SameStructureAsTableByName(TABLEOBJECT *table, const char *path)
{
    if (table == nullptr || table->owner == nullptr || path == nullptr)
        return 0;
    TABLEOBJECT *other = OpenTable(table->owner, path);
    if (other == nullptr)
        return 0;
    int result = SameStructureAsTable(table, other);
    CloseDf(other);
    return result;
}

// ---------------------------------------------------------------------------
// Record lists

int CompareRecordCounts(recordinfo *a, recordinfo *b)
{
    return CountsOf(a, b);
}

int SameRecordListStructure(recordinfo *a, recordinfo *b)
{
    return StructureOf(a, b);
}

int CompareRecordListSubset(recordinfo *a, recordinfo *b)
{
    return SubsetOf(a, b);
}

// ---------------------------------------------------------------------------
// Field attributes

int32_t GetFieldWidth(TABLEOBJECT *table, const char *name)
{
    FIELDINFO *f = FindTableField(table, name);
    return f != nullptr ? f->width : -1;
}

char GetFieldType(TABLEOBJECT *table, const char *name)
{
    FIELDINFO *f = FindTableField(table, name);
    return f != nullptr ? f->type : 0;
}

// 0 is an ordinary number of decimals, hence -1 for a field that is not found.
int32_t GetFieldDecimals(TABLEOBJECT *table, const char *name)
{
    FIELDINFO *f = FindTableField(table, name);
    return f != nullptr ? f->decimals : -1;
}

// 0 stands both for a field without the flag and for a field that does not exist; a caller that
// needs the difference has to look the field up first.
char GetFieldNotNull(TABLEOBJECT *table, const char *name)
{
    FIELDINFO *f = FindTableField(table, name);
    return f != nullptr ? f->notnull : 0;
}

bool IsMemoField(recordinfo *node)
{
    return node != nullptr && IsMemoFieldType(node->type);
}

// Accepts 1 up to the field's own width. A larger width is refused because CopyFieldString copies
// that many bytes out of the value, which has only width bytes.
bool SetFieldOutputWidth(recordinfo *list, const char *name, int32_t width)
{
    if (list == nullptr || name == nullptr || width < 1)
        return false;
    recordinfo *node = OutputNode(list, name);
    if (node == nullptr || node->width < width)
        return false;
    node->output_width = width;
    return true;
}

bool SetFieldOutputColumn(recordinfo *list, const char *name, int32_t column)
{
    if (list == nullptr || name == nullptr)
        return false;
    recordinfo *node = OutputNode(list, name);
    if (node == nullptr)
        return false;
    // Output columns count from 1, and CopyFieldString subtracts 1 to get the byte index; a column
    // of 0 or less is raised to 1 so that the index cannot become negative.
    node->output_column = column < 1 ? 1 : column;
    return true;
}

// ---------------------------------------------------------------------------
// Positions

recordinfo *FindRecordObject(recordinfo *list, int32_t n)
{
    if (n < 0)
        return nullptr;
    recordinfo *r = list;
    for (int32_t i = 0; r != nullptr && i < n; ++i)
        r = r->next;
    return r;
}

recordinfo *GetRecordObject(recordinfo *list, int32_t n)
{
    recordinfo *node = FindRecordObject(list, n);
    if (node == nullptr && list != nullptr)
        StoreMessage(list->owner, kStoreTitle, "GetRecordObject: Field count not found");
    return node;
}

char *GetRecordFieldBuffer(recordinfo *list, int32_t n)
{
    recordinfo *node = FindRecordObject(list, n);
    if (node == nullptr) {
        if (list != nullptr)
            StoreMessage(list->owner, kStoreTitle, "GetRecordFieldBuffer: Field count not found");
        return nullptr;
    }
    return node->value;
}

// Returns the serial n on success and -1 on failure, so 0 is a success for the first field. The
// buffer needs width + 1 bytes; its size is not passed and cannot be checked here. The bytes are
// copied raw, padding included, without the replacement that CopyFieldString does.
int32_t CopyFieldValueBySerial(recordinfo *list, int32_t n, char *buffer)
{
    if (list == nullptr)
        return -1;
    if (n < 0) {
        StoreMessage(list->owner, kStoreTitle, "SetRecordField: Invalid field serial");
        return -1;
    }
    recordinfo *node = FindRecordObject(list, n);
    if (node == nullptr) {
        StoreMessage(list->owner, kStoreTitle, "GetRecordFieldBuffer: Field not found");
        return -1;
    }
    if (buffer == nullptr || node->value == nullptr || node->width < 0)
        return -1;
    std::memcpy(buffer, node->value, static_cast<size_t>(node->width));
    buffer[node->width] = '\0';
    return n;
}

int32_t GetRecordFieldSerial(recordinfo *list, const char *name)
{
    if (list == nullptr)
        return -1;
    recordinfo *node = findfield(list, name);
    if (node == nullptr) {
        StoreMessage(list->owner, kStoreTitle, "GetRecordFieldSerial: Field not fiund");
        return -1;
    }
    int32_t n = 0;
    // The walk compares node addresses and has no end test, so it relies on findfield returning a
    // node of this same list.
    for (recordinfo *r = list; r != node; r = r->next)
        ++n;
    return n;
}

// 1 blank, 0 not blank, 255 when there is no list or no such field. Since 255 is nonzero too, test
// for 1 and not merely for true.
int IsFieldBlank(recordinfo *list, const char *name)
{
    if (list == nullptr)
        return 255;
    recordinfo *node = findfield(list, name);
    if (node == nullptr) {
        StoreMessageAlways(list->owner, name != nullptr ? name : "", "Field not found");
        return 255;
    }
    return IsBlankString(node->value) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Record geometry

int32_t GetRecordWidth(TABLEOBJECT *table)
{
    return table != nullptr ? static_cast<int32_t>(table->RecordLength() - 1) : 0;
}

// Record numbers run from 1 to RecordCount(). The offset is returned only if the file can actually
// be positioned there; otherwise the result is -1.
int64_t GetRecordFileOffset(TABLEOBJECT *table, int64_t n)
{
    if (table == nullptr || table->file == nullptr || n < 1 || n > table->RecordCount())
        return -1;
    int64_t offset = table->RecordOffset(n);
    int64_t position = QRV_TellFile(table->file);
    int64_t reached = QRV_SeekFile(table->file, offset, 0);
    // The trial seek moved the shared file position, so it is put back for whoever is reading or
    // writing through the same handle.
    if (position >= 0)
        QRV_SeekFile(table->file, position, 0);
    return reached == offset ? offset : -1;
}

// The width a line of these fields takes, without its terminator. Only selection 1 restricts the
// sum to selected fields, and only then are separators counted, one between each two fields. Three
// selected fields of output widths 5, 8 and 3 give 16, or 18 with separators.
int64_t SumFieldWidths(recordinfo *list, int selection, int output_widths, int separators)
{
    int64_t sum = 0;
    int64_t fields = 0;
    for (recordinfo *r = list; r != nullptr; r = r->next) {
        if (selection == 1 && r->selection == 0)
            continue;
        sum += output_widths ? r->output_width : r->width;
        ++fields;
    }
    if (selection == 1 && separators && fields > 1)
        sum += fields - 1;
    return sum;
}

// ---------------------------------------------------------------------------
// Lines

int64_t CopyFieldString(recordinfo *node, char *buffer, int64_t size, int64_t position, int mode)
{
    if (node == nullptr || buffer == nullptr)
        return -1;
    VELQUOR_OBJECT *obj = node->owner;
    if (mode < 0 || mode > 2) {
        if (obj != nullptr) {
            std::snprintf(obj->work_message, sizeof obj->work_message, "CopyFieldString:Wrong flag value");
            ReportWork(obj, true);
        }
        return -1;
    }
    int64_t at;
    int64_t count;
    int64_t result;
    if (mode == 1) {
        // Column 11 with output width 5 fills bytes 10 to 14 and returns 16, which leaves byte 15
        // as a gap. Fields may come in an order other than that of their columns, so the result
        // does not fall below the position already reached.
        at = static_cast<int64_t>(node->output_column) - 1;
        count = node->output_width;
        result = static_cast<int64_t>(node->output_column) + node->output_width;
        if (result < position)
            result = position;
    } else {
        at = position;
        count = mode == 0 ? node->width : node->output_width;
        result = position + count;
    }
    // The value's bytes exist up to its width; the output width never passes it.
    bool fits = at >= 0 && count >= 0 && count <= node->width && at + count < size;
    // The strict comparison with size in the test keeps one byte free for the terminator: a field
    // ending at byte 9 needs a size of at least 11.
    if (!fits) {
        if (obj != nullptr) {
            std::snprintf(obj->work_message, sizeof obj->work_message, "Insufficient buffer size for: %s", node->name);
            ReportWork(obj, true);
        }
        return -1;
    }
    CopyPrintable(buffer + at, node->value, count);
    return result;
}

namespace {

// Returns the line's length without its terminator, or 0 on failure. After a failure halfway the
// buffer holds blanks and perhaps some fields but no terminator, so it must not be read as a
// string. In mode 0, widths 5 and 3 with a separator put the separator at byte 5, the second value
// at 6 to 8 and the terminator at 9.
int64_t BuildLine(recordinfo *list, char *buffer, int64_t size, int order, int mode, char separator,
                  bool use_separator, bool always_report)
{
    if (list == nullptr || buffer == nullptr || size < 1)
        return 0;
    VELQUOR_OBJECT *obj = list->owner;
    // Blanks first, because in column mode the bytes between the fields are not written by
    // anything else.
    std::memset(buffer, ' ', static_cast<size_t>(size));
    int64_t p = 0;
    auto place = [&](recordinfo *node, bool first) -> bool {
        if (use_separator && !first) {
            // There must be room for the separator and still a byte after it for the terminator.
            if (p + 1 >= size)
                return false;
            buffer[p++] = separator;
        }
        p = CopyFieldString(node, buffer, size, p, mode);
        // CopyFieldString answers -1 on failure; a position of 0, as after a first field of width
        // 0, ends the line as well.
        return p >= 1;
    };
    if (order != 1) {
        for (recordinfo *r = list; r != nullptr; r = r->next)
            if (!place(r, r == list))
                return 0;
    } else {
        int32_t highest = MaxSelectionNumber(list);
        if (highest == 0) {
            StoreMessage(obj, kStoreTitle, "No selected field found");
            return 0;
        }
        // Selection numbers have to run from 1 without gaps: with fields numbered 1 and 3 the loop
        // stops at 2, reports it and builds no line.
        for (int32_t k = 1; k <= highest; ++k) {
            recordinfo *node = FindSelectedField(list, k);
            if (node == nullptr) {
                if (obj != nullptr) {
                    std::snprintf(obj->work_message, sizeof obj->work_message, "Selection number %d not found", k);
                    ReportWork(obj, always_report);
                }
                return 0;
            }
            if (!place(node, k == 1))
                return 0;
        }
    }
    // In column mode the returned position lies one past the gap byte and can equal size even
    // though the field itself fitted, so the terminator's place is checked once more.
    if (p >= size)
        return 0;
    buffer[p] = '\0';
    return p;
}

} // namespace

int64_t BuildRecordLine(recordinfo *list, char *buffer, int64_t size, int order, int mode)
{
    return BuildLine(list, buffer, size, order, mode, ' ', false, false);
}

// Differs from BuildRecordLine in the separator and in how a gap in the selection numbers is
// reported: here through StoreMessageAlways, there through StoreMessage.
int64_t BuildSeparatedRecordLine(recordinfo *list, char *buffer, int64_t size, int order, int mode, char separator,
                                 int use_separator)
{
    return BuildLine(list, buffer, size, order, mode, separator, use_separator != 0, true);
}

// Changes the text in place, byte by byte, and returns the same pointer, so the argument must be
// writable; NULL gives NULL. The cast to unsigned char keeps bytes from 0x80 up from reaching the
// conversion as negative numbers.
char *UpperCaseString(char *text)
{
    if (text == nullptr)
        return nullptr;
    for (char *p = text; *p != '\0'; ++p)
        *p = static_cast<char>(QRV_ToUpper(static_cast<unsigned char>(*p)));
    return text;
}

// Works in place under the same conditions as UpperCaseString.
char *LowerCaseString(char *text)
{
    if (text == nullptr)
        return nullptr;
    for (char *p = text; *p != '\0'; ++p)
        *p = static_cast<char>(QRV_ToLower(static_cast<unsigned char>(*p)));
    return text;
}
