// Reading results: row counts and movement over the rows of a query object,
// the values, names, types and widths of its output items, and the result
// callbacks. The exported C API and the statement-object methods forward to
// these one to one.
//
// Every query-level operation treats NULL and the process-wide "no rows"
// result as an empty result. Item operations work on an item list; a list
// that is absent gives the not-found answer without a message.
#pragma once
#include <cstdint>

#include "exec/output_items.h"
#include "exec/query_result.h"

struct UserSlot;
struct VELQUOR_OBJECT;

// The display width of the computed and number columns (kinds 14, 16, 18).
constexpr int32_t kComputedItemDisplayWidth = 30;
// Answer of GetItemType when no item has the name.
constexpr int kNoItemType = 0xFF;

// Query level.
int64_t GetQueryCount(QUERYRESULT *query);
int64_t GetQueryRowLength(QUERYRESULT *query);
int64_t GetQueryResultCount(QUERYRESULT *query);
int64_t GetQueryResultRowLength(QUERYRESULT *query);
QUERYITEMSLIST *GetNextRow(QUERYRESULT *query);
QUERYITEMSLIST *GetPrevRow(QUERYRESULT *query);
QUERYITEMSLIST *GetTopRow(QUERYRESULT *query);
QUERYITEMSLIST *GetBottomRow(QUERYRESULT *query);
QUERYITEMSLIST *GetRow(QUERYRESULT *query, int64_t n);
QUERYITEMSLIST *FetchQueryRow(QUERYRESULT *query, int64_t n);
QUERYITEMSLIST *GetQueryRow(QUERYRESULT *query, int64_t n);
QUERYITEMSLIST *GetQueryResultRow(QUERYRESULT *query, int64_t n);
QUERYITEMSLIST *GetQueryItems(QUERYRESULT *query);
QUERYITEMSLIST *GetCursorItems(QUERYRESULT *query);
QUERYITEMSLIST *GetQueryResultItems(QUERYRESULT *query);
char *GetQueryFieldData(QUERYRESULT *query, const char *name);
char *GetQueryCharField(QUERYRESULT *query, const char *name);
int64_t GetQueryNumField(QUERYRESULT *query, const char *name);
double GetQueryDoubleField(QUERYRESULT *query, const char *name);
int CopyQueryFieldData(QUERYRESULT *query, const char *name, char *buffer);
char *GetQueryFieldDataByFieldNumber(QUERYRESULT *query, int32_t n);
char *GetQueryFieldName(QUERYRESULT *query, int32_t n);
int32_t GetQueryFieldCount(QUERYRESULT *query);
const char *GetQueryFieldType(QUERYRESULT *query, const char *name);
int32_t GetQueryFieldLength(QUERYRESULT *query, const char *name);
const char *GetQueryFieldTypeByFieldNumber(QUERYRESULT *query, int32_t n);
int32_t GetQueryFieldLengthByFieldNumber(QUERYRESULT *query, int32_t n);
double GetQueryDoubleFieldByFieldNumber(QUERYRESULT *query, int32_t n);
int32_t GetMaxBytesUsed(QUERYRESULT *query, const char *name);
int64_t GetInsertRowId(QUERYRESULT *query);
int MoveRow(QUERYRESULT *query, int64_t from, int64_t to);
int SwapRow(QUERYRESULT *query, int64_t a, int64_t b);
// Results read from cursors carry no rows here: always NULL.
QUERYITEMSLIST *GetCursorRow(QUERYRESULT *query, int64_t n);

// Statement-object level: the query the running statement fills.
QUERYRESULT *GetQueryResultObject(VELQUOR_OBJECT *obj);
QUERYITEMSLIST *GetRunTimeQueryItems(VELQUOR_OBJECT *obj);
int64_t GetRunTimeQueryCount(VELQUOR_OBJECT *obj);
int64_t GetRunTimeQueryRowLength(VELQUOR_OBJECT *obj);
int32_t GetQueryItemsCount(QUERYITEMSLIST *items);

// Item values by name. The copying ones take a buffer of at least width + 1
// bytes, which holds an empty text after every failure. GetItem stores text,
// a 64-bit integer or a double by the item's type.
bool CopyItemString(QUERYITEMSLIST *items, const char *name, char *buffer);
bool GetItem(QUERYITEMSLIST *items, const char *name, void *buffer);
char *GetItemString(QUERYITEMSLIST *items, const char *name);
int64_t GetItemInt(QUERYITEMSLIST *items, const char *name);
double GetItemDouble(QUERYITEMSLIST *items, const char *name);

// Item values by number (from 1).
bool CopyItemStringByFieldNo(QUERYITEMSLIST *items, int32_t n, char *buffer);
bool GetItemByFieldNo(QUERYITEMSLIST *items, int32_t n, void *buffer);
char *GetItemStringByFieldNo(QUERYITEMSLIST *items, int32_t n);
int64_t GetItemIntByFieldNo(QUERYITEMSLIST *items, int32_t n);
double GetItemDoubleByFieldNo(QUERYITEMSLIST *items, int32_t n);

// Item metadata; no messages. Type letters are returned as unsigned values.
const char *GetItemNameByFieldNo(QUERYITEMSLIST *items, int32_t n);
int GetItemTypeByFieldNo(QUERYITEMSLIST *items, int32_t n);
int32_t GetItemLengthByFieldNo(QUERYITEMSLIST *items, int32_t n);
int32_t GetItemDecPosByFieldNo(QUERYITEMSLIST *items, int32_t n);
int32_t GetItemMaxBytesByFieldNo(QUERYITEMSLIST *items, int32_t n);
int GetItemType(QUERYITEMSLIST *items, const char *name);
int32_t GetItemLength(QUERYITEMSLIST *items, const char *name);
int32_t GetItemDecPos(QUERYITEMSLIST *items, const char *name);
int32_t GetItemNo(QUERYITEMSLIST *items, const char *name);

// Type names: always the table's own text, never a copy; NULL for a letter or
// word the table does not know.
const char *GetFieldTypeName(int type_letter);
const char *GetZorqFieldType(QUERYITEMSLIST *items, const char *name);
const char *FindTypeName(const char *word);
const char *FindKeyWord(const char *word);

// Result callbacks of the instance: per row and per query.
UserSlot *InstallQryFunc(UserSlot *inst, QueryRowCallback function);
void InstallQueryFunction(UserSlot *inst, QueryRowCallback function);
UserSlot *InstallQryItemFunc(UserSlot *inst, QueryItemCallback function);
