// The SELECT executor: turns a parsed query (select items, FROM list with its
// open tables, WHERE link) into output columns and rows. The tables are
// visited by a nested loop over record numbers, in the order the plan picks;
// the rows come out as the written nesting gives them, the last FROM table
// the outermost (an index or a key of a join may narrow the records a level
// visits, never the rows' order: exec/access_path.h); each accepted combination becomes a row of the query (memory
// chunks or the result table) and goes to the per-row callback, or, with
// column functions, is folded into the one aggregate row.
#pragma once
#include <cstdint>

struct VELQUOR_OBJECT;
struct QUERYRESULT;
struct FROMLISTENTRY;
struct POSTFIXLINK;

// The status text of a SELECT that was cancelled while it ran: it then
// answers with no rows, whatever its scan had reached.
constexpr const char *kStatementCancelled = "Statement cancelled.";

// Runs a parsed query: installs the per-row callback and executes it; sets
// the statement's RowsProcessed and ResultRowCount from the rows (a nested
// query leaves them alone). 1, or 0 after a failure (both counts 0).
int ExecuteQuery(VELQUOR_OBJECT *obj, QUERYRESULT **query);
// Output columns, rights, result table, read locks, then the scan and the
// aggregate row. A sub-query is prepared on its first call (PrepareOnly) and
// scanned once. 1 when the query ran, 0 after a failure, a refusal or a
// cancel (kStatementCancelled; no aggregate row, group or sorted row then).
int ExecSelect(VELQUOR_OBJECT *obj, QUERYRESULT *query);
// The nested loop over the query's FROM list in the order its plan picks
// (exec/select_plan.h), the rows made in the order the written nesting gives
// (the last FROM entry outermost). 1 when the loop ran to its end, 0 after
// an abort.
int NestedLoopScan(VELQUOR_OBJECT *obj, QUERYRESULT *query, POSTFIXLINK *where);

// The output columns from the current records: with accumulate the column
// functions fold the row in (count: rows so far, this one included),
// without it every computed column takes its value (count: rows of the
// query or group). false after a reported evaluation error.
bool FillRowColumns(VELQUOR_OBJECT *obj, QUERYRESULT *query, bool accumulate, int64_t count);

// What one record of a scan level is: visible (read, RowState set), to be
// skipped (deleted, locked by another session, unreadable), the end of the
// level (the table is locked) or an abort (cancel, lost remote table).
enum class ScanRecord { Visible, Skip, EndLevel, Abort };
ScanRecord ReadScanRecord(VELQUOR_OBJECT *obj, QUERYRESULT *query, FROMLISTENTRY *entry, int64_t n);
// The current combination of records as a row of the query (or folded into
// its column functions); whereTested tells whether a WHERE accepted it. 1, or
// 0 after an abort.
int EmitScanRow(VELQUOR_OBJECT *obj, QUERYRESULT *query, bool whereTested);

// True when the sub-select's conditions (WHERE, ON, HAVING), its items or
// the sub-selects within them read a table of an enclosing query: one that is
// in no FROM list between the column and the sub-select.
bool IsCorrelatedSubQuery(const QUERYRESULT *query);
// Whether the query is the statement's own result, whose columns go to the
// per-query callback: not a nested query, which its statement reads, nor the
// query of CREATE TABLE ... AS SELECT, which writes its rows itself.
bool AnnouncesColumns(const VELQUOR_OBJECT *obj, const QUERYRESULT *query);
// Drops the rows and the column-function state of a scanned sub-select so
// that the next run scans it again.
void ResetSubQueryRows(QUERYRESULT *query);
