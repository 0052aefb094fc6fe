// Base lists, member functions, constructors, destructors, out-of-class
// member definitions, the abstract-class checks and the member lookup through
// bases.
#include "script/class_members.h"

#include <cstdint>
#include <cstring>

#include "core/platform/text.h"
#include "script/declarations_internal.h"
#include "script/script_compiler.h"

namespace {

// List entries (bases, friend classes) live in the context's script memory,
// so they go when the context goes; the block is zeroed, and the entry is
// aligned for the pointers it holds.
void *ContextEntry(ScriptContext *ctx, uint32_t size)
{
    // The extra pointer-sized room pays for the alignment below, which moves the start by at most
    // one byte less than that. With 8-byte pointers a block ending in 3 becomes (3 + 7) & ~7 = 8,
    // a move of 5, so a 16-byte entry ends at byte 21 of the 24 reserved.
    ScriptAddr at = SYM_AllocStorage(ctx, size + alignof(void *), true);
    if (at == 0)
        return nullptr;
    uint8_t *bytes = SYM_StorageBytes(ctx, at, size + alignof(void *));
    if (bytes == nullptr)
        return nullptr;
    uintptr_t p = reinterpret_cast<uintptr_t>(bytes);
    p = (p + alignof(void *) - 1) & ~static_cast<uintptr_t>(alignof(void *) - 1);
    return reinterpret_cast<void *>(p);
}

// Turns how a base sees a member (below) into how the type deriving from it through this entry is
// seen to hold it; before is the value the caller had ahead of the search.
int32_t ThroughBase(int32_t inheritance, int32_t below, int32_t before)
{
    // Private inheritance hides the member from outside whatever access it had in the base.
    if (inheritance == kInheritPrivate)
        return kVisibilityNone;
    // What the base itself hides stays hidden, however the base is inherited.
    if (below == kInheritPrivate || below == kVisibilityNone || below == kAccessPrivate)
        return kVisibilityNone;
    if (below == 4)
        return before;
    // Only members still visible in the base get this far. Protected inheritance narrows them to
    // kVisibilityProtectedBase; public inheritance passes their access on unchanged.
    return inheritance == kInheritProtected ? kVisibilityProtectedBase : below;
}

int FindThroughBases(const StructRecord *st, const char *name, int32_t *visibility, LookupResult *found,
                     int32_t *offset, int depth)
{
    // The depth limit ends the search on a very long or circular base chain, which then counts as
    // not found.
    if (st == nullptr || depth > 64)
        return 0;
    // The type's own members come first, so a name declared here hides the same name in its bases.
    LookupResult r = SYM_FindInScope(&st->Members, name);
    if (r.Kind != kFoundNothing) {
        // Only variables and functions carry an access. For other finds, such as a nested type,
        // *visibility keeps the value the caller put there.
        if (r.Kind == kFoundVariable)
            *visibility = static_cast<VariableRecord *>(r.Found)->Access;
        else if (r.Kind == kFoundFunction)
            *visibility = static_cast<FunctionRecord *>(r.Found)->Access;
        *found = r;
        return 1;
    }
    // Bases lie at the start of an object, one after another in list order.
    int32_t at = 0;
    for (const BaseClassEntry *b = st->Bases; b; b = b->Next) {
        int32_t before = *visibility;
        int32_t below = before;
        int32_t inner = 0;
        // The search goes depth first in list order, and the first base that knows the name wins.
        // With bases A of size 8 and B of size 12, a member declared in B is found with at = 8 and
        // inner = 0, so *offset grows by 8. That is where the part holding the member starts; the
        // member's own offset is not included.
        if (FindThroughBases(b->Base, name, &below, found, &inner, depth + 1)) {
            *visibility = ThroughBase(b->Mode, below, before);
            *offset += at + inner;
            return 1;
        }
        // Relies on each base having been laid out already, since Size is what places the next
        // base.
        at += b->Base ? b->Base->Size : 0;
    }
    return 0;
}

int BaseOffsetIn(const StructRecord *st, const StructRecord *base, int32_t *offset, int depth)
{
    if (st == nullptr || depth > 64)
        return 0;
    // A type counts as its own base at offset 0, so callers get 1 for two equal types.
    if (st == base)
        return 1;
    int32_t at = 0;
    for (const BaseClassEntry *b = st->Bases; b; b = b->Next) {
        int32_t inner = 0;
        // The offsets add up along the path. If D has bases B (size 4) and C, and C has bases X
        // (size 8) and Y, then looking for Y gives inner = 8 inside C and at = 4 for C, 12 in all.
        if (BaseOffsetIn(b->Base, base, &inner, depth + 1)) {
            *offset += at + inner;
            return 1;
        }
        at += b->Base ? b->Base->Size : 0;
    }
    return 0;
}

bool DerivesFrom(const StructRecord *st, const StructRecord *base)
{
    // Only the yes or no is wanted, so the offset is thrown away.
    int32_t offset = 0;
    return BaseOffsetIn(st, base, &offset, 0) != 0;
}

// A function of st's own members with fn's name and parameters.
FunctionRecord *SameFunctionIn(const StructRecord *st, const FunctionRecord *fn)
{
    // Superseded records stay in the list and have to be passed over, or a replaced declaration
    // could be returned instead of the one that took its place. Return types are not compared.
    for (FunctionRecord *g = st->Members.Functions.First; g; g = g->Next)
        if (!g->Superseded && g->Name != nullptr && fn->Name != nullptr && std::strcmp(g->Name, fn->Name) == 0 &&
            SYM_SameParameters(g, fn))
            return g;
    return nullptr;
}

bool VirtualInBases(const StructRecord *st, const FunctionRecord *fn, int depth)
{
    if (st == nullptr || depth > 64)
        return false;
    for (const BaseClassEntry *b = st->Bases; b; b = b->Next) {
        if (b->Base == nullptr)
            continue;
        // A matching function that is not marked virtual does not end the search, since a base
        // further up may have declared it virtual. So with `virtual int f(int a)` in A and a plain
        // `int f(int a)` in B : A, the f of B is found to be virtual.
        const FunctionRecord *g = SameFunctionIn(b->Base, fn);
        if (g != nullptr && g->Virtual)
            return true;
        if (VirtualInBases(b->Base, fn, depth + 1))
            return true;
    }
    return false;
}

// Searches st and then its bases that lead to owner, nearest first; only a
// class on the way to owner can take the place of owner's function.
FunctionRecord *OverriderIn(const StructRecord *st, const StructRecord *owner, FunctionRecord *fn, int depth)
{
    // Branches that do not lead to owner are cut off here, so a function of the same name in an
    // unrelated base is not taken for an overrider.
    if (st == nullptr || depth > 64 || !DerivesFrom(st, owner))
        return nullptr;
    if (st == owner)
        return fn;
    // If C derives from B, B from A, and only A and B declare f, the search from C finds nothing
    // in C itself and then returns the f of B. The fn of A comes back only when the walk gets to
    // A.
    if (FunctionRecord *g = SameFunctionIn(st, fn))
        return g;
    for (const BaseClassEntry *b = st->Bases; b; b = b->Next)
        if (FunctionRecord *g = OverriderIn(b->Base, owner, fn, depth + 1))
            return g;
    return nullptr;
}

// The data members a new base brings: those of its bases first, then its own
// (the member "this" aside); each is checked against the bases already listed.
void CheckAmbiguity(ScriptContext *ctx, StructRecord *derived, const StructRecord *base, const StructRecord *named,
                    int depth)
{
    if (base == nullptr || depth > 64)
        return;
    // The base named in the declaration is passed down unchanged, so the message names what was
    // written even when the member comes from deeper down.
    for (const BaseClassEntry *b = base->Bases; b; b = b->Next)
        CheckAmbiguity(ctx, derived, b->Base, named, depth + 1);
    for (const VariableRecord *m = base->Members.Variables.First; m; m = m->Next) {
        // Each type has its own "this", so without this test any two bases would be reported as
        // ambiguous.
        if (m->Name == nullptr || std::strcmp(m->Name, "this") == 0)
            continue;
        // The new base must not be in this list yet, or its members would be found again through
        // itself. CLASS_AddBase therefore links it after the check. If A is listed and has x,
        // adding B with its own x reports x with both names.
        for (const BaseClassEntry *e = derived->Bases; e; e = e->Next) {
            int32_t visibility = 0;
            LookupResult r{};
            if (FindClassMember(e->Base, m->Name, &visibility, &r) &&
                (r.Kind == kFoundVariable || r.Kind == kFoundFunction))
                ERR_Error(ctx, 0,
                          "Inheritance of '%s' from base class/struct '%s' is ambiguous as it is also declared in "
                          "base class/struct '%s'",
                          m->Name, named->Name, e->Base->Name);
        }
    }
}

void SetOwner(ScriptContext *ctx, StructRecord *st, FunctionRecord *fn, int friend_flag)
{
    // InlineCount is the prefix count of the member being declared, so this is correct only while
    // that count belongs to fn. CLASS_DefineMember sets it to 0 for this reason.
    if (st->InlineCount)
        fn->Inline = 1;
    if (!friend_flag) {
        fn->OwnerClass.Index = st->Index;
        fn->OwnerClass.At = st;
        return;
    }
    // A friend gets no owner class; instead the class is added to its friend list. The same class
    // is entered once, which matters because a function declared and then given a body passes
    // through here twice.
    for (FriendClassEntry *e = fn->Friends; e; e = e->Next)
        if (e->Class == st)
            return;
    auto *entry = static_cast<FriendClassEntry *>(ContextEntry(ctx, sizeof(FriendClassEntry)));
    if (entry == nullptr)
        return;
    entry->Class = st;
    FriendClassEntry **tail = &fn->Friends;
    while (*tail)
        tail = &(*tail)->Next;
    *tail = entry;
}

// The parameter list (current token: '('); ends on ')' current. The
// declaration's own parameters come first; a definition outside the class
// brings its list into the second scope. Type names are looked up from the
// class outward, so that the class's own nested types name parameters.
int ParseMemberParameters(ScriptContext *ctx, StructRecord *st, FunctionRecord *fn)
{
    // A list that is already filled comes from the declaration inside the class, so the new one
    // goes to Parameters2. CLASS_DefineMember swaps the two afterwards.
    ScopeRecord *params = fn->Parameters.Variables.First ? &fn->Parameters2 : &fn->Parameters;
    if (!FILE_ParseParameterList(ctx, &st->Members, params)) {
        // After a bad list the tokens are skipped up to its ')'. If that is found, the result is
        // success, so the rest of the function is still read; a '{', ';' or the end of the file
        // means the list had no end.
        while (ctx->Token != TK_RPAREN && ctx->Token != TK_LSECONDBRACKET && ctx->Token != TK_SEMICOLON &&
               ctx->Token != TK_END_OF_FILE)
            LEX_NextToken(ctx);
        return ctx->Token == TK_RPAREN;
    }
    return 1;
}

int ParseMemberBody(ScriptContext *ctx, StructRecord *st, FunctionRecord *fn, int friend_flag, int *done)
{
    // The body is parsed in spite of the message, so that its tokens are not taken for members of
    // the class.
    if (friend_flag)
        ERR_Error(ctx, 0, "Body of a friend function can not be defined inside class/struct body");
    *done = 1;
    if (fn->Body.At)
        ERR_Error(ctx, 21, "Fucntion already has a body");
    // The owner has to be set before the body is parsed, so that statements in the body can be
    // related to the class. For the failures that follow, *done is already 1.
    SetOwner(ctx, st, fn, friend_flag);
    if (SYM_AddFunctionBody(ctx, fn) == nullptr)
        return 0;
    PROC_ParseStatement(ctx, fn);
    if (ctx->Token != TK_RSECONDBRACKET) {
        ERR_Error(ctx, 0, "Missing '}'");
        return 0;
    }
    // PROC_ParseStatement is expected to stop on the body's '}', which is consumed here; the
    // caller continues with the token after it.
    LEX_NextToken(ctx);
    return 1;
}

// One token after the current ';' decides whether a body follows anyway.
bool BodyAfterSemicolon(ScriptContext *ctx)
{
    LexPosition at;
    LEX_SavePosition(ctx, &at);
    LEX_NextTokenNoDirective(ctx);
    // On true the lexer stays on the '{', just where ParseMemberBody starts. On false the position
    // and the token text go back to the ';', so the caller sees nothing of the look-ahead.
    if (ctx->Token == TK_LSECONDBRACKET)
        return true;
    LEX_RestorePosition(ctx, &at);
    CopyText(ctx->TokenText, sizeof ctx->TokenText, ";");
    return false;
}

} // namespace

