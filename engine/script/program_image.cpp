// Writing the program image and the listing of a compiled DROX program.
#include "script/program_image.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "script/preprocessor.h"
#include "script/script_compiler.h"

namespace {

// The compound fields every record image is made of, in the order both
// directions walk them; IO is the writer (RecordImage) or the reader
// (RecordReader), which give the plain fields.
template <class IO>
class FieldWalk {
public:
    // A link takes 12 bytes: the 4-byte index and an 8-byte place for the address. The index
    // carries the relation through the file; after a load At stays null until Reattach::Link looks
    // the index up in its pool.
    template <class L>
    void Link(L &link)
    {
        io().I32(link.Index);
        io().Addr(link.At);
    }
    // A list head takes 20 bytes, and its first index is the sole part that carries information.
    // There is no index for the last record, so Reattach::List finds it again by following the
    // Next links from the first.
    template <class L>
    void List(L &list)
    {
        io().I32(list.FirstIndex);
        io().Addr(list.First);
        io().Addr(list.Last);
    }
    // Six list heads of 20 bytes, then owner kind, index and address, make 133 bytes. Typedefs
    // come after Order, and Reattach::Scope later picks the owner's pool by OwnerKind, so the kind
    // has to travel with the index.
    template <class S>
    void Scope(S &s)
    {
        List(s.Variables);
        List(s.Functions);
        List(s.Structs);
        List(s.Enums);
        List(s.Order);
        List(s.Typedefs);
        io().I8(s.OwnerKind);
        io().I32(s.OwnerIndex);
        io().Addr(s.Owner);
    }
    // The return type of a function, 54 bytes in all. The type name is kept by its offset in the
    // type-name pool, from which Reattach sets TypeName again.
    template <class T>
    void Type(T &t)
    {
        io().I32(t.TypeClass);
        io().I16(t.TypeToken);
        io().I16(t.PointerLevel);
        io().Addr(t.TypeName);
        io().I16(t.TypeNameOffset);
        Link(t.Typedef);
        Link(t.Struct);
        Link(t.Enum);
    }

private:
    // Static dispatch to the derived class: one walk serves both directions without virtual calls,
    // so the order of fields cannot differ between writing and reading.
    IO &io() { return static_cast<IO &>(*this); }
};

// One record image being written: fields appended little-endian in their
// order, the rest of the fixed size zero. The address half of a link is
// written as zero: a host address means nothing in the file (links are
// rebuilt from indexes) and would only tell a reader of the file where the
// engine's heap lies.
class RecordImage : public FieldWalk<RecordImage> {
public:
    // The whole buffer is cleared, not just the size asked for, because Skip moves on without
    // writing and relies on the bytes already being zero. The size must not exceed
    // kImageVariableBytes, the length of the buffer.
    explicit RecordImage(int32_t size) : size_(static_cast<size_t>(size)) { std::memset(bytes_, 0, sizeof bytes_); }

    void I8(uint8_t v) { Put(&v, 1); }
    // Keeps the low 16 bits, low byte first: 0x1234 becomes 34 12. Shifting the unsigned form
    // avoids depending on how a negative value shifts.
    void I16(int32_t v)
    {
        uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8)};
        Put(b, 2);
    }
    // Takes a 64-bit value so that signed and unsigned 32-bit fields both pass without a change of
    // value, then keeps the low 32 bits: -1 becomes FF FF FF FF, which the reader turns back into
    // -1.
    void I32(int64_t v)
    {
        uint32_t u = static_cast<uint32_t>(v);
        uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                        static_cast<uint8_t>(u >> 24)};
        Put(b, 4);
    }
    // The address is ignored, but its 8 bytes are still passed over, since RecordReader::Addr
    // consumes 8 bytes at the same place.
    void Addr(const void *) { Skip(8); }
    void Bytes(const void *p, size_t n) { Put(p, n); }
    // Stops at the record size, so at_ never passes size_ and the subtraction in Put cannot wrap
    // around.
    void Skip(size_t n) { at_ = at_ + n > size_ ? size_ : at_ + n; }

    const uint8_t *data() const { return bytes_; }
    size_t size() const { return size_; }

private:
    void Put(const void *p, size_t n)
    {
        // Fields past the image's size are dropped (the sizes are fixed).
        size_t room = size_ - at_;
        // A field that straddles the end is cut, not dropped whole: with 2 bytes of room, an I32
        // stores its low two bytes. A field added to a Fields function therefore needs a matching
        // larger record size, or its value is lost without an error.
        size_t k = n < room ? n : room;
        std::memcpy(bytes_ + at_, p, k);
        at_ += k;
    }
    uint8_t bytes_[kImageVariableBytes];  // the largest image
    size_t size_;
    size_t at_ = 0;
};

// One record image being read: the same fields in the same order. Every
// address comes back null; the links that have an index are rebuilt after
// all sections are read.
class RecordReader : public FieldWalk<RecordReader> {
public:
    RecordReader(const uint8_t *bytes, size_t size) : bytes_(bytes), size_(size) {}

