/*
 * Looks up and changes rows of the two list tables, dblist and hostname, one open and close per
 * call, with no table state kept between calls. A search or a read by number makes a row the
 * table's current record. Its fields are then copied out, or set in table->records and written
 * back by a save, so the find or read must come first. Most operations open by full path, while
 * the two that can append a row enter the database home first.
 */
#include "security/database_list.h"

#include <cstdio>

#include "catalog/catalog_rows.h"
#include "core/engine_log.h"
#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "security/database_home.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_list.h"
#include "store/table_object.h"

namespace {

constexpr const char *kDbList = "dblist";
constexpr const char *kHostName = "hostname";

// Enters the database home and opens the table by its bare name.
TABLEOBJECT *EnterAndOpenListTable(VELQUOR_OBJECT *obj, const char *table_name)
{
    const char *home = SessionDatabaseHome(obj);
    if (home == nullptr)
        return nullptr;
    // The table is opened by its bare name, which is resolved against the current directory, so
    // this change has to succeed first. The previous directory is not restored: a caller finds
    // itself in the database home afterwards.
    if (QRV_ChangeDir(obj, home) != 0) {
        ReportFormatted(obj, "", kMsgInfo, "Can't change directory to :'%s'", home);
        return nullptr;
    }
    return OpenTable(obj, table_name);
}

void CopyOut(recordinfo *list, const char *field, char *out)
{
    // A null out pointer means the caller does not want that field. Otherwise the buffer must hold
    // kNameSize bytes, since that size is passed on whatever the real one is.
    if (out != nullptr)
        CatalogFieldTrimmed(list, field, out, kNameSize);
}

void CopyLetter(recordinfo *list, const char *field, char *out)
{
    if (out != nullptr)
        *out = CatalogFieldLetter(list, field);
}

// Sets one field of a row given by number unless it is deleted; 1 when the
// row could be read.
int SetRowFieldUnlessDeleted(VELQUOR_OBJECT *obj, const char *table_name, int64_t row, const char *field,
                             const char *value)
{
    TABLEOBJECT *table = OpenHomeTable(obj, table_name);
    if (table == nullptr)
        return 0;
    // Reading by number can also return a deleted row, unlike the live-only search, which is why
    // the mark is tested below.
    recordinfo *list = ReadCatalogRow(table, row);
    int result = 0;
    if (list != nullptr) {
        // The result tells that the row was read, not that it changed: a deleted row stays as it
        // is and still gives 1. Only an unreadable row or a failed save gives 0.
        result = 1;
        if (!IsCatalogRowDeleted(list)) {
            SetRecordField(list, field, value);
            if (SaveCurrentRecord(table) == 0)
                result = 0;
        }
    }
    CloseDf(table);
    return result;
}

// Sets one field of a database's first live hostname row; 1 also when there
// is none, 0 when the table does not open.
int SetDatabaseHostField(VELQUOR_OBJECT *obj, const char *database, const char *field, const char *value)
{
    TABLEOBJECT *table = OpenHomeTable(obj, kHostName);
    if (table == nullptr)
        return 0;
    // Starts at 1 so that a database without a hostname row counts as done; a failed save turns it
    // to 0.
    int result = 1;
    if (FindCatalogRow(table, "databasename", database, true) > 0) {
        SetRecordField(table->records, field, value);
        if (SaveCurrentRecord(table) == 0)
            result = 0;
    }
    CloseDf(table);
    return result;
}

} // namespace

