// The DROX expression parser: a recursive descent over the script lexer that
// turns one expression into a postfix list of ExprNodes (operands first, each
// operator after its operands), which the evaluator walks.
//
// Every entry takes the function whose body is compiled (none at file scope),
// the statement whose blocks scope the name lookups (or none) and the head of
// the list the nodes are appended to. It starts on the current token and
// leaves the first token after the expression current; 1 when the expression
// was parsed, 0 when parsing must stop (the error is reported).
//
// Where C gives an operator a meaning the evaluator follows it: `&&`, `||`
// and `?:` evaluate only what C evaluates, so their lists carry jump nodes
// (see expr_eval.h); `!`, `~` and unary minus apply to one unary operand, and
// `^` is a bitwise operator of the level of `&` and `|`.
#pragma once
#include <cstdint>

#include "script/script_compiler.h"

// Value kinds of the jump nodes the parser adds for C's short-circuit forms.
// A test node (token AND, OR or QUESTION_MARK) carries in Attached the node
// after which evaluation goes on when the test decides; the COLON node of a
// conditional carries the last node of the third operand.
constexpr int32_t kValueShortCircuit = 20;
constexpr int32_t kValueConditionalJump = 21;

// EXPR_Parse and EXPR_ParseConstant are declared with the compiler's entries.
// On LPAREN: the argument list of a call, hung on the marker node.
int EXPR_ParseArguments(ScriptContext *ctx, FunctionRecord *fn, StatementNode *stmt, ExprNode *marker);
