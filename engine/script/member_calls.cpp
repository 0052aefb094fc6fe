// Member access checks and member calls at run time.
#include "script/member_calls.h"

#include <cstring>

#include "script/class_members.h"
#include "script/interpreter.h"

namespace {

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
    StructRecord *st = obj.var->Struct.At;
    const TypedefRecord *td = obj.var->Typedef.At;
    for (int guard = 0; st == nullptr && td != nullptr && guard < 64; guard++) {
        st = td->Struct.At;
        td = td->TargetKind == kTypedefTypedef ? td->Typedef.At : nullptr;
    }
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

    ScriptAddr self = 0;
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
    } else if (obj.kind == TK_this) {
        if (op == TK_DOT) {
            RunError(ctx, line, "Use of '->' instead of '.'");
            return false;
        }
        self = static_cast<ScriptAddr>(ctx->ThisObject);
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
    Operand args[kOperandStackSize];
    int32_t count = 0;
    bool ok = RUN_EvaluateArguments(ctx, call, marker, args, &count);
    if (ok && fn->Body.At == nullptr) {
        RunError(ctx, line, "Undefined function '%s'.", name);
        ok = false;
    }
    if (ok) {
        ctx->ThisObject = static_cast<int32_t>(self + static_cast<ScriptAddr>(offset));
        ok = RUN_CallFunction(ctx, call, fn, args, count, result);
    }
    ctx->ThisObject = saved_this;
    return ok && ctx->ErrorCount == 0;
}
