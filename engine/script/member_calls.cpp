// Member access checks and member calls at run time.
#include "script/member_calls.h"

#include <cstdlib>
#include <cstring>

#include "script/class_members.h"
#include "script/interpreter.h"
#include "script/script_arena.h"

// The live variables that hold objects of a class (one object, or an array
// of them), oldest first.
struct ObjectNote {
    ScriptAddr Address;
    int32_t Bytes;
    StructRecord *Class;
};
struct ObjectNotes {
    int32_t Count;
    int32_t Capacity;
    ObjectNote *Notes;
};

StructRecord *RUN_DeclaredClass(const VariableRecord *var)
{
    if (var == nullptr)
        return nullptr;
    StructRecord *st = var->Struct.At;
    const TypedefRecord *td = var->Typedef.At;
    for (int guard = 0; st == nullptr && td != nullptr && guard < 64; guard++) {
        st = td->Struct.At;
        td = td->TargetKind == kTypedefTypedef ? td->Typedef.At : nullptr;
    }
    return st;
}

namespace {

// Live variables are at most every variable once plus one per data-stack
// slot (a frame's notes go when it returns), so the oldest note is dropped
// only in a damaged state.
constexpr int32_t kMaxObjectNotes = kVariableCapacity + kDataStackSlots;

// The outermost object that starts offset bytes into an object of class cls
// and whose class is st or derives from it: cls itself, or a part of a base
// or of a member (an element of a member array); null when there is none.
StructRecord *ObjectInside(StructRecord *cls, int32_t offset, const StructRecord *st, int depth)
{
    int32_t unused = 0;
    if (cls == nullptr || depth > 64)
        return nullptr;
    if (offset == 0 && CLASS_BaseOffset(cls, st, &unused))
        return cls;
    int32_t at = 0;
    for (const BaseClassEntry *b = cls->Bases; b; b = b->Next) {
        int32_t size = b->Base ? b->Base->Size : 0;
        if (offset >= at && offset < at + size)
            if (StructRecord *found = ObjectInside(b->Base, offset - at, st, depth + 1))
                return found;
        at += size;
    }
    for (const VariableRecord *m = cls->Members.Variables.First; m; m = m->Next) {
        StructRecord *inner = m->PointerLevel == 0 && m->TypeToken != TK_this ? RUN_DeclaredClass(m) : nullptr;
        if (inner == nullptr || inner->Size <= 0 || inner == cls)
            continue;
        int32_t bytes = StorageSize(m);
        if (offset >= m->MemberOffset && offset < m->MemberOffset + bytes)
            return ObjectInside(inner, (offset - m->MemberOffset) % inner->Size, st, depth + 1);
    }
    return nullptr;
}

// The class of the object at address that a pointer of type st points to:
// found in the live variable that holds the address (the latest noted one),
// st when there is none or it holds no such object there.
StructRecord *NotedClassAt(const ScriptContext *ctx, ScriptAddr address, StructRecord *st)
{
    const ObjectNotes *notes = ctx->Objects;
    for (int32_t i = notes != nullptr ? notes->Count - 1 : -1; i >= 0; i--) {
        const ObjectNote &n = notes->Notes[i];
        if (address < n.Address || address - n.Address >= static_cast<ScriptAddr>(n.Bytes))
            continue;
        int32_t offset = static_cast<int32_t>(address - n.Address);
        if (n.Class->Size > 0)
            offset %= n.Class->Size;  // an element of an array
        StructRecord *found = ObjectInside(n.Class, offset, st, 0);
        return found != nullptr ? found : st;
    }
    return st;
}

void Note(ScriptContext *ctx, ScriptAddr address, int32_t bytes, StructRecord *cls, bool on_frame)
{
    ObjectNotes *notes = ctx->Objects;
    // A variable in static storage noted again (a static local, at each call)
    // moves to the end; a frame's variables are new with each call.
    for (int32_t i = 0; !on_frame && i < notes->Count; i++) {
        if (notes->Notes[i].Address == address && notes->Notes[i].Class == cls) {
            std::memmove(&notes->Notes[i], &notes->Notes[i + 1],
                         sizeof(ObjectNote) * static_cast<size_t>(notes->Count - i - 1));
            notes->Count--;
            break;
        }
    }
    if (notes->Count == kMaxObjectNotes) {
        std::memmove(&notes->Notes[0], &notes->Notes[1], sizeof(ObjectNote) * static_cast<size_t>(notes->Count - 1));
        notes->Count--;
    }
    if (notes->Count == notes->Capacity) {
        int32_t capacity = notes->Capacity == 0 ? 16 : notes->Capacity * 2;
        if (capacity > kMaxObjectNotes)
            capacity = kMaxObjectNotes;
        auto *grown =
            static_cast<ObjectNote *>(std::realloc(notes->Notes, sizeof(ObjectNote) * static_cast<size_t>(capacity)));
        if (grown == nullptr)
            return;
        notes->Notes = grown;
        notes->Capacity = capacity;
    }
    notes->Notes[notes->Count++] = ObjectNote{address, bytes, cls};
}

// Notes the variables of a scope that hold objects of a class. An object of
// a class without data members still has its slot on a frame; in static
// storage it has no place to point to.
void NoteScope(ScriptContext *ctx, const ScopeRecord &scope)
{
    for (const VariableRecord *v = scope.Variables.First; v; v = v->Next) {
        // An array parameter holds the address of its caller's array.
        bool object = v->PointerLevel == 0 && v->Member == 0 && (v->Flags & kVarArrayParameter) == 0;
        StructRecord *cls = object ? RUN_DeclaredClass(v) : nullptr;
        if (cls == nullptr)
            continue;
        StructSize(cls);
        ScriptAddr address = VariableAddress(ctx, v);
        int32_t bytes = StorageSize(v);
        if (v->OnFrame && bytes < 4)
            bytes = 4;
        if (address != 0 && bytes > 0)
            Note(ctx, address, bytes, cls, v->OnFrame != 0);
    }
}

void NoteBlocks(ScriptContext *ctx, const StatementNode *first, int depth)
{
    for (const StatementNode *s = first; s != nullptr && depth < 256; s = s->Next) {
        for (const BlockRecord *b = s->Blocks.First; b != nullptr; b = b->Next) {
            NoteScope(ctx, b->Locals);
            NoteBlocks(ctx, b->Statements.First, depth + 1);
        }
        NoteBlocks(ctx, s->Children.First, depth + 1);
    }
}

const char *NameOf(const ExprNode *node)
{
    return node != nullptr && node->Name != nullptr ? node->Name : "";
}

int32_t LineOfNode(const ExprNode *node)
{
    return node != nullptr ? node->Line : 0;
}

// The type that declares a found member (for the messages).
const char *DeclaringTypeName(const LookupResult &found, const StructRecord *fallback)
{
    const StructRecord *owner = nullptr;
    if (found.Kind == kFoundVariable)
        owner = static_cast<const VariableRecord *>(found.Found)->OwnerClass;
    else if (found.Kind == kFoundFunction)
        owner = static_cast<const FunctionRecord *>(found.Found)->OwnerClass.At;
    if (owner == nullptr)
        owner = fallback;
    return owner != nullptr && owner->Name != nullptr ? owner->Name : "";
}

} // namespace

