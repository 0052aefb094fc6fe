// CREATE TABLE: the column type words and field clauses, the table-level key
// elements, and the creation of the table file, its key indexes, storage file
// and systable row. Nothing is written until the whole text has been read;
// a failure after the file is made removes what this statement made.
#pragma once
#include <cstdint>
#include <string>

#include "catalog/index_catalog.h"
#include "core/platform/file_lock.h"

struct VELQUOR_OBJECT;
struct TABLEOBJECT;

// The handler (declared with the others in exec/statement_handlers.h):
// 1 after "Table creation successful.", 0 after a reported failure.
int CreateTableStatement(VELQUOR_OBJECT *obj);
