#include "security/access_table.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "catalog/catalog_rows.h"
#include "core/engine_log.h"
#include "core/instance.h"
#include "core/platform/dir_tree.h"
#include "core/platform/file_lock.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "security/database_home.h"
#include "security/password_hash.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_list.h"
#include "store/table_object.h"
#include "store/table_restructure.h"
#include "core/trim.h"

namespace {

constexpr const char *kAccessTable = "qvgaccss";
constexpr const char *kDefaultAdminPassword = "tolvibe";
constexpr const char *kSuperuserDirectory = "system";

constexpr SystemFieldDef kAccessFields[] = {
    {"lastname", 'c', 34, 'y', 0, nullptr},    {"firstname", 'c', 34, 'y', 0, nullptr},
    {"contactinfo", 'c', 255, 'y', 0, nullptr}, {"userid", 'c', 34, 'y', 0, nullptr},
    {"pwd", 'T', 300, 'y', 0, nullptr},        {"pwr", 'c', 1, 'y', 0, nullptr},
    {"mgrname", 'c', 34, 'y', 0, nullptr},     {"logincount", 'n', 20, 'y', 0, nullptr},
    {"logindate", 'd', 8, 'y', 0, nullptr},    {"logintime", 'c', 40, 'y', 0, nullptr},
    {"logoutdate", 'd', 8, 'y', 0, nullptr},   {"logouttime", 'c', 40, 'y', 0, nullptr},
    {"loggedin", 'c', 1, 'y', 0, nullptr},     {"group", 'c', 34, 'y', 0, nullptr},
    {"dbname", 'c', 255, 'y', 0, nullptr},     {"reserved1", 'c', 20, 'y', 0, nullptr},
    {"reserved2", 'c', 20, 'y', 0, nullptr},
};

constexpr SystemFieldDef kRightsFields[] = {
    {"granted", 'c', 20, 'y', 0, nullptr},   {"revoked", 'c', 20, 'y', 0, nullptr},
    {"tablename", 'c', 20, 'y', 0, nullptr}, {"fieldname", 'c', 10, 'y', 0, nullptr},
    {"from", 'n', 16, 'y', 0, nullptr},      {"to", 'n', 16, 'y', 0, nullptr},
};

bool IsSuperuserLetter(char letter)
{
    return letter == 's' || letter == 'S';
}

bool RowIsSuperuser(recordinfo *list)
{
    return IsSuperuserLetter(CatalogFieldLetter(list, "pwr"));
}

// The number in a field's trimmed text; 0 for a blank or malformed one.
int64_t FieldNumber(recordinfo *list, const char *field)
{
    char text[64];
    CatalogFieldTrimmed(list, field, text, sizeof text);
    int64_t value = 0;
    for (const char *p = text; *p >= '0' && *p <= '9'; ++p) {
        if (value > (INT64_MAX - 9) / 10)
            return 0;
        value = value * 10 + (*p - '0');
    }
    return value;
}

// Scans the live rows of an open access table for the first whose userid
// equals the name (trimmed; exactly or without regard to case). Stops with 0
// once more rows than the user capacity were examined.
int64_t FindUserRow(TABLEOBJECT *table, const char *name, bool ignore_case)
{
    int64_t limit = g_tunables.user_capacity > 0 ? g_tunables.user_capacity : 0;
    return FindCatalogRow(table, "userid", name, ignore_case, limit);
}

// The access table of the database "default", a sibling of the session's
// database directory. False when the path does not fit.
bool DefaultAccessTablePath(VELQUOR_OBJECT *obj, char *path, size_t size)
{
    int n = obj->database_root[0] != '\0'
                ? std::snprintf(path, size, "%s/default/%s", obj->database_root, kAccessTable)
                : std::snprintf(path, size, "../default/%s", kAccessTable);
    return n >= 0 && static_cast<size_t>(n) < size;
}

bool InDefaultDatabase(VELQUOR_OBJECT *obj)
{
    return QRV_StrICmp(obj->database_name, "default") == 0;
}

// How the superuser's row of "default" is matched: with a password as typed
// (verified against the row's stored value) or with a stored value (compared
// with it as it stands).
struct PasswordProbe {
    const char *typed;
    const char *stored;
};

// FindDefaultSuperuser and LookupUser's first step. With out_stored, the
// matching row's stored value is copied there (kPasswordSize bytes).
int64_t MatchDefaultSuperuser(VELQUOR_OBJECT *obj, const char *name, PasswordProbe probe, char *privilege,
                              int *known, char *out_stored)
{
    if (known != nullptr)
        *known = 0;
    if (name == nullptr || InDefaultDatabase(obj))
        return 0;
    char path[kNameSize];
    if (!DefaultAccessTablePath(obj, path, sizeof path))
        return 0;
    TABLEOBJECT *table = OpenTable(obj, path);
    if (table == nullptr)
        return 0;
    int64_t row = FindUserRow(table, name, false);
    if (row == 0) {
        CloseDf(table);
        return 0;
    }
    if (known != nullptr)
        *known = 1;
    recordinfo *list = table->records;
    char pwd[kPasswordSize];
    CatalogFieldTrimmed(list, "pwd", pwd, sizeof pwd);
    bool match = RowIsSuperuser(list);
    if (match && probe.typed != nullptr)
        match = VerifyPassword(probe.typed, pwd) == 1;
    else if (match)
        match = StoredPasswordsEqual(probe.stored, pwd);
    CloseDf(table);
    if (match && out_stored != nullptr)
        CopyText(out_stored, kPasswordSize, pwd);
    WipeSecret(pwd, sizeof pwd);
    if (!match)
        return 0;
    if (privilege != nullptr)
        *privilege = 'S';
    return row;
}

// user/<name>, user/<name>/<name>.rht and user/<name>/<name>.vf. False when
// the name would leave the directory user or a path does not fit.
bool UserFilePaths(const char *name, char *dir, char *rights, char *verification, size_t size)
{
    if (!IsSafeTableName(name))
        return false;
    int n1 = std::snprintf(dir, size, "user/%s", name);
    int n2 = std::snprintf(rights, size, "user/%s/%s.rht", name, name);
    int n3 = std::snprintf(verification, size, "user/%s/%s.vf", name, name);
    return n1 >= 0 && n2 >= 0 && n3 >= 0 && static_cast<size_t>(n1) < size && static_cast<size_t>(n2) < size &&
           static_cast<size_t>(n3) < size;
}

// True when a live row of the open access table other than except_row (0:
// none) holds the name without regard to case. The scan stops, as the
// look-ups do, after the user capacity's number of live rows.
bool TableHoldsName(TABLEOBJECT *table, const char *name, int64_t except_row)
{
    int64_t limit = g_tunables.user_capacity > 0 ? g_tunables.user_capacity : 0;
    int64_t live = 0;
    int64_t count = table->RecordCount();
    for (int64_t n = 1; n <= count; ++n) {
        recordinfo *list = ReadCatalogRow(table, n);
        if (!IsCatalogRowLive(list))
            continue;
        if (limit > 0 && ++live > limit)
            return false;
        if (n != except_row && CatalogFieldEquals(list, "userid", name, true))
            return true;
    }
    return false;
}

// True when the thread's directory holds an entry spelt exactly as name.
bool HasExactEntry(const char *name)
{
    std::vector<std::string> entries;
    if (QRV_ListDirectory(".", entries) != 0)
        return false;
    for (const std::string &entry : entries) {
        if (entry == name)
            return true;
    }
    return false;
}

int Stamp(VELQUOR_OBJECT *obj, int64_t row, bool login)
{
    char stored_time[9];
    char stored_date[9];
    CatalogTimeNow(stored_time);
    CatalogDateNow(stored_date);

    TABLEOBJECT *table = OpenTable(obj, kAccessTable);
    if (table == nullptr)
        return 0;
    recordinfo *list = ReadCatalogRow(table, row);
    bool ok = list != nullptr;
    if (ok && login) {
        char count[32];
        std::snprintf(count, sizeof count, "%lld", static_cast<long long>(FieldNumber(list, "logincount") + 1));
        ok = SetRecordField(list, "logintime", stored_time) != 0 && SetRecordField(list, "logindate", stored_date) != 0 &&
             SetRecordField(list, "logincount", count) != 0 && SetRecordField(list, "loggedin", "y") != 0;
    } else if (ok) {
        ok = SetRecordField(list, "logouttime", stored_time) != 0 &&
             SetRecordField(list, "logoutdate", stored_date) != 0 && SetRecordField(list, "loggedin", "n") != 0;
    }
    if (ok)
        ok = SaveCurrentRecord(table) != 0;
    CloseDf(table);
    return ok ? 1 : 0;
}

} // namespace

