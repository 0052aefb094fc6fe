#include "script/interpreter.h"

#include <cstring>
#include <new>

#include "script/class_members.h"
#include "script/member_calls.h"
#include "script/printf_builtin.h"
#include "script/script_arena.h"
#include "script/stmt_parser.h"

namespace {

// How a statement ended: the completion the enclosing statements act on.
// Each activation of a function has its own, so a recursive call cannot
// disturb the statements its caller is running.
enum Completion : int {
    kNormal = 0,
    kBreak = 1,
    kReturn = 3,
    kContinue = 4,
    kFailed = -1,
};

int RunStatement(ScriptContext *ctx, StatementNode *node);

// The value of an expression list: 1, or -1 for an empty list (value 0), or
// 0 when a run-time error stopped it.
int Value(ScriptContext *ctx, const ExprNode *list, int32_t *value)
{
    return RUN_EvaluateValue(ctx, list, value);
}

const ExprNode *OnlyChildExpression(const StatementNode *part)
{
    if (part == nullptr || part->Children.First == nullptr) {
        return nullptr;
    }
    return part->Children.First->Expression.At;
}

int RunList(ScriptContext *ctx, StatementNode *first)
{
    for (StatementNode *s = first; s != nullptr; s = s->Next) {
        int c = RunStatement(ctx, s);
        if (c != kNormal) {
            return c;
        }
    }
    return kNormal;
}

int RunBlock(ScriptContext *ctx, StatementNode *node)
{
    BlockRecord *block = node->Blocks.First;
    return block != nullptr ? RunList(ctx, block->Statements.First) : kNormal;
}

int RunIf(ScriptContext *ctx, StatementNode *node)
{
    int32_t v = 0;
    if (Value(ctx, node->Expression.At, &v) == 0) {
        return kFailed;
    }
    StatementNode *then = node->Children.First;
    StatementNode *otherwise = then != nullptr ? then->Next : nullptr;
    StatementNode *branch = v != 0 ? then : otherwise;
    return branch != nullptr ? RunStatement(ctx, branch) : kNormal;
}

// The completion of a loop body: whether the loop goes on; out is what the
// loop statement itself ends with.
bool LoopGoesOn(int c, int *out)
{
    switch (c) {
    case kBreak:
        *out = kNormal;
        return false;
    case kReturn:
    case kFailed:
        *out = c;
        return false;
    default:
        return true;
    }
}

// A loop body made only of plain expression statements that have compact
// forms (one statement, or a block of up to kFastBodyForms of them): its
// forms in order, run without the statement walk. No control flow can leave
// such a body early, so running the forms one after the other is the body.
constexpr int kFastBodyForms = 8;

struct FastBody {
    const FastForm *forms[kFastBodyForms];
    int count = 0;
};

bool FastBodyOf(ScriptContext *ctx, StatementNode *body, FastBody *out)
{
    out->count = 0;
    if (body == nullptr) {
        return false;
    }
    StatementNode *first = body;
    if (body->Kind == STMT_BLOCK) {
        BlockRecord *block = body->Blocks.First;
        if (block == nullptr || block->Next != nullptr) {
            return false;
        }
        first = block->Statements.First;
    }
    for (StatementNode *s = first; s != nullptr; s = body->Kind == STMT_BLOCK ? s->Next : nullptr) {
        if (s->Kind != STMT_EXPRESSION || out->count == kFastBodyForms) {
            return false;
        }
        const FastForm *form = RUN_FastForm(ctx, s->Expression.At);
        if (form == nullptr) {
            return false;
        }
        out->forms[out->count++] = form;
    }
    return out->count > 0;
}

bool RunFastBody(ScriptContext *ctx, const FastBody &body)
{
    int32_t v = 0;
    for (int i = 0; i < body.count; i++) {
        if (!RUN_RunFastForm(ctx, body.forms[i], &v)) {
            return false;
        }
    }
    return true;
}

int RunWhile(ScriptContext *ctx, StatementNode *node)
{
    StatementNode *body = node->Children.First;
    const FastForm *fastCondition = RUN_FastForm(ctx, node->Expression.At);
    FastBody fastBody;
    if (fastCondition != nullptr && FastBodyOf(ctx, body, &fastBody)) {
        int32_t v = 0;
        for (;;) {
            if (!RUN_RunFastForm(ctx, fastCondition, &v)) {
                return kFailed;
            }
            if (v == 0) {
                return kNormal;
            }
            if (!RUN_Step(ctx, node->Line) || !RunFastBody(ctx, fastBody)) {
                return kFailed;
            }
        }
    }
    int out = kNormal;
    for (;;) {
        int32_t v = 0;
        if (Value(ctx, node->Expression.At, &v) == 0) {
            return kFailed;
        }
        if (v == 0) {
            return kNormal;
        }
        if (!RUN_Step(ctx, node->Line)) {
            return kFailed;
        }
        if (body != nullptr && !LoopGoesOn(RunStatement(ctx, body), &out)) {
            return out;
        }
    }
}

int RunDo(ScriptContext *ctx, StatementNode *node)
{
    StatementNode *body = node->Children.First;
    int out = kNormal;
    for (;;) {
        if (!RUN_Step(ctx, node->Line)) {
            return kFailed;
        }
        if (body != nullptr && !LoopGoesOn(RunStatement(ctx, body), &out)) {
            return out;
        }
        int32_t v = 0;
        if (Value(ctx, node->Expression.At, &v) == 0) {
            return kFailed;
        }
        if (v == 0) {
            return kNormal;
        }
    }
}

int RunFor(ScriptContext *ctx, StatementNode *node)
{
    StatementNode *init = node->Children.First;
    StatementNode *condition = init != nullptr ? init->Next : nullptr;
    StatementNode *step = condition != nullptr ? condition->Next : nullptr;
    StatementNode *body = step != nullptr ? step->Next : nullptr;
    const ExprNode *conditionList = OnlyChildExpression(condition);
    const ExprNode *stepList = OnlyChildExpression(step);
    int32_t v = 0;
    if (Value(ctx, OnlyChildExpression(init), &v) == 0) {
        return kFailed;
    }
    // A loop of plain integer statements runs their compact forms directly.
    const FastForm *fastCondition = RUN_FastForm(ctx, conditionList);
    const FastForm *fastStep = RUN_FastForm(ctx, stepList);
    const FastForm *fastBody =
        body != nullptr && body->Kind == STMT_EXPRESSION ? RUN_FastForm(ctx, body->Expression.At) : nullptr;
    if (fastCondition != nullptr && fastStep != nullptr && fastBody != nullptr) {
        return RUN_RunFastLoop(ctx, fastCondition, fastBody, fastStep, node->Line) ? kNormal : kFailed;
    }
    FastBody fastBlock;
    if (fastCondition != nullptr && fastStep != nullptr && FastBodyOf(ctx, body, &fastBlock)) {
        for (;;) {
            if (!RUN_RunFastForm(ctx, fastCondition, &v)) {
                return kFailed;
            }
            if (v == 0) {
                return kNormal;
            }
            if (!RUN_Step(ctx, node->Line) || !RunFastBody(ctx, fastBlock) || !RUN_RunFastForm(ctx, fastStep, &v)) {
                return kFailed;
            }
        }
    }
    int out = kNormal;
    for (;;) {
        // An empty condition is 0 and ends the loop before its first pass.
        if (Value(ctx, conditionList, &v) == 0) {
            return kFailed;
        }
        if (v == 0) {
            return kNormal;
        }
        if (!RUN_Step(ctx, node->Line)) {
            return kFailed;
        }
        if (body != nullptr && !LoopGoesOn(RunStatement(ctx, body), &out)) {
            return out;
        }
        if (Value(ctx, stepList, &v) == 0) {
            return kFailed;
        }
    }
}

int32_t LabelValue(const StatementNode *label)
{
    int32_t v = 0;
    if (label->Expression.At != nullptr) {
        std::memcpy(&v, label->Expression.At->Value, 4);
    }
    return v;
}

int RunSwitch(ScriptContext *ctx, StatementNode *node)
{
    int32_t v = 0;
    if (Value(ctx, node->Expression.At, &v) == 0) {
        return kFailed;
    }
    BlockRecord *block = node->Blocks.First;
    if (block == nullptr) {
        return kNormal;
    }
    StatementNode *start = nullptr;
    StatementNode *lastDefault = nullptr;
    for (StatementNode *s = block->Statements.First; s != nullptr; s = s->Next) {
        if (s->Kind == STMT_CASE && LabelValue(s) == v) {
            start = s;
            break;
        }
        if (s->Kind == STMT_DEFAULT) {
            lastDefault = s;
        }
    }
    if (start == nullptr) {
        start = lastDefault;
    }
    if (start == nullptr) {
        return kNormal;
    }
    // Later labels do nothing: control falls through them.
    int c = RunList(ctx, start->Next);
    return c == kBreak ? kNormal : c;
}

// The value a call gives: the return register converted to the function's
// type, as C converts a returned value. Integers narrower than the register
// keep what fits (by sign for the signed ones); pointers and enums are the
// register itself. void, structs and objects by value give none, nor do the
// real types, whose values the 32-bit register cannot carry.
bool ReturnedValue(const FunctionRecord *fn, int32_t reg, int32_t *out)
{
    const TypeDesc &type = fn->Return;
    if (type.PointerLevel > 0) {
        *out = reg;
        return true;
    }
    int32_t token = type.TypeToken;
    if (type.TypeClass == 3 && type.Typedef.At != nullptr) {
        token = TypeCodeOfTypedef(type.Typedef.At);
    } else if (type.TypeClass == 4 || token == TK_enum) {
        token = TK_int;
    }
    switch (token) {
    case TK_char:
    case TK_INT8:
        *out = static_cast<int8_t>(reg);
        return true;
    case TK_UCHAR:
    case TK_UINT8:
        *out = static_cast<uint8_t>(reg);
        return true;
    case TK_INT16:
        *out = static_cast<int16_t>(reg);
        return true;
    case TK_UINT16:
        *out = static_cast<uint16_t>(reg);
        return true;
    case TK_int:
    case TK_long:
    case TK_INT32:
    case TK_UINT32:
    case TK_INT64:
    case TK_UINT64:
    case TK_INT128:
    case TK_UINT128:
    case TK_INT256:
    case TK_UINT256:
        *out = reg;
        return true;
    default:
        return false;
    }
}

int RunInitialise(ScriptContext *ctx, StatementNode *node)
{
    ExprNode *named = node->Expression.At;
    VariableRecord *var = named != nullptr ? named->Variable.At : nullptr;
    if (var == nullptr || var->Address == 0 || var->StorageSize <= 0) {
        return kNormal;
    }
    ScriptAddr to = VariableAddress(ctx, var);
    if (to == var->Address) {
        return kNormal;
    }
    uint32_t length = static_cast<uint32_t>(var->StorageSize);
    int32_t room = StorageSize(var);
    if (room > 0 && static_cast<uint32_t>(room) < length) {
        length = static_cast<uint32_t>(room);
    }
    const uint8_t *from = ScriptBytes(&ctx->Memory, var->Address, length);
    uint8_t *into = ScriptBytes(&ctx->Memory, to, length);
    if (from == nullptr || into == nullptr) {
        RunError(ctx, node->Line, "Invalid memory access.");
        return kFailed;
    }
    std::memmove(into, from, length);
    return kNormal;
}

int RunStatement(ScriptContext *ctx, StatementNode *node)
{
    int32_t v = 0;
    switch (node->Kind) {
    case STMT_EXPRESSION:
        return Value(ctx, node->Expression.At, &v) == 0 ? kFailed : kNormal;
    case STMT_RETURN:
        if (Value(ctx, node->Expression.At, &v) == 0) {
            return kFailed;
        }
        ctx->ReturnValue = v;
        return kReturn;
    case STMT_INITIALISE:
        return RunInitialise(ctx, node);
    case STMT_IF:
        return RunIf(ctx, node);
    case STMT_BLOCK:
        return RunBlock(ctx, node);
    case STMT_WHILE:
        return RunWhile(ctx, node);
    case STMT_DO:
        return RunDo(ctx, node);
    case STMT_FOR:
        return RunFor(ctx, node);
    case STMT_SWITCH:
        return RunSwitch(ctx, node);
    case STMT_BREAK:
        return FindEnclosingLoop(node) != nullptr ? kBreak : kNormal;
    case STMT_CONTINUE:
        return FindEnclosingLoop(node) != nullptr ? kContinue : kNormal;
    default:
        // goto, case and default labels do nothing when they run.
        return kNormal;
    }
}

// Slots a local takes: its bytes rounded up to whole slots.
int32_t SlotsOf(const VariableRecord *var)
{
    int32_t bytes = StorageSize(var);
    return bytes <= 4 ? 1 : (bytes + 3) / 4;
}

bool TakesFramePlace(const VariableRecord *var)
{
    return (var->Storage & (kStorageStatic | kStorageExtern | kStorageDollar)) == 0 && var->Member == 0;
}

void PlaceLocals(ScopeRecord *scope, int32_t *total)
{
    for (VariableRecord *var = scope->Variables.First; var != nullptr; var = var->Next) {
        if (!TakesFramePlace(var)) {
            continue;
        }
        *total += SlotsOf(var);
        var->FrameOffset = *total;
        var->OnFrame = 1;
    }
}

void PlaceBlockLocals(StatementNode *first, int32_t *total)
{
    for (StatementNode *s = first; s != nullptr; s = s->Next) {
        for (BlockRecord *b = s->Blocks.First; b != nullptr; b = b->Next) {
            PlaceLocals(&b->Locals, total);
            PlaceBlockLocals(b->Statements.First, total);
        }
        PlaceBlockLocals(s->Children.First, total);
    }
}

// Slots of each function's locals, by function index, once worked out in a
// run of main (-1 before): the places are the same in every call, so a call
// does not walk the function's statements again to find them.
struct FrameSizes {
    int32_t *slots = nullptr;
    int32_t count = 0;
};
thread_local FrameSizes t_frames;

void BeginFrameSizes(const ScriptContext *ctx)
{
    delete[] t_frames.slots;
    t_frames.count = ctx->PoolLast[POOL_FUNCTIONS] + 1;
    // Without room for the table every call places its locals afresh.
    t_frames.slots = t_frames.count > 0 ? new (std::nothrow) int32_t[static_cast<size_t>(t_frames.count)] : nullptr;
    for (int32_t i = 0; t_frames.slots != nullptr && i < t_frames.count; i++) {
        t_frames.slots[i] = -1;
    }
}

void EndFrameSizes()
{
    delete[] t_frames.slots;
    t_frames.slots = nullptr;
    t_frames.count = 0;
}

// Opens the frame of a function: the frame index is the stack index, the
// locals (those of its nested blocks too) get their places below it.
bool SetupFrame(ScriptContext *ctx, FunctionRecord *fn, int32_t line)
{
    ctx->FrameIndex = ctx->StackIndex;
    FunctionBody *body = fn->Body.At;
    int32_t total = 0;
    int32_t *known = t_frames.slots != nullptr && fn->Index >= 0 && fn->Index < t_frames.count
                         ? &t_frames.slots[fn->Index]
                         : nullptr;
    if (known != nullptr && *known >= 0) {
        total = *known;
    } else if (body != nullptr) {
        PlaceLocals(&body->Locals, &total);
        PlaceBlockLocals(body->Statements.First, &total);
    }
    if (known != nullptr) {
        *known = total;
    }
    if (ctx->StackIndex - total - 1 < 0) {
        RunError(ctx, line, "Data stack overflow.");
        return false;
    }
    ctx->StackIndex -= total + 1;
    RUN_NoteFrameObjects(ctx, fn);
    return true;
}

bool RunBody(ScriptContext *ctx, FunctionRecord *fn)
{
    FunctionBody *body = fn->Body.At;
    if (body == nullptr) {
        return true;
    }
    for (StatementNode *s = body->Statements.First; s != nullptr; s = s->Next) {
        int c = RunStatement(ctx, s);
        if (c == kFailed || ctx->ErrorCount != 0) {
            return false;
        }
        if (c == kReturn) {
            break;
        }
    }
    return true;
}

bool SingleVoidParameter(const FunctionRecord *fn)
{
    const VariableRecord *first = fn->Parameters.Variables.First;
    return first != nullptr && first->TypeToken == TK_void && first->PointerLevel == 0;
}

bool Push(ScriptContext *ctx, int32_t value)
{
    int32_t *slot = ScriptStackSlot(&ctx->Memory, ctx->StackIndex);
    if (slot == nullptr) {
        return false;
    }
    *slot = value;
    ctx->StackIndex--;
    return true;
}

int32_t SlotValue(const ScriptContext *ctx, int32_t index)
{
    int32_t *slot = ScriptStackSlot(&ctx->Memory, index);
    return slot != nullptr ? *slot : 0;
}

// The struct, class or union a parameter takes by value: one declared with
// such a type and neither a pointer nor an array (an array parameter holds
// the caller's array's address).
StructRecord *StructParameterType(const VariableRecord *p)
{
    if (p->PointerLevel != 0 || p->DimensionCount != 0 ||
        (p->Flags & (kVarFunctionPointer | kVarArrayParameter)) != 0 || p->TypeToken == TK_this) {
        return nullptr;
    }
    return RUN_DeclaredClass(p);
}

// The struct, class or union an evaluated argument is a whole value of: a
// reference to an object, with no pointer level left to go through.
StructRecord *StructArgumentType(const Operand &arg)
{
    const VariableRecord *var = arg.var;
    if (!arg.fromReference || var == nullptr || arg.mode != 2 || arg.levels != 0 ||
        (var->Flags & kVarFunctionPointer) != 0 || var->TypeToken == TK_this) {
        return nullptr;
    }
    return RUN_DeclaredClass(var);
}

// Slots a parameter takes in the frame: its whole value (a struct's every
// byte, the eight bytes of an INT64), rounded up to whole slots; an array
// parameter holds an address.
int32_t ParameterSlots(const VariableRecord *p)
{
    return (p->Flags & kVarArrayParameter) != 0 ? 1 : SlotsOf(p);
}

// Whether the function gives back a struct, class or union by value, which a
// 32-bit return register cannot carry.
bool ReturnsStructValue(const FunctionRecord *fn)
{
    const TypeDesc &type = fn->Return;
    if (type.PointerLevel != 0) {
        return false;
    }
    if (type.TypeClass == 2 || type.Struct.At != nullptr) {
        return true;
    }
    for (const TypedefRecord *td = type.Typedef.At; td != nullptr; td = td->Typedef.At) {
        if (td->Struct.At != nullptr) {
            return true;
        }
        if (td->TargetKind != kTypedefTypedef) {
            break;
        }
    }
    return false;
}

// Binds the arguments to the first count parameters: each parameter gets room
// of its own size below the stack index (the first parameter highest), which
// receives a copy of the argument, so that the callee reads and writes only
// its own bytes. The caller has checked the room. False after an argument a
// parameter cannot take.
bool BindArguments(ScriptContext *ctx, FunctionRecord *fn, const Operand *args, int32_t count, int32_t line)
{
    const char *name = fn->Name != nullptr ? fn->Name : "";
    int32_t i = 0;
    for (VariableRecord *p = fn->Parameters.Variables.First; p != nullptr && i < count; p = p->Next, i++) {
        int32_t slots = ParameterSlots(p);
        int32_t low = ctx->StackIndex - slots + 1;
        ScriptAddr address = ScriptStackBase(&ctx->Memory) + 4u * static_cast<uint32_t>(low);
        uint8_t *room = ScriptBytes(&ctx->Memory, address, 4u * static_cast<uint32_t>(slots));
        if (room == nullptr) {
            RunError(ctx, line, "Data stack overflow.");
            return false;
        }
        std::memset(room, 0, 4u * static_cast<size_t>(slots));
        StructRecord *wanted = StructParameterType(p);
        StructRecord *given = StructArgumentType(args[i]);
        if (wanted != nullptr) {
            // C's copy of the argument; an object of a derived class gives the
            // part that is the parameter's class.
            int32_t bytes = StorageSize(p);
            int32_t offset = 0;
            if (given != nullptr) {
                StructSize(given);
            }
            if (given == nullptr || !CLASS_BaseOffset(given, wanted, &offset)) {
                RunError(ctx, line, "Argument %d of '%s' is not a struct/class/union '%s'.", i + 1, name,
                         wanted->Name != nullptr ? wanted->Name : "");
                return false;
            }
            ScriptAddr source = args[i].address + static_cast<uint32_t>(offset);
            const uint8_t *from = ScriptBytes(&ctx->Memory, source, static_cast<uint32_t>(bytes));
            if (from == nullptr) {
                RunError(ctx, line, "Invalid memory access.");
                return false;
            }
            std::memmove(room, from, static_cast<size_t>(bytes));
        } else if (given != nullptr) {
            RunError(ctx, line, "Argument %d of '%s' is a struct/class/union, parameter '%s' is not.", i + 1, name,
                     p->Name != nullptr ? p->Name : "");
            return false;
        } else {
            int32_t value = OperandValue(ctx, args[i]);
            int32_t bytes = StorageSize(p);
            if ((p->Flags & kVarArrayParameter) != 0 || bytes <= 4) {
                std::memcpy(room, &value, 4);
            } else {
                // A wider integer is the value extended, by sign for the signed types.
                StoreScalar(ctx, address, bytes, ScalarSigned(p), value, line);
            }
        }
        ctx->StackIndex = low - 1;
        // Addressed from the frame index, which will be the stack index once
        // every argument is bound.
        p->OnFrame = 1;
        p->FrameOffset = low;
    }
    int32_t frame = ctx->StackIndex;
    i = 0;
    for (VariableRecord *p = fn->Parameters.Variables.First; p != nullptr && i < count; p = p->Next, i++) {
        p->FrameOffset = frame - p->FrameOffset;
    }
    return true;
}

}  // namespace

