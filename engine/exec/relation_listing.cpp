/*
 * Finds tables that could be linked to a given one by comparing field names and type letters, and
 * delivers the matches as a listing of nine text columns. The table is checked against the catalog
 * and opened, then every match is collected in memory, and only then is the session's listing
 * query begun and filled. A failure while collecting therefore leaves no half-built result behind.
 * One flag, foreign, chooses the direction throughout: which side must be a primary key, which
 * column titles apply and how each match is labelled.
 */
#include "exec/relation_listing.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/catalog_rows.h"
#include "catalog/systable_rows.h"
#include "core/instance.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/system_table_code.h"
#include "core/trim.h"
#include "exec/query_result.h"
#include "exec/result_api.h"
#include "exec/result_rows.h"
#include "exec/result_table.h"
#include "exec/statement_types.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/record_transfer.h"
#include "store/table_create.h"
#include "store/table_object.h"

namespace {

constexpr int kColumnCount = 9;
constexpr int32_t kColumnWidth = 255;
using Row = std::array<std::string, kColumnCount>;

// The order is tied to the values pushed in CollectRows: five about the field of t, three about
// the other table's field, then the label. FillResult pairs title and value by index, so a change
// here needs the same change there.
const char *const kPrimaryColumns[kColumnCount] = {
    "ForeignTableName", "ForeignKey",       "ForeignKeyType",       "ForeignKeyLen", "ForeignKeyDecimalPos",
    "PrimaryTableName", "PrimaryKeyLen",    "PrimaryKeyDecimalPos", "RelationType"};
// Same positions as above with the roles swapped, since here t holds the primary key and the other
// table the foreign one.
const char *const kForeignColumns[kColumnCount] = {
    "PrimaryTableName", "PrimaryKey",       "PrimaryKeyType",       "PrimaryKeyLen", "PrimaryKeyDecimalPos",
    "ForeignTableName", "ForeignKeyLen",    "ForeignKeyDecimalPos", "RelationType"};

bool IsPrimaryKey(const recordinfo *f) { return f->keytype == 'p' || f->keytype == 'P'; }

std::string Number(int value)
{
    // Room for any 32-bit int: "-2147483648" takes 11 characters and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return text;
}

bool SameTypeLetter(char a, char b)
{
    // Folds only A to Z, so the outcome does not depend on the locale; 'c' and 'C' count as one
    // type.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
}

// The live user tables of the catalog other than t.
bool OtherTables(VELQUOR_OBJECT *obj, const char *name, std::vector<std::string> *out)
{
    bool missing = false;
    TABLEOBJECT *systable = OpenExistingSystemTable(obj, "systable", &missing);
    if (systable == nullptr) {
        ReportMessage(obj, nullptr, "Can't open systable.", kTitleSql, kMsgError);
        return false;
    }
    for (int64_t n = 2; n <= systable->RecordCount(); ++n) {
        recordinfo *row = ReadCatalogRow(systable, n);
        // The NULL test has to come first because the other tests read the row. An unreadable row
        // is skipped, not reported. The test on name keeps a table from being listed as related to
        // itself.
        if (row == nullptr || !IsCatalogRowLive(row) || CatalogFieldEquals(row, "tablename", name, true) ||
            !CatalogFieldEquals(row, "dropped", "N", true) || !CatalogFieldEquals(row, "tabletype", "T", true))
            continue;
        char table[kNameSize];
        CatalogFieldTrimmed(row, "tablename", table, sizeof table);
        // The system tables' own rows (relation, trigger) name no user table.
        if (GetSystemTableCode(obj, table) == 0)
            out->emplace_back(ExtractFileName(table));
    }
    CloseDf(systable);
    return true;
}

// The rows of the listing, in the order: field of t, catalog row, field of
// the other table.
bool CollectRows(VELQUOR_OBJECT *obj, TABLEOBJECT *table, const char *name, bool foreign, std::vector<Row> *rows)
{
    // The names are copied out and systable is closed again before the first of the other tables
    // is opened.
    std::vector<std::string> others;
    if (!OtherTables(obj, name, &others))
        return false;
    // Every other table is opened anew for each field of t that gets this far: 3 fields and 10
    // other tables make 30 opens. That nesting gives the rows their order.
    for (recordinfo *f = table->records; f != nullptr; f = f->next) {
        if (foreign && !IsPrimaryKey(f))
            continue;
        const char *type_name = GetFieldTypeName(static_cast<unsigned char>(f->type));
        for (const std::string &other_name : others) {
            char path[kNameSize + 8];
            TABLEOBJECT *other = nullptr;
            // An unsafe name or a path that would be cut leaves other NULL, so both end in the
            // same open error as a failed open. One such table ends the whole listing; the caller
            // then drops the rows gathered so far.
            if (IsSafeTableName(other_name.c_str()) &&
                std::snprintf(path, sizeof path, "table/%s", other_name.c_str()) < static_cast<int>(sizeof path))
                other = OpenTable(obj, path);
            if (other == nullptr) {
                ReportFormatted(obj, kTitleSql, kMsgError, "Table '%s' : open error.", other_name.c_str());
                return false;
            }
            for (recordinfo *g = other->records; g != nullptr; g = g->next) {
                // Width and decimals are not compared, so a field of width 10 matches one of width
                // 20, and the row shows both. For FOREIGN the key test was already made on f; for
                // PRIMARY it falls on g.
                if (!SameTrimmedName(f->name, g->name) || !SameTypeLetter(f->type, g->type) ||
                    (!foreign && !IsPrimaryKey(g)))
                    continue;
                // "By definition" rests on the key type of t's own field alone; the table it is
                // matched with plays no part in the choice.
                const char *kind = foreign                                   ? "Foreign by keyname and type"
                                   : (f->keytype == 'f' || f->keytype == 'F') ? "Primary by definition"
                                                                              : "Primary by keyname and type";
                rows->push_back({name, f->name, type_name != nullptr ? type_name : "", Number(f->width),
                                 Number(f->decimals), other_name, Number(g->width), Number(g->decimals), kind});
            }
            CloseDf(other);
        }
    }
    return true;
}

// For failures once the query holds its result table. It returns 0 so that FillResult can pass the
// value straight on; ListRelation then frees the query.
int Stop(VELQUOR_OBJECT *obj, QUERYRESULT *query, const char *message)
{
    ReportMessage(obj, nullptr, message, kTitleSql, kMsgError);
    CloseResultTable(query);
    return 0;
}

// The collected rows into the session's listing query, like every listing:
// the result table, the rows kept in memory and the per-row callback.
int FillResult(VELQUOR_OBJECT *obj, QUERYRESULT *query, bool foreign, const std::vector<Row> &rows)
{
    UserSlot *inst = obj->slot;
    const char *const *columns = foreign ? kForeignColumns : kPrimaryColumns;
    const char *prefix = foreign ? "ExecPrimaryRelation" : "ExecForeignRelation";
    char message[96];
    query->RowFunc = HostRowCallback(inst);
    if (!SetResultTablePaths(obj, query)) {
        std::snprintf(message, sizeof message, "%s:Can't create  dump table.", prefix);
        ReportMessage(obj, nullptr, message, kTitleSql, kMsgError);
        return 0;
    }
    TABLEOBJECT *result = CreateTableNew(obj, query->ResultPath);
    if (result == nullptr) {
        std::snprintf(message, sizeof message, "%s:Can't create  dump table.", prefix);
        ReportMessage(obj, nullptr, message, kTitleSql, kMsgError);
        return 0;
    }
    for (int c = 0; c < kColumnCount; ++c) {
        if (InsertFieldToNewTable(result, columns[c], kColumnWidth, 'C', 0, 'y', 0, 0, 0) == nullptr) {
            ReportMessage(obj, nullptr, "ExecPrimaryRelation: Record List Create Error.", kTitleSql, kMsgError);
            // The query does not hold the table yet, so closing the query's result would not reach
            // it; it is removed directly.
            CloseAndRemoveTable(result);
            return 0;
        }
    }
    // From here on the query holds the table, and failures have to close it through the query.
    query->Result = result;
    query->RecList = CreateTableRecordList(result);
    if (query->RecList == nullptr) {
        std::snprintf(message, sizeof message, "%s: Can't create  record list", prefix);
        return Stop(obj, query, message);
    }
    SetRowGeometry(query);
    // The display widths first, so that the host sees them from the first
    // row on: the longest value of each column.
    int c = 0;
    for (recordinfo *item = query->RecList; item != nullptr && c < kColumnCount; item = item->next, ++c) {
        int32_t longest = 0;
        // Lengths are in bytes and capped at the column width: values of 4, 12 and 300 bytes give
        // 255. Without rows every width is 0.
        for (const Row &row : rows)
            longest = std::max(longest, static_cast<int32_t>(std::min<size_t>(row[c].size(), kColumnWidth)));
        item->output_width = longest;
    }
    if (inst->item_callback != nullptr && inst->item_callback(obj) < 1)
        return Stop(obj, query, "SelectItem function return 0.");

    std::snprintf(message, sizeof message, "%s:Can't add ", prefix);
    // A server session with neither cursor mode nor a cursor query keeps no rows in memory; its
    // rows go only to the callback and the result table.
    const bool keep_rows = StatementCursorMode(obj) || !inst->server_mode || query->IsCursorQuery;
    for (const Row &row : rows) {
        // All nine fields are set for each row because the one record is reused; a field left out
        // would still show the previous row's value.
        for (int i = 0; i < kColumnCount; ++i)
            if (SetRecordField(result->records, columns[i], row[i].c_str()) != kSetFieldDone)
                return Stop(obj, query, message);
        if (!CopyRecordListData(result->records, query->RecList))
            return Stop(obj, query, message);
        // Counted before the callback runs, so the host finds the current row already included.
        ++query->RowCount;
        bool stored_in_table = false;
        if (keep_rows) {
            if (!AddResultRow(query)) {
                CloseResultTable(query);
                return 0;
            }
            // In dump mode the row counts as written by AddResultRow, and the append below is
            // skipped so that it is not stored twice.
            stored_in_table = query->DumpMode != 0;
        }
        if (query->RowFunc != nullptr && !query->IsSubQuery && query->RowFunc(obj) < 1)
            return Stop(obj, query, "Retrieve function return 0.");
        if (!stored_in_table && !AddCurrentRecord(result))
            return Stop(obj, query, message);
    }
    // Set only after the last row went through; a listing that was stopped leaves both counts as
    // they were.
    obj->RowsProcessed = static_cast<int64_t>(rows.size());
    obj->ResultRowCount = static_cast<int64_t>(rows.size());
    char status[64];
    std::snprintf(status, sizeof status, "%ld Records retrieved", static_cast<long>(rows.size()));
    SetSqlError(obj, 0, status);
    return 1;
}

int ListRelation(VELQUOR_OBJECT *obj, const char *name, bool foreign)
{
    if (GetSystemTableCode(obj, name) != 0) {
        ReportFormatted(obj, kTitleSql, kMsgError,
                        foreign ? "Table '%s' has is a system file" : "Table '%s'  is a system file", name);
        return 0;
    }
    char path[kNameSize + 8];
    SysTableEntry entry;
    // path is filled only when the name passes the first test, so fits must be tested before path
    // is used, as the next condition does.
    bool fits = IsSafeTableName(name) &&
                std::snprintf(path, sizeof path, "table/%s", name) < static_cast<int>(sizeof path);
    if (!fits || GetSysTableEntry(obj, path, &entry) < 1) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Table '%s' has no entry in the database", name);
        return 0;
    }
    if (IsSysTableEntryDropped(&entry)) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Table '%s' has been dropped from the database", name);
        return 0;
    }
    TABLEOBJECT *table = OpenTable(obj, path);
    if (table == nullptr) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Table '%s' : open error.", name);
        return 0;
    }
    std::vector<Row> rows;
    bool collected = CollectRows(obj, table, name, foreign, &rows);
    // Closed before the outcome is looked at, so that success and failure both release t. The rows
    // hold copies of its names and numbers and do not need it open.
    CloseDf(table);
    if (!collected)
        return 0;
    SetSqlError(obj, 0, "");
    // Has to precede FillResult, which works on the session's current query.
    if (BeginListingQuery(obj) == nullptr) {
        ReportMessage(obj, nullptr, "Not enough memory!!", kTitleSql, kMsgError);
        return 0;
    }
    // FillResult may have closed the result table, but the query itself is freed only here. After
    // success outside server mode it stays with the session, rows included.
    if (!FillResult(obj, obj->CurrentQuery, foreign, rows)) {
        FreeSessionQuery(obj);
        return 0;
    }
    // In server mode the rows went to the client through the callbacks.
    if (obj->slot->server_mode)
        FreeSessionQuery(obj);
    return STATEMENT_LIST;
}

}  // namespace

// With false, the other table's field must be the primary key; with true, the field of t must be.
int ListPrimaryRelation(VELQUOR_OBJECT *obj, const char *name) { return ListRelation(obj, name, false); }

int ListForeignRelation(VELQUOR_OBJECT *obj, const char *name) { return ListRelation(obj, name, true); }
