/*
 * Turns script expression tokens into a postfix node list by recursive descent. EXPR_Parse reads
 * conditionals and assignments; below it ParseLevel works through the binary operators down to
 * ParseSigned, ParseUnary and ParsePrimary, which append operands. Operands come before the
 * operator that uses them, so `a + b * c` becomes a, b, c, *, + and grouping parentheses need no
 * node. Subscripts and arguments go through a nested EXPR_Parse into separate lists hung on their
 * owner. The current token lives in the shared context, so each step must leave it where its
 * caller expects; 0 means stop, while 1 can also follow a reported error.
 */
#include "script/expr_parser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/platform/text.h"
#include "script/script_compiler.h"

namespace {

// Holds only pointers. The token position is in ctx, so the new Parser that a nested EXPR_Parse
// builds carries on exactly where the outer one stood, and a const Parser still advances.
struct Parser {
    ScriptContext *ctx;
    // The function and statement being compiled, used for name lookup and passed on when nodes are
    // appended. StatementScope accepts null for either.
    FunctionRecord *fn;
    StatementNode *stmt;
};

int Cur(const Parser &p) { return p.ctx->Token; }
void Next(const Parser &p) { LEX_NextToken(p.ctx); }

// Reports a message of this parser at the current line; a %s in the text
// takes arg.
void Error(const Parser &p, int32_t number, const char *format, const char *arg = "")
{
    // Room for the longest token; the reporter cuts the line at its buffer.
    char text[kMessageBufferSize + kScriptTokenTextSize];
    std::snprintf(text, sizeof text, format, arg);
    // The finished text goes through "%s" because it may contain script tokens: a `%d` in one
    // would otherwise be taken as a format.
    ERR_Error(p.ctx, number, "%s", text);
}

// Walks from the head, so the cost grows with the list. An empty list gives null.
ExprNode *LastNode(RecordLink<ExprNode> *list)
{
    ExprNode *n = list->At;
    while (n != nullptr && n->NextNode.At != nullptr) {
        n = n->NextNode.At;
    }
    return n;
}

// A literal operand. The decimal conversion of the literal append reads a
// hexadecimal number as 0: its value is taken from its hex digits instead.
void AppendLiteral(const Parser &p, RecordLink<ExprNode> *list)
{
    // The literal is built from the token text, so this must run before the caller moves to the
    // next token.
    ExprNode *node = SYM_AppendExprLiteral(p.ctx, p.fn, list, p.ctx->TokenText, Cur(p));
    if (node == nullptr || Cur(p) != TK_HEXNUMBER) {
        return;
    }
    const char *x = std::strchr(p.ctx->TokenText, 'x');
    uint32_t value = x != nullptr ? static_cast<uint32_t>(std::strtoul(x + 1, nullptr, 16)) : 0;
    std::memcpy(node->Value, &value, 4);
    // The size is the smallest of 1, 2 or 4 bytes that holds the value: 0xFF (255) gets 1, 0x100
    // (256) gets 2 and 0x10000 (65536) gets 4. All four bytes of the value are written in each
    // case.
    node->ValueSize = value <= 255 ? 1 : value <= 65535 ? 2 : 4;
}

// Declared ahead because the grammar is recursive: ParsePrimary returns to ParseSigned for the
// operand of `!`, and ParseUnary needs ParseVariable for the name after `->`.
int ParseLevel(const Parser &p, int level, RecordLink<ExprNode> *list);
int ParseUnary(const Parser &p, RecordLink<ExprNode> *list);
int ParseSigned(const Parser &p, RecordLink<ExprNode> *list);
int ParseVariable(const Parser &p, RecordLink<ExprNode> *list, bool memberMode);

// EXPR_Parse loops on this set. A compound assignment missing here would end the expression in
// front of its operator and leave the token to the caller.
bool IsAssignment(int t)
{
    switch (t) {
    case TK_ASSIGN: case TK_BITOR_EQ: case TK_BITAND_EQ: case TK_STAR_EQ: case TK_SLASH_EQ: case TK_MINUS_EQ:
    case TK_PLUS_EQ: case TK_DIV_EQ: case TK_HAT_EQ: case TK_LEFTSHIFT_EQ: case TK_RIGHTSHIFT_EQ:
        return true;
    default:
        return false;
    }
}

// Binary levels below the conditional, loosest first.
enum Level { kOr = 0, kAnd, kComparison, kBitwise, kShift, kAdditive, kTerm };

// Operators of one level bind equally and group from the left, so `a | b & c` is read as `(a | b)
// & c`. The bitwise level lies inside the comparison level, so `a & 1 == 0` is read as `(a & 1) ==
// 0`.
bool InLevel(int level, int t)
{
    switch (level) {
    case kOr:
        return t == TK_OR;
    case kAnd:
        return t == TK_AND;
    case kComparison:
        return t == TK_EQ || t == TK_LT || t == TK_GT || t == TK_NE || t == TK_LE || t == TK_GE;
    case kBitwise:
        return t == TK_BITAND || t == TK_BITOR || t == TK_XOR || t == TK_HAT;
    case kShift:
        return t == TK_LEFTSHIFT || t == TK_RIGHTSHIFT;
    case kAdditive:
        return t == TK_PLUS || t == TK_MINUS;
    case kTerm:
        return t == TK_STAR || t == TK_SLASH || t == TK_DIV || t == TK_MOD;
    default:
        return false;
    }
}

// The numeric order of Level is the precedence: an operand of one level is a whole expression of
// the next. kTerm must stay the last value, since it is where the climb leaves the binary
// operators.
int ParseOperand(const Parser &p, int level, RecordLink<ExprNode> *list)
{
    return level == kTerm ? ParseSigned(p, list) : ParseLevel(p, level + 1, list);
}

// Appending the operator after each right operand makes the loop left-associative: `a - b - c`
// becomes a, b, -, c, -. The loop ends at the first token of another level, which the caller then
// examines.
int ParseLevel(const Parser &p, int level, RecordLink<ExprNode> *list)
{
    if (!ParseOperand(p, level, list)) {
        return 0;
    }
    while (InLevel(level, Cur(p))) {
        int op = Cur(p);
        ExprNode *test = nullptr;
        if (op == TK_AND || op == TK_OR) {
            // C evaluates the right operand only when the left one does not
            // decide: the test node jumps over it.
            test = SYM_AppendExprToken(p.ctx, p.fn, list, op);
            if (test == nullptr) {
                return 0;
            }
            // The same token appears twice in the list for one `&&` or `||`: `a && b` becomes a,
            // && (test), b, &&. This ValueKind is what sets the test apart from the closing
            // operator.
            test->ValueKind = kValueShortCircuit;
        }
        Next(p);
        if (!ParseOperand(p, level, list)) {
            return 0;
        }
        ExprNode *node = SYM_AppendExprToken(p.ctx, p.fn, list, op);
        if (node == nullptr) {
            return 0;
        }
        if (test != nullptr) {
            // The jump target can be set only now, because the closing node does not exist until
            // the right operand has been parsed.
            test->Attached = node;
        }
    }
    return 1;
}

// `a ? b : c` becomes a, ?, b, :, c, with ? attached to : and : attached to the last node of c.
// Without a question mark it adds nothing to what ParseLevel appended.
int ParseConditional(const Parser &p, RecordLink<ExprNode> *list)
{
    if (!ParseLevel(p, kOr, list)) {
        return 0;
    }
    if (Cur(p) != TK_QUESTION_MARK) {
        return 1;
    }
    // condition QUESTION_MARK second COLON third: the test jumps to the
    // third operand, the COLON over it.
    ExprNode *test = SYM_AppendExprToken(p.ctx, p.fn, list, TK_QUESTION_MARK);
    if (test == nullptr) {
        return 0;
    }
    test->ValueKind = kValueConditionalJump;
    Next(p);
    // Both branches are full expressions, so either may hold an assignment or another conditional.
    // Each also counts as a nesting level, so a long chain of `a ? b : c ? d : e` uses up the
    // limit as parentheses do.
    if (!EXPR_Parse(p.ctx, p.fn, p.stmt, list)) {
        return 0;
    }
    if (Cur(p) != TK_COLON) {
        Error(p, 0, "Missing ':'. in ? statement");
        return 0;
    }
    ExprNode *colon = SYM_AppendExprToken(p.ctx, p.fn, list, TK_COLON);
    if (colon == nullptr) {
        return 0;
    }
    colon->ValueKind = kValueConditionalJump;
    test->Attached = colon;
    Next(p);
    if (!EXPR_Parse(p.ctx, p.fn, p.stmt, list)) {
        return 0;
    }
    // Taken after the third operand is complete: its last node is where the jump from the second
    // operand must land, however many nodes the third one has.
    colon->Attached = LastNode(list);
    return 1;
}

// One operand with at most one prefix sign or increment.
int ParseSigned(const Parser &p, RecordLink<ExprNode> *list)
{
    int prefix = 0;
    if (Cur(p) == TK_PLUS || Cur(p) == TK_MINUS || Cur(p) == TK_PLUS_PLUS || Cur(p) == TK_MINUS_MINUS) {
        prefix = Cur(p);
        Next(p);
    }
    if (!ParseUnary(p, list)) {
        return 0;
    }
    if (prefix != 0) {
        // Plus and minus get their unary tokens so that they differ from the binary operators in
        // the list. Prefix `++` and `--` keep their own token, because the postfix forms are the
        // ones that ParseUnary renames.
        int token = prefix == TK_PLUS ? TK_UNARYPLUS : prefix == TK_MINUS ? TK_UNARYMINUS : prefix;
        SYM_AppendExprToken(p.ctx, p.fn, list, token);
    }
    return 1;
}

// Index expressions after a name: each one's own list on the subscript chain.
int ParseSubscripts(const Parser &p, ExprNode *owner)
{
    ExprNode *lastHead = nullptr;
    while (Cur(p) == TK_LBRACKET) {
        Next(p);
        // An empty list. EXPR_Parse appends to whatever list it is given, so each index needs a
        // new one or its nodes would run on after the previous index.
        RecordLink<ExprNode> index{-1, nullptr};
        if (!EXPR_Parse(p.ctx, p.fn, p.stmt, &index)) {
            return 0;
        }
        if (owner != nullptr && index.At != nullptr) {
            if (lastHead == nullptr) {
                owner->Subscript = index;
            } else {
                lastHead->NextSubscript = index.At;
            }
            lastHead = index.At;
        }
        if (Cur(p) != TK_RBRACKET) {
            Error(p, 58, "Missing ']'");
            // The error does not stop the parse: the loop test looks at the same token again and
            // goes on only if another `[` stands there.
            continue;
        }
        Next(p);
    }
    return 1;
}

// Expects the current token to be the opening parenthesis, which EXPR_ParseArguments steps over.
// The marker is appended to the main list, while the arguments hang from it as lists of their own.
int AppendArguments(const Parser &p, RecordLink<ExprNode> *list, int markerToken)
{
    ExprNode *marker = markerToken == TK_FUNCTION_ARGUMENT ? SYM_AppendExprArguments(p.ctx, p.fn, list)
                                                           : SYM_AppendExprKind(p.ctx, p.fn, list, kValueArguments);
    if (marker == nullptr) {
        return 0;
    }
    return EXPR_ParseArguments(p.ctx, p.fn, p.stmt, marker);
}

// Argument lists after an operand: the first one is a named call's own (or a
// call through the operand's value); each further one calls the value the
// call before it yielded, as `get()(3)` does in C.
int AppendCallsThrough(const Parser &p, RecordLink<ExprNode> *list)
{
    while (Cur(p) == TK_LPAREN) {
        if (!AppendArguments(p, list, TK_FUNCTION_ARGUMENT)) {
            return 0;
        }
    }
    return 1;
}

// Each member is appended before its operator, so `a.b.c` becomes a, b, ., c, . and is worked
// through from the left. For a method the argument marker comes between the name and the operator.
int ParseMemberChain(const Parser &p, RecordLink<ExprNode> *list, FunctionRecord *chainRecord)
{
    while (Cur(p) == TK_DOT || Cur(p) == TK_POINTER) {
        int op = Cur(p);
        Next(p);
        if (Cur(p) != TK_IDENTIFIER) {
            Error(p, 58, "Unexpected '%s'", p.ctx->TokenText);
        }
        char name[kScriptTokenTextSize];
        // Copied because the look-ahead for `(` replaces the token text.
        CopyText(name, sizeof name, p.ctx->TokenText);
        LexPosition at;
        LEX_SavePosition(p.ctx, &at);
        LEX_NextTokenNoDirective(p.ctx);
        if (Cur(p) == TK_LPAREN) {
            SYM_AppendExprCall(p.ctx, p.fn, list, name, chainRecord);
            if (!AppendArguments(p, list, TK_FUNCTION_ARGUMENT)) {
                return 0;
            }
        } else {
            // No call follows, so the look-ahead is undone and the normal Next below reads that
            // token again, this time by the ordinary route rather than the one without directives.
            LEX_RestorePosition(p.ctx, &at);
            ExprNode *member = SYM_AppendExprMember(p.ctx, p.fn, list, name, TK_IDENTIFIER);
            Next(p);
            if (!ParseSubscripts(p, member)) {
                return 0;
            }
        }
        SYM_AppendExprToken(p.ctx, p.fn, list, op);
    }
    return 1;
}

// With memberMode the name is the member after a `->` and is appended without any lookup.
// Otherwise the lookup decides the kind of node. An opening parenthesis after the name is left as
// the current token for the caller, which parses the arguments.
int ParseVariable(const Parser &p, RecordLink<ExprNode> *list, bool memberMode)
{
    if (memberMode) {
        ExprNode *member = SYM_AppendExprMember(p.ctx, p.fn, list, p.ctx->TokenText, TK_IDENTIFIER);
        Next(p);
        if (!ParseSubscripts(p, member)) {
            return 0;
        }
        return ParseMemberChain(p, list, nullptr);
    }
    int nameToken = Cur(p);
    char name[kScriptTokenTextSize];
    CopyText(name, sizeof name, p.ctx->TokenText);
    LookupResult found = SYM_FindName(p.ctx, p.fn, p.stmt, name);
    // Lookup and copy come before this step; from here on the token is the one after the name,
    // which tells a call from a plain use.
    Next(p);
    bool call = Cur(p) == TK_LPAREN;
    ExprNode *node = nullptr;
    FunctionRecord *record = nullptr;
    switch (found.Kind) {
    case kFoundVariable:
        node = SYM_AppendExprVariable(p.ctx, p.fn, list, static_cast<VariableRecord *>(found.Found),
                                      nameToken == TK_this ? TK_this : TK_IDENTIFIER);
        break;
    case kFoundFunction:
        record = static_cast<FunctionRecord *>(found.Found);
        node = SYM_AppendExprCall(p.ctx, p.fn, list, name, record);
        break;
    case kFoundEnumConstant: {
        // An enum constant enters the list as an ordinary number. The longest text, -2147483648,
        // takes 11 characters plus the terminator and so fits.
        char text[16];
        std::snprintf(text, sizeof text, "%d", static_cast<EnumConstant *>(found.Found)->Value);
        node = SYM_AppendExprLiteral(p.ctx, p.fn, list, text, TK_NUMBER);
        break;
    }
    case kFoundNothing:
        if (!call) {
            Error(p, 57, "Undeclared variable '%s'", name);
            // Returning 1 with nothing appended lets the rest of the expression be parsed, so
            // later errors in it are reported too.
            return 1;
        }
        // A name no declaration knows, called: the built-ins (printf) are
        // looked up when the call runs, which reports an undefined function.
        node = SYM_AppendExprCall(p.ctx, p.fn, list, name, nullptr);
        break;
    default:
        // A type name appends nothing.
        break;
    }
    if (!call && !ParseSubscripts(p, node)) {
        return 0;
    }
    return ParseMemberChain(p, list, record);
}

// Parses what a cast applies to, before the cast node is appended. A name or literal is taken
// alone, so `(int) a + b` becomes a, cast, b, + and the cast covers only a.
int ParseCastOperand(const Parser &p, RecordLink<ExprNode> *list)
{
    switch (Cur(p)) {
    case TK_IDENTIFIER:
        if (!ParseVariable(p, list, false)) {
            return 0;
        }
        if (Cur(p) == TK_LPAREN) {
            return AppendArguments(p, list, 0);
        }
        return 1;
    case TK_NUMBER: case TK_HEXNUMBER: case TK_REAL_NUMBER:
        AppendLiteral(p, list);
        Next(p);
        return 1;
    case TK_STAR: case TK_LPAREN: case TK_BITAND:
        return EXPR_Parse(p.ctx, p.fn, p.stmt, list);
    default:
        Error(p, 1, "Cast item error. '%s'", p.ctx->TokenText);
        return 1;
    }
}

// Starts on the first word of the type, after the parenthesis. typeToken is handed in by the
// caller because the type words have been passed by the time the cast record exists. For
// `(unsigned char) x` it is the token of `unsigned`.
int ParseCast(const Parser &p, RecordLink<ExprNode> *list, int typeToken)
{
    if (Cur(p) == TK_unsigned) {
        Next(p);
    }
    if (Cur(p) == TK_short) {
        Next(p);
    }
    Next(p);  // the type word
    while (Cur(p) == TK_STAR) {
        Next(p);
    }
    if (Cur(p) == TK_IDENTIFIER) {
        Error(p, 8, "Cast error. '%s'", p.ctx->TokenText);
        return 1;
    }
    if (Cur(p) == TK_LPAREN) {
        // A cast to a function-pointer type: `(int (*)(int, int)) x`.
        CastRecord *cast = FILE_ParseFunctionPointerCast(p.ctx, p.fn, p.stmt);
        if (cast == nullptr) {
            return 0;
        }
        cast->TypeToken = static_cast<uint16_t>(typeToken);
        if (!ParseCastOperand(p, list)) {
            return 0;
        }
        SYM_AppendExprCast(p.ctx, p.fn, list, cast, 2);
        return 1;
    }
    if (Cur(p) != TK_RPAREN) {
        Error(p, 7, "Cast error. '%s'", p.ctx->TokenText);
        return 1;
    }
    CastRecord *cast = SYM_NewCastRecord(p.ctx);
    if (cast == nullptr) {
        return 0;
    }
    cast->TypeToken = static_cast<uint16_t>(typeToken);
    Next(p);
    if (!ParseCastOperand(p, list)) {
        return 0;
    }
    SYM_AppendExprCast(p.ctx, p.fn, list, cast, 1);
    return 1;
}

bool IsCastKeyword(int t)
{
    switch (t) {
    case TK_INT16: case TK_UINT16: case TK_INT32: case TK_UINT32: case TK_INT64: case TK_UINT64: case TK_float:
    case TK_double: case TK_longdouble: case TK_char: case TK_unsigned: case TK_long: case TK_int: case TK_short:
    case TK_void: case TK_INT128: case TK_UINT128:
        return true;
    default:
        return false;
    }
}

// Picks the innermost scope available: the statement's, else the function body's, else the file's.
// The result is never null, so type lookups can start from it even outside a function.
const ScopeRecord *StatementScope(const Parser &p)
{
    if (p.stmt != nullptr) {
        const ScopeRecord *scope = SYM_FindStatementScope(p.stmt);
        if (scope != nullptr) {
            return scope;
        }
    }
    if (p.fn != nullptr) {
        const ScopeRecord *body = SYM_FunctionBodyScope(p.fn);
        if (body != nullptr) {
            return body;
        }
    }
    return &p.ctx->FileScope;
}

// Entered after the opening parenthesis. The first token alone decides between a cast and a
// grouped expression, so a type name must be recognised here, before EXPR_Parse would treat it as
// an operand.
int ParseParenthesis(const Parser &p, RecordLink<ExprNode> *list)
{
    int t = Cur(p);
    if (t == TK_IDENTIFIER && SYM_FindTypedefFrom(p.ctx, StatementScope(p), p.ctx->TokenText) != nullptr) {
        return ParseCast(p, list, TK_IDENTIFIER);
    }
    if (t == TK_union || t == TK_struct || t == TK_class) {
        // Steps over the keyword so that ParseCast finds the struct's name where it expects the
        // type word; t still carries the keyword as the type token.
        Next(p);
        if (Cur(p) != TK_IDENTIFIER) {
            Error(p, 0, "Missing: struct/class/union name");
        }
        return ParseCast(p, list, t);
    }
    if (IsCastKeyword(t)) {
        return ParseCast(p, list, t);
    }
    if (t == TK_STRING) {
        Error(p, 4, "Syntax error. '%s'", p.ctx->TokenText);
    } else if (!EXPR_Parse(p.ctx, p.fn, p.stmt, list)) {
        return 0;
    }
    if (Cur(p) != TK_RPAREN) {
        Error(p, 2, "Missing ')' before %s", p.ctx->TokenText);
        return 0;
    }
    Next(p);
    // Allows a call through a grouped value, as in `(*f)(3)`.
    return AppendCallsThrough(p, list);
}

// sizeof: the size is worked out here and appended as a number after the
// sizeof node, so the expression yields it.
int ParseSizeof(const Parser &p, RecordLink<ExprNode> *list)
{
    Next(p);
    if (Cur(p) != TK_LPAREN) {
        Error(p, 53, "Missing '('  ");
        return 0;
    }
    Next(p);
    int kind = 0;
    int32_t size = 0;
    int32_t typeToken = 0;
    void *data = nullptr;
    int t = Cur(p);
    if (t == TK_IDENTIFIER) {
        LookupResult found = SYM_FindName(p.ctx, p.fn, p.stmt, p.ctx->TokenText);
        switch (found.Kind) {
        case kFoundVariable:
            kind = 10;
            size = StorageSize(static_cast<VariableRecord *>(found.Found));
            break;
        case kFoundFunction:
            kind = 15;
            break;
        case kFoundTypedef:
            kind = 12;
            size = TypedefSize(static_cast<TypedefRecord *>(found.Found));
            break;
        case kFoundEnum:
            kind = 16;
            size = 4;
            break;
        case kFoundStruct:
            kind = 13;
            size = StructSize(static_cast<StructRecord *>(found.Found));
            break;
        case kFoundEnumConstant:
            // A negative kind skips the sizeof node further down, so only the number 4 is
            // appended.
            kind = -1;
            size = 4;
            break;
        default:
            Error(p, 55, "'%s' is not a data-type or a variable name", p.ctx->TokenText);
            return 0;
        }
        data = found.Found;
        Next(p);
    } else if (t == TK_NUMBER || t == TK_STRING || t == TK_HEXNUMBER || t == TK_REAL_NUMBER) {
        kind = 11;
        // The terminating zero counts: "abc" gives 4.
        size = t == TK_STRING ? static_cast<int32_t>(std::strlen(p.ctx->TokenText)) + 1 : 4;
        Next(p);
        if (Cur(p) != TK_RPAREN) {
            Error(p, 77, "Missing ')' . ");
        }
    } else if (t == TK_union || t == TK_struct || t == TK_class) {
        Next(p);
        StructRecord *st = SYM_FindStructOutward(p.ctx, StatementScope(p), p.ctx->TokenText);
        if (st == nullptr) {
            Error(p, 54, "'%s' is not a struct/class/union", p.ctx->TokenText);
            return 0;
        }
        kind = 13;
        size = StructSize(st);
        data = st;
        Next(p);
    } else if (t == TK_short) {
        kind = 11;
        typeToken = TK_INT16;
        Next(p);
        if (Cur(p) == TK_int) {
            Next(p);
        }
    } else if (t == TK_unsigned) {
        Next(p);
        int u = Cur(p);
        // Only the size matters here, so the signedness is dropped: `unsigned short` is sized as
        // TK_INT16 and `unsigned int` as TK_int.
        typeToken = TK_int;
        if (u == TK_INT16 || u == TK_INT32 || u == TK_INT64 || u == TK_char || u == TK_int || u == TK_short ||
            u == TK_INT128 || u == TK_INT8 || u == TK_INT4 || u == TK_INT256) {
            typeToken = u == TK_short ? TK_INT16 : u;
        }
        kind = 11;
        Next(p);
    } else if (TypeClassOfToken(t) == 1 && t != TK_void) {
        kind = 11;
        typeToken = t;
        Next(p);
    } else {
        Error(p, 56, "Improper sizeof operand.");
        return 0;
    }
    // Only keyword types set typeToken. Names, structs and literals already have their size, which
    // must not be replaced.
    if (kind == 11 && typeToken != 0) {
        size = TypeSize(typeToken);
    }
    bool pointer = false;
    while (Cur(p) == TK_STAR) {
        pointer = true;
        Next(p);
    }
    // One star or several make the operand a pointer, and its size replaces the one found so far:
    // `sizeof(char *)` yields 4 whatever the size of char.
    if (pointer) {
        kind = 14;
        size = 4;
    }
    if (kind > 0) {
        ExprNode *node = SYM_AppendExprSizeof(p.ctx, p.fn, list, kind, size, data);
        if (node != nullptr) {
            node->Aux = typeToken;
        }
    }
    char text[16];
    std::snprintf(text, sizeof text, "%d", size);
    SYM_AppendExprLiteral(p.ctx, p.fn, list, text, TK_NUMBER);
    if (Cur(p) != TK_RPAREN) {
        Error(p, 0, "Missing ')' . ");
        return 0;
    }
    return 1;
}

// Parses an operand without prefix stars, address-of or postfix increment, which ParseUnary adds
// around it. An unexpected token is reported and not consumed.
int ParsePrimary(const Parser &p, RecordLink<ExprNode> *list)
{
    switch (Cur(p)) {
    case TK_IDENTIFIER:
    case TK_this:
        if (!ParseVariable(p, list, false)) {
            return 0;
        }
        return AppendCallsThrough(p, list);
    case TK_NUMBER: case TK_HEXNUMBER: case TK_REAL_NUMBER: case TK_STRING:
        AppendLiteral(p, list);
        Next(p);
        return 1;
    case TK_LPAREN:
        Next(p);
        return ParseParenthesis(p, list);
    case TK_sizeof:
        if (!ParseSizeof(p, list)) {
            return 0;
        }
        Next(p);
        return 1;
    case TK_NOT:
    case TK_TILDA: {
        // C's unary operators: one operand, bound as tightly as a unary minus.
        int op = Cur(p);
        Next(p);
        if (!ParseSigned(p, list)) {
            return 0;
        }
        SYM_AppendExprToken(p.ctx, p.fn, list, op);
        return 1;
    }
    case TK_SINGLEQUOTE: {
        // A character constant becomes a plain number in the list, so nothing later has to treat
        // it specially.
        char text[16];
        std::snprintf(text, sizeof text, "%d", DECL_ReadCharConstant(p.ctx));
        SYM_AppendExprLiteral(p.ctx, p.fn, list, text, TK_NUMBER);
        Next(p);
        return 1;
    }
    case TK_dollar: {
        Next(p);
        LookupResult found = SYM_FindNameNoClass(p.ctx, p.fn, p.stmt, p.ctx->TokenText);
        VariableRecord *var = found.Kind == kFoundVariable ? static_cast<VariableRecord *>(found.Found) : nullptr;
        if (found.Kind == kFoundNothing && p.stmt != nullptr) {
            ScopeRecord *scope = SYM_FindStatementScope(p.stmt);
            if (scope != nullptr) {
                // Added to the statement's scope, so that a later lookup can find the variable
                // instead of declaring it again.
                var = SYM_AddVariable(p.ctx, scope, p.ctx->TokenText, TK_dollar, nullptr, nullptr, nullptr, 0,
                                      kStorageDollar, 0, 0);
            }
            if (var != nullptr) {
                // Declared on first use: 4 bytes of static storage, zero until
                // the script assigns it.
                var->Address = SYM_AllocStorage(p.ctx, 4, true);
                // A zero address means that no storage was obtained; the size is then 0 as well,
                // so the record does not claim bytes it lacks.
                var->StorageSize = var->Address != 0 ? 4 : 0;
            }
        }
        if (var == nullptr && found.Kind == kFoundNothing) {
            // Outside a body there is no scope to declare it in.
            Error(p, 57, "Undeclared variable '%s'", p.ctx->TokenText);
            Next(p);
            return 1;
        }
        ExprNode *node = SYM_AppendExprVariable(p.ctx, p.fn, list, var, TK_DOLLAR_IDENTIFIER);
        if (node != nullptr && var == nullptr) {
            // Reached when the name belongs to something other than a variable. The node stays in
            // the list with an empty link.
            node->Variable = {-1, nullptr};
        }
        Next(p);
        return 1;
    }
    default:
        Error(p, 78, "Invalid operand: '%s'", p.ctx->TokenText);
        return 0;
    }
}

// Takes a run of stars or a single `&`, not a mix, and applies it last: `*p++` becomes p,
// post-increment, STAR_REF, so the increment binds to p and not to what it points to.
int ParseUnary(const Parser &p, RecordLink<ExprNode> *list)
{
    int32_t stars = 0;
    bool address = false;
    if (Cur(p) == TK_STAR) {
        while (Cur(p) == TK_STAR) {
            stars++;
            Next(p);
        }
    } else if (Cur(p) == TK_BITAND) {
        address = true;
        Next(p);
    }
    if (!ParsePrimary(p, list)) {
        return 0;
    }
    // Names handle their own `->` in ParseMemberChain, so this serves operands that end in a call
    // or a parenthesis, such as `get()->x` or `(p)->x`.
    if (Cur(p) == TK_POINTER) {
        Next(p);
        if (!ParseVariable(p, list, true)) {
            return 0;
        }
        SYM_AppendExprToken(p.ctx, p.fn, list, TK_POINTER);
    }
    if (Cur(p) == TK_PLUS_PLUS || Cur(p) == TK_MINUS_MINUS) {
        SYM_AppendExprToken(p.ctx, p.fn, list, Cur(p) == TK_PLUS_PLUS ? TK_POST_PLUS_PLUS : TK_POST_MINUS_MINUS);
        Next(p);
    }
    if (stars > 0) {
        ExprNode *ref = SYM_AppendExprToken(p.ctx, p.fn, list, TK_STAR_REF);
        if (ref != nullptr) {
            // One node stands for the whole run of stars: `**p` becomes p and a single STAR_REF
            // with a count of 2.
            ref->DerefCount = stars;
        }
    } else if (address) {
        SYM_AppendExprToken(p.ctx, p.fn, list, TK_BITAND_ADDRESS);
    }
    return 1;
}

}  // namespace

