// Statements of users, rights and databases not built yet: each fails naming
// the statement.
#include "exec/statement_handlers.h"

int RecoverDatabaseStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "RECOVER DATABASE"); }
int RecoverHostStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "RECOVER HOST"); }
int DropGroupStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "DROP GROUP"); }
int DropUserStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "DROP USER"); }
int DropDatabaseStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "DROP DATABASE"); }
int DropBackgroundCommandStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "DROP BACKGROUND COMMAND"); }
int CreateDatabaseStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "CREATE DATABASE"); }
int CreateSuperuserStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "CREATE SUPERUSER"); }
int DeleteHostStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "DELETE HOST"); }
int DeleteBackgroundCommandStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "DELETE BACKGROUND COMMAND"); }
int DeleteDatabaseStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "DELETE DATABASE"); }
int ConnectStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "CONNECT"); }
int DisconnectStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "DISCONNECT"); }
int GrantStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "GRANT"); }
int RevokeStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "REVOKE"); }
int ExpandStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "EXPAND"); }
int LockTableStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "LOCK TABLE"); }
int UnlockTableStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "UNLOCK TABLE"); }
int AddUserStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "ADD USER"); }
int AddGroupStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "ADD GROUP"); }
int AddDatabaseStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "ADD DATABASE"); }
int AddHostStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "ADD HOST"); }
int AddBackgroundCommandStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "ADD BACKGROUND COMMAND"); }
int ChangeStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "CHANGE"); }
int UseStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "USE"); }
