// The record writers' road into the index store: every record that is
// appended, rewritten, deleted, recalled or removed while a table's index
// upkeep flag is on is carried into each open index of the table here. The
// callers test the flag and set the instance's index-change mark around these
// calls; the walkers below visit the table's index chain in order.
#pragma once
#include <cstdint>

struct TABLEOBJECT;
struct INDEXOBJECT;
struct VELQUOR_OBJECT;

// One index: true when the index holds (AddKey) or no longer holds
// (DeleteKey) record n's entry, or needs none. UpdateRecordKey does the one
// or the other after a rewrite. A failure closes the index and gives false.
bool AddKey(TABLEOBJECT *table, INDEXOBJECT **index, int64_t n);
bool DeleteKey(TABLEOBJECT *table, INDEXOBJECT **index, int64_t n);
// old_image: the record as it was before the rewrite (RecordLength bytes),
// whose key finds the old entry by search; without it (or when the entry is
// not under that key) every leaf is scanned for the record's entry.
bool UpdateRecordKey(TABLEOBJECT *table, INDEXOBJECT **index, int64_t n, const char *old_image = nullptr);
// Builds the index again from the table, holding the table's file and the
// index's meanwhile; what *index then holds (NULL when the rebuild closed it,
// or when it held NULL).
INDEXOBJECT *RebuildIndex(TABLEOBJECT *table, INDEXOBJECT **index);
// The same for an index whose file looked older than the table's: once both
// are held, only when it still is (another session may have brought it up to
// date meanwhile).
INDEXOBJECT *RebuildOlderIndex(TABLEOBJECT *table, INDEXOBJECT **index);

// Every open index of the table, in chain order. The first failure stops the
// walk and gives false.
bool AddKeyToIndexes(TABLEOBJECT *table, int64_t n);
// The record just appended: its image is still in the table's record buffer
// (current_record), so it is not read back from the file (which, inside a
// batch, would first write what the batch gathered).
bool AddAppendedKeyToIndexes(TABLEOBJECT *table);
bool DeleteKeyFromIndexes(TABLEOBJECT *table, int64_t n);
bool UpdateKeyInIndexes(TABLEOBJECT *table, int64_t n, const char *old_image = nullptr);
// A record's state changed between live and deleted: indexes of live records
// only lose (deleting) or gain (recalling) it, indexes of deleted records
// only the other way round; indexes of all records stay as they are.
bool ChangeKeyState(TABLEOBJECT *table, int64_t n, bool deleting);
// Rebuilds every open index from scratch.
bool RebuildIndexes(TABLEOBJECT *table);

// Key work over many records (a batch under the table's write lock, or a
// statement): every open index file of the table stays locked from
// HoldIndexesForBatch on, and the pages the key changes touch are written
// once, by ReleaseIndexesAfterBatch, instead of at the end of every record's
// key work. Other sessions see the keys from the release on. A hold that
// fails releases what it took and gives false. Key work inside a batch holds
// the indexes from its first record on.
bool HoldIndexesForBatch(TABLEOBJECT *table);
bool ReleaseIndexesAfterBatch(TABLEOBJECT *table);

// Statements. Between BeginStatementKeyWork and EndStatementKeyWork (the
// dispatcher's frame around every statement handler of this thread), the
// first key work on a table outside a batch makes the rest of the statement
// a batch on that table: LockTableWrite, then its open indexes. So the
// statement's changed index pages are written once, when the statement ends
// or at the table's close, whichever comes first. A thread's statement holds
// one table so at a time (the table's file before its indexes, as every
// batch takes them): before the thread locks another table's file, for key
// work or any other write, the hold ends (record_append.h), so two
// statements never wait for each other's holds. Frames may nest; each end
// releases the holds of the tables of its statement object.
// The hold the key work on the table would take now (a batch's or the
// statement's), taken ahead of it: a key test made under the table's file
// lock holds its answer until the key goes in. Nothing outside both.
void HoldIndexesForKeyWork(TABLEOBJECT *table);
void BeginStatementKeyWork();
void EndStatementKeyWork(VELQUOR_OBJECT *obj);
