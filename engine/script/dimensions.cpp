// Array dimensions and initialisers: sizes are constant expressions folded at
// once, and an initialiser's value is computed at compile time into the
// variable's storage.
#include <cstring>

#include "script/declarations_internal.h"
#include "script/script_compiler.h"

namespace {

// The closing 0 ends the set. '{' is left out because nested lists take their own path, and `$`
// because DECL_ParseInitializerValue alone accepts it, as a whole value.
const int32_t kElementStartSet[] = {TK_IDENTIFIER, TK_NUMBER, TK_PLUS,      TK_MINUS,       TK_LPAREN,
                                    TK_STRING,     TK_BITAND, TK_sizeof,    TK_HEXNUMBER,   TK_SINGLEQUOTE,
                                    TK_REAL_NUMBER, 0};

// Size 0 stands for an open dimension, and one is allowed per variable: `a[][3]` gives OpenSize 1
// and Dimensions {0, 3}, while a second 0 is reported. A reported size is still recorded, so
// DimensionCount keeps step with the brackets read.
void AddDimension(ScriptContext *ctx, VariableRecord *var, int32_t size)
{
    if (size == 0) {
        if (var->OpenSize)
            ERR_Error(ctx, 25, "Error in array declaration. unknown array size.");
        else
            var->OpenSize = 1;
    } else if (size < 0) {
        ERR_Error(ctx, 25, "Error in array declaration. size less than 0.");
    }
    // Checked before the write, so the index stays inside Dimensions; a dimension too many is
    // reported and dropped.
    if (var->DimensionCount >= kMaxDimensions) {
        ERR_Error(ctx, 25, "Error in array declaration. more than %d dimensions.", kMaxDimensions);
        return;
    }
    var->Dimensions[var->DimensionCount] = size;
    var->DimensionCount++;
}

// Reads one size and folds it at once, so `[2 * 3]` gives 6. A failure answers 0, which
// AddDimension takes for an open size.
int32_t ParseArraySize(ScriptContext *ctx)
{
    RecordLink<ExprNode> head{-1, nullptr};
    EXPR_ParseConstant(ctx, &head, nullptr, nullptr);
    // ErrorCount is not reset here, so an error from earlier in the script also gives 0.
    if (ctx->ErrorCount != 0)
        return 0;
    int32_t value = 0;
    if (!FoldConstant(ctx, &head, &value))
        return 0;
    return value;
}

// Directives are not part of this compiler: a '#' inside an initialiser is
// reported and its line skipped by the lexer.
void SkipDirectiveToken(ScriptContext *ctx)
{
    LEX_NextToken(ctx);
}

int ParseElement(ScriptContext *ctx, InitializerList *list, StatementNode *stmt, FunctionRecord *fn)
{
    // The record is added before its expression is parsed, which keeps the list in source order.
    // If none can be added, no token has been consumed.
    InitializerRecord *element = SYM_AddInitializer(ctx, list);
    if (element == nullptr)
        return 0;
    element->Kind = kInitExpression;
    RecordLink<ExprNode> head{-1, nullptr};
    int ok = EXPR_ParseConstant(ctx, &head, stmt, fn);
    // Stored even when the parse failed, so callers must go by the answer or by ErrorCount before
    // using the expression.
    element->Expression = head.At;
    return ok;
}

// Declared ahead because this function and ParseNestedElement call each other.
int ParseInitializerList(ScriptContext *ctx, InitializerList *list, StatementNode *stmt, FunctionRecord *fn,
                         int depth);

int ParseNestedElement(ScriptContext *ctx, InitializerList *list, StatementNode *stmt, FunctionRecord *fn,
                       int depth)
{
    InitializerRecord *element = SYM_AddInitializer(ctx, list);
    if (element == nullptr)
        return 0;
    element->Kind = kInitNested;
    // Set up before the recursion, which appends its elements to this inner list.
    element->Nested.FirstIndex = -1;
    return ParseInitializerList(ctx, &element->Nested, stmt, fn, depth + 1);
}

// Reads from the '{' to past its '}', choosing each step by the current token. `{}` is accepted
// and adds nothing. 1 means the list was closed, with the token after '}' current; 0 follows a
// message.
int ParseInitializerList(ScriptContext *ctx, InitializerList *list, StatementNode *stmt, FunctionRecord *fn,
                         int depth)
{
    // Brace lists nest no deeper than an array has dimensions.
    if (depth > kMaxDimensions) {
        ERR_Error(ctx, 81, "Invalid initializer.");
        return 0;
    }
    LEX_NextToken(ctx);
    while (true) {
        if (IsInitializerElementStart(ctx)) {
            const char *scan = ctx->Scan;
            int32_t line = ctx->LineNumber;
            // The answer is ignored so that one pass can report the errors of several elements;
            // the error limit below ends a hopeless list.
            ParseElement(ctx, list, stmt, fn);
            // An element that stopped on its first token would be parsed again.
            if (ctx->Scan == scan && ctx->LineNumber == line)
                LEX_NextToken(ctx);
            if (ctx->ErrorCount > 100)
                break;
            continue;
        }
        if (ctx->Token == TK_COMMA) {
            LEX_NextToken(ctx);
            // A '}' may follow the comma, so `{1, 2, }` is accepted with two elements, but
            // `{1,,2}` is an error.
            if (!IsInitializerElementStart(ctx) && ctx->Token != TK_LSECONDBRACKET && ctx->Token != TK_RSECONDBRACKET) {
                ERR_Error(ctx, 81, "Invalid initializer.");
                break;
            }
            continue;
        }
        if (ctx->Token == TK_POUND) {
            SkipDirectiveToken(ctx);
            continue;
        }
        if (ctx->Token == TK_LSECONDBRACKET) {
            ParseNestedElement(ctx, list, stmt, fn, depth);
            continue;
        }
        if (ctx->Token == TK_RSECONDBRACKET)
            break;
        ERR_Error(ctx, 81, "Invalid initializer.");
        // The token is passed over, but never the end of the declaration.
        if (ctx->Token == TK_SEMICOLON || ctx->Token == TK_END_OF_FILE || ctx->ErrorCount > 100)
            break;
        LEX_NextToken(ctx);
    }
    // The loop's breaks all arrive here, and the token tells a closed list from an abandoned one.
    // `{1, 2;` therefore gets message 81 from the loop and then this one.
    if (ctx->Token != TK_RSECONDBRACKET) {
        ERR_Error(ctx, 80, "Missing '}' in the initializer list.");
        return 0;
    }
    LEX_NextToken(ctx);
    return 1;
}

// An array declared without an initialiser gets storage for all its
// elements once its dimensions are known.
void SizeArrayStorage(ScriptContext *ctx, VariableRecord *var)
{
    // A plain variable keeps the storage it has, and an open size gives no total to allocate by.
    if (var->DimensionCount == 0 || var->OpenSize)
        return;
    int32_t total = TotalSize(var);
    if (total <= var->StorageSize)
        return;
    if (total <= 0) {
        ERR_Error(ctx, 25, "Error in array declaration. the array is too large.");
        return;
    }
    // Address 0 means that the allocation failed; the variable then keeps its old address and
    // size. On success both fields change together, and nothing is copied here from the old
    // storage.
    ScriptAddr at = SYM_AllocStorage(ctx, static_cast<uint32_t>(total), true);
    if (at == 0)
        return;
    var->Address = at;
    var->StorageSize = total;
}

} // namespace

