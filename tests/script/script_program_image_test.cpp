// The program image a compile-only run writes: where it goes, the header's
// counts and offsets, records found through them, and the listing beside it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "script/program_image.h"
#include "script_test_support.h"

namespace {

int32_t I32(const std::string &bytes, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes.at(at + i))) << (8 * i);
    return static_cast<int32_t>(v);
}

class ScriptProgramImage : public ScriptCompileTest {
protected:
    void SetUp() override
    {
        home_.mkdir("scripts");
        script_dir_ = home_.sub("scripts");
    }
    int32_t Count(ScriptPool pool) const { return ctx_->PoolLast[pool] + 1; }
};

TEST_F(ScriptProgramImage, HeaderOffsetsChainTheSections)
{
    Compile("struct P { int x; int y; };\nenum E { A, B };\nint g;\nchar s[4];\nint f(int a) { g = a + 2; }\n");
    ASSERT_EQ(ctx_->ErrorCount, 0);
    std::string name = ctx_->ImageName;
    ASSERT_EQ(name.rfind("tmp-", 0), 0u) << name;
    ASSERT_EQ(name.substr(name.size() - 4), ".sym");
    std::string image = home_.read("scripts/" + name);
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
    int64_t expected_offset = kImageHeaderBytes;
    for (const Section &s : sections) {
        EXPECT_EQ(I32(image, s.count_at), s.count) << s.count_at;
        EXPECT_EQ(I32(image, s.count_at + 4), expected_offset) << s.count_at;
        expected_offset += static_cast<int64_t>(s.count) * s.record_bytes;
    }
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
    std::string seen;
    for (int32_t i = 0; i < I32(image, 232); ++i) {
        size_t at = static_cast<size_t>(variables) + static_cast<size_t>(i) * kImageVariableBytes;
        EXPECT_EQ(I32(image, at), i);
        seen += std::string(image.c_str() + names + I32(image, at + 4)) + " ";
    }
    EXPECT_EQ(seen, "this x y g s a ");
    // The file scope sits in the header at 48: its variable list starts
    // with g's record.
    EXPECT_EQ(I32(image, 48), Global("g")->Index);
    // The type-name section holds the type names the variables point into.
    EXPECT_NE(image.substr(static_cast<size_t>(I32(image, 228)), static_cast<size_t>(I32(image, 224))).find("int"),
              std::string::npos);
}

TEST_F(ScriptProgramImage, ListingBesideTheImage)
{
    Compile("struct P { int x; };\nint g;\nchar s[4];\nint *p;\nint f(int a) { int t; g = a + 2; }\nvoid h() { }\n");
    ASSERT_EQ(ctx_->ErrorCount, 0);
    std::string name = ctx_->ImageName;
    std::string listing = home_.read("scripts/" + name.substr(0, name.size() - 4) + ".txt");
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
    Compile("int g;\n");
    std::string first = ctx_->ImageName;
    Compile("int g;\n");
    std::string second = ctx_->ImageName;
    EXPECT_FALSE(first.empty());
    EXPECT_NE(first, second);
    EXPECT_TRUE(home_.exists("scripts/" + first));
    EXPECT_TRUE(home_.exists("scripts/" + second));

    // A run that runs main, a compile with errors and a compile without a
    // script directory write nothing.
    Compile("int main() { return 0; }\n", true);
    EXPECT_STREQ(ctx_->ImageName, "");
    Compile("int 5;\n");
    EXPECT_STREQ(ctx_->ImageName, "");
    script_dir_.clear();
    Compile("int g;\n");
    EXPECT_STREQ(ctx_->ImageName, "");
}

} // namespace
