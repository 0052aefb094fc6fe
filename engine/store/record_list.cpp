/*
 * Reads, sets, blanks, builds and fills chains of field nodes whose values are text buffers of a
 * fixed width. Setters by name, position or node check their arguments and then share the same
 * code for trimming and padding. Lists built field by field go through one add function, which
 * renumbers the whole chain after a change so that offsets and record length agree. The two line
 * parsers fill the same nodes, one by column position and one by delimiter, the latter keeping its
 * place in the owner's lexer position. Most refusals are reported through the owner object as well
 * as by the return value.
 */
#include "store/record_list.h"

#include <cstdio>
#include <cstring>

#include "core/chain.h"
#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "store/field_list.h"
#include "store/table_structure.h"

namespace {

constexpr const char *kStoreTitle = kTitleStore;

// The room a value may fill: the width, but at most 220 characters for a
// storage field.
int32_t ValueRoom(const recordinfo *node)
{
    if (IsStorageFieldType(node->type) && node->width > kStorageTextLength)
        return kStorageTextLength;
    return node->width;
}

// Blanks room characters, copies at most room characters of text, NUL at room.
void PutValue(recordinfo *node, int32_t room, const char *text)
{
    if (room < 0)
        return;
    size_t length = std::strlen(text);
    if (length > static_cast<size_t>(room))
        length = static_cast<size_t>(room);
    std::memset(node->value, ' ', static_cast<size_t>(room));
    std::memcpy(node->value, text, length);
    node->value[room] = '\0';
}

// Does nothing for a node without a buffer, so it can be run over lists whose values were
// released.
void BlankValue(recordinfo *node)
{
    if (node->value != nullptr && node->width >= 0) {
        std::memset(node->value, ' ', static_cast<size_t>(node->width));
        node->value[node->width] = '\0';
    }
}

// Besides blanking the value, undoes a selection and a changed output layout: the node is again
// read at its own record offset with its full width, which is what ReadFixedRecordList goes by.
void ResetNode(recordinfo *node)
{
    BlankValue(node);
    node->selection = 0;
    node->output_width = node->width;
    node->output_column = node->record_offset;
}

// Steps 3 to 6 of SetRecordField on a node that was found.
int StoreTrimmed(recordinfo *node, const char *value)
{
    if (IsMemoFieldType(node->type)) {
        StoreMessage(node->owner, kStoreTitle, "get record Memo field type return 0");
        return kSetFieldRefused;
    }
    if (node->value == nullptr)
        return kSetFieldRefused;
    // With width 4, "  ab" is stored as "ab" and two blanks. A value of blanks alone ends up at
    // its NUL and blanks the field.
    while (*value == ' ')
        ++value;
    PutValue(node, ValueRoom(node), value);
    return kSetFieldDone;
}

// The limit depends on the kind of tables the object makes. Both line parsers refuse a longer
// line.
int64_t MaxRecordLengthOf(VELQUOR_OBJECT *obj)
{
    return MakesExtendedTables(obj) ? kMaxExtendedRecordLength : kMaxPlainRecordLength;
}

// A node of that name (trimmed, without regard to case), without findfield's
// reports: building a list looks names up that are expected to be absent.
recordinfo *NodeNamed(recordinfo *list, const char *name)
{
    // Both names are trimmed in local copies, so neither the caller's text nor the name in the
    // node is altered.
    char wanted[kNameSize];
    CopyText(wanted, sizeof wanted, name);
    const char *trimmed = AllTrim(wanted);
    for (recordinfo *r = list; r != nullptr; r = r->next) {
        char stored[kNameSize];
        CopyText(stored, sizeof stored, r->name);
        if (QRV_StrICmp(AllTrim(stored), trimmed) == 0)
            return r;
    }
    return nullptr;
}

// Record offsets and output columns from 1, and one record length on every
// node. False when the widths do not fit a record length.
bool Renumber(recordinfo *list)
{
    int64_t sum = 0;
    for (recordinfo *r = list; r != nullptr; r = r->next) {
        // The sum is kept in 64 bits and stopped at INT32_MAX - 1, so that sum + 1 still fits the
        // 32-bit offset and record length.
        if (r->width < 0 || sum + r->width > INT32_MAX - 1)
            return false;
        r->record_offset = static_cast<int32_t>(sum + 1);
        r->output_column = r->record_offset;
        sum += r->width;
    }
    for (recordinfo *r = list; r != nullptr; r = r->next)
        r->record_length = static_cast<int32_t>(sum + 1);
    return true;
}

// The message goes out through StoreMessageAlways, then the whole list goes, including nodes added
// by earlier calls. Pointers a caller kept to its nodes are invalid afterwards.
void DropList(VELQUOR_OBJECT *obj, recordinfo **head, const char *message)
{
    StoreMessageAlways(obj, kTitleSql, message);
    FreeRecordList(head);
}

// The body of AddFieldToRecordList and AddItemToRecordList.
recordinfo *AddNode(VELQUOR_OBJECT *obj, recordinfo **head, int32_t name_limit, const char *name, char type,
                    int32_t width, int32_t decimals, char notnull, char keytype, char autoinc, uint8_t unique,
                    bool item, uint32_t longest_value)
{
    if (obj == nullptr || head == nullptr || name == nullptr)
        return nullptr;
    const char *data_message = item ? "Record node allocation error" : "Record Data allocation error";
    recordinfo *existing = NodeNamed(*head, name);
    // Redefining a field replaces its width, type, decimals and not-null mark. The name limit, key
    // type, autoinc and unique settings of the node stay, and so does its place in the chain.
    if (existing != nullptr) {
        // The old buffer was made for the old width, so it is released before the width changes
        // and a new one is taken. BlankValue then writes width + 1 bytes into it.
        existing->FreeData();
        existing->width = width;
        existing->output_width = width;
        existing->type = type;
        existing->decimals = static_cast<uint8_t>(decimals);
        existing->notnull = notnull;
        if (!existing->AllocData() || !Renumber(*head)) {
            DropList(obj, head, "Record Data allocation error");
            return nullptr;
        }
        BlankValue(existing);
        return *head;
    }
    recordinfo *node = AllocRecordinfo(obj);
    if (node == nullptr) {
        DropList(obj, head, "Record node allocation error");
        return nullptr;
    }
    CopyText(node->name, sizeof node->name, name);
    node->name_limit = name_limit;
    node->width = width;
    node->output_width = width;
    // Lower-case type letters are stored in upper case, so 'c' becomes 'C'.
    node->type = (type >= 'a' && type <= 'z') ? static_cast<char>(type - 'a' + 'A') : type;
    node->decimals = static_cast<uint8_t>(decimals);
    node->notnull = notnull;
    node->keytype = keytype;
    node->autoinc = autoinc;
    node->unique = unique;
    if (item)
        node->longest_value = longest_value;
    // These are the values for a list of one field. Renumber replaces them once the node is in the
    // chain.
    node->record_offset = 1;
    node->output_column = 1;
    node->record_length = width + 1;
    if (!node->AllocData()) {
        // The node is not in the chain yet, so DropList would not reach it and it has to be freed
        // by itself.
        FreeRecordinfo(node);
        DropList(obj, head, data_message);
        return nullptr;
    }
    BlankValue(node);
    AppendToChain(*head, node);
    // From here on the node belongs to the chain, and DropList frees it along with the others.
    if (!Renumber(*head)) {
        DropList(obj, head, data_message);
        return nullptr;
    }
    return *head;
}

} // namespace

