// Declarations: type sizes, the records file-scope and local declarations
// make, function heads and overloads, and initial values folded into storage
// at compile time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "script_test_support.h"

namespace {

// Scripts are compiled from strings through the fixture, and the tests then compare the reported
// lines and walk the records left in ctx_: scopes, variables, structs, functions, statements and
// script memory. Compile comes first in each fixture test, since the lookup helpers read what it
// left behind. Most tests assert a clean compile before they follow any record. Two of them also
// call the SYM_ functions directly, to build layouts by hand or to run pools and memory to their
// limits. Expected sizes, offsets and message texts are exact, so a change in layout or wording
// shows up here.
class ScriptDeclarations : public ScriptCompileTest {};

// Needs no compile, because both functions work from the token alone. Tokens with size 0 have no
// size of their own: short and unsigned only modify a type, and an identifier has to be resolved
// first.
TEST(ScriptTypes, BasicTypeSizes)
{
    struct Case {
        int32_t token;
        int32_t size;
    };
    const Case cases[] = {
        {TK_char, 1},       {TK_INT8, 1},       {TK_UINT8, 1},    {TK_UCHAR, 1},     {TK_INT16, 2},
        {TK_UINT16, 2},     {TK_INT32, 4},      {TK_UINT32, 4},   {TK_float, 4},     {TK_long, 4},
        {TK_int, 4},        {TK_INT64, 8},      {TK_UINT64, 8},   {TK_double, 8},    {TK_longdouble, 10},
        {TK_INT128, 16},    {TK_UINT128, 16},   {TK_INT256, 32},  {TK_UINT256, 32},  {TK_short, 0},
        {TK_unsigned, 0},   {TK_void, 0},       {TK_INT4, 0},     {TK_UINT4, 0},     {TK_BIT, 0},
        {TK_IDENTIFIER, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TypeSize(c.token), c.size) << ScriptTokenName(c.token);
    // The class is separate from the size: void is a basic type of class 1 although its size is 0,
    // while unsigned is class 0 because it does not name a type by itself.
    EXPECT_EQ(TypeClassOfToken(TK_UCHAR), 1);
    EXPECT_EQ(TypeClassOfToken(TK_void), 1);
    EXPECT_EQ(TypeClassOfToken(TK_unsigned), 0);
    EXPECT_EQ(TypeClassOfToken(TK_class), 2);
    EXPECT_EQ(TypeClassOfToken(TK_IDENTIFIER), 3);
    EXPECT_EQ(TypeClassOfToken(TK_enum), 4);
}

TEST_F(ScriptDeclarations, StorageSizesOfDeclaredVariables)
{
    // The source covers each way a size can arise: plain types, pointers, arrays, modifiers
    // standing alone, a typedef of a typedef, and an enum variable.
    Compile("char c; INT8 i8; UCHAR uc; INT16 i16; UINT16 u16; UINT32 u32; float f; long l; int n;\n"
            "INT64 i64; double d; longdouble ld; INT128 i128; UINT256 u256;\n"
            "int *p; char **pp; int arr[2][3]; char s[10]; unsigned u; unsigned char ucx; short sh;\n"
            "typedef int count_t; count_t tc; typedef count_t c2; c2 tc2; typedef INT64 wide[3];\n"
            "enum E { A } e;\n");
    // The lookups below depend on these records, so the test stops here on an error and prints the
    // reported lines.
    ASSERT_EQ(ctx_->ErrorCount, 0) << testing::PrintToString(lines_);
    struct Case {
        const char *name;
        int32_t size;
    };
    // Pointers take 4 bytes at any level, so p and pp are equal. arr is 2 * 3 * 4 = 24 bytes, ld
    // keeps its 10 bytes without padding, and sh takes 4 because a lone short is an int with a
    // storage flag.
    const Case cases[] = {
        {"c", 1},    {"i8", 1},   {"uc", 1},  {"i16", 2}, {"u16", 2}, {"u32", 4},  {"f", 4},
        {"l", 4},    {"n", 4},    {"i64", 8}, {"d", 8},   {"ld", 10}, {"i128", 16}, {"u256", 32},
        {"p", 4},    {"pp", 4},   {"arr", 24}, {"s", 10}, {"u", 4},   {"ucx", 1},  {"sh", 4},
        {"tc", 4},   {"tc2", 4},  {"e", 4},
    };
    for (const Case &c : cases) {
        VariableRecord *var = Global(c.name);
        ASSERT_NE(var, nullptr) << c.name;
        // StorageSize() works the size out from the record, while the field of the same name holds
        // what was recorded at declaration. Both have to agree.
        EXPECT_EQ(StorageSize(var), c.size) << c.name;
        // The storage really has that room inside the script memory.
        EXPECT_EQ(var->StorageSize, c.size) << c.name;
        EXPECT_NE(SYM_StorageBytes(ctx_, var->Address, static_cast<uint32_t>(c.size)), nullptr) << c.name;
    }
    // The modifier survives only as a flag: u and sh have the size of an int, and Storage is what
    // tells them apart from n.
    EXPECT_EQ(Global("u")->Storage, kStorageUnsigned);
    EXPECT_EQ(Global("sh")->Storage, kStorageShort);
    EXPECT_EQ(Global("n")->Storage, kStoragePlain);
    EXPECT_EQ(Global("arr")->DimensionCount, 2);
    // One step in the first dimension skips a whole row of three ints, 3 * 4 = 12 bytes.
    EXPECT_EQ(StrideSize(0, Global("arr")), 12);
    TypedefRecord *wide = Typedef("wide");
    ASSERT_NE(wide, nullptr);
    // The dimension belongs to the typedef record itself, so it is there even though no variable
    // of type wide is declared.
    EXPECT_EQ(wide->DimensionCount, 1);
    EXPECT_EQ(wide->Dimensions[0], 3);
}

TEST_F(ScriptDeclarations, StructAndUnionLayouts)
{
    // The compile leaves a file scope behind, and the records below are added to it by hand,
    // without the parser.
    Compile("int x;\n");
    ScopeRecord *file = &ctx_->FileScope;
    StructRecord *st = SYM_AddStruct(ctx_, file, "S", TK_struct);
    ASSERT_NE(st, nullptr);
    SYM_AddVariable(ctx_, &st->Members, "c", TK_char, nullptr, nullptr, nullptr, 0, 0, kAccessPublic, 1);
    VariableRecord *i = SYM_AddVariable(ctx_, &st->Members, "i", TK_int, nullptr, nullptr, nullptr, 0, 0, kAccessPublic, 1);
    VariableRecord *a = SYM_AddVariable(ctx_, &st->Members, "a", TK_INT16, nullptr, nullptr, nullptr, 0, 0, kAccessPublic, 1);
    // The dimension is set after the member was added, so StructSize has to count it when it is
    // called: 1 + 4 + 3 * 2 = 11 bytes.
    a->DimensionCount = 1;
    a->Dimensions[0] = 3;
    // Packed: no gaps between members.
    EXPECT_EQ(StructSize(st), 11);
    EXPECT_EQ(i->MemberOffset, 1);
    // The offset is the sum of the sizes before it, 1 for c and 4 for i. An aligned layout would
    // have put i at 4 and a at 8.
    EXPECT_EQ(a->MemberOffset, 5);
    EXPECT_EQ(i->OwnerClass, st);

    StructRecord *un = SYM_AddStruct(ctx_, file, "U", TK_union);
    SYM_AddVariable(ctx_, &un->Members, "i", TK_int, nullptr, nullptr, nullptr, 0, 0, kAccessPublic, 1);
    SYM_AddVariable(ctx_, &un->Members, "d", TK_double, nullptr, nullptr, nullptr, 0, 0, kAccessPublic, 1);
    // A union is laid out like a struct: its size is the sum of its members.
    EXPECT_EQ(StructSize(un), 12);

    TypedefRecord *td = SYM_AddTypedef(ctx_, file, "SU");
    // The kind and the link belong together: the kind says the typedef stands for a class, and
    // Struct.At names the record whose size TypedefSize returns.
    td->TargetKind = kTypedefClass;
    td->Struct.At = un;
    EXPECT_EQ(TypedefSize(td), 12);
    // Here the struct record is passed directly, while tv below reaches its type through the
    // typedef record and carries TK_IDENTIFIER as its token.
    VariableRecord *sv = SYM_AddVariable(ctx_, file, "sv", TK_struct, st, nullptr, nullptr, 0, 0, 0, 0);
    EXPECT_EQ(sv->StorageSize, 11);
    VariableRecord *tv = SYM_AddVariable(ctx_, file, "tv", TK_IDENTIFIER, nullptr, td, nullptr, 0, 0, 0, 0);
    EXPECT_EQ(ElementSize(tv), 12);
}

TEST_F(ScriptDeclarations, DeclaredStructsAndUnions)
{
    // The same layouts as in the test above, this time made by the parser, along with forward
    // declarations, self references, typedefs of named and unnamed structs, and variables declared
    // behind a struct body.
    Compile("struct S { char c; int i; INT16 a[3]; };\n"
            "union U { int i; double d; };\n"
            "struct S s1, *ps, arr[2];\n"
            "S s2;\n"
            "typedef struct S ST;\n"
            "ST s3;\n"
            "class C { int hidden; public: int shown; };\n"
            "struct P;\n"
            "struct P { P *next; unsigned v; };\n"
            "int takes(struct S *p, struct S v);\n"
            "struct T { int x; } t1, t2;\n"
            "U u1;\n"
            "int f() { S local; { ST inner; } }\n"
            "typedef struct { INT64 w; char tag; } Anon;\n"
            "Anon an;\n");
    // A clean compile reports the total line and nothing else, so comparing the whole list also
    // catches warnings and stray output.
    ASSERT_EQ(Diagnostics(), std::vector<std::string>{"Total errors:0, Total warnings:0 "});
    StructRecord *s = SYM_FindStruct(&ctx_->FileScope, "S");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Size, 11);
    EXPECT_EQ(SYM_FindStructMember(s, "i")->MemberOffset, 1);
    EXPECT_EQ(SYM_FindStructMember(s, "a")->MemberOffset, 5);
    EXPECT_EQ(SYM_FindStructMember(s, "c")->Member, 1);
    EXPECT_EQ(SYM_FindStruct(&ctx_->FileScope, "U")->Size, 12);
    struct Case {
        const char *name;
        int32_t size;
    };
    // arr is two packed structs, 2 * 11 = 22 bytes, with no padding between the elements. ps is
    // only a pointer, so it takes 4 whatever it points to.
    const Case cases[] = {{"s1", 11}, {"ps", 4}, {"arr", 22}, {"s2", 11}, {"s3", 11}, {"t1", 4}, {"t2", 4}, {"u1", 12}};
    for (const Case &c : cases) {
        VariableRecord *var = Global(c.name);
        ASSERT_NE(var, nullptr) << c.name;
        EXPECT_EQ(var->StorageSize, c.size) << c.name;
    }
    // A variable declared through the typedef points to the struct record itself, so there is one
    // record for S and not a copy for each alias.
    EXPECT_EQ(Global("s3")->Struct.At, s);
    // An unnamed struct has a size through its typedef: 8 bytes for w and 1 for tag.
    EXPECT_EQ(Global("an")->StorageSize, 9);

    StructRecord *c = SYM_FindStruct(&ctx_->FileScope, "C");
    // Members of a class are private until an access label says otherwise; hidden stands before
    // public: and shown after it.
    EXPECT_EQ(SYM_FindStructMember(c, "hidden")->Access, kAccessPrivate);
    EXPECT_EQ(SYM_FindStructMember(c, "shown")->Access, kAccessPublic);
    StructRecord *p = SYM_FindStruct(&ctx_->FileScope, "P");
    // The definition completes the record that the forward declaration announced and clears its
    // flag. The size is 4 for the pointer next plus 4 for v.
    EXPECT_EQ(p->ForwardDeclared, 0);
    EXPECT_EQ(p->Size, 8);
    // The member points back to the record it belongs to. That works because a pointer has a known
    // size before the struct is complete.
    EXPECT_EQ(SYM_FindStructMember(p, "next")->Struct.At, p);

    VariableRecord *pp = Function("takes")->Parameters.Variables.First;
    ASSERT_NE(pp, nullptr);
    // A pointer parameter still links to its struct, and PointerLevel alone sets it apart from the
    // by-value parameter after it, which takes the full 11 bytes.
    EXPECT_EQ(pp->Struct.At, s);
    EXPECT_EQ(pp->PointerLevel, 1);
    EXPECT_EQ(pp->Next->StorageSize, 11);

    FunctionRecord *f = Function("f");
    EXPECT_EQ(Variable(SYM_FunctionBodyScope(f), "local")->StorageSize, 11);
    // The inner braces are the first statement of the body, since the declaration of local makes
    // no statement. Variables of that block are kept in its own Locals and not in the body scope.
    BlockRecord *block = f->Body.At->Statements.First->Blocks.First;
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Variable(&block->Locals, "inner")->StorageSize, 11);
}

