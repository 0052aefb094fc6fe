// The fixed sub-directories of a database directory and the probe that tells
// whether a database exists.
#pragma once

#include <cstddef>

struct VELQUOR_OBJECT;

// The sub-directories that hold the files users name in statements: the
// scripts RUN DROX and RUN COMMAND SCRIPT run, and the files UPLOAD BINARY
// and DOWNLOAD move. Nothing of the engine's own lies in either.
constexpr const char *kScriptDirectory = "storedproc";
constexpr const char *kTransferDirectory = "blob";

// <session's database directory>/<sub> into out; false when the session has
// no database directory or the path does not fit.
bool DatabaseSubDirectory(const VELQUOR_OBJECT *obj, const char *sub, char *out, size_t size);

// In the thread's directory (which must be the database directory): makes
// each missing one of user, table, index, storedproc, filesystem and blob.
// 1, or 0 when one cannot be made; the thread directory is as before.
int VerifyDatabaseDirs(VELQUOR_OBJECT *obj);

// Enters the session's database home ("Can't change directory to : '%s'",
// empty title, box type 0, and 0 when it cannot) and answers 1 when
// <name>/temp/quorvane.tmp opens there for reading. Names that would leave
// the database home and paths of 256 characters or more give 0.
int DatabaseExists(VELQUOR_OBJECT *obj, const char *database_name);
