// File-scope declarations: variables of the basic types with their storage
// prefixes, void declarations, typedef, enum, extern, inline, declarations
// led by a type name, `$` variables; and the resolution of type codes and
// character constants the other parsers share.
#include <cstdlib>
#include <cstring>

#include "core/platform/text.h"
#include "script/class_members.h"
#include "script/declarations_internal.h"
#include "script/script_compiler.h"

namespace {

// Error numbers of a declarator list, by the keyword that led it.
struct ListRules {
    // Used for two of the list's rules at once: ParseDeclaratorList passes this number, with the
    // same message text, in both places where a list may end unexpectedly.
    int32_t unexpected;   // "Unexpected end of declaration of type '%s'"
    int32_t missing;      // "Missing ';'."
    // Takes effect only when the list parser returns 1; a list that ended another way is left
    // where it stopped.
    bool resync;          // resynchronise after the ';'
    // Only a name for messages: the type of the declared variables is always the one passed to
    // ParseDeclaratorList.
    int32_t type_named;   // the type the messages name (0: the list's own)
};

constexpr ListRules kSignedList = {48, 48, true, 0};
constexpr ListRules kUnsignedKeywordList = {47, 0, true, 0};
constexpr ListRules kUnsignedList = {49, 49, false, 0};
constexpr ListRules kShortList = {51, 52, false, TK_int};

// Symbols and keywords accepted after `operator`. The closing 0 ends the set, so new entries go
// before it.
const int32_t kOperatorSet[] = {TK_PLUS,  TK_PLUS_PLUS, TK_MINUS,  TK_MINUS_MINUS, TK_LEFTSHIFT, TK_RIGHTSHIFT,
                                TK_STAR,  TK_SLASH,     TK_DIV,    TK_BITAND,      TK_BITOR,     TK_XOR,
                                TK_TILDA, TK_delete,    TK_new,    0};

// The gate FILE_ParseTypedef applies before looking at the token. A type keyword that a typedef is
// to accept has to be in this set as well as handled in that function.
const int32_t kTypedefStartSet[] = {TK_IDENTIFIER, TK_struct, TK_class, TK_union, TK_void,  TK_UINT16,
                                    TK_enum,       TK_UINT32, TK_UINT64, TK_UINT128, TK_float, TK_double,
                                    TK_longdouble, TK_long,   TK_char,  TK_int,     TK_INT16, TK_INT32,
                                    TK_INT64,      TK_INT128, TK_unsigned, TK_short, 0};

// Runs the declarator list that follows a type keyword (current token: the
// first token after the keyword).
int ParseDeclaratorList(ScriptContext *ctx, int32_t type, uint16_t flags, int typedef_flag, const ListRules &rules);

// Only reports. The callers go on after it and still add the new record, so one duplicate does not
// stop the rest of the list from being parsed.
void ReportDuplicate(ScriptContext *ctx, const char *name)
{
    ERR_Error(ctx, ctx->DefaultError, "Duplicate declaration '%s'", name);
}

// Resolves an `unsigned` prefix's base type (current token: the one after
// `unsigned`); 0 after the message.
int32_t UnsignedBaseType(ScriptContext *ctx)
{
    // The returned code carries no sign: `unsigned long n` gives TK_long, while `unsigned n` and
    // `unsigned short n` give TK_int. That the variable is unsigned or short travels in the
    // storage flags, which the callers have to set.
    int32_t base = 0;
    switch (DECL_ReadUnsignedForm(ctx, false, false, &base)) {
    case UnsignedForm::None:
        return 0;
    case UnsignedForm::Base:
        return base;
    default:
        return TK_int;
    }
}

// `static`, `const`, `volatile`, `auto` and `register` at file scope.
int ParseFilePrefix(ScriptContext *ctx, int32_t prefix, uint16_t flags)
{
    // Both messages leave the parse running: the declaration after the prefix is still read, so
    // its names are known to later code.
    if (prefix == TK_auto)
        ERR_Error(ctx, 0, "Invalid storage class 'auto' for the scope.");
    else if (prefix == TK_register)
        ERR_Error(ctx, 0, "Invalid storage class 'register' for the scope.");
    // The prefix itself is the current token on entry. Its own storage bit is not added here;
    // flags must already hold it, or the variables are declared without it.
    LEX_NextToken(ctx);
    int32_t t = ctx->Token;
    if (IsSignedTypeToken(t))
        return FILE_ParseTypeDeclarations(ctx, flags, 0);
    if (IsUnsignedKeywordToken(t))
        return FILE_ParseUnsignedIntegerDeclarations(ctx, flags);
    if (t == TK_unsigned)
        return FILE_ParseUnsignedDeclarations(ctx, static_cast<uint16_t>(flags | kStorageUnsigned));
    if (t == TK_short)
        return FILE_ParseShortDeclarations(ctx, static_cast<uint16_t>(flags | kStorageShort));
    if (t == TK_IDENTIFIER || t == TK_struct || t == TK_class || t == TK_union || t == TK_enum || t == TK_void)
        return 1;  // handed back to the file-scope loop; the prefix is dropped
    // After `static`, `auto` or `register` a `volatile` may follow. It goes through
    // FILE_ParseVolatile, where the prefix becomes TK_volatile and no further prefix is taken.
    bool takes_more = prefix == TK_static || prefix == TK_auto || prefix == TK_register;
    if (takes_more && t == TK_volatile)
        return FILE_ParseVolatile(ctx, static_cast<uint16_t>(flags | kStorageVolatile));
    if (prefix == TK_static) {
        // One companion may follow `static`, and it becomes the prefix of the nested call. For
        // `static const int n`, the call sees `const`, adds kStorageConst and calls itself with
        // TK_const; there `int` starts the list with both bits in flags. The nesting stays shallow
        // because `static` is never a companion.
        if (uint16_t more = StaticCompanionFlag(t))
            return ParseFilePrefix(ctx, t, static_cast<uint16_t>(flags | more));
        ERR_Error(ctx, 0, "Syntax error in declaration of 'static'.");
        return 0;
    }
    return 0;
}

// A declarator of an enum type: variables without an enum link, functions
// returning the type, function pointers and (with typedef_flag) typedef names.
class EnumDeclarators : public ScopeDeclarators {
public:
    EnumDeclarators(ScopeRecord *scope, int typedef_flag) : ScopeDeclarators(scope), typedef_flag_(typedef_flag) {}

