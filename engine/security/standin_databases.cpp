// Statements of databases, hosts, CONNECT, USE and DISCONNECT not built yet: each fails naming the statement.
#include "exec/statement_handlers.h"

// Answers the database, host and connection statements by handing the session and the statement's
// words to StatementNotAvailable, whose result goes back to the caller unchanged. The functions
// share no state and need no order of calls. Whoever writes a real handler elsewhere must take its
// line out here, since a second definition of the same function would not link.
int RecoverDatabaseStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "RECOVER DATABASE"); }
int RecoverHostStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "RECOVER HOST"); }
int DropDatabaseStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "DROP DATABASE"); }
int CreateDatabaseStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "CREATE DATABASE"); }
int DeleteHostStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "DELETE HOST"); }
int DeleteDatabaseStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "DELETE DATABASE"); }
int ConnectStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "CONNECT"); }
int DisconnectStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "DISCONNECT"); }
int AddDatabaseStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "ADD DATABASE"); }
int AddHostStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "ADD HOST"); }
int UseStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "USE"); }
