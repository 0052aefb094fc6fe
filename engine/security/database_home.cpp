#include "security/database_home.h"

#include "core/platform/change_page.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "catalog/catalog_rows.h"
#include "catalog/system_tables.h"
#include "core/engine_log.h"
#include "core/instance.h"
#include "core/platform/files.h"
#include "core/platform/path_watch.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "security/login.h"
#include "security/security_hooks.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/table_object.h"

namespace {

constexpr const char *kDefaultDatabase = "default";
constexpr const char *kMarkerFile = "temp/quorvane.tmp";

constexpr SystemFieldDef kDbListFields[] = {
    {"dbname", 'c', 255, 'y', 0, nullptr},       {"dropped", 'c', 1, 'y', 0, nullptr},
    {"ip", 'c', 32, 'y', 0, nullptr},            {"port", 'c', 32, 'y', 0, nullptr},
    {"creator", 'c', 255, 'y', 0, nullptr},      {"locked", 'c', 1, 'y', 0, nullptr},
    {"lockedby", 'c', 255, 'y', 0, nullptr},     {"storagetype", 'c', 1, 'y', 0, nullptr},
    {"containersize", 'c', 24, 'y', 0, nullptr}, {"autoextend", 'c', 1, 'y', 0, nullptr},
};

constexpr SystemFieldDef kHostNameFields[] = {
    {"databasename", 'c', 255, 'y', 0, nullptr}, {"hostname", 'c', 64, 'y', 0, nullptr},
    {"ip", 'c', 32, 'y', 0, nullptr},            {"port", 'c', 32, 'y', 0, nullptr},
    {"dropped", 'c', 1, 'y', 0, nullptr},
};

constexpr SystemFieldDef kAutoTblFields[] = {
    {"auto_id", 'n', 32, 'y', 'Y', nullptr},
    {"username", 'c', 32, 'y', 0, nullptr},
    // Wide enough for every stored password form a session holds (the
    // salted one has 81 characters), as the access table's pwd is.
    {"password", 'T', 300, 'y', 0, nullptr},
    {"databasename", 'c', 64, 'y', 0, nullptr},
    {"userpwr", 'c', 1, 'y', 0, nullptr},
    {"QvgUserNo", 'n', 20, 'y', 0, nullptr},
    {"QvgMgrName", 'n', 32, 'y', 0, nullptr},
    {"QvgGroupName", 'n', 32, 'y', 0, nullptr},
    {"QvgUserDbName", 'n', 32, 'y', 0, nullptr},
    {"DebugMode", 'c', 1, 'y', 0, nullptr},
    {"CursorMode", 'c', 1, 'y', 0, nullptr},
    {"startdate", 'd', 8, 'y', 0, nullptr},
    {"expiredate", 'd', 8, 'y', 0, nullptr},
    {"starttime", 'Q', 8, 'y', 0, nullptr},
    {"expiretime", 'Q', 8, 'y', 0, nullptr},
    {"execinterval", 'c', 20, 'y', 0, nullptr},
    {"execintervalunit", 'c', 20, 'y', 0, nullptr},
    {"lastexecdate", 'Q', 8, 'y', 0, nullptr},
    {"lastexectime", 'Q', 8, 'y', 0, nullptr},
    {"enabled", 'c', 20, 'y', 0, nullptr},
    {"locked", 'c', 1, 'y', 0, nullptr},
    {"lockedby", 'c', 32, 'y', 0, nullptr},
    {"transmitoutputflag", 'c', 1, 'y', 0, nullptr},
    {"transmitip", 'c', 20, 'y', 0, nullptr},
    {"transmitport", 'c', 20, 'y', 0, nullptr},
    {"name", 'c', 32, 'y', 0, nullptr},
    {"command", 'T', 64000, 'y', 0, nullptr},
};

constexpr SystemFieldDef kSysDbFields[] = {
    {"locked", 'c', 1, 'y', 0, nullptr},
};

// The first row of a new table, set field by field; the fields it leaves
// out start blank.
struct FirstRowValue {
    const char *field;
    const char *value;
};

constexpr FirstRowValue kDbListFirstRow[] = {
    {"dbname", "default"}, {"creator", "system"},  {"locked", "N"},
    {"storagetype", "N"},  {"containersize", "0"}, {"autoextend", "F"},
};

constexpr FirstRowValue kSysDbFirstRow[] = {
    {"locked", "N"},
};

struct ListTable {
    const char *name;
    const SystemFieldDef *fields;
    size_t field_count;
    const FirstRowValue *first_row;
    size_t first_row_count;
};

const ListTable kListTables[] = {
    {"hostname", kHostNameFields, std::size(kHostNameFields), nullptr, 0},
    {"autotbl", kAutoTblFields, std::size(kAutoTblFields), nullptr, 0},
    {"dblist", kDbListFields, std::size(kDbListFields), kDbListFirstRow, std::size(kDbListFirstRow)},
    {"sysdb", kSysDbFields, std::size(kSysDbFields), kSysDbFirstRow, std::size(kSysDbFirstRow)},
};

bool CreateListTable(VELQUOR_OBJECT *obj, const ListTable &t)
{
    TABLEOBJECT *table = CreateSystemTable(obj, t.name, t.fields, t.field_count, nullptr, nullptr);
    if (table == nullptr)
        return false;
    if (t.first_row != nullptr) {
        recordinfo *list = table->records;
        ResetRecordList(list);
        for (size_t k = 0; k < t.first_row_count; ++k)
            SetRecordField(list, t.first_row[k].field, t.first_row[k].value);
        if (AddCurrentRecord(table) == 0) {
            CloseDf(table);
            return false;
        }
    }
    CloseDf(table);
    return true;
}

// In the thread's directory (the database home): a home is in use once it
// holds one of its list tables or a database directory in use.
bool IsDatabaseHomeInUse()
{
    for (const ListTable &t : kListTables) {
        if (QRV_FileExists(t.name))
            return true;
    }
    std::vector<std::string> entries;
    if (QRV_ListDirectory(".", entries) != 0)
        return true;  // what cannot be read is not taken for new
    for (const std::string &entry : entries) {
        if (QRV_IsDirectory(entry.c_str()) && IsDatabaseInUse(entry.c_str()))
            return true;
    }
    return false;
}

bool IsSuperuserSession(const VELQUOR_OBJECT *obj)
{
    return obj->privilege == 'S' || obj->privilege == 's';
}

// The database directory checked on disk in the statement running on this
// thread: the session, the path it was entered by and its on-disk spelling
// (what the thread directory holds after entering it).
struct CheckedDatabaseDir {
    int statements = 0;
    const VELQUOR_OBJECT *obj = nullptr;
    char path[kNameSize] = "";
    char disk[kThreadDirSize] = "";
    // What path was made of: while the session's root and database name
    // are still these, its path is still this one, and safe.
    char root[kNameSize] = "";
    char name[kNameSize] = "";
};

thread_local CheckedDatabaseDir t_checked;

void ForgetCheckedDir()
{
    t_checked.obj = nullptr;
    t_checked.path[0] = '\0';
    t_checked.disk[0] = '\0';
    t_checked.root[0] = '\0';
    t_checked.name[0] = '\0';
}

// The thread has just entered path for obj.
void NoteCheckedDir(const VELQUOR_OBJECT *obj, const char *path)
{
    if (t_checked.statements == 0)
        return;
    const char *disk = CwdGetDir(nullptr, 0);
    if (std::strlen(path) >= sizeof t_checked.path || std::strlen(disk) >= sizeof t_checked.disk) {
        ForgetCheckedDir();
        return;
    }
    t_checked.obj = obj;
    CopyText(t_checked.path, sizeof t_checked.path, path);
    CopyText(t_checked.disk, sizeof t_checked.disk, disk);
    CopyText(t_checked.root, sizeof t_checked.root, obj->database_root);
    CopyText(t_checked.name, sizeof t_checked.name, obj->database_name);
}

// True when this statement has checked path for obj and the thread is still
// in it: the change of directory is recorded as QRV_ChangeDir would.
// The text into a buffer that may hold it already (a statement records the
// same directory several times): written only when it differs.
void CopyTextIfOther(char *out, size_t size, const char *text)
{
    if (std::strncmp(out, text, size) != 0)
        CopyText(out, size, text);
}

// True when the thread is still in the directory this statement checked for
// obj: the change of directory is recorded as QRV_ChangeDir would.
bool StillInCheckedDisk(VELQUOR_OBJECT *obj)
{
    if (t_checked.statements == 0 || t_checked.obj != obj || std::strcmp(CwdGetDir(nullptr, 0), t_checked.disk) != 0)
        return false;
    UserSlot *inst = obj->slot;
    InstanceRecordHold hold;
    CopyTextIfOther(inst->dir_before_change, sizeof inst->dir_before_change, t_checked.disk);
    CopyTextIfOther(inst->dir_after_change, sizeof inst->dir_after_change, t_checked.disk);
    return true;
}

// True when this statement has checked path for obj and the thread is still
// in it, recorded as above.
bool StillInCheckedDir(VELQUOR_OBJECT *obj, const char *path)
{
    return t_checked.statements != 0 && std::strcmp(t_checked.path, path) == 0 && StillInCheckedDisk(obj);
}

// True when this statement has checked obj's database directory, by the root
// and name the session still has, and the thread is still in it: the
// directory is entered as GoToDatabaseDir would, without making its path
// anew (the later goings of a statement cost next to nothing).
bool StillInSessionDir(VELQUOR_OBJECT *obj)
{
    if (t_checked.statements == 0 || t_checked.obj != obj || t_checked.path[0] == '\0' ||
        std::strcmp(t_checked.name, obj->database_name) != 0 || std::strcmp(t_checked.root, obj->database_root) != 0 ||
        !StillInCheckedDisk(obj))
        return false;
    CopyTextIfOther(obj->database_dir, sizeof obj->database_dir, t_checked.path);
    return true;
}

// The database directory the thread last entered by its watched change of
// directory, and the session root and name its path was made of. It outlives
// the statement: while the session still has that root and name, the path is
// the same text, and the path watch alone says whether it is still the
// directory it was (nothing on its way moved), so a later statement enters it
// on the watch's word without making and resolving the path again. The root
// was mapped for its changes when the path was made (a mapping stays).
struct KeptDatabaseDir {
    char root[kNameSize] = "";
    char name[kNameSize] = "";
    char path[kNameSize] = "";
};

thread_local KeptDatabaseDir t_kept_dir;

void KeepDatabaseDir(const VELQUOR_OBJECT *obj, const char *path)
{
    // A relative root would name another directory from another thread
    // directory.
    if (path[0] != '/' || obj->database_root[0] != '/') {
        t_kept_dir.path[0] = '\0';
        return;
    }
    CopyText(t_kept_dir.root, sizeof t_kept_dir.root, obj->database_root);
    CopyText(t_kept_dir.name, sizeof t_kept_dir.name, obj->database_name);
    CopyText(t_kept_dir.path, sizeof t_kept_dir.path, path);
}

// Enters the kept database directory when it is obj's and the watch still
// vouches for it, recording the change of directory as QRV_ChangeDir would.
bool ReenterKeptDatabaseDir(VELQUOR_OBJECT *obj)
{
    KeptDatabaseDir &kept = t_kept_dir;
    if (kept.path[0] == '\0' || std::strcmp(kept.name, obj->database_name) != 0 ||
        std::strcmp(kept.root, obj->database_root) != 0)
        return false;
    UserSlot *inst = obj->slot;
    {
        InstanceRecordHold hold;
        CopyText(inst->dir_before_change, sizeof inst->dir_before_change, CwdGetDir(nullptr, 0));
    }
    if (CwdReenterWatched(kept.path) != 0)
        return false;
    {
        InstanceRecordHold hold;
        CopyText(inst->dir_after_change, sizeof inst->dir_after_change, kept.path);
    }
    NoteCheckedDir(obj, kept.path);
    CopyText(obj->database_dir, sizeof obj->database_dir, kept.path);
    return true;
}

} // namespace

