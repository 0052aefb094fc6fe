/*
 * Parses the CHANGE statement and carries out its forms by rewriting rows of the access table.
 * ChangeStatement picks a variant by the second word; the variant copies its words out of the
 * lexer's single token buffer, checks the statement's end and calls the executor that does the
 * work. Each executor checks login and whatever rights its form requires, finds the row, then
 * writes it back. ChangeOwnPassword also keeps the verification file, the instance's login and the
 * session in step with the row. Passwords, typed or stored, live in stack buffers that are wiped
 * after use, so a new early return has to consider which buffers are filled by then.
 */
#include "statements/access/change_statement.h"

#include <cstring>

#include "catalog/catalog_rows.h"
#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "security/access_table.h"
#include "security/admission.h"
#include "security/database_home.h"
#include "security/password_hash.h"
#include "security/rights.h"
#include "sql/lexer.h"
#include "sql/tokens.h"
#include "statements/access/group_admin.h"
#include "statements/access/user_admin.h"
#include "statements/statement_words.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/table_object.h"

namespace {

// Opened directly only by ChangeSuperuser, which searches by privilege letter; the other executors
// reach their rows by user name through FindUserAccess.
constexpr const char *kAccessTable = "qvgaccss";
constexpr const char *kNoTitle = "";
constexpr size_t kWordSize = 64;       // user, manager, group and privilege words
constexpr size_t kSecretSize = 300;    // passwords as typed
// The refusal text in CheckNewPasswordLength spells this number out, so the two have to change
// together.
constexpr size_t kMinPasswordLength = 6;

// Reports under the SQL title. It only issues the message; the caller still has to return 0
// itself.
void Refuse(VELQUOR_OBJECT *obj, const char *message)
{
    ReportMessage(obj, nullptr, message, kTitleSql, kMsgError);
}

void RefuseNoTitle(VELQUOR_OBJECT *obj, const char *message)
{
    ReportMessage(obj, nullptr, message, kNoTitle, kMsgError);
}

void ReportNotFound(VELQUOR_OBJECT *obj, const char *user)
{
    ReportFormatted(obj, kNoTitle, kMsgError, "User '%s'  not found.", user);
}

// Reads an IDENTIFIER into out whole (bounded by size), or reports missing.
bool ReadIdentifier(VELQUOR_OBJECT *obj, char *out, size_t size, const char *missing)
{
    // On a token of another kind, out is left untouched, so a caller must not read it after false.
    if (GetSqlToken(obj) != IDENTIFIER) {
        Refuse(obj, missing);
        return false;
    }
    CopyTokenText(obj, -1, out, size);
    return true;
}

// The same for a password: the token's text is wiped once copied.
bool ReadSecretIdentifier(VELQUOR_OBJECT *obj, char *out, size_t size, const char *missing)
{
    bool ok = ReadIdentifier(obj, out, size, missing);
    // The wipe runs on failure too: a word refused for its kind may still be what the user typed
    // as a password.
    WipeTokenText(obj);
    return ok;
}

// A user's row as FindUserAccess gives it, values trimmed.
struct UserRow {
    // Record number in the access table, counted from 1. It is handed back on update or delete so
    // that exactly the row that was read is the one changed.
    int64_t row;
    char letter;
    char password[kPasswordSize];
    char manager[kNameSize];
    char group[kNameSize];
};

// Looks the user up and fills the whole struct, the stored password included. After success the
// caller holds that password and must end with WipeRow, directly or through RewriteUserRow.
bool FindRow(VELQUOR_OBJECT *obj, const char *user, UserRow *out)
{
    // Cleared first, so that a lookup that finds nothing still leaves terminated strings for the
    // trimming below and a letter that matches no privilege.
    out->letter = 0;
    out->password[0] = out->manager[0] = out->group[0] = '\0';
    out->row = FindUserAccess(obj, user, &out->letter, out->password, out->manager, out->group, nullptr);
    TrimInPlace(out->password);
    TrimInPlace(out->manager);
    TrimInPlace(out->group);
    return out->row > 0;
}

// Clears the password alone. ChangeOwnPassword and ChangeAdministrator go on reading the letter,
// manager, group and row number after this call, so wiping the whole struct would break them.
void WipeRow(UserRow *row)
{
    WipeSecret(row->password, sizeof row->password);
}

// The row of a user whose privilege, manager or group a statement changes;
// false after "User '%s'  not found.".
bool FindRowToChange(VELQUOR_OBJECT *obj, const char *user, UserRow *row)
{
    if (FindRow(obj, user, row))
        return true;
    ReportNotFound(obj, user);
    return false;
}

// Writes the user's row back with the privilege, manager and group given
// (its stored password kept) and wipes the password read with it; 1, or 0
// after "User info set failure".
int RewriteUserRow(VELQUOR_OBJECT *obj, const char *user, UserRow *row, const char *privilege,
                   const char *manager, const char *group)
{
    // The arguments may point into *row itself, as row.manager and row.group do, so the wipe has
    // to wait until the update is done.
    const bool written = UpdateUserRow(obj, user, row->password, privilege, manager, group, row->row, nullptr) != 0;
    if (!written)
        RefuseNoTitle(obj, "User info set failure");
    WipeRow(row);
    return written ? 1 : 0;
}

// The password length rule of CHANGE PASSWORD and CHANGE SUPERUSER.
bool CheckNewPasswordLength(VELQUOR_OBJECT *obj, const char *password)
{
    // Five characters are refused and six pass. With a limit of 24, 24 characters pass and 25 are
    // refused.
    size_t n = std::strlen(password);
    if (n < kMinPasswordLength) {
        Refuse(obj, "Password must be at least 6 characters long.");
        return false;
    }
    // A limit of zero or below switches the upper bound off; testing it first also keeps a
    // negative value from becoming a huge size_t in the cast.
    if (g_tunables.password_limit > 0 && n > static_cast<size_t>(g_tunables.password_limit)) {
        Refuse(obj, "Password cannot exceed 24 characters.");
        return false;
    }
    return true;
}

// CHANGE USER PRIVILEGE user letter. Each word is copied before the next GetSqlToken, which
// replaces the token text.
int ChangeUserVariant(VELQUOR_OBJECT *obj)
{
    GetSqlToken(obj);
    if (!TokenIs(obj, "privilege")) {
        Refuse(obj, "Missing keyword 'privilege'");
        return 0;
    }
    char user[kWordSize];
    GetSqlToken(obj);
    CopyTokenText(obj, -1, user, sizeof user);
    char letter[kWordSize];
    GetSqlToken(obj);
    CopyTokenText(obj, -1, letter, sizeof letter);
    // The whole word is compared, in any case: "m" and "M" pass, "mgr" does not. 'S' is not
    // accepted, so this form cannot make a second superuser.
    if (QRV_StrICmp(letter, "o") != 0 && QRV_StrICmp(letter, "m") != 0 && QRV_StrICmp(letter, "a") != 0) {
        Refuse(obj, "Missing user privilege 'O' or 'M' or 'A'");
        return 0;
    }
    if (!ExpectEnd(obj))
        return 0;
    return ChangeUserPrivilege(obj, user, letter);
}

// CHANGE MANAGER user manager. The new manager's name is passed on as read, without a lookup here
// or in ChangeUserManager.
int ChangeManagerVariant(VELQUOR_OBJECT *obj)
{
    char user[kWordSize];
    if (!ReadIdentifier(obj, user, sizeof user, "Missing user name"))
        return 0;
    char manager[kWordSize];
    GetSqlToken(obj);
    CopyTokenText(obj, -1, manager, sizeof manager);
    if (!ExpectEnd(obj))
        return 0;
    return ChangeUserManager(obj, user, manager);
}

// CHANGE ADMINISTRATOR old-name new-name password.
int ChangeAdministratorVariant(VELQUOR_OBJECT *obj)
{
    char administrator[kWordSize];
    char new_name[kWordSize];
    char password[kSecretSize];
    // The reads run left to right and stop at the first failure. The password comes last and its
    // buffer is filled only on success, so the early return has nothing to wipe.
    if (!ReadIdentifier(obj, administrator, sizeof administrator, "Missing administrator name") ||
        !ReadIdentifier(obj, new_name, sizeof new_name, "Missing new administrator name") ||
        !ReadSecretIdentifier(obj, password, sizeof password, "Missing new administrator password"))
        return 0;
    int result = ExpectEndAfterSecret(obj) ? ChangeAdministrator(obj, administrator, new_name, password) : 0;
    WipeSecret(password, sizeof password);
    return result;
}

// CHANGE PASSWORD password. The kind of the token is not tested here; a word that is too short is
// turned away by the length rule in ChangeOwnPassword.
int ChangePasswordVariant(VELQUOR_OBJECT *obj)
{
    char password[kSecretSize];
    GetSqlToken(obj);
    CopyTokenText(obj, -1, password, sizeof password);
    WipeTokenText(obj);
    // The executor runs only when the statement ends properly, and both outcomes fall through to
    // the wipe below.
    int result = ExpectEndAfterSecret(obj) ? ChangeOwnPassword(obj, password) : 0;
    WipeSecret(password, sizeof password);
    return result;
}

// CHANGE SUPERUSER new-name password. The present superuser is not named, because ChangeSuperuser
// finds the row by its letter.
int ChangeSuperuserVariant(VELQUOR_OBJECT *obj)
{
    char new_name[kWordSize];
    char password[kSecretSize];
    if (!ReadIdentifier(obj, new_name, sizeof new_name, "Missing new superuser name") ||
        !ReadSecretIdentifier(obj, password, sizeof password, "Missing new superuser password"))
        return 0;
    int result = ExpectEndAfterSecret(obj) ? ChangeSuperuser(obj, new_name, password) : 0;
    WipeSecret(password, sizeof password);
    return result;
}

// CHANGE GROUP user newgroup; the user word has been read.
int ChangeGroupVariant(VELQUOR_OBJECT *obj)
{
    char user[kWordSize];
    CopyTokenText(obj, -1, user, sizeof user);
    if (GetPlainToken(obj) != IDENTIFIER) {
        Refuse(obj, "Missing new group name");
        return 0;
    }
    char group[kWordSize];
    CopyTokenText(obj, -1, group, sizeof group);
    if (!ExpectEnd(obj))
        return 0;
    return ChangeUserGroup(obj, user, group);
}

} // namespace

