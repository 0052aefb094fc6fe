// The DESCRIBE statement until it is built: it fails naming itself.
#include "exec/statement_handlers.h"

int DescribeStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "DESCRIBE"); }
