// SELECT is parsed and executed once its front end exists; until then it fails.
#include "sql/select_body.h"

#include "exec/statement_handlers.h"

int SelectBody(VELQUOR_OBJECT *obj, QUERYRESULT **query)
{
    return StatementNotAvailable(obj, "SELECT");
}