StatementDirectoryCheck::StatementDirectoryCheck()
{
    // A failure of this statement names the cause of its own writes only.
    QRV_ForgetWriteError();
    QRV_PathWatchStatementBegun();
    ++t_checked.statements;
    ForgetCheckedDir();
}

StatementDirectoryCheck::~StatementDirectoryCheck()
{
    QRV_PathWatchStatementEnded();
    --t_checked.statements;
    ForgetCheckedDir();
}

const char *SessionDatabaseHome(VELQUOR_OBJECT *obj)
{
    UserSlot *inst = obj->slot;
    if (obj->database_root[0] == '\0') {
        if (inst->database_root[0] != '\0') {
            CopyText(obj->database_root, sizeof obj->database_root, inst->database_root);
        } else {
            const char *base = obj->home_dir[0] != '\0' ? obj->home_dir : inst->home_dir;
            if (base[0] != '\0') {
                int n = std::snprintf(obj->database_root, sizeof obj->database_root, "%s/db", base);
                // A cut path would name another directory.
                if (n < 0 || static_cast<size_t>(n) >= sizeof obj->database_root)
                    obj->database_root[0] = '\0';
            }
        }
    }
    if (obj->database_root[0] == '\0') {
        ReportMessage(obj, nullptr, "GoToDatabaseDir: this session has no database home", kTitleSql, kMsgError);
        return nullptr;
    }
    // Every home a session works in has its changes counted (mapped once):
    // other processes trust what they keep on the page's word. A root that is
    // not there is reported by whoever goes to it.
    if (!QRV_AttachChangePage(obj->database_root) && QRV_IsDirectory(obj->database_root)) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Can't map the change page of database root directory '%s'",
                        obj->database_root);
        return nullptr;
    }
    return obj->database_root;
}

