/*
 * Serves row movement, values, names, types and widths of a query result in two layers. Query
 * functions first turn away an empty result, then pass the query's RecList to the item functions,
 * which walk the linked list by name or by number. Loading a row is a separate step from reading
 * it: the movement functions set CurrentRow and fetch, and the value functions then read whatever
 * RecList holds. The two lookups differ in what they report: value reads send messages to the
 * list's owner, metadata reads stay silent.
 */
#include "exec/result_api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "exec/result_rows.h"
#include "exec/result_table.h"
#include "store/field_list.h"
#include "store/table_object.h"

namespace {

// Type letters each operation accepts.
constexpr const char *kTextTypes = "CDEFLNQRTVWYZcdflntv";
// Adds S and s to the list above. The by-number text reads use it, so a storage item gives its
// value by number but a type mismatch by name.
constexpr const char *kTextTypesWithStorage = "CDEFLNQRSTVWYZcdflnstv";
constexpr const char *kNumberTypes = "DFNQdfn";
// Leaves out Q, so GetItemDoubleByFieldNo refuses a type that GetItemDouble accepts.
constexpr const char *kNumberTypesNoTime = "DFNdfn";
// The three GetItem lists share no letter, so the order of the tests in StoreByType does not
// matter. S, s and X are in none of them, and GetItem fails for such items.
constexpr const char *kGetItemTextTypes = "CELRTVWYZcltv";
constexpr const char *kGetItemIntegerTypes = "DQd";
constexpr const char *kGetItemDecimalTypes = "FNfn";

// GetFieldTypeName indexes this table with TypeWord, so a word added or moved here needs the same
// change in the enum. No type letter leads to "float", "int", "long" or "double"; they are found
// only through FindTypeName.
const char *const kTypeWords[] = {"char", "varchar", "storage", "logical", "number", "text",
                                  "float", "int", "long", "double", "time", "date",
                                  "transaction", "dir", "subdir", "file", "enum", "password"};
const char *const kKeyWords[] = {"primary", "foreign", "key"};

enum TypeWord { kChar, kVarchar, kStorage, kLogical, kNumber, kText, kFloat, kInt, kLong, kDouble,
                kTime, kDate, kTransaction, kDir, kSubdir, kFile, kEnum, kPassword };

// strchr also finds the terminating zero of the accepted list, so without the first test an item
// with type 0 would pass as every type.
bool TypeIn(char type, const char *accepted)
{
    return type != '\0' && std::strchr(accepted, type) != nullptr;
}

// The owner is read from the head of the list, which is why the reporting helpers take the list
// and not the item that failed.
VELQUOR_OBJECT *ListOwner(QUERYITEMSLIST *items)
{
    return items != nullptr ? items->owner : nullptr;
}

// Without a list or an owner there is nobody to tell, and the message is dropped.
void Report(QUERYITEMSLIST *items, const char *text)
{
    VELQUOR_OBJECT *owner = ListOwner(items);
    if (owner != nullptr)
        ReportMessage(owner, nullptr, text, kTitleSql, kMsgError);
}

// A NULL name is printed as empty text, because passing NULL for %s is undefined.
void ReportItemNotFoundByName(QUERYITEMSLIST *items, const char *name)
{
    VELQUOR_OBJECT *owner = ListOwner(items);
    if (owner != nullptr)
        ReportFormatted(owner, kTitleSql, kMsgError, "Item '%s' not found.", name != nullptr ? name : "");
}

void ReportItemNotFoundByNumber(QUERYITEMSLIST *items, int32_t n)
{
    VELQUOR_OBJECT *owner = ListOwner(items);
    if (owner != nullptr)
        ReportFormatted(owner, kTitleSql, kMsgError, "Item no '%d' not found.", n);
}

// Value lookup: alias, else field name (findfield, which reports its own
// miss while storage messages are on).
recordinfo *FindItem(QUERYITEMSLIST *items, const char *name)
{
    if (items == nullptr)
        return nullptr;
    return findfield(items, name);
}

// Numbers start at 1: n = 3 follows next twice. Zero, a negative number or one past the end gives
// NULL, so callers need no range check of their own.
recordinfo *ItemAt(QUERYITEMSLIST *items, int32_t n)
{
    if (n < 1)
        return nullptr;
    recordinfo *item = items;
    for (int32_t i = 1; item != nullptr && i < n; ++i)
        item = item->next;
    return item;
}

// Metadata lookup: the alias counts only when the item has one.
recordinfo *FindItemQuietly(QUERYITEMSLIST *items, const char *name, int32_t *position = nullptr)
{
    if (name == nullptr)
        return nullptr;
    int32_t n = 1;
    for (recordinfo *item = items; item != nullptr; item = item->next, ++n) {
        bool has_alias = item->item_text[0] != '\0';
        // An item with an alias still answers to its field name as well. The first match in list
        // order wins, so a later item with the same name can be reached only by number.
        if ((has_alias && SameTrimmedName(item->item_text, name)) || SameTrimmedName(item->name, name)) {
            // Written only on a match; a caller that passes position has to give it a starting
            // value or test the returned item.
            if (position != nullptr)
                *position = n;
            return item;
        }
    }
    return nullptr;
}

// atoi of a 32-bit integer: a value outside the 32-bit range is held at its
// end.
int32_t ReadInteger(const char *text)
{
    // Parsing in 64 bits first lets the range be tested before narrowing: "3000000000" comes back
    // as 2147483647 and does not wrap to a negative number.
    int64_t value = ReadDecimalInteger(text);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Reading a number cuts the value's trailing blanks in place.
const char *TrimmedValue(recordinfo *item)
{
    // An item without a value reads as empty text, so the number parsers are not handed NULL.
    if (item->value == nullptr)
        return "";
    return AllTrim(item->value);
}

void ClearBuffer(void *buffer)
{
    if (buffer != nullptr)
        static_cast<char *>(buffer)[0] = '\0';
}

// Writes at most width + 1 bytes. With width 5, "ann" copies 3 bytes and ends at buffer[3], while
// a value of 5 or more characters copies 5 and ends at buffer[5]. A missing value counts as
// success with empty text.
bool CopyValue(recordinfo *item, char *buffer)
{
    if (buffer == nullptr)
        return false;
    if (item->value == nullptr) {
        buffer[0] = '\0';
        return true;
    }
    // A negative width would turn into a huge size_t, so it is taken as 0 and gives empty text.
    size_t width = item->width > 0 ? static_cast<size_t>(item->width) : 0;
    // The search for the end stops at width, so a value that fills its field without a terminator
    // is not read beyond it.
    size_t length = strnlen(item->value, width);
    std::memcpy(buffer, item->value, length);
    buffer[length] = '\0';
    return true;
}

// The item's type decides what the caller finds in the buffer: text, an int64_t or a double. Both
// number forms take eight bytes whatever the item's width is.
bool StoreByType(recordinfo *item, void *buffer)
{
    if (buffer == nullptr)
        return false;
    if (TypeIn(item->type, kGetItemTextTypes))
        return CopyValue(item, static_cast<char *>(buffer));
    // Decimal types split on their decimals: an N item with 0 decimals is stored as an integer,
    // one with 2 as a double. A caller has to know the decimals to read the buffer correctly.
    if (TypeIn(item->type, kGetItemIntegerTypes) || (TypeIn(item->type, kGetItemDecimalTypes) && item->decimals == 0)) {
        // The value is held to the 32-bit range by ReadInteger and only then widened to the eight
        // bytes stored.
        int64_t value = ReadInteger(TrimmedValue(item));
        // memcpy is used since a void pointer promises no alignment for an int64_t or a double.
        std::memcpy(buffer, &value, sizeof value);
        return true;
    }
    if (TypeIn(item->type, kGetItemDecimalTypes)) {
        double value = ReadDecimalNumber(TrimmedValue(item));
        std::memcpy(buffer, &value, sizeof value);
        return true;
    }
    ClearBuffer(buffer);
    return false;
}

// Expressions, number constants and row ids get the fixed width 30; other items give their
// output_width.
int32_t DisplayWidth(recordinfo *item)
{
    if (item->item_code == kItemKindExpression || item->item_code == kItemKindNumberConstant ||
        item->item_code == kItemKindRowId)
        return kComputedItemDisplayWidth;
    return item->output_width;
}

// Guards the movement functions, so CurrentRow stays untouched when there is no row to move to.
bool HasRows(QUERYRESULT *query)
{
    return !IsEmptyResult(query) && query->RowCount >= 1;
}

} // namespace

// ---- query level -----------------------------------------------------------

int64_t GetQueryCount(QUERYRESULT *query)
{
    return IsEmptyResult(query) ? 0 : query->RowCount;
}

int64_t GetQueryRowLength(QUERYRESULT *query)
{
    return IsEmptyResult(query) ? 0 : query->RowWidth;
}

int64_t GetQueryResultCount(QUERYRESULT *query)
{
    // Only NULL is tested here, unlike GetQueryCount; any other object answers with its own
    // RowCount.
    return query == nullptr ? 0 : query->RowCount;
}

int64_t GetQueryResultRowLength(QUERYRESULT *query)
{
    return query == nullptr ? 0 : query->RowWidth;
}

// Rows come from one of two places: LoadChunkRow, or the result table when DumpMode is set. A
// server cursor gives NULL on both paths. CurrentRow is not changed here.
QUERYITEMSLIST *GetQueryResultRow(QUERYRESULT *query, int64_t n)
{
    if (IsEmptyResult(query) || query->ServerCursor)
        return nullptr;
    if (!query->DumpMode)
        return LoadChunkRow(query, n);
    // Rows in the result table.
    if (query->Result == nullptr || ResultTableRecordCount(query->Result) < 1)
        return nullptr;
    recordinfo *record = ReadResultRecord(query->Result, n);
    // The field readers look in RecList and not in the table's record, so without this copy they
    // would not see the row just read. The caller gets the table's record itself.
    CopyResultRecordToItems(record, query->RecList);
    return record;
}

QUERYITEMSLIST *FetchQueryRow(QUERYRESULT *query, int64_t n)
{
    return IsEmptyResult(query) ? nullptr : GetQueryResultRow(query, n);
}

QUERYITEMSLIST *GetQueryRow(QUERYRESULT *query, int64_t n)
{
    return FetchQueryRow(query, n);
}

QUERYITEMSLIST *GetNextRow(QUERYRESULT *query)
{
    if (!HasRows(query))
        return nullptr;
    // The position may go one past the last row and then stays. With 3 rows, calls from position 3
    // give 4, then 4 again, and a following GetPrevRow returns to row 3.
    if (query->CurrentRow <= query->RowCount)
        ++query->CurrentRow;
    return FetchQueryRow(query, query->CurrentRow);
}

QUERYITEMSLIST *GetPrevRow(QUERYRESULT *query)
{
    if (!HasRows(query))
        return nullptr;
    // Mirrors GetNextRow at the other end: the position stops at 0, before the first row, so the
    // next GetNextRow lands on row 1.
    if (query->CurrentRow > 0)
        --query->CurrentRow;
    return FetchQueryRow(query, query->CurrentRow);
}

QUERYITEMSLIST *GetTopRow(QUERYRESULT *query)
{
    if (!HasRows(query))
        return nullptr;
    // Sets the position outright, so a GetNextRow after this goes to row 2.
    query->CurrentRow = 1;
    return FetchQueryRow(query, 1);
}

QUERYITEMSLIST *GetBottomRow(QUERYRESULT *query)
{
    if (!HasRows(query))
        return nullptr;
    // Leaves the position on the last row, so a GetPrevRow after this gives the row before it.
    query->CurrentRow = query->RowCount;
    return FetchQueryRow(query, query->RowCount);
}

// Reads row n without storing it in CurrentRow, so a direct read does not set the place from which
// GetNextRow and GetPrevRow count.
QUERYITEMSLIST *GetRow(QUERYRESULT *query, int64_t n)
{
    if (!HasRows(query))
        return nullptr;
    return GetQueryResultRow(query, n);
}

QUERYITEMSLIST *GetQueryResultItems(QUERYRESULT *query)
{
    if (IsEmptyResult(query))
        return nullptr;
    // In DumpMode the items are the result table's own records; RecList serves as the answer when
    // there is no such table. The field readers below go to RecList in both cases.
    if (query->DumpMode && query->Result != nullptr)
        return query->Result->records;
    return query->RecList;
}

QUERYITEMSLIST *GetQueryItems(QUERYRESULT *query)
{
    return GetQueryResultItems(query);
}

QUERYITEMSLIST *GetCursorItems(QUERYRESULT *query)
{
    return GetQueryResultItems(query);
}

// Hands out the item's own value, not a copy. NULL can mean an empty result, an unknown name, a
// type that is not text or a missing value.
char *GetQueryFieldData(QUERYRESULT *query, const char *name)
{
    return IsEmptyResult(query) ? nullptr : GetItemString(query->RecList, name);
}

char *GetQueryCharField(QUERYRESULT *query, const char *name)
{
    return GetQueryFieldData(query, name);
}

int64_t GetQueryNumField(QUERYRESULT *query, const char *name)
{
    return IsEmptyResult(query) ? 0 : GetItemInt(query->RecList, name);
}

double GetQueryDoubleField(QUERYRESULT *query, const char *name)
{
    return IsEmptyResult(query) ? 0.0 : GetItemDouble(query->RecList, name);
}

int CopyQueryFieldData(QUERYRESULT *query, const char *name, char *buffer)
{
    if (IsEmptyResult(query)) {
        // Clears the buffer here because the item function, which otherwise does so, is not
        // reached for an empty result.
        ClearBuffer(buffer);
        return 0;
    }
    return CopyItemString(query->RecList, name, buffer) ? 1 : 0;
}

char *GetQueryFieldDataByFieldNumber(QUERYRESULT *query, int32_t n)
{
    return IsEmptyResult(query) ? nullptr : GetItemStringByFieldNo(query->RecList, n);
}

char *GetQueryFieldName(QUERYRESULT *query, int32_t n)
{
    // The cast only fits the return type; the name is stored in the item, and writing to it would
    // change later lookups by name.
    return IsEmptyResult(query) ? nullptr : const_cast<char *>(GetItemNameByFieldNo(query->RecList, n));
}

int32_t GetQueryFieldCount(QUERYRESULT *query)
{
    return IsEmptyResult(query) ? 0 : GetQueryItemsCount(query->RecList);
}

const char *GetQueryFieldType(QUERYRESULT *query, const char *name)
{
    return IsEmptyResult(query) ? nullptr : GetZorqFieldType(query->RecList, name);
}

int32_t GetQueryFieldLength(QUERYRESULT *query, const char *name)
{
    return IsEmptyResult(query) ? 0 : GetItemLength(query->RecList, name);
}

const char *GetQueryFieldTypeByFieldNumber(QUERYRESULT *query, int32_t n)
{
    if (IsEmptyResult(query))
        return nullptr;
    recordinfo *item = ItemAt(query->RecList, n);
    return item == nullptr ? nullptr : GetFieldTypeName(static_cast<unsigned char>(item->type));
}

int32_t GetQueryFieldLengthByFieldNumber(QUERYRESULT *query, int32_t n)
{
    return IsEmptyResult(query) ? 0 : GetItemLengthByFieldNo(query->RecList, n);
}

// Goes through the text read, so it accepts character items too: a C item is parsed as a number
// here, while GetItemDoubleByFieldNo reports a mismatch for it.
double GetQueryDoubleFieldByFieldNumber(QUERYRESULT *query, int32_t n)
{
    if (IsEmptyResult(query))
        return 0.0;
    const char *text = GetItemStringByFieldNo(query->RecList, n);
    return text == nullptr ? 0.0 : ReadDecimalNumber(text);
}

// Gives the display width, not a measured length: 30 for an expression, however short its values
// are.
int32_t GetMaxBytesUsed(QUERYRESULT *query, const char *name)
{
    if (IsEmptyResult(query))
        return 0;
    recordinfo *item = FindItemQuietly(query->RecList, name);
    return item == nullptr ? 0 : DisplayWidth(item);
}

int64_t GetInsertRowId(QUERYRESULT *query)
{
    return IsEmptyResult(query) ? 0 : query->LastInsertRowId;
}

int MoveRow(QUERYRESULT *query, int64_t from, int64_t to)
{
    return IsEmptyResult(query) ? 0 : CopyRow(query, from, to);
}

int SwapRow(QUERYRESULT *query, int64_t a, int64_t b)
{
    return IsEmptyResult(query) ? 0 : SwapRows(query, a, b);
}

QUERYITEMSLIST *GetCursorRow(QUERYRESULT *query, int64_t n)
{
    return nullptr;
}

// ---- statement-object level ------------------------------------------------

QUERYRESULT *GetQueryResultObject(VELQUOR_OBJECT *obj)
{
    // A NULL object becomes a NULL query, which the callers below treat as an empty result, so
    // they need no test of obj.
    return obj == nullptr ? nullptr : obj->CurrentQuery;
}

QUERYITEMSLIST *GetRunTimeQueryItems(VELQUOR_OBJECT *obj)
{
    QUERYRESULT *query = GetQueryResultObject(obj);
    return IsEmptyResult(query) ? nullptr : query->RecList;
}

int64_t GetRunTimeQueryCount(VELQUOR_OBJECT *obj)
{
    QUERYRESULT *query = GetQueryResultObject(obj);
    return IsEmptyResult(query) ? 0 : query->RowCount;
}

int64_t GetRunTimeQueryRowLength(VELQUOR_OBJECT *obj)
{
    QUERYRESULT *query = GetQueryResultObject(obj);
    return IsEmptyResult(query) ? 0 : query->RowWidth;
}

int32_t GetQueryItemsCount(QUERYITEMSLIST *items)
{
    int32_t count = 0;
    for (recordinfo *item = items; item != nullptr; item = item->next)
        ++count;
    return count;
}

// ---- item values by name ---------------------------------------------------

bool CopyItemString(QUERYITEMSLIST *items, const char *name, char *buffer)
{
    // Clearing comes first so that every early return leaves empty text and not what the buffer
    // held before.
    ClearBuffer(buffer);
    recordinfo *item = FindItem(items, name);
    if (item == nullptr) {
        ReportItemNotFoundByName(items, name);
        return false;
    }
    // A type outside the text list fails without a message here, whereas GetItemString reports a
    // mismatch.
    if (!TypeIn(item->type, kTextTypes))
        return false;
    return CopyValue(item, buffer);
}

bool GetItem(QUERYITEMSLIST *items, const char *name, void *buffer)
{
    ClearBuffer(buffer);
    recordinfo *item = FindItem(items, name);
    if (item == nullptr) {
        // A missing list is answered silently; the message is for a name that an existing list
        // does not hold.
        if (items != nullptr)
            Report(items, "Item name not found.");
        return false;
    }
    return StoreByType(item, buffer);
}

char *GetItemString(QUERYITEMSLIST *items, const char *name)
{
    recordinfo *item = FindItem(items, name);
    if (item == nullptr) {
        if (items != nullptr)
            Report(items, "Item name not found.");
        return nullptr;
    }
    if (!TypeIn(item->type, kTextTypes)) {
        Report(items, "Item data type mismatch");
        return nullptr;
    }
    // The value is returned as stored, with trailing blanks, and may be NULL. It belongs to the
    // item.
    return item->value;
}

// Unknown name, wrong type and a stored zero all return 0; only the message sent to the owner
// tells them apart.
int64_t GetItemInt(QUERYITEMSLIST *items, const char *name)
{
    recordinfo *item = FindItem(items, name);
    if (item == nullptr) {
        if (items != nullptr)
            Report(items, "Item name not found.");
        return 0;
    }
    if (!TypeIn(item->type, kNumberTypes)) {
        Report(items, "Item data type mismatch");
        return 0;
    }
    return ReadInteger(TrimmedValue(item));
}

// Takes the same types as GetItemInt, but parses the text as a decimal number, so the fraction is
// kept and the 32-bit limit does not apply.
double GetItemDouble(QUERYITEMSLIST *items, const char *name)
{
    recordinfo *item = FindItem(items, name);
    if (item == nullptr) {
        if (items != nullptr)
            Report(items, "Item name not found.");
        return 0.0;
    }
    if (!TypeIn(item->type, kNumberTypes)) {
        Report(items, "Item data type mismatch");
        return 0.0;
    }
    return ReadDecimalNumber(TrimmedValue(item));
}

// ---- item values by number -------------------------------------------------

bool CopyItemStringByFieldNo(QUERYITEMSLIST *items, int32_t n, char *buffer)
{
    ClearBuffer(buffer);
    recordinfo *item = ItemAt(items, n);
    if (item == nullptr) {
        ReportItemNotFoundByNumber(items, n);
        return false;
    }
    // Storage items pass here, though CopyItemString refuses them. Other types fail without a
    // message.
    if (!TypeIn(item->type, kTextTypesWithStorage))
        return false;
    return CopyValue(item, buffer);
}

bool GetItemByFieldNo(QUERYITEMSLIST *items, int32_t n, void *buffer)
{
    ClearBuffer(buffer);
    recordinfo *item = ItemAt(items, n);
    if (item == nullptr) {
        ReportItemNotFoundByNumber(items, n);
        return false;
    }
    return StoreByType(item, buffer);
}

char *GetItemStringByFieldNo(QUERYITEMSLIST *items, int32_t n)
{
    recordinfo *item = ItemAt(items, n);
    if (item == nullptr) {
        ReportItemNotFoundByNumber(items, n);
        return nullptr;
    }
    if (!TypeIn(item->type, kTextTypesWithStorage)) {
        Report(items, "Item data type mismatch");
        return nullptr;
    }
    return item->value;
}

// Uses the same type list and 32-bit limit as GetItemInt; only the lookup and its message differ.
int64_t GetItemIntByFieldNo(QUERYITEMSLIST *items, int32_t n)
{
    recordinfo *item = ItemAt(items, n);
    if (item == nullptr) {
        ReportItemNotFoundByNumber(items, n);
        return 0;
    }
    if (!TypeIn(item->type, kNumberTypes)) {
        Report(items, "Item data type mismatch");
        return 0;
    }
    return ReadInteger(TrimmedValue(item));
}

double GetItemDoubleByFieldNo(QUERYITEMSLIST *items, int32_t n)
{
    recordinfo *item = ItemAt(items, n);
    if (item == nullptr) {
        ReportItemNotFoundByNumber(items, n);
        return 0.0;
    }
    if (!TypeIn(item->type, kNumberTypesNoTime)) {
        Report(items, "Item data type mismatch");
        return 0.0;
    }
    return ReadDecimalNumber(TrimmedValue(item));
}

// ---- item metadata ---------------------------------------------------------

const char *GetItemNameByFieldNo(QUERYITEMSLIST *items, int32_t n)
{
    recordinfo *item = ItemAt(items, n);
    if (item == nullptr)
        return nullptr;
    // The alias goes before the field name, so a result column is called what the query named it.
    return item->item_text[0] != '\0' ? item->item_text : item->name;
}

int GetItemTypeByFieldNo(QUERYITEMSLIST *items, int32_t n)
{
    recordinfo *item = ItemAt(items, n);
    // The cast keeps a letter above 127 from turning negative where char is signed. A missing item
    // gives 0 here, but kNoItemType in GetItemType.
    return item == nullptr ? 0 : static_cast<unsigned char>(item->type);
}

int32_t GetItemLengthByFieldNo(QUERYITEMSLIST *items, int32_t n)
{
    recordinfo *item = ItemAt(items, n);
    return item == nullptr ? 0 : item->width;
}

int32_t GetItemDecPosByFieldNo(QUERYITEMSLIST *items, int32_t n)
{
    recordinfo *item = ItemAt(items, n);
    // A missing item gives -1, which differs from a field with no decimals. GetItemDecPos answers
    // 0 in both cases.
    return item == nullptr ? -1 : item->decimals;
}

int32_t GetItemMaxBytesByFieldNo(QUERYITEMSLIST *items, int32_t n)
{
    recordinfo *item = ItemAt(items, n);
    return item == nullptr ? 0 : DisplayWidth(item);
}

int GetItemType(QUERYITEMSLIST *items, const char *name)
{
    recordinfo *item = FindItemQuietly(items, name);
    return item == nullptr ? kNoItemType : static_cast<unsigned char>(item->type);
}

int32_t GetItemLength(QUERYITEMSLIST *items, const char *name)
{
    recordinfo *item = FindItemQuietly(items, name);
    return item == nullptr ? 0 : item->width;
}

int32_t GetItemDecPos(QUERYITEMSLIST *items, const char *name)
{
    recordinfo *item = FindItemQuietly(items, name);
    return item == nullptr ? 0 : item->decimals;
}

int32_t GetItemNo(QUERYITEMSLIST *items, const char *name)
{
    int32_t position = 0;
    // Positions start at 1, so 0 is free to mean not found, and a result above 0 can be passed to
    // the by-number functions.
    return FindItemQuietly(items, name, &position) == nullptr ? 0 : position;
}

// ---- type names ------------------------------------------------------------

const char *GetFieldTypeName(int type_letter)
{
    // Upper and lower case are separate letters: E, Q, R, W, X, Y and Z have a word only in upper
    // case, and their lower-case forms give NULL.
    switch (type_letter) {
    case 'C': case 'c': return kTypeWords[kChar];
    case 'D': case 'd': return kTypeWords[kDate];
    case 'E': return kTypeWords[kEnum];
    case 'F': case 'N': case 'f': case 'n': return kTypeWords[kNumber];
    case 'L': case 'l': return kTypeWords[kLogical];
    case 'Q': return kTypeWords[kTime];
    case 'R': return kTypeWords[kPassword];
    case 'S': case 's': return kTypeWords[kStorage];
    case 'T': case 't': return kTypeWords[kText];
    case 'V': case 'v': return kTypeWords[kVarchar];
    case 'W': return kTypeWords[kDir];
    case 'X': return kTypeWords[kTransaction];
    case 'Y': return kTypeWords[kFile];
    case 'Z': return kTypeWords[kSubdir];
    default: return nullptr;
    }
}

const char *GetZorqFieldType(QUERYITEMSLIST *items, const char *name)
{
    int type = GetItemType(items, name);
    return type == kNoItemType ? nullptr : GetFieldTypeName(type);
}

const char *FindTypeName(const char *word)
{
    if (word == nullptr)
        return nullptr;
    for (const char *name : kTypeWords)
        if (QRV_StrICmp(name, word) == 0)
            return name;
    return nullptr;
}

const char *FindKeyWord(const char *word)
{
    if (word == nullptr)
        return nullptr;
    for (const char *name : kKeyWords)
        if (QRV_StrICmp(name, word) == 0)
            return name;
    return nullptr;
}

// ---- callbacks -------------------------------------------------------------

UserSlot *InstallQryFunc(UserSlot *inst, QueryRowCallback function)
{
    // Replaces the callback held before, and a NULL function is stored like any other. The
    // instance comes back unchanged, NULL included.
    if (inst != nullptr)
        inst->row_callback = function;
    return inst;
}

void InstallQueryFunction(UserSlot *inst, QueryRowCallback function)
{
    InstallQryFunc(inst, function);
}

UserSlot *InstallQryItemFunc(UserSlot *inst, QueryItemCallback function)
{
    if (inst != nullptr)
        inst->item_callback = function;
    return inst;
}
