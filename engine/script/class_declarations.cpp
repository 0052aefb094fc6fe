// Struct, class and union declarations: the head with its base list, the body
// with its access sections, prefixes and member lists, declarators of a struct
// type, typedefs of a struct type and struct-typed parameters. Member
// functions, constructors and destructors go on in class_members.cpp.
#include <cstring>

#include "core/platform/text.h"
#include "script/class_members.h"
#include "script/declarations_internal.h"
#include "script/script_compiler.h"

namespace {

// Skips what is left of a construct: up to and past its ';' at brace depth
// 0, or past its closing brace; never past the '}' that encloses it.
void SkipConstruct(ScriptContext *ctx)
{
    // The depth counts only braces opened since the call, so a '}' met at depth 0 belongs to the
    // body around the construct. It is left current there, because the loop in ParseBody needs to
    // see it to end.
    int depth = 0;
    while (ctx->Token != TK_END_OF_FILE) {
        if (ctx->Token == TK_LSECONDBRACKET) {
            ++depth;
        } else if (ctx->Token == TK_RSECONDBRACKET) {
            if (depth == 0)
                return;
            // For `int f( { a; } int b;` the ';' inside the braces is passed over at depth 1, the
            // '}' brings the depth back to 0 and is consumed, and `int` is left current for the
            // next member.
            if (--depth == 0) {
                LEX_NextToken(ctx);
                return;
            }
        } else if (ctx->Token == TK_SEMICOLON && depth == 0) {
            LEX_NextToken(ctx);
            return;
        }
        LEX_NextToken(ctx);
    }
}

// Callers return this result as their own after a message, so what ERR_SkipTo reports becomes the
// result of the whole declaration.
int Abandon(ScriptContext *ctx)
{
    return ERR_SkipTo(ctx, kDeclarationStartSet, kEndOfFileSet, kFileResyncSet);
}

// A member declarator: a data member (an array, a bit field), a member
// function (with a prefix, only that), an operator, a function pointer.
class MemberDeclarators : public DeclaratorPlace {
public:
    // The prefix counts are read once, when the list starts. ParseBody clears them only before the
    // next unprefixed member, so here they still describe the prefixes written in front of this
    // list. Any one of the three sets prefixed_; a friend prefix also sets friend_flag_, which
    // moves the function to the file scope.
    explicit MemberDeclarators(StructRecord *owner)
        : owner_(owner), prefixed_(owner->FriendCount || owner->VirtualCount || owner->InlineCount),
          friend_flag_(owner->FriendCount != 0)
    {
    }

    // After virtual, inline or friend only a function may follow, so a function pointer, which
    // would be a data member, is turned down.
    bool TakesFunctionPointer(const Declarator &) const override { return !prefixed_; }

    int FunctionPointer(ScriptContext *ctx, Declarator &d) override
    {
        // A data member holding a function's address: `int (*op)(int);`.
        return DECL_ParseDeclaratorFunctionPointer(ctx, &ctx->FileScope, &owner_->Members, d);
    }

    // The operator keyword has to count as a name, or `int operator+(int a)` would be treated as a
    // declarator without a name and ReadName would not get to see it.
    bool IsName(const ScriptContext *ctx) const override
    {
        return ctx->Token == TK_IDENTIFIER || ctx->Token == TK_operator;
    }

    int NoName(ScriptContext *ctx, Declarator &d) override
    {
        // Without a prefix the common handling of a nameless declarator applies. With one, a
        // function name was required, so the declarator fails with its own message.
        if (!prefixed_)
            return DeclaratorPlace::NoName(ctx, d);
        ERR_Error(ctx, 0, "Missing function name for the declaration of type '%s'", ScriptTokenName(d.type));
        return 0;
    }

    bool ReadName(ScriptContext *ctx, Declarator &d, int *result) override
    {
        if (ctx->Token == TK_operator) {
            // A friend operator is named by its operator; a member one keeps
            // the name "operator".
            LEX_NextToken(ctx);
            // Kept because the lexer moves on below, while the closing token to expect still
            // depends on which operator was opened.
            int32_t op = ctx->Token;
            // These four can only be members: a friend is refused them outright, and a member may
            // have them without asking IsFriendOperatorToken. Any other operator has to pass that
            // test in both cases.
            bool member_only = op == TK_ASSIGN || op == TK_LPAREN || op == TK_LBRACKET || op == TK_POINTER;
            *result = 0;
            if (friend_flag_ && (member_only || !IsFriendOperatorToken(ctx))) {
                ERR_Error(ctx, 0, "Invalid friend function for operator '%s'", ctx->TokenText);
                return false;
            }
            if (!friend_flag_ && !member_only && !IsFriendOperatorToken(ctx)) {
                ERR_Error(ctx, 0, "Invalid function for operator '%s'", ctx->TokenText);
                return false;
            }
            if (friend_flag_)
                CopyText(d.name, sizeof d.name, ctx->TokenText);
            d.is_operator = 1;
            // `operator()` and `operator[]` are written with their closing token.
            if (op == TK_LPAREN || op == TK_LBRACKET) {
                // For `operator()(int a)` op is '(' and this step reaches the first ')'. The step
                // at the end of the method then reaches the second '(', where the parameter list
                // starts.
                LEX_NextToken(ctx);
                if (ctx->Token != (op == TK_LPAREN ? TK_RPAREN : TK_RBRACKET)) {
                    ERR_Error(ctx, 0, "Invalid function for operator '%s'", ctx->TokenText);
                    return false;
                }
            }
        }
        // The lookup uses the same scope the function will be added to, so a friend is compared
        // with file-scope names and a member with the owner's members. It must come after the
        // operator branch, which may have changed d.name.
        d.found = SYM_FindInScope(Scope(ctx), d.name);
        LEX_NextToken(ctx);
        return true;
    }

