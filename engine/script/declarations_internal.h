// What the declaration parsers (file scope, functions, locals, dimensions)
// share among themselves.
#pragma once
#include <cstdint>

#include "script/script_records.h"

bool IsSignedTypeToken(int32_t t);
// The signed type keywords every declaring place takes: INT16, INT32, INT64,
// float, double, longdouble, char, long and int.
bool IsCommonSignedTypeToken(int32_t t);
bool IsUnsignedKeywordToken(int32_t t);
bool IsDeclaratorStart(const ScriptContext *ctx);
// Whether the current token may follow `friend ... operator`.
bool IsFriendOperatorToken(const ScriptContext *ctx);
// Reads the leading '*'s of a declarator: the pointer level.
int32_t CountStars(ScriptContext *ctx);
// Whether the current token may begin an initialiser's element.
bool IsInitializerElementStart(const ScriptContext *ctx);
// The storage flag a prefix that may follow `static` adds (`const`,
// `register`, `auto`); 0 for any other token.
uint16_t StaticCompanionFlag(int32_t t);
// Reads past `short` and an optional `int` (current token: `short`).
void DECL_SkipShort(ScriptContext *ctx);
// What follows `unsigned`: a base type keyword, `short` (with an optional
// `int`), or nothing before the declarator.
enum class UnsignedForm { None, Base, Short, Bare };
// Reads it (current token: the token after `unsigned`); what it read is
// consumed and *base is the keyword of a Base form. A '*' starts a Bare form
// with star_is_bare; narrow takes the base types INT16, INT32, INT64, char,
// long, int and INT128 only (also INT8, INT4 and INT256 otherwise). None
// after the message.
UnsignedForm DECL_ReadUnsignedForm(ScriptContext *ctx, bool star_is_bare, bool narrow, int32_t *base);
// Whether a declarator of this type may carry a bit-field width.
bool IsBitFieldType(int32_t type);
// The width after a bit field's ':' (current token: the ':'); the token after
// the width is left current. The width is not kept: the variable is a plain
// one of its type. False after the message.
bool DECL_ReadBitFieldWidth(ScriptContext *ctx, int32_t type);

int ParseTypedefOfTypedef(ScriptContext *ctx);
// Evaluates a constant expression list now and folds its value into the
// list's first node; true with the 32-bit value when it is a number.
bool FoldConstant(ScriptContext *ctx, RecordLink<ExprNode> *head, int32_t *value);
// A struct, class or union declaration (current token: the keyword).
int CLASS_ParseDecl(ScriptContext *ctx, int typedef_flag, ScopeRecord *scope, uint16_t flags);
// A parameter whose type is a struct type (current token: the keyword).
int CLASS_ParseStructParameter(ScriptContext *ctx, int32_t kind, ScopeRecord *scope, ScopeRecord *params);
// The same from the type's name on (a class named without its keyword).
int CLASS_ParseNamedStructParameter(ScriptContext *ctx, int32_t kind, ScopeRecord *scope, ScopeRecord *params);

// ---- One declarator, wherever it stands ----
// What every declarator shares (the pointer level, a function pointer in the
// name's place, the name with its earlier declaration, the token after the
// name) is read by DECL_ParseDeclarator; what an array, a function, an
// initialiser, a bit field or a plain name makes is the place's own: the file
// scope, a procedure body or block, a parameter list, a struct body.

struct Declarator {
    explicit Declarator(int32_t type_token, uint16_t storage = 0, StructRecord *st_link = nullptr,
                        TypedefRecord *td_link = nullptr, EnumRecord *en_link = nullptr)
        : type(type_token), flags(storage), st(st_link), td(td_link), en(en_link)
    {
    }
    // Given by the list.
    int32_t type = 0;
    uint16_t flags = 0;
    StructRecord *st = nullptr;
    TypedefRecord *td = nullptr;
    EnumRecord *en = nullptr;
    // Read by the declarator.
    int32_t pointer_level = 0;
    char name[kScriptTokenTextSize] = "";
    LookupResult found{};
    uint8_t is_operator = 0;
    VariableRecord *var = nullptr;  // what the name declared, where the place made it at once
    int done = 0;                   // a whole function definition was parsed
};

class DeclaratorPlace {
public:
    virtual ~DeclaratorPlace() = default;
    // Before a '(' or the name, after the '*'s.
    virtual void AfterStars(ScriptContext *, Declarator &) {}
    // Whether a '(' in the name's place opens a function pointer here.
    virtual bool TakesFunctionPointer(const Declarator &) const { return true; }
    // The function pointer (current token: the '(').
    virtual int FunctionPointer(ScriptContext *ctx, Declarator &d) = 0;
    // Whether the current token names the declarator.
    virtual bool IsName(const ScriptContext *ctx) const { return ctx->Token == TK_IDENTIFIER; }
    // Neither a name nor a function pointer.
    virtual int NoName(ScriptContext *ctx, Declarator &d);
    // The name (current token: the name, copied into d.name): its earlier
    // declaration and the token after it. False when the declarator ended
    // here, with *result its answer.
    virtual bool ReadName(ScriptContext *ctx, Declarator &d, int *result) = 0;
    // By the token after the name.
    virtual int Array(ScriptContext *ctx, Declarator &d) = 0;
    virtual int Function(ScriptContext *ctx, Declarator &d) = 0;
    virtual int Initialised(ScriptContext *ctx, Declarator &d) = 0;
    virtual int BitField(ScriptContext *ctx, Declarator &d) { return Plain(ctx, d); }
    virtual int Plain(ScriptContext *ctx, Declarator &d) = 0;
};

// A declarator's function pointer (current token: its '('): made in var_scope
// with the declarator's type, flags and pointer level, its parameter types
// looked up from scope; the token after it is left current.
int DECL_ParseDeclaratorFunctionPointer(ScriptContext *ctx, ScopeRecord *scope, ScopeRecord *var_scope,
                                        const Declarator &d, VariableRecord **made = nullptr);

// A place that declares into one scope: function pointers go there, and a
// name is looked up there before the token after it is read.
class ScopeDeclarators : public DeclaratorPlace {
public:
    explicit ScopeDeclarators(ScopeRecord *scope) : scope_(scope) {}
    int FunctionPointer(ScriptContext *ctx, Declarator &d) override;
    bool ReadName(ScriptContext *ctx, Declarator &d, int *result) override;

protected:
    ScopeRecord *scope_;
};

// One declarator (current token: its first token): 1 when it was read, 0
// after an error; d.done tells that it parsed a whole function definition.
int DECL_ParseDeclarator(ScriptContext *ctx, DeclaratorPlace &place, Declarator &d);

// The messages of a declarator list.
struct DeclaratorListRules {
    // No declarator where one must start (first, and after a ','): the
    // format names the type, or with name_token the token met.
    int32_t no_start_number;
    const char *no_start;
    bool name_token;
    // A declarator followed by the start of another one.
    int32_t run_on_number;
    const char *run_on;
    bool run_on_continues;  // instead, the next declarator simply begins
    // Anything else after a declarator.
    int32_t missing_semicolon_number;
    const char *type_name;  // the type the messages name
    // Whether the first declarator may also be led by `operator`.
    bool operator_first;
};

// Declarators separated by ',' up to the ';' (current token: the first
// declarator's token; the ';' is consumed). 2 when a declarator parsed a whole
// function definition (the list ends there), 1 at the ';', 0 after an error.
int DECL_ParseDeclaratorList(ScriptContext *ctx, DeclaratorPlace &place, Declarator &d,
                             const DeclaratorListRules &rules);