    // The readers are templates over the field type because the records hold narrow integers,
    // flags and the like, which could not bind to one common reference type. The cast converts the
    // raw number to whatever the field is.
    template <class T>
    void I8(T &v)
    {
        v = static_cast<T>(Get(1));
    }
    // The value passes through uint16_t, so a field wider than 16 bits is zero-extended: FF FF
    // gives 65535 there, and -1 in a signed 16-bit field.
    template <class T>
    void I16(T &v)
    {
        v = static_cast<T>(static_cast<uint16_t>(Get(2)));
    }
    // Going through int32_t keeps the sign, so an index of -1 ("no record") comes back as -1 even
    // in a wider signed field.
    template <class T>
    void I32(T &v)
    {
        v = static_cast<T>(static_cast<int32_t>(Get(4)));
    }
    // The 8 bytes are consumed and thrown away. Whatever a file holds in an address place, no
    // pointer is taken from it.
    template <class T>
    void Addr(T *&p)
    {
        p = nullptr;
        Get(8);
    }
    // Goes byte by byte through Get so that bytes past the end of the image become zero, as for
    // the number fields. The bytes are copied in the order they had in the writer's memory.
    void Bytes(void *p, size_t n)
    {
        auto *out = static_cast<uint8_t *>(p);
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>(Get(1));
    }

private:
    // The next n bytes (at most 8) as a little-endian number; past the
    // image's end, zero.
    uint64_t Get(size_t n)
    {
        // Low byte first: 34 12 gives 0x34 | 0x12 << 8 = 0x1234. The position advances even past
        // the end, so fields after a short image all read as zero instead of shifting.
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i, ++at_)
            if (at_ < size_)
                v |= static_cast<uint64_t>(bytes_[at_]) << (8 * i);
        return v;
    }
    const uint8_t *bytes_;
    size_t size_;
    size_t at_ = 0;
};

// Stores a header number low byte first, whatever the host's byte order: 300 (0x12C) becomes 2C 01
// 00 00. GetI32 is the inverse.
void PutI32(uint8_t *at, int32_t v)
{
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(u >> (8 * i));
}

// PoolLast holds the index of the last used record, not a count: -1 means empty and gives 0, 11
// gives 12.
int32_t Count(const ScriptContext *ctx, ScriptPool pool)
{
    return ctx->PoolLast[pool] + 1;
}

// Each Fields function is the file layout of one record type, used for writing with RecordImage
// and for reading with RecordReader. Reordering, adding or resizing a field changes the format in
// both directions at once, and images written before the change no longer read correctly.
template <class IO>
void Fields(IO &r, VariableRecord &v)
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
    r.I32(v.Address);
    r.I32(v.MemberOffset);
    r.I32(v.StorageSize);
    // The initializer head keeps its count and first index, but both addresses come back null and
    // Reattach does not set them, because the initializer pool is not a section of the image.
    r.I32(v.Initializers.Count);
    r.I32(v.Initializers.FirstIndex);
    r.Addr(v.Initializers.First);
    r.Addr(v.Initializers.Last);
    r.Link(v.Typedef);
    r.Link(v.Struct);
    // Written as an address without an index, so the owner class cannot be rebuilt and is null
    // after a load.
    r.Addr(v.OwnerClass);
    r.Link(v.Enum);
    r.I16(v.DimensionCount);
    r.I8(v.OpenSize);
    for (auto &d : v.Dimensions)
        r.I32(d);
    r.Scope(v.Scope);
    r.I32(v.Member);
    r.I32(v.NextIndex);
    r.Addr(v.Next);
}

// The four links are rebuilt by Reattach from their indexes, each in its own pool; TargetKind is
// carried as a plain number.
template <class IO>
void Fields(IO &r, TypedefRecord &t)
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
    for (auto &d : t.Dimensions)
        r.I32(d);
    r.Scope(t.Parameters);
    r.I32(t.NextIndex);
    r.Addr(t.Next);
}

template <class IO>
void Fields(IO &r, FunctionRecord &f)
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
    // Friends, the three overload pointers and Override have no index beside them. After a load
    // they are null, so the overload chain of a compiled program does not survive the trip through
    // the file.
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

// A body has no index of its own and no Next link. Its Function pointer is restored from the other
// side, by the function whose Body link names it.
template <class IO>
void Fields(IO &r, FunctionBody &b)
{
    r.Scope(b.Locals);
    r.List(b.Statements);
    r.I32(b.FunctionIndex);
    r.Addr(b.Function);
}

// Parent is a link into the statement pool, not to another block; blocks nest through the
// statements that hold them.
template <class IO>
void Fields(IO &r, BlockRecord &b)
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

// Children is a chain in the statement pool and Blocks a chain in the block pool, each joined by
// the Next links of its own records.
template <class IO>
void Fields(IO &r, StatementNode &s)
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

template <class IO>
void Fields(IO &r, ExprNode &n)
{
    r.I32(n.Token);
    r.I32(n.ValueKind);
    r.I32(n.Aux);
    r.Addr(n.Name);
    r.I32(n.NameOffset);
    r.I32(n.Index);
    r.I32(n.ValueType);
    r.I32(n.ValueSize);
    // The constant's value is copied as raw bytes over the full array, whatever ValueSize says, so
    // this field has a fixed length in the image.
    r.Bytes(n.Value, sizeof n.Value);
    r.Link(n.Cast);
    r.Link(n.Variable);
    r.Link(n.Function);
    r.Link(n.Arguments);
    // NextArgument, Attached, NextSubscript, Source and Result are stored without a matching link
    // and stay null after a load. The chain that can be followed then is NextNode, which Infix
    // walks.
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
    r.I32(n.Address);
    r.I32(n.Indirect);
    r.I32(n.LevelTotal);
    r.Addr(n.Source);
    r.Addr(n.Result);
}

// Bases has no index and comes back null; the members return through the scope, whose lists are
// rebuilt in the second half of Reattach::All.
template <class IO>
void Fields(IO &r, StructRecord &s)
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