const char *BuiltInAdminPassword()
{
    const char *value = std::getenv("CORVADB_ADMIN_PASSWORD");
    return (value != nullptr && value[0] != '\0') ? value : kDefaultAdminPassword;
}

TABLEOBJECT *CreateAccessTable(VELQUOR_OBJECT *obj)
{
    TABLEOBJECT *table = CreateSystemTable(obj, kAccessTable, kAccessFields, std::size(kAccessFields),
                                           "Can't create  'User system table'.", "Can't add to access table");
    if (table == nullptr)
        return nullptr;
    // The table holds password hashes: nobody but the owner reads it, from
    // before its first row is written.
    TightenAccessTable(obj);

    char stored[kSaltedRecordSize];
    if (!MakeStoredPassword(BuiltInAdminPassword(), stored)) {
        ReportMessage(obj, nullptr, "Can't add to access table", kTitleSql, kMsgError);
        CloseDf(table);
        return nullptr;
    }
    recordinfo *list = table->records;
    ResetRecordList(list);
    SetRecordField(list, "firstname", kBuiltInAdminName);
    SetRecordField(list, "userid", kBuiltInAdminName);
    SetRecordField(list, "pwd", stored);
    SetRecordField(list, "pwr", "A");
    SetRecordField(list, "mgrname", "system");
    SetRecordField(list, "group", kBuiltInAdminGroup);
    SetRecordField(list, "dbname", obj->database_name);
    if (AddCurrentRecord(table) == 0) {
        WipeSecret(stored, sizeof stored);
        ReportMessage(obj, nullptr, "Can't add to access table", kTitleSql, kMsgError);
        CloseDf(table);
        return nullptr;
    }
    CreateUserFiles(obj, kBuiltInAdminName, stored, kBuiltInAdminGroup);
    // The superuser's files get a value of their own: the same password
    // never gives the same stored value twice.
    if (MakeStoredPassword(BuiltInAdminPassword(), stored))
        CreateUserFiles(obj, kSuperuserDirectory, stored, "system");
    WipeSecret(stored, sizeof stored);
    return table;
}

