// The DROX preprocessor: macros as the declarations see them, the messages of
// bad definitions and calls, conditionals (nested ones inside skipped lines
// included), and #include with its own condition stack per file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "script/preprocessor.h"
#include "script_test_support.h"

namespace {

class ScriptPreprocessor : public ScriptCompileTest {
protected:
    bool Saw(const std::string &line) const
    {
        std::vector<std::string> d = Diagnostics();
        return std::find(d.begin(), d.end(), line) != d.end();
    }
    std::string All() const
    {
        std::string out;
        for (const std::string &line : lines_)
            out += line + "\n";
        return out;
    }
    // The value of a global int, or -1 when it was not declared.
    int64_t GlobalValue(const char *name)
    {
        VariableRecord *v = Global(name);
        return v ? Value(v) : -1;
    }
};

TEST_F(ScriptPreprocessor, MacrosExpandInDeclarations)
{
    struct Case {
        const char *source;
        int64_t a;
    };
    const Case cases[] = {
        {"#define N 10\nint a = N;\n", 10},
        {"#define F(x) x*2\nint a = F(5);\n", 10},
        {"#define ADD(p,q) p+q\nint a = ADD(3, 4);\n", 7},
        {"#define ADD(p,q) p+q\nint a = ADD(3 , 4) * 2;\n", 11},
        // A blank before the parenthesis: object-like, the parenthesis is body.
        {"#define F (2)\nint a = F*3;\n", 6},
        // An argument that names a function-like macro reads that macro's
        // own arguments inside the outer call.
        {"#define SQ(x) x*x\n#define TWICE(y) y+y\nint a = TWICE(SQ(3));\n", 18},
        // An argument naming an object-like macro.
        {"#define K 4\n#define F(x) x+1\nint a = F(K);\n", 5},
        // A body continued with a backslash takes the next line's tokens.
        {"#define LONG 1 + \\\n 2\nint a = LONG;\n", 3},
        // Comments end or interrupt a body.
        {"#define N 7 // seven\nint a = N;\n", 7},
        {"#define N 7 /* c */ + 1\nint a = N;\n", 8},
        {"#define N // nothing but a comment\nint a = 3 N;\n", 3},
        // An empty macro stands for nothing.
        {"#define EMPTY\nEMPTY int a = 4;\n", 4},
        // An empty parameter list and a trailing comma are accepted.
        {"#define Z() 9\n#define T(p,) p\nint a = Z() + T(1);\n", 10},
        // The second definition wins; #undef of an unknown name is silent.
        {"#define V 1\n#define V 2\nint a = V;\n", 2},
        {"#define V 1\n#undef V\n#undef W\nint V = 5;\nint a = V;\n", 5},
        // Declarations led by any type keyword may follow a definition.
        {"#define N 2\nINT8 c = N;\nint a = N + 1;\n", 3},
        // A macro defined in a directive is visible to the next directive.
        {"#define A 1\n#define B A\nint a = B;\n", 1},
    };
    for (const Case &c : cases) {
        Compile(c.source);
        EXPECT_EQ(ctx_->ErrorCount, 0) << c.source << All();
        EXPECT_EQ(GlobalValue("a"), c.a) << c.source << All();
        EXPECT_EQ(ctx_->MacroLevel, -1) << c.source;
    }
}

TEST_F(ScriptPreprocessor, RedefinitionWarnsAndNamesTheFile)
{
    Compile("#define V 1\n#define V 2\nint a = V;\n");
    EXPECT_EQ(Diagnostics(), (std::vector<std::string>{"<t.drx(2)>: Warning 0: 'V' already defined in file 't.drx'",
                                                      "Total errors:0, Total warnings:1 "}));
}

TEST_F(ScriptPreprocessor, BadDefinitionsAndCallsReportTheirMessages)
{
    struct Case {
        const char *source;
        const char *line;
    };
    const Case cases[] = {
        {"#define F(a,b) a+b\nint x = F(1);\n", "<t.drx(2)>: Error 63: Argument count mismatch in macro call."},
        {"#define F(a) a\nint x = F(1,2);\n", "<t.drx(2)>: Error 63: Missing ')' in macro call."},
        // Parentheses are not balanced: "(1" is the whole first argument.
        {"#define F(a) a\nint x = F((1,2));\n", "<t.drx(2)>: Error 63: Missing ')' in macro call."},
        // A call must end on its line.
        {"#define F(a) a\nint x = F(1\n);\n", "<t.drx(2)>: Error 63: Missing ')' in macro call."},
        {"#define F(a) a\nint x = F 3;\n", "<t.drx(2)>: Error 62: Missing '(' in macro call."},
        {"#define A A+1\n", "<t.drx(1)>: Error 0: Misuse of defined name."},
        {"#define int 4\n", "<t.drx(1)>: Error 0: Misuse of reserved words."},
        {"#define 5 4\n", "<t.drx(1)>: Error 0: identifier expected"},
        {"#define F(a b) a\n", "<t.drx(1)>: Error 60: Error in macro formal parameter declaration."},
        {"#define F(a b) a\n", "<t.drx(1)>: Error 61: Missing ')' in macro formal parameter declaration."},
        {"#define F(a,1) a\n", "<t.drx(1)>: Error 60: Error in macro formal parameter declaration."},
        {"#define F(1) a\n", "<t.drx(1)>: Error 61: Missing ')' in macro formal parameter declaration."},
        {"#define N \\\n", "<t.drx(2)>: Error 0: Unexpected end of file."},
        {"#undef 5\n", "<t.drx(1)>: Error 0: Syntax error followed by '#undef' statement."},
        {"#undef\nint a;\n", "<t.drx(1)>: Error 0: Syntax error followed by '#undef' statement."},
        {"# define N 1\n#foo\n", "<t.drx(2)>: Error 0: Syntax error followed by '#'"},
        {"#Define N 1\n", "<t.drx(1)>: Error 0: Syntax error followed by '#'"},
        {"#\ndefine N 1\n", "<t.drx(1)>: Error 0: Syntax error followed by '#'"},
        // #line is refused: its word is left to the parsers.
        {"#line 10\nint a;\n", "<t.drx(1)>: Error 39: Unexpected symbol: 'line'"},
        // After a definition, a token no declaration starts with is skipped
        // at file scope.
        {"#define Q 1\nreturn 0;\nint a;\n", "<t.drx(2)>: Error 39: Unexpected symbol: 'return'"},
    };
    for (const Case &c : cases) {
        Compile(c.source);
        EXPECT_TRUE(Saw(c.line)) << c.source << All();
        EXPECT_GT(ctx_->ErrorCount, 0) << c.source;
    }
}

TEST_F(ScriptPreprocessor, DirectivesInsideBodiesAreLinesOfTheirOwn)
{
    // Wherever a directive line stands in a body, the statement on the next
    // line compiles as it would without it.
    const struct {
        const char *source;
        const char *line;  // what main prints
    } cases[] = {
        {"int main() {\n  int x;\n#define N 5\n  if (N > 1) x = N; else x = 0;\n"
         "  printf(\"%d\\n\", x);\n  return 0;\n}\n",
         "5"},
        {"int main() {\n  int x;\n  x = 1;\n#define M(a) a * 2\n  while (x < 10) {\n#define K 3\n"
         "    x = x + M(K);\n  }\n#undef K\n#ifdef K\n  x = 0;\n#else\n  x = x + 100;\n#endif\n"
         "  printf(\"%d\\n\", x);\n  return 0;\n}\n",
         "113"},
        {"int main() {\n  int x;\n#define SET(v) x = v\n  for (SET(0); x < 4; x++)\n#define STEP 2\n"
         "    x = x + STEP;\n  return x;\n}\n",
         nullptr},
        {"struct A { int v;\n  int get(void) {\n#define TEN 10\n    return v + TEN;\n  }\n};\n"
         "int main() {\n  A a;\n  a.v = 1;\n  printf(\"%d\\n\", a.get());\n  return 0;\n}\n",
         "11"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        Compile(c.source, true);
        std::vector<std::string> expected{"Total errors:0, Total warnings:0 "};
        if (c.line != nullptr)
            expected.push_back(c.line);
        EXPECT_EQ(Diagnostics(), expected);
    }
}

TEST_F(ScriptPreprocessor, NestedExpansionStopsAtTheStackLimit)
{
    // Each level of I(I(...)) holds a body entry and an argument entry: 16
    // levels fill the 32 entries exactly, a 17th is refused.
    auto nested = [](int depth) {
        std::string call = "7";
        for (int i = 0; i < depth; ++i)
            call = "I(" + call + ")";
        return "#define I(x) x\nint a = " + call + ";\n";
    };
    Compile(nested(16));
    EXPECT_EQ(ctx_->ErrorCount, 0) << All();
    EXPECT_EQ(GlobalValue("a"), 7);
    EXPECT_EQ(ctx_->MacroLevel, -1);

    Compile(nested(17));
    EXPECT_GT(ctx_->ErrorCount, 0) << All();
    EXPECT_EQ(ctx_->MacroLevel, -1);
}

TEST_F(ScriptPreprocessor, ConditionalsCompileTheirActiveBranch)
{
    struct Case {
        const char *source;
        int64_t a;  // -1: not declared
        int64_t b;
    };
    const Case cases[] = {
        {"#ifdef X\nint a = 1;\n#endif\nint b = 2;\n", -1, 2},
        {"#define X\n#ifdef X\nint a = 1;\n#endif\nint b = 2;\n", 1, 2},
        {"#ifndef X\nint a = 1;\n#endif\nint b = 2;\n", 1, 2},
        {"#if 0\nint a = 1;\n#elif 1\nint a = 2;\n#else\nint a = 3;\n#endif\nint b = 0;\n", 2, 0},
        {"#if 1\nint a = 1;\n#elif 1\nint a = 2;\n#else\nint a = 3;\n#endif\nint b = 0;\n", 1, 0},
        {"#if 0\nint a = 1;\n#elif 0\nint a = 2;\n#elif 5\nint a = 4;\n#else\nint a = 3;\n#endif\nint b = 0;\n", 4, 0},
        {"#if 0\nint a = 1;\n#elif 0\nint a = 2;\n#else\nint a = 3;\n#endif\nint b = 0;\n", 3, 0},
        {"#if 1\nint a = 1;\n#else\nint a = 3;\n#endif\nint b = 0;\n", 1, 0},
        // Nested conditionals inside skipped lines are tracked: their
        // #else and #endif do not end the outer skip.
        {"#ifdef X\n#ifdef Y\nint a = 1;\n#else\nint a = 2;\n#endif\nint a = 3;\n#else\nint b = 5;\n#endif\n", -1, 5},
        {"#if 0\n#if 1\n#elif 1\n#else\n#endif\nint a = 1;\n#endif\nint b = 6;\n", -1, 6},
        // A nested conditional in an active branch is evaluated.
        {"#define X\n#ifdef X\n#ifdef Y\nint a = 1;\n#else\nint a = 2;\n#endif\n#endif\nint b = 0;\n", 2, 0},
        // #if on a macro reads its body as a decimal number.
        {"#define V 0x10\n#if V\nint a = 1;\n#else\nint a = 2;\n#endif\nint b = 0;\n", 2, 0},
        {"#define V 3\n#if V\nint a = 1;\n#else\nint a = 2;\n#endif\nint b = 0;\n", 1, 0},
        {"#if UNDEFINED\nint a = 1;\n#else\nint a = 2;\n#endif\nint b = 0;\n", 2, 0},
        // Tokens after #endif on its line are compiled.
        {"#if 0\nint a = 1;\n#endif int b = 8;\n", -1, 8},
        // Function-like macros named in skipped lines are not called.
        {"#define F(x) x\n#if 0\nint a = F;\n#endif\nint b = 1;\n", -1, 1},
        // The include guard idiom.
        {"#ifndef G\n#define G\nint a = 1;\n#endif\n#ifndef G\nint a = 2;\n#endif\nint b = 0;\n", 1, 0},
    };
    for (const Case &c : cases) {
        Compile(c.source);
        EXPECT_EQ(ctx_->ErrorCount, 0) << c.source << All();
        EXPECT_EQ(GlobalValue("a"), c.a) << c.source;
        EXPECT_EQ(GlobalValue("b"), c.b) << c.source;
        EXPECT_EQ(ctx_->ConditionDepth, -1) << c.source;
    }
}

TEST_F(ScriptPreprocessor, MisusedConditionalsAreReported)
{
    struct Case {
        const char *source;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"#endif\nint a;\n", {"<t.drx(1)>: Error 0: Misuse of '#endif'.", "Total errors:1, Total warnings:0 "}},
        {"#else\nint a;\n", {"<t.drx(1)>: Error 0: Misuse of '#else'.", "Total errors:1, Total warnings:0 "}},
        {"#elif 1\nint a;\n", {"<t.drx(1)>: Error 0: Misuse of '#elif'.", "Total errors:1, Total warnings:0 "}},
        {"#if 0\n#else\n#else\n#endif\nint a;\n",
         {"<t.drx(3)>: Error 0: Misuse of '#else'.", "Total errors:1, Total warnings:0 "}},
        {"#ifdef\nint a;\n",
         {"<t.drx(1)>: Error 0: Syntax error followed by preprocessor statement.", "Total errors:1, Total warnings:0 "}},
        {"#ifdef 5\nint a;\n",
         {"<t.drx(1)>: Error 0: Syntax error followed by preprocessor statement.", "Total errors:1, Total warnings:0 "}},
        {"#if 1\n#elif\n#endif\nint a;\n",
         {"<t.drx(2)>: Error 0: Syntax error followed by preprocessor statement.", "Total errors:1, Total warnings:0 "}},
        {"#define X\n#ifdef X\nint a;\n",
         {"<t.drx(4)>: Error 0: Missing '#endif' or preprocessor statement mismatch.",
          "<t.drx(4)>: Error 0: Unexpected End-of-File...", "Total errors:2, Total warnings:0 "}},
        {"#ifdef X\nint a;\n",
         {"<t.drx(3)>: Error 0: Missing '#endif' or preprocessor statement mismatch.",
          "<t.drx(3)>: Error 0: Unexpected End-of-File...", "Total errors:2, Total warnings:0 "}},
    };
    for (const Case &c : cases) {
        Compile(c.source);
        EXPECT_EQ(Diagnostics(), c.expected) << c.source;
    }
}

class ScriptInclude : public ScriptPreprocessor {
protected:
    void SetUp() override
    {
        home_.mkdir("scripts");
        script_dir_ = home_.sub("scripts");
    }
    void Lib(const std::string &name, const std::string &text) { home_.write("scripts/" + name, text); }
};

TEST_F(ScriptInclude, IncludedFilesAreCompiledInPlace)
{
    Lib("lib.h", "#define N 40\nint a = N;\n");
    Lib("sub/two.h", "int c = 2;\n");
    Compile("#include \"lib.h\"\n#include <sub/two.h>\nint b = N + 2;\n");
    EXPECT_EQ(Diagnostics(), (std::vector<std::string>{"Compiling:lib.h", "Compiling:sub/two.h",
                                                      "Total errors:0, Total warnings:0 "}));
    EXPECT_EQ(GlobalValue("a"), 40);
    EXPECT_EQ(GlobalValue("b"), 42);
    EXPECT_EQ(GlobalValue("c"), 2);
    EXPECT_EQ(ctx_->IncludeDepth, -1);
}

TEST_F(ScriptInclude, AnIncludeInsideABodyGivesItsStatements)
{
    Lib("step.h", "  x = x + 10;\n#define DONE 1\n");
    Compile("int main() {\n  int x;\n  x = 1;\n#include \"step.h\"\n  if (DONE) x = x * 2;\n"
            "  printf(\"%d\\n\", x);\n  return 0;\n}\n",
            true);
    EXPECT_EQ(Diagnostics(),
              (std::vector<std::string>{"Compiling:step.h", "Total errors:0, Total warnings:0 ", "22"}));
}

TEST_F(ScriptInclude, ErrorsNameTheIncludedFileAndItsLine)
{
    Lib("bad.h", "int a;\n\nint 5;\n");
    Compile("#include \"bad.h\"\nint b;\nint 6;\n");
    std::vector<std::string> d = Diagnostics();
    ASSERT_GE(d.size(), 3u) << All();
    EXPECT_EQ(d[1].rfind("<bad.h(3)>: Error", 0), 0u) << All();
    EXPECT_TRUE(std::any_of(d.begin(), d.end(), [](const std::string &l) { return l.rfind("<t.drx(3)>", 0) == 0; }))
        << All();
}

TEST_F(ScriptInclude, EachFileHasItsOwnConditionStack)
{
    // An include that ends inside an open conditional reports it, and the
    // including file goes on with its own conditions.
    Lib("open.h", "#ifdef NOPE\nint z;\n");
    Compile("#if 1\n#include \"open.h\"\nint b = 2;\n#endif\nint c = 3;\n");
    EXPECT_EQ(Diagnostics(), (std::vector<std::string>{
                                 "Compiling:open.h",
                                 "<open.h(3)>: Error 0: Missing '#endif' or preprocessor statement mismatch.",
                                 "<open.h(3)>: Error 0: Unexpected End-of-File...",
                                 "Total errors:2, Total warnings:0 "}));
    // (initial values are not stored after a compile with errors)
    EXPECT_NE(Global("b"), nullptr);
    EXPECT_NE(Global("c"), nullptr);
    EXPECT_EQ(Global("z"), nullptr);

    // An include cannot close the including file's conditional.
    Lib("close.h", "#endif\n");
    Compile("#if 1\n#include \"close.h\"\nint b = 2;\n#endif\n");
    EXPECT_EQ(Diagnostics(), (std::vector<std::string>{"Compiling:close.h", "<close.h(1)>: Error 0: Misuse of '#endif'.",
                                                      "Total errors:1, Total warnings:0 "}));
    EXPECT_NE(Global("b"), nullptr);

    // An include inside a skipped branch is not read.
    Compile("#if 0\n#include \"missing.h\"\n#endif\nint b = 1;\n");
    EXPECT_EQ(Diagnostics(), (std::vector<std::string>{"Total errors:0, Total warnings:0 "}));
}

TEST_F(ScriptInclude, NamesResolveOnlyBelowTheScriptDirectory)
{
    home_.write("outside.h", "int a = 1;\n");
    struct Case {
        const char *source;
        const char *line;
    };
    const Case cases[] = {
        {"#include \"../outside.h\"\nint b;\n",
         "<t.drx(1)>: Error 0: Can't open: '../outside.h' (an include names a file below the script directory)."},
        {"#include \"sub/../../outside.h\"\nint b;\n",
         "<t.drx(1)>: Error 0: Can't open: 'sub/../../outside.h' (an include names a file below the script "
         "directory)."},
        {"#include \"/etc/passwd\"\nint b;\n",
         "<t.drx(1)>: Error 0: Can't open: '/etc/passwd' (an include names a file below the script directory)."},
        {"#include \"nothere.h\"\nint b;\n", "<t.drx(1)>: Error 0: Can't open: 'nothere.h'"},
        {"#include \"sub\"\nint b;\n", "<t.drx(1)>: Error 0: Can't open: 'sub'"},
    };
    home_.mkdir("scripts/sub");
    for (const Case &c : cases) {
        Compile(c.source);
        EXPECT_EQ(Diagnostics(), (std::vector<std::string>{c.line, "Total errors:1, Total warnings:0 "})) << c.source;
        EXPECT_NE(Global("b"), nullptr) << c.source;
    }
    // Without a script directory nothing is read from disk.
    script_dir_.clear();
    Lib("lib.h", "int a = 1;\n");
    Compile("#include \"lib.h\"\nint b;\n");
    EXPECT_EQ(Diagnostics(),
              (std::vector<std::string>{"<t.drx(1)>: Error 0: Can't open: 'lib.h'", "Total errors:1, Total warnings:0 "}));
}

TEST_F(ScriptInclude, TheIncludeLineAndItsErrors)
{
    Lib("a.h", "int a = 1;\n");
    struct Case {
        const char *source;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"#include \"a.h\"\t\nint b = 2;\n",
         {"<t.drx(1)>: Error 0: Invalid symbols following 'include' statement", "Total errors:1, Total warnings:0 "}},
        {"#include \"a.h\" x\nint b = 2;\n",
         {"<t.drx(1)>: Error 0: Invalid symbols following 'include' statement", "Total errors:1, Total warnings:0 "}},
        {"#include a.h\nint b = 2;\n",
         {"<t.drx(1)>: Error 0: Syntax error in declaration of 'include'.", "Total errors:1, Total warnings:0 "}},
        {"#include <a.h\nint b = 2;\n",
         {"<t.drx(1)>: Error 0: Missing '>' in declaration of 'include'.", "Total errors:1, Total warnings:0 "}},
        // Comments after the name; one left open continues after the include.
        {"#include \"a.h\" // fine\nint b = 2;\n", {"Compiling:a.h", "Total errors:0, Total warnings:0 "}},
        {"#include \"a.h\" /* c */ /* d */\nint b = 2;\n", {"Compiling:a.h", "Total errors:0, Total warnings:0 "}},
        {"#include \"a.h\" /* starts\nint b = 9; still comment */ int b = 2;\n",
         {"Compiling:a.h", "Total errors:0, Total warnings:0 "}},
        {"#include \"none.h\" /* starts\nint b = 9; still comment */ int b = 2;\n",
         {"<t.drx(1)>: Error 0: Can't open: 'none.h'", "Total errors:1, Total warnings:0 "}},
        {"#include \"none.h\" /* never closed\nint b = 9;\n",
         {"<t.drx(1)>: Error 0: Can't open: 'none.h'", "<t.drx(3)>: Error 0: Unexpected end of file.",
          "Total errors:2, Total warnings:0 "}},
    };
    for (const Case &c : cases) {
        Compile(c.source);
        EXPECT_EQ(Diagnostics(), c.expected) << c.source;
        if (ctx_->ErrorCount == 0) {
            EXPECT_EQ(GlobalValue("b"), 2) << c.source << All();
        } else if (std::string(c.source).find("never") == std::string::npos) {
            EXPECT_NE(Global("b"), nullptr) << c.source << All();
        }
    }
}