int FindClassMember(const StructRecord *st, const char *name, int32_t *visibility, LookupResult *found)
{
    // For callers that need only the member and its visibility; the offset is dropped.
    int32_t offset = 0;
    return CLASS_FindMemberAt(st, name, visibility, found, &offset);
}

int CLASS_FindMemberAt(const StructRecord *st, const char *name, int32_t *visibility, LookupResult *found,
                       int32_t *offset)
{
    *found = LookupResult{};
    *offset = 0;
    // *found and *offset are reset before the search but *visibility is not, so callers should
    // give it a value first. A null name is searched for as an empty one.
    return FindThroughBases(st, name != nullptr ? name : "", visibility, found, offset, 0);
}

int CLASS_BaseOffset(const StructRecord *derived, const StructRecord *base, int32_t *offset)
{
    *offset = 0;
    // When base is not found, *offset is 0 just as for equal types, so only the return value tells
    // the two apart.
    return BaseOffsetIn(derived, base, offset, 0);
}

bool CLASS_IsVirtual(const FunctionRecord *fn)
{
    if (fn == nullptr)
        return false;
    // A function that overrides a virtual one counts as virtual without the keyword. One without
    // an owner class has no bases to search and depends on its own flag alone.
    return fn->Virtual || VirtualInBases(fn->OwnerClass.At, fn, 0);
}

