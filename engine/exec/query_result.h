// Result objects of listing statements; the rows and the item list arrive
// with the SELECT executor, until then every statement answers without rows.
#pragma once

struct VELQUOR_OBJECT;
struct QUERYRESULT;

// The process-wide "no rows" result (declared in core/instance.h) back to zeros.
void ClearNullResultObject();

// Frees a result through its statement object; the "no rows" result is left
// alone. Returns 1.
int ReleaseQueryResult(VELQUOR_OBJECT *obj, QUERYRESULT *result);
