// Writing the program image and the listing of a compiled DROX program.
#include "script/program_image.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "script/script_compiler.h"

namespace {

// One record image: fields appended little-endian in their order, the rest
// of the fixed size zero. The address half of a link is written as zero: a
// host address means nothing in the file (links are rebuilt from indexes)
// and would only tell a reader of the file where the engine's heap lies.
class RecordImage {
public:
    explicit RecordImage(int32_t size) : size_(static_cast<size_t>(size)) { std::memset(bytes_, 0, sizeof bytes_); }

    void I8(uint8_t v) { Put(&v, 1); }
    void I16(int32_t v)
    {
        uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8)};
        Put(b, 2);
    }
    void I32(int32_t v)
    {
        uint32_t u = static_cast<uint32_t>(v);
        uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                        static_cast<uint8_t>(u >> 24)};
        Put(b, 4);
    }
    void Addr(const void *) { Skip(8); }
    void Bytes(const void *p, size_t n) { Put(p, n); }
    void Skip(size_t n) { at_ = at_ + n > size_ ? size_ : at_ + n; }
    template <class T>
    void Link(const RecordLink<T> &link)
    {
        I32(link.Index);
        Addr(link.At);
    }
    template <class T>
    void List(const ListHeader<T> &list)
    {
        I32(list.FirstIndex);
        Addr(list.First);
        Addr(list.Last);
    }
    void Scope(const ScopeRecord &s)
    {
        List(s.Variables);
        List(s.Functions);
        List(s.Structs);
        List(s.Enums);
        List(s.Order);
        List(s.Typedefs);
        I8(s.OwnerKind);
        I32(s.OwnerIndex);
        Addr(s.Owner);
    }
    void Type(const TypeDesc &t)
    {
        I32(t.TypeClass);
        I16(t.TypeToken);
        I16(t.PointerLevel);
        Addr(t.TypeName);
        I16(t.TypeNameOffset);
        Link(t.Typedef);
        Link(t.Struct);
        Link(t.Enum);
    }

    const uint8_t *data() const { return bytes_; }
    size_t size() const { return size_; }

private:
    void Put(const void *p, size_t n)
    {
        // Fields past the image's size are dropped (the sizes are fixed).
        size_t room = size_ - at_;
        size_t k = n < room ? n : room;
        std::memcpy(bytes_ + at_, p, k);
        at_ += k;
    }
    uint8_t bytes_[kImageVariableBytes];  // the largest image
    size_t size_;
    size_t at_ = 0;
};