int CreateUserFiles(VELQUOR_OBJECT *obj, const char *name, const char *stored_password, const char *group)
{
    if (!GoToDatabaseDir(obj))
        return 0;
    char user_dir[kNameSize];
    char rights[kNameSize];
    char verification[kNameSize];
    // A name that would leave the directory user, or a path that would be cut,
    // is refused before anything is made.
    if (!UserFilePaths(name, user_dir, rights, verification, sizeof user_dir)) {
        char shown[kNameSize];
        std::snprintf(shown, sizeof shown, "user/%s", name != nullptr ? name : "");
        ReportFormatted(obj, kTitleSql, kMsgError, "Can't create user directory '%s'", shown);
        return 0;
    }

    TABLEOBJECT *existing = OpenTable(obj, rights);
    if (existing != nullptr) {
        CloseDf(existing);
        // Files made before they were kept private become so now.
        QRV_RestrictToOwner(user_dir);
        QRV_RestrictToOwner(verification);
        return 1;
    }
    // A directory left by an earlier step (a dump directory, a half-made
    // user) is taken as it is.
    if (QRV_EnsureDir(user_dir) != 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Can't create user directory '%s'", user_dir);
        return 0;
    }
    // The directory holds the verification file: only its owner enters it.
    QRV_RestrictToOwner(user_dir);
    if (QRV_ChangeDir(obj, user_dir) != 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Can't go to  user directory '%s'", user_dir);
        return 0;
    }
    if (QRV_EnsureDir("cursor") != 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Can't create user cursor directory '%s'", user_dir);
        return 0;
    }
    if (QRV_ChangeDir(obj, obj->database_dir) != 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Can't come back to db directory '%s'", obj->database_dir);
        return 0;
    }
    TABLEOBJECT *table = CreateSystemTable(obj, rights, kRightsFields, std::size(kRightsFields), nullptr, nullptr);
    if (table == nullptr) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Can't create user info file '%s'", rights);
        return 0;
    }
    CloseDf(table);
    return WriteVerificationFile(name, stored_password, group);
}