template <class IO>
void Fields(IO &r, EnumRecord &e)
{
    r.I32(e.Index);
    r.Addr(e.Name);
    r.I32(e.NameOffset);
    r.List(e.Constants);
    r.I32(e.RunningValue);
    r.I32(e.NextIndex);
    r.Addr(e.Next);
}

// The value is stored as a finished number. The Expression it came from is an address and is null
// after a load.
template <class IO>
void Fields(IO &r, EnumConstant &c)
{
    r.I32(c.Index);
    r.Addr(c.Name);
    r.I32(c.NameOffset);
    r.I32(c.Value);
    r.Addr(c.Expression);
    r.I32(c.NextIndex);
    r.Addr(c.Next);
}

// Record is an untyped pointer, so Kind must be stored with RecordIndex: Reattach::EntryRecord
// needs both to find the pool and the record.
template <class IO>
void Fields(IO &r, ScopeEntry &e)
{
    r.I32(e.Kind);
    r.I32(e.RecordIndex);
    r.Addr(e.Record);
    r.I32(e.NextIndex);
    r.Addr(e.Next);
}

// Writes one section: count records of the given image size.
template <class T>
bool WriteSection(FILE *f, T *records, int32_t count, int32_t size)
{
    for (int32_t i = 0; i < count; ++i) {
        RecordImage r(size);
        // Without a pool the records are still written, as zeros, so that the section has the
        // length its count promises and the next section starts where the reader expects it.
        if (records != nullptr)
            Fields(r, records[i]);
        if (std::fwrite(r.data(), 1, r.size(), f) != r.size())
            return false;
    }
    return true;
}

// A new image file in the script directory: "tmp-N.sym", created exclusively
// so that two compile-only runs never write the same file.
FILE *CreateImageFile(ScriptContext *ctx, char *path, size_t size)
{
    // Shared by all contexts of the process and atomic, so concurrent runs draw different numbers.
    // It starts at 1 in each process, which is why names left by an earlier process must still be
    // expected.
    static std::atomic<uint32_t> next{1};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "tmp-%u.sym", next.fetch_add(1));
        if (!JoinPath(path, size, ctx->ScriptDirectory, name))
            return nullptr;
        // The "x" mode makes creation fail when the file exists, and the loop then tries the next
        // number: with tmp-1.sym and tmp-2.sym present, a new process ends on tmp-3.sym. Other
        // open failures are retried as well, up to 1000 attempts. The name is stored in the
        // context once the file is really open.
        if (FILE *f = CwdOpenFile(path, "wbx")) {
            CopyText(ctx->ImageName, sizeof ctx->ImageName, name);
            return f;
        }
    }
    return nullptr;
}

// The sections in file order: the header place of the count (the offset
// follows it), the pool, the record image size (1 for a byte pool) and the
// pool's capacity. The reserved sections are always empty.
template <class Visit>
bool EachSection(ProgramImage &im, Visit visit)
{
    // Writer, reader and the LoadedImage destructor share this walk, so its order is the file
    // order. The header places do not rise steadily: 336 comes between 304 and 312. The && chain
    // stops at the first visit that returns false. Pools are passed by reference, which lets the
    // reader and the destructor replace the pointers.
    return visit(224, POOL_TYPE_NAMES, im.TypeNames, 1, kTypeNamePoolBytes) &&
           visit(232, POOL_VARIABLES, im.Variables, kImageVariableBytes, kVariableCapacity) &&
           visit(240, POOL_TYPEDEFS, im.Typedefs, kImageTypedefBytes, kTypedefCapacity) &&
           visit(248, POOL_FUNCTIONS, im.Functions, kImageFunctionBytes, kFunctionCapacity) &&
           visit(256, POOL_FUNCTION_BODIES, im.Bodies, kImageBodyBytes, kFunctionBodyCapacity) &&
           visit(264, POOL_BLOCKS, im.Blocks, kImageBlockBytes, kBlockCapacity) &&
           visit(272, POOL_STATEMENTS, im.Statements, kImageStatementBytes, kStatementCapacity) &&
           visit(280, POOL_EXPR_NODES, im.ExprNodes, kImageExprBytes, kExprNodeCapacity) &&
           visit(288, POOL_STRUCTS, im.Structs, kImageStructBytes, kStructCapacity) &&
           visit(296, POOL_NAMES, im.Names, 1, kNamePoolBytes) &&
           visit(304, POOL_RESERVED_B, im.ReservedB, kImageReservedBBytes, 0) &&
           visit(336, POOL_RESERVED_A, im.ReservedA, kImageReservedABytes, 0) &&
           visit(312, POOL_RESERVED_C, im.ReservedC, kImageReservedCBytes, 0) &&
           visit(320, POOL_ENUMS, im.Enums, kImageEnumBytes, kEnumCapacity) &&
           visit(328, POOL_ENUM_CONSTANTS, im.EnumConstants, kImageEnumConstantBytes, kEnumConstantCapacity) &&
           visit(344, POOL_SCOPE_ENTRIES, im.ScopeEntries, kImageScopeEntryBytes, kScopeEntryCapacity);
}

// True for pools of plain bytes, which are read and written in one block; for the others each
// record passes through its Fields function.
template <class T>
constexpr bool kBytePool = std::is_same_v<T, char> || std::is_same_v<T, uint8_t>;

