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

// Holds a directory of the database, "table" or "index" (the caller's
// working directory is the database's), from the look that finds a new name
// free in it to the name's catalog row, so that of two sessions (threads or
// processes) making one name exactly one finds it free: CREATE TABLE, with
// or without AS SELECT, SELECT ... INTO and CREATE INDEX. Another session's
// making is waited for up to 30 seconds.
class NewNameHold : public QRV_DirectoryHold {
public:
    explicit NewNameHold(const char *directory) : QRV_DirectoryHold(directory, kWaitMs) {}

private:
    static constexpr int kWaitMs = 30000;
};

// The handler (declared with the others in exec/statement_handlers.h):
// 1 after "Table creation successful.", 0 after a reported failure.
int CreateTableStatement(VELQUOR_OBJECT *obj);

// Key indexes are named <table>_<FIELD>, and names are compared without
// regard to case, so two tables can meet in one name: table a's key B_C and
// table a_b's key C both make a_B_C. Built over, the other table's index
// would lose its keys and answer its key checks with this table's keys.
// True, after "The key index name '%s' of table '%s' is taken by table
// '%s'.", when the name of the field's key index is another table's (a row
// of the table path itself, dropped or not, is its own).
bool KeyIndexNameTaken(VELQUOR_OBJECT *obj, const char *table_path, const char *field);

// The base name of a field's key index, <table>_<FIELD> (the file is
// index/<table>_<FIELD>): the name CREATE TABLE gives it and the key checks
// look for.
std::string KeyIndexBase(const char *table_path, const std::string &field);
// Whether that name can be an index file's.
bool KeyIndexNameFits(const char *table_path, const std::string &field);

// Records a newly built index in qvgindex: the table's path, the index file's
// base name, dropped "n" and up to six key field names. Creates qvgindex when
// it is missing. False after a report.
bool WriteIndexCatalogRow(VELQUOR_OBJECT *obj, const char *table_path, const char *index_name,
                          const char *const *keys, int key_count);
