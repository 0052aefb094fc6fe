// LOCK GROUP name ; and UNLOCK GROUP name ;: the locked flag of a group's row
// in the group table of the session's database. (The statement parsers are
// LockGroupStatement and UnlockGroupStatement, exec/statement_handlers.h.)
#pragma once

struct VELQUOR_OBJECT;

// Set (locked "Y", lockedby the user, "system" for a superuser) or clear
// (locked "N", lockedby empty) the flag: for superusers, administrators and
// managers, who must manage or own the group unless superusers. 1 when the
// row was rewritten; 0 after the refusal's message.
int SetGroupLock(VELQUOR_OBJECT *obj, const char *group);
int ClearGroupLock(VELQUOR_OBJECT *obj, const char *group);
