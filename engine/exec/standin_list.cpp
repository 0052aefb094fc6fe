// The LIST statement until it is built: it fails naming itself.
#include "exec/statement_handlers.h"

int ListStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "LIST"); }
