// Lookup by name in record lists and field lists, the selection numbers that
// mark fields for output, copying or a key, the builders that derive one kind
// of list from another, and key lists (KEYINFO).
#pragma once
#include <cstdint>
#include <type_traits>

#include "store/table_object.h"

// One part of a key: an index key, a sort key, or a declared primary or
// foreign key. Lives in the heap of the statement object that built it.
struct KEYINFO {
    char name[kNameSize];
    FIELDINFO *source_field;
    char notnull;
    uint8_t key_attribute;
    // Where a sort key came from; filled by the query layer.
    recordinfo *query_item;
    void *order_item;
    recordinfo *result_column;
    char type;
    int64_t width;
    int32_t record_offset;
    uint8_t decimals;
    char *data;  // the field's place in its table's record buffer
    KEYINFO *next;
    KEYINFO *prev;
    VELQUOR_OBJECT *owner;
};
static_assert(std::is_trivially_destructible_v<KEYINFO>, "lives in the engine heap");

// Lookup by name (trimmed, without regard to case).
recordinfo *findfield(recordinfo *list, const char *name);
FIELDINFO *FindFieldInfo(FIELDINFO *list, const char *name);
FIELDINFO *LookupFieldInfo(FIELDINFO *list, const char *name, int32_t name_limit);
// The name a column goes by: its alias, else its field name (computed
// columns share one field name).
const char *RecordColumnName(const recordinfo *column);

// Selection numbers of record lists.
bool SelectAllRecordFields(recordinfo *list);
bool UnselectAllRecordFields(recordinfo *list);
bool SelectRecordField(recordinfo *list, const char *name);
// SelectRecordField(list, name) for found, what findfield(list, name) gave:
// without a second search when found answers to the name itself.
bool SelectFoundField(recordinfo *list, recordinfo *found, const char *name);
bool UnselectRecordField(recordinfo *list, const char *name);
bool SelectTableField(TABLEOBJECT *table, const char *name);
bool HasSelectedField(recordinfo *list);
int32_t MaxSelectionNumber(recordinfo *list);
recordinfo *FindSelectedField(recordinfo *list, int32_t n);

// Key orders of field lists.
bool SelectAllKeyFields(FIELDINFO *list);
bool UnselectAllKeyFields(FIELDINFO *list);
int32_t SelectKeyField(FIELDINFO *list, const char *name);
bool HasKeyField(FIELDINFO *list);
int32_t MaxKeyOrder(FIELDINFO *list);
FIELDINFO *FindKeyOrderField(FIELDINFO *list, int32_t n);

// List builders; new nodes come from the heap of the source list's owner.
recordinfo *CreateSelectedRecordList(recordinfo *list);
// The copies share the value buffers of their sources: release such a list
// with FreeRecordList, which leaves value buffers alone.
recordinfo *CreateSharedSelectedRecordList(recordinfo *list);
FIELDINFO *CreateFieldListFromRecordList(recordinfo *list);
recordinfo *CreateRecordListFromFieldList(FIELDINFO *list);
FIELDINFO *CreateSelectedFieldList(FIELDINFO *list);
// A key chain in key order; each used field's key order goes back to 0.
KEYINFO *CreateKeyList(FIELDINFO *list);

// Key list records.
KEYINFO *AllocKeyInfo(VELQUOR_OBJECT *obj);
KEYINFO *ResetKeyInfo(KEYINFO *key);
KEYINFO *AppendKeyInfo(VELQUOR_OBJECT *obj, KEYINFO **head, const char *name, uint8_t key_attribute);
int FreeKeyInfo(KEYINFO *key);
bool FreeKeyList(KEYINFO **head);

// Copies between record lists of equal layout.
bool CopyRecordListStrict(recordinfo *source, recordinfo *target);
bool CopyToSelectedRecordList(recordinfo *source, recordinfo *target);
