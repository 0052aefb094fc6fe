/*
 * Stores user groups as rows of one system table and decides who may change a group. Apart from
 * creation, which hands back the open table, each table operation opens the table, works on its
 * current record and closes it again, so no state is held between calls. The lookups return row
 * numbers that the rewrite and the delete take later. The rights check reads no table: it judges
 * the manager and owner texts its caller passes in, such as those a lookup copied out.
 */
#include "security/group_table.h"

#include <iterator>

#include "catalog/catalog_rows.h"
#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_list.h"
#include "store/table_object.h"

namespace {

constexpr const char *kGroupTable = "qvggrp";

// The functions below reach these fields by name, so a renamed field must be renamed in their
// calls too.
constexpr SystemFieldDef kGroupFields[] = {
    {"groupname", 'c', 34, 'y', 0, "Can't add to access table"},
    {"groupmanager", 'c', 34, 'n', 0, nullptr},
    {"locked", 'c', 1, 'n', 0, nullptr},
    {"lockedby", 'c', 34, 'n', 0, nullptr},
    {"owner", 'c', 34, 'n', 0, nullptr},
    {"allowadmin", 'c', 1, 'n', 0, nullptr},
};

// A setting of zero or less falls back to 4: 10 gives 10, while 0 and -3 both give 4.
int64_t GroupScanLimit()
{
    return g_tunables.group_scan_limit > 0 ? g_tunables.group_scan_limit : 4;
}

bool AddFirstGroup(TABLEOBJECT *table, const char *name, const char *manager)
{
    recordinfo *list = table->records;
    SetRecordField(list, "groupname", name);
    SetRecordField(list, "groupmanager", manager);
    SetRecordField(list, "locked", "N");
    SetRecordField(list, "allowadmin", "N");
    SetRecordField(list, "owner", "system");
    return AddCurrentRecord(table) != 0;
}

// The first of the first few live rows whose field equals the text without
// regard to case; the other field of that row goes to out.
int64_t ScanGroups(VELQUOR_OBJECT *obj, const char *field, const char *text, const char *other, char *out)
{
    if (text == nullptr)
        return 0;
    TABLEOBJECT *table = OpenTable(obj, kGroupTable);
    if (table == nullptr)
        return 0;
    int64_t row = FindCatalogRow(table, field, text, true, GroupScanLimit());
    // A match leaves its row as the table's current record, so the other field is copied before
    // the close. Without a match, out keeps what it held.
    if (row > 0 && out != nullptr)
        CatalogFieldStored(table->records, other, out, kNameSize);
    CloseDf(table);
    return row;
}

} // namespace

TABLEOBJECT *CreateGroupTable(VELQUOR_OBJECT *obj)
{
    TABLEOBJECT *table = CreateSystemTable(obj, kGroupTable, kGroupFields, std::size(kGroupFields),
                                           "Can't create  'User group table'.", "Can't add to group table");
    if (table == nullptr)
        return nullptr;
    if (!AddFirstGroup(table, "Admin", "system") || !AddFirstGroup(table, "user", "Quorvane")) {
        ReportMessage(obj, nullptr, "Can't add to group table", kTitleSql, kMsgError);
        CloseDf(table);
        return nullptr;
    }
    // The table is still open here, and closing it falls to the caller.
    return table;
}

int64_t GroupExists(VELQUOR_OBJECT *obj, const char *name)
{
    if (name == nullptr)
        return 0;
    TABLEOBJECT *table = OpenTable(obj, kGroupTable);
    if (table == nullptr)
        return 0;
    // No scan limit is passed, unlike in FindGroup. With a limit of 4, a group in the fifth live
    // row is found here, yet FindGroup returns 0 for it.
    int64_t row = FindCatalogRow(table, "groupname", name, true);
    CloseDf(table);
    return row;
}

// Does not look for an existing group of the same name; a caller that needs unique names asks
// GroupExists first.
int AddGroupRow(VELQUOR_OBJECT *obj, const char *name, const char *manager)
{
    TABLEOBJECT *table = OpenTable(obj, kGroupTable);
    if (table == nullptr)
        return 0;
    recordinfo *list = table->records;
    SetRecordField(list, "groupname", name);
    SetRecordField(list, "groupmanager", manager);
    SetRecordField(list, "locked", "N");
    bool superuser = obj->privilege == 's' || obj->privilege == 'S';
    SetRecordField(list, "owner", superuser ? "system" : obj->user_name);
    bool added = AddCurrentRecord(table) != 0;
    CloseDf(table);
    return added ? 1 : 0;
}

