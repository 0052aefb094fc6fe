// Changing records that are already in a table file without moving them:
// deleting ('*'), recalling (' ') and removing ('r') records, state bits,
// one field of the current record in place, exchanging and copying records,
// and the small positional reads that go with these changes. Deleted and
// removed records keep their slot and their data until the table is packed.
#pragma once
#include <cstdint>

#include "store/table_object.h"

// The current record. The header's deleted count follows (never above the
// record count, never below 0). Success 1, failure 0.
int DeleteRecord(TABLEOBJECT *table);
int DeleteCurrentRecord(TABLEOBJECT *table);
int RecallRecord(TABLEOBJECT *table);
// Record n (1 .. record count); counts unchanged.
int RemoveRecord(TABLEOBJECT *table, int64_t n);
int SetRecordFlagBits(TABLEOBJECT *table, int64_t n, uint8_t bits);
int ClearRecordFlagBits(TABLEOBJECT *table, int64_t n, uint8_t bits);

// Ranges and whole tables: index upkeep goes off for the run and the open
// indexes are rebuilt at the end.
int DeleteRecordRange(TABLEOBJECT *table, int64_t first, int64_t last);
int RecallRecordRange(TABLEOBJECT *table, int64_t first, int64_t last);
int DeleteAllRecords(TABLEOBJECT *table);
int RecallAllRecords(TABLEOBJECT *table);

// One field of the current record in place: the value trimmed, cut to the
// width and blank-padded.
int UpdateRecordField(TABLEOBJECT *table, const char *field_name, const char *value);
int UpdateRecordFieldFrom(TABLEOBJECT *table, const char *field_name, const char *value, int64_t first);
// The record buffer's fields (not its state byte) over the current record.
int RewriteRecordBuffer(TABLEOBJECT *table);
int SwapRecords(TABLEOBJECT *table, int64_t a, int64_t b);
int CopyRecordOver(TABLEOBJECT *table, int64_t a, int64_t b);

// Positional reads.
int64_t GotoRelativeRecord(TABLEOBJECT *table, int64_t offset);
recordinfo *ReadRelativeRecord(TABLEOBJECT *table, int64_t offset);
recordinfo *RereadCurrentRecord(TABLEOBJECT *table);
recordinfo *GetNextAbsRecord(TABLEOBJECT *table);
recordinfo *ReadNextSequentialRecord(TABLEOBJECT *table);
// Sequential reads at the file position into the record buffer.
int ReadNextImage(TABLEOBJECT *table);
int ReadNextUndeletedImage(TABLEOBJECT *table);
recordinfo *ReadNextRecordList(TABLEOBJECT *table);
// Record n's image in the record buffer, any state / live only; or NULL.
char *GetAbsRecordNoTranslation(TABLEOBJECT *table, int64_t n);
char *GetLiveRecordNoTranslation(TABLEOBJECT *table, int64_t n);
int IsCurrentRecordDeleted(TABLEOBJECT *table);
int IsEndOfTable(TABLEOBJECT *table);

// The record buffer by field.
int PutFieldText(TABLEOBJECT *table, FIELDINFO *field, const char *text);
char *GetFieldText(TABLEOBJECT *table, FIELDINFO *field);
int ShowRecordBuffer(TABLEOBJECT *table);