int64_t FindDatabaseEntry(VELQUOR_OBJECT *obj, const char *name, char *ip, char *port, char *dropped, int *deleted)
{
    if (name == nullptr)
        return 0;
    TABLEOBJECT *table = OpenHomeTable(obj, kDbList);
    if (table == nullptr)
        return 0;
    int64_t row = FindCatalogRow(table, "dbname", name, true);
    // A private copy of the address, because the caller may pass a null ip and the test for a
    // local database is made after the table is closed.
    char ip_text[kNameSize] = "";
    if (row > 0) {
        recordinfo *list = table->records;
        CatalogFieldTrimmed(list, "ip", ip_text, sizeof ip_text);
        CopyOut(list, "ip", ip);
        CopyOut(list, "port", port);
        CopyLetter(list, "dropped", dropped);
        if (deleted != nullptr)
            *deleted = 0;
    }
    CloseDf(table);
    // A blank ip marks the database as local. With an address in the row, the row number is
    // returned without a look at the disk.
    if (row > 0 && IsBlankString(ip_text)) {
        // A local database exists only with its catalog.
        char trimmed[kNameSize];
        CopyText(trimmed, sizeof trimmed, name);
        TrimInPlace(trimmed);
        char path[kNameSize];
        // With the root "/data/db" and the name " sales " the path becomes
        // "/data/db/sales/systable". snprintf returns the length the full text needs, so a result
        // of sizeof path or more means the path was cut short.
        int n = std::snprintf(path, sizeof path, "%s/%s/systable", obj->database_root, trimmed);
        // The name is checked before the disk is touched. On this return the out values are
        // already filled from the row, so a caller must go by the result and not by them.
        if (!IsSafeTableName(trimmed) || n < 0 || static_cast<size_t>(n) >= sizeof path || !FileExists(path))
            return 0;
    }
    return row;
}

int WriteDatabaseListRow(VELQUOR_OBJECT *obj, const char *name, const char *ip, const char *port,
                         char storage_type, const char *container_size, char auto_extend)
{
    TABLEOBJECT *table = EnterAndOpenListTable(obj, kDbList);
    if (table == nullptr)
        return 0;
    // Finding the row also makes it the current record, so the fields set below overwrite it. On
    // an update, fields not set here, such as dropped, keep their values.
    const bool update = FindCatalogRow(table, "dbname", name, true) > 0;
    recordinfo *list = table->records;
    // Clears whatever the search left in the record, so that an appended row does not inherit
    // values from another one.
    if (!update)
        ResetRecordList(list);
    // SetRecordField takes text, so each single letter becomes a string of one character; a letter
    // of '\0' gives an empty string.
    const char storage[2] = {storage_type, '\0'};
    const char extend[2] = {auto_extend, '\0'};
    SetRecordField(list, "dbname", name);
    SetRecordField(list, "ip", ip != nullptr ? ip : "");
    SetRecordField(list, "port", port != nullptr ? port : "");
    SetRecordField(list, "storagetype", storage);
    SetRecordField(list, "containersize", container_size != nullptr ? container_size : "0");
    SetRecordField(list, "autoextend", extend);
    // The flag from the search picks the write: saving replaces the current record, adding appends
    // a new one.
    int ok = update ? SaveCurrentRecord(table) : AddCurrentRecord(table);
    CloseDf(table);
    return ok != 0 ? 1 : 0;
}

int64_t SetDatabaseListField(VELQUOR_OBJECT *obj, const char *name, const char *field, const char *value)
{
    if (name == nullptr)
        return 0;
    TABLEOBJECT *table = OpenHomeTable(obj, kDbList);
    if (table == nullptr)
        return 0;
    int64_t row = FindCatalogRow(table, "dbname", name, true);
    if (row > 0) {
        SetRecordField(table->records, field, value);
        // A failed save is reported like a missing row, so a positive result means the value was
        // written.
        if (SaveCurrentRecord(table) == 0)
            row = 0;
    }
    CloseDf(table);
    return row;
}

int DropDatabaseListRow(VELQUOR_OBJECT *obj, int64_t row)
{
    return SetRowFieldUnlessDeleted(obj, kDbList, row, "dropped", "y");
}

int RecoverDatabaseListRow(VELQUOR_OBJECT *obj, int64_t row)
{
    // Recovery writes a capital "N" in dblist, while the hostname operations write a small "n".
    return SetRowFieldUnlessDeleted(obj, kDbList, row, "dropped", "N");
}

int DeleteDatabaseListRow(VELQUOR_OBJECT *obj, int64_t row)
{
    TABLEOBJECT *table = OpenHomeTable(obj, kDbList);
    if (table == nullptr)
        return 0;
    // The read must come first, as the delete acts on the current record; when the read fails, &&
    // skips the delete.
    int result = ReadCatalogRow(table, row) != nullptr && DeleteCurrentRecord(table) != 0 ? 1 : 0;
    CloseDf(table);
    return result;
}

