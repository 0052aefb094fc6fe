// The dot-command interpreter: one line of a small record-oriented command
// language over the statement object's current table (USE, LIST, INDEX,
// COUNT, SUM/AVG/MIN/MAX, CLOSE, CLOSEALL, DELETE, UNDELETE, INSERT, REMOVE,
// REPLACE, SET, TOP, BOT, GOTO, SKIP, RESET, REINDEX, ZAP, PACK, SORT). The
// state (current table, index and list, last count and aggregates) lives in
// the statement object from line to line.
#pragma once

struct VELQUOR_OBJECT;

// Runs one line; 1 on success, 0 on failure (SUM, AVG, MIN and MAX: 0 when
// nothing was computed).
int DotCommandInterpreter(VELQUOR_OBJECT *session, const char *line);
int ExecuteDotCommand(VELQUOR_OBJECT *session, const char *line);

// COUNT DIV (entries of the current list), COUNT INDEX (keys of the current
// index) or any other COUNT line, reported as "%ld records found.". 1 after
// a count, 0 otherwise.
int ReportCount(VELQUOR_OBJECT *session, const char *line);

// The module's idle hook: does nothing, answers 0.
int DotCommandHook();
