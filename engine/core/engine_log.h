// The engine log ("server.log" or "client.log" in the session's home
// directory), the per-user work directories below a database directory, and
// the change of the thread directory that the instance records.
#pragma once

struct UserSlot;
struct VELQUOR_OBJECT;

// Opens the engine log; 1.
int QRV_LoadSystemFiles(VELQUOR_OBJECT *obj);
// Opens (created or emptied) the engine log and keeps the stream, or NULL, in
// the instance; a log already open is closed first. 1 in every case.
int OpenEngineLog(VELQUOR_OBJECT *obj);
// Closes the engine log; 1.
int QRV_CloseSystemFiles(VELQUOR_OBJECT *obj);
// 0 for a NULL object or instance; closes the log when open; 1.
int CloseEngineLog(VELQUOR_OBJECT *obj);
// Closes the log and deletes its file; 1.
int DeleteEngineLog(VELQUOR_OBJECT *obj);
// Writes "title: message." to the engine log when it is open, whatever the
// instance's message switches say: for what an operator must be able to
// learn after the fact (a recovery that could not write everything back).
void WriteEngineLogLine(UserSlot *inst, const char *title, const char *message);
// Writes the engine log's name for the session into out; false when it does not fit.
bool EngineLogName(VELQUOR_OBJECT *obj, char *out, int size);

// Makes sure user/<user>/dump/<server name> exists below the thread directory
// (with the create flag: <user>/dump/<server name>, creating the user's
// directory too). 1 or 0; the thread directory is as before.
int QRV_CreateUserDumpDir(UserSlot *inst, const char *user, int create);
// The user directory name of the session's dump and cursor files: "system"
// for a superuser, else the user name.
const char *UserDirectoryName(VELQUOR_OBJECT *obj);
// Makes sure dump/<server name> exists below the thread directory; 1 or 0.
int QRV_CreateDumpDir(UserSlot *inst);
// Makes sure user/<session user>/cursor exists below the thread directory; 1 or 0.
int QRV_CreateUserCursorDir(VELQUOR_OBJECT *obj);

// Changes the thread directory (CwdChangeDir) and records the directory before
// and after in the session's instance. 0 when changed, else -1.
int QRV_ChangeDir(VELQUOR_OBJECT *obj, const char *name);
// The same through CwdChangeDirWatched.
int QRV_ChangeDirWatched(VELQUOR_OBJECT *obj, const char *name);
