// No statement writes a journal yet, so a session never has anything pending
// to commit. The COMMIT executor replaces this file.
#include "exec/transactions.h"

int CommitTransactions(VELQUOR_OBJECT *obj)
{
    (void)obj;
    return 1;
}
