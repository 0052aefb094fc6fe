// The stored table of SELECT ... INTO: made from the finished result, so that
// rows kept in memory chunks or in the result table, after GROUP BY, ORDER BY
// or DISTINCT, all arrive, and the work table stays the executor's own.
#include "exec/select_into.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/systable_rows.h"
#include "core/platform/file_lock.h"
#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/query_result.h"
#include "exec/result_api.h"
#include "exec/result_table.h"
#include "exec/select_body.h"
#include "exec/select_exec.h"
#include "sql/lexer.h"
#include "sql/select_token.h"
#include "sql/tokens.h"
#include "store/open_table.h"
#include "store/table_restructure.h"
#include "store/table_object.h"

namespace {

bool TablePath(const char *name, char *path, size_t size)
{
    int n = std::snprintf(path, size, "table/%s", name);
    return n > 0 && static_cast<size_t>(n) < size;
}

// The file a new table is written under until it is whole: table/<name>..new.
// No table can have that name (a table name holding ".." is refused), and the
// table's storage file, named from the part of the file name before its first
// '.', is the same under both names.
bool StagePath(const char *name, char *path, size_t size)
{
    int n = std::snprintf(path, size, "table/%s..new", name);
    return n > 0 && static_cast<size_t>(n) < size;
}

// The field CREATE TABLE ... AS SELECT defines for an output column of type
// letter and width: a plain field of that kind without decimals, key or
// other flags. Kinds whose values another kind could not hold (password,
// dir, subdir, file) keep their own kind and width. false for a letter no
// field takes (enum among them) and for widths the field definer refuses.
bool TableFieldOfColumn(char letter, int32_t width, char *type, int32_t *fieldWidth)
{
    struct Kind {
        const char *letters;
        char type;
        int32_t width;  // 0: the column's width
    };
    static const Kind kKinds[] = {
        {"Cc", 'C', 0}, {"Dd", 'D', 8}, {"FNfn", 'N', 0}, {"Ll", 'L', 1},   {"QTtX", 'T', 0}, {"R", 'R', 0},
        {"Ss", 'S', 255}, {"Vv", 'V', 0}, {"W", 'W', 0}, {"Y", 'Y', 0}, {"Z", 'Z', 0},
    };
    for (const Kind &kind : kKinds) {
        if (letter == '\0' || std::strchr(kind.letters, letter) == nullptr)
            continue;
        *type = kind.type;
        *fieldWidth = kind.width != 0 ? kind.width : width;
        // Text is bounded by the record, a password is always 300 wide: the
        // field definer checks those two itself.
        return *fieldWidth >= 1 && (kind.type == 'T' || kind.type == 'R' || *fieldWidth <= 255);
    }
    return false;
}

// The output columns as the fields of a table made by CREATE TABLE ... AS
// SELECT: copies of the columns, converted, linked in order (hidden columns
// left out). false after "Can't add field: %s".
bool TableColumnsOf(VELQUOR_OBJECT *obj, QUERYRESULT *query, std::vector<recordinfo> *columns)
{
    for (recordinfo *item = query->RecList; item != nullptr; item = item->next) {
        if (item->item_code == 17)
            continue;
        recordinfo copy = *item;
        const char *name = item->item_text[0] != '\0' ? item->item_text : item->name;
        if (!TableFieldOfColumn(item->type, item->width, &copy.type, &copy.width)) {
            ReportFormatted(obj, kTitleSql, kMsgError, "Can't add field: %s", name);
            return false;
        }
        copy.output_width = copy.width;
        copy.decimals = 0;
        copy.notnull = 0;
        copy.keytype = 0;
        copy.autoinc = 0;
        copy.unique = 0;
        copy.foreign_key_flags = 0;
        copy.lastincval = 0;
        copy.enum_count = 0;
        copy.enum_values.Clear();
        copy.defaultvalue[0] = '\0';
        copy.parent[0] = '\0';
        copy.reference_tablename[0] = '\0';
        columns->push_back(copy);
    }
    for (size_t i = 0; i < columns->size(); ++i) {
        (*columns)[i].prev = i > 0 ? &(*columns)[i - 1] : nullptr;
        (*columns)[i].next = i + 1 < columns->size() ? &(*columns)[i + 1] : nullptr;
    }
    return true;
}

}  // namespace