FunctionRecord *CLASS_FinalOverrider(const StructRecord *actual, FunctionRecord *fn)
{
    const StructRecord *owner = fn != nullptr ? fn->OwnerClass.At : nullptr;
    // Without an owner, or when the object's type is the declaring class, nothing can take fn's
    // place. Whether fn is virtual is not asked here; CLASS_IsVirtual answers that.
    if (actual == nullptr || owner == nullptr || actual == owner)
        return fn;
    FunctionRecord *found = OverriderIn(actual, owner, fn, 0);
    // Falls back to fn when actual does not derive from the owner, so a call always has a function
    // if fn was given.
    return found != nullptr ? found : fn;
}

// The lookup for code inside a member of st, which must not be null. The type's own members are
// accessible whatever their section, so access is decided only for members found in a base.
int CLASS_FindMemberFromInside(const StructRecord *st, const char *name, LookupResult *found, bool *accessible,
                               const StructRecord **owner)
{
    *accessible = true;
    *owner = st;
    *found = SYM_FindInScope(&st->Members, name);
    if (found->Kind != kFoundNothing)
        return 1;
    // Bases are tried in list order, and the first that has the name decides the result, even if
    // the member turns out not to be accessible.
    for (const BaseClassEntry *b = st->Bases; b; b = b->Next) {
        int32_t visibility = 0;
        if (b->Base != nullptr && FindClassMember(b->Base, name, &visibility, found)) {
            // How the base itself sees the member decides, whatever the
            // inheritance: a derived class reaches the public and protected
            // members of its bases.
            *accessible = visibility != kInheritPrivate && visibility != kVisibilityNone &&
                          visibility != kAccessPrivate;
            // The member may come from deeper than the direct base, so the owner is read from the
            // record itself. Finds without an owner class are attributed to the direct base.
            const StructRecord *declaring = nullptr;
            if (found->Kind == kFoundVariable)
                declaring = static_cast<const VariableRecord *>(found->Found)->OwnerClass;
            else if (found->Kind == kFoundFunction)
                declaring = static_cast<const FunctionRecord *>(found->Found)->OwnerClass.At;
            *owner = declaring != nullptr ? declaring : b->Base;
            return 1;
        }
    }
    return 0;
}

