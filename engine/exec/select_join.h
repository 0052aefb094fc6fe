// INNER JOIN and LEFT / RIGHT / FULL OUTER JOIN of the two tables of a join
// query (the first FROM entry is the left table, the second the right one).
#pragma once

struct VELQUOR_OBJECT;
struct QUERYRESULT;

// The join scan by JoinType: every pair of records the ON condition accepts
// and, for the outer kinds, one row per record of the preserved table without
// a partner, the other table's fields blank. The WHERE condition filters the
// joined rows. An empty inner table leaves every preserved record unmatched.
// 1, or 0 after an abort.
int ExecJoinScan(VELQUOR_OBJECT *obj, QUERYRESULT *query);

struct FROMLISTENTRY;

// Runs the parsed sub-select of a FROM list (IsVirtualTable set) and appends
// an entry to the enclosing query's FROM list whose table holds its rows; the
// entry owns the query. NULL after a report.
FROMLISTENTRY *AddVirtualTable(VELQUOR_OBJECT *obj, QUERYRESULT *enclosing, QUERYRESULT *inner);
