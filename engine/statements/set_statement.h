// SET: the switchboard of an instance. One statement word and an option word
// change an instance switch (debug, server display, cursor mode, personal and
// distributed mode, compression, encryption, monitor, log file size, storage
// messages, messages, communication and memory debugging), a systable row
// (permission flags, group, owner), a database's address in the database
// list, a user's personal information, or a background command.
#pragma once

struct VELQUOR_OBJECT;

// Reads the statement again from its first word and does what it names.
// 1 on success, 0 after a report (a first word other than SET, and a database
// missing from the database list, give 0 without one).
int SetStatement(VELQUOR_OBJECT *obj);

// The database-home test of SET DBHOME: the engine takes its home from the
// host at start-up only, so no text is accepted.
int IsValidDatabaseHome(const char *text);
