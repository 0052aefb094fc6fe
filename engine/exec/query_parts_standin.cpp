// Until the SELECT parser builds select items, links, clause objects and FROM
// entries, a query owns none of them: releasing only forgets the pointers
// (their blocks, if any, go with the statement's heap release).
#include "exec/query_parts.h"

#include "exec/query_result.h"

void FreeSelectItemList(QUERYRESULT *query)
{
    if (query != nullptr)
        query->SelectItems = nullptr;
}

void FreeQueryLinks(QUERYRESULT *query)
{
    if (query == nullptr)
        return;
    query->WhereLink = nullptr;
    query->OnLink = nullptr;
}

void ReleaseClauseObjects(QUERYRESULT *query)
{
    if (query == nullptr)
        return;
    query->GroupBy = nullptr;
    query->OrderBy = nullptr;
    query->DistinctClause = nullptr;
}

void FreeFromTableList(QUERYRESULT *query)
{
    if (query != nullptr)
        query->FromList = nullptr;
}