bool CheckIntoTarget(VELQUOR_OBJECT *obj, const char *name)
{
    char path[kQueryPathSize];
    // The name becomes a file name under table/.
    if (!IsSafeTableName(name) || !TablePath(name, path, sizeof path)) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Table name '%s' cannot name a file.", name);
        return false;
    }
    char dropped = 0;
    int64_t row = FindSysTableRow(obj, path, &dropped);
    bool live_row = row > 0 && dropped != 'y' && dropped != 'Y';
    // A file there that opens as a table is a table. One that does not (the
    // empty file a CREATE TABLE AS SELECT cut short left, with no row) is
    // made anew: refused for being there, it kept the name from every
    // statement, since none could open or delete it. Nor is a table that
    // still has its staging name and no row at all: its making was cut
    // short before it was registered (PublishIntoTable).
    char stage[kQueryPathSize];
    bool table_there = false;
    if (!live_row && QRV_FileExists(path) &&
        !(row == 0 && StagePath(name, stage, sizeof stage) && CwdSameFile(stage, path))) {
        TABLEOBJECT *there = OpenTable(obj, path);
        table_there = there != nullptr;
        if (there != nullptr)
            CloseDf(there);
    }
    if (live_row || table_there) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Table '%s' already exists.", name);
        return false;
    }
    return true;
}

namespace {

// The new table made from the query's columns under its staging file (path),
// or NULL after a report. PublishIntoTable gives it its name once it is
// whole: made under the name and registered at once, a process killed while
// the rows went in left a registered table of the rows copied so far.
TABLEOBJECT *MakeIntoTable(VELQUOR_OBJECT *obj, QUERYRESULT *query, const char *name, const char *const *names,
                           int count, bool convert, char *path, size_t size)
{
    // Another statement may have made the name while this one ran.
    char target[kQueryPathSize];
    if (!CheckIntoTarget(obj, name) || !StagePath(name, path, size) || !TablePath(name, target, sizeof target))
        return nullptr;
    // A table a making cut short left under both names (the check let it go)
    // goes, and so does any staging file left: the table is made in a new
    // file, never in one another name shares.
    if (CwdSameFile(path, target))
        CwdRemoveFile(target);
    CwdRemoveFile(path);
    // The new names go in as the columns' aliases while the table is made.
    std::vector<std::string> kept;
    int i = 0;
    for (recordinfo *item = query->RecList; item != nullptr && i < count; item = item->next, ++i) {
        kept.emplace_back(item->item_text);
        CopyText(item->item_text, sizeof item->item_text, names[i]);
    }
    TABLEOBJECT *table = nullptr;
    std::vector<recordinfo> columns;
    bool refused = false;
    if (!convert)
        table = CreateResultTable(obj, query->RecList, path);
    else if (!TableColumnsOf(obj, query, &columns))
        refused = true;
    else if (!columns.empty())
        table = CreateResultTable(obj, columns.data(), path);
    i = 0;
    for (recordinfo *item = query->RecList; item != nullptr && i < static_cast<int>(kept.size()); item = item->next, ++i)
        CopyText(item->item_text, sizeof item->item_text, kept[static_cast<size_t>(i)].c_str());
    if (refused)
        return nullptr;  // a column no field takes, reported
    if (table == nullptr) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Can't create table '%s'. ", target);
        CwdRemoveFile(path);
        return nullptr;
    }
    return table;
}

