// The set tests that finish a comparison whose right side is a value list:
// x op ALL (list), x IN (list) and NOT IN, x WITHIN (low .. high), NOT
// WITHIN, x BETWEEN low AND high and NOT BETWEEN. The condition evaluator
// has pushed the left value and a cell for the set (its elements prepared by
// EvalsetItems) and meets the operator; the test replaces the left cell by
// the truth of the whole test (a NUMBER 1 or 0).
//
// Values compare as numbers (NUMBER, NUMBER_STRING, DATE, TIME: exact
// equality) or as texts (STRING: trimmed, case ignored). An element is a
// literal, a field, an expression (a link of several nodes whose result the
// evaluator stored in its first node) or a sub-select, whose every value of
// every row counts. Truth of NULL on the left: ALL true, IN false, NOT IN
// true, the four range tests false. Numeric range bounds are ordered first;
// text bounds are not.
//
// A sub-select element's values are read from its rows once per scan of the
// sub-select and kept in its node, sorted, so that IN, NOT IN and ALL look a
// left value up instead of walking every row for each outer row; a
// sub-select scanned again (one that reads the outer record) has them read
// again. With the instance's plain_scans switch the rows are walked each time.
//
// Each test returns 1, or 0 after "EvalAllSet: Type mismatch." or "EvalAllSet:
// Invalid data type in the expression." (the element types are tested in
// both modes); in check mode (1) nothing is compared.
#pragma once

struct VELQUOR_OBJECT;
struct QUERYRESULT;
struct POSTFIXLINK;
struct EVALCELL;

// Releases the values kept in a sub-select element's node.
void FreeKeptSetValues(POSTFIXLINK *node);

// op: EQ, NOTEQUAL, LESSTHAN, GREATERTHAN, LESSTHANEQUAL, GREATERTHANEQUAL.
int EvalAllSet(VELQUOR_OBJECT *obj, QUERYRESULT *query, const POSTFIXLINK *op, EVALCELL *left, EVALCELL *set,
               int mode);
// op: IN, NOTIN.
int EvalInSet(VELQUOR_OBJECT *obj, QUERYRESULT *query, const POSTFIXLINK *op, EVALCELL *left, EVALCELL *set,
              int mode);
// op: WITHIN, NOTWITHIN, BETWEEN, NOTBETWEEN.
int EvalRangeSet(VELQUOR_OBJECT *obj, QUERYRESULT *query, const POSTFIXLINK *op, EVALCELL *left, EVALCELL *set,
                 int mode);
