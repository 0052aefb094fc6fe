/*
 * Keeps the qvgindex rows that tie an index file to its table, and forms the names of key indexes.
 * The row functions open qvgindex, find a row by the index's base name or walk the rows by number,
 * work on the table's current record and close it again. The two removals hold the qvgindex lock
 * from the delete through the pack, because packing renumbers rows.
 */
#include "catalog/index_catalog.h"

#include <cstdio>
#include <string>

#include "catalog/catalog_rows.h"
#include "catalog/column_types.h"
#include "catalog/system_tables.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/registry.h"
#include "core/statement.h"
#include "index/index_object.h"
#include "index/page_cache.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_list.h"
#include "store/table_object.h"
#include "store/table_restructure.h"

namespace {

constexpr const char *kQvgIndex = "qvgindex";
constexpr int kCatalogKeyColumns = 6;

// Drops the missing flag, so callers treat an absent qvgindex like one that can't be opened.
// WriteIndexCatalogRow needs the difference and opens the table itself.
TABLEOBJECT *OpenQvgIndex(VELQUOR_OBJECT *obj)
{
    bool missing = false;
    return OpenExistingSystemTable(obj, kQvgIndex, &missing);
}

// Removals of rows take the qvgindex lock; -1 after "Mutex timeout.".
int64_t LockQvgIndex(VELQUOR_OBJECT *obj)
{
    UserSlot *inst = obj->slot;
    int64_t handle = LockResource(inst, inst->server_name, obj->home_dir, obj->database_name, obj->user_name,
                                  kQvgIndex, 0, -1);
    // Only a negative handle is a failure; zero is a held lock and must be released.
    if (handle < 0)
        ReportSchemaError(obj, "Mutex timeout.");
    return handle;
}

}  // namespace

int64_t FindIndexCatalogRow(VELQUOR_OBJECT *obj, const char *name, char *dropped)
{
    if (dropped != nullptr)
        *dropped = '\0';
    TABLEOBJECT *table = OpenQvgIndex(obj);
    if (table == nullptr)
        return 0;
    int64_t row = FindCatalogRow(table, "indexname", ExtractFileName(name), true);
    // FindCatalogRow leaves the row it found in table->records, so the field must be read before
    // the table is closed.
    if (row > 0 && dropped != nullptr)
        *dropped = CatalogFieldLetter(table->records, "dropped");
    CloseDf(table);
    return row;
}

bool IndexCatalogTable(VELQUOR_OBJECT *obj, const char *name, char *out, size_t size)
{
    TABLEOBJECT *table = OpenQvgIndex(obj);
    if (table == nullptr)
        return false;
    bool found = FindCatalogRow(table, "indexname", ExtractFileName(name), true) > 0;
    if (found)
        CatalogFieldTrimmed(table->records, "tablename", out, size);
    CloseDf(table);
    return found;
}

int64_t MarkIndexRowDropped(VELQUOR_OBJECT *obj, const char *name)
{
    TABLEOBJECT *table = OpenQvgIndex(obj);
    if (table == nullptr)
        return 0;
    int64_t row = FindCatalogRow(table, "indexname", ExtractFileName(name), true);
    if (row > 0) {
        SetRecordField(table->records, "dropped", "Y");
        // A failed save gives 0, which the caller can't tell from an index without a row.
        if (SaveCurrentRecord(table) == 0)
            row = 0;
    }
    CloseDf(table);
    return row;
}

bool UndropIndexRow(VELQUOR_OBJECT *obj, int64_t n)
{
    // The row is taken by number, so n must come from a look made since the last pack of qvgindex.
    TABLEOBJECT *table = OpenQvgIndex(obj);
    if (table == nullptr)
        return false;
    recordinfo *list = ReadCatalogRow(table, n);
    if (list != nullptr && !IsCatalogRowDeleted(list)) {
        SetRecordField(list, "dropped", "N");
        SaveCurrentRecord(table);
    }
    CloseDf(table);
    // Tells only that the row could be read: a deleted row is left as it is and still gives true.
    return list != nullptr;
}

bool MarkTableIndexesDropped(VELQUOR_OBJECT *obj, const char *table_path)
{
    TABLEOBJECT *table = OpenQvgIndex(obj);
    // Without an open qvgindex there is nothing to mark, and the result is still true.
    if (table == nullptr)
        return true;
    for (int64_t n = 1; n <= table->RecordCount(); ++n) {
        recordinfo *list = ReadCatalogRow(table, n);
        if (list == nullptr || !CatalogFieldEquals(list, "tablename", table_path, true))
            continue;
        SetRecordField(list, "dropped", "Y");
        SaveCurrentRecord(table);
    }
    CloseDf(table);
    return true;
}

bool DeleteIndexCatalogRow(VELQUOR_OBJECT *obj, const char *name)
{
    // A first look without the lock, so that a name with no row doesn't wait for it.
    if (FindIndexCatalogRow(obj, name, nullptr) == 0)
        return false;
    int64_t handle = LockQvgIndex(obj);
    if (handle < 0)
        return false;
    bool removed = false;
    TABLEOBJECT *table = OpenQvgIndex(obj);
    if (table != nullptr) {
        // Looked up again under the lock: another removal may have renumbered the rows.
        if (FindCatalogRow(table, "indexname", ExtractFileName(name), true) > 0 && DeleteCurrentRecord(table) != 0) {
            removed = true;
            PackTable(table);
        }
        CloseDf(table);
    }
    UnlockResource(obj->slot, handle);
    return removed;
}

