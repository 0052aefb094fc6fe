#include "exec/query_rights.h"

#include <cstring>

#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/trim.h"
#include "exec/query_result.h"
#include "exec/select_sort.h"
#include "security/rights.h"
#include "sql/from_list.h"
#include "sql/postfix_link.h"
#include "sql/select_item.h"
#include "store/field_list.h"
#include "store/table_object.h"

namespace {

// A field named by a rights row: name is the row's field name, stored cut
// to its column.
bool IsRowField(const char *field_name, const char *name)
{
    return SameStoredRightsName(name, field_name, kRightsFieldNameWidth);
}

// name NULL: any field of the entry's table.
bool IsEntryField(const recordinfo *field, const char *name, const FROMLISTENTRY *entry)
{
    return field != nullptr && entry->table != nullptr && field->table == entry->table &&
           (name == nullptr || IsRowField(field->name, name));
}

bool SubQueryReadsField(const QUERYRESULT *query, const char *name, const FROMLISTENTRY *entry, int depth);

// Whether the compiled expression reads the field of the entry's table (any
// of its fields for a NULL name). Its sub-selects are queries of their own,
// whose tables are checked when they run; what they read of the entry's
// record (a column of the enclosing query) is read here.
bool LinkReadsField(const POSTFIXLINK *link, const char *name, const FROMLISTENTRY *entry, int depth = 0)
{
    for (const POSTFIXLINK *node = link; node != nullptr; node = node->next) {
        if (IsEntryField(node->field, name, entry))
            return true;
        if (node->subQuery != nullptr && SubQueryReadsField(node->subQuery, name, entry, depth + 1))
            return true;
        if (LinkReadsField(node->args, name, entry, depth))
            return true;
        for (const POSTFIXLINK *element = node->setList; element != nullptr; element = element->nextElement)
            if (LinkReadsField(element, name, entry, depth))
                return true;
    }
    return false;
}

// Sub-selects nest no deeper than the condition stack; past that, a
// sub-select counts as reading the field, which refuses rather than lets by.
constexpr int kMostSubQueryDepth = 256;

bool SubQueryReadsField(const QUERYRESULT *query, const char *name, const FROMLISTENTRY *entry, int depth)
{
    if (depth > kMostSubQueryDepth)
        return true;
    if (LinkReadsField(query->WhereLink, name, entry, depth) || LinkReadsField(query->OnLink, name, entry, depth))
        return true;
    if (query->GroupBy != nullptr && LinkReadsField(query->GroupBy->Having, name, entry, depth))
        return true;
    for (const SELECTITEM *item = query->SelectItems; item != nullptr; item = item->Next)
        if (LinkReadsField(item->Link, name, entry, depth))
            return true;
    return false;
}

// A GROUP BY item names a field of the FROM tables; before the clause is
// resolved it is known by its name (and the table it was qualified by).
bool GroupItemIsField(const SORTITEM *item, const char *name, const FROMLISTENTRY *entry)
{
    if (item->Column != nullptr)
        return IsEntryField(item->Column, name, entry);
    if (!IsRowField(item->FieldName, name) || entry->table == nullptr ||
        findfield(entry->table->records, item->FieldName) == nullptr)
        return false;
    return item->TableName[0] == '\0' || SameTrimmedName(item->TableName, entry->alias) ||
           SameTrimmedName(item->TableName, ExtractFileName(entry->tableName));
}

} // namespace

FROMLISTENTRY *FindFromEntry(FROMLISTENTRY *list, const char *table)
{
    if (table == nullptr || table[0] == '\0')
        return nullptr;
    char wanted[kNameSize];
    CopyText(wanted, sizeof wanted, table);
    TrimInPlace(wanted);
    // A table of another host is not the local table of that name.
    for (FROMLISTENTRY *entry = list; entry != nullptr; entry = entry->next)
        if (!entry->remote && SameStoredRightsName(wanted, entry->tableName, kRightsTableNameWidth))
            return entry;
    return nullptr;
}

const char *FromEntryTablePath(FROMLISTENTRY *entry)
{
    return entry != nullptr ? entry->tableName : "";
}

int CompareFieldTable(const char *field_table_path, FROMLISTENTRY *entry)
{
    if (field_table_path == nullptr || entry == nullptr || entry->table == nullptr)
        return 1;
    return SameRightsObject(field_table_path, entry->table->file_name) ? 0 : 1;
}

