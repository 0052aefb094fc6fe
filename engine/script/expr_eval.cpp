#include "script/expr_eval.h"
#include "script/member_calls.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "script/expr_parser.h"
#include "script/interpreter.h"
#include "script/printf_builtin.h"
#include "script/script_arena.h"

namespace {

void Report(ScriptContext *ctx, bool warning, int32_t line, const char *format, va_list args)
{
    char text[kMessageBufferSize];
    std::vsnprintf(text, sizeof text, format, args);
    if (warning) {
        ERR_Warn(ctx, ctx->FileName, 0, line, text);
    } else {
        ERR_Report(ctx, ctx->FileName, 0, line, text);
    }
}

int32_t LineOf(const Operand &op) { return op.node != nullptr ? op.node->Line : 0; }

bool IsUnsignedToken(int32_t token)
{
    switch (token) {
    case TK_UINT16: case TK_UINT32: case TK_UINT64: case TK_UINT8: case TK_UCHAR: case TK_UINT128:
    case TK_UINT256: case TK_UINT4:
        return true;
    default:
        return false;
    }
}

bool IsFunctionPointer(const VariableRecord *var) { return (var->Flags & kVarFunctionPointer) != 0; }

// The type token a variable's elements resolve to through typedefs; a
// function pointer's elements are unsigned 32-bit function addresses.
int32_t BaseToken(const VariableRecord *var)
{
    if (IsFunctionPointer(var)) {
        return TK_UINT32;
    }
    int32_t token = var->TypeToken;
    const TypedefRecord *td = var->Typedef.At;
    for (int guard = 0; td != nullptr && guard < 64; guard++) {
        token = td->TypeToken;
        td = td->TargetKind == kTypedefTypedef ? td->Typedef.At : nullptr;
    }
    return token;
}

// Bytes of one element without the variable's pointer levels.
int32_t BaseSize(const VariableRecord *var)
{
    if (var->PointerLevel == 0 || IsFunctionPointer(var)) {
        return ElementSize(var);
    }
    if (var->Typedef.At != nullptr) {
        return TypedefSize(var->Typedef.At);
    }
    if (var->Struct.At != nullptr) {
        return StructSize(var->Struct.At);
    }
    return var->TypeToken == TK_enum ? 4 : TypeSize(var->TypeToken);
}

bool IsFloating(const VariableRecord *var)
{
    int32_t token = BaseToken(var);
    return var->PointerLevel == 0 && (token == TK_float || token == TK_double);
}

bool IsNumber(const Operand &op)
{
    return op.kind == TK_NUMBER || op.kind == TK_HEXNUMBER || op.kind == TK_REAL_NUMBER;
}

bool IsRef(const Operand &op, uint8_t mode) { return op.kind == TK_IDENTIFIER && op.var != nullptr && op.mode == mode; }

// A value operand: a reference to a value, or a literal number that is not
// an address.
bool IsValueOperand(const Operand &op) { return IsRef(op, 2) || (IsNumber(op) && op.mode != 1); }

// An address operand: a reference to an address, or a number made one by `&`.
bool IsAddressOperand(const Operand &op)
{
    return IsRef(op, 1) || IsRef(op, 3) || ((op.kind == TK_NUMBER || op.kind == TK_HEXNUMBER) && op.mode == 1);
}

void SetNumber(Operand &op, int32_t value, int32_t kind = TK_NUMBER)
{
    op.kind = kind;
    op.mode = 0;
    op.fromReference = 0;
    op.value = value;
    op.valueType = kind;
    op.valueSize = 4;
    op.var = nullptr;
}

// Bytes the pointer of an operand in mode 3 steps by.
int32_t PointeeSize(const Operand &op)
{
    if (op.levels > 1) {
        return 4;
    }
    int32_t size = BaseSize(op.var);
    return size > 0 ? size : 1;
}

// A function's address as a script value: a number above every address of
// script memory, naming the function by its record, so calling through a
// value reaches only functions of the script and never host code.
constexpr uint32_t kFunctionAddressBase = 0x7F000000u;
static_assert(kScriptMemoryBytes <= kFunctionAddressBase, "function addresses lie above script memory");
// The value type that marks a number as a function's address.
constexpr int32_t kFunctionValue = TK_FUNCTION_CALL;

void SetFunctionAddress(Operand &op, const FunctionRecord *fn)
{
    SetNumber(op, static_cast<int32_t>(kFunctionAddressBase + static_cast<uint32_t>(fn->Index)));
    op.mode = 1;
    op.valueType = kFunctionValue;
}

bool IsFunctionAddress(const Operand &op) { return op.kind == TK_NUMBER && op.valueType == kFunctionValue; }

// The free function a value designates, or null: the value must be a
// function address of this script, of a function with a body. A prototype
// that a later definition superseded stands for that definition.
FunctionRecord *FunctionAt(ScriptContext *ctx, uint32_t value)
{
    if (value < kFunctionAddressBase || ctx->Image.Functions == nullptr) {
        return nullptr;
    }
    uint32_t index = value - kFunctionAddressBase;
    if (index > static_cast<uint32_t>(ctx->PoolLast[POOL_FUNCTIONS])) {
        return nullptr;
    }
    FunctionRecord *fn = &ctx->Image.Functions[index];
    if (fn->Superseded && fn->Name != nullptr) {
        fn = SYM_FindCallable(&ctx->FileScope, fn->Name);
    }
    if (fn == nullptr || fn->OwnerClass.At != nullptr || fn->Body.At == nullptr) {
        return nullptr;
    }
    return fn;
}

// Whether a variable's initialiser was a text (its storage holds the text).
bool HoldsText(const VariableRecord *var)
{
    const InitializerRecord *init = var->Initializers.First;
    return init != nullptr && init->Kind == kInitExpression && init->Expression != nullptr &&
           init->Expression->Token == TK_STRING;
}

bool Resolve(ScriptContext *ctx, Operand &op, const ExprNode *node);

class Walk {
public:
    Walk(ScriptContext *ctx) : ctx_(ctx) {}
    int Run(const ExprNode *first, Operand *out);

private:
    bool Push(const Operand &op)
    {
        if (top_ + 1 >= kOperandStackSize) {
            ERR_Report(ctx_, ctx_->FileName, 0, 0, "Stack Overflow Error.");
            return false;
        }
        stack_[++top_] = op;
        return true;
    }
    // The right operand of a two-operand operator is popped; the left one stays
    // on top and takes the result.
    bool PopRight(Operand *right)
    {
        if (top_ < 1) {
            ERR_Report(ctx_, ctx_->FileName, 0, 0, "Stack Underflow Error.");
            return false;
        }
        *right = stack_[top_--];
        return true;
    }
    bool HaveTop()
    {
        if (top_ < 0) {
            ERR_Report(ctx_, ctx_->FileName, 0, 0, "Stack Underflow Error.");
            return false;
        }
        return true;
    }
    void PushReference(const ExprNode *node);
    void PushLiteral(const ExprNode *node);
    void Integer(int32_t token, const Operand &r);
    void Additive(int32_t token, const Operand &r);
    void Compare(int32_t token, const Operand &r);
    void Assign(Operand &l, const Operand &r);
    void Compound(int32_t token, const Operand &r);
    void Step(int32_t token);
    void Negate(int32_t token);
    void Dereference(const ExprNode *node);
    void AddressOf();
    void Member(int32_t token);
    const ExprNode *Call(const ExprNode *node);
    void CallThrough(const ExprNode *marker);

    ScriptContext *ctx_;
    Operand stack_[kOperandStackSize];
    int top_ = -1;
};

}  // namespace

void RunError(ScriptContext *ctx, int32_t line, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    Report(ctx, false, line, format, args);
    va_end(args);
}

bool RUN_CheckLimits(ScriptContext *ctx, int32_t line)
{
    if (ctx->ErrorCount != 0)
        return false;
    if (ctx->StepsLeft < 0) {
        RunError(ctx, line, "Script stopped: it ran past its limit of %lld steps.",
                 static_cast<long long>(ctx->StepBudget));
        return false;
    }
    if (ctx->CancelFlag != nullptr && __atomic_load_n(ctx->CancelFlag, __ATOMIC_ACQUIRE) != 0) {
        RunError(ctx, line, "Script cancelled.");
        return false;
    }
    return true;
}

void RunWarning(ScriptContext *ctx, int32_t line, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    Report(ctx, true, line, format, args);
    va_end(args);
}

int32_t ScalarSize(const VariableRecord *var) { return BaseSize(var); }

bool ScalarSigned(const VariableRecord *var) { return !IsUnsignedToken(BaseToken(var)); }

