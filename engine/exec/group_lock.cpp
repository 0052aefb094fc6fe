/*
 * Parses LOCK GROUP and UNLOCK GROUP and rewrites the group's row with its locked flag changed.
 * One parser serves both statements, a flag choosing the keyword, the messages and the executor.
 * Each executor reads the row, tests whether the session may change it, and writes it back under
 * the row number the read found. The first refusal ends the statement with 0.
 */
#include "exec/group_lock.h"

#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "exec/statement_handlers.h"
#include "security/admission.h"
#include "security/database_home.h"
#include "security/group_table.h"
#include "sql/lexer.h"
#include "sql/tokens.h"

namespace {

constexpr const char *kNoLockPrivilege = "You have no privilege to lock the group.";
constexpr const char *kNoUnlockPrivilege = "You have no privilege to unlock the group lock.";

void Refuse(VELQUOR_OBJECT *obj, const char *text)
{
    ReportMessage(obj, nullptr, text, kTitleSql, kMsgError);
}

// S, M and A pass in either case; any other letter, an unset one included, is refused.
bool HasGroupLockLetter(char letter)
{
    switch (letter) {
    case 'S':
    case 's':
    case 'M':
    case 'm':
    case 'A':
    case 'a':
        return true;
    default:
        return false;
    }
}

bool IsManagerLetter(char letter)
{
    return letter == 'M' || letter == 'm';
}

// Both names are trimmed in local copies, since the trimming writes into its argument and would
// otherwise alter the row or the session's user name.
bool SameName(const char *stored, const char *name)
{
    char a[kNameSize];
    char b[kNameSize];
    CopyText(a, sizeof a, stored);
    CopyText(b, sizeof b, name);
    return QRV_StrICmp(TrimInPlace(a), TrimInPlace(b)) == 0;
}

// The row as read, kept whole so that the write can hand back the manager, owner and allowadmin it
// does not mean to change.
struct GroupRow {
    int64_t row = 0;
    char manager[kNameSize] = "";
    char owner[kNameSize] = "";
    char locked = 0;
    char lockedby[kNameSize] = "";
    char allowadmin[kNameSize] = "";
};

// False covers both a database directory that could not be entered and a group that was not found;
// the callers answer both with one message.
bool ReadGroup(VELQUOR_OBJECT *obj, const char *group, GroupRow *row)
{
    if (!GoToDatabaseDir(obj))
        return false;
    row->row = FindGroup(obj, group, row->manager, row->owner, &row->locked, row->lockedby, row->allowadmin);
    return row->row > 0;
}

// Steps 2 to 4 of both executors: the letter, a manager's own group, the
// group-rights rule.
bool MayChangeGroupLock(VELQUOR_OBJECT *obj, const GroupRow &row, int operation, const char *letter_message,
                        const char *manager_message)
{
    // The parser has made this test already, but the executors can also be called directly.
    if (!HasGroupLockLetter(obj->privilege)) {
        Refuse(obj, letter_message);
        return false;
    }
    // Only manager letters are held to the manager column: with 'm', user "bob" is refused here
    // when the row names "ann". S and A go straight on to the group-rights rule.
    if (IsManagerLetter(obj->privilege) && !SameName(row.manager, obj->user_name)) {
        Refuse(obj, manager_message);
        return false;
    }
    if (!CheckGroupRights(obj, operation, row.manager, row.owner)) {
        ReportMessage(obj, nullptr, "Authorization failure.", "", kMsgError);
        return false;
    }
    return true;
}

// LOCK|UNLOCK GROUP name ;
int GroupLockStatement(VELQUOR_OBJECT *obj, bool lock)
{
    if (!CheckStatementAllowed(obj))
        return 0;
    // Tested before any token is read, so a session without the letter gets the privilege message
    // even for a malformed statement.
    if (!HasGroupLockLetter(obj->privilege)) {
        Refuse(obj, lock ? kNoLockPrivilege : kNoUnlockPrivilege);
        return 0;
    }
    InitCharClass();
    SetTokenInput(obj, obj->StatementText);
    if (GetStatementToken(obj) != (lock ? LOCK : UNLOCK)) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Unexpected command: %s", obj->locals.TokenText);
        return 0;
    }
    if (GetSqlToken(obj) != GROUP) {
        Refuse(obj, "Keyword 'Group' expected.");
        return 0;
    }
    // Any word names a group: the built-in group "user" is a keyword of the
    // SQL reader and would be refused as no name.
    if (GetPlainToken(obj) != IDENTIFIER) {
        Refuse(obj, "Group name expected.");
        return 0;
    }
    // Copied out because reading the next token replaces the token text.
    char group[kNameSize];
    CopyText(group, sizeof group, obj->locals.TokenText);
    GetSqlToken(obj);
    // The end of the statement is checked before the executor runs, so trailing words leave the
    // row untouched.
    if (!ExpectToken(obj, EndOfStatementSet, nullptr, nullptr))
        return 0;
    if (!(lock ? SetGroupLock(obj, group) : ClearGroupLock(obj, group)))
        return 0;
    ReportMessage(obj, nullptr, lock ? "Lock group successful." : "Unlock group successful.", kTitleSql, kMsgInfo);
    return 1;
}

} // namespace

int SetGroupLock(VELQUOR_OBJECT *obj, const char *group)
{
    GroupRow row;
    if (!ReadGroup(obj, group, &row)) {
        Refuse(obj, kNoLockPrivilege);
        return 0;
    }
    if (!MayChangeGroupLock(obj, row, kGroupLock, kNoLockPrivilege, kNoLockPrivilege))
        return 0;
    const char *by = IsSuperUser(obj) ? "system" : obj->user_name;
    return WriteGroup(obj, group, row.manager, row.owner, "Y", by, row.allowadmin, row.row);
}

int ClearGroupLock(VELQUOR_OBJECT *obj, const char *group)
{
    GroupRow row;
    if (!ReadGroup(obj, group, &row)) {
        Refuse(obj, "Group not found.");
        return 0;
    }
    if (!MayChangeGroupLock(obj, row, kGroupUnlock, "You have no privilege to unlock the group.", kNoUnlockPrivilege))
        return 0;
    return WriteGroup(obj, group, row.manager, row.owner, "N", "", row.allowadmin, row.row);
}

int LockGroupStatement(VELQUOR_OBJECT *obj)
{
    return GroupLockStatement(obj, true);
}

int UnlockGroupStatement(VELQUOR_OBJECT *obj)
{
    return GroupLockStatement(obj, false);
}
