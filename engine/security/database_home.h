// The database home of a session: the directory db under the home, which
// holds the database-list tables and one directory per database, and the
// database directory every statement starts in.
#pragma once
#include "security/config_file.h"  // GotoDatabaseHome, which the engine start calls first

struct TABLEOBJECT;
struct VELQUOR_OBJECT;

// Enters the session's database home ("Can't change directory to :'%s'") and
// creates each of hostname, autotbl, dblist and sysdb that is missing, dblist
// with the row of "default" and sysdb with locked "N", but only in a new home:
// one that holds none of the four and no database in use. In a home in use a
// missing table is reported by its full path and the check fails. A table that
// exists but cannot be opened is reported and the check fails: it is never
// replaced.
bool VerifyDatabaseList(VELQUOR_OBJECT *obj);

// Enters <database home>/<database name> and records it as the session's
// database directory; "default" is created when it is the missing one. The
// database home, when the session has none, comes from the instance or from
// the home followed by "/db". A path of 256 characters or more, and a name
// that would leave the database home, are refused.
bool GoToDatabaseDir(VELQUOR_OBJECT *obj);

// Marks the run of one statement on the calling thread. Within it the
// database directory is checked on disk once: a later GoToDatabaseDir of the
// same session that finds the thread still in the directory it checked only
// records it again. Statements may nest; each beginning and each end forgets
// the check, so the next statement (and a statement after a nested one)
// checks again.
class StatementDirectoryCheck {
public:
    StatementDirectoryCheck();
    ~StatementDirectoryCheck();
    StatementDirectoryCheck(const StatementDirectoryCheck &) = delete;
    StatementDirectoryCheck &operator=(const StatementDirectoryCheck &) = delete;
};

// The session's database home, filled when empty from the instance's or from
// the home followed by "/db"; NULL after "GoToDatabaseDir: this session has no
// database home".
const char *SessionDatabaseHome(VELQUOR_OBJECT *obj);

// True when the name (trimmed, without regard to case) is the session's
// current database.
bool IsSessionDatabase(const VELQUOR_OBJECT *obj, const char *name);

// Opens a table of the database home (dblist, hostname, sysdb ...) by its
// full path, leaving the thread directory alone; NULL when the session has no
// database home, the path does not fit or the table cannot be opened.
TABLEOBJECT *OpenHomeTable(VELQUOR_OBJECT *obj, const char *name);

// Makes the local database name the session's current one: checks its
// directory, its list tables, system tables and marker file, and reports
// "Connected to database  '%s'. ..." (box type 4). A non-superuser session is
// logged out on the way. 1 or 0.
int ConnectLocalDatabase(VELQUOR_OBJECT *obj, const char *name);

// Enters the database home's directory of that (trimmed) name and returns to
// the directory that was current before; 1, or 0 after "Can't switch to: '%s'
// directory".
int CheckDatabaseDir(VELQUOR_OBJECT *obj, const char *name);

// Makes sure the temp directory of the thread's directory (a database
// directory) holds the marker file "temp/quorvane.tmp"; false after "Can't
// create quorvane.tmp.".
bool EnsureMarkerFile(VELQUOR_OBJECT *obj);

// 1 when the file opens for reading.
int FileExists(const char *path);
// The '.' characters of the text, the first character not counted.
int CountDots(const char *text);

// Message-box type of the connect and database-directory messages.
constexpr int kMsgQuestion = 4;