// Records (or bytes) a section of the context holds.
int32_t SectionCount(const ScriptContext *ctx, ScriptPool pool)
{
    // The text pools are counted in bytes by their fill marks, the others in records by PoolLast.
    switch (pool) {
    case POOL_TYPE_NAMES:
        return ctx->TypeNameFill;
    case POOL_NAMES:
        return ctx->NameFill;
    case POOL_RESERVED_A:
    case POOL_RESERVED_B:
    case POOL_RESERVED_C:
        return 0;
    default:
        return Count(ctx, pool);
    }
}

// Assembled unsigned, so the shift into the top bit is well defined. A stored value above
// 0x7FFFFFFF comes out negative, which ReadImage rejects as a count.
int32_t GetI32(const uint8_t *at)
{
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u |= static_cast<uint32_t>(at[i]) << (8 * i);
    return static_cast<int32_t>(u);
}

// The header is written twice: first to hold its place with the counts still zero, then again over
// the same bytes once the sections are out and their positions known. The file must therefore be
// seekable and open at its start.
bool WriteImage(ScriptContext *ctx, FILE *f)
{
    uint8_t header[kImageHeaderBytes] = {};
    RecordImage scope(kImageScopeBytes);
    scope.Scope(ctx->FileScope);
    // The file scope sits in the header at byte 48, since it belongs to the context and not to a
    // pool. It has to end before 224, where the section counts begin.
    std::memcpy(header + 48, scope.data(), kImageScopeBytes);
    if (std::fwrite(header, 1, sizeof header, f) != sizeof header)
        return false;
    bool ok = EachSection(ctx->Image, [&](int32_t at, ScriptPool pool, auto *&records, int32_t bytes, int32_t) {
        using T = std::remove_pointer_t<std::remove_reference_t<decltype(records)>>;
        int32_t count = SectionCount(ctx, pool);
        PutI32(header + at, count);
        // The position is noted for empty sections too, as the place where the next one starts.
        // With 40 bytes of type names, the variables begin at kImageHeaderBytes + 40. ReadImage
        // checks these positions, so they cannot be left zero.
        PutI32(header + at + 4, static_cast<int32_t>(std::ftell(f)));
        if (count == 0)
            return true;
        if constexpr (kBytePool<T>)
            return std::fwrite(records, 1, static_cast<size_t>(count), f) == static_cast<size_t>(count);
        else
            return WriteSection(f, records, count, bytes);
    });
    return ok && std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(header, 1, sizeof header, f) == sizeof header;
}

// ---- Reading ----

// The pools read from an image and their counts, before they replace the
// context's.
struct LoadedImage {
    // Pools start null, so an image that failed halfway can be destroyed: free accepts the
    // pointers of sections that were not reached.
    ProgramImage im{};
    int32_t count[POOL_COUNT] = {};
    ScopeRecord file_scope{};

    // Frees the pools that EachSection visits. Macros, macro tokens, initializers and casts are
    // not among them, and IMG_Read relies on that when it leaves the replaced image here.
    ~LoadedImage()
    {
        EachSection(im, [](int32_t, ScriptPool, auto *&records, int32_t, int32_t) {
            std::free(records);
            records = nullptr;
            return true;
        });
    }
};

// Reads straight through without seeking, filling out as it goes. On false, out may hold some
// pools and not others and must be discarded. The records still have null addresses on success;
// Reattach sets them.
bool ReadImage(FILE *f, LoadedImage *out)
{
    uint8_t header[kImageHeaderBytes];
    if (std::fread(header, 1, sizeof header, f) != sizeof header)
        return false;
    RecordReader scope(header + 48, kImageScopeBytes);
    scope.Scope(out->file_scope);
    // The position expected for the next section, kept by adding up sizes. Three variables move it
    // on by 3 * kImageVariableBytes.
    long position = kImageHeaderBytes;
    std::vector<uint8_t> image;
    return EachSection(out->im, [&](int32_t at, ScriptPool pool, auto *&records, int32_t bytes, int32_t capacity) {
        using T = std::remove_pointer_t<std::remove_reference_t<decltype(records)>>;
        int32_t count = GetI32(header + at);
        // Every count is checked against the room of its pool, and the
        // sections must follow one another as the writer lays them out.
        if (count < 0 || count > capacity || GetI32(header + at + 4) != position)
            return false;
        out->count[pool] = count;
        // The reserved sections have capacity 0, so the check above has already forced their count
        // to 0. They get no memory and their pointers stay null.
        if (capacity == 0)
            return true;
        // A pool gets its full room, as a compile's pool has.
        records = static_cast<T *>(std::calloc(static_cast<size_t>(capacity), sizeof(T)));
        if (records == nullptr)
            return false;
        if constexpr (kBytePool<T>) {
            if (std::fread(records, 1, static_cast<size_t>(count), f) != static_cast<size_t>(count))
                return false;
        } else {
            image.resize(static_cast<size_t>(bytes));
            for (int32_t i = 0; i < count; ++i) {
                if (std::fread(image.data(), 1, image.size(), f) != image.size())
                    return false;
                RecordReader r(image.data(), image.size());
                Fields(r, records[i]);
            }
        }
        // Widened to long before multiplying, so the product is formed in the type of position.
        position += static_cast<long>(count) * bytes;
        return true;
    });
}

// Rebuilds the links of the loaded records from their indexes: an index
// outside its pool leaves no link.
class Reattach {
public:
    explicit Reattach(LoadedImage &l) : l_(l) {}

