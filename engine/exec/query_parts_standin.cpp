// Until the SELECT parser builds clause objects, a query owns none of them:
// releasing only forgets the pointers (their blocks, if any, go with the
// statement's heap release). Select items, links and the FROM list are
// released for real (query_parts.cpp).
#include "exec/query_parts.h"

#include "exec/query_result.h"

void ReleaseClauseObjects(QUERYRESULT *query)
{
    if (query == nullptr)
        return;
    query->GroupBy = nullptr;
    query->OrderBy = nullptr;
    query->DistinctClause = nullptr;
}
