// The GROUP BY, ORDER BY and DISTINCT clauses of a query: their clause
// objects (filled by the SELECT parser), their resolution against the output
// columns and FROM tables, and the two output stages that work on the stored
// rows of a query: DISTINCT (the first row of each run of equal keys stays)
// and ORDER BY (one direction for the whole list).
//
// Keys compare by the engine's rule: number types by value, every other type
// by its text with leading and trailing blanks removed, case ignored. The
// rows are sorted in memory; a query whose sort would need more than
// kSortEntryLimit entries is refused.
#pragma once
#include <cstddef>
#include <cstdint>

struct VELQUOR_OBJECT;
struct QUERYRESULT;
struct POSTFIXLINK;
struct recordinfo;

constexpr int kSortNameSize = 256;
// Above this many rows to sort the query is refused rather than held in memory.
constexpr int64_t kSortEntryLimit = 20000000;
// Keys of one clause: at most this many fields, their widths plus one byte
// per field at most kSortKeyBytes.
constexpr int kSortKeyFieldLimit = 48;
constexpr int kSortKeyBytes = 2048;

struct SORTITEM {
    char FieldName[kSortNameSize];
    char TableName[kSortNameSize];
    int64_t Token;  // IDENTIFIER, IDENTIFIER_DOT_IDENTIFIER or STRING_DOT_IDENTIFIER
    SORTITEM *Next;
    SORTITEM *Prev;
    recordinfo *Column;  // the resolved table field (GROUP BY) or output column (ORDER BY)
    VELQUOR_OBJECT *Owner;
};

class GroupRows;

struct SORTCLAUSE {
    int64_t EntryCount;
    uint8_t Descending;  // ORDER BY: DESC or DESCENDING followed the list
    SORTITEM *GroupItems;
    SORTITEM *OrderItems;
    POSTFIXLINK *Having;
    VELQUOR_OBJECT *Owner;
    GroupRows *Work;  // GROUP BY: the rows collected by the scan, owned here
};

// The clause objects, attached to the query; NULL for a NULL query or when
// memory is short.
SORTCLAUSE *CreateGroupByClause(VELQUOR_OBJECT *obj, QUERYRESULT *query);
SORTCLAUSE *CreateOrderByClause(VELQUOR_OBJECT *obj, QUERYRESULT *query);
// One item as the token reader has just read it (code and text; the dotted
// forms take their parts from the lexer). GROUP BY refuses other codes with
// "Invalid group by item: '%s'"; ORDER BY keeps them, refused at resolution.
// 1, or 0.
int AddGroupByItem(VELQUOR_OBJECT *obj, QUERYRESULT *query, int64_t token, const char *text);
int AddOrderByItem(VELQUOR_OBJECT *obj, QUERYRESULT *query, int64_t token, const char *text);

// After the output columns exist: the GROUP BY items to the fields of the
// FROM tables, the ORDER BY items to output columns, and the key types
// checked. 1, or 0 after a report.
int ResolveSortClauses(VELQUOR_OBJECT *obj, QUERYRESULT *query);

// -1, 0 or 1 for two values of a key of the given type letter, each given
// by its bytes (blank-padded or NUL-ended within them).
int CompareSortValues(char type, const char *a, size_t a_size, const char *b, size_t b_size);

// Whether the query finishes its stored rows after the scan (GROUP BY,
// DISTINCT or ORDER BY): its rows are then kept and delivered only at the end.
bool HasSortStage(const QUERYRESULT *query);

// The DISTINCT and ORDER BY stages over the stored rows, then every row in
// its final order to the per-row callback when deliver is set. 1, or 0 after
// a failure or a refusal of the callback (CancelRequested set).
int FinishSortedRows(VELQUOR_OBJECT *obj, QUERYRESULT *query, bool deliver);
