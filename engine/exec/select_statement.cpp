// The SELECT statement's entry: admission, a new listing query, the front end.
#include "core/instance.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/query_result.h"
#include "exec/result_api.h"
#include "exec/statement_handlers.h"
#include "sql/lexer.h"
#include "exec/select_body.h"
#include "sql/tokens.h"

namespace {

// The rows of SELECT ... INTO went to their table and to no callback, while
// a local host finds them in the result: a server hands them to its client
// through the per-row callback once the table is written.
int DeliverIntoRows(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    QueryRowCallback deliver = HostRowCallback(obj->slot);
    if (IsEmptyResult(query) || !query->IsInto || deliver == nullptr)
        return 1;
    for (int64_t n = 1; n <= query->RowCount; ++n) {
        if (GetQueryResultRow(query, n) == nullptr)
            return 0;
        query->RowState = ' ';
        if (deliver(obj) < 1) {
            ReportMessage(obj, nullptr, "Retrieve function return 0.", kTitleSql, kMsgError);
            return 0;
        }
    }
    return 1;
}

} // namespace

int SelectStatement(VELQUOR_OBJECT *obj)
{
    if (!CheckStatementAllowed(obj))
        return 0;
    SetTokenInput(obj, obj->StatementText);
    if (GetStatementToken(obj) != SELECT) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Unexpected command: %s", obj->locals.TokenText);
        return 0;
    }
    if (BeginListingQuery(obj) == nullptr)
        return 0;
    int result = SelectBody(obj, &obj->CurrentQuery);
    if (result && obj->slot->server_mode)
        result = DeliverIntoRows(obj, obj->CurrentQuery);
    if (!result) {
        FreeQueryObject(obj, &obj->CurrentQuery);
        obj->RowsProcessed = 0;
        obj->ResultRowCount = 0;
    } else if (obj->slot->server_mode) {
        // The rows have gone to the client through the result callbacks.
        FreeSessionQuery(obj);
    }
    return result;
}
