// Table and record locks between sessions: rows of the lock table `qvglock`
// in the database directory. A session that wants to change a table reads the
// table's rows into a lock list, tests the list, and, when nothing of another
// user stands in its way, writes a row of its own that other sessions see.
//
// The read-test-write runs inside a LockTableSection: a mutex between the
// threads of this process and a file lock between processes on one home, so
// two sessions can never both pass the test and both write.
#pragma once
#include <cstdint>
#include <cstdio>

struct VELQUOR_OBJECT;
struct TABLEOBJECT;

// Lock types, from the row's locktype word.
enum LockType : uint8_t {
    kLockOther = 0,   // "modifylock" or any other word: refuses nothing
    kLockInsert = 1,  // "insertlock"
    kLockDelete = 2,  // "deletelock"
    kLockTable = 3,   // "tablelock"
    kLockRead = 4,    // "readlock"
    kLockUpdate = 5,  // "updatelock"
    kLockAlter = 6,   // "alterlock"
};

constexpr int kLockNameSize = 256;
constexpr int kLockUserSize = 65;  // the username and mgrname columns are 64 wide

// One `qvglock` row in memory, a node of a lock list. It lives in the heap of
// the session that read it.
struct LockEntry {
    uint8_t type;
    int64_t from;       // the record range; from = to = 0: the whole table
    int64_t to;
    int64_t row;        // record number in `qvglock`
    uint8_t mine;       // written by the session's own user
    uint8_t free;       // a deleted row, free for re-use
    uint8_t fresh;      // written (or re-used) by this session while holding the list
    uint8_t statement;  // systemlkd "s": a statement lock
    char table_name[kLockNameSize];
    char user_name[kLockUserSize];
    char manager_name[kLockUserSize];
    char lock_word[33];
    uint8_t release;    // marked for UNLOCK TABLE
    LockEntry *next;
    VELQUOR_OBJECT *owner;
};

// The statement's record range: a first record number and, optionally, a
// link to its last one.
struct RowIdRange {
    int64_t record;
    const RowIdRange *next;
};

// Mutual exclusion around every read-test-write and every change of
// `qvglock` in the thread's current directory (the session's database
// directory). Sections nest on one thread. held() is false when the lock
// file beside `qvglock` cannot be opened or locked; nothing may then be
// written.
class LockTableSection {
public:
    explicit LockTableSection(VELQUOR_OBJECT *obj);
    ~LockTableSection();
    LockTableSection(const LockTableSection &) = delete;
    LockTableSection &operator=(const LockTableSection &) = delete;
    bool held() const { return held_; }

private:
    struct SectionFile *file_;
    bool held_;
};

// Closes the lock files the sections keep open between them (a deleted
// instance leaves no file of its database open); one in use is closed when
// its section ends.
void ForgetKeptSectionFiles();

// The lock word's type (case and surrounding blanks ignored).
uint8_t LockTypeFromWord(const char *word);

// Opens `qvglock` of the current directory, creating it when there is no
// such file; NULL when it cannot be opened (an existing file that cannot be
// read is never replaced).
TABLEOBJECT *OpenLockTable(VELQUOR_OBJECT *obj);

// Every row (live and free) of the table given by name or path. 1 with the
// list (empty when `qvglock` does not open), 0 when a row cannot be read or
// an entry cannot be allocated (nothing is written to *out then).
int ReadTableLocks(VELQUOR_OBJECT *obj, const char *table, LockEntry **out);
// The live read and table locks of other users on the table, from the same
// kept read as ReadTableLocks. 1, the list empty when `qvglock` does not
// open.
int ReadOtherReadLocks(VELQUOR_OBJECT *obj, const char *table, LockEntry **out);
int FreeLockList(LockEntry **list);
LockEntry *NewLockEntry(VELQUOR_OBJECT *obj);

