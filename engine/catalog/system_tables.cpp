/*
 * Creates the eight system tables of a database and checks, when a database is opened, that they
 * can all be opened. VerifySystemTables drives the work: it walks kSystemTables in order, opens
 * each table, and calls that entry's creator only when the table is missing and the database is
 * new. The creators pass a static field list to CreateSystemTable, and systable alone is also
 * given its first rows. IsDatabaseInUse reads the same list to tell a new database from one that
 * has lost a file. The creators hand back an open table, so whoever calls them must close it.
 */
#include "catalog/system_tables.h"

#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "catalog/catalog_rows.h"
#include "catalog/database_dirs.h"
#include "catalog/rewrite_recovery.h"
#include "core/instance.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "security/access_table.h"
#include "security/group_table.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/table_object.h"

namespace {

// Each width must leave room for the terminator in the matching SysTableEntry member: 255 goes
// into char[256], 64 into char[68]. AddFirstSysTableRow sets all twenty fields by these names, so
// a field added here needs a value there too.
constexpr SystemFieldDef kSysTableFields[] = {
    {"tablename", 'c', 255, 'y', 0, nullptr},  {"tabletype", 'c', 1, 'y', 0, nullptr},
    {"dropped", 'c', 1, 'y', 0, nullptr},      {"owner", 'c', 64, 'y', 0, nullptr},
    {"createdate", 'd', 8, 'n', 0, nullptr},   {"createtime", 'Q', 8, 'n', 0, nullptr},
    {"group", 'c', 64, 'y', 0, nullptr},       {"version", 'c', 16, 'y', 0, nullptr},
    {"groupread", 'c', 1, 'y', 0, nullptr},    {"groupwrite", 'c', 1, 'y', 0, nullptr},
    {"groupalter", 'c', 1, 'y', 0, nullptr},   {"grouplock", 'c', 1, 'y', 0, nullptr},
    {"groupdrop", 'c', 1, 'y', 0, nullptr},    {"grouprevoke", 'c', 1, 'y', 0, nullptr},
    {"allread", 'c', 1, 'y', 0, nullptr},      {"allwrite", 'c', 1, 'y', 0, nullptr},
    {"allalter", 'c', 1, 'y', 0, nullptr},     {"alllock", 'c', 1, 'y', 0, nullptr},
    {"alldrop", 'c', 1, 'y', 0, nullptr},      {"allrevoke", 'c', 1, 'y', 0, nullptr},
};

// The keys of an index are six separate columns, so a row has no place for a seventh without a
// change of the table's layout.
constexpr SystemFieldDef kQvgIndexFields[] = {
    {"tablename", 'c', 255, 'y', 0, "AddToQvgIndexTable: Error 1."},
    {"indexname", 'c', 255, 'y', 0, "AddToQvgIndexTable: Error 2."},
    {"dropped", 'c', 1, 'y', 0, "AddToQvgIndexTable: Error 2."},
    {"key1", 'c', 255, 'y', 0, "AddToQvgIndexTable: Error 3."},
    {"key2", 'c', 255, 'y', 0, "AddToQvgIndexTable: Error 4."},
    {"key3", 'c', 255, 'y', 0, "AddToQvgIndexTable: Error 5."},
    {"key4", 'c', 255, 'y', 0, "AddToQvgIndexTable: Error 6."},
    {"key5", 'c', 255, 'y', 0, "AddToQvgIndexTable: Error 7."},
    {"key6", 'c', 255, 'y', 0, "AddToQvgIndexTable: Error 8."},
};

constexpr SystemFieldDef kProcFields[] = {
    {"procname", 'c', 255, 'y', 0, nullptr},
    {"userid", 'c', 34, 'n', 0, nullptr},
};

constexpr SystemFieldDef kRelationFields[] = {
    {"foreign_key_tablename", 'c', 255, 'y', 0, "Can't add 'foreign_key_tablename' to Relations table"},
    {"keyname", 'c', 255, 'y', 0, "Can't add 'keyname' to Relations table"},
    {"primary_key_tablename", 'c', 255, 'y', 0, "Can't add 'primary_key_tablename' to Relations table"},
};

// Same columns as kRelationFields; only the failure texts differ.
constexpr SystemFieldDef kTriggerFields[] = {
    {"foreign_key_tablename", 'c', 255, 'y', 0, "Can't add 'foreign_key_tablename' to Trigger table"},
    {"keyname", 'c', 255, 'y', 0, "Can't add 'keyname' to Trigger table"},
    {"primary_key_tablename", 'c', 255, 'y', 0, "Can't add 'primary_key_tablename' to Trigger table"},
};

constexpr SystemFieldDef kLockFields[] = {
    {"active", 'c', 8, 'y', 0, nullptr},     {"username", 'c', 64, 'y', 0, nullptr},
    {"tablename", 'c', 255, 'y', 0, nullptr}, {"from", 'n', 16, 'y', 0, nullptr},
    {"to", 'n', 16, 'y', 0, nullptr},        {"locktype", 'c', 32, 'y', 0, nullptr},
    {"systemlkd", 'c', 1, 'y', 0, nullptr},  {"mgrname", 'c', 64, 'y', 0, nullptr},
};

// The first row of systable for one of the tables it is born with.
bool AddFirstSysTableRow(TABLEOBJECT *table, const char *name, const char *date, const char *time)
{
    // The flags are split by group and all so that the read flag of each set can be "Y" while the
    // five that permit changes start as "N".
    static const char *const kGroupFlags[] = {"groupwrite", "groupalter", "grouplock", "groupdrop", "grouprevoke"};
    static const char *const kAllFlags[] = {"allwrite", "allalter", "alllock", "alldrop", "allrevoke"};
    // The table's one record list is filled again for each row. Since every field is set, nothing
    // of the row added before it carries over.
    recordinfo *list = table->records;
    SetRecordField(list, "tablename", name);
    SetRecordField(list, "tabletype", "T");
    SetRecordField(list, "dropped", "N");
    SetRecordField(list, "owner", "system");
    SetRecordField(list, "createdate", date);
    SetRecordField(list, "createtime", time);
    SetRecordField(list, "group", "system");
    SetRecordField(list, "version", "1.0");
    SetRecordField(list, "groupread", "Y");
    SetRecordField(list, "allread", "Y");
    for (const char *flag : kGroupFlags)
        SetRecordField(list, flag, "N");
    for (const char *flag : kAllFlags)
        SetRecordField(list, flag, "N");
    return AddCurrentRecord(table) != 0;
}

// One system table: its file name, the function that makes it, and the message VerifySystemTables
// reports when that function returns null.
struct SystemTableStep {
    const char *name;
    TABLEOBJECT *(*create)(VELQUOR_OBJECT *obj);
    const char *failure;
};

// The order is the order of checking and creation. Both VerifySystemTables and IsDatabaseInUse
// walk this list, so a name added here also becomes a sign that a database is in use. It would be
// missing from databases made earlier, and VerifySystemTables would then fail for them rather than
// create it.
const SystemTableStep kSystemTables[] = {
    {"systable", CreateSysTable, "Error creating system table"},
    {"qvgindex", AddToQvgIndexTable, "Error creating system index table"},
    {"qvgaccss", CreateAccessTable, "Error creating system access table"},
    {"qvglock", CreateSystemLockTable, "Error creating system lock table"},
    {"qvggrp", CreateGroupTable, "Error creating system group table"},
    {"proctable", CreateProcTable, "Error creating system proc table"},
    {"relation", CreateRelationTable, "Error creating system relation table"},
    {"trigger", CreateTriggerTable, "Error creating system trigger table"},
};

} // namespace

