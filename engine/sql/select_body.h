// The SELECT front end: parses the rest of a SELECT after its first word into
// the query and runs it.
#pragma once

struct VELQUOR_OBJECT;
struct QUERYRESULT;

// 1 success, 0 failure (reported).
int SelectBody(VELQUOR_OBJECT *obj, QUERYRESULT **query);
