// Statement-execution handlers not built yet: each fails naming the statement.
#include "exec/statement_handlers.h"

int GetCursorStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "GET CURSOR"); }
int OpenCursorStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "OPEN CURSOR"); }
int CloseCursorStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "CLOSE CURSOR"); }
int DeleteCursorStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "DELETE CURSOR"); }
