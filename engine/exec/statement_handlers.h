// The statement handlers of the executor: each takes the statement object
// alone, reads the statement again from its first word, reports its own
// messages and returns non-zero for success, 0 for failure. The dispatcher
// (statements/dispatch.h) calls them, with the handlers of the layers above.
#pragma once
#include <cstdint>

struct VELQUOR_OBJECT;

typedef int (*StatementHandler)(VELQUOR_OBJECT *obj);

// Statement execution (engine/exec).
int SelectStatement(VELQUOR_OBJECT *obj);
int UpdateStatement(VELQUOR_OBJECT *obj);
int InsertStatement(VELQUOR_OBJECT *obj);
int DeleteStatement(VELQUOR_OBJECT *obj);
int UndeleteStatement(VELQUOR_OBJECT *obj);
int CommitStatement(VELQUOR_OBJECT *obj);
int RollbackStatement(VELQUOR_OBJECT *obj);
int DescribeStatement(VELQUOR_OBJECT *obj);
int ListStatement(VELQUOR_OBJECT *obj);
int ZapStatement(VELQUOR_OBJECT *obj);
int GetCursorStatement(VELQUOR_OBJECT *obj);
int OpenCursorStatement(VELQUOR_OBJECT *obj);
int CloseCursorStatement(VELQUOR_OBJECT *obj);
int DeleteCursorStatement(VELQUOR_OBJECT *obj);
int RunStatement(VELQUOR_OBJECT *obj);
int LockGroupStatement(VELQUOR_OBJECT *obj);
int UnlockGroupStatement(VELQUOR_OBJECT *obj);

// The admission check of every handler that needs a login: 1 admitted, 0
// refused (after a report).
int CheckStatementAllowed(VELQUOR_OBJECT *obj);

// HELP (engine/core).
int HelpStatement(VELQUOR_OBJECT *obj);
