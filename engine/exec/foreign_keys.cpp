// The foreign-key test of INSERT and UPDATE: a value stored in a field that
// refers to another table must be the key of a live record of that table.
#include <cstdio>
#include <string>
#include <vector>

#include "catalog/catalog_rows.h"
#include "catalog/index_catalog.h"
#include "catalog/systable_rows.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/trim.h"
#include "exec/field_rules.h"
#include "exec/transactions.h"
#include "index/index_object.h"
#include "index/key_search.h"
#include "index/navigation.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/table_file.h"
#include "sql/formula.h"
#include "store/table_object.h"

namespace {

bool TakesPartInRelations(const recordinfo *field)
{
    return field->keytype == 'f' || field->keytype == 'F' || field->foreign_key_flags != 0;
}

// Through the key field's index when it has a live one, so that a large
// parent is not read whole; an index holds the keys of deleted records too,
// so each hit is checked on its record. Without an index, the live records
// are read in order.
bool LiveRecordHoldsKey(VELQUOR_OBJECT *obj, TABLEOBJECT *parent, recordinfo *key, const char *value)
{
    char table_name[kNameSize];
    char field_name[kNameSize];
    CopyText(table_name, sizeof table_name, ExtractFileName(parent->file_name));
    CopyText(field_name, sizeof field_name, key->name);
    char path[2 * kNameSize + 16];
    std::snprintf(path, sizeof path, "index/%s_%s", AllTrim(table_name), AllTrim(field_name));
    char dropped = 0;
    INDEXOBJECT *index = nullptr;
    if (FindIndexCatalogRow(obj, path, &dropped) > 0 && dropped != 'y' && dropped != 'Y')
        index = OpenIndex(parent, path);
    if (index == nullptr) {
        const int64_t n = ResetAndSearchField(parent, key->name, value);
        return n > 0 && !KeyGivenByOtherPendingChange(obj, parent, key->name, n, value);
    }
    RewindIndex(parent, index);
    bool found = false;
    // A record that holds the value only by another session's pending change
    // may lose it with that change's ROLLBACK, leaving this one's row behind.
    for (int64_t n = SeekKeyEqual(index, value); n > 0 && !found; n = SeekKeyEqual(index, value))
        found = parent->GoToEx(n) != nullptr && parent->record_buffer[0] == kRecordLive &&
                !KeyGivenByOtherPendingChange(obj, parent, key->name, n, value);
    CloseIndex(parent, &index);
    return found;
}

// Whether the parent table (by name) is in the catalog, not dropped, and has
// a primary-key field of the name whose live records hold the value.
bool ParentHoldsKey(VELQUOR_OBJECT *obj, const char *parent_name, const char *key, const char *value)
{
    char path[kNameSize + 8];
    if (!IsSafeTableName(parent_name) ||
        std::snprintf(path, sizeof path, "table/%s", parent_name) >= static_cast<int>(sizeof path))
        return false;
    SysTableEntry entry;
    if (GetSysTableEntry(obj, path, &entry) < 1 || IsSysTableEntryDropped(&entry))
        return false;
    TABLEOBJECT *parent = OpenTable(obj, path);
    if (parent == nullptr)
        return false;
    recordinfo *field = findfield(parent->records, key);
    bool found = field != nullptr && (field->keytype == 'p' || field->keytype == 'P') &&
                 LiveRecordHoldsKey(obj, parent, field, value);
    CloseDf(parent);
    return found;
}

}  // namespace

int CheckForeignKeyValue(VELQUOR_OBJECT *obj, TABLEOBJECT *table, recordinfo *field, const char *text)
{
    if (!TakesPartInRelations(field) || IsNullValueText(text))
        return 1;
    bool missing = false;
    TABLEOBJECT *catalog = OpenExistingSystemTable(obj, "relation", &missing);
    if (catalog == nullptr && !missing) {
        ReportMessage(obj, nullptr, "Can't open  'Relations Table'.", kTitleSql, kMsgError);
        return 0;
    }
    // The rows are read first: the parents are opened with the catalog closed.
    // A row left by an earlier table of this name that named another parent
    // is not this field's: the field names its own parent.
    char reference[kAttributeTextSize];
    CopyText(reference, sizeof reference, field->reference_tablename);
    const char *own_parent = AllTrim(reference);
    const char *child = ExtractFileName(table->file_name);
    std::vector<std::string> parents;
    for (int64_t n = 1; catalog != nullptr && n <= catalog->RecordCount(); ++n) {
        recordinfo *row = ReadCatalogRow(catalog, n);
        if (row == nullptr || !IsCatalogRowLive(row) || !CatalogFieldEquals(row, "foreign_key_tablename", child, true) ||
            !CatalogFieldEquals(row, "keyname", field->name, true))
            continue;
        char primary[kNameSize];
        CatalogFieldTrimmed(row, "primary_key_tablename", primary, sizeof primary);
        if (own_parent[0] == '\0' || SameTrimmedName(primary, own_parent))
            parents.emplace_back(primary);
    }
    if (catalog != nullptr)
        CloseDf(catalog);
    char value[kFormulaResultSize];
    CopyText(value, sizeof value, text);
    const char *key = AllTrim(value);
    for (const std::string &parent : parents) {
        if (!ParentHoldsKey(obj, parent.c_str(), field->name, key)) {
            ReportFormatted(obj, kTitleSql, kMsgError,
                            "Insertion error. Primary key value '%s' does not exist for '%s' .", text, field->name);
            return 0;
        }
    }
    return 1;
}
