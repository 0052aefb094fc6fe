// Appending records at the end of a table file and writing records back over
// the current record. An append overwrites the old end mark, writes the record
// and a new end mark, and rewrites the header; the header keeps the larger of
// the record counts in memory and on disk, so that another table object on the
// same file never loses a record it counted.
//
// Two table objects appending to one file (two threads, or two processes on
// one home) hold the file exclusively from the reading of the header to its
// writing: the slot of the new record is chosen from the header and the size
// the file has under that lock, never from a count read earlier.
#pragma once
#include <cstdint>

#include "store/table_object.h"

// Appending a record list as a new record (list-based appenders). Success 1,
// failure 0.
int AddRecord(TABLEOBJECT *table, recordinfo *list);
int AppendRecordList(TABLEOBJECT *table, recordinfo *list);
int AddCurrentRecord(TABLEOBJECT *table);
int AddBlankRecord(TABLEOBJECT *table);
// Without index upkeep; the list's texts stay untouched (the others trim them
// in place).
int AddRecordNoIndexUpdate(TABLEOBJECT *table, recordinfo *list);
// Without a header write and without index upkeep.
int AddRecordNoUpdateheader(TABLEOBJECT *table, recordinfo *list);
int AddRecordListNoUpdateheader(TABLEOBJECT *table, recordinfo *list, int accept_foreign);
// From any record list: by field name (by_name 1: only fields of equal type,
// width and decimals receive a value) or by position. Writes the header.
int AddRecordByName(TABLEOBJECT *table, recordinfo *list, int by_name);
// A record given as its fixed-width text without the state byte.
int AddRecordNoTranslation(TABLEOBJECT *table, const char *text);
int AddRecordNoTranslationNoUpdateheader(TABLEOBJECT *table, const char *text);
// A whole record image written at the current file position as one more
// record: no end mark, no header (restructuring writes those at its end).
int AppendRecordImage(TABLEOBJECT *table, char *image);
int AppendRecordBuffer(TABLEOBJECT *table);

// Writing over the current record.
int SaveRecord(TABLEOBJECT *table, recordinfo *list);
int SaveCurrentRecord(TABLEOBJECT *table);
// image: a whole record, state byte first, with room for a NUL at offset
// record length.
int SaveRecordString(TABLEOBJECT *table, char *image);
int SaveRecordImage(TABLEOBJECT *table, char *image);
int SaveRecordByName(TABLEOBJECT *table, recordinfo *list, int by_name);

int MarkEndOfFile(TABLEOBJECT *table);
void UpdateLongestValues(FIELDINFO *fields, recordinfo *list);
int SetSingleBufferMode(TABLEOBJECT *table);
int SetFullBufferMode(TABLEOBJECT *table);
recordinfo *GetTableRecordList(TABLEOBJECT *table);

// The record count after re-reading the header from the file; 0 when the
// table's structure changed on disk (reported) or on failure.
int64_t GetRecordCount(TABLEOBJECT *table);

// Holds the table's file exclusively against every other table object and
// process, and brings the header image's counts to what the disk holds now.
// False (nothing held) when the file cannot be locked or its structure no
// longer matches the table object. Balanced by UnlockTableWrite.
bool LockTableWrite(TABLEOBJECT *table);
void UnlockTableWrite(TABLEOBJECT *table);
