// Record-at-a-time reads of a table of another server: its record count and
// one record by number, each a statement of its own to that server.
#include <cstdio>

#include "core/reporter.h"
#include "core/statement.h"
#include "exec/query_result.h"
#include "exec/result_api.h"
#include "exec/result_rows.h"
#include "net/distributed_table.h"
#include "store/field_list.h"
#include "store/table_object.h"

namespace {

void ReportMissingTable(VELQUOR_OBJECT *obj, TABLEOBJECT *table)
{
    table->remote_failed = 1;
    char text[512];
    std::snprintf(text, sizeof text, "Table '%s'  doest not exist in host ip'%s'", table->remote_table,
                  table->remote_host);
    ReportMessage(obj, nullptr, text, "", kMsgError);
}

}  // namespace

int64_t GetRemoteRecordCount(TABLEOBJECT *table)
{
    if (table == nullptr || table->owner == nullptr || !table->remote)
        return -1;
    VELQUOR_OBJECT *obj = table->owner;
    // Records are numbered over live and deleted ones alike: the count is
    // the number of the last live record, not how many are live, or a read
    // by number would stop short of the records behind a deleted one.
    std::snprintf(obj->message, sizeof obj->message, "select rowid from %s;", table->remote_table);
    QUERYRESULT *query = nullptr;
    if (QueryRemoteTable(obj, table->remote_host, table->remote_port, obj->message, &query) == 0) {
        ReportMissingTable(obj, table);
        return -1;
    }
    int64_t count = 0;
    for (int64_t n = 1; n <= query->RowCount; ++n) {
        QUERYITEMSLIST *row = LoadChunkRow(query, n);
        if (row == nullptr) {
            FreeQueryObject(obj, &query);
            return -1;
        }
        int64_t number = GetItemInt(row, "rowid");
        if (number > count)
            count = number;
    }
    FreeQueryObject(obj, &query);
    table->SetRecordCount(count);
    return count;
}

int FetchRemoteRow(TABLEOBJECT *table, int64_t n)
{
    if (table == nullptr || table->owner == nullptr || !table->remote || n < 1)
        return 0;
    VELQUOR_OBJECT *obj = table->owner;
    std::snprintf(obj->message, sizeof obj->message, "select * from %s  where rowid=%ld;", table->remote_table,
                  static_cast<long>(n));
    QUERYRESULT *query = nullptr;
    if (QueryRemoteTable(obj, table->remote_host, table->remote_port, obj->message, &query) == 0) {
        ReportMissingTable(obj, table);
        return 0;
    }
    int state = 0;
    if (query->RowCount == 1) {
        QUERYITEMSLIST *row = LoadChunkRow(query, 1);
        if (row != nullptr && CopyRecordListStrict(row, table->records))
            state = row->deleted ? '*' : row->removed ? 'r' : ' ';
    }
    FreeQueryObject(obj, &query);
    return state;
}
