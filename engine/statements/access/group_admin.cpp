/*
 * Carries out the statements that create, drop and rename a group and give it a new manager. They
 * share one path: the words are read up to the end of the statement, the session must be logged
 * in, and the group's row is then looked up and changed through the group table. FindGroup links
 * the steps, since the manager and owner it fills in feed the group-rights rule and the row number
 * it returns picks the row to delete or rewrite. Names are copied out of the session's token
 * buffer straight away, because reading the next token replaces its text.
 */
#include "statements/access/group_admin.h"

#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "security/admission.h"
#include "security/group_table.h"
#include "sql/lexer.h"
#include "sql/tokens.h"
#include "statements/dispatch.h"
#include "statements/statement_words.h"

namespace {

constexpr const char *kNoTitle = "";
constexpr size_t kGroupNameSize = 33;    // a group or manager name: the user-name limit of 32
constexpr size_t kRenameSize = 64;       // CHANGE GROUP NAME keeps 63 characters of each name
constexpr const char *kNotAdministrator =
    "Authorization failure. Must be the superuser or a database administrator ";

// Takes the letter in either case; DROP GROUP and the rename ask it before they touch the group
// table.
bool IsSuperOrAdmin(char letter)
{
    return letter == 'S' || letter == 's' || letter == 'A' || letter == 'a';
}

// The token just read must end the statement.
bool EndsHere(VELQUOR_OBJECT *obj)
{
    // Tests the current token and reads none itself, so a caller must fetch the token behind the
    // last name first; otherwise that name would be judged as the end of the statement.
    return ExpectToken(obj, EndOfStatementSet, nullptr, nullptr) != 0;
}

} // namespace

int AddGroupStatement(VELQUOR_OBJECT *obj)
{
    if (!StartStatement(obj, ADD))
        return 0;
    GetSqlToken(obj);
    if (QRV_StrICmp(obj->locals.TokenText, "group") != 0) {
        ReportMessage(obj, nullptr, "Keyword 'GROUP'   expected", kTitleSql, kMsgError);
        return 0;
    }
    char name[kGroupNameSize];
    GetSqlToken(obj);
    // Keeps at most 32 characters and the terminator. The copy has to come before the comma is
    // read, which overwrites TokenText.
    CopyText(name, sizeof name, obj->locals.TokenText);
    if (GetSqlToken(obj) != COMMA) {
        ReportMessage(obj, nullptr, "',' Expected", kTitleSql, kMsgError);
        return 0;
    }
    if (GetSqlToken(obj) != IDENTIFIER) {
        ReportMessage(obj, nullptr, "Group Manager name expected", kTitleSql, kMsgError);
        return 0;
    }
    char manager[kGroupNameSize];
    CopyText(manager, sizeof manager, obj->locals.TokenText);
    GetSqlToken(obj);
    // Syntax comes first: a malformed statement stops here before the login is looked at.
    if (!EndsHere(obj) || !RequireLoggedIn(obj))
        return 0;
    if (obj->privilege != 'S' && obj->privilege != 'A') {
        ReportMessage(obj, nullptr, kNotAdministrator, kNoTitle, kMsgError);
        return 0;
    }
    // Tested before the row is added, so a name that is already taken ends here and no second row
    // is written for it.
    if (GroupExists(obj, name) != 0) {
        ReportMessage(obj, nullptr, "Group already exist", kNoTitle, kMsgInfo);
        return 0;
    }
    if (AddGroupRow(obj, name, manager) != 1) {
        ReportMessage(obj, nullptr, "Group addition failure.", kNoTitle, kMsgInfo);
        return 0;
    }
    ReportMessage(obj, nullptr, "Group addition successful.", kNoTitle, kMsgInfo);
    return 1;
}

int DropGroupStatement(VELQUOR_OBJECT *obj)
{
    if (!StartStatement(obj, DROP))
        return 0;
    GetPlainToken(obj);
    if (QRV_StrICmp(obj->locals.TokenText, "group") != 0) {
        ReportMessage(obj, nullptr, "Keyword 'GROUP'  expected", kTitleSql, kMsgError);
        return 0;
    }
    char name[kGroupNameSize];
    GetPlainToken(obj);
    CopyText(name, sizeof name, obj->locals.TokenText);
    GetPlainToken(obj);
    if (!EndsHere(obj) || !RequireLoggedIn(obj))
        return 0;
    // The letter first: a session that may drop no group learns nothing of
    // which groups exist.
    if (!IsSuperOrAdmin(obj->privilege)) {
        ReportMessage(obj, nullptr, kNotAdministrator, kNoTitle, kMsgError);
        return 0;
    }
    char manager[kNameSize] = "";
    char owner[kNameSize] = "";
    // Row 0 means no such group. The three null arguments are the lock columns, which a drop has
    // no use for; the rename and the manager change do ask for them.
    int64_t row = FindGroup(obj, name, manager, owner, nullptr, nullptr, nullptr);
    if (row == 0) {
        ReportFormatted(obj, kNoTitle, kMsgError, "Group '%s'  not found.", name);
        return 0;
    }
    // Holds for the superuser too, because it stands before the rights rule. Case is ignored, so
    // Admin is refused like admin.
    if (QRV_StrICmp(name, "admin") == 0 || QRV_StrICmp(name, "user") == 0) {
        ReportMessage(obj, nullptr, "Group 'admin' and group 'user' cannot be dropped", kNoTitle, kMsgError);
        return 0;
    }
    // Having the right letter is not enough: the rule also weighs the manager and owner just read
    // from this group's row.
    if (!CheckGroupRights(obj, kGroupDrop, manager, owner)) {
        ReportMessage(obj, nullptr, "Authorization failure.", kNoTitle, kMsgError);
        return 0;
    }
    if (DeleteGroupRow(obj, row) != 1) {
        ReportMessage(obj, nullptr, "Can't drop group.", kTitleSql, kMsgError);
        return 0;
    }
    ReportMessage(obj, nullptr, "Drop group successful.", kTitleSql, kMsgError);
    return 1;
}

