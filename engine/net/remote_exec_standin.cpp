// Until the network layer exists a network client cannot reach a server, and
// a server has no client to send rows to: both refuse.
#include "net/remote_exec.h"

#include "exec/statement_handlers.h"

int32_t RemoteExec(VELQUOR_OBJECT *obj, const char *text)
{
    return StatementNotAvailable(obj, "Network client");
}

int SendSelectedData(VELQUOR_OBJECT *obj)
{
    return 0;
}

int SendSelectItems(VELQUOR_OBJECT *obj)
{
    return 0;
}