// A bit field is a plain member of its type: the width is read and not
// kept, so the member has its type's size and holds its type's values.
TEST_F(ScriptDeclarations, BitFieldMembersArePlainMembers)
{
    // The second argument has the script run as well, so its printed line follows the total in the
    // diagnostics. The width belongs to one declarator: in the long declaration l has one and m
    // has none.
    Compile("struct S { int w : 3; int z; long l : 4, m; unsigned u : 2; unsigned int v : 1; short h : 2; };\n"
            "struct S s;\n"
            "int main() {\n"
            "  s.w = 3; s.z = 9; s.l = 7; s.m = 5; s.u = 1; s.v = 1; s.h = 1;\n"
            "  printf(\"%d %d %d %d %d %d %d\\n\", s.w, s.z, s.l, s.m, s.u, s.v, s.h);\n"
            "  return 0;\n"
            "}\n",
            true);
    ASSERT_EQ(Diagnostics(), (std::vector<std::string>{"Total errors:0, Total warnings:0 ", "3 9 7 5 1 1 1"}));
    StructRecord *st = SYM_FindStruct(&ctx_->FileScope, "S");
    ASSERT_NE(st, nullptr);
    // Each member is 4 bytes wide, so the offsets go up in steps of 4 and no two fields share a
    // unit. The types show that unsigned and short are kept as flags on an int.
    const struct {
        const char *name;
        int32_t type;
        uint16_t flags;
        int32_t offset;
    } members[] = {
        {"w", TK_int, kStoragePlain, 0},     {"z", TK_int, kStoragePlain, 4},       {"l", TK_long, kStoragePlain, 8},
        {"m", TK_long, kStoragePlain, 12},   {"u", TK_int, kStorageUnsigned, 16},   {"v", TK_int, kStorageUnsigned, 20},
        {"h", TK_int, kStorageShort, 24},
    };
    for (const auto &m : members) {
        VariableRecord *var = SYM_FindStructMember(st, m.name);
        ASSERT_NE(var, nullptr) << m.name;
        EXPECT_EQ(var->TypeToken, m.type) << m.name;
        EXPECT_EQ(var->Storage, m.flags) << m.name;
        EXPECT_EQ(var->MemberOffset, m.offset) << m.name;
        EXPECT_EQ(var->Member, 1) << m.name;
    }
    // Seven members of 4 bytes each. Packing the widths together would give a smaller struct.
    EXPECT_EQ(st->Size, 28);

    // Types that take no width, a width that is no number, and a written value.
    const struct {
        const char *source;
        std::vector<std::string> expected;
    } refused[] = {
        {"struct S { char c : 2; int k; };\n",
         {"<t.drx(1)>: Error 0: Bit field not supported in the declaration of type 'char'",
          "<t.drx(1)>: Error 0: Missing ';'.", "Total errors:2, Total warnings:0 "}},
        {"struct S { double d : 2; };\n",
         {"<t.drx(1)>: Error 0: Bit field not supported in the declaration of type 'double'",
          "<t.drx(1)>: Error 0: Missing ';'.", "Total errors:2, Total warnings:0 "}},
        {"struct S { int w : x; int k; };\n",
         {"<t.drx(1)>: Error 0: Missing Bit field size in the declaration of type 'int'",
          "Total errors:1, Total warnings:0 "}},
        {"struct S { int w : 3 = 1; };\n",
         {"<t.drx(1)>: Error 0: Member 'w' cannot be initialized in its declaration.",
          "Total errors:1, Total warnings:0 "}},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.source);
        // Every pass compiles anew, and the exact comparison after it expects only the lines of
        // this one source.
        Compile(c.source);
        EXPECT_EQ(Diagnostics(), c.expected);
    }
    // The member a refused width was written for is still declared.
    Compile("struct S { char c : 2; };\n");
    EXPECT_NE(SYM_FindStructMember(SYM_FindStruct(&ctx_->FileScope, "S"), "c"), nullptr);
}