ScriptAddr VariableAddress(const ScriptContext *ctx, const VariableRecord *var)
{
    if (var->Member != 0) {
        return RUN_ThisPart(ctx, var->OwnerClass) + static_cast<ScriptAddr>(var->MemberOffset);
    }
    if (var->OnFrame) {
        return ScriptStackBase(&ctx->Memory) + 4u * static_cast<uint32_t>(ctx->FrameIndex - var->FrameOffset);
    }
    return var->Address;
}

int FunctionAcceptsCount(const FunctionRecord *fn, int32_t count)
{
    if (fn->Parameters.Variables.First == nullptr || fn->ParameterCount == 0) {
        return count == 0 ? 1 : 0;
    }
    if (SingleVoidParameter(fn)) {
        return count == 0 ? 1 : 0;
    }
    return count == fn->ParameterCount ? 1 : 0;
}

bool RUN_CallFunction(ScriptContext *ctx, const ExprNode *call, FunctionRecord *callee, const Operand *args,
                      int32_t count, Operand *result)
{
    std::memset(result, 0, sizeof *result);
    const char *name = callee->Name != nullptr ? callee->Name : "";
    int32_t line = call->Line;
    // Recursion without end is an endless loop too.
    if (!RUN_Step(ctx, line)) {
        return false;
    }
    FunctionRecord *chosen = nullptr;
    if (FunctionAcceptsCount(callee, count)) {
        chosen = callee;
    }
    for (FunctionRecord *o = callee->FirstOverload; chosen == nullptr && o != nullptr; o = o->NextOverload) {
        if (!o->Superseded && FunctionAcceptsCount(o, count)) {
            chosen = o;
        }
    }
    if (chosen == nullptr) {
        RunError(ctx, line, "No overloaded function '%s' takes %d parameters.", name, count);
        return false;
    }
    chosen = RUN_Dispatch(ctx, chosen);
    if (chosen->Body.At == nullptr) {
        RunError(ctx, line, "Undefined function '%s'.", name);
        return false;
    }
    if (ReturnsStructValue(chosen)) {
        RunError(ctx, line, "Function '%s' returns a struct/class/union by value, which is not supported.", name);
        return false;
    }
    int32_t slots = 0;
    int32_t counted = 0;
    for (VariableRecord *p = chosen->Parameters.Variables.First; p != nullptr && counted < count;
         p = p->Next, counted++) {
        slots += ParameterSlots(p);
    }
    if (ctx->StackIndex - 2 - slots < 0) {
        RunError(ctx, line, "Data stack overflow.");
        return false;
    }
    Push(ctx, ctx->ReturnValue);
    Push(ctx, ctx->FrameIndex);
    int32_t callBase = ctx->StackIndex;
    if (count == 1 && SingleVoidParameter(chosen)) {
        count = 0;
    }
    if (count != chosen->ParameterCount && !(count == 0 && SingleVoidParameter(chosen))) {
        RunWarning(ctx, line, "Argument count mismatch");
    }
    bool ok = BindArguments(ctx, chosen, args, count, line) && SetupFrame(ctx, chosen, line) && RunBody(ctx, chosen);
    int32_t returned = 0;
    if (ok && ReturnedValue(chosen, ctx->ReturnValue, &returned)) {
        result->kind = TK_NUMBER;
        result->value = returned;
        result->valueType = TK_NUMBER;
        result->valueSize = 4;
    }
    ctx->StackIndex = callBase + 2;
    ctx->FrameIndex = SlotValue(ctx, callBase + 1);
    ctx->ReturnValue = SlotValue(ctx, callBase + 2);
    RUN_ForgetReleasedObjects(ctx);
    return ok && ctx->ErrorCount == 0;
}

int RUN_Main(ScriptContext *ctx, int32_t run_mode, ProgramImage *image)
{
    ctx->Builtins = BuiltinTable();
    FunctionRecord *main = SYM_FindMain(&ctx->FileScope);
    if (main == nullptr) {
        ERR_Report(ctx, ctx->FileName, 0, 0, "File has no 'main' ");
        return 0;
    }
    if (ScriptStackOverlaps(&ctx->Memory)) {
        RunError(ctx, 0, "Script memory is full.");
        return 0;
    }
    ctx->StackIndex = kDataStackSlots - 1;
    ctx->ReturnValue = 0;
    ctx->StepsLeft = ctx->StepBudget;
    if (main->Body.At == nullptr) {
        return 1;
    }
    RUN_BeginFastForms();
    BeginFrameSizes(ctx);
    RUN_NoteStaticObjects(ctx);
    bool ok = SetupFrame(ctx, main, 0) && RunBody(ctx, main);
    EndFrameSizes();
    RUN_EndFastForms();
    return ok ? 1 : 0;
}
