/*
 * Checks a typed name and password against the access table `qvgaccss` and moves the session from
 * one identity to the next. LoginUser drives the login: it finds the row, opens the rights table,
 * asks about withdrawal, ends the old identity, and only then fills the session and copies it to
 * the instance slot. The slot is shared, so it is read and written under InstanceRecordHold. Paths
 * such as "user/..." are relative, so they depend on the thread standing in the database
 * directory. Logout runs the other way, stamping the row while name and password are still set and
 * clearing them afterwards. Rewriting older password forms is a separate entry,
 * MigrateLegacyPassword, which the login here does not call.
 */
#include "security/login.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hooks.h"
#include "core/instance.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "core/user_log.h"
#include "security/access_table.h"
#include "security/admission.h"
#include "security/database_home.h"
#include "security/password_hash.h"
#include "security/rights.h"
#include "security/row_access.h"
#include "security/security_hooks.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/table_object.h"

namespace {

// Tries one open mode and closes the file at once. Mode "r+b" tests for write access without
// creating or truncating the file.
const char *DiagOpen(const char *path, const char *mode)
{
    FILE *fp = CwdOpenFile(path, mode);
    if (fp == nullptr)
        return "FAILS";
    std::fclose(fp);
    return "OPENS";
}

// Strips every trailing CR and LF, so "abc\r\n" and "abc\n" both become "abc". An empty string is
// left alone because n is tested before the index.
void StripLineEnd(char *line)
{
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        line[--n] = '\0';
}

bool IsSuperuserLetter(char letter)
{
    return letter == 's' || letter == 'S';
}

// The verification file must hold the value the session now carries. When
// it still holds an older stored value of the same password (a row upgraded
// at this login, or by an earlier one that could not write the file), its
// password line is replaced; the group line stays as it is. When it holds
// another password, a CHANGE PASSWORD cut short after the row left the file
// it meant to write pending beside it: that file takes its place.
void RefreshVerificationFile(const char *user, const char *password, const char *stored)
{
    // The name becomes both a directory and a file name, so one that fails this test must not
    // reach the path.
    if (!IsSafeTableName(user))
        return;
    char path[kNameSize * 3];
    int n = std::snprintf(path, sizeof path, "user/%s/%s.vf", user, user);
    // snprintf returns the length it needed, so a result equal to the buffer size already means
    // the path was cut. A cut path could name a different file.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return;
    FILE *fp = CwdOpenFile(path, "r");
    if (fp == nullptr)
        return;
    char first[kPasswordSize] = "";
    char group[kNameSize] = "";
    // The first line is the password value and the second the group. A file with one line gives an
    // empty group; an unreadable one leaves read false, so nothing is replaced below.
    bool read = std::fgets(first, sizeof first, fp) != nullptr;
    if (read && std::fgets(group, sizeof group, fp) == nullptr)
        group[0] = '\0';
    std::fclose(fp);
    StripLineEnd(first);
    StripLineEnd(group);
    // Three cases follow. An equal value only has the user's files tightened; a different value
    // that the typed password still proves is rewritten with the group kept; a different value it
    // does not prove leads to the pending file.
    const bool behind = read && !StoredPasswordsEqual(first, stored);
    if (behind && VerifyPassword(password, first)) {
        WriteVerificationFile(user, stored, group);
    } else {
        if (behind)
            TakePendingVerificationFile(user, stored);
        TightenUserFiles(user);
    }
    WipeSecret(first, sizeof first);
}

// The row's userid, trimmed, equals the (trimmed) name exactly.
bool RowHasUser(recordinfo *row, const char *name)
{
    // Only the row's side is trimmed here, so the caller must pass a name it has trimmed already.
    char userid[kNameSize];
    return CopyTrimmedField(row, "userid", userid, sizeof userid) && QRV_StrCmp(userid, name) == 0;
}

// The row's stored value, trimmed, into stored (kPasswordSize bytes), and
// whether the typed password verifies against it.
bool RowHasPassword(recordinfo *row, const char *password, char *stored)
{
    // The value is copied before the password is tested, so stored may hold a row's value even
    // when the answer is false. MatchLoginRow empties it again in that case.
    if (!CopyTrimmedField(row, "pwd", stored, kPasswordSize))
        return false;
    return VerifyPassword(password, stored) == 1;
}

// Makes the session's identity the instance's last login.
void PublishLogin(VELQUOR_OBJECT *obj)
{
    UserSlot *inst = obj->slot;
    if (inst == nullptr)
        return;
    // Taken before the first copy so that the fields change together for whoever takes the same
    // hold, as ForgetSessionIdentity does when it compares and clears them.
    InstanceRecordHold hold;
    CopyText(inst->last_user, sizeof inst->last_user, obj->user_name);
    CopyText(inst->last_password, sizeof inst->last_password, obj->password);
    CopyText(inst->last_login_group, sizeof inst->last_login_group, obj->login_group);
    CopyText(inst->last_user_database, sizeof inst->last_user_database, obj->user_database);
    inst->last_privilege = obj->privilege;
    inst->last_user_number = obj->user_number;
}

} // namespace

