// The SHOW statement until it is built: it fails naming itself.
#include "exec/statement_handlers.h"

int ShowStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "SHOW"); }
