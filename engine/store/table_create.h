// Creating table files and giving them their fields. A new table is made in
// two stages: CreateTableNew makes an empty file (header and terminator) and
// returns it open; the fields are then defined one by one and written.
// InsertFieldToNewTable writes the file at once; InsertFieldDefinition and
// InsertSqlQryField change the field list only, and UpdateField then writes
// the whole definition.
#pragma once
#include <cstdint>

#include "store/table_object.h"

// Message-box buttons of the overwrite question and the answer that refuses.
constexpr int kMsgYesNo = 4;
constexpr int kAnswerNo = 7;

// A new open table whose file holds a header and the terminator, plain or
// extended by the instance's extended-table mode; NULL on failure.
TABLEOBJECT *CreateTableNew(VELQUOR_OBJECT *obj, const char *path);
// The same, but the file is left empty: the caller defines the fields and
// writes the whole head with WriteAllFields(table, 1) before anything reads
// the table (one write of it instead of two).
TABLEOBJECT *CreateTableNewForWholeHead(VELQUOR_OBJECT *obj, const char *path);
// Gives up a new table whose definition failed: closes it and reports the
// text whatever the storage-message switch says. NULL.
TABLEOBJECT *AbandonNewTable(TABLEOBJECT *table, const char *text);
// The same under "user/<user>/" ("user/system/" for a superuser session) of
// the current directory; such a table may use the record-length allowance.
TABLEOBJECT *CreateTableNewInUserDir(VELQUOR_OBJECT *obj, const char *user_name, const char *table_name);
// A table object without a data file, holding a definition only.
TABLEOBJECT *CreateMemoryTableObject(VELQUOR_OBJECT *obj);
TABLEOBJECT *CreateExtendedMemoryTableObject(VELQUOR_OBJECT *obj);

// The longest record a new table of the session may have (its fields and
// the state byte), with or without the allowance of a table with a
// transaction field.
int64_t NewRecordLengthLimit(VELQUOR_OBJECT *obj, bool allowance);

// Field definitions. A name already defined is redefined in place (except by
// InsertSqlQryField, which always appends). NULL on failure; a field that
// failed the record-length check stays in the list.
FIELDINFO *InsertFieldToNewTable(TABLEOBJECT *table, const char *name, int32_t length, char type, int32_t decimals,
                                 char notnull, char keytype, char autoinc, uint8_t unique);
FIELDINFO *InsertFieldDefinition(TABLEOBJECT *table, const char *name, int32_t length, char type, int32_t decimals,
                                 char notnull, char keytype, char autoinc, uint8_t unique);
FIELDINFO *InsertSqlQryField(TABLEOBJECT *table, const char *name, int32_t length, char type, int32_t decimals,
                             char notnull, char keytype, char autoinc, uint8_t unique);
FIELDINFO *ChangeFieldDefinition(TABLEOBJECT *table, const char *name, int32_t width, char type, int32_t decimals,
                                 char notnull, char keytype, char autoinc, uint8_t unique);
// The table's field of that name (trimmed, without regard to case); NULL when
// absent or longer than the table's name limit.
FIELDINFO *FindTableField(TABLEOBJECT *table, const char *name);

// Rewrites header and descriptors from the field list. truncate 1 empties the
// table; truncate 0 keeps the records (the layout must be the file's).
bool WriteAllFields(TABLEOBJECT *table, int truncate);
// Writes a new table's definition: header, descriptors, terminator.
bool UpdateField(TABLEOBJECT *table);

// Result tables of queries from a query item list (skipping grouping-only
// items, or expression items with item code 17).
TABLEOBJECT *CreateTableFromGroupByList(recordinfo *items, const char *path);
TABLEOBJECT *CreateTableFromQueryRecordList(recordinfo *items, const char *path);
bool CopyQueryItemValues(recordinfo *items, recordinfo *list);
// A new table with the fields of another.
TABLEOBJECT *CreateTableFromClass(TABLEOBJECT *source, const char *path);
TABLEOBJECT *CreateTableFromFile(VELQUOR_OBJECT *obj, const char *source_name, const char *path);