TABLEOBJECT *CreateSysTable(VELQUOR_OBJECT *obj)
{
    // The table comes back open, and the rows below are added through that same handle.
    TABLEOBJECT *table = CreateSystemTable(obj, "systable", kSysTableFields, std::size(kSysTableFields),
                                           "Can't create 'systable'.", "systable create error.");
    if (table == nullptr)
        return nullptr;
    // Taken once, before the loop, so that the three rows carry the same creation stamp. Each
    // buffer holds eight characters and the terminator.
    char date[9];
    char time[9];
    CatalogDateNow(date);
    CatalogTimeNow(time);
    // "systable" has to come first: AddSysTableRow takes the group and flags of later tables from
    // the first row, so the values written for it become the defaults for new tables.
    for (const char *name : {"systable", "relation", "trigger"}) {
        if (!AddFirstSysTableRow(table, name, date, time)) {
            ReportMessage(obj, nullptr, "Can't add to 'systable'.", kTitleSql, kMsgError);
            // The caller only gets null and could not close the table itself.
            CloseDf(table);
            return nullptr;
        }
    }
    return table;
}

// Makes the empty qvgindex table; no index row is added here.
TABLEOBJECT *AddToQvgIndexTable(VELQUOR_OBJECT *obj)
{
    return CreateSystemTable(obj, "qvgindex", kQvgIndexFields, std::size(kQvgIndexFields), "Can't create 'qvgindex'.",
                             nullptr);
}

