// Statement-execution handlers not built yet: each fails naming the statement.
#include "exec/statement_handlers.h"

int UpdateStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "UPDATE"); }
int InsertStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "INSERT"); }
int DeleteStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "DELETE FROM"); }
int UndeleteStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "UNDELETE"); }
