// What a query object owns of the expression layer: its WHERE and ON links
// and its FROM list. Also the query layer's side of the expression layer's
// hooks (sql/query_hooks.h): how a condition makes, reads and releases a
// sub-select query.
#include "exec/query_parts.h"

#include "exec/query_result.h"
#include "exec/select_body.h"
#include "exec/result_api.h"
#include "exec/select_exec.h"
#include "exec/network_entries.h"
#include "security/lock_table.h"
#include "sql/from_list.h"
#include "sql/postfix_link.h"
#include "sql/query_hooks.h"
#include "sql/select_item.h"
#include "store/table_object.h"

namespace {

// A table of another server (name@host) is the network layer's to fetch.
TABLEOBJECT *OpenTableOfAnotherServer(VELQUOR_OBJECT *obj, const char *name, const char *host)
{
    return CallHook(g_exec_network_hooks.open_remote_table, obj, name, host);
}

// Sub-selects nest no deeper than the condition stack; the walk outwards
// stops there too, whatever the links say.
constexpr int kMaxEnclosingDepth = 256;

QUERYRESULT *NewConditionSubQuery(VELQUOR_OBJECT *obj, POSTFIXLINK *node)
{
    QUERYRESULT *query = NewSubQueryObject(obj);
    if (query != nullptr) {
        query->OwnerNode = node;
        query->PrepareOnly = 1;
    }
    return query;
}

int64_t SubQueryRows(QUERYRESULT *query)
{
    return IsEmptyResult(query) ? 0 : query->RowCount;
}

int64_t SubQueryItems(QUERYRESULT *query)
{
    return GetQueryFieldCount(query);
}

uint64_t SubQueryScanRound(QUERYRESULT *query)
{
    return IsEmptyResult(query) ? 0 : query->ScanRound;
}

bool LoadSubQueryRow(QUERYRESULT *query, int64_t n)
{
    return GetRow(query, n) != nullptr;
}

char SubQueryItemType(QUERYRESULT *query, int64_t n)
{
    if (IsEmptyResult(query) || n < 1)
        return '\0';
    recordinfo *item = query->RecList;
    for (int64_t i = 1; item != nullptr && i < n; ++i)
        item = item->next;
    return item != nullptr ? item->type : '\0';
}

const char *SubQueryItemText(QUERYRESULT *query, int64_t n)
{
    const char *text = n >= 1 && n <= INT32_MAX ? GetQueryFieldDataByFieldNumber(query, static_cast<int32_t>(n))
                                                : nullptr;
    return text != nullptr ? text : "";
}

int64_t QueryDmlToken(QUERYRESULT *query)
{
    return query != nullptr ? query->DmlToken : 0;
}

void MarkAggregateQuery(QUERYRESULT *query)
{
    if (query != nullptr)
        query->AggregateOnly = 1;
}

// The sub-select of a condition or an item: mode 1 prepares it only, mode 0
// scans it (once per statement; later runs read the rows of the first).
bool RunConditionSubQuery(VELQUOR_OBJECT *obj, QUERYRESULT *, QUERYRESULT **sub, int mode, int64_t *rows)
{
    if (sub == nullptr || IsEmptyResult(*sub))
        return false;
    // A sub-select that reads the current record of an enclosing query
    // answers for that record only: it is scanned again for every one.
    if (mode == kEvaluateMode && (*sub)->SubQueryScanned && IsCorrelatedSubQuery(*sub))
        ResetSubQueryRows(*sub);
    (*sub)->PrepareOnly = mode;
    if (!ExecuteQuery(obj, sub))
        return false;
    *rows = (*sub)->RowCount;
    return true;
}

// A qualified column of a sub-select whose table is not in its own FROM
// list: the FROM lists of the queries around it, the nearest first.
TABLEOBJECT *FindInEnclosingQueries(QUERYRESULT *query, const char *name, const char *host, int remote,
                                    FROMLISTENTRY *, POSTFIXLINK *, bool asKnown)
{
    int depth = 0;
    for (QUERYRESULT *q = query; q != nullptr && q->OwnerNode != nullptr && depth < kMaxEnclosingDepth; ++depth) {
        QUERYRESULT *outer = q->OwnerNode->query;
        if (outer == nullptr || outer == q)
            return nullptr;
        TABLEOBJECT *table = asKnown ? FindFromTableAsKnown(name, host, remote, outer->FromList)
                                     : FindFromTable(nullptr, name, host, remote, outer->FromList);
        if (table != nullptr)
            return table;
        q = outer;
    }
    return nullptr;
}

QueryHooks ExecQueryHooks()
{
    QueryHooks hooks{};
    hooks.NewSubQuery = NewConditionSubQuery;
    hooks.RunSubQuery = RunConditionSubQuery;
    hooks.FindInEnclosingQueries = FindInEnclosingQueries;
    hooks.FreeQuery = FreeQueryObject;
    hooks.RowCount = SubQueryRows;
    hooks.ItemCount = SubQueryItems;
    hooks.ScanRound = SubQueryScanRound;
    hooks.LoadRow = LoadSubQueryRow;
    hooks.ItemType = SubQueryItemType;
    hooks.ItemText = SubQueryItemText;
    hooks.DmlToken = QueryDmlToken;
    hooks.MarkAggregateQuery = MarkAggregateQuery;
    hooks.SelectBody = SelectBody;
    hooks.OpenRemoteTable = OpenTableOfAnotherServer;
    return hooks;
}

}  // namespace

void InstallConditionQueryHooks()
{
    InstallQueryHooks(ExecQueryHooks());
}

void FreeSelectItemList(QUERYRESULT *query)
{
    if (query != nullptr)
        FreeSelectItemChain(&query->SelectItems);
}

void FreeQueryLinks(QUERYRESULT *query)
{
    if (query == nullptr)
        return;
    FreeExpressionLink(&query->WhereLink);
    FreeExpressionLink(&query->OnLink);
}

void FreeFromTableList(QUERYRESULT *query)
{
    if (query == nullptr)
        return;
    FROMLISTENTRY *entry = query->FromList;
    query->FromList = nullptr;
    while (entry != nullptr) {
        FROMLISTENTRY *next = entry->next;
        // An expanded view's table is its query's result, which goes with it.
        if (entry->viewQuery != nullptr && entry->table == entry->viewQuery->Result)
            entry->table = nullptr;
        FreeQueryObject(entry->owner, &entry->viewQuery);
        // A virtual table's table is its query's result, which goes with it.
        if (entry->virtualQuery != nullptr)
            entry->table = nullptr;
        FreeQueryObject(entry->owner, &entry->virtualQuery);
        // The next statement on the table opens its file once less, as after
        // a change of it: what the file holds is read again at that opening.
        if (entry->table != nullptr && !entry->remote)
            entry->table->keep_file = 1;
        FreeLockList(&entry->locks);
        FreeFromTableEntry(entry);
        entry = next;
    }
}
