// What the AI subsystem keeps per session and must give back when a login
// ends: the session's open AI transaction and the temporary result tables of
// its SEARCH AI ... INTO statements.
#pragma once

struct VELQUOR_OBJECT;

// Rolls back the session's AI transaction and drops its temporary AI result
// tables. Clearing a session's login calls it first. Until AI sessions hold
// anything it has nothing to release.
void ai_session_cleanup(VELQUOR_OBJECT *obj);
