// The stored table of SELECT ... INTO: made from the finished result, so that
// rows kept in memory chunks or in the result table, after GROUP BY, ORDER BY
// or DISTINCT, all arrive, and the work table stays the executor's own.
#include "exec/select_into.h"

#include <cstdio>
#include <string>
#include <vector>

#include "catalog/systable_rows.h"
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
#include "store/table_object.h"

namespace {

bool TablePath(const char *name, char *path, size_t size)
{
    int n = std::snprintf(path, size, "table/%s", name);
    return n > 0 && static_cast<size_t>(n) < size;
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
    bool live_row = FindSysTableRow(obj, path, &dropped) > 0 && dropped != 'y' && dropped != 'Y';
    if (live_row || QRV_FileExists(path)) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Table '%s' already exists.", name);
        return false;
    }
    return true;
}

int WriteQueryIntoTable(VELQUOR_OBJECT *obj, QUERYRESULT *query, const char *name, bool keep_empty,
                        const char *const *names, int count)
{
    if (obj == nullptr || query == nullptr || query->RecList == nullptr)
        return 0;
    int64_t rows = query->RowCount;
    if (rows <= 0 && !keep_empty)
        return 1;
    // Another statement may have made the name while this one ran.
    if (!CheckIntoTarget(obj, name))
        return 0;
    char path[kQueryPathSize];
    if (!TablePath(name, path, sizeof path))
        return 0;
    // The new names go in as the columns' aliases while the table is made.
    std::vector<std::string> kept;
    int i = 0;
    for (recordinfo *item = query->RecList; item != nullptr && i < count; item = item->next, ++i) {
        kept.emplace_back(item->item_text);
        CopyText(item->item_text, sizeof item->item_text, names[i]);
    }
    TABLEOBJECT *table = CreateResultTable(obj, query->RecList, path);
    i = 0;
    for (recordinfo *item = query->RecList; item != nullptr && i < static_cast<int>(kept.size()); item = item->next, ++i)
        CopyText(item->item_text, sizeof item->item_text, kept[static_cast<size_t>(i)].c_str());
    if (table == nullptr) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Can't create table '%s'. ", path);
        CwdRemoveFile(path);
        return 0;
    }
    if (!AddSysTableRow(obj, path)) {
        CloseAndRemoveResultTable(table);
        CwdRemoveFile(path);
        return 0;
    }
    for (int64_t n = 1; n <= rows; ++n) {
        QUERYITEMSLIST *items = GetRow(query, n);
        if (items != nullptr)
            AppendItemsToResultTable(table, items);
    }
    CloseResultTableFile(table);
    return 1;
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
        ok = ExecuteQuery(obj, slot) && WriteQueryIntoTable(obj, query, name, true, names, count);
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