    // Uses the same number and text as the check after a ',' in FILE_ParseEnum, so a missing name
    // reads alike wherever it is found in the list.
    int NoName(ScriptContext *ctx, Declarator &) override
    {
        ERR_Error(ctx, 29, "Unexpected end in declaration of type 'enum'.");
        return 0;
    }
    int Function(ScriptContext *ctx, Declarator &d) override
    {
        // An earlier function of the same name is no duplicate: a prototype may be repeated or
        // followed by its definition.
        if (d.found.Kind != kFoundNothing && d.found.Kind != kFoundFunction)
            ReportDuplicate(ctx, d.name);
        FunctionRecord *fn = nullptr;
        // With typedef_flag the name becomes a typedef that owns a function type, and the
        // parameters are then read into that type's record by the same FILE_ParseFunction call. If
        // the typedef could not be added, fn stays null and the declarator fails.
        if (typedef_flag_) {
            TypedefRecord *td = SYM_AddTypedef(ctx, scope_, d.name);
            if (td) {
                td->TypeToken = TK_enum;
                fn = SYM_AddFunctionType(ctx, td);
            }
        } else {
            fn = SYM_AddFunction(ctx, scope_, d.name, TK_enum, nullptr, nullptr, nullptr, d.pointer_level, 0);
        }
        if (fn == nullptr)
            return 0;
        // d.done comes back set when a body was read. FILE_ParseEnum then returns at once, since
        // no ';' or further declarator follows a body.
        return FILE_ParseFunction(ctx, scope_, fn, &d.done);
    }
    // A typedef name takes no dimensions: with them it is a variable.
    int Array(ScriptContext *ctx, Declarator &d) override
    {
        VariableRecord *var = AddVariable(ctx, d);
        return var != nullptr && DECL_ParseDimensions(ctx, var, nullptr, 0);
    }
    int Initialised(ScriptContext *ctx, Declarator &d) override { return Plain(ctx, d); }
    int Plain(ScriptContext *ctx, Declarator &d) override
    {
        if (typedef_flag_) {
            // A typedef name is checked against the scope just as a variable is, because both
            // share the names found by the same lookup.
            if (SYM_BlocksDeclaration(d.found))
                ReportDuplicate(ctx, d.name);
            TypedefRecord *td = SYM_AddTypedef(ctx, scope_, d.name);
            if (td) {
                td->TargetKind = kTypedefEnum;
                td->TypeToken = TK_enum;
            }
            return 1;
        }
        return AddVariable(ctx, d) != nullptr;
    }

private:
    VariableRecord *AddVariable(ScriptContext *ctx, const Declarator &d)
    {
        // The duplicate is reported but the variable is still added, so a null result means that
        // the record could not be made, not that the name was taken.
        if (SYM_BlocksDeclaration(d.found))
            ReportDuplicate(ctx, d.name);
        return SYM_AddVariable(ctx, scope_, d.name, TK_enum, nullptr, nullptr, nullptr, d.pointer_level, d.flags, 0,
                               0);
    }

    int typedef_flag_;
};

// The declarators of a `void` declaration: a name declares a variable only
// when ';' or ',' follows it; a function or function pointer returns void.
class VoidDeclarators : public ScopeDeclarators {
public:
    using ScopeDeclarators::ScopeDeclarators;

    // Tells a broken body from a good one after the list has ended. FILE_ParseVoidDeclarations
    // reads it when the list parser returns 2, a result that does not carry the body's own
    // outcome.
    bool body_failed = false;  // a definition's body went wrong

    int FunctionPointer(ScriptContext *ctx, Declarator &d) override
    {
        // Stays null when the parse succeeded without making a variable; there is then nothing to
        // initialise and the declarator counts as good.
        VariableRecord *var = nullptr;
        if (!FILE_ParseFunctionPointer(ctx, scope_, d.flags, scope_, TK_void, d.pointer_level, 0, &var))
            return 0;
        LEX_NextToken(ctx);
        return var == nullptr || ctx->Token != TK_ASSIGN || DECL_ParseInitializer(ctx, var, nullptr, nullptr);
    }
    int NoName(ScriptContext *ctx, Declarator &) override
    {
        ERR_Error(ctx, 0, "Unexpected end of declaration of type 'void'");
        return 0;
    }
    bool ReadName(ScriptContext *ctx, Declarator &d, int *result) override
    {
        ScopeDeclarators::ReadName(ctx, d, result);
        // The scanner gives one ':' per token, so the second is looked for in the unread text. The
        // two must touch: with a blank between them this is not a member name.
        if (ctx->Token == TK_COLON && *ctx->Scan == ':') {
            // The member parser's result serves as both the done mark and the declarator's result,
            // so a failed member also leaves done at 0. Returning false keeps the list parser from
            // treating the name as an ordinary declarator.
            d.done = CLASS_DefineMember(ctx, scope_, d.name, TK_void, 1);
            *result = d.done;
            return false;
        }
        return true;
    }
    int Function(ScriptContext *ctx, Declarator &d) override
    {
        if (d.found.Kind != kFoundNothing && d.found.Kind != kFoundFunction)
            ReportDuplicate(ctx, d.name);
        FunctionRecord *fn = SYM_AddFunction(ctx, scope_, d.name, TK_void, nullptr, nullptr, nullptr, d.pointer_level, 0);
        if (fn == nullptr)
            return 0;
        int ok = FILE_ParseFunction(ctx, scope_, fn, &d.done);
        // Recorded only for a function that had a body. A prototype that fails is already reported
        // through the returned value.
        body_failed = d.done && !ok;
        return ok;
    }
    int Array(ScriptContext *ctx, Declarator &d) override { return Plain(ctx, d); }
    int Initialised(ScriptContext *ctx, Declarator &d) override { return Plain(ctx, d); }
    int Plain(ScriptContext *ctx, Declarator &d) override
    {
        // With any other token current, nothing is added and 1 is still returned, which leaves
        // that token to the list parser. Array and Initialised share this path, so neither reads
        // dimensions or a value for a void name.
        if (ctx->Token == TK_SEMICOLON || ctx->Token == TK_COMMA) {
            // Every name of the list is declared, the last one's alike.
            if (SYM_BlocksDeclaration(d.found))
                ReportDuplicate(ctx, d.name);
            SYM_AddVariable(ctx, scope_, d.name, TK_void, nullptr, nullptr, nullptr, d.pointer_level, d.flags, 0, 0);
        }
        return 1;
    }
};

} // namespace

// ---- Shared helpers ----

bool IsCommonSignedTypeToken(int32_t t)
{
    // The types IsSignedTypeToken accepts without INT8, INT4, INT128 and INT256. Adding a type
    // here widens both tests.
    switch (t) {
    case TK_INT16:
    case TK_INT32:
    case TK_INT64:
    case TK_float:
    case TK_double:
    case TK_longdouble:
    case TK_char:
    case TK_long:
    case TK_int:
        return true;
    default:
        return false;
    }
}

// "Signed" here means "not one of the unsigned keywords": float, double and long double pass too.
// A caller that needs an integer has to exclude them itself, as DECL_ReadUnsignedForm does.
bool IsSignedTypeToken(int32_t t)
{
    return IsCommonSignedTypeToken(t) || t == TK_INT8 || t == TK_INT4 || t == TK_INT128 || t == TK_INT256;
}

// 0 means that the token may not follow `static` in this way. `volatile` is absent because
// ParseFilePrefix tests for it before asking here.
uint16_t StaticCompanionFlag(int32_t t)
{
    switch (t) {
    case TK_const:
        return kStorageConst;
    case TK_register:
        return kStorageRegister;
    case TK_auto:
        return kStorageAuto;
    default:
        return 0;
    }
}

