// Appending records at the end of a table file and writing records back over
// the current record.
//
// An append writes the record and a new end mark (over the old one) in one
// positioned write, under an exclusive lock of the file held from the choice
// of the slot to that write: two table objects appending to one file (two
// threads, or two processes on one home) never choose the same slot. The slot
// follows this object's count unless the file has grown past it (another
// writer appended): only then is the header read again. The record is in the
// file, for every reader, when the call returns.
//
// The header is not rewritten per record. The header image in memory counts
// the record (header_pending) and reaches the disk at the end of a statement
// (FlushTableHeader, FlushTableHeaders), at the end of a batch and at close;
// the header write keeps the larger of the counts in memory and on disk.
// Readers take the larger of the header's count and the whole records the
// file holds, and an opening after a crash finds the records the header did
// not yet count (table_file.h). Nothing is synced to the disk per record.
//
// A batch: LockTableWrite ... appends ... UnlockTableWrite holds the file
// across the appends, and the appends gather their records in memory; they
// reach the file in large writes, before this object reads or changes the file
// otherwise, before another stream of this thread locks the file, and at the
// latest at UnlockTableWrite, which writes the header too.
#pragma once
#include <cstdint>

#include "core/platform/file_lock.h"
#include "store/table_object.h"

// Appending a record list as a new record (list-based appenders). Success 1,
// failure 0.
int AddRecord(TABLEOBJECT *table, recordinfo *list);
int AppendRecordList(TABLEOBJECT *table, recordinfo *list);
// AddRecord with a step before the record's first byte is written: under the
// file's exclusive lock, held from there to the append, before is called with
// the number the record gets and its image (state byte first). Nothing is
// appended when before returns false. Success 1, failure 0; *recno (when not
// NULL) receives the number handed to before, 0 when it was not called.
int AddRecordAnnounced(TABLEOBJECT *table, recordinfo *list, bool (*before)(void *, int64_t, const char *),
                       void *context, int64_t *recno);
int AddCurrentRecord(TABLEOBJECT *table);
int AddBlankRecord(TABLEOBJECT *table);
// Without index upkeep; the list's texts stay untouched (the others trim them
// in place).
int AddRecordNoIndexUpdate(TABLEOBJECT *table, recordinfo *list);
// Without index upkeep (no header write either, which no appender does now).
int AddRecordNoUpdateheader(TABLEOBJECT *table, recordinfo *list);
int AddRecordListNoUpdateheader(TABLEOBJECT *table, recordinfo *list, int accept_foreign);
// From any record list: by field name (by_name 1: only fields of equal type,
// width and decimals receive a value) or by position.
int AddRecordByName(TABLEOBJECT *table, recordinfo *list, int by_name);
// A record given as its fixed-width text without the state byte.
int AddRecordNoTranslation(TABLEOBJECT *table, const char *text);
int AddRecordNoTranslationNoUpdateheader(TABLEOBJECT *table, const char *text);
// A whole record image written at the current file position as one more
// record: no end mark, no header (restructuring writes those at its end).
int AppendRecordImage(TABLEOBJECT *table, char *image);
// The same with the record's state given: a deleted record stays deleted
// (and is counted so in the header), where AppendRecordImage makes every
// record live.
int AppendRecordImageMarked(TABLEOBJECT *table, char *image, bool deleted);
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

// The identity of the table's file (file_lock.h), learnt once per stream.
bool TableFileIdentity(TABLEOBJECT *table, QRV_FileIdentity *identity);
// The file's exclusive lock alone (file_lock.h), keyed by the file's identity
// learnt once per stream. Nestable; balanced by UnlockTableFile.
bool LockTableFile(TABLEOBJECT *table);
void UnlockTableFile(TABLEOBJECT *table);

