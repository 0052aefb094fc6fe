// Byte-range locks on a table's data file: the whole data area, the current
// record, a run of records, or the end of the file where appends land. They
// are locks of the open file itself (not of the process), so two table objects
// on one file exclude each other as two processes do. They are advisory: they
// keep out other lockers, not plain reads and writes.
//
// A table holds at most one range (locked_start, locked_length, locked); every
// lock operation releases the range held before. The trying forms make up to
// `tries` attempts that fail at once on a conflict (a negative count keeps
// trying until the range is free); the forms without a count make one attempt
// that waits (about ten seconds) for the range.
#pragma once
#include <cstdint>

struct TABLEOBJECT;

// The data area: from the header length up to offset 0x7FFFFFFF.
bool LockTable(TABLEOBJECT *table, int32_t tries);
bool LockTable(TABLEOBJECT *table);
// The current record.
bool LockRecord(TABLEOBJECT *table, int32_t tries);
bool LockRecord(TABLEOBJECT *table);
// Records first .. first + count - 1.
bool LockGroup(TABLEOBJECT *table, int64_t first, int64_t count, int32_t tries);
bool LockGroup(TABLEOBJECT *table, int64_t first, int64_t count);
// Trying form: from the file's last byte (the end mark) up to offset
// 0x7FFFFFFF. Waiting form: one record length from the last byte.
bool LockAppend(TABLEOBJECT *table, int32_t tries);
bool LockAppend(TABLEOBJECT *table);
// Releases the held range, if any; true unless the release failed, in which
// case the range stays recorded so the next lock operation retries it.
bool UnLock(TABLEOBJECT *table);
// Reports the held range (true) or that the table is not locked (false).
bool ShowLockInfo(TABLEOBJECT *table);