// The whole table written under its staging file (stage, still open as
// table) is synced, closed, given its name table/<name> (never over a table
// made meanwhile) and registered; only then does the staging name go. A
// process killed between the two steps leaves a table with both names and no
// row, which the next making of the name replaces (CheckIntoTarget,
// MakeIntoTable). False, with the staging file gone, after a report.
bool PublishIntoTable(VELQUOR_OBJECT *obj, TABLEOBJECT *table, const char *name, const char *stage)
{
    char path[kQueryPathSize];
    TablePath(name, path, sizeof path);  // fits: MakeIntoTable made it
    bool synced = table->file != nullptr && QRV_SyncStream(table->file) == 0;
    bool closed = CloseResultTableFile(table) != 0;
    CrashAtStage("into-written");
    if (!synced || !closed) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Can't create table '%s'. ", path);
        CwdRemoveFile(stage);
        return false;
    }
    // A file the check lets go (one that does not open as a table) makes
    // way; a table made meanwhile keeps the name.
    if (!CheckIntoTarget(obj, name)) {
        CwdRemoveFile(stage);
        return false;
    }
    if (QRV_FileExists(path))
        CwdRemoveFile(path);
    if (CwdLinkFile(stage, path) != 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Can't create table '%s'. ", path);
        CwdRemoveFile(stage);
        return false;
    }
    CrashAtStage("into-named");
    bool registered = AddSysTableRow(obj, path);
    if (!registered)
        CwdRemoveFile(path);
    CwdRemoveFile(stage);
    return registered;
}

// CREATE TABLE ... AS SELECT of a query whose rows need no finishing (no
// GROUP BY, ORDER BY, DISTINCT, column function or set operation): each row
// goes into the new table as the scan accepts it, in one batch of the
// record store, and the query keeps none.
struct IntoSink {
    const char *name;
    const char *const *names;
    int count;
    TABLEOBJECT *table;
    bool held;
    int64_t rows;
    char path[kQueryPathSize];
};

int AppendToIntoSink(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    auto *sink = static_cast<IntoSink *>(query->SinkData);
    if (sink->table == nullptr) {
        sink->table = MakeIntoTable(obj, query, sink->name, sink->names, sink->count, true, sink->path,
                                    sizeof sink->path);
        if (sink->table == nullptr)
            return 0;
        sink->held = BeginResultTableBatch(sink->table);
    }
    // The columns as a stored row read back gives them: each value
    // blank-padded to its width, and the marks of the row's state.
    for (recordinfo *item = query->RecList; item != nullptr; item = item->next) {
        if (item->value != nullptr && item->width > 0) {
            const size_t width = static_cast<size_t>(item->width);
            const size_t length = strnlen(item->value, width);
            std::memset(item->value + length, ' ', width - length);
            item->value[width] = '\0';
        }
        if (query->RowState == 'r')
            item->removed = 1;
        else if (query->RowState == 'd')
            item->deleted = 1;
    }
    AppendItemsToResultTable(sink->table, query->RecList);
    if (++sink->rows == 2)
        CrashAtStage("into-copy");
    return 1;
}

bool CanSinkRows(const QUERYRESULT *query)
{
    return query->GroupBy == nullptr && query->OrderBy == nullptr && !query->Distinct && !query->AggregateOnly &&
           query->SetOperand == nullptr && query->SetOperation == 0;
}

// Runs the query into the sink; the table made (empty when no row came), or
// on failure nothing left of it.
bool RunIntoSink(VELQUOR_OBJECT *obj, QUERYRESULT **slot, IntoSink *sink)
{
    QUERYRESULT *query = *slot;
    query->RowSink = AppendToIntoSink;
    query->SinkData = sink;
    bool ok = ExecuteQuery(obj, slot) != 0;
    query->RowSink = nullptr;
    query->SinkData = nullptr;
    if (ok && sink->table == nullptr) {
        sink->table = MakeIntoTable(obj, query, sink->name, sink->names, sink->count, true, sink->path,
                                    sizeof sink->path);
        ok = sink->table != nullptr;
        sink->held = false;
    }
    if (sink->table != nullptr) {
        if (sink->held)
            EndResultTableBatch(sink->table);
        if (ok) {
            ok = PublishIntoTable(obj, sink->table, sink->name, sink->path);
        } else {
            CloseAndRemoveResultTable(sink->table);
            CwdRemoveFile(sink->path);
        }
        sink->table = nullptr;
    }
    query->RowCount = ok ? sink->rows : 0;
    return ok;
}

}  // namespace