StructRecord *RUN_MemberObjectType(ScriptContext *ctx, const Operand &obj)
{
    int32_t line = LineOfNode(obj.node);
    if (obj.kind == TK_this) {
        StructRecord *st = obj.var != nullptr ? obj.var->Struct.At : nullptr;
        if (st == nullptr)
            RunError(ctx, line, "'this' is pointing to invalid object");
        return st;
    }
    if (obj.var == nullptr) {
        RunError(ctx, line, "Invalid expression");
        return nullptr;
    }
    StructRecord *st = RUN_DeclaredClass(obj.var);
    if (st == nullptr) {
        RunError(ctx, line, "'%s' is not a struct/class/union.", obj.var->Name != nullptr ? obj.var->Name : "");
        return nullptr;
    }
    StructSize(st);  // member offsets and the places of the bases
    return st;
}

const LookupResult *RUN_FindMember(ScriptContext *ctx, StructRecord *type, const Operand &obj,
                                   const ExprNode *name_node, bool data_access, LookupResult *found,
                                   int32_t *offset)
{
    const char *name = NameOf(name_node);
    int32_t line = LineOfNode(name_node);
    int32_t visibility = 0;
    if (!CLASS_FindMemberAt(type, name, &visibility, found, offset)) {
        RunError(ctx, line, "'%s' is not a member of struct/class/union '%s'", name, type->Name);
        return nullptr;
    }
    if (visibility == kVisibilityNone) {
        RunError(ctx, line, "'%s' cannot access private member of struct/class/union '%s'", name,
                 DeclaringTypeName(*found, type));
        return nullptr;
    }
    if (data_access && obj.kind == TK_IDENTIFIER) {
        // Outside the type's own member functions and its friends, only
        // public members are reached through an object.
        const FunctionRecord *running = name_node != nullptr ? name_node->Function.At : nullptr;
        bool inside = running != nullptr && running->OwnerClass.At == type;
        if (!inside && !IsFriendOf(running, type)) {
            if (visibility == kInheritPrivate || visibility == kAccessPrivate) {
                RunError(ctx, line, "'%s' cannot access private member of struct/class/union '%s'", name,
                         DeclaringTypeName(*found, type));
                return nullptr;
            }
            if (visibility == kVisibilityProtectedBase || visibility == kAccessProtected) {
                RunError(ctx, line, "'%s' cannot access protected member of struct/class/union '%s'", name,
                         DeclaringTypeName(*found, type));
                return nullptr;
            }
        }
    }
    return found;
}

