// The condition evaluator: runs a link compiled by the condition compiler
// (where_compiler.h) against the current records of the tables of a FROM
// list. Two modes (postfix_link.h): check mode, once after the compile,
// resolves every column name against the FROM list, remembers the field in
// its node and tests the operand types; evaluate mode, once per row
// combination, reads the remembered fields' current values and computes.
//
// Value rules: a value is a number (a double) or a text. Texts compare
// without the blanks around them and without regard to case (MATCH is exact).
// NULL meeting a value in a comparison or LIKE takes that value's type with 0
// and an empty text, so x IS NULL holds for a blank text and a zero number,
// and NULL = NULL is false; in arithmetic NULL is 0. '/' divides doubles; DIV
// and MOD truncate both operands toward zero. LIKE: '%' any run, '_' one
// character, case ignored; a pattern without either is a prefix. A text as
// the whole condition holds when there is a text, even a blank one. AND
// takes every non-zero value as true, OR only values above 0.
#pragma once
#include <cstddef>
#include <cstdint>

struct VELQUOR_OBJECT;
struct QUERYRESULT;
struct POSTFIXLINK;
struct FROMLISTENTRY;

// 1 when the condition holds (check mode: the check passed), 0 when it does
// not (or a set test failed after its report, or a user function was met),
// -1 after a reported error (an empty link, a stack overflow or underflow and
// an empty stack at the end fail without a message). query is the query the
// condition belongs to (for its sub-selects), from the FROM list whose
// tables' current records supply the values.
int EvalPostLink(VELQUOR_OBJECT *obj, QUERYRESULT *query, POSTFIXLINK *link, FROMLISTENTRY *from, int mode);
// The same; the statement handlers call it in check mode right after the
// compile and give the statement up on a negative result.
int EvalConditionLink(VELQUOR_OBJECT *obj, QUERYRESULT *query, POSTFIXLINK *link, FROMLISTENTRY *from, int mode);
// Evaluate mode, for each row combination of a scan: 1 keeps the row.
int TestWhereCondition(VELQUOR_OBJECT *obj, QUERYRESULT *query, POSTFIXLINK *link, FROMLISTENTRY *from);
// Evaluate mode over the nodes first .. last of a link, a whole operand of
// it (a conjunct of a WHERE): 1 when its value is true, 0 when not, -1 after
// a reported error. Nothing is stored in first.
int EvalConditionPart(VELQUOR_OBJECT *obj, QUERYRESULT *query, POSTFIXLINK *first, const POSTFIXLINK *last,
                      FROMLISTENTRY *from);
// How the evaluator reads a column node bound to a field (a plain or
// qualified name): STRING or NUMBER by the field's type letter; 0 for any
// other node, an unbound one, or a letter the evaluator refuses.
int64_t BoundColumnKind(const POSTFIXLINK *node);

// A plain column name (an IDENTIFIER node): the field of the one FROM table
// whose current record has it, else a system variable. The binding is
// remembered in the node (resolvedAs, field, table or sysVar); false after
// "Ambiguous Field '%s'." or "Field '%s' not found".
bool BindColumnName(VELQUOR_OBJECT *obj, POSTFIXLINK *node, FROMLISTENTRY *from);

// Prepares the elements of a value list for the set tests: an expression
// element is evaluated into its first node (storedValue, storedText,
// elementType), a column element is bound and takes its current value and
// type, a sub-select element is run. 1, or 0 after a report.
int EvalsetItems(VELQUOR_OBJECT *obj, QUERYRESULT *query, FROMLISTENTRY *from, POSTFIXLINK *first,
                 int64_t setKind, int mode);

// LIKE: 1 when text matches pattern (case ignored), else 0; NULL never
// matches. A pattern without '%' and '_' matches every text that begins with
// it; the empty pattern matches only the empty text.
int MatchLikePattern(const char *text, const char *pattern);
int MatchLikePattern(const char *text, size_t textLength, const char *pattern, size_t patternLength);
// The pattern's length when it holds neither '%' nor '_', else 0.
int64_t GetLikeLiteralLength(const char *pattern);