int ChangeGroupName(VELQUOR_OBJECT *obj)
{
    char old_name[kRenameSize];
    char new_name[kRenameSize];
    GetSqlToken(obj);
    CopyText(old_name, sizeof old_name, obj->locals.TokenText);
    GetSqlToken(obj);
    CopyText(new_name, sizeof new_name, obj->locals.TokenText);
    GetSqlToken(obj);
    if (!EndsHere(obj) || !RequireLoggedIn(obj))
        return 0;
    char manager[kNameSize] = "";
    char owner[kNameSize] = "";
    char locked = 'N';
    char lockedby[kNameSize] = "";
    char allowadmin[kNameSize] = "";
    // Comes before the lookup, so a session without the letter gets the same refusal whether or
    // not the old name exists.
    if (!IsSuperOrAdmin(obj->privilege)) {
        ReportMessage(obj, nullptr, "Authorization failure", kTitleSql, kMsgError);
        return 0;
    }
    // All columns are fetched although only the name changes. WriteGroup is handed the whole row,
    // so a column not read here would be replaced by the defaults set above.
    int64_t row = FindGroup(obj, old_name, manager, owner, &locked, lockedby, allowadmin);
    if (row == 0)
        return 0;
    if (!CheckGroupRights(obj, kGroupRename, manager, owner)) {
        ReportMessage(obj, nullptr, "Authorization failure.", kNoTitle, kMsgError);
        return 0;
    }
    // WriteGroup takes the flag as text, so the single character gets a terminator: 'N' becomes
    // "N".
    const char locked_text[2] = {locked, '\0'};
    // The row number from FindGroup goes along with the new name, tying the write to the row found
    // under the old one.
    if (WriteGroup(obj, new_name, manager, owner, locked_text, lockedby, allowadmin, row) != 1) {
        ReportMessage(obj, nullptr, "Cannot rename group", kTitleSql, kMsgError);
        return 0;
    }
    ReportMessage(obj, nullptr, "Renaming successful", kTitleSql, kMsgError);
    return 1;
}

int ChangeGroupManager(VELQUOR_OBJECT *obj)
{
    if (GetPlainToken(obj) != IDENTIFIER) {
        ReportMessage(obj, nullptr, "Missing group name", kTitleSql, kMsgError);
        return 0;
    }
    char group[kNameSize];
    CopyText(group, sizeof group, obj->locals.TokenText);
    if (GetPlainToken(obj) != IDENTIFIER) {
        ReportMessage(obj, nullptr, "Missing new manager name", kTitleSql, kMsgError);
        return 0;
    }
    char new_manager[kNameSize];
    CopyText(new_manager, sizeof new_manager, obj->locals.TokenText);
    GetPlainToken(obj);
    if (!EndsHere(obj) || !RequireLoggedIn(obj))
        return 0;
    char manager[kNameSize] = "";
    char owner[kNameSize] = "";
    char locked = 'N';
    char lockedby[kNameSize] = "";
    char allowadmin[kNameSize] = "";
    // The lookup supplies both what the rights rule needs (manager and owner) and what must be
    // written back unchanged (owner and lock columns).
    int64_t row = FindGroup(obj, group, manager, owner, &locked, lockedby, allowadmin);
    // Whether the session may act is known only from the group's owner, so
    // a missing group gets the refusal's answer: a session that owns no such
    // group cannot tell one that exists from one that does not. (The
    // superuser, who may act on every group, is answered silently.)
    if (row == 0) {
        if (!IsSuperUser(obj))
            ReportMessage(obj, nullptr, "Authorization failure.", kNoTitle, kMsgError);
        return 0;
    }
    // Keep this text identical to the one for a missing group above; a different wording would
    // show which groups exist.
    if (!CheckGroupRights(obj, kGroupChangeManager, manager, owner)) {
        ReportMessage(obj, nullptr, "Authorization failure.", kNoTitle, kMsgError);
        return 0;
    }
    const char locked_text[2] = {locked, '\0'};
    // Only the manager gets a new value; owner and lock columns go back as read. Any answer of
    // WriteGroup other than 1 is turned into 0.
    return WriteGroup(obj, group, new_manager, owner, locked_text, lockedby, allowadmin, row) == 1 ? 1 : 0;
}
