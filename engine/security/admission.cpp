#include "security/admission.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/instance.h"
#include "core/platform/file_stamp.h"
#include "core/platform/change_page.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "security/database_home.h"
#include "security/db_locks.h"
#include "security/password_hash.h"
#include "security/row_access.h"
#include "store/open_table.h"

namespace {

constexpr const char *kNoTitle = "";
constexpr const char *kNotLoggedIn = "You are not logged in !!!!";
constexpr const char *kMismatch = "User login information mismatch.!!";

int NotLoggedIn(VELQUOR_OBJECT *obj)
{
    ReportMessage(obj, nullptr, kNotLoggedIn, kTitleSql, kMsgError);
    return 0;
}

// The login's own database (empty for the superuser of "default" logged in
// elsewhere) against the database the session is in.
bool LoginBelongsHere(VELQUOR_OBJECT *obj)
{
    if (IsSuperUser(obj))
        return true;
    char wanted[kNameSize];
    char current[kNameSize];
    CopyText(wanted, sizeof wanted, obj->user_database);
    CopyText(current, sizeof current, obj->database_name);
    return QRV_StrICmp(TrimInPlace(wanted), TrimInPlace(current)) == 0;
}

int Mismatch(VELQUOR_OBJECT *obj)
{
    ReportMessage(obj, nullptr, kMismatch, kNoTitle, kMsgError);
    return 0;
}

// Reads one line of at most size - 1 characters and drops its line end.
bool ReadVerificationLine(FILE *fp, char *line, size_t size)
{
    if (std::fgets(line, static_cast<int>(size), fp) == nullptr)
        return false;
    size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n')
        line[--n] = '\0';
    if (n > 0 && line[n - 1] == '\r')
        line[--n] = '\0';
    return true;
}

// The two lines of a verification file: the stored password and the group.
struct VerificationLines {
    bool has_password = false;
    bool has_group = false;
    std::string password;
    std::string group;
};

// Kept by file and stamp: a password or group change rewrites the file, and
// the next check reads it again.
KeptFileReads<VerificationLines> g_kept_lines(64);
const bool g_kept_lines_guarded = g_kept_lines.GuardAcrossFork();
// Whether a user's rights table opens, kept the same way.
KeptFileReads<bool> g_kept_opens(64);
const bool g_kept_opens_guarded = g_kept_opens.GuardAcrossFork();

} // namespace

int IsSuperUser(VELQUOR_OBJECT *obj)
{
    return obj != nullptr && (obj->privilege == 'S' || obj->privilege == 's') ? 1 : 0;
}

bool IsSessionLoggedIn(const VELQUOR_OBJECT *obj)
{
    return obj != nullptr && obj->user_name[0] != '\0' && obj->password[0] != '\0';
}

bool RequireLoggedIn(VELQUOR_OBJECT *obj)
{
    if (IsSessionLoggedIn(obj) && LoginBelongsHere(obj))
        return true;
    NotLoggedIn(obj);
    return false;
}