bool VerifyDatabaseList(VELQUOR_OBJECT *obj)
{
    if (obj->database_root[0] == '\0' && SessionDatabaseHome(obj) == nullptr)
        return false;
    if (QRV_ChangeDir(obj, obj->database_root) != 0) {
        ReportFormatted(obj, "", kMsgInfo, "Can't change directory to :'%s'", obj->database_root);
        return false;
    }
    // Decided once, at the first missing table and before anything is made
    // (the first table made would make the home look in use for the tables
    // after it).
    enum { kUndecided, kNew, kInUse } state = kUndecided;
    for (const ListTable &t : kListTables) {
        bool missing = false;
        TABLEOBJECT *table = OpenExistingSystemTable(obj, t.name, &missing);
        if (table != nullptr) {
            CloseDf(table);
            continue;
        }
        if (!missing)
            return false;
        if (state == kUndecided)
            state = IsDatabaseHomeInUse() ? kInUse : kNew;
        // A list table made anew in a home in use would forget what it held:
        // every database but "default", or a system lock.
        if (state == kInUse) {
            char path[kNameSize];
            ReportFormatted(obj, kTitleSql, kMsgError,
                            "System table '%s' is missing; it is not made anew in a database home that is in use",
                            SystemTablePath(t.name, path, sizeof path));
            return false;
        }
        if (!CreateListTable(obj, t))
            return false;
    }
    return true;
}

