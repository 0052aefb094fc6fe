// The INDEX command: builds an index file over fields of an open table and
// opens it on that table.
//
//   INDEX [UNIQUE] [FROM n TO n] [DELETED | BOTH] ON field {+ field} TO name [UNIQUE] [FOR condition]
//
// n: a number or a numeric system variable; name: a quoted text or a text
// system variable holding the file name.
#pragma once
#include <cstddef>
#include <cstdint>

struct VELQUOR_OBJECT;
struct TABLEOBJECT;
struct INDEXOBJECT;
struct recordinfo;
struct FIELDINFO;
struct KEYINFO;
struct POSTFIXLINK;

// Parses an INDEX text. The FOR condition (the empty link without one), or
// NULL after a report. first and last are left alone without a range; name
// receives the file name; filter 0 all, 1 active (default), 2 deleted.
POSTFIXLINK *ParseIndex(VELQUOR_OBJECT *session, recordinfo *record_list, FIELDINFO *field_list, KEYINFO **keys,
                        int64_t *first, int64_t *last, const char *text, char *name, size_t name_size, int *filter,
                        int *unique);

// Runs one INDEX command on an open table; the opened index, or NULL after a
// reported failure.
INDEXOBJECT *IndexCommand(TABLEOBJECT *table, const char *text);
