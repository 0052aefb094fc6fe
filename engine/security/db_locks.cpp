#include "security/db_locks.h"

#include <cstdio>
#include <string>
#include <utility>

#include "core/instance.h"
#include "core/platform/file_stamp.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "security/admission.h"
#include "security/database_home.h"
#include "security/row_access.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/table_object.h"

namespace {

constexpr const char *kNoTitle = "";

// The live `dblist` row of the named database: the record number, with the
// row as the table's current record; 0 when there is none.
int64_t FindDatabaseRow(TABLEOBJECT *table, const char *database)
{
    char wanted[kNameSize];
    CopyText(wanted, sizeof wanted, database);
    char *name = TrimInPlace(wanted);
    int64_t count = table->RecordCount();
    for (int64_t n = 1; n <= count; ++n) {
        recordinfo *row = ReadAnyRow(table, n);
        if (!IsLiveRow(row))
            continue;
        char value[kNameSize];
        if (!CopyTrimmedField(row, "dbname", value, sizeof value))
            return 0;
        if (QRV_StrICmp(value, name) == 0)
            return n;
    }
    return 0;
}

// What was read from a table of the database home, kept with the file's
// stamp: a lock taken or freed by any session or process changes the file,
// and the next check reads it again.
KeptFileReads<std::pair<std::string, std::string>> g_kept_home_rows(64);
const bool g_kept_home_rows_guarded = g_kept_home_rows.GuardAcrossFork();

template <class Read>
bool ReadHomeTableKept(VELQUOR_OBJECT *obj, const char *name, const char *key,
                       std::pair<std::string, std::string> *out, Read read)
{
    const char *home = SessionDatabaseHome(obj);
    char path[kNameSize * 2];
    if (home == nullptr || !JoinPath(path, sizeof path, home, name))
        return false;
    return g_kept_home_rows.Get(path, FoldedName(key), out, [&](std::pair<std::string, std::string> *values) {
        TABLEOBJECT *table = OpenTable(obj, path);
        if (table == nullptr)
            return false;
        *values = {};
        bool done = read(table, values);
        CloseDf(table);
        return done;
    });
}

bool IsLockPrivilege(char letter)
{
    return letter == 'S' || letter == 's' || letter == 'A' || letter == 'a';
}

int ChangeDatabaseLock(VELQUOR_OBJECT *obj, const char *database, bool lock)
{
    const char *home = SessionDatabaseHome(obj);
    if (home == nullptr)
        return 0;
    if (!QRV_IsDirectory(home)) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Can't switch to: '%s' directory", home);
        return 0;
    }
    // An administrator's letter holds in its own database only: taking or
    // freeing another database's lock is for the superuser.
    if (!IsLockPrivilege(obj->privilege) || (!IsSuperUser(obj) && !IsSessionDatabase(obj, database))) {
        ReportMessage(obj, nullptr, "Lock privilege error.", kTitleSql, kMsgError);
        return 0;
    }
    // A lock on the session's own current database keeps the session from
    // taking or freeing locks, except that a superuser may always free them.
    if ((lock || !IsSuperUser(obj)) && IsDatabaseLocked(obj)) {
        ReportMessage(obj, nullptr, "Database locked by other administrator", kTitleSql, kMsgError);
        return 0;
    }
    TABLEOBJECT *table = OpenHomeTable(obj, "dblist");
    if (table == nullptr) {
        ReportMessage(obj, nullptr, "Table 'dblist' : open error.", kTitleSql, kMsgError);
        return 0;
    }
    int64_t row = FindDatabaseRow(table, database);
    if (row == 0) {
        CloseDf(table);
        ReportFormatted(obj, kTitleSql, kMsgError, "Database '%s' has no entry in the dblist.", database);
        return 0;
    }
    const char *holder = "";
    if (lock)
        holder = IsSuperUser(obj) ? "system" : obj->user_name;
    bool written = SetRecordField(table->records, "locked", lock ? "Y" : "N") != kSetFieldRefused &&
                   SetRecordField(table->records, "lockedby", holder) != kSetFieldRefused &&
                   SaveRecord(table, table->records);
    CloseDf(table);
    if (!written) {
        ReportMessage(obj, nullptr, "Table 'dblist' : open error.", kTitleSql, kMsgError);
        return 0;
    }
    ReportMessage(obj, nullptr, lock ? "Lock database command successful." : "Unlock database command successful.",
                  kNoTitle, kMsgInfo);
    return 1;
}

