// Stand-ins for the expression parser, statement parser and interpreter until
// they are built: a small constant-and-assignment expression language, bodies
// made of declarations, blocks, expression statements and `return`, and a
// main that runs its expression statements. Each replacement removes its
// stand-in from this file.
#include <cstdlib>
#include <cstring>

#include "core/platform/text.h"
#include "script/script_compiler.h"

namespace {

int ParseAssignment(ScriptContext *ctx, FunctionRecord *fn, StatementNode *stmt, RecordLink<ExprNode> *head);

int ParsePrimary(ScriptContext *ctx, FunctionRecord *fn, StatementNode *stmt, RecordLink<ExprNode> *head)
{
    switch (ctx->Token) {
    case TK_NUMBER:
    case TK_HEXNUMBER:
    case TK_REAL_NUMBER:
        SYM_AppendExprLiteral(ctx, fn, head, ctx->TokenText, ctx->Token);
        LEX_NextToken(ctx);
        return 1;
    case TK_STRING:
        SYM_AppendExprName(ctx, fn, head, ctx->TokenText, TK_STRING);
        LEX_NextToken(ctx);
        return 1;
    case TK_SINGLEQUOTE: {
        int32_t value = DECL_ReadCharConstant(ctx);
        char text[16];
        std::snprintf(text, sizeof text, "%d", static_cast<int>(value & 0xFF));
        SYM_AppendExprLiteral(ctx, fn, head, text, TK_NUMBER);
        LEX_NextToken(ctx);
        return 1;
    }
    case TK_LPAREN:
        LEX_NextToken(ctx);
        if (!ParseAssignment(ctx, fn, stmt, head))
            return 0;
        if (ctx->Token != TK_RPAREN)
            return ERR_Error(ctx, 0, "Missing ')'.");
        LEX_NextToken(ctx);
        return 1;
    case TK_IDENTIFIER: {
        LookupResult r = SYM_FindName(ctx, fn, stmt, ctx->TokenText);
        if (r.Kind == kFoundEnumConstant) {
            char text[16];
            std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<EnumConstant *>(r.Found)->Value));
            SYM_AppendExprLiteral(ctx, fn, head, text, TK_NUMBER);
        } else if (r.Kind == kFoundVariable) {
            SYM_AppendExprVariable(ctx, fn, head, static_cast<VariableRecord *>(r.Found), TK_IDENTIFIER);
        } else {
            return ERR_Error(ctx, 0, "Undefined symbol '%s'", ctx->TokenText);
        }
        LEX_NextToken(ctx);
        return 1;
    }
    default:
        return ERR_Error(ctx, 0, "Invalid operand '%s'", ctx->TokenText);
    }
}

int ParseUnary(ScriptContext *ctx, FunctionRecord *fn, StatementNode *stmt, RecordLink<ExprNode> *head)
{
    if (ctx->Token == TK_MINUS) {
        LEX_NextToken(ctx);
        if (!ParseUnary(ctx, fn, stmt, head))
            return 0;
        SYM_AppendExprToken(ctx, fn, head, TK_UNARYMINUS);
        return 1;
    }
    if (ctx->Token == TK_PLUS)
        LEX_NextToken(ctx);
    return ParsePrimary(ctx, fn, stmt, head);
}

int ParseTerm(ScriptContext *ctx, FunctionRecord *fn, StatementNode *stmt, RecordLink<ExprNode> *head)
{
    if (!ParseUnary(ctx, fn, stmt, head))
        return 0;
    while (ctx->Token == TK_STAR || ctx->Token == TK_SLASH) {
        int32_t op = ctx->Token;
        LEX_NextToken(ctx);
        if (!ParseUnary(ctx, fn, stmt, head))
            return 0;
        SYM_AppendExprToken(ctx, fn, head, op);
    }
    return 1;
}