int LoginUser(VELQUOR_OBJECT *obj, const char *user, const char *password)
{
    char privilege = 0;
    char manager[kNameSize];
    char group[kNameSize];
    char database[kNameSize];
    char stored[kPasswordSize];
    int known_in_default = 0;
    int64_t row =
        MatchLoginRow(obj, user, password, &privilege, manager, group, database, stored, &known_in_default);
    if (row == 0) {
        WipeSecret(stored, sizeof stored);
        return 0;
    }
    if (!OpenUserRightsTable(obj, user, privilege)) {
        WipeSecret(stored, sizeof stored);
        ReportMessage(obj, nullptr, "Could not open user rights file", kTitleSql, kMsgError);
        return 0;
    }
    // Asked before the session changes hands: a refused user never holds it.
    if (IsLoginRevoked(obj, user, privilege)) {
        WipeSecret(stored, sizeof stored);
        return kLoginRevoked;
    }
    if (obj->user_name[0] != '\0') {
        // The session's transaction is the identity's it replaces: committed
        // under that identity before it goes, or its changes and their
        // statement locks would stay behind with nobody to end them.
        if (obj->slot != nullptr && obj->slot->local_mode == 1)
            CallHook(g_security_hooks.commit_transactions, obj);
        // Must come before the copies below: it needs the old name and password for the logout
        // stamp, and it empties the very fields that are filled next.
        ClearSessionLogin(obj);
    }

    CopyText(obj->user_name, sizeof obj->user_name, user);
    // The stored value, not the typed text, is kept because logout passes it to LookupUser and
    // compares it with the instance's copy.
    CopyText(obj->password, sizeof obj->password, stored);
    CopyText(obj->login_group, sizeof obj->login_group, group);
    CopyText(obj->user_database, sizeof obj->user_database, database);
    obj->privilege = privilege;
    obj->user_number = static_cast<int32_t>(row);
    // Reads the identity from the session, so it has to follow the assignments above.
    PublishLogin(obj);

    // OpenUserRightsTable left the thread in the database directory.
    TightenAccessTable(obj);
    // Superusers are left out; for the one found in "default", row is a plain 1 and names no
    // record to stamp in this database.
    if (!IsSuperuserLetter(privilege)) {
        StampLogin(obj, row);
        RefreshVerificationFile(user, password, stored);
    }
    WipeSecret(stored, sizeof stored);
    return 1;
}

