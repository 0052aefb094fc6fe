/*
 * Turns the items of a select list into the column nodes of a query's result and writes computed
 * values into those nodes. AddSelectItemColumns sends each item through a ColumnBuilder, which
 * picks a column kind from the item's first node; MakeColumn then describes the column and gives
 * it a blank value buffer, and Append links it into RecList. The finished column is noted in the
 * first node's outputItem, which FindColumnItem later searches to get from a column back to its
 * item. Once the columns exist, the PutColumn functions fill their fixed-width, blank-padded
 * values.
 */
#include "exec/output_items.h"

#include <cstdio>
#include <cstring>

#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "sql/expr_support.h"
#include "sql/from_list.h"
#include "sql/postfix_link.h"
#include "sql/select_eval.h"
#include "sql/select_item.h"
#include "sql/tokens.h"
#include "store/field_list.h"
#include "store/table_object.h"

namespace {

// Wide enough for any signed 64-bit integer in decimal: 19 digits and a sign.
constexpr int32_t kRowIdWidth = 20;
constexpr int32_t kDateTextWidth = 20;

// Grows with the precision so that the decimals do not eat into the whole part: at a precision of
// 4 a computed column is 24 characters wide.
int32_t ComputedWidth()
{
    return NumberPrecision() + 20;
}

void Report(VELQUOR_OBJECT *obj, const char *text)
{
    ReportMessage(obj, nullptr, text, "", kMsgError);
}

// The text of a constant item: its first node's.
const char *ConstantText(const SELECTITEM *item)
{
    // An empty text stands in for a missing node or text, so callers can take its length without a
    // check; the column then gets width 0.
    if (item == nullptr || item->Link == nullptr || item->Link->text == nullptr)
        return "";
    return item->Link->text;
}

// Digits after the point of a number written as text: the points after its
// first character (so .5 counts none).
uint8_t ConstantDecimals(const char *text)
{
    uint8_t points = 0;
    if (text[0] != '\0')
        for (const char *p = text + 1; *p != '\0'; ++p)
            if (*p == '.')
                ++points;
    return points;
}

// Takes its heading from the item's alias as it stands now, so an alias has to be set before the
// column is made.
void SetComputed(recordinfo *node, const SELECTITEM *item, char type)
{
    CopyText(node->name, sizeof node->name, "EXPRESSION");
    CopyText(node->item_text, sizeof node->item_text, item->Alias);
    node->width = ComputedWidth();
    node->type = type;
    node->decimals = static_cast<uint8_t>(NumberPrecision());
}

// Describes the column by its kind; false for a kind no column has, or a
// source that is missing.
bool Describe(recordinfo *node, recordinfo *field, SELECTITEM *item, int32_t kind)
{
    // A field column is described from the table's field alone and is called with no item, which
    // is why the test for a missing item comes after this branch.
    if (kind == kItemKindField) {
        if (field == nullptr)
            return false;
        CopyText(node->name, sizeof node->name, field->name);
        CopyText(node->item_text, sizeof node->item_text, field->item_text);
        node->width = field->width;
        node->type = field->type;
        node->decimals = field->decimals;
        // The column keeps a pointer to the table's field besides the copied description, so the
        // field must outlive any use of source.
        node->source = field;
        return true;
    }
    if (item == nullptr)
        return false;
    switch (kind) {
    case kItemKindExpression:
    case kItemKindGroupExpression:
        SetComputed(node, item, 'n');
        return true;
    case kItemKindTextConstant:
    case kItemKindNumberConstant: {
        const char *text = ConstantText(item);
        bool number = kind == kItemKindNumberConstant;
        CopyText(node->name, sizeof node->name, number ? "NUMCONST" : "STRCONST");
        CopyText(node->item_text, sizeof node->item_text, item->Alias);
        // The width is exactly the text's length, which lets MakeColumn copy the constant into the
        // value without cutting it: 'abc' gives width 3.
        node->width = static_cast<int32_t>(std::strlen(text));
        node->type = number ? 'n' : 'c';
        node->decimals = number ? ConstantDecimals(text) : 0;
        return true;
    }
    case kItemKindRowId:
        CopyText(node->name, sizeof node->name, "ROWID");
        CopyText(node->item_text, sizeof node->item_text, item->Alias);
        node->width = kRowIdWidth;
        node->type = 'n';
        node->decimals = 0;
        node->source = item->Link != nullptr ? item->Link->field : nullptr;
        return true;
    case kItemKindDateText: {
        // Named for the date field, the first argument of DATETOCHAR.
        const POSTFIXLINK *args = item->Link != nullptr ? item->Link->args : nullptr;
        CopyText(node->name, sizeof node->name, args != nullptr ? args->fieldName : "");
        CopyText(node->item_text, sizeof node->item_text, item->Alias);
        node->width = kDateTextWidth;
        node->type = 'c';
        node->decimals = 0;
        return true;
    }
    default:
        return false;
    }
}

// Walks to the end from the given node, or from the head when there is none. A starting node must
// belong to this same list; it need not be the last, since nodes linked after it are walked past.
// An empty list takes the node as its head.
void Append(QUERYITEMSLIST **list, recordinfo *node, recordinfo *from = nullptr)
{
    recordinfo *last = from != nullptr ? from : *list;
    while (last != nullptr && last->next != nullptr)
        last = last->next;
    if (last == nullptr) {
        *list = node;
    } else {
        last->next = node;
        node->prev = last;
    }
}

// For a node that has reached the value step: its data goes first, then the node itself. A node
// refused by Describe has no value yet and goes through FreeRecordinfo alone.
void Release(recordinfo *node)
{
    node->FreeData();
    FreeRecordinfo(node);
}

// What AddSqlQryField and AddSI share: a described column with its value
// buffer of blanks, not yet in the list.
enum class MakeFailure { None, Node, Kind, Data };

// Returns a node that is in no list yet, or NULL with the failed step in failure, having released
// whatever it made. It reports nothing itself, because its two callers word their messages
// differently.
recordinfo *MakeColumn(VELQUOR_OBJECT *obj, recordinfo *field, SELECTITEM *item, int32_t kind, int32_t token,
                       uint8_t aggregate, MakeFailure *failure)
{
    recordinfo *node = AllocRecordinfoWithValueRoom(obj);
    if (node == nullptr) {
        *failure = MakeFailure::Node;
        return nullptr;
    }
    node->node_kind = kNodeKindItem;
    node->item_code = kind;
    node->item_word = token;
    node->item_value_word = aggregate;
    if (!Describe(node, field, item, kind)) {
        FreeRecordinfo(node);
        *failure = MakeFailure::Kind;
        return nullptr;
    }
    node->output_width = node->width;
    // Width must be set by Describe before this point, as the value is sized by it. The room that
    // came with the node is tried first, and a separate allocation is made only when that does not
    // serve.
    if (!PutValueInRoom(node) && !node->AllocData()) {
        Release(node);
        *failure = MakeFailure::Data;
        return nullptr;
    }
    // The value holds width characters and a closing zero, so the buffer needs width + 1 bytes.
    // PutValue relies on the same size later: raising a column's width afterwards needs a new
    // buffer.
    std::memset(node->value, ' ', static_cast<size_t>(node->width));
    node->value[node->width] = '\0';
    if (kind == kItemKindTextConstant || kind == kItemKindNumberConstant) {
        const char *text = ConstantText(item);
        std::memcpy(node->value, text, std::strlen(text));
    }
    *failure = MakeFailure::None;
    return node;
}

// The qualifier a shared field name is written with in a * list: the
// entry's alias, else its table's file name.
const char *EntryQualifier(const FROMLISTENTRY *entry)
{
    return entry->alias[0] != '\0' ? entry->alias : ExtractFileName(entry->tableName);
}

bool IsRecordNumberKind(int64_t kind)
{
    return kind == RECNO || kind == IDENTIFIER_DOT_RECORDNUMBER || kind == STRING_DOT_RECORDNUMBER;
}

// Makes the columns of one query, item by item in select order. A method that returns false stops
// the whole list; true does not promise a column, since some items give none.
class ColumnBuilder {
public:
    ColumnBuilder(VELQUOR_OBJECT *obj, QUERYRESULT *query, GroupColumnMaker groupColumn)
        : obj_(obj), query_(query), groupColumn_(groupColumn)
    {
    }

