// Byte sizes of DROX types and the storage a variable gets for its initial
// value.
#include <cstring>

#include "script/script_compiler.h"
#include "script/script_records.h"

int32_t TypeSize(int32_t type_token)
{
    switch (type_token) {
    case TK_char:
    case TK_INT8:
    case TK_UINT8:
    case TK_UCHAR:
        return 1;
    case TK_INT16:
    case TK_UINT16:
        return 2;
    case TK_INT32:
    case TK_UINT32:
    case TK_float:
    case TK_long:
    case TK_int:
        return 4;
    case TK_INT64:
    case TK_UINT64:
    case TK_double:
        return 8;
    case TK_longdouble:
        return 10;
    case TK_INT128:
    case TK_UINT128:
        return 16;
    case TK_INT256:
    case TK_UINT256:
        return 32;
    default:
        return 0;
    }
}

int32_t TypeClassOfToken(int32_t type_token)
{
    if ((type_token >= TK_INT16 && type_token <= TK_char) || type_token == TK_long || type_token == TK_int ||
        type_token == TK_void || type_token == TK_INT128 || type_token == TK_UINT128 ||
        (type_token >= TK_INT8 && type_token <= TK_UINT256) || type_token == TK_UCHAR)
        return 1;
    if (type_token == TK_union || type_token == TK_struct || type_token == TK_class)
        return 2;
    if (type_token == TK_IDENTIFIER)
        return 3;
    if (type_token == TK_enum)
        return 4;
    return 0;
}

int32_t ElementSize(const VariableRecord *var)
{
    // A function pointer has the pointer level inside its parentheses as well:
    // it holds a 4-byte function address whatever its return type.
    if (var->PointerLevel != 0 || (var->Flags & kVarFunctionPointer) != 0)
        return 4;
    switch (var->TypeToken) {
    case TK_IDENTIFIER:
        if (var->Typedef.At)
            return TypedefSize(var->Typedef.At);
        if (var->Struct.At)
            return StructSize(var->Struct.At);
        return 0;
    case TK_union:
    case TK_struct:
    case TK_class:
        return var->Struct.At ? StructSize(var->Struct.At) : 0;
    case TK_enum:
        // An enum-typed variable holds a 32-bit value (as its storage does).
        return 4;
    case TK_dollar:
        // A `$` variable holds a 32-bit value, which the script may assign.
        return 4;
    default:
        return TypeSize(var->TypeToken);
    }
}

// The product of dimensions from the given one on, or -1 when it does not fit
// 32 bits (a script's memory is far smaller).
static int64_t DimensionProduct(const VariableRecord *var, int32_t from)
{
    int64_t product = 1;
    for (int32_t i = from; i < var->DimensionCount && i < kMaxDimensions; ++i) {
        int32_t d = var->Dimensions[i];
        if (d < 0)
            return -1;
        product *= d;
        if (product > INT32_MAX)
            return -1;
    }
    return product;
}

static int32_t ClampedProduct(int64_t element, int64_t product)
{
    if (product < 0)
        return 0;
    int64_t total = element * product;
    return total > INT32_MAX ? 0 : static_cast<int32_t>(total);
}

int32_t TotalSize(const VariableRecord *var)
{
    if (var->OpenSize)
        return 0;
    return ClampedProduct(ElementSize(var), DimensionProduct(var, 0));
}

int32_t StrideSize(int32_t level, const VariableRecord *var)
{
    if (var->OpenSize)
        return 0;
    return ClampedProduct(ElementSize(var), DimensionProduct(var, level + 1));
}

int32_t StorageSize(const VariableRecord *var)
{
    return var->DimensionCount > 0 ? TotalSize(var) : ElementSize(var);
}

int32_t RUN_VariableSize(ScriptContext *ctx, const VariableRecord *var)
{
    int32_t size = StorageSize(var);
    if (var->DimensionCount > 0 && size == 0) {
        ERR_Error(ctx, 0, "Cannot calculate the size of unsize array.");
        return 0;
    }
    return size;
}

int32_t StructSize(StructRecord *st)
{
    if (st == nullptr)
        return 0;
    // The parts inherited from the bases come first, in base-list order, so
    // that an object has room for every member reached through it.
    int64_t size = 0;
    for (BaseClassEntry *b = st->Bases; b; b = b->Next) {
        if (b->Base && b->Base != st)
            size += StructSize(b->Base);
    }
    for (VariableRecord *m = st->Members.Variables.First; m; m = m->Next) {
        // The member "this" names the object itself and takes no room.
        if (m->TypeToken == TK_this)
            continue;
        m->MemberOffset = static_cast<int32_t>(size);
        // A member of the struct's own type (only possible through a pointer,
        // which has size 4) cannot recurse here.
        if (m->PointerLevel == 0 && m->Struct.At == st)
            continue;
        size += StorageSize(m);
        if (size > INT32_MAX)
            size = INT32_MAX;
    }
    st->Size = static_cast<int32_t>(size);
    return st->Size;
}

