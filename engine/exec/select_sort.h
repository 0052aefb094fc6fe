// The GROUP BY, ORDER BY and DISTINCT clauses of a query: their clause
// objects (filled by the SELECT parser), their resolution against the output
// columns and FROM tables, and the two output stages that work on the stored
// rows of a query: DISTINCT (the first row of each run of equal keys stays)
// and ORDER BY (one direction for the whole list).
//
// Keys compare by the engine's rule: number types by value, every other type
// by its text with leading and trailing blanks removed, case ignored. The
// stages sort each row's keys with its row number, not the rows: in memory
// while they fit the sort memory (and kSortEntryLimit entries), beyond it as
// sorted runs in a work file in the user's dump directory merged from there.
// Either way equal keys keep their input order. Memory rows then stay where
// they are and are read in the order found (result_rows.h); rows of the
// result table are written once in that order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct VELQUOR_OBJECT;
struct QUERYRESULT;
struct POSTFIXLINK;
struct recordinfo;

constexpr int kSortNameSize = 256;
// Above this many rows a sort goes through its work file whatever the budget.
constexpr int64_t kSortEntryLimit = 20000000;

// Sorts records of one fixed width, stably, by compare (<0, 0, >0): in memory
// while they fit the sort memory of index builds (SortMemory(), at least one
// record), otherwise in sorted runs written to a work file
// and merged. Add every record, then Finish, then Next until it gives NULL.
// A failure is reported once and leaves Failed() set.
class RecordSorter {
public:
    using Compare = std::function<int(const char *, const char *)>;
    RecordSorter(VELQUOR_OBJECT *obj, size_t width, Compare compare);
    // Records ordered by their bytes (memcmp) alone.
    RecordSorter(VELQUOR_OBJECT *obj, size_t width);
    ~RecordSorter();
    RecordSorter(const RecordSorter &) = delete;
    RecordSorter &operator=(const RecordSorter &) = delete;

    // Room for count records while they fit the sort memory.
    void Reserve(int64_t count);
    bool Add(const char *record);
    bool Finish();
    // The next record in order (valid until the next call), or NULL at the end.
    const char *Next();
    bool Failed() const { return failed_; }
    // Whether runs went to the work file.
    bool Spilled() const { return !runs_.empty(); }

private:
    struct Run {
        int64_t offset;    // first byte in the work file
        int64_t count;     // records in the run
        int64_t taken;     // records read from it so far
        std::vector<char> block;
        size_t at;         // next record in block
        size_t held;       // records in block
    };
    bool Fail(const char *message);
    int Order(const char *a, const char *b) const;
    bool WriteRun();
    bool Refill(Run &run);
    void SortBuffer();

    VELQUOR_OBJECT *obj_;
    size_t width_;
    Compare compare_;
    int64_t budget_;
    // A record in the in-memory sort: its first 8 bytes as a big-endian
    // word (byte order only) beside its place in the buffer.
    struct Slot {
        uint64_t head;
        size_t at;
    };
    std::vector<char> buffer_;
    std::vector<Slot> order_;
    size_t next_ = 0;
    std::vector<Run> runs_;
    char path_[kSortNameSize] = "";
    FILE *file_ = nullptr;
    int64_t written_ = 0;
    bool failed_ = false;
    bool finished_ = false;
};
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
    SORTITEM *LastItem;  // the item appended last, where the next is appended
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

// A key value as bytes whose plain byte order (memcmp) is the order
// CompareSortValues gives, equal bytes for values it finds equal: a number
// as its value in 8 bytes, a text trimmed and case-folded, NUL-padded to its
// width. SortKeyBytes is the size out takes for a value of that type and
// width (size, its bytes).
size_t SortKeyBytes(char type, size_t size);
void EncodeSortKey(char type, const char *text, size_t size, char *out);

// Whether the query finishes its stored rows after the scan (GROUP BY,
// DISTINCT or ORDER BY): its rows are then kept and delivered only at the end.
bool HasSortStage(const QUERYRESULT *query);

// The DISTINCT and ORDER BY stages over the stored rows, then every row in
// its final order to the per-row callback when deliver is set. 1, or 0 after
// a failure or a refusal of the callback (CancelRequested set).
int FinishSortedRows(VELQUOR_OBJECT *obj, QUERYRESULT *query, bool deliver);
