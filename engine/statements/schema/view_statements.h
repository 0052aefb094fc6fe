// CREATE VIEW and CREATE CURSOR: statements that store a query instead of
// data. A view keeps its SELECT text in a one-record file table/<name> and a
// systable row of type V; a cursor keeps the rows its SELECT found in the
// session's cursor directory. The handlers themselves are declared with the
// others in exec/statement_handlers.h; each gives 1 on success, 0 after a
// report.
#pragma once

struct VELQUOR_OBJECT;

int CreateViewStatement(VELQUOR_OBJECT *obj);
int CreateCursorStatement(VELQUOR_OBJECT *obj);
