// Statements of LOCK TABLE, UNLOCK TABLE and background commands not built yet: each fails naming the statement.
#include "exec/statement_handlers.h"

int DropBackgroundCommandStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "DROP BACKGROUND COMMAND"); }
int DeleteBackgroundCommandStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "DELETE BACKGROUND COMMAND"); }
int LockTableStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "LOCK TABLE"); }
int UnlockTableStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "UNLOCK TABLE"); }
int AddBackgroundCommandStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "ADD BACKGROUND COMMAND"); }
