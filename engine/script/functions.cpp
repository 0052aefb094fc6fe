// Function definitions and parameter lists: the head and body of a function,
// its parameters, function pointers, function-pointer casts and the
// `function`/`subroutine` keywords.
#include <cstring>

#include "core/platform/text.h"
#include "script/declarations_internal.h"
#include "script/script_compiler.h"

namespace {

// Parses function heads, parameter lists and bodies, along with function-pointer declarators and
// casts, and adds what it reads to the script's scope records. Definitions, function-pointer
// variables and casts all pass through one list reader, which takes parameters one at a time,
// chooses a type by the first token and hands the rest to the shared declarator parser through a
// small class of callbacks. The parser state is the current token in the context: the list reader
// starts on '(' and leaves ')' current, so callers must step over it themselves. A function is
// declared once its list is read, and that step settles which record receives the body. Results
// are 1 or 0, or a null pointer from the cast parser.
const int32_t kParameterStartSet[] = {TK_struct, TK_class, TK_union, TK_INT16, TK_UINT16, TK_INT32,
                                      TK_UINT32, TK_IDENTIFIER, TK_INT64, TK_UINT64, TK_float, TK_double,
                                      TK_longdouble, TK_char, TK_unsigned, TK_long, TK_int, TK_short,
                                      TK_void, TK_dollar, 0};

// The owner of a parameter scope counts its parameters: a function or a
// function-pointer variable.
int32_t *OwnerParameterCount(ScopeRecord *params)
{
    // The owner pointer is untyped, so OwnerKind must be tested before the cast. Any other kind of
    // owner, or none, gives null, and callers take that as a list that keeps no count.
    if (params->OwnerKind == kOwnerFunctionParams && params->Owner)
        return &static_cast<FunctionRecord *>(params->Owner)->ParameterCount;
    if (params->OwnerKind == kOwnerVariable && params->Owner)
        return &static_cast<VariableRecord *>(params->Owner)->ParameterCount;
    return nullptr;
}

// Raises the count in the owning function or variable; a scope without such an owner is left
// alone.
void CountParameter(ScopeRecord *params)
{
    if (int32_t *count = OwnerParameterCount(params))
        ++*count;
}

// Puts a parameter into the list as an ordinary variable of the params scope, so later lookups and
// duplicate checks find it by name. The result is null when no variable could be made, which the
// callers turn into a failed parse.
VariableRecord *AddParameter(ScriptContext *ctx, ScopeRecord *params, const char *name, int32_t type,
                             TypedefRecord *td, int32_t pointer_level, uint16_t flags)
{
    return SYM_AddVariable(ctx, params, name, type, nullptr, td, nullptr, pointer_level, flags, 0, 0);
}

// Looks only from the list's own scope, and must run before the new parameter is added, or the
// name would find itself. A duplicate is reported, but the caller still adds the variable.
void CheckDuplicateParameter(ScriptContext *ctx, ScopeRecord *params, const char *name)
{
    if (SYM_FindVariableOrFunction(params, name).Kind != kFoundNothing)
        ERR_Error(ctx, 0, "Duplicate parameter declaration '%s'", name);
}

// The declarator of one parameter: a name (an array's dimensions after it),
// a function pointer, or nothing (an unnamed parameter).
class ParameterDeclarators : public DeclaratorPlace {
public:
    // scope is where type names are looked up, while params is the list that receives the
    // variables.
    ParameterDeclarators(ScopeRecord *scope, ScopeRecord *params) : scope_(scope), params_(params) {}

