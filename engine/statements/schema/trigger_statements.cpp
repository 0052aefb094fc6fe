// CREATE TRIGGER and DROP TRIGGER. Triggers are not kept: the trigger table
// stays empty and no statement looks for one. CREATE TRIGGER checks the head
// of its statement and then fails; DROP TRIGGER checks its form and succeeds,
// removing nothing. Both start behind the word TRIGGER, which the dispatcher
// has read.
#include <cstring>

#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "sql/lexer.h"
#include "sql/tokens.h"
#include "statements/dispatch.h"

namespace {

bool WordIs(VELQUOR_OBJECT *obj, const char *word) { return QRV_StrICmp(obj->locals.TokenText, word) == 0; }

}  // namespace

int CreateTriggerStatement(VELQUOR_OBJECT *obj)
{
    GetPlainToken(obj);  // the trigger's name
    GetPlainToken(obj);
    if (!WordIs(obj, "before") && !WordIs(obj, "after")) {
        ReportMessage(obj, nullptr, "Expected 'BEFORE', AFTER','LOGIN'", kTitleSql, kMsgError);
        return 0;
    }
    GetPlainToken(obj);
    static const char *const kActions[] = {"delete", "update", "drop", "create", "alter", "login"};
    bool insert = WordIs(obj, "insert");
    bool known = insert;
    for (const char *action : kActions)
        known = known || WordIs(obj, action);
    if (!known) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Invalid Trigger action '%s' ", obj->locals.TokenText);
        return 0;
    }
    GetPlainToken(obj);
    if (!WordIs(obj, "on")) {
        if (insert)
            ReportFormatted(obj, kTitleSql, kMsgError, "Missing '%s' ", obj->locals.TokenText);
        else
            ReportMessage(obj, nullptr, "Missing keyword 'ON'", kTitleSql, kMsgError);
        return 0;
    }
    // No trigger definition is stored, so the statement cannot succeed.
    return 0;
}

int DropTriggerStatement(VELQUOR_OBJECT *obj)
{
    GetPlainToken(obj);  // the trigger's name
    GetPlainToken(obj);
    static const TOKENCODE kEnd[] = {SEMICOLON, NOTOKEN};
    return ExpectToken(obj, kEnd, nullptr, nullptr) != 0 ? 1 : 0;
}
