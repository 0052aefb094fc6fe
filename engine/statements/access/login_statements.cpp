// LOGIN, LOGOUT and REMOTE: the statements that log a session in and out.
// The login itself (the user's row, the password check and upgrade, the
// stamps and the identity) is the model's (security/login.h); these read the
// statement, keep the password out of every message, and add what only a
// statement does: the hold on a client after failed logins, and the locks
// that keep ordinary users from logging in.
#include "statements/access/login_statements.h"

#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/transactions.h"
#include "security/admission.h"
#include "security/db_locks.h"
#include "security/login.h"
#include "security/login_throttle.h"
#include "security/password_hash.h"
#include "statements/access/user_admin.h"
#include "sql/lexer.h"
#include "sql/tokens.h"
#include "statements/statement_words.h"

namespace {

constexpr const char *kNoTitle = "";

// LOGIN's steps; a 0 leaves the clearing of the session to the caller.
int RunLogin(VELQUOR_OBJECT *obj)
{
    UserSlot *inst = obj->slot;
    if (!StartStatement(obj, LOGIN))
        return 0;
    char user[kNameSize];
    if (!ReadNameAndPassword(obj, GetLoginToken, "Username expected", "Password expected", user))
        return 0;
    // Whatever follows the password may be the rest of it: the end test names
    // no symbol of it in the status text.
    char password[kPasswordSize];
    if (!TakeLastPassword(obj, password, sizeof password))
        return 0;

    // A client on hold after a failure is refused without a look at the
    // password, or waits on its own thread: how it is answered says nothing
    // about the password.
    if (!PassLoginHold(obj)) {
        WipeSecret(password, sizeof password);
        ReportMessage(obj, nullptr, "Login failed.", kTitleSql, kMsgError);
        return 0;
    }
    MigrateLegacyPassword(obj, user, password);
    int logged_in = LoginUser(obj, user, password);
    WipeSecret(password, sizeof password);
    if (logged_in == kLoginRevoked) {
        ReportMessage(obj, nullptr, "Login permission denied", kTitleSql, kMsgError);
        return 0;
    }
    if (!logged_in) {
        NoteLoginFailure(obj, user);
        ReportMessage(obj, nullptr, "Login failed.", kTitleSql, kMsgError);
        return 0;
    }
    NoteLoginSuccess(obj, user);
    if (inst->local_mode == 1)
        CommitTransactions(obj);

    if (!IsSuperUser(obj)) {
        if (IsSystemLocked(obj)) {
            ReportMessage(obj, nullptr, "System level lock in place. No login allowed.", kNoTitle, kMsgError);
            return 0;
        }
        if (IsDatabaseLocked(obj)) {
            ReportMessage(obj, nullptr, "Database locked. No login allowed for this user.", kNoTitle, kMsgError);
            return 0;
        }
    }
    ReportMessage(obj, nullptr, "Login successful.", kNoTitle, kMsgInfo);
    return 1;
}

} // namespace

int LoginStatement(VELQUOR_OBJECT *obj)
{
    // A LOGIN that fails, for whatever reason, leaves no login behind: not
    // the one it was refused, and not the one the session held before it.
    if (RunLogin(obj))
        return 1;
    ClearSessionLogin(obj);
    return 0;
}

int LogoutStatement(VELQUOR_OBJECT *obj)
{
    if (!StartStatement(obj, LOGOUT))
        return 0;
    GetSqlToken(obj);
    if (!ExpectToken(obj, EndOfStatementSet, nullptr, nullptr))
        return 0;
    CommitTransactions(obj);
    ClearSessionLogin(obj);
    ReportMessage(obj, nullptr, "Logout successful.", kNoTitle, kMsgInfo);
    return 1;
}

int RemoteStatement(VELQUOR_OBJECT *obj)
{
    (void)obj;
    return 0;
}
