// The program image a compile-only run writes: where it goes, the header's
// counts and offsets, records found through them, and the listing beside it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "script/program_image.h"
#include "script_test_support.h"

namespace {

// Reads four bytes as a little-endian number, so 2c 01 00 00 at the given place gives 300. It goes
// through at(), which throws when the place lies past the end, so a short image fails the test
// instead of reading stray memory.
int32_t I32(const std::string &bytes, size_t at)
{
    uint32_t v = 0;
    // The step through uint8_t matters where char is signed: a byte of 0xff would otherwise widen
    // to 0xffffffff and set all the higher bits of the result.
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes.at(at + i))) << (8 * i);
    return static_cast<int32_t>(v);
}

// Fixture for compiles that leave an image on disk. The helpers of the base class compile into
// ctx_, and the tests then read the written file back through home_.
class ScriptProgramImage : public ScriptCompileTest {
protected:
    // A script directory has to be set before the first Compile, because a compile without one
    // writes no image and leaves ImageName empty.
    void SetUp() override
    {
        home_.mkdir("scripts");
        script_dir_ = home_.sub("scripts");
    }
    // PoolLast holds the index of the last record in use and is -1 for an empty pool, so adding
    // one gives the record count, 0 included.
    int32_t Count(ScriptPool pool) const { return ctx_->PoolLast[pool] + 1; }
};

TEST_F(ScriptProgramImage, HeaderOffsetsChainTheSections)
{
    // Without the second argument main is not run, and that is the kind of run that writes an
    // image. The script is kept small so that its records can be counted by hand further down.
    Compile("struct P { int x; int y; };\nenum E { A, B };\nint g;\nchar s[4];\nint f(int a) { g = a + 2; }\n");
    ASSERT_EQ(ctx_->ErrorCount, 0);
    std::string name = ctx_->ImageName;
    // rfind with position 0 can only match at the very start, which makes it a prefix test.
    ASSERT_EQ(name.rfind("tmp-", 0), 0u) << name;
    ASSERT_EQ(name.substr(name.size() - 4), ".sym");
    std::string image = home_.read("scripts/" + name);
    // The reads below use fixed places inside the header, so the test stops here if the file
    // cannot even hold one.
    ASSERT_GE(image.size(), static_cast<size_t>(kImageHeaderBytes));

    // The reserved stretches of the header are zero.
    for (size_t at : {size_t(0), size_t(20), size_t(44), size_t(216), size_t(220), size_t(352), size_t(356)})
        EXPECT_EQ(I32(image, at), 0) << at;

    // Each section starts where the one before it ends, in file order.
    struct Section {
        size_t count_at;  // the count's place in the header; the offset follows it
        int32_t count;
        int32_t record_bytes;
    };
    // The rows stand in the order of the sections in the file, which is not quite the order of
    // their header fields: the pair at 336 comes between those at 304 and 312. Moving a row breaks
    // the running offset. The two text sections count bytes, hence a record size of 1.
    const Section sections[] = {
        {224, ctx_->TypeNameFill, 1},
        {232, Count(POOL_VARIABLES), kImageVariableBytes},
        {240, Count(POOL_TYPEDEFS), kImageTypedefBytes},
        {248, Count(POOL_FUNCTIONS), kImageFunctionBytes},
        {256, Count(POOL_FUNCTION_BODIES), kImageBodyBytes},
        {264, Count(POOL_BLOCKS), kImageBlockBytes},
        {272, Count(POOL_STATEMENTS), kImageStatementBytes},
        {280, Count(POOL_EXPR_NODES), kImageExprBytes},
        {288, Count(POOL_STRUCTS), kImageStructBytes},
        {296, ctx_->NameFill, 1},
        {304, 0, kImageReservedBBytes},
        {336, 0, kImageReservedABytes},
        {312, 0, kImageReservedCBytes},
        {320, Count(POOL_ENUMS), kImageEnumBytes},
        {328, Count(POOL_ENUM_CONSTANTS), kImageEnumConstantBytes},
        {344, Count(POOL_SCOPE_ENTRIES), kImageScopeEntryBytes},
    };
    // Running end of the file so far. The first section follows the header directly, and every row
    // then adds count times record size.
    int64_t expected_offset = kImageHeaderBytes;
    for (const Section &s : sections) {
        EXPECT_EQ(I32(image, s.count_at), s.count) << s.count_at;
        // An empty section still carries an offset. The one at 304 adds nothing, so the section at
        // 336 is expected at the same place.
        EXPECT_EQ(I32(image, s.count_at + 4), expected_offset) << s.count_at;
        expected_offset += static_cast<int64_t>(s.count) * s.record_bytes;
    }
    // After the last row the running end must be the file size, so neither a gap nor trailing
    // bytes can go unnoticed.
    EXPECT_EQ(static_cast<int64_t>(image.size()), expected_offset);

    // The counts of this script, by hand: g, s, the members x and y, the
    // class's hidden member "this" and the parameter a; one function with one body and one statement; A and B.
    EXPECT_EQ(I32(image, 232), 6);
    EXPECT_EQ(I32(image, 248), 1);
    EXPECT_EQ(I32(image, 256), 1);
    EXPECT_EQ(I32(image, 272), 1);
    EXPECT_EQ(I32(image, 288), 1);
    EXPECT_EQ(I32(image, 320), 1);
    EXPECT_EQ(I32(image, 328), 2);

    // Records are found through the offsets: each variable image starts with
    // its index and its name's offset in the name section.
    int32_t variables = I32(image, 236), names = I32(image, 300);
    // Each name is read from its offset up to its zero byte. Joining them in record order checks
    // the name offsets and the order of the pool in one comparison.
    std::string seen;
    for (int32_t i = 0; i < I32(image, 232); ++i) {
        size_t at = static_cast<size_t>(variables) + static_cast<size_t>(i) * kImageVariableBytes;
        EXPECT_EQ(I32(image, at), i);
        seen += std::string(image.c_str() + names + I32(image, at + 4)) + " ";
    }
    // Members come before the globals because the struct is declared first, with the hidden "this"
    // ahead of x and y. The parameter a comes last, with the function at the end of the script.
    EXPECT_EQ(seen, "this x y g s a ");
    // The file scope sits in the header at 48: its variable list starts
    // with g's record.
    EXPECT_EQ(I32(image, 48), Global("g")->Index);
    // The type-name section holds the type names the variables point into.
    EXPECT_NE(image.substr(static_cast<size_t>(I32(image, 228)), static_cast<size_t>(I32(image, 224))).find("int"),
              std::string::npos);
}