namespace {

// The files whose bytes decide an admission besides the session's own
// fields: the login's rights table and verification file (by the names the
// check opens them by, in the database directory) and the home's lock tables.
enum { kRightsFile, kVerificationFile, kSystemLockFile, kDatabaseLockFile, kAdmissionFiles };
static_assert(kAdmissionFiles == sizeof(KeptAdmission{}.marks) / sizeof(uint64_t), "one mark per file");

bool SameText(const char *kept, const char *now)
{
    return std::strcmp(kept, now) == 0;
}

// The session's fields an admission was granted for, as they are now.
bool SameInputs(const VELQUOR_OBJECT *obj, const KeptAdmission &kept)
{
    return SameText(kept.user_name, obj->user_name) && SameText(kept.password, obj->password) &&
           SameText(kept.login_group, obj->login_group) && SameText(kept.user_database, obj->user_database) &&
           SameText(kept.database_root, obj->database_root);
}

void ForgetAdmission(VELQUOR_OBJECT *obj)
{
    KeptAdmission &kept = obj->kept_admission;
    if (kept.marks[0] == 0 && kept.password[0] == '\0')
        return;
    WipeSecret(kept.password, sizeof kept.password);
    std::memset(kept.marks, 0, sizeof kept.marks);
}

// Names the files of an admission for the session as it is now, in the
// database directory (the working directory), and takes their marks.
// False when a name does not fit or a mark vouches for nothing (no change
// page, or a change under way): nothing is kept then.
bool TakeAdmissionMarks(VELQUOR_OBJECT *obj, KeptAdmission *kept)
{
    const char *home = SessionDatabaseHome(obj);
    if (home == nullptr || !IsSafeTableName(obj->user_name))
        return false;
    const size_t size = sizeof kept->files[0];
    int n = std::snprintf(kept->files[kRightsFile], size, "user/%s/%s.rht", obj->user_name, obj->user_name);
    int m = std::snprintf(kept->files[kVerificationFile], size, "user/%s/%s.vf", obj->user_name, obj->user_name);
    if (n < 0 || static_cast<size_t>(n) >= size || m < 0 || static_cast<size_t>(m) >= size ||
        !JoinPath(kept->files[kSystemLockFile], size, home, "sysdb") ||
        !JoinPath(kept->files[kDatabaseLockFile], size, home, "dblist"))
        return false;
    // The places of the relative names are those of this directory: a later
    // check reads them only from the same one.
    const char *dir = CwdGetDir(nullptr, 0);
    if (std::strlen(dir) >= sizeof kept->dir)
        return false;
    CopyText(kept->dir, sizeof kept->dir, dir);
    for (int i = 0; i < kAdmissionFiles; ++i) {
        kept->places[i] = QRV_FindMarkPlace(kept->files[i]);
        if ((kept->marks[i] = QRV_PlaceMark(kept->places[i])) == 0)
            return false;
    }
    return true;
}

// The admission kept from an earlier statement, while the session's fields
// are the ones it was granted for and none of its files has changed since
// their marks were taken (before they were read): the checks would read
// the same bytes and grant it again. -1: nothing kept stands; otherwise the
// answer the checks give (the database directory cannot be entered: 0).
int KeptAdmissionAnswer(VELQUOR_OBJECT *obj)
{
    KeptAdmission &kept = obj->kept_admission;
    if (kept.marks[0] == 0 || !SameInputs(obj, kept))
        return -1;
    // As the full check: the login's database is the session's (the kept
    // fields say so), so it enters the database directory next.
    if (!SameText(kept.database_dir, obj->database_name))
        return -1;
    if (!GoToDatabaseDir(obj)) {
        ForgetAdmission(obj);
        return Mismatch(obj);
    }
    if (std::strcmp(CwdGetDir(nullptr, 0), kept.dir) != 0) {
        ForgetAdmission(obj);
        return -1;
    }
    for (int i = 0; i < kAdmissionFiles; ++i)
        if (QRV_PlaceMark(kept.places[i]) != kept.marks[i]) {
            ForgetAdmission(obj);
            return -1;
        }
    return 1;
}

int CheckFromFiles(VELQUOR_OBJECT *obj, KeptAdmission *marks)
{
    if (VerifyUserFile(obj, obj->user_name, obj->password, obj->login_group, obj->user_database) != 1)
        return 0;
    if (IsSystemLocked(obj)) {
        ReportMessage(obj, nullptr, "System level lock in place. No transanction allowed.", kNoTitle, kMsgError);
        return 0;
    }
    if (IsDatabaseLocked(obj)) {
        ReportMessage(obj, nullptr, "Database locked. No transanction allowed.", kNoTitle, kMsgError);
        return 0;
    }
    if (marks == nullptr)
        return 1;
    KeptAdmission &kept = obj->kept_admission;
    std::memcpy(kept.files, marks->files, sizeof kept.files);
    std::memcpy(kept.places, marks->places, sizeof kept.places);
    CopyText(kept.dir, sizeof kept.dir, marks->dir);
    CopyText(kept.user_name, sizeof kept.user_name, obj->user_name);
    CopyText(kept.password, sizeof kept.password, obj->password);
    CopyText(kept.login_group, sizeof kept.login_group, obj->login_group);
    CopyText(kept.user_database, sizeof kept.user_database, obj->user_database);
    CopyText(kept.database_dir, sizeof kept.database_dir, obj->database_name);
    CopyText(kept.database_root, sizeof kept.database_root, obj->database_root);
    // Only inputs that fit whole stand for the session's.
    if (!SameInputs(obj, kept) || !SameText(kept.database_dir, obj->database_name)) {
        ForgetAdmission(obj);
        return 1;
    }
    std::memcpy(kept.marks, marks->marks, sizeof kept.marks);
    return 1;
}

} // namespace

