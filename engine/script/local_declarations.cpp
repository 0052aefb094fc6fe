// Local declarations in function bodies and blocks: declarator lists with
// their storage prefixes, initialisers turned into assignment statements,
// bit fields, local prototypes, and the declarations bodies refuse.
#include <cstring>

#include "core/platform/text.h"
#include "script/declarations_internal.h"
#include "script/script_compiler.h"

namespace {

// Where a declarator list runs: a procedure body, or a block (or switch body).
struct LocalPlace {
    FunctionRecord *fn;
    BlockRecord *block;  // none in a procedure body
};

ScopeRecord *BodyScope(const LocalPlace &at)
{
    return SYM_FunctionBodyScope(at.fn);
}

const char *TypeText(int32_t type)
{
    return ScriptTokenName(type);
}

// A declaration the body does not support: reported (the routine's name is
// the text) and skipped to its ';', or past its braces, so the statement
// dispatcher goes on after it.
int Refuse(ScriptContext *ctx, const char *routine)
{
    ERR_Error(ctx, 0, "%s", routine);
    int depth = 0;
    while (ctx->Token != TK_END_OF_FILE) {
        if (ctx->Token == TK_LSECONDBRACKET) {
            ++depth;
        } else if (ctx->Token == TK_RSECONDBRACKET) {
            if (depth == 0)
                return 0;  // the enclosing body's '}' stays
            --depth;
        } else if (ctx->Token == TK_SEMICOLON && depth == 0) {
            LEX_NextToken(ctx);
            return 0;
        }
        LEX_NextToken(ctx);
    }
    return 0;
}

// The literal after '=' of a bit field or a block declarator: a number, a
// hexadecimal number or a character literal. Answers the literal's text (for
// the assignment it becomes), empty after a message.
bool ReadDeclaratorLiteral(ScriptContext *ctx, int32_t type, char *text, size_t size)
{
    text[0] = '\0';
    if (ctx->Token == TK_NUMBER || ctx->Token == TK_HEXNUMBER) {
        CopyText(text, size, ctx->TokenText);
        LEX_NextToken(ctx);
        return true;
    }
    if (ctx->Token == TK_SINGLEQUOTE) {
        LEX_NextTokenInLine(ctx);
        bool escaped = ctx->Token == TK_BACKSLASH;
        if (escaped)
            LEX_NextTokenInLine(ctx);
        if (std::strlen(ctx->TokenText) != 1) {
            ERR_Error(ctx, 0, "Syntax error in the declaration of type '%s'", TypeText(type));
            return false;
        }
        char c = ctx->TokenText[0];
        LEX_NextTokenInLine(ctx);
        if (ctx->Token != TK_SINGLEQUOTE) {
            ERR_Error(ctx, 0, "Missing ' in the declaration of type '%s'", TypeText(type));
            return false;
        }
        int value = static_cast<signed char>(c);
        if (escaped) {
            switch (c) {
            case 'n': value = 10; break;
            case 't': value = 9; break;
            case 'r': value = 13; break;
            case 'a': value = 7; break;
            case 'b': value = 8; break;
            case 'f': value = 12; break;
            case 'v': value = 11; break;
            case '0': value = 0; break;
            default: break;
            }
        }
        std::snprintf(text, size, "%d", value);
        LEX_NextToken(ctx);
        return true;
    }
    ERR_Error(ctx, 0, "Unexpected end of declaration of type '%s'", TypeText(type));
    return false;
}

// A statement `name = value` of the body (procedure form) or the block.
StatementNode *AddAssignmentStatement(ScriptContext *ctx, const LocalPlace &at, bool in_block)
{
    if (in_block && at.block)
        return SYM_AddBlockStatement(ctx, at.block);
    return SYM_AddStatement(ctx, at.fn, SYM_FunctionStatementList(at.fn));
}

// An initialised local array lives in its frame place at run time; its
// initial values, computed into its own storage at compile time, are copied
// there where the declaration stands, each time the body or block is entered.
// Static and extern arrays keep that storage and need no copy.
int AddInitialiseStatement(ScriptContext *ctx, const LocalPlace &at, bool in_block, VariableRecord *var)
{
    if ((var->Storage & (kStorageStatic | kStorageExtern | kStorageDollar)) != 0)
        return 1;
    StatementNode *stmt = AddAssignmentStatement(ctx, at, in_block);
    if (stmt == nullptr)
        return 0;
    stmt->Kind = STMT_INITIALISE;
    return SYM_AppendExprVariable(ctx, at.fn, &stmt->Expression, var, TK_IDENTIFIER) != nullptr;
}

// A local prototype: declared in the file scope (current token: the '(').
int ParseLocalPrototype(ScriptContext *ctx, const LocalPlace &at, const char *name, int32_t type,
                        StructRecord *st, int32_t pointer_level, uint16_t flags)
{
    FunctionRecord *proto = SYM_AddFunction(ctx, &ctx->FileScope, name, type, st, nullptr, nullptr, pointer_level, 0);
    if (proto == nullptr)
        return 0;
    if (!FILE_ParseParameterList(ctx, &ctx->FileScope, &proto->Parameters))
        return 0;
    LEX_NextToken(ctx);
    if (ctx->Token == TK_SEMICOLON) {
        FunctionRecord *earlier = nullptr;
        int verdict = SYM_DeclareFunction(ctx, &ctx->FileScope, proto, &earlier);
        if (verdict == 1)
            ERR_Error(ctx, 22, "Overloaded function '%s' already defined with different return type", name);
        else if (verdict == 2)
            SYM_SupersedeFunction(proto);
        return 1;
    }
    if (ctx->Token == TK_LSECONDBRACKET) {
        SYM_SupersedeFunction(proto);
        ERR_Error(ctx, 0, "Defining procedure within a procedure body is not allowed.");
        // The '{' is a nested block of the body: left for the dispatcher.
        return 0;
    }
    return 1;
}

// A declarator of a procedure body or a block.
class LocalDeclarators : public DeclaratorPlace {
public:
    explicit LocalDeclarators(const LocalPlace &at)
        : at_(at), in_block_(at.block != nullptr), body_(BodyScope(at)),
          plain_scope_(in_block_ ? &at.block->Locals : body_)
    {
    }