void PutI32(uint8_t *at, int32_t v)
{
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t Count(const ScriptContext *ctx, ScriptPool pool)
{
    return ctx->PoolLast[pool] + 1;
}

void Variable(RecordImage &r, const VariableRecord &v)
{
    r.I32(v.Index);
    r.I32(v.NameOffset);
    r.Addr(v.TypeName);
    r.I16(v.TypeNameOffset);
    r.Addr(v.Name);
    r.I16(v.Storage);
    r.I32(v.PointerLevel);
    r.I32(v.FrameOffset);
    r.I8(v.OnFrame);
    r.I32(v.FunctionPointerLevel);
    r.I32(v.Access);
    r.I8(v.TypeToken);
    r.I8(v.Flags);
    r.I32(v.ParameterCount);
    r.I32(static_cast<int32_t>(v.Address));
    r.I32(v.MemberOffset);
    r.I32(v.StorageSize);
    r.I32(v.Initializers.Count);
    r.I32(v.Initializers.FirstIndex);
    r.Addr(v.Initializers.First);
    r.Addr(v.Initializers.Last);
    r.Link(v.Typedef);
    r.Link(v.Struct);
    r.Addr(v.OwnerClass);
    r.Link(v.Enum);
    r.I16(v.DimensionCount);
    r.I8(v.OpenSize);
    for (int32_t d : v.Dimensions)
        r.I32(d);
    r.Scope(v.Scope);
    r.I32(v.Member);
    r.I32(v.NextIndex);
    r.Addr(v.Next);
}

void Typedef(RecordImage &r, const TypedefRecord &t)
{
    r.I32(t.Index);
    r.Addr(t.Name);
    r.I32(t.NameOffset);
    r.I32(t.TargetKind);
    r.Link(t.Typedef);
    r.Link(t.Struct);
    r.Link(t.Function);
    r.Link(t.Enum);
    r.I16(t.TypeToken);
    r.I16(t.DimensionCount);
    for (int32_t d : t.Dimensions)
        r.I32(d);
    r.Scope(t.Parameters);
    r.I32(t.NextIndex);
    r.Addr(t.Next);
}

void Function(RecordImage &r, const FunctionRecord &f)
{
    r.I32(f.Index);
    r.I32(f.NameOffset);
    r.Addr(f.Name);
    r.I8(f.IsMain);
    r.I8(f.Superseded);
    r.I8(f.Constructor);
    r.I8(f.Destructor);
    r.I8(f.PureVirtual);
    r.I32(f.ParameterCount);
    r.I8(f.Operator);
    r.I8(f.Keyword);
    r.I32(f.Access);
    r.Type(f.Return);
    r.Scope(f.Parameters);
    r.Scope(f.Parameters2);
    r.Link(f.OwnerClass);
    r.Addr(f.Friends);
    r.I32(f.Inline);
    r.I32(f.Virtual);
    r.Addr(f.FirstOverload);
    r.Addr(f.PrevOverload);
    r.Addr(f.NextOverload);
    r.I32(f.Overloaded);
    r.Link(f.Body);
    r.I32(f.NextIndex);
    r.Addr(f.Next);
    r.Addr(f.Override);
}

void Body(RecordImage &r, const FunctionBody &b)
{
    r.Scope(b.Locals);
    r.List(b.Statements);
    r.I32(b.FunctionIndex);
    r.Addr(b.Function);
}

void Block(RecordImage &r, const BlockRecord &b)
{
    r.I32(b.Index);
    r.Scope(b.Locals);
    r.List(b.Statements);
    r.Link(b.Parent);
    r.I32(b.Line);
    r.Link(b.Function);
    r.I32(b.NextIndex);
    r.Addr(b.Next);
}

void Statement(RecordImage &r, const StatementNode &s)
{
    r.I32(s.Index);
    r.I16(s.Kind);
    r.Link(s.Expression);
    r.List(s.Children);
    r.List(s.Blocks);
    r.Link(s.OwnerBlock);
    r.Link(s.Parent);
    r.Link(s.Function);
    r.I32(s.Line);
    r.I32(s.NextIndex);
    r.I32(s.Control);
    r.Addr(s.Next);
}

void Expr(RecordImage &r, const ExprNode &n)
{
    r.I32(n.Token);
    r.I32(n.ValueKind);
    r.I32(n.Aux);
    r.Addr(n.Name);
    r.I32(n.NameOffset);
    r.I32(n.Index);
    r.I32(n.ValueType);
    r.I32(n.ValueSize);
    r.Bytes(n.Value, sizeof n.Value);
    r.Link(n.Cast);
    r.Link(n.Variable);
    r.Link(n.Function);
    r.Link(n.Arguments);
    r.Addr(n.NextArgument);
    r.Link(n.NextNode);
    r.Link(n.PrevNode);
    r.I32(n.AttachedIndex);
    r.Addr(n.Attached);
    r.I32(n.AttachedLength);
    r.Link(n.Subscript);
    r.Addr(n.NextSubscript);
    r.I32(n.Line);
    r.I32(n.DerefCount);
    r.I8(n.PointerFlag);
    r.I8(n.ArrayFlag);
    r.I8(n.RefMode);
    r.I32(n.IndexCount);
    r.I32(n.Counter2);
    r.I32(static_cast<int32_t>(n.Address));
    r.I32(n.Indirect);
    r.I32(n.LevelTotal);
    r.Addr(n.Source);
    r.Addr(n.Result);
}

void Struct(RecordImage &r, const StructRecord &s)
{
    r.I32(s.Index);
    r.I32(s.NameOffset);
    r.Addr(s.Name);
    r.I32(s.Size);
    r.I32(s.Access);
    r.I16(s.KindToken);
    r.Addr(s.Bases);
    r.Scope(s.Members);
    r.Link(s.Block);
    r.Link(s.Function);
    r.I32(s.NextIndex);
    r.Addr(s.Next);
    r.Link(s.Enclosing);
    r.I32(s.InlineCount);
    r.I32(s.FriendCount);
    r.I32(s.VirtualCount);
    r.I32(s.ConstructorDeclared);
    r.I32(s.DestructorDeclared);
    r.I32(s.ForwardDeclared);
}

void Enum(RecordImage &r, const EnumRecord &e)
{
    r.I32(e.Index);
    r.Addr(e.Name);
    r.I32(e.NameOffset);
    r.List(e.Constants);
    r.I32(e.RunningValue);
    r.I32(e.NextIndex);
    r.Addr(e.Next);
}

void EnumConst(RecordImage &r, const EnumConstant &c)
{
    r.I32(c.Index);
    r.Addr(c.Name);
    r.I32(c.NameOffset);
    r.I32(c.Value);
    r.Addr(c.Expression);
    r.I32(c.NextIndex);
    r.Addr(c.Next);
}

void Entry(RecordImage &r, const ScopeEntry &e)
{
    r.I32(e.Kind);
    r.I32(e.RecordIndex);
    r.Addr(e.Record);
    r.I32(e.NextIndex);
    r.Addr(e.Next);
}

// Writes one section: count records of the given image size.
template <class T, class F>
bool WriteSection(FILE *f, const T *records, int32_t count, int32_t size, F fill)
{
    for (int32_t i = 0; i < count; ++i) {
        RecordImage r(size);
        if (records != nullptr)
            fill(r, records[i]);
        if (std::fwrite(r.data(), 1, r.size(), f) != r.size())
            return false;
    }
    return true;
}

// A new image file in the script directory: "tmp-N.sym", created exclusively
// so that two compile-only runs never write the same file.
FILE *CreateImageFile(ScriptContext *ctx, char *path, size_t size)
{
    static std::atomic<uint32_t> next{1};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "tmp-%u.sym", next.fetch_add(1));
        if (!JoinPath(path, size, ctx->ScriptDirectory, name))
            return nullptr;
        if (FILE *f = std::fopen(path, "wbx")) {
            CopyText(ctx->ImageName, sizeof ctx->ImageName, name);
            return f;
        }
    }
    return nullptr;
}