    int Function(ScriptContext *ctx, Declarator &d) override
    {
        // An existing function of this name is no clash yet: it may be an overload, which
        // CLASS_ParseMemberFunction decides once the parameters are known. After a message the
        // function is still added, so that its parameter list and body are read in the normal way.
        if (d.found.Kind != kFoundNothing && d.found.Kind != kFoundFunction)
            ERR_DuplicateDeclaration(ctx, d.found);
        // A friend is not a member of the owner, so the current access section does not apply to
        // it and its access is 0.
        FunctionRecord *fn = SYM_AddFunction(ctx, Scope(ctx), d.name, d.type, d.st, d.td, nullptr, d.pointer_level,
                                             friend_flag_ ? 0 : owner_->Access);
        if (fn == nullptr)
            return 0;
        // Has to be set before the parameter list is parsed, because CLASS_ParseMemberFunction
        // checks this flag when it finds an earlier declaration of the same function.
        if (owner_->VirtualCount)
            fn->Virtual = 1;
        fn->Operator = d.is_operator;
        int done = 0;
        if (!CLASS_ParseMemberFunction(ctx, owner_, fn, friend_flag_, &done))
            return 0;
        // A done of 1 means that a body was read, in which case the construct ended with its '}'
        // and not with a ';'.
        d.done = done;
        return 1;
    }

    int Array(ScriptContext *ctx, Declarator &d) override
    {
        // The member is made first because the dimensions are stored in its record. If it is
        // refused, the brackets stay unread and the failure goes up to ParseMemberList, which
        // skips the rest.
        VariableRecord *member = AddMember(ctx, d);
        return member != nullptr && DECL_ParseDimensions(ctx, member, nullptr, 0);
    }

    int BitField(ScriptContext *ctx, Declarator &d) override
    {
        // The member is added before the ':' is looked at, so a type that takes no bit field still
        // gets its member, along with the message.
        if (AddMember(ctx, d) == nullptr)
            return 0;
        // A bit field is a plain member of its type: the width is read and
        // not kept. A type that takes no width leaves the ':' to the list.
        if (!IsBitFieldType(d.type)) {
            ERR_Error(ctx, 0, "Bit field not supported in the declaration of type '%s'", ScriptTokenName(d.type));
            return 1;
        }
        if (!DECL_ReadBitFieldWidth(ctx, d.type))
            return 0;
        // In `int a : 3 = 1;` the width is read first and the '=' is then refused, as for any
        // other data member.
        return ctx->Token == TK_ASSIGN ? RefuseValue(ctx, d) : 1;
    }

    int Initialised(ScriptContext *ctx, Declarator &d) override
    {
        // Adding the member first lets the usual checks on its name and type report before the
        // value is refused. The result is 0 on both paths.
        return AddMember(ctx, d) == nullptr ? 0 : RefuseValue(ctx, d);
    }

    int Plain(ScriptContext *ctx, Declarator &d) override { return AddMember(ctx, d) != nullptr; }

private:
    // ReadName and Function both take their scope from here, so the name is looked up in the very
    // scope where the function is added.
    ScopeRecord *Scope(ScriptContext *ctx) const { return friend_flag_ ? &ctx->FileScope : &owner_->Members; }