TEST_F(ScriptProgramImage, ReadingTheImageBackRestoresPoolsAndLinks)
{
    // The script is chosen for its links: a method with an owner class, a variable with a typedef,
    // one with a struct, and an if whose block holds a nested statement.
    Compile("struct P { int x; int y; int sum(void) { return x + y; } };\ntypedef int T;\nenum E { A, B = 5 };\n"
            "T g;\nchar s[4];\nstruct P pt;\nint f(int a) { int t; t = a * 2; if (t > 3) { g = t + A; } return g; }\n");
    ASSERT_EQ(ctx_->ErrorCount, 0);
    ASSERT_STRNE(ctx_->ImageName, "");

    // The image is read into a second context, so the written records stay available in ctx_ for
    // comparison. Pools, directory and image name must all be in place before IMG_Read is called.
    ScriptContext *back = NewScriptContext();
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(SYM_AllocatePools(back), 1);
    CopyText(back->ScriptDirectory, sizeof back->ScriptDirectory, script_dir_.c_str());
    CopyText(back->ImageName, sizeof back->ImageName, ctx_->ImageName);
    ASSERT_EQ(IMG_Read(back), 1);
    const ProgramImage &a = ctx_->Image;
    const ProgramImage &b = back->Image;

    // The pool ends must agree before the loops below run, since those take their bounds from ctx_
    // and index both sets of pools with them.
    for (ScriptPool pool : {POOL_VARIABLES, POOL_TYPEDEFS, POOL_FUNCTIONS, POOL_FUNCTION_BODIES, POOL_BLOCKS,
                            POOL_STATEMENTS, POOL_EXPR_NODES, POOL_STRUCTS, POOL_ENUMS, POOL_ENUM_CONSTANTS,
                            POOL_SCOPE_ENTRIES})
        EXPECT_EQ(back->PoolLast[pool], ctx_->PoolLast[pool]) << pool;
    EXPECT_EQ(back->NameFill, ctx_->NameFill);
    EXPECT_EQ(back->TypeNameFill, ctx_->TypeNameFill);

    // A link read back has the index it was written with and points at that
    // record of the new pool.
    auto same = [](const auto &written, const auto &read, const auto *pool) {
        EXPECT_EQ(read.Index, written.Index);
        EXPECT_EQ(read.At, written.Index >= 0 ? pool + written.Index : nullptr);
    };
    // List links keep the index and the pointer in separate fields, so only the pointer is
    // compared here, against the index that was written.
    auto next = [](int32_t index, const auto *at, const auto *pool) {
        EXPECT_EQ(at, index >= 0 ? pool + index : nullptr);
    };
    // The bound is inclusive because PoolLast is an index and not a count.
    for (int32_t i = 0; i <= ctx_->PoolLast[POOL_VARIABLES]; ++i) {
        SCOPED_TRACE(a.Variables[i].Name);
        EXPECT_STREQ(b.Variables[i].Name, a.Variables[i].Name);
        EXPECT_STREQ(b.Variables[i].TypeName, a.Variables[i].TypeName);
        EXPECT_EQ(b.Variables[i].Address, a.Variables[i].Address);
        EXPECT_EQ(b.Variables[i].DimensionCount, a.Variables[i].DimensionCount);
        EXPECT_EQ(b.Variables[i].Dimensions[0], a.Variables[i].Dimensions[0]);
        same(a.Variables[i].Struct, b.Variables[i].Struct, b.Structs);
        same(a.Variables[i].Typedef, b.Variables[i].Typedef, b.Typedefs);
        next(a.Variables[i].NextIndex, b.Variables[i].Next, b.Variables);
    }
    for (int32_t i = 0; i <= ctx_->PoolLast[POOL_FUNCTIONS]; ++i) {
        SCOPED_TRACE(a.Functions[i].Name);
        EXPECT_STREQ(b.Functions[i].Name, a.Functions[i].Name);
        EXPECT_STREQ(b.Functions[i].Return.TypeName, a.Functions[i].Return.TypeName);
        EXPECT_EQ(b.Functions[i].ParameterCount, a.Functions[i].ParameterCount);
        same(a.Functions[i].Body, b.Functions[i].Body, b.Bodies);
        same(a.Functions[i].OwnerClass, b.Functions[i].OwnerClass, b.Structs);
        // Whether the list is empty is decided by the written First pointer, and FirstIndex is
        // used only when there is a first parameter.
        EXPECT_EQ(b.Functions[i].Parameters.Variables.First, a.Functions[i].Parameters.Variables.First
                                                                   ? b.Variables + a.Functions[i].Parameters.Variables.FirstIndex
                                                                   : nullptr);
        // A body must point back at the very function that holds it. For a function without a body
        // both sides are null.
        EXPECT_EQ(b.Functions[i].Body.At ? b.Functions[i].Body.At->Function : nullptr,
                  b.Functions[i].Body.At ? b.Functions + i : nullptr);
    }
    for (int32_t i = 0; i <= ctx_->PoolLast[POOL_STATEMENTS]; ++i) {
        EXPECT_EQ(b.Statements[i].Kind, a.Statements[i].Kind);
        same(a.Statements[i].Expression, b.Statements[i].Expression, b.ExprNodes);
        same(a.Statements[i].Parent, b.Statements[i].Parent, b.Statements);
        next(a.Statements[i].NextIndex, b.Statements[i].Next, b.Statements);
        EXPECT_EQ(b.Statements[i].Blocks.First,
                  a.Statements[i].Blocks.First ? b.Blocks + a.Statements[i].Blocks.FirstIndex : nullptr);
    }
    for (int32_t i = 0; i <= ctx_->PoolLast[POOL_EXPR_NODES]; ++i) {
        const ExprNode &w = a.ExprNodes[i];
        const ExprNode &r = b.ExprNodes[i];
        EXPECT_EQ(r.Token, w.Token);
        EXPECT_EQ(r.Line, w.Line);
        // A node may have no name, and a std::string cannot be built from null, so a placeholder
        // text stands in on both sides.
        EXPECT_EQ(std::string(r.Name ? r.Name : "<none>"), std::string(w.Name ? w.Name : "<none>"));
        EXPECT_EQ(std::memcmp(r.Value, w.Value, sizeof r.Value), 0);
        same(w.Variable, r.Variable, b.Variables);
        same(w.NextNode, r.NextNode, b.ExprNodes);
    }
    for (int32_t i = 0; i <= ctx_->PoolLast[POOL_STRUCTS]; ++i) {
        EXPECT_STREQ(b.Structs[i].Name, a.Structs[i].Name);
        EXPECT_EQ(b.Structs[i].KindToken, a.Structs[i].KindToken);
        // The owner of a member scope is the struct record itself, so it has to be the new pool's
        // record at the same index.
        EXPECT_EQ(b.Structs[i].Members.Owner, b.Structs + i);
    }
    for (int32_t i = 0; i <= ctx_->PoolLast[POOL_ENUM_CONSTANTS]; ++i) {
        EXPECT_STREQ(b.EnumConstants[i].Name, a.EnumConstants[i].Name);
        EXPECT_EQ(b.EnumConstants[i].Value, a.EnumConstants[i].Value);
    }
    for (int32_t i = 0; i <= ctx_->PoolLast[POOL_SCOPE_ENTRIES]; ++i) {
        EXPECT_EQ(b.ScopeEntries[i].Kind, a.ScopeEntries[i].Kind);
        EXPECT_NE(b.ScopeEntries[i].Record, nullptr);
    }

    // The file scope and the lookups through it work on the new pools.
    std::string names;
    // Only file-scope variables hang on this list. Members, the parameter a and the local t are in
    // the same pool but belong to other scopes.
    for (const VariableRecord *v = back->FileScope.Variables.First; v; v = v->Next)
        names += std::string(v->Name) + " ";
    EXPECT_EQ(names, "g s pt ");
    // The tail of the list is a link of its own, so walking from First does not show that it was
    // restored.
    EXPECT_EQ(back->FileScope.Variables.Last, b.Variables + Global("pt")->Index);
    FunctionRecord *f = SYM_FindCallable(&back->FileScope, "f");
    ASSERT_NE(f, nullptr);
    // Function looks the name up in ctx_, so the expected record is built from the old index and
    // the new pool.
    EXPECT_EQ(f, b.Functions + Function("f")->Index);
    ASSERT_NE(f->Body.At, nullptr);
    EXPECT_STREQ(f->Body.At->Locals.Variables.First->Name, "t");
    // Only the top level of the body is counted: the assignment to t, the if and the return make
    // three. The assignment to g sits in the if's block and is not on this list.
    int statements = 0;
    for (const StatementNode *st = f->Body.At->Statements.First; st; st = st->Next)
        statements++;
    EXPECT_EQ(statements, 3);
    LookupResult p = SYM_FindInScope(&back->FileScope, "P");
    // Found is cast by hand on the next line, so the kind has to be settled first and a mismatch
    // ends the test.
    ASSERT_EQ(p.Kind, kFoundStruct);
    const StructRecord *pst = static_cast<const StructRecord *>(p.Found);
    EXPECT_NE(SYM_FindStructMember(pst, "y"), nullptr);
    EXPECT_EQ(SYM_FindInScope(&pst->Members, "sum").Kind, kFoundFunction);
    EXPECT_EQ(SYM_FindTypedef(&back->FileScope, "T"), b.Typedefs + Typedef("T")->Index);
    FreeScriptContext(back);
}