int IsFriendOf(const FunctionRecord *fn, const StructRecord *st)
{
    // Only the exact class counts; being a friend of a base does not make fn a friend of the types
    // derived from it.
    for (const FriendClassEntry *e = fn ? fn->Friends : nullptr; e; e = e->Next)
        if (e->Class == st)
            return 1;
    return 0;
}

void CLASS_AddBase(ScriptContext *ctx, StructRecord *derived, StructRecord *base, int32_t inheritance)
{
    // Must run before the base is linked, because it compares the new base with those already in
    // the list. It only reports; the base is added in any case.
    CheckAmbiguity(ctx, derived, base, base, 0);
    auto *entry = static_cast<BaseClassEntry *>(ContextEntry(ctx, sizeof(BaseClassEntry)));
    if (entry == nullptr)
        return;
    entry->Mode = inheritance;
    entry->Base = base;
    // Appended at the end, because the list order is also the order in which the base parts are
    // placed when offsets are summed up.
    BaseClassEntry **tail = &derived->Bases;
    while (*tail)
        tail = &(*tail)->Next;
    *tail = entry;
}

void CLASS_CheckAbstract(ScriptContext *ctx, const StructRecord *st)
{
    // Looks only at functions declared in st itself. Those inherited and left undefined are
    // handled by CLASS_CheckBasePureVirtuals when the derived type is completed.
    for (const FunctionRecord *f = st->Members.Functions.First; f; f = f->Next)
        if (!f->Superseded && f->Virtual && f->PureVirtual)
            ERR_Error(ctx, 22, "cannot instantiate from abstract class '%s', because pure virtual function '%s' not defined",
                      st->Name, f->Name);
}

