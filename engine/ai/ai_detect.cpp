// Until the AI statements are built, no text is an AI statement.
#include "ai/ai_detect.h"

#include "exec/statement_handlers.h"

int ai_is_ai_statement(const char *text)
{
    return 0;
}

int ai_execute_statement(VELQUOR_OBJECT *obj)
{
    return StatementNotAvailable(obj, "AI");
}