    bool Item(SELECTITEM *item)
    {
        POSTFIXLINK *head = item->Link;
        if (head == nullptr)
            return true;
        // One node means the item is a bare name or number. Anything longer, such as PRICE * 2,
        // also starts with a name or number but has to become an expression.
        bool single = head->next == nullptr;
        switch (head->kind) {
        case IDENTIFIER:
        case IDENTIFIER_DOT_IDENTIFIER:
        case STRING_DOT_IDENTIFIER:
            if (single) {
                if (recordinfo *field = SourceField(head))
                    return FieldItem(item, field);
            }
            // Reached by a longer item and also by a single name for which SourceField found no
            // field. A dotted name hands on its qualifier, which a plain one does not have.
            return Expression(item, head->kind == IDENTIFIER ? nullptr : head->qualifier);
        case IDENTIFIER_DOT_STAR:
        case STRING_DOT_STAR:
            return TableStar(head);
        case STARFIELD:
            return AllFields();
        case NUMBER:
            if (single)
                return Column(item, kItemKindNumberConstant, NUMBER, 0);
            return Expression(item, nullptr);
        case STRING:
            return Column(item, kItemKindTextConstant, STRING, 0);
        case AVG:
        case SUM:
        case MIN:
        case MAX:
        case COUNT:
        case LEN:
            // The alias is filled in before any column is made, because SetComputed copies it into
            // the column as its heading.
            NameByWord(item, head->funcName);
            if (recordinfo *grouped = GroupColumn(item))
                return Made(item, grouped);
            return Column(item, kItemKindExpression, static_cast<int32_t>(head->kind), 1);
        case DATETOCHAR:
            return Column(item, kItemKindDateText, DATETOCHAR, 1);
        case USERFUNC:
            ReportMessage(obj_, nullptr, "User defined functions are not allowed in this version.", kTitleSql,
                          kMsgError);
            return false;
        default:
            if (IsRecordNumberKind(head->kind)) {
                NameByWord(item, head->fieldName);
                return Column(item, kItemKindRowId, static_cast<int32_t>(head->kind), 0);
            }
            return true;  // no column
        }
    }

private:
    // The field of a one-node field item in its table's current record.
    recordinfo *SourceField(const POSTFIXLINK *head)
    {
        // The name is looked up afresh in the table's record list first. The node's own field
        // pointer is a fallback, used only when the node is marked as bound; otherwise NULL sends
        // the item down the expression path.
        if (head->table != nullptr) {
            if (recordinfo *field = findfield(head->table->records, head->fieldName))
                return field;
        }
        return head->resolvedAs == kLinkBoundField ? head->field : nullptr;
    }

