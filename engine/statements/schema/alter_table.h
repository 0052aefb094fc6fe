// ALTER TABLE name ADD | MODIFY | DROP | RENAME ( items ) ;
//
// The statement is read whole against a private copy of the table's field
// list; only then is the table file rewritten to the new list (in one rename,
// store/table_restructure.h), after which every index of the table listed in
// qvgindex is rebuilt, or marked dropped when its key fields are gone
// (catalog/rewrite_recovery.h). A syntax or definition error writes nothing.
#pragma once
#include <cstdint>

struct VELQUOR_OBJECT;
struct TABLEOBJECT;

// The handler (declared with the others in exec/statement_handlers.h): 1
// after "Table alter successful.", 0 after a reported failure.
int AlterTableStatement(VELQUOR_OBJECT *obj);

// The longest field name the table file holds: 10 for a plain table file,
// 218 for an extended one; 0 for no table.
int32_t GetFieldNameLimit(const TABLEOBJECT *table);