// Each case takes one good image and breaks a single rule in it, so a refusal can be put down to
// that rule. The context must also come out of the failed read with its own empty pools.
TEST_F(ScriptProgramImage, DamagedImagesAreRefused)
{
    Compile("struct P { int x; };\nint g;\nint f(int a) { g = a; }\n");
    ASSERT_EQ(ctx_->ErrorCount, 0);
    const std::string name = ctx_->ImageName;
    const std::string good = home_.read("scripts/" + name);
    // Returns a changed copy and leaves good as it is, so the cases do not build on one another.
    // The bytes go in lowest first, matching what I32 reads.
    auto with_i32 = [&](size_t at, int32_t v) {
        std::string bytes = good;
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<size_t>(i)] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
        return bytes;
    };
    // The first variable's dimension count, 131 bytes into its record image
    // (after the fields before it in the record's order), beyond the room
    // of its dimensions.
    std::string dimensions = good;
    // Lowest byte first, 0x2c and 0x01 make 0x012c, which is 300.
    dimensions[static_cast<size_t>(I32(good, 236) + 131)] = static_cast<char>(0x2c);
    dimensions[static_cast<size_t>(I32(good, 236) + 132)] = static_cast<char>(0x01);
    std::string unended = good;
    // Offset plus length minus one is the last byte of the name section, the zero that ends the
    // last name. With a letter there, that text would run on into whatever follows.
    unended[static_cast<size_t>(I32(good, 300) + I32(good, 296) - 1)] = 'x';
    const struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"cut short", good.substr(0, good.size() - 10)},
        {"only part of the header", good.substr(0, 100)},
        {"more variables than the pool holds", with_i32(232, kVariableCapacity + 1)},
        {"a negative count", with_i32(248, -1)},
        {"a section not where the one before ends", with_i32(244, I32(good, 244) + 4)},
        {"a reserved section with records", with_i32(304, 1)},
        {"a name pool whose last text does not end", unended},
        {"more dimensions than a variable has room for", dimensions},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case gets a fresh context, so nothing from an earlier failed read can affect the
        // next one. The file bad.sym is simply overwritten each round.
        ScriptContext *back = NewScriptContext();
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(SYM_AllocatePools(back), 1);
        std::vector<std::string> lines;
        back->LineSink = &ScriptCompileTest::Collect;
        back->LineSinkCookie = &lines;
        home_.write("scripts/bad.sym", c.bytes);
        CopyText(back->ScriptDirectory, sizeof back->ScriptDirectory, script_dir_.c_str());
        CopyText(back->ImageName, sizeof back->ImageName, "bad.sym");
        // Remembered before the read, to tell afterwards whether a failed read exchanged the pool.
        VariableRecord *pool = back->Image.Variables;
        EXPECT_EQ(IMG_Read(back), 0);
        // back() on an empty vector is undefined, so the test stops here if no message arrived.
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find("Can't read the program image."), std::string::npos) << lines.back();
        // The context keeps its own pools.
        EXPECT_EQ(back->Image.Variables, pool);
        // -1 means that no variable was taken over, not even those read before the damage was met.
        EXPECT_EQ(back->PoolLast[POOL_VARIABLES], -1);
        FreeScriptContext(back);
    }
}