// Nesting of parenthesised expressions, subscripts and arguments: each level
// is a recursion of the parser (and later of the evaluator), so a script
// cannot nest without bound.
constexpr int kMaxExpressionNesting = 200;
// One count for each thread, so parses on different threads do not use up each other's limit. It
// has to live outside Parser, because each nested EXPR_Parse builds a new one.
thread_local int t_nesting = 0;

// Undoes the count on each way out of EXPR_Parse, error returns included. A missed decrement would
// shrink the limit for later expressions on the thread.
struct NestingGuard {
    NestingGuard() { t_nesting++; }
    ~NestingGuard() { t_nesting--; }
};

// Appends one expression to list, which may already hold nodes, as it does for conditional
// branches. It stops at the first token it cannot use, a comma included, and leaves the check of
// that token to the caller. After a 0 the list may hold part of the expression.
int EXPR_Parse(ScriptContext *ctx, FunctionRecord *fn, StatementNode *stmt, RecordLink<ExprNode> *list)
{
    Parser p{ctx, fn, stmt};
    NestingGuard guard;
    // The guard has already counted this call. With the outermost expression as level 1, 199
    // nested parentheses reach 200 and pass, and one more is refused.
    if (t_nesting > kMaxExpressionNesting) {
        Error(p, 0, "Expression nested too deeply.");
        return 0;
    }
    if (!ParseConditional(p, list)) {
        return 0;
    }
    while (IsAssignment(Cur(p))) {
        int op = Cur(p);
        Next(p);
        if (!ParseConditional(p, list)) {
            return 0;
        }
        if (SYM_AppendExprToken(ctx, fn, list, op) == nullptr) {
            return 0;
        }
    }
    return 1;
}

