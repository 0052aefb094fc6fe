// Result access through the statement object: the object's Count, Next,
// Data ... methods. Each applies the result operation of the same meaning to
// the result the last Exec stored; without one it answers at once with the
// value given below. Texts are trimmed in place before they are returned;
// the empty text returned for a missing text is shared and must not change.
#pragma once
#include <cstdint>

#include "exec/query_result.h"

struct VELQUOR_OBJECT;

int64_t StatementCount(VELQUOR_OBJECT *obj);             // 0 without a result
int64_t StatementRowLength(VELQUOR_OBJECT *obj);         // 0
int64_t StatementRowNo(VELQUOR_OBJECT *obj);             // -1
QUERYITEMSLIST *StatementNext(VELQUOR_OBJECT *obj);      // NULL
QUERYITEMSLIST *StatementPrev(VELQUOR_OBJECT *obj);      // NULL
QUERYITEMSLIST *StatementBottom(VELQUOR_OBJECT *obj);    // NULL
QUERYITEMSLIST *StatementTop(VELQUOR_OBJECT *obj);       // NULL
QUERYITEMSLIST *StatementRow(VELQUOR_OBJECT *obj, int64_t n);  // NULL
char *StatementData(VELQUOR_OBJECT *obj, const char *name);    // ""
int64_t StatementIntData(VELQUOR_OBJECT *obj, const char *name);     // -1
double StatementDoubleData(VELQUOR_OBJECT *obj, const char *name);   // -1.0
int StatementCopyField(VELQUOR_OBJECT *obj, const char *name, char *buffer);  // 0
char *StatementDataByFno(VELQUOR_OBJECT *obj, int32_t n);      // ""
char *StatementFieldName(VELQUOR_OBJECT *obj, int32_t n);      // ""
int32_t StatementFieldCount(VELQUOR_OBJECT *obj);              // -1
char *StatementFieldType(VELQUOR_OBJECT *obj, const char *name);    // ""
int32_t StatementFieldLength(VELQUOR_OBJECT *obj, const char *name);  // -1
int32_t StatementMaxBytesUsed(VELQUOR_OBJECT *obj, const char *name); // 0
int64_t StatementInsertRowId(VELQUOR_OBJECT *obj);             // -1
// Whether the last SELECT wrote its rows into a table; 0 for a NULL object
// or without a current query.
int IsSelectedIntoTable(VELQUOR_OBJECT *obj);