// Checks the first word and the revocation, then dispatches on the second word. A session with no
// user name skips the revocation test and is stopped later by RequireLoggedIn in the executor.
int ChangeStatement(VELQUOR_OBJECT *obj)
{
    if (!StartStatement(obj, change))
        return 0;
    // REVOKE CHANGE withdraws every form of the statement from its user.
    if (obj->user_name[0] != '\0' && !IsSuperUser(obj) && IsChangeRevoked(obj)) {
        Refuse(obj, "Change permission denied");
        return 0;
    }
    GetSqlToken(obj);
    int result = 0;
    if (TokenIs(obj, "password")) {
        result = ChangePasswordVariant(obj);
    } else if (TokenIs(obj, "user")) {
        result = ChangeUserVariant(obj);
    } else if (TokenIs(obj, "manager")) {
        result = ChangeManagerVariant(obj);
    } else if (TokenIs(obj, "administrator")) {
        result = ChangeAdministratorVariant(obj);
    } else if (TokenIs(obj, "superuser")) {
        result = ChangeSuperuserVariant(obj);
    } else if (TokenIs(obj, "group")) {
        // This word is either a keyword or already the user: CHANGE GROUP NAME goes to the group
        // statements, while CHANGE GROUP ann staff leaves "ann" as the current token for
        // ChangeGroupVariant to copy.
        GetSqlToken(obj);
        // The group's own forms answer for themselves.
        if (TokenIs(obj, "name"))
            return ChangeGroupName(obj);
        if (TokenIs(obj, "manager"))
            return ChangeGroupManager(obj);
        result = ChangeGroupVariant(obj);
    } else {
        Refuse(obj, "Keyword 'password' or 'user' or 'manager' or 'administrator' or 'group' or 'superuser' "
                    "expected.");
        return 0;
    }
    if (!result)
        return 0;
    // Reached by the variants that set result. The two group forms returned earlier, and a direct
    // call to an executor does not pass here, so neither gets this message.
    Refuse(obj, "Change command successful");
    return 1;
}

