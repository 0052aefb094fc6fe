// The target table of UPDATE, DELETE and UNDELETE: its name after the
// statement's first words, checked and opened into the query's FROM list.
#pragma once
#include <cstddef>

struct VELQUOR_OBJECT;
struct QUERYRESULT;

// Reads the table name (the next token) and the token after it, which stays
// current. The name must be safe as a file name; a name@host target is
// refused: this engine changes only its own tables. path receives the table
// path (the bare name of a system table, else table/<name>). The table is
// added to the query's FROM list (which reports a table that does not open);
// a view is refused. 1, or 0 after a report.
int ParseDmlTarget(VELQUOR_OBJECT *obj, QUERYRESULT *query, char *path, size_t size);

// The table path of a name: the name itself for a system table, otherwise
// table/<name>. False, after "Invalid table name '%s'.", when the name
// cannot name a file or the path does not fit.
bool DmlTablePath(VELQUOR_OBJECT *obj, const char *name, char *path, size_t size);