bool RUN_CallMember(ScriptContext *ctx, const Operand &obj, const ExprNode *call, const ExprNode *marker,
                    int32_t op, Operand *result)
{
    std::memset(result, 0, sizeof *result);
    StructRecord *type = RUN_MemberObjectType(ctx, obj);
    if (type == nullptr)
        return false;
    LookupResult found{};
    int32_t offset = 0;
    if (RUN_FindMember(ctx, type, obj, call, false, &found, &offset) == nullptr)
        return false;
    const char *name = NameOf(call);
    int32_t line = LineOfNode(call);

    // The object the function runs on, and its class as far as it is known:
    // a variable's own class, the class noted for the object a pointer
    // holds, or the current object's.
    ScriptAddr self = 0;
    StructRecord *actual = type;
    if (obj.kind == TK_IDENTIFIER) {
        if (obj.mode == 1) {
            RunError(ctx, line, "Invalid use of '->' in the statement");
            return false;
        }
        if (obj.mode != 2 && obj.mode != 3) {
            RunError(ctx, line, "Invalid indirection.");
            return false;
        }
        if (obj.mode == 2 && op == TK_POINTER) {
            RunError(ctx, line, "Use of '.' instead of '->'");
            return false;
        }
        if (obj.mode == 3 && op == TK_DOT) {
            RunError(ctx, line, "Use of '->' instead of '.'");
            return false;
        }
        self = obj.address;
        if (obj.mode == 3) {
            // Through a pointer the object is the one the pointer holds.
            int32_t pointed = 0;
            if (!LoadScalar(ctx, obj.address, 4, false, line, &pointed))
                return false;
            self = static_cast<ScriptAddr>(pointed);
        }
        if (obj.var->PointerLevel > 0)
            actual = NotedClassAt(ctx, self, type);
    } else if (obj.kind == TK_this) {
        if (op == TK_DOT) {
            RunError(ctx, line, "Use of '->' instead of '.'");
            return false;
        }
        self = static_cast<ScriptAddr>(ctx->ThisObject);
        if (ctx->ThisClass != nullptr)
            actual = ctx->ThisClass;
    } else if (obj.kind == TK_ADDRESS_OF_A_TYPE && op == TK_DOT) {
        RunError(ctx, line, "Invalid use of '.' in the statement");
        return false;
    } else {
        RunError(ctx, line, "Invalid expression");
        return false;
    }
    if (found.Kind == kFoundVariable || found.Kind == kFoundTypedef || found.Kind == kFoundEnum ||
        found.Kind == kFoundStruct) {
        RunError(ctx, line, "Member '%s' is not a function", name);
        return false;
    }
    if (found.Kind != kFoundFunction) {
        RunError(ctx, line, "Invalid member type");
        return false;
    }
    auto *fn = static_cast<FunctionRecord *>(found.Found);
    for (int guard = 0; fn->Override != nullptr && guard < 64; guard++)
        fn = fn->Override;

    int32_t saved_this = ctx->ThisObject;
    StructRecord *saved_class = ctx->ThisClass;
    Operand args[kOperandStackSize];
    int32_t count = 0;
    bool ok = RUN_EvaluateArguments(ctx, call, marker, args, &count);
    if (ok) {
        // The object's own members and those of its bases are addressed from
        // its start (RUN_ThisPart); the call picks the override of its class
        // (RUN_Dispatch), and its "Undefined function" is about that one.
        StructSize(actual);
        ctx->ThisObject = static_cast<int32_t>(self);
        ctx->ThisClass = actual;
        ok = RUN_CallFunction(ctx, call, fn, args, count, result);
    }
    ctx->ThisObject = saved_this;
    ctx->ThisClass = saved_class;
    return ok && ctx->ErrorCount == 0;
}

