// Result objects: the parsed query of a listing statement together with its
// product, the output item list and the rows. Every query object lives in the
// heap of its statement object and is chained there until it is released.
#pragma once
#include <cstdint>

#include "core/instance.h"
#include "core/platform/large_memory.h"

struct VELQUOR_OBJECT;
struct TABLEOBJECT;
struct recordinfo;
struct POSTFIXLINK;
struct SELECTITEM;
struct SORTCLAUSE;
struct FROMLISTENTRY;

// The output item list: one recordinfo per column, in column order.
typedef recordinfo QUERYITEMSLIST;

// One block of stored rows (see result_rows.h).
struct ROWCHUNK;

constexpr int kQueryIndexNameSize = 512;
constexpr int kQueryPathSize = 256;

// What a query is for.
enum : int64_t {
    QUERY_KIND_SUBSELECT = 0,  // a sub-select or set operand
    QUERY_KIND_VIEW = 1,       // a view query, or CREATE TABLE ... AS SELECT
    QUERY_KIND_VIEW_CHECK = 2, // the check query of CREATE VIEW, DESCRIBE of a view
    QUERY_KIND_CURSOR = 3,     // CREATE CURSOR
    QUERY_KIND_LISTING = 4,    // a listing result handed to the host
};

struct QUERYRESULT {
    int32_t SubQueryScanned;
    POSTFIXLINK *OwnerNode;
    int32_t IsSubQuery;
    int32_t PrepareOnly;
    int32_t Prepared;
    int32_t IsInsertSubQuery;
    uint8_t DmlToken;
    int64_t ItemCount;
    SELECTITEM *SelectItems;
    uint8_t Distinct;
    uint8_t JoinType;      // 0 none, 1 RIGHT, 2 LEFT, 3 FULL, 4 INNER
    uint8_t SetOperation;  // 0 none, 1 UNION, 2 INTERSECT, 3 MINUS
    QUERYRESULT *SetOperand;
    FROMLISTENTRY *FromList;
    int32_t FromCount;
    char RowState;         // ' ', 'd' or 'r' for the row being appended
    POSTFIXLINK *WhereLink;
    POSTFIXLINK *OnLink;
    uint8_t IndexScan;
    uint8_t IsCursorQuery;
    char IndexName[kQueryIndexNameSize];
    TABLEOBJECT *Result;
    char IntoName[kQueryPathSize];
    uint8_t IsInto;
    char ResultPath[kQueryPathSize];
    VELQUOR_OBJECT *Owner;
    QUERYITEMSLIST *RecList;
    ROWCHUNK *FirstChunk;
    ROWCHUNK *LastChunk;
    int64_t RowWidth;
    int64_t RowsPerChunk;
    int64_t ChunkBytes;
    uint8_t DumpMode;      // 0 rows in memory chunks, 1 rows are records of Result
    QueryRowCallback RowFunc;
    QueryItemCallback ItemFunc;
    int64_t RowCount;
    int64_t CurrentRow;    // 1-based; 0 before the first, RowCount + 1 past the last
    uint8_t AggregateOnly;
    uint8_t Aborted;
    uint8_t IsVirtualTable;
    int64_t QueryKind;
    TABLEOBJECT *GroupByOutPut;
    char GroupPath[kQueryPathSize];
    SORTCLAUSE *GroupBy;
    SORTCLAUSE *OrderBy;
    SORTCLAUSE *DistinctClause;
    uint8_t ForceDump;
    QUERYRESULT *PrevQuery;
    QUERYRESULT *NextQuery;
    int64_t LastInsertRowId;
    uint8_t ServerCursor;
    uint8_t IsSetOperand;  // the second query of UNION / INTERSECT / MINUS
    ROWCHUNK *HintChunk;   // the memory chunk a row was last found in (result_rows.h)
    int64_t ChunkCount;    // memory chunks in the chain
    int64_t ChunkBytesHeld;  // bytes of the memory chunks in the chain
    // When set, each row the scan accepts goes here instead of into the
    // query's rows (CREATE TABLE ... AS SELECT writing its table as it
    // goes); 0 refuses the row and ends the scan.
    int (*RowSink)(VELQUOR_OBJECT *obj, QUERYRESULT *query);
    void *SinkData;
    // Counts the scans of a sub-query: whoever keeps what it read from the
    // rows knows them for those of another scan when this has moved on.
    uint64_t ScanRound;
    // After a sort of memory rows: row n is the stored row at RowOrder[n - 1]
    // (RowOrderCount of them) until a change of the rows' number puts them
    // in that order in place (result_rows.h).
    char **RowOrder;
    int64_t RowOrderCount;
    // The chunks of a long result past its first kRowArenaFrom bytes lie in
    // this block of their own (result_rows.cpp), RowArenaUsed bytes of it
    // taken; given back with the chunks.
    LargeMemory RowArena;
    int64_t RowArenaUsed;
};

// The process-wide "no rows" result.
extern QUERYRESULT *NullResultObject;
// That result back to zeros.
void ClearNullResultObject();
// True for NULL and for the process-wide "no rows" result.
bool IsEmptyResult(const QUERYRESULT *query);

// A zeroed query object owned by obj, not chained; NULL when memory is short.
QUERYRESULT *AllocQueryObject(VELQUOR_OBJECT *obj);
// AllocQueryObject, appended at the end of obj's chain.
QUERYRESULT *NewQueryObject(VELQUOR_OBJECT *obj);
// The unchained twin for sub-selects inside conditions.
QUERYRESULT *NewSubQueryObject(VELQUOR_OBJECT *obj);
// The start of a statement that lists rows: clears the SQL error and makes a
// new chained query of the listing kind obj's current and result query. NULL
// when memory is short.
QUERYRESULT *BeginListingQuery(VELQUOR_OBJECT *obj);

// Releases the query at *slot with everything it owns and clears *slot and
// every slot of obj that referred to it. NULL and the "no rows" result are
// left alone.
void FreeQueryObject(VELQUOR_OBJECT *obj, QUERYRESULT **slot);
// Closes the result table: kept on disk for INTO, cursor and view-check
// queries, deleted otherwise. Result becomes NULL.
void CloseResultTable(QUERYRESULT *query);
// The host's release of a result (ZORQ_FreeQueryResultObject).
void FreeQueryResultObject(VELQUOR_OBJECT *obj, QUERYRESULT **slot);
void FreeCurrentQueryResultObject(VELQUOR_OBJECT *obj);
// Drops the statement's current query when it has one.
void FreeSessionQuery(VELQUOR_OBJECT *obj);
// Releases a result through its owning statement object; 1 always.
int ReleaseQueryResult(QUERYRESULT *query);
// The same; obj stands in for the owner of a query that has none.
int ReleaseQueryResult(VELQUOR_OBJECT *obj, QUERYRESULT *result);
// Releases every query of obj's chain.
void FreeAllQueryObjects(VELQUOR_OBJECT *obj);
// Rows retrieved or changed by the last statement; 0 for NULL.
int64_t CurrentQueryRowCount(VELQUOR_OBJECT *obj);
