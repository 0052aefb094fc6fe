// The statements of the two coarse locks: the database lock and the system
// lock (security/db_locks.h).
#pragma once

struct VELQUOR_OBJECT;

// LOCK DATABASE name; / UNLOCK DATABASE name; / LOCK TOP LEVEL; /
// UNLOCK TOP LEVEL;  1 on success, 0 on failure (after a report).
int LockDatabaseStatement(VELQUOR_OBJECT *obj);
int UnlockDatabaseStatement(VELQUOR_OBJECT *obj);
int LockTopLevelStatement(VELQUOR_OBJECT *obj);
int UnlockTopLevelStatement(VELQUOR_OBJECT *obj);