bool LoadScalar(ScriptContext *ctx, ScriptAddr address, int32_t size, bool isSigned, int32_t line, int32_t *value)
{
    // A wider value is read through its low 4 bytes; a struct or a sizeless
    // type has no scalar value of its own.
    uint32_t bytes = size >= 4 ? 4u : static_cast<uint32_t>(size);
    if (bytes == 0) {
        *value = 0;
        return true;
    }
    const uint8_t *p = ScriptBytes(&ctx->Memory, address, bytes);
    if (p == nullptr) {
        RunError(ctx, line, "Invalid memory access.");
        *value = 0;
        return false;
    }
    switch (bytes) {
    case 1:
        *value = isSigned ? static_cast<int32_t>(static_cast<int8_t>(p[0])) : static_cast<int32_t>(p[0]);
        break;
    case 2: {
        uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
        *value = isSigned ? static_cast<int32_t>(static_cast<int16_t>(v)) : static_cast<int32_t>(v);
        break;
    }
    default:
        std::memcpy(value, p, 4);
        break;
    }
    return true;
}

bool StoreScalar(ScriptContext *ctx, ScriptAddr address, int32_t size, bool isSigned, int32_t value, int32_t line)
{
    if (size <= 0) {
        return true;
    }
    uint8_t *p = ScriptBytes(&ctx->Memory, address, static_cast<uint32_t>(size));
    if (p == nullptr) {
        RunError(ctx, line, "Invalid memory access.");
        return false;
    }
    // The value takes the whole of the target: cut to a smaller one, extended
    // (by sign for signed types) into a wider one.
    uint8_t fill = (isSigned && value < 0) ? 0xFF : 0x00;
    uint32_t v = static_cast<uint32_t>(value);
    for (int32_t i = 0; i < size; i++) {
        p[i] = i < 4 ? static_cast<uint8_t>(v >> (8 * i)) : fill;
    }
    return true;
}

int32_t OperandValue(ScriptContext *ctx, const Operand &op)
{
    if (op.kind != TK_IDENTIFIER || op.var == nullptr) {
        return op.value;
    }
    int32_t value = 0;
    switch (op.mode) {
    case 1:
        return static_cast<int32_t>(op.address);
    case 3:
        LoadScalar(ctx, op.address, 4, false, LineOf(op), &value);
        return value;
    default:
        LoadScalar(ctx, op.address, BaseSize(op.var), ScalarSigned(op.var), LineOf(op), &value);
        return value;
    }
}

