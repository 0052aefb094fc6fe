/*
 * Guards the ties between tables when a table's fields are altered, by comparing its present field
 * list with a working list of the wanted one. Three checks return false when a drop, a
 * redefinition or a rename would break a row of the "relation" system table, and a fourth function
 * deletes the rows of foreign fields that are gone. Each call reads the relation rows afresh
 * through ReadRelations. Tables are matched by bare name, so "table/orders" is compared as
 * "orders".
 */
#include "statements/schema/alter_relations.h"

#include <string>
#include <vector>

#include "catalog/catalog_rows.h"
#include "catalog/column_types.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_change.h"
#include "store/table_object.h"

namespace {

// One relation: the field called key in foreign_table refers to the field of the same name in
// primary_table. The number is the row's record number, kept so that DropForeignRelations can find
// the row again.
struct RelationRow {
    int64_t number;
    std::string foreign_table;
    std::string key;
    std::string primary_table;
};

// The live relation rows in row order; false when the relation table cannot
// be opened (every check then refuses: nothing would be known of the ties).
bool ReadRelations(VELQUOR_OBJECT *obj, std::vector<RelationRow> *rows)
{
    bool missing = false;
    TABLEOBJECT *table = OpenExistingSystemTable(obj, "relation", &missing);
    if (table == nullptr)
        return false;
    // Record numbers start at 1. Rows that cannot be read or are no longer live are skipped, so
    // they block no change.
    for (int64_t n = 1; n <= table->RecordCount(); ++n) {
        recordinfo *list = ReadCatalogRow(table, n);
        if (list == nullptr || !IsCatalogRowLive(list))
            continue;
        char foreign[kNameSize], key[kNameSize], primary[kNameSize];
        rows->push_back({n, CatalogFieldTrimmed(list, "foreign_key_tablename", foreign, sizeof foreign),
                         CatalogFieldTrimmed(list, "keyname", key, sizeof key),
                         CatalogFieldTrimmed(list, "primary_key_tablename", primary, sizeof primary)});
    }
    CloseDf(table);
    return true;
}

bool Same(const std::string &a, const char *b)
{
    return QRV_StrICmp(a.c_str(), b) == 0;
}

bool IsPrimary(const FIELDINFO *f)
{
    return f->keytype == 'p' || f->keytype == 'P';
}

}  // namespace

bool CheckDropRelations(VELQUOR_OBJECT *obj, TABLEOBJECT *table, const char *path, FIELDINFO *work)
{
    std::vector<RelationRow> rows;
    if (!ReadRelations(obj, &rows))
        return false;
    const char *name = ExtractFileName(path);
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next) {
        // A primary key missing from the working list is being dropped. With a relation from
        // orders to customer on id, dropping id from customer is refused; the false comes without
        // a message.
        if (!IsPrimary(f) || FindFieldInfo(work, f->name) != nullptr)
            continue;
        for (const RelationRow &row : rows)
            if (Same(row.primary_table, name) && Same(row.key, f->name))
                return false;
    }
    return true;
}

// Looks at primary keys that stay in the table; a key missing from the working list is left to
// CheckDropRelations.
bool CheckModifyRelations(VELQUOR_OBJECT *obj, TABLEOBJECT *table, const char *path, FIELDINFO *work)
{
    std::vector<RelationRow> rows;
    if (!ReadRelations(obj, &rows))
        return false;
    const char *name = ExtractFileName(path);
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next) {
        FIELDINFO *wanted = IsPrimary(f) ? FindFieldInfo(work, f->name) : nullptr;
        if (wanted == nullptr)
            continue;
        for (const RelationRow &row : rows) {
            if (!Same(row.primary_table, name) || !Same(row.key, f->name))
                continue;
            // The key's new definition must still match the foreign field's.
            std::string foreign_path = "table/" + row.foreign_table;
            // The name comes from a catalog row and becomes part of a path, so one that
            // IsSafeTableName rejects is not opened. It then counts like a table that fails to
            // open: the match cannot be shown, and the change is refused.
            TABLEOBJECT *foreign = IsSafeTableName(row.foreign_table.c_str()) ? OpenTable(obj, foreign_path.c_str())
                                                                                : nullptr;
            if (foreign == nullptr)
                return false;
            FIELDINFO *other = FindFieldInfo(foreign->fields, f->name);
            // Type, width and decimals must all agree. If id goes from width 4 to 8 while the
            // foreign id still has 4, the change is refused.
            bool matches = other != nullptr && other->type == wanted->type && other->width == wanted->width &&
                           other->decimals == wanted->decimals;
            // Closed before the result is tested, so the early return does not leave the foreign
            // table open.
            CloseDf(foreign);
            if (!matches)
                return false;
        }
    }
    return true;
}

// Unlike the other two checks, this one covers both sides of a relation and fields of any key
// type, and it reports the field that blocks the change.
bool CheckRenameRelations(VELQUOR_OBJECT *obj, TABLEOBJECT *table, const char *path, FIELDINFO *work)
{
    std::vector<RelationRow> rows;
    if (!ReadRelations(obj, &rows))
        return false;
    const char *name = ExtractFileName(path);
    // The working list keeps the table's order: a renamed field is the one
    // whose name differs at its position.
    FIELDINFO *now = work;
    // Comparing by position works while both lists hold the same fields in the same places; a
    // field removed from the middle would make those after it look renamed. The walk ends with the
    // shorter list.
    for (FIELDINFO *f = table->fields; f != nullptr && now != nullptr; f = f->next, now = now->next) {
        if (QRV_StrICmp(f->name, now->name) == 0)
            continue;
        for (const RelationRow &row : rows) {
            if (Same(row.key, f->name) && (Same(row.primary_table, name) || Same(row.foreign_table, name))) {
                ReportSchemaErrorNamed(obj, "Field '%s' is named by a relation and cannot be renamed.", f->name);
                return false;
            }
        }
    }
    return true;
}

// The counterpart of CheckDropRelations: losing a foreign field is allowed, and its relation rows
// go with it. If the relation table cannot be opened, it returns silently and the rows stay.
void DropForeignRelations(VELQUOR_OBJECT *obj, const char *path, FIELDINFO *before, FIELDINFO *work)
{
    std::vector<RelationRow> rows;
    if (!ReadRelations(obj, &rows))
        return;
    const char *name = ExtractFileName(path);
    std::vector<int64_t> doomed;
    for (FIELDINFO *f = before; f != nullptr; f = f->next) {
        if (IsPrimary(f) || FindFieldInfo(work, f->name) != nullptr)
            continue;
        for (const RelationRow &row : rows)
            if (Same(row.foreign_table, name) && Same(row.key, f->name))
                doomed.push_back(row.number);
    }
    // With nothing to delete, the relation table is not opened a second time; ReadRelations has
    // already closed its own handle.
    if (doomed.empty())
        return;
    bool missing = false;
    TABLEOBJECT *table = OpenExistingSystemTable(obj, "relation", &missing);
    if (table == nullptr)
        return;
    for (int64_t n : doomed)
        if (ReadCatalogRow(table, n) != nullptr)
            DeleteCurrentRecord(table);
    CloseDf(table);
}
