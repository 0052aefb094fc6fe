// The select-item compiler: one item of a select list, or one value of
// UPDATE ... SET, becomes the postfix link of its SELECTITEM (select_item.h)
// by recursive descent over tokens read with GetSelectItemToken.
//
// Grammar (operators follow their operands in the link):
//   expression := [+|-] term { (+|-) term }      (the sign covers the first term)
//   term       := factor { (*|/|DIV|MOD) factor }
//   factor     := name | t.f | 't'.f | * | t.* | 't'.* | rowid | t.rowid
//               | number | 'text' | NULL | ( expression ) | (SELECT ...)
//               | AVG|SUM|MIN|MAX ( argument ) | COUNT(*) | LEN(..)
//               | DATETOCHAR(field, 'format') | CHARTODATE(..)
// Clause words are no keywords here: the caller recognises AS, FROM and the
// comma after the compiler returns. In an UPDATE value (the query's DmlToken
// is UPDATE) column functions and the star forms are refused. A column
// function marks the query as one with column functions (AggregateOnly).
//
// Each function returns 1, or 0 after a report (title "QUORVANE RDBMS"); the
// nodes appended before a failure stay in the link and go with the item.
#pragma once

struct VELQUOR_OBJECT;
struct QUERYRESULT;
struct POSTFIXLINK;
struct SELECTITEM;

// Compiles the item from the current token (the caller has read it) into the
// item's Link and, on success, points the link's first node back at the item.
// On return the current token is the first after the expression.
int SelectItemExpression(VELQUOR_OBJECT *obj, QUERYRESULT *query, SELECTITEM *item);
int SelectItemTerm(VELQUOR_OBJECT *obj, QUERYRESULT *query, POSTFIXLINK **head, SELECTITEM *item);
int SelectItemFactor(VELQUOR_OBJECT *obj, QUERYRESULT *query, POSTFIXLINK **head, SELECTITEM *item);

// A sub-select used as an operand, the current token being the word select:
// it is parsed and run at once, and each row of its single column becomes a
// constant node of the link (a number for the number and date letters, a
// string constant for the text letters). It must return at least one row and
// exactly one column.
int ExecSubSelectItem(VELQUOR_OBJECT *obj, QUERYRESULT *query, POSTFIXLINK **head, SELECTITEM *item);
