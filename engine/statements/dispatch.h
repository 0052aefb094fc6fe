// Every statement handler the dispatcher can call, grouped by the layer that
// owns it; the executor's own are in exec/statement_handlers.h, and the
// layers above this one install theirs (InstallStatementHandler). A handler
// takes the statement object alone, reads the statement again from its first
// word, reports its own messages and returns non-zero for success, 0 for
// failure.
//
// Handlers whose statements are not built yet fail with a status text naming
// the statement (StatementNotAvailable); each subsystem keeps those in its
// own folder until it builds them.
#pragma once
#include <cstdint>

#include "exec/statement_handlers.h"

struct VELQUOR_OBJECT;

// Reports "<statement>: statement not available" and returns 0.
int StatementNotAvailable(VELQUOR_OBJECT *obj, const char *statement);

// SET and SHOW (engine/statements).
int SetStatement(VELQUOR_OBJECT *obj);
int ShowStatement(VELQUOR_OBJECT *obj);

// Schema and system catalog (engine/statements/schema).
int RecoverTableStatement(VELQUOR_OBJECT *obj);
int RecoverViewStatement(VELQUOR_OBJECT *obj);
int RecoverIndexStatement(VELQUOR_OBJECT *obj);
int DropTableStatement(VELQUOR_OBJECT *obj);
int DropViewStatement(VELQUOR_OBJECT *obj);
int DropIndexStatement(VELQUOR_OBJECT *obj);
int DropTriggerStatement(VELQUOR_OBJECT *obj);
int CreateTableStatement(VELQUOR_OBJECT *obj);
int CreateViewStatement(VELQUOR_OBJECT *obj);
int CreateIndexStatement(VELQUOR_OBJECT *obj);
int CreateCursorStatement(VELQUOR_OBJECT *obj);
int CreateTriggerStatement(VELQUOR_OBJECT *obj);
int AlterTableStatement(VELQUOR_OBJECT *obj);
int DeleteTableStatement(VELQUOR_OBJECT *obj);
int DeleteViewStatement(VELQUOR_OBJECT *obj);
int DeleteIndexStatement(VELQUOR_OBJECT *obj);
int ReindexStatement(VELQUOR_OBJECT *obj);
int IncludeStatement(VELQUOR_OBJECT *obj);
int PackStatement(VELQUOR_OBJECT *obj);
int WriteStorageStatement(VELQUOR_OBJECT *obj);
int UploadStatement(VELQUOR_OBJECT *obj);
int DownloadStatement(VELQUOR_OBJECT *obj);
int ExportStatement(VELQUOR_OBJECT *obj);
int ImportStatement(VELQUOR_OBJECT *obj);
int ReadStorageData(VELQUOR_OBJECT *obj);

// Users, rights, logins and databases (engine/statements/access).
int RecoverDatabaseStatement(VELQUOR_OBJECT *obj);
int RecoverHostStatement(VELQUOR_OBJECT *obj);
int DropGroupStatement(VELQUOR_OBJECT *obj);
int DropUserStatement(VELQUOR_OBJECT *obj);
int DropDatabaseStatement(VELQUOR_OBJECT *obj);
int DropBackgroundCommandStatement(VELQUOR_OBJECT *obj);
int CreateDatabaseStatement(VELQUOR_OBJECT *obj);
int CreateSuperuserStatement(VELQUOR_OBJECT *obj);
int DeleteHostStatement(VELQUOR_OBJECT *obj);
int DeleteBackgroundCommandStatement(VELQUOR_OBJECT *obj);
int DeleteDatabaseStatement(VELQUOR_OBJECT *obj);
int ConnectStatement(VELQUOR_OBJECT *obj);
int DisconnectStatement(VELQUOR_OBJECT *obj);
int GrantStatement(VELQUOR_OBJECT *obj);
int RevokeStatement(VELQUOR_OBJECT *obj);
int ExpandStatement(VELQUOR_OBJECT *obj);
int LockTableStatement(VELQUOR_OBJECT *obj);
int LockDatabaseStatement(VELQUOR_OBJECT *obj);
int LockTopLevelStatement(VELQUOR_OBJECT *obj);
int UnlockTableStatement(VELQUOR_OBJECT *obj);
int UnlockDatabaseStatement(VELQUOR_OBJECT *obj);
int UnlockTopLevelStatement(VELQUOR_OBJECT *obj);
int LoginStatement(VELQUOR_OBJECT *obj);
int LogoutStatement(VELQUOR_OBJECT *obj);
int RemoteStatement(VELQUOR_OBJECT *obj);
int AddUserStatement(VELQUOR_OBJECT *obj);
int AddGroupStatement(VELQUOR_OBJECT *obj);
int AddDatabaseStatement(VELQUOR_OBJECT *obj);
int AddHostStatement(VELQUOR_OBJECT *obj);
int AddBackgroundCommandStatement(VELQUOR_OBJECT *obj);
int ChangeStatement(VELQUOR_OBJECT *obj);
int UseStatement(VELQUOR_OBJECT *obj);