namespace {

constexpr char kPendingSuffix[] = ".new";

// user/<user>/<user>.vf, or the pending file beside it.
bool VerificationPaths(const char *user, bool pending, char *user_dir, char *verification, size_t size)
{
    char rights[kNameSize];
    if (size > sizeof rights || !UserFilePaths(user, user_dir, rights, verification, size))
        return false;
    if (!pending)
        return true;
    if (std::strlen(verification) + sizeof kPendingSuffix > size)
        return false;
    AppendText(verification, size, kPendingSuffix);
    return true;
}

int WriteVerificationTo(const char *user, bool pending, const char *stored_password, const char *group)
{
    char user_dir[kNameSize];
    char verification[kNameSize];
    if (!VerificationPaths(user, pending, user_dir, verification, sizeof user_dir))
        return 0;
    char bytes[kPasswordSize + kNameSize + 4];
    int n = std::snprintf(bytes, sizeof bytes, "%s\n%s\n", stored_password != nullptr ? stored_password : "",
                          group != nullptr ? group : "");
    int written = 0;
    if (n > 0 && static_cast<size_t>(n) < sizeof bytes) {
        // The file is replaced whole, inside a directory only its owner
        // enters, and is itself readable by the owner alone.
        QRV_RestrictToOwner(user_dir);
        written = QRV_ReplaceFileAtomic(verification, bytes, static_cast<size_t>(n)) == 0 ? 1 : 0;
        if (written && QRV_RestrictToOwner(verification) != 0)
            written = 0;
    }
    WipeSecret(bytes, sizeof bytes);
    return written;
}

}  // namespace

int WriteVerificationFile(const char *user, const char *stored_password, const char *group)
{
    return WriteVerificationTo(user, false, stored_password, group);
}

int WritePendingVerificationFile(const char *user, const char *stored_password, const char *group)
{
    return WriteVerificationTo(user, true, stored_password, group);
}

bool TakePendingVerificationFile(const char *user, const char *stored_password)
{
    char user_dir[kNameSize];
    char pending[kNameSize];
    char verification[kNameSize];
    if (stored_password == nullptr || !VerificationPaths(user, true, user_dir, pending, sizeof user_dir) ||
        !VerificationPaths(user, false, user_dir, verification, sizeof user_dir))
        return false;
    FILE *fp = CwdOpenFile(pending, "r");
    if (fp == nullptr)
        return false;
    char first[kPasswordSize] = "";
    const bool read = std::fgets(first, sizeof first, fp) != nullptr;
    std::fclose(fp);
    size_t length = std::strlen(first);
    if (length > 0 && first[length - 1] == '\n')
        first[--length] = '\0';
    const bool taken = read && StoredPasswordsEqual(first, stored_password) &&
                       QRV_ReplaceFile(pending, verification) == 0;
    WipeSecret(first, sizeof first);
    if (!taken)
        CwdRemoveFile(pending);
    return taken;
}

void DropPendingVerificationFile(const char *user)
{
    char user_dir[kNameSize];
    char pending[kNameSize];
    if (VerificationPaths(user, true, user_dir, pending, sizeof user_dir))
        CwdRemoveFile(pending);
}

void TightenUserFiles(const char *user)
{
    char user_dir[kNameSize];
    char rights[kNameSize];
    char verification[kNameSize];
    if (!UserFilePaths(user, user_dir, rights, verification, sizeof user_dir))
        return;
    QRV_RestrictToOwner(user_dir);
    QRV_RestrictToOwner(verification);
}

void TightenAccessTable(VELQUOR_OBJECT *obj)
{
    QRV_RestrictToOwner(kAccessTable);
    char backup[kNameSize];
    if (MakeBakName(kAccessTable, backup, sizeof backup) && QRV_FileExists(backup))
        QRV_RestrictToOwner(backup);
}