    int FunctionPointer(ScriptContext *ctx, Declarator &d) override
    {
        return DECL_ParseDeclaratorFunctionPointer(ctx, scope_, params_, d);
    }
    int NoName(ScriptContext *ctx, Declarator &d) override
    {
        // An unnamed parameter is still added, with an empty name, so that the types and positions
        // of a prototype stay complete. FirstUnnamedParameter looks for that empty name once a
        // body follows.
        return AddParameter(ctx, params_, "", d.type, d.td, d.pointer_level, d.flags) != nullptr;
    }
    // Creates the variable as soon as the name is seen, because Array and the hooks after it work
    // on d.var. The name must be used before the lexer moves on, since the next token replaces it.
    bool ReadName(ScriptContext *ctx, Declarator &d, int *) override
    {
        CheckDuplicateParameter(ctx, params_, d.name);
        d.var = AddParameter(ctx, params_, d.name, d.type, d.td, d.pointer_level, d.flags);
        LEX_NextToken(ctx);
        return true;
    }
    int Array(ScriptContext *ctx, Declarator &d) override
    {
        return d.var != nullptr && DECL_ParseParameterDimensions(ctx, d.var);
    }
    // This hook and the two after it read no tokens: the parameter is accepted if its variable was
    // made, and whatever follows is left to the caller.
    int Function(ScriptContext *, Declarator &d) override { return d.var != nullptr; }
    int Initialised(ScriptContext *, Declarator &d) override { return d.var != nullptr; }
    int Plain(ScriptContext *, Declarator &d) override { return d.var != nullptr; }

private:
    ScopeRecord *scope_;
    ScopeRecord *params_;
};

// A `void` parameter after its keyword: only a pointer has a name, and it
// takes no dimensions.
class VoidParameterDeclarators : public ParameterDeclarators {
public:
    using ParameterDeclarators::ParameterDeclarators;