int WriteSystemLock(VELQUOR_OBJECT *obj, const char *value)
{
    TABLEOBJECT *table = OpenHomeTable(obj, "sysdb");
    if (table == nullptr) {
        ReportMessage(obj, nullptr, "Error opening system lock file.", kNoTitle, kMsgInfo);
        return 0;
    }
    bool written;
    if (table->RecordCount() >= 1 && ReadAnyRow(table, 1) != nullptr) {
        written = SetRecordField(table->records, "locked", value) != kSetFieldRefused &&
                  SaveRecord(table, table->records);
    } else {
        // A `sysdb` without its row would never hold the lock: give it one.
        written = SetRecordField(table->records, "locked", value) != kSetFieldRefused && AddCurrentRecord(table);
    }
    CloseDf(table);
    return written ? 1 : 0;
}

} // namespace

int SetDatabaseLock(VELQUOR_OBJECT *obj, const char *database)
{
    return ChangeDatabaseLock(obj, database, true);
}

int ClearDatabaseLock(VELQUOR_OBJECT *obj, const char *database)
{
    return ChangeDatabaseLock(obj, database, false);
}

int IsDatabaseLocked(VELQUOR_OBJECT *obj)
{
    // Every statement asks: the row is read again only when `dblist` changed.
    std::pair<std::string, std::string> row_values;
    auto read_row = [obj](TABLEOBJECT *table, std::pair<std::string, std::string> *out) {
        if (FindDatabaseRow(table, obj->database_name) != 0) {
            char locked[8] = "";
            char holder[kNameSize] = "";
            CopyTrimmedField(table->records, "locked", locked, sizeof locked);
            CopyTrimmedField(table->records, "lockedby", holder, sizeof holder);
            *out = {locked, holder};
        }
        return true;
    };
    bool read = ReadHomeTableKept(obj, "dblist", obj->database_name, &row_values, read_row);
    if (!read) {
        ReportMessage(obj, nullptr, "Error opening database lock file.", kNoTitle, kMsgInfo);
        return 1;
    }
    const char *locked = row_values.first.c_str();
    const char *holder = row_values.second.c_str();
    if (QRV_StrICmp(locked, "y") != 0)
        return 0;
    if (QRV_StrCmp(holder, "system") == 0)
        return 1;
    return QRV_StrICmp(holder, obj->user_name) == 0 ? 0 : 1;
}

int IsSystemLocked(VELQUOR_OBJECT *obj)
{
    std::pair<std::string, std::string> row_values;
    bool read = ReadHomeTableKept(obj, "sysdb", "", &row_values, [](TABLEOBJECT *table, auto *out) {
        // Opening loads record 1, the table's one row.
        char locked[8] = "";
        CopyTrimmedField(table->records, "locked", locked, sizeof locked);
        out->first = locked;
        return true;
    });
    if (!read) {
        ReportMessage(obj, nullptr, "Error opening system lock file.", kNoTitle, kMsgInfo);
        return 1;
    }
    return QRV_StrICmp(row_values.first.c_str(), "y") == 0 ? 1 : 0;
}

int SetSystemLock(VELQUOR_OBJECT *obj)
{
    return WriteSystemLock(obj, "Y");
}

int ClearSystemLock(VELQUOR_OBJECT *obj)
{
    return WriteSystemLock(obj, "N");
}
