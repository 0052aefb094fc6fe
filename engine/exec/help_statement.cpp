/*
 * Answers HELP by looking up a topic and making its lines the session's current query. The
 * statement picks the topic from the next token, or "help" when there is none, and ShowHelpTopic
 * builds the result and decides whether it outlives the call.
 */
#include "exec/help_statement.h"

#include "core/help_topics.h"
#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/query_result.h"
#include "exec/result_rows.h"
#include "exec/statement_handlers.h"
#include "sql/lexer.h"
#include "sql/tokens.h"

int HelpStatement(VELQUOR_OBJECT *obj)
{
    InitCharClass();
    SetTokenInput(obj, obj->StatementText);
    TOKENCODE first = GetStatementToken(obj);
    if (obj->user_name[0] == '\0')
        CopyText(obj->user_name, sizeof obj->user_name, "system");
    if (first != help) {
        ReportMessage(obj, nullptr, "Invalid  command.", "", kMsgError);
        return 0;
    }
    TOKENCODE next = GetSqlToken(obj);
    const HelpTopic *topic = nullptr;
    if (next == SEMICOLON || next == ENDOFSTRING) {
        topic = FindHelpTopic("help");
    } else {
        topic = FindHelpTopic(obj->locals.TokenText);
        if (topic == nullptr) {
            ReportFormatted(obj, "", kMsgError, "Help on '%s' not found!!", obj->locals.TokenText);
            return 0;
        }
    }
    // Only a bare HELP can get here with no topic; the named case has already returned.
    if (topic == nullptr) {
        ReportFormatted(obj, "", kMsgError, "Help on '%s' not found!!", "help");
        return 0;
    }
    return ShowHelpTopic(obj, topic);
}

int ShowHelpTopic(VELQUOR_OBJECT *obj, const HelpTopic *topic)
{
    if (BeginListingQuery(obj) == nullptr)
        return 0;
    if (!ExecArray(obj, &obj->CurrentQuery, topic->lineCount, topic->name, topic->lines)) {
        FreeSessionQuery(obj);
        return 0;
    }
    // The result stays for the caller only outside server mode and when it has rows. An empty one
    // is freed, yet still counts as success.
    if (obj->slot->server_mode || obj->CurrentQuery == nullptr || obj->CurrentQuery->RowCount == 0)
        FreeSessionQuery(obj);
    return 1;
}
