// The LIST and COUNT commands and the sort pipeline of sorted lists.
//
//   LIST [FROM n TO n] [DELETED | BOTH] (field {, field} | ALL)
//        (TO destination [SORT BY field {+ field} [UNIQUE]] [FOR condition] | FOR condition)
//   COUNT (field | ALL) [FOR condition]
//
// destination: BUFFER (the record numbers only, in the table's result list),
// a quoted file name or a text system variable naming one (a new table of the
// listed fields). Without TO the list keeps its FOR condition and is walked
// with LISTINFO::NextMatch.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "store/table_object.h"

struct VELQUOR_OBJECT;
struct TABLEOBJECT;
struct recordinfo;
struct FIELDINFO;
struct KEYINFO;
struct POSTFIXLINK;
struct LISTINFO;
class EntrySorter;

constexpr int kListDestinationNone = 0;
constexpr int kListDestinationFile = 1;
constexpr int kListDestinationBuffer = 2;
constexpr size_t kListNameSize = 256;

// The optional "FROM n TO n" of the LIST and INDEX commands, the lexer on the
// token after the command word. When that token is FROM (a word the LIST
// keyword table does not hold, so it arrives as an identifier spelled FROM),
// reads both bounds (numbers, or numeric system variables) and the token
// after them; otherwise leaves everything alone. False after a report.
bool ParseRecordRange(VELQUOR_OBJECT *session, int64_t *first, int64_t *last);

// Parses a LIST text. The FOR condition (the empty link without one), or NULL
// after a report. rows receives the listed fields' record list (the record
// list itself for ALL), sort_keys the SORT BY keys (NULL without), dest the
// destination name (kind 1).
POSTFIXLINK *ParseList(VELQUOR_OBJECT *session, recordinfo *record_list, recordinfo **rows, KEYINFO **sort_keys,
                       FIELDINFO *field_list, const char *text, char *dest, size_t dest_size, int *filter,
                       int *unique, int *destination, int64_t *first, int64_t *last);

// Runs a LIST command; the table's new result list, or NULL.
LISTINFO *ListCommand(TABLEOBJECT *table, const char *text);
// Runs a COUNT command; the number counted, 0 on failure.
int64_t CountCommand(TABLEOBJECT *table, const char *text);

// The sorted LIST with a table destination and with the BUFFER destination.
// Consume the sort keys and the link; the table's result list, or NULL.
LISTINFO *ListToTableSorted(TABLEOBJECT *table, KEYINFO **sort_keys, POSTFIXLINK **link, int unique, int64_t first,
                            int64_t last, const char *for_text, const char *name);
LISTINFO *ListToBufferSorted(TABLEOBJECT *table, KEYINFO **sort_keys, POSTFIXLINK **link, int unique,
                             int64_t first, int64_t last, const char *for_text, const char *name);

// Sorts one sort entry per qualifying record with the index build's sorter
// (sort_file.h), which spills into the user's sort file (its path in path)
// when they do not fit the sort memory; the open sort file, to be closed and
// removed once the sorter has been read, or NULL after a failure.
// with_condition: records are read into the record list and the link decides.
FILE *ListUseSingleFile(EntrySorter *sorter, TABLEOBJECT *table, LISTINFO *list, int64_t first, int64_t last,
                        KEYINFO *keys, POSTFIXLINK *link, int filter, int64_t entry_length, bool with_condition,
                        char *path, size_t path_size);

// Read the sorted entries back into a new table (and the list's pages) or
// into the list's pages only; true on success.
bool DumpListToTable(EntrySorter *sorter, TABLEOBJECT *table, const char *name, int unique, LISTINFO *list);
bool DumpListToBuffer(EntrySorter *sorter, TABLEOBJECT *table, const char *page_file_name, int unique,
                      LISTINFO *list);

// The table's list callback, called once per record of a sort pass; 0 stops it.
bool SetRecordCallback(TABLEOBJECT *table, TableRecordCallback callback);
bool ClearRecordCallback(TABLEOBJECT *table);
