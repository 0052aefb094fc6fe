// Statement-execution handlers not built yet: each fails naming the statement.
#include "exec/statement_handlers.h"

int ZapStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "ZAP"); }
int GetCursorStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "GET CURSOR"); }
int OpenCursorStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "OPEN CURSOR"); }
int CloseCursorStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "CLOSE CURSOR"); }
int DeleteCursorStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "DELETE CURSOR"); }
int ServerStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "SERVER"); }
int RunStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "RUN"); }
int LockGroupStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "LOCK GROUP"); }
int UnlockGroupStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "UNLOCK GROUP"); }