bool WriteImage(ScriptContext *ctx, FILE *f)
{
    const ProgramImage &im = ctx->Image;
    uint8_t header[kImageHeaderBytes] = {};
    RecordImage scope(kImageScopeBytes);
    scope.Scope(ctx->FileScope);
    std::memcpy(header + 48, scope.data(), kImageScopeBytes);
    if (std::fwrite(header, 1, sizeof header, f) != sizeof header)
        return false;

    auto mark = [&](int32_t at, int32_t count) {
        PutI32(header + at, count);
        PutI32(header + at + 4, static_cast<int32_t>(std::ftell(f)));
    };
    mark(224, ctx->TypeNameFill);
    if (ctx->TypeNameFill > 0 && std::fwrite(im.TypeNames, 1, static_cast<size_t>(ctx->TypeNameFill), f) !=
                                     static_cast<size_t>(ctx->TypeNameFill))
        return false;
    mark(232, Count(ctx, POOL_VARIABLES));
    if (!WriteSection(f, im.Variables, Count(ctx, POOL_VARIABLES), kImageVariableBytes, Variable))
        return false;
    mark(240, Count(ctx, POOL_TYPEDEFS));
    if (!WriteSection(f, im.Typedefs, Count(ctx, POOL_TYPEDEFS), kImageTypedefBytes, Typedef))
        return false;
    mark(248, Count(ctx, POOL_FUNCTIONS));
    if (!WriteSection(f, im.Functions, Count(ctx, POOL_FUNCTIONS), kImageFunctionBytes, Function))
        return false;
    mark(256, Count(ctx, POOL_FUNCTION_BODIES));
    if (!WriteSection(f, im.Bodies, Count(ctx, POOL_FUNCTION_BODIES), kImageBodyBytes, Body))
        return false;
    mark(264, Count(ctx, POOL_BLOCKS));
    if (!WriteSection(f, im.Blocks, Count(ctx, POOL_BLOCKS), kImageBlockBytes, Block))
        return false;
    mark(272, Count(ctx, POOL_STATEMENTS));
    if (!WriteSection(f, im.Statements, Count(ctx, POOL_STATEMENTS), kImageStatementBytes, Statement))
        return false;
    mark(280, Count(ctx, POOL_EXPR_NODES));
    if (!WriteSection(f, im.ExprNodes, Count(ctx, POOL_EXPR_NODES), kImageExprBytes, Expr))
        return false;
    mark(288, Count(ctx, POOL_STRUCTS));
    if (!WriteSection(f, im.Structs, Count(ctx, POOL_STRUCTS), kImageStructBytes, Struct))
        return false;
    mark(296, ctx->NameFill);
    if (ctx->NameFill > 0 &&
        std::fwrite(im.Names, 1, static_cast<size_t>(ctx->NameFill), f) != static_cast<size_t>(ctx->NameFill))
        return false;
    // The reserved sections are always empty.
    mark(304, 0);
    mark(336, 0);
    mark(312, 0);
    mark(320, Count(ctx, POOL_ENUMS));
    if (!WriteSection(f, im.Enums, Count(ctx, POOL_ENUMS), kImageEnumBytes, Enum))
        return false;
    mark(328, Count(ctx, POOL_ENUM_CONSTANTS));
    if (!WriteSection(f, im.EnumConstants, Count(ctx, POOL_ENUM_CONSTANTS), kImageEnumConstantBytes, EnumConst))
        return false;
    mark(344, Count(ctx, POOL_SCOPE_ENTRIES));
    if (!WriteSection(f, im.ScopeEntries, Count(ctx, POOL_SCOPE_ENTRIES), kImageScopeEntryBytes, Entry))
        return false;
    return std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(header, 1, sizeof header, f) == sizeof header;
}

