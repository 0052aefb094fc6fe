// CREATE [UNIQUE | DISTINCT] INDEX and REINDEX. The index is built from a
// structured key list (the fields in order) rather than from an INDEX
// command text, so no name or field of the statement is ever re-read as
// command syntax.
#pragma once
#include <cstdint>

struct VELQUOR_OBJECT;
struct TABLEOBJECT;

// The handlers (declared with the others in exec/statement_handlers.h): 1 on
// success, 0 after a reported failure.
int CreateIndexStatement(VELQUOR_OBJECT *obj);
int ReindexStatement(VELQUOR_OBJECT *obj);

// Builds the index file path over the active records of the open table, keyed
// on the named fields in order. The number of entries; -1 when a field is not
// the table's (*missing_field points at it) or the build failed (reported by
// the index store). The file is left closed.
int64_t BuildIndexOnFields(TABLEOBJECT *table, const char *const *fields, int count, const char *path, bool unique,
                           const char **missing_field);
