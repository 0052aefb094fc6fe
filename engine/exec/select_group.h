// GROUP BY: the scan hands every accepted row to CollectGroupRow, which
// folds it into its group at once: the groups are held in memory by their
// encoded keys, each with its column functions' values, its row count and a
// copy of its last row's records. Once the groups fill the sort memory, the
// rows of groups not yet held are kept (their records copied) in a record
// sorter instead, in sorted runs in a work file beyond the memory.
// ExecGroupBy then closes the groups in key order (the engine's comparison
// rule), the held ones and the sorted ones merged, folding each sorted group
// in scan order, and appends one row per group to the query's stored rows.
// Plain columns show the values of the last row of their group.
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