// Every declaring place (file scope, function bodies and blocks, parameter
// lists, struct bodies) reads its declarators with its own messages.
TEST_F(ScriptDeclarations, EachPlaceReadsItsDeclarators)
{
    // The single line reported by a compile without errors or warnings.
    const char *const kClean = "Total errors:0, Total warnings:0 ";
    // The same slip reads differently by place: "int a, ;" is error 48 at file scope but error 0
    // in a function body or struct, and with a typedef name in a body it is error 45. "int a b;"
    // is an error in a function body, yet a nested block accepts it. These differences are part of
    // the expected behaviour, so merging the declarator readers must keep them.
    const struct {
        const char *source;
        std::vector<std::string> expected;
    } cases[] = {
        {"unsigned *p;\n",
         {"<t.drx(1)>: Error 0: Missing parameter name for the declaration of type 'unsigned'",
          "<t.drx(1)>: Error 39: Unexpected symbol: '*'",
          "<t.drx(1)>: Error 42: 'p' is not a data-type",
          "Total errors:3, Total warnings:0 "}},
        {"int a, ;\n",
         {"<t.drx(1)>: Error 48: Unexpected end of declaration of type 'int'",
          "Total errors:1, Total warnings:0 "}},
        {"int a b;\n",
         {"<t.drx(1)>: Error 48: Unexpected end of declaration of type 'int'",
          "<t.drx(1)>: Error 42: 'b' is not a data-type",
          "Total errors:2, Total warnings:0 "}},
        {"static short s; unsigned long u; UINT16 w; static const int k;\n", {kClean}},
        {"void a, *b; void f(void); void *g(int n);\n", {kClean}},
        {"void x = 3;\n",
         {"<t.drx(1)>: Error 0: Missing ';'.",
          "<t.drx(1)>: Error 39: Unexpected symbol: '='",
          "<t.drx(1)>: Error 39: Unexpected symbol: '3'",
          "Total errors:3, Total warnings:0 "}},
        {"void ;\n",
         {"<t.drx(1)>: Error 0: Unexpected end of declaration of type 'void'",
          "Total errors:1, Total warnings:0 "}},
        {"enum E { A } e1, *pe, ae[2], ;\n",
         {"<t.drx(1)>: Error 29: Unexpected end in declaration of type 'enum'.",
          "Total errors:1, Total warnings:0 "}},
        {"enum E { A } e1 e2;\n",
         {"<t.drx(1)>: Error 30: Missing ';' in declaration of type 'enum'.",
          "<t.drx(1)>: Error 42: 'e2' is not a data-type",
          "Total errors:2, Total warnings:0 "}},
        {"struct S { int k; } s1, ;\n", {kClean}},
        {"struct S { int k; };\nstruct S s1, (*fs)(int), sa[2];\n", {kClean}},
        {"int f() { int a, ; }\n",
         {"<t.drx(1)>: Error 0: Unexpected end of declaration of type 'int'",
          "Total errors:1, Total warnings:0 "}},
        {"int f() { unsigned *p; short int s; unsigned short int t; static const int k; return 0; }\n", {kClean}},
        {"int f() { { int a b; } }\n", {kClean}},
        {"int f() { int a b; }\n",
         {"<t.drx(1)>: Error 0: Unexpected end of declaration of type 'int'",
          "<t.drx(1)>: Error 57: Undeclared variable 'b'",
          "Total errors:2, Total warnings:0 "}},
        {"int f(int n) { int n; { int n; } }\n",
         {"<t.drx(1)>: Error 0: Duplicate declaration 'n'",
          "<t.drx(1)>: Error 0: Local variable name conflicts with function parameter name 'n'",
          "Total errors:2, Total warnings:0 "}},
        {"typedef int T;\nint f() { T a, ; }\n",
         {"<t.drx(2)>: Error 45: Invalid variable name: ';'",
          "Total errors:1, Total warnings:0 "}},
        {"typedef int T;\nint f() { T a b; }\n",
         {"<t.drx(2)>: Error 46: Unexpected end of declaration.",
          "<t.drx(2)>: Error 57: Undeclared variable 'b'",
          "Total errors:2, Total warnings:0 "}},
        {"int f() { char w : 4; int v : x; }\n",
         {"<t.drx(1)>: Error 0: Bit field not supported in the declaration of type 'char'",
          "<t.drx(1)>: Error 0: Missing Bit field size in the declaration of type 'int'",
          "<t.drx(1)>: Error 57: Undeclared variable 'x'",
          "Total errors:3, Total warnings:0 "}},
        {"int f(unsigned INT8 x);\n",
         {"<t.drx(1)>: Error 0: Missing parameter name for the declaration of type 'unsigned'",
          "Total errors:1, Total warnings:0 "}},
        {"int f(unsigned short int a, unsigned b, short c, void *d, int (*op)(int), int e[3], unsigned *q);\n",
         {kClean}},
        {"int f(void x);\n",
         {"<t.drx(1)>: Error 0: Unexpected end of declaration of type 'void'",
          "Total errors:1, Total warnings:0 "}},
        {"int f(int a, int a);\n",
         {"<t.drx(1)>: Error 0: Duplicate parameter declaration 'a'",
          "Total errors:1, Total warnings:0 "}},
        {"int f(int, void);\n",
         {"<t.drx(1)>: Error 0: Unexpected end of declaration of type 'void'",
          "Total errors:1, Total warnings:0 "}},
        {"struct S { unsigned *p; short int s; unsigned short int t; unsigned char c; };\n", {kClean}},
        {"struct S { int a, ; };\n",
         {"<t.drx(1)>: Error 0: Unexpected end of declaration of type 'int'",
          "Total errors:1, Total warnings:0 "}},
        {"struct S { int a b; };\n",
         {"<t.drx(1)>: Error 43: Declaration syntax error.",
          "Total errors:1, Total warnings:0 "}},
        {"class A { inline int x; };\n",
         {"<t.drx(1)>: Error 0: Missing '(' in friend/inline function declaration",
          "Total errors:1, Total warnings:0 "}},
        {"class A { virtual int (*f)(int); };\n",
         {"<t.drx(1)>: Error 0: Missing function name for the declaration of type 'int'",
          "Total errors:1, Total warnings:0 "}},
        {"struct S { int (*op)(int); int a[2], *b; };\n", {kClean}},
    };
    for (const auto &c : cases) {
        // All cases share the comparison below, so the trace puts the failing source into the
        // message.
        SCOPED_TRACE(c.source);
        Compile(c.source);
        EXPECT_EQ(Diagnostics(), c.expected);
    }

    // What the declarators of parameters and members record.
    struct Made {
        const char *name;
        int32_t type;
        int32_t pointer_level;
        uint16_t flags;
    };
    Compile("int f(unsigned short int a, unsigned b, short c, void *d, int e[3], unsigned *q);\n"
            "struct S { unsigned *p; short int s; unsigned short int t; unsigned char c; };\n");
    ASSERT_EQ(Diagnostics(), std::vector<std::string>{kClean});
    // Parameters fold the modifiers into the type token and keep the flags too: unsigned short int
    // becomes TK_UINT16 with both flags set, a lone unsigned TK_INT32 and a lone short TK_INT16.
    const Made parameters[] = {
        {"a", TK_UINT16, 0, kStorageUnsigned | kStorageShort}, {"b", TK_INT32, 0, kStorageUnsigned},
        {"c", TK_INT16, 0, kStorageShort},  {"d", TK_void, 1, 0}, {"e", TK_int, 0, kStoragePlain},
        {"q", TK_INT32, 1, kStorageUnsigned},
    };
    for (const Made &m : parameters) {
        VariableRecord *var = Variable(&Function("f")->Parameters, m.name);
        ASSERT_NE(var, nullptr) << m.name;
        EXPECT_EQ(var->TypeToken, m.type) << m.name;
        EXPECT_EQ(var->PointerLevel, m.pointer_level) << m.name;
        EXPECT_EQ(var->Storage, m.flags) << m.name;
    }
    // An array parameter keeps its dimension and has pointer level 0; it is not turned into a
    // pointer.
    EXPECT_EQ(Variable(&Function("f")->Parameters, "e")->DimensionCount, 1);
    // Members keep the written base type instead: t is TK_int and carries only the unsigned flag,
    // where the same words on parameter a gave TK_UINT16 and two flags.
    const Made members[] = {
        {"p", TK_int, 1, kStorageUnsigned}, {"s", TK_int, 0, kStorageShort},
        {"t", TK_int, 0, kStorageUnsigned}, {"c", TK_char, 0, kStorageUnsigned},
    };
    for (const Made &m : members) {
        VariableRecord *var = SYM_FindStructMember(SYM_FindStruct(&ctx_->FileScope, "S"), m.name);
        ASSERT_NE(var, nullptr) << m.name;
        EXPECT_EQ(var->TypeToken, m.type) << m.name;
        EXPECT_EQ(var->PointerLevel, m.pointer_level) << m.name;
        EXPECT_EQ(var->Storage, m.flags) << m.name;
    }
}