int64_t FindUserAccess(VELQUOR_OBJECT *obj, const char *name, char *privilege, char *password, char *manager,
                       char *group, UserInfoRecord *info)
{
    if (name == nullptr)
        return 0;
    TABLEOBJECT *table = OpenTable(obj, kAccessTable);
    if (table == nullptr)
        return 0;
    // Homes from before user names were one name in any case may hold
    // variants of one name (Clerk and clerk): the row spelt as asked is that
    // user, and only without one does a variant stand for it.
    int64_t row = FindUserRow(table, name, false);
    if (row == 0)
        row = FindUserRow(table, name, true);
    if (row > 0) {
        recordinfo *list = table->records;
        char letter[8];
        CatalogFieldStored(list, "pwr", letter, sizeof letter);
        if (privilege != nullptr)
            *privilege = letter[0];
        if (password != nullptr)
            CatalogFieldStored(list, "pwd", password, kPasswordSize);
        if (manager != nullptr)
            CatalogFieldStored(list, "mgrname", manager, kNameSize);
        if (group != nullptr)
            CatalogFieldStored(list, "group", group, kNameSize);
        if (info != nullptr) {
            CatalogFieldStored(list, "userid", info->user_name, sizeof info->user_name);
            CatalogFieldStored(list, "firstname", info->first_name, sizeof info->first_name);
            CatalogFieldStored(list, "lastname", info->last_name, sizeof info->last_name);
            CatalogFieldStored(list, "contactinfo", info->contact, sizeof info->contact);
            CatalogFieldStored(list, "pwd", info->password, sizeof info->password);
            CatalogFieldStored(list, "pwr", info->privilege, sizeof info->privilege);
            CatalogFieldStored(list, "mgrname", info->manager, sizeof info->manager);
            CatalogFieldStored(list, "group", info->group, sizeof info->group);
            info->row = row;
        }
    }
    CloseDf(table);
    return row;
}

int64_t FindDefaultSuperuser(VELQUOR_OBJECT *obj, const char *name, const char *password, char *privilege,
                             int *known, char *stored)
{
    if (password == nullptr)
        password = "";
    return MatchDefaultSuperuser(obj, name, PasswordProbe{password, nullptr}, privilege, known, stored);
}

int64_t LookupUser(VELQUOR_OBJECT *obj, const char *name, const char *stored_password, char *privilege, int *known)
{
    if (known != nullptr)
        *known = 0;
    int default_known = 0;
    PasswordProbe probe{nullptr, stored_password != nullptr ? stored_password : ""};
    if (MatchDefaultSuperuser(obj, name, probe, privilege, &default_known, nullptr) > 0) {
        if (known != nullptr)
            *known = 1;
        if (privilege != nullptr)
            *privilege = 'S';
        return 1;
    }
    if (default_known && known != nullptr)
        *known = 1;
    if (name == nullptr)
        return 0;
    TABLEOBJECT *table = OpenTable(obj, kAccessTable);
    if (table == nullptr)
        return 0;
    int64_t row = FindUserRow(table, name, false);
    if (row > 0 && RowIsSuperuser(table->records) && privilege != nullptr)
        *privilege = 'S';
    CloseDf(table);
    return row;
}

bool ListUserNames(VELQUOR_OBJECT *obj, std::vector<std::string> *names)
{
    TABLEOBJECT *table = OpenTable(obj, kAccessTable);
    if (table == nullptr)
        return false;
    const int64_t count = table->RecordCount();
    for (int64_t n = 1; n <= count; ++n) {
        recordinfo *list = ReadCatalogRow(table, n);
        if (!IsCatalogRowLive(list))
            continue;
        char name[kNameSize];
        CatalogFieldTrimmed(list, "userid", name, sizeof name);
        if (name[0] != '\0')
            names->push_back(name);
    }
    CloseDf(table);
    return true;
}

bool UserNameInUse(VELQUOR_OBJECT *obj, const char *name, int64_t except_row)
{
    if (name == nullptr)
        return false;
    // User names are one name whatever their case, as the directories named
    // after them are: a case variant is the same user.
    TABLEOBJECT *table = OpenTable(obj, kAccessTable);
    if (table != nullptr) {
        bool found = TableHoldsName(table, name, except_row);
        CloseDf(table);
        if (found)
            return true;
    }
    if (InDefaultDatabase(obj))
        return false;
    // A name of the database "default" is taken in every other database.
    char path[kNameSize];
    if (!DefaultAccessTablePath(obj, path, sizeof path))
        return false;
    table = OpenTable(obj, path);
    if (table == nullptr)
        return false;
    bool found = FindUserRow(table, name, true) > 0;
    CloseDf(table);
    return found;
}