// ---- Listing ----

const char *TypeNameOf(const VariableRecord &v)
{
    if (v.Struct.At != nullptr && v.Struct.At->Name != nullptr)
        return v.Struct.At->Name;
    return v.TypeName ? v.TypeName : "";
}

void ListVariable(std::string &out, const VariableRecord &v)
{
    out += TypeNameOf(v);
    out += ' ';
    for (int32_t i = 0; i < v.PointerLevel; ++i)
        out += '*';
    out += v.Name ? v.Name : "";
    for (uint16_t d = 0; d < v.DimensionCount && d < kMaxDimensions; ++d)
        out += std::string("[").append(std::to_string(v.Dimensions[d])) + "]";
    out += ";\n";
}

void ListScopeVariables(std::string &out, const ScopeRecord &scope)
{
    // A type's hidden "this" member is the compiler's own, not source text.
    for (const VariableRecord *v = scope.Variables.First; v; v = v->Next)
        if (v->TypeToken != TK_this)
            ListVariable(out, *v);
}

bool IsOperand(int32_t token)
{
    return token == TK_IDENTIFIER || token == TK_NUMBER || token == TK_HEXNUMBER || token == TK_REAL_NUMBER ||
           token == TK_STRING;
}

bool IsUnary(int32_t token)
{
    return token == TK_UNARYMINUS || token == TK_PLUS_PLUS || token == TK_MINUS_MINUS ||
           token == TK_POST_PLUS_PLUS || token == TK_POST_MINUS_MINUS || token == TK_UNARYPLUS ||
           token == TK_NOT || token == TK_TILDA;
}

