#include "security/login.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ai/ai_session.h"
#include "core/instance.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "exec/transactions.h"
#include "security/access_table.h"
#include "security/admission.h"
#include "security/database_home.h"
#include "security/db_locks.h"
#include "security/password_hash.h"
#include "security/row_access.h"
#include "sql/lexer.h"
#include "sql/tokens.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/table_object.h"

namespace {

constexpr const char *kNoTitle = "";

// The instance's last-login identity, kept aside while a LOGIN is decided.
struct InstanceLogin {
    char user[kNameSize];
    char password[kPasswordSize];
    char group[32];
    char user_database[kNameSize];
    char privilege;
    int32_t user_number;
};

void SaveInstanceLogin(const UserSlot *inst, InstanceLogin *saved)
{
    CopyText(saved->user, sizeof saved->user, inst->last_user);
    CopyText(saved->password, sizeof saved->password, inst->last_password);
    CopyText(saved->group, sizeof saved->group, inst->last_login_group);
    CopyText(saved->user_database, sizeof saved->user_database, inst->last_user_database);
    saved->privilege = inst->last_privilege;
    saved->user_number = inst->last_user_number;
}

void RestoreInstanceLogin(UserSlot *inst, const InstanceLogin *saved)
{
    CopyText(inst->last_user, sizeof inst->last_user, saved->user);
    CopyText(inst->last_password, sizeof inst->last_password, saved->password);
    CopyText(inst->last_login_group, sizeof inst->last_login_group, saved->group);
    CopyText(inst->last_user_database, sizeof inst->last_user_database, saved->user_database);
    inst->last_privilege = saved->privilege;
    inst->last_user_number = saved->user_number;
}

// The first `limit` characters of the current token.
void TakeTokenText(VELQUOR_OBJECT *obj, int64_t limit, char *out, size_t size)
{
    size_t n = std::strlen(obj->locals.TokenText);
    if (limit >= 0 && n > static_cast<size_t>(limit))
        n = static_cast<size_t>(limit);
    if (n >= size)
        n = size - 1;
    std::memcpy(out, obj->locals.TokenText, n);
    out[n] = '\0';
}

void WipeToken(VELQUOR_OBJECT *obj)
{
    WipeSecret(obj->locals.TokenText, std::strlen(obj->locals.TokenText));
}

const char *DiagOpen(const char *path, const char *mode)
{
    FILE *fp = CwdOpenFile(path, mode);
    if (fp == nullptr)
        return "FAILS";
    std::fclose(fp);
    return "OPENS";
}

void StripLineEnd(char *line)
{
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        line[--n] = '\0';
}

// Rows upgraded in the session's own access table leave the user's
// verification file holding the legacy form, which would refuse every
// statement of the user from then on: its password line follows the rows.
void RefreshVerificationFile(const char *user, const char *legacy, const char *stored)
{
    if (!IsSafeTableName(user))
        return;
    char path[kNameSize * 3];
    int n = std::snprintf(path, sizeof path, "user/%s/%s.vf", user, user);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return;
    FILE *fp = CwdOpenFile(path, "r");
    if (fp == nullptr)
        return;
    char first[kPasswordSize] = "";
    char group[kNameSize] = "";
    bool read = std::fgets(first, sizeof first, fp) != nullptr;
    if (read && std::fgets(group, sizeof group, fp) == nullptr)
        group[0] = '\0';
    std::fclose(fp);
    StripLineEnd(first);
    StripLineEnd(group);
    if (read && QRV_StrCmp(TrimInPlace(first), legacy) == 0) {
        char bytes[kPasswordSize + kNameSize + 4];
        n = std::snprintf(bytes, sizeof bytes, "%s\n%s\n", stored, group);
        if (n > 0 && static_cast<size_t>(n) < sizeof bytes)
            QRV_ReplaceFileAtomic(path, bytes, static_cast<size_t>(n));
        WipeSecret(bytes, sizeof bytes);
    }
    WipeSecret(first, sizeof first);
}

// An access row whose trimmed userid and pwd equal the (trimmed) name and
// stored password exactly. The password read from the row is wiped.
bool RowHasUserAndPassword(recordinfo *row, const char *name, const char *password)
{
    char userid[kNameSize];
    char pwd[kPasswordSize];
    if (!CopyTrimmedField(row, "userid", userid, sizeof userid) || !CopyTrimmedField(row, "pwd", pwd, sizeof pwd))
        return false;
    bool match = QRV_StrCmp(userid, name) == 0 && QRV_StrCmp(pwd, password) == 0;
    WipeSecret(pwd, sizeof pwd);
    return match;
}

} // namespace