TEST_F(ScriptProgramImage, ListingBesideTheImage)
{
    // The declarations cover the forms the listing has to spell differently: an array, a pointer,
    // a parameter, a local, and a function with neither parameters nor statements.
    Compile("struct P { int x; };\nint g;\nchar s[4];\nint *p;\nint f(int a) { int t; g = a + 2; }\nvoid h() { }\n");
    ASSERT_EQ(ctx_->ErrorCount, 0);
    std::string name = ctx_->ImageName;
    // Dropping the four characters of ".sym" and adding ".txt" gives the listing's name, so the
    // two files share their stem.
    std::string listing = home_.read("scripts/" + name.substr(0, name.size() - 4) + ".txt");
    // The whole text is compared, so spacing counts. All declarations come first, then each
    // function again under a banner with its body. Parameters get a line each, h() is written as
    // h(void), and the assignment loses its blanks.
    EXPECT_EQ(listing,
              "struct P\n{\nint x;\n};\n"
              "int g;\nchar s[4];\nint *p;\n"
              "int f(\nint a;\n);\n"
              "void h(void);\n"
              "/************************************/\n/*  f */\n/************************************/\n"
              "int f(\nint a;\n)\n{\nint t;\ng=a+2;\n}\n"
              "/************************************/\n/*  h */\n/************************************/\n"
              "void h(void)\n{\n}\n");
}

