// Catalog statements not built yet: each fails naming the statement.
#include "exec/statement_handlers.h"

// Each handler here hands its statement's name to StatementNotAvailable and returns that call's
// result as its own. None reads the statement text or touches a catalog row or file itself, so the
// name passed is the only thing that tells one handler from another.
int RecoverViewStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "RECOVER VIEW"); }
int DropViewStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "DROP VIEW"); }
int DropTriggerStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "DROP TRIGGER"); }
int CreateViewStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "CREATE VIEW"); }
int CreateCursorStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "CREATE CURSOR"); }
int CreateTriggerStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "CREATE TRIGGER"); }
int DeleteViewStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "DELETE VIEW"); }
int ExportStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "EXPORT"); }
int ImportStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "IMPORT"); }
