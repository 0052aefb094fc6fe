// Statements of users, rights and databases not built yet: each fails naming
// the statement.
#include "exec/statement_handlers.h"

int ExpandStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "EXPAND"); }