// Holds the table's file exclusively against every other table object and
// process, and brings the header image's counts to what the disk holds now.
// False (nothing held) when the file cannot be locked or its structure no
// longer matches the table object. Balanced by UnlockTableWrite; may nest.
// Appends of this object while it holds the file are gathered (a batch).
bool LockTableWrite(TABLEOBJECT *table);
// The object read its header (stored_header) and learnt that the file holds
// `records` whole records after it took `view` of its file (QRV_ChangeView),
// which still holds with nothing moved since: later write locks trust both
// while the view holds. A view that moved is not taken.
void NoteTableFileKnown(TABLEOBJECT *table, const struct QRV_ChangeView &view, int64_t records);
// The same for an object that has just written its file's whole head itself
// (a table it made): the head is read back under a view taken first, so that
// nothing written by another before the view passes for the object's own.
// False, nothing noted, when the file's head is not the object's image.
bool LearnWrittenTableFile(TABLEOBJECT *table);
// The whole records the object's file holds, on the change page's word (no
// system call): while the object's view of its file holds and nothing is
// held back in a batch, they are the ones it counts. -1 when not known so.
int64_t KnownWholeRecords(TABLEOBJECT *table);
// Gives one level back; the last writes the gathered records and the header.
// False when some of the batch's records or the header could not be written
// (reported; the records that did not reach the file are not counted).
bool UnlockTableWrite(TABLEOBJECT *table);
// A statement's hold of a table (key_upkeep.h): a batch that its statement
// opened at the table's first key change. NoteStatementHold marks the table
// (held by LockTableWrite) as the one this thread's statement holds;
// EndStatementHold ends that batch (UnlockTableWrite) unless a batch opened
// inside it is still open. Before this thread locks any other table's file it
// ends the hold. True when nothing failed.
void NoteStatementHold(TABLEOBJECT *table);
bool EndStatementHold(TABLEOBJECT *table);
// Before this thread waits for a file of table (its data file or an index's),
// its statement's hold of any other table ends, so that two statements never
// wait for each other's holds.
void EndOtherStatementHold(TABLEOBJECT *table);
// Writes what a batch of this object has gathered and what a run of changes
// holds back in the read window (readers and writers of the record store
// call it before they touch the file). True when nothing is left.
bool FlushGatheredRecords(TABLEOBJECT *table);
// FlushGatheredRecords for the appended records alone: what a run of changes
// holds back in the read window stays there.
bool FlushGatheredAppends(TABLEOBJECT *table);
// A run of changes to records the read window holds (the runs of an UPDATE,
// DELETE or UNDELETE, each journalled before it starts). While the run is
// open, the object holds the file for writing (LockTableWrite) and the window
// was filled under that hold, a record write or mark goes into the window
// only; the window's span of changed records reaches the file in one write
// before the file is read or written otherwise, before another stream of
// this thread locks it, at the hold's end and at the latest at
// EndWindowChanges. False from EndWindowChanges when that write failed (the
// held-back marks are then no longer counted in the deleted count).
void BeginWindowChanges(TABLEOBJECT *table);
bool EndWindowChanges(TABLEOBJECT *table);
// For the writers of the record store: puts the first `bytes` bytes of a
// change of record n into the window when an open run allows it, and counts
// `deleted` as the change of the deleted count it made. False: nothing was
// taken, the caller writes the change itself.
bool DeferWindowChange(TABLEOBJECT *table, int64_t n, const char *image, int64_t bytes, int32_t deleted);
// The image of record n when it is the record this object appended last
// outside a batch and the file has been held by this thread, through this
// object's stream, since that write, with nothing of this object written
// over it: the file's record without a read. NULL otherwise.
const char *AppendedImage(TABLEOBJECT *table, int64_t n);
// Writes the records a batch gathered (FlushGatheredAppends); the last of
// them becomes the record AppendedImage vouches for, as inside a batch
// the file stays held by this thread. False when the write failed.
bool FlushGatheredAppendsKeepingLast(TABLEOBJECT *table);
// Whether the file is known to end just after the record count's last
// record: that record is the one AppendedImage still vouches for.
bool AppendedEndKnown(TABLEOBJECT *table);
// Whether the object's room (room_first .. room_last, table_object.h) is
// still free and the file's last records: nothing but this object changed
// the file since it made it.
bool RoomStillFree(const TABLEOBJECT *table);
// Whether the header image is ahead of the disk's header by this object's
// appends alone, for an object whose appends may leave the header lagging
// (header_may_lag): every other header byte is the disk's, and the change
// page vouches that the file ends with the last record counted. Such a
// header need not be written at the end of a statement: every opening,
// reader and appender counts the whole records the file holds, and counts
// only grow while the file stays the same; a kept object carries the count
// to its next statement, and a close that does not keep it writes it.
bool HeaderLagsByAppends(TABLEOBJECT *table);
// Writes the header (WriteTableHeader), which records no change of a
// record: the table's indexes are left as current as they were before it,
// open or not (the keep_indexes_not_older hook). Else a statement that
// changed nothing, but wrote a count an earlier run of appends left
// lagging, would leave every index older than its table, to be rebuilt
// from all the records by the next opening.
bool WriteHeaderKeepingIndexes(TABLEOBJECT *table);
// HeaderLagsByAppends' look at the header image alone: ahead of the disk's by
// a larger record count only. For a caller that has just found the file to
// end with the last record counted (KnownWholeRecords).
bool HeaderImageLagsByCount(const TABLEOBJECT *table);
// Writes the header when appends left it behind and no batch holds the file:
// the end of a statement. True when written or nothing was due.
bool FlushTableHeader(TABLEOBJECT *table);
// FlushTableHeader for every open table of the statement object.
void FlushTableHeaders(VELQUOR_OBJECT *obj);

// Empties a table that this object alone writes (a session's journal, kept
// open from one transaction to the next): the header, counting no record,
// is written first, and then the file is cut after the header (the step
// that takes the records away: a writer killed between the two leaves them,
// and readers count the whole records a file holds). What the object knew
// of its records (the room after its appends, the record it appended last,
// its read window) goes with them. Only for an object that holds no batch
// and gathers nothing. False when a write fails: the object must then be
// closed without writing anything more.
bool CutTableToHeader(TABLEOBJECT *table);
