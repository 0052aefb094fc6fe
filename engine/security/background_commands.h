// Background commands: named statement texts kept in the table `autotbl` of
// the database home together with the identity of the session that added
// them, so that a host can later have each run under that identity.
//
// The in-memory background command pool that SET and DROP consult holds no
// commands: those statements always end with "not found".
#pragma once

struct VELQUOR_OBJECT;

// Receives the text of each command that runs (as include/corvadb.h's
// ZORQ_BACKGROUND_FUNCTION).
typedef void (*BackgroundCommandCallback)(const char *command);

// ADD BACKGROUND COMMAND name , interval , 'text' ;  1 or 0 after a report.
int AddBackgroundCommandStatement(VELQUOR_OBJECT *obj);
// DROP BACKGROUND COMMAND name ; and DELETE BACKGROUND COMMAND name ;
// Always 0: the pool finds no command.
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