TEST_F(ScriptDeclarations, EnumsTypedefsAndDollarVariables)
{
    Compile("enum E { A, B = 5, C };\n"
            "enum { X = 2 };\n"
            "enum E e1, *pe, ae[3];\n"
            "typedef int count_t, *pcount;\n"
            "static int sx;\n"
            "$total = 10;\n"
            "$none;\n"
            "typedef unsigned int u;\n");
    ASSERT_EQ(Diagnostics(), std::vector<std::string>{"Total errors:0, Total warnings:0 "});
    // Looks a name up in the file scope and reads its value only if it is an enum constant. Any
    // other kind fails the check and returns -999, which matches no expected value, so a record of
    // the wrong type is never cast.
    auto constant = [&](const char *name) {
        LookupResult r = SYM_FindInScope(&ctx_->FileScope, name);
        EXPECT_EQ(r.Kind, kFoundEnumConstant) << name;
        return r.Kind == kFoundEnumConstant ? static_cast<EnumConstant *>(r.Found)->Value : -999;
    };
    EXPECT_EQ(constant("A"), 0);
    EXPECT_EQ(constant("B"), 5);
    // Without a value of its own a constant continues from the one before it: C follows B = 5 and
    // becomes 6, while A starts at 0.
    EXPECT_EQ(constant("C"), 6);
    // An unnamed enum still puts its constants into the file scope.
    EXPECT_EQ(constant("X"), 2);
    EXPECT_NE(SYM_FindEnum(&ctx_->FileScope, "E"), nullptr);

    VariableRecord *e1 = Global("e1"), *pe = Global("pe"), *ae = Global("ae");
    ASSERT_TRUE(e1 && pe && ae);
    EXPECT_EQ(e1->TypeToken, TK_enum);
    EXPECT_EQ(e1->PointerLevel, 0);
    EXPECT_EQ(pe->PointerLevel, 1);
    EXPECT_EQ(ae->DimensionCount, 1);
    EXPECT_EQ(ae->Dimensions[0], 3);
    // The variable knows that it is an enum but has no link to the record of E.
    EXPECT_EQ(e1->Enum.At, nullptr);

    // One typedef statement can declare several names, and each gets a record of its own with the
    // shared base type.
    for (const char *name : {"count_t", "pcount"}) {
        TypedefRecord *td = Typedef(name);
        ASSERT_NE(td, nullptr) << name;
        EXPECT_EQ(td->TargetKind, kTypedefBasic);
        EXPECT_EQ(td->TypeToken, TK_int);
    }
    EXPECT_EQ(Global("sx")->Storage, kStorageStatic);

    // The record is stored under the name without its dollar sign, with TK_dollar as its type.
    VariableRecord *total = Global("total");
    ASSERT_NE(total, nullptr);
    EXPECT_EQ(total->TypeToken, TK_dollar);
    EXPECT_EQ(total->Storage, kStorageDollar);
    EXPECT_EQ(Value(total), 10);
    // A dollar name without an assignment makes no variable.
    EXPECT_EQ(Global("none"), nullptr);
    // `typedef` before `unsigned` is dropped: u is a variable.
    EXPECT_NE(Global("u"), nullptr);
    EXPECT_EQ(Typedef("u"), nullptr);
}

