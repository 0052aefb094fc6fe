// The declarator and the declarator list every declaring place shares: the
// file scope, procedure bodies and blocks, parameter lists and struct bodies
// each give what their arrays, functions, initialisers, bit fields and plain
// names make.
#include "core/platform/text.h"
#include "script/declarations_internal.h"
#include "script/script_compiler.h"

// Default for a place that needs a name: 0 makes DECL_ParseDeclaratorList stop. The message is
// built from d.type alone, and the offending token stays current.
int DeclaratorPlace::NoName(ScriptContext *ctx, Declarator &d)
{
    ERR_Error(ctx, 0, "Missing variable name for the declaration of type '%s'", ScriptTokenName(d.type));
    return 0;
}

int DECL_ParseDeclaratorFunctionPointer(ScriptContext *ctx, ScopeRecord *scope, ScopeRecord *var_scope,
                                        const Declarator &d, VariableRecord **made)
{
    // The lexer moves on even when the parse failed; ok keeps the answer across that step.
    int ok = FILE_ParseFunctionPointer(ctx, scope, d.flags, var_scope, d.type, d.pointer_level, 0, made);
    LEX_NextToken(ctx);
    return ok;
}

int ScopeDeclarators::FunctionPointer(ScriptContext *ctx, Declarator &d)
{
    return DECL_ParseDeclaratorFunctionPointer(ctx, scope_, scope_, d);
}

bool ScopeDeclarators::ReadName(ScriptContext *ctx, Declarator &d, int *)
{
    // The lookup comes before this declarator adds anything, so d.found is an earlier declaration.
    // The answer is true in every case, and the unnamed result parameter stays untouched.
    d.found = SYM_FindInScope(scope_, d.name);
    LEX_NextToken(ctx);
    return true;
}

int DECL_ParseDeclarator(ScriptContext *ctx, DeclaratorPlace &place, Declarator &d)
{
    // One Declarator serves a whole list, so what the previous name left is cleared here, while
    // type, flags and the type links carry over. In `int *a, b` the level is 1 for a and is
    // counted afresh as 0 for b.
    d.done = 0;
    d.name[0] = '\0';
    d.found = LookupResult{};
    d.is_operator = 0;
    d.var = nullptr;
    d.pointer_level = CountStars(ctx);
    place.AfterStars(ctx, d);
    // This '(' stands where the name should be, as in `int (*fp)(int)`; a '(' after the name
    // reaches the switch below and means a function.
    if (ctx->Token == TK_LPAREN && place.TakesFunctionPointer(d))
        return place.FunctionPointer(ctx, d);
    if (!place.IsName(ctx))
        return place.NoName(ctx, d);
    // The name is copied out now because ReadName may move the lexer, after which TokenText
    // belongs to another token.
    CopyText(d.name, sizeof d.name, ctx->TokenText);
    int result = 0;
    if (!place.ReadName(ctx, d, &result))
        return result;
    // `a[3]` goes to Array, `f(` to Function, `n = 5` to Initialised and `b : 3` to BitField.
    // Everything else, even a wrong token, goes to Plain, and the list judges what follows.
    switch (ctx->Token) {
    case TK_LBRACKET:
        return place.Array(ctx, d);
    case TK_LPAREN:
        return place.Function(ctx, d);
    case TK_ASSIGN:
        return place.Initialised(ctx, d);
    case TK_COLON:
        return place.BitField(ctx, d);
    default:
        return place.Plain(ctx, d);
    }
}

namespace {

void ReportNoStart(ScriptContext *ctx, const DeclaratorListRules &rules)
{
    ERR_Error(ctx, rules.no_start_number, rules.no_start, rules.name_token ? ctx->TokenText : rules.type_name);
}

} // namespace

int DECL_ParseDeclaratorList(ScriptContext *ctx, DeclaratorPlace &place, Declarator &d,
                             const DeclaratorListRules &rules)
{
    if (!IsDeclaratorStart(ctx) && !(rules.operator_first && ctx->Token == TK_operator)) {
        ReportNoStart(ctx, rules);
        return 0;
    }
    while (true) {
        int ok = DECL_ParseDeclarator(ctx, place, d);
        // Tested before ok: a function definition ends the list without a ';', whatever the
        // declarator answered.
        if (d.done)
            return 2;
        if (!ok)
            return 0;
        if (ctx->Token == TK_COMMA) {
            LEX_NextToken(ctx);
            // `operator` is not accepted here, whatever operator_first says, and `int a, ;` is
            // reported as a missing declarator.
            if (!IsDeclaratorStart(ctx)) {
                ReportNoStart(ctx, rules);
                return 0;
            }
            continue;
        }
        if (ctx->Token == TK_SEMICOLON) {
            LEX_NextToken(ctx);
            return 1;
        }
        if (IsDeclaratorStart(ctx)) {
            if (rules.run_on_continues)
                continue;
            ERR_Error(ctx, rules.run_on_number, rules.run_on, rules.type_name);
        } else {
            ERR_Error(ctx, rules.missing_semicolon_number, "Missing ';'.");
        }
        return 0;
    }
}