    int FunctionPointer(ScriptContext *ctx, Declarator &d) override
    {
        VariableRecord *var = nullptr;
        int ok = DECL_ParseDeclaratorFunctionPointer(ctx, plain_scope_, plain_scope_, d, &var);
        if (!ok || var == nullptr || ctx->Token != TK_ASSIGN)
            return ok;
        if (var->DimensionCount > 0) {
            // An array of function pointers takes its brace list as any
            // local array does.
            if (!DECL_ParseInitializer(ctx, var, nullptr, nullptr))
                return 0;
            return AddInitialiseStatement(ctx, at_, in_block_, var);
        }
        // The initialiser becomes the statement `name = expression`, run in
        // statement order, as a plain local's does.
        LEX_NextToken(ctx);
        StatementNode *stmt = AddAssignmentStatement(ctx, at_, in_block_);
        if (stmt == nullptr || SYM_AppendExprVariable(ctx, at_.fn, &stmt->Expression, var, TK_IDENTIFIER) == nullptr)
            return 0;
        if (!EXPR_Parse(ctx, at_.fn, stmt, &stmt->Expression))
            return 0;
        return SYM_AppendExprToken(ctx, at_.fn, &stmt->Expression, TK_ASSIGN) != nullptr;
    }

    bool ReadName(ScriptContext *ctx, Declarator &d, int *) override
    {
        LEX_SavePosition(ctx, &name_at_);
        d.found = in_block_ ? SYM_FindLocalConflict(at_.fn, at_.block, d.name) : SYM_FindInFunction(at_.fn, d.name);
        LEX_NextTokenNoDirective(ctx);
        return true;
    }