TEST_F(ScriptDeclarations, FunctionHeadsAndOverloads)
{
    Compile("int f();\n"
            "int g(void);\n"
            "int h(int a);\n"
            "int h(char a);\n"
            "int k(int a);\n"
            "int k(int b) { }\n"
            "function total(int a) { }\n"
            "void cb(int (*op)(int, int));\n"
            "void g2(void *buf);\n"
            "foo(int a, int b) { }\n"
            "int proto(int, char *);\n"
            "int Main() { }\n"
            "int main() { }\n");
    ASSERT_EQ(Diagnostics(), std::vector<std::string>{"Total errors:0, Total warnings:0 "});

    FunctionRecord *f = Function("f"), *g = Function("g");
    ASSERT_TRUE(f && g);
    // Empty parentheses and (void) both leave one placeholder parameter named "void", so the list
    // is not empty for a function that takes nothing. Only the count differs, 0 for f and 1 for g,
    // so code that walks the parameters has to recognise the placeholder.
    for (FunctionRecord *fn : {f, g}) {
        VariableRecord *only = fn->Parameters.Variables.First;
        ASSERT_NE(only, nullptr);
        EXPECT_STREQ(only->Name, "void");
        EXPECT_EQ(only->TypeToken, TK_void);
        EXPECT_EQ(only->Next, nullptr);
    }
    EXPECT_EQ(f->ParameterCount, 0);
    EXPECT_EQ(g->ParameterCount, 1);

    FunctionRecord *h = Function("h");
    ASSERT_NE(h, nullptr);
    // Looking up the name gives the first head, the one taking an int. The char version hangs from
    // its FirstOverload link and is marked as overloaded.
    ASSERT_NE(h->FirstOverload, nullptr);
    EXPECT_EQ(h->FirstOverload->Parameters.Variables.First->TypeToken, TK_char);
    EXPECT_EQ(h->FirstOverload->Overloaded, 1);

    // The prototype gives way to the definition.
    FunctionRecord *k = Function("k");
    ASSERT_NE(k, nullptr);
    EXPECT_NE(k->Body.At, nullptr);
    // The parameter name shows which head was kept: the prototype calls it a, the definition b.
    EXPECT_STREQ(k->Parameters.Variables.First->Name, "b");

    FunctionRecord *total = Function("total");
    ASSERT_NE(total, nullptr);
    // The function keyword stands in place of a return type, so the result gets the dollar type,
    // and the keyword is kept on the record.
    EXPECT_EQ(total->Return.TypeToken, TK_dollar);
    EXPECT_EQ(total->Keyword, TK_function);

    VariableRecord *op = Function("cb")->Parameters.Variables.First;
    ASSERT_NE(op, nullptr);
    EXPECT_STREQ(op->Name, "op");
    EXPECT_TRUE(op->Flags & kVarFunctionPointer);
    EXPECT_EQ(op->FunctionPointerLevel, 1);
    // The two parameters of the pointed-to function are counted on op itself and do not add to the
    // count of cb.
    EXPECT_EQ(op->ParameterCount, 2);
    EXPECT_EQ(Function("cb")->ParameterCount, 1);

    VariableRecord *buf = Function("g2")->Parameters.Variables.First;
    // A void pointer is a real parameter. Its pointer level and its name tell it apart from the
    // placeholder that (void) leaves.
    EXPECT_EQ(buf->TypeToken, TK_void);
    EXPECT_EQ(buf->PointerLevel, 1);

    FunctionRecord *foo = Function("foo");
    ASSERT_NE(foo, nullptr);
    // A head without a return type defaults to int.
    EXPECT_EQ(foo->Return.TypeToken, TK_int);
    EXPECT_EQ(foo->ParameterCount, 2);
    EXPECT_NE(foo->Body.At, nullptr);

    FunctionRecord *proto = Function("proto");
    EXPECT_EQ(proto->ParameterCount, 2);
    // Unnamed parameters are counted and have an empty name, not a null one.
    EXPECT_STREQ(proto->Parameters.Variables.First->Name, "");
    EXPECT_EQ(proto->Body.At, nullptr);

    // The name is matched with its case, so Main is an ordinary function beside main.
    EXPECT_EQ(Function("Main")->IsMain, 0);
    EXPECT_EQ(SYM_FindMain(&ctx_->FileScope), Function("main"));
}

