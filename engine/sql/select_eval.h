// The select-item evaluator: runs the link of a select item (or of an UPDATE
// value) against the current records of the FROM tables and writes the result
// into the item. One routine serves the three passes the executor drives:
//   check      (mode 1): names resolved and remembered, types tested, nothing
//                        computed;
//   accumulate (mode 0, accumulate 1): once per accepted row, the row's
//                        values folded into the item's AVG, SUM, MIN and MAX;
//   compute    (mode 0, accumulate 0): the item's value, the aggregates
//                        finished with the row count of the query or group.
// Arithmetic takes numbers, column-function results and LEN results, but no
// column function with a LEN, and a unary minus only a plain number: -SUM(a)
// and SUM(a) + LEN(b) are type mismatches. '/' divides doubles; DIV and MOD
// truncate both operands toward zero. Column functions over no rows give 0.
//
// Results: 1 success, -1 failure (reported, except a stack over- or
// underflow), 0 for a user-function node.
#pragma once
#include <cstddef>
#include <cstdint>

struct VELQUOR_OBJECT;
struct QUERYRESULT;
struct POSTFIXLINK;
struct SELECTITEM;
struct FROMLISTENTRY;

// Evaluates the link in the given pass; count is the number of rows of the
// query or group so far, the current one included (COUNT gives it, AVG
// divides by it). In the passes of mode 0 the top value is written into the
// item the link's first node points back at: ResultKind, ResultValue and,
// for a DATETOCHAR text, ResultText. A link that leaves no value writes
// nothing.
int EvalSelectItemLink(VELQUOR_OBJECT *obj, QUERYRESULT *query, POSTFIXLINK *link, FROMLISTENTRY *from, int mode,
                       int accumulate, int64_t count);
// The argument link of AVG, SUM, MIN or MAX (whose first node's parent is
// the function node): evaluated, and in an accumulating pass folded into the
// function node's value (AVG and SUM add, MIN and MAX keep the least or the
// greatest, taking the first row's value when the argument head's rowCount
// is 1). 1, or -1 after a report.
int EvalAggregateArgLink(VELQUOR_OBJECT *obj, QUERYRESULT *query, POSTFIXLINK *args, FROMLISTENTRY *from, int mode,
                         int accumulate);
// The check pass of one item.
int CheckSelectItem(VELQUOR_OBJECT *obj, QUERYRESULT *query, SELECTITEM *item, FROMLISTENTRY *from);
// The select-list check of the SELECT front end: an item that holds both a
// column function and a column, or (without GROUP BY) a list that holds both
// in different items, is refused with "Incompatible select items !!."; then
// the check pass of every item. 1, or 0 after a report.
int CheckSelectItemList(VELQUOR_OBJECT *obj, QUERYRESULT *query, SELECTITEM *items, FROMLISTENTRY *from,
                        bool groupBy);

// The aggregate row counters (the rowCount of every node of every item's
// link and of the argument links below): 0 before a query or group, + 1 per
// accepted row.
void ResetAggregateCounts(SELECTITEM *items);
void CountAggregateRow(SELECTITEM *items);
// Before a new group: every item's result cleared (ResultKind 0, ResultValue
// 0, ResultText empty) and every node value of its link, so the column
// functions start again from 0.
void ResetSelectItemValues(SELECTITEM *items);

// Computed numbers: the engine's number precision (12 decimals) and the text
// "%1.*f" makes of a value with it, at most size - 1 characters.
int32_t NumberPrecision();
void FormatComputedNumber(char *out, size_t size, double value);
