// The road of every statement: Execute -> RouteSqlStatement -> ExecLocalSql
// (or the network client) -> DispatchSqlStatement -> one handler.
#pragma once
#include <cstdint>

struct VELQUOR_OBJECT;
struct QUERYRESULT;

// Runs one statement and stores its type in obj->LastStatementType (0 for a
// failure). Returns NULL for a failure, the result object for a statement
// that yields rows and has some, else the process-wide "no rows" result.
QUERYRESULT *Execute(VELQUOR_OBJECT *obj, const char *text);
// True for the types whose result object Execute hands to the host when it
// holds rows.
bool StatementTypeYieldsRows(int32_t type);
// Clears what the previous statement left and runs the text by the
// instance's mode; the statement type or 0.
int32_t RouteSqlStatement(VELQUOR_OBJECT *obj, const char *text);
// Runs one statement in this process: refused before the start and for texts
// that do not fit the statement buffer; the statement type or 0.
int32_t ExecLocalSql(VELQUOR_OBJECT *obj, const char *text);
// Runs a prepared statement text on the instance's road: here in local and
// server mode, on the server in network-client mode.
int32_t RunByMode(VELQUOR_OBJECT *obj, const char *text);
// Chooses the handler by the first words of obj->StatementText; the
// statement type or 0.
int32_t DispatchSqlStatement(VELQUOR_OBJECT *obj);
// The statement type the dispatcher would run the text as, without running
// it; 0 for a text it would refuse. Uses obj's lexer.
int32_t DispatchedStatementType(VELQUOR_OBJECT *obj, const char *text);

// The AI layer's statements are recognised by their raw text before the lexer
// sees them. The AI layer installs its detector and its executor here; until
// it does, no text is taken for an AI statement.
typedef int (*AiStatementDetector)(const char *text);
typedef int (*AiStatementExecutor)(VELQUOR_OBJECT *obj);
void SetAiStatementHandlers(AiStatementDetector detect, AiStatementExecutor execute);
