// LOCK TABLE and UNLOCK TABLE: explicit lock rows in `qvglock`, written and
// removed by a session on purpose rather than around one statement. What a
// row of each lock word refuses to other sessions is the lock table's
// business (lock_table.h); these statements only add and remove rows.
#pragma once
#include <cstdint>

struct VELQUOR_OBJECT;
struct LockEntry;

// LOCK TABLE name lockword [FROM n TO m] ;
// UNLOCK TABLE name ;
// 1 on success, 0 on failure (after a report, except a refusal by the
// table-level access classes, which is silent).
int LockTableStatement(VELQUOR_OBJECT *obj);
int UnlockTableStatement(VELQUOR_OBJECT *obj);

// Whether LOCK TABLE must write a row for the lock word; every LOCK TABLE
// adds a row, so always 1.
int CheckTableLockNeeded(VELQUOR_OBJECT *obj, const LockEntry *list, const char *word, int32_t from);

// Sets the release mark of every entry the session may release: all of them
// for the superuser, otherwise those whose user or manager name equals the
// session's user name exactly (case matters). Always 1.
int MarkLocksToRelease(VELQUOR_OBJECT *obj, LockEntry *list);

// Deletes the `qvglock` rows of the marked entries (active "N", saved, then
// deleted). 1; 0 when `qvglock` cannot be opened, and nothing is released.
int ReleaseMarkedLocks(VELQUOR_OBJECT *obj, LockEntry *list);
