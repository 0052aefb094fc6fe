// Field formulas: a field whose default text begins with '=' is computed from
// the other fields of the same record ("=price * qty"). The formula lives only
// as that text; it is compiled afresh each time it is used, evaluated against
// a record list, and freed.
//
// Grammar (a sibling of the condition grammar, read with GetFormulaToken):
//   formula    := condition [ OR condition ]      (a second OR is refused)
//   condition  := relation { AND relation }
//   relation   := simple { op simple | op ALL (list) | set-op list | IS NOT NULL }
//   simple     := [+|-] term { (+|-) term }
//   term       := factor { (*|/|DIV|MOD) factor }
//   factor     := name | rowid | number | 'text' | NULL | ( formula ) | NOT factor
//               | LEN(..) | DATETOCHAR(..) | CHARTODATE(..)
// Qualified names and user functions are refused. The link is the target
// field, the expression and an ASSIGN node.
//
// The evaluator computes names, numbers, texts, NULL, NOT, the sign and the
// arithmetic; the assignment needs the value's kind to be the target's
// (a number for a number field, a text for a text field). Operators it does
// not compute (comparisons, AND, OR, LIKE, sets, IS NOT NULL and the
// functions) make the formula fail rather than store one of their operands.
#pragma once
#include <cstddef>

#include "sql/tokens.h"

struct VELQUOR_OBJECT;
struct POSTFIXLINK;
struct recordinfo;
struct FIELDINFO;

// What a formula's result text may hold: 255 characters and a terminator.
constexpr size_t kFormulaResultSize = 256;

// The token reader of formulas: GetWhereToken's folding, except that '' stays
// an empty STRING and match( stays USERFUNC; the words DIV and MOD are their
// operators.
TOKENCODE GetFormulaToken(VELQUOR_OBJECT *obj);

// The levels of the descent; each starts at the current token, appends to the
// link at *head and leaves the first token after it current. False after a
// report.
bool FormulaStatement(VELQUOR_OBJECT *obj, POSTFIXLINK **head);
bool FormulaCondition(VELQUOR_OBJECT *obj, POSTFIXLINK **head);
bool FormulaRelation(VELQUOR_OBJECT *obj, POSTFIXLINK **head);
bool FormulaSimpleExpression(VELQUOR_OBJECT *obj, POSTFIXLINK **head);
bool FormulaTerm(VELQUOR_OBJECT *obj, POSTFIXLINK **head);
bool FormulaFactor(VELQUOR_OBJECT *obj, POSTFIXLINK **head);

// Compiles the formula text (without its '=') for the field named target into
// a new link at *link: the target's reference, the expression, ASSIGN. The
// lexer's input, position, token and partial-compare slots are as before when
// it returns, so it may run in the middle of another statement's parse. False
// after a report; *link is then NULL.
bool CompileFormula(VELQUOR_OBJECT *obj, const char *target, const char *formula, POSTFIXLINK **link);

// Runs a compiled formula against the record list (fields by name). mode
// kCheckMode looks the names up and tests the kinds; kEvaluateMode computes
// and writes the result text into result (kFormulaResultSize bytes): a number
// with six decimals, cut from the decimal it means (FormatComputedDecimal),
// a text as it stands. 1, or -1 after a report.
int EvalFormulaLink(VELQUOR_OBJECT *obj, recordinfo *list, POSTFIXLINK *link, char *result, int mode);

// Compiles target's formula (its default text after the '='), runs it against
// list in the mode and frees the link. result may be NULL in check mode.
// 1 on success, 0 after a report.
int EvalFormula(VELQUOR_OBJECT *obj, recordinfo *target, recordinfo *list, char *result, int mode);

// Recomputes every formula field of the record list (not auto-increment ones)
// in field order; later fields see the values computed for earlier ones, a
// formula naming its own field sees blanks. A text result is cut to the
// field's width; a number whose integer part does not fit the width is
// refused. 1, or 0 at the first failure.
int EvalComputedFields(VELQUOR_OBJECT *obj, recordinfo *list);

// CREATE TABLE's test of a new field list: every formula default must pass
// check mode against a record list of the new fields. 1, or 0 at the first
// that does not (reported).
int ValidateFormulaDefaults(VELQUOR_OBJECT *obj, FIELDINFO *fields);

// The built-in plain defaults: the default text GetSystemDate or
// GetSystemTime (any case) writes the current date or time text into buffer
// (at least 32 bytes) and gives 1; any other text gives 0.
int GetDefaultFunctionValue(const char *defaultText, char *buffer);

// The text of a compiled formula, "=" and the expression in the formula's own
// grammar, so that compiling it again gives the same link; parentheses only
// where the operators' binding needs them. Written into buffer (size bytes).
// False, with buffer empty, when the link holds a node without a text form
// or the text does not fit.
bool MakeFormulaText(VELQUOR_OBJECT *obj, POSTFIXLINK *link, char *buffer, size_t size);
