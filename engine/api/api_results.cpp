// Exported C API: result objects and the items of their rows.
#include "corvadb.h"

#include "api/api_common.h"
#include "core/statement.h"
#include "exec/query_result.h"
#include "exec/result_api.h"

extern "C" {

// ---- Result objects: a NULL result answers 0, 0.0 or NULL ----

int64_t ZORQ_GetQueryCount(QUERYRESULT *result)
{
    // A null result and a count of zero look the same to the host; it has to test the pointer
    // itself to tell a failed statement from one without rows.
    return result == nullptr ? 0 : GetQueryCount(result);
}

int64_t ZORQ_GetQueryRowLength(QUERYRESULT *result)
{
    return result == nullptr ? 0 : GetQueryRowLength(result);
}

QUERYITEMSLIST *ZORQ_GetNextRow(QUERYRESULT *result)
{
    // The null answer fits a loop that runs while there is a row: with a null result it ends
    // before its first pass.
    return result == nullptr ? nullptr : GetNextRow(result);
}

QUERYITEMSLIST *ZORQ_GetPrevRow(QUERYRESULT *result)
{
    return result == nullptr ? nullptr : GetPrevRow(result);
}

QUERYITEMSLIST *ZORQ_GetTopRow(QUERYRESULT *result)
{
    return result == nullptr ? nullptr : GetTopRow(result);
}

QUERYITEMSLIST *ZORQ_GetBottomRow(QUERYRESULT *result)
{
    return result == nullptr ? nullptr : GetBottomRow(result);
}

QUERYITEMSLIST *ZORQ_GetRow(QUERYRESULT *result, int64_t n)
{
    // The row number is passed on as given, without a range check or a shift of its base, so its
    // limits are those of GetRow.
    return result == nullptr ? nullptr : GetRow(result, n);
}

const char *ZORQ_GetFieldData(QUERYRESULT *result, const char *name)
{
    // Null and not the shared empty text that Data returns, so the host must test the pointer
    // before it measures or prints the text.
    return result == nullptr ? nullptr : GetQueryFieldData(result, name);
}

const char *ZORQ_GetCharField(QUERYRESULT *result, const char *name)
{
    return result == nullptr ? nullptr : GetQueryCharField(result, name);
}

int64_t ZORQ_GetNumField(QUERYRESULT *result, const char *name)
{
    return result == nullptr ? 0 : GetQueryNumField(result, name);
}

double ZORQ_GetDoubleField(QUERYRESULT *result, const char *name)
{
    // 0.0 here, but -2.0 from DoubleData for a null object. A host that changes from one family to
    // the other has to change its test as well.
    return result == nullptr ? 0.0 : GetQueryDoubleField(result, name);
}

int ZORQ_CopyFieldData(QUERYRESULT *result, const char *name, char *buffer)
{
    // A 0 from this line means that nothing was written: the buffer still holds what it held
    // before the call.
    return result == nullptr ? 0 : CopyQueryFieldData(result, name, buffer);
}

const char *ZORQ_GetFieldDataByFieldNumber(QUERYRESULT *result, int32_t n)
{
    return result == nullptr ? nullptr : GetQueryFieldDataByFieldNumber(result, n);
}

const char *ZORQ_GetFieldName(QUERYRESULT *result, int32_t n)
{
    return result == nullptr ? nullptr : GetQueryFieldName(result, n);
}

int32_t ZORQ_GetFieldCount(QUERYRESULT *result)
{
    // Zero lets a loop over the fields end at once, also when the count is kept in an unsigned
    // variable, which the -2 of FieldCount would not.
    return result == nullptr ? 0 : GetQueryFieldCount(result);
}

const char *ZORQ_GetFieldType(QUERYRESULT *result, const char *name)
{
    return result == nullptr ? nullptr : GetQueryFieldType(result, name);
}

int32_t ZORQ_GetFieldLength(QUERYRESULT *result, const char *name)
{
    return result == nullptr ? 0 : GetQueryFieldLength(result, name);
}

int64_t ZORQ_GetInsertRowId(QUERYRESULT *result)
{
    // The null answer differs from InsertRowId, which gives -2 for a null object.
    return result == nullptr ? 0 : GetInsertRowId(result);
}

int ZORQ_Free(QUERYRESULT *result)
{
    // Releasing null does nothing and answers 0. The pointer comes by value, so the host's
    // variable still holds the old address after a release and must not be used or released again.
    return result == nullptr ? 0 : ReleaseQueryResult(result);
}

// ---- Further result functions ----

QUERYRESULT *ZORQ_GetQueryResultObject(VELQUOR_OBJECT *obj)
{
    return obj == nullptr ? nullptr : GetQueryResultObject(obj);
}

int64_t ZORQ_GetQueryResultCount(QUERYRESULT *result)
{
    // From here to ZORQ_SwapRow the result goes on untested, so what happens with null is settled
    // in the called function and not by the rule stated above for result objects.
    return GetQueryResultCount(result);
}

int64_t ZORQ_GetQueryResultRowLength(QUERYRESULT *result)
{
    return GetQueryResultRowLength(result);
}

QUERYITEMSLIST *ZORQ_GetQueryResultItems(QUERYRESULT *result)
{
    return GetQueryResultItems(result);
}

QUERYITEMSLIST *ZORQ_GetQueryResultRow(QUERYRESULT *result, int64_t n)
{
    return GetQueryResultRow(result, n);
}

QUERYITEMSLIST *ZORQ_GetQueryRow(QUERYRESULT *result, int64_t n)
{
    return GetQueryRow(result, n);
}

QUERYITEMSLIST *ZORQ_GetQueryItems(QUERYRESULT *result)
{
    return GetQueryItems(result);
}

QUERYITEMSLIST *ZORQ_GetCursorItems(QUERYRESULT *result)
{
    return GetCursorItems(result);
}

int32_t ZORQ_GetQueryItemsCount(QUERYITEMSLIST *items)
{
    // This takes the items of one row and not a result, so the host needs a row in hand before it
    // can ask.
    return GetQueryItemsCount(items);
}

int ZORQ_MoveRow(QUERYRESULT *result, int64_t from, int64_t to)
{
    return MoveRow(result, from, to);
}

int ZORQ_SwapRow(QUERYRESULT *result, int64_t a, int64_t b)
{
    return SwapRow(result, a, b);
}

void ZORQ_FreeQueryResultObject(VELQUOR_OBJECT *obj, QUERYRESULT *result)
{
    // Both are needed, the object and one of its results. If either is null, nothing is freed and
    // the host is not told.
    if (obj == nullptr || result == nullptr)
        return;
    // The caller's pointer stays as it is; only this copy is cleared.
    QUERYRESULT *slot = result;
    // The callee wants the address of a pointer, while this export receives the pointer by value;
    // the local variable bridges the two. The host has to forget its own copy after the call.
    FreeQueryResultObject(obj, &slot);
}

void ZORQ_FreeCurrentQueryResultObject(VELQUOR_OBJECT *obj)
{
    // The host passes no result here, so any pointer it still keeps to the current one has to be
    // dropped by hand.
    if (obj != nullptr)
        FreeCurrentQueryResultObject(obj);
}

void ZORQ_FreeAllQueryObjects(VELQUOR_OBJECT *obj)
{
    if (obj != nullptr)
        FreeAllQueryObjects(obj);
}

QUERYITEMSLIST *ZORQ_GetRunTimeQueryItems(VELQUOR_OBJECT *obj)
{
    return obj == nullptr ? nullptr : GetRunTimeQueryItems(obj);
}

int64_t ZORQ_GetRunTimeQueryCount(VELQUOR_OBJECT *obj)
{
    return obj == nullptr ? 0 : GetRunTimeQueryCount(obj);
}

int64_t ZORQ_GetRunTimeQueryRowLength(VELQUOR_OBJECT *obj)
{
    return obj == nullptr ? 0 : GetRunTimeQueryRowLength(obj);
}

QUERYITEMSLIST *ZORQ_GetCursorRow(QUERYRESULT *result, int64_t n)
{
    return GetCursorRow(result, n);
}

const char *ZORQ_GetZorqFieldType(QUERYITEMSLIST *items, const char *name)
{
    // The type is looked up in a row's items, which go on untested; ZORQ_GetFieldType asks a whole
    // result and answers null for a null one.
    return GetZorqFieldType(items, name);
}

// ---- Items of a row ----

int ZORQ_CopyItemString(QUERYITEMSLIST *items, const char *name, char *buffer)
{
    // The functions that copy an item report a plain 1 or 0, whatever nonzero value the callee
    // might use for success. Hosts can therefore compare with 1.
    return CopyItemString(items, name, buffer) ? 1 : 0;
}

int ZORQ_CopyItemStringByFieldNo(QUERYITEMSLIST *items, int32_t n, char *buffer)
{
    return CopyItemStringByFieldNo(items, n, buffer) ? 1 : 0;
}

int ZORQ_GetItem(QUERYITEMSLIST *items, const char *name, void *buffer)
{
    // The buffer is untyped and no size goes with it. The caller must know the item's type and
    // length beforehand and provide fitting, aligned room.
    return GetItem(items, name, buffer) ? 1 : 0;
}

int ZORQ_GetItemByFieldNo(QUERYITEMSLIST *items, int32_t n, void *buffer)
{
    return GetItemByFieldNo(items, n, buffer) ? 1 : 0;
}

const char *ZORQ_GetItemString(QUERYITEMSLIST *items, const char *name)
{
    // The callee's pointer is handed out without a copy and without a replacement for null, unlike
    // the texts read through a statement object.
    return GetItemString(items, name);
}

const char *ZORQ_GetItemStringByFieldNo(QUERYITEMSLIST *items, int32_t n)
{
    return GetItemStringByFieldNo(items, n);
}

int64_t ZORQ_GetItemInt(QUERYITEMSLIST *items, const char *name)
{
    return GetItemInt(items, name);
}

int64_t ZORQ_GetItemIntByFieldNo(QUERYITEMSLIST *items, int32_t n)
{
    return GetItemIntByFieldNo(items, n);
}

double ZORQ_GetItemDouble(QUERYITEMSLIST *items, const char *name)
{
    return GetItemDouble(items, name);
}

double ZORQ_GetItemDoubleByFieldNo(QUERYITEMSLIST *items, int32_t n)
{
    return GetItemDoubleByFieldNo(items, n);
}

const char *ZORQ_GetItemNameByFieldNo(QUERYITEMSLIST *items, int32_t n)
{
    return GetItemNameByFieldNo(items, n);
}

int ZORQ_GetItemType(QUERYITEMSLIST *items, const char *name)
{
    // Passed on unchanged and not folded to 1 or 0 as in the copying functions, because the value
    // is a type code and not a yes or no.
    return GetItemType(items, name);
}

int ZORQ_GetItemTypeByFieldNo(QUERYITEMSLIST *items, int32_t n)
{
    return GetItemTypeByFieldNo(items, n);
}

int32_t ZORQ_GetItemLength(QUERYITEMSLIST *items, const char *name)
{
    return GetItemLength(items, name);
}

int32_t ZORQ_GetItemLengthByFieldNo(QUERYITEMSLIST *items, int32_t n)
{
    return GetItemLengthByFieldNo(items, n);
}

int32_t ZORQ_GetItemDecPos(QUERYITEMSLIST *items, const char *name)
{
    return GetItemDecPos(items, name);
}

int32_t ZORQ_GetItemDecPosByFieldNo(QUERYITEMSLIST *items, int32_t n)
{
    return GetItemDecPosByFieldNo(items, n);
}

int32_t ZORQ_GetItemNo(QUERYITEMSLIST *items, const char *name)
{
    // The answer is given as the callee counts, with no shift here, so a change of base there
    // would reach the hosts directly.
    return GetItemNo(items, name);
}

} // extern "C"