int64_t FindDatabaseHost(VELQUOR_OBJECT *obj, const char *database, char *host, char *ip, char *port,
                         char *dropped)
{
    if (database == nullptr)
        return 0;
    TABLEOBJECT *table = OpenHomeTable(obj, kHostName);
    if (table == nullptr)
        return 0;
    int64_t row = FindCatalogRow(table, "databasename", database, true);
    // Without a match the out values are left untouched, so a caller that reads them regardless
    // must set them beforehand.
    if (row > 0) {
        recordinfo *list = table->records;
        CopyOut(list, "hostname", host);
        CopyOut(list, "ip", ip);
        CopyOut(list, "port", port);
        CopyLetter(list, "dropped", dropped);
    }
    CloseDf(table);
    return row;
}

int AddDatabaseHost(VELQUOR_OBJECT *obj, const char *database, const char *host, const char *ip, const char *port)
{
    TABLEOBJECT *table = EnterAndOpenListTable(obj, kHostName);
    if (table == nullptr)
        return 0;
    recordinfo *list = table->records;
    // No search is made for an existing row, so adding a database twice leaves two rows, and
    // lookups and changes by name then act on the first live one.
    ResetRecordList(list);
    SetRecordField(list, "databasename", database != nullptr ? database : "");
    SetRecordField(list, "hostname", host != nullptr ? host : "");
    SetRecordField(list, "ip", ip != nullptr ? ip : "");
    SetRecordField(list, "port", port != nullptr ? port : "");
    int ok = AddCurrentRecord(table);
    CloseDf(table);
    return ok != 0 ? 1 : 0;
}

int MarkDatabaseHostDropped(VELQUOR_OBJECT *obj, const char *database)
{
    return SetDatabaseHostField(obj, database, "dropped", "y");
}

int RecoverDatabaseHost(VELQUOR_OBJECT *obj, const char *database)
{
    return SetDatabaseHostField(obj, database, "dropped", "n");
}

int DeleteDatabaseHost(VELQUOR_OBJECT *obj, const char *database)
{
    TABLEOBJECT *table = OpenHomeTable(obj, kHostName);
    if (table == nullptr)
        return 0;
    // Unlike the dropped flag operations, a missing row counts as failure here.
    int result = 0;
    if (FindCatalogRow(table, "databasename", database, true) > 0)
        result = DeleteCurrentRecord(table) != 0 ? 1 : 0;
    CloseDf(table);
    return result;
}

int64_t FindHostEntry(VELQUOR_OBJECT *obj, const char *host, char *ip, char *port, char *dropped)
{
    if (host == nullptr)
        return 0;
    TABLEOBJECT *table = OpenHomeTable(obj, kHostName);
    if (table == nullptr)
        return 0;
    // Database rows and plain host rows share this table, so the match may be a row that
    // AddDatabaseHost wrote for a database on that host.
    int64_t row = FindCatalogRow(table, "hostname", host, true);
    if (row > 0) {
        recordinfo *list = table->records;
        CopyOut(list, "ip", ip);
        CopyOut(list, "port", port);
        CopyLetter(list, "dropped", dropped);
    }
    CloseDf(table);
    return row;
}

int AddHostRow(VELQUOR_OBJECT *obj, const char *host, const char *ip, const char *port)
{
    // The empty database name is what sets a plain host row apart from the row of a database.
    return AddDatabaseHost(obj, "", host, ip, port);
}

int RecoverHostRow(VELQUOR_OBJECT *obj, int64_t row)
{
    return SetRowFieldUnlessDeleted(obj, kHostName, row, "dropped", "n");
}

int DeleteHostRow(VELQUOR_OBJECT *obj, int64_t row)
{
    TABLEOBJECT *table = OpenHomeTable(obj, kHostName);
    if (table == nullptr)
        return 0;
    recordinfo *list = ReadCatalogRow(table, row);
    int result = 0;
    if (list != nullptr) {
        result = 1;
        // An already deleted row is not deleted again and still gives 1, so repeating the call
        // does no harm.
        if (!IsCatalogRowDeleted(list) && DeleteCurrentRecord(table) == 0)
            result = 0;
    }
    CloseDf(table);
    return result;
}
