// The condition compiler: the text of a WHERE or HAVING condition, of an
// element of an IN, WITHIN or BETWEEN list, or of the condition of an AI,
// vector or RECOGNIZE statement becomes a postfix link (postfix_link.h) for
// the condition evaluator (condition_eval.h). Recursive descent over its own
// token reader, GetWhereToken, which folds keyword phrases (IS NULL, NOT IN,
// ...) and dotted names into single tokens. Keywords are recognised by their
// text, without regard to case.
//
// Grammar (loosest binding first; two-operand operators associate to the
// left and follow their right operand in the link):
//   condition   := conjunction { OR conjunction }
//   conjunction := comparison { AND comparison }
//   comparison  := simple { op simple | op ALL (list) | set-op list | IS NOT NULL }
//   simple      := [+|-] term { (+|-) term }       (the sign covers the first term)
//   term        := factor { (*|/|DIV|MOD) factor }
//   factor      := name | t.f | 't'.f | rowid | t.rowid | number | 'text' | NULL
//                | ( condition ) | NOT factor | (SELECT ...) | LEN(..) | DATETOCHAR(..)
//                | CHARTODATE(..) | MATCH(..) IN (..)
// A STRING may not follow OR, AND, + - or * / DIV MOD; the empty quoted text
// is the NULL constant; NOT binds to one factor; a user function, COUNT and
// the other aggregates are refused. Parentheses, NOT and lists nest at most
// to the evaluation stack's depth.
//
// Every function takes the statement object and returns true on success or
// false after a report (title "QUORVANE RDBMS"); the link keeps the nodes
// appended so far and is freed by its owner with FreeExpressionLink.
#pragma once
#include <cstdint>

#include "sql/tokens.h"

struct VELQUOR_OBJECT;
struct POSTFIXLINK;

// Reads the next token and folds it: the operator words DIV and MOD
// (FoldOperatorWord); IN, RECNO, BETWEEN, LIKE, AND, OR by their words; "IS NULL" as EQ before NULL, "IS NOT NULL" as NOTNULL; NOT
// NULL, NOT BETWEEN, NOT LIKE, NOT IN(, NOT WITHIN( as one token; dotted
// names; '' as NULL_; '=' as EQ; a built-in function before '(' as its code
// with the '(' consumed; match(, ALL(, in(, within(, between(, and(, or( as
// their codes with the '(' unread; the word select (alone) as SELECT.
TOKENCODE GetWhereToken(VELQUOR_OBJECT *obj);
// After the word NOT: true when the next word folds with it (the token is
// then NOTNULL, NOTBETWEEN, NOTLIKE, NOTIN or NOTWITHIN).
bool FoldNotToken(VELQUOR_OBJECT *obj);

// One condition from the current token (the caller read it with
// GetWhereToken); on return the current token is the first after it.
bool WhereStatement(VELQUOR_OBJECT *obj, POSTFIXLINK **head);
// The condition after HAVING (the caller has just read the word): reads its
// first token and compiles it into *having, the HAVING link of the query's
// GROUP BY clause. false for a NULL having, i.e. a query without GROUP BY,
// whose clause object the caller cannot name.
bool ParseHavingClause(VELQUOR_OBJECT *obj, POSTFIXLINK **having);
bool ComparisonExpression(VELQUOR_OBJECT *obj, POSTFIXLINK **head);
// The comparison level of a grammar: simple { op simple | op ALL (list) |
// set-op list | IS NOT NULL }, with the grammar's reader, simple expression
// and factor (which takes the IS NOT NULL).
bool ParseComparisonExpression(VELQUOR_OBJECT *obj, POSTFIXLINK **head, TOKENCODE (*reader)(VELQUOR_OBJECT *),
                               bool (*simple)(VELQUOR_OBJECT *, POSTFIXLINK **),
                               bool (*factor)(VELQUOR_OBJECT *, POSTFIXLINK **));
bool SimpleExpression(VELQUOR_OBJECT *obj, POSTFIXLINK **head);
bool Factor(VELQUOR_OBJECT *obj, POSTFIXLINK **head);
// One bound of BETWEEN: a simple expression with optional comparisons, so the
// word AND ends it.
bool ParseBetweenBound(VELQUOR_OBJECT *obj, POSTFIXLINK **head);

