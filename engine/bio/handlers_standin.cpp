// Biometric and image statements not built yet: each fails naming the statement.
#include "exec/statement_handlers.h"

int bio_statement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "BIOMETRIC"); }
