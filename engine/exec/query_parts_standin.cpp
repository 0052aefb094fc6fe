// Until the SELECT parser builds select items and clause objects, a query
// owns none of them: releasing only forgets the pointers (their blocks, if
// any, go with the statement's heap release). Links and the FROM list are
// released for real (query_parts.cpp).
#include "exec/query_parts.h"

#include "exec/query_result.h"

void FreeSelectItemList(QUERYRESULT *query)
{
    if (query != nullptr)
        query->SelectItems = nullptr;
}

void ReleaseClauseObjects(QUERYRESULT *query)
{
    if (query == nullptr)
        return;
    query->GroupBy = nullptr;
    query->OrderBy = nullptr;
    query->DistinctClause = nullptr;
}