    // A data member after its name; none after a message.
    VariableRecord *AddMember(ScriptContext *ctx, const Declarator &d)
    {
        // A function would have gone to Function, so a prefixed declarator that arrives here had
        // no parameter list. The same holds for an operator name, checked next.
        if (prefixed_) {
            ERR_Error(ctx, 0, "Missing '(' in friend/inline function declaration");
            return nullptr;
        }
        if (d.is_operator) {
            ERR_Error(ctx, 0, "Invalid function for operator '%s'", d.name);
            return nullptr;
        }
        // A duplicate is reported but does not stop the member from being added; the other checks
        // here end the declarator.
        if (d.found.Kind != kFoundNothing)
            ERR_DuplicateDeclaration(ctx, d.found);
        // A type holding itself by value would have no finite size. In `struct Node { Node *next;
        // Node n; };` next has pointer level 1 and passes, while n has level 0 and is refused.
        if (d.st == owner_ && d.pointer_level == 0) {
            ERR_Error(ctx, 0, "'%s' cannot hold a member of its own type.", d.name);
            return nullptr;
        }
        return SYM_AddVariable(ctx, &owner_->Members, d.name, d.type, d.st, d.td, nullptr, d.pointer_level, d.flags,
                               owner_->Access, 1);
    }

    int RefuseValue(ScriptContext *ctx, const Declarator &d)
    {
        // The value itself is not read here. The 0 makes the list fail, and SkipConstruct then
        // passes over what is left up to the ';'.
        ERR_Error(ctx, 0, "Member '%s' cannot be initialized in its declaration.", d.name);
        return 0;
    }