    int NoName(ScriptContext *ctx, Declarator &) override
    {
        ERR_Error(ctx, 0, "Unexpected end of declaration of type 'void'");
        return 0;
    }
    bool ReadName(ScriptContext *ctx, Declarator &d, int *result) override
    {
        // A plain `void x` is refused: returning false ends the declarator, with *result as its
        // outcome. With at least one star, as in `void *x`, the name is read like that of any
        // other parameter.
        if (d.pointer_level == 0) {
            *result = NoName(ctx, d);
            return false;
        }
        return ParameterDeclarators::ReadName(ctx, d, result);
    }
    int Array(ScriptContext *, Declarator &d) override { return d.var != nullptr; }
};

// Expects the type's own tokens to have been passed already, so the current token is the first
// star, name, '(' or end of the parameter. td is null unless the type is a typedef.
int ParseParameterDeclarator(ScriptContext *ctx, ScopeRecord *scope, uint16_t flags, ScopeRecord *params,
                             int32_t type, TypedefRecord *td)
{
    ParameterDeclarators place(scope, params);
    Declarator d(type, flags, nullptr, td);
    return DECL_ParseDeclarator(ctx, place, d);
}

// Tells the `(void)` form apart from a pointer parameter by the token after the keyword.
int ParseVoidParameter(ScriptContext *ctx, ScopeRecord *scope, ScopeRecord *params)
{
    LEX_NextToken(ctx);
    if (ctx->Token == TK_RPAREN) {
        int32_t *count = OwnerParameterCount(params);
        // `void` may stand alone only as the first parameter. In `(void)` the count is still 0,
        // because ParseParameter raises it afterwards, so a variable named "void" is added; in
        // `(int a, void)` it is already 1 and the error is given. A list whose owner keeps no
        // count gets the error too.
        if (count && *count == 0)
            return AddParameter(ctx, params, "void", TK_void, nullptr, 0, 0) != nullptr;
        ERR_Error(ctx, 0, "Unexpected end of declaration of type 'void'");
        return 0;
    }
    VoidParameterDeclarators place(scope, params);
    Declarator d(TK_void);
    return DECL_ParseDeclarator(ctx, place, d);
}

// One parameter, by its first token; the owner's count is raised after it.
int ParseParameter(ScriptContext *ctx, ScopeRecord *scope, ScopeRecord *params, bool dollar_allowed)
{
    int ok = 1;
    int32_t t = ctx->Token;
    switch (t) {
    case TK_IDENTIFIER: {
        // Typedefs are sought from the parameter list first and then from the surrounding scope.
        // Structs come last, so a typedef hides a struct, class or union of the same name.
        TypedefRecord *td = SYM_FindTypedefFrom(ctx, params, ctx->TokenText);
        if (td == nullptr)
            td = SYM_FindTypedefFrom(ctx, scope, ctx->TokenText);
        if (td == nullptr) {
            // A struct, class or union type also names a parameter's type
            // without its keyword, as in a declaration.
            if (StructRecord *st = SYM_FindStructOutward(ctx, scope, ctx->TokenText)) {
                ok = CLASS_ParseNamedStructParameter(ctx, st->KindToken, scope, params);
                break;
            }
            ERR_Error(ctx, 44, "Symbol '%s' is not a data-type", ctx->TokenText);
        }
        LEX_NextToken(ctx);
        ok = ParseParameterDeclarator(ctx, scope, 0, params, TK_IDENTIFIER, td);
        break;
    }
    case TK_struct:
    case TK_class:
    case TK_union:
        ok = CLASS_ParseStructParameter(ctx, t, scope, params);
        break;
    case TK_UINT16:
    case TK_UINT32:
    case TK_UINT64:
        LEX_NextToken(ctx);
        ok = ParseParameterDeclarator(ctx, scope, kStorageUnsigned, params, t, nullptr);
        break;
    case TK_unsigned: {
        LEX_NextToken(ctx);
        // Each spelling is reduced to a type token plus flags: bare `unsigned x` becomes TK_INT32
        // with kStorageUnsigned, while `unsigned short x` becomes TK_UINT16 with both the unsigned
        // and the short flag.
        int32_t base = 0;
        switch (DECL_ReadUnsignedForm(ctx, true, true, &base)) {
        case UnsignedForm::Base:
            ok = ParseParameterDeclarator(ctx, scope, kStorageUnsigned, params, base, nullptr);
            break;
        case UnsignedForm::Short:
            ok = ParseParameterDeclarator(ctx, scope, kStorageUnsigned | kStorageShort, params, TK_UINT16, nullptr);
            break;
        case UnsignedForm::Bare:
            ok = ParseParameterDeclarator(ctx, scope, kStorageUnsigned, params, TK_INT32, nullptr);
            break;
        default:
            ok = 0;
        }
        break;
    }
    case TK_short:
        DECL_SkipShort(ctx);
        ok = ParseParameterDeclarator(ctx, scope, kStorageShort, params, TK_INT16, nullptr);
        break;
    case TK_void:
        ok = ParseVoidParameter(ctx, scope, params);
        break;
    case TK_dollar: {
        // The line is kept so that '$' and its name can be held together: `$x` is accepted, but `$
        // x` or a name on the next line is not. On failure the lexer is moved on to a recovery
        // point and the parameter is not counted.
        int32_t line = ctx->LineNumber;
        LEX_NextToken(ctx);
        if (!dollar_allowed || ctx->Token != TK_IDENTIFIER || ctx->LineNumber != line || ctx->Blanks[0] != '\0') {
            ERR_SkipTo(ctx, kDeclarationStartSet, kEndOfFileSet, nullptr);
            return 0;
        }
        CheckDuplicateParameter(ctx, params, ctx->TokenText);
        ok = AddParameter(ctx, params, ctx->TokenText, TK_dollar, nullptr, 0, kStorageDollar) != nullptr;
        LEX_NextToken(ctx);
        break;
    }
    default:
        if (!IsCommonSignedTypeToken(t))
            return 0;
        LEX_NextToken(ctx);
        ok = ParseParameterDeclarator(ctx, scope, kStoragePlain, params, t, nullptr);
    }
    // Reached by each type that was recognised, even if its declarator failed; the early returns
    // above skip it.
    CountParameter(params);
    return ok;
}

// Reads a list from its '(' and stops with ')' current. void_for_empty gives `()` a "void" entry,
// dollar_allowed admits `$name` parameters, and after_comma_error is the message for a comma that
// no parameter follows.
int ParseParameters(ScriptContext *ctx, ScopeRecord *scope, ScopeRecord *params, bool void_for_empty,
                    bool dollar_allowed, const char *after_comma_error)
{
    LEX_NextToken(ctx);
    // This entry does not go through CountParameter, so `()` adds nothing to the owner's count
    // here, whereas `(void)` raises it by one.
    if (ctx->Token == TK_RPAREN && void_for_empty)
        AddParameter(ctx, params, "void", TK_void, nullptr, 0, 0);
    // A token that cannot start a parameter ends the loop without an error of its own; the test
    // for ')' below then decides. After a comma a parameter is required, so `(int a, )` fails
    // inside the loop.
    while (TokenInSet(ctx, kParameterStartSet)) {
        if (!dollar_allowed && ctx->Token == TK_dollar)
            break;
        if (!ParseParameter(ctx, scope, params, dollar_allowed))
            return 0;
        if (ctx->Token != TK_COMMA)
            break;
        LEX_NextToken(ctx);
        if (!TokenInSet(ctx, kParameterStartSet)) {
            ERR_Error(ctx, 0, "%s", after_comma_error);
            return 0;
        }
    }
    if (ctx->Token != TK_RPAREN) {
        ERR_Error(ctx, 0, "Missing ')' .");
        return 0;
    }
    return 1;
}

// 1-based position of the first parameter without a name, 0 when all have one.
int32_t FirstUnnamedParameter(const FunctionRecord *fn)
{
    // For `(int a, int)` the result is 2. The entry added for `()` or `(void)` passes, because it
    // carries the name "void".
    int32_t position = 0;
    for (const VariableRecord *p = fn->Parameters.Variables.First; p; p = p->Next) {
        ++position;
        if (p->Name == nullptr || p->Name[0] == '\0')
            return position;
    }
    return 0;
}

} // namespace