namespace {

// Indexes and pointer levels of a reference (the dereference count only
// takes part in the check).
bool Resolve(ScriptContext *ctx, Operand &op, const ExprNode *node)
{
    const VariableRecord *var = op.var;
    int32_t dims = var->DimensionCount;
    // The stars of a function pointer's return type do not make it a pointer
    // to data: its element is the function address it holds.
    int32_t pointers = IsFunctionPointer(var) ? 0 : var->PointerLevel;
    int32_t count = 0;
    for (const ExprNode *s = node->Subscript.At; s != nullptr; s = s->NextSubscript) {
        count++;
    }
    op.levels = pointers;
    const bool array_parameter = (var->Flags & kVarArrayParameter) != 0;
    if (array_parameter) {
        // The parameter's slot holds the address of the caller's array.
        int32_t array = 0;
        if (!LoadScalar(ctx, op.address, 4, false, node->Line, &array)) {
            return false;
        }
        op.address = static_cast<uint32_t>(array);
    }
    if (count == 0) {
        op.mode = dims > 0 ? 1 : pointers > 0 ? 3 : 2;
        if (dims + pointers < node->DerefCount) {
            RunError(ctx, node->Line, "Illegal indirection.");
        }
        return true;
    }
    if (dims + pointers < count + node->DerefCount) {
        RunError(ctx, node->Line, "Illegal indirection.");
        return false;
    }
    int32_t k = 0;
    for (const ExprNode *s = node->Subscript.At; s != nullptr; s = s->NextSubscript, k++) {
        Operand index;
        int r = RUN_EvaluateOperand(ctx, s, &index);
        if (r == 0) {
            return false;
        }
        uint32_t i = r < 0 ? 0u : static_cast<uint32_t>(OperandValue(ctx, index));
        if (k < dims) {
            // The first size of an array parameter is not the caller's.
            if ((k > 0 || !array_parameter) && i >= static_cast<uint32_t>(var->Dimensions[k])) {
                RunWarning(ctx, node->Line, "Array index out of range!!");
            }
            op.address += static_cast<uint32_t>(StrideSize(k, var)) * i;
        } else {
            // An index beyond the dimensions goes through a pointer level, as
            // in C: the element of the pointed-to storage.
            int32_t pointed = 0;
            if (!LoadScalar(ctx, op.address, 4, false, node->Line, &pointed)) {
                return false;
            }
            op.levels--;
            uint32_t size = op.levels > 0 ? 4u : static_cast<uint32_t>(BaseSize(var) > 0 ? BaseSize(var) : 1);
            op.address = static_cast<uint32_t>(pointed) + size * i;
        }
    }
    if (count < dims) {
        op.mode = 1;
    } else {
        op.mode = op.levels > 0 ? 3 : 2;
    }
    return true;
}

void Walk::PushReference(const ExprNode *node)
{
    VariableRecord *var = node->Variable.At;
    if (var == nullptr) {
        return;
    }
    if (var->TypeToken == TK_dollar && !var->OnFrame && var->Address == 0) {
        // A `$` variable without storage of its own: its value is the one its
        // initialiser was folded to when it was declared.
        Operand op{};
        op.node = node;
        const InitializerRecord *init = var->Initializers.First;
        int32_t value = 0;
        if (init != nullptr && init->Expression != nullptr) {
            std::memcpy(&value, init->Expression->Value, 4);
        }
        SetNumber(op, value);
        Push(op);
        return;
    }
    Operand op;
    op.kind = TK_IDENTIFIER;
    op.fromReference = 0;
    op.var = var;
    op.node = node;
    op.value = 0;
    op.valueType = 0;
    op.valueSize = 0;
    op.text = nullptr;
    op.address = VariableAddress(ctx_, var);
    if (var->DimensionCount == 0 && var->PointerLevel == 0 && node->Subscript.At == nullptr &&
        node->DerefCount == 0) {
        // A `$` variable given a text holds the text itself, as a char array
        // does: its value is the text's address.
        op.mode = var->TypeToken == TK_dollar && HoldsText(var) ? 1 : 2;
        op.levels = 0;
    } else if (!Resolve(ctx_, op, node)) {
        return;
    }
    Push(op);
}

void Walk::PushLiteral(const ExprNode *node)
{
    Operand op;
    op.kind = node->Token;
    op.mode = 0;
    op.fromReference = 0;
    op.levels = 0;
    op.address = 0;
    op.var = nullptr;
    op.node = node;
    op.text = node->Name;
    op.valueType = node->Token;
    op.valueSize = node->ValueSize;
    std::memcpy(&op.value, node->Value, 4);
    Push(op);
}

// The integer operators: * / % (which divides) & | ^ << >>.
void Walk::Integer(int32_t token, const Operand &r)
{
    Operand &l = stack_[top_];
    int32_t line = LineOf(l);
    if (l.kind == TK_STRING || l.kind == TK_this || IsRef(l, 1) || IsRef(l, 3)) {
        RunError(ctx_, line, "Incompatible operation on Lvalues");
        return;
    }
    if (l.kind == TK_ADDRESS_OF_A_TYPE) {
        RunError(ctx_, line, "Incompatible operation on L-values");
        return;
    }
    if (!IsValueOperand(l)) {
        return;
    }
    if (IsAddressOperand(r) || r.kind == TK_ADDRESS_OF_A_TYPE) {
        RunError(ctx_, line, "Incompatible operation on R-values");
        return;
    }
    if (!IsValueOperand(r)) {
        return;
    }
    uint32_t a = static_cast<uint32_t>(OperandValue(ctx_, l));
    uint32_t b = static_cast<uint32_t>(OperandValue(ctx_, r));
    uint32_t v = 0;
    switch (token) {
    case TK_STAR:
        v = a * b;
        break;
    case TK_SLASH:
    case TK_DIV:
    case TK_MOD:
        if (b == 0) {
            RunError(ctx_, line, "Division by zero.");
            return;
        }
        v = token == TK_MOD ? a % b : a / b;
        break;
    case TK_XOR:
    case TK_HAT:
        v = a ^ b;
        break;
    case TK_BITAND:
        v = a & b;
        break;
    case TK_BITOR:
        v = a | b;
        break;
    case TK_LEFTSHIFT:
        v = a << (b % 32);
        break;
    default:
        v = a >> (b % 32);
        break;
    }
    SetNumber(l, static_cast<int32_t>(v), IsRef(l, 2) && r.kind == TK_REAL_NUMBER ? TK_REAL_NUMBER : TK_NUMBER);
}

void Walk::Additive(int32_t token, const Operand &r)
{
    Operand &l = stack_[top_];
    int32_t line = LineOf(l);
    if (l.kind == TK_STRING || l.kind == TK_this) {
        RunError(ctx_, line, "Incompatible operation on Lvalues");
        return;
    }
    bool lAddress = IsRef(l, 1) || IsRef(l, 3);
    if (lAddress) {
        if (IsAddressOperand(r) || r.kind == TK_ADDRESS_OF_A_TYPE) {
            RunError(ctx_, line, "Cannot add/subtract two addresses");
            return;
        }
        if (r.kind == TK_REAL_NUMBER) {
            RunError(ctx_, line, "Cannot add real number to a pointer value");
            return;
        }
        if (!IsValueOperand(r)) {
            return;
        }
        uint32_t b = static_cast<uint32_t>(OperandValue(ctx_, r));
        if (IsRef(l, 1)) {
            // An array's address moves by bytes; it stays an address.
            l.address = token == TK_PLUS ? l.address + b : l.address - b;
            return;
        }
        // A pointer plus an integer designates the element that far on, as in
        // C; the result is an address value.
        uint32_t a = static_cast<uint32_t>(OperandValue(ctx_, l));
        uint32_t step = b * static_cast<uint32_t>(PointeeSize(l));
        SetNumber(l, static_cast<int32_t>(token == TK_PLUS ? a + step : a - step));
        l.mode = 1;
        return;
    }
    if (!IsValueOperand(l) || !IsValueOperand(r)) {
        return;
    }
    uint32_t a = static_cast<uint32_t>(OperandValue(ctx_, l));
    uint32_t b = static_cast<uint32_t>(OperandValue(ctx_, r));
    SetNumber(l, static_cast<int32_t>(token == TK_PLUS ? a + b : a - b),
              IsRef(l, 2) && r.kind == TK_REAL_NUMBER ? TK_REAL_NUMBER : TK_NUMBER);
}

void Walk::Compare(int32_t token, const Operand &r)
{
    Operand &l = stack_[top_];
    bool comparable = l.kind == TK_IDENTIFIER || IsNumber(l) || l.kind == TK_ADDRESS_OF_A_TYPE;
    if (!comparable) {
        RunError(ctx_, LineOf(l), "Incompatible assignment of Lvalues");
        return;
    }
    if (r.kind == TK_REAL_NUMBER && !IsRef(l, 2)) {
        RunError(ctx_, LineOf(l), "Comparing a address with a real number");
    }
    uint32_t a = static_cast<uint32_t>(OperandValue(ctx_, l));
    uint32_t b = static_cast<uint32_t>(OperandValue(ctx_, r));
    bool v = false;
    switch (token) {
    case TK_LT:
        v = a < b;
        break;
    case TK_GT:
        v = a > b;
        break;
    case TK_NE:
        v = a != b;
        break;
    case TK_LE:
        v = a <= b;
        break;
    case TK_GE:
        v = a >= b;
        break;
    default:
        v = a == b;
        break;
    }
    SetNumber(l, v ? 1 : 0);
}

void Walk::Assign(Operand &l, const Operand &r)
{
    int32_t line = LineOf(l);
    if (IsRef(l, 2) || IsRef(l, 3)) {
        // `this` as a value is the address of the current object's part.
        if (!(r.kind == TK_IDENTIFIER || IsNumber(r) || r.kind == TK_this)) {
            return;
        }
        if (IsFloating(l.var)) {
            RunError(ctx_, line, "Possible loss of data in the = statement.");
            return;
        }
        if (l.mode == 2 && TypeClassOfToken(BaseToken(l.var)) == 2) {
            // A struct value is not assigned as a whole: said, not skipped.
            RunError(ctx_, line, "Incompatible assignment of Lvalues");
            return;
        }
        int32_t value = OperandValue(ctx_, r);
        if (l.mode == 3) {
            StoreScalar(ctx_, l.address, 4, false, value, line);
        } else {
            StoreScalar(ctx_, l.address, BaseSize(l.var), ScalarSigned(l.var), value, line);
        }
        return;
    }
    if (IsRef(l, 1)) {
        RunError(ctx_, line, "Address Constant cannot be changed.");
        return;
    }
    if (l.kind == TK_ADDRESS_OF_A_TYPE) {
        return;
    }
    RunError(ctx_, line, "Incompatible assignment of Lvalues");
}

// x op= y: C's meaning, x = x op y.
void Walk::Compound(int32_t token, const Operand &r)
{
    Operand target = stack_[top_];
    int32_t op = 0;
    switch (token) {
    case TK_PLUS_EQ:
        op = TK_PLUS;
        break;
    case TK_MINUS_EQ:
        op = TK_MINUS;
        break;
    case TK_STAR_EQ:
        op = TK_STAR;
        break;
    case TK_SLASH_EQ:
        op = TK_SLASH;
        break;
    case TK_DIV_EQ:
        op = TK_DIV;
        break;
    case TK_HAT_EQ:
        op = TK_HAT;
        break;
    case TK_BITOR_EQ:
        op = TK_BITOR;
        break;
    case TK_BITAND_EQ:
        op = TK_BITAND;
        break;
    case TK_LEFTSHIFT_EQ:
        op = TK_LEFTSHIFT;
        break;
    default:
        op = TK_RIGHTSHIFT;
        break;
    }
    if (IsRef(target, 1)) {
        RunError(ctx_, LineOf(target), "Address Constant cannot be changed.");
        return;
    }
    int32_t errors = ctx_->ErrorCount;
    if (op == TK_PLUS || op == TK_MINUS) {
        Additive(op, r);
    } else {
        Integer(op, r);
    }
    if (ctx_->ErrorCount != errors || stack_[top_].kind == TK_IDENTIFIER) {
        return;
    }
    Operand result = stack_[top_];
    stack_[top_] = target;
    Assign(stack_[top_], result);
}

void Walk::Step(int32_t token)
{
    Operand &op = stack_[top_];
    int32_t line = LineOf(op);
    if (op.kind == TK_NUMBER || op.kind == TK_HEXNUMBER) {
        RunError(ctx_, line, "Invalid operation on a constant number");
        return;
    }
    if (IsRef(op, 1)) {
        RunError(ctx_, line, "Address Constant cannot be changed.");
        return;
    }
    bool up = token == TK_PLUS_PLUS || token == TK_POST_PLUS_PLUS;
    bool post = token == TK_POST_PLUS_PLUS || token == TK_POST_MINUS_MINUS;
    if (IsRef(op, 2)) {
        if (IsFloating(op.var) || TypeClassOfToken(BaseToken(op.var)) == 2) {
            return;
        }
        int32_t size = BaseSize(op.var);
        bool isSigned = ScalarSigned(op.var);
        int32_t old = 0;
        if (!LoadScalar(ctx_, op.address, size, isSigned, line, &old)) {
            return;
        }
        uint32_t next = static_cast<uint32_t>(old) + (up ? 1u : 0xFFFFFFFFu);
        if (!StoreScalar(ctx_, op.address, size, isSigned, static_cast<int32_t>(next), line)) {
            return;
        }
        if (post) {
            // The postfix form yields the value before the step, as in C.
            SetNumber(op, old);
        }
        return;
    }
    if (IsRef(op, 3)) {
        int32_t old = 0;
        if (!LoadScalar(ctx_, op.address, 4, false, line, &old)) {
            return;
        }
        uint32_t step = static_cast<uint32_t>(PointeeSize(op));
        uint32_t next = up ? static_cast<uint32_t>(old) + step : static_cast<uint32_t>(old) - step;
        if (!StoreScalar(ctx_, op.address, 4, false, static_cast<int32_t>(next), line)) {
            return;
        }
        if (post) {
            SetNumber(op, old);
            op.mode = 1;
        }
    }
}

// Unary minus, `~` and `!` with C's meaning.
void Walk::Negate(int32_t token)
{
    Operand &op = stack_[top_];
    if (IsRef(op, 1) || IsRef(op, 3)) {
        if (token == TK_NOT) {
            SetNumber(op, OperandValue(ctx_, op) == 0 ? 1 : 0);
            return;
        }
        RunError(ctx_, LineOf(op), "Address Constant cannot be changed.");
        return;
    }
    if (!IsValueOperand(op)) {
        return;
    }
    uint32_t v = static_cast<uint32_t>(OperandValue(ctx_, op));
    switch (token) {
    case TK_UNARYMINUS:
        SetNumber(op, static_cast<int32_t>(0u - v));
        break;
    case TK_TILDA:
        SetNumber(op, static_cast<int32_t>(~v));
        break;
    default:
        SetNumber(op, v == 0 ? 1 : 0);
        break;
    }
}

// `*`: through the pointer, as in C: a pointer's value designates the storage
// read or written next; an array designates its first element.
void Walk::Dereference(const ExprNode *node)
{
    Operand &op = stack_[top_];
    if (IsFunctionAddress(op)) {
        return;  // `*f` of a function is the function, as in C
    }
    if (IsNumber(op)) {
        RunError(ctx_, node->Line, "Improper use of '*' in the expression.");
        return;
    }
    if (op.kind != TK_IDENTIFIER || op.var == nullptr) {
        return;
    }
    if (IsFunctionPointer(op.var) && op.mode == 2) {
        return;  // `*fp` designates the function fp holds, which a call uses
    }
    int32_t count = node->DerefCount > 0 ? node->DerefCount : 1;
    if (op.var->DimensionCount == 0 && op.var->PointerLevel == 0) {
        RunError(ctx_, node->Line, "Illegal indirection '*'.");
        return;
    }
    for (int32_t i = 0; i < count; i++) {
        if (op.mode == 3) {
            int32_t pointed = 0;
            if (!LoadScalar(ctx_, op.address, 4, false, node->Line, &pointed)) {
                return;
            }
            op.address = static_cast<uint32_t>(pointed);
            op.levels--;
            op.mode = op.levels > 0 ? 3 : 2;
        } else if (op.mode == 1) {
            op.mode = op.levels > 0 ? 3 : 2;
        } else {
            RunError(ctx_, node->Line, "Illegal indirection '*'.");
            return;
        }
    }
}

void Walk::AddressOf()
{
    Operand &op = stack_[top_];
    if (IsRef(op, 1)) {
        RunError(ctx_, LineOf(op), "Address Constant cannot be changed.");
        return;
    }
    if (IsRef(op, 2) || IsRef(op, 3)) {
        op.mode = 1;
        return;
    }
    if (IsFunctionAddress(op)) {
        return;  // `&f` of a function is its address, as `f` is
    }
    if (op.kind == TK_NUMBER || op.kind == TK_HEXNUMBER) {
        if (op.mode == 1) {
            RunError(ctx_, LineOf(op), "Improper use of '&' in the expression.");
            return;
        }
        op.mode = 1;
    }
}

// Data members of a struct value (`.`), through a pointer to one or through
// `this` (`->`); a function or type member leaves the object as it is.
void Walk::Member(int32_t token)
{
    Operand name;
    if (!PopRight(&name)) {
        return;
    }
    Operand &obj = stack_[top_];
    int32_t line = LineOf(name);
    if (obj.kind != TK_IDENTIFIER && obj.kind != TK_this && obj.kind != TK_ADDRESS_OF_A_TYPE) {
        RunError(ctx_, line, "Invalid expression");
        return;
    }
    StructRecord *st = RUN_MemberObjectType(ctx_, obj);
    if (st == nullptr) {
        return;
    }
    LookupResult found{};
    int32_t offset = 0;
    if (RUN_FindMember(ctx_, st, obj, name.node, true, &found, &offset) == nullptr) {
        return;
    }
    ScriptAddr base = obj.address;
    if (obj.kind == TK_this) {
        if (token == TK_DOT) {
            RunError(ctx_, line, "Use of '->' instead of '.'");
            return;
        }
        base = RUN_ThisPart(ctx_, st);
    } else if (obj.kind == TK_ADDRESS_OF_A_TYPE) {
        if (token == TK_DOT) {
            RunError(ctx_, line, "Invalid use of '.' in the statement");
        }
        return;
    } else if (obj.mode == 1) {
        RunError(ctx_, line, "Invalid use of '->' in the statement");
        return;
    } else if (obj.mode == 2) {
        if (token == TK_POINTER) {
            RunError(ctx_, line, "Use of '.' instead of '->'");
            return;
        }
    } else if (obj.mode == 3) {
        if (token == TK_DOT) {
            RunError(ctx_, line, "Use of '->' instead of '.'");
            return;
        }
        // Through a pointer, as in C: the member of the object it points to.
        int32_t pointed = 0;
        if (!LoadScalar(ctx_, obj.address, 4, false, line, &pointed)) {
            return;
        }
        base = static_cast<uint32_t>(pointed);
    } else {
        RunError(ctx_, line, "Invalid indirection.");
        return;
    }
    if (found.Kind != kFoundVariable) {
        return;
    }
    auto *member = static_cast<VariableRecord *>(found.Found);
    obj.kind = TK_IDENTIFIER;
    obj.var = member;
    obj.node = name.node;
    obj.address = base + static_cast<uint32_t>(offset) + static_cast<uint32_t>(member->MemberOffset);
    Resolve(ctx_, obj, name.node);
}

// A call: its argument list follows as the next node. Answers the node the
// walk goes on after.
const ExprNode *Walk::Call(const ExprNode *node)
{
    const ExprNode *marker = node->NextNode.At;
    bool hasArguments = marker != nullptr && marker->ValueKind == kValueArguments;
    const ExprNode *after = hasArguments ? marker : node;
    if (hasArguments && marker->NextNode.At != nullptr &&
        (marker->NextNode.At->Token == TK_DOT || marker->NextNode.At->Token == TK_POINTER)) {
        // A member call: the object operand is on top; the walk goes on after
        // the '.' or '->' that follows the arguments.
        const ExprNode *op = marker->NextNode.At;
        if (!HaveTop()) {
            return op;
        }
        if (RUN_IsFunctionPointerMember(stack_[top_], node->Name)) {
            // A data member holding a function: the member is read as `.` or
            // `->` reads it, then called through its value.
            Operand name{};
            name.kind = TK_IDENTIFIER;
            name.text = node->Name;
            name.node = node;
            int32_t errors = ctx_->ErrorCount;
            if (Push(name)) {
                Member(op->Token);
            }
            if (ctx_->ErrorCount == errors) {
                CallThrough(marker);
            }
            return op;
        }
        Operand result;
        if (RUN_CallMember(ctx_, stack_[top_], node, marker, op->Token, &result)) {
            result.node = node;
            stack_[top_] = result;
        }
        return op;
    }
    const char *name = node->Name != nullptr ? node->Name : "";
    FunctionRecord *callee = static_cast<FunctionRecord *>(node->Attached);
    if (callee == nullptr || callee->Superseded) {
        callee = SYM_FindCallable(&ctx_->FileScope, name);
    }
    if (!hasArguments && callee != nullptr && callee->OwnerClass.At == nullptr) {
        // A function named without an argument list designates the function,
        // as in C: its address, which a function pointer can hold.
        Operand address{};
        address.node = node;
        SetFunctionAddress(address, callee);
        Push(address);
        return after;
    }
    const BuiltinEntry *builtin = nullptr;
    if (callee == nullptr) {
        builtin = FindBuiltin(ctx_->Builtins, name);
        if (builtin == nullptr) {
            RunError(ctx_, node->Line, "Undefined function '%s'.", name);
            return after;
        }
    }
    Operand args[kOperandStackSize];
    int32_t count = 0;
    if (!RUN_EvaluateArguments(ctx_, node, hasArguments ? marker : nullptr, args, &count)) {
        return after;
    }
    if (builtin != nullptr) {
        RUN_Printf(ctx_, builtin, args, count);
        return after;
    }
    Operand result;
    if (RUN_CallFunction(ctx_, node, callee, args, count, &result)) {
        // A function of another type than int leaves a cleared operand.
        result.node = node;
        Push(result);
    }
    return after;
}

// A call through a value (`fp(a)`, `(*fp)(a)`, `ops[i](a)`): the operand
// below the argument list must designate a function of the script.
void Walk::CallThrough(const ExprNode *marker)
{
    if (!HaveTop()) {
        return;
    }
    Operand &target = stack_[top_];
    uint32_t value = static_cast<uint32_t>(OperandValue(ctx_, target));
    if (ctx_->RunState == 1 && ctx_->ErrorCount != 0) {
        return;
    }
    FunctionRecord *callee = FunctionAt(ctx_, value);
    if (callee == nullptr) {
        RunError(ctx_, marker->Line, "Call through a value that is not a function.");
        return;
    }
    Operand args[kOperandStackSize];
    int32_t count = 0;
    if (!RUN_EvaluateArguments(ctx_, marker, marker, args, &count)) {
        return;
    }
    Operand result;
    if (RUN_CallFunction(ctx_, marker, callee, args, count, &result)) {
        result.node = marker;
        stack_[top_] = result;
    }
}

} // namespace