// ---------------------------------------------------------------------------
// Values

char *GetRecordField(recordinfo *list, const char *field_name)
{
    if (list == nullptr)
        return nullptr;
    recordinfo *node = findfield(list, field_name);
    if (node == nullptr) {
        StoreMessage(list->owner, kStoreTitle, "GetRecordField: field not found");
        return nullptr;
    }
    if (IsMemoFieldType(node->type)) {
        StoreMessage(list->owner, kStoreTitle, "GetRecordField: Memo field type returns NULL");
        return nullptr;
    }
    if (node->value == nullptr)
        return nullptr;
    // Puts the end of the text back at the field's room before handing it out, so reading writes
    // to the node. A storage field wider than 220 is therefore read as 220 characters.
    node->value[ValueRoom(node)] = '\0';
    return node->value;
}

// Same rules as GetRecordField, with the node found by position. A position without a node gives
// NULL with no message from here.
char *GetRecordFieldBySerial(recordinfo *list, int32_t n)
{
    recordinfo *node = GetRecordObject(list, n);
    if (node == nullptr)
        return nullptr;
    if (IsMemoFieldType(node->type)) {
        StoreMessage(node->owner, kStoreTitle, "GetRecordField: Memo field type returns NULL");
        return nullptr;
    }
    if (node->value == nullptr)
        return nullptr;
    node->value[ValueRoom(node)] = '\0';
    return node->value;
}