    StructRecord *owner_;
    bool prefixed_;
    bool friend_flag_;
};

// Declared ahead because bodies nest: ParseBody reaches ParseNestedType through the member list,
// and ParseNestedType calls ParseBody for the inner type.
void ParseBody(ScriptContext *ctx, StructRecord *owner);

// A type defined inside a body (current token: its '{'): made in the enclosing
// type's members, laid out at once; the token after its '}' is left current.
StructRecord *ParseNestedType(ScriptContext *ctx, StructRecord *owner, const char *name, int32_t kind)
{
    StructRecord *nested = SYM_AddStruct(ctx, &owner->Members, name, kind);
    if (nested == nullptr)
        return nullptr;
    // The link to the enclosing type is set before the body is parsed, so it is in place while the
    // inner members are read. ParseMemberList also compares it with the owner to recognise a type
    // that was defined right there.
    nested->Enclosing.Index = owner->Index;
    nested->Enclosing.At = owner;
    ParseBody(ctx, nested);
    if (ctx->Token != TK_RSECONDBRACKET) {
        ERR_Error(ctx, 0, "Missing '}' in declaration of type 'struct'.");
        return nullptr;
    }
    // Called for the layout, not for the returned size. It must follow the whole body and come
    // before the declarators after the '}', which may hold the new type by value.
    StructSize(nested);
    LEX_NextToken(ctx);
    return nested;
}

// The type of a member list (current token: its first token); false after a
// message. Leaves the first declarator token current.
bool MemberType(ScriptContext *ctx, StructRecord *owner, int32_t *type, StructRecord **st, TypedefRecord **td,
                uint16_t *flags)
{
    // At most one of st and td is set on success: st for a struct, class or union, td for a
    // typedef of some other type, neither for a built-in type. Both start out null so that the
    // caller can tell these cases apart.
    int32_t t = ctx->Token;
    *st = nullptr;
    *td = nullptr;
    if (IsSignedTypeToken(t)) {
        *type = t;
        *flags = kStoragePlain;
        LEX_NextToken(ctx);
        return true;
    }
    if (IsUnsignedKeywordToken(t)) {
        *type = t;
        *flags = kStorageUnsigned;
        LEX_NextToken(ctx);
        return true;
    }
    switch (t) {
    case TK_unsigned: {
        *flags = kStorageUnsigned;
        LEX_NextToken(ctx);
        int32_t base = 0;
        // When the form is Base, the type is the one written to base; any other form that is
        // accepted means a plain unsigned int. None makes the whole list fail.
        UnsignedForm form = DECL_ReadUnsignedForm(ctx, true, false, &base);
        *type = form == UnsignedForm::Base ? base : TK_int;
        return form != UnsignedForm::None;
    }
    // A short has no type code of its own here: it is an int whose storage flag says short, so
    // code that needs the width has to look at the flags as well as the type.
    case TK_short:
        *flags = kStorageShort;
        *type = TK_int;
        DECL_SkipShort(ctx);
        return true;
    case TK_void:
        *flags = 0;
        *type = TK_void;
        LEX_NextToken(ctx);
        return true;
    case TK_struct:
    case TK_class:
    case TK_union: {
        LEX_NextToken(ctx);
        *flags = 0;
        *type = t;
        // A nameless nested type gets an empty name. ParseBody then skips its constructor test,
        // since there is no name a constructor could carry.
        if (ctx->Token == TK_LSECONDBRACKET) {
            *st = ParseNestedType(ctx, owner, "", t);
            return *st != nullptr;
        }
        if (ctx->Token != TK_IDENTIFIER) {
            ERR_Error(ctx, 12, "Syntax error in declaration of type 'struct'.");
            return false;
        }
        char name[kScriptTokenTextSize];
        // The name must be copied before the next token is read, because TokenText is overwritten
        // then and the name is still needed for the definition, the lookup or the message.
        CopyText(name, sizeof name, ctx->TokenText);
        LEX_NextToken(ctx);
        if (ctx->Token == TK_LSECONDBRACKET) {
            *st = ParseNestedType(ctx, owner, name, t);
            return *st != nullptr;
        }
        // Without a body, a tagged type inside a body must be followed by a declarator: a name, a
        // '*' or a '('. A bare `struct A;` is therefore a syntax error here, unlike at file level
        // in CLASS_ParseDecl.
        if (ctx->Token != TK_IDENTIFIER && ctx->Token != TK_STAR && ctx->Token != TK_LPAREN) {
            ERR_Error(ctx, 13, "Syntax error in declaration of type 'struct'.");
            return false;
        }
        *st = SYM_FindStructOutward(ctx, &owner->Members, name);
        if (*st == nullptr) {
            ERR_Error(ctx, 0, "struct '%s' not declared", name);
            return false;
        }
        *type = (*st)->KindToken;
        // The type code is taken from the record found, not from the keyword written, so a type
        // defined with class keeps that kind when a member names it with struct.
        return true;
    }
    // A typedef is looked for before a struct of the same name, so it wins when both can be seen
    // from the owner.
    case TK_IDENTIFIER: {
        *td = SYM_FindTypedefFrom(ctx, &owner->Members, ctx->TokenText);
        if (*td == nullptr)
            *st = SYM_FindStructOutward(ctx, &owner->Members, ctx->TokenText);
        if (*td == nullptr && *st == nullptr) {
            ERR_Error(ctx, 42, "'%s' is not a data-type", ctx->TokenText);
            return false;
        }
        *type = *td ? TypeCodeOfTypedef(*td) : static_cast<int32_t>((*st)->KindToken);
        // A typedef of a struct is replaced by the struct itself, so later checks need not know
        // about the typedef. After `struct A; typedef struct A T; struct A { T x; };` the member x
        // has st equal to its owner and is refused like `A x`.
        if (*td && (*td)->Struct.At) {
            *st = (*td)->Struct.At;
            *type = (*st)->KindToken;
            *td = nullptr;
        }
        *flags = 0;
        LEX_NextToken(ctx);
        return true;
    }
    default:
        return false;
    }
}

bool StartsMember(int32_t t)
{
    // This list has to match the tokens MemberType handles. A token missing here would be reported
    // as unexpected in ParseBody; one that MemberType does not know would reach its default case
    // and be skipped without a message.
    return IsSignedTypeToken(t) || IsUnsignedKeywordToken(t) || t == TK_unsigned || t == TK_short ||
           t == TK_void || t == TK_struct || t == TK_class || t == TK_union || t == TK_IDENTIFIER;
}

// One member list: its type, then declarators up to the ';'.
void ParseMemberList(ScriptContext *ctx, StructRecord *owner)
{
    int32_t type = 0;
    StructRecord *st = nullptr;
    TypedefRecord *td = nullptr;
    uint16_t flags = 0;
    if (!MemberType(ctx, owner, &type, &st, &td, &flags)) {
        SkipConstruct(ctx);
        return;
    }
    // Covers `struct Inner { int a; };`, where the definition is all there is. With `struct Inner
    // { int a; } x;` the token is a name instead, and the list below declares x.
    if (st != nullptr && st->Enclosing.At == owner && ctx->Token == TK_SEMICOLON) {
        // A nested type with no members of it declared here.
        LEX_NextToken(ctx);
        return;
    }
    const DeclaratorListRules rules = {0,     "Unexpected end of declaration of type '%s'", false,
                                       43,    "Declaration syntax error.", false, 0, ScriptTokenName(type),
                                       true};
    // Must be built after MemberType and before the next turn of ParseBody's loop, as it copies
    // the prefix counts from the owner. A nested body counts prefixes in its own record and leaves
    // these alone.
    MemberDeclarators place(owner);
    Declarator d(type, flags, st, td);
    if (DECL_ParseDeclaratorList(ctx, place, d, rules) == 0)
        SkipConstruct(ctx);
}

// The body of a type (current token: its '{'); ends with '}' current.
void ParseBody(ScriptContext *ctx, StructRecord *owner)
{
    LEX_NextToken(ctx);
    // The access section lives in the type's record and applies to each member added until a label
    // changes it. A class starts private, a struct or union public.
    owner->Access = owner->KindToken == TK_class ? kAccessPrivate : kAccessPublic;
    // Added ahead of the members, so that the name is already in the type's scope when the first
    // member function body is parsed.
    CLASS_AddThis(ctx, owner);
    bool prefixed = false;
    // More than 100 errors also end the body. The current token may then be something other than
    // '}', and the callers report the missing brace and give up on the type.
    while (ctx->Token != TK_RSECONDBRACKET && ctx->Token != TK_END_OF_FILE && ctx->ErrorCount <= 100) {
        int32_t t = ctx->Token;
        // The counts are cleared only when the token before was not a prefix. In `virtual int f();
        // int g();` the `int` of f arrives with prefixed true and keeps VirtualCount at 1, while
        // the `int` of g finds prefixed false and clears it. Prefixes can be combined in the same
        // way, as in `virtual inline`.
        if (!prefixed)
            owner->InlineCount = owner->FriendCount = owner->VirtualCount = 0;
        prefixed = false;
        if (t == TK_virtual || t == TK_inline || t == TK_friend) {
            int32_t *counter = t == TK_virtual ? &owner->VirtualCount
                                               : (t == TK_inline ? &owner->InlineCount : &owner->FriendCount);
            ++*counter;
            prefixed = true;
            LEX_NextToken(ctx);
            continue;
        }
        if (t == TK_TILDA) {
            LEX_NextToken(ctx);
            if (ctx->Token != TK_IDENTIFIER || std::strcmp(ctx->TokenText, owner->Name) != 0) {
                ERR_Error(ctx, 33, "'%s' is not valid destructor.", ctx->TokenText);
                SkipConstruct(ctx);
                continue;
            }
            // A second destructor is reported but still parsed, so that its parameter list and
            // body are consumed and do not come back as unexpected symbols. A second constructor
            // is handled likewise.
            if (owner->DestructorDeclared)
                ERR_Error(ctx, 33, "Struct/Class '%s' already has a destructor declared.", owner->Name);
            owner->DestructorDeclared = 1;
            if (!CLASS_ParseConstructor(ctx, owner, 1))
                SkipConstruct(ctx);
            continue;
        }
        // The type's own name can begin a constructor, `Foo(void)`, or a member such as `Foo
        // *next;`. One token of look-ahead decides: only '(' makes it a constructor.
        if (t == TK_IDENTIFIER && owner->Name[0] != '\0' && std::strcmp(ctx->TokenText, owner->Name) == 0) {
            LexPosition at;
            LEX_SavePosition(ctx, &at);
            LEX_NextTokenNoDirective(ctx);
            bool constructor = ctx->Token == TK_LPAREN;
            LEX_RestorePosition(ctx, &at);
            // The look-ahead put its own text into TokenText. The name has to be back there before
            // MemberType looks it up as a type for `Foo *next;`.
            CopyText(ctx->TokenText, sizeof ctx->TokenText, owner->Name);
            if (constructor) {
                if (owner->ConstructorDeclared)
                    ERR_Error(ctx, 33, "Struct/Class '%s' already has a constructor declared.", owner->Name);
                owner->ConstructorDeclared = 1;
                if (!CLASS_ParseConstructor(ctx, owner, 0))
                    SkipConstruct(ctx);
                continue;
            }
        }
        if (t == TK_public || t == TK_private || t == TK_protected) {
            owner->Access = t == TK_public ? kAccessPublic : (t == TK_private ? kAccessPrivate : kAccessProtected);
            LEX_NextToken(ctx);
            // When the ':' is missing, the token in its place is kept and read as the start of the
            // next member.
            if (ctx->Token != TK_COLON)
                ERR_Error(ctx, 33, "Missing ':' after keyword %s", t == TK_private ? "private" : "public");
            else
                LEX_NextToken(ctx);
            continue;
        }
        // Besides stray semicolons, this takes the ';' that CLASS_ParseConstructor leaves current
        // after a constructor or destructor declared without a body.
        if (t == TK_SEMICOLON) {
            LEX_NextToken(ctx);
            continue;
        }
        // Only the keyword is dropped, so the rest is read as an ordinary member list.
        if (t == TK_typedef) {
            ERR_Error(ctx, 41, "'typedef' not supported within struct/class/union.");
            LEX_NextToken(ctx);
            continue;
        }
        if (StartsMember(t)) {
            ParseMemberList(ctx, owner);
            continue;
        }
        char text[kMessageBufferSize];
        CopyText(text, sizeof text, "Unexpected symbol: '");
        AppendText(text, sizeof text, ctx->TokenText);
        AppendText(text, sizeof text, "'");
        ERR_Report(ctx, ctx->FileName, 39, ctx->LineNumber, text);
        // The offending token is consumed, so the loop moves forward on each turn even when
        // nothing fits.
        LEX_NextToken(ctx);
    }
}

// A declarator after a struct type: variables, functions returning the
// type, function pointers and (with typedef_flag) typedef names of the type.
class StructDeclarators : public ScopeDeclarators {
public:
    StructDeclarators(ScopeRecord *scope, const char *type_name, int typedef_flag)
        : ScopeDeclarators(scope), type_name_(type_name), typedef_flag_(typedef_flag)
    {
    }

