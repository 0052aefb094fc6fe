/*
 * Lets a host read the result of a statement without handling the query itself. Apart from the
 * last function, the calls take the session's ResultQuery through one helper and pass the request
 * to the result functions, or read the query directly. Without a result they answer with a fixed
 * value, which differs from call to call: 0, -1, NULL or a shared empty text.
 */
#include "exec/result_access.h"

#include "core/instance.h"
#include "core/statement.h"
#include "core/trim.h"
#include "exec/result_api.h"

namespace {

// Folds a NULL session and a session without a result into one NULL, so callers need a single
// test.
QUERYRESULT *Current(VELQUOR_OBJECT *obj)
{
    return obj == nullptr ? nullptr : obj->ResultQuery;
}

char *EmptyText()
{
    // Every caller gets this same buffer, so it must be neither written to nor freed: a change
    // would show in later empty answers.
    return g_tunables.empty_text;
}

char *Trimmed(char *text)
{
    // A NULL text becomes the empty one, so callers can use the answer as a string without a test.
    return text == nullptr ? EmptyText() : AllTrim(text);
}

} // namespace

int64_t StatementCount(VELQUOR_OBJECT *obj)
{
    QUERYRESULT *query = Current(obj);
    // No result gives 0, so the count alone does not tell it from a result without rows.
    return query == nullptr ? 0 : GetQueryCount(query);
}

int64_t StatementRowLength(VELQUOR_OBJECT *obj)
{
    QUERYRESULT *query = Current(obj);
    return query == nullptr ? 0 : GetQueryRowLength(query);
}

int64_t StatementRowNo(VELQUOR_OBJECT *obj)
{
    QUERYRESULT *query = Current(obj);
    return query == nullptr ? -1 : query->CurrentRow;
}

QUERYITEMSLIST *StatementNext(VELQUOR_OBJECT *obj)
{
    QUERYRESULT *query = Current(obj);
    return query == nullptr ? nullptr : GetNextRow(query);
}

QUERYITEMSLIST *StatementPrev(VELQUOR_OBJECT *obj)
{
    QUERYRESULT *query = Current(obj);
    return query == nullptr ? nullptr : GetPrevRow(query);
}

QUERYITEMSLIST *StatementBottom(VELQUOR_OBJECT *obj)
{
    QUERYRESULT *query = Current(obj);
    return query == nullptr ? nullptr : GetBottomRow(query);
}

QUERYITEMSLIST *StatementTop(VELQUOR_OBJECT *obj)
{
    QUERYRESULT *query = Current(obj);
    return query == nullptr ? nullptr : GetTopRow(query);
}

QUERYITEMSLIST *StatementRow(VELQUOR_OBJECT *obj, int64_t n)
{
    QUERYRESULT *query = Current(obj);
    // n is passed on unchecked; its range is left to GetRow.
    return query == nullptr ? nullptr : GetRow(query, n);
}

char *StatementData(VELQUOR_OBJECT *obj, const char *name)
{
    QUERYRESULT *query = Current(obj);
    return query == nullptr ? EmptyText() : Trimmed(GetQueryFieldData(query, name));
}

int64_t StatementIntData(VELQUOR_OBJECT *obj, const char *name)
{
    QUERYRESULT *query = Current(obj);
    // The -1 for no result is an ordinary number, so the value alone does not prove a result was
    // there.
    return query == nullptr ? -1 : GetQueryNumField(query, name);
}

double StatementDoubleData(VELQUOR_OBJECT *obj, const char *name)
{
    QUERYRESULT *query = Current(obj);
    return query == nullptr ? -1.0 : GetQueryDoubleField(query, name);
}

int StatementCopyField(VELQUOR_OBJECT *obj, const char *name, char *buffer)
{
    QUERYRESULT *query = Current(obj);
    // No size goes along with the buffer: the caller must provide room for the field. Without a
    // result the buffer is left untouched.
    return query == nullptr ? 0 : CopyQueryFieldData(query, name, buffer);
}

char *StatementDataByFno(VELQUOR_OBJECT *obj, int32_t n)
{
    QUERYRESULT *query = Current(obj);
    return query == nullptr ? EmptyText() : Trimmed(GetQueryFieldDataByFieldNumber(query, n));
}

char *StatementFieldName(VELQUOR_OBJECT *obj, int32_t n)
{
    QUERYRESULT *query = Current(obj);
    return query == nullptr ? EmptyText() : Trimmed(GetQueryFieldName(query, n));
}

int32_t StatementFieldCount(VELQUOR_OBJECT *obj)
{
    QUERYRESULT *query = Current(obj);
    return query == nullptr ? -1 : GetQueryFieldCount(query);
}

char *StatementFieldType(VELQUOR_OBJECT *obj, const char *name)
{
    QUERYRESULT *query = Current(obj);
    const char *type = query == nullptr ? nullptr : GetQueryFieldType(query, name);
    // Type names are fixed texts without blanks: nothing to trim.
    return type == nullptr ? EmptyText() : const_cast<char *>(type);
}

int32_t StatementFieldLength(VELQUOR_OBJECT *obj, const char *name)
{
    QUERYRESULT *query = Current(obj);
    return query == nullptr ? -1 : GetQueryFieldLength(query, name);
}

int32_t StatementMaxBytesUsed(VELQUOR_OBJECT *obj, const char *name)
{
    QUERYRESULT *query = Current(obj);
    // Without a result this gives 0, unlike the field length above, which gives -1.
    return query == nullptr ? 0 : GetMaxBytesUsed(query, name);
}

int64_t StatementInsertRowId(VELQUOR_OBJECT *obj)
{
    QUERYRESULT *query = Current(obj);
    return query == nullptr ? -1 : GetInsertRowId(query);
}

int IsSelectedIntoTable(VELQUOR_OBJECT *obj)
{
    // Looks at CurrentQuery, not the ResultQuery used by the calls above, so the two may speak of
    // different queries.
    if (obj == nullptr || IsEmptyResult(obj->CurrentQuery))
        return 0;
    return obj->CurrentQuery->IsInto ? 1 : 0;
}