// Expects `short` as the current token and leaves the one after `short` or `short int`, so both
// spellings look alike to the caller.
void DECL_SkipShort(ScriptContext *ctx)
{
    LEX_NextToken(ctx);
    if (ctx->Token == TK_int)
        LEX_NextToken(ctx);
}

// Sorts what follows `unsigned`, and moves only past type words. `unsigned long n` gives Base with
// *base = TK_long, and `unsigned short int n` gives Short, both with n current. `unsigned n` gives
// Bare and reads nothing. *base is written for Base alone, so a caller must not read it for the
// other forms.
UnsignedForm DECL_ReadUnsignedForm(ScriptContext *ctx, bool star_is_bare, bool narrow, int32_t *base)
{
    int32_t t = ctx->Token;
    bool integer = IsSignedTypeToken(t) && t != TK_float && t != TK_double && t != TK_longdouble;
    // With narrow set, INT8, INT4 and INT256 are refused after `unsigned`: they match none of the
    // later tests and end at the error message.
    if (integer && !(narrow && (t == TK_INT8 || t == TK_INT4 || t == TK_INT256))) {
        *base = t;
        LEX_NextToken(ctx);
        return UnsignedForm::Base;
    }
    if (t == TK_short) {
        DECL_SkipShort(ctx);
        return UnsignedForm::Short;
    }
    // The token is left in place because it already belongs to the declarator. A '*' counts only
    // if the caller asked for it.
    if (t == TK_IDENTIFIER || (star_is_bare && t == TK_STAR))
        return UnsignedForm::Bare;
    ERR_Error(ctx, 0, "Missing parameter name for the declaration of type 'unsigned'");
    return UnsignedForm::None;
}

// The plain `unsigned` keyword is not among these. Here the sign is part of the type code, so
// these types need no kStorageUnsigned flag, whereas `unsigned` is a prefix whose base type must
// still be read.
bool IsUnsignedKeywordToken(int32_t t)
{
    switch (t) {
    case TK_UINT16:
    case TK_UINT32:
    case TK_UINT64:
    case TK_UINT8:
    case TK_UINT4:
    case TK_UINT128:
    case TK_UINT256:
    case TK_UCHAR:
        return true;
    default:
        return false;
    }
}

bool IsDeclaratorStart(const ScriptContext *ctx)
{
    return TokenInSet(ctx, kDeclaratorStartSet);
}

// For `**p` the result is 2 with p current. Without a star the result is 0 and nothing is read.
int32_t CountStars(ScriptContext *ctx)
{
    int32_t level = 0;
    while (ctx->Token == TK_STAR) {
        ++level;
        LEX_NextToken(ctx);
    }
    return level;
}

// Tests the same set that FilePlace::ReadName uses for `operator`, so both places agree on which
// operators can be defined.
bool IsFriendOperatorToken(const ScriptContext *ctx)
{
    return TokenInSet(ctx, kOperatorSet);
}

bool IsBitFieldType(int32_t type)
{
    return type == TK_int || type == TK_long || type == TK_INT32;
}

// Expects the ':' as the current token. The width must be a single number token: for `: 3;` the
// call succeeds with ';' current, while an expression or a name there is reported.
bool DECL_ReadBitFieldWidth(ScriptContext *ctx, int32_t type)
{
    LEX_NextToken(ctx);
    if (ctx->Token != TK_NUMBER) {
        ERR_Error(ctx, 0, "Missing Bit field size in the declaration of type '%s'", ScriptTokenName(type));
        return false;
    }
    LEX_NextToken(ctx);
    return true;
}

// ---- Declarators ----

namespace {

// A file-scope declarator: variables with their initial values, functions
// with their bodies, function pointers, typedef names (with typedef_flag) and
// members defined outside their class (`Name::member`).
class FilePlace : public ScopeDeclarators {
public:
    FilePlace(ScopeRecord *scope, int typedef_flag) : ScopeDeclarators(scope), typedef_flag_(typedef_flag) {}

    void AfterStars(ScriptContext *ctx, Declarator &d) override
    {
        // An object of a class with pure virtual functions cannot exist; a
        // pointer to one can.
        if (d.st != nullptr && d.pointer_level == 0 && ctx->Token != TK_LPAREN)
            CLASS_CheckAbstract(ctx, d.st);
    }

    int FunctionPointer(ScriptContext *ctx, Declarator &d) override
    {
        VariableRecord *var = nullptr;
        int ok = DECL_ParseDeclaratorFunctionPointer(ctx, scope_, scope_, d, &var);
        // An initial value is read only for a real variable. For a typedef, a '=' is left as the
        // current token for the list parser to deal with.
        return ok && var != nullptr && !typedef_flag_ && ctx->Token == TK_ASSIGN
                   ? DECL_ParseInitializer(ctx, var, nullptr, nullptr)
                   : ok;
    }

    bool ReadName(ScriptContext *ctx, Declarator &d, int *result) override
    {
        // `Name::member` names a member defined outside its class.
        LexPosition at;
        // Seeing whether '::' follows takes one token of look-ahead. The position is restored when
        // it does not, and the same text is then scanned again by ScopeDeclarators::ReadName,
        // which is why this first reading is done by the scanner call that leaves directives
        // alone.
        LEX_SavePosition(ctx, &at);
        LEX_NextTokenNoDirective(ctx);
        if (ctx->Token == TK_COLON && *ctx->Scan == ':') {
            // The member gets the type that was read before its class name, so d.type here is its
            // return type.
            d.done = CLASS_DefineMember(ctx, scope_, d.name, d.type, 1);
            *result = d.done;
            return false;
        }
        LEX_RestorePosition(ctx, &at);
        // The look-ahead put its own token into the token text. The name is copied back so that
        // whatever reads the current token next sees the name again.
        CopyText(ctx->TokenText, sizeof ctx->TokenText, d.name);

        // For `operator+` the current token moves on to '+', and d.name becomes the operator's own
        // text, "+". The function is stored under that name, and is_operator is what marks it. The
        // operator stays current, so ScopeDeclarators::ReadName goes on from it as from a name.
        if (std::strcmp(d.name, "operator") == 0) {
            LEX_NextToken(ctx);
            if (!TokenInSet(ctx, kOperatorSet)) {
                ERR_Error(ctx, 0, "Invalid friend function for operator '%s'", ScriptTokenName(ctx->Token));
                *result = 0;
                return false;
            }
            d.is_operator = 1;
            CopyText(d.name, sizeof d.name, ctx->TokenText);
        }
        ScopeDeclarators::ReadName(ctx, d, result);
        // The record is made before the kind of declarator is known; Array, Function or Plain
        // fills in its target afterwards. It can be null, so each of them tests it. Assigning null
        // without typedef_flag keeps a record of an earlier name from being reused.
        td_ = typedef_flag_ ? SYM_AddTypedef(ctx, scope_, d.name) : nullptr;
        return true;
    }