    int Array(ScriptContext *ctx, Declarator &d) override
    {
        ReportDuplicate(ctx, d);
        VariableRecord *var = Add(ctx, d, body_);
        if (var == nullptr)
            return 0;
        int ok = DECL_ParseDimensions(ctx, var, nullptr, 0);
        if (ok && var->OpenSize) {
            ERR_Error(ctx, 0, "Unknown array size.");
            return 0;
        }
        if (ok && var->Initializers.Count > 0)
            return AddInitialiseStatement(ctx, at_, in_block_, var);
        return ok;
    }

    int Function(ScriptContext *ctx, Declarator &d) override
    {
        return ParseLocalPrototype(ctx, at_, d.name, d.type, d.st, d.pointer_level, d.flags);
    }

    int Initialised(ScriptContext *ctx, Declarator &d) override
    {
        ReportDuplicate(ctx, d);
        if (in_block_) {
            // A block declarator takes a literal; it is assigned where the
            // declaration stands, as the procedure-body form does.
            VariableRecord *var = Add(ctx, d, body_);
            if (var == nullptr)
                return 0;
            LEX_NextToken(ctx);
            char literal[kScriptTokenTextSize];
            if (!ReadDeclaratorLiteral(ctx, d.type, literal, sizeof literal))
                return 0;
            StatementNode *stmt = AddAssignmentStatement(ctx, at_, true);
            if (stmt == nullptr)
                return 0;
            SYM_AppendExprVariable(ctx, at_.fn, &stmt->Expression, var, TK_IDENTIFIER);
            SYM_AppendExprLiteral(ctx, at_.fn, &stmt->Expression, literal, TK_NUMBER);
            SYM_AppendExprToken(ctx, at_.fn, &stmt->Expression, TK_ASSIGN);
            return 1;
        }
        if (Add(ctx, d, body_) == nullptr)
            return 0;
        // The initialiser becomes the statement `name = expression`, run in
        // statement order.
        LEX_RestorePosition(ctx, &name_at_);
        CopyText(ctx->TokenText, sizeof ctx->TokenText, d.name);
        StatementNode *stmt = AddAssignmentStatement(ctx, at_, false);
        if (stmt == nullptr)
            return 0;
        return EXPR_Parse(ctx, at_.fn, stmt, &stmt->Expression);
    }

    int BitField(ScriptContext *ctx, Declarator &d) override
    {
        ReportDuplicate(ctx, d);
        if (Add(ctx, d, plain_scope_) == nullptr)
            return 0;
        if (!IsBitFieldType(d.type))
            ERR_Error(ctx, 0, "Bit field not supported in the declaration of type '%s'", TypeText(d.type));
        if (!DECL_ReadBitFieldWidth(ctx, d.type))
            return 0;
        if (ctx->Token == TK_ASSIGN) {
            LEX_NextToken(ctx);
            char literal[kScriptTokenTextSize];
            if (!ReadDeclaratorLiteral(ctx, d.type, literal, sizeof literal))
                return 0;
        }
        return 1;
    }

    int Plain(ScriptContext *ctx, Declarator &d) override
    {
        ReportDuplicate(ctx, d);
        return Add(ctx, d, plain_scope_) != nullptr;
    }

private:
    void ReportDuplicate(ScriptContext *ctx, const Declarator &d)
    {
        if (d.found.Kind == kFoundNothing)
            return;
        if (in_block_)
            ERR_DuplicateDeclaration(ctx, d.found);
        else
            ERR_Error(ctx, ctx->DefaultError, "Duplicate declaration '%s'", d.name);
    }
    // Procedure bodies keep the caller's struct and enum links. Blocks keep
    // no enum link; they keep the struct link, without which a struct-typed
    // local would have no storage of its size.
    VariableRecord *Add(ScriptContext *ctx, const Declarator &d, ScopeRecord *scope)
    {
        return SYM_AddVariable(ctx, scope, d.name, d.type, d.st, nullptr, in_block_ ? nullptr : d.en,
                               d.pointer_level, d.flags, 0, 0);
    }

