// Postfix links: the compiled form of every expression of the engine. A link
// is a chain of POSTFIXLINK nodes in reverse Polish order (operands before the
// operator that consumes them), identified by its first node. The index store
// makes FOR conditions of them (index/for_condition.h); the SQL compilers of
// this layer make WHERE, HAVING, select-item and value expressions of the same
// nodes, which is why the record carries fields the FOR grammar never touches.
//
// An empty FOR link (a command without condition) is a single node of kind
// NOTOKEN; a NULL link is no link at all. An empty SQL link is a NULL head.
//
// Evaluation stacks (EvalStack) are arrays of EVALCELL, a small record of its
// own: a cell carries a value, never a node's buffers, so a stack costs a few
// bytes per cell and is never cleared. Stacks are taken from a pool of the
// calling thread and given back after the evaluation, so evaluating a link
// once per record allocates nothing after the first record.
//
// Every node and text buffer lives in the heap of the statement object that
// made it (its owner) and is trivially destructible.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

struct VELQUOR_OBJECT;
struct TABLEOBJECT;
struct recordinfo;
struct QUERYRESULT;
struct SELECTITEM;
struct SysVarEntry;
struct MatchTables;
struct KeptSetValues;

constexpr int kLinkTextSize = 260;  // literal, function name and result texts
constexpr int kLinkNameSize = 256;  // the parts of a column reference

// The two modes of every evaluator of links: check (names resolved and
// remembered, types tested, nothing computed) and evaluate (values of the
// current records).
constexpr int kEvaluateMode = 0;
constexpr int kCheckMode = 1;

// resolvedAs: what an identifier is bound to.
constexpr uint8_t kLinkUnbound = 0;
constexpr uint8_t kLinkBoundField = 11;   // a recordinfo of a record list (field)
constexpr uint8_t kLinkBoundSysVar = 12;  // a system variable (sysVar)

// The evaluation stack's depth when the engine tunable is not set.
constexpr int64_t kEvalStackCells = 128;

struct POSTFIXLINK {
    // Text of the node: a STRING node's own buffer (ownsText 1); a NUMBER
    // node's literalText when the number fits it (ownsText 0); in a stack
    // cell the text of a string value, which the cell does not own.
    char *text;
    uint8_t ownsText;
    // 11 bound to a record field (field), 12 to a system variable (sysVar).
    uint8_t resolvedAs;
    // The TOKENCODE telling what the node is; in a stack cell the value type:
    // NUMBER 2, STRING 46 (the SQL evaluators also DATE, TIME, NUMBER_STRING).
    int64_t kind;
    // SQL: kind of a function argument (1 identifier, 2 number, 46 string).
    int64_t operandKind;
    // A number constant's value; in a stack cell the numeric value.
    double value;
    // SQL: the link's stored result (storedText below), kept in its first
    // node when storeResult is non-zero.
    double storedValue;
    int32_t storeResult;

    // SQL operands: sub-select, function arguments, value sets.
    QUERYRESULT *subQuery;
    POSTFIXLINK *args;
    POSTFIXLINK *parent;       // receives a MATCH result, or owns an argument link
    POSTFIXLINK *setList;      // first element link of IN, WITHIN, BETWEEN
    POSTFIXLINK *nextElement;  // next element link of the same set
    uint8_t subQueryDone;
    // A sub-select element of a set: its values as the set tests look them
    // up, read once from a scan of the sub-select (set_eval.h; released
    // with the node).
    KeptSetValues *keptValues;
    int64_t resultType;   // STRING or NUMBER of a single-value sub-select
    int64_t elementType;  // STRING or NUMBER of a one-node set element

    // The node's texts lie together: a new node clears the members before
    // and after them whole, and of each text only its first byte.
    // A number constant as written; SQL: the text of a literal argument.
    char literalText[kLinkTextSize];
    // SQL: the text of the link's stored result.
    char storedText[kLinkTextSize];
    // SQL: the function word of a function or aggregate node.
    char funcName[kLinkTextSize];
    // SQL: the text result of DATETOCHAR and CHARTODATE; a cell's own copy.
    char resultText[kLinkTextSize];
    // SQL column references and what they were resolved to.
    char fieldName[kLinkNameSize];
    char qualifier[kLinkNameSize];
    char host[kLinkNameSize];
    char database[kLinkNameSize];
    uint8_t remote;
    TABLEOBJECT *table;
    recordinfo *field;          // also the FOR grammar's bound field
    recordinfo *outputItem;     // the output column made for this operand
    SELECTITEM *selectItem;     // first node of a select item's link: the item
    recordinfo *groupColumn;    // GROUP BY: the hidden column of this field
    char *groupValue;           // GROUP BY: that column's value
    QUERYRESULT *query;         // the query whose link holds the node