int32_t TypedefSize(const TypedefRecord *td)
{
    // A chain of typedefs is finite (each names an earlier one), but a
    // damaged chain must not loop: stop after the pool's capacity.
    for (int hops = 0; td && hops < kTypedefCapacity; ++hops) {
        switch (td->TargetKind) {
        case kTypedefBasic:
            return TypeSize(td->TypeToken);
        case kTypedefStruct:
        case kTypedefClass:
        case kTypedefUnion:
            return StructSize(td->Struct.At);
        case kTypedefTypedef:
            td = td->Typedef.At;
            continue;
        case kTypedefEnum:
            return 4;
        default:
            return 0;
        }
    }
    return 0;
}

// ---- Initial values ----

namespace {

// Evaluates every expression element of a list (nested lists element by
// element) and folds its value into the element's first node.
int EvaluateList(ScriptContext *ctx, InitializerList *list)
{
    for (InitializerRecord *e = list->First; e; e = e->Next) {
        if (e->Kind == kInitNested) {
            if (!EvaluateList(ctx, &e->Nested))
                return 0;
            continue;
        }
        ExprNode *first = e->Expression;
        if (first == nullptr)
            return 0;
        ExprNode result{};
        if (RUN_Evaluate(ctx, first, &result) != 1)
            return 0;
        if (result.Token == TK_STRING) {
            // A string keeps its text: the node's name is the literal.
            first->Token = TK_STRING;
            continue;
        }
        first->ValueType = result.ValueType;
        first->ValueSize = result.ValueSize;
        std::memcpy(first->Value, result.Value, sizeof first->Value);
        first->Token = result.Token;
    }
    return 1;
}

bool TakesInitialStorage(int32_t type_token)
{
    switch (type_token) {
    case TK_INT16:
    case TK_UINT16:
    case TK_INT32:
    case TK_UINT32:
    case TK_INT64:
    case TK_UINT64:
    case TK_char:
    case TK_long:
    case TK_int:
    case TK_INT128:
    case TK_UINT128:
    case TK_INT8:
    case TK_UINT8:
    case TK_INT4:
    case TK_UINT4:
    case TK_INT256:
    case TK_UINT256:
    case TK_UCHAR:
    case TK_dollar:
        return true;
    default:
        return false;
    }
}

bool IsNumberToken(int32_t token)
{
    return token == TK_NUMBER || token == TK_HEXNUMBER || token == TK_REAL_NUMBER;
}

// Writes a folded value into size bytes: the value converted to the target's
// width (little-endian, sign- or zero-extended from its 32 bits).
void StoreValue(uint8_t *dst, int32_t size, const ExprNode *value)
{
    uint32_t v = 0;
    std::memcpy(&v, value->Value, sizeof v);
    if (value->ValueSize == 1)
        v &= 0xFFu;
    else if (value->ValueSize == 2)
        v &= 0xFFFFu;
    std::memset(dst, 0, static_cast<size_t>(size));
    uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
    std::memcpy(dst, bytes, static_cast<size_t>(size < 4 ? size : 4));
}

// A copy of a string's text in new static storage, two bytes longer than
// the text and zero-terminated.
ScriptAddr CopyTextToStorage(ScriptContext *ctx, const char *text, uint32_t *size)
{
    const char *t = text ? text : "";
    uint32_t len = static_cast<uint32_t>(std::strlen(t));
    ScriptAddr at = SYM_AllocStorage(ctx, len + 2, true);
    if (at == 0)
        return 0;
    std::memcpy(SYM_StorageBytes(ctx, at, len + 2), t, len);
    *size = len + 2;
    return at;
}

// Copies the elements of a list into an array's storage: element i of level
// `level` starts at base + i x stride of that level.
int FillArray(ScriptContext *ctx, VariableRecord *var, uint8_t *base, int32_t level, const InitializerList *list,
              int32_t element_size)
{
    int32_t dimension = level < var->DimensionCount ? var->Dimensions[level] : 1;
    int32_t stride = level + 1 < var->DimensionCount ? StrideSize(level, var) : element_size;
    if (list->Count > dimension) {
        ERR_Error(ctx, 0, "Too many initializers");
        return 0;
    }
    int32_t i = 0;
    for (const InitializerRecord *e = list->First; e; e = e->Next, ++i) {
        uint8_t *at = base + static_cast<int64_t>(i) * stride;
        if (e->Kind == kInitNested) {
            if (level + 1 >= var->DimensionCount) {
                ERR_Error(ctx, 0, "Too many initializers");
                return 0;
            }
            if (!FillArray(ctx, var, at, level + 1, &e->Nested, element_size))
                return 0;
            continue;
        }
        const ExprNode *value = e->Expression;
        if (value == nullptr)
            continue;
        if (value->Token == TK_STRING && level + 1 < var->DimensionCount && element_size == 1) {
            // A string fills one row of a char array.
            const char *text = value->Name ? value->Name : "";
            size_t len = std::strlen(text);
            size_t room = static_cast<size_t>(stride);
            std::memcpy(at, text, len < room ? len : room);
            continue;
        }
        if (level + 1 < var->DimensionCount) {
            // A scalar where a row is expected fills the row's first element.
            StoreValue(at, element_size, value);
            continue;
        }
        StoreValue(at, element_size, value);
    }
    return 1;
}

} // namespace

