// The rows of a query object: in memory chunks from the statement object's
// heap, or as records of the result table once memory could not be had or
// the rows outgrew their bound (or when the producer chose the table from the
// start). Also the paths and
// temporary names of result files, and ExecArray, the one-column producer.
//
// A stored row is its state byte (' ', 'd' or 'r') followed by the items'
// texts, each exactly as wide as its item: RowWidth + 1 bytes.
//
// A sort leaves the rows where they are stored and gives their order as a
// list of row addresses (SetRowOrder): reading, marking, copying and swapping
// rows go through it; appending, dropping marked rows or moving the rows to
// the result table first puts the rows in that order in place.
#pragma once
#include <cstddef>
#include <cstdint>

#include "exec/query_result.h"

struct UserSlot;
struct VELQUOR_OBJECT;

struct ROWCHUNK {
    int64_t FirstRowNo;
    int64_t LastRowNo;
    int64_t RowsUsed;
    ROWCHUNK *NextChunk;
    ROWCHUNK *PrevChunk;
    int64_t RowsCap;  // rows the chunk holds: RowsPerChunk, or fewer for the first chunks
    char *RowData;  // RowsCap rows of RowWidth + 1 bytes
};

// Bytes of memory rows one chunk is sized for.
constexpr int64_t kRowChunkBytes = 0x50000;
// Bytes of the first chunk: a one-row result (every INSERT's) needs no more.
// Each next chunk doubles, up to kRowChunkBytes.
constexpr int64_t kFirstRowChunkBytes = 0x1000;

// Bytes of memory chunks a query holds before its next chunks lie in a
// block of their own (of huge pages where the system offers them).
constexpr int64_t kRowArenaFrom = int64_t{8} << 20;

// Bytes of memory rows one query keeps before its rows go on in its result
// table (which is made then, not before).
constexpr int64_t kDefaultResultRowMemory = int64_t{256} << 20;
// The bound for every query of the process; 0 or less restores the default.
void SetResultRowMemory(int64_t bytes);
int64_t ResultRowMemory();

// The query's result table, made (paths chosen, file created) when the query
// has none yet; false after a report when it cannot be made.
bool EnsureResultTable(QUERYRESULT *query);

// RowWidth, RowsPerChunk and ChunkBytes (of a full-sized chunk) from the
// complete RecList. A row wider than a chunk gets a chunk of its own
// (RowsPerChunk 1).
void SetRowGeometry(QUERYRESULT *query);

// Appends the values in RecList as row RowCount (the producer has raised
// RowCount already). 1, or 0 when the row could not be stored.
int AddResultRow(QUERYRESULT *query);
// The next chunk, appended to the chain; NULL after moving the query to its
// result table because memory could not be had or the rows reached their
// bound.
ROWCHUNK *NewRowChunk(QUERYRESULT *query);
ROWCHUNK *FindRowChunk(QUERYRESULT *query, int64_t n);
// Start (state byte) of row n in memory, or NULL.
char *GetRowAddress(QUERYRESULT *query, int64_t n);
// Loads row n from memory into RecList and makes it current; NULL (and
// CurrentRow unchanged) in dump mode or when the row is not in memory.
QUERYITEMSLIST *LoadChunkRow(QUERYRESULT *query, int64_t n);
int MarkRowDeleted(QUERYRESULT *query, int64_t n);
// Drops the rows marked 'd', keeping the others in order.
int CompactRows(QUERYRESULT *query);
// Keeps the first count memory rows and drops the others. 1, or 0 in dump
// mode or for a count outside 0 .. RowCount.
int TruncateRows(QUERYRESULT *query, int64_t count);
int CopyRow(QUERYRESULT *query, int64_t from, int64_t to);
int SwapRows(QUERYRESULT *query, int64_t a, int64_t b);
void FreeRowChunks(QUERYRESULT *query);

// Room for the addresses of count rows, from the statement object's heap;
// NULL when memory is short.
char **AllocRowOrder(QUERYRESULT *query, int64_t count);
// From now on row n is the memory row at order[n - 1], count rows in all (at
// most RowCount, each named once; the others are dropped). The query owns
// order from here (AllocRowOrder's block).
void SetRowOrder(QUERYRESULT *query, char **order, int64_t count);

// The result paths of a query in the user's dump directory (or cursor, INTO or
// view paths); 0 without a message when a directory is missing.
int SetResultTablePaths(VELQUOR_OBJECT *obj, QUERYRESULT *query);
// A new temporary name in the user's dump directory with the extension ext;
// out holds size bytes. 0 when a directory is missing or the path does not fit.
int MakeDumpFilePath(VELQUOR_OBJECT *obj, char *out, size_t size, const char *ext);
// The next temporary result-table name (out holds 256 bytes); 0 when the
// instance heap is exhausted. Never the same name twice, not even in two
// processes of one user.
int GetTempTableName(VELQUOR_OBJECT *obj, char *out);
// Empties the instance's lists of temporary names.
void FreeTempTableNames(UserSlot *inst);

// A one-column result (type 'T', width 512) of count texts in *slot, which the
// caller passes as the statement's CurrentQuery. 1, or 0 after a report.
int ExecArray(VELQUOR_OBJECT *obj, QUERYRESULT **slot, int32_t count, const char *column,
              const char *const *texts);
// The same with a column width of its own (at least 1): each text loses its
// leading blanks and is cut at its first NUL or at the width.
int ExecArrayColumn(VELQUOR_OBJECT *obj, QUERYRESULT **slot, int32_t count, const char *column, int32_t width,
                    const char *const *texts);

// Makes the next count chunk allocations of this thread fail, as an exhausted
// heap would; 0 switches it off. For tests of the move to the result table.
void ForceRowChunkFailures(int32_t count);