// Arguments are checked in the order list, name, value, so a call with neither name nor value
// answers kSetFieldNoName. The refusals are non-zero except kSetFieldRefused, so compare the
// result with kSetFieldDone rather than testing it as a truth value.
int SetRecordField(recordinfo *list, const char *field_name, const char *value)
{
    if (list == nullptr)
        return kSetFieldRefused;
    if (field_name == nullptr) {
        StoreMessage(list->owner, kStoreTitle, "set record FieldName");
        return kSetFieldNoName;
    }
    if (value == nullptr) {
        StoreMessage(list->owner, kStoreTitle, "set record Value");
        return kSetFieldNoValue;
    }
    recordinfo *node = findfield(list, field_name);
    if (node == nullptr) {
        StoreMessage(list->owner, kStoreTitle, "SetRecordField: field not found");
        return kSetFieldNotFound;
    }
    return StoreTrimmed(node, value);
}

// Skips the search by name, but the memo and buffer checks still run in StoreTrimmed.
int SetRecordNodeValue(recordinfo *node, const char *value)
{
    if (node == nullptr)
        return kSetFieldRefused;
    if (value == nullptr) {
        StoreMessage(node->owner, kStoreTitle, "set record Value");
        return kSetFieldNoValue;
    }
    return StoreTrimmed(node, value);
}

int SetRecordFieldNoTrim(recordinfo *list, const char *field_name, const char *value)
{
    if (list == nullptr)
        return kSetFieldRefused;
    if (field_name == nullptr) {
        StoreMessage(list->owner, kStoreTitle, "set record FieldName");
        return kSetFieldNoName;
    }
    if (value == nullptr) {
        StoreMessage(list->owner, kStoreTitle, "set record Value");
        return kSetFieldNoValue;
    }
    recordinfo *node = findfield(list, field_name);
    if (node == nullptr) {
        StoreMessage(list->owner, kStoreTitle, "SetRecordField: field not found");
        return kSetFieldNotFound;
    }
    if (IsMemoFieldType(node->type)) {
        StoreMessage(list->owner, kStoreTitle, "get record Memo field type return 0");
        return kSetFieldRefused;
    }
    if (node->value == nullptr)
        return kSetFieldRefused;
    // Uses the full width instead of ValueRoom, so the 220 limit for storage fields does not apply
    // while storing.
    PutValue(node, node->width, value);
    return kSetFieldDone;
}

bool SetRecordFieldBySerial(recordinfo *list, int32_t n, const char *value)
{
    if (list == nullptr)
        return false;
    if (n < 0) {
        StoreMessage(list->owner, kStoreTitle, "SetRecordField: field not found");
        return false;
    }
    recordinfo *node = GetRecordObject(list, n);
    if (node == nullptr) {
        StoreMessage(list->owner, kStoreTitle, "set record ri null");
        return false;
    }
    if (value == nullptr) {
        StoreMessage(list->owner, kStoreTitle, "set record Value");
        return false;
    }
    // StoreTrimmed can also refuse a memo field or a node without a buffer, which comes back as
    // false here.
    return StoreTrimmed(node, value) == kSetFieldDone;
}

// A NULL table is passed on as a NULL list and so answers kSetFieldRefused without a message.
int SetCurrentRecordField(TABLEOBJECT *table, const char *field_name, const char *value)
{
    return SetRecordField(table != nullptr ? table->records : nullptr, field_name, value);
}

char *GetRecordBufferField(TABLEOBJECT *table, char *buffer, const char *field_name)
{
    if (table == nullptr || buffer == nullptr || table->record_buffer == nullptr)
        return nullptr;
    recordinfo *node = findfield(table->records, field_name);
    if (node == nullptr)
        return nullptr;
    // Offsets come from the file: never copy from outside the record.
    if (node->width < 0 || node->record_offset < 1 ||
        static_cast<int64_t>(node->record_offset) + node->width > table->RecordLength())
        return nullptr;
    std::memcpy(buffer, table->record_buffer + node->record_offset, static_cast<size_t>(node->width));
    buffer[node->width] = '\0';
    return buffer;
}

