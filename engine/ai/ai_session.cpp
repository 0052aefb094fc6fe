/*
 * Runs trace configuration, transaction rollback and search cleanup in turn, ignoring a null
 * session.
 */
#include "ai/ai_session.h"

#include "ai/ai_search.h"
#include "ai/ai_trace.h"
#include "ai/ai_transactions.h"

void ai_session_cleanup(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr)
        return;
    ai_trace_configure_for(obj);
    ai_transaction_rollback(obj);
    ai_search_cleanup(obj);
}
