#include "catalog/systable_rows.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "catalog/catalog_rows.h"
#include "catalog/system_tables.h"
#include "core/instance.h"
#include "core/platform/file_stamp.h"
#include "core/platform/text.h"
#include "core/registry.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "sql/lexer.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_list.h"
#include "store/table_object.h"

namespace {

constexpr const char *kSysTable = "systable";

struct FlagField {
    const char *column;
    size_t offset;
};

#define ENTRY_FLAG(f) {#f, offsetof(SysTableEntry, f)}
const FlagField kFlags[] = {
    ENTRY_FLAG(groupread), ENTRY_FLAG(groupwrite), ENTRY_FLAG(groupalter), ENTRY_FLAG(grouplock),
    ENTRY_FLAG(groupdrop), ENTRY_FLAG(grouprevoke), ENTRY_FLAG(allread),   ENTRY_FLAG(allwrite),
    ENTRY_FLAG(allalter),  ENTRY_FLAG(alllock),     ENTRY_FLAG(alldrop),   ENTRY_FLAG(allrevoke),
};
#undef ENTRY_FLAG

char *FlagOf(SysTableEntry *entry, const FlagField &f)
{
    return reinterpret_cast<char *>(entry) + f.offset;
}
const char *FlagOf(const SysTableEntry *entry, const FlagField &f)
{
    return reinterpret_cast<const char *>(entry) + f.offset;
}

void CopyRowToEntry(recordinfo *list, SysTableEntry *entry, int64_t row)
{
    CatalogFieldStored(list, "tablename", entry->tablename, sizeof entry->tablename);
    CatalogFieldStored(list, "tabletype", entry->tabletype, sizeof entry->tabletype);
    CatalogFieldStored(list, "dropped", entry->dropped, sizeof entry->dropped);
    CatalogFieldStored(list, "owner", entry->owner, sizeof entry->owner);
    CatalogFieldStored(list, "group", entry->group, sizeof entry->group);
    CatalogFieldStored(list, "createdate", entry->createdate, sizeof entry->createdate);
    CatalogFieldStored(list, "createtime", entry->createtime, sizeof entry->createtime);
    CatalogFieldStored(list, "version", entry->version, sizeof entry->version);
    for (const FlagField &f : kFlags)
        CatalogFieldStored(list, f.column, FlagOf(entry, f), 4);
    entry->rownumber = row;
}

// The row of base name in an open systable (the row becomes the current
// record); 0 when there is none.
int64_t SearchOpenSysTable(TABLEOBJECT *table, const char *base)
{
    return FindCatalogRow(table, "tablename", base, true);
}

// The row of a name, found in systable without any shortcut.
int64_t SearchSysTable(VELQUOR_OBJECT *obj, const char *base, char *dropped_letter)
{
    TABLEOBJECT *table = OpenTable(obj, kSysTable);
    if (table == nullptr)
        return 0;
    int64_t row = SearchOpenSysTable(table, base);
    if (row > 0 && dropped_letter != nullptr) {
        char text[8];
        CatalogFieldStored(table->records, "dropped", text, sizeof text);
        *dropped_letter = text[0];
    }
    CloseDf(table);
    return row;
}

bool IsPrivileged(const VELQUOR_OBJECT *obj)
{
    char p = obj->privilege;
    return p == 'S' || p == 's' || p == 'A' || p == 'a';
}

} // namespace

namespace {

// Rows looked up before: a kept row serves only while systable's stamp is
// unchanged, so a change by any session or process is seen by the next
// lookup.
struct FoundRow {
    int64_t row = 0;
    SysTableEntry entry;
};
KeptFileReads<FoundRow> g_kept_rows(1024);
const bool g_kept_rows_guarded = g_kept_rows.GuardAcrossFork();

// The row of base in the systable of the thread's directory (0 when there is
// none); found's entry filled when there is one (the rest of it as it came).
// -1 when systable cannot be opened.
int64_t LookUpSysTable(VELQUOR_OBJECT *obj, const char *base, FoundRow *found)
{
    bool read = g_kept_rows.Get(kSysTable, base, found, [&](FoundRow *out) {
        TABLEOBJECT *table = OpenTable(obj, kSysTable);
        if (table == nullptr)
            return false;
        out->row = SearchOpenSysTable(table, base);
        if (out->row > 0)
            CopyRowToEntry(table->records, &out->entry, out->row);
        CloseDf(table);
        return true;
    });
    return read ? found->row : -1;
}

} // namespace

int64_t GetSysTableEntry(VELQUOR_OBJECT *obj, const char *name, SysTableEntry *entry)
{
    if (name == nullptr)
        return 0;
    const char *base = ExtractFileName(name);
    FoundRow found{};
    int64_t row = LookUpSysTable(obj, base, &found);
    if (row < 0)
        return 0;
    if (row > 0 && entry != nullptr) {
        // No column holds groupname: what the caller put there stays.
        std::memcpy(found.entry.groupname, entry->groupname, sizeof found.entry.groupname);
        *entry = found.entry;
    }

    const int code = GetSystemTableCode(obj, base);
    if (IsPrivileged(obj)) {
        if (code != 0) {
            if (entry != nullptr)
                CopyText(entry->dropped, sizeof entry->dropped, "n");
            return 1;
        }
    } else if (StatementDebugMode(obj)) {
        if (entry != nullptr)
            CopyText(entry->dropped, sizeof entry->dropped, "n");
        return 1;
    }
    if (QRV_StrICmp(base, kSysTable) == 0) {
        if (entry != nullptr)
            CopyText(entry->dropped, sizeof entry->dropped, "n");
        return row;
    }
    if (code != 0)
        return 0;
    return row;
}

