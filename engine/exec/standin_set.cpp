// The SET statement until it is built: it fails naming itself.
#include "exec/statement_handlers.h"

int SetStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "SET"); }
