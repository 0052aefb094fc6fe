// The SELECT statement's entry: admission, a new listing query, the front end.
#include "core/instance.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/query_result.h"
#include "exec/statement_handlers.h"
#include "sql/lexer.h"
#include "exec/select_body.h"
#include "sql/tokens.h"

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