int CheckStatementAllowed(VELQUOR_OBJECT *obj)
{
    if (!IsSessionLoggedIn(obj))
        return NotLoggedIn(obj);
    if (IsSuperUser(obj))
        return 1;
    int kept = KeptAdmissionAnswer(obj);
    if (kept >= 0)
        return kept;
    ForgetAdmission(obj);
    // The marks are taken in the database directory before anything is read,
    // as the verification enters it: first its own test that the login's
    // database is the session's, which fails without a word.
    char wanted[kNameSize];
    char current[kNameSize];
    CopyText(wanted, sizeof wanted, obj->user_database);
    CopyText(current, sizeof current, obj->database_name);
    if (QRV_StrICmp(TrimInPlace(wanted), TrimInPlace(current)) != 0 || !GoToDatabaseDir(obj))
        return CheckFromFiles(obj, nullptr);
    KeptAdmission marks;
    return CheckFromFiles(obj, TakeAdmissionMarks(obj, &marks) ? &marks : nullptr);
}

int VerifyUserFile(VELQUOR_OBJECT *obj, const char *user, const char *password, const char *group,
                   const char *user_database)
{
    char wanted[kNameSize];
    char current[kNameSize];
    CopyText(wanted, sizeof wanted, user_database);
    CopyText(current, sizeof current, obj->database_name);
    if (QRV_StrICmp(TrimInPlace(wanted), TrimInPlace(current)) != 0)
        return 0;

    if (!GoToDatabaseDir(obj))
        return Mismatch(obj);
    // The user name becomes two path components: one that could leave the
    // user directory names no verification file of this database.
    if (!IsSafeTableName(user))
        return Mismatch(obj);
    char path[kNameSize * 3];
    int n = std::snprintf(path, sizeof path, "user/%s/%s.rht", user, user);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return Mismatch(obj);
    // Each statement verifies the login: the two files are opened and read
    // again only when they changed since the last check.
    bool opens = false;
    g_kept_opens.Get(path, "", &opens, [&](bool *out) {
        TABLEOBJECT *rights = OpenTable(obj, path);
        *out = rights != nullptr;
        if (rights != nullptr)
            CloseDf(rights);
        return *out;
    });
    if (!opens)
        return Mismatch(obj);

    n = std::snprintf(path, sizeof path, "user/%s/%s.vf", user, user);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return 0;
    VerificationLines lines;
    if (!g_kept_lines.Get(path, "", &lines, [&](VerificationLines *out) {
            FILE *fp = CwdOpenFile(path, "r");
            if (fp == nullptr)
                return false;
            char line[kPasswordSize];
            char group_line[64];
            out->has_password = ReadVerificationLine(fp, line, sizeof line);
            out->has_group = out->has_password && ReadVerificationLine(fp, group_line, sizeof group_line);
            out->password = out->has_password ? line : "";
            out->group = out->has_group ? group_line : "";
            WipeSecret(line, sizeof line);
            std::fclose(fp);
            return true;
        }))
        return 0;

    int result = 0;
    if (lines.has_password && StoredPasswordsEqual(lines.password.c_str(), password) && lines.has_group) {
        char group_line[64];
        char expected_group[kNameSize];
        CopyText(group_line, sizeof group_line, lines.group.c_str());
        CopyText(expected_group, sizeof expected_group, group);
        if (QRV_StrICmp(TrimInPlace(group_line), TrimInPlace(expected_group)) == 0)
            result = 1;
    }
    return result == 1 ? 1 : Mismatch(obj);
}