// Starts on '(' and leaves ')' current on success; an empty list gets its "void" entry and `$name`
// parameters are accepted.
int FILE_ParseParameterList(ScriptContext *ctx, ScopeRecord *scope, ScopeRecord *params)
{
    return ParseParameters(ctx, scope, params, true, true, "Error in procedure argument declaration.");
}

// Starts on the '(' of the head. *done becomes 1 once a body is found, even if parsing it then
// fails, and stays 0 for a prototype, whose following token is left for the caller to check.
int FILE_ParseFunction(ScriptContext *ctx, ScopeRecord *scope, FunctionRecord *fn, int *done)
{
    *done = 0;
    if (!FILE_ParseParameterList(ctx, scope, &fn->Parameters)) {
        // Go on from the list's end, so a body that follows is still parsed
        // as a body rather than a string of unexpected symbols.
        while (ctx->Token != TK_RPAREN && ctx->Token != TK_LSECONDBRACKET && ctx->Token != TK_SEMICOLON &&
               ctx->Token != TK_END_OF_FILE)
            LEX_NextToken(ctx);
        // Only a ')' lets the head continue after a bad list; on '{', ';' or the end of the file
        // the function is given up with *done still 0.
        if (ctx->Token != TK_RPAREN)
            return 0;
    }
    LEX_NextToken(ctx);

    // A ';' followed by '{' is a definition written with a stray ';'.
    bool ends_with_semicolon = false;
    if (ctx->Token == TK_SEMICOLON) {
        // Telling a prototype from a stray ';' needs one token of lookahead. If no '{' follows,
        // the position is restored and TokenText is set back to ";", so the caller sees the
        // semicolon as if nothing had been read.
        LexPosition at;
        LEX_SavePosition(ctx, &at);
        LEX_NextToken(ctx);
        if (ctx->Token == TK_LSECONDBRACKET) {
            ends_with_semicolon = true;
        } else {
            LEX_RestorePosition(ctx, &at);
            CopyText(ctx->TokenText, sizeof ctx->TokenText, ";");
        }
    }
    bool has_body = ctx->Token == TK_LSECONDBRACKET;

    FunctionRecord *earlier = nullptr;
    // The parameters must be complete before this call, which compares the function with earlier
    // declarations. Verdict 1 is a clash of return types; verdict 2 with an earlier record means
    // the function was declared before.
    int verdict = SYM_DeclareFunction(ctx, scope, fn, &earlier);
    FunctionRecord *target = fn;
    if (verdict == 1) {
        ERR_Error(ctx, 22, "Overloaded function '%s' already defined with different return type", fn->Name);
    } else if (verdict == 2 && earlier) {
        // An earlier record tied to a class or to friends stays in force and takes the body
        // itself. Without such ties a definition replaces its prototype: for `int f(int);` then
        // `int f(int a) {...}` the first record is superseded and the body goes to the second.
        bool has_classes = earlier->Friends != nullptr || earlier->OwnerClass.At != nullptr;
        if (!has_body) {
            SYM_SupersedeFunction(fn);
            if (has_classes)
                target = earlier;
        } else if (earlier->Body.At) {
            // The target stays the new record here, so the repeated body is still parsed and the
            // tokens after it are read in their proper place.
            ERR_Error(ctx, 22, "Function '%s' already defined", fn->Name);
        } else if (!has_classes) {
            SYM_SupersedeFunction(earlier);
        } else {
            SYM_SupersedeFunction(fn);
            target = earlier;
        }
    }
    if (ends_with_semicolon)
        ERR_Error(ctx, 22, "Definition of '%s' ends with ';'", fn->Name);
    if (!has_body)
        return 1;

    *done = 1;
    // Names are demanded only now that a body exists; a prototype has already returned above.
    if (int32_t unnamed = FirstUnnamedParameter(target))
        ERR_Error(ctx, 22, "Parameter %d, missing parameter name.", static_cast<int>(unnamed));
    if (target->Body.At)
        ERR_Error(ctx, 21, "Fucntion already has a body");
    // The body record has to exist before the statements are parsed, because code within them
    // reaches the local scope through Body.At, as FILE_ParseFunctionPointerCast does.
    if (SYM_AddFunctionBody(ctx, target) == nullptr)
        return 0;
    PROC_ParseStatement(ctx, target);
    // The statement parser is expected to stop on the closing brace, which is stepped over here so
    // that the caller continues after the definition.
    if (ctx->Token != TK_RSECONDBRACKET) {
        ERR_Error(ctx, 0, "Missing '}'");
        return 0;
    }
    LEX_NextToken(ctx);
    return 1;
}