bool RUN_EvaluateArguments(ScriptContext *ctx, const ExprNode *call, const ExprNode *marker, Operand *args,
                           int32_t *count)
{
    *count = 0;
    if (marker == nullptr || marker->ValueKind != kValueArguments) {
        return true;
    }
    for (const ExprNode *a = marker->Arguments.At; a != nullptr; a = a->NextArgument) {
        if (*count == kOperandStackSize) {
            RunError(ctx, call->Line, "Too many arguments.");
            return false;
        }
        int r = RUN_EvaluateOperand(ctx, a, &args[*count]);
        if (r == 0) {
            return false;
        }
        if (r < 0) {
            std::memset(&args[*count], 0, sizeof args[*count]);
        }
        (*count)++;
    }
    return true;
}

namespace {

int Walk::Run(const ExprNode *first, Operand *out)
{
    bool running = ctx_->RunState == 1;
    Operand right;
    for (const ExprNode *n = first; n != nullptr; n = n->NextNode.At) {
        if (running && ctx_->ErrorCount != 0) {
            return 0;
        }
        int32_t token = n->Token;
        switch (token) {
        case TK_IDENTIFIER:
            if (n->ValueKind == kValueMember) {
                Operand name{};
                name.kind = TK_IDENTIFIER;
                name.text = n->Name;
                name.node = n;
                Push(name);
            } else {
                PushReference(n);
            }
            break;
        case TK_DOLLAR_IDENTIFIER:
            PushReference(n);
            break;
        case TK_NUMBER:
        case TK_HEXNUMBER:
        case TK_REAL_NUMBER:
        case TK_STRING:
            PushLiteral(n);
            break;
        case TK_this: {
            Operand self{};
            self.kind = TK_this;
            self.mode = 1;
            self.var = n->Variable.At;
            self.node = n;
            // As a value, the address of the current object's part of this class.
            self.value = static_cast<int32_t>(RUN_ThisPart(ctx_, self.var ? self.var->Struct.At : nullptr));
            Push(self);
            break;
        }
        case TK_LT: case TK_GT: case TK_NE: case TK_LE: case TK_GE: case TK_EQ:
            if (PopRight(&right)) {
                Compare(token, right);
            }
            break;
        case TK_PLUS:
        case TK_MINUS:
            if (PopRight(&right)) {
                Additive(token, right);
            }
            break;
        case TK_STAR: case TK_SLASH: case TK_DIV: case TK_MOD: case TK_XOR: case TK_HAT: case TK_BITAND:
        case TK_BITOR: case TK_LEFTSHIFT: case TK_RIGHTSHIFT:
            if (PopRight(&right)) {
                Integer(token, right);
            }
            break;
        case TK_ASSIGN:
            if (PopRight(&right)) {
                Assign(stack_[top_], right);
            }
            break;
        case TK_BITOR_EQ: case TK_BITAND_EQ: case TK_STAR_EQ: case TK_SLASH_EQ: case TK_DIV_EQ: case TK_HAT_EQ:
        case TK_LEFTSHIFT_EQ: case TK_RIGHTSHIFT_EQ: case TK_PLUS_EQ: case TK_MINUS_EQ:
            if (PopRight(&right)) {
                Compound(token, right);
            }
            break;
        case TK_PLUS_PLUS: case TK_MINUS_MINUS: case TK_POST_PLUS_PLUS: case TK_POST_MINUS_MINUS:
            if (HaveTop()) {
                Step(token);
            }
            break;
        case TK_UNARYMINUS:
        case TK_TILDA:
        case TK_NOT:
            if (HaveTop()) {
                Negate(token);
            }
            break;
        case TK_AND:
        case TK_OR:
            if (!HaveTop()) {
                break;
            }
            if (n->ValueKind == kValueShortCircuit) {
                // The left operand decides when it is false for && or true
                // for ||: its truth is the result and the right one is skipped.
                bool truth = OperandValue(ctx_, stack_[top_]) != 0;
                if (truth == (token == TK_OR) && n->Attached != nullptr) {
                    SetNumber(stack_[top_], truth ? 1 : 0);
                    n = static_cast<const ExprNode *>(n->Attached);
                } else {
                    top_--;
                }
            } else {
                SetNumber(stack_[top_], OperandValue(ctx_, stack_[top_]) != 0 ? 1 : 0);
            }
            break;
        case TK_QUESTION_MARK:
            if (n->ValueKind == kValueConditionalJump && HaveTop()) {
                bool truth = OperandValue(ctx_, stack_[top_]) != 0;
                top_--;
                if (!truth && n->Attached != nullptr) {
                    n = static_cast<const ExprNode *>(n->Attached);
                }
            }
            break;
        case TK_COLON:
            if (n->ValueKind == kValueConditionalJump && n->Attached != nullptr) {
                n = static_cast<const ExprNode *>(n->Attached);
            }
            break;
        case TK_STAR_REF:
            if (HaveTop()) {
                Dereference(n);
            }
            break;
        case TK_BITAND_ADDRESS:
            if (HaveTop()) {
                AddressOf();
            }
            break;
        case TK_DOT:
        case TK_POINTER:
            Member(token);
            break;
        case TK_FUNCTION_CALL:
            n = Call(n);
            break;
        case 0:
        case TK_FUNCTION_ARGUMENT:
            // An argument list that no named call took: a call through the
            // value before it.
            if (n->ValueKind == kValueArguments) {
                CallThrough(n);
            }
            break;
        default:
            // TYPE_CAST, UNARYPLUS, FUNCTION_ARGUMENT, sizeof, markers: no operand
            // is popped or pushed.
            break;
        }
    }
    if (running && ctx_->ErrorCount != 0) {
        return 0;
    }
    if (top_ < 0) {
        std::memset(out, 0, sizeof *out);
        return -1;
    }
    *out = stack_[top_];
    if (out->kind == TK_IDENTIFIER && out->var != nullptr) {
        int32_t value = OperandValue(ctx_, *out);
        out->valueType = out->mode == 2 ? BaseToken(out->var) : 4;
        out->valueSize = out->mode == 2 ? BaseSize(out->var) : 4;
        out->value = value;
        out->kind = TK_NUMBER;
        out->fromReference = 1;
        if (running && ctx_->ErrorCount != 0) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

int RUN_EvaluateOperand(ScriptContext *ctx, const ExprNode *first, Operand *out)
{
    Walk walk(ctx);
    return walk.Run(first, out);
}

int RUN_Evaluate(ScriptContext *ctx, ExprNode *first, ExprNode *result)
{
    Operand out;
    int r = RUN_EvaluateOperand(ctx, first, &out);
    std::memset(result, 0, sizeof *result);
    if (r != 1) {
        return r;
    }
    result->Token = out.kind;
    result->ValueType = out.valueType;
    result->ValueSize = out.valueSize > 4 ? 4 : out.valueSize;
    std::memcpy(result->Value, &out.value, 4);
    result->Name = out.text;
    result->RefMode = out.mode;
    result->Variable.At = out.var;
    result->Variable.Index = out.var != nullptr ? out.var->Index : -1;
    result->Address = out.address;
    result->Line = out.node != nullptr ? out.node->Line : 0;
    return 1;
}

// ---- Compact forms ----
//
// The operand records make every node cost a copy of a 56-byte entry and a
// checked, sized storage access. Most statements of a loop are plainer than
// that: `i < n`, `s = s + i`, `i++`. Such a list is compiled once into a
// few instructions whose operands name the variable or the number directly;
// only intermediate values go through a stack of plain int32 values. A
// reference is read when its operator runs, as the operand walk reads it, so
// both give the same results. The first node of a list records in its
// Counter2 field whether it has a compact form (its number + 1) or cannot
// have one (-1); 0 means not looked at yet. Only what the operand walk would
// compute the same way is taken: anything else keeps the walk.

namespace {

enum FastCode : uint8_t {
    kFastBinary,    // sub: the operator token
    kFastCompare,   // sub: the comparison token
    kFastAssign,    // a := b
    kFastCompound,  // a := a sub b
    kFastStep,      // sub: the increment token
    kFastUnary,     // sub: UNARYMINUS, TILDA or NOT
    kFastStore,     // dst := a sub b (an operator and the assignment of its value)
};

enum SrcKind : uint8_t {
    kSrcStack,   // popped from the value stack
    kSrcConst,   // imm
    kSrcStatic,  // the 4 bytes at host
    kSrcFrame,   // the frame slot FrameIndex - imm
};

struct Src {
    SrcKind kind;
    int32_t imm;
    uint8_t *host;
};

struct FastInstr {
    FastCode code;
    int32_t sub;
    Src a;
    Src b;
    Src dst;
    int32_t line;
};

}  // namespace

// Runs a form: true with its value, false after a run-time error.
using FastFn = bool (*)(ScriptContext *ctx, const FastForm &form, int32_t *value);

struct FastForm {
    std::vector<FastInstr> code;
    Src result;
    FastFn run;  // a routine made for the form's shape, or the general one
};

namespace {

struct FastForms {
    std::deque<FastForm> forms;  // a form stays where it is while others are added
};

thread_local FastForms *t_forms = nullptr;

// A plain 32-bit integer variable as an operand.
bool PlainIntVariable(const ScriptContext *ctx, const ExprNode *n, Src *src)
{
    const VariableRecord *var = n->Variable.At;
    if (var == nullptr || n->ValueKind == kValueMember || n->Subscript.At != nullptr || n->DerefCount != 0 ||
        var->DimensionCount != 0 || var->PointerLevel != 0 || var->Member != 0) {
        return false;
    }
    switch (var->TypeToken) {
    case TK_int: case TK_long: case TK_INT32: case TK_UINT32:
        break;
    default:
        return false;
    }
    if (var->OnFrame) {
        // Frame offsets of a function are the same in every call.
        *src = {kSrcFrame, var->FrameOffset, nullptr};
        return true;
    }
    // Static storage stays where it is for the whole run.
    uint8_t *host = ScriptBytes(&ctx->Memory, var->Address, 4);
    if (host == nullptr) {
        return false;
    }
    *src = {kSrcStatic, 0, host};
    return true;
}

bool CompareToken(int32_t t)
{
    return t == TK_LT || t == TK_GT || t == TK_NE || t == TK_LE || t == TK_GE || t == TK_EQ;
}

bool IsFastBinary(int32_t t)
{
    switch (t) {
    case TK_PLUS: case TK_MINUS: case TK_STAR: case TK_SLASH: case TK_DIV: case TK_BITAND: case TK_BITOR:
    case TK_HAT: case TK_XOR: case TK_LEFTSHIFT: case TK_RIGHTSHIFT:
        return true;
    default:
        return false;
    }
}

int32_t CompoundOperator(int32_t t)
{
    switch (t) {
    case TK_PLUS_EQ: return TK_PLUS;
    case TK_MINUS_EQ: return TK_MINUS;
    case TK_STAR_EQ: return TK_STAR;
    case TK_SLASH_EQ: return TK_SLASH;
    case TK_DIV_EQ: return TK_DIV;
    case TK_HAT_EQ: return TK_HAT;
    case TK_BITOR_EQ: return TK_BITOR;
    case TK_BITAND_EQ: return TK_BITAND;
    case TK_LEFTSHIFT_EQ: return TK_LEFTSHIFT;
    case TK_RIGHTSHIFT_EQ: return TK_RIGHTSHIFT;
    default: return 0;
    }
}

bool IsVariable(const Src &s) { return s.kind == kSrcStatic || s.kind == kSrcFrame; }

// Compiles a list; false when it holds anything the compact form leaves to
// the operand walk.
bool CompileFast(const ScriptContext *ctx, const ExprNode *first, FastForm *form)
{
    // What the walk's stack would hold at each level.
    Src sim[kOperandStackSize];
    int top = -1;
    const Src temp{kSrcStack, 0, nullptr};
    for (const ExprNode *n = first; n != nullptr; n = n->NextNode.At) {
        int32_t t = n->Token;
        FastInstr in{kFastBinary, t, temp, temp, temp, n->Line};
        if (t == TK_IDENTIFIER || t == TK_NUMBER || t == TK_HEXNUMBER) {
            if (top + 1 >= kOperandStackSize) {
                return false;
            }
            Src src{kSrcConst, 0, nullptr};
            if (t == TK_IDENTIFIER) {
                if (!PlainIntVariable(ctx, n, &src)) {
                    return false;
                }
            } else {
                std::memcpy(&src.imm, n->Value, 4);
            }
            sim[++top] = src;
            continue;
        }
        if (t == TK_UNARYPLUS || t == TK_TYPE_CAST) {
            continue;
        }
        if (IsFastBinary(t) || CompareToken(t) || t == TK_ASSIGN || CompoundOperator(t) != 0) {
            if (top < 1) {
                return false;
            }
            in.a = sim[top - 1];
            in.b = sim[top];
            top--;
            if (t == TK_ASSIGN || CompoundOperator(t) != 0) {
                if (!IsVariable(in.a)) {
                    return false;
                }
                if (t == TK_ASSIGN && in.b.kind == kSrcStack && !form->code.empty() &&
                    form->code.back().code == kFastBinary) {
                    // x = y op z in one step: the operator's value goes straight
                    // to the target (it was the top of the stack).
                    form->code.back().code = kFastStore;
                    form->code.back().dst = in.a;
                    sim[top] = in.a;
                    continue;
                }
                in.code = t == TK_ASSIGN ? kFastAssign : kFastCompound;
                in.sub = CompoundOperator(t);
                sim[top] = in.a;  // the target stays, a reference
            } else {
                in.code = CompareToken(t) ? kFastCompare : kFastBinary;
                sim[top] = temp;
            }
        } else if (t == TK_PLUS_PLUS || t == TK_MINUS_MINUS || t == TK_POST_PLUS_PLUS || t == TK_POST_MINUS_MINUS) {
            if (top < 0 || !IsVariable(sim[top])) {
                return false;
            }
            in.code = kFastStep;
            in.a = sim[top];
            in.b = {kSrcConst, 0, nullptr};
            // The postfix forms leave the old value.
            if (t == TK_POST_PLUS_PLUS || t == TK_POST_MINUS_MINUS) {
                sim[top] = temp;
            }
        } else if (t == TK_UNARYMINUS || t == TK_TILDA || t == TK_NOT) {
            if (top < 0) {
                return false;
            }
            in.code = kFastUnary;
            in.a = sim[top];
            in.b = {kSrcConst, 0, nullptr};
            sim[top] = temp;
        } else {
            return false;
        }
        form->code.push_back(in);
    }
    if (top < 0) {
        return false;
    }
    form->result = sim[top];
    return true;
}

class FastRun {
public:
    FastRun(ScriptContext *ctx) : ctx_(ctx) {}

    // The bytes of a variable operand; null after reporting.
    uint8_t *At(const Src &s, int32_t line)
    {
        if (s.kind == kSrcStatic) {
            return s.host;
        }
        int32_t slot = ctx_->FrameIndex - s.imm;
        if (slot < 0 || slot >= kDataStackSlots) {
            RunError(ctx_, line, "Invalid memory access.");
            return nullptr;
        }
        return ctx_->Memory.Base + ScriptStackBase(&ctx_->Memory) + 4u * static_cast<uint32_t>(slot);
    }

    bool Fetch(const Src &s, int32_t line, uint32_t *v)
    {
        switch (s.kind) {
        case kSrcStack:
            *v = static_cast<uint32_t>(values_[top_--]);
            return true;
        case kSrcConst:
            *v = static_cast<uint32_t>(s.imm);
            return true;
        default: {
            uint8_t *p = At(s, line);
            if (p == nullptr) {
                return false;
            }
            std::memcpy(v, p, 4);
            return true;
        }
        }
    }

    bool Run(const FastForm &form, int32_t *value);

private:
    void PushValue(uint32_t v) { values_[++top_] = static_cast<int32_t>(v); }

    ScriptContext *ctx_;
    int32_t values_[kOperandStackSize];
    int top_ = -1;
};

uint32_t Arithmetic(int32_t op, uint32_t a, uint32_t b)
{
    switch (op) {
    case TK_PLUS: return a + b;
    case TK_MINUS: return a - b;
    case TK_STAR: return a * b;
    case TK_SLASH:
    case TK_DIV: return a / b;
    case TK_BITAND: return a & b;
    case TK_BITOR: return a | b;
    case TK_LEFTSHIFT: return a << (b % 32);
    case TK_RIGHTSHIFT: return a >> (b % 32);
    default: return a ^ b;
    }
}

bool FastRun::Run(const FastForm &form, int32_t *value)
{
    for (const FastInstr &in : form.code) {
        uint32_t a = 0;
        uint32_t b = 0;
        switch (in.code) {
        case kFastBinary:
        case kFastCompare:
        case kFastCompound:
        case kFastStore:
            // The right operand is the upper one on the stack.
            if (!Fetch(in.b, in.line, &b) || !Fetch(in.a, in.line, &a)) {
                return false;
            }
            if ((in.sub == TK_SLASH || in.sub == TK_DIV) && b == 0) {
                RunError(ctx_, in.line, "Division by zero.");
                return false;
            }
            if (in.code == kFastCompare) {
                bool r = false;
                switch (in.sub) {
                case TK_LT: r = a < b; break;
                case TK_GT: r = a > b; break;
                case TK_NE: r = a != b; break;
                case TK_LE: r = a <= b; break;
                case TK_GE: r = a >= b; break;
                default: r = a == b; break;
                }
                PushValue(r ? 1u : 0u);
            } else if (in.code == kFastBinary) {
                PushValue(Arithmetic(in.sub, a, b));
            } else {
                uint32_t r = Arithmetic(in.sub, a, b);
                uint8_t *p = At(in.code == kFastStore ? in.dst : in.a, in.line);
                if (p == nullptr) {
                    return false;
                }
                std::memcpy(p, &r, 4);
            }
            break;
        case kFastAssign: {
            if (!Fetch(in.b, in.line, &b)) {
                return false;
            }
            uint8_t *p = At(in.a, in.line);
            if (p == nullptr) {
                return false;
            }
            std::memcpy(p, &b, 4);
            break;
        }
        case kFastStep: {
            uint8_t *p = At(in.a, in.line);
            if (p == nullptr) {
                return false;
            }
            std::memcpy(&a, p, 4);
            bool up = in.sub == TK_PLUS_PLUS || in.sub == TK_POST_PLUS_PLUS;
            b = up ? a + 1u : a - 1u;
            std::memcpy(p, &b, 4);
            if (in.sub == TK_POST_PLUS_PLUS || in.sub == TK_POST_MINUS_MINUS) {
                PushValue(a);
            }
            break;
        }
        case kFastUnary:
            if (!Fetch(in.a, in.line, &a)) {
                return false;
            }
            PushValue(in.sub == TK_UNARYMINUS ? 0u - a : in.sub == TK_TILDA ? ~a : (a == 0 ? 1u : 0u));
            break;
        }
    }
    uint32_t v = 0;
    if (!Fetch(form.result, 0, &v)) {
        return false;
    }
    *value = static_cast<int32_t>(v);
    return true;
}

bool RunGeneral(ScriptContext *ctx, const FastForm &form, int32_t *value)
{
    FastRun run(ctx);
    return run.Run(form, value);
}

// Routines for the forms of one instruction whose operands are variables or
// numbers (`i < n`, `s = s + i`, `i++`): the operand kinds are fixed per
// routine, so nothing is decided per operand while they run.
template <SrcKind K>
inline uint8_t *Place(ScriptContext *ctx, const Src &s, int32_t line)
{
    if constexpr (K == kSrcStatic) {
        return s.host;
    } else {
        // The data stack fills the top of script memory (checked when main
        // starts).
        uint32_t slot = static_cast<uint32_t>(ctx->FrameIndex - s.imm);
        if (slot >= static_cast<uint32_t>(kDataStackSlots)) {
            RunError(ctx, line, "Invalid memory access.");
            return nullptr;
        }
        return ctx->Memory.Base + ctx->Memory.Capacity - 4u * static_cast<uint32_t>(kDataStackSlots - slot);
    }
}

template <SrcKind K>
inline bool Load(ScriptContext *ctx, const Src &s, int32_t line, uint32_t *v)
{
    if constexpr (K == kSrcConst) {
        *v = static_cast<uint32_t>(s.imm);
        return true;
    } else {
        uint8_t *p = Place<K>(ctx, s, line);
        if (p == nullptr) {
            return false;
        }
        std::memcpy(v, p, 4);
        return true;
    }
}

bool Compared(int32_t op, uint32_t a, uint32_t b)
{
    switch (op) {
    case TK_LT: return a < b;
    case TK_GT: return a > b;
    case TK_NE: return a != b;
    case TK_LE: return a <= b;
    case TK_GE: return a >= b;
    default: return a == b;
    }
}

template <SrcKind A, SrcKind B>
bool RunCompare(ScriptContext *ctx, const FastForm &form, int32_t *value)
{
    const FastInstr &in = form.code[0];
    uint32_t a, b;
    if (!Load<B>(ctx, in.b, in.line, &b) || !Load<A>(ctx, in.a, in.line, &a)) {
        return false;
    }
    *value = Compared(in.sub, a, b) ? 1 : 0;
    return true;
}

template <SrcKind D, SrcKind A, SrcKind B>
bool RunStore(ScriptContext *ctx, const FastForm &form, int32_t *value)
{
    const FastInstr &in = form.code[0];
    uint32_t a, b;
    if (!Load<B>(ctx, in.b, in.line, &b) || !Load<A>(ctx, in.a, in.line, &a)) {
        return false;
    }
    if ((in.sub == TK_SLASH || in.sub == TK_DIV) && b == 0) {
        RunError(ctx, in.line, "Division by zero.");
        return false;
    }
    uint32_t r = Arithmetic(in.sub, a, b);
    uint8_t *p = Place<D>(ctx, in.dst, in.line);
    if (p == nullptr) {
        return false;
    }
    std::memcpy(p, &r, 4);
    *value = static_cast<int32_t>(r);
    return true;
}

template <SrcKind A>
bool RunStep(ScriptContext *ctx, const FastForm &form, int32_t *value)
{
    const FastInstr &in = form.code[0];
    uint8_t *p = Place<A>(ctx, in.a, in.line);
    if (p == nullptr) {
        return false;
    }
    uint32_t old;
    std::memcpy(&old, p, 4);
    bool up = in.sub == TK_PLUS_PLUS || in.sub == TK_POST_PLUS_PLUS;
    uint32_t now = up ? old + 1u : old - 1u;
    std::memcpy(p, &now, 4);
    bool post = in.sub == TK_POST_PLUS_PLUS || in.sub == TK_POST_MINUS_MINUS;
    *value = static_cast<int32_t>(post ? old : now);
    return true;
}

template <SrcKind A>
FastFn CompareFor(SrcKind b)
{
    switch (b) {
    case kSrcConst: return RunCompare<A, kSrcConst>;
    case kSrcStatic: return RunCompare<A, kSrcStatic>;
    default: return RunCompare<A, kSrcFrame>;
    }
}

template <SrcKind D, SrcKind A>
FastFn StoreFor(SrcKind b)
{
    switch (b) {
    case kSrcConst: return RunStore<D, A, kSrcConst>;
    case kSrcStatic: return RunStore<D, A, kSrcStatic>;
    default: return RunStore<D, A, kSrcFrame>;
    }
}

template <SrcKind D>
FastFn StoreFor(SrcKind a, SrcKind b)
{
    switch (a) {
    case kSrcConst: return StoreFor<D, kSrcConst>(b);
    case kSrcStatic: return StoreFor<D, kSrcStatic>(b);
    default: return StoreFor<D, kSrcFrame>(b);
    }
}

// The routine for a form's shape.
FastFn ChooseRun(const FastForm &form)
{
    if (form.code.size() != 1) {
        return RunGeneral;
    }
    const FastInstr &in = form.code[0];
    if (in.a.kind == kSrcStack || in.b.kind == kSrcStack) {
        return RunGeneral;
    }
    switch (in.code) {
    case kFastCompare:
        switch (in.a.kind) {
        case kSrcConst: return CompareFor<kSrcConst>(in.b.kind);
        case kSrcStatic: return CompareFor<kSrcStatic>(in.b.kind);
        default: return CompareFor<kSrcFrame>(in.b.kind);
        }
    case kFastStore:
        return in.dst.kind == kSrcStatic ? StoreFor<kSrcStatic>(in.a.kind, in.b.kind)
                                         : StoreFor<kSrcFrame>(in.a.kind, in.b.kind);
    case kFastStep:
        return in.a.kind == kSrcStatic ? RunStep<kSrcStatic> : RunStep<kSrcFrame>;
    default:
        return RunGeneral;
    }
}

}  // namespace

void RUN_BeginFastForms()
{
    delete t_forms;
    // Without room for the store every list keeps the operand walk.
    t_forms = new (std::nothrow) FastForms();
}

void RUN_EndFastForms()
{
    delete t_forms;
    t_forms = nullptr;
}

const FastForm *RUN_FastForm(ScriptContext *ctx, const ExprNode *first)
{
    if (first == nullptr || t_forms == nullptr || ctx->RunState != 1) {
        return nullptr;
    }
    ExprNode *head = const_cast<ExprNode *>(first);
    if (head->Counter2 == 0) {
        head->Counter2 = -1;
        // A compact form is only a faster road: running out of memory while
        // making one leaves the list to the operand walk.
        try {
            FastForm form;
            if (CompileFast(ctx, first, &form)) {
                form.run = ChooseRun(form);
                t_forms->forms.push_back(std::move(form));
                head->Counter2 = static_cast<int32_t>(t_forms->forms.size());
            }
        } catch (const std::bad_alloc &) {
            head->Counter2 = -1;
        }
    }
    return head->Counter2 > 0 ? &t_forms->forms[static_cast<size_t>(head->Counter2 - 1)] : nullptr;
}

int RUN_RunFastForm(ScriptContext *ctx, const FastForm *form, int32_t *value)
{
    if (ctx->ErrorCount != 0) {
        return 0;
    }
    return form->run(ctx, *form, value) ? 1 : 0;
}

namespace {

// A form of one instruction with its operands fixed to host bytes: inside a
// loop that makes no call the frame does not move, so the variables' places
// are worked out (and checked) once, before the first pass. The form's kind
// and operator become one code, and a number operand is read from the bound
// form itself, so a pass decides nothing but that code.
enum BoundOp : uint8_t {
    kBoundLt, kBoundGt, kBoundNe, kBoundLe, kBoundGe, kBoundEq,
    kBoundAdd, kBoundSub, kBoundMul, kBoundDiv, kBoundAnd, kBoundOr, kBoundShl, kBoundShr, kBoundXor,
    kBoundUp, kBoundDown,
};

struct Bound {
    BoundOp op;
    const uint8_t *a;  // the 4 bytes of the left operand (ai for a number)
    const uint8_t *b;  // the 4 bytes of the right operand (bi for a number)
    uint8_t *dst;      // the target of a store or step
    uint32_t ai;
    uint32_t bi;
    int32_t line;
};

bool BoundOperator(int32_t token, BoundOp *op)
{
    switch (token) {
    case TK_LT: *op = kBoundLt; return true;
    case TK_GT: *op = kBoundGt; return true;
    case TK_NE: *op = kBoundNe; return true;
    case TK_LE: *op = kBoundLe; return true;
    case TK_GE: *op = kBoundGe; return true;
    case TK_EQ: *op = kBoundEq; return true;
    case TK_PLUS: *op = kBoundAdd; return true;
    case TK_MINUS: *op = kBoundSub; return true;
    case TK_STAR: *op = kBoundMul; return true;
    case TK_SLASH: case TK_DIV: *op = kBoundDiv; return true;
    case TK_BITAND: *op = kBoundAnd; return true;
    case TK_BITOR: *op = kBoundOr; return true;
    case TK_LEFTSHIFT: *op = kBoundShl; return true;
    case TK_RIGHTSHIFT: *op = kBoundShr; return true;
    case TK_HAT: case TK_XOR: *op = kBoundXor; return true;
    case TK_PLUS_PLUS: case TK_POST_PLUS_PLUS: *op = kBoundUp; return true;
    case TK_MINUS_MINUS: case TK_POST_MINUS_MINUS: *op = kBoundDown; return true;
    default: return false;
    }
}

// The bytes of an operand; a number's are those of *imm, which holds it.
bool BindSrc(ScriptContext *ctx, const Src &s, int32_t line, const uint8_t **p, uint32_t *imm)
{
    *imm = 0;
    switch (s.kind) {
    case kSrcConst:
        *imm = static_cast<uint32_t>(s.imm);
        *p = reinterpret_cast<const uint8_t *>(imm);
        return true;
    case kSrcStatic:
        *p = Place<kSrcStatic>(ctx, s, line);
        return *p != nullptr;
    case kSrcFrame:
        *p = Place<kSrcFrame>(ctx, s, line);
        return *p != nullptr;
    default:
        return false;
    }
}

// Binds a form in place (out points into itself afterwards, so it is not
// copied); false when the form has no bound shape.
bool Bind(ScriptContext *ctx, const FastForm &form, Bound *out)
{
    if (form.code.size() != 1) {
        return false;
    }
    const FastInstr &in = form.code[0];
    if (in.a.kind == kSrcStack || in.b.kind == kSrcStack || !BoundOperator(in.sub, &out->op)) {
        return false;
    }
    out->line = in.line;
    out->dst = nullptr;
    switch (in.code) {
    case kFastCompare:
        return out->op <= kBoundEq && BindSrc(ctx, in.a, in.line, &out->a, &out->ai) &&
               BindSrc(ctx, in.b, in.line, &out->b, &out->bi);
    case kFastStore:
        if (out->op < kBoundAdd || out->op > kBoundXor || !BindSrc(ctx, in.a, in.line, &out->a, &out->ai) ||
            !BindSrc(ctx, in.b, in.line, &out->b, &out->bi)) {
            return false;
        }
        out->dst = in.dst.kind == kSrcStatic ? Place<kSrcStatic>(ctx, in.dst, in.line)
                                             : Place<kSrcFrame>(ctx, in.dst, in.line);
        return out->dst != nullptr;
    case kFastStep:
        if (out->op < kBoundUp || in.a.kind == kSrcConst || !BindSrc(ctx, in.a, in.line, &out->a, &out->ai)) {
            return false;
        }
        out->dst = const_cast<uint8_t *>(out->a);
        out->b = out->a;
        return true;
    default:
        return false;
    }
}

inline uint32_t Get(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Runs a bound form; false after a run-time error.
inline bool Exec(ScriptContext *ctx, const Bound &f, uint32_t *value)
{
    uint32_t a = Get(f.a);
    uint32_t b = Get(f.b);
    uint32_t r = 0;
    switch (f.op) {
    case kBoundLt: *value = a < b ? 1u : 0u; return true;
    case kBoundGt: *value = a > b ? 1u : 0u; return true;
    case kBoundNe: *value = a != b ? 1u : 0u; return true;
    case kBoundLe: *value = a <= b ? 1u : 0u; return true;
    case kBoundGe: *value = a >= b ? 1u : 0u; return true;
    case kBoundEq: *value = a == b ? 1u : 0u; return true;
    case kBoundAdd: r = a + b; break;
    case kBoundSub: r = a - b; break;
    case kBoundMul: r = a * b; break;
    case kBoundDiv:
        if (b == 0) {
            RunError(ctx, f.line, "Division by zero.");
            return false;
        }
        r = a / b;
        break;
    case kBoundAnd: r = a & b; break;
    case kBoundOr: r = a | b; break;
    case kBoundShl: r = a << (b % 32); break;
    case kBoundShr: r = a >> (b % 32); break;
    case kBoundXor: r = a ^ b; break;
    case kBoundUp: r = a + 1u; break;
    case kBoundDown: r = a - 1u; break;
    }
    std::memcpy(f.dst, &r, 4);
    *value = r;
    return true;
}

}  // namespace

int RUN_RunFastLoop(ScriptContext *ctx, const FastForm *condition, const FastForm *body, const FastForm *step,
                    int32_t line)
{
    if (ctx->ErrorCount != 0) {
        return 0;
    }
    Bound c, b, s;
    int errors = ctx->ErrorCount;
    if (Bind(ctx, *condition, &c) && Bind(ctx, *body, &b) && Bind(ctx, *step, &s)) {
        uint32_t v = 0;
        for (;;) {
            Exec(ctx, c, &v);
            if (v == 0) {
                return 1;
            }
            if (!RUN_Step(ctx, line) || !Exec(ctx, b, &v) || !Exec(ctx, s, &v)) {
                return 0;
            }
        }
    }
    if (ctx->ErrorCount != errors) {
        return 0;
    }
    int32_t v = 0;
    for (;;) {
        if (!condition->run(ctx, *condition, &v)) {
            return 0;
        }
        if (v == 0) {
            return 1;
        }
        if (!RUN_Step(ctx, line) || !body->run(ctx, *body, &v) || !step->run(ctx, *step, &v)) {
            return 0;
        }
    }
}

int RUN_EvaluateValue(ScriptContext *ctx, const ExprNode *first, int32_t *value)
{
    *value = 0;
    if (first == nullptr) {
        return -1;
    }
    const FastForm *form = RUN_FastForm(ctx, first);
    if (form != nullptr) {
        return RUN_RunFastForm(ctx, form, value);
    }
    Operand result;
    int r = RUN_EvaluateOperand(ctx, first, &result);
    if (r == 1) {
        *value = OperandValue(ctx, result);
    }
    return ctx->ErrorCount != 0 && ctx->RunState == 1 ? 0 : r;
}
