/*
 * Sets the lexer on an object's statement text and tests its tokens. TokenIs looks at the token
 * already read, whereas ExpectEnd reads one more first, so calling it twice consumes two tokens.
 */
#include "statements/statement_words.h"

#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "sql/lexer.h"

bool StartStatement(VELQUOR_OBJECT *obj, TOKENCODE first)
{
    InitCharClass();
    SetTokenInput(obj, obj->StatementText);
    if (GetStatementToken(obj) != first) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Unexpected command: %s", obj->locals.TokenText);
        return false;
    }
    return true;
}

bool TokenIs(VELQUOR_OBJECT *obj, const char *word)
{
    return QRV_StrICmp(obj->locals.TokenText, word) == 0;
}

bool ExpectEnd(VELQUOR_OBJECT *obj)
{
    GetSqlToken(obj);
    return ExpectToken(obj, EndOfStatementSet, nullptr, nullptr) != 0;
}
