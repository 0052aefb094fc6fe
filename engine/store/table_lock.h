// The rewrite lock of a table file.
//
// Packing, restructuring, sorting and zapping replace a table file as a whole:
// the new file is written as a staging file beside the table and renamed over
// it. The lock is held on the file itself (file_lock.h), and whoever takes it
// checks afterwards that the table's name still names the file it holds, and
// otherwise opens the name again and holds that: so no lock file is needed
// beside the table, and none is left behind.
//
// Every table object opened on a file holds it shared from the opening to the
// last close, so nobody reads or writes the file while a rewrite swaps it. A
// rewrite holds the table's file exclusively from before it reads the old
// records, and its staging file exclusively from the staging file's creation;
// after the rename the old file is let go, and at the end the new one becomes
// shared: the table is never free during the sequence. A rewrite first gives
// its own shared hold back and then waits for the exclusive one, so two
// processes that both hold a table and both rewrite it wait for each other in
// turn instead of for ever; after that wait (and after any wait without a
// hold) the table object checks that its stream is still the file of its name
// and reopens it when another rewrite replaced it meanwhile.
//
// The staging file is ".<file name>.tmp" (the name in lower case, since names
// that differ only in case are one table); table, index, backup and result
// names never begin with '.', so it can name nothing else. An opening that
// holds the table finds no rewrite running, so a staging file it finds was
// left by a rewrite that died (the table itself is then still the old file,
// complete): it is removed.
//
// Result tables (qrv_ names) belong to one statement and are not locked.
#pragma once
#include <cstddef>

#include "store/table_object.h"

// How long an opening or a rewrite waits for the lock: 30 seconds.
constexpr int kTableLockWaitMs = 30000;
// Sets the wait (milliseconds) and returns the previous one.
int SetTableLockWait(int milliseconds);

// The staging file of a table file name, beside it. False when the name does
// not fit.
bool MakeTableStageName(const char *file_name, char *out, size_t size);

// At opening, once the data file is open and before its header is read: takes
// the shared hold (reopening the file when a rewrite replaced it meanwhile) and
// removes a staging file left by a rewrite that died. 1 held (or no lock
// applies), 0 refused after a message titled with the file name.
// known (when not NULL): the file's identity and size, and that its name
// still names it and no staging file is there, on the change page's word
// (the opening's kept file): then the hold asks the system nothing but the
// lock, unless the staging name moved.
struct KnownTableFile {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    int64_t size = -1;
    uint64_t stage_mark = 0;
};
// resolved (when not NULL or empty): the table's name as CwdResolvePath
// resolves it now, already at hand. *known_held (when not NULL): whether the
// hold was taken on known's word; false when a rewrite replaced the file
// while the hold waited for it, and the hold is then of the file the name
// names now (what was known of the old file no longer holds).
int HoldTableFile(TABLEOBJECT *table, const KnownTableFile *known = nullptr, const char *resolved = nullptr,
                  bool *known_held = nullptr);
// At the final close: gives the table object's hold back.
void ReleaseTableHold(TABLEOBJECT *table);
// At the close of a table object kept for its next opening: gives the lock
// back as ReleaseTableHold does, but keeps the names the hold made, which
// that object's next HoldTableFile on the same path takes up instead of
// making them again. A hold inside a rewrite is given back whole.
void SetTableHoldAside(TABLEOBJECT *table);
// The names a kept object's hold left set aside, let go when the object
// itself goes without opening again (nothing when its hold is not set
// aside: the address may be another object's by now).
void ForgetSetAsideHold(const TABLEOBJECT *table);
// The holds listed now, set aside ones included: each goes with its table
// object, so this does not grow with the objects a process made and freed.
size_t ListedTableHolds();
// The table file as the opening resolved its name, while the table object
// holds it shared and is inside no rewrite. False otherwise.
bool PlainHeldPath(const TABLEOBJECT *table, char *out, size_t size);
// Before a write or a header read: a table object that lost its hold (a
// rewrite that could not take it back after failing) takes it again, and
// reopens its file when that was replaced meanwhile. 1 usable, 0 refused after
// a message.
int KeepTableHold(TABLEOBJECT *table, const char *who);

// A rewrite: the table's hold becomes exclusive (nested rewrites of one table
// object count), and the table object is brought to the file of its name. 1,
// or 0 after a message beginning with who (the hold is shared again then).
int BeginTableRewrite(TABLEOBJECT *table, const char *who);
// The rewrite's staging file, just opened as the table object's file: held
// exclusively until the rewrite ends. 1 or 0.
int HoldTableStage(TABLEOBJECT *table);
// The staging file has replaced the table's file (it is the table object's
// file now): the old file is let go.
void StageReplacedTable(TABLEOBJECT *table);
// The staging file is given up (the table object is on its own file again).
void ReleaseTableStage(TABLEOBJECT *table);
// The end of a rewrite: the hold becomes shared again, on the file the table
// object has now.
void EndTableRewrite(TABLEOBJECT *table);
// Inside a rewrite, once the table's file has been removed from its name (a
// dropped table that a new one replaces): a statement whose opening waits for
// the hold takes the file of the name when the hold is had, as after a rewrite
// that replaced the file, not the file its last statement knew.
void TableFileGoneFromName(TABLEOBJECT *table);
