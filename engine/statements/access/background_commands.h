// Background commands: named statement texts kept in the table `autotbl` of
// the database home together with the identity of the session that added
// them, so that a host can later have each run under that identity.
//
// The in-memory background command pool that SET consults holds no
// commands: that statement always ends with "not found".
#pragma once

struct VELQUOR_OBJECT;

// Receives the text of each command that runs (as include/corvadb.h's
// ZORQ_BACKGROUND_FUNCTION).
typedef void (*BackgroundCommandCallback)(const char *command);

// ADD BACKGROUND COMMAND name , interval , 'text' ;  needs a logged-in
// session. The row keeps the session's stored password whole; an `autotbl`
// whose password column cannot hold it (one made with the old 32-character
// column) gets no row. 1 or 0 after a report.
int AddBackgroundCommandStatement(VELQUOR_OBJECT *obj);
// DROP BACKGROUND COMMAND name ; and DELETE BACKGROUND COMMAND name ;  need a
// logged-in session; remove the row of the session's own command of that name
// (the superuser's: anyone's) and pack autotbl. 1, or 0 after a report ("...
// not found in the background command pool." when there is no such row).
int DropBackgroundCommandStatement(VELQUOR_OBJECT *obj);
int DeleteBackgroundCommandStatement(VELQUOR_OBJECT *obj);
// SET BACKGROUND COMMAND ATTRIBUTES name ... ; the statement is read again
// from its first word. Always 0.
int SetBackgroundCommandAttributes(VELQUOR_OBJECT *obj);

// Walks the live rows of `autotbl` in row order: loads each row's identity
// and modes into the session, connects the row's database and hands the
// command text to the callback. A failed connect stops the walk. 1 after the
// walk; 0 when the database home cannot be entered, `autotbl` cannot be
// opened or the callback is NULL. The session keeps the last row's identity.
int RunBackgroundCommands(VELQUOR_OBJECT *obj, BackgroundCommandCallback callback);