TEST_F(ScriptDeclarations, LocalDeclarations)
{
    Compile("int f(int p) {\n"
            "  int a, *q, b[3];\n"
            "  int x = 5, y;\n"
            "  static const int k;\n"
            "  unsigned short s;\n"
            "  short t;\n"
            "  register int r;\n"
            "  long w : 4;\n"
            "  { int *bp; int bi = 7; }\n"
            "  int g(int);\n"
            "}\n");
    ASSERT_EQ(Diagnostics(), std::vector<std::string>{"Total errors:0, Total warnings:0 "});
    FunctionRecord *f = Function("f");
    ASSERT_NE(f, nullptr);
    ScopeRecord *body = SYM_FunctionBodyScope(f);
    struct Case {
        const char *name;
        int32_t type;
        int32_t pointer_level;
        uint16_t flags;
    };
    // bi is declared inside the inner block, yet it is looked up in the body scope, because a
    // declarator with an initial value is placed there. s shows that unsigned short on a local
    // keeps only the unsigned flag, as it does for a struct member.
    const Case cases[] = {
        {"a", TK_int, 0, kStoragePlain}, {"q", TK_int, 1, kStoragePlain},  {"b", TK_int, 0, kStoragePlain},
        {"x", TK_int, 0, kStoragePlain}, {"y", TK_int, 0, kStoragePlain},  {"k", TK_int, 0, 5},
        {"s", TK_int, 0, kStorageUnsigned}, {"t", TK_int, 0, kStorageShort}, {"r", TK_int, 0, kStorageRegister},
        {"w", TK_long, 0, kStoragePlain},   {"bi", TK_int, 0, kStoragePlain},
    };
    for (const Case &c : cases) {
        VariableRecord *var = Variable(body, c.name);
        ASSERT_NE(var, nullptr) << c.name;
        EXPECT_EQ(var->TypeToken, c.type) << c.name;
        EXPECT_EQ(var->PointerLevel, c.pointer_level) << c.name;
        EXPECT_EQ(var->Storage, c.flags) << c.name;
    }
    EXPECT_EQ(Variable(body, "b")->Dimensions[0], 3);
    // The lookup does not go down into blocks, so a plain declarator of the inner block is not
    // found from the body scope.
    EXPECT_EQ(Variable(body, "bp"), nullptr);

    // The initialiser `x = 5` is the body's first statement.
    StatementNode *first = f->Body.At->Statements.First;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Kind, STMT_EXPRESSION);
    ExprNode *n = first->Expression.At;
    ASSERT_NE(n, nullptr);
    // The expression is a chain in postfix order: the target x, then the number 5, then the
    // assignment that takes both.
    EXPECT_EQ(n->Token, TK_IDENTIFIER);
    EXPECT_EQ(n->Variable.At, Variable(body, "x"));
    ASSERT_NE(n->NextNode.At, nullptr);
    EXPECT_EQ(n->NextNode.At->Token, TK_NUMBER);
    ASSERT_NE(n->NextNode.At->NextNode.At, nullptr);
    EXPECT_EQ(n->NextNode.At->NextNode.At->Token, TK_ASSIGN);

    // The block keeps its plain declarator; its initialised one is assigned there.
    StatementNode *block_stmt = first->Next;
    // The next statement is already the block, which shows that declarations without an initial
    // value, such as y, k and w, add no statement.
    ASSERT_NE(block_stmt, nullptr);
    ASSERT_EQ(block_stmt->Kind, STMT_BLOCK);
    BlockRecord *block = block_stmt->Blocks.First;
    VariableRecord *bp = Variable(&block->Locals, "bp");
    ASSERT_NE(bp, nullptr);
    EXPECT_EQ(bp->PointerLevel, 1);
    StatementNode *assign = block->Statements.First;
    ASSERT_NE(assign, nullptr);
    // The assignment runs inside the block although its target lives in the body scope.
    EXPECT_EQ(assign->Expression.At->Variable.At, Variable(body, "bi"));

    // A prototype in a body is declared at file scope.
    EXPECT_NE(Function("g"), nullptr);
}

