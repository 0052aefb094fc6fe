// INCLUDE TABLE / DATABASE and PACK TABLE / DATABASE / DBLIST.
//
// INCLUDE TABLE registers a table file of the database's table directory in
// systable. PACK TABLE rewrites a table without its deleted records (in one
// rename) and then rebuilds every index of the table listed in qvgindex, so
// that no index points at an old record number, also after a crash
// (catalog/rewrite_recovery.h).
#pragma once

struct VELQUOR_OBJECT;

// The handlers (declared with the others in exec/statement_handlers.h): 1 on
// success, 0 after a reported failure.
int IncludeStatement(VELQUOR_OBJECT *obj);
int PackStatement(VELQUOR_OBJECT *obj);
