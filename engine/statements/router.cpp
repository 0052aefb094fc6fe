/*
 * Takes a statement text from the host to the dispatcher and turns the resulting type into a
 * result object. Execute calls RouteSqlStatement, which frees what the last statement left, and
 * RunByMode then sends the text to ExecLocalSql or to the network hook. The statement object
 * carries the shared state: its buffer, result query, row count and status.
 */
#include "statements/router.h"

#include <cstring>

#include "core/hooks.h"
#include "core/instance.h"
#include "core/object_heap.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/network_entries.h"
#include "exec/query_result.h"
#include "exec/statement_types.h"
#include "security/database_home.h"
#include "sql/lexer.h"
#include "sql/tokens.h"
#include "statements/dispatch.h"
#include "store/open_table.h"

bool StatementTypeYieldsRows(int32_t type)
{
    switch (type) {
    case STATEMENT_SELECT:
    case STATEMENT_INSERT:
    case STATEMENT_DESCRIBE:
    case STATEMENT_LIST:
    case STATEMENT_READSTORAGE:
    case STATEMENT_OPEN:
    case STATEMENT_HELP:
    case STATEMENT_UNUSED_79:
    case STATEMENT_RECOGNIZE:
    case STATEMENT_VECTOR:
    case STATEMENT_AI:
        return true;
    default:
        return false;
    }
}

QUERYRESULT *Execute(VELQUOR_OBJECT *obj, const char *text)
{
    int32_t code = RouteSqlStatement(obj, text);
    obj->LastStatementType = code;
    if (code == STATEMENT_FAILED)
        return nullptr;
    // A type that can yield rows is not enough: a SELECT that finds none has a row count of 0 and
    // gets the shared NullResultObject, so null is left to mean failure.
    if (StatementTypeYieldsRows(code) && obj->ResultRowCount > 0 && obj->ResultQuery != nullptr)
        return obj->ResultQuery;
    return NullResultObject;
}

int32_t RouteSqlStatement(VELQUOR_OBJECT *obj, const char *text)
{
    UserSlot *inst = obj->slot;
    StorageMessagesOn(inst);
    // The result goes first, while its memory still exists. A result pointer from an earlier
    // Execute is therefore dead once the next statement starts.
    if (obj->ResultQuery != nullptr)
        ReleaseQueryResult(obj, obj->ResultQuery);
    // Queries a handler left in the chain go now, before their blocks are
    // freed under them: their tables are closed and their dump files deleted.
    FreeAllQueryObjects(obj);
    ReleaseObjectMemory(obj);
    obj->ResultQuery = nullptr;
    obj->CurrentQuery = nullptr;
    obj->ResultRowCount = 0;
    obj->status_text[0] = '\0';
    obj->error_code = 0;

    return RunByMode(obj, text);
}

int32_t RunByMode(VELQUOR_OBJECT *obj, const char *text)
{
    UserSlot *inst = obj->slot;
    // Either flag at 1 runs the text here, and both at 0 send it over the network. Other values
    // fail without a message.
    if (inst->server_mode == 1 || inst->local_mode == 1)
        return ExecLocalSql(obj, text);
    if (inst->server_mode == 0 && inst->local_mode == 0)
        return CallHook(g_exec_network_hooks.remote_exec, obj, text);
    return STATEMENT_FAILED;
}

int32_t ExecLocalSql(VELQUOR_OBJECT *obj, const char *text)
{
    if (!obj->slot->started) {
        ReportMessage(obj, nullptr, "SQL engine has not been started yet.", kTitleSql, kMsgError);
        return STATEMENT_FAILED;
    }
    if (text == nullptr)
        text = "";
    // The text and its terminator must fit the statement buffer.
    size_t length = strnlen(text, sizeof obj->StatementText);
    if (length >= sizeof obj->StatementText) {
        ReportMessage(obj, nullptr, "Statement text too long.", kTitleSql, kMsgError);
        return STATEMENT_FAILED;
    }
    std::memcpy(obj->StatementText, text, length + 1);
    obj->StatementLength = static_cast<int32_t>(length);
    StatementDirectoryCheck checked;
    if (!GoToDatabaseDir(obj))
        return STATEMENT_FAILED;
    return DispatchSqlStatement(obj);
}