    const LocalPlace &at_;
    bool in_block_;
    ScopeRecord *body_;
    ScopeRecord *plain_scope_;
    LexPosition name_at_{};
};

// Runs a local declarator list (current token: its first declarator).
int ParseLocalDeclarators(ScriptContext *ctx, const LocalPlace &at, Declarator &d, const DeclaratorListRules &rules)
{
    LocalDeclarators place(at);
    return DECL_ParseDeclaratorList(ctx, place, d, rules) != 0;
}

// The declarator list after a type keyword (current token: the keyword, or
// with at_first the list's first token).
int ParseLocalList(ScriptContext *ctx, const LocalPlace &at, int32_t type, uint16_t flags, bool at_first = false)
{
    if (!at_first)
        LEX_NextToken(ctx);
    const char *message = "Unexpected end of declaration of type '%s'";
    // In a block a declarator start after a declarator begins the next one.
    const DeclaratorListRules rules = {0, message, false, 0, message, at.block != nullptr, 0, TypeText(type), false};
    Declarator d(type, flags);
    return ParseLocalDeclarators(ctx, at, d, rules);
}

// `unsigned` and `short` in a procedure body (current token: the keyword).
int ParseProcUnsignedOrShort(ScriptContext *ctx, const LocalPlace &at, uint16_t flags)
{
    bool is_short = ctx->Token == TK_short;
    LEX_NextToken(ctx);
    if (!is_short) {
        int32_t base = 0;
        UnsignedForm form = DECL_ReadUnsignedForm(ctx, true, false, &base);
        if (form == UnsignedForm::None)
            return 0;
        return ParseLocalList(ctx, at, form == UnsignedForm::Base ? base : TK_int, flags, true);
    }
    if (ctx->Token == TK_int)
        return ParseLocalList(ctx, at, TK_int, flags);
    if (ctx->Token == TK_IDENTIFIER || ctx->Token == TK_STAR)
        return ParseLocalList(ctx, at, TK_int, flags, true);
    ERR_Error(ctx, 0, "Missing parameter name for the declaration of type 'unsigned'");
    return 0;
}

bool IsProcSignedStart(int32_t t)
{
    return IsCommonSignedTypeToken(t) || t == TK_INT128 || t == TK_INT8 || t == TK_INT4;
}

bool IsProcUnsignedStart(int32_t t)
{
    return t == TK_UINT16 || t == TK_UINT32 || t == TK_UINT64 || t == TK_UINT128 || t == TK_UINT4 ||
           t == TK_UINT256 || t == TK_UCHAR;
}

// A storage prefix in a procedure body (current token: the prefix).
int ParseProcPrefix(ScriptContext *ctx, const LocalPlace &at, int32_t prefix, uint16_t flags)
{
    LEX_NextToken(ctx);
    int32_t t = ctx->Token;
    if (IsProcSignedStart(t) || t == TK_INT256)
        return ParseLocalList(ctx, at, t, flags);
    if (IsUnsignedKeywordToken(t))
        return ParseLocalList(ctx, at, t, static_cast<uint16_t>(flags | kStorageUnsigned));
    if (t == TK_unsigned || t == TK_short)
        return ParseProcUnsignedOrShort(ctx, at,
                                        static_cast<uint16_t>(flags | (t == TK_unsigned ? kStorageUnsigned
                                                                                        : kStorageShort)));
    if (prefix == TK_const && (t == TK_struct || t == TK_class || t == TK_union))
        return Refuse(ctx, "PROC_ParseStructDecl");
    if (t == TK_IDENTIFIER || t == TK_struct || t == TK_class || t == TK_union || t == TK_enum || t == TK_void)
        return -1;
    if (t == TK_volatile && (prefix == TK_auto || prefix == TK_register || prefix == TK_static))
        return ParseProcPrefix(ctx, at, TK_volatile, static_cast<uint16_t>(flags | kStorageVolatile));
    if (prefix == TK_static) {
        if (uint16_t more = StaticCompanionFlag(t))
            return ParseProcPrefix(ctx, at, t, static_cast<uint16_t>(flags | more));
        ERR_Error(ctx, 0, "Syntax error in declaration of 'static'.");
        return 0;
    }
    return -1;
}

// A storage prefix in a block (current token: the prefix).
int ParseBlockPrefix(ScriptContext *ctx, const LocalPlace &at, int32_t prefix, uint16_t flags)
{
    LEX_NextToken(ctx);
    int32_t t = ctx->Token;
    bool signed_type = IsSignedTypeToken(t);
    if (signed_type && prefix != TK_register)
        return ParseLocalList(ctx, at, t, flags);
    if (t == TK_volatile && prefix != TK_volatile && prefix != TK_const)
        return ParseBlockPrefix(ctx, at, TK_volatile, static_cast<uint16_t>(flags | kStorageVolatile));
    if (prefix == TK_static) {
        if (uint16_t more = StaticCompanionFlag(t))
            return ParseBlockPrefix(ctx, at, t, static_cast<uint16_t>(flags | more));
        if (signed_type || IsUnsignedKeywordToken(t) || t == TK_unsigned || t == TK_short || t == TK_IDENTIFIER ||
            t == TK_struct || t == TK_class || t == TK_union || t == TK_enum || t == TK_void)
            return -1;
        ERR_Error(ctx, 0, "Syntax error in declaration of 'static'.");
        return 0;
    }
    return -1;
}

// The declarators after a type's name, to the ';' (current token: the
// first declarator).
int ParseNamedTypeList(ScriptContext *ctx, const LocalPlace &at, int32_t type, StructRecord *st, EnumRecord *en);

// A declaration led by a type name (current token: the name); -1 when the
// name is no type here.
int ParseTypeNameDeclaration(ScriptContext *ctx, const LocalPlace &at)
{
    char name[kScriptTokenTextSize];
    CopyText(name, sizeof name, ctx->TokenText);
    TypedefRecord *td = nullptr;
    StructRecord *st = nullptr;
    EnumRecord *en = nullptr;
    if (at.block) {
        td = SYM_FindTypedefFrom(ctx, &at.block->Locals, name);
    } else {
        td = SYM_FindTypedef(BodyScope(at), name);
        if (td == nullptr)
            td = SYM_FindTypedef(&ctx->FileScope, name);
        if (td == nullptr) {
            LookupResult r = SYM_FindInScope(&ctx->FileScope, name);
            if (r.Kind == kFoundTypedef)
                td = static_cast<TypedefRecord *>(r.Found);
            else if (r.Kind == kFoundStruct)
                st = static_cast<StructRecord *>(r.Found);
            else if (r.Kind == kFoundEnum)
                en = static_cast<EnumRecord *>(r.Found);
        }
    }
    if (td == nullptr && st == nullptr && en == nullptr)
        return -1;
    if (td && td->Struct.At) {
        st = td->Struct.At;
        td = nullptr;
    }
    // A typedef'd local takes the typedef's resolved type, in a block as in a body.
    int32_t type = td ? TypeCodeOfTypedef(td) : (st ? static_cast<int32_t>(st->KindToken) : TK_enum);
    LEX_NextToken(ctx);
    return ParseNamedTypeList(ctx, at, type, st, en);
}

// `struct S s;` (and class, union): a local of a type declared at file
// scope (current token: the keyword). Defining a type inside a body stays
// refused, with the routine's name as the message.
int ParseStructLocal(ScriptContext *ctx, const LocalPlace &at, const char *refusal)
{
    LexPosition at_keyword;
    LEX_SavePosition(ctx, &at_keyword);
    LEX_NextToken(ctx);
    if (ctx->Token == TK_IDENTIFIER) {
        LookupResult r = SYM_FindInScope(&ctx->FileScope, ctx->TokenText);
        StructRecord *st = r.Kind == kFoundStruct ? static_cast<StructRecord *>(r.Found) : nullptr;
        if (st != nullptr) {
            LEX_NextToken(ctx);
            if (ctx->Token != TK_LSECONDBRACKET)
                return ParseNamedTypeList(ctx, at, st->KindToken, st, nullptr);
        }
    }
    LEX_RestorePosition(ctx, &at_keyword);
    return Refuse(ctx, refusal);
}

int ParseNamedTypeList(ScriptContext *ctx, const LocalPlace &at, int32_t type, StructRecord *st, EnumRecord *en)
{
    const DeclaratorListRules rules = {45, "Invalid variable name: '%s'", true, 46, "Unexpected end of declaration.",
                                       false, 0, TypeText(type), false};
    Declarator d(type, 0, st, nullptr, en);
    return ParseLocalDeclarators(ctx, at, d, rules);
}

} // namespace