bool IsInitializerElementStart(const ScriptContext *ctx)
{
    return TokenInSet(ctx, kElementStartSet);
}

// Starts at the first '['. For `int a[][3] = {...}` it records {0, 3} with OpenSize 1, then hands
// the '=' to DECL_ParseInitializer, whose answer becomes its own. Without '=' the storage is sized
// from the dimensions.
int DECL_ParseDimensions(ScriptContext *ctx, VariableRecord *var, TypedefRecord *td, int typedef_flag)
{
    LEX_NextToken(ctx);
    // The brackets read now replace any dimensions the record already had, since AddDimension
    // appends at DimensionCount.
    var->DimensionCount = 0;
    var->OpenSize = 0;
    if (ctx->Token == TK_RBRACKET) {
        AddDimension(ctx, var, 0);
        LEX_NextToken(ctx);
    } else {
        AddDimension(ctx, var, ParseArraySize(ctx));
        if (ctx->Token != TK_RBRACKET)
            ERR_Error(ctx, 23, "Error in array declaration. Missing ']'.");
        else
            LEX_NextToken(ctx);
    }
    while (ctx->Token == TK_LBRACKET) {
        LEX_NextToken(ctx);
        AddDimension(ctx, var, ParseArraySize(ctx));
        if (ctx->Token != TK_RBRACKET) {
            ERR_Error(ctx, 25, "Error in array declaration. Missing ']'.");
            return 0;
        }
        LEX_NextToken(ctx);
    }
    // A typedef describes a type, so it gets neither an initialiser nor storage, and the token
    // after the last ']' is left to the caller.
    if (typedef_flag)
        return 1;
    if (ctx->Token == TK_ASSIGN)
        return DECL_ParseInitializer(ctx, var, nullptr, nullptr);
    SizeArrayStorage(ctx, var);
    return 1;
}