    int Array(ScriptContext *ctx, Declarator &d) override
    {
        ReportBlockingDuplicate(ctx, d);
        if (typedef_flag_) {
            // A typedef with dimensions keeps them in its own record.
            VariableRecord scratch{};
            // The dimension parser works on a variable record, so this temporary one gives it the
            // element type and collects the sizes.
            scratch.TypeToken = static_cast<uint8_t>(d.type);
            int ok = DECL_ParseDimensions(ctx, &scratch, td_, 1);
            // The target is filled in even if the dimensions were faulty; the failure is passed on
            // through ok alone.
            if (td_) {
                td_->TargetKind = kTypedefBasic;
                td_->TypeToken = static_cast<uint16_t>(d.type);
                td_->DimensionCount = scratch.DimensionCount;
                // The second bound keeps the copy inside the array whatever the count says.
                // `typedef int grid[3][4]` has a count of 2, so entries 0 and 1 are copied.
                for (int i = 0; i < scratch.DimensionCount && i < kMaxDimensions; ++i)
                    td_->Dimensions[i] = scratch.Dimensions[i];
            }
            return ok;
        }
        VariableRecord *var = AddVariable(ctx, d);
        if (var == nullptr)
            return 0;
        return DECL_ParseDimensions(ctx, var, nullptr, 0);
    }

    int Function(ScriptContext *ctx, Declarator &d) override
    {
        if (d.found.Kind != kFoundNothing && d.found.Kind != kFoundFunction)
            ReportDuplicate(ctx, d.name);
        FunctionRecord *fn;
        if (typedef_flag_) {
            if (td_)
                td_->TypeToken = static_cast<uint16_t>(d.type);
            fn = SYM_AddFunctionType(ctx, td_);
        } else {
            fn = SYM_AddFunction(ctx, scope_, d.name, d.type, d.st, nullptr, d.en, d.pointer_level, 0);
        }
        if (fn == nullptr)
            return 0;
        // Set before the parameters and body are parsed, so that FILE_ParseFunction already finds
        // the operator mark on the record.
        fn->Operator = d.is_operator;
        return FILE_ParseFunction(ctx, scope_, fn, &d.done);
    }

    int Initialised(ScriptContext *ctx, Declarator &d) override
    {
        // The message does not end the declarator: the name is still added as a variable and the
        // value is parsed, which moves past the initialiser's tokens.
        if (typedef_flag_)
            ERR_Error(ctx, 0, "Can't initialize a typedef");
        ReportBlockingDuplicate(ctx, d);
        VariableRecord *var = AddVariable(ctx, d);
        if (var == nullptr)
            return 0;
        return DECL_ParseInitializer(ctx, var, nullptr, nullptr);
    }

    int Plain(ScriptContext *ctx, Declarator &d) override
    {
        ReportBlockingDuplicate(ctx, d);
        if (typedef_flag_) {
            if (td_) {
                // Basic fits here because typedef_flag reaches this class only through
                // ParseDeclaratorList, whose types are keywords. Struct and enum typedefs are made
                // by other parsers.
                td_->TargetKind = kTypedefBasic;
                td_->TypeToken = static_cast<uint16_t>(d.type);
            }
            return 1;
        }
        return AddVariable(ctx, d) ? 1 : 0;
    }

private:
    void ReportBlockingDuplicate(ScriptContext *ctx, const Declarator &d)
    {
        if (SYM_BlocksDeclaration(d.found))
            ReportDuplicate(ctx, d.name);
    }
    // Passes the struct and enum links of the declaration on to the variable, unlike
    // EnumDeclarators, which passes no enum link.
    VariableRecord *AddVariable(ScriptContext *ctx, const Declarator &d)
    {
        return SYM_AddVariable(ctx, scope_, d.name, d.type, d.st, nullptr, d.en, d.pointer_level, d.flags, 0, 0);
    }

    int typedef_flag_;
    // Belongs to the name being parsed and is replaced by each ReadName that gets past the member
    // and operator checks; the scope owns the record.
    TypedefRecord *td_ = nullptr;
};

int ParseDeclaratorList(ScriptContext *ctx, int32_t type, uint16_t flags, int typedef_flag, const ListRules &rules)
{
    const char *message = "Unexpected end of declaration of type '%s'";
    // The error number and its text stand twice because the shared list parser keeps separate
    // rules for two kinds of early end. At file scope they are reported alike.
    const DeclaratorListRules list = {rules.unexpected, message, false, rules.unexpected, message, false,
                                      rules.missing, ScriptTokenName(rules.type_named ? rules.type_named : type),
                                      false};
    FilePlace place(&ctx->FileScope, typedef_flag);
    Declarator d(type, flags);
    int r = DECL_ParseDeclaratorList(ctx, place, d, list);
    // A result of 1 is the one case in which skipping ahead is wanted. A 2, which
    // FILE_ParseVoidDeclarations also tells apart, counts as success without moving on. The caller
    // sees just 0 or 1.
    if (r == 1 && rules.resync)
        ERR_SkipTo(ctx, kDeclarationStartSet, kEndOfFileSet, kFileResyncSet);
    return r != 0;
}

} // namespace

// ---- Declarations led by a keyword ----

int FILE_ParseTypeDeclarations(ScriptContext *ctx, uint16_t flags, int typedef_flag)
{
    // The keyword is both the current token and the type code, so it has to be saved before the
    // scanner moves on.
    int32_t type = ctx->Token;
    LEX_NextToken(ctx);
    return ParseDeclaratorList(ctx, type, flags, typedef_flag, kSignedList);
}

int FILE_ParseUnsignedIntegerDeclarations(ScriptContext *ctx, uint16_t flags)
{
    int32_t type = ctx->Token;
    LEX_NextToken(ctx);
    return ParseDeclaratorList(ctx, type, flags, 0, kUnsignedKeywordList);
}

int FILE_ParseUnsignedDeclarations(ScriptContext *ctx, uint16_t flags)
{
    LEX_NextToken(ctx);
    // A 0 here means that the message has already been given, so the list is not started and no
    // second error follows.
    int32_t type = UnsignedBaseType(ctx);
    if (type == 0)
        return 0;
    return ParseDeclaratorList(ctx, type, flags, 0, kUnsignedList);
}

int FILE_ParseShortDeclarations(ScriptContext *ctx, uint16_t flags)
{
    LEX_NextToken(ctx);
    // `int` is optional: `short int n` and `short n` both reach the list with n current. Without
    // it the next token must be able to start a declarator. The variables get type TK_int, and
    // only the kStorageShort bit in flags makes them short.
    if (ctx->Token == TK_int)
        LEX_NextToken(ctx);
    else if (!IsDeclaratorStart(ctx)) {
        ERR_Error(ctx, 50, "Missing parameter name for the declaration of type 'unsigned'");
        return 0;
    }
    return ParseDeclaratorList(ctx, TK_int, flags, 0, kShortList);
}