    VELQUOR_OBJECT *owner;      // whose heap holds the node and its text
    int64_t rowCount;           // aggregates: rows since the last reset
    uint8_t mark;
    SysVarEntry *sysVar;        // the system variable or user function bound
    // MATCH: the search tables of the last pattern, kept for the next row
    // (one heap block of the owner, released with the node).
    MatchTables *matchTables;
    POSTFIXLINK *next;
    POSTFIXLINK *prev;
    // In the first node of a chain: its last node, so that appending does
    // not walk the chain (a long expression would compile in quadratic
    // time). Kept by AppendLinkNode and the removal of a node it appended.
    POSTFIXLINK *tail;
};

static_assert(std::is_trivially_destructible_v<POSTFIXLINK>, "lives in the engine heap");
static_assert(std::is_trivially_copyable_v<POSTFIXLINK>, "cleared and copied as plain bytes");

// Node life cycle.
POSTFIXLINK *NewLinkNode(VELQUOR_OBJECT *session);
// Clears every field but the owner; an owned text buffer is given back first.
void ResetLinkNode(POSTFIXLINK *node);
// A new node at the end of the chain that starts at *head (set when empty);
// NULL when out of memory, the chain then unchanged.
POSTFIXLINK *AppendLinkNode(VELQUOR_OBJECT *session, POSTFIXLINK **head);
// Gives back the node's own text and allocates a zeroed one of 17 bytes when
// length is below 16, else length + 2. 1, or 0 (text NULL) when out of memory.
int AllocLinkString(POSTFIXLINK *node, int64_t length);
// Gives back the node's own text buffer; text becomes NULL. Returns 1.
int FreeLinkString(POSTFIXLINK *node);
void FreeLinkNode(POSTFIXLINK *node);
// Frees every node of the link with its own text, and sets *head to NULL.
// Links held by a node (sets, arguments, sub-selects) are not walked into.
void FreePostfixLink(POSTFIXLINK **head);
// At most size - 1 characters of text and a terminator; NULL text gives "".
// Nothing happens for a NULL buffer or size 0.
void CopyStringBounded(char *buffer, size_t size, const char *text);

// Node constructors of the FOR grammar: each appends one node and returns it,
// NULL when out of memory (nothing appended).
POSTFIXLINK *AppendStringNode(VELQUOR_OBJECT *session, POSTFIXLINK **head, const char *text);
POSTFIXLINK *AppendNumberNode(VELQUOR_OBJECT *session, POSTFIXLINK **head, const char *text);
// Bound to field when given, else to sysvar when given, else unbound.
POSTFIXLINK *AppendIdentifierNode(VELQUOR_OBJECT *session, POSTFIXLINK **head, recordinfo *field,
                                  SysVarEntry *sysvar);
POSTFIXLINK *AppendOperatorNode(VELQUOR_OBJECT *session, POSTFIXLINK **head, int64_t token);
POSTFIXLINK *AppendNotNode(VELQUOR_OBJECT *session, POSTFIXLINK **head);
POSTFIXLINK *AppendUnaryMinusNode(VELQUOR_OBJECT *session, POSTFIXLINK **head);

// One cell of an evaluation stack. kind is the value type (NUMBER, STRING,
// NUMBER_STRING, NULL, DATE, TIME, or a set kind), value the number, text the
// text of a string value (a node's or a field's buffer, never the cell's
// own), setList the elements of a set cell.
struct EVALCELL {
    int64_t kind;
    double value;
    const char *text;
    POSTFIXLINK *setList;
};
static_assert(std::is_trivially_destructible_v<EVALCELL>, "cells are taken and given back without clearing");

// Evaluation stacks. The depth is the engine's evaluation-stack tunable (128).
int64_t EvalStackSize();
// n cells (not cleared) from the calling thread's pool: a stack given back
// earlier is handed out again. NULL when session is NULL, n < 1 or memory is
// short. Stacks in use at the same time (nested evaluations) are distinct.
EVALCELL *AllocEvalStack(VELQUOR_OBJECT *session, int64_t n);
// Gives the stack back to the pool; returns 255, the evaluators' error
// result, so that a failing evaluator frees and fails in one step.
int FreeEvalStack(EVALCELL *stack);
// True for the cell indices 0 .. EvalStackSize() - 1.
bool IsStackIndexValid(int64_t index);