// Starts on the '(' before the star and, on success, leaves the ')' of the parameter list current.
// type_token and pointer_level describe the return type, var_scope receives the variable, and
// scope serves the lookups for its parameters. made may be null.
int FILE_ParseFunctionPointer(ScriptContext *ctx, ScopeRecord *scope, uint16_t flags, ScopeRecord *var_scope,
                              int32_t type_token, int32_t pointer_level, int32_t kind, VariableRecord **made)
{
    LEX_NextToken(ctx);
    if (ctx->Token != TK_STAR) {
        ERR_Error(ctx, 0, "Missing '*' in function pointer declaration .");
        return 0;
    }
    int32_t inner = CountStars(ctx);
    if (ctx->Token != TK_IDENTIFIER) {
        ERR_Error(ctx, 0, "Missing variable name in function pointer declaration .");
        return 0;
    }
    if (SYM_FindVariableOrFunction(var_scope, ctx->TokenText).Kind != kFoundNothing)
        ERR_Error(ctx, 0, "Duplicate parameter declaration '%s'", ctx->TokenText);
    // In a struct body the pointer is a data member, under the body's current access.
    const bool member = var_scope->OwnerKind == kOwnerStruct && var_scope->Owner != nullptr;
    int32_t access = member ? static_cast<const StructRecord *>(var_scope->Owner)->Access : 0;
    VariableRecord *var = SYM_AddVariable(ctx, var_scope, ctx->TokenText, type_token, nullptr, nullptr, nullptr,
                                          pointer_level, flags, access, member ? 1 : 0);
    if (var == nullptr)
        return 0;
    // The stars inside the parentheses are kept apart from those of the return type: `int
    // *(**p)(int)` has pointer_level 1 and an inner level of 2.
    var->FunctionPointerLevel = inner;
    var->Flags |= kVarFunctionPointer;
    // Handed out before the rest is parsed, so the caller may hold the variable even when the
    // result is 0.
    if (made != nullptr)
        *made = var;
    // Struct members are left out, as are variables that already have 4 bytes or more. A return
    // type of 1 byte leads to a new 4-byte slot; if none can be had, the size is set to 0 along
    // with the address.
    if (var->Member == 0 && var->StorageSize < 4) {
        // The storage was sized by the return type; the variable holds a
        // 4-byte function address.
        var->Address = SYM_AllocStorage(ctx, 4, true);
        var->StorageSize = var->Address ? 4 : 0;
    }
    LEX_NextToken(ctx);
    // An array of function pointers, as in `(*table[4])(int)`: the dimensions come before the ')'
    // that closes the declarator. This form gives an empty list a "void" entry and accepts
    // `$name`; the plain form below does neither.
    if (ctx->Token == TK_LBRACKET) {
        if (!DECL_ParseDimensions(ctx, var, nullptr, 0))
            return 0;
        if (ctx->Token != TK_RPAREN) {
            ERR_Error(ctx, 0, "Missing ')' in function pointer declaration .");
            return 0;
        }
        LEX_NextToken(ctx);
        if (ctx->Token != TK_LPAREN) {
            ERR_Error(ctx, 0, "Missing '(' in function pointer declaration .");
            return 0;
        }
        // The parameters go into the variable's own scope, so their count is kept in the variable
        // rather than in a function.
        return ParseParameters(ctx, scope, &var->Scope, true, true, "Error in procedure argument declaration.");
    }
    if (ctx->Token == TK_RPAREN) {
        LEX_NextToken(ctx);
        if (ctx->Token != TK_LPAREN) {
            ERR_Error(ctx, 0, "Missing '(' in function pointer declaration .");
            return 0;
        }
        return ParseParameters(ctx, scope, &var->Scope, false, false, "Error in procedure argument declaration.");
    }
    ERR_Error(ctx, 0, "Missing ')' in function pointer declaration .");
    return 0;
}