int64_t MatchLoginRow(VELQUOR_OBJECT *obj, const char *user, const char *password, char *privilege, char *manager,
                      char *group, char *database, char *stored, int *known_in_default)
{
    *known_in_default = 0;
    // Emptied first so that the caller holds valid strings even when no row matches.
    manager[0] = group[0] = database[0] = stored[0] = '\0';

    char default_privilege = 0;
    int default_flag = 0;
    // Tried before the session's own table, so the superuser of "default" wins over a local row
    // with the same name and password.
    if (FindDefaultSuperuser(obj, user, password, &default_privilege, &default_flag, stored) > 0) {
        *known_in_default = 1;
        CopyText(manager, kNameSize, "system");
        CopyText(group, kNameSize, "system");
        *privilege = 'S';
        return 1;
    }
    // The name exists in "default" but did not log in there. The caller is told so, and the search
    // goes on in the session's own table.
    if (default_flag)
        *known_in_default = 1;

    TABLEOBJECT *table = OpenTable(obj, "qvgaccss");
    if (table == nullptr) {
        std::fputs("cacnot open login table\n", stdout);
        return 0;
    }
    char name[kNameSize];
    CopyText(name, sizeof name, user);
    TrimInPlace(name);

    int64_t found = 0;
    int64_t live = 0;
    int64_t count = table->RecordCount();
    for (int64_t n = 1; n <= count && found == 0; ++n) {
        recordinfo *row = ReadAnyRow(table, n);
        if (!IsLiveRow(row))
            continue;
        // Only live rows count towards the capacity. With a capacity of 10 and three deleted rows
        // in front, record 13 is still examined as the tenth live row, and a live record 14 ends
        // the search.
        if (++live > g_tunables.user_capacity)
            break;
        // The name is tested first, so passwords are verified only on rows of this user. A wrong
        // password moves on to the next row, since a later one may carry the same name.
        if (!RowHasUser(row, name) || !RowHasPassword(row, password, stored)) {
            stored[0] = '\0';
            continue;
        }
        char letter[8];
        CopyTrimmedField(row, "pwr", letter, sizeof letter);
        *privilege = letter[0];
        CopyTrimmedField(row, "mgrname", manager, kNameSize);
        CopyTrimmedField(row, "group", group, kNameSize);
        CopyTrimmedField(row, "dbname", database, kNameSize);
        // The record number counts deleted rows too; it becomes the session's user number and the
        // row that StampLogin receives.
        found = n;
    }
    CloseDf(table);
    return found;
}

int OpenUserRightsTable(VELQUOR_OBJECT *obj, const char *user, char privilege)
{
    GoToDatabaseDir(obj);
    const char *owner = user;
    // Superusers share one rights table. User "clerk" without that privilege gets
    // "user/clerk/clerk.rht"; with letter 'S' the path is "user/system/system.rht".
    if (IsSuperUser(obj) || privilege == 's' || privilege == 'S')
        owner = "system";
    if (!IsSafeTableName(owner))
        return 0;
    char path[kNameSize * 3];
    int n = std::snprintf(path, sizeof path, "user/%s/%s.rht", owner, owner);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return 0;
    if (std::getenv("ZORQ_LOGIN_DIAG") != nullptr) {
        char cwd[513];
        CwdGetDir(cwd, sizeof cwd);
        std::fprintf(stderr, "[login] OpenUserRightsTable: cwd=[%s]\n", cwd);
        std::fprintf(stderr, "[login] OpenUserRightsTable: path=[%s] fopen(rb)=%s\n", path, DiagOpen(path, "rb"));
        std::fprintf(stderr, "[login] OpenUserRightsTable: fopen(r+b write)=%s\n", DiagOpen(path, "r+b"));
    }
    TABLEOBJECT *table = OpenTableFile(obj, path);
    if (table == nullptr)
        return 0;
    // Opening was the whole test; nothing is read from the table here.
    CloseDf(table);
    return 1;
}

int ClearSessionLogin(VELQUOR_OBJECT *obj)
{
    CallHook(g_core_hooks.ai_session_cleanup, obj);
    // Only a real login is stamped: a user name alone (HELP leaves one
    // behind) is no login and names no row to stamp.
    if (IsSessionLoggedIn(obj)) {
        // A local copy, so what LookupUser writes through the pointer does not touch the session's
        // own letter.
        char privilege = obj->privilege;
        int known_in_default = 0;
        int64_t row = LookupUser(obj, obj->user_name, obj->password, &privilege, &known_in_default);
        // A name known in "default" gets no logout stamp, whatever row was found.
        if (row > 0 && !known_in_default)
            StampLogout(obj, row);
    }
    ForgetSessionIdentity(obj);
    WipeSecret(obj->previous_password, sizeof obj->previous_password);
    obj->previous_user[0] = '\0';
    return 1;
}