TEST_F(ScriptInclude, NestingIsLimited)
{
    // A file that includes itself stops at the include limit with one error.
    Lib("self.h", "#include \"self.h\"\n");
    Compile("#include \"self.h\"\nint b = 2;\n");
    std::vector<std::string> d = Diagnostics();
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.back(), "Total errors:1, Total warnings:0 ");
    EXPECT_TRUE(Saw("<self.h(1)>: Error 0: Include files are nested too deeply (at most 100).")) << d.size();
    EXPECT_NE(Global("b"), nullptr);
    EXPECT_EQ(ctx_->IncludeDepth, -1);
}

TEST_F(ScriptInclude, LongTokensOfAnIncludedFileAreCutInErrorLines)
{
    // A line from disk may be far longer than a token's text or a message:
    // the echo of a token stops at the token buffer, the line at the
    // message buffer.
    Lib("big.h", std::string(1000, '1') + "\n\"" + std::string(900, 's') + "\"\nint a;\n");
    Compile("#include \"big.h\"\nint b;\n");
    std::vector<std::string> d = Diagnostics();
    ASSERT_EQ(d.size(), 4u) << All();
    EXPECT_EQ(d[0], "Compiling:big.h");
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_LT(d[i].size(), static_cast<size_t>(kMessageBufferSize)) << i;
        EXPECT_EQ(d[i].rfind("<big.h(", 0), 0u) << d[i].substr(0, 60);
    }
    EXPECT_EQ(d[1].rfind("<big.h(1)>: Error 39: Unexpected symbol: '111", 0), 0u) << d[1].substr(0, 60);
    EXPECT_EQ(d[2].rfind("<big.h(2)>: Error 39: Unexpected symbol: 'sss", 0), 0u) << d[2].substr(0, 60);
    EXPECT_EQ(d.back(), "Total errors:2, Total warnings:0 ");
    EXPECT_NE(Global("a"), nullptr);
    EXPECT_NE(Global("b"), nullptr);
}

