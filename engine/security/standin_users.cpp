// Statements of user administration and CHANGE not built yet: each fails naming the statement.
#include "exec/statement_handlers.h"

int DropUserStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "DROP USER"); }
int CreateSuperuserStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "CREATE SUPERUSER"); }
int AddUserStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "ADD USER"); }
int ChangeStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "CHANGE"); }