// The handlers as the dispatcher calls them: one slot per handler, filled
// with the functions above or installed from above. Tests put recording
// handlers in the slots.
enum HandlerId : int32_t {
    H_SELECT, H_UPDATE, H_INSERT, H_DELETE, H_UNDELETE, H_COMMIT, H_ROLLBACK, H_DESCRIBE, H_SHOW,
    H_SET, H_LIST, H_ZAP, H_GET_CURSOR, H_OPEN_CURSOR, H_CLOSE_CURSOR, H_DELETE_CURSOR, H_SERVER,
    H_RUN, H_LOCK_GROUP, H_UNLOCK_GROUP,
    H_RECOVER_TABLE, H_RECOVER_VIEW, H_RECOVER_INDEX, H_DROP_TABLE, H_DROP_VIEW, H_DROP_INDEX,
    H_DROP_TRIGGER, H_CREATE_TABLE, H_CREATE_VIEW, H_CREATE_INDEX, H_CREATE_CURSOR,
    H_CREATE_TRIGGER, H_ALTER_TABLE, H_DELETE_TABLE, H_DELETE_VIEW, H_DELETE_INDEX, H_REINDEX,
    H_INCLUDE, H_PACK, H_WRITESTORAGE, H_UPLOAD, H_DOWNLOAD, H_EXPORT, H_IMPORT, H_READSTORAGE,
    H_RECOVER_DATABASE, H_RECOVER_HOST, H_DROP_GROUP, H_DROP_USER, H_DROP_DATABASE,
    H_DROP_BACKGROUND, H_CREATE_DATABASE, H_CREATE_SUPERUSER, H_DELETE_HOST, H_DELETE_BACKGROUND,
    H_DELETE_DATABASE, H_CONNECT, H_DISCONNECT, H_GRANT, H_REVOKE, H_EXPAND, H_LOCK_TABLE,
    H_LOCK_DATABASE, H_LOCK_TOP_LEVEL, H_UNLOCK_TABLE, H_UNLOCK_DATABASE, H_UNLOCK_TOP_LEVEL,
    H_LOGIN, H_LOGOUT, H_REMOTE, H_ADD_USER, H_ADD_GROUP, H_ADD_DATABASE, H_ADD_HOST,
    H_ADD_BACKGROUND, H_CHANGE, H_USE,
    H_VINSERT, H_VECTOR,
    H_BIO, H_RECOGNIZE,
    H_HELP,
    H_COUNT
};

// The network, AI and biometrics layers sit above this one and are not named
// here: each puts its handlers in their slots when the program starts
// (SERVER; VINSERT and VECTOR; BIOMETRIC and RECOGNIZE). Until a layer has
// done so, its slots answer "<statement>: statement not available".
void InstallStatementHandler(HandlerId id, StatementHandler handler);

// Puts a handler in a slot (NULL puts the built-in or installed one back) and
// returns the one that was there.
StatementHandler SetStatementHandler(HandlerId id, StatementHandler handler);
StatementHandler GetStatementHandler(HandlerId id);