TEST_F(ScriptDeclarations, InitialValuesAreFoldedAtCompileTime)
{
    // The script is not run here, so each value read below must have been written into storage by
    // the compiler. The source also holds a trailing comma and a list without commas, both of
    // which are accepted.
    Compile("int a = 5;\n"
            "char *s = \"hi\";\n"
            "char str[8] = \"abc\";\n"
            "char open[] = \"xyz\";\n"
            "int m[2][2] = {{1, 2}, {3, 4},};\n"
            "int v[] = {7, 8, 9};\n"
            "enum { N = 3 };\n"
            "int w[N * 2];\n"
            "int z[2][3] = {{1}, {4, 5, 6}};\n"
            "int pair[2] = {1 2};\n"
            "$d = 7 * 6;\n"
            "char ch = 'A';\n"
            "char nl = '\\n';\n"
            "char zero = '\\0';\n"
            "char blank = ' ';\n"
            "int neg = -3;\n"
            "int hex = 0x1F;\n");
    ASSERT_EQ(Diagnostics(), std::vector<std::string>{"Total errors:0, Total warnings:0 "});

    VariableRecord *a = Global("a");
    EXPECT_EQ(a->StorageSize, 4);
    EXPECT_EQ(Value(a), 5);

    VariableRecord *s = Global("s");
    // The pointer holds a script address, and the text lies at that address elsewhere in script
    // memory. The arrays below hold their characters in their own storage instead.
    EXPECT_EQ(s->StorageSize, 4);
    EXPECT_EQ(Text(static_cast<ScriptAddr>(Value(s))), "hi");

    VariableRecord *str = Global("str");
    // The declared size stays 8 although "abc" with its terminator needs only 4.
    EXPECT_EQ(str->StorageSize, 8);
    EXPECT_EQ(Text(str->Address), "abc");
    VariableRecord *open = Global("open");
    // The open dimension is taken from the literal: three characters and the terminator.
    EXPECT_EQ(open->Dimensions[0], 4);
    EXPECT_EQ(Text(open->Address), "xyz");

    VariableRecord *m = Global("m");
    ASSERT_EQ(m->StorageSize, 16);
    // Rows lie one after another, so {{1, 2}, {3, 4}} reads as 1, 2, 3, 4 at byte offsets 0, 4, 8
    // and 12.
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(Value(m, 4 * i), i + 1) << i;
    // The brace list is one nested element holding two nested rows.
    ASSERT_NE(m->Initializers.First, nullptr);
    EXPECT_EQ(m->Initializers.First->Kind, kInitNested);
    EXPECT_EQ(m->Initializers.First->Nested.Count, 2);

    VariableRecord *v = Global("v");
    // The dimension comes from the number of elements, and OpenSize is 0 once it is known. Byte
    // offset 8 is the third int.
    EXPECT_EQ(v->Dimensions[0], 3);
    EXPECT_EQ(v->OpenSize, 0);
    EXPECT_EQ(Value(v, 8), 9);

    VariableRecord *w = Global("w");
    // A dimension may be a constant expression with enum constants in it: 3 * 2 = 6 elements of 4
    // bytes.
    EXPECT_EQ(w->Dimensions[0], 6);
    EXPECT_EQ(w->StorageSize, 24);

    VariableRecord *z = Global("z");
    // A short row is filled with zeros and the next row starts at its own place, so 4 lands at
    // index 3 and not at index 1.
    const int64_t z_values[] = {1, 0, 0, 4, 5, 6};
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(Value(z, 4 * i), z_values[i]) << i;
    // Two values without a comma between them still count as two elements.
    EXPECT_EQ(Global("pair")->Initializers.First->Nested.Count, 2);

    EXPECT_EQ(Value(Global("d")), 42);
    // A char has one byte of storage, so only one byte is read; a wider read would take in
    // whatever lies next to it.
    EXPECT_EQ(Value(Global("ch"), 0, 1), 65);
    EXPECT_EQ(Value(Global("nl"), 0, 1), 10);
    EXPECT_EQ(Value(Global("zero"), 0, 1), 0);
    EXPECT_EQ(Value(Global("blank"), 0, 1), 32);
    // The four bytes are read back without sign extension, so -3 appears as 2^32 - 3.
    EXPECT_EQ(Value(Global("neg")), 0xFFFFFFFDu);
    EXPECT_EQ(Value(Global("hex")), 31);
}

