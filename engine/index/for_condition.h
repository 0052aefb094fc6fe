// FOR conditions of the INDEX, LIST and COUNT commands and of the dot
// commands: the grammar that compiles the text behind FOR into a postfix link
// bound to the current record of one table, the evaluator, and the text form
// an index keeps in its header.
//
// Grammar (one token of look-ahead, read with GetListToken):
//   condition  := or-expr ENDOFSTRING
//   or-expr    := and-expr { OR and-expr }
//   and-expr   := relation { AND relation }
//   relation   := simple { (== | < | > | != | <> | <= | >=) simple }
//   simple     := [+ | -] term { (+ | -) term }
//   term       := factor { (* | / | DIV | MOD) factor }
//   factor     := field | system variable | number | 'string'
//               | ( or-expr ) | NOT factor
// Nothing is computed while compiling: every constant and operator is a node.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sql/postfix_link.h"  // the link, its cells and the two evaluation modes

struct VELQUOR_OBJECT;
struct recordinfo;


// What callers give MakeForString, and the longest text it writes before the
// blank that follows the last item.
constexpr size_t kForStringBufferSize = 2048;
constexpr int kForStringLimit = 197;

// Compiles the FOR clause at the session's current token (the caller has the
// lexer on FOR) against recordList, whose owner is the session unless one is
// given. The link, which the caller then owns, or NULL after a report.
POSTFIXLINK *ParseFor(recordinfo *recordList, VELQUOR_OBJECT *session = nullptr);

// mode kCheckMode: 1 when the operand types fit; kEvaluateMode: 1 when the
// table's current record (already read into its record list) meets the
// condition, 0 when not. 0 also after an arithmetic operand of the wrong type
// and when no stack can be had; -1 after any other reported error, and for a
// NULL link. An empty link gives 1 in both modes.
int EvalpostLink(VELQUOR_OBJECT *session, POSTFIXLINK *link, int mode);

// The text form of a link (postfix order, each item followed by a blank),
// written into buffer of the given size. Returns buffer; NULL for a NULL or
// empty link, and after a report when the text would pass kForStringLimit or
// a node has no text form.
char *MakeForString(VELQUOR_OBJECT *session, char *buffer, POSTFIXLINK *link,
                    size_t size = kForStringBufferSize);

// Rebuilds a link from a text MakeForString wrote, binding identifiers to
// fields of recordList. NULL after a report (or when the text gives no node).
POSTFIXLINK *CreatePostfixLink(VELQUOR_OBJECT *session, recordinfo *recordList, const char *text);

// Diagnostic dumps through the message reporter; both return 1.
int ShowPostfixLink(VELQUOR_OBJECT *session, POSTFIXLINK *link);
int ShowEvalStack(VELQUOR_OBJECT *session, const EVALCELL *stack, int64_t top);
