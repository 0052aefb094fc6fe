// Catalog statements not built yet: each fails naming the statement.
#include "statements/dispatch.h"

int ExportStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "EXPORT"); }
int ImportStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "IMPORT"); }