    // Works in two passes. The first sets names, single links and Next pointers; these need just
    // the base addresses and counts of the pools, so the order among the pools is free and forward
    // references work. The second walks chains to find the last records, and needs each Next
    // pointer already set.
    void All()
    {
        ProgramImage &im = l_.im;
        // Next links first: the list heads find their last records through them.
        for (int32_t i = 0; i < l_.count[POOL_VARIABLES]; ++i) {
            VariableRecord &v = im.Variables[i];
            v.Name = Name(v.NameOffset);
            v.TypeName = TypeName(v.TypeNameOffset);
            Link(v.Typedef, im.Typedefs, POOL_TYPEDEFS);
            Link(v.Struct, im.Structs, POOL_STRUCTS);
            Link(v.Enum, im.Enums, POOL_ENUMS);
            v.Next = At(v.NextIndex, im.Variables, POOL_VARIABLES);
        }
        for (int32_t i = 0; i < l_.count[POOL_TYPEDEFS]; ++i) {
            TypedefRecord &t = im.Typedefs[i];
            t.Name = Name(t.NameOffset);
            Link(t.Typedef, im.Typedefs, POOL_TYPEDEFS);
            Link(t.Struct, im.Structs, POOL_STRUCTS);
            Link(t.Function, im.Functions, POOL_FUNCTIONS);
            Link(t.Enum, im.Enums, POOL_ENUMS);
            t.Next = At(t.NextIndex, im.Typedefs, POOL_TYPEDEFS);
        }
        for (int32_t i = 0; i < l_.count[POOL_FUNCTIONS]; ++i) {
            FunctionRecord &f = im.Functions[i];
            f.Name = Name(f.NameOffset);
            f.Return.TypeName = TypeName(f.Return.TypeNameOffset);
            Link(f.Return.Typedef, im.Typedefs, POOL_TYPEDEFS);
            Link(f.Return.Struct, im.Structs, POOL_STRUCTS);
            Link(f.Return.Enum, im.Enums, POOL_ENUMS);
            Link(f.OwnerClass, im.Structs, POOL_STRUCTS);
            Link(f.Body, im.Bodies, POOL_FUNCTION_BODIES);
            f.Next = At(f.NextIndex, im.Functions, POOL_FUNCTIONS);
            // A body belongs to the function that links it.
            if (f.Body.At != nullptr) {
                f.Body.At->Function = &f;
                f.Body.At->FunctionIndex = i;
            }
        }
        for (int32_t i = 0; i < l_.count[POOL_BLOCKS]; ++i) {
            BlockRecord &b = im.Blocks[i];
            Link(b.Parent, im.Statements, POOL_STATEMENTS);
            Link(b.Function, im.Functions, POOL_FUNCTIONS);
            b.Next = At(b.NextIndex, im.Blocks, POOL_BLOCKS);
        }
        for (int32_t i = 0; i < l_.count[POOL_STATEMENTS]; ++i) {
            StatementNode &s = im.Statements[i];
            Link(s.Expression, im.ExprNodes, POOL_EXPR_NODES);
            Link(s.OwnerBlock, im.Blocks, POOL_BLOCKS);
            Link(s.Parent, im.Statements, POOL_STATEMENTS);
            Link(s.Function, im.Functions, POOL_FUNCTIONS);
            s.Next = At(s.NextIndex, im.Statements, POOL_STATEMENTS);
        }
        for (int32_t i = 0; i < l_.count[POOL_EXPR_NODES]; ++i) {
            ExprNode &n = im.ExprNodes[i];
            // Unlike the records' names, an expression node without a valid offset gets null here
            // and not an empty text, so code that uses n.Name must test it, as Infix does.
            n.Name = n.NameOffset >= 0 && n.NameOffset < l_.count[POOL_NAMES] ? im.Names + n.NameOffset : nullptr;
            n.Cast = {-1, nullptr};  // casts are not in the image
            Link(n.Variable, im.Variables, POOL_VARIABLES);
            Link(n.Function, im.Functions, POOL_FUNCTIONS);
            Link(n.Arguments, im.ExprNodes, POOL_EXPR_NODES);
            Link(n.NextNode, im.ExprNodes, POOL_EXPR_NODES);
            Link(n.PrevNode, im.ExprNodes, POOL_EXPR_NODES);
            Link(n.Subscript, im.ExprNodes, POOL_EXPR_NODES);
        }
        for (int32_t i = 0; i < l_.count[POOL_STRUCTS]; ++i) {
            StructRecord &s = im.Structs[i];
            s.Name = Name(s.NameOffset);
            Link(s.Block, im.Blocks, POOL_BLOCKS);
            Link(s.Function, im.Functions, POOL_FUNCTIONS);
            Link(s.Enclosing, im.Structs, POOL_STRUCTS);
            s.Next = At(s.NextIndex, im.Structs, POOL_STRUCTS);
        }
        for (int32_t i = 0; i < l_.count[POOL_ENUMS]; ++i) {
            EnumRecord &e = im.Enums[i];
            e.Name = Name(e.NameOffset);
            e.Next = At(e.NextIndex, im.Enums, POOL_ENUMS);
        }
        for (int32_t i = 0; i < l_.count[POOL_ENUM_CONSTANTS]; ++i) {
            EnumConstant &c = im.EnumConstants[i];
            c.Name = Name(c.NameOffset);
            c.Next = At(c.NextIndex, im.EnumConstants, POOL_ENUM_CONSTANTS);
        }
        for (int32_t i = 0; i < l_.count[POOL_SCOPE_ENTRIES]; ++i) {
            ScopeEntry &e = im.ScopeEntries[i];
            // Gives the address of a record that may not have been rebuilt yet; this is enough,
            // since the pools do not move.
            e.Record = EntryRecord(e.Kind, e.RecordIndex);
            e.Next = At(e.NextIndex, im.ScopeEntries, POOL_SCOPE_ENTRIES);
        }

        // Then the lists and scopes.
        Scope(l_.file_scope);
        for (int32_t i = 0; i < l_.count[POOL_VARIABLES]; ++i)
            Scope(im.Variables[i].Scope);
        for (int32_t i = 0; i < l_.count[POOL_TYPEDEFS]; ++i)
            Scope(im.Typedefs[i].Parameters);
        for (int32_t i = 0; i < l_.count[POOL_FUNCTIONS]; ++i) {
            Scope(im.Functions[i].Parameters);
            Scope(im.Functions[i].Parameters2);
        }
        for (int32_t i = 0; i < l_.count[POOL_FUNCTION_BODIES]; ++i) {
            FunctionBody &b = im.Bodies[i];
            Scope(b.Locals);
            List(b.Statements, im.Statements, POOL_STATEMENTS);
            // No function claimed this body in the first pass, so the index read from the file is
            // dropped to match the null pointer.
            if (b.Function == nullptr)
                b.FunctionIndex = -1;
        }
        for (int32_t i = 0; i < l_.count[POOL_BLOCKS]; ++i) {
            Scope(im.Blocks[i].Locals);
            List(im.Blocks[i].Statements, im.Statements, POOL_STATEMENTS);
        }
        for (int32_t i = 0; i < l_.count[POOL_STATEMENTS]; ++i) {
            List(im.Statements[i].Children, im.Statements, POOL_STATEMENTS);
            List(im.Statements[i].Blocks, im.Blocks, POOL_BLOCKS);
        }
        for (int32_t i = 0; i < l_.count[POOL_STRUCTS]; ++i)
            Scope(im.Structs[i].Members);
        for (int32_t i = 0; i < l_.count[POOL_ENUMS]; ++i)
            List(im.Enums[i].Constants, im.EnumConstants, POOL_ENUM_CONSTANTS);
    }

private:
    // Valid indexes run from 0 to count - 1. With 5 records loaded, 4 gives a pointer while 5 and
    // -1 give null. The bound is the loaded count, not the capacity, so no link reaches the unused
    // zero records behind it.
    template <class T>
    T *At(int32_t index, T *pool, ScriptPool which) const
    {
        return index >= 0 && index < l_.count[which] ? &pool[index] : nullptr;
    }
    template <class T>
    void Link(RecordLink<T> &link, T *pool, ScriptPool which) const
    {
        link.At = At(link.Index, pool, which);
        // Index and address are kept in step: a link that leads nowhere has -1 and null.
        if (link.At == nullptr)
            link.Index = -1;
    }
    // A list's first record by its index and its last by the Next links; a
    // chain longer than its pool (a damaged file's loop) is cut there.
    template <class T>
    void List(ListHeader<T> &list, T *pool, ScriptPool which) const
    {
        list.First = At(list.FirstIndex, pool, which);
        if (list.First == nullptr)
            list.FirstIndex = -1;
        list.Last = list.First;
        // A chain without a loop takes at most count - 1 steps and is not touched. With 3 records
        // looping 0, 1, 2, 0, three steps lead back to record 0; its Next is then cleared, which
        // leaves a list of record 0 alone. Code that follows Next to null can so rely on an end.
        for (int32_t steps = 0; list.Last != nullptr && list.Last->Next != nullptr; ++steps) {
            if (steps >= l_.count[which]) {
                list.Last->Next = nullptr;
                list.Last->NextIndex = -1;
                break;
            }
            list.Last = list.Last->Next;
        }
    }
    void Scope(ScopeRecord &s) const
    {
        ProgramImage &im = l_.im;
        List(s.Variables, im.Variables, POOL_VARIABLES);
        List(s.Functions, im.Functions, POOL_FUNCTIONS);
        List(s.Structs, im.Structs, POOL_STRUCTS);
        List(s.Enums, im.Enums, POOL_ENUMS);
        List(s.Order, im.ScopeEntries, POOL_SCOPE_ENTRIES);
        List(s.Typedefs, im.Typedefs, POOL_TYPEDEFS);
        // Owner is an untyped pointer, so whoever casts it must go by OwnerKind, as this switch
        // does. A kind not named here leaves the scope without an owner.
        switch (s.OwnerKind) {
        case kOwnerStruct:
            s.Owner = At(s.OwnerIndex, im.Structs, POOL_STRUCTS);
            break;
        case kOwnerFunctionParams:
            s.Owner = At(s.OwnerIndex, im.Functions, POOL_FUNCTIONS);
            break;
        case kOwnerVariable:
            s.Owner = At(s.OwnerIndex, im.Variables, POOL_VARIABLES);
            break;
        case kOwnerBody:
            s.Owner = At(s.OwnerIndex, im.Bodies, POOL_FUNCTION_BODIES);
            break;
        case kOwnerBlock:
            s.Owner = At(s.OwnerIndex, im.Blocks, POOL_BLOCKS);
            break;
        default:
            s.Owner = nullptr;
        }
    }
    // The kind decides the pool and thereby the real type behind the returned pointer; Listing
    // casts it back by the same Kind. Unknown kinds and indexes out of range give null, which
    // Listing skips.
    void *EntryRecord(int32_t kind, int32_t index) const
    {
        ProgramImage &im = l_.im;
        switch (kind) {
        case kEntryVariable:
            return At(index, im.Variables, POOL_VARIABLES);
        case kEntryTypedef:
            return At(index, im.Typedefs, POOL_TYPEDEFS);
        case kEntryStruct:
            return At(index, im.Structs, POOL_STRUCTS);
        case kEntryEnum:
            return At(index, im.Enums, POOL_ENUMS);
        default:
            return nullptr;
        }
    }
    // A text of a byte pool: every text there ends on its zero byte, so an
    // offset inside the filled part reads a whole text (checked on loading).
    const char *Name(int32_t offset) const { return Text(l_.im.Names, l_.count[POOL_NAMES], offset); }
    const char *TypeName(int32_t offset) const
    {
        return Text(l_.im.TypeNames, l_.count[POOL_TYPE_NAMES], offset);
    }
    // Offsets out of range, such as -1, give an empty text, so names set through here are not null
    // after a load.
    static const char *Text(const char *pool, int32_t fill, int32_t offset)
    {
        return pool != nullptr && offset >= 0 && offset < fill ? pool + offset : "";
    }

