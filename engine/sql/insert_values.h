// The values of INSERT ... VALUES (...): small expressions over literals
// (numbers, texts, NULL, arithmetic, parentheses, LEN, DATETOCHAR,
// CHARTODATE) and a sub-select that yields one value. Each value is compiled
// into a select item's link, checked, evaluated, and its result left in the
// item (ResultKind, ResultValue, ResultText) for INSERT's field rules. Field
// names are not operands here.
//
// Grammar (tokens by GetInsertValueToken):
//   value  := [+|-] term { (+|-) term }     (the sign covers the first term)
//   term   := factor { (*|/|DIV|MOD) factor }
//   factor := number | 'text' | NULL | ( value ) | (SELECT ...) | LEN(..)
//           | DATETOCHAR(..) | CHARTODATE(..)
// No operator may follow a text.
#pragma once
#include <cstddef>

#include "sql/tokens.h"

struct VELQUOR_OBJECT;
struct POSTFIXLINK;
struct SELECTITEM;
struct QUERYRESULT;
struct recordinfo;

// The token reader of values: GetSelectItemToken, with the words DIV and MOD
// as their operators.
TOKENCODE GetInsertValueToken(VELQUOR_OBJECT *obj);
// The first token of a value (or of a parenthesised value): the word SELECT
// as the sub-select keyword, everything else as GetInsertValueToken reads it
// (functions with their '(' consumed).
TOKENCODE GetInsertValueStartToken(VELQUOR_OBJECT *obj);

// Compiles one value from the current token into item->Link (appending); on
// return the current token is the first after the value. 1, or 0 after a
// report.
int InsertValueExpression(VELQUOR_OBJECT *obj, SELECTITEM *item);
bool InsertValueTerm(VELQUOR_OBJECT *obj, POSTFIXLINK **head);
bool InsertValueFactor(VELQUOR_OBJECT *obj, POSTFIXLINK **head);

// The sub-select of a value, the current token being SELECT: parsed and run
// through the query layer, its single value appended to the link as a string
// or number node. False after a report; the query is released on every path.
bool InsertSubSelectValue(VELQUOR_OBJECT *obj, POSTFIXLINK **head, SELECTITEM *item);
// The shape test and the node of a sub-select that has run: exactly one row
// of one item, whose type letter makes a string (C E R S V W Y Z c s v L T l
// t) or a number (D F G N Q d f g n) node. False after a report.
bool AppendSubSelectValue(VELQUOR_OBJECT *obj, POSTFIXLINK **head, QUERYRESULT *query);

// Runs the item's link: mode kCheckMode tests the kinds (and a literal DIV or
// MOD divisor of 0), kEvaluateMode computes and writes the result into the
// item. 1, or -1 after a report (an item without a link fails too).
int EvalInsertValue(VELQUOR_OBJECT *obj, SELECTITEM *item, int mode);
int EvalInsertValueLink(VELQUOR_OBJECT *obj, POSTFIXLINK *link, int mode);

// For a field of type F, N, f or n: the characters behind the first point of
// text beyond the field's decimals are cut off the end of text (3.14159 with
// 0 decimals becomes "3.", with 2 "3.14"). Other types are left alone.
// Returns 0.
int TruncateDecimals(recordinfo *field, char *text);

// A number bound for a field of width characters: the digits before the
// point, with the sign, must fit the width (only decimals may be cut when the
// text is stored). 1, or 0 after "Field:'%s': Number '%s' does not fit the
// field width %d.".
int CheckNumberFitsField(VELQUOR_OBJECT *obj, const recordinfo *field, const char *text);
