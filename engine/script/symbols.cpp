// Symbol pools: allocation, claims, list appends, script memory for variable
// storage, and the name lookups through the scope chain.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "script/class_members.h"
#include "script/script_compiler.h"
#include "script/script_records.h"

namespace {

// Hands out the records a script compile is built from, taking them from fixed-size arrays and
// joining them by pointer and index into lists, scopes and trees. SYM_AllocatePools must succeed
// and SYM_ResetPools must run before anything is claimed. After that the SYM_Add functions intern
// a name, claim a cleared record, fill in its owner links and append it to its parent's list. The
// lookups read those same lists, from the innermost block out to the file scope. The state they
// share is in ScriptContext: the pool addresses, the last used index of each pool, the name fill
// and the script memory.
struct PoolInfo {
    int32_t Capacity;
    size_t RecordSize;
    const char *What;  // for the pool-full message
};

// Capacities in image order; byte pools count bytes.
const PoolInfo kPools[POOL_COUNT] = {
    {kTypeNamePoolBytes, 1, "type names"},
    {kReservedACapacity, 12, "reserved entries"},
    {kMacroCapacity, sizeof(MacroRecord), "macros"},
    {kMacroTokenCapacity, sizeof(MacroToken), "macro tokens"},
    {kVariableCapacity, sizeof(VariableRecord), "variables"},
    {kTypedefCapacity, sizeof(TypedefRecord), "typedefs"},
    {kFunctionCapacity, sizeof(FunctionRecord), "functions"},
    {kFunctionBodyCapacity, sizeof(FunctionBody), "function bodies"},
    {kBlockCapacity, sizeof(BlockRecord), "blocks"},
    {kStatementCapacity, sizeof(StatementNode), "statements"},
    {kExprNodeCapacity, sizeof(ExprNode), "expression nodes"},
    {kStructCapacity, sizeof(StructRecord), "struct, class and union types"},
    {0, 32, "reserved entries"},
    {kReservedCCapacity, 4, "reserved entries"},
    {kEnumCapacity, sizeof(EnumRecord), "enums"},
    {kEnumConstantCapacity, sizeof(EnumConstant), "enum constants"},
    {kScopeEntryCapacity, sizeof(ScopeEntry), "declarations"},
    {kInitializerCapacity, sizeof(InitializerRecord), "initializer elements"},
    {kCastCapacity, sizeof(CastRecord), "casts"},
    {kNamePoolBytes, 1, "names"},
};

// Treats the image as a plain array of pointers, so the order of its fields, the pool enumeration
// and the rows of kPools must agree. The size check below catches an added or removed field but
// not two swapped ones.
void **PoolSlot(ProgramImage *image, int pool)
{
    return reinterpret_cast<void **>(image) + pool;
}

// The pool addresses of the image are laid out as twenty pointers in pool order.
static_assert(sizeof(ProgramImage) == POOL_COUNT * sizeof(void *));

// Reports a full pool once per compile and ends the compile there: a reader
// that cannot claim its record would otherwise meet the same token again and
// again, and nothing after it could be compiled anyway.
void ReportPoolFull(ScriptContext *ctx, int pool)
{
    // Each pool owns one bit of a 32-bit mask, which is why there can be no more than 32 pools.
    static_assert(POOL_COUNT <= 32);
    uint32_t bit = 1u << pool;
    if (ctx->PoolFullReported & bit)
        return;
    // The bit is set before reporting, so a second failed claim from the same pool returns above
    // without another message.
    ctx->PoolFullReported |= bit;
    ERR_Error(ctx, 0, "Too many %s in the script (at most %d).", kPools[pool].What, kPools[pool].Capacity);
    if (ctx->RunState != 1)
        ERR_StopCompile(ctx);
}

// Claims the next record of a pool, cleared; none when the pool is full.
template <class T>
T *Claim(ScriptContext *ctx, ScriptPool pool)
{
    // A pool without memory gives null silently; the message is kept for a pool that is really
    // full.
    T *base = static_cast<T *>(*PoolSlot(&ctx->Image, pool));
    // Held by reference because the increment below is what marks the record as taken. Callers
    // read the new record's index back from PoolLast right after the claim, before anything else
    // claims from the same pool.
    int32_t &last = ctx->PoolLast[pool];
    if (base == nullptr)
        return nullptr;
    // PoolLast is the index of the last used record, -1 when the pool is empty. With a capacity of
    // 4, a last index of 2 still allows record 3, and a last index of 3 is full.
    if (last >= kPools[pool].Capacity - 1) {
        ReportPoolFull(ctx, pool);
        return nullptr;
    }
    ++last;
    T *record = &base[last];
    // Clearing here rather than relying on calloc matters once SYM_ResetPools has rewound the
    // index, because the slot may still hold a record of the previous compile.
    std::memset(static_cast<void *>(record), 0, sizeof(T));
    return record;
}

// An empty list needs -1 as its first index: the zero left by clearing would name record 0 of the
// pool.
template <class T>
void InitList(ListHeader<T> *list)
{
    list->FirstIndex = -1;
    list->First = nullptr;
    list->Last = nullptr;
}

// Appends in constant time through Last and keeps the index chain in step with the pointer chain.
// The record's own next links are overwritten, so a record can be on only one list that uses them.
template <class T>
void AppendToList(ListHeader<T> *list, T *record, int32_t index)
{
    record->NextIndex = -1;
    record->Next = nullptr;
    if (list->First == nullptr) {
        list->FirstIndex = index;
        list->First = record;
        list->Last = record;
    } else {
        list->Last->NextIndex = index;
        list->Last->Next = record;
        list->Last = record;
    }
}

// Sets both halves of a link together. A null record forces the index to -1 whatever the caller
// passed, so the index never names a record the pointer doesn't.
template <class T>
void SetLink(RecordLink<T> *link, T *record, int32_t index)
{
    link->Index = record ? index : -1;
    link->At = record;
}

// Copies the text into the name pool and gives back the pooled copy, with a null text stored as an
// empty one. The offset is written on failure too, as -1. The pointer stays good until the pools
// are freed or the name fill is rewound, since the pool is never moved to grow.
const char *InternedText(ScriptContext *ctx, const char *text, int32_t *offset)
{
    int32_t at = SYM_InternName(ctx, text ? text : "");
    *offset = at;
    if (at < 0)
        return nullptr;
    return ctx->Image.Names + at;
}

// Claims a record that carries its own index and a name.
template <class T>
T *ClaimNamed(ScriptContext *ctx, ScriptPool pool, const char *name)
{
    // The name is interned before the record is claimed, so a full name pool uses up no record.
    // The other way round, a full record pool leaves the interned bytes behind.
    int32_t offset = 0;
    const char *text = InternedText(ctx, name, &offset);
    if (text == nullptr)
        return nullptr;
    T *record = Claim<T>(ctx, pool);
    if (record == nullptr)
        return nullptr;
    record->Index = ctx->PoolLast[pool];
    record->Name = text;
    record->NameOffset = offset;
    return record;
}

// A null name matches nothing, not even another null. The text is compared because SYM_InternName
// stores equal names separately, so their pointers differ.
bool SameName(const char *a, const char *b)
{
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

// The first record of a list with that name.
template <class T>
T *FindNamed(const ListHeader<T> &list, const char *name)
{
    // Walks in declaration order, so the earliest of several records with the same name wins.
    for (T *r = list.First; r; r = r->Next) {
        if (SameName(r->Name, name))
            return r;
    }
    return nullptr;
}

// Pairs the untyped pointer with its kind. Readers cast Found according to Kind, so the two must
// be given correctly here; the remaining fields start at zero.
LookupResult Found(void *record, int32_t kind)
{
    LookupResult r{};
    r.Found = record;
    r.Kind = kind;
    return r;
}

// Searches enum by enum: the name of an enum is tested before its own constants, and both before
// the next enum. The result's kind tells whether the enum or one of its constants matched. The
// scope must not be null.
LookupResult FindEnumConstantIn(const ScopeRecord *scope, const char *name)
{
    for (EnumRecord *en = scope->Enums.First; en; en = en->Next) {
        if (SameName(en->Name, name))
            return Found(en, kFoundEnum);
        for (EnumConstant *c = en->Constants.First; c; c = c->Next) {
            if (SameName(c->Name, name))
                return Found(c, kFoundEnumConstant);
        }
    }
    return LookupResult{};
}

// The block a statement belongs to: its own owning block, or that of the
// nearest enclosing statement that has one.
BlockRecord *BlockOfStatement(const StatementNode *stmt)
{
    // Only statements placed directly in a block carry OwnerBlock; child statements carry Parent
    // instead, so the climb goes through parents until a block turns up. A statement at the top
    // level of a function body has neither, and the answer is null.
    for (const StatementNode *s = stmt; s; s = s->Parent.At) {
        if (s->OwnerBlock.At)
            return s->OwnerBlock.At;
    }
    return nullptr;
}

// Resolved type token of a parameter for signature comparison.
int32_t ResolvedParameterToken(const VariableRecord *p)
{
    // Typedefs are reduced to the token of their target, so a parameter of a typedef for int
    // compares equal to a plain int parameter.
    const TypedefRecord *td = p->Typedef.At;
    if (td == nullptr)
        return p->TypeToken;
    switch (td->TargetKind) {
    case kTypedefBasic:
        return td->TypeToken;
    case kTypedefStruct:
    case kTypedefClass:
    case kTypedefUnion:
        return TK_struct;
    // An enum typedef counts as int, so it has the same signature token as an int parameter.
    case kTypedefEnum:
        return TK_int;
    case kTypedefFunction:
        return td->Function.At ? td->Function.At->Return.TypeToken : 0;
    default:
        return td->TypeToken;
    }
}

// Recognises the `(void)` parameter list, which is held as a single parameter of type void. The
// pointer level keeps `void *` from being taken for it.
bool IsPlainVoid(const VariableRecord *p)
{
    return p != nullptr && p->TypeToken == TK_void && p->PointerLevel == 0;
}

// Compares two signatures position by position, on the resolved type token, pointer level and
// number of dimensions. Parameter names and the sizes of the dimensions play no part.
bool SameParameters(const FunctionRecord *a, const FunctionRecord *b)
{
    const VariableRecord *pa = a->Parameters.Variables.First;
    const VariableRecord *pb = b->Parameters.Variables.First;
    if (IsPlainVoid(pa) && IsPlainVoid(pb))
        return true;
    if (a->ParameterCount != b->ParameterCount)
        return false;
    for (; pa && pb; pa = pa->Next, pb = pb->Next) {
        if (ResolvedParameterToken(pa) != ResolvedParameterToken(pb) || pa->PointerLevel != pb->PointerLevel ||
            pa->DimensionCount != pb->DimensionCount)
            return false;
    }
    // Both lists must end together, which guards against a ParameterCount that disagrees with the
    // length of the list.
    return pa == nullptr && pb == nullptr;
}

bool SameReturn(const FunctionRecord *a, const FunctionRecord *b)
{
    return a->Return.TypeToken == b->Return.TypeToken;
}

// Walks a block scope outward (the block, then the block of the statement that
// owns it) looking for a typedef; answers the outermost function on the way.
TypedefRecord *FindTypedefInBlocks(const BlockRecord *block, const char *name, FunctionRecord **function)
{
    // Each step goes from a block to the statement that owns it and from there to the block around
    // that statement. The walk ends at a statement that lies directly in the function body, so the
    // body's own locals are left for the caller to search.
    for (const BlockRecord *b = block; b; b = BlockOfStatement(b->Parent.At)) {
        if (TypedefRecord *td = SYM_FindTypedef(&b->Locals, name))
            return td;
        // Written only when a block names a function, so callers set their pointer to null first.
        if (b->Function.At)
            *function = b->Function.At;
    }
    return nullptr;
}

} // namespace

// ---- Pools ----

int SYM_AllocatePools(ScriptContext *ctx)
{
    // Pools that already have memory are kept, so a repeated call only fills in what is absent.
    // The one row with capacity 0 is left without memory on purpose.
    for (int pool = 0; pool < POOL_COUNT; ++pool) {
        if (pool == POOL_RESERVED_B || *PoolSlot(&ctx->Image, pool) != nullptr)
            continue;
        void *block = std::calloc(static_cast<size_t>(kPools[pool].Capacity), kPools[pool].RecordSize);
        if (block == nullptr) {
            // A failure part way releases everything, including pools that were there before the
            // call, so the context holds either the full set or nothing.
            SYM_FreePools(ctx);
            SCRIPT_WriteLine(ctx, "Symbol table allocation error.");
            return 0;
        }
        *PoolSlot(&ctx->Image, pool) = block;
    }
    // Script memory is a separate zeroed block, addressed by offset. Allocation starts above the
    // reserved bytes at the bottom, so offset 0 is free to mean "no storage".
    if (ctx->Memory.Base == nullptr) {
        ctx->Memory.Base = static_cast<uint8_t *>(std::calloc(kScriptMemoryBytes, 1));
        if (ctx->Memory.Base == nullptr) {
            SYM_FreePools(ctx);
            SCRIPT_WriteLine(ctx, "Symbol table allocation error.");
            return 0;
        }
        ctx->Memory.Capacity = kScriptMemoryBytes;
        ctx->Memory.Top = kScriptMemoryReserved;
    }
    return 1;
}

// Frees the pools and the script memory and clears their pointers, so calling it twice, or after a
// partial allocation, does no harm. Every record pointer, interned name and storage pointer taken
// from them is invalid afterwards.
void SYM_FreePools(ScriptContext *ctx)
{
    for (int pool = 0; pool < POOL_COUNT; ++pool) {
        void **slot = PoolSlot(&ctx->Image, pool);
        std::free(*slot);
        *slot = nullptr;
    }
    std::free(ctx->Memory.Base);
    ctx->Memory = ScriptMemory{};
}

// Empties the pools by rewinding their indices; the memory stays allocated and Claim clears each
// record when it is handed out again. It has to run before the first claim: with an index of 0
// instead of -1, record 0 would be skipped.
void SYM_ResetPools(ScriptContext *ctx)
{
    for (int pool = 0; pool < POOL_COUNT; ++pool)
        ctx->PoolLast[pool] = -1;
    // Macro tokens count differently from the other record pools: AddMacroToken uses this value as
    // the next free index, so an empty pool is 0 here, not -1.
    ctx->PoolLast[POOL_MACRO_TOKENS] = 0;
    ctx->NameFill = 0;
    ctx->NamePoolFull = 0;
    ctx->PoolFullReported = 0;
    for (int s = 0; s < 2; ++s) {
        // Level -1 means no capture is open, so SYM_NewExprNode records nothing until a level is
        // set.
        ctx->CaptureLevel[s] = -1;
        for (int i = 0; i < kCaptureSlots; ++i)
            ctx->Capture[s][i] = nullptr;
    }
}

// Appends the text with its terminating zero and returns its offset. It doesn't look for an equal
// text first, so the same name passed twice takes space twice.
int32_t SYM_InternName(ScriptContext *ctx, const char *text)
{
    if (ctx->Image.Names == nullptr)
        return -1;
    size_t len = std::strlen(text);
    // The terminating zero needs room as well. With 4 bytes left, "abc" fits exactly and "abcd" is
    // refused. A refusal leaves the fill alone, so a shorter text may still fit later, but the
    // message appears only once.
    if (len + 1 > static_cast<size_t>(kNamePoolBytes - ctx->NameFill)) {
        if (!ctx->NamePoolFull) {
            ctx->NamePoolFull = 1;
            ERR_Error(ctx, 0, "Name pool is full (at most %d bytes of names and texts).", kNamePoolBytes);
        }
        return -1;
    }
    int32_t at = ctx->NameFill;
    std::memcpy(ctx->Image.Names + at, text, len + 1);
    ctx->NameFill += static_cast<int32_t>(len + 1);
    return at;
}

// Unlike SYM_InternName this stores each type name once, so all uses of a type share an offset. A
// full pool is answered with -1 and no message; callers then fall back to offset 0 and an empty
// name.
int32_t SYM_InternTypeName(ScriptContext *ctx, int32_t type_token)
{
    const char *name = ScriptTokenName(type_token);
    char *pool = ctx->Image.TypeNames;
    if (pool == nullptr)
        return -1;
    int32_t offset = 0;
    // Steps from string to string by length plus terminator. With "int" stored at 0 and "char" at
    // 4, the next candidate is at 9.
    while (offset < ctx->TypeNameFill) {
        if (std::strcmp(pool + offset, name) == 0)
            return offset;
        offset += static_cast<int32_t>(std::strlen(pool + offset)) + 1;
    }
    size_t len = std::strlen(name);
    if (len + 1 > static_cast<size_t>(kTypeNamePoolBytes - ctx->TypeNameFill))
        return -1;
    std::memcpy(pool + ctx->TypeNameFill, name, len + 1);
    int32_t at = ctx->TypeNameFill;
    ctx->TypeNameFill += static_cast<int32_t>(len + 1);
    return at;
}

// Wipes the whole scope, owner fields included, so callers set OwnerKind, OwnerIndex and Owner
// after this call, not before.
void SYM_InitScope(ScopeRecord *scope)
{
    std::memset(static_cast<void *>(scope), 0, sizeof *scope);
    InitList(&scope->Variables);
    InitList(&scope->Functions);
    InitList(&scope->Structs);
    InitList(&scope->Enums);
    InitList(&scope->Order);
    InitList(&scope->Typedefs);
}

// Carves static storage from script memory by moving Top upward; nothing is given back piece by
// piece. The result is an offset from the base rather than a pointer, and 0 means there is none,
// either because size was 0 or because the memory is full.
ScriptAddr SYM_AllocStorage(ScriptContext *ctx, uint32_t size, bool clear)
{
    ScriptMemory &m = ctx->Memory;
    if (m.Base == nullptr || size == 0)
        return 0;
    // The top of the block is the interpreter's data stack: static storage
    // stays below it.
    constexpr uint32_t kStackBytes = static_cast<uint32_t>(kDataStackSlots) * 4u;
    // A block smaller than the stack leaves a limit of 0 instead of an unsigned subtraction that
    // wraps.
    uint32_t limit = m.Capacity > kStackBytes ? m.Capacity - kStackBytes : 0;
    // Rounds up to a multiple of four: a Top of 101 gives 104, and 104 stays 104.
    uint32_t top = (m.Top + 3u) & ~3u;  // 4-byte aligned, as the 32-bit slots are read
    // The first test catches the rounding wrapping past 32 bits. Size is compared with the limit
    // before it is subtracted from it, so `limit - size` can't wrap either.
    if (top < m.Top || size > limit || top > limit - size) {
        if (!ctx->MemoryFull) {
            ctx->MemoryFull = 1;
            ERR_Error(ctx, 0, "Script memory is full (at most %u bytes).", limit);
        }
        return 0;
    }
    if (clear)
        std::memset(m.Base + top, 0, size);
    m.Top = top + size;
    return top;
}

// Turns a script address into a host pointer after checking that the whole range lies inside the
// block. Addresses in the reserved bottom are refused, which also covers the "no storage" address
// 0.
uint8_t *SYM_StorageBytes(ScriptContext *ctx, ScriptAddr addr, uint32_t size)
{
    const ScriptMemory &m = ctx->Memory;
    // The address is checked against the capacity first, so the subtraction can't go below zero
    // and `addr + size` never has to be computed.
    if (m.Base == nullptr || addr < kScriptMemoryReserved || addr > m.Capacity || size > m.Capacity - addr)
        return nullptr;
    return m.Base + addr;
}

// ---- Declarations ----

ScopeEntry *SYM_AddScopeEntry(ScriptContext *ctx, ScopeRecord *scope, int32_t kind, int32_t index, void *record)
{
    if (scope == nullptr)
        return nullptr;
    ScopeEntry *e = Claim<ScopeEntry>(ctx, POOL_SCOPE_ENTRIES);
    if (e == nullptr)
        return nullptr;
    e->Kind = kind;
    e->RecordIndex = index;
    e->Record = record;
    // The entry's own pool index goes into the list; RecordIndex is the index of the declared
    // record in its own pool.
    AppendToList(&scope->Order, e, ctx->PoolLast[POOL_SCOPE_ENTRIES]);
    return e;
}

// Claims the variable, gives it storage for its type and enters it in both the scope's variable
// list and its declaration order. It doesn't look for an existing variable of that name;
// SYM_FindLocalConflict can answer that beforehand.
VariableRecord *SYM_AddVariable(ScriptContext *ctx, ScopeRecord *scope, const char *name, int32_t type_token,
                                StructRecord *st, TypedefRecord *td, EnumRecord *en, int32_t pointer_level,
                                uint16_t storage, int32_t access, int32_t member)
{
    if (scope == nullptr)
        return nullptr;
    VariableRecord *v = ClaimNamed<VariableRecord>(ctx, POOL_VARIABLES, name);
    if (v == nullptr)
        return nullptr;
    int32_t type_name = SYM_InternTypeName(ctx, type_token);
    v->TypeNameOffset = static_cast<uint16_t>(type_name < 0 ? 0 : type_name);
    v->TypeName = type_name < 0 ? "" : ctx->Image.TypeNames + type_name;
    v->Storage = storage;
    v->PointerLevel = pointer_level;
    v->Access = access;
    v->TypeToken = static_cast<uint8_t>(type_token);
    v->Initializers.FirstIndex = -1;
    SetLink(&v->Typedef, td, td ? td->Index : -1);
    SetLink(&v->Struct, st, st ? st->Index : -1);
    SetLink(&v->Enum, en, en ? en->Index : -1);
    // OwnerClass is set only for a member whose scope belongs to a struct record; the owner kind
    // must be tested before the cast, since Owner is untyped.
    if (member) {
        v->Member = member;
        v->OwnerClass = (scope->OwnerKind == kOwnerStruct) ? static_cast<StructRecord *>(scope->Owner) : nullptr;
    }
    // -1 marks a dimension as not given. No dimension is known yet, so the storage below is for a
    // single element.
    for (int i = 0; i < kMaxDimensions; ++i)
        v->Dimensions[i] = -1;
    // A variable has a scope of its own, owned by itself and empty at first.
    SYM_InitScope(&v->Scope);
    v->Scope.OwnerKind = kOwnerVariable;
    v->Scope.OwnerIndex = v->Index;
    v->Scope.Owner = v;

    int32_t size;
    // The order of the tests matters: a pointer takes one 4-byte slot whatever it points to, so
    // the level is tested before the typedef or struct could give its full size. A `struct S *`
    // therefore gets 4 bytes even when S has 100.
    if (pointer_level != 0)
        size = 4;
    else if (td)
        size = TypedefSize(td);
    else if (st)
        size = StructSize(st);
    else if (type_token == TK_enum)
        size = 4;
    else
        size = TypeSize(type_token);
    // A type of size 0 gets no storage. When memory runs out the variable is still declared, with
    // address 0 and size 0.
    if (size > 0) {
        v->Address = SYM_AllocStorage(ctx, static_cast<uint32_t>(size), true);
        v->StorageSize = v->Address ? size : 0;
    }
    AppendToList(&scope->Variables, v, v->Index);
    SYM_AddScopeEntry(ctx, scope, kEntryVariable, v->Index, v);
    return v;
}

// Fills a type description from scratch, so whatever it held before is lost. The record links are
// optional, and a null one becomes index -1.
void SYM_InitTypeDesc(ScriptContext *ctx, TypeDesc *desc, int32_t type_token, StructRecord *st, TypedefRecord *td,
                      EnumRecord *en, int32_t pointer_level)
{
    std::memset(static_cast<void *>(desc), 0, sizeof *desc);
    desc->TypeClass = TypeClassOfToken(type_token);
    desc->TypeToken = static_cast<uint16_t>(type_token);
    desc->PointerLevel = static_cast<uint16_t>(pointer_level);
    int32_t type_name = SYM_InternTypeName(ctx, type_token);
    desc->TypeNameOffset = static_cast<uint16_t>(type_name < 0 ? 0 : type_name);
    desc->TypeName = type_name < 0 ? "" : ctx->Image.TypeNames + type_name;
    SetLink(&desc->Typedef, td, td ? td->Index : -1);
    SetLink(&desc->Struct, st, st ? st->Index : -1);
    SetLink(&desc->Enum, en, en ? en->Index : -1);
}

// Builds a function record that is not yet on any list; the two callers decide whether it belongs
// to a scope or to a typedef.
static FunctionRecord *NewFunctionRecord(ScriptContext *ctx, const char *name, int32_t return_token,
                                         StructRecord *st, TypedefRecord *td, EnumRecord *en,
                                         int32_t pointer_level, int32_t access)
{
    FunctionRecord *f = ClaimNamed<FunctionRecord>(ctx, POOL_FUNCTIONS, name);
    if (f == nullptr)
        return nullptr;
    // The mark is made once here, so SYM_FindMain need not compare names.
    f->IsMain = std::strcmp(f->Name, "main") == 0 ? 1 : 0;
    f->Access = access;
    SYM_InitTypeDesc(ctx, &f->Return, return_token, st, td, en, pointer_level);
    // Both parameter scopes name the function as their owner, so a typedef lookup that starts in
    // either goes on to the file scope.
    SYM_InitScope(&f->Parameters);
    f->Parameters.OwnerKind = kOwnerFunctionParams;
    f->Parameters.OwnerIndex = f->Index;
    f->Parameters.Owner = f;
    SYM_InitScope(&f->Parameters2);
    f->Parameters2.OwnerKind = kOwnerFunctionParams;
    f->Parameters2.OwnerIndex = f->Index;
    f->Parameters2.Owner = f;
    // The record was cleared to zero, and an index of 0 would name a real record, so the unset
    // links are put at -1 by hand.
    f->OwnerClass.Index = -1;
    f->Body.Index = -1;
    f->NextIndex = -1;
    return f;
}

// Appends the function to the scope's function list but makes no entry in the declaration order.
// Overloads and repeated prototypes aren't sorted out here; SYM_DeclareFunction compares the new
// record with the earlier ones.
FunctionRecord *SYM_AddFunction(ScriptContext *ctx, ScopeRecord *scope, const char *name, int32_t return_token,
                                StructRecord *st, TypedefRecord *td, EnumRecord *en, int32_t pointer_level,
                                int32_t access)
{
    if (scope == nullptr)
        return nullptr;
    FunctionRecord *f = NewFunctionRecord(ctx, name, return_token, st, td, en, pointer_level, access);
    if (f == nullptr)
        return nullptr;
    AppendToList(&scope->Functions, f, f->Index);
    return f;
}

// Makes the function record behind a function typedef. It is on no scope's function list and can
// be reached only through the typedef, so name lookups for functions don't meet it.
FunctionRecord *SYM_AddFunctionType(ScriptContext *ctx, TypedefRecord *td)
{
    if (td == nullptr)
        return nullptr;
    FunctionRecord *f = NewFunctionRecord(ctx, td->Name, td->TypeToken, nullptr, nullptr, nullptr, 0, 0);
    if (f == nullptr)
        return nullptr;
    td->TargetKind = kTypedefFunction;
    SetLink(&td->Function, f, f->Index);
    return f;
}

// Gives a function its body, with locals and a statement list. The body and the function point at
// each other, and Body stays null for a function that is only declared, which the lookups test
// for.
FunctionBody *SYM_AddFunctionBody(ScriptContext *ctx, FunctionRecord *fn)
{
    if (fn == nullptr)
        return nullptr;
    FunctionBody *b = Claim<FunctionBody>(ctx, POOL_FUNCTION_BODIES);
    if (b == nullptr)
        return nullptr;
    int32_t index = ctx->PoolLast[POOL_FUNCTION_BODIES];
    SYM_InitScope(&b->Locals);
    b->Locals.OwnerKind = kOwnerBody;
    b->Locals.OwnerIndex = index;
    b->Locals.Owner = b;
    InitList(&b->Statements);
    b->FunctionIndex = fn->Index;
    b->Function = fn;
    SetLink(&fn->Body, b, index);
    return b;
}

// Opens a block under a statement. The Parent link made here is what the outward name search
// climbs, and the function is copied from the statement so that a block at any depth knows it.
BlockRecord *SYM_AddBlock(ScriptContext *ctx, StatementNode *stmt)
{
    if (stmt == nullptr)
        return nullptr;
    BlockRecord *b = Claim<BlockRecord>(ctx, POOL_BLOCKS);
    if (b == nullptr)
        return nullptr;
    b->Index = ctx->PoolLast[POOL_BLOCKS];
    SYM_InitScope(&b->Locals);
    b->Locals.OwnerKind = kOwnerBlock;
    b->Locals.OwnerIndex = b->Index;
    b->Locals.Owner = b;
    InitList(&b->Statements);
    SetLink(&b->Parent, stmt, stmt->Index);
    b->Line = ctx->LineNumber;
    b->Function = stmt->Function;
    // A statement may own several blocks; they stay in the order they were opened, and
    // SYM_StatementBlock answers the first.
    AppendToList(&stmt->Blocks, b, b->Index);
    return b;
}

// The shared start of the three ways to add a statement: an expression statement at the current
// line, linked to nothing. The caller sets either OwnerBlock, Parent or neither, and
// BlockOfStatement depends on that choice.
static StatementNode *NewStatement(ScriptContext *ctx)
{
    StatementNode *s = Claim<StatementNode>(ctx, POOL_STATEMENTS);
    if (s == nullptr)
        return nullptr;
    s->Index = ctx->PoolLast[POOL_STATEMENTS];
    s->Kind = STMT_EXPRESSION;
    s->Expression.Index = -1;
    InitList(&s->Children);
    InitList(&s->Blocks);
    s->OwnerBlock.Index = -1;
    s->Parent.Index = -1;
    s->Function.Index = -1;
    s->Line = ctx->LineNumber;
    return s;
}

// For a statement at the top level of a body: neither OwnerBlock nor Parent is set, which is how
// the scope search knows to go on to the function's own locals.
StatementNode *SYM_AddStatement(ScriptContext *ctx, FunctionRecord *fn, ListHeader<StatementNode> *list)
{
    if (list == nullptr)
        return nullptr;
    StatementNode *s = NewStatement(ctx);
    if (s == nullptr)
        return nullptr;
    SetLink(&s->Function, fn, fn ? fn->Index : -1);
    AppendToList(list, s, s->Index);
    return s;
}

// For a statement written directly in a block: OwnerBlock is set and Parent stays empty, and the
// way outward leads through the block's own parent.
StatementNode *SYM_AddBlockStatement(ScriptContext *ctx, BlockRecord *block)
{
    if (block == nullptr)
        return nullptr;
    StatementNode *s = NewStatement(ctx);
    if (s == nullptr)
        return nullptr;
    SetLink(&s->OwnerBlock, block, block->Index);
    s->Function = block->Function;
    AppendToList(&block->Statements, s, s->Index);
    return s;
}

// For a statement that hangs under another without a block of its own: only Parent is set, so its
// scope is that of the nearest ancestor placed in a block.
StatementNode *SYM_AddChildStatement(ScriptContext *ctx, StatementNode *parent)
{
    if (parent == nullptr)
        return nullptr;
    StatementNode *s = NewStatement(ctx);
    if (s == nullptr)
        return nullptr;
    SetLink(&s->Parent, parent, parent->Index);
    s->Function = parent->Function;
    AppendToList(&parent->Children, s, s->Index);
    return s;
}

// Starts a struct, class or union with an empty member scope that it owns itself. The links to the
// enclosing type, block and function start empty; SYM_FindTypedefFrom follows them when searching
// outward from the members.
StructRecord *SYM_AddStruct(ScriptContext *ctx, ScopeRecord *scope, const char *name, int32_t kind_token)
{
    if (scope == nullptr)
        return nullptr;
    StructRecord *s = ClaimNamed<StructRecord>(ctx, POOL_STRUCTS, name);
    if (s == nullptr)
        return nullptr;
    s->KindToken = static_cast<uint16_t>(kind_token);
    // The access in force before any label: private for a class, public for struct and union, as
    // in C++.
    s->Access = kind_token == TK_class ? kAccessPrivate : kAccessPublic;
    SYM_InitScope(&s->Members);
    s->Members.OwnerKind = kOwnerStruct;
    s->Members.OwnerIndex = s->Index;
    s->Members.Owner = s;
    s->Block.Index = -1;
    s->Function.Index = -1;
    s->Enclosing.Index = -1;
    AppendToList(&scope->Structs, s, s->Index);
    SYM_AddScopeEntry(ctx, scope, kEntryStruct, s->Index, s);
    return s;
}

// Adds an empty typedef; its target kind and links are filled in later, as SYM_AddFunctionType
// does for a function type.
TypedefRecord *SYM_AddTypedef(ScriptContext *ctx, ScopeRecord *scope, const char *name)
{
    if (scope == nullptr)
        return nullptr;
    TypedefRecord *t = ClaimNamed<TypedefRecord>(ctx, POOL_TYPEDEFS, name);
    if (t == nullptr)
        return nullptr;
    t->Typedef.Index = t->Struct.Index = t->Function.Index = t->Enum.Index = -1;
    for (int i = 0; i < kMaxDimensions; ++i)
        t->Dimensions[i] = -1;
    SYM_InitScope(&t->Parameters);
    AppendToList(&scope->Typedefs, t, t->Index);
    SYM_AddScopeEntry(ctx, scope, kEntryTypedef, t->Index, t);
    return t;
}

EnumRecord *SYM_AddEnum(ScriptContext *ctx, ScopeRecord *scope, const char *name)
{
    if (scope == nullptr)
        return nullptr;
    EnumRecord *e = ClaimNamed<EnumRecord>(ctx, POOL_ENUMS, name);
    if (e == nullptr)
        return nullptr;
    InitList(&e->Constants);
    // One below 0, the value C gives to a first constant without an initializer.
    e->RunningValue = -1;
    AppendToList(&scope->Enums, e, e->Index);
    SYM_AddScopeEntry(ctx, scope, kEntryEnum, e->Index, e);
    return e;
}

// The constant is listed under its enum, not in the scope, so a lookup reaches it through the
// scope's enums. Its value is 0 until SYM_SetEnumConstantValue is called.
EnumConstant *SYM_AddEnumConstant(ScriptContext *ctx, EnumRecord *en, const char *name)
{
    if (en == nullptr)
        return nullptr;
    EnumConstant *c = ClaimNamed<EnumConstant>(ctx, POOL_ENUM_CONSTANTS, name);
    if (c == nullptr)
        return nullptr;
    AppendToList(&en->Constants, c, c->Index);
    return c;
}

void SYM_SetEnumConstantValue(EnumConstant *constant, int32_t value)
{
    if (constant)
        constant->Value = value;
}

// Appends an element to an initializer list, which unlike the other lists also keeps a count. The
// element starts as an expression with an empty nested list.
InitializerRecord *SYM_AddInitializer(ScriptContext *ctx, InitializerList *list)
{
    if (list == nullptr)
        return nullptr;
    InitializerRecord *r = Claim<InitializerRecord>(ctx, POOL_INITIALIZERS);
    if (r == nullptr)
        return nullptr;
    r->Index = ctx->PoolLast[POOL_INITIALIZERS];
    r->Kind = kInitExpression;
    r->Nested.FirstIndex = -1;
    r->NextIndex = -1;
    if (list->First == nullptr) {
        list->FirstIndex = r->Index;
        list->First = list->Last = r;
    } else {
        list->Last->NextIndex = r->Index;
        list->Last->Next = r;
        list->Last = r;
    }
    list->Count++;
    return r;
}

// Claims a cast record that belongs to no list. SYM_AppendExprCast later gives it its kind and
// ties it to a node.
CastRecord *SYM_NewCastRecord(ScriptContext *ctx)
{
    CastRecord *c = Claim<CastRecord>(ctx, POOL_CASTS);
    if (c == nullptr)
        return nullptr;
    c->Index = ctx->PoolLast[POOL_CASTS];
    SYM_InitScope(&c->Parameters);
    return c;
}

// Compares a function with the earlier ones of the same name. The result is 2 when parameters and
// return type both match, 1 when only the parameters match, and 0 when there is no clash; on 1 and
// 2 `existing` receives the earlier record. A function with new parameters is joined to the
// overload chain.
int SYM_DeclareFunction(ScriptContext *ctx, ScopeRecord *scope, FunctionRecord *fn, FunctionRecord **existing)
{
    if (existing)
        *existing = nullptr;
    if (scope == nullptr || fn == nullptr)
        return 0;
    // The first function of that name that isn't superseded heads the overload chain. If a
    // variable has the name, the lookup finds it first and the answer is 0.
    LookupResult r = SYM_FindInScope(scope, fn->Name);
    if (r.Kind != kFoundFunction)
        return 0;
    FunctionRecord *e = static_cast<FunctionRecord *>(r.Found);
    // The function may already be on the scope's list, and the first of its name then finds
    // itself.
    if (e == fn)
        return 0;
    auto answer = [&](int code, FunctionRecord *with) {
        if (existing)
            *existing = with;
        return code;
    };
    if (SameParameters(e, fn))
        return answer(SameReturn(e, fn) ? 2 : 1, e);
    FunctionRecord *last = nullptr;
    // Checks the remaining overloads and leaves `last` at the end of the chain, where a new one is
    // attached.
    for (FunctionRecord *o = e->FirstOverload; o; o = o->NextOverload) {
        last = o;
        if (o == fn)
            continue;
        if (SameParameters(o, fn))
            return answer(SameReturn(o, fn) ? 2 : 1, o);
    }
    // For f(int), f(char), f(int, int) declared in turn, f(int) is the head, f(char) becomes its
    // FirstOverload, and f(int, int) becomes the NextOverload of f(char).
    if (last == nullptr) {
        e->FirstOverload = fn;
        fn->PrevOverload = e;
    } else {
        last->NextOverload = fn;
        fn->PrevOverload = last;
    }
    fn->NextOverload = nullptr;
    fn->Overloaded = 1;
    return 0;
}

// Marks a function so that SYM_FindCallable passes over it. The record stays on its lists, so
// pointers to it remain valid and SYM_FindVariableOrFunction still finds it.
void SYM_SupersedeFunction(FunctionRecord *fn)
{
    if (fn)
        fn->Superseded = 1;
}

// ---- Expression nodes ----

ExprNode *SYM_NewExprNode(ScriptContext *ctx)
{
    ExprNode *n = Claim<ExprNode>(ctx, POOL_EXPR_NODES);
    if (n == nullptr)
        return nullptr;
    n->Index = ctx->PoolLast[POOL_EXPR_NODES];
    n->NameOffset = -1;
    n->Cast.Index = n->Variable.Index = n->Function.Index = -1;
    n->Arguments.Index = n->NextNode.Index = n->PrevNode.Index = -1;
    n->AttachedIndex = -1;
    n->Subscript.Index = -1;
    n->Line = ctx->LineNumber;
    // Each of the two capture stacks keeps the first node made since its current slot was emptied.
    // A slot that is already filled is left alone, so later nodes don't replace it.
    for (int s = 0; s < 2; ++s) {
        int32_t level = ctx->CaptureLevel[s];
        if (level >= 0 && level < kCaptureSlots && ctx->Capture[s][level] == nullptr)
            ctx->Capture[s][level] = n;
    }
    return n;
}

// Adds a node at the end of an expression chain. The list link holds only the head, so the end is
// found by walking, and the nodes are linked both ways.
static ExprNode *AppendNode(ScriptContext *ctx, FunctionRecord *fn, RecordLink<ExprNode> *list, int32_t token)
{
    if (list == nullptr)
        return nullptr;
    ExprNode *n = SYM_NewExprNode(ctx);
    if (n == nullptr)
        return nullptr;
    n->Token = token;
    SetLink(&n->Function, fn, fn ? fn->Index : -1);
    if (list->At == nullptr) {
        list->At = n;
        list->Index = n->Index;
        return n;
    }
    ExprNode *last = list->At;
    while (last->NextNode.At)
        last = last->NextNode.At;
    SetLink(&last->NextNode, n, n->Index);
    SetLink(&n->PrevNode, last, last->Index);
    return n;
}

// Joins an existing chain to the end of another. `first` must be the head of its chain: the nodes
// after it come along, but its PrevNode is overwritten.
void SYM_AppendExprList(RecordLink<ExprNode> *list, ExprNode *first)
{
    if (list == nullptr || first == nullptr)
        return;
    if (list->At == nullptr) {
        list->At = first;
        list->Index = first->Index;
        return;
    }
    ExprNode *last = list->At;
    while (last->NextNode.At)
        last = last->NextNode.At;
    SetLink(&last->NextNode, first, first->Index);
    SetLink(&first->PrevNode, last, last->Index);
}

// Leaves the node as it was when the text can't be interned.
static bool SetNodeName(ScriptContext *ctx, ExprNode *n, const char *text)
{
    int32_t offset = 0;
    const char *interned = InternedText(ctx, text, &offset);
    if (interned == nullptr)
        return false;
    n->Name = interned;
    n->NameOffset = offset;
    return true;
}

ExprNode *SYM_AppendExprToken(ScriptContext *ctx, FunctionRecord *fn, RecordLink<ExprNode> *list, int32_t token)
{
    return AppendNode(ctx, fn, list, token);
}

// The node is appended before its name is interned. When interning fails the caller gets null,
// though the unnamed node is already in the chain.
ExprNode *SYM_AppendExprName(ScriptContext *ctx, FunctionRecord *fn, RecordLink<ExprNode> *list, const char *text,
                             int32_t token)
{
    ExprNode *n = AppendNode(ctx, fn, list, token);
    if (n && !SetNodeName(ctx, n, text))
        return nullptr;
    return n;
}

// Keeps the literal both as text, in Name, and as a 32-bit value. For "0x1F" the digits are "1F",
// giving the value 31 and a ValueSize of 1.
ExprNode *SYM_AppendExprLiteral(ScriptContext *ctx, FunctionRecord *fn, RecordLink<ExprNode> *list,
                                const char *text, int32_t token)
{
    ExprNode *n = SYM_AppendExprName(ctx, fn, list, text, token);
    if (n == nullptr)
        return nullptr;
    // A hexadecimal literal converts its digits after the 'x' as hexadecimal;
    // every other literal is decimal text.
    const char *digits = text;
    int base = 10;
    if (token == TK_HEXNUMBER) {
        const char *x = std::strchr(text, 'x');
        // Without a lower-case 'x' the whole text is converted; strtoull in base 16 accepts a "0X"
        // prefix itself.
        digits = x ? x + 1 : text;
        base = 16;
    }
    errno = 0;
    unsigned long long wide = std::strtoull(digits, nullptr, base);
    // Only the low 32 bits are kept. The value is then copied as bytes because Value is raw
    // storage in the node.
    uint32_t value = static_cast<uint32_t>(wide);
    std::memcpy(n->Value, &value, sizeof value);
    n->ValueType = token;
    // The smallest of 1, 2 or 4 bytes that holds the value unsigned: 255 gives 1, 256 gives 2 and
    // 65536 gives 4.
    n->ValueSize = value <= 255u ? 1 : (value <= 65535u ? 2 : 4);
    return n;
}

// Shares the variable's pooled name rather than interning it again, so a use of a variable costs
// no name space.
ExprNode *SYM_AppendExprVariable(ScriptContext *ctx, FunctionRecord *fn, RecordLink<ExprNode> *list,
                                 VariableRecord *var, int32_t token)
{
    ExprNode *n = AppendNode(ctx, fn, list, token);
    if (n == nullptr)
        return nullptr;
    if (var) {
        SetLink(&n->Variable, var, var->Index);
        n->Name = var->Name;
        n->NameOffset = var->NameOffset;
    }
    return n;
}

ExprNode *SYM_AppendExprMember(ScriptContext *ctx, FunctionRecord *fn, RecordLink<ExprNode> *list,
                               const char *text, int32_t token)
{
    // The node names the function it stands in: the run time's access check
    // asks whether that function belongs to the object's class.
    ExprNode *n = SYM_AppendExprName(ctx, fn, list, text, token);
    if (n)
        n->ValueKind = kValueMember;
    return n;
}

// The node's Function is the one making the call, and the callee goes into Attached. A null callee
// is accepted and leaves only the name to go by.
ExprNode *SYM_AppendExprCall(ScriptContext *ctx, FunctionRecord *fn, RecordLink<ExprNode> *list,
                             const char *callee_name, FunctionRecord *callee)
{
    ExprNode *n = SYM_AppendExprName(ctx, fn, list, callee_name, TK_FUNCTION_CALL);
    if (n == nullptr)
        return nullptr;
    n->ValueKind = kValueCall;
    n->Attached = callee;
    n->AttachedIndex = callee ? callee->Index : -1;
    return n;
}

// Makes a node told apart by ValueKind alone; its token is 0.
ExprNode *SYM_AppendExprKind(ScriptContext *ctx, FunctionRecord *fn, RecordLink<ExprNode> *list, int32_t value_kind)
{
    ExprNode *n = AppendNode(ctx, fn, list, 0);
    if (n)
        n->ValueKind = value_kind;
    return n;
}

ExprNode *SYM_AppendExprCast(ScriptContext *ctx, FunctionRecord *fn, RecordLink<ExprNode> *list, CastRecord *cast,
                             int32_t cast_kind)
{
    ExprNode *n = AppendNode(ctx, fn, list, TK_TYPE_CAST);
    if (n == nullptr)
        return nullptr;
    n->ValueKind = kValueCast;
    if (cast) {
        // The kind is written into the cast record itself, so a record should be tied to one node
        // only.
        cast->Kind = cast_kind;
        SetLink(&n->Cast, cast, cast->Index);
    }
    return n;
}

ExprNode *SYM_AppendExprArguments(ScriptContext *ctx, FunctionRecord *fn, RecordLink<ExprNode> *list)
{
    ExprNode *n = AppendNode(ctx, fn, list, TK_FUNCTION_ARGUMENT);
    if (n)
        n->ValueKind = kValueArguments;
    return n;
}

// Stores the size as a constant in the node. It is marked as 4 bytes wide even when the value is
// small, unlike a literal, whose width follows its value.
ExprNode *SYM_AppendExprSizeof(ScriptContext *ctx, FunctionRecord *fn, RecordLink<ExprNode> *list,
                               int32_t value_kind, int32_t size, void *data)
{
    ExprNode *n = AppendNode(ctx, fn, list, TK_sizeof);
    if (n == nullptr)
        return nullptr;
    n->ValueKind = value_kind;
    uint32_t value = static_cast<uint32_t>(size);
    std::memcpy(n->Value, &value, sizeof value);
    n->ValueSize = 4;
    n->Attached = data;
    return n;
}

// ---- Lookups ----

LookupResult SYM_FindInScope(const ScopeRecord *scope, const char *name)
{
    if (scope == nullptr || name == nullptr)
        return LookupResult{};
    if (VariableRecord *v = FindNamed(scope->Variables, name))
        return Found(v, kFoundVariable);
    if (FunctionRecord *f = SYM_FindCallable(scope, name))
        return Found(f, kFoundFunction);
    if (TypedefRecord *t = FindNamed(scope->Typedefs, name))
        return Found(t, kFoundTypedef);
    if (StructRecord *s = FindNamed(scope->Structs, name))
        return Found(s, kFoundStruct);
    return FindEnumConstantIn(scope, name);
}

// Differs from SYM_FindInScope in two ways: types and enums are ignored, and a superseded function
// can be the answer.
LookupResult SYM_FindVariableOrFunction(const ScopeRecord *scope, const char *name)
{
    if (scope == nullptr || name == nullptr)
        return LookupResult{};
    if (VariableRecord *v = FindNamed(scope->Variables, name))
        return Found(v, kFoundVariable);
    if (FunctionRecord *f = FindNamed(scope->Functions, name))
        return Found(f, kFoundFunction);
    return LookupResult{};
}

bool SYM_SameParameters(const FunctionRecord *a, const FunctionRecord *b)
{
    return SameParameters(a, b);
}

// Parameters come before the body's locals, and InParameters tells the caller which of the two
// matched. A function without a body has only its parameters searched.
LookupResult SYM_FindInFunction(const FunctionRecord *fn, const char *name)
{
    if (fn == nullptr)
        return LookupResult{};
    LookupResult r = SYM_FindInScope(&fn->Parameters, name);
    if (r.Kind != kFoundNothing) {
        r.InParameters = 1;
        return r;
    }
    if (fn->Body.At)
        return SYM_FindInScope(&fn->Body.At->Locals, name);
    return LookupResult{};
}

// Looks at the type's own member variables only, not at functions or base classes.
VariableRecord *SYM_FindStructMember(const StructRecord *st, const char *name)
{
    return st ? FindNamed(st->Members.Variables, name) : nullptr;
}

// The common search order for a plain name: enclosing blocks from the inside out, the function's
// parameters and locals, the members of its class, and last the file scope. The first match ends
// the search, so an inner declaration hides an outer one.
static LookupResult FindNameChain(ScriptContext *ctx, const FunctionRecord *fn, const StatementNode *stmt,
                                  const char *name, bool with_class)
{
    for (const BlockRecord *b = BlockOfStatement(stmt); b; b = BlockOfStatement(b->Parent.At)) {
        LookupResult r = SYM_FindInScope(&b->Locals, name);
        if (r.Kind != kFoundNothing)
            return r;
    }
    if (fn) {
        LookupResult r = SYM_FindInFunction(fn, name);
        if (r.Kind != kFoundNothing)
            return r;
        // The class's own members, then those of its bases (the run time
        // addresses them in the object through RUN_ThisPart); a base's
        // private member is found and refused, as through this.
        bool accessible = true;
        const StructRecord *owner = nullptr;
        // A match among the members ends the search even when it may not be used. The error is
        // reported and the member still returned, so a file-scope name can't silently take its
        // place.
        if (with_class && fn->OwnerClass.At &&
            CLASS_FindMemberFromInside(fn->OwnerClass.At, name, &r, &accessible, &owner)) {
            if (!accessible)
                ERR_Error(ctx, 0, "'%s' cannot access private member of struct/class/union '%s'", name,
                          owner->Name != nullptr ? owner->Name : "");
            return r;
        }
    }
    return SYM_FindInScope(&ctx->FileScope, name);
}

LookupResult SYM_FindName(ScriptContext *ctx, const FunctionRecord *fn, const StatementNode *stmt, const char *name)
{
    return FindNameChain(ctx, fn, stmt, name, true);
}

// The same search without the class step: a member of the function's class is not found, and the
// file scope follows the locals directly.
LookupResult SYM_FindNameNoClass(ScriptContext *ctx, const FunctionRecord *fn, const StatementNode *stmt,
                                 const char *name)
{
    return FindNameChain(ctx, fn, stmt, name, false);
}

// Answers what a new local would collide with: a parameter of the function or something in this
// very block. Enclosing blocks aren't searched, so an inner block may reuse a name of an outer
// one.
LookupResult SYM_FindLocalConflict(const FunctionRecord *fn, const BlockRecord *block, const char *name)
{
    if (fn) {
        LookupResult r = SYM_FindInScope(&fn->Parameters, name);
        if (r.Kind != kFoundNothing) {
            r.InParameters = 1;
            return r;
        }
    }
    if (block)
        return SYM_FindInScope(&block->Locals, name);
    return LookupResult{};
}

TypedefRecord *SYM_FindTypedef(const ScopeRecord *scope, const char *name)
{
    return scope ? FindNamed(scope->Typedefs, name) : nullptr;
}

// Looks in the given scope and then outward along a path that depends on who owns the scope.
// OwnerKind also decides what the untyped Owner may be cast to.
TypedefRecord *SYM_FindTypedefFrom(ScriptContext *ctx, const ScopeRecord *scope, const char *name)
{
    if (scope == nullptr)
        return nullptr;
    if (TypedefRecord *td = SYM_FindTypedef(scope, name))
        return td;
    switch (scope->OwnerKind) {
    case kOwnerStruct: {
        const StructRecord *st = static_cast<const StructRecord *>(scope->Owner);
        // A nested type is declared where its outermost type is, so the climb comes first and that
        // type's block or function is then used.
        while (st && st->Enclosing.At)
            st = st->Enclosing.At;
        if (st && st->Block.At) {
            FunctionRecord *fn = nullptr;
            if (TypedefRecord *td = FindTypedefInBlocks(st->Block.At, name, &fn))
                return td;
            // The block walk stops short of the function body, whose locals are therefore searched
            // separately.
            if (fn && fn->Body.At)
                if (TypedefRecord *td = SYM_FindTypedef(&fn->Body.At->Locals, name))
                    return td;
        } else if (st && st->Function.At && st->Function.At->Body.At) {
            if (TypedefRecord *td = SYM_FindTypedef(&st->Function.At->Body.At->Locals, name))
                return td;
        }
        return SYM_FindTypedef(&ctx->FileScope, name);
    }
    case kOwnerFunctionParams:
    case kOwnerBody:
        return SYM_FindTypedef(&ctx->FileScope, name);
    case kOwnerBlock: {
        FunctionRecord *fn = nullptr;
        const BlockRecord *block = static_cast<const BlockRecord *>(scope->Owner);
        if (TypedefRecord *td = FindTypedefInBlocks(block, name, &fn))
            return td;
        if (fn) {
            if (fn->Body.At)
                if (TypedefRecord *td = SYM_FindTypedef(&fn->Body.At->Locals, name))
                    return td;
            // In a member function the search goes on through the class's typedefs. The recursion
            // takes the struct case above, which covers the places around the class.
            if (fn->OwnerClass.At)
                if (TypedefRecord *td = SYM_FindTypedefFrom(ctx, &fn->OwnerClass.At->Members, name))
                    return td;
        }
        return SYM_FindTypedef(&ctx->FileScope, name);
    }
    // Other owners have no outward path; only their own scope, already searched above, counts.
    default:
        return nullptr;
    }
}

StructRecord *SYM_FindStruct(const ScopeRecord *scope, const char *name)
{
    return scope ? FindNamed(scope->Structs, name) : nullptr;
}

// Tries two places only: the given scope and the file scope. A null scope goes straight to the
// file scope.
StructRecord *SYM_FindStructOutward(ScriptContext *ctx, const ScopeRecord *scope, const char *name)
{
    if (StructRecord *s = SYM_FindStruct(scope, name))
        return s;
    return SYM_FindStruct(&ctx->FileScope, name);
}

EnumRecord *SYM_FindEnum(const ScopeRecord *scope, const char *name)
{
    return scope ? FindNamed(scope->Enums, name) : nullptr;
}

FunctionRecord *SYM_FindMain(const ScopeRecord *scope)
{
    if (scope == nullptr)
        return nullptr;
    for (FunctionRecord *f = scope->Functions.First; f; f = f->Next) {
        if (f->IsMain)
            return f;
    }
    return nullptr;
}

// The first function of that name that isn't superseded. With overloads this is the head of the
// chain, not a choice by arguments.
FunctionRecord *SYM_FindCallable(const ScopeRecord *scope, const char *name)
{
    if (scope == nullptr)
        return nullptr;
    for (FunctionRecord *f = scope->Functions.First; f; f = f->Next) {
        if (!f->Superseded && SameName(f->Name, name))
            return f;
    }
    return nullptr;
}

// Null for a function that has no body yet, so the result must be tested before use.
ScopeRecord *SYM_FunctionBodyScope(FunctionRecord *fn)
{
    return (fn && fn->Body.At) ? &fn->Body.At->Locals : nullptr;
}

ListHeader<StatementNode> *SYM_FunctionStatementList(FunctionRecord *fn)
{
    return (fn && fn->Body.At) ? &fn->Body.At->Statements : nullptr;
}

BlockRecord *SYM_StatementBlock(const StatementNode *stmt)
{
    return stmt ? stmt->Blocks.First : nullptr;
}

// The scope a declaration at this statement belongs to: the nearest block, or the function's body
// when no block encloses it. Null when the function has no body.
ScopeRecord *SYM_FindStatementScope(StatementNode *stmt)
{
    BlockRecord *b = BlockOfStatement(stmt);
    if (b)
        return &b->Locals;
    if (stmt && stmt->Function.At)
        return SYM_FunctionBodyScope(stmt->Function.At);
    return nullptr;
}

// Reads the name through the type that Kind stands for; a result that found nothing gives null.
const char *SYM_LookupName(const LookupResult &result)
{
    switch (result.Kind) {
    case kFoundVariable:
        return static_cast<const VariableRecord *>(result.Found)->Name;
    case kFoundFunction:
        return static_cast<const FunctionRecord *>(result.Found)->Name;
    case kFoundTypedef:
        return static_cast<const TypedefRecord *>(result.Found)->Name;
    case kFoundEnum:
        return static_cast<const EnumRecord *>(result.Found)->Name;
    case kFoundStruct:
        return static_cast<const StructRecord *>(result.Found)->Name;
    case kFoundEnumConstant:
        return static_cast<const EnumConstant *>(result.Found)->Name;
    default:
        return nullptr;
    }
}

// A function of the same name doesn't block a declaration, which leaves room for overloads and for
// a definition after its prototype; SYM_DeclareFunction settles those.
bool SYM_BlocksDeclaration(const LookupResult &result)
{
    return result.Kind != kFoundNothing && result.Kind != kFoundFunction;
}

// ---- Macro pool ----

MacroRecord *SYM_AddMacro(ScriptContext *ctx, const char *name)
{
    int32_t offset = 0;
    const char *text = InternedText(ctx, name, &offset);
    if (text == nullptr)
        return nullptr;
    MacroRecord *m = Claim<MacroRecord>(ctx, POOL_MACROS);
    if (m == nullptr)
        return nullptr;
    m->NameOffset = offset;
    m->Name = text;
    m->State = 1;
    m->Body.FirstIndex = m->Parameters.FirstIndex = -1;
    return m;
}

MacroRecord *SYM_FindMacro(ScriptContext *ctx, const char *name)
{
    if (ctx->Image.Macros == nullptr)
        return nullptr;
    // The bound is the last used index, so it is inclusive; with no macros it is -1 and the loop
    // doesn't run. The earliest active macro of that name wins.
    for (int32_t i = 0; i <= ctx->PoolLast[POOL_MACROS]; ++i) {
        MacroRecord *m = &ctx->Image.Macros[i];
        if (m->State == 1 && SameName(m->Name, name))
            return m;
    }
    return nullptr;
}

// The record stays in the pool and only stops matching in SYM_FindMacro, so a later definition of
// the name gets a new record.
void SYM_UndefineMacro(MacroRecord *macro)
{
    if (macro)
        macro->State = 3;
}

void SYM_SetMacroHasParameters(MacroRecord *macro, int32_t flag)
{
    if (macro)
        macro->FunctionLike = flag;
}

// Serves both parameters and body tokens, which share one pool and differ only in the list they
// join. It doesn't use Claim because this pool counts from the next free index.
static MacroToken *AddMacroToken(ScriptContext *ctx, MacroTokenList *list, const char *text, int32_t token)
{
    if (ctx->Image.MacroTokens == nullptr)
        return nullptr;
    // PoolLast is the number of tokens used, so it is full when it equals the capacity; Claim
    // compares with one less because it keeps the last used index.
    if (ctx->PoolLast[POOL_MACRO_TOKENS] >= kMacroTokenCapacity) {
        ReportPoolFull(ctx, POOL_MACRO_TOKENS);
        return nullptr;
    }
    int32_t offset = 0;
    const char *interned = InternedText(ctx, text, &offset);
    if (interned == nullptr)
        return nullptr;
    // Taken only after the text was interned, so a full name pool uses up no token.
    int32_t index = ctx->PoolLast[POOL_MACRO_TOKENS]++;
    MacroToken *t = &ctx->Image.MacroTokens[index];
    std::memset(static_cast<void *>(t), 0, sizeof *t);
    t->Token = static_cast<int16_t>(token);
    t->TextOffset = offset;
    t->Text = interned;
    if (list->First == nullptr) {
        list->FirstIndex = index;
        list->First = list->Last = t;
    } else {
        list->Last->Next = t;
        list->Last = t;
    }
    list->Count++;
    return t;
}

// Parameters are stored as identifier tokens, in the order they are added.
MacroToken *SYM_AddMacroParameter(ScriptContext *ctx, MacroRecord *macro, const char *name)
{
    return macro ? AddMacroToken(ctx, &macro->Parameters, name, TK_IDENTIFIER) : nullptr;
}

MacroToken *SYM_AddMacroBodyToken(ScriptContext *ctx, MacroRecord *macro, const char *text, int32_t token)
{
    return macro ? AddMacroToken(ctx, &macro->Body, text, token) : nullptr;
}