int LoginStatement(VELQUOR_OBJECT *obj)
{
    UserSlot *inst = obj->slot;
    InitCharClass();
    SetTokenInput(obj, obj->StatementText);
    if (GetStatementToken(obj) != LOGIN) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Unexpected command: %s", obj->locals.TokenText);
        return 0;
    }
    if (GetLoginToken(obj) != IDENTIFIER) {
        ReportMessage(obj, nullptr, "Username expected", kTitleSql, kMsgError);
        return 0;
    }
    char user[kNameSize];
    TakeTokenText(obj, g_tunables.user_name_limit, user, sizeof user);
    if (GetSqlToken(obj) != COMMA) {
        ReportMessage(obj, nullptr, "',' Expected", kTitleSql, kMsgError);
        return 0;
    }
    if (GetLoginToken(obj) != IDENTIFIER) {
        ReportMessage(obj, nullptr, "Password expected", kTitleSql, kMsgError);
        return 0;
    }
    char password[kPasswordSize];
    TakeTokenText(obj, g_tunables.password_limit, password, sizeof password);
    WipeToken(obj);
    // Whatever follows the password may be the rest of it: the end test names
    // no symbol of it in the status text.
    if (GetSqlToken(obj) != SEMICOLON) {
        WipeSecret(password, sizeof password);
        if (obj->locals.Token == ENDOFSTRING) {
            ExpectToken(obj, EndOfStatementSet, nullptr, nullptr);
        } else {
            WipeToken(obj);
            ReportFormatted(obj, kTitleStore, kMsgError, "Unexpected symbol: '****' around column '%d'",
                            GetTokenColumn(obj));
        }
        return 0;
    }

    char stored[kStoredPasswordSize];
    char legacy[kLegacyPasswordSize];
    HashPassword(password, stored);
    legacy_password_hash(password, legacy);
    WipeSecret(password, sizeof password);

    MigrateLegacyPassword(obj, user, legacy, stored);
    WipeSecret(legacy, sizeof legacy);

    InstanceLogin before;
    SaveInstanceLogin(inst, &before);
    int logged_in = LoginUser(obj, user, stored);
    WipeSecret(stored, sizeof stored);
    if (!logged_in) {
        WipeSecret(&before, sizeof before);
        ReportMessage(obj, nullptr, "Login failed.", kTitleSql, kMsgError);
        return 0;
    }
    if (inst->local_mode == 1)
        CommitTransactions(obj);

    if (!IsSuperUser(obj)) {
        const char *refusal = nullptr;
        if (IsSystemLocked(obj))
            refusal = "System level lock in place. No login allowed.";
        else if (IsDatabaseLocked(obj))
            refusal = "Database locked. No login allowed for this user.";
        if (refusal != nullptr) {
            // A refused login must not leave the user behind in the instance
            // either: statement objects made later would start logged in.
            ClearSessionLogin(obj);
            RestoreInstanceLogin(inst, &before);
            WipeSecret(&before, sizeof before);
            ReportMessage(obj, nullptr, refusal, kNoTitle, kMsgError);
            return 0;
        }
    }
    WipeSecret(&before, sizeof before);
    ReportMessage(obj, nullptr, "Login successful.", kNoTitle, kMsgInfo);
    return 1;
}

int LogoutStatement(VELQUOR_OBJECT *obj)
{
    InitCharClass();
    SetTokenInput(obj, obj->StatementText);
    if (GetStatementToken(obj) != LOGOUT) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Unexpected command: %s", obj->locals.TokenText);
        return 0;
    }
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

int LoginUser(VELQUOR_OBJECT *obj, const char *user, const char *stored_password)
{
    char privilege = 0;
    char manager[kNameSize];
    char group[kNameSize];
    char database[kNameSize];
    int known_in_default = 0;
    int64_t row = MatchLoginRow(obj, user, stored_password, &privilege, manager, group, database, &known_in_default);
    if (row == 0)
        return 0;
    if (!OpenUserRightsTable(obj, user, privilege)) {
        ReportMessage(obj, nullptr, "Could not open user rights file", kTitleSql, kMsgError);
        return 0;
    }
    if (obj->user_name[0] != '\0')
        ClearSessionLogin(obj);

    CopyText(obj->user_name, sizeof obj->user_name, user);
    CopyText(obj->password, sizeof obj->password, stored_password);
    CopyText(obj->login_group, sizeof obj->login_group, group);
    CopyText(obj->user_database, sizeof obj->user_database, database);
    obj->privilege = privilege;
    obj->user_number = static_cast<int32_t>(row);

    UserSlot *inst = obj->slot;
    CopyText(inst->last_user, sizeof inst->last_user, user);
    CopyText(inst->last_password, sizeof inst->last_password, stored_password);
    CopyText(inst->last_login_group, sizeof inst->last_login_group, group);
    CopyText(inst->last_user_database, sizeof inst->last_user_database, database);
    inst->last_privilege = privilege;
    inst->last_user_number = static_cast<int32_t>(row);

    if (privilege != 's' && privilege != 'S')
        StampLogin(obj, row);
    return 1;
}