TEST_F(ScriptProgramImage, EachRunWritesItsOwnFileAndOnlyIntoTheScriptDirectory)
{
    // The same source is compiled twice, so a difference in the names cannot come from the
    // script's text.
    Compile("int g;\n");
    std::string first = ctx_->ImageName;
    Compile("int g;\n");
    std::string second = ctx_->ImageName;
    EXPECT_FALSE(first.empty());
    EXPECT_NE(first, second);
    // The first image must still be there after the second run, which shows that a later run
    // neither replaces nor removes it.
    EXPECT_TRUE(home_.exists("scripts/" + first));
    EXPECT_TRUE(home_.exists("scripts/" + second));

    // A run that runs main, a compile with errors and a compile without a
    // script directory write nothing.
    Compile("int main() { return 0; }\n", true);
    // An empty ImageName is how the context shows that no image was written. The directory is
    // still set here, so the reason is that main was run.
    EXPECT_STREQ(ctx_->ImageName, "");
    Compile("int 5;\n");
    EXPECT_STREQ(ctx_->ImageName, "");
    // Cleared only now, because the two cases above need a directory to show that they write
    // nothing for reasons of their own.
    script_dir_.clear();
    Compile("int g;\n");
    EXPECT_STREQ(ctx_->ImageName, "");
}

} // namespace
