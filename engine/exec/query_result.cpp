#include "exec/query_result.h"

#include <cstring>
#include <type_traits>

#include "core/instance.h"
#include "core/object_heap.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/query_parts.h"
#include "exec/result_rows.h"
#include "exec/result_table.h"
#include "store/table_object.h"

static_assert(std::is_trivially_destructible_v<QUERYRESULT>, "lives in the engine heap");

namespace {

QUERYRESULT g_null_result;

// The query is in obj's chain when it heads it or has a neighbour; a query
// made by AllocQueryObject alone has neither.
void UnlinkQuery(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    if (obj->QueryChain == query) {
        obj->QueryChain = query->NextQuery;
        if (query->NextQuery != nullptr)
            query->NextQuery->PrevQuery = nullptr;
    } else {
        if (query->PrevQuery != nullptr)
            query->PrevQuery->NextQuery = query->NextQuery;
        if (query->NextQuery != nullptr)
            query->NextQuery->PrevQuery = query->PrevQuery;
    }
    query->PrevQuery = nullptr;
    query->NextQuery = nullptr;
}

} // namespace

QUERYRESULT *NullResultObject = &g_null_result;

void ClearNullResultObject()
{
    std::memset(static_cast<void *>(&g_null_result), 0, sizeof g_null_result);
}

bool IsEmptyResult(const QUERYRESULT *query)
{
    return query == nullptr || query == NullResultObject;
}

QUERYRESULT *AllocQueryObject(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr)
        return nullptr;
    auto *query = static_cast<QUERYRESULT *>(QRV_ObjectMalloc(obj, 1, sizeof(QUERYRESULT)));
    if (query == nullptr)
        return nullptr;
    query->Owner = obj;
    return query;
}

QUERYRESULT *NewQueryObject(VELQUOR_OBJECT *obj)
{
    QUERYRESULT *query = AllocQueryObject(obj);
    if (query == nullptr)
        return nullptr;
    if (obj->QueryChain == nullptr) {
        obj->QueryChain = query;
    } else {
        QUERYRESULT *last = obj->QueryChain;
        while (last->NextQuery != nullptr)
            last = last->NextQuery;
        last->NextQuery = query;
        query->PrevQuery = last;
    }
    return query;
}

QUERYRESULT *BeginListingQuery(VELQUOR_OBJECT *obj)
{
    ClearSqlError(obj);
    QUERYRESULT *query = NewQueryObject(obj);
    if (query == nullptr)
        return nullptr;
    query->QueryKind = QUERY_KIND_LISTING;
    obj->CurrentQuery = query;
    obj->ResultQuery = query;
    return query;
}

QUERYRESULT *NewSubQueryObject(VELQUOR_OBJECT *obj)
{
    QUERYRESULT *query = AllocQueryObject(obj);
    if (query != nullptr)
        query->IsSubQuery = 1;
    return query;
}

void CloseResultTable(QUERYRESULT *query)
{
    if (IsEmptyResult(query))
        return;
    TABLEOBJECT *table = query->Result;
    query->Result = nullptr;
    if (table == nullptr)
        return;
    // A result made at its INTO target is that table and stays; the result
    // table of SELECT ... INTO, which writes its target from the finished
    // rows, is a work table like any other.
    bool target = query->IsInto && std::strcmp(query->ResultPath, query->IntoName) == 0;
    if (target || query->IsCursorQuery || query->QueryKind == QUERY_KIND_VIEW_CHECK)
        CloseResultTableFile(table);
    else
        CloseAndRemoveResultTable(table);
}

void FreeQueryObject(VELQUOR_OBJECT *obj, QUERYRESULT **slot)
{
    if (slot == nullptr || IsEmptyResult(*slot))
        return;
    QUERYRESULT *query = *slot;
    VELQUOR_OBJECT *owner = query->Owner != nullptr ? query->Owner : obj;

    if (query->SetOperand != nullptr)
        FreeQueryObject(owner, &query->SetOperand);
    FreeSelectItemList(query);
    FreeQueryLinks(query);
    CloseResultTable(query);
    FreeRowChunks(query);
    if (query->RecList != nullptr)
        FreeRecordList(&query->RecList);
    ReleaseClauseObjects(query);
    FreeFromTableList(query);

    *slot = nullptr;
    if (owner == nullptr)
        return;
    // A sub-query is not in the chain; unlinking one is a no-op.
    UnlinkQuery(owner, query);
    if (owner->CurrentQuery == query)
        owner->CurrentQuery = nullptr;
    if (owner->ResultQuery == query)
        owner->ResultQuery = nullptr;
    QRV_ObjectFree(owner, query);
}

void FreeQueryResultObject(VELQUOR_OBJECT *obj, QUERYRESULT **slot)
{
    // A network client with cursor mode on would first ask the server to drop
    // its cursor; the server keeps no cursors, so there is nothing to send.
    if (slot == nullptr || IsEmptyResult(*slot))
        return;
    QUERYRESULT *query = *slot;
    VELQUOR_OBJECT *owner = query->Owner != nullptr ? query->Owner : obj;
    if (owner != nullptr && owner->CurrentQuery == query) {
        FreeQueryObject(owner, &owner->CurrentQuery);
        *slot = nullptr;  // the caller's copy would point at freed memory
    } else {
        FreeQueryObject(owner, slot);
    }
}

void FreeCurrentQueryResultObject(VELQUOR_OBJECT *obj)
{
    if (obj != nullptr)
        FreeQueryObject(obj, &obj->CurrentQuery);
}

void FreeSessionQuery(VELQUOR_OBJECT *obj)
{
    if (obj != nullptr && obj->CurrentQuery != nullptr)
        FreeQueryObject(obj, &obj->CurrentQuery);
}

int ReleaseQueryResult(QUERYRESULT *query)
{
    return ReleaseQueryResult(nullptr, query);
}

int ReleaseQueryResult(VELQUOR_OBJECT *obj, QUERYRESULT *result)
{
    if (IsEmptyResult(result))
        return 1;
    QUERYRESULT *local = result;
    FreeQueryResultObject(result->Owner != nullptr ? result->Owner : obj, &local);
    return 1;
}

void FreeAllQueryObjects(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr)
        return;
    while (obj->QueryChain != nullptr) {
        QUERYRESULT *first = obj->QueryChain;
        FreeQueryObject(obj, &first);
    }
}

int64_t CurrentQueryRowCount(VELQUOR_OBJECT *obj)
{
    return obj == nullptr ? 0 : obj->RowsProcessed;
}
