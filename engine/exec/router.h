// The statement router: every statement text reaches the engine here. Until
// the dispatcher and its handlers exist, every statement is refused.
#pragma once
#include <cstdint>

struct VELQUOR_OBJECT;
struct QUERYRESULT;

// Runs one statement; stores its type in obj->LastStatementType (0 failure)
// and returns NULL for a failure, else the result object.
QUERYRESULT *Execute(VELQUOR_OBJECT *obj, const char *text);
// Clears what the previous statement left and runs the text; the type or 0.
int32_t RouteSqlStatement(VELQUOR_OBJECT *obj, const char *text);
// Runs one statement in this process; the type or 0.
int32_t ExecLocalSql(VELQUOR_OBJECT *obj, const char *text);
