// The clause objects of a query: GROUP BY (with its HAVING link and the rows
// its scan collected), ORDER BY and DISTINCT. Their sorts run in memory, so
// there are no work files to close; the blocks go back to the heap of the
// statement object that made them.
#include <cstddef>

#include "core/object_heap.h"
#include "exec/query_parts.h"
#include "exec/query_result.h"
#include "exec/select_group.h"
#include "exec/select_sort.h"
#include "sql/postfix_link.h"

namespace {

void FreeItems(SORTITEM **list)
{
    SORTITEM *item = *list;
    *list = nullptr;
    while (item != nullptr) {
        SORTITEM *next = item->Next;
        QRV_ObjectFree(item->Owner, item);
        item = next;
    }
}

void FreeClause(SORTCLAUSE **slot)
{
    SORTCLAUSE *clause = *slot;
    *slot = nullptr;
    if (clause == nullptr)
        return;
    FreeGroupRows(clause->Work);
    clause->Work = nullptr;
    FreeExpressionLink(&clause->Having);
    FreeItems(&clause->GroupItems);
    FreeItems(&clause->OrderItems);
    QRV_ObjectFree(clause->Owner, clause);
}

}  // namespace

void ReleaseClauseObjects(QUERYRESULT *query)
{
    if (query == nullptr)
        return;
    FreeClause(&query->GroupBy);
    FreeClause(&query->OrderBy);
    FreeClause(&query->DistinctClause);
}