int64_t MatchLoginRow(VELQUOR_OBJECT *obj, const char *user, const char *stored_password, char *privilege,
                      char *manager, char *group, char *database, int *known_in_default)
{
    *known_in_default = 0;
    manager[0] = group[0] = database[0] = '\0';

    char default_privilege = 0;
    int default_flag = 0;
    if (FindDefaultSuperuser(obj, user, stored_password, &default_privilege, &default_flag) > 0) {
        *known_in_default = 1;
        CopyText(manager, kNameSize, "system");
        CopyText(group, kNameSize, "system");
        *privilege = 'S';
        return 1;
    }
    if (default_flag)
        *known_in_default = 1;

    TABLEOBJECT *table = OpenTable(obj, "qvgaccss");
    if (table == nullptr) {
        std::fputs("cacnot open login table\n", stdout);
        return 0;
    }
    if (obj->slot->storage_messages)
        std::printf("login table user count=%d\n", static_cast<int>(table->RecordCount()));

    char name[kNameSize];
    char wanted_password[kPasswordSize];
    CopyText(name, sizeof name, user);
    CopyText(wanted_password, sizeof wanted_password, stored_password);
    TrimInPlace(name);
    TrimInPlace(wanted_password);

    int64_t found = 0;
    int64_t live = 0;
    int64_t count = table->RecordCount();
    for (int64_t n = 1; n <= count && found == 0; ++n) {
        recordinfo *row = ReadAnyRow(table, n);
        if (!IsLiveRow(row))
            continue;
        if (++live > g_tunables.user_capacity)
            break;
        if (!RowHasUserAndPassword(row, name, wanted_password))
            continue;
        char letter[8];
        CopyTrimmedField(row, "pwr", letter, sizeof letter);
        *privilege = letter[0];
        CopyTrimmedField(row, "mgrname", manager, kNameSize);
        CopyTrimmedField(row, "group", group, kNameSize);
        CopyTrimmedField(row, "dbname", database, kNameSize);
        found = n;
    }
    WipeSecret(wanted_password, sizeof wanted_password);
    CloseDf(table);
    return found;
}

int OpenUserRightsTable(VELQUOR_OBJECT *obj, const char *user, char privilege)
{
    GoToDatabaseDir(obj);
    const char *owner = user;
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
    CloseDf(table);
    return 1;
}

int ClearSessionLogin(VELQUOR_OBJECT *obj)
{
    ai_session_cleanup(obj);
    // Only a real login is stamped: a user name alone (HELP leaves one
    // behind) is no login and names no row to stamp.
    if (IsSessionLoggedIn(obj)) {
        char privilege = obj->privilege;
        int known_in_default = 0;
        int64_t row = LookupUser(obj, obj->user_name, obj->password, &privilege, &known_in_default);
        if (row > 0 && !known_in_default)
            StampLogout(obj, row);
    }
    WipeSecret(obj->password, sizeof obj->password);
    WipeSecret(obj->previous_password, sizeof obj->previous_password);
    obj->user_name[0] = '\0';
    obj->previous_user[0] = '\0';
    obj->login_group[0] = '\0';
    obj->user_database[0] = '\0';
    obj->privilege = 0;
    obj->user_number = 0;
    return 1;
}

int MigrateLegacyPassword(VELQUOR_OBJECT *obj, const char *user, const char *legacy, const char *stored)
{
    int own = UpgradePasswordRows(obj, "qvgaccss", user, legacy, stored);
    if (own > 0)
        RefreshVerificationFile(user, legacy, stored);
    int total = own;
    if (QRV_StrICmp(obj->database_name, "default") != 0) {
        char path[kNameSize * 2];
        const char *home = SessionDatabaseHome(obj);
        int n = home != nullptr ? std::snprintf(path, sizeof path, "%s/default/qvgaccss", home) : -1;
        if (n > 0 && static_cast<size_t>(n) < sizeof path)
            total += UpgradePasswordRows(obj, path, user, legacy, stored);
    }
    if (std::getenv("ZORQ_PWDMIG_DIAG") != nullptr)
        std::fprintf(stderr, "[pwdmig] upgraded %d record(s) to SHA-256 for user '%s'\n", total, user);
    return total;
}

int UpgradePasswordRows(VELQUOR_OBJECT *obj, const char *table_path, const char *user, const char *legacy,
                        const char *stored)
{
    TABLEOBJECT *table = OpenTable(obj, table_path);
    if (table == nullptr)
        return 0;
    char name[kNameSize];
    char old_form[kLegacyPasswordSize];
    CopyText(name, sizeof name, user);
    CopyText(old_form, sizeof old_form, legacy);
    TrimInPlace(name);
    TrimInPlace(old_form);

    int rewritten = 0;
    int64_t count = table->RecordCount();
    for (int64_t n = 1; n <= count; ++n) {
        recordinfo *row = ReadAnyRow(table, n);
        if (!IsLiveRow(row))
            continue;
        if (!RowHasUserAndPassword(row, name, old_form))
            continue;
        if (SetRecordField(table->records, "pwd", stored) != kSetFieldRefused && SaveRecord(table, table->records))
            ++rewritten;
    }
    CloseDf(table);
    return rewritten;
}