bool IsSysTableEntryDropped(const SysTableEntry *entry)
{
    return entry != nullptr && (entry->dropped[0] == 'y' || entry->dropped[0] == 'Y');
}

int64_t FindSysTableRow(VELQUOR_OBJECT *obj, const char *name, char *dropped_letter)
{
    if (name == nullptr)
        return 0;
    return SearchSysTable(obj, ExtractFileName(name), dropped_letter);
}

bool WriteSysTableEntry(VELQUOR_OBJECT *obj, int64_t row, const SysTableEntry *entry)
{
    if (entry == nullptr)
        return false;
    TABLEOBJECT *table = OpenTable(obj, kSysTable);
    if (table == nullptr)
        return false;
    recordinfo *list = ReadCatalogRow(table, row);
    if (list == nullptr || IsCatalogRowDeleted(list)) {
        CloseDf(table);
        return false;
    }
    SetRecordField(list, "tablename", entry->tablename);
    SetRecordField(list, "tabletype", entry->tabletype);
    SetRecordField(list, "dropped", entry->dropped);
    SetRecordField(list, "owner", entry->owner);
    SetRecordField(list, "createdate", entry->createdate);
    SetRecordField(list, "group", entry->group);
    SetRecordField(list, "version", entry->version);
    for (const FlagField &f : kFlags)
        SetRecordField(list, f.column, FlagOf(entry, f));
    bool saved = SaveCurrentRecord(table) != 0;
    CloseDf(table);
    return saved;
}

namespace {

// Appends the row of a new table or view of the given type: its name, its
// creator and the moment it was made; group and flags come from systable's
// first row. A view records its creator as a table does: who created an
// object decides who may drop or delete it.
bool AppendObjectRow(VELQUOR_OBJECT *obj, TABLEOBJECT *table, const char *base, const char *type)
{
    char date[9];
    char time[9];
    ReturnToFirstCatalogRow(table);
    recordinfo *list = table->records;
    SetRecordField(list, "tablename", base);
    SetRecordField(list, "tabletype", type);
    SetRecordField(list, "dropped", "N");
    SetRecordField(list, "owner", obj->user_name);
    SetRecordField(list, "createdate", CatalogDateNow(date));
    SetRecordField(list, "createtime", CatalogTimeNow(time));
    SetRecordField(list, "version", "1.0");
    bool added = AddCurrentRecord(table) != 0;
    if (!added)
        ReportMessage(obj, nullptr, "Can't add to 'systable'.", kTitleSql, kMsgError);
    return added;
}

}  // namespace

// A lookup's shortcut answers (debug mode, privileged sessions naming a
// system table) name no real row, so the writers below search systable
// themselves: row 1 must never be changed on the strength of such an answer.
bool AddSysTableRow(VELQUOR_OBJECT *obj, const char *name)
{
    if (name == nullptr)
        return false;
    const char *base = ExtractFileName(name);
    TABLEOBJECT *table = OpenTable(obj, kSysTable);
    if (table == nullptr)
        return false;
    int64_t row = SearchOpenSysTable(table, base);
    if (row > 0) {
        SetRecordField(table->records, "dropped", "N");
        bool saved = SaveCurrentRecord(table) != 0;
        CloseDf(table);
        return saved;
    }
    bool added = AppendObjectRow(obj, table, base, "T");
    CloseDf(table);
    return added;
}

bool AddViewRow(VELQUOR_OBJECT *obj, const char *name)
{
    if (name == nullptr)
        return false;
    const char *base = ExtractFileName(name);
    TABLEOBJECT *table = OpenTable(obj, kSysTable);
    if (table == nullptr)
        return false;
    if (SearchOpenSysTable(table, base) > 0) {
        CloseDf(table);
        return true;
    }
    bool added = AppendObjectRow(obj, table, base, "V");
    CloseDf(table);
    return added;
}

int64_t MarkSysTableRowDropped(VELQUOR_OBJECT *obj, const char *name)
{
    if (name == nullptr)
        return 0;
    TABLEOBJECT *table = OpenTable(obj, kSysTable);
    if (table == nullptr)
        return 0;
    int64_t row = SearchOpenSysTable(table, ExtractFileName(name));
    if (row > 0) {
        SetRecordField(table->records, "dropped", "Y");
        if (SaveCurrentRecord(table) == 0)
            row = 0;
    }
    CloseDf(table);
    return row;
}

bool DeleteSysTableRow(VELQUOR_OBJECT *obj, const char *name)
{
    if (name == nullptr)
        return false;
    UserSlot *inst = obj->slot;
    int64_t handle = LockResource(inst, inst->server_name, obj->home_dir, obj->database_name, obj->user_name,
                                  kSysTable, 0, -1);
    if (handle < 0) {
        ReportMessage(obj, nullptr, "Mutex timeout.", kTitleSql, kMsgError);
        return false;
    }
    bool found = false;
    TABLEOBJECT *table = OpenTable(obj, kSysTable);
    if (table != nullptr) {
        int64_t row = SearchOpenSysTable(table, ExtractFileName(name));
        if (row > 0)
            found = DeleteCurrentRecord(table) != 0;
        CloseDf(table);
    }
    UnlockResource(inst, handle);
    return found;
}

int ReadNextWord(VELQUOR_OBJECT *obj, char *out, size_t size)
{
    if (out != nullptr && size > 0)
        out[0] = '\0';
    GetSqlToken(obj);
    if (out != nullptr)
        CopyText(out, size, obj->locals.TokenText);
    return 1;
}