    void AfterStars(ScriptContext *ctx, Declarator &d) override
    {
        // Only a declarator by value needs a type that can be instantiated; a pointer to an
        // abstract type is allowed. The '(' is left out because it opens a function pointer, and
        // st is null when the type name was not found.
        if (d.st != nullptr && d.pointer_level == 0 && ctx->Token != TK_LPAREN)
            CLASS_CheckAbstract(ctx, d.st);
    }
    int NoName(ScriptContext *ctx, Declarator &) override
    {
        ERR_Error(ctx, 0, "Missing struct variable name");
        return 1;
    }
    bool ReadName(ScriptContext *ctx, Declarator &d, int *result) override
    {
        // `struct Foo *p;` is accepted although Foo is unknown, since a pointer does not need the
        // layout. By value it is reported, and the name is read all the same so that parsing can
        // go on.
        if (d.st == nullptr && d.pointer_level == 0)
            ERR_Error(ctx, 0, "struct '%s' not declared", type_name_);
        return ScopeDeclarators::ReadName(ctx, d, result);
    }
    int Function(ScriptContext *ctx, Declarator &d) override
    {
        FunctionRecord *fn = SYM_AddFunction(ctx, scope_, d.name, d.type, d.st, nullptr, nullptr, d.pointer_level, 0);
        if (fn == nullptr)
            return 0;
        return FILE_ParseFunction(ctx, scope_, fn, &d.done);
    }
    int Array(ScriptContext *ctx, Declarator &d) override
    {
        // Plain does the duplicate check and makes the variable. Dimensions are read only if there
        // is a variable to store them in; otherwise Plain's own result stands.
        int ok = Plain(ctx, d);
        return d.var != nullptr ? DECL_ParseDimensions(ctx, d.var, nullptr, 0) : ok;
    }
    int Initialised(ScriptContext *ctx, Declarator &d) override { return Plain(ctx, d); }
    int Plain(ScriptContext *ctx, Declarator &d) override
    {
        if (SYM_BlocksDeclaration(d.found))
            ERR_DuplicateDeclaration(ctx, d.found);
        if (typedef_flag_) {
            TypedefRecord *td = SYM_AddTypedef(ctx, scope_, d.name);
            if (td) {
                td->TypeToken = static_cast<uint16_t>(d.type);
                td->TargetKind =
                    d.type == TK_struct ? kTypedefStruct : (d.type == TK_class ? kTypedefClass : kTypedefUnion);
                // The typedef keeps both the index and the pointer of its struct; an index of -1
                // with a null pointer marks a type that was not found. MemberType later follows
                // the pointer to get from the typedef to the struct.
                td->Struct.Index = d.st ? d.st->Index : -1;
                td->Struct.At = d.st;
            }
            return 1;
        }
        d.var = SYM_AddVariable(ctx, scope_, d.name, d.type, d.st, nullptr, nullptr, d.pointer_level, d.flags, 0, 0);
        return d.var != nullptr;
    }

private:
    const char *type_name_;
    int typedef_flag_;
};

// One declarator after a struct type (current token: its first token).
int ParseStructDeclarator(ScriptContext *ctx, ScopeRecord *scope, const char *type_name, StructRecord *st,
                          int32_t kind, uint16_t flags, int typedef_flag, int *done)
{
    StructDeclarators place(scope, type_name, typedef_flag);
    // Right after a body the record is handed in, which also covers nameless types. Otherwise the
    // name is looked up here, and a failed lookup leaves st null for ReadName to report.
    Declarator d(kind, flags, st != nullptr ? st : SYM_FindStructOutward(ctx, scope, type_name));
    int ok = DECL_ParseDeclarator(ctx, place, d);
    *done = d.done;
    return ok;
}

// Declarators of a struct type up to the ';'.
int ParseStructDeclarators(ScriptContext *ctx, ScopeRecord *scope, const char *type_name, StructRecord *st,
                           int32_t kind, uint16_t flags, int typedef_flag)
{
    while (IsDeclaratorStart(ctx)) {
        int done = 0;
        // Each declarator gets a fresh Declarator record, so stars do not carry over: in `struct A
        // *p, v;` p has pointer level 1 and v has 0.
        int ok = ParseStructDeclarator(ctx, scope, type_name, st, kind, flags, typedef_flag, &done);
        // A function body has ended the construct, so neither ',' nor ';' is expected after it.
        if (done)
            return ok;
        if (!ok)
            return Abandon(ctx);
        if (ctx->Token != TK_COMMA)
            break;
        LEX_NextToken(ctx);
        // A ',' promises another declarator, so `struct A a, ;` is an error here.
        if (!IsDeclaratorStart(ctx)) {
            ERR_Error(ctx, 20, "Unexpected end in declaration of type 'class/struct'.");
            return Abandon(ctx);
        }
    }
    if (ctx->Token != TK_SEMICOLON) {
        ERR_Error(ctx, 19, "Missing ';' in declaration of type 'class/struct'.");
        return 0;
    }
    LEX_NextToken(ctx);
    return 1;
}

// Whether st is base itself or one of its bases at any depth: a forward-
// declared type completed with a base that derives from it would make its
// layout endless.
bool Reaches(const StructRecord *base, const StructRecord *st, int depth)
{
    if (base == st)
        return true;
    // Chains deeper than 64 count as reaching st, so the base is refused instead of being followed
    // further.
    if (base == nullptr || depth > 64)
        return depth > 64;
    // With `struct A; struct B : A {}; struct A : B {};` the last base list asks Reaches(B, A, 0).
    // B is not A, but its own base is, so the call at depth 1 returns true and B is refused.
    for (const BaseClassEntry *b = base->Bases; b; b = b->Next)
        if (Reaches(b->Base, st, depth + 1))
            return true;
    return false;
}

// The base list after ':' (current token: the ':'); ends on the token after
// it. False after a message (the declaration is abandoned).
bool ParseBaseList(ScriptContext *ctx, ScopeRecord *scope, StructRecord *st, int32_t kind)
{
    do {
        LEX_NextToken(ctx);
        // Set again for each base, so an access word covers just the base it precedes: in `class D
        // : public A, B` the base A is public and B falls back to private.
        int32_t inheritance = kind == TK_class ? kInheritPrivate : kInheritPublic;
        if (ctx->Token == TK_public || ctx->Token == TK_private || ctx->Token == TK_protected) {
            inheritance = ctx->Token == TK_public ? kInheritPublic
                                                  : (ctx->Token == TK_private ? kInheritPrivate : kInheritProtected);
            LEX_NextToken(ctx);
            if (ctx->Token != TK_IDENTIFIER) {
                ERR_Error(ctx, 17, "Syntax error in declaration of type 'class/struct'.");
                return false;
            }
        }
        LookupResult found = SYM_FindInScope(scope, ctx->TokenText);
        StructRecord *base = found.Kind == kFoundStruct ? static_cast<StructRecord *>(found.Found) : nullptr;
        if (base != nullptr && base->KindToken == TK_union) {
            ERR_Error(ctx, 17, "Enum/Union cannot be a base class");
            return false;
        }
        // The token test belongs here because the lookup above used whatever text was current.
        // Only a name that gave a struct or class record, and one that does not lead back to st,
        // may be linked.
        if (ctx->Token != TK_IDENTIFIER || base == nullptr || Reaches(base, st, 0)) {
            ERR_Error(ctx, 17, "'%s' is not a base class/struct type", ctx->TokenText);
            return false;
        }
        CLASS_AddBase(ctx, st, base, inheritance);
        LEX_NextToken(ctx);
    } while (ctx->Token == TK_COMMA);
    return true;
}

} // namespace