bool GoToDatabaseDir(VELQUOR_OBJECT *obj)
{
    if (StillInSessionDir(obj) || ReenterKeptDatabaseDir(obj))
        return true;
    const char *home = SessionDatabaseHome(obj);
    if (home == nullptr)
        return false;
    char path[kNameSize];
    if (!JoinPath(path, sizeof path, home, obj->database_name)) {
        ReportFormatted(obj, kTitleSql, kMsgError, "GoToDatabaseDir: database path is longer than %d characters",
                        kNameSize);
        return false;
    }
    // A name that would leave the database home is no database.
    if (!IsSafeTableName(obj->database_name)) {
        ReportFormatted(obj, kTitleSql, kMsgQuestion, "Can't find database directory '%s'", path);
        return false;
    }
    if (StillInCheckedDir(obj, path)) {
        NoteCheckedDir(obj, path);
        CopyText(obj->database_dir, sizeof obj->database_dir, path);
        return true;
    }
    if (QRV_ChangeDirWatched(obj, path) == 0) {
        // The directory was looked at anew: the home may have been deleted
        // and made again, with a page of its own that the other processes
        // count on. Counted on the old one, the changes of others would go
        // unseen and what this process kept of the deleted files be trusted.
        QRV_ReattachChangePage(home);
        KeepDatabaseDir(obj, path);
        NoteCheckedDir(obj, path);
        CopyText(obj->database_dir, sizeof obj->database_dir, path);
        return true;
    }
    if (QRV_StrICmp(obj->database_name, kDefaultDatabase) != 0) {
        ReportFormatted(obj, kTitleSql, kMsgQuestion, "Can't find database directory '%s'", path);
        return false;
    }
    if (QRV_MakeDir(path) != 0) {
        ReportMessage(obj, nullptr, "Can't create default database directory.", kTitleSql, kMsgQuestion);
        return false;
    }
    if (QRV_ChangeDir(obj, path) != 0) {
        ReportFormatted(obj, kTitleSql, kMsgQuestion, "Can't find database directory '%s'", path);
        return false;
    }
    NoteCheckedDir(obj, path);
    CopyText(obj->database_dir, sizeof obj->database_dir, path);
    return true;
}

