// Turns the rows of an executed query into a stored table with its systable row.
#pragma once
#include <cstddef>

struct VELQUOR_OBJECT;
struct QUERYRESULT;

// Whether the table name may become a stored table: a safe file name that no
// live table and no table file uses yet. Reports "Table '%s' already exists."
// or the unsafe name.
bool CheckIntoTarget(VELQUOR_OBJECT *obj, const char *name);

// Writes every row of the executed query into a new table table/<name> and
// registers it. With no rows and keep_empty false nothing is made, so no table
// file is ever left without its systable row. Returns 1 on success.
// The first count column names are replaced by names (CREATE TABLE's list).
// convert (CREATE TABLE ... AS SELECT) makes each column a plain field by its
// kind: C, D (8), N without decimals, L (1), T (time and text), S (255), V;
// password, dir, subdir and file columns keep their kind and width; no flags,
// keys or defaults; a column of another kind (an enum) fails with "Can't add
// field: %s".
int WriteQueryIntoTable(VELQUOR_OBJECT *obj, QUERYRESULT *query, const char *name, bool keep_empty,
                        const char *const *names = nullptr, int count = 0, bool convert = false);

// CREATE TABLE name [ ( column { , column } ) ] AS SELECT ...: the current
// token is AS. Runs the SELECT and writes its rows, none included, into the
// new table table/<name>. Returns 1 when the table was made and filled.
// clear_name, when given, runs once the whole statement has been read and
// before the name is checked: it takes away a dropped table of that name
// (false after a report stops the statement).
int CreateTableAsSelect(VELQUOR_OBJECT *obj, const char *name, const char *const *names, int count,
                        bool (*clear_name)(VELQUOR_OBJECT *obj, const char *name) = nullptr);