// A stack of EvalStackSize() cells for one evaluation, given back when the
// scope ends.
class EvalStackLease {
public:
    explicit EvalStackLease(VELQUOR_OBJECT *session) : cells_(AllocEvalStack(session, EvalStackSize())) {}
    ~EvalStackLease() { FreeEvalStack(cells_); }
    EvalStackLease(const EvalStackLease &) = delete;
    EvalStackLease &operator=(const EvalStackLease &) = delete;
    EVALCELL *cells() const { return cells_; }

private:
    EVALCELL *cells_;
};

// The leading decimal number of a text as the C library's atof reads it in
// the C locale ([blanks][sign]digits[.digits][e[sign]digits]), 0 when there is
// none. Hexadecimal, "inf" and "nan" are no numbers here.
double ReadLinkNumber(const char *text);

// ---------------------------------------------------------------------------
// The SQL node constructors. Each appends one node to the link at *head and
// returns it; NULL when no node could be had (nothing appended then).

// IDENTIFIER: fieldName from locals.NamePart1. IDENTIFIER_DOT_IDENTIFIER,
// STRING_DOT_IDENTIFIER and the two RECORDNUMBER forms: qualifier from
// NamePart1, fieldName from NamePart2. The two DOT_STAR forms: qualifier from
// NamePart1. RECNO: fieldName "rowid".
POSTFIXLINK *AddFieldRefNode(VELQUOR_OBJECT *obj, POSTFIXLINK **head, int64_t kind);
// NUMBER with the value of the text and an own copy of it.
POSTFIXLINK *AddNumberNode(VELQUOR_OBJECT *obj, POSTFIXLINK **head, const char *text);
// NUMBER_STRING (with the value) when the text reads as a number literal
// ("NULL", the empty text, or a sign, digits and at most one '.'), else
// STRING; an own copy of the text in both cases.
POSTFIXLINK *AddStringNode(VELQUOR_OBJECT *obj, POSTFIXLINK **head, const char *text);
// NULL, value 0, an own empty text.
POSTFIXLINK *AddNullNode(VELQUOR_OBJECT *obj, POSTFIXLINK **head);
POSTFIXLINK *AddTokenNode(VELQUOR_OBJECT *obj, POSTFIXLINK **head, int64_t kind);
POSTFIXLINK *AddNotNode(VELQUOR_OBJECT *obj, POSTFIXLINK **head);
POSTFIXLINK *AddNotNullNode(VELQUOR_OBJECT *obj, POSTFIXLINK **head);
POSTFIXLINK *AddUnaryMinusNode(VELQUOR_OBJECT *obj, POSTFIXLINK **head);
POSTFIXLINK *AddStarFieldNode(VELQUOR_OBJECT *obj, POSTFIXLINK **head);
// A function or aggregate node; funcName from locals.FuncName. The caller
// parses the arguments into args and points their head's parent at the node.
POSTFIXLINK *AddFunctionNode(VELQUOR_OBJECT *obj, POSTFIXLINK **head, int64_t kind);
// SELECT with a new sub-select query (made by the query layer, query_hooks.h)
// whose owner node is this one; NULL when either cannot be had.
POSTFIXLINK *AddSubSelectNode(VELQUOR_OBJECT *obj, POSTFIXLINK **head);

// True for the kinds of set nodes: ALL, INSET, NOTINSET, WITHINSET,
// NOTWITHINSET, BETWEENSET, NOTBETWEENSET.
bool IsSetNodeKind(int64_t kind);

// Frees the link node by node with everything each node owns: the query of a
// sub-select, the argument link of a function, aggregate or MATCH, the
// element links of a set, the search tables of a MATCH. *head becomes NULL.
void FreeExpressionLink(POSTFIXLINK **head);

// Aggregate row counters of a link: every node's rowCount, and those of the
// argument links below it, set to 0 or raised by 1.
void ResetNodeCounters(POSTFIXLINK *link);
void CountNodeRows(POSTFIXLINK *link);

// Link inspection for the select-item checks (top level of the link only).
bool HasAggregateNode(const POSTFIXLINK *link);  // AVG SUM MIN MAX COUNT
bool HasColumnNode(const POSTFIXLINK *link);     // a field, LEN, a star form, rowid
// False when the link has both an aggregate and a column node.
bool CheckAggregateMix(const POSTFIXLINK *link);
// COUNT: adds 1 to the value of node's parent when flag is 0. Returns true.
bool IncrementParentCount(POSTFIXLINK *node, int flag);
