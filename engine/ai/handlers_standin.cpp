// Vector statements not built yet: each fails naming the statement.
#include "exec/statement_handlers.h"

int VinsertStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "VINSERT"); }
int VectorStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "VECTOR"); }
