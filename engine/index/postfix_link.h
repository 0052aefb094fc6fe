// Postfix links: the compiled form of every expression of the engine. A link
// is a chain of POSTFIXLINK nodes in reverse Polish order (operands before the
// operator that consumes them), identified by its first node. The index store
// makes FOR conditions of them (for_condition.h); the SQL compilers make WHERE,
// HAVING, select-item and value expressions of the same nodes, which is why
// the record carries fields the FOR grammar never touches.
//
// An empty link (a command without condition) is a single node of kind
// NOTOKEN; a NULL link is no link at all.
//
// Evaluation stacks (EvalStack) are arrays of the same record: a cell uses
// kind (the value type), value (a number) and text (a string value), and the
// SQL evaluators also resultText.
//
// Every node, text buffer and stack lives in the heap of the statement object
// that made it (its owner) and is trivially destructible.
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

constexpr int kLinkTextSize = 260;  // literal, function name and result texts
constexpr int kLinkNameSize = 256;  // the parts of a column reference

// resolvedAs: what an identifier is bound to.
constexpr uint8_t kLinkUnbound = 0;
constexpr uint8_t kLinkBoundField = 11;   // a recordinfo of a record list (field)
constexpr uint8_t kLinkBoundSysVar = 12;  // a system variable (sysVar)

// The evaluation stack's depth when the engine tunable is not set.
constexpr int64_t kEvalStackCells = 128;

struct POSTFIXLINK {
    // Text of the node: a STRING node's own buffer (ownsText 1); in a stack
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
    // A number constant as written; SQL: the text of a literal argument.
    char literalText[kLinkTextSize];
    // SQL: the link's stored result, kept in its first node when storeResult
    // is non-zero.
    char storedText[kLinkTextSize];
    double storedValue;
    int32_t storeResult;
    // SQL: the function word of a function or aggregate node.
    char funcName[kLinkTextSize];
    // SQL: the text result of DATETOCHAR and CHARTODATE; a cell's own copy.
    char resultText[kLinkTextSize];
    // A number constant's value; in a stack cell the numeric value.
    double value;

    // SQL operands: sub-select, function arguments, value sets.
    QUERYRESULT *subQuery;
    POSTFIXLINK *args;
    POSTFIXLINK *parent;       // receives a MATCH result, or owns an argument link
    POSTFIXLINK *setList;      // first element link of IN, WITHIN, BETWEEN
    POSTFIXLINK *nextElement;  // next element link of the same set
    uint8_t subQueryDone;
    int64_t resultType;   // STRING or NUMBER of a single-value sub-select
    int64_t elementType;  // STRING or NUMBER of a one-node set element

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
    POSTFIXLINK *next;
    POSTFIXLINK *prev;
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

// Evaluation stacks. The depth is the engine's evaluation-stack tunable (128).
int64_t EvalStackSize();
// n zeroed cells from the session's heap, the first recording the session as
// owner; NULL when out of memory or n < 1.
POSTFIXLINK *AllocEvalStack(VELQUOR_OBJECT *session, int64_t n);
// Gives the stack back to its owner's heap; returns 255, the evaluators'
// error result, so that a failing evaluator frees and fails in one step.
int FreeEvalStack(POSTFIXLINK *stack);
// True for the cell indices 0 .. EvalStackSize() - 1.
bool IsStackIndexValid(int64_t index);

// The leading decimal number of a text as the C library's atof reads it in
// the C locale ([blanks][sign]digits[.digits][e[sign]digits]), 0 when there is
// none. Hexadecimal, "inf" and "nan" are no numbers here.
double ReadLinkNumber(const char *text);