int FILE_ParseVoidDeclarations(ScriptContext *ctx, uint16_t flags)
{
    LEX_NextToken(ctx);
    const char *message = "Unexpected end of declaration of type '%s'";
    const DeclaratorListRules rules = {0, message, false, 0, message, false, 0, "void", false};
    VoidDeclarators place(&ctx->FileScope);
    Declarator d(TK_void, flags);
    int r = DECL_ParseDeclaratorList(ctx, place, d, rules);
    // A list that ended with 2 is judged by its body: a faulty body gives 0, a good one 1. Any
    // other result is passed on as it is.
    return r == 2 ? !place.body_failed : r;
}

// The five entry points from here to FILE_ParseRegister differ only in the prefix they name. Each
// expects that keyword as the current token and flags that already include its bit.
int FILE_ParseStatic(ScriptContext *ctx, uint16_t flags)
{
    return ParseFilePrefix(ctx, TK_static, flags);
}

int FILE_ParseConst(ScriptContext *ctx, uint16_t flags)
{
    return ParseFilePrefix(ctx, TK_const, flags);
}

int FILE_ParseVolatile(ScriptContext *ctx, uint16_t flags)
{
    return ParseFilePrefix(ctx, TK_volatile, flags);
}

int FILE_ParseAuto(ScriptContext *ctx, uint16_t flags)
{
    return ParseFilePrefix(ctx, TK_auto, flags);
}

int FILE_ParseRegister(ScriptContext *ctx, uint16_t flags)
{
    return ParseFilePrefix(ctx, TK_register, flags);
}

int FILE_ParseExtern(ScriptContext *ctx)
{
    LEX_NextToken(ctx);
    int32_t t = ctx->Token;
    if (IsSignedTypeToken(t))
        return FILE_ParseTypeDeclarations(ctx, kStorageExtern | kStoragePlain, 0);
    if (IsUnsignedKeywordToken(t))
        return FILE_ParseUnsignedIntegerDeclarations(ctx, kStorageExtern);
    switch (t) {
    case TK_IDENTIFIER:
        return FILE_ParseTypeNameDeclaration(ctx, kStorageExtern);
    case TK_union:
    case TK_struct:
    case TK_class:
        return CLASS_ParseDecl(ctx, 0, &ctx->FileScope, kStorageExtern);
    case TK_enum:
        return FILE_ParseEnum(ctx, &ctx->FileScope, kStorageExtern, 0);
    case TK_unsigned:
        return FILE_ParseUnsignedDeclarations(ctx, kStorageExtern | kStorageUnsigned);
    case TK_short:
        return FILE_ParseShortDeclarations(ctx, kStorageExtern | kStorageShort);
    case TK_void:
        return FILE_ParseVoidDeclarations(ctx, kStorageExtern);
    case TK_const:
        // The bit for `const` is added here because ParseFilePrefix does not do it. `extern const
        // int n;` thus reaches FILE_ParseTypeDeclarations with both the extern and the const bits.
        return FILE_ParseConst(ctx, kStorageExtern | kStorageConst);
    case TK_volatile:
        return FILE_ParseVolatile(ctx, kStorageVolatile);
    default:
        ERR_Error(ctx, 0, "Syntax error in declaration of 'extern'.");
        return 0;
    }
}

int FILE_ParseInline(ScriptContext *ctx)
{
    LEX_NextToken(ctx);
    int32_t t = ctx->Token;
    // `inline` has no effect: what follows is handed back to the file-scope loop.
    if (t == TK_IDENTIFIER || t == TK_POUND || t == TK_ENDOFSTRING || t == TK_union || t == TK_struct ||
        t == TK_class || IsSignedTypeToken(t) || IsUnsignedKeywordToken(t) || t == TK_unsigned || t == TK_short ||
        t == TK_static || t == TK_SINGLELINECOMMENT || t == TK_BLOCKCOMMENTBEGIN || t == TK_void ||
        t == TK_const || t == TK_register || t == TK_volatile || t == TK_auto || t == TK_extern || t == TK_inline)
        return 1;
    // Anything else cannot be handed back, so tokens are skipped up to a point where the
    // file-scope loop can go on. ERR_SkipTo's result becomes this parser's own.
    return ERR_SkipTo(ctx, kDeclarationStartSet, kEndOfFileSet, kFileResyncSet);
}

int FILE_ParseTypedef(ScriptContext *ctx)
{
    LEX_NextToken(ctx);
    // Because of this test, the default case further down sees only UINT16, UINT32, UINT64,
    // UINT128, `unsigned`, `short` and `void`; a token that cannot name a type is reported here.
    if (!TokenInSet(ctx, kTypedefStartSet)) {
        ERR_Error(ctx, 0, "Syntax error in declaration of 'typedef'.");
        return 0;
    }
    int32_t t = ctx->Token;
    if (IsSignedTypeToken(t))
        return FILE_ParseTypeDeclarations(ctx, kStoragePlain, 1);
    switch (t) {
    case TK_IDENTIFIER:
        return ParseTypedefOfTypedef(ctx);
    case TK_union:
    case TK_struct:
    case TK_class:
        return CLASS_ParseDecl(ctx, 1, &ctx->FileScope, 0);
    case TK_enum:
        return FILE_ParseEnum(ctx, &ctx->FileScope, 0, 1);
    default:
        // UINT16 ... void: the keyword typedef is dropped and the file-scope
        // loop declares what follows.
        return 1;
    }
}

// `typedef name alias, *palias;`: typedefs naming an earlier typedef.
int ParseTypedefOfTypedef(ScriptContext *ctx)
{
    ScopeRecord *scope = &ctx->FileScope;
    TypedefRecord *target = SYM_FindTypedefFrom(ctx, scope, ctx->TokenText);
    // A struct is looked up only when no typedef has the name, so a typedef hides a struct of the
    // same name, and exactly one of target and st is set beyond the check below.
    StructRecord *st = target ? nullptr : SYM_FindStruct(scope, ctx->TokenText);
    if (target == nullptr && st == nullptr) {
        ERR_Error(ctx, 44, "Symbol '%s' is not a data-type", ctx->TokenText);
        return 0;
    }
    LEX_NextToken(ctx);
    while (true) {
        CountStars(ctx);
        if (ctx->Token != TK_IDENTIFIER) {
            ERR_Error(ctx, 43, "Declaration syntax error.");
            return 0;
        }
        if (SYM_BlocksDeclaration(SYM_FindInScope(scope, ctx->TokenText)))
            ReportDuplicate(ctx, ctx->TokenText);
        // If no record could be made, the name stays undeclared but the list is still read to its
        // end, so later names are not lost.
        TypedefRecord *td = SYM_AddTypedef(ctx, scope, ctx->TokenText);
        if (td && target) {
            td->TargetKind = kTypedefTypedef;
            td->Typedef.Index = target->Index;
            td->Typedef.At = target;
            // The resolved code is stored along with the link. After `typedef int A; typedef A
            // B;`, B has target kind kTypedefTypedef and TypeToken TK_int, so its basic type can
            // be read without following the chain.
            td->TypeToken = static_cast<uint16_t>(TypeCodeOfTypedef(target));
        } else if (td) {
            // A struct type named without its keyword, as C++ allows.
            td->TypeToken = st->KindToken;
            td->TargetKind = st->KindToken == TK_struct ? kTypedefStruct
                                                        : (st->KindToken == TK_class ? kTypedefClass : kTypedefUnion);
            td->Struct.Index = st->Index;
            td->Struct.At = st;
        }
        LEX_NextToken(ctx);
        // After the ',' the loop starts again with the next name, which is given the same target
        // as the first.
        if (ctx->Token == TK_COMMA) {
            LEX_NextToken(ctx);
            continue;
        }
        if (ctx->Token == TK_SEMICOLON) {
            LEX_NextToken(ctx);
            return 1;
        }
        ERR_Error(ctx, 0, "Missing ';'.");
        return 0;
    }
}