int FILE_ParseFunctionKeyword(ScriptContext *ctx)
{
    // Kept because the error message and the function record need the keyword after the lexer has
    // moved past it.
    int32_t keyword = ctx->Token;
    LEX_NextToken(ctx);
    if (ctx->Token != TK_IDENTIFIER) {
        ERR_Error(ctx, 0, "Missing variable name for the declaration of type '%s'", ScriptTokenName(keyword));
        return 0;
    }
    char name[kScriptTokenTextSize];
    // Copied because the next token overwrites TokenText, while the name is still needed to create
    // the function.
    CopyText(name, sizeof name, ctx->TokenText);
    LookupResult found = SYM_FindInScope(&ctx->FileScope, name);
    // An existing function of that name is let through, since FILE_ParseFunction sorts out
    // redeclarations; any other kind of symbol is reported as a duplicate.
    if (found.Kind != kFoundNothing && found.Kind != kFoundFunction)
        ERR_Error(ctx, ctx->DefaultError, "Duplicate declaration '%s'", name);
    LEX_NextToken(ctx);  // taken as the '(' of the parameter list
    // The keyword form states no return type, so the function is recorded with TK_dollar in its
    // place.
    FunctionRecord *fn =
        SYM_AddFunction(ctx, &ctx->FileScope, name, TK_dollar, nullptr, nullptr, nullptr, 0, 0);
    if (fn == nullptr)
        return 0;
    fn->Keyword = static_cast<uint8_t>(keyword);
    int done = 0;
    int ok = FILE_ParseFunction(ctx, &ctx->FileScope, fn, &done);
    // Without a body the head may end in ';', which is consumed here. After a body the lexer
    // already stands past '}', and a ';' there is left alone.
    if (!done && ctx->Token == TK_SEMICOLON)
        LEX_NextToken(ctx);
    return ok;
}

// Starts on the '(' before the star of a cast such as `(int (*)(int, char))` and, on success,
// leaves the first token after the whole cast current. Exactly one star is taken, and no name.
// Null means the cast could not be parsed or recorded.
CastRecord *FILE_ParseFunctionPointerCast(ScriptContext *ctx, FunctionRecord *fn, StatementNode *stmt)
{
    LEX_NextToken(ctx);
    if (ctx->Token != TK_STAR) {
        ERR_Error(ctx, 0, "Syntax error.");
        return nullptr;
    }
    LEX_NextToken(ctx);
    if (ctx->Token != TK_RPAREN) {
        ERR_Error(ctx, 0, "Missing ')' in funcion pointer cast");
        return nullptr;
    }
    LEX_NextToken(ctx);
    if (ctx->Token != TK_LPAREN) {
        ERR_Error(ctx, 0, "Missing '(' in funcion pointer cast");
        return nullptr;
    }
    CastRecord *cast = SYM_NewCastRecord(ctx);
    if (cast == nullptr)
        return nullptr;
    // Type names in the list are looked up from the body's local scope inside a function, and from
    // file scope when there is no function or it has no body yet.
    ScopeRecord *scope = fn && fn->Body.At ? &fn->Body.At->Locals : &ctx->FileScope;
    // With void_for_empty off, `(*)()` leaves the cast's parameter list empty, with no "void"
    // entry.
    if (!ParseParameters(ctx, scope, &cast->Parameters, false, true, "Error in function argument declaration."))
        return nullptr;
    // Two closing parentheses follow each other here: the list reader stopped on the first, and
    // the second must end the cast itself.
    LEX_NextToken(ctx);
    if (ctx->Token != TK_RPAREN) {
        ERR_Error(ctx, 0, "Missing ')' in funcion pointer cast");
        return nullptr;
    }
    LEX_NextToken(ctx);
    return cast;
}