TEST_F(ScriptDeclarations, PoolsNamesAndLiterals)
{
    Compile("int x;\n");
    ASSERT_EQ(ctx_->ErrorCount, 0);
    // Interning a type name twice answers the same offset.
    EXPECT_EQ(SYM_InternTypeName(ctx_, TK_int), SYM_InternTypeName(ctx_, TK_int));
    EXPECT_NE(SYM_InternTypeName(ctx_, TK_char), SYM_InternTypeName(ctx_, TK_int));

    // Literal value sizes: 1 up to 255, 2 up to 65535, else 4.
    RecordLink<ExprNode> head{-1, nullptr};
    // The cases sit on both sides of the limits: 255 still fits one byte and 300 needs two, 65535
    // still fits two and 70000 needs four.
    const struct {
        const char *text;
        int32_t size;
    } literals[] = {{"0", 1}, {"255", 1}, {"300", 2}, {"65535", 2}, {"70000", 4}};
    for (const auto &l : literals) {
        ExprNode *n = SYM_AppendExprLiteral(ctx_, nullptr, &head, l.text, TK_NUMBER);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->ValueSize, l.size) << l.text;
    }
    // Appending to an empty head sets head.At, and later literals are linked behind it in both
    // directions.
    EXPECT_EQ(head.At->NextNode.At->PrevNode.At, head.At);

    // The variables pool holds exactly its capacity; the claim after it fails
    // and says so once.
    int32_t made = ctx_->PoolLast[POOL_VARIABLES] + 1;
    // PoolLast is the index of the last record in use, so one more than that is the number taken,
    // and the loop claims the rest. The repeated name "v" is accepted, as SYM_AddVariable does not
    // reject duplicates.
    for (int32_t i = made; i < kVariableCapacity; ++i)
        ASSERT_NE(SYM_AddVariable(ctx_, &ctx_->FileScope, "v", TK_char, nullptr, nullptr, nullptr, 0, 0, 0, 0), nullptr);
    int32_t errors = ctx_->ErrorCount;
    EXPECT_EQ(SYM_AddVariable(ctx_, &ctx_->FileScope, "v", TK_char, nullptr, nullptr, nullptr, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(SYM_AddVariable(ctx_, &ctx_->FileScope, "v", TK_char, nullptr, nullptr, nullptr, 0, 0, 0, 0), nullptr);
    // Both claims return null but only the first is reported, so a full pool does not flood the
    // output.
    EXPECT_EQ(ctx_->ErrorCount, errors + 1);
    EXPECT_EQ(lines_.back(), "<t.drx(2)>: Error 0: Too many variables in the script (at most 8000).");

    // The name pool refuses a text that does not fit, with one message.
    std::string big(1000000, 'n');
    int32_t last = 0;
    // The loop ends at the first refusal. Five names of a million characters are more than the
    // pool can take, so -1 must come up within these rounds.
    for (int i = 0; i < 5 && last >= 0; ++i)
        last = SYM_InternName(ctx_, big.c_str());
    EXPECT_EQ(last, -1);
    EXPECT_EQ(ctx_->NamePoolFull, 1);

    // Script memory: addresses outside it give no host bytes.
    EXPECT_EQ(SYM_StorageBytes(ctx_, 0, 1), nullptr);
    // The start is inside the memory but the range is not: two of the four bytes would lie past
    // the end.
    EXPECT_EQ(SYM_StorageBytes(ctx_, kScriptMemoryBytes - 2, 4), nullptr);
    // In 32 bits this address plus 2 wraps around to 1, so a range test on that sum alone would
    // wrongly accept it.
    EXPECT_EQ(SYM_StorageBytes(ctx_, 0xFFFFFFFFu, 2), nullptr);
    // Address 0 stands for failure, which fits with SYM_StorageBytes refusing it above. The failed
    // request sets the flag.
    EXPECT_EQ(SYM_AllocStorage(ctx_, kScriptMemoryBytes, true), 0u);
    EXPECT_EQ(ctx_->MemoryFull, 1);
    // Static storage fills up to the data stack's room and not into it.
    const uint32_t limit = kScriptMemoryBytes - static_cast<uint32_t>(kDataStackSlots) * 4u;
    // Rounds the next free address up to a multiple of 4, so 13 would become 16. This is where the
    // next unpacked allocation has to begin.
    const uint32_t top = (ctx_->Memory.Top + 3u) & ~3u;
    // Asks for exactly the bytes that are left, which has to succeed and return the rounded start.
    EXPECT_EQ(SYM_AllocStorage(ctx_, limit - top, false), top);
    EXPECT_EQ(SYM_AllocStorage(ctx_, 1, false), 0u);
    // The refused byte has not moved Top, so a failed allocation leaves the memory as it was.
    EXPECT_EQ(ctx_->Memory.Top, limit);
}

} // namespace