int WriteQueryIntoTable(VELQUOR_OBJECT *obj, QUERYRESULT *query, const char *name, bool keep_empty,
                        const char *const *names, int count, bool convert)
{
    if (obj == nullptr || query == nullptr || query->RecList == nullptr)
        return 0;
    int64_t rows = query->RowCount;
    if (rows <= 0 && !keep_empty)
        return 1;
    char path[kQueryPathSize];
    TABLEOBJECT *table = MakeIntoTable(obj, query, name, names, count, convert, path, sizeof path);
    if (table == nullptr)
        return 0;
    // The rows go in as one batch of the record store: gathered and written
    // in large pieces, the header once at the end.
    bool held = BeginResultTableBatch(table);
    for (int64_t n = 1; n <= rows; ++n) {
        QUERYITEMSLIST *items = GetRow(query, n);
        if (items != nullptr)
            AppendItemsToResultTable(table, items);
    }
    if (held)
        EndResultTableBatch(table);
    return PublishIntoTable(obj, table, name, path) ? 1 : 0;
}

int CreateTableAsSelect(VELQUOR_OBJECT *obj, const char *name, const char *const *names, int count,
                        bool (*clear_name)(VELQUOR_OBJECT *obj, const char *name))
{
    if (obj == nullptr || name == nullptr)
        return 0;
    GetSqlToken(obj);
    bool paren = obj->locals.Token == LPAREN;
    if (paren)
        GetSqlToken(obj);
    if (obj->locals.Token != SELECT) {
        ReportMessage(obj, nullptr, "Missing Keyword: 'SELECT'.", kTitleSql, kMsgError);
        return 0;
    }
    GetSelectItemToken(obj);
    if (!ExpectToken(obj, SelectItemStartSet, nullptr, nullptr))
        return 0;
    QUERYRESULT *query = NewQueryObject(obj);
    if (query == nullptr)
        return 0;
    QUERYRESULT **slot = &query;
    bool ok = ParseSelect(obj, slot, 1) != 0;
    if (ok && query->IsInto) {
        ReportMessage(obj, nullptr, "Statement INTO is not allowed in create table statement", kTitleSql, kMsgError);
        ok = false;
    }
    if (ok && paren) {
        if (obj->locals.Token != RPAREN) {
            ReportMessage(obj, nullptr, "Missing ')'.", kTitleSql, kMsgError);
            ok = false;
        } else {
            GetSqlToken(obj);
        }
    }
    ok = ok && ExpectToken(obj, EndOfStatementSet, nullptr, nullptr) &&
         (clear_name == nullptr || clear_name(obj, name)) && CheckIntoTarget(obj, name);
    if (ok) {
        // The target name keeps the rows in the query and away from the
        // per-row callback; the table is written here, empty or not.
        CopyText(query->IntoName, sizeof query->IntoName, name);
        IntoSink sink{name, names, count, nullptr, false, 0, ""};
        if (CanSinkRows(query))
            ok = RunIntoSink(obj, slot, &sink);
        else
            ok = ExecuteQuery(obj, slot) && WriteQueryIntoTable(obj, query, name, true, names, count, true);
    }
    int64_t rows = ok ? query->RowCount : 0;
    FreeQueryObject(obj, slot);
    obj->RowsProcessed = 0;
    obj->ResultRowCount = 0;
    if (!ok)
        return 0;
    char status[64];
    std::snprintf(status, sizeof status, "Table created with %ld Records.", static_cast<long>(rows));
    SetSqlError(obj, 0, status);
    ReportMessage(obj, nullptr, status, kTitleSql, kMsgInfo);
    return 1;
}
