// Catalog statements not built yet: each fails naming the statement.
#include "exec/statement_handlers.h"

int ExportStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "EXPORT"); }
int ImportStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "IMPORT"); }
