// The SELECT front end and parser: reads the rest of a SELECT after its first
// word into a query object (select items, FROM list with joins and FROM
// sub-selects and views, WHERE link, GROUP BY with HAVING, ORDER BY, DISTINCT,
// the set operations, INTO) and runs it. Tables of other servers are refused
// with "<clause>: clause not available yet".
#pragma once

struct VELQUOR_OBJECT;
struct QUERYRESULT;

// Parses and runs the SELECT. A top-level query stores "%ld Records
// retrieved" and stays the result when it has rows; without rows it is
// released (*query becomes NULL). A nested query (IsSubQuery or
// IsInsertSubQuery; the caller has positioned the lexer on its first item)
// returns 1 after parsing and preparing; its caller runs it. 1 success, 0
// failure (reported).
int SelectBody(VELQUOR_OBJECT *obj, QUERYRESULT **query);
// The items after SELECT (the first token already read and checked) through
// the end of the statement: 1, or 0 after a report; the partly built query
// stays for the caller to free.
int ParseSelect(VELQUOR_OBJECT *obj, QUERYRESULT **query, int noEndTest);
// The second SELECT of UNION / INTERSECT / MINUS, the set-operation word
// current (the caller has stored SetOperation): parsed through its semicolon
// into first->SetOperand. 1, or 0 after a report.
int ParseSetOperationSelect(VELQUOR_OBJECT *obj, QUERYRESULT *first);
// The FROM list, the word FROM current; on success the current token is the
// first after the list. 1, or 0 after a report.
int ParseFromClause(VELQUOR_OBJECT *obj, QUERYRESULT *query);
// The condition after WHERE (the word current) into the query's WhereLink.
int ParseWhereClause(VELQUOR_OBJECT *obj, QUERYRESULT *query);
// Refuses select lists that mix column functions and columns, then runs the
// check pass of every item against the FROM list. 1, or 0 after a report.
int CheckSelectItems(VELQUOR_OBJECT *obj, QUERYRESULT *query);