// A set node for the operator (ALL, IN, NOTIN, WITHIN, NOTWITHIN, BETWEEN,
// NOTBETWEEN give ALL, INSET, NOTINSET, WITHINSET, NOTWITHINSET, BETWEENSET,
// NOTBETWEENSET) appended with its value list parsed into setList.
bool AddSetOperatorNode(VELQUOR_OBJECT *obj, POSTFIXLINK **head, int64_t op);
// The value lists: (a, b, ...) of IN, NOT IN and ALL; (low .. high) of
// WITHIN; low AND high of BETWEEN. Each element is a link of its own.
bool ParseInNotInSet(VELQUOR_OBJECT *obj, POSTFIXLINK *setNode);
bool ParseWithinNotWithinSet(VELQUOR_OBJECT *obj, POSTFIXLINK *setNode);
bool ParseBetween(VELQUOR_OBJECT *obj, POSTFIXLINK *setNode);
// One list element, a whole condition, compiled into a new link at *head.
bool ParseSetElement(VELQUOR_OBJECT *obj, POSTFIXLINK **head);

// Function arguments, read with GetSelectItemToken; the function token came
// with its '(' consumed and the caller checks the closing ')'. Each fills the
// argument link at *head.
bool ParseLengthFactor(VELQUOR_OBJECT *obj, POSTFIXLINK **head);    // LEN: field or text
bool ParseDateToCharArgs(VELQUOR_OBJECT *obj, POSTFIXLINK **head);  // field, 'format'
bool ParseCharToDateArgs(VELQUOR_OBJECT *obj, POSTFIXLINK **head);  // field or text
bool ParseCountArgument(VELQUOR_OBJECT *obj, POSTFIXLINK **head);   // * only
// LEN, DATETOCHAR or CHARTODATE at the current token (its '(' consumed):
// the function node, its arguments and the closing ')', read past.
bool ScalarFunctionFactor(VELQUOR_OBJECT *obj, POSTFIXLINK **head);
// AVG, SUM, MIN, MAX: arithmetic over fields, numbers, texts and LEN.
bool ArgumentExpression(VELQUOR_OBJECT *obj, POSTFIXLINK **head);

// The '@host' suffix of a qualified column (the current token is the one
// after the column): when it is ATSIGN, the host word goes into the node and
// the next token is read with the given reader. False after "blank space
// before '@'" or "blank space after '@'".
bool ParseHostSuffix(VELQUOR_OBJECT *obj, POSTFIXLINK *node, TOKENCODE (*reader)(VELQUOR_OBJECT *));

// A parenthesised operand, the '(' current: reads on with reader, refuses a
// first token outside starts (when given) with "Factor: Syntax Error: ",
// compiles the inside with inner one level deeper, requires ')' (else the
// missing message) and reads past it.
bool ParseParenthesised(VELQUOR_OBJECT *obj, POSTFIXLINK **head, TOKENCODE (*reader)(VELQUOR_OBJECT *),
                        bool (*inner)(VELQUOR_OBJECT *, POSTFIXLINK **), const char *missing,
                        const TOKENCODE *starts = nullptr);

// Nesting of the recursive parsers: a guard for each level of parentheses,
// NOT or list. ok() is false, after "Factor: Expression nested too deeply",
// beyond the evaluation stack's depth.
class ExpressionNesting {
public:
    explicit ExpressionNesting(VELQUOR_OBJECT *obj);
    ~ExpressionNesting();
    ExpressionNesting(const ExpressionNesting &) = delete;
    ExpressionNesting &operator=(const ExpressionNesting &) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

// The pieces the other expression grammars of this layer (field formulas,
// INSERT values) share with the condition grammar; each grammar gives its own
// token reader and factor.
// operand { op operand } for op AND or OR: a STRING after op is refused.
bool ParseLogicalChain(VELQUOR_OBJECT *obj, POSTFIXLINK **head, TOKENCODE op, TOKENCODE (*reader)(VELQUOR_OBJECT *),
                       bool (*operand)(VELQUOR_OBJECT *, POSTFIXLINK **));
// [+ | -] product { (+ | -) product }: the sign covers the first product, a
// STRING after an infix + or - is refused.
bool ParseSumExpression(VELQUOR_OBJECT *obj, POSTFIXLINK **head, TOKENCODE (*reader)(VELQUOR_OBJECT *),
                        bool (*factor)(VELQUOR_OBJECT *, POSTFIXLINK **));
// factor { (* | / | DIV | MOD) factor }: a STRING after the operator is refused.
bool ParseProductExpression(VELQUOR_OBJECT *obj, POSTFIXLINK **head, TOKENCODE (*reader)(VELQUOR_OBJECT *),
                            bool (*factor)(VELQUOR_OBJECT *, POSTFIXLINK **));
// LEN, DATETOCHAR or CHARTODATE (the current token, its '(' consumed): the
// function node, its arguments parsed by arguments, the ')' read past with
// GetSelectItemToken.
bool ParseFunctionFactor(VELQUOR_OBJECT *obj, POSTFIXLINK **head, bool (*arguments)(VELQUOR_OBJECT *, POSTFIXLINK **));