int CLASS_ParseDecl(ScriptContext *ctx, int typedef_flag, ScopeRecord *scope, uint16_t flags)
{
    // The keyword's token is also the type code that the declarators and a new record get.
    int32_t kind = ctx->Token;
    LEX_NextToken(ctx);
    char name[kScriptTokenTextSize] = "";
    if (ctx->Token == TK_IDENTIFIER) {
        CopyText(name, sizeof name, ctx->TokenText);
        LEX_NextToken(ctx);
        // `struct A;` makes a record only if the name is new. Repeating it, or writing it after
        // the full definition, changes nothing.
        if (ctx->Token == TK_SEMICOLON) {
            LookupResult found = SYM_FindInScope(scope, name);
            if (found.Kind == kFoundNothing) {
                StructRecord *st = SYM_AddStruct(ctx, scope, name, kind);
                if (st)
                    st->ForwardDeclared = 1;
            } else if (found.Kind != kFoundStruct) {
                ERR_Error(ctx, 17, "Duplicate definition of symbol '%s'", name);
            }
            LEX_NextToken(ctx);
            return 1;
        }
        // `struct A x` uses a type instead of defining one, so no record is passed and the
        // declarators look A up by name.
        if (IsDeclaratorStart(ctx))
            return ParseStructDeclarators(ctx, scope, name, nullptr, kind, flags, typedef_flag);
        if (ctx->Token != TK_LSECONDBRACKET && ctx->Token != TK_COLON) {
            ERR_Error(ctx, 17, "Syntax error in declaration of type 'class/struct'.");
            return Abandon(ctx);
        }
    } else if (ctx->Token != TK_LSECONDBRACKET) {
        ERR_Error(ctx, 18, "Syntax error in declaration of type 'class/struct'.");
        return Abandon(ctx);
    }

    StructRecord *st = nullptr;
    if (name[0] != '\0') {
        LookupResult found = SYM_FindInScope(scope, name);
        if (found.Kind == kFoundStruct) {
            // A type declared ahead is completed in its existing record, so pointers and typedefs
            // that already refer to it see the finished type.
            st = static_cast<StructRecord *>(found.Found);
            if (!st->ForwardDeclared) {
                ERR_Error(ctx, 17, "Duplicate definition of class/struct/union '%s'", name);
                st = nullptr;  // defined anew, so the first layout is not changed
            }
        } else if (found.Kind != kFoundNothing) {
            ERR_Error(ctx, 17, "Duplicate definition of symbol '%s'", name);
        }
    }
    if (st == nullptr)
        st = SYM_AddStruct(ctx, scope, name, kind);
    if (st == nullptr)
        return 0;
    if (ctx->Token == TK_COLON) {
        if (name[0] == '\0')
            ERR_Error(ctx, 17, "Declaration syntax error ");
        if (!ParseBaseList(ctx, scope, st, kind))
            return Abandon(ctx);
    }
    if (ctx->Token != TK_LSECONDBRACKET) {
        ERR_Error(ctx, 17, "Syntax error in declaration of type 'class/struct'.");
        return Abandon(ctx);
    }
    ParseBody(ctx, st);
    if (ctx->Token != TK_RSECONDBRACKET) {
        ERR_Error(ctx, 15, "Missing '}' in declaration of type 'class/struct'.");
        return Abandon(ctx);
    }
    // Cleared only when the body has been read to its '}'. From then on another definition of the
    // same name counts as a duplicate.
    st->ForwardDeclared = 0;
    // This check needs the full list of the type's own functions, so it runs after the body. The
    // layout follows it and must be ready before the declarators below, which may create variables
    // of the type.
    CLASS_CheckBasePureVirtuals(ctx, st);
    StructSize(st);
    LEX_NextToken(ctx);
    while (IsDeclaratorStart(ctx)) {
        int done = 0;
        // A declarator that ended with a function body closes the whole declaration, and no ';' is
        // required after it.
        if (!ParseStructDeclarator(ctx, scope, name, st, kind, flags, typedef_flag, &done) || done)
            return done ? 1 : Abandon(ctx);
        if (ctx->Token == TK_COMMA) {
            LEX_NextToken(ctx);
            continue;
        }
        if (ctx->Token != TK_SEMICOLON) {
            ERR_Error(ctx, 14, "Unexpected end of declaration of type 'struct/class'.");
            return 0;
        }
    }
    if (ctx->Token != TK_SEMICOLON) {
        ERR_Error(ctx, 16, "Missing ';' in declaration of type 'class/struct'.");
        return Abandon(ctx);
    }
    LEX_NextToken(ctx);
    return ERR_SkipTo(ctx, kDeclarationStartSet, kEndOfFileSet, kFileResyncSet);
}

