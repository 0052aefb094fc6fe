/*
 * Parses function bodies, blocks and switch bodies into a tree of statement nodes. The entry
 * points step over the opening token and enter Dispatch, which claims a node for a statement, sets
 * its kind and lets a handler read the rest; branches and loop bodies go through ParseControlled,
 * and braces lead back into Dispatch. The handlers share the scanner state in the context, and a
 * handler that fails leaves the scanner where it stopped, so that Dispatch can go on from there.
 * Nodes are linked to their parent or block before their contents are read, because break, case
 * and default climb those links to find the loop or switch they belong to.
 */
#include "script/stmt_parser.h"

#include <cstring>

namespace {

// Tokens that start the value of a `return` (`~` with it, as C has it).
const int32_t kReturnStartSet[] = {TK_IDENTIFIER, TK_NUMBER,       TK_PLUS,      TK_MINUS,       TK_STAR,
                                   TK_LPAREN,     TK_BITAND,       TK_HEXNUMBER, TK_NOT,         TK_SINGLEQUOTE,
                                   TK_PLUS_PLUS,  TK_MINUS_MINUS,  TK_REAL_NUMBER, TK_dollar,    TK_this,
                                   TK_TILDA,      0};

// Selects what Dispatch accepts and how it answers at the end of the file: case is taken in a
// switch body only, extern and `$` everywhere but there.
enum class Body { kProc, kBlock, kSwitch };

// Where a dispatcher claims its nodes.
struct Place {
    Body body;
    FunctionRecord *fn;
    BlockRecord *block;  // none for the top level of a body
};

int Cur(ScriptContext *ctx) { return ctx->Token; }
void Next(ScriptContext *ctx) { LEX_NextToken(ctx); }

// A statement without its record cannot be compiled, and its reader would
// stay on the same token: the compile ends here, with this one message (none
// when the full pool has already said so).
void StatementNotMade(ScriptContext *ctx)
{
    ERR_Error(ctx, 0, "Too many statements.");
    ERR_StopCompile(ctx);
}

// Without a block the node goes to the function's own statement list. A null answer has already
// been reported and has stopped the compile, so callers just return.
StatementNode *Claim(ScriptContext *ctx, const Place &at, uint16_t kind)
{
    StatementNode *node = at.block != nullptr ? SYM_AddBlockStatement(ctx, at.block)
                                              : SYM_AddStatement(ctx, at.fn, SYM_FunctionStatementList(at.fn));
    if (node == nullptr) {
        StatementNotMade(ctx);
        return nullptr;
    }
    node->Kind = kind;
    return node;
}

// A pool that is full answers no record; the compile reports it and stops
// parsing the body (the error count keeps main from running).
StatementNode *ClaimChild(ScriptContext *ctx, StatementNode *parent, uint16_t kind)
{
    StatementNode *node = SYM_AddChildStatement(ctx, parent);
    if (node == nullptr) {
        StatementNotMade(ctx);
        return nullptr;
    }
    node->Kind = kind;
    return node;
}

// Consumes the expected token, or reports the message and answers false.
bool Expect(ScriptContext *ctx, int32_t token, int32_t number, const char *message)
{
    // On a mismatch the token stays current, so whoever goes on parsing sees it again.
    if (Cur(ctx) != token) {
        ERR_Error(ctx, number, "%s", message);
        return false;
    }
    Next(ctx);
    return true;
}

int ParseIf(ScriptContext *ctx, FunctionRecord *fn, StatementNode *node);
int ParseFor(ScriptContext *ctx, FunctionRecord *fn, StatementNode *node);
int ParseWhile(ScriptContext *ctx, FunctionRecord *fn, StatementNode *node);
int ParseDo(ScriptContext *ctx, FunctionRecord *fn, StatementNode *node);
int ParseSwitch(ScriptContext *ctx, FunctionRecord *fn, StatementNode *node);
int ParseBreakOrContinue(ScriptContext *ctx, StatementNode *node);
int ParseGoto(ScriptContext *ctx, StatementNode *node);
int ParseDefault(ScriptContext *ctx, StatementNode *node);
int ParseCase(ScriptContext *ctx, FunctionRecord *fn, BlockRecord *block);
int Dispatch(ScriptContext *ctx, const Place &at);

int ParseControl(ScriptContext *ctx, FunctionRecord *fn, StatementNode *node)
{
    switch (node->Kind) {
    case STMT_IF:
        return ParseIf(ctx, fn, node);
    case STMT_FOR:
        return ParseFor(ctx, fn, node);
    case STMT_WHILE:
        return ParseWhile(ctx, fn, node);
    case STMT_DO:
        return ParseDo(ctx, fn, node);
    // Both callers pass a kind that came from one of the five control tokens, so what is left here
    // is STMT_SWITCH.
    default:
        return ParseSwitch(ctx, fn, node);
    }
}

uint16_t ControlKind(int token)
{
    switch (token) {
    case TK_if:
        return STMT_IF;
    case TK_for:
        return STMT_FOR;
    case TK_while:
        return STMT_WHILE;
    case TK_do:
        return STMT_DO;
    case TK_switch:
        return STMT_SWITCH;
    default:
        // Not reached by the present callers, which ask only for tokens they have already matched
        // as control keywords.
        return 0xFFFF;
    }
}

// Nesting of statements and blocks: each level is a recursion of the parser
// and of the interpreter, so a script cannot nest without bound.
constexpr int kMaxStatementNesting = 200;
// Kept per thread, so compiles running on different threads do not add to each other's depth.
thread_local int t_nesting = 0;

// The destructor takes the level back on every way out of a handler, the error returns included.
// ParseControlled and ParseBraceBlock each hold one, so `if (a) { }` costs two levels, and 100
// such statements inside each other reach the limit of 200.
struct NestingGuard {
    NestingGuard() { t_nesting++; }
    ~NestingGuard() { t_nesting--; }
    bool TooDeep(ScriptContext *ctx) const
    {
        // The constructor has already counted the level being entered, so level 200 still passes
        // and 201 is refused.
        if (t_nesting <= kMaxStatementNesting) {
            return false;
        }
        ERR_Error(ctx, 0, "Statements nested too deeply.");
        return true;
    }
};

// A `{ }` statement: the node gets its block, whose statements follow.
int ParseBraceBlock(ScriptContext *ctx, FunctionRecord *fn, StatementNode *node)
{
    NestingGuard guard;
    if (guard.TooDeep(ctx)) {
        return 0;
    }
    BlockRecord *block = SYM_AddBlock(ctx, node);
    if (block == nullptr) {
        ERR_Error(ctx, 0, "Too many blocks.");
        return 0;
    }
    if (!BLOCK_ParseStatement(ctx, fn, block)) {
        return 0;
    }
    // A block that runs into the end of the file also comes back from Dispatch with 1, and this
    // check is what reports its missing brace.
    return Expect(ctx, TK_RSECONDBRACKET, 0, "Missing '}'") ? 1 : 0;
}

// Which statement owns a branch or body, for its refusal message.
enum class Owner { kIf, kFor, kWhile, kDo };

// The branch of if/else or the body of a loop: one statement, a child of the
// controlling node.
int ParseControlled(ScriptContext *ctx, FunctionRecord *fn, StatementNode *parent, Owner owner)
{
    NestingGuard guard;
    if (guard.TooDeep(ctx)) {
        return 0;
    }
    int t = Cur(ctx);
    // The child is claimed before the token is looked at, with a kind that the cases below replace
    // where needed. A lone `;` keeps it as an expression statement without an expression, so
    // `while (a);` still has a body node.
    StatementNode *child = ClaimChild(ctx, parent, STMT_EXPRESSION);
    if (child == nullptr) {
        return 0;
    }
    switch (t) {
    case TK_SEMICOLON:
        Next(ctx);
        return 1;
    case TK_IDENTIFIER:
    case TK_STAR:
    case TK_LPAREN:
    case TK_PLUS_PLUS:
    case TK_MINUS_MINUS:
        if (!EXPR_Parse(ctx, fn, child, &child->Expression)) {
            return 0;
        }
        return Expect(ctx, TK_SEMICOLON, 0, t == TK_IDENTIFIER ? "Missing ';'" : "Missing ';'.") ? 1 : 0;
    case TK_if:
    case TK_for:
    case TK_while:
    case TK_do:
    case TK_switch:
        child->Kind = ControlKind(t);
        return ParseControl(ctx, fn, child);
    case TK_LSECONDBRACKET:
        child->Kind = STMT_BLOCK;
        return ParseBraceBlock(ctx, fn, child);
    case TK_return:
        // The kind is not set here because STMT_ParseReturn sets it itself.
        return STMT_ParseReturn(ctx, fn, child);
    case TK_break:
        child->Kind = STMT_BREAK;
        return ParseBreakOrContinue(ctx, child);
    case TK_continue:
        child->Kind = STMT_CONTINUE;
        return ParseBreakOrContinue(ctx, child);
    case TK_goto:
        // A goto is taken as the branch of an if only; as a loop body it falls through to the
        // misuse message.
        if (owner == Owner::kIf) {
            child->Kind = STMT_GOTO;
            return ParseGoto(ctx, child);
        }
        break;
    default:
        break;
    }
    // The refused token is not consumed. After `if (a) int b;` the message is given, and Dispatch
    // then finds `int` and reads it as a declaration of its own.
    switch (owner) {
    case Owner::kIf:
        ERR_Error(ctx, 0, "Syntax error in 'if' statement.");
        break;
    case Owner::kFor:
        ERR_Error(ctx, 69, "Misuse of '%s' in 'for' statement.", ctx->TokenText);
        break;
    case Owner::kWhile:
        ERR_Error(ctx, 70, "Misuse of '%s' in 'while' statement.", ctx->TokenText);
        break;
    case Owner::kDo:
        ERR_Error(ctx, 71, "Misuse of '%s' in 'do' statement.", ctx->TokenText);
        break;
    }
    return 0;
}

// `( expression )` after if, while (also the one of do) and switch: the
// expression goes to the node. False after reporting what is missing.
bool ParseParenthesised(ScriptContext *ctx, FunctionRecord *fn, StatementNode *node, const char *word)
{
    if (Cur(ctx) != TK_LPAREN) {
        ERR_Error(ctx, 0, "Missing '(' in '%s' statement.", word);
        return false;
    }
    Next(ctx);
    if (!EXPR_Parse(ctx, fn, node, &node->Expression)) {
        return false;
    }
    if (Cur(ctx) != TK_RPAREN) {
        ERR_Error(ctx, 0, "Missing ')' in '%s' statement.", word);
        return false;
    }
    Next(ctx);
    return true;
}

int ParseIf(ScriptContext *ctx, FunctionRecord *fn, StatementNode *node)
{
    Next(ctx);
    if (!ParseParenthesised(ctx, fn, node, "if") || !ParseControlled(ctx, fn, node, Owner::kIf)) {
        return 0;
    }
    // The else is looked for as soon as the branch is complete, so it goes to the innermost if: in
    // `if (a) if (b) ++x; else ++y;` the inner call sees it first. The else branch becomes the
    // second child of the node.
    if (Cur(ctx) != TK_else) {
        return 1;
    }
    Next(ctx);
    return ParseControlled(ctx, fn, node, Owner::kIf);
}

// One part of a for header: comma-separated expressions into the part node's
// single child. A refused expression ends the part at once (the next part
// starts on the token it stopped at).
bool ParseForPart(ScriptContext *ctx, FunctionRecord *fn, StatementNode *part, bool readFirst)
{
    StatementNode *child = ClaimChild(ctx, part, STMT_EXPRESSION);
    if (child == nullptr) {
        return false;
    }
    // The first part is entered on the `(`, which must be stepped over. The later parts start
    // right on their first token, since the `;` before them has been consumed.
    if (readFirst) {
        Next(ctx);
    }
    for (;;) {
        if (!EXPR_Parse(ctx, fn, child, &child->Expression)) {
            return false;
        }
        // Any token other than a comma ends the part and is left for ParseFor to check.
        if (Cur(ctx) != TK_COMMA) {
            return true;
        }
        Next(ctx);
    }
}

// The children of a for node are told apart by their order: start, condition, step and then the
// body, which ParseControlled adds as the fourth. The three parts are claimed before any is read,
// so a part that fails to parse still holds its place.
int ParseFor(ScriptContext *ctx, FunctionRecord *fn, StatementNode *node)
{
    StatementNode *init = ClaimChild(ctx, node, STMT_EXPRESSION);
    StatementNode *condition = ClaimChild(ctx, node, STMT_EXPRESSION);
    StatementNode *step = ClaimChild(ctx, node, STMT_EXPRESSION);
    if (init == nullptr || condition == nullptr || step == nullptr) {
        return 0;
    }
    Next(ctx);
    if (Cur(ctx) != TK_LPAREN) {
        ERR_Error(ctx, 0, "Missing '(' in 'for' statement.");
        return 0;
    }
    // The `;` is demanded only after a part that was read to its end; a refused expression should
    // not bring a second message about its separator.
    if (ParseForPart(ctx, fn, init, true)) {
        Expect(ctx, TK_SEMICOLON, 0, "Missing ';' in 'for' statement.");
    }
    if (ParseForPart(ctx, fn, condition, false)) {
        Expect(ctx, TK_SEMICOLON, 0, "Missing ';' in 'for' statement.");
    }
    // The answer is not needed: if the step was cut short, the check for `)` decides whether the
    // body can be read.
    ParseForPart(ctx, fn, step, false);
    if (!Expect(ctx, TK_RPAREN, 0, "Missing ')' in 'for' statement.")) {
        return 0;
    }
    return ParseControlled(ctx, fn, node, Owner::kFor);
}

int ParseWhile(ScriptContext *ctx, FunctionRecord *fn, StatementNode *node)
{
    Next(ctx);
    if (!ParseParenthesised(ctx, fn, node, "while")) {
        return 0;
    }
    return ParseControlled(ctx, fn, node, Owner::kWhile);
}

// The body becomes the child and the condition goes into the node's own expression, the same
// layout as for while, although the source has them the other way round.
int ParseDo(ScriptContext *ctx, FunctionRecord *fn, StatementNode *node)
{
    Next(ctx);
    if (!ParseControlled(ctx, fn, node, Owner::kDo)) {
        return 0;
    }
    if (Cur(ctx) == TK_while) {
        Next(ctx);
    } else {
        // Parsing goes on at the parenthesis, so a forgotten `while` costs one message and the
        // condition is still read.
        ERR_Error(ctx, 0, "Missing 'while' in 'do' statement.");
    }
    if (!ParseParenthesised(ctx, fn, node, "while")) {
        return 0;
    }
    return Expect(ctx, TK_SEMICOLON, 0, "Missing ';'.") ? 1 : 0;
}

int ParseSwitch(ScriptContext *ctx, FunctionRecord *fn, StatementNode *node)
{
    Next(ctx);
    if (!ParseParenthesised(ctx, fn, node, "switch")) {
        return 0;
    }
    if (Cur(ctx) != TK_LSECONDBRACKET) {
        ERR_Error(ctx, 0, "Missing '{' in 'switch' statement.");
        return 0;
    }
    // The block has to hang on the switch node before the body is read: a case inside finds its
    // switch by going from its block to the block's parent statement. The current token is still
    // the `{` here, and STMT_ParseSwitchBody steps over it.
    BlockRecord *block = SYM_AddBlock(ctx, node);
    if (block == nullptr) {
        ERR_Error(ctx, 0, "Too many blocks.");
        return 0;
    }
    int ok = STMT_ParseSwitchBody(ctx, fn, block);
    if (Cur(ctx) == TK_RSECONDBRACKET) {
        Next(ctx);
    }
    return ok;
}

// `break` or `continue` (the node has its kind). Away from a loop the error
// is reported and the statement is still consumed, so the dispatcher moves on.
int ParseBreakOrContinue(ScriptContext *ctx, StatementNode *node)
{
    bool isBreak = node->Kind == STMT_BREAK;
    // A continue looks past an enclosing switch to the loop around it, while a break is satisfied
    // by either. The search may start at the node itself, since its own kind is neither a loop nor
    // a switch.
    bool found = isBreak ? FindLoopOrSwitchFrom(node) != nullptr : FindLoopFrom(node) != nullptr;
    if (!found) {
        if (isBreak) {
            ERR_Error(ctx, 67,
                      "Invalid use of 'break'. It must be used in for/do/while loops or in 'switch' statements.");
        } else {
            ERR_Error(ctx, 66, "Invalid use of 'continue'. It must be used in for/do/while loops.");
        }
    }
    Next(ctx);
    if (Cur(ctx) != TK_SEMICOLON) {
        // When the statement is misplaced that has been reported already, so a missing `;` is not
        // reported on top of it.
        if (found) {
            ERR_Error(ctx, 0, "Missing ';' .");
        }
        return 0;
    }
    Next(ctx);
    return found ? 1 : 0;
}

int ParseGoto(ScriptContext *ctx, StatementNode *node)
{
    Next(ctx);
    if (Cur(ctx) != TK_IDENTIFIER) {
        ERR_Error(ctx, 75, "goto: target label expected.");
        return 0;
    }
    Next(ctx);
    return Expect(ctx, TK_SEMICOLON, 76, "Missing ';'.") ? 1 : 0;
}

// A default away from a switch is reported but still read with its colon. Inside a nested block of
// a switch it is accepted, because the search climbs through the blocks.
int ParseDefault(ScriptContext *ctx, StatementNode *node)
{
    if (FindEnclosingSwitch(node) == nullptr) {
        ERR_Error(ctx, 68, "Invalid use of 'default'. It must be used in 'switch' statement.");
    }
    Next(ctx);
    return Expect(ctx, TK_COLON, 0, "Missing ':' ") ? 1 : 0;
}

// The statements after the colon do not become children of the case; they follow it in the same
// block. `case 1: ++x; break;` leaves three nodes in a row: the case, the expression and the
// break.
int ParseCase(ScriptContext *ctx, FunctionRecord *fn, BlockRecord *block)
{
    StatementNode *node = SYM_AddBlockStatement(ctx, block);
    if (node == nullptr) {
        StatementNotMade(ctx);
        return 0;
    }
    node->Kind = STMT_CASE;
    if (FindEnclosingSwitch(node) == nullptr) {
        ERR_Error(ctx, 68, "Invalid use of 'case'. It must be used in 'switch' statement.");
    }
    Next(ctx);
    if (!EXPR_Parse(ctx, fn, node, &node->Expression)) {
        return 0;
    }
    return Expect(ctx, TK_COLON, 0, "Missing ':' in 'case' statement.") ? 1 : 0;
}

// Lists keywords only. A type name that the scanner delivers as an identifier is tried as a
// declaration in the TK_IDENTIFIER case of Dispatch.
bool IsDeclarationKeyword(int t)
{
    switch (t) {
    case TK_typedef: case TK_struct: case TK_class: case TK_union: case TK_enum: case TK_INT16: case TK_UINT16:
    case TK_INT32: case TK_UINT32: case TK_INT64: case TK_UINT64: case TK_float: case TK_double:
    case TK_longdouble: case TK_char: case TK_static: case TK_unsigned: case TK_long: case TK_int: case TK_short:
    case TK_void: case TK_const: case TK_volatile: case TK_register: case TK_auto: case TK_UCHAR: case TK_INT8:
    case TK_UINT8: case TK_INT128: case TK_UINT128: case TK_INT256: case TK_UINT256: case TK_INT4: case TK_UINT4:
    case TK_inline:
        return true;
    default:
        return false;
    }
}

// Where the scanner stands: a handler that answers without moving from it
// must not be called again on the same token.
struct Mark {
    const char *scan;
    int32_t line;
    int32_t token;
};

Mark Here(const ScriptContext *ctx) { return {ctx->Scan, ctx->LineNumber, ctx->Token}; }
bool Same(const Mark &a, const Mark &b) { return a.scan == b.scan && a.line == b.line && a.token == b.token; }

// Resynchronises after an unexpected token; false at the end of the file.
bool Resync(ScriptContext *ctx, const int32_t *set)
{
    Mark before = Here(ctx);
    ERR_SkipTo(ctx, set, set == kStatementStartSet ? kRightBraceSet : kEndOfFileSet, nullptr);
    // If the skip did not move, the token is reported and stepped over; otherwise Dispatch would
    // meet it again without end. A `}` is left alone because it closes the body that Dispatch is
    // reading.
    if (Same(before, Here(ctx)) && Cur(ctx) != TK_END_OF_FILE && Cur(ctx) != TK_RSECONDBRACKET) {
        // The token is in the set but no handler here takes it.
        ERR_Error(ctx, 39, "Unexpected symbol: '%s'", ctx->TokenText);
        Next(ctx);
    }
    return Cur(ctx) != TK_END_OF_FILE;
}

// Dispatch reads three answers from this: negative when the text was not taken as a declaration, 0
// when one was refused, and positive when it was read.
int LocalDeclaration(ScriptContext *ctx, const Place &at)
{
    return at.block != nullptr ? BLOCK_ParseLocalDeclaration(ctx, at.fn, at.block)
                               : PROC_ParseLocalDeclaration(ctx, at.fn);
}

// The parameter `first` is the token the statement began with. It has to be handed in, as
// ctx->Token has moved on by the time the `;` is checked.
int ExpressionStatement(ScriptContext *ctx, const Place &at, int first)
{
    StatementNode *node = Claim(ctx, at, STMT_EXPRESSION);
    if (node == nullptr) {
        return 0;
    }
    // The result is not looked at: whether the expression was accepted or not, the statement ends
    // with the check for its `;`.
    EXPR_Parse(ctx, at.fn, node, &node->Expression);
    if (first == TK_IDENTIFIER) {
        Expect(ctx, TK_SEMICOLON, 0, "Missing ';'");
    } else if (at.body == Body::kProc) {
        if (Cur(ctx) == TK_SEMICOLON) {
            Next(ctx);
        } else {
            ERR_Error(ctx, 3, "Missing ';' before %s", ctx->TokenText);
        }
    } else if (Cur(ctx) == TK_SEMICOLON) {
        Next(ctx);
    }
    return 1;
}

// The `$` variable statement: the `$` must touch its name on the same line.
int DollarStatement(ScriptContext *ctx, const Place &at)
{
    int32_t line = ctx->LineNumber;
    Next(ctx);
    // The token after `$` must come from the same line and have no blanks before it; otherwise the
    // scanner skips to the next start of a declaration, and 0 then means that the file ended.
    if (ctx->LineNumber != line || ctx->Blanks[0] != 0) {
        return Resync(ctx, kDeclarationStartSet) ? 1 : 0;
    }
    // At the top level the variable gets a statement node and the function's body scope. In a
    // block the node stays null, and the block and its local scope are handed over instead.
    StatementNode *node = at.block == nullptr ? Claim(ctx, at, STMT_EXPRESSION) : nullptr;
    ScopeRecord *scope = at.block != nullptr ? &at.block->Locals : SYM_FunctionBodyScope(at.fn);
    DECL_ParseDollarVariable(ctx, scope, node, at.fn, at.block);
    return 1;
}

// The statements of one body, block or switch body, until `}`.
int Dispatch(ScriptContext *ctx, const Place &at)
{
    bool proc = at.body == Body::kProc;
    for (;;) {
        int t = Cur(ctx);
        // Remembered before a handler runs, so that afterwards one that did not move can be told
        // from one that consumed something.
        Mark before = Here(ctx);
        switch (t) {
        case TK_RSECONDBRACKET:
            // The brace is left current for the caller, which knows whether it closes a function,
            // a block or a switch.
            return 1;
        case TK_END_OF_FILE:
            return proc ? 0 : 1;
        case TK_SEMICOLON:
            Next(ctx);
            continue;
        case TK_ENDOFSTRING:
            LEX_ReadLine(ctx);
            Next(ctx);
            continue;
        case TK_SINGLELINECOMMENT:
            // There is no Next after the skip, so the helper has to leave a new token current
            // itself; the block comment case below relies on the same.
            LEX_SkipLineComment(ctx);
            continue;
        case TK_BLOCKCOMMENTBEGIN:
            if (!LEX_SkipBlockComment(ctx) && Cur(ctx) == TK_END_OF_FILE) {
                return 0;
            }
            continue;
        case TK_IDENTIFIER: {
            int declared = LocalDeclaration(ctx, at);
            // A name that does not start a declaration starts an expression, so the declaration
            // has to be tried first. If a refused declaration consumed nothing, Resync has to move
            // the scanner.
            if (declared < 0 && Cur(ctx) == TK_IDENTIFIER) {
                ExpressionStatement(ctx, at, TK_IDENTIFIER);
            } else if (declared == 0 && Same(before, Here(ctx))) {
                Resync(ctx, kStatementStartSet);
            }
            continue;
        }
        case TK_STAR:
        case TK_LPAREN:
        case TK_PLUS_PLUS:
        case TK_MINUS_MINUS:
            ExpressionStatement(ctx, at, t);
            continue;
        case TK_if:
        case TK_for:
        case TK_while:
        case TK_do:
        case TK_switch: {
            // The node gets its kind before its body is parsed; a break inside could not recognise
            // the loop or switch otherwise.
            StatementNode *node = Claim(ctx, at, ControlKind(t));
            if (node == nullptr) {
                return 0;
            }
            ParseControl(ctx, at.fn, node);
            continue;
        }
        case TK_LSECONDBRACKET: {
            StatementNode *node = Claim(ctx, at, STMT_BLOCK);
            if (node == nullptr) {
                return 0;
            }
            ParseBraceBlock(ctx, at.fn, node);
            continue;
        }
        case TK_goto: {
            StatementNode *node = Claim(ctx, at, STMT_GOTO);
            if (node == nullptr) {
                return 0;
            }
            ParseGoto(ctx, node);
            continue;
        }
        case TK_return: {
            StatementNode *node = Claim(ctx, at, STMT_RETURN);
            if (node == nullptr) {
                return 0;
            }
            STMT_ParseReturn(ctx, at.fn, node);
            continue;
        }
        case TK_continue:
        case TK_break:
        case TK_default:
            // At the top level of a function no loop or switch can be around the statement, as
            // their bodies are read by ParseControlled or by a Dispatch with another Body. The
            // error is therefore certain, and no node is claimed.
            if (proc) {
                if (t == TK_continue) {
                    ERR_Error(ctx, 71, "Invalid use of 'continue'. It must be used in for/do/while loops.");
                } else if (t == TK_break) {
                    ERR_Error(ctx, 72, "Invalid use of 'break'. It must be used in for/do/while loops or in "
                                       "'switch' statements.");
                } else {
                    ERR_Error(ctx, 73, "Invalid use of 'default'. It must be used in 'switch' statement.");
                }
                Next(ctx);
                Expect(ctx, TK_SEMICOLON, 74, "Missing ';'");
            } else {
                // In a block or switch body the handler has to climb the tree to find out whether
                // the statement is allowed, and for that it needs a claimed node.
                StatementNode *node =
                    Claim(ctx, at, t == TK_continue ? STMT_CONTINUE : t == TK_break ? STMT_BREAK : STMT_DEFAULT);
                if (node == nullptr) {
                    return 0;
                }
                if (t == TK_default) {
                    ParseDefault(ctx, node);
                } else {
                    ParseBreakOrContinue(ctx, node);
                }
            }
            continue;
        case TK_case:
            // Elsewhere a case is an unexpected token and is left to Resync.
            if (at.body == Body::kSwitch) {
                ParseCase(ctx, at.fn, at.block);
                continue;
            }
            break;
        case TK_extern:
            if (at.body != Body::kSwitch) {
                FILE_ParseExtern(ctx);
                if (Same(before, Here(ctx))) {
                    Resync(ctx, kStatementStartSet);
                }
                continue;
            }
            break;
        case TK_dollar:
            if (at.body != Body::kSwitch) {
                if (!DollarStatement(ctx, at)) {
                    return proc ? 0 : 1;
                }
                continue;
            }
            break;
        default:
            // In a switch body const and auto are not taken as the start of a declaration; they go
            // on to Resync.
            if (IsDeclarationKeyword(t) && !(at.body == Body::kSwitch && (t == TK_const || t == TK_auto))) {
                int declared = LocalDeclaration(ctx, at);
                if (declared >= 0 && Same(before, Here(ctx))) {
                    Resync(ctx, kStatementStartSet);
                } else if (declared < 0 && Same(before, Here(ctx))) {
                    // A declaration this body has no handler for: skipped to its end.
                    ERR_SkipTo(ctx, kStatementStartSet, kRightBraceSet, nullptr);
                    if (Same(before, Here(ctx))) {
                        ERR_Error(ctx, 39, "Unexpected symbol: '%s'", ctx->TokenText);
                        Next(ctx);
                    }
                }
                continue;
            }
            break;
        }
        // Reached for tokens that no case accepted. When the skip runs into the end of the file,
        // the answer is the same as in the TK_END_OF_FILE case.
        if (!Resync(ctx, kStatementStartSet)) {
            return proc ? 0 : 1;
        }
    }
}

// Tests the node itself, then climbs through its parent statement, and where that finds nothing
// through the block it stands in to the statement owning that block. For the break in `while (a) {
// if (b) break; }` the way is the if, the brace statement, then the while.
StatementNode *SearchFrom(StatementNode *node, bool (*accept)(uint16_t))
{
    if (node == nullptr) {
        return nullptr;
    }
    if (accept(node->Kind)) {
        return node;
    }
    StatementNode *found = SearchFrom(node->Parent.At, accept);
    if (found == nullptr && node->OwnerBlock.At != nullptr) {
        found = SearchFrom(node->OwnerBlock.At->Parent.At, accept);
    }
    return found;
}

bool IsLoop(uint16_t kind) { return kind == STMT_WHILE || kind == STMT_DO || kind == STMT_FOR; }
bool IsLoopOrSwitch(uint16_t kind) { return IsLoop(kind) || kind == STMT_SWITCH; }
bool IsSwitch(uint16_t kind) { return kind == STMT_SWITCH; }

// Like SearchFrom but without testing the starting node. Asked from a switch nested in another, it
// answers the outer one, where SearchFrom would answer the inner switch itself.
StatementNode *SearchEnclosing(StatementNode *node, bool (*accept)(uint16_t))
{
    if (node == nullptr) {
        return nullptr;
    }
    StatementNode *found = SearchFrom(node->Parent.At, accept);
    if (found == nullptr && node->OwnerBlock.At != nullptr) {
        found = SearchFrom(node->OwnerBlock.At->Parent.At, accept);
    }
    return found;
}

}  // namespace