    // A column function, LEN or record number alone, without an alias, is
    // headed by its word as written.
    void NameByWord(SELECTITEM *item, const char *word)
    {
        if (item->Link->next == nullptr && item->Alias[0] == '\0')
            CopyText(item->Alias, sizeof item->Alias, word);
    }

    recordinfo *GroupColumn(SELECTITEM *item)
    {
        // NULL, either because no maker was given or because it declined the item, means the
        // caller makes an ordinary column instead.
        return groupColumn_ != nullptr ? groupColumn_(query_, item) : nullptr;
    }

    // The columns are appended one by one: the end is looked for from the
    // one appended last, not from the head each time.
    recordinfo *AddColumn(recordinfo *field, SELECTITEM *item, int32_t kind, int32_t token, uint8_t aggregate)
    {
        recordinfo *column = AddSqlQryField(obj_, &query_->RecList, field, item, kind, token, aggregate, last_);
        if (column != nullptr)
            last_ = column;
        return column;
    }

    bool Made(SELECTITEM *item, recordinfo *column)
    {
        // A NULL column ends the list. One that came from AddColumn has already been reported by
        // AddSqlQryField, so no second message is given here.
        if (column == nullptr)
            return false;
        // This link is what FindColumnItem matches on. Columns made for a star do not pass through
        // here, as one item stands for many of them.
        if (item != nullptr && item->Link != nullptr)
            item->Link->outputItem = column;
        return true;
    }

    bool Column(SELECTITEM *item, int32_t kind, int32_t token, uint8_t aggregate)
    {
        return Made(item, AddColumn(nullptr, item, kind, token, aggregate));
    }