// Copies the full width whatever the value holds, so a NUL inside it is copied too. The buffer
// needs width + 1 bytes.
char *CopyRecordListValue(char *buffer, const char *field_name, recordinfo *list)
{
    if (buffer == nullptr || list == nullptr)
        return nullptr;
    recordinfo *node = findfield(list, field_name);
    if (node == nullptr || node->value == nullptr || node->width < 0)
        return nullptr;
    std::memcpy(buffer, node->value, static_cast<size_t>(node->width));
    buffer[node->width] = '\0';
    return buffer;
}

// Widths 10, 8 and 3 give 21, one less than the record length Renumber would set. A NULL list
// gives 0.
int32_t GetRecordListWidth(recordinfo *list)
{
    int64_t sum = 0;
    for (recordinfo *r = list; r != nullptr; r = r->next)
        sum += r->width;
    return static_cast<int32_t>(sum);
}

// A tab or line end counts as content, so a text holding one is not blank.
bool IsBlankString(const char *text)
{
    if (text == nullptr)
        return true;
    for (const char *p = text; *p != '\0'; ++p)
        if (*p != ' ')
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// Blanking, marks and release

bool ResetRecordList(recordinfo *list)
{
    if (list == nullptr)
        return false;
    for (recordinfo *r = list; r != nullptr; r = r->next)
        ResetNode(r);
    return true;
}

bool ResetRecordField(recordinfo *list, const char *field_name)
{
    recordinfo *node = findfield(list, field_name);
    if (node == nullptr)
        return false;
    ResetNode(node);
    return true;
}

// Leaves the selection and output layout alone, unlike ResetRecordField.
bool BlankRecordField(recordinfo *list, const char *field_name)
{
    recordinfo *node = findfield(list, field_name);
    if (node == nullptr)
        return false;
    BlankValue(node);
    return true;
}

bool BlankRecordList(recordinfo *list)
{
    if (list == nullptr)
        return false;
    for (recordinfo *r = list; r != nullptr; r = r->next)
        BlankValue(r);
    return true;
}

// Deleted and removed are two separate marks: setting or clearing one leaves the other, and the
// values, as they were.
bool SetDeletedMarks(recordinfo *list)
{
    if (list == nullptr)
        return false;
    for (recordinfo *r = list; r != nullptr; r = r->next)
        r->deleted = 1;
    return true;
}

bool ClearDeletedMarks(recordinfo *list)
{
    if (list == nullptr)
        return false;
    for (recordinfo *r = list; r != nullptr; r = r->next)
        r->deleted = 0;
    return true;
}

bool SetRemovedMarks(recordinfo *list)
{
    if (list == nullptr)
        return false;
    for (recordinfo *r = list; r != nullptr; r = r->next)
        r->removed = 1;
    return true;
}

bool ClearRemovedMarks(recordinfo *list)
{
    if (list == nullptr)
        return false;
    for (recordinfo *r = list; r != nullptr; r = r->next)
        r->removed = 0;
    return true;
}

// The nodes stay in the chain with their names, widths and offsets; the value data and the
// selection go.
bool FreeRecordValues(recordinfo *list)
{
    if (list == nullptr)
        return false;
    for (recordinfo *r = list; r != nullptr; r = r->next) {
        r->FreeData();
        r->selection = 0;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Free-standing lists

recordinfo *AddFieldToRecordList(VELQUOR_OBJECT *obj, recordinfo **head, int32_t name_limit, const char *name,
                                 char type, int32_t width, int32_t decimals, char notnull, char keytype, char autoinc,
                                 uint8_t unique)
{
    return AddNode(obj, head, name_limit, name, type, width, decimals, notnull, keytype, autoinc, unique, false, 0);
}

recordinfo *AddItemToRecordList(VELQUOR_OBJECT *obj, recordinfo **head, int32_t name_limit, const char *name,
                                char type, int32_t width, int32_t decimals, char notnull, char keytype, char autoinc,
                                uint8_t unique, uint32_t longest_value)
{
    return AddNode(obj, head, name_limit, name, type, width, decimals, notnull, keytype, autoinc, unique, true,
                   longest_value);
}

bool InsertFieldToRecordList(recordinfo *list, const char *name, int32_t width, int32_t decimals)
{
    if (list == nullptr || name == nullptr || decimals < 0 || decimals > 1)
        return false;
    if (width < 1 || width > MaxRecordLengthOf(list->owner))
        return false;
    return false;
}

bool RemoveFieldFromList(FIELDINFO **head, const char *name, int32_t name_limit)
{
    if (head == nullptr)
        return false;
    FIELDINFO *field = LookupFieldInfo(*head, name, name_limit);
    if (field == nullptr)
        return false;
    // The field is unlinked from both neighbours before it is freed. Removing the first one moves
    // *head to the next, or to NULL when it was the last one left.
    if (field->prev != nullptr)
        field->prev->next = field->next;
    else
        *head = field->next;
    if (field->next != nullptr)
        field->next->prev = field->prev;
    FreeFieldInfo(field);
    return true;
}

// ---------------------------------------------------------------------------
// Parsing lines

bool ReadFixedRecordList(recordinfo *list, const char *line, int64_t length, int mode)
{
    if (list == nullptr)
        return false;
    // The first reason that applies is reported, and no node has been changed at that point.
    VELQUOR_OBJECT *obj = list->owner;
    const char *refusal = nullptr;
    if (line == nullptr)
        refusal = "data NULL";
    else if (mode < 0)
        refusal = "selflg 0";
    else if (mode > 1)
        refusal = "selflg 1";
    else if (length <= 0)
        refusal = "0 length";
    else if (length > MaxRecordLengthOf(obj))
        refusal = " length too big";
    if (refusal != nullptr) {
        StoreMessageAlways(obj, kStoreTitle, refusal);
        return false;
    }
    for (recordinfo *r = list; r != nullptr; r = r->next) {
        // With mode 1 the selection merely picks the nodes. Where a value is read from is set by
        // its output column, not by its selection number.
        if (mode == 1 && r->selection == 0)
            continue;
        // An output width above the field width would let the copy below run past the value
        // buffer.
        if (r->value == nullptr || r->output_width < 1 || r->output_width > r->width)
            return false;
        // Output columns count from 1 and end is the last column used. Column 5 with width 3 ends
        // at 7, so the line needs at least 7 characters and the copy starts at line + 4. Nodes
        // read before a failing one keep their new values.
        int64_t end = static_cast<int64_t>(r->output_column) + r->output_width - 1;
        if (r->output_column < 1 || end > length) {
            if (mode == 0) {
                StoreMessageAlways(obj, kStoreTitle, "boundary 1");
            } else {
                char title[160];
                std::snprintf(title, sizeof title, "FieldPos=%ld FieldWidth=%d ModifiedWidth=%d InputLen=%d",
                              static_cast<long>(r->output_column), r->width, r->output_width,
                              static_cast<int>(length));
                StoreMessageAlways(obj, title, r->name);
            }
            return false;
        }
        std::memset(r->value, ' ', static_cast<size_t>(r->width));
        std::memcpy(r->value, line + r->output_column - 1, static_cast<size_t>(r->output_width));
        r->value[r->width] = '\0';
    }
    return true;
}

// Starts at the owner's TokenPos and leaves it behind the delimiter, ready for the next field. The
// value gets its NUL right after the last character read and is not padded with blanks.
bool ReadDelimitedValue(recordinfo *node, const char *set)
{
    if (node == nullptr || node->owner == nullptr || node->value == nullptr || set == nullptr)
        return false;
    LEXLOCALS &lex = node->owner->locals;
    if (lex.TokenPos == nullptr)
        return false;
    const char *p = lex.TokenPos;
    int32_t count = 0;
    while (*p != '\0' && *p != '\n' && *p != '\r' && !IsCharInSet(*p, set)) {
        // The delimiter test comes first, so a value that exactly fills the width passes: with
        // width 3, "abc," is read and "abcd," fails, with TokenPos left on the d.
        if (count >= node->width) {
            lex.TokenPos = p;
            return false;
        }
        node->value[count++] = *p++;
    }
    node->value[count] = '\0';
    // A line end or the final NUL is not stepped over. Further reads stop there at once and give
    // empty values, so "a,b" read into three fields leaves the third empty.
    if (*p != '\0' && *p != '\n' && *p != '\r')
        ++p;
    lex.TokenPos = p;
    return true;
}

bool ReadDelimitedRecordList(recordinfo *list, char delimiter, const char *line, int64_t length, int mode)
{
    if (list == nullptr || list->owner == nullptr)
        return false;
    VELQUOR_OBJECT *obj = list->owner;
    // Sets the lexer position that ReadDelimitedValue continues from, replacing whatever position
    // the owner held. This happens even when the checks below refuse the line.
    obj->locals.TokenStart = line;
    obj->locals.TokenPos = line;
    if (line == nullptr || mode < 0 || mode > 1 || length == 0 || length > MaxRecordLengthOf(obj))
        return false;
    // The delimiter becomes a one-character set, NUL terminated because IsCharInSet searches it
    // with strchr.
    char set[2] = {delimiter, '\0'};
    bool complete = true;
    auto read_one = [&](recordinfo *node) {
        if (node->value == nullptr) {
            // A node without a buffer gets one, but the list was not ready.
            if (!node->AllocData())
                return false;
            // Reading goes on and fills the new buffer, but the final answer is false even if the
            // remaining values are read without trouble.
            complete = false;
        }
        return ReadDelimitedValue(node, set);
    };
    if (mode == 0) {
        for (recordinfo *r = list; r != nullptr; r = r->next)
            if (!read_one(r))
                return false;
        return complete;
    }
    int32_t highest = MaxSelectionNumber(list);
    if (highest == 0) {
        StoreMessage(obj, kStoreTitle, "No selected field found");
        return false;
    }
    // The values in the line follow the selection numbers, not the order of the chain. Numbers
    // must run from 1 without a gap: with 1 and 3 selected, the search for 2 fails after the first
    // value was stored.
    for (int32_t n = 1; n <= highest; ++n) {
        recordinfo *node = FindSelectedField(list, n);
        if (node == nullptr || !read_one(node))
            return false;
    }
    return complete;
}

// The NUL is refused up front because strchr would find the one that ends the set and report a
// match.
int IsCharInSet(char c, const char *set)
{
    if (set == nullptr || c == '\0')
        return 0;
    return std::strchr(set, c) != nullptr ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Debug listings

namespace {

// Builds the line in the owner's work_message, so it overwrites what was there, and a long value
// can push the width and type off its end. With messages disabled nothing is written, yet the
// listing functions still answer true.
void ReportNode(VELQUOR_OBJECT *obj, const char *title, recordinfo *node, bool hex_width)
{
    if (!StorageMessagesEnabled(obj))
        return;
    const char *data = node->value != nullptr ? node->value : "";
    // A zero type is shown as a blank, since a NUL in the middle would end the message early.
    char type = node->type != 0 ? node->type : ' ';
    if (hex_width)
        std::snprintf(obj->work_message, sizeof obj->work_message, "data=%s width=%04X type=%c", data,
                      static_cast<unsigned>(node->width) & 0xFFFFu, type);
    else
        std::snprintf(obj->work_message, sizeof obj->work_message, "data=%s width=%d type=%c", data, node->width,
                      type);
    ReportMessage(obj, nullptr, obj->work_message, title, kMsgInfo);
}

} // namespace

bool ShowField(recordinfo *list, const char *field_name)
{
    if (list == nullptr)
        return false;
    recordinfo *node = findfield(list, field_name);
    if (node == nullptr) {
        StoreMessage(list->owner, kStoreTitle, "ShowField: Field not found.");
        return false;
    }
    ReportNode(list->owner, list->name, node, false);
    return true;
}

// Sends one message per node, titled with that field's name.
bool ShowRecordList(recordinfo *list)
{
    if (list == nullptr)
        return false;
    for (recordinfo *r = list; r != nullptr; r = r->next)
        ReportNode(list->owner, r->name, r, false);
    return true;
}

// Lists the table's own records like ShowRecordList, but with widths in hex and messages sent
// through the table's owner.
bool ShowTableRecord(TABLEOBJECT *table)
{
    if (table == nullptr || table->records == nullptr)
        return false;
    for (recordinfo *r = table->records; r != nullptr; r = r->next)
        ReportNode(table->owner, r->name, r, true);
    return true;
}