int IsQueryField(recordinfo *fields, const char *field, FROMLISTENTRY *entry)
{
    if (fields == nullptr || entry == nullptr || field == nullptr || field[0] == '\0')
        return 0;
    // Every column counts, not only the first of the name: two tables of a
    // join may share a field name, and "SELECT x.a, y.a" reads both.
    for (recordinfo *column = fields; column != nullptr; column = column->next) {
        const recordinfo *source = column->source;
        if (source != nullptr && source->table != nullptr &&
            CompareFieldTable(source->table->file_name, entry) == 0 && IsRowField(source->name, field))
            return 1;
    }
    return 0;
}

int IsQueryReadingField(QUERYRESULT *query, const char *field, FROMLISTENTRY *entry)
{
    if (query == nullptr || entry == nullptr)
        return 0;
    if (IsQueryField(query->RecList, field, entry))
        return 1;
    // A computed item reads the field as well as a plain column would.
    for (SELECTITEM *item = query->SelectItems; item != nullptr; item = item->Next)
        if (LinkReadsField(item->Link, field, entry))
            return 1;
    // So does a condition or grouping that chooses rows by it: the rows
    // that come back tell the value.
    if (LinkReadsField(query->WhereLink, field, entry) || LinkReadsField(query->OnLink, field, entry))
        return 1;
    if (const SORTCLAUSE *group = query->GroupBy; group != nullptr) {
        if (LinkReadsField(group->Having, field, entry))
            return 1;
        for (const SORTITEM *item = group->GroupItems; item != nullptr; item = item->Next)
            if (GroupItemIsField(item, field, entry))
                return 1;
    }
    return 0;
}

int IsQueryWritingField(QUERYRESULT *query, const char *field)
{
    if (query == nullptr)
        return 0;
    // UPDATE names each target field in its item's alias; ALL (an empty
    // alias) sets every field.
    for (SELECTITEM *item = query->SelectItems; item != nullptr; item = item->Next)
        if (item->Alias[0] == '\0' || IsRowField(item->Alias, field))
            return 1;
    return 0;
}

int IsConditionReadingField(QUERYRESULT *query, const char *field, FROMLISTENTRY *entry)
{
    if (query == nullptr || entry == nullptr)
        return 0;
    return LinkReadsField(query->WhereLink, field, entry) ? 1 : 0;
}

int IsChangeReadingField(QUERYRESULT *query, const char *field, FROMLISTENTRY *entry)
{
    if (IsConditionReadingField(query, field, entry))
        return 1;
    if (query == nullptr || entry == nullptr)
        return 0;
    for (SELECTITEM *item = query->SelectItems; item != nullptr; item = item->Next)
        if (LinkReadsField(item->Link, field, entry))
            return 1;
    return 0;
}

int IsSelectRevoked(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    return ScanRightsRows(obj, "select", [&](const RightsRow &row) {
        if (row.tablename.empty())
            return true;
        FROMLISTENTRY *entry = query != nullptr ? FindFromEntry(query->FromList, row.tablename.c_str()) : nullptr;
        if (entry == nullptr)
            return false;
        if (QRV_StrICmp(row.fieldname.c_str(), "all") == 0)
            return true;
        return IsQueryReadingField(query, row.fieldname.c_str(), entry) == 1;
    });
}

int IsChangeReadRevoked(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    if (query == nullptr || (query->WhereLink == nullptr && query->SelectItems == nullptr))
        return 0;
    return ScanRightsRows(obj, "select", [&](const RightsRow &row) {
        // A row for every table withholds every field of the target; a
        // change that reads none (a constant SET, no WHERE) stays open.
        if (row.tablename.empty())
            return IsChangeReadingField(query, nullptr, query->FromList) == 1;
        FROMLISTENTRY *entry = FindFromEntry(query->FromList, row.tablename.c_str());
        if (entry == nullptr)
            return false;
        const bool all = QRV_StrICmp(row.fieldname.c_str(), "all") == 0;
        return IsChangeReadingField(query, all ? nullptr : row.fieldname.c_str(), entry) == 1;
    });
}

int IsUpdateRevoked(VELQUOR_OBJECT *obj, QUERYRESULT *query, const RowIdRange *range)
{
    return ScanRightsRows(obj, "updatetable", [&](const RightsRow &row) {
        if (row.tablename.empty())
            return true;
        const char *table = row.tablename.c_str();
        FROMLISTENTRY *entry = query != nullptr ? FindFromEntry(query->FromList, table) : nullptr;
        if (entry == nullptr)
            return false;
        if (RightsRowHoldsRange(row, range))
            return true;
        if (QRV_StrICmp(row.fieldname.c_str(), "all") == 0)
            return true;
        return IsQueryWritingField(query, row.fieldname.c_str()) == 1;
    });
}