int FILE_ParseEnum(ScriptContext *ctx, ScopeRecord *scope, uint16_t flags, int typedef_flag)
{
    LEX_NextToken(ctx);
    char name[kScriptTokenTextSize] = "";
    // Stays null for an enum without a tag, which must therefore have a '{' list: there is no
    // earlier enum it could refer to.
    EnumRecord *existing = nullptr;
    if (ctx->Token == TK_IDENTIFIER) {
        CopyText(name, sizeof name, ctx->TokenText);
        existing = SYM_FindEnum(scope, name);
        LEX_NextToken(ctx);
    }
    if (ctx->Token == TK_LSECONDBRACKET) {
        // The new enum is added in spite of the message, so its constants are still declared and
        // later uses of them do not fail as well.
        if (existing != nullptr && name[0] != '\0')
            ERR_Report(ctx, ctx->FileName, 31, ctx->LineNumber, "Duplicate enum type '%' declaration.");
        EnumRecord *en = SYM_AddEnum(ctx, scope, name);
        LEX_NextToken(ctx);
        while (ctx->Token == TK_IDENTIFIER) {
            if (SYM_FindInScope(scope, ctx->TokenText).Kind != kFoundNothing)
                ERR_Report(ctx, ctx->FileName, 31, ctx->LineNumber, "Duplicate declaration of '%' .");
            EnumConstant *c = SYM_AddEnumConstant(ctx, en, ctx->TokenText);
            LEX_NextToken(ctx);
            if (ctx->Token == TK_ASSIGN) {
                LEX_NextToken(ctx);
                // Index -1 with a null pointer is an empty list, to which the expression parser
                // links its nodes.
                RecordLink<ExprNode> head{-1, nullptr};
                EXPR_ParseConstant(ctx, &head, nullptr, nullptr);
                if (c)
                    c->Expression = head.At;
                // The folded value is stored in the constant, and the expression's first node is
                // overwritten with the result too, so c->Expression afterwards starts with that
                // result.
                int32_t value = 0;
                if (FoldConstant(ctx, &head, &value)) {
                    SYM_SetEnumConstantValue(c, value);
                    // The counter takes over the explicit value so that the next constant goes on
                    // from it: in `B = 5, C`, C becomes 6.
                    if (en)
                        en->RunningValue = value;
                } else {
                    ERR_Error(ctx, 27, "Syntax error in enum declaration.");
                }
            } else if (en) {
                // The counter holds the last value given out, so it is advanced before it is used.
                en->RunningValue++;
                SYM_SetEnumConstantValue(c, en->RunningValue);
            }
            // A ',' before the '}' is accepted: the loop then finds no identifier and ends without
            // an error.
            if (ctx->Token == TK_COMMA)
                LEX_NextToken(ctx);
        }
        if (ctx->Token != TK_RSECONDBRACKET) {
            ERR_Error(ctx, 28, "Missing '}' in enum declaration.");
            ERR_SkipTo(ctx, kDeclarationStartSet, kEndOfFileSet, kFileResyncSet);
            return 0;
        }
        LEX_NextToken(ctx);
    } else if (existing == nullptr) {
        // Without a '{' the tag must name an enum that is already known; then only the declarators
        // after it are parsed.
        ERR_Error(ctx, 26, "Syntax error in enum declaration.");
        ERR_SkipTo(ctx, kDeclarationStartSet, kEndOfFileSet, kFileResyncSet);
        return 0;
    }

    // Declarators of the enum type, up to the ';'.
    EnumDeclarators place(scope, typedef_flag);
    Declarator d(TK_enum, flags);
    // `enum E { A };` declares no variables, so the declarator loop is passed over and just the
    // ';' is read.
    if (ctx->Token != TK_SEMICOLON) {
        while (true) {
            int ok = DECL_ParseDeclarator(ctx, place, d);
            // A function body has ended the declaration. Going on to the ';' check below would
            // report an error for a correct definition.
            if (d.done)
                return 1;
            if (!ok)
                break;
            if (ctx->Token != TK_COMMA)
                break;
            LEX_NextToken(ctx);
            if (!IsDeclaratorStart(ctx)) {
                ERR_Error(ctx, 29, "Unexpected end in declaration of type 'enum'.");
                break;
            }
        }
    }
    if (ctx->Token == TK_SEMICOLON)
        LEX_NextToken(ctx);
    else
        ERR_Error(ctx, 30, "Missing ';' in declaration of type 'enum'.");
    // Reached after good and faulty declarators alike. As 1 is returned in both cases, a fault
    // shows only in the messages, and the file-scope loop goes on from the place found here.
    ERR_SkipTo(ctx, kDeclarationStartSet, kEndOfFileSet, kFileResyncSet);
    return 1;
}

int FILE_ParseTypeNameDeclaration(ScriptContext *ctx, uint16_t flags)
{
    ScopeRecord *scope = &ctx->FileScope;
    char name[kScriptTokenTextSize];
    // The text is copied first because reading the next token replaces ctx->TokenText, and the
    // name is needed further down for functions and messages.
    CopyText(name, sizeof name, ctx->TokenText);
    TypedefRecord *td = SYM_FindTypedef(scope, name);
    StructRecord *st = nullptr;
    EnumRecord *en = nullptr;
    if (td == nullptr) {
        LookupResult r = SYM_FindInScope(scope, name);
        if (r.Kind == kFoundStruct)
            st = static_cast<StructRecord *>(r.Found);
        else if (r.Kind == kFoundEnum)
            en = static_cast<EnumRecord *>(r.Found);
    }
    if (td && td->Struct.At) {
        // A typedef of a struct type declares variables of that struct.
        st = td->Struct.At;
        td = nullptr;
    }
    // Stays 0 for an unknown name. This is not reported yet, since `name::` and `name(` are valid
    // without the name being a type.
    int32_t type = 0;
    if (td)
        type = TypeCodeOfTypedef(td);
    else if (st)
        type = st->KindToken;
    else if (en)
        type = TK_enum;
    LEX_NextToken(ctx);

    // No type stands before the class name in this form, as with a constructor, so the member is
    // defined with type void.
    if (ctx->Token == TK_COLON && *ctx->Scan == ':')
        return CLASS_DefineMember(ctx, scope, name, TK_void, 1);
    if (ctx->Token == TK_LPAREN) {
        // A name followed by '(' is a function returning int.
        FunctionRecord *fn = SYM_AddFunction(ctx, scope, name, TK_int, nullptr, nullptr, nullptr, 0, 0);
        if (fn == nullptr)
            return 0;
        // done tells the two endings apart: after a body nothing more is expected, while a
        // prototype such as `f();` still needs its ';'.
        int done = 0;
        int ok = FILE_ParseFunction(ctx, scope, fn, &done);
        if (done)
            return ok;
        if (ctx->Token == TK_SEMICOLON) {
            LEX_NextToken(ctx);
            return 1;
        }
        ERR_Error(ctx, 84, "Missing ';'.");
        return 0;
    }
    // Checked only now, when the forms that need no type have been ruled out; from here on the
    // name has to supply the type of the list.
    if (td == nullptr && st == nullptr && en == nullptr) {
        ERR_Error(ctx, 42, "'%s' is not a data-type", name);
        return 0;
    }
    const char *message = "Declaration syntax error.";
    const DeclaratorListRules rules = {43, message, false, 43, message, false, 0, name, false};
    FilePlace place(scope, 0);
    Declarator d(type, flags, st, nullptr, en);
    int r = DECL_ParseDeclaratorList(ctx, place, d, rules);
    if (r == 1)
        ERR_SkipTo(ctx, kDeclarationStartSet, kEndOfFileSet, kFileResyncSet);
    return r != 0;
}

