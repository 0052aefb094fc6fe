#include "net/remote_exec.h"

#include <cstdio>

#include "core/reporter.h"
#include "core/statement.h"
#include "exec/query_result.h"
#include "exec/result_api.h"
#include "exec/result_rows.h"
#include "store/table_object.h"

namespace {

// The distributed-table query of the network client. The client does not
// carry queries to other servers yet, so every remote question fails here,
// as it does for the single-row fetch of a distributed table.
int QueryRemoteTable(const char *host, const char *port, QUERYRESULT *query, const char *text)
{
    return 0;
}

}  // namespace

int64_t GetRemoteRecordCount(TABLEOBJECT *table)
{
    if (table == nullptr || table->owner == nullptr)
        return 0;
    VELQUOR_OBJECT *obj = table->owner;
    QUERYRESULT *query = NewQueryObject(obj);
    if (query == nullptr) {
        SetSqlError(obj, 0, "Not enough memory for the client program");
        return 0;
    }
    snprintf(obj->message, sizeof obj->message, "select count() from %s;", table->file_name);
    if (QueryRemoteTable(table->remote_host, table->remote_port, query, obj->message) == 0) {
        FreeQueryObject(obj, &query);
        char text[512];
        snprintf(text, sizeof text, "Table '%s'  doest not exist in host ip'%s'", table->file_name, table->remote_host);
        ReportMessage(obj, nullptr, text, "", kMsgError);
        return 0;
    }
    int64_t count = 0;
    if (query->RowCount >= 1) {
        QUERYITEMSLIST *row = LoadChunkRow(query, 1);
        if (row != nullptr)
            count = GetItemInt(row, "count");
        table->SetRecordCount(count);
    }
    FreeQueryObject(obj, &query);
    return count;
}
