// Cursors: the rows of a SELECT kept as a table file user/<U>/cursor/<name>
// of the database directory (U "system" for a superuser, else the user's
// name), where they outlive the statement, the instance and the process until
// DELETE CURSOR removes them. CREATE CURSOR makes them (catalog); OPEN, CLOSE,
// GET and DELETE CURSOR are the handlers here (declared with the others in
// exec/statement_handlers.h). Every cursor name passes the safe-name rule
// before it becomes a path, so no statement reaches beyond the directory.
#pragma once
#include <cstddef>

struct VELQUOR_OBJECT;
struct TABLEOBJECT;

// A cursor name is cut to this many characters.
constexpr size_t kCursorNameLimit = 64;

// The cursor table's path of the session; false (without a message) when the
// name is not a safe file name or the path does not fit.
bool CursorPath(VELQUOR_OBJECT *obj, const char *name, char *out, size_t size);
// Whether the cursor table can be opened for reading (opened and closed again).
bool CursorFileExists(VELQUOR_OBJECT *obj, const char *name);
// The cursor table opened; NULL when it cannot be.
TABLEOBJECT *OpenCursorTable(VELQUOR_OBJECT *obj, const char *name);
// The cursor table when this statement object holds it open; NULL otherwise.
TABLEOBJECT *CursorIsOpen(VELQUOR_OBJECT *obj, const char *name);
// Removes the cursor table's file; true when it is gone.
bool DeleteCursorFile(VELQUOR_OBJECT *obj, const char *name);
// Makes sure user/<user_dir>/cursor/syscursor exists (cursorname, status,
// reference_count); a half-made one is removed. 1 or 0.
int VerifySyscursorTable(VELQUOR_OBJECT *obj, const char *user_dir);

int OpenCursorStatement(VELQUOR_OBJECT *obj);
int CloseCursorStatement(VELQUOR_OBJECT *obj);
int GetCursorStatement(VELQUOR_OBJECT *obj);
int DeleteCursorStatement(VELQUOR_OBJECT *obj);
