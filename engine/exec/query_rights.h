// The query side of the field-scoped rights rules: which entry of a query's
// FROM list a rights row names, whether the query reads or writes a field of
// that entry's table, and the rights checks that decide by the query's shape.
// The rights rows themselves are read by the model (security/rights.h).
#pragma once
#include <cstdint>

struct VELQUOR_OBJECT;
struct QUERYRESULT;
struct FROMLISTENTRY;
struct recordinfo;
struct RowIdRange;

// Rows on the tables of the query's FROM list, limited to fields it selects.
int IsSelectRevoked(VELQUOR_OBJECT *obj, QUERYRESULT *query);
int IsUpdateRevoked(VELQUOR_OBJECT *obj, QUERYRESULT *query, const RowIdRange *range);
// The SELECT rows again, for what an UPDATE, DELETE or UNDELETE reads: the
// records a condition changes tell the values it tested, and a value an
// UPDATE copies into another field can be read there, so neither may read a
// field whose reading is withdrawn.
int IsChangeReadRevoked(VELQUOR_OBJECT *obj, QUERYRESULT *query);

// The FROM entry whose table is the given table path (as a rights row stores
// it), or NULL.
FROMLISTENTRY *FindFromEntry(FROMLISTENTRY *list, const char *table);
// The table path of a FROM entry ("" for none).
const char *FromEntryTablePath(FROMLISTENTRY *entry);
// The field names below are a rights row's, stored cut to their column.
// 1 when the query selects a field of that name from the entry's table.
int IsQueryField(recordinfo *fields, const char *field, FROMLISTENTRY *entry);
// 1 when the query reads the field of the entry's table anywhere: as a
// column, inside a computed item, or in a condition or GROUP BY that chooses
// its rows (a row chosen by a field tells its value as a column would).
int IsQueryReadingField(QUERYRESULT *query, const char *field, FROMLISTENTRY *entry);
// 1 when the WHERE condition of the query reads the field of the entry's
// table (any of its fields for a NULL field).
int IsConditionReadingField(QUERYRESULT *query, const char *field, FROMLISTENTRY *entry);
// 1 when the WHERE condition of a change, or a value its UPDATE sets, reads
// the field of the entry's table (any of its fields for a NULL field).
int IsChangeReadingField(QUERYRESULT *query, const char *field, FROMLISTENTRY *entry);
// 1 when the UPDATE of the query sets the field (SET ALL sets every field).
int IsQueryWritingField(QUERYRESULT *query, const char *field);
// 0 when the field's table (given by its path) is the entry's table.
int CompareFieldTable(const char *field_table_path, FROMLISTENTRY *entry);
