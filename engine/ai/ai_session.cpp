#include "ai/ai_session.h"

void ai_session_cleanup(VELQUOR_OBJECT *obj)
{
    // No AI transaction or AI result table is ever opened for a session yet,
    // so there is nothing to roll back or drop.
    (void)obj;
}