void CLASS_CheckBasePureVirtuals(ScriptContext *ctx, StructRecord *st)
{
    // Covers the direct bases. The check runs as soon as the derived type's body has been read,
    // not when an object of it is declared.
    for (const BaseClassEntry *b = st->Bases; b; b = b->Next) {
        if (b->Base == nullptr)
            continue;
        for (FunctionRecord *f = b->Base->Members.Functions.First; f; f = f->Next) {
            if (f->Superseded || !f->Virtual || !f->PureVirtual)
                continue;
            // The same parameter list declared in the derived type, and not
            // pure there, defines it. The base's record is only compared, never
            // linked into the derived type's overloads.
            bool defined = false;
            for (FunctionRecord *d = st->Members.Functions.First; d; d = d->Next) {
                if (d->Superseded || d->Name == nullptr || std::strcmp(d->Name, f->Name) != 0)
                    continue;
                // A declaration that is pure again does not define the function, so the loop goes
                // on looking for one that is not.
                if (SYM_SameParameters(d, f) && !d->PureVirtual)
                    defined = true;
            }
            if (!defined)
                ERR_Error(ctx, 22,
                          "cannot instantiate from abstract class '%s', because pure virtual function '%s' not defined",
                          b->Base->Name, f->Name);
        }
    }
}

void CLASS_AddThis(ScriptContext *ctx, StructRecord *st)
{
    // Keeps a type from getting a second "this" if it already has one. The member is a pointer to
    // the type, hence the pointer level of 1 below.
    if (SYM_FindStructMember(st, "this") != nullptr)
        return;
    SYM_AddVariable(ctx, &st->Members, "this", TK_this, st, nullptr, nullptr, 1, 0, kAccessPublic, 1);
}

int CLASS_ParseMemberFunction(ScriptContext *ctx, StructRecord *st, FunctionRecord *fn, int friend_flag, int *done)
{
    *done = 0;
    // The parameters have to be read before SYM_DeclareFunction is called, as they tell an
    // overload from a repeated declaration.
    if (!ParseMemberParameters(ctx, st, fn))
        return 0;
    LEX_NextToken(ctx);

    // The same choice of scope as in MemberDeclarators, so the function is compared with the
    // records it was added among.
    ScopeRecord *scope = friend_flag ? &ctx->FileScope : &st->Members;
    FunctionRecord *earlier = nullptr;
    // A verdict of 1 means an earlier function differs in return type only; 2 means the same
    // function was declared before, and earlier points to it. Exactly one of the two records
    // should stay in use, and the code below picks which.
    int verdict = SYM_DeclareFunction(ctx, scope, fn, &earlier);
    if (verdict == 1) {
        ERR_Error(ctx, 22, "Overloaded function '%s' already defined with different return type", fn->Name);
    } else if (verdict == 2 && earlier) {
        if (!friend_flag && (earlier->Virtual || fn->Virtual))
            ERR_Error(ctx, 22, "Duplicate declaration of virtual function '%s'", fn->Name);
        if (ctx->Token == TK_LSECONDBRACKET && earlier->Body.At) {
            ERR_Error(ctx, 22, "Function '%s' already defined", fn->Name);
        } else if (ctx->Token == TK_LSECONDBRACKET && !friend_flag) {
            // The new declaration brings the body, so the earlier record, which has none, gives
            // way to it.
            SYM_SupersedeFunction(earlier);
        } else {
            SYM_SupersedeFunction(fn);
            // Going on with the earlier record means that a function named as a friend by several
            // classes collects them all in one friend list.
            if (friend_flag)
                fn = earlier;
        }
    }

    if (ctx->Token == TK_SEMICOLON) {
        SetOwner(ctx, st, fn, friend_flag);
        // Normally the ';' stays current for the member list. In `int f(); { }` the '{' after it
        // is reported, and the body is read anyway so that its braces do not end the class early.
        if (!BodyAfterSemicolon(ctx))
            return 1;
        ERR_Error(ctx, 22, "Definition of '%s' ends with ';'", fn->Name);
        return ParseMemberBody(ctx, st, fn, friend_flag, done);
    }
    if (ctx->Token == TK_ASSIGN) {
        if (st->InlineCount)
            fn->Inline = 1;
        if (!friend_flag) {
            fn->OwnerClass.Index = st->Index;
            fn->OwnerClass.At = st;
        }
        if (!st->VirtualCount)
            ERR_Error(ctx, 22, "'%s' is not a virtual function", fn->Name);
        LEX_NextToken(ctx);
        // Only the first character is compared, so the token text has to begin with 0.
        if (ctx->TokenText[0] != '0') {
            ERR_Error(ctx, 22, "Error in defining pure a virtual function, must be set to zero");
            return 1;
        }
        // Set even if the virtual prefix was missing and has been reported. The abstract-class
        // checks look at both flags, so such a function does not make its class abstract.
        fn->PureVirtual = 1;
        LEX_NextToken(ctx);
        if (ctx->Token != TK_SEMICOLON) {
            ERR_Error(ctx, 22, "Missing ';' in declaring pure vitual function '%s'", fn->Name);
            return 1;
        }
        if (!BodyAfterSemicolon(ctx))
            return 1;
        ERR_Error(ctx, 22, "Attempting to define pure virtual function '%s'", fn->Name);
        return ParseMemberBody(ctx, st, fn, friend_flag, done);
    }
    if (ctx->Token == TK_LSECONDBRACKET)
        return ParseMemberBody(ctx, st, fn, friend_flag, done);
    // Whatever token follows, such as a ',', is left to the reader of the member list.
    return 1;
}