// A statement's expression in infix order, rebuilt from its postfix list.
std::string Infix(const ExprNode *first)
{
    std::string stack[64];
    int top = -1;
    for (const ExprNode *n = first; n; n = n->NextNode.At) {
        if (IsOperand(n->Token)) {
            if (top >= 63)
                break;
            const char *text = n->Variable.At && n->Variable.At->Name ? n->Variable.At->Name : n->Name;
            stack[++top] = text ? text : "";
        } else if (IsUnary(n->Token)) {
            // Unary operators drop their operand.
            if (top >= 0)
                stack[top].clear();
        } else if (n->Token != 0 && top >= 1) {
            std::string right = stack[top--];
            const char *op = n->Token == TK_PLUS ? "+" : n->Token == TK_MINUS ? "-"
                           : n->Token == TK_STAR ? "*" : n->Token == TK_ASSIGN ? "=" : nullptr;
            stack[top] = op ? stack[top] + op + right : std::string();
        }
    }
    return top >= 0 ? stack[top] : std::string();
}

void ListHead(std::string &out, const FunctionRecord &f)
{
    const char *type = f.Return.Struct.At && f.Return.Struct.At->Name ? f.Return.Struct.At->Name
                                                                       : (f.Return.TypeName ? f.Return.TypeName : "");
    out += type;
    out += ' ';
    out += f.Name ? f.Name : "";
    out += '(';
    if (f.ParameterCount == 0 || f.Parameters.Variables.First == nullptr) {
        out += "void)";
        return;
    }
    out += '\n';
    ListScopeVariables(out, f.Parameters);
    out += ')';
}

std::string Listing(ScriptContext *ctx)
{
    std::string out;
    for (const ScopeEntry *e = ctx->FileScope.Order.First; e; e = e->Next) {
        if (e->Kind == kEntryVariable && e->Record) {
            ListVariable(out, *static_cast<const VariableRecord *>(e->Record));
        } else if (e->Kind == kEntryStruct && e->Record) {
            const StructRecord &s = *static_cast<const StructRecord *>(e->Record);
            out += s.KindToken == TK_class ? "class " : s.KindToken == TK_union ? "union " : "struct ";
            out += s.Name ? s.Name : "";
            out += "\n{\n";
            ListScopeVariables(out, s.Members);
            out += "};\n";
        }
    }
    for (const FunctionRecord *f = ctx->FileScope.Functions.First; f; f = f->Next) {
        ListHead(out, *f);
        out += ";\n";
    }
    for (const FunctionRecord *f = ctx->FileScope.Functions.First; f; f = f->Next) {
        const FunctionBody *body = f->Body.At;
        if (body == nullptr)
            continue;
        out += "/************************************/\n";
        out += std::string("/*  ") + (f->Name ? f->Name : "") + " */\n";
        out += "/************************************/\n";
        ListHead(out, *f);
        out += "\n{\n";
        ListScopeVariables(out, body->Locals);
        for (const StatementNode *s = body->Statements.First; s; s = s->Next)
            out += Infix(s->Expression.At) + ";\n";
        out += "}\n";
    }
    return out;
}

} // namespace

int IMG_Write(ScriptContext *ctx)
{
    ctx->ImageName[0] = '\0';
    if (ctx->ScriptDirectory[0] == '\0')
        return 0;
    char path[kFileNameSize];
    FILE *f = CreateImageFile(ctx, path, sizeof path);
    if (f == nullptr) {
        ERR_Report(ctx, ctx->FileName, 0, 0, "Can't create the program image.");
        return 0;
    }
    bool ok = WriteImage(ctx, f);
    if (std::fclose(f) != 0)
        ok = false;
    if (!ok) {
        std::remove(path);
        ctx->ImageName[0] = '\0';
        ERR_Report(ctx, ctx->FileName, 0, 0, "Can't write the program image.");
        return 0;
    }
    return 1;
}

int IMG_WriteListing(ScriptContext *ctx)
{
    size_t len = std::strlen(ctx->ImageName);
    if (len < 4 || ctx->ScriptDirectory[0] == '\0')
        return 0;
    char name[kFileNameSize];
    CopyText(name, sizeof name, ctx->ImageName);
    CopyText(name + len - 4, sizeof name - (len - 4), ".txt");
    char path[kFileNameSize];
    if (!JoinPath(path, sizeof path, ctx->ScriptDirectory, name))
        return 0;
    FILE *f = std::fopen(path, "w");
    if (f == nullptr)
        return 0;
    std::string text = Listing(ctx);
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return (std::fclose(f) == 0 && ok) ? 1 : 0;
}