int ParseAdditive(ScriptContext *ctx, FunctionRecord *fn, StatementNode *stmt, RecordLink<ExprNode> *head)
{
    if (!ParseTerm(ctx, fn, stmt, head))
        return 0;
    while (ctx->Token == TK_PLUS || ctx->Token == TK_MINUS) {
        int32_t op = ctx->Token;
        LEX_NextToken(ctx);
        if (!ParseTerm(ctx, fn, stmt, head))
            return 0;
        SYM_AppendExprToken(ctx, fn, head, op);
    }
    return 1;
}

int ParseAssignment(ScriptContext *ctx, FunctionRecord *fn, StatementNode *stmt, RecordLink<ExprNode> *head)
{
    if (!ParseAdditive(ctx, fn, stmt, head))
        return 0;
    while (ctx->Token == TK_ASSIGN) {
        LEX_NextToken(ctx);
        if (!ParseAdditive(ctx, fn, stmt, head))
            return 0;
        SYM_AppendExprToken(ctx, fn, head, TK_ASSIGN);
    }
    return 1;
}

struct Operand {
    int32_t value;
    VariableRecord *var;
    const char *text;  // a string
};

int32_t ReadVariable(ScriptContext *ctx, const VariableRecord *var)
{
    uint32_t size = var->StorageSize > 4 ? 4u : static_cast<uint32_t>(var->StorageSize);
    uint8_t *bytes = SYM_StorageBytes(ctx, var->Address, size);
    uint32_t v = 0;
    for (uint32_t i = 0; bytes && i < size; ++i)
        v |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    return static_cast<int32_t>(v);
}

void WriteVariable(ScriptContext *ctx, const VariableRecord *var, int32_t value)
{
    uint32_t size = var->StorageSize > 4 ? 4u : static_cast<uint32_t>(var->StorageSize);
    uint8_t *bytes = SYM_StorageBytes(ctx, var->Address, size);
    for (uint32_t i = 0; bytes && i < size; ++i)
        bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

int32_t ValueOf(ScriptContext *ctx, const Operand &o)
{
    return o.var ? ReadVariable(ctx, o.var) : o.value;
}

} // namespace

int EXPR_Parse(ScriptContext *ctx, FunctionRecord *fn, StatementNode *stmt, RecordLink<ExprNode> *head)
{
    int ok = ParseAssignment(ctx, fn, stmt, head);
    if (stmt && stmt->Expression.Index < 0 && stmt->Expression.At)
        stmt->Expression.Index = stmt->Expression.At->Index;
    return ok;
}

int EXPR_ParseConstant(ScriptContext *ctx, RecordLink<ExprNode> *head, StatementNode *stmt, FunctionRecord *fn)
{
    return EXPR_Parse(ctx, fn, stmt, head);
}

int RUN_Evaluate(ScriptContext *ctx, ExprNode *first, ExprNode *result)
{
    Operand stack[32];
    int top = -1;
    for (ExprNode *n = first; n; n = n->NextNode.At) {
        if (n->Token == TK_NUMBER || n->Token == TK_HEXNUMBER || n->Token == TK_REAL_NUMBER) {
            if (top >= 31)
                return 0;
            uint32_t v = 0;
            std::memcpy(&v, n->Value, sizeof v);
            stack[++top] = Operand{static_cast<int32_t>(v), nullptr, nullptr};
        } else if (n->Token == TK_STRING) {
            if (top >= 31)
                return 0;
            stack[++top] = Operand{0, nullptr, n->Name};
        } else if (n->Token == TK_IDENTIFIER) {
            if (top >= 31)
                return 0;
            stack[++top] = Operand{0, n->Variable.At, nullptr};
        } else if (n->Token == TK_UNARYMINUS) {
            if (top < 0)
                return 0;
            stack[top] = Operand{-ValueOf(ctx, stack[top]), nullptr, nullptr};
        } else {
            if (top < 1)
                return 0;
            Operand right = stack[top--];
            Operand &left = stack[top];
            int32_t a = ValueOf(ctx, left), b = ValueOf(ctx, right);
            int32_t v = 0;
            switch (n->Token) {
            case TK_PLUS: v = static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); break;
            case TK_MINUS: v = static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); break;
            case TK_STAR: v = static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); break;
            case TK_SLASH:
                if (b == 0)
                    return ERR_Error(ctx, 0, "Division by zero.");
                v = a / b;
                break;
            case TK_ASSIGN:
                if (left.var)
                    WriteVariable(ctx, left.var, b);
                v = b;
                break;
            default:
                return 0;
            }
            left = Operand{v, nullptr, nullptr};
        }
    }
    std::memset(static_cast<void *>(result), 0, sizeof *result);
    if (top < 0)
        return -1;
    if (stack[top].text) {
        result->Token = TK_STRING;
        result->Name = stack[top].text;
        return 1;
    }
    int32_t v = ValueOf(ctx, stack[top]);
    result->Token = TK_NUMBER;
    result->ValueType = TK_NUMBER;
    result->ValueSize = 4;
    std::memcpy(result->Value, &v, sizeof v);
    return 1;
}

