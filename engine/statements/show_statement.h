// SHOW word; answers one fact about the engine or the session's login as the
// statement's status text: no rows are produced.
#pragma once

struct VELQUOR_OBJECT;

// SHOW VERSION | DATABASE | HOME | HOST | MODE | USER | DATE | TIME |
// FILEHANDLE | USER ACCOUNT SUMMARY;  1 success, 0 failure (after a report).
int ShowStatement(VELQUOR_OBJECT *obj);