    LoadedImage &l_;
};

// The capacity counts records, not bytes. A context without this pool is left as it is.
template <class T>
void ClearPool(T *pool, int32_t capacity)
{
    if (pool != nullptr)
        std::memset(static_cast<void *>(pool), 0, sizeof(T) * static_cast<size_t>(capacity));
}

// The byte pools hold zero-ended texts: their last filled byte is zero.
bool TextsEnd(const char *pool, int32_t fill)
{
    // With a zero in the last filled byte, reading from an offset below fill stops inside the
    // pool. For "ab\0cd\0" the fill is 6 and byte 5 is checked; offset 4 then reads "d".
    return fill == 0 || (pool != nullptr && pool[fill - 1] == '\0');
}

// The counts a record carries stay within the room they count in.
bool CountsFit(const LoadedImage &l)
{
    // These numbers come from the file and later serve as bounds for fixed arrays, so they are
    // checked before the image reaches the context.
    for (int32_t i = 0; i < l.count[POOL_VARIABLES]; ++i)
        if (l.im.Variables[i].DimensionCount > kMaxDimensions)
            return false;
    for (int32_t i = 0; i < l.count[POOL_TYPEDEFS]; ++i)
        if (l.im.Typedefs[i].DimensionCount > kMaxDimensions)
            return false;
    for (int32_t i = 0; i < l.count[POOL_EXPR_NODES]; ++i) {
        const ExprNode &n = l.im.ExprNodes[i];
        // ValueSize may run from 0 to kValueBytes inclusive, the latter filling the whole value
        // array.
        if (n.ValueSize < 0 || n.ValueSize > kValueBytes || n.AttachedLength < 0)
            return false;
    }
    return TextsEnd(l.im.Names, l.count[POOL_NAMES]) && TextsEnd(l.im.TypeNames, l.count[POOL_TYPE_NAMES]);
}