TABLEOBJECT *CreateProcTable(VELQUOR_OBJECT *obj)
{
    return CreateSystemTable(obj, "proctable", kProcFields, std::size(kProcFields),
                             "Can't create  'Stored procedure table'.", "Can't add to procedure table");
}

TABLEOBJECT *CreateRelationTable(VELQUOR_OBJECT *obj)
{
    return CreateSystemTable(obj, "relation", kRelationFields, std::size(kRelationFields),
                             "Can't create  'Relations Table'.", nullptr);
}

TABLEOBJECT *CreateTriggerTable(VELQUOR_OBJECT *obj)
{
    return CreateSystemTable(obj, "trigger", kTriggerFields, std::size(kTriggerFields),
                             "Can't create  'Trigger Table'.", nullptr);
}

TABLEOBJECT *CreateSystemLockTable(VELQUOR_OBJECT *obj)
{
    // No failure texts are passed, but VerifySystemTables still reports "Error creating system
    // lock table" when this returns null.
    return CreateSystemTable(obj, "qvglock", kLockFields, std::size(kLockFields), nullptr, nullptr);
}

bool IsDatabaseInUse(const char *directory)
{
    char path[kNameSize];
    for (const SystemTableStep &step : kSystemTables) {
        // One file is enough. A name whose path cannot be joined is passed over and the search
        // goes on.
        if (JoinPath(path, sizeof path, directory, step.name) && QRV_FileExists(path))
            return true;
    }
    std::vector<std::string> users;
    // The user directory must hold something, not merely exist, because VerifyDatabaseDirs makes
    // the missing sub-directories before this is asked. A directory that cannot be listed counts
    // as having no users.
    return JoinPath(path, sizeof path, directory, "user") && QRV_ListDirectory(path, users) == 0 && !users.empty();
}

bool VerifySystemTables(VELQUOR_OBJECT *obj)
{
    // Must come first: the later steps work in the database directory and expect its
    // sub-directories.
    if (!VerifyDatabaseDirs(obj))
        return false;
    // Decided once, at the first missing table and before anything is made:
    // the first table made would make the database look in use for the
    // tables after it.
    enum { kUndecided, kNew, kInUse } state = kUndecided;
    for (const SystemTableStep &step : kSystemTables) {
        // Tells apart the two reasons for a null table: no file at all, or a file that could not
        // be opened. Only the first may lead to creation.
        bool missing = false;
        TABLEOBJECT *table = OpenExistingSystemTable(obj, step.name, &missing);
        if (table == nullptr && !missing)
            return false;
        // For example, with systable present and qvglock gone, the state stays undecided for three
        // tables. At the fourth, the systable file makes it kInUse and the check fails. With no
        // table and no user directory it becomes kNew at systable and stays so for the rest.
        if (table == nullptr && state == kUndecided)
            state = IsDatabaseInUse(".") ? kInUse : kNew;
        if (table == nullptr && state == kInUse) {
            char path[kNameSize];
            ReportFormatted(obj, kTitleSql, kMsgError,
                            "System table '%s' is missing; it is not made anew in a database that is in use",
                            SystemTablePath(step.name, path, sizeof path));
            return false;
        }
        // Reached with a null table only when the state is kNew, so a creator, which replaces a
        // file of the same name, never runs in a database that was in use.
        if (table == nullptr)
            table = step.create(obj);
        if (table == nullptr) {
            ReportMessage(obj, nullptr, step.failure, "", kMsgError);
            return false;
        }
        // The pass only proves that the table opens, or has just been made; no handle is kept for
        // the session.
        CloseDf(table);
    }
    // Indexes left behind by a table rewrite that died follow the table.
    RecoverTableRewrites(obj);
    // The superuser's login, when the database has one, for the instance.
    FindSuperuser(obj);
    // Only the directories and the eight tables decide the result; the two steps after the loop do
    // not change it.
    return true;
}