int CLASS_ParseConstructor(ScriptContext *ctx, StructRecord *st, int destructor)
{
    // Looked up before the new record is added, so it can only find an earlier function.
    // Constructor and destructor share the name of the type, without the '~', and differ by their
    // flags.
    LookupResult earlier = SYM_FindInScope(&st->Members, st->Name);
    FunctionRecord *fn =
        SYM_AddFunction(ctx, &st->Members, st->Name, TK_void, nullptr, nullptr, nullptr, 0, st->Access);
    if (fn == nullptr)
        return 0;
    // Links the two special functions: after `Foo(void); ~Foo(void);` the constructor's
    // FirstOverload points to the destructor. CLASS_DefineMember follows this link when the lookup
    // by name gives it the wrong one of the two.
    if (earlier.Kind == kFoundFunction)
        static_cast<FunctionRecord *>(earlier.Found)->FirstOverload = fn;
    LEX_NextToken(ctx);
    if (ctx->Token != TK_LPAREN)
        ERR_Error(ctx, 35, "Missing '(' in constructor function declaration.");
    if (!ParseMemberParameters(ctx, st, fn))
        return 0;
    const VariableRecord *first = fn->Parameters.Variables.First;
    // The list has to be exactly `(void)`: one parameter of type void, with no dimensions and no
    // stars. The three tests run one after another, so one wrong list can give several messages,
    // and parsing continues after them.
    if (fn->ParameterCount != 1)
        ERR_Error(ctx, 35, "Error in constructor function declaration. Must be void type");
    if (first == nullptr || first->TypeToken != TK_void)
        ERR_Error(ctx, 35, "Error in constructor function declaration. Must be void type");
    if (first != nullptr && (first->DimensionCount != 0 || first->PointerLevel != 0))
        ERR_Error(ctx, 35, "Error in constructor function declaration. Must be void type");
    LEX_NextToken(ctx);
    // Set here directly because a declaration without a body does not go through ParseMemberBody,
    // which would otherwise set the owner.
    fn->OwnerClass.Index = st->Index;
    fn->OwnerClass.At = st;
    if (destructor)
        fn->Destructor = 1;
    else
        fn->Constructor = 1;
    int done = 0;
    if (ctx->Token == TK_LSECONDBRACKET)
        return ParseMemberBody(ctx, st, fn, 0, &done);
    // The ';' is left current, and ParseBody skips it as an empty member.
    return 1;
}

