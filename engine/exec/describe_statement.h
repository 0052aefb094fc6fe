// DESCRIBE name; (also DESC): one result row per field of a table, with the
// field's name, type, width, decimals, flags and extended attributes.
#pragma once
#include <cstdint>

struct VELQUOR_OBJECT;
struct QUERYRESULT;
struct TABLEOBJECT;

// The statement type DESCRIBE reports on success.
constexpr int kDescribeStatementType = 40;

// The DESCRIBE handler: 40 on success, 0 on failure (after a report).
int DescribeStatement(VELQUOR_OBJECT *obj);

// Fills the query at *slot with the description of the open table: a result
// table in the user's dump directory, memory rows and the per-row callback.
// 1, or 0 after a report; the table stays open either way.
int ExecDescribe(VELQUOR_OBJECT *obj, QUERYRESULT **slot, TABLEOBJECT *table);

// The referential actions of a foreign-key flag byte as text ("" for none).
// The text lives in a scratch buffer of obj until the next call.
const char *ForeignKeyFlagsText(VELQUOR_OBJECT *obj, uint8_t flags);

// "foreign" for F/f, "key" for K/k, "primary" for P/p; NULL for any other.
const char *KeyTypeName(char key);