bool DeleteTableIndexRows(VELQUOR_OBJECT *obj, const char *table_path)
{
    int64_t handle = LockQvgIndex(obj);
    if (handle < 0)
        return false;
    TABLEOBJECT *table = OpenQvgIndex(obj);
    if (table != nullptr) {
        bool removed = false;
        for (int64_t n = 1; n <= table->RecordCount(); ++n) {
            recordinfo *list = ReadCatalogRow(table, n);
            if (list == nullptr || IsCatalogRowDeleted(list) || !CatalogFieldEquals(list, "tablename", table_path, true))
                continue;
            // The name is copied out before the delete, because it is needed afterwards to find
            // the file.
            char base[kIndexNameSize];
            CatalogFieldTrimmed(list, "indexname", base, sizeof base);
            DeleteCurrentRecord(table);
            removed = true;
            char path[kIndexNameSize + 8];
            // The name comes from a catalog field and becomes the path of a file to remove, so one
            // that isn't a plain path component loses its row but no file. The path is relative:
            // the thread must be in the database directory.
            if (IsSafeTableName(base) && std::snprintf(path, sizeof path, "index/%s", base) < static_cast<int>(sizeof path)) {
                // A stream kept of the file would hold its space.
                ForgetKeptIndexFile(path);
                CwdRemoveFile(path);
            }
        }
        // Packed once, after the walk. Packing inside it would skip rows: with row 2 removed and
        // packed at once, old row 3 would become row 2 while n moves on to 3.
        if (removed)
            PackTable(table);
        CloseDf(table);
    }
    UnlockResource(obj->slot, handle);
    return true;
}

std::string KeyIndexBase(const char *table_path, const std::string &field)
{
    // Only the last part of the path counts: table/orders and orders with field ID both give
    // orders_ID.
    return std::string(ExtractFileName(table_path)) + "_" + field;
}

bool KeyIndexName(const char *table_path, const char *field, char *out, size_t size)
{
    const std::string base = KeyIndexBase(table_path, field);
    // Equal to size is already too long, as the ending null needs a byte: a 10-character name
    // needs size 11.
    if (base.size() >= size || !IsSafeTableName(base.c_str()))
        return false;
    CopyText(out, size, base.c_str());
    return true;
}

bool KeyIndexNameFits(const char *table_path, const std::string &field)
{
    char base[kIndexNameSize];
    return KeyIndexName(table_path, field.c_str(), base, sizeof base);
}

bool KeyIndexNameTaken(VELQUOR_OBJECT *obj, const char *table_path, const char *field)
{
    const char *table_name = ExtractFileName(table_path);
    char base[kIndexNameSize];
    char owner[kNameSize + 8];
    // Runs from cheap to costly, and owner is filled only once a row is found. A name that can't
    // be an index file's gives false here, so a caller that must refuse such names asks
    // KeyIndexNameFits. Owners are compared by whole path, ignoring case, though the message shows
    // bare names.
    if (!KeyIndexName(table_path, field, base, sizeof base) || !IndexCatalogTable(obj, base, owner, sizeof owner) ||
        QRV_StrICmp(owner, table_path) == 0)
        return false;
    char text[kIndexNameSize + 2 * kNameSize + 96];
    std::snprintf(text, sizeof text, "The key index name '%s' of table '%s' is taken by table '%s'.", base,
                  table_name, ExtractFileName(owner));
    ReportSchemaError(obj, text);
    return true;
}

bool WriteIndexCatalogRow(VELQUOR_OBJECT *obj, const char *table_path, const char *index_name,
                          const char *const *keys, int key_count)
{
    bool missing = false;
    TABLEOBJECT *table = OpenExistingSystemTable(obj, kQvgIndex, &missing);
    // Created only when it is truly absent; a qvgindex that exists but can't be opened ends in
    // false.
    if (table == nullptr && missing)
        table = AddToQvgIndexTable(obj);
    if (table == nullptr)
        return false;
    const char *base = ExtractFileName(index_name);
    // A row already under this base name is overwritten, whichever table it names, so one index
    // name keeps one row. Callers building key indexes ask KeyIndexNameTaken beforehand to keep
    // another table's row.
    int64_t row = FindCatalogRow(table, "indexname", base, true);
    if (row == 0)
        ReturnToFirstCatalogRow(table);
    recordinfo *list = table->records;
    SetRecordField(list, "tablename", table_path);
    SetRecordField(list, "indexname", base);
    // Small n here, but UndropIndexRow writes a capital N; code testing for a live row must accept
    // both.
    SetRecordField(list, "dropped", "n");
    for (int i = 0; i < key_count && i < kCatalogKeyColumns; ++i) {
        char column[8];
        // Columns count from 1: keys[0] goes to key1 and keys[5] to key6, and further keys are not
        // recorded.
        std::snprintf(column, sizeof column, "key%d", i + 1);
        SetRecordField(list, column, keys[i]);
    }
    // The row number found above decides between saving in place and adding a record, and also
    // picks the message on failure.
    bool ok = row > 0 ? SaveCurrentRecord(table) != 0 : AddCurrentRecord(table) != 0;
    if (!ok)
        ReportSchemaError(obj, row > 0 ? "Can't save 'qvgindex.dbf'." : "Can't add 'qvgindex.dbf'.");
    CloseDf(table);
    return ok;
}