int EvaluateInitialisers(ScriptContext *ctx, VariableRecord *var)
{
    return EvaluateList(ctx, &var->Initializers);
}

int InitialStorage(ScriptContext *ctx, VariableRecord *var)
{
    // A function pointer holds a function address whatever its return type.
    if (!TakesInitialStorage(var->TypeToken) && (var->Flags & kVarFunctionPointer) == 0)
        return 0;
    InitializerRecord *first = var->Initializers.First;
    if (first == nullptr)
        return 0;

    if (var->DimensionCount > 0) {
        // The array's elements are in the list of the one kind-6 element; a
        // lone string (char arrays) or expression stands for that list.
        const InitializerList *list = &var->Initializers;
        if (first->Kind == kInitNested)
            list = &first->Nested;
        if (var->OpenSize) {
            // The open first dimension takes the count of the outer list.
            var->Dimensions[0] = list->Count;
            var->OpenSize = 0;
            if (first->Kind != kInitNested && first->Expression && first->Expression->Token == TK_STRING &&
                ElementSize(var) == 1 && var->DimensionCount == 1) {
                const char *text = first->Expression->Name ? first->Expression->Name : "";
                var->Dimensions[0] = static_cast<int32_t>(std::strlen(text)) + 1;
            }
        }
        int32_t total = TotalSize(var);
        int32_t element = ElementSize(var);
        if (total <= 0 || element <= 0) {
            ERR_Error(ctx, 0, "Cannot calculate the size of unsize array.");
            return 0;
        }
        ScriptAddr at = SYM_AllocStorage(ctx, static_cast<uint32_t>(total), true);
        if (at == 0)
            return 0;
        uint8_t *bytes = SYM_StorageBytes(ctx, at, static_cast<uint32_t>(total));
        if (first->Kind != kInitNested && first->Expression && first->Expression->Token == TK_STRING &&
            element == 1 && var->DimensionCount == 1) {
            const char *text = first->Expression->Name ? first->Expression->Name : "";
            size_t len = std::strlen(text);
            if (len > static_cast<size_t>(total)) {
                ERR_Error(ctx, 0, "Too many initializers");
                return 0;
            }
            std::memcpy(bytes, text, len);
        } else if (!FillArray(ctx, var, bytes, 0, list, element)) {
            return 0;
        }
        var->Address = at;
        var->StorageSize = total;
        return 1;
    }

    const ExprNode *value = first->Kind == kInitNested ? (first->Nested.First ? first->Nested.First->Expression
                                                                                : nullptr)
                                                         : first->Expression;
    if (value == nullptr)
        return 0;
    if (value->Token == TK_STRING) {
        uint32_t size = 0;
        ScriptAddr text = CopyTextToStorage(ctx, value->Name, &size);
        if (text == 0)
            return 0;
        if (var->PointerLevel > 0) {
            ScriptAddr slot = SYM_AllocStorage(ctx, 4, true);
            if (slot == 0)
                return 0;
            uint8_t *p = SYM_StorageBytes(ctx, slot, 4);
            for (int i = 0; i < 4; ++i)
                p[i] = static_cast<uint8_t>(text >> (8 * i));
            var->Address = slot;
            var->StorageSize = 4;
        } else {
            var->Address = text;
            var->StorageSize = static_cast<int32_t>(size);
        }
        return 1;
    }
    if (!IsNumberToken(value->Token) && value->Token != 0 && value->ValueSize == 0)
        return 0;
    int32_t size = var->PointerLevel > 0 ? 4 : StorageSize(var);
    if (size < value->ValueSize)
        size = value->ValueSize;
    // A `$` variable has no declared size: it gets a full 32-bit slot, so a
    // later store of a wider value is not cut to the first value's width.
    if (size <= 0 || var->TypeToken == TK_dollar)
        size = size > 4 ? size : 4;
    ScriptAddr at = SYM_AllocStorage(ctx, static_cast<uint32_t>(size), true);
    if (at == 0)
        return 0;
    StoreValue(SYM_StorageBytes(ctx, at, static_cast<uint32_t>(size)), size, value);
    var->Address = at;
    var->StorageSize = size;
    return 1;
}
