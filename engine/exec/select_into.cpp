// The stored table of SELECT ... INTO: made from the finished result, so that
// rows kept in memory chunks or in the result table, after GROUP BY, ORDER BY
// or DISTINCT, all arrive, and the work table stays the executor's own.
#include "exec/select_into.h"

#include <cstdio>

#include "catalog/systable_rows.h"
#include "core/platform/files.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/query_result.h"
#include "exec/result_api.h"
#include "exec/result_table.h"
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

int WriteQueryIntoTable(VELQUOR_OBJECT *obj, QUERYRESULT *query, const char *name, bool keep_empty)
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
    TABLEOBJECT *table = CreateResultTable(obj, query->RecList, path);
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