    recordinfo *FieldColumn(recordinfo *field)
    {
        return AddColumn(field, nullptr, kItemKindField, 1, 0);
    }

    bool FieldItem(SELECTITEM *item, recordinfo *field)
    {
        // The alias goes to the table's field, from which the column takes it.
        CopyText(field->item_text, sizeof field->item_text, item->Alias);
        // Has to follow the alias copy, since Describe reads the field's item_text. With A x, A y
        // the first column has already copied x when the second item changes the field's text to
        // y.
        return Made(item, FieldColumn(field));
    }

    bool Expression(SELECTITEM *item, const char *qualifier)
    {
        if (recordinfo *grouped = GroupColumn(item))
            return Made(item, grouped);
        // Looks through the whole item, not just its first node, so that PRICE + SUM(QTY) is
        // marked as an aggregate too.
        uint8_t aggregate = HasAggregateNode(item->Link) ? 1 : 0;
        recordinfo *column = AddColumn(nullptr, item, kItemKindExpression, NUMBER, aggregate);
        if (column != nullptr && qualifier != nullptr)
            CopyText(column->qualifier, sizeof column->qualifier, qualifier);
        return Made(item, column);
    }

    bool TableStar(const POSTFIXLINK *head)
    {
        // The table is found by the qualifier and host as written in the item, and the written
        // qualifier is then copied to every column.
        TABLEOBJECT *table = FindFromTable(obj_, head->qualifier, head->host, head->remote, query_->FromList);
        if (table == nullptr) {
            ReportFormatted(obj_, kTitleSql, kMsgError, "Can't find table '%s' in from table list.", head->qualifier);
            return false;
        }
        for (recordinfo *field = table->records; field != nullptr; field = field->next) {
            recordinfo *column = FieldColumn(field);
            if (column == nullptr)
                return false;
            CopyText(column->qualifier, sizeof column->qualifier, head->qualifier);
        }
        return true;
    }

    bool AllFields()
    {
        FROMLISTENTRY *from = query_->FromList;
        for (FROMLISTENTRY *entry = from; entry != nullptr; entry = entry->next) {
            // A FROM entry with no open table has no fields to list and is passed over.
            if (entry->table == nullptr)
                continue;
            for (recordinfo *field = entry->table->records; field != nullptr; field = field->next) {
                recordinfo *column = FieldColumn(field);
                if (column == nullptr)
                    return false;
                // Compares entries, not tables, so a table listed twice under aliases a and b
                // counts as shared: its field ID gives the columns a.ID and b.ID. A name found in
                // one entry only stays bare. Only the column's name changes; the table's field
                // keeps its own.
                if (IsFieldInOtherTable(from, entry, field->name)) {
                    CopyText(column->name, sizeof column->name, EntryQualifier(entry));
                    AppendText(column->name, sizeof column->name, ".");
                    AppendText(column->name, sizeof column->name, field->name);
                }
            }
        }
        return true;
    }

    VELQUOR_OBJECT *obj_;
    QUERYRESULT *query_;
    GroupColumnMaker groupColumn_;
    // The last column AddColumn appended. A column from the group maker does not move it, but
    // Append still walks on from here to the true end.
    recordinfo *last_ = nullptr;
};

// Blanks the value and copies at most width characters of text into it.
void PutValue(recordinfo *column, const char *text)
{
    if (column == nullptr || column->value == nullptr || column->width < 0)
        return;
    size_t width = static_cast<size_t>(column->width);
    size_t length = text != nullptr ? std::strlen(text) : 0;
    if (length > width)
        length = width;
    // Blanking first clears what a longer earlier value left behind: 12 written over 12345 in a
    // column of width 5 leaves 12 and three blanks. A NULL text leaves the column all blank.
    std::memset(column->value, ' ', width);
    if (length > 0)
        std::memcpy(column->value, text, length);
    column->value[width] = '\0';
}

}  // namespace