int PROC_ParseLocalDeclaration(ScriptContext *ctx, FunctionRecord *fn)
{
    if (fn == nullptr || fn->Body.At == nullptr)
        return -1;
    LocalPlace at{fn, nullptr};
    int32_t t = ctx->Token;
    if (IsProcSignedStart(t))
        return ParseLocalList(ctx, at, t, kStoragePlain);
    if (IsProcUnsignedStart(t))
        return ParseLocalList(ctx, at, t, kStorageUnsigned);
    switch (t) {
    case TK_unsigned:
        return ParseProcUnsignedOrShort(ctx, at, kStorageUnsigned);
    case TK_short:
        return ParseProcUnsignedOrShort(ctx, at, kStorageShort);
    case TK_auto:
        return ParseProcPrefix(ctx, at, t, kStorageAuto);
    case TK_register:
        return ParseProcPrefix(ctx, at, t, kStorageRegister);
    case TK_volatile:
        return ParseProcPrefix(ctx, at, t, kStorageVolatile);
    case TK_static:
        return ParseProcPrefix(ctx, at, t, kStorageStatic);
    case TK_const:
        return ParseProcPrefix(ctx, at, t, kStorageConst);
    case TK_IDENTIFIER:
        return ParseTypeNameDeclaration(ctx, at);
    case TK_typedef:
        return Refuse(ctx, "PROC_ParseTypedef");
    case TK_struct:
    case TK_class:
    case TK_union:
        return ParseStructLocal(ctx, at, "PROC_ParseClassDecl");
    case TK_enum:
    case TK_void:
        return Refuse(ctx, t == TK_enum ? "PROC_ParseEnum" : "PROC_ParseVoidTypeDecl");
    case TK_extern:
        return FILE_ParseExtern(ctx);
    default:
        return -1;
    }
}

