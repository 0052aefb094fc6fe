// Result lists: the record numbers one LIST command selected from a table, in
// table order or in the order of its sort keys. The numbers live in pages of
// 8000 entries written to a page file beside the table ("<table>.lst"); one
// page is held in memory, and positions are read back through it.
//
// Page file, little-endian, page k at byte k x 64016:
//   0  2         entries in this page (1 to 8000)
//   2  8         page number k (from 0)
//   10 6         zero
//   16 8000 x 8  record numbers in list order
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

struct VELQUOR_OBJECT;
struct TABLEOBJECT;
struct recordinfo;
struct POSTFIXLINK;

constexpr int64_t kListPageEntries = 8000;
constexpr int64_t kListPageHeaderSize = 16;
constexpr int64_t kListPageSize = kListPageHeaderSize + kListPageEntries * 8;  // 64016
static_assert(kListPageSize == 64016, "one page of the list's page file");
constexpr int kListPageCountOffset = 0;
constexpr int kListPageNumberOffset = 2;

constexpr uint8_t kListFilterAll = 0;
constexpr uint8_t kListFilterActive = 1;
constexpr uint8_t kListFilterDeleted = 2;

struct LISTINFO {
    uint8_t page[kListPageSize + 16];  // the page last written or read, spare bytes behind
    uint8_t *count_field;              // into page
    uint8_t *page_number_field;        // into page
    FILE *page_file;                   // NULL when there is none
    int64_t entry_count;
    int64_t current_position;  // reached by the last GoTo; 0 before the first
    int64_t scan_position;     // record last visited by NextMatch
    uint8_t filter;            // kListFilterAll / Active / Deleted
    int64_t reserved1;
    recordinfo *ListRec;          // rows: the table's record list or a shared selection of it
    POSTFIXLINK *for_condition;   // kept by a LIST without destination
    VELQUOR_OBJECT *owner;
    int64_t reserved2[2];
    // While a pass records numbers: pages written so far, entries in the page.
    int64_t pages_written;
    int64_t page_entries;

    // The record number at list position n (from 1); 0 when there is none.
    int64_t GoTo(int64_t n);
    int64_t Next();
    int64_t Previous();
    int64_t First();
    int64_t Last();
    // Scan mode of a list made without destination: the list's rows when a
    // further record of the table meets the list's FOR condition (it is then
    // the table's current record); NULL at the end.
    recordinfo *NextMatch(TABLEOBJECT *table);
};
static_assert(std::is_trivially_destructible_v<LISTINFO>, "lives in the engine heap");

LISTINFO *NewListInfo(VELQUOR_OBJECT *session);
void ResetListInfo(LISTINFO *list);
// Frees the FOR condition and the object; neither the rows nor the page file
// (FreeTableListInfo does that for a table's result list).
void FreeListInfo(LISTINFO *list);

// The table's result list released whole: rows unless they are the table's
// own record list, the page file, the object; the table keeps none.
void FreeTableListInfo(TABLEOBJECT *table);
// The table's result list lets go of its rows when they are the table's own
// record list, which a rewrite of the table replaces; the numbers stay.
void DetachListRows(TABLEOBJECT *table);
// Entries of the table's result list; 0 when it has none.
int64_t GetListRecordCount(TABLEOBJECT *table);
// Record number at position n of the table's result list (navigation over
// result-list order); 0 when the table has no list or no such position.
int64_t GetListRecordNumber(TABLEOBJECT *table, int64_t n);
// The current position in the table's result list; 0 when none.
int64_t GetListPosition(TABLEOBJECT *table);
// The record number at that position, read again through LISTINFO::GoTo
// (which reports a position out of range); 0 when the table has no list.
int64_t RegotoListPosition(TABLEOBJECT *table);

// NULL list gives NULL.
recordinfo *ListNextMatch(TABLEOBJECT *table, LISTINFO *list);

// The page file name of a table file: the file-name part's extension (from
// its first '.') replaced by "lst", or ".lst" appended when it has none.
// False when the result does not fit.
bool MakeListFileName(const char *source, char *destination, size_t size);

// Page file handling of the passes that fill a list.
// Creates (empties) the page file and starts the list at page 0.
bool OpenListPageFile(LISTINFO *list, const char *name);
void CloseListPageFile(LISTINFO *list);
// Puts n into the next entry, writing the current page first when it holds
// 8000 entries. False when that page write came out short: the page file is
// then closed and none (n is still counted). While the page file is none
// nothing is recorded and the answer is true.
bool RecordListNumber(LISTINFO *list, int64_t n);
// Writes the page in hand when it holds entries; false (page file closed)
// when the write comes out short.
bool WriteListPartialPage(LISTINFO *list);