int CLASS_DefineMember(ScriptContext *ctx, ScopeRecord *scope, const char *class_name, int32_t return_token, int kind)
{
    // Current token: the first ':'; the second follows, then the name.
    LEX_NextToken(ctx);
    LEX_NextToken(ctx);
    // A '~' settles it: kind becomes 2, for a destructor, whatever the caller passed.
    if (ctx->Token == TK_TILDA) {
        kind = 2;
        LEX_NextToken(ctx);
    }
    StructRecord *st = nullptr;
    LookupResult type = SYM_FindInScope(scope, class_name);
    if (type.Kind == kFoundNothing) {
        ERR_Error(ctx, 0, "Undeclared type '%s'.", class_name);
        return 0;
    }
    if (type.Kind != kFoundStruct) {
        ERR_Error(ctx, 0, "'%s' is not a class or struct.", class_name);
        return 0;
    }
    st = static_cast<StructRecord *>(type.Found);
    char name[kScriptTokenTextSize];
    // Copied because the name is still needed in messages after the '(' has been read.
    CopyText(name, sizeof name, ctx->TokenText);
    if (kind == 2 && std::strcmp(name, class_name) != 0)
        ERR_Error(ctx, 0, "'%s' is not a valid destructor for class or struct '%s'.", name, class_name);
    // Only members declared in the class itself can be defined here; one inherited from a base is
    // reported as not a member.
    LookupResult member = SYM_FindInScope(&st->Members, name);
    if (member.Kind == kFoundNothing) {
        ERR_Error(ctx, 0, "'%s' is not a member of %s.", name, class_name);
        return 0;
    }
    if (member.Kind != kFoundFunction) {
        ERR_Error(ctx, 0, "'%s' is not a function", name);
        return 0;
    }
    auto *fn = static_cast<FunctionRecord *>(member.Found);
    bool special = std::strcmp(name, class_name) == 0;
    // The lookup may have returned the constructor, as both have the same name. The destructor is
    // then reached through FirstOverload; the branch below does the reverse for a constructor.
    if (kind == 2 && !fn->Destructor) {
        fn = fn->FirstOverload;
        if (fn == nullptr || !fn->Destructor) {
            ERR_Error(ctx, 0, "'%s' is not a valid destructor for class or struct '%s'.", name, class_name);
            return 0;
        }
    } else if (kind == 1 && special && !fn->Constructor && fn->FirstOverload && fn->FirstOverload->Constructor) {
        fn = fn->FirstOverload;
    }
    // Constructors and destructors have no return type to compare. For other members a difference
    // is reported, but the definition is still parsed.
    if (!special && return_token != fn->Return.TypeToken)
        ERR_Error(ctx, 0, "member '%s' has been declared with different return type", name);
    LEX_NextToken(ctx);
    if (ctx->Token != TK_LPAREN) {
        ERR_Error(ctx, 0, "Missing '('");
        return 0;
    }
    // The definition's list is counted on its own (a lone `void` is only
    // taken as the first parameter).
    int32_t declared = fn->ParameterCount;
    bool second = fn->Parameters.Variables.First != nullptr;
    // Counting restarts at 0 for the definition's list. For `int f(int a, int b);` defined as `int
    // A::f(int x, int y)` the count goes from 2 to 0 and back to 2; on failure the declared count
    // is put back.
    if (second)
        fn->ParameterCount = 0;
    if (!ParseMemberParameters(ctx, st, fn)) {
        fn->ParameterCount = declared;
        return 0;
    }
    if (second) {
        // The body names the definition's parameters, and a call binds the
        // list the body names: the definition's list becomes the function's.
        int32_t defined = fn->ParameterCount;
        // The three assignments swap the lists, so x and y become the function's parameters and
        // the declaration's a and b are kept in Parameters2.
        ScopeRecord kept = fn->Parameters;
        fn->Parameters = fn->Parameters2;
        fn->Parameters2 = kept;
        fn->ParameterCount = defined;
    }
    LEX_NextToken(ctx);
    if (ctx->Token != TK_LSECONDBRACKET)
        return 0;
    int32_t access = st->Access;
    // Both values are changed only while the body is parsed and are put back whether or not that
    // succeeds.
    st->Access = kAccessPrivate;
    int32_t inline_count = st->InlineCount;
    // The count may be left over from the last member of the class body. If that was `inline int
    // g();`, it is still 1, and SetOwner would mark this function inline as well.
    st->InlineCount = 0;
    int done = 0;
    int ok = ParseMemberBody(ctx, st, fn, 0, &done);
    st->Access = access;
    st->InlineCount = inline_count;
    return ok;
}
