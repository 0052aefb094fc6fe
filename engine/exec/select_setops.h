// UNION, INTERSECT and MINUS of two executed queries. The result is the
// first query: UNION keeps all of its rows (duplicates among them included)
// and appends the second query's rows that equal none of them; INTERSECT and
// MINUS keep or drop the first query's rows by whether the second has an
// equal row. Rows are read wherever each query keeps them (memory chunks or
// its result table).
#pragma once

struct VELQUOR_OBJECT;
struct QUERYRESULT;

// Runs the second query (first->SetOperand) after the first one has run,
// checks that their columns match and merges the rows into the first query,
// delivering each kept row to the first query's per-row callback (RowFunc,
// which the caller sets once the first query has run; none for a query whose
// rows are read by another statement). The second query is freed. 1, or 0
// after a report.
int RunSetOperation(VELQUOR_OBJECT *obj, QUERYRESULT *first);