bool FindSuperuser(VELQUOR_OBJECT *obj)
{
    TABLEOBJECT *table = OpenTable(obj, kAccessTable);
    if (table == nullptr)
        return false;
    bool found = false;
    int64_t count = table->RecordCount();
    for (int64_t n = 1; n <= count && !found; ++n) {
        recordinfo *list = ReadCatalogRow(table, n);
        if (!IsCatalogRowLive(list) || !RowIsSuperuser(list))
            continue;
        CatalogFieldTrimmed(list, "userid", obj->superuser_name, sizeof obj->superuser_name);
        CatalogFieldTrimmed(list, "pwd", obj->superuser_password, sizeof obj->superuser_password);
        found = true;
    }
    CloseDf(table);
    return found;
}

int64_t UpdateUserRow(VELQUOR_OBJECT *obj, const char *name, const char *stored_password, const char *privilege,
                      const char *manager, const char *group, int64_t row, const UserInfoRecord *info)
{
    TABLEOBJECT *table = OpenTable(obj, kAccessTable);
    if (table == nullptr)
        return 0;
    recordinfo *list = ReadCatalogRow(table, row);
    if (!IsCatalogRowLive(list)) {
        CloseDf(table);
        return 0;
    }
    bool ok = SetRecordField(list, "pwd", stored_password) != 0 && SetRecordField(list, "userid", name) != 0 &&
              SetRecordField(list, "pwr", privilege) != 0 && SetRecordField(list, "mgrname", manager) != 0 &&
              SetRecordField(list, "group", group) != 0;
    if (ok && info != nullptr) {
        ok = SetRecordField(list, "contactinfo", info->contact) != 0 &&
             SetRecordField(list, "firstname", info->first_name) != 0 &&
             SetRecordField(list, "lastname", info->last_name) != 0;
    }
    if (ok)
        ok = SaveCurrentRecord(table) != 0;
    CloseDf(table);
    return ok ? row : 0;
}

int DeleteUser(VELQUOR_OBJECT *obj, const char *name, int64_t row)
{
    if (!IsSafeTableName(name))
        return 0;
    TABLEOBJECT *table = OpenTable(obj, kAccessTable);
    if (table == nullptr)
        return 0;
    bool variant_stays = TableHoldsName(table, name, row);
    if (!GoToDatabaseDir(obj) || QRV_ChangeDir(obj, "user") != 0) {
        CloseDf(table);
        return 0;
    }
    // Names find their files in any case, so a case variant of this user
    // that stays (rows of a home from before user names were one name in any
    // case) may be using the very same directory: it is then removed only
    // when it is spelt exactly as this user's.
    if (!variant_stays || HasExactEntry(name))
        QRV_RemoveDirTree(name);
    GoToDatabaseDir(obj);
    recordinfo *list = ReadCatalogRow(table, row);
    if (list != nullptr && !IsCatalogRowDeleted(list))
        DeleteCurrentRecord(table);
    CloseDf(table);
    return 1;
}

int StampLogin(VELQUOR_OBJECT *obj, int64_t row)
{
    return Stamp(obj, row, true);
}

int StampLogout(VELQUOR_OBJECT *obj, int64_t row)
{
    return Stamp(obj, row, false);
}

int IsValidPrivilegeWord(const char *word)
{
    if (word == nullptr)
        return 0;
    for (const char *p : {"a", "m", "o"}) {
        if (QRV_StrICmp(word, p) == 0)
            return 1;
    }
    return 0;
}

int CheckFieldNames(VELQUOR_OBJECT *obj, TABLEOBJECT *table, NameListNode *list)
{
    for (NameListNode *node = list; node != nullptr; node = node->next) {
        if (GetCurrentRecordField(table, node->name) == nullptr) {
            ReportFormatted(obj, "", kMsgInfo, "Field %s not found.", node->name);
            return 0;
        }
    }
    return 1;
}

int IsZapRevoked(VELQUOR_OBJECT *obj)
{
    return 0;
}