// Makes a column and appends it after from, or after the list's end when from is NULL. On failure
// it reports the step that failed, returns NULL and leaves the list as it was.
recordinfo *AddSqlQryField(VELQUOR_OBJECT *obj, QUERYITEMSLIST **list, recordinfo *field, SELECTITEM *item,
                           int32_t kind, int32_t token, uint8_t aggregate, recordinfo *from)
{
    if (list == nullptr)
        return nullptr;
    MakeFailure failure = MakeFailure::None;
    recordinfo *node = nullptr;
    // Group expressions are refused as an invalid type here, because AddSI is the way to make
    // them.
    if (kind != kItemKindGroupExpression)
        node = MakeColumn(obj, field, item, kind, token, aggregate, &failure);
    else
        failure = MakeFailure::Kind;
    switch (failure) {
    case MakeFailure::Node:
        Report(obj, "AddSqlQryField: Record node allocation error");
        return nullptr;
    case MakeFailure::Kind:
        Report(obj, "AddSqlQryField: Invalid query type");
        return nullptr;
    case MakeFailure::Data:
        Report(obj, "AddSqlQryField: Record Data allocation error");
        return nullptr;
    case MakeFailure::None:
        break;
    }
    Append(list, node, from);
    return node;
}

// Appends a group expression column for the item, walking the list from its head. It does not set
// the item's outputItem; that is left to whoever takes the returned column.
recordinfo *AddSI(VELQUOR_OBJECT *obj, QUERYITEMSLIST **list, SELECTITEM *item)
{
    if (list == nullptr || item == nullptr)
        return nullptr;
    MakeFailure failure = MakeFailure::None;
    recordinfo *node = MakeColumn(obj, nullptr, item, kItemKindGroupExpression, 0, 0, &failure);
    if (node == nullptr) {
        if (failure == MakeFailure::Node)
            Report(obj, "AddSI: Record node allocation error");
        return nullptr;
    }
    Append(list, node);
    return node;
}

// Skips entry by its address, so another entry that refers to the same table still counts.
bool IsFieldInOtherTable(FROMLISTENTRY *from, FROMLISTENTRY *entry, const char *name)
{
    for (FROMLISTENTRY *e = from; e != nullptr; e = e->next)
        if (e != entry && e->table != nullptr && findfield(e->table->records, name) != nullptr)
            return true;
    return false;
}

// Returns 1 when every item was handled, 0 at the first that fails. Columns made before the
// failure stay in RecList, so the caller still has them to release with the query.
int AddSelectItemColumns(VELQUOR_OBJECT *obj, QUERYRESULT *query, GroupColumnMaker groupColumn)
{
    if (obj == nullptr || query == nullptr)
        return 0;
    ColumnBuilder builder(obj, query, groupColumn);
    for (SELECTITEM *item = query->SelectItems; item != nullptr; item = item->Next)
        if (!builder.Item(item))
            return 0;
    return 1;
}

// NULL for a field column, even though its item is linked as well. If several items share one
// column, the first in select order is returned.
SELECTITEM *FindColumnItem(QUERYRESULT *query, const recordinfo *column)
{
    if (query == nullptr || column == nullptr || column->item_code == kItemKindField)
        return nullptr;
    for (SELECTITEM *item = query->SelectItems; item != nullptr; item = item->Next)
        if (item->Link != nullptr && item->Link->outputItem == column)
            return item;
    return nullptr;
}

void PutColumnNumber(recordinfo *column, double value)
{
    if (column == nullptr)
        return;
    // The largest double has 309 digits before the point, so this leaves room for a sign, the
    // point and decimals.
    char text[400];
    // The value is formatted again from the number at each shorter length, so it is rounded, not
    // cut. With precision 4 and width 5, 123.4568 is tried as 123.457, then 123.46, and fits as
    // 123.5.
    FormatComputedNumber(text, sizeof text, value);
    // A text too long for the column gives up decimals first.
    for (int decimals = NumberPrecision() - 1; decimals >= 0 && static_cast<int64_t>(std::strlen(text)) > column->width;
         --decimals)
        std::snprintf(text, sizeof text, "%1.*f", decimals, value);
    PutValue(column, text);
}

// Drops the fraction instead of rounding, so 7.9 is written as 7. The buffer is ample, as a 64-bit
// integer takes at most 20 characters.
void PutColumnWhole(recordinfo *column, double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(TruncateToInt64(value)));
    PutValue(column, text);
}

void PutColumnText(recordinfo *column, const char *text)
{
    PutValue(column, text);
}
