// What the AI subsystem keeps per session and must give back when a login
// ends: the session's open AI transaction and the temporary result tables of
// its SEARCH AI ... INTO statements.
#pragma once

struct VELQUOR_OBJECT;

// Rolls back the session's AI transaction and drops its SEARCH AI INTO TEMP
// tables. Clearing a session's login calls it first, and so does the freeing
// of a statement object (through the core hook).
void ai_session_cleanup(VELQUOR_OBJECT *obj);
