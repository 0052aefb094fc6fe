// The relation steps of ALTER TABLE. A relation row (system table relation)
// ties field keyname of foreign_key_tablename to the primary-key field of the
// same name in primary_key_tablename; table names are stored without their
// directory. ALTER TABLE must not break such a tie: it may not drop a
// referenced primary key, nor change its type letter, width or decimals away
// from the foreign field's, nor rename a field that a relation names (both
// tables would have to follow, which one statement cannot do safely). A
// foreign-key field that is dropped takes its relation rows with it.
#pragma once

struct VELQUOR_OBJECT;
struct TABLEOBJECT;
struct FIELDINFO;

// Read before the restructure, writing nothing; true lets it go on. table is
// the open table (its field list the current one), path its path, work the
// working field list. The refusals of DROP and MODIFY are left to the caller
// to report; RENAME reports the field.
bool CheckDropRelations(VELQUOR_OBJECT *obj, TABLEOBJECT *table, const char *path, FIELDINFO *work);
bool CheckModifyRelations(VELQUOR_OBJECT *obj, TABLEOBJECT *table, const char *path, FIELDINFO *work);
bool CheckRenameRelations(VELQUOR_OBJECT *obj, TABLEOBJECT *table, const char *path, FIELDINFO *work);
// After a DROP restructured the table: removes the relation rows of the
// foreign-key fields it dropped. before: the field list before the drop.
void DropForeignRelations(VELQUOR_OBJECT *obj, const char *path, FIELDINFO *before, FIELDINFO *work);
