/*
 * Works on the linked lists that describe a table's columns: record lists (recordinfo, with
 * values), field lists (FIELDINFO) and key lists (KEYINFO). Lookups find a node by name, and
 * selection functions number the chosen nodes from 1 in the order they were chosen. The builders
 * then turn the numbered nodes into new lists, and CreateKeyList follows the numbers to set the
 * order of the keys. The copy functions at the end move values between record lists with matching
 * columns. Messages and allocations go through the owner held in a list's first node.
 */
#include "store/field_list.h"

#include <cstring>

#include "core/object_heap.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/trim.h"

namespace {

constexpr const char *kStoreTitle = kTitleStore;

// A wanted name cut to a name's room and trimmed: a private copy when that
// changes it, else the name itself (as most names are given).
struct Wanted {
    // Filled only when the name has to be cut or trimmed. Otherwise text points at the caller's
    // string, which must then outlive this object. As text may also point into buffer, a Wanted
    // must not be copied.
    char buffer[kNameSize];
    const char *text;
    size_t size;
    explicit Wanted(const char *name)
    {
        // strnlen stops at the buffer's size, so a result below it means the name fits with its
        // NUL. Such a name is used as it is when neither end is a space; " id" or an overlong name
        // goes through the copy.
        size = strnlen(name, sizeof buffer);
        if (size < sizeof buffer && (size == 0 || (name[0] != ' ' && name[size - 1] != ' '))) {
            text = name;
            return;
        }
        CopyText(buffer, sizeof buffer, name);
        text = AllTrim(buffer);
        size = std::strlen(text);
    }
    size_t length() const { return size; }
};

// Compares a stored text, trimmed in place (its trailing blanks become NULs,
// as AllTrim leaves them), with a trimmed wanted name of the given length.
// Every field lookup compares each node's two names: texts of another
// trimmed length are told apart without trimming calls or a comparison.
bool SameTrimmed(char *stored, const char *wanted, size_t wanted_length)
{
    // A node's item text is mostly empty.
    if (stored[0] == '\0')
        return wanted_length == 0;
    // Traced for "  id  ": n starts at 6 and falls to 4 as the trailing spaces become NULs, start
    // moves on by 2, and 4 - 2 gives the length 2 to compare.
    size_t n = std::strlen(stored);
    while (n > 0 && stored[n - 1] == ' ')
        stored[--n] = '\0';
    const char *start = stored;
    while (*start == ' ')
        ++start;
    // The subtraction cannot go below zero: a text of spaces alone was emptied by the first loop,
    // so start has not moved and n is 0.
    if (n - static_cast<size_t>(start - stored) != wanted_length)
        return false;
    return QRV_StrICmp(start, wanted) == 0;
}

// Compares a stored text, trimmed on a copy, with a trimmed wanted name.
bool SameTrimmedCopy(const char *stored, const char *wanted)
{
    // The copy leaves the stored name untouched, unlike SameTrimmed, which writes into it.
    char copy[kNameSize];
    CopyText(copy, sizeof copy, stored);
    return QRV_StrICmp(AllTrim(copy), wanted) == 0;
}

// The value text of a node as GetRecordField gives it; NULL for a memo field.
const char *ValueOf(recordinfo *node)
{
    // Memo fields and nodes without a buffer have no text to give. StoreValue ignores a null text,
    // so such a field keeps its old value when lists are copied.
    if (node->value == nullptr || IsMemoFieldType(node->type))
        return nullptr;
    int32_t end = node->width;
    if (IsStorageFieldType(node->type) && end > kStorageTextLength)
        end = kStorageTextLength;
    // Writes the NUL into the node's own buffer, so that buffer needs one byte more than the
    // text's length, and even a source node is written to while it is being read.
    node->value[end] = '\0';
    return node->value;
}

// Stores a value the way SetRecordField does: leading blanks skipped, cut to
// the room (220 characters for a storage field), blank-padded, NUL after.
void StoreValue(recordinfo *node, const char *text)
{
    if (node->value == nullptr || text == nullptr || IsMemoFieldType(node->type))
        return;
    // With a width of 5, the text "  ab" loses its two leading blanks and is stored as "ab"
    // followed by three spaces and a NUL. A text of seven characters would be cut to its first
    // five.
    while (*text == ' ')
        ++text;
    int32_t room = node->width;
    if (IsStorageFieldType(node->type) && room > kStorageTextLength)
        room = kStorageTextLength;
    if (room < 0)
        return;
    // Measured before anything is written, because text may lie in the buffer that is about to be
    // overwritten.
    size_t length = std::strlen(text);
    if (length > static_cast<size_t>(room))
        length = static_cast<size_t>(room);
    // The text may be this very buffer (lists that share value buffers).
    std::memmove(node->value, text, length);
    std::memset(node->value + length, ' ', static_cast<size_t>(room) - length);
    node->value[room] = '\0';
}

// Adds a node at the end without walking the list. The caller keeps head and last together; last
// is read only when head is not null, so both start as null.
void AppendNode(recordinfo **head, recordinfo **last, recordinfo *node)
{
    if (*head == nullptr) {
        *head = node;
    } else {
        (*last)->next = node;
        node->prev = *last;
    }
    *last = node;
}

void AppendField(FIELDINFO **head, FIELDINFO **last, FIELDINFO *field)
{
    if (*head == nullptr) {
        *head = field;
    } else {
        (*last)->next = field;
        field->prev = *last;
    }
    *last = field;
}

// The definition attributes a field list and a record list share.
void CopyFieldToNode(const FIELDINFO *f, recordinfo *r)
{
    // Only definitions are copied here, not links, owner, selection or value. The callers set the
    // output width and column themselves.
    CopyText(r->name, sizeof r->name, f->name);
    r->width = f->width;
    r->type = f->type;
    r->notnull = f->notnull;
    r->decimals = f->decimals;
    // Offsets are unsigned in a field and signed in a node, hence the casts in both directions.
    r->record_offset = static_cast<int32_t>(f->record_offset);
    r->lastincval = f->lastincval;
    r->keytype = f->keytype;
    r->autoinc = f->autoinc;
    r->unique = f->unique;
    r->longest_value = static_cast<uint32_t>(f->longest_value);
    CopyText(r->defaultvalue, sizeof r->defaultvalue, f->defaultvalue);
    CopyText(r->parent, sizeof r->parent, f->parent);
    // Copies a pointer to an interned block that lives as long as the process, so neither list has
    // to free it.
    r->enum_values = f->enum_values;
    r->enum_count = f->enum_count;
}

void CopyNodeToField(const recordinfo *r, FIELDINFO *f)
{
    // Takes the foreign key and language attributes along as well. The selection number is left to
    // the caller, and the node's value is not carried over.
    CopyText(f->name, sizeof f->name, r->name);
    f->width = r->width;
    f->type = r->type;
    f->notnull = r->notnull;
    f->decimals = r->decimals;
    f->record_offset = static_cast<uint32_t>(r->record_offset);
    f->lastincval = r->lastincval;
    f->keytype = r->keytype;
    f->autoinc = r->autoinc;
    f->unique = r->unique;
    f->longest_value = static_cast<int32_t>(r->longest_value);
    CopyText(f->defaultvalue, sizeof f->defaultvalue, r->defaultvalue);
    CopyText(f->parent, sizeof f->parent, r->parent);
    f->enum_values = r->enum_values;
    f->enum_count = r->enum_count;
    f->foreign_key_flags = r->foreign_key_flags;
    CopyText(f->reference_tablename, sizeof f->reference_tablename, r->reference_tablename);
    f->International_Language = r->International_Language;
}

void CopyFieldToField(const FIELDINFO *s, FIELDINFO *d)
{
    // Unlike the two copies above, this one keeps the selection number, so a copied list still
    // knows its key order. The data pointer and the links are not copied.
    CopyText(d->name, sizeof d->name, s->name);
    d->width = s->width;
    d->type = s->type;
    d->notnull = s->notnull;
    d->decimals = s->decimals;
    d->record_offset = s->record_offset;
    d->lastincval = s->lastincval;
    d->keytype = s->keytype;
    d->autoinc = s->autoinc;
    d->unique = s->unique;
    d->longest_value = s->longest_value;
    CopyText(d->defaultvalue, sizeof d->defaultvalue, s->defaultvalue);
    CopyText(d->parent, sizeof d->parent, s->parent);
    d->enum_values = s->enum_values;
    d->enum_count = s->enum_count;
    d->foreign_key_flags = s->foreign_key_flags;
    CopyText(d->reference_tablename, sizeof d->reference_tablename, s->reference_tablename);
    d->International_Language = s->International_Language;
    d->selection = s->selection;
}

void FreeKeyChain(KEYINFO *key)
{
    while (key != nullptr) {
        // The next pointer is read before the record is freed, since it must not be read
        // afterwards.
        KEYINFO *next = key->next;
        FreeKeyInfo(key);
        key = next;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Lookup

recordinfo *findfield(recordinfo *list, const char *name)
{
    // Each node is tested by its item text and then by its name before the walk moves on, so
    // position in the list wins over the kind of match. If the first node is named "a" and the
    // second has the item text "a", a search for "a" gives the first. A name that is not found is
    // reported as a message, unlike in the other lookups.
    if (list == nullptr)
        return nullptr;
    if (name == nullptr) {
        StoreMessage(list->owner, kStoreTitle, "findfield field name is null");
        return nullptr;
    }
    Wanted wanted(name);
    const size_t length = wanted.length();
    for (recordinfo *r = list; r != nullptr; r = r->next) {
        if (SameTrimmed(r->item_text, wanted.text, length) || SameTrimmed(r->name, wanted.text, length))
            return r;
    }
    StoreMessage(list->owner, kStoreTitle, "findfield is NULL");
    return nullptr;
}

const char *RecordColumnName(const recordinfo *column)
{
    // Prefers the item text, in the same order as findfield tests the two names.
    return column->item_text[0] != '\0' ? column->item_text : column->name;
}

FIELDINFO *FindFieldInfo(FIELDINFO *list, const char *name)
{
    if (list == nullptr || name == nullptr)
        return nullptr;
    // Only the wanted name is trimmed here. The stored names are compared as they are, so one
    // padded with blanks does not match; LookupFieldInfo trims both sides.
    Wanted wanted(name);
    for (FIELDINFO *f = list; f != nullptr; f = f->next)
        if (QRV_StrICmp(f->name, wanted.text) == 0)
            return f;
    return nullptr;
}

FIELDINFO *LookupFieldInfo(FIELDINFO *list, const char *name, int32_t name_limit)
{
    if (list == nullptr || name == nullptr)
        return nullptr;
    Wanted wanted(name);
    // The limit applies to the trimmed name, so blanks around it do not count. A name that is too
    // long is refused, not cut to the limit.
    if (static_cast<int64_t>(wanted.length()) > name_limit)
        return nullptr;
    for (FIELDINFO *f = list; f != nullptr; f = f->next)
        if (SameTrimmedCopy(f->name, wanted.text))
            return f;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Selection numbers of record lists

bool SelectAllRecordFields(recordinfo *list)
{
    if (list == nullptr)
        return false;
    // Numbers the nodes 1, 2, 3 in list order and overwrites any earlier selection.
    int32_t n = 0;
    for (recordinfo *r = list; r != nullptr; r = r->next)
        r->selection = ++n;
    return true;
}

bool UnselectAllRecordFields(recordinfo *list)
{
    if (list == nullptr)
        return false;
    for (recordinfo *r = list; r != nullptr; r = r->next)
        r->selection = 0;
    return true;
}

// The node whose field name (not its item text) matches; NULL when the name
// is longer than the list's name limit or absent.
static recordinfo *FindByFieldName(recordinfo *list, const char *name)
{
    if (list == nullptr || name == nullptr)
        return nullptr;
    Wanted wanted(name);
    const size_t length = wanted.length();
    // The list's first node holds the limit for the whole list. The test is made on the trimmed
    // length, before any node is visited.
    if (static_cast<int64_t>(length) > list->name_limit)
        return nullptr;
    for (recordinfo *r = list; r != nullptr; r = r->next)
        if (SameTrimmed(r->name, wanted.text, length))
            return r;
    return nullptr;
}

// Gives node the next selection number unless it has one.
static bool SelectNode(recordinfo *list, recordinfo *node)
{
    // Selecting a node twice keeps its first number, so repeated names do not move a column.
    if (node->selection != 0)
        return true;
    // The next number is the count of selected nodes plus one: with 1 and 2 taken, the new node
    // gets 3. That is free only while the numbers run from 1 without gaps, which is why
    // UnselectRecordField closes the gap it leaves.
    int32_t selected = 0;
    for (recordinfo *r = list; r != nullptr; r = r->next)
        if (r->selection != 0)
            ++selected;
    node->selection = selected + 1;
    return true;
}

bool SelectRecordField(recordinfo *list, const char *name)
{
    recordinfo *node = FindByFieldName(list, name);
    return node != nullptr && SelectNode(list, node);
}

bool SelectFoundField(recordinfo *list, recordinfo *found, const char *name)
{
    // Handles missing arguments through SelectRecordField, which gives false when the list or the
    // name is null and searches by name when only found is null.
    if (list == nullptr || found == nullptr || name == nullptr)
        return SelectRecordField(list, name);
    // findfield walked the nodes before found already: none of them has the
    // name, so found is the first that has it.
    Wanted wanted(name);
    // Saves a second walk when found came from findfield for this same list and name, which the
    // caller has to ensure.
    const size_t length = wanted.length();
    // findfield may have matched the item text instead. A node with the item text "total" and the
    // name "amount", found for "total", fails this test, and the list is then searched by field
    // name alone.
    if (static_cast<int64_t>(length) > list->name_limit || !SameTrimmed(found->name, wanted.text, length))
        return SelectRecordField(list, name);
    return SelectNode(list, found);
}

bool UnselectRecordField(recordinfo *list, const char *name)
{
    recordinfo *node = FindByFieldName(list, name);
    if (node == nullptr || node->selection == 0)
        return false;
    // Later numbers move down by one. With a, b and c numbered 1, 2 and 3, removing b leaves a at
    // 1 and c at 2, so the next selection gets 3 again.
    int32_t removed = node->selection;
    node->selection = 0;
    for (recordinfo *r = list; r != nullptr; r = r->next)
        if (r->selection > removed)
            --r->selection;
    return true;
}

bool SelectTableField(TABLEOBJECT *table, const char *name)
{
    // The first test keeps a null table from being read; a table without records fails in the
    // lookup.
    return table != nullptr && SelectRecordField(table->records, name);
}

bool HasSelectedField(recordinfo *list)
{
    for (recordinfo *r = list; r != nullptr; r = r->next)
        if (r->selection > 0)
            return true;
    return false;
}

int32_t MaxSelectionNumber(recordinfo *list)
{
    // Gives 0 for an empty list or one without a selection, which cannot be mistaken for a real
    // number since those start at 1.
    int32_t max = 0;
    for (recordinfo *r = list; r != nullptr; r = r->next)
        if (r->selection > max)
            max = r->selection;
    return max;
}

recordinfo *FindSelectedField(recordinfo *list, int32_t n)
{
    // Unselected nodes hold 0, so a search for 0 would otherwise return the first of them.
    if (n <= 0)
        return nullptr;
    for (recordinfo *r = list; r != nullptr; r = r->next)
        if (r->selection == n)
            return r;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Key orders of field lists

bool SelectAllKeyFields(FIELDINFO *list)
{
    if (list == nullptr)
        return false;
    int32_t n = 0;
    for (FIELDINFO *f = list; f != nullptr; f = f->next)
        f->selection = ++n;
    return true;
}

bool UnselectAllKeyFields(FIELDINFO *list)
{
    if (list == nullptr)
        return false;
    for (FIELDINFO *f = list; f != nullptr; f = f->next)
        f->selection = 0;
    return true;
}

int32_t SelectKeyField(FIELDINFO *list, const char *name)
{
    // Gives the field's place in the key order, or 0 when the list has no such name. A field that
    // already has a place keeps it, so choosing "id" twice gives the same number both times.
    FIELDINFO *field = FindFieldInfo(list, name);
    if (field == nullptr)
        return 0;
    if (field->selection != 0)
        return field->selection;
    // Counts and adds one, as SelectNode does for record lists, and so also needs numbers without
    // gaps.
    int32_t selected = 0;
    for (FIELDINFO *f = list; f != nullptr; f = f->next)
        if (f->selection > 0)
            ++selected;
    field->selection = selected + 1;
    return field->selection;
}

bool HasKeyField(FIELDINFO *list)
{
    for (FIELDINFO *f = list; f != nullptr; f = f->next)
        if (f->selection > 0)
            return true;
    return false;
}

int32_t MaxKeyOrder(FIELDINFO *list)
{
    int32_t max = 0;
    for (FIELDINFO *f = list; f != nullptr; f = f->next)
        if (f->selection > max)
            max = f->selection;
    return max;
}

FIELDINFO *FindKeyOrderField(FIELDINFO *list, int32_t n)
{
    // Refuses 0 for the same reason as FindSelectedField: it marks the fields that are not part of
    // the key.
    if (n <= 0)
        return nullptr;
    for (FIELDINFO *f = list; f != nullptr; f = f->next)
        if (f->selection == n)
            return f;
    return nullptr;
}

// ---------------------------------------------------------------------------
// List builders

static recordinfo *BuildSelectedRecordList(recordinfo *list, bool shared)
{
    // Copies the selected nodes in list order, not in the order of their numbers; each copy keeps
    // its number so the chosen order can still be found. With shared set, the copies point at the
    // source's value buffers and carry more of the definition. Otherwise each copy gets a buffer
    // of its own, and the source's values are not copied into it.
    if (list == nullptr)
        return nullptr;
    VELQUOR_OBJECT *obj = list->owner;
    if (!HasSelectedField(list)) {
        StoreMessage(obj, kStoreTitle, "CreateSelectedRecordList: No field selected");
        return nullptr;
    }
    recordinfo *head = nullptr;
    recordinfo *last = nullptr;
    for (recordinfo *s = list; s != nullptr; s = s->next) {
        if (s->selection == 0)
            continue;
        recordinfo *r = AllocRecordinfo(obj);
        if (r == nullptr) {
            StoreMessage(obj, kStoreTitle,
                         head == nullptr ? "CreateSelectedRecordList: Out of ram space tmp1"
                                         : "CreateSelectedRecordList: Out of ram space tmp2");
            // Frees the nodes built so far, so the caller gets either a whole list or null.
            FreeRecordList(&head);
            return nullptr;
        }
        CopyText(r->name, sizeof r->name, s->name);
        r->table = s->table;
        r->name_limit = s->name_limit;
        r->width = s->width;
        // The output width starts again from the column's width, while the output column is taken
        // over from the source.
        r->output_width = s->width;
        r->type = s->type;
        r->notnull = s->notnull;
        r->decimals = s->decimals;
        r->output_column = s->output_column;
        r->record_offset = s->record_offset;
        r->foreign_key_flags = s->foreign_key_flags;
        r->International_Language = s->International_Language;
        CopyText(r->reference_tablename, sizeof r->reference_tablename, s->reference_tablename);
        r->selection = s->selection;
        // Linked before its data is allocated, so that the FreeRecordList call below also reaches
        // this node when the allocation fails.
        AppendNode(&head, &last, r);
        if (shared) {
            r->longest_value = s->longest_value;
            r->lastincval = s->lastincval;
            r->keytype = s->keytype;
            r->autoinc = s->autoinc;
            r->unique = s->unique;
            CopyText(r->defaultvalue, sizeof r->defaultvalue, s->defaultvalue);
            CopyText(r->parent, sizeof r->parent, s->parent);
            r->enum_values = s->enum_values;
            r->enum_count = s->enum_count;
            // One buffer, two nodes: a value stored through either list shows in both, and the new
            // list's values last only as long as the source's buffers.
            r->value = s->value;
        } else if (!r->AllocData()) {
            StoreMessage(obj, kStoreTitle, "CreateSelectedRecordList: Can't Allocate Data");
            FreeRecordList(&head);
            return nullptr;
        }
    }
    return head;
}

recordinfo *CreateSelectedRecordList(recordinfo *list)
{
    // The new nodes have their own buffers; a caller that wants the values fills them afterwards,
    // for example with CopyToSelectedRecordList.
    return BuildSelectedRecordList(list, false);
}

recordinfo *CreateSharedSelectedRecordList(recordinfo *list)
{
    return BuildSelectedRecordList(list, true);
}

FIELDINFO *CreateFieldListFromRecordList(recordinfo *list)
{
    if (list == nullptr)
        return nullptr;
    // The owner of the first node also owns the new list, so its allocations and messages go
    // through the same object.
    VELQUOR_OBJECT *obj = list->owner;
    FIELDINFO *head = nullptr;
    FIELDINFO *last = nullptr;
    for (recordinfo *r = list; r != nullptr; r = r->next) {
        FIELDINFO *f = AllocFieldInfo(obj);
        if (f == nullptr) {
            StoreMessage(obj, kStoreTitle,
                         head == nullptr ? "CreateFieldListFromRecordList: Out of ram space tmp1"
                                         : "CreateFieldListFromRecordList: Out of ram space tmp2");
            FreeFieldList(&head);
            return nullptr;
        }
        CopyNodeToField(r, f);
        // The new list starts with no key order, whatever was selected in the record list.
        f->selection = 0;
        AppendField(&head, &last, f);
    }
    return head;
}

recordinfo *CreateRecordListFromFieldList(FIELDINFO *list)
{
    if (list == nullptr)
        return nullptr;
    VELQUOR_OBJECT *obj = list->owner;
    recordinfo *head = nullptr;
    recordinfo *last = nullptr;
    for (FIELDINFO *f = list; f != nullptr; f = f->next) {
        recordinfo *r = AllocRecordinfo(obj);
        if (r == nullptr) {
            StoreMessage(obj, kStoreTitle,
                         head == nullptr ? "CreateFieldListFromRecordList: Out of ram space tmp1"
                                         : "CreateFieldListFromRecordList: Out of ram space tmp2");
            FreeRecordList(&head);
            return nullptr;
        }
        CopyFieldToNode(f, r);
        // A field has no output width or column of its own, so the node starts with its stored
        // width and its offset in the record. No value buffer is allocated here.
        r->output_width = r->width;
        r->output_column = r->record_offset;
        AppendNode(&head, &last, r);
    }
    return head;
}

FIELDINFO *CreateSelectedFieldList(FIELDINFO *list)
{
    if (list == nullptr)
        return nullptr;
    VELQUOR_OBJECT *obj = list->owner;
    // Having nothing selected is an error, not an empty result, so a null return covers both this
    // and a failed allocation; the message tells them apart.
    if (!HasKeyField(list)) {
        StoreMessage(obj, kStoreTitle, "CreateSelectedFieldList: No field selected");
        return nullptr;
    }
    FIELDINFO *head = nullptr;
    FIELDINFO *last = nullptr;
    for (FIELDINFO *s = list; s != nullptr; s = s->next) {
        if (s->selection == 0)
            continue;
        FIELDINFO *f = AllocFieldInfo(obj);
        if (f == nullptr) {
            StoreMessage(obj, kStoreTitle,
                         head == nullptr ? "CreateSelectedFieldList: Out of ram space tmp1"
                                         : "CreateSelectedFieldList: Out of ram space tmp2");
            FreeFieldList(&head);
            return nullptr;
        }
        // Keeps list order and the numbers: fields a and b numbered 2 and 1 come out as a with 2,
        // then b with 1. CreateKeyList is the one that sorts by number.
        CopyFieldToField(s, f);
        AppendField(&head, &last, f);
    }
    return head;
}

KEYINFO *CreateKeyList(FIELDINFO *list)
{
    // Builds the keys in the order of their numbers, whatever the order of the list: with a
    // numbered 2 and b numbered 1, the result is b, then a. It uses the selection up, because each
    // field's number is set back to 0 as soon as its key is built.
    if (list == nullptr)
        return nullptr;
    VELQUOR_OBJECT *obj = list->owner;
    if (!HasKeyField(list)) {
        StoreMessageAlways(obj, kStoreTitle, "CreateKeyList: No field selected");
        return nullptr;
    }
    int32_t max = MaxKeyOrder(list);
    KEYINFO *head = nullptr;
    KEYINFO *last = nullptr;
    for (int32_t i = 1; i <= max; ++i) {
        KEYINFO *key = AllocKeyInfo(obj);
        if (key == nullptr) {
            StoreMessageAlways(obj, kStoreTitle,
                               head == nullptr ? "CreateKeyList: Out of ram space tmp1"
                                               : "CreateKeyList: Out of ram space tmp2");
            FreeKeyChain(head);
            return nullptr;
        }
        FIELDINFO *field = FindKeyOrderField(list, i);
        // A gap in the numbers ends up here. With only 1 and 3 in use, max is 3, the key for 1 is
        // built, no field is found for 2, and the partial list is freed.
        if (field == nullptr) {
            StoreMessageAlways(obj, kStoreTitle, "CreateKeyList: Selected field not found");
            // This key is not linked into the list yet, so it has to be freed separately.
            FreeKeyInfo(key);
            FreeKeyChain(head);
            return nullptr;
        }
        CopyText(key->name, sizeof key->name, field->name);
        key->notnull = field->notnull;
        key->type = field->type;
        key->width = field->width;
        key->record_offset = static_cast<int32_t>(field->record_offset);
        key->decimals = field->decimals;
        // The key borrows the field's data pointer and keeps a pointer to the field itself, so it
        // must not be used after the field list has been freed.
        key->data = field->data;
        key->source_field = field;
        // Clears the number so the field list is ready for a new selection. After a failure
        // further on, the fields already handled stay cleared, and the caller has to select them
        // again before another try.
        field->selection = 0;
        if (head == nullptr)
            head = key;
        else
            last->next = key;
        last = key;
    }
    return head;
}

// ---------------------------------------------------------------------------
// Key list records

KEYINFO *AllocKeyInfo(VELQUOR_OBJECT *obj)
{
    auto *key = static_cast<KEYINFO *>(QRV_ObjectMalloc(obj, 1, sizeof(KEYINFO)));
    // FreeKeyInfo hands the record back through this owner, so it has to be set before the key is
    // passed on.
    if (key != nullptr)
        key->owner = obj;
    return key;
}

KEYINFO *ResetKeyInfo(KEYINFO *key)
{
    if (key == nullptr)
        return nullptr;
    // Clears the name and the pointers but keeps the owner, which is still needed to free the
    // record. Whatever followed the key is unlinked, not freed, so the caller must hold it some
    // other way.
    key->name[0] = '\0';
    key->next = nullptr;
    key->source_field = nullptr;
    key->data = nullptr;
    return key;
}

KEYINFO *AppendKeyInfo(VELQUOR_OBJECT *obj, KEYINFO **head, const char *name, uint8_t key_attribute)
{
    if (head == nullptr)
        return nullptr;
    KEYINFO *key = AllocKeyInfo(obj);
    if (key == nullptr)
        return nullptr;
    CopyText(key->name, sizeof key->name, name);
    key->key_attribute = key_attribute;
    if (*head == nullptr) {
        *head = key;
    } else {
        // Walks to the end at each call because only the head is kept, so keys stay in the order
        // they were added.
        KEYINFO *last = *head;
        while (last->next != nullptr)
            last = last->next;
        last->next = key;
    }
    return key;
}

int FreeKeyInfo(KEYINFO *key)
{
    if (key == nullptr)
        return 0;
    // Frees the record alone. The data and the source field belong to the field list and are left
    // as they are.
    return QRV_ObjectFree(key->owner, key);
}

bool FreeKeyList(KEYINFO **head)
{
    // A missing head pointer counts as success. Otherwise the caller's head is set to null after
    // the chain is freed, so a second call finds nothing to free.
    if (head == nullptr)
        return true;
    FreeKeyChain(*head);
    *head = nullptr;
    return true;
}

// ---------------------------------------------------------------------------
// Copies between record lists

bool CopyRecordListStrict(recordinfo *source, recordinfo *target)
{
    if (source == nullptr || target == nullptr)
        return false;
    // Runs over the target's nodes, so extra columns in the source are ignored. The copy is made
    // node by node: when a column is missing or differs in width, type or decimals, the nodes
    // before it already hold the new values although the result is false.
    for (recordinfo *t = target; t != nullptr; t = t->next) {
        recordinfo *s = findfield(source, t->name);
        if (s == nullptr || s->width != t->width || s->type != t->type || s->decimals != t->decimals)
            return false;
        // Equal widths and types were checked just above, so the value has the same room in both
        // nodes and is not cut on the way.
        StoreValue(t, ValueOf(s));
        t->selection = s->selection;
        t->output_width = s->output_width;
        t->deleted = s->deleted;
        t->removed = s->removed;
        t->notnull = s->notnull;
        t->keytype = s->keytype;
        t->autoinc = s->autoinc;
        t->unique = s->unique;
        t->longest_value = s->longest_value;
        t->lastincval = s->lastincval;
        CopyText(t->defaultvalue, sizeof t->defaultvalue, s->defaultvalue);
        t->foreign_key_flags = s->foreign_key_flags;
        CopyText(t->reference_tablename, sizeof t->reference_tablename, s->reference_tablename);
        t->International_Language = s->International_Language;
        t->record_number = s->record_number;
        t->record_length = s->record_length;
    }
    return true;
}

// Similar to CopyRecordListStrict, but it reports what did not match, with the column's name as
// the title, and leaves the target's selection and definition as they are.
bool CopyToSelectedRecordList(recordinfo *source, recordinfo *target)
{
    if (target == nullptr)
        return false;
    VELQUOR_OBJECT *obj = target->owner;
    if (source == nullptr) {
        StoreMessage(obj, kStoreTitle, "copy selected record list from is null");
        return false;
    }
    // One selected node is enough to pass. The loop below then fills the target's nodes whether or
    // not they are selected, so the target is expected to be a list built from a selection.
    if (!HasSelectedField(target)) {
        StoreMessage(obj, kStoreTitle, "copy selected no selection made");
        return false;
    }
    for (recordinfo *t = target; t != nullptr; t = t->next) {
        recordinfo *s = findfield(source, t->name);
        if (s == nullptr) {
            StoreMessage(obj, t->name, "copy selected no fieldname ");
            return false;
        }
        if (s->width != t->width) {
            StoreMessage(obj, t->name, "copy selected record list nomathc fieldwidth");
            return false;
        }
        if (s->type != t->type) {
            StoreMessage(obj, t->name, "copy selected record list nomathc fieldtype");
            return false;
        }
        if (s->decimals != t->decimals) {
            StoreMessage(obj, t->name, "copy selected record list nomathc decimal pos");
            return false;
        }
        // As in the strict copy, a mismatch in a later column leaves the values stored up to that
        // point in the target.
        StoreValue(t, ValueOf(s));
        t->deleted = s->deleted;
        t->record_number = s->record_number;
        t->record_length = s->record_length;
    }
    return true;
}