// ---- `$` variables ----

int FILE_ParseDollarVariable(ScriptContext *ctx)
{
    // Passing no function makes the shared parser compute the initial value at once instead of
    // building a statement.
    return DECL_ParseDollarVariable(ctx, &ctx->FileScope, nullptr, nullptr, nullptr);
}

namespace {

// Whether a compiled expression reads something that exists only while its
// function runs: a parameter, a local given a frame place, or this.
bool ReadsFrameValues(const ScriptContext *ctx, const ExprNode *node, int depth)
{
    // Limits the recursion. An expression nested deeper counts as reading frame values, the
    // cautious answer: its value is then worked out at run time, where locals can be read.
    if (depth > 64)
        return true;
    for (; node != nullptr; node = node->NextNode.At) {
        if (node->Token == TK_this)
            return true;
        // Members and variables with static, extern or `$` storage do not live in the frame. For
        // the rest, the file scope is asked for the name: only if it gives back this same record
        // is the variable a global. A local that hides a global of the same name gets a different
        // record back and so counts as a frame value.
        const VariableRecord *var = node->Variable.At;
        if (var != nullptr && var->Member == 0 &&
            (var->Storage & (kStorageStatic | kStorageExtern | kStorageDollar)) == 0) {
            LookupResult global = SYM_FindInScope(&ctx->FileScope, var->Name);
            if (global.Found != var)
                return true;
        }
        // Arguments and subscripts hang from a node on chains of their own, so the walk along
        // NextNode would miss a local used in `f(a)` or `t[i]`.
        for (const ExprNode *a = node->Arguments.At; a != nullptr; a = a->NextArgument) {
            if (ReadsFrameValues(ctx, a, depth + 1))
                return true;
        }
        for (const ExprNode *sub = node->Subscript.At; sub != nullptr; sub = sub->NextSubscript) {
            if (ReadsFrameValues(ctx, sub, depth + 1))
                return true;
        }
    }
    return false;
}

// A `$` variable of a body (current token: the '='). An initialiser that
// reads parameters or locals has its value only at run time: it becomes the
// statement `name = expression`, run in statement order as a plain local's
// is. Any other initialiser is computed now, as at file scope.
int ParseBodyDollarInitialiser(ScriptContext *ctx, VariableRecord *var, StatementNode *stmt, FunctionRecord *fn,
                               BlockRecord *block)
{
    LEX_NextToken(ctx);
    if (!IsInitializerElementStart(ctx) && ctx->Token != TK_dollar)
        return DECL_ParseInitializerValue(ctx, var, stmt, fn);  // a brace list, or reported there
    // The expression parser's outcome is judged by whether the error count rose, so the count has
    // to be taken before the call.
    int32_t errors = ctx->ErrorCount;
    RecordLink<ExprNode> value{-1, nullptr};
    EXPR_ParseConstant(ctx, &value, stmt, fn);
    if (ctx->ErrorCount != errors)
        return 0;
    if (!ReadsFrameValues(ctx, value.At, 0)) {
        // The value goes into the variable as a list of one element, and DECL_StoreInitialValue
        // then computes and stores it from that list.
        InitializerRecord *element = SYM_AddInitializer(ctx, &var->Initializers);
        if (element == nullptr)
            return 0;
        element->Kind = kInitExpression;
        element->Expression = value.At;
        return DECL_StoreInitialValue(ctx, var);
    }
    // A statement is added only once it is certain that one is needed, so an initialiser computed
    // now leaves none in the block.
    if (stmt == nullptr && block != nullptr)
        stmt = SYM_AddBlockStatement(ctx, block);
    if (stmt == nullptr)
        return 0;
    // The order is that of a postfix expression: the variable, then the nodes of the value, then
    // '='. The evaluator thus meets the operator after both of its operands.
    if (SYM_AppendExprVariable(ctx, fn, &stmt->Expression, var, TK_DOLLAR_IDENTIFIER) == nullptr)
        return 0;
    SYM_AppendExprList(&stmt->Expression, value.At);
    return SYM_AppendExprToken(ctx, fn, &stmt->Expression, TK_ASSIGN) != nullptr;
}

} // namespace

int DECL_ParseDollarVariable(ScriptContext *ctx, ScopeRecord *scope, StatementNode *stmt, FunctionRecord *fn,
                             BlockRecord *block)
{
    if (ctx->Token != TK_IDENTIFIER) {
        ERR_Error(ctx, 39, "Unexpected symbol: '%s'", ctx->TokenText);
        return 0;
    }
    // The name is kept in the context: two compiles on two threads each have their own.
    CopyText(ctx->DollarName, sizeof ctx->DollarName, ctx->TokenText);
    LEX_NextToken(ctx);
    int ok = 1;
    // `$name;` without a '=' adds no variable here; only the ';' is checked and 1 is returned.
    if (ctx->Token == TK_ASSIGN) {
        if (SYM_BlocksDeclaration(SYM_FindInScope(scope, ctx->DollarName)))
            ReportDuplicate(ctx, ctx->DollarName);
        VariableRecord *var = SYM_AddVariable(ctx, scope, ctx->DollarName, TK_dollar, nullptr, nullptr, nullptr, 0,
                                              kStorageDollar, 0, 0);
        if (var == nullptr)
            return 0;
        int32_t errors = ctx->ErrorCount;
        // Inside a function the initialiser may have to wait for run time. At file scope there is
        // no frame to wait for, so the ordinary initialiser parser does the work.
        ok = fn != nullptr ? ParseBodyDollarInitialiser(ctx, var, stmt, fn, block)
                           : DECL_ParseInitializer(ctx, var, stmt, fn);
        // A body initialiser that became a statement stores nothing while compiling, so its
        // variable gets its slot here as well if it has none. After an error no storage is taken.
        if (var->Address == 0 && ctx->ErrorCount == errors) {
            // An initialiser that gave no value to keep (a type's name, for
            // one) still leaves a variable the script can assign: a zeroed
            // slot, as a `$` variable declared on first use gets.
            var->Address = SYM_AllocStorage(ctx, 4, true);
            // The size follows the address, so a failed allocation does not leave a variable that
            // claims four bytes it lacks.
            var->StorageSize = var->Address != 0 ? 4 : 0;
        }
    }
    // Also reached when the initialiser failed: a ';' is then still read, so that parsing can go
    // on after it, and ok carries the failure to the caller.
    if (ctx->Token != TK_SEMICOLON) {
        ERR_Error(ctx, 49, "Unexpected end of declaration of  '%s'", ctx->DollarName);
        return 0;
    }
    LEX_NextToken(ctx);
    return ok;
}

