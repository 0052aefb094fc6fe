// GROUP BY: the scan hands every accepted row to CollectGroupRow, which keeps
// its place in the key order and a copy of the current records of the FROM
// tables (memory only: the tables are not read again). ExecGroupBy then
// sorts the rows by the GROUP BY keys (the engine's comparison rule), puts
// each row's copy back into the records in turn, folds the column functions
// of each run of equal keys and appends one row per group to the query's
// stored rows. Plain columns show the values of the last row of their group.
#pragma once

struct VELQUOR_OBJECT;
struct QUERYRESULT;
class GroupRows;

// 1, or 0 after a report (memory, too many rows).
int CollectGroupRow(VELQUOR_OBJECT *obj, QUERYRESULT *query);
// The group rows; RowCount becomes the number of groups. 1, or 0 after a
// report.
int ExecGroupBy(VELQUOR_OBJECT *obj, QUERYRESULT *query);
// Frees what CollectGroupRow kept.
void FreeGroupRows(GroupRows *rows);