int DECL_ParseParameterDimensions(ScriptContext *ctx, VariableRecord *var)
{
    // With this flag, Resolve loads the parameter's slot as the address of the caller's array and
    // gives no range warning for the first index. For `int a[][4]` with 4-byte elements, a[2][1]
    // lies 2 * 16 + 1 * 4 = 36 bytes on.
    var->Flags |= kVarArrayParameter;
    int ok = DECL_ParseDimensions(ctx, var, nullptr, 0);
    // The elements are the caller's: an open first size leaves every stride
    // known, and nothing of the parameter's own is sized by it.
    if (var->OpenSize && var->DimensionCount > 0 && var->Dimensions[0] == 0)
        var->OpenSize = 0;
    return ok;
}

int DECL_ParseInitializer(ScriptContext *ctx, VariableRecord *var, StatementNode *stmt, FunctionRecord *fn)
{
    // Passes the '='; a caller already standing on the value's first token uses
    // DECL_ParseInitializerValue directly.
    LEX_NextToken(ctx);
    return DECL_ParseInitializerValue(ctx, var, stmt, fn);
}

int DECL_ParseInitializerValue(ScriptContext *ctx, VariableRecord *var, StatementNode *stmt, FunctionRecord *fn)
{
    if (var->DimensionCount > 0) {
        // A char array may take a text without braces, as in `char s[] = "abc"`. An array of char
        // pointers needs the '{', like other arrays. The check reports without returning, so the
        // value is still parsed.
        bool char_type = var->TypeToken == TK_char || var->TypeToken == TK_UCHAR;
        if ((!char_type || var->PointerLevel > 0) && ctx->Token != TK_LSECONDBRACKET)
            ERR_Error(ctx, 0, "'{' required while initializating variables declared with [] array dimension.");
    }
    if (IsInitializerElementStart(ctx) || ctx->Token == TK_dollar) {
        // The parse result is not tested here; DECL_StoreInitialValue sees a reported error
        // through ErrorCount and stops.
        ParseElement(ctx, &var->Initializers, stmt, fn);
    } else if (ctx->Token == TK_POUND) {
        SkipDirectiveToken(ctx);
    } else if (ctx->Token == TK_LSECONDBRACKET) {
        ParseNestedElement(ctx, &var->Initializers, stmt, fn, 0);
    } else {
        ERR_Error(ctx, 79, "Invalid initializer.");
        return 0;
    }
    return DECL_StoreInitialValue(ctx, var);
}

int DECL_StoreInitialValue(ScriptContext *ctx, VariableRecord *var)
{
    // The value is computed now; a failed evaluation leaves the storage the
    // variable has.
    if (ctx->ErrorCount != 0)
        return 0;
    // Evaluation must come before InitialStorage, and a failure here leaves before any storage is
    // touched by this function.
    if (!EvaluateInitialisers(ctx, var))
        return 0;
    if (!InitialStorage(ctx, var)) {
        // An array of known size still gets room for all its elements when its initial value could
        // not be placed. The answer stays 0.
        SizeArrayStorage(ctx, var);
        return 0;
    }
    return 1;
}
