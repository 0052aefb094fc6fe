// GROUP BY: the scan hands every accepted row to CollectGroupRow, which keeps
// a copy of the current records of the FROM tables (the tables are not read
// again) in a record sorter: in memory while the copies fit the sort
// memory, in sorted runs in a work file beyond. ExecGroupBy then takes the
// rows in GROUP BY key order (the engine's comparison rule, stable), puts
// each row's copy back into the records in turn, folds the column functions
// of each run of equal keys and appends one row per group to the query's
// stored rows. Plain columns show the values of the last row of their group.
#pragma once

struct VELQUOR_OBJECT;
struct QUERYRESULT;
class GroupRows;

// 1, or 0 after a report (memory, the work file).
int CollectGroupRow(VELQUOR_OBJECT *obj, QUERYRESULT *query);
// The group rows; RowCount becomes the number of groups. 1, or 0 after a
// report.
int ExecGroupBy(VELQUOR_OBJECT *obj, QUERYRESULT *query);
// Frees what CollectGroupRow kept.
void FreeGroupRows(GroupRows *rows);