// Tests of a list; an empty list answers false. A range [first, last]
// conflicts with an entry's range whenever the two share a record; a range of
// 0 to 0 stands for the whole table.
bool HasOtherTableLock(const LockEntry *list);
bool HasOtherInsertLock(const LockEntry *list);
bool HasOtherRangeLock(const LockEntry *list, int64_t first, int64_t last);
bool HoldsOwnLock(const LockEntry *list, uint8_t type, int64_t first, int64_t last);
bool RecordInLockRanges(const LockEntry *list, int64_t n);
// On the lock list of a FROM entry (other sessions' read and table locks).
bool IsFromTableLocked(const LockEntry *from_locks);
bool IsFromRecordLocked(const LockEntry *from_locks, int64_t n);
LockEntry *FirstFreeLockEntry(LockEntry *list);

// Writes one row for the table (re-using a free row of the list when there
// is one) and records it in the list. 1 or 0.
int WriteLockRow(VELQUOR_OBJECT *obj, LockEntry **list, const char *table, int64_t from, int64_t to,
                 const char *word, const char *mark);

// Statement locks. The lock list with the session's lock in it, or NULL when
// the lock is refused or cannot be written.
LockEntry *AcquireInsertLock(VELQUOR_OBJECT *obj, const char *table_path);
// table: the statement's target table, open (its record count gives the
// range of a statement without a record range); range: the statement's
// rowid condition or NULL.
LockEntry *AcquireModifyLock(VELQUOR_OBJECT *obj, const char *table_path, TABLEOBJECT *table,
                             const RowIdRange *range);
// The hold of a statement that rewrites, empties or removes the table
// (ALTER TABLE, PACK, ZAP, DROP TABLE, DELETE TABLE): refused (NULL) while
// another user holds a table lock, has changes to the table pending or being
// made (insert and modify rows, which stay until that user's COMMIT or
// ROLLBACK: their before-images name records of the table as it is now), or
// holds the table so; otherwise an "alterlock" statement row is written,
// which refuses other users' INSERT, UPDATE, DELETE and UNDELETE and these
// statements until it is released (ReleaseLockRows), or until the process
// that wrote it has ended (a row left by a process that died refuses
// nothing). The user's own pending
// changes to the table refuse it too (their ROLLBACK could not be applied
// either). On refusal *refusal names why, as the message to report.
LockEntry *AcquireAlterLock(VELQUOR_OBJECT *obj, const char *table_path, const char **refusal);
// Delete the rows the statement wrote (and any statement locks of its user in
// the list) and free the list. 1; 0 when there are rows to delete and
// `qvglock` does not open (the list is then kept).
int ReleaseLockRows(VELQUOR_OBJECT *obj, LockEntry **list);
// journalled: the statement has journalled a record of the table (the rows
// then stay without asking whether its journal is pending); for a change, a
// statement that changed a record and kept the change (its journal holds the
// record's row, this statement's or an earlier one's).
int ReleaseInsertLock(VELQUOR_OBJECT *obj, LockEntry **list, const char *table_path, bool journalled = false);
int ReleaseModifyLock(VELQUOR_OBJECT *obj, LockEntry **list, const char *table_path, const RowIdRange *range,
                      bool journalled = false);

// A statement whose lock was refused asks here whether to run again. Clears
// the resource flag; true after the retry pause, with *retries (the
// statement's own count, 0 at its first attempt) counted up; false when the
// statement must fail with its message.
bool RetryRefusedStatementLock(VELQUOR_OBJECT *obj, int32_t *retries);

// Clean-ups: the session user's statement locks (COMMIT, ROLLBACK,
// DISCONNECT); every lock of the session's user (DISCONNECT of a
// non-superuser), its statement locks only with statement_rows; every row of
// a table (the table deleted or created again), after which `qvglock` is
// packed. The alter row of a rewrite another session of the user runs right
// now stays.
int DeleteStatementLocks(VELQUOR_OBJECT *obj);
int DeleteUserLocks(VELQUOR_OBJECT *obj, bool statement_rows);
bool DeleteTableLocks(VELQUOR_OBJECT *obj, const char *table_path);

// The instance's resource flag: marks the span of a table-changing statement.
int LockResources(VELQUOR_OBJECT *obj);
int UnlockResources(VELQUOR_OBJECT *obj);