int BLOCK_ParseLocalDeclaration(ScriptContext *ctx, FunctionRecord *fn, BlockRecord *block)
{
    if (fn == nullptr || fn->Body.At == nullptr || block == nullptr)
        return -1;
    LocalPlace at{fn, block};
    int32_t t = ctx->Token;
    if (IsCommonSignedTypeToken(t) || t == TK_INT128)
        return ParseLocalList(ctx, at, t, kStoragePlain);
    switch (t) {
    case TK_register:
        return ParseBlockPrefix(ctx, at, t, kStorageRegister);
    case TK_static:
        return ParseBlockPrefix(ctx, at, t, kStorageStatic);
    case TK_auto:
        return ParseBlockPrefix(ctx, at, t, kStorageAuto);
    case TK_const:
        return ParseBlockPrefix(ctx, at, t, kStorageConst);
    case TK_IDENTIFIER:
        return ParseTypeNameDeclaration(ctx, at);
    case TK_typedef:
        return Refuse(ctx, "BLOCK_ParseTypedef");
    case TK_struct:
    case TK_class:
    case TK_union:
        return ParseStructLocal(ctx, at, "BLOCK_ParseStructDecl");
    case TK_enum:
        return Refuse(ctx, "BLOCK_ParseEnum");
    case TK_void:
        return Refuse(ctx, "BLOCK_ParseVoidTypeDecl");
    case TK_UINT16:
    case TK_UINT32:
    case TK_UINT64:
    case TK_UINT128:
        return Refuse(ctx, "BLOCK_ParseUnsignedIntegerDeclarations");
    case TK_unsigned:
        return Refuse(ctx, "BLOCK_ParseUnsignedDeclarations");
    case TK_short:
        return Refuse(ctx, "BLOCK_ParseShortDeclarations");
    case TK_extern:
        return FILE_ParseExtern(ctx);
    default:
        return -1;
    }
}
