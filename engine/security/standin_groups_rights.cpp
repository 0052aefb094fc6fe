// Statements of groups, GRANT and REVOKE not built yet: each fails naming the statement.
#include "exec/statement_handlers.h"

int DropGroupStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "DROP GROUP"); }
int GrantStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "GRANT"); }
int RevokeStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "REVOKE"); }
int AddGroupStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "ADD GROUP"); }