bool IsSessionDatabase(const VELQUOR_OBJECT *obj, const char *name)
{
    if (name == nullptr || std::strlen(name) >= static_cast<size_t>(kNameSize))
        return false;
    char wanted[kNameSize];
    char current[kNameSize];
    CopyText(wanted, sizeof wanted, name);
    CopyText(current, sizeof current, obj->database_name);
    return QRV_StrICmp(TrimInPlace(wanted), TrimInPlace(current)) == 0;
}

TABLEOBJECT *OpenHomeTable(VELQUOR_OBJECT *obj, const char *name)
{
    const char *home = SessionDatabaseHome(obj);
    if (home == nullptr)
        return nullptr;
    char path[kNameSize * 2];
    if (!JoinPath(path, sizeof path, home, name))
        return nullptr;
    return OpenTable(obj, path);
}

int ConnectLocalDatabase(VELQUOR_OBJECT *obj, const char *name)
{
    if (name == nullptr)
        return 0;
    if (QRV_StrICmp(obj->database_name, name) == 0) {
        ReportFormatted(obj, kTitleSql, kMsgQuestion, "Connected to database  '%s'", name);
        return 1;
    }
    const bool superuser = IsSuperuserSession(obj);
    if (!superuser) {
        // Leaving the database ends the user's transaction in it.
        CallHook(g_security_hooks.commit_transactions, obj);
        ClearSessionLogin(obj);
    }

    const char *home = SessionDatabaseHome(obj);
    if (home == nullptr)
        return 0;
    char path[kNameSize];
    bool fits = JoinPath(path, sizeof path, home, name);
    if (!fits || !IsSafeTableName(name) || QRV_ChangeDir(obj, path) != 0) {
        ReportFormatted(obj, kTitleSql, kMsgQuestion, "Can't find database directory '%s'", path);
        return 0;
    }
    CopyText(obj->database_name, sizeof obj->database_name, name);
    if (!VerifyDatabaseList(obj) || !GoToDatabaseDir(obj))
        return 0;
    UserSlot *inst = obj->slot;
    if ((inst->local_mode || inst->server_mode) && !VerifySystemTables(obj))
        return 0;
    if (!EnsureMarkerFile(obj))
        return 0;
    if (superuser)
        ReportFormatted(obj, kTitleSql, kMsgQuestion, "Connected to database  '%s'.", name);
    else
        ReportFormatted(obj, kTitleSql, kMsgQuestion,
                        "Connected to database  '%s'. You must login to access this database.", name);
    return 1;
}

int CheckDatabaseDir(VELQUOR_OBJECT *obj, const char *name)
{
    const char *home = SessionDatabaseHome(obj);
    if (home == nullptr || name == nullptr)
        return 0;
    char trimmed[kNameSize];
    CopyText(trimmed, sizeof trimmed, name);
    TrimInPlace(trimmed);
    char path[kNameSize];
    bool fits = JoinPath(path, sizeof path, home, trimmed);
    // The way back is this thread's own directory: the instance's record of
    // the last change is also every other thread's.
    char before[kNameSize];
    CopyText(before, sizeof before, CwdGetDir(nullptr, 0));
    if (!fits || !IsSafeTableName(trimmed) || QRV_ChangeDir(obj, path) != 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Can't switch to: '%s' directory", path);
        return 0;
    }
    if (QRV_ChangeDir(obj, before) != 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Can't switch to: '%s' directory", before);
        return 0;
    }
    return 1;
}

bool EnsureMarkerFile(VELQUOR_OBJECT *obj)
{
    if (FileExists(kMarkerFile))
        return true;
    if (!QRV_IsDirectory("temp"))
        QRV_MakeDir("temp");
    FILE *fp = CwdOpenFile(kMarkerFile, "w");
    bool written = fp != nullptr && std::fputs("Quorvane tmp file\n", fp) >= 0;
    if (fp != nullptr && std::fclose(fp) != 0)
        written = false;
    if (!written)
        ReportMessage(obj, nullptr, "Can't create quorvane.tmp.", "", kMsgError);
    return written;
}

int FileExists(const char *path)
{
    if (path == nullptr)
        return 0;
    FILE *fp = CwdOpenFile(path, "r");
    if (fp == nullptr)
        return 0;
    std::fclose(fp);
    return 1;
}

int CountDots(const char *text)
{
    if (text == nullptr || text[0] == '\0')
        return 0;
    int dots = 0;
    for (const char *p = text + 1; *p != '\0'; ++p) {
        if (*p == '.')
            ++dots;
    }
    return dots;
}
