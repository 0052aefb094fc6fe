// Rows of qvgindex: recording a new index, finding an index's row, marking
// it dropped and live again, marking a table's indexes dropped and removing
// one index's or one table's rows; the names of key indexes, and the hold
// that makes a new name one session's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/platform/file_lock.h"

struct VELQUOR_OBJECT;

// Row number of the live row whose indexname is the base name of name (0
// when none or qvgindex cannot be opened); *dropped gets the first letter of
// its dropped field ('\0' when there is no row).
int64_t FindIndexCatalogRow(VELQUOR_OBJECT *obj, const char *name, char *dropped);
// The tablename of the index's live row into out (cut to size); false when
// there is no row.
bool IndexCatalogTable(VELQUOR_OBJECT *obj, const char *name, char *out, size_t size);
// Marks the index's row dropped ("Y"); its row number, 0 when none.
int64_t MarkIndexRowDropped(VELQUOR_OBJECT *obj, const char *name);
// Sets row n live ("N") when it is not deleted; true when it could be read.
bool UndropIndexRow(VELQUOR_OBJECT *obj, int64_t n);
// Marks every row of the table path dropped ("Y"). True.
bool MarkTableIndexesDropped(VELQUOR_OBJECT *obj, const char *table_path);
// Removes the index's row and packs qvgindex; true when a row was removed.
// The index file is left to the caller.
bool DeleteIndexCatalogRow(VELQUOR_OBJECT *obj, const char *name);
// Removes every row of the table path with its index file (a missing file is
// no error) and packs qvgindex. False only when the lock is not had.
bool DeleteTableIndexRows(VELQUOR_OBJECT *obj, const char *table_path);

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
// look for. The table is named by its path or its bare name.
std::string KeyIndexBase(const char *table_path, const std::string &field);
// That name into out (size bytes); false, with out untouched, when it does
// not fit out or is not one plain path component.
bool KeyIndexName(const char *table_path, const char *field, char *out, size_t size);
// Whether that name can be an index file's.
bool KeyIndexNameFits(const char *table_path, const std::string &field);

// Records a newly built index in qvgindex: the table's path, the index file's
// base name, dropped "n" and up to six key field names. Creates qvgindex when
// it is missing. False after a report.
bool WriteIndexCatalogRow(VELQUOR_OBJECT *obj, const char *table_path, const char *index_name,
                          const char *const *keys, int key_count);
