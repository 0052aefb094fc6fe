// DROP, RECOVER and DELETE of tables, views and indexes: the two-stage removal.
// DROP marks the catalog row dropped and leaves the files; RECOVER makes the
// row live again; DELETE removes a dropped object's rows and files for good.
// The handlers themselves are declared with the others in
// exec/statement_handlers.h; each gives 1 on success, 0 after a report.
#pragma once

struct VELQUOR_OBJECT;

int DropTableStatement(VELQUOR_OBJECT *obj);
int RecoverTableStatement(VELQUOR_OBJECT *obj);
int DeleteTableStatement(VELQUOR_OBJECT *obj);
int DropViewStatement(VELQUOR_OBJECT *obj);
int RecoverViewStatement(VELQUOR_OBJECT *obj);
int DeleteViewStatement(VELQUOR_OBJECT *obj);
int DropIndexStatement(VELQUOR_OBJECT *obj);
int RecoverIndexStatement(VELQUOR_OBJECT *obj);
int DeleteIndexStatement(VELQUOR_OBJECT *obj);

// A CREATE TABLE or CREATE VIEW over the name of a dropped table or view
// deletes it: 1 when the session may (as DELETE would let it), else 0 after
// reporting the refusal of DELETE TABLE (view: of DELETE VIEW).
int MayReplaceDropped(VELQUOR_OBJECT *obj, const char *path, bool view);