// ---- Listing ----

const char *TypeNameOf(const VariableRecord &v)
{
    // For a variable of a struct type the name of the struct record wins over the text in the
    // type-name pool.
    if (v.Struct.At != nullptr && v.Struct.At->Name != nullptr)
        return v.Struct.At->Name;
    return v.TypeName ? v.TypeName : "";
}

// Writes one declaration line: type "int", pointer level 1, name "p" and one dimension of 4 give
// "int *p[4];".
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

// The tokens that push a text in Infix; a token that is neither here nor in IsUnary is treated
// there as a binary operator.
bool IsOperand(int32_t token)
{
    return token == TK_IDENTIFIER || token == TK_NUMBER || token == TK_HEXNUMBER || token == TK_REAL_NUMBER ||
           token == TK_STRING;
}

// These take one operand, so Infix must not pop a second one for them: the depth of its stack
// would no longer match the postfix list.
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
            // All 64 places are taken; the walk ends here and the text on top becomes the result.
            if (top >= 63)
                break;
            // The name of the linked variable is preferred; constants and unlinked names use the
            // node's own text.
            const char *text = n->Variable.At && n->Variable.At->Name ? n->Variable.At->Name : n->Name;
            stack[++top] = text ? text : "";
        } else if (IsUnary(n->Token)) {
            // Unary operators drop their operand.
            if (top >= 0)
                stack[top].clear();
        } else if (n->Token != 0 && top >= 1) {
            // The right operand was pushed last, so it comes off first: a b - gives a-b.
            std::string right = stack[top--];
            const char *op = n->Token == TK_PLUS ? "+" : n->Token == TK_MINUS ? "-"
                           : n->Token == TK_STAR ? "*" : n->Token == TK_ASSIGN ? "=" : nullptr;
            // An operator outside the four above leaves an empty text, but still takes two entries
            // and puts back one, so the operators that follow find the right depth.
            stack[top] = op ? stack[top] + op + right : std::string();
        }
    }
    return top >= 0 ? stack[top] : std::string();
}

// Ends without a line break or semicolon, because Listing uses it both for a declaration, adding
// ";", and as the head of a definition, followed by the brace. Parameters stand on lines of their
// own.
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

// Three parts: file-level variables and structs in declaration order, the heads of all functions,
// then the functions that have a body. Typedef and enum entries are passed over. It reads the
// context through its links, so it serves a freshly compiled program and a loaded one alike.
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
        // Walks the body's top-level statements without going into Children or Blocks. A statement
        // without an expression gives a line holding just ";".
        for (const StatementNode *s = body->Statements.First; s; s = s->Next)
            out += Infix(s->Expression.At) + ";\n";
        out += "}\n";
    }
    return out;
}

} // namespace