bool RUN_IsFunctionPointerMember(const Operand &obj, const char *name)
{
    StructRecord *type = nullptr;
    if (obj.kind == TK_this)
        type = obj.var != nullptr ? obj.var->Struct.At : nullptr;
    else if (obj.kind == TK_IDENTIFIER)
        type = RUN_DeclaredClass(obj.var);
    if (type == nullptr || name == nullptr)
        return false;
    StructSize(type);
    int32_t visibility = 0;
    int32_t offset = 0;
    LookupResult found{};
    if (!CLASS_FindMemberAt(type, name, &visibility, &found, &offset) || found.Kind != kFoundVariable)
        return false;
    return (static_cast<const VariableRecord *>(found.Found)->Flags & kVarFunctionPointer) != 0;
}

ScriptAddr RUN_ThisPart(const ScriptContext *ctx, const StructRecord *cls)
{
    int32_t offset = 0;
    if (ctx->ThisClass == nullptr || !CLASS_BaseOffset(ctx->ThisClass, cls, &offset))
        offset = 0;
    return static_cast<ScriptAddr>(ctx->ThisObject) + static_cast<ScriptAddr>(offset);
}

FunctionRecord *RUN_Dispatch(const ScriptContext *ctx, FunctionRecord *fn)
{
    if (ctx->ThisClass == nullptr || fn == nullptr || fn->OwnerClass.At == nullptr || !CLASS_IsVirtual(fn))
        return fn;
    return CLASS_FinalOverrider(ctx->ThisClass, fn);
}

void RUN_NoteStaticObjects(ScriptContext *ctx)
{
    // Only a program with a virtual function needs to know its objects.
    bool any = false;
    for (int32_t i = 0; i <= ctx->PoolLast[POOL_FUNCTIONS] && !any; i++)
        any = ctx->Image.Functions != nullptr && ctx->Image.Functions[i].Virtual != 0;
    if (!any || ctx->Objects != nullptr)
        return;
    ctx->Objects = static_cast<ObjectNotes *>(std::calloc(1, sizeof(ObjectNotes)));
    if (ctx->Objects != nullptr)
        NoteScope(ctx, ctx->FileScope);
}

void RUN_NoteFrameObjects(ScriptContext *ctx, const FunctionRecord *fn)
{
    const FunctionBody *body = fn->Body.At;
    if (ctx->Objects == nullptr || body == nullptr)
        return;
    // Objects taken by value are copies in the frame, of the parameter's class.
    NoteScope(ctx, fn->Parameters);
    NoteScope(ctx, body->Locals);
    NoteBlocks(ctx, body->Statements.First, 0);
}

void RUN_ForgetReleasedObjects(ScriptContext *ctx)
{
    ObjectNotes *notes = ctx->Objects;
    if (notes == nullptr || notes->Count == 0)
        return;
    // Slots at and below the stack index are free again (the stack grows
    // downwards from the top slot).
    ScriptAddr low = ScriptStackBase(&ctx->Memory);
    ScriptAddr high = low + 4u * static_cast<ScriptAddr>(ctx->StackIndex + 1);
    int32_t kept = 0;
    for (int32_t i = 0; i < notes->Count; i++) {
        const ObjectNote &n = notes->Notes[i];
        if (n.Address >= low && n.Address < high)
            continue;
        notes->Notes[kept++] = n;
    }
    notes->Count = kept;
}

void RUN_FreeObjectNotes(ScriptContext *ctx)
{
    if (ctx->Objects == nullptr)
        return;
    std::free(ctx->Objects->Notes);
    std::free(ctx->Objects);
    ctx->Objects = nullptr;
}
