// The result table: the table file that holds a query's rows when they are not
// kept in memory. These few operations are all the row store asks of the
// record store; each fails cleanly (NULL, 0) when it cannot be done.
#pragma once
#include <cstdint>

struct VELQUOR_OBJECT;
struct TABLEOBJECT;
struct recordinfo;

// True once tables can be created and appended to from here.
bool ResultTableStoreAvailable();

// Creates and opens an empty table at path with one field per item (named by
// alias, else field name; width, type and decimals of the item).
TABLEOBJECT *CreateResultTable(VELQUOR_OBJECT *obj, recordinfo *items, const char *path);
// Appends the items' values as one more record (matched by position).
int AppendItemsToResultTable(TABLEOBJECT *table, recordinfo *items);
// Appends the table's own record list as one more record.
int AppendCurrentResultRecord(TABLEOBJECT *table);
// Appends one stored row image (state byte, then width bytes of item texts)
// as one more active record.
int AppendRowImageToResultTable(TABLEOBJECT *table, const char *row, int64_t width);
// Appends between Begin and End are gathered and reach the file in large
// writes (the record store's batch), End writing them and the header. End
// is false when some of them could not be written; Begin false when the
// file cannot be held.
bool BeginResultTableBatch(TABLEOBJECT *table);
bool EndResultTableBatch(TABLEOBJECT *table);
// Record n in any state into the table's record list; NULL outside the table.
recordinfo *ReadResultRecord(TABLEOBJECT *table, int64_t n);
// Copies the values of a record list into the items, by name (alias second).
int CopyResultRecordToItems(recordinfo *record, recordinfo *items);
int64_t ResultTableRecordCount(TABLEOBJECT *table);
int PackResultTable(TABLEOBJECT *table);
int CopyResultRecord(TABLEOBJECT *table, int64_t from, int64_t to);
int SwapResultRecords(TABLEOBJECT *table, int64_t a, int64_t b);
// Closes the table and keeps its file, or closes it and deletes the file.
int CloseResultTableFile(TABLEOBJECT *table);
int CloseAndRemoveResultTable(TABLEOBJECT *table);
