// The compiler's diagnostic lines, exactly: a table of broken scripts with
// the lines each must print, the resynchronisation after an unexpected token,
// and the stop after more than 100 errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_test_support.h"

namespace {

using Lines = std::vector<std::string>;

class ScriptDiagnostics : public ScriptCompileTest {};

TEST_F(ScriptDiagnostics, BrokenScripts)
{
    struct Case {
        const char *source;
        Lines expected;
    };
    const Case cases[] = {
        // An unknown type name: the name and the name after it are each no type.
        {"foo x;\nint y;\n",
         {"<t.drx(1)>: Error 42: 'foo' is not a data-type", "<t.drx(1)>: Error 42: 'x' is not a data-type",
          "Total errors:2, Total warnings:0 "}},
        // A missing ';' is found at the next declaration's first token.
        {"int a\nint b;\n", {"<t.drx(2)>: Error 48: Missing ';'.", "Total errors:1, Total warnings:0 "}},
        {"UINT32 a\nint b;\n", {"<t.drx(2)>: Error 0: Missing ';'.", "Total errors:1, Total warnings:0 "}},
        {"unsigned a\nint b;\n", {"<t.drx(2)>: Error 49: Missing ';'.", "Total errors:1, Total warnings:0 "}},
        {"short a\nint b;\n", {"<t.drx(2)>: Error 52: Missing ';'.", "Total errors:1, Total warnings:0 "}},
        {"int ;\n", {"<t.drx(1)>: Error 48: Unexpected end of declaration of type 'int'",
                     "Total errors:1, Total warnings:0 "}},
        // Each unexpected token is one error; the declaration after them compiles.
        {"1 2 int c;\n",
         {"<t.drx(1)>: Error 39: Unexpected symbol: '1'", "<t.drx(1)>: Error 39: Unexpected symbol: '2'",
          "Total errors:2, Total warnings:0 "}},
        // A stray ';' between declarations is passed over without a message.
        {"int a;;\n;int b;\n", {"Total errors:0, Total warnings:0 "}},
        {"int a;\nint a;\n", {"<t.drx(2)>: Error 0: Duplicate declaration 'a'", "Total errors:1, Total warnings:0 "}},
        {"register int r;\n",
         {"<t.drx(1)>: Error 0: Invalid storage class 'register' for the scope.",
          "Total errors:1, Total warnings:0 "}},
        {"static 5;\n",
         {"<t.drx(1)>: Error 0: Syntax error in declaration of 'static'.",
          "<t.drx(1)>: Error 39: Unexpected symbol: '5'", "Total errors:2, Total warnings:0 "}},
        {"typedef int v = 3;\n", {"<t.drx(1)>: Error 0: Can't initialize a typedef", "Total errors:1, Total warnings:0 "}},
        {"int a[-1];\n",
         {"<t.drx(1)>: Error 25: Error in array declaration. size less than 0.", "Total errors:1, Total warnings:0 "}},
        {"int a[3] = 5;\n",
         {"<t.drx(1)>: Error 0: '{' required while initializating variables declared with [] array dimension.",
          "Total errors:1, Total warnings:0 "}},
        {"int a[2] = {1, ;\n",
         {"<t.drx(1)>: Error 81: Invalid initializer.", "<t.drx(1)>: Error 80: Missing '}' in the initializer list.",
          "Total errors:2, Total warnings:0 "}},
        {"int a[2] = {1, 2, 3};\n", {"<t.drx(1)>: Error 0: Too many initializers", "Total errors:1, Total warnings:0 "}},
        {"enum E { A };\nenum E { B };\n",
         {"<t.drx(2)>: Error 31: Duplicate enum type '%' declaration.", "Total errors:1, Total warnings:0 "}},
        {"enum F f;\n",
         {"<t.drx(1)>: Error 26: Syntax error in enum declaration.", "<t.drx(1)>: Error 42: 'f' is not a data-type",
          "Total errors:2, Total warnings:0 "}},
        {"int f(void, int a);\n",
         {"<t.drx(1)>: Error 0: Unexpected end of declaration of type 'void'", "Total errors:1, Total warnings:0 "}},
        {"int f(int) { }\n",
         {"<t.drx(1)>: Error 22: Parameter 1, missing parameter name.", "Total errors:1, Total warnings:0 "}},
        {"int f(int a);\nchar f(int a);\n",
         {"<t.drx(2)>: Error 22: Overloaded function 'f' already defined with different return type",
          "Total errors:1, Total warnings:0 "}},
        {"int f(int a) { }\nint f(int b) { }\n",
         {"<t.drx(2)>: Error 22: Function 'f' already defined", "Total errors:1, Total warnings:0 "}},
        {"int f(int a);\n{ }\n",
         {"<t.drx(2)>: Error 22: Definition of 'f' ends with ';'", "Total errors:1, Total warnings:0 "}},
        {"int f(int n) { int n; }\n",
         {"<t.drx(1)>: Error 0: Duplicate declaration 'n'", "Total errors:1, Total warnings:0 "}},
        {"int f(int n) { { int n; } }\n",
         {"<t.drx(1)>: Error 0: Local variable name conflicts with function parameter name 'n'",
          "Total errors:1, Total warnings:0 "}},
        {"int f() { int a[]; }\n", {"<t.drx(1)>: Error 0: Unknown array size.", "Total errors:1, Total warnings:0 "}},
        {"int f() {\n int g(int) { }\n}\n",
         {"<t.drx(2)>: Error 0: Defining procedure within a procedure body is not allowed.",
          "Total errors:1, Total warnings:0 "}},
        {"int f() { char w : 4; int v : ; }\n",
         {"<t.drx(1)>: Error 0: Bit field not supported in the declaration of type 'char'",
          "<t.drx(1)>: Error 0: Missing Bit field size in the declaration of type 'int'",
          "Total errors:2, Total warnings:0 "}},
        {"int f() { { int x = ; } }\n",
         {"<t.drx(1)>: Error 0: Unexpected end of declaration of type 'int'", "Total errors:1, Total warnings:0 "}},
        // Declarations a body refuses name the refusing routine.
        {"int f() { typedef int t; }\n", {"<t.drx(1)>: Error 0: PROC_ParseTypedef", "Total errors:1, Total warnings:0 "}},
        {"int f() { { unsigned u; } }\n",
         {"<t.drx(1)>: Error 0: BLOCK_ParseUnsignedDeclarations", "Total errors:1, Total warnings:0 "}},
        // A local of a declared struct is taken; defining one, or naming one
        // never declared, is still refused.
        {"struct S { int x; };\nint f() { struct S s; struct T { int y; } t; { struct U u; } }\n",
         {"<t.drx(2)>: Error 0: PROC_ParseClassDecl", "<t.drx(2)>: Error 0: BLOCK_ParseStructDecl",
          "Total errors:2, Total warnings:0 "}},
        {"struct S { int x; };\nstruct S { int y; };\n",
         {"<t.drx(2)>: Error 17: Duplicate definition of class/struct/union 'S'", "Total errors:1, Total warnings:0 "}},
        {"struct Q q;\n", {"<t.drx(1)>: Error 0: struct 'Q' not declared", "Total errors:1, Total warnings:0 "}},
        // An include found neither in the source store nor in the script
        // directory is reported, and the file goes on after it.
        {"#include <stdio.h>\nint a;\n",
         {"<t.drx(1)>: Error 0: Can't open: 'stdio.h'",
          "Total errors:1, Total warnings:0 "}},
        // An unterminated block comment ends the file with its own message.
        {"int x; /* open\n", {"<t.drx(2)>: Error 0: Unexpected end of file.", "Total errors:1, Total warnings:0 "}},
        {"$ x;\n",
         {"<t.drx(1)>: Error 39: Unexpected symbol: '$'", "<t.drx(1)>: Error 42: 'x' is not a data-type",
          "Total errors:2, Total warnings:0 "}},
        {"$v = 1\nint b;\n",
         {"<t.drx(2)>: Error 49: Unexpected end of declaration of  'v'", "Total errors:1, Total warnings:0 "}},
        // Outside a body a `$` name has no scope to be declared in.
        {"int a[$b];\n", {"<t.drx(1)>: Error 57: Undeclared variable 'b'", "Total errors:1, Total warnings:0 "}},
        // Casts to function-pointer types.
        {"int f() { int x; x = (int (*)(int)) x; }\n", {"Total errors:0, Total warnings:0 "}},
        {"int f() { int x; x = (int (*)(int) x; }\n",
         {"<t.drx(1)>: Error 0: Missing ')' in funcion pointer cast", "<t.drx(1)>: Error 0: Missing ';'",
          "Total errors:2, Total warnings:0 "}},
        {"int f() { int x; x = (int (*)(int x; }\n",
         {"<t.drx(1)>: Error 0: Missing ')' .", "Total errors:1, Total warnings:0 "}},
    };
    for (const Case &c : cases) {
        Compile(c.source);
        EXPECT_EQ(Diagnostics(), c.expected) << "source:\n" << c.source;
    }
}

TEST_F(ScriptDiagnostics, ArraysHoldAtMost256Dimensions)
{
    std::string dims;
    for (int i = 0; i < 256; ++i)
        dims += "[1]";
    // Each declaration's line is stored as three lines of at most 299 characters.
    Compile("char ok" + dims + ";\nchar bad" + dims + "[1];\n");
    EXPECT_EQ(Diagnostics(), (Lines{"<t.drx(6)>: Error 25: Error in array declaration. more than 256 dimensions.",
                                    "Total errors:1, Total warnings:0 "}));
    EXPECT_EQ(Global("ok")->DimensionCount, 256);
    EXPECT_EQ(Global("bad")->DimensionCount, 256);
}

TEST_F(ScriptDiagnostics, CompilingLineAndMissingMain)
{
    Compile("// only a comment\n\n/* and another */\n", true);
    EXPECT_EQ(Diagnostics(), (Lines{"Total errors:0, Total warnings:0 ", "<t.drx(0)>: Error 0: File has no 'main' "}));
    // "Compiling:" comes from the run entry, which names the module.
    lines_.clear();
    ctx_->LineSink = &ScriptCompileTest::Collect;
    EXPECT_EQ(CompileSourceModule(ctx_, ctx_->CurrentModuleIndex), 1);
    ASSERT_FALSE(lines_.empty());
    EXPECT_EQ(lines_.front(), "Compiling:t.drx");
}

TEST_F(ScriptDiagnostics, EmptyFileDoesNotCompile)
{
    int32_t module = Compile("");
    ASSERT_GE(module, 0);
    lines_.clear();
    EXPECT_EQ(RunSourceModule(ctx_, module), 0);
    EXPECT_EQ(lines_, Lines{"Compiling:t.drx"});
}

TEST_F(ScriptDiagnostics, StopsAfterMoreThanHundredErrors)
{
    // Every line lacks its ';', so each declaration reports one error on the
    // next line: after the 101st the compile stops at that construct.
    std::string text;
    for (int i = 1; i <= 150; ++i)
        text += "int a" + std::to_string(i) + "\n";
    Compile(text);
    Lines lines = Diagnostics();
    ASSERT_EQ(lines.size(), 103u);
    EXPECT_EQ(lines[0], "<t.drx(2)>: Error 48: Missing ';'.");
    EXPECT_EQ(lines[100], "<t.drx(102)>: Error 48: Missing ';'.");
    EXPECT_EQ(lines[101], "<t.drx(102)>: Error 0: Too many errors..");
    EXPECT_EQ(lines[102], "Total errors:102, Total warnings:0 ");
    EXPECT_EQ(SYM_FindInScope(&ctx_->FileScope, "a102").Kind, kFoundNothing);
}

// A full record pool ends the compile at once with its one message: a
// statement reader that could not claim its record used to be called again
// on the same token for ever.
TEST_F(ScriptDiagnostics, FullPoolStopsTheCompileWithOneMessage)
{
    struct Case {
        const char *what;
        std::string source;
        Lines expected;
    };
    auto repeated = [](const std::string &line, int times) {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += line;
        return text;
    };
    const std::string head = "int x;\nint main()\n{\n";
    const Case cases[] = {
        {"10,001 statements", head + repeated("    x;\n", 10001) + "    return 0;\n}\nint y;\n",
         {"<t.drx(10004)>: Error 0: Too many statements in the script (at most 10000).",
          "Total errors:1, Total warnings:0 "}},
        {"statements with a statement inside", head + repeated("    if (x) x;\n", 5001) + "}\n",
         {"<t.drx(5004)>: Error 0: Too many statements in the script (at most 10000).",
          "Total errors:1, Total warnings:0 "}},
        {"the expression nodes run out first", head + repeated("    x = 1;\n", 10001) + "}\n",
         {"<t.drx(6670)>: Error 0: Too many expression nodes in the script (at most 20000).",
          "Total errors:1, Total warnings:0 "}},
        {"the blocks run out first", head + repeated("    { x; }\n", 5001) + "}\n",
         {"<t.drx(4004)>: Error 0: Too many blocks in the script (at most 4000).", "Total errors:1, Total warnings:0 "}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Compile(c.source, true);
        EXPECT_EQ(Diagnostics(), c.expected);
    }
}

TEST_F(ScriptDiagnostics, LongMessagesAreCutAtTheirBuffer)
{
    // A file name of 350 characters cannot overrun the 300-byte message buffers.
    Compile("int x;\n");
    CopyText(ctx_->FileName, sizeof ctx_->FileName, std::string(350, 'f').c_str());
    lines_.clear();
    ERR_Error(ctx_, 7, "Undefined symbol '%s'", std::string(400, 's').c_str());
    ERR_Warning(ctx_, 8, "%s", "careful");
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_EQ(lines_[0].size(), static_cast<size_t>(kMessageBufferSize - 1));
    EXPECT_EQ(lines_[0], "<" + std::string(kMessageBufferSize - 2, 'f'));
    EXPECT_EQ(lines_[1].size(), static_cast<size_t>(kMessageBufferSize - 1));
    EXPECT_EQ(ctx_->ErrorCount, 1);
    EXPECT_EQ(ctx_->WarningCount, 1);
    // With a short name, the warning's own format.
    CopyText(ctx_->FileName, sizeof ctx_->FileName, "t.drx");
    ERR_Warning(ctx_, 8, "%s", "careful");
    EXPECT_EQ(lines_.back(), "<t.drx(2)>: Warning 8: careful");
}

} // namespace