// Replaces the session user's own password in a fixed order: pending verification file, access
// row, instance login, session, then the pending file takes effect. A failure up to the row update
// leaves the old password in force everywhere.
int ChangeOwnPassword(VELQUOR_OBJECT *obj, const char *new_password)
{
    if (!RequireLoggedIn(obj))
        return 0;
    if (!CheckNewPasswordLength(obj, new_password))
        return 0;
    UserRow row;
    if (!FindRow(obj, obj->user_name, &row)) {
        // A login without a row of its own (the host's built-in identity, a
        // user dropped meanwhile) has no password here to change: say so.
        WipeRow(&row);
        ReportNotFound(obj, obj->user_name);
        return 0;
    }
    // UpdateUserRow takes the privilege as a string, so the single letter is given a terminator.
    // Letter, manager and group are written back as read; only the password differs.
    char letter[2] = {row.letter, '\0'};
    char stored[kSaltedRecordSize];
    WipeRow(&row);
    if (!MakeNewStoredPassword(obj, new_password, stored))
        return 0;
    // The superuser's session is never compared with a verification file,
    // and a superuser named otherwise than "system" has none under its name.
    const bool verified = row.letter != 'S' && row.letter != 's';
    // The file the change ends with goes first, beside the current one: the
    // next login finishes a change that a kill cut short after the row.
    if (verified && !WritePendingVerificationFile(obj->user_name, stored, row.group)) {
        WipeSecret(stored, sizeof stored);
        return 0;
    }
    // When the row cannot be written, the pending file is dropped again, since it holds a password
    // that never came into force.
    if (UpdateUserRow(obj, obj->user_name, stored, letter, row.manager, row.group, row.row, nullptr) == 0) {
        if (verified)
            DropPendingVerificationFile(obj->user_name);
        WipeSecret(stored, sizeof stored);
        return 0;
    }
    // Statement objects made later start from the instance's login: it must
    // carry the new password as well, or they would no longer match the
    // user's verification file.
    UserSlot *inst = obj->slot;
    if (inst != nullptr) {
        InstanceRecordHold hold;
        // Only a login that is still this user with the old password is updated; one that belongs
        // to somebody else stays. The comparison needs the old value in obj->password, so it must
        // come before the copy into the session below.
        if (QRV_StrCmp(inst->last_user, obj->user_name) == 0 && StoredPasswordsEqual(inst->last_password, obj->password))
            CopyText(inst->last_password, sizeof inst->last_password, stored);
    }
    CopyText(obj->password, sizeof obj->password, stored);

    int result = 1;
    // Row and session already hold the new password here, so a 0 from this step does not mean that
    // the old one still applies.
    if (verified)
        result = TakePendingVerificationFile(obj->user_name, stored) ? 1 : 0;
    WipeSecret(stored, sizeof stored);
    return result;
}