TEST_F(ScriptInclude, TheSourceStoreComesBeforeTheDisk)
{
    Lib("lib.h", "int a = 1;\n");
    home_.write("store.h", "int a = 2;\n");
    home_.write("t.drx", "#include \"lib.h\"\nint b = a;\n");
    ctx_ = NewScriptContext();
    ctx_->LineSink = &ScriptCompileTest::Collect;
    ctx_->LineSinkCookie = &lines_;
    std::string store = home_.sub("store.h");
    int32_t other = LoadSourceFile(ctx_, store.c_str());
    ASSERT_GE(other, 0);
    CopyText(ctx_->Modules[other].Name, sizeof ctx_->Modules[other].Name, "LIB.H");
    std::string main_path = home_.sub("t.drx");
    int32_t module = LoadSourceFile(ctx_, main_path.c_str());
    ASSERT_GE(module, 0);
    CopyText(ctx_->Modules[module].Name, sizeof ctx_->Modules[module].Name, "t.drx");
    CopyText(ctx_->FileName, sizeof ctx_->FileName, "t.drx");
    CopyText(ctx_->ScriptDirectory, sizeof ctx_->ScriptDirectory, script_dir_.c_str());
    CompileSourceModuleRecords(ctx_, module);
    EXPECT_EQ(Diagnostics(), (std::vector<std::string>{"Compiling:LIB.H", "Total errors:0, Total warnings:0 "}));
    EXPECT_EQ(GlobalValue("a"), 2);
}

} // namespace