// The same grammar as EXPR_Parse: nothing here checks that the operands are constant. Note that
// stmt and fn come in the opposite order.
int EXPR_ParseConstant(ScriptContext *ctx, RecordLink<ExprNode> *list, StatementNode *stmt, FunctionRecord *fn)
{
    return EXPR_Parse(ctx, fn, stmt, list);
}

// Starts on the opening parenthesis and, on success, ends after the closing one. For `f(a, b + 1)`
// the marker's Arguments holds the list of a, whose head leads through NextArgument to the list b,
// 1, +. For `f()` the loop does not run and the marker is left as it was.
int EXPR_ParseArguments(ScriptContext *ctx, FunctionRecord *fn, StatementNode *stmt, ExprNode *marker)
{
    static const int32_t kArgumentEnd[] = {TK_COMMA, TK_RPAREN, 0};
    Parser p{ctx, fn, stmt};
    Next(p);
    ExprNode *lastHead = nullptr;
    while (Cur(p) != TK_RPAREN) {
        RecordLink<ExprNode> argument{-1, nullptr};
        // The result is ignored on purpose: a bad argument has been reported, and the skip below
        // looks for the next comma or closing parenthesis so that the remaining arguments are
        // still parsed.
        EXPR_Parse(ctx, fn, stmt, &argument);
        if (argument.At != nullptr) {
            if (lastHead == nullptr) {
                marker->Arguments = argument;
            } else {
                lastHead->NextArgument = argument.At;
            }
            lastHead = argument.At;
        }
        ERR_SkipTo(ctx, kArgumentEnd, nullptr, nullptr);
        if (Cur(p) != TK_COMMA) {
            break;
        }
        Next(p);
    }
    if (Cur(p) != TK_RPAREN) {
        Error(p, 0, "Missing ')'. Procedure did not close its argument list.");
        return 0;
    }
    Next(p);
    return 1;
}