// Sets another user's privilege letter, keeping password, manager and group. The letter is not
// validated here; ChangeUserVariant has limited it to O, M or A.
int ChangeUserPrivilege(VELQUOR_OBJECT *obj, const char *user, const char *privilege)
{
    if (!RequireLoggedIn(obj))
        return 0;
    char letter = obj->privilege;
    // Making an administrator is tested first because it takes more than the general rule below: a
    // session with 'A' may give "m" or "o", but giving "a" stops here.
    if (letter != 'S' && QRV_StrICmp(privilege, "a") == 0) {
        RefuseNoTitle(obj, "Authorization failure. Must be the superuser");
        return 0;
    }
    if (!IsLetterIn(letter, "SAsa")) {
        RefuseNoTitle(obj, "Authorization failure. Must be the superuser or a database administrator");
        return 0;
    }
    UserRow row;
    if (!FindRowToChange(obj, user, &row))
        return 0;
    return RewriteUserRow(obj, user, &row, privilege, row.manager, row.group);
}

// Sets the manager of an ordinary user or a manager, keeping the other values of the row.
int ChangeUserManager(VELQUOR_OBJECT *obj, const char *user, const char *new_manager)
{
    if (!RequireLoggedIn(obj))
        return 0;
    if (!IsLetterIn(obj->privilege, "SA")) {
        RefuseNoTitle(obj, "Authorization failure. Must be the superuser or administrator");
        return 0;
    }
    UserRow row;
    if (!FindRowToChange(obj, user, &row))
        return 0;
    // This rule depends on the target's letter, so it can only follow the lookup. The row has been
    // read by then, and this path does not reach RewriteUserRow, so it wipes the password itself.
    if (row.letter == 'S' || row.letter == 'A') {
        RefuseNoTitle(obj, row.letter == 'S' ? "Superuser's manager cannot be changed"
                                             : "Administrator's manager cannot be changed");
        WipeRow(&row);
        return 0;
    }
    char letter[2] = {row.letter, '\0'};
    return RewriteUserRow(obj, user, &row, letter, new_manager, row.group);
}

