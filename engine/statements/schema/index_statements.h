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
