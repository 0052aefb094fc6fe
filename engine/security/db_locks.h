// The two coarse locks that keep ordinary users out: the database lock (the
// database's `dblist` row, fields locked and lockedby) and the system lock
// (the one row of `sysdb`). Both are persistent flags in the database home,
// not operating-system locks; the admission check and LOGIN read them, and
// superusers pass before either is looked at. The LOCK and UNLOCK statements
// of both are in statements/access/database_lock_statements.h.
#pragma once

struct VELQUOR_OBJECT;

// 1 when the session's current database is locked against the session: by a
// superuser's lock, or by an administrator other than the session's user. A
// database list that cannot be opened counts as locked.
int IsDatabaseLocked(VELQUOR_OBJECT *obj);
// 1 when the system lock is set; a `sysdb` that cannot be opened counts as
// locked.
int IsSystemLocked(VELQUOR_OBJECT *obj);
// Set or clear the system lock; 1, or 0 when `sysdb` cannot be opened or
// written.
int SetSystemLock(VELQUOR_OBJECT *obj);
int ClearSystemLock(VELQUOR_OBJECT *obj);

// The work of LOCK DATABASE and UNLOCK DATABASE on the named database's
// `dblist` row; 1 after "Lock database command successful." or "Unlock
// database command successful.", 0 after the refusal's message. An
// administrator locks and unlocks only the database the session is in;
// another database is the superuser's ("Lock privilege error.").
int SetDatabaseLock(VELQUOR_OBJECT *obj, const char *database);
int ClearDatabaseLock(VELQUOR_OBJECT *obj, const char *database);