// Replaces an administrator by deleting the old row and adding a new one, rather than by editing
// it. Only the new name, the new password and the letter 'A' are passed on; the old manager and
// group are not carried over.
int ChangeAdministrator(VELQUOR_OBJECT *obj, const char *administrator, const char *new_name,
                        const char *new_password)
{
    if (!RequireLoggedIn(obj))
        return 0;
    if (!IsLetterIn(obj->privilege, "sS")) {
        Refuse(obj, "You have no privilege to change the database administrator.");
        return 0;
    }
    // Narrows the test above to the capital letter: 's' passes the first check and is refused
    // here.
    if (obj->privilege != 'S') {
        RefuseNoTitle(obj, "Authorization failure. Must be the superuser");
        return 0;
    }
    UserRow row;
    bool found = FindRow(obj, administrator, &row);
    // Wiped at once, since the old password is not needed again; the letter and row number used
    // below survive the wipe.
    WipeRow(&row);
    if (!found) {
        ReportNotFound(obj, administrator);
        return 0;
    }
    if (row.letter != 'A' && row.letter != 'a') {
        ReportFormatted(obj, kNoTitle, kMsgError, "User '%s'  is not an administrator.", administrator);
        return 0;
    }
    // The new administrator must be addable before the old one goes: a
    // refused addition would otherwise leave the database without him.
    if (QRV_StrICmp(new_name, "system") == 0) {
        Refuse(obj, "'system' cannot be a user. Please choose another username.");
        return 0;
    }
    // A password longer than LOGIN reads could never be typed again.
    char password[kSecretSize];
    CopyText(password, sizeof password, new_password);
    // An overlong password is cut, not refused as in CheckNewPasswordLength: with a limit of 24, a
    // 30-character password is stored as its first 24. The length test also keeps the index inside
    // the buffer.
    if (g_tunables.password_limit > 0 && std::strlen(password) > static_cast<size_t>(g_tunables.password_limit))
        password[g_tunables.password_limit] = '\0';
    // A name in use (in any case) other than the administrator's own.
    if (UserNameInUse(obj, new_name, row.row)) {
        WipeSecret(password, sizeof password);
        ReportFormatted(obj, kTitleSql, kMsgError, "User '%s' already exists!!", new_name);
        return 0;
    }
    char stored[kSaltedRecordSize];
    if (!StoreTypedPassword(obj, password, sizeof password, stored))
        return 0;
    // The old row goes first because the new name may equal the old one. The name and password
    // checks above come before it, so their refusals leave the administrator in place.
    if (!DeleteUser(obj, administrator, row.row)) {
        WipeSecret(stored, sizeof stored);
        ReportFormatted(obj, kTitleSql, kMsgError, "Can't change user. System error '%s' .System error.",
                        administrator);
        return 0;
    }
    int result = AddNewUser(obj, obj->user_name, obj->password, new_name, stored, "A");
    WipeSecret(stored, sizeof stored);
    return result;
}