int64_t FindGroup(VELQUOR_OBJECT *obj, const char *name, char *manager, char *owner, char *locked, char *lockedby,
                  char *allowadmin)
{
    if (name == nullptr)
        return 0;
    TABLEOBJECT *table = OpenTable(obj, kGroupTable);
    if (table == nullptr)
        return 0;
    int64_t row = FindCatalogRow(table, "groupname", name, true, GroupScanLimit());
    if (row > 0) {
        recordinfo *list = table->records;
        char letter[8];
        // locked receives a single character with no terminator, whereas allowadmin is copied as
        // text and needs a full kNameSize buffer.
        CatalogFieldStored(list, "locked", letter, sizeof letter);
        if (locked != nullptr)
            *locked = letter[0];
        if (manager != nullptr)
            CatalogFieldStored(list, "groupmanager", manager, kNameSize);
        if (allowadmin != nullptr)
            CatalogFieldStored(list, "allowadmin", allowadmin, kNameSize);
        if (owner != nullptr)
            CatalogFieldStored(list, "owner", owner, kNameSize);
        if (lockedby != nullptr)
            CatalogFieldStored(list, "lockedby", lockedby, kNameSize);
    }
    CloseDf(table);
    return row;
}

// All six fields are overwritten, so a caller changing one passes the current values of the rest.
// locked is a text here, so the bare letter from FindGroup must be terminated first.
int WriteGroup(VELQUOR_OBJECT *obj, const char *name, const char *manager, const char *owner, const char *locked,
               const char *lockedby, const char *allowadmin, int64_t row)
{
    TABLEOBJECT *table = OpenTable(obj, kGroupTable);
    if (table == nullptr)
        return 0;
    recordinfo *list = ReadCatalogRow(table, row);
    // The table was closed after the lookup that gave the row number, so the row may have been
    // deleted since; a deleted row is not rewritten.
    if (list == nullptr || IsCatalogRowDeleted(list)) {
        CloseDf(table);
        return 0;
    }
    SetRecordField(list, "groupname", name);
    SetRecordField(list, "groupmanager", manager);
    SetRecordField(list, "locked", locked);
    SetRecordField(list, "allowadmin", allowadmin);
    SetRecordField(list, "lockedby", lockedby);
    SetRecordField(list, "owner", owner);
    bool saved = SaveCurrentRecord(table) != 0;
    CloseDf(table);
    return saved ? 1 : 0;
}

int DeleteGroupRow(VELQUOR_OBJECT *obj, int64_t row)
{
    TABLEOBJECT *table = OpenTable(obj, kGroupTable);
    if (table == nullptr)
        return 0;
    recordinfo *list = ReadCatalogRow(table, row);
    int result = 0;
    // The deleted test comes first, so a row already gone counts as success without a second
    // delete. An unreadable row leaves the result 0.
    if (list != nullptr)
        result = (IsCatalogRowDeleted(list) || DeleteCurrentRecord(table) != 0) ? 1 : 0;
    CloseDf(table);
    return result;
}

int64_t GetManagedGroup(VELQUOR_OBJECT *obj, const char *manager, char *group)
{
    return ScanGroups(obj, "groupmanager", manager, "groupname", group);
}

int64_t GetGroupManager(VELQUOR_OBJECT *obj, const char *group, char *manager)
{
    return ScanGroups(obj, "groupname", group, "groupmanager", manager);
}

int CheckGroupRights(VELQUOR_OBJECT *obj, int operation, const char *manager, const char *owner)
{
    if (obj->privilege == 's' || obj->privilege == 'S')
        return 1;
    // A NULL manager or owner matches nobody.
    const bool is_manager = manager != nullptr && SameTrimmedName(obj->user_name, manager);
    const bool is_owner = owner != nullptr && SameTrimmedName(obj->user_name, owner);
    if (!is_manager && !is_owner)
        return 0;
    switch (operation) {
    case kGroupDrop:
    case kGroupRename:
    case kGroupChangeManager:
    case 7:
        return is_owner ? 1 : 0;
    case 6:
        return 0;
    // Only the manager or owner gets this far. A manager who is not the owner gets 1 for
    // kGroupLock (3) but 0 for kGroupDrop (1). Unlisted operation numbers are allowed as well, so
    // a new owner-only operation needs its own case above.
    default:
        return 1;
    }
}