namespace {

// Statements of a body or block up to its '}' (current token: the first).
void ParseStatements(ScriptContext *ctx, FunctionRecord *fn, BlockRecord *block)
{
    while (ctx->Token != TK_RSECONDBRACKET && ctx->Token != TK_END_OF_FILE && ctx->ErrorCount <= 100) {
        int r = block ? BLOCK_ParseLocalDeclaration(ctx, fn, block) : PROC_ParseLocalDeclaration(ctx, fn);
        if (r >= 0)
            continue;
        StatementNode *stmt = block ? SYM_AddBlockStatement(ctx, block)
                                    : SYM_AddStatement(ctx, fn, SYM_FunctionStatementList(fn));
        if (stmt == nullptr)
            return;
        if (ctx->Token == TK_LSECONDBRACKET) {
            stmt->Kind = STMT_BLOCK;
            BlockRecord *inner = SYM_AddBlock(ctx, stmt);
            LEX_NextToken(ctx);
            ParseStatements(ctx, fn, inner);
            if (ctx->Token == TK_RSECONDBRACKET)
                LEX_NextToken(ctx);
            continue;
        }
        if (ctx->Token == TK_return) {
            stmt->Kind = STMT_RETURN;
            LEX_NextToken(ctx);
        }
        if (ctx->Token != TK_SEMICOLON)
            EXPR_Parse(ctx, fn, stmt, &stmt->Expression);
        if (ctx->Token != TK_SEMICOLON) {
            ERR_Error(ctx, 0, "Missing ';'");
            while (ctx->Token != TK_SEMICOLON && ctx->Token != TK_RSECONDBRACKET && ctx->Token != TK_END_OF_FILE)
                LEX_NextToken(ctx);
        }
        if (ctx->Token == TK_SEMICOLON)
            LEX_NextToken(ctx);
    }
}

bool RunStatements(ScriptContext *ctx, StatementNode *first)
{
    for (StatementNode *s = first; s; s = s->Next) {
        if (s->Kind == STMT_BLOCK && s->Blocks.First) {
            if (!RunStatements(ctx, s->Blocks.First->Statements.First))
                return false;
            continue;
        }
        if (s->Expression.At) {
            ExprNode result{};
            RUN_Evaluate(ctx, s->Expression.At, &result);
        }
        if (ctx->ErrorCount != 0)
            return false;
        if (s->Kind == STMT_RETURN)
            return false;
    }
    return true;
}

} // namespace

int PROC_ParseStatement(ScriptContext *ctx, FunctionRecord *fn)
{
    LEX_NextToken(ctx);
    ParseStatements(ctx, fn, nullptr);
    return ctx->Token == TK_RSECONDBRACKET ? 1 : 0;
}

int RUN_Main(ScriptContext *ctx, int32_t run_mode, ProgramImage *image)
{
    FunctionRecord *main_fn = SYM_FindMain(&ctx->FileScope);
    if (main_fn == nullptr) {
        ERR_Report(ctx, ctx->FileName, 0, 0, "File has no 'main' ");
        return 0;
    }
    if (main_fn->Body.At)
        RunStatements(ctx, main_fn->Body.At->Statements.First);
    return ctx->ErrorCount == 0 ? 1 : 0;
}
