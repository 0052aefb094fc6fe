/*
 * Closes schema statements: one shared test that the current token is ';', with or without reading
 * it first, and the success report.
 */
#include "statements/schema/schema_statement.h"

#include "core/reporter.h"
#include "core/statement.h"
#include "sql/lexer.h"

bool ExpectStatementEndHere(VELQUOR_OBJECT *obj)
{
    // ExpectToken is passed no count, so NOTOKEN marks the end of the set.
    static const TOKENCODE kEnd[] = {SEMICOLON, NOTOKEN};
    return ExpectToken(obj, kEnd, nullptr, nullptr) != 0;
}

bool ExpectStatementEnd(VELQUOR_OBJECT *obj)
{
    GetPlainToken(obj);
    return ExpectStatementEndHere(obj);
}

void ReportSchemaDone(VELQUOR_OBJECT *obj, const char *text)
{
    ReportMessage(obj, nullptr, text, kTitleSql, kMsgInfo);
}
