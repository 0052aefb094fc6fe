// Rows of qvgindex beyond recording a new index (create_table.h): finding an index's row, marking it dropped and live again,
// marking a table's indexes dropped and removing one index's or one
// table's rows.
#pragma once
#include <cstddef>
#include <cstdint>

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