void ForgetSessionIdentity(VELQUOR_OBJECT *obj)
{
    UserSlot *inst = obj->slot;
    if (inst != nullptr && IsSessionLoggedIn(obj)) {
        InstanceRecordHold hold;
        // Both name and stored value must match. If another user has logged in since, the slot
        // holds that login and must survive this logout.
        if (QRV_StrCmp(inst->last_user, obj->user_name) == 0 &&
            StoredPasswordsEqual(inst->last_password, obj->password)) {
            inst->last_user[0] = '\0';
            WipeSecret(inst->last_password, sizeof inst->last_password);
            inst->last_group[0] = '\0';
            inst->last_login_group[0] = '\0';
            inst->last_user_database[0] = '\0';
            inst->last_privilege = 0;
            inst->last_user_number = 0;
        }
    }
    // Cleared after the comparison above, which needs these values, and also for a session that
    // has a name but no login.
    obj->user_name[0] = '\0';
    WipeSecret(obj->password, sizeof obj->password);
    obj->group_name[0] = '\0';
    obj->login_group[0] = '\0';
    obj->user_database[0] = '\0';
    obj->privilege = 0;
    obj->user_number = 0;
    obj->superuser_name[0] = '\0';
    WipeSecret(obj->superuser_password, sizeof obj->superuser_password);
}

int MigrateLegacyPassword(VELQUOR_OBJECT *obj, const char *user, const char *password)
{
    int total = UpgradePasswordRows(obj, "qvgaccss", user, password);
    // In "default" itself the first call has already covered this table, so a second pass is
    // skipped.
    if (QRV_StrICmp(obj->database_name, "default") != 0) {
        char path[kNameSize * 2];
        const char *home = SessionDatabaseHome(obj);
        // Without a home the length becomes -1, the second table is skipped, and the first table's
        // count still stands.
        int n = home != nullptr ? std::snprintf(path, sizeof path, "%s/default/qvgaccss", home) : -1;
        if (n > 0 && static_cast<size_t>(n) < sizeof path)
            total += UpgradePasswordRows(obj, path, user, password);
    }
    if (std::getenv("ZORQ_PWDMIG_DIAG") != nullptr)
        std::fprintf(stderr, "[pwdmig] upgraded %d record(s) to SHA-256 for user '%s'\n", total, user);
    return total;
}

int UpgradePasswordRows(VELQUOR_OBJECT *obj, const char *table_path, const char *user, const char *password)
{
    TABLEOBJECT *table = OpenTable(obj, table_path);
    if (table == nullptr)
        return 0;
    char name[kNameSize];
    CopyText(name, sizeof name, user);
    TrimInPlace(name);

    int rewritten = 0;
    char old_value[kPasswordSize];
    char fresh[kSaltedRecordSize];
    int64_t count = table->RecordCount();
    for (int64_t n = 1; n <= count; ++n) {
        recordinfo *row = ReadAnyRow(table, n);
        // Unlike the login search, this neither stops at the first match nor at the user capacity:
        // each live row of the name is considered.
        if (!IsLiveRow(row) || !RowHasUser(row, name))
            continue;
        // Only a row in an older form that the password proves is rewritten:
        // the upgrade needs the right name and password, nothing else.
        if (!CopyTrimmedField(row, "pwd", old_value, sizeof old_value) || IsSaltedPasswordForm(old_value) ||
            !VerifyPassword(password, old_value))
            continue;
        // Ends the loop when no new value can be made; rows saved before that stay rewritten and
        // counted.
        if (!MakeStoredPassword(password, fresh))
            break;
        // A row counts only when the field was accepted and the record saved. Rows already in
        // salted form are skipped above, so repeating the upgrade does not rewrite them.
        if (SetRecordField(table->records, "pwd", fresh) != kSetFieldRefused && SaveRecord(table, table->records))
            ++rewritten;
    }
    WipeSecret(old_value, sizeof old_value);
    WipeSecret(fresh, sizeof fresh);
    CloseDf(table);
    return rewritten;
}