// Returns 1 when the image is complete on disk. Without a script directory it returns 0 and
// reports nothing; the other failures are reported.
int IMG_Write(ScriptContext *ctx)
{
    // Cleared first, so that after a failure no name is left from an earlier run. IMG_Read and
    // IMG_WriteListing take an empty name as "no image".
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
    // Buffered data may reach the disk as late as the close, so a failure here counts as a failed
    // write.
    if (std::fclose(f) != 0)
        ok = false;
    if (!ok) {
        // Removes the incomplete file, and with it the name that pointed to it.
        std::remove(path);
        ctx->ImageName[0] = '\0';
        ERR_Report(ctx, ctx->FileName, 0, 0, "Can't write the program image.");
        return 0;
    }
    return 1;
}

// Replaces the compiled program of the context with the image named in ImageName. Everything is
// loaded, checked and linked aside first; up to PRE_Free a failure returns 0 with the context's
// pools unchanged.
int IMG_Read(ScriptContext *ctx)
{
    char path[kFileNameSize];
    if (ctx->ScriptDirectory[0] == '\0' || ctx->ImageName[0] == '\0' ||
        !JoinPath(path, sizeof path, ctx->ScriptDirectory, ctx->ImageName)) {
        ERR_Report(ctx, ctx->FileName, 0, 0, "Can't read the program image.");
        return 0;
    }
    FILE *f = std::fopen(path, "rb");
    auto loaded = std::make_unique<LoadedImage>();
    bool ok = f != nullptr && ReadImage(f, loaded.get());
    if (f != nullptr)
        std::fclose(f);
    // Must come before Reattach, which hands out pointers into the text pools on the strength of
    // their closing zero.
    ok = ok && CountsFit(*loaded);
    if (!ok) {
        ERR_Report(ctx, ctx->FileName, 0, 0, "Can't read the program image.");
        return 0;
    }
    Reattach(*loaded).All();

    // The loaded pools replace the context's (the replaced ones go with
    // loaded). The pools the image does not hold (macros, initialisers,
    // casts) would point into the replaced records: they start empty, as
    // does the preprocessor's state.
    PRE_Free(ctx);
    SYM_ResetPools(ctx);
    // Just pool pointers change hands here. The memory itself does not move, so the links that
    // Reattach set inside the records stay valid.
    ProgramImage old = ctx->Image;
    ProgramImage fresh = loaded->im;
    // The image brings no memory for these pools, so the context keeps its own.
    fresh.ReservedA = old.ReservedA;
    fresh.ReservedB = old.ReservedB;
    fresh.ReservedC = old.ReservedC;
    fresh.Macros = old.Macros;
    fresh.MacroTokens = old.MacroTokens;
    fresh.Initializers = old.Initializers;
    fresh.Casts = old.Casts;
    // The reserved pools are now shared with fresh, and the LoadedImage destructor frees them.
    // Without this line it would free memory that the context still uses. The macro, initializer
    // and cast pools are shared too, but that destructor does not visit them.
    old.ReservedA = old.ReservedB = old.ReservedC = nullptr;
    ctx->Image = fresh;
    // Ownership of the replaced pools passes to loaded, which frees them on return. Pointers into
    // the former records are invalid from then on.
    loaded->im = old;
    ClearPool(ctx->Image.Macros, kMacroCapacity);
    ClearPool(ctx->Image.MacroTokens, kMacroTokenCapacity);
    ClearPool(ctx->Image.Initializers, kInitializerCapacity);
    ClearPool(ctx->Image.Casts, kCastCapacity);
    // Back from count to last index: 12 records give 11. Pools outside the image still have count
    // 0 and get -1, which is empty. The two text pools are left out because they use the fill
    // marks set below.
    for (int pool = 0; pool < POOL_COUNT; ++pool)
        if (pool != POOL_TYPE_NAMES && pool != POOL_NAMES && pool != POOL_MACRO_TOKENS)
            ctx->PoolLast[pool] = loaded->count[pool] - 1;
    ctx->TypeNameFill = loaded->count[POOL_TYPE_NAMES];
    ctx->NameFill = loaded->count[POOL_NAMES];
    // Copied after Reattach, so its lists already point into the pools the context now owns.
    ctx->FileScope = loaded->file_scope;
    return 1;
}

// Needs the ImageName set by a successful IMG_Write and writes the listing beside the image. An
// existing listing of that name is overwritten. Failures give 0 without a report.
int IMG_WriteListing(ScriptContext *ctx)
{
    size_t len = std::strlen(ctx->ImageName);
    // A name shorter than 4 characters has no extension to replace; this also covers the empty
    // name.
    if (len < 4 || ctx->ScriptDirectory[0] == '\0')
        return 0;
    char name[kFileNameSize];
    CopyText(name, sizeof name, ctx->ImageName);
    // Overwrites the last four characters: "tmp-7.sym" has length 9, so ".txt" goes to position 5
    // and gives "tmp-7.txt".
    CopyText(name + len - 4, sizeof name - (len - 4), ".txt");
    char path[kFileNameSize];
    if (!JoinPath(path, sizeof path, ctx->ScriptDirectory, name))
        return 0;
    FILE *f = CwdOpenFile(path, "w");
    if (f == nullptr)
        return 0;
    std::string text = Listing(ctx);
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // The close stands first in the condition, so the file is closed even when the write fell
    // short.
    return (std::fclose(f) == 0 && ok) ? 1 : 0;
}