// Entered on the token before the first statement, which is dropped. An answer of 1 leaves the
// closing `}` current; 0 means that the file ended first or that a statement node could not be
// claimed.
int PROC_ParseStatement(ScriptContext *ctx, FunctionRecord *fn)
{
    Next(ctx);
    return Dispatch(ctx, Place{Body::kProc, fn, nullptr});
}

int BLOCK_ParseStatement(ScriptContext *ctx, FunctionRecord *fn, BlockRecord *block)
{
    Next(ctx);
    return Dispatch(ctx, Place{Body::kBlock, fn, block});
}

// Called on the `{` of the switch. The caller consumes the closing brace.
int STMT_ParseSwitchBody(ScriptContext *ctx, FunctionRecord *fn, BlockRecord *block)
{
    Next(ctx);
    return Dispatch(ctx, Place{Body::kSwitch, fn, block});
}

int STMT_ParseReturn(ScriptContext *ctx, FunctionRecord *fn, StatementNode *node)
{
    // Set here because ParseControlled passes a node that is still marked as an expression.
    node->Kind = STMT_RETURN;
    Next(ctx);
    // For a plain `return;` the set does not match, EXPR_Parse is not called and the node's
    // expression stays as it was claimed. Any other token outside the set ends up as a missing
    // `;`.
    if (TokenInSet(ctx, kReturnStartSet) && !EXPR_Parse(ctx, fn, node, &node->Expression)) {
        return 0;
    }
    return Expect(ctx, TK_SEMICOLON, 59, "Missing ';'") ? 1 : 0;
}

StatementNode *FindLoopFrom(StatementNode *node) { return SearchFrom(node, IsLoop); }
StatementNode *FindLoopOrSwitchFrom(StatementNode *node) { return SearchFrom(node, IsLoopOrSwitch); }
StatementNode *FindSwitchFrom(StatementNode *node) { return SearchFrom(node, IsSwitch); }
// A switch is accepted here as well as a loop, so the answer can be a STMT_SWITCH node.
// FindLoopFrom is the search that passes over switches.
StatementNode *FindEnclosingLoop(StatementNode *node) { return SearchEnclosing(node, IsLoopOrSwitch); }
StatementNode *FindEnclosingSwitch(StatementNode *node) { return SearchEnclosing(node, IsSwitch); }