// Renames the superuser and sets a new password by editing the row in place, so its other fields
// stay as they are. Works only while the session is connected to the default database.
int ChangeSuperuser(VELQUOR_OBJECT *obj, const char *new_name, const char *new_password)
{
    if (!RequireLoggedIn(obj))
        return 0;
    if (!CheckNewPasswordLength(obj, new_password))
        return 0;
    if (QRV_StrICmp(obj->database_name, "default") != 0) {
        Refuse(obj, "Please connect to default database.");
        return 0;
    }
    if (!IsLetterIn(obj->privilege, "sS")) {
        Refuse(obj, "You have no privilege to change the superuser");
        return 0;
    }
    TABLEOBJECT *table = OpenTable(obj, kAccessTable);
    if (table == nullptr) {
        RefuseNoTitle(obj, "Error opening user file");
        return 0;
    }
    int64_t count = table->RecordCount();
    // Record numbers run from 1 to count inclusive. Rows that are not live are skipped, and the
    // first live one with letter 's' or 'S' is taken; each path after that match returns.
    for (int64_t n = 1; n <= count; ++n) {
        recordinfo *list = ReadCatalogRow(table, n);
        if (!IsCatalogRowLive(list))
            continue;
        char letter = CatalogFieldLetter(list, "pwr");
        if (letter != 's' && letter != 'S')
            continue;
        // The table is closed before the name search and the hashing, so their early returns have
        // no table to release. Only the row number n is carried over to the second opening.
        CloseDf(table);
        // The new name must not be another user's, in any case: two rows of
        // one name would share that user's directory.
        if (UserNameInUse(obj, new_name, n)) {
            ReportFormatted(obj, kTitleSql, kMsgError, "User '%s' already exists!!", new_name);
            return 0;
        }
        char stored[kSaltedRecordSize];
        if (!MakeNewStoredPassword(obj, new_password, stored))
            return 0;
        table = OpenTable(obj, kAccessTable);
        // Read afresh, because the earlier list belonged to the table that was closed.
        list = table != nullptr ? ReadCatalogRow(table, n) : nullptr;
        // The chain stops at the first failure, so the record is saved only after both name and
        // password were set; a half-changed row is not written.
        bool ok = IsCatalogRowLive(list) && SetRecordField(list, "userid", new_name) != 0 &&
                  SetRecordField(list, "pwd", stored) != 0 && SaveCurrentRecord(table) != 0;
        WipeSecret(stored, sizeof stored);
        if (table != nullptr)
            CloseDf(table);
        if (!ok)
            RefuseNoTitle(obj, "User info set failure");
        return ok ? 1 : 0;
    }
    // Reached only when no live row carries the superuser's letter; the table is still open from
    // the first opening.
    CloseDf(table);
    RefuseNoTitle(obj, "No superuser found.");
    return 0;
}

// Moves a user to another group, keeping password, letter and manager. Unlike ChangeUserManager it
// does not test the target's letter, and the new group's name is written without a lookup here.
int ChangeUserGroup(VELQUOR_OBJECT *obj, const char *user, const char *new_group)
{
    if (!RequireLoggedIn(obj))
        return 0;
    if (!IsLetterIn(obj->privilege, "SA")) {
        RefuseNoTitle(obj, "Authorization failure. Must be the superuser or a database administrator");
        return 0;
    }
    UserRow row;
    if (!FindRowToChange(obj, user, &row))
        return 0;
    char letter[2] = {row.letter, '\0'};
    return RewriteUserRow(obj, user, &row, letter, row.manager, new_group);
}
