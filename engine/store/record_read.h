// Reading records. Reads are served from the table's 64-KB read window while
// it is on; a miss reads a whole window's worth of records at once. Records
// longer than the window are read one at a time into the record buffer; so
// are the few records an index names, and a table object keeps copies of
// those (up to a few MB) for as long as nothing at all changes its file,
// which a later statement taking the kept object then reads with no system
// call. The buffered reader lends the statement object's 0x50000-byte
// buffer to one table at a time for range work.
#pragma once
#include <cstdint>

#include "store/table_object.h"

// Record-list readers: the table's record list filled from record n, or NULL.
recordinfo *ReadRecordFullBuffer(TABLEOBJECT *table, int64_t n);  // live
recordinfo *GetAbsRecord(TABLEOBJECT *table, int64_t n);          // any state
recordinfo *GetDelRecord(TABLEOBJECT *table, int64_t n);          // deleted
recordinfo *GetIndexedRecord(TABLEOBJECT *table, int64_t n);      // live, window centred on n

// A table of another server (remote flag set): record n asked of its server
// through the store's hook, copied into the record list and rebuilt as an
// image in the record buffer; the record list, or NULL when the server has
// no live record n or could not be asked. The String form answers the
// fields as one text, as ReadRecordString. ReadRecordFullBuffer, GetAbsRecord
// and ReadRecordString of such a table read through these.
recordinfo *FetchRemoteRecord(TABLEOBJECT *table, int64_t n);
char *FetchRemoteRecordString(TABLEOBJECT *table, int64_t n);

// Raw readers: the record image (state byte first) in the window or the
// record buffer, valid until the table's next read; or NULL.
// placement: 0, or 50 to centre the window on n.
char *ReadRec(TABLEOBJECT *table, int64_t n, int placement);
char *ReadForIndex(TABLEOBJECT *table, int64_t n);         // live
char *ReadForIndexBoth(TABLEOBJECT *table, int64_t n);     // live or deleted
char *ReadForIndexDeleted(TABLEOBJECT *table, int64_t n);  // deleted
// Live; the fields as one text (past the state byte) in the record buffer.
char *ReadRecordString(TABLEOBJECT *table, int64_t n);

// Field readers: the field's text in the statement object's record-reading
// buffer, NUL-terminated; or NULL.
char *ReadRecordFieldLive(TABLEOBJECT *table, FIELDINFO *field, int64_t n);
char *ReadRecordFieldDeleted(TABLEOBJECT *table, FIELDINFO *field, int64_t n);
char *ReadRecordFieldAny(TABLEOBJECT *table, FIELDINFO *field, int64_t n);
char *ReadLiveRecordField(TABLEOBJECT *table, FIELDINFO *field, int64_t n);
char *ReadFieldFromFile(TABLEOBJECT *table, FIELDINFO *field, int64_t n);

// Positioning.
int64_t GotoRecord(TABLEOBJECT *table, int64_t n);
int64_t SeekRecord(TABLEOBJECT *table, int64_t n);
bool GotoAbsDataPos(TABLEOBJECT *table);
bool GotoTableEnd(TABLEOBJECT *table);
int64_t GetCurrentRecNo(TABLEOBJECT *table);
// Top (live_only) or TopEx for an opening, whose header image was read from
// the file just before: without reading it again. first_image: record 1 as
// that read found it, which TopEx then takes instead of reading it anew.
recordinfo *OpeningTop(TABLEOBJECT *table, bool live_only, const uint8_t *first_image = nullptr);

// How many single reads of a record this process served from a table
// object's looked-up copies instead of the file (for tests).
uint64_t LookedRecordServes();

// Fills the table's record list from the record buffer. Always succeeds.
bool MakeRecordinfo(TABLEOBJECT *table);

// Buffered reader and writer over the statement object's reader buffer.
char *ReadBuffered(TABLEOBJECT *table, int64_t n);
bool WriteBuffered(TABLEOBJECT *table, int64_t first, int64_t last);
bool MarkBufferedDeleted(TABLEOBJECT *table, int64_t n);
bool UnmarkBufferedDeleted(TABLEOBJECT *table, int64_t n);
bool SetBufferedField(TABLEOBJECT *table, int64_t n, recordinfo *field, const char *text);