// The current token is the struct, class or union keyword. Past it, the parameter is the same as
// one that starts directly with the type name.
int CLASS_ParseStructParameter(ScriptContext *ctx, int32_t kind, ScopeRecord *scope, ScopeRecord *params)
{
    LEX_NextToken(ctx);
    return CLASS_ParseNamedStructParameter(ctx, kind, scope, params);
}

int CLASS_ParseNamedStructParameter(ScriptContext *ctx, int32_t kind, ScopeRecord *scope, ScopeRecord *params)
{
    char type_name[kScriptTokenTextSize];
    CopyText(type_name, sizeof type_name, ctx->TokenText);
    // A token that is not a name leaves st null and is reported below, unless stars follow it.
    StructRecord *st = ctx->Token == TK_IDENTIFIER ? SYM_FindStructOutward(ctx, scope, type_name) : nullptr;
    LEX_NextToken(ctx);
    int32_t pointer_level = CountStars(ctx);
    // As with variables, an unknown type is accepted behind a pointer and reported by value. The
    // parameter is added either way, so the parameter list keeps its length.
    if (st == nullptr && pointer_level == 0)
        ERR_Error(ctx, 0, "'%s' is not class/struct/union", type_name);
    if (ctx->Token == TK_LPAREN)
        return 0;
    // The name points straight into TokenText, so it has to be handed to SYM_AddVariable before
    // the next token is read. A parameter without a name gets an empty one.
    const char *name = ctx->Token == TK_IDENTIFIER ? ctx->TokenText : "";
    VariableRecord *var = SYM_AddVariable(ctx, params, name, kind, st, nullptr, nullptr, pointer_level, 0, 0, 0);
    if (var == nullptr)
        return 0;
    if (ctx->Token == TK_IDENTIFIER) {
        LEX_NextToken(ctx);
        if (ctx->Token == TK_LBRACKET)
            return DECL_ParseParameterDimensions(ctx, var);
    }
    return 1;
}