// ---- Type codes ----

int32_t TypeCodeOfTypedef(const TypedefRecord *td)
{
    // Follows typedefs of typedefs until one names something else. The count limits the walk, so a
    // chain that leads back to itself ends with 0, meaning no type code, instead of looping
    // forever.
    for (int hops = 0; td && hops < kTypedefCapacity; ++hops) {
        switch (td->TargetKind) {
        case kTypedefBasic:
            return td->TypeToken;
        case kTypedefStruct:
            return TK_struct;
        case kTypedefTypedef:
            td = td->Typedef.At;
            continue;
        // An enum is handled as an int by whoever uses the code, although the typedef's own
        // TypeToken is TK_enum. The target kind decides here, not that token.
        case kTypedefEnum:
            return TK_int;
        case kTypedefFunction:
            return TypeCodeOfFunctionType(td->Function.At);
        default:
            return 0;
        }
    }
    return 0;
}

// Gives the code of what the function returns. A missing record and a return class not listed both
// give 0, and a return type named by a typedef is resolved through TypeCodeOfTypedef.
int32_t TypeCodeOfFunctionType(const FunctionRecord *fn)
{
    if (fn == nullptr)
        return 0;
    switch (fn->Return.TypeClass) {
    case 1:
    case 2:
        return TK_struct;
    case 3:
        return TypeCodeOfTypedef(fn->Return.Typedef.At);
    case 4:
        return TK_int;
    default:
        return 0;
    }
}

int32_t TypeCodeOfVariable(const VariableRecord *var)
{
    // These two tokens say only that the type is named elsewhere, so the link is followed. If the
    // link is missing, the raw token is returned like any basic type.
    if ((var->TypeToken == TK_IDENTIFIER || var->TypeToken == TK_typedef) && var->Typedef.At)
        return TypeCodeOfTypedef(var->Typedef.At);
    return var->TypeToken;
}

// ---- Character constants ----

int32_t DECL_ReadCharConstant(ScriptContext *ctx)
{
    int32_t value = -1;
    // A blank between the quotes is skipped by the scanner: ' ' is the blank.
    const char blanks_before = ctx->Scan && *ctx->Scan == ' ' ? ' ' : '\0';
    LEX_NextTokenInLine(ctx);
    // The closing quote came straight after the blank that the scanner skipped. The length check
    // makes sure that there was exactly one blank. As on the normal path, the closing quote is the
    // current token on return.
    if (ctx->Token == TK_SINGLEQUOTE && blanks_before == ' ' && std::strlen(ctx->Blanks) == 1)
        return ' ';
    if (ctx->Token == TK_BACKSLASH) {
        LEX_NextTokenInLine(ctx);
        const char *t = ctx->TokenText;
        // For '\101' the token text is "101", read in base 8 as 64 + 1 = 65. The mask keeps one
        // byte, so '\400', which is 256, becomes 0.
        if (ctx->Token == TK_NUMBER) {
            // An octal escape: \0 is the zero byte.
            value = static_cast<int32_t>(std::strtol(t, nullptr, 8)) & 0xFF;
        } else if (ctx->Token == TK_IDENTIFIER && t[0] == 'x' && t[1] != '\0') {
            // The scanner delivers `x41` as one identifier; skipping the x leaves "41", which in
            // base 16 is 65.
            value = static_cast<int32_t>(std::strtol(t + 1, nullptr, 16)) & 0xFF;
        } else if (std::strlen(t) != 1) {
            ERR_Error(ctx, 64, "Invalid identifier '%s' followed by ''", t);
            return -1;
        } else {
            switch (t[0]) {
            case '"': value = 34; break;
            case '\'': value = 39; break;
            case '?': value = 63; break;
            case '\\': value = 92; break;
            case 'a': value = 7; break;
            case 'b': value = 8; break;
            case 'f': value = 12; break;
            case 'n': value = 10; break;
            case 'r': value = 13; break;
            case 't': value = 9; break;
            case 'v': value = 11; break;
            // An unlisted character gives -1, the same value as the error returns, but without a
            // message here; the closing quote is still checked.
            default: value = -1; break;
            }
        }
    } else if (std::strlen(ctx->TokenText) == 1) {
        // Sign extension makes bytes from 0x80 up negative: 0xE9 gives -23. The octal and hex
        // escapes above are masked instead and give 0 to 255.
        value = static_cast<signed char>(ctx->TokenText[0]);
    } else {
        ERR_Error(ctx, 64, "Invalid identifier '%s' followed by ''", ctx->TokenText);
        return -1;
    }
    LEX_NextTokenInLine(ctx);
    if (ctx->Token != TK_SINGLEQUOTE) {
        ERR_Error(ctx, 65, "Missing '''");
        return -1;
    }
    return value;
}

// ---- Constant folding ----

bool FoldConstant(ScriptContext *ctx, RecordLink<ExprNode> *head, int32_t *value)
{
    // Evaluates the list and writes the result over its first node; the links of that node are not
    // touched. *value is set only when true is returned.
    if (head->At == nullptr)
        return false;
    ExprNode result{};
    if (RUN_Evaluate(ctx, head->At, &result) != 1)
        return false;
    ExprNode *first = head->At;
    first->ValueType = result.ValueType;
    first->ValueSize = result.ValueSize;
    std::memcpy(first->Value, result.Value, sizeof first->Value);
    // The node is overwritten before the result is tested, so it also changes when the result is
    // no number and false is returned.
    first->Token = result.Token;
    if (result.Token != TK_NUMBER && result.Token != TK_HEXNUMBER)
        return false;
    uint32_t v = 0;
    std::memcpy(&v, result.Value, sizeof v);
    // Only as many bytes as the result has are kept. The narrow sizes are widened with zeros, not
    // with the sign: a one-byte 0xFF becomes 255. For any other size the first four bytes are
    // taken as they are.
    if (result.ValueSize == 1)
        v &= 0xFFu;
    else if (result.ValueSize == 2)
        v &= 0xFFFFu;
    *value = static_cast<int32_t>(v);
    return true;
}
