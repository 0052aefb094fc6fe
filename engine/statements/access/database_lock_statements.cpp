// LOCK DATABASE, UNLOCK DATABASE, LOCK TOP LEVEL and UNLOCK TOP LEVEL: read
// the statement and hand the lock to the model of the database and system
// locks (security/db_locks.h), which decides who may take or free it.
#include "statements/access/database_lock_statements.h"

#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "security/admission.h"
#include "security/db_locks.h"
#include "sql/lexer.h"
#include "sql/tokens.h"
#include "statements/statement_words.h"

namespace {

// Four entry points share two parsers, one per kind of lock, and pass each the leading token and a
// flag that picks locking or unlocking. The parsers walk the statement through the session's
// current token, so every read replaces the text of the one before. No lock function is called
// until the closing token has been accepted, so a malformed statement changes no lock.
constexpr const char *kNoTitle = "";

// LOCK|UNLOCK DATABASE name ;
int DatabaseLockStatement(VELQUOR_OBJECT *obj, TOKENCODE first, bool lock)
{
    if (!StartStatement(obj, first))
        return 0;
    if (GetSqlToken(obj) != DATABASE) {
        ReportMessage(obj, nullptr, "Missing keyword 'database' ", kTitleSql, kMsgError);
        return 0;
    }
    if (GetSqlToken(obj) != IDENTIFIER) {
        ReportMessage(obj, nullptr, "Missing 'database' name", kTitleSql, kMsgError);
        return 0;
    }
    char database[kNameSize];
    // The name is copied out here because the next read overwrites TokenText.
    CopyText(database, sizeof database, obj->locals.TokenText);
    GetSqlToken(obj);
    if (!ExpectToken(obj, EndOfStatementSet, nullptr, nullptr))
        return 0;
    // The lock function's result is returned as it is, with no message added here, unlike the top
    // level statements.
    return lock ? SetDatabaseLock(obj, database) : ClearDatabaseLock(obj, database);
}

// Advances one token even when the answer is false. A word matches only if the scanner classes it
// as IDENTIFIER.
bool NextWordIs(VELQUOR_OBJECT *obj, const char *word)
{
    return GetPlainToken(obj) == IDENTIFIER && QRV_StrICmp(obj->locals.TokenText, word) == 0;
}

// LOCK|UNLOCK TOP LEVEL ;
int TopLevelStatement(VELQUOR_OBJECT *obj, TOKENCODE first, bool lock)
{
    if (!CheckStatementAllowed(obj))
        return 0;
    // Both directions need a superuser, and this is tested before any word of the statement is
    // read.
    if (!IsSuperUser(obj)) {
        ReportMessage(obj, nullptr, "You not a superuser!!", kNoTitle, kMsgError);
        return 0;
    }
    if (!StartStatement(obj, first))
        return 0;
    if (!NextWordIs(obj, "top")) {
        ReportMessage(obj, nullptr, "Keyword 'TOP'  expected", kTitleSql, kMsgError);
        return 0;
    }
    if (!NextWordIs(obj, "level")) {
        ReportMessage(obj, nullptr, "Keyword 'level'  expected", kTitleSql, kMsgError);
        return 0;
    }
    // Moves past "level", since ExpectToken tests the token that is already current.
    GetSqlToken(obj);
    if (!ExpectToken(obj, EndOfStatementSet, nullptr, nullptr))
        return 0;
    if (!(lock ? SetSystemLock(obj) : ClearSystemLock(obj))) {
        ReportMessage(obj, nullptr, lock ? "Top level lock error" : "Top level unlock error", kTitleSql, kMsgError);
        return 0;
    }
    ReportMessage(obj, nullptr, lock ? "System lock successful." : "System unlock successful.", kNoTitle, kMsgInfo);
    return 1;
}

} // namespace

int LockDatabaseStatement(VELQUOR_OBJECT *obj)
{
    if (!CheckStatementAllowed(obj))
        return 0;
    return DatabaseLockStatement(obj, LOCK, true);
}

int UnlockDatabaseStatement(VELQUOR_OBJECT *obj)
{
    // The privilege letter it tests is worth nothing without a login.
    if (!RequireLoggedIn(obj))
        return 0;
    return DatabaseLockStatement(obj, UNLOCK, false);
}

int LockTopLevelStatement(VELQUOR_OBJECT *obj)
{
    return TopLevelStatement(obj, LOCK, true);
}

int UnlockTopLevelStatement(VELQUOR_OBJECT *obj)
{
    return TopLevelStatement(obj, UNLOCK, false);
}
