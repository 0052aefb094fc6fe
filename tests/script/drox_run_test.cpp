// Running DROX scripts: what main prints, and the run-time errors that stop
// it (functions as values and `$` variables included). Each case is the
// smallest script that shows its behaviour.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drox_capture.h"

namespace {

// One script and the lines it must print. The source is a borrowed pointer, so a script built at
// run time has to outlive the ExpectOutput call that reads it.
struct Case {
    const char *name;
    const char *source;
    std::vector<std::string> output;  // the lines after the totals line
};

// Joins all lines of the run, compiler messages included: a script that was refused can have an
// empty output, and these lines then tell why.
std::string Dump(const DroxRun &run)
{
    std::string out;
    for (const std::string &line : run.lines) {
        out += line + "\n";
    }
    return out;
}

// Runs each script in its own context, so globals of one case cannot reach the next. The whole
// output is compared, so a run-time error shows up as an extra line.
void ExpectOutput(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        DroxRun run = RunDrox(c.source);
        EXPECT_EQ(run.output, c.output) << c.name << "\n" << Dump(run);
    }
}

std::string Repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

// The size of a store comes from the target, not from the value. 70000 is 0x11170 and 300 is
// 0x12C, so writing just two bytes of 300 would leave 0x1012C, 65836. A counter stored as narrowly
// as its literal 0 would wrap at 256 and not reach 1000.
TEST(DroxRun, StoresTakeTheWholeTargetAndReadsItsOwnSize)
{
    // The narrow results: 255 + 1 is 256, whose low byte is 0; 70000 - 65536 is 4464; 200 in a
    // signed byte is 200 - 256, -56.
    ExpectOutput({
        {"a store of 300 over 70000 replaces all four bytes",
         "int x;\nint main()\n{\n    x = 70000;\n    x = 300;\n    printf(\"%d\\n\", x);\n    return 0;\n}\n",
         {"300"}},
        {"a loop counter set from a one-byte literal counts past 255",
         "int main()\n{\n    int i;\n    int n;\n    n = 0;\n    for (i = 0; i < 1000; i++) {\n        n++;\n"
         "    }\n    printf(\"%d %d\\n\", i, n);\n    return 0;\n}\n",
         {"1000 1000"}},
        {"narrow targets keep what fits, signed ones by sign",
         "UCHAR u;\nINT16 h;\nchar c;\nint main()\n{\n    u = 255;\n    u++;\n    h = 70000;\n    c = 200;\n"
         "    printf(\"%d %d %d\\n\", u, h, c);\n    return 0;\n}\n",
         {"0 4464 -56"}},
        {"one-byte elements are read one byte at a time",
         "char c[4];\nint main()\n{\n    c[0] = 1;\n    c[1] = 2;\n    c[2] = 3;\n"
         "    printf(\"%d %d\\n\", c[0], c[1]);\n    return 0;\n}\n",
         {"1 2"}},
    });
}

// Parameters and locals belong to the call, not to the function: fib reads n again for n - 2 after
// fib(n - 1) has returned, and shared storage would have lost it by then.
TEST(DroxRun, RecursionAddressesParametersInTheirOwnFrame)
{
    // In the loop case f(0) counts n once, sets k to 1 and returns 5 in the second pass. The next
    // call gets k at 0 again and counts n to 2. That 2 also shows arguments evaluated from left to
    // right, as n stands after both calls.
    ExpectOutput({
        {"a parameter read after the recursive call is still its own",
         "int fact(int n)\n{\n    if (n < 2) {\n        return 1;\n    }\n    return (n * fact((n - 1)));\n}\n"
         "int main()\n{\n    printf(\"%d\\n\", fact(10));\n    return 0;\n}\n",
         {"3628800"}},
        {"two recursive calls in one expression",
         "int fib(int n)\n{\n    int a;\n    if (n < 2) {\n        return n;\n    }\n    a = fib((n - 1));\n"
         "    return (a + fib((n - 2)));\n}\nint main()\n{\n    printf(\"%d\\n\", fib(15));\n    return 0;\n}\n",
         {"610"}},
        {"a return from inside a loop ends the call at once, and the next call starts afresh",
         "int n;\nint f(int k)\n{\n    {\n        while (1) {\n            if (k > 0) {\n                return 5;\n"
         "            }\n            n++;\n            k = 1;\n        }\n    }\n    return 0;\n}\n"
         "int main()\n{\n    printf(\"%d %d %d\\n\", f(0), f(0), n);\n    return 0;\n}\n",
         {"5 5 2"}},
        {"overloads by argument count",
         "int f(int a)\n{\n    return 1;\n}\nint f(int a, int b)\n{\n    return 2;\n}\n"
         "int main()\n{\n    printf(\"%d %d\\n\", f(7), f(7, 8));\n    return 0;\n}\n",
         {"1 2"}},
    });
}

// z is 0 in the first case, so evaluating any 5 / z would stop the run with an error line. &&
// yields 0 or 1 and not an operand: 3 && 4 prints 1.
TEST(DroxRun, OperatorsLeftOpenHaveTheirCMeaning)
{
    // The compound assignments pass through 15, 12, 48, 8, 64, 32, 33, 1 and 7. In the last case m
    // keeps the zero that globals start with, as continue skips m++ in all three passes.
    ExpectOutput({
        {"&&, || and ?: evaluate only what C evaluates",
         "int z;\nint main()\n{\n    z = 0;\n    if ((z != 0) && ((5 / z) > 1)) {\n        printf(\"no\\n\");\n    }\n"
         "    if ((z == 0) || ((5 / z) > 1)) {\n        printf(\"yes\\n\");\n    }\n"
         "    printf(\"%d %d\\n\", ((z == 0) ? 7 : (5 / z)), (3 && 4));\n    return 0;\n}\n",
         {"yes", "7 1"}},
        {"!, ~, ^ and unary minus",
         "int a;\nint main()\n{\n    a = 5;\n    printf(\"%d %d %d %d %d\\n\", !a, !0, ~a, (a ^ 3), -a);\n"
         "    return 0;\n}\n",
         {"0 1 -6 6 -5"}},
        {"compound assignments",
         "int a;\nint main()\n{\n    a = 10;\n    a += 5;\n    a -= 3;\n    a *= 4;\n    a /= 6;\n    a <<= 3;\n"
         "    a >>= 1;\n    a |= 1;\n    a &= 13;\n    a ^= 6;\n    printf(\"%d\\n\", a);\n    return 0;\n}\n",
         {"7"}},
        {"postfix increments yield the old value, prefix ones the new",
         "int a;\nint b;\nint main()\n{\n    a = 1;\n    b = a++;\n    printf(\"%d %d\\n\", a, b);\n    b = ++a;\n"
         "    printf(\"%d %d\\n\", a, b);\n    return 0;\n}\n",
         {"2 1", "3 3"}},
        {"statements after break and continue in their block do not run",
         "int n;\nint m;\nint i;\nint main()\n{\n    while (1) {\n        n = 1;\n        break;\n        n = 2;\n    }\n"
         "    for (i = 0; i < 3; i++) {\n        continue;\n        m++;\n    }\n    printf(\"%d %d\\n\", n, m);\n"
         "    return 0;\n}\n",
         {"1 0"}},
    });
}

// C gives other answers for the first two cases; these hold the script language to its own. 7 % 2
// is the quotient 3, -1 < 1 is 0 because -1 compares as 0xFFFFFFFF, and 1 << 33 shifts by 33 mod
// 32, which is 1. a = b = c gives a first 2, then 3, and b stays 2.
TEST(DroxRun, OperatorsAsTheLanguageDefinesThem)
{
    // The counter that its body also moves goes up by 2 a pass and ends at 10. sum(4) adds 10 + 6
    // + 3 + 1, which needs a separate k and s in each frame. In the plain loops t goes 0, 2, 8,
    // 22.
    ExpectOutput({
        {"% divides, comparisons are unsigned, shifts count mod 32",
         "int main()\n{\n    printf(\"%d %d %d %d\\n\", (7 % 2), (7 / 2), (-1 < 1), (1 << 33));\n    return 0;\n}\n",
         {"3 3 0 2"}},
        {"assignments chain left to right",
         "int a;\nint b;\nint c;\nint main()\n{\n    a = 1;\n    b = 2;\n    c = 3;\n    a = b = c;\n"
         "    printf(\"%d %d\\n\", a, b);\n    return 0;\n}\n",
         {"3 2"}},
        {"a loop body that moves its own counter; loops in every frame of a recursion",
         "int i;\nint sum(int n)\n{\n    int k;\n    int s;\n    s = 0;\n    for (k = 1; k <= n; k++) s = s + k;\n"
         "    if (n > 1) {\n        s = (s + sum((n - 1)));\n    }\n    return s;\n}\n"
         "int main()\n{\n    for (i = 0; i < 10; i++) i = i + 1;\n    printf(\"%d %d\\n\", i, sum(4));\n"
         "    return 0;\n}\n",
         {"10 20"}},
        {"loops whose bodies are blocks of plain statements",
         "int i;\nint s;\nint t;\nint main()\n{\n    while (i < 5) {\n        s = s + i;\n        i++;\n    }\n"
         "    for (i = 0; i < 4; i++) {\n        t = t + i;\n        t = t * 2;\n    }\n"
         "    printf(\"%d %d %d\\n\", i, s, t);\n    return 0;\n}\n",
         {"4 10 22"}},
        {"a $ variable is the value it was declared with",
         "$total = 10;\nint main()\n{\n    $t = 5;\n    printf(\"%d %d\\n\", $t, ($total + 1));\n    return 0;\n}\n",
         {"5 11"}},
        {"hexadecimal literals keep their value",
         "int main()\n{\n    printf(\"%d\\n\", (0x1F + 0));\n    return 0;\n}\n",
         {"31"}},
    });
}

// Labels are entry points in the order written, and default is taken when no case matches, even
// though it stands first. k = 0 enters there and falls into case 1: 100 + 10 is 110. k = 1 enters
// past it and gives 10.
TEST(DroxRun, SwitchRunsFromTheMatchingLabel)
{
    const char *source =
        "int k;\nint t;\nint main()\n{\n    for (k = 0; k < 4; k++) {\n        t = 0;\n        switch (k) {\n"
        "        default:\n            t = (t + 100);\n        case 1:\n            t = (t + 10);\n"
        "            break;\n        case 2:\n            t = (t + 1);\n        case 3:\n            continue;\n"
        "        }\n        printf(\"%d %d\\n\", k, t);\n    }\n    switch (9) {\n    case 1:\n"
        "        printf(\"never\\n\");\n    }\n    return 0;\n}\n";
    // k = 2 and k = 3 print no line: both reach the continue, which belongs to the for loop around
    // the switch and skips the printf. switch (9) has no matching label, so its body is passed
    // over.
    ExpectOutput({{"fall-through, default before the cases, continue through a switch, no match",
                   source,
                   {"0 110", "1 10"}}});
}

// %x consumes 255 and prints nothing, and %5d ignores its width, so just the blank and the 7
// remain. %q prints nothing and consumes nothing, which leaves the 3 for the %d after it.
TEST(DroxRun, PrintfConversionsAndLines)
{
    // The script prints 350 characters as one line, and 299 of them are kept: all of a and b, and
    // 99 of the 150 c.
    std::string longLine = "int main()\n{\n    printf(\"%s%s%s\\n\",\n        \"" + Repeat('a', 100) + "\",\n        \"" +
                           Repeat('b', 100) + "\",\n        \"" + Repeat('c', 150) + "\");\n    return 0;\n}\n";
    ExpectOutput({
        {"blanks, a conversion and the line end",
         "int main()\n{\n    printf(\"a %d b\\n\", 5);\n    return 0;\n}\n", {"a 5 b"}},
        {"x uses its argument and prints nothing; widths are read over",
         "int main()\n{\n    printf(\"%x %5d\\n\", 255, 7);\n    return 0;\n}\n", {" 7"}},
        {"\\t gives four blanks; a last line without \\n is still sent; an empty format sends nothing",
         "int main()\n{\n    printf(\"one\\ttwo\");\n    printf(\"\");\n    printf(\"x\\ny\\n\");\n    return 0;\n}\n",
         {"one    two", "x", "y"}},
        {"s takes a string literal; an unknown conversion takes no argument",
         "int main()\n{\n    printf(\"%s %q%d\\n\", \"word\", 3);\n    return 0;\n}\n", {"word 3"}},
        {"another escape is the text after the backslash: \\b gives b, \\\\ a backslash",
         "int main()\n{\n    printf(\"x\\\\y\\bz\\n\");\n    return 0;\n}\n", {"x\\ybz"}},
        {"a line is cut at its buffer", longLine.c_str(),
         {Repeat('a', 100) + Repeat('b', 100) + Repeat('c', 99)}},
    });
}

// The error line of a run that stopped, and that nothing after it ran.
void ExpectStop(const char *name, const std::string &source, const std::string &error, const std::string &before)
{
    // The ASSERT_GE below guards back() and front(), which need a line. It leaves just this
    // helper, so the caller's next scripts still run.
    DroxRun run = RunDrox(source);
    ASSERT_GE(run.output.size(), 1u) << name << "\n" << Dump(run);
    EXPECT_EQ(run.output.back(), error) << name << "\n" << Dump(run);
    EXPECT_EQ(run.output.front(), before.empty() ? error : before) << name;
    EXPECT_EQ(run.errors, 1) << name;
    EXPECT_EQ(run.result, 1) << name;
}

// The number in <buffer(n)> counts script lines from 1 and names the failing statement, also
// inside a loop, so adding a line to a script moves it.
TEST(DroxRun, RunTimeErrorsStopTheRunCleanly)
{
    ExpectStop("division by zero",
               "int z;\nint main()\n{\n    z = 0;\n    printf(\"%d\\n\", (5 / z));\n    printf(\"after\\n\");\n"
               "    return 0;\n}\n",
               "<buffer(5)>: Error 0: Division by zero.", "");
    ExpectStop("% by zero in a loop statement",
               "int z;\nint s;\nint i;\nint main()\n{\n    for (i = 0; i < 3; i++) s = (s % z);\n    return 0;\n}\n",
               "<buffer(6)>: Error 0: Division by zero.", "");
    ExpectStop("division by zero in a loop of plain statements",
               "int z;\nint s;\nint i;\nint main()\n{\n    while (i < 3) {\n        i++;\n        s = (s / z);\n    }\n"
               "    return 0;\n}\n",
               "<buffer(8)>: Error 0: Division by zero.", "");
    // The call is refused when the run reaches it, not at compile time: the x printed before it
    // must still come out.
    ExpectStop("undefined function",
               "int main()\n{\n    printf(\"x\\n\");\n    foo(1);\n    printf(\"after\\n\");\n    return 0;\n}\n",
               "<buffer(4)>: Error 0: Undefined function 'foo'.", "x");
    ExpectStop("no overload takes that many arguments",
               "int f(int a)\n{\n    return a;\n}\nint main()\n{\n    f(1, 2);\n    return 0;\n}\n",
               "<buffer(7)>: Error 0: No overloaded function 'f' takes 2 parameters.", "");
    ExpectStop("endless recursion runs out of data stack",
               "int f(int n)\n{\n    return f((n + 1));\n}\nint main()\n{\n    f(0);\n    return 0;\n}\n",
               "<buffer(3)>: Error 0: Data stack overflow.", "");
    ExpectStop("a whole struct is not assigned",
               "struct P { int x; int y; };\nstruct P a;\nstruct P b;\nint main()\n{\n    a.x = 1;\n"
               "    printf(\"x\\n\");\n    b = a;\n    printf(\"after\\n\");\n    return 0;\n}\n",
               "<buffer(8)>: Error 0: Incompatible assignment of Lvalues", "x");
}

TEST(DroxRun, ScriptAddressesStayInsideScriptMemory)
{
    ExpectStop("%s of an address outside script memory",
               "char *p;\nint main()\n{\n    p = 5000000;\n    printf(\"%s\\n\", p);\n    return 0;\n}\n",
               "<buffer(5)>: Error 0: Invalid string address in printf.", "");
    // Addresses past the end of script memory (the data stack ends it).
    ExpectStop("%s of an address past script memory",
               "char *p;\nint main()\n{\n    p = 100000000;\n    printf(\"%s\\n\", p);\n    return 0;\n}\n",
               "<buffer(5)>: Error 0: Invalid string address in printf.", "");
    // As an unsigned 32-bit value -4 is 0xFFFFFFFC. The end of a four-byte store there wraps to 0,
    // so a check of address plus size in 32 bits would take it for a low address.
    ExpectStop("a store through an address past script memory",
               "int *p;\nint main()\n{\n    p = -4;\n    *p = 7;\n    printf(\"after\\n\");\n    return 0;\n}\n",
               "<buffer(5)>: Error 0: Invalid memory access.", "");
    DroxRun walk = RunDrox("int a[2];\nint *p;\nint n;\nint main()\n{\n    p = &a[0];\n    while (1) {\n"
                           "        *p = 7;\n        p++;\n    }\n    return 0;\n}\n");
    ASSERT_EQ(walk.output.size(), 1u) << Dump(walk);
    EXPECT_EQ(walk.output[0], "<buffer(8)>: Error 0: Invalid memory access.");
    ExpectOutput({
        {"a pointer designates the storage it was given",
         "int a[3];\nint *p;\nint main()\n{\n    a[1] = 41;\n    p = &a[1];\n    *p = (*p + 1);\n    p++;\n"
         "    *p = 9;\n    printf(\"%d %d %d\\n\", a[1], a[2], p[0]);\n    return 0;\n}\n",
         {"42 9 9"}},
    });
}

}  // namespace

namespace {

bool Contains(const std::vector<std::string> &lines, const std::string &text)
{
    for (const std::string &line : lines) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Both scripts are balanced, so their depth is the one reason to refuse them. Without a limit, a
// parser that calls itself for each level would use native stack in step with the script.
// Parentheses and blocks have separate messages, hence two scripts.
TEST(DroxRun, NestingWithoutBoundIsRefusedNotRecursedInto)
{
    std::string parens = "int x;\nint main()\n{\n    x = ";
    std::string blocks = "int x;\nint main()\n{\n";
    for (int i = 0; i < 1000; i++) {
        parens += "(";
        blocks += "{\n";
    }
    parens += "1";
    blocks += "x = 1;\n";
    for (int i = 0; i < 1000; i++) {
        parens += ")";
        blocks += "}\n";
    }
    parens += ";\n    return 0;\n}\n";
    blocks += "    return 0;\n}\n";
    DroxRun p = RunDrox(parens);
    // The message is sought in lines, since output holds just what follows the totals line.
    // Nothing may follow it here, as a refused script must not run.
    EXPECT_TRUE(Contains(p.lines, "Error 0: Expression nested too deeply.")) << Dump(p);
    EXPECT_TRUE(p.output.empty());
    DroxRun b = RunDrox(blocks);
    EXPECT_TRUE(Contains(b.lines, "Error 0: Statements nested too deeply."));
    EXPECT_TRUE(b.output.empty());
}

// A function's value is a number that an int can carry: keep = one can be cast back and called,
// and pick hands out dbl or inc although it is declared to return int. fp(a) and (*fp)(a) reach
// the same function.
TEST(DroxFunctionPointer, CallsReachTheFunctionAPointerHolds)
{
    // pick(1) is dbl and pick(0) is inc, so pick(0)(pick(1)(2)) + 1 is inc(4) + 1, 6. cp is
    // declared with a char return type, yet the cast call still gives 101, so the pointer's size
    // does not follow that type. The variable after is declared beside pointers, and its unchanged
    // 7 and 5 show that storing them does not spill over.
    ExpectOutput({
        {"a global pointer called as fp(a) and as (*fp)(a), set from f and from &f",
         R"(int add(int a, int b)
{
    return a + b;
}
int mul(int a, int b)
{
    return a * b;
}
int (*fp)(int, int);
int main()
{
    fp = add;
    printf("%d %d\n", fp(2, 3), (*fp)(4, 5));
    fp = &mul;
    printf("%d %d\n", fp(2, 3), (*fp)(4, 5));
    return 0;
}
)",
         {"5 9", "6 20"}},
        {"a parameter holding a function, passed by name",
         R"(int add(int a, int b)
{
    return a + b;
}
int sub(int a, int b)
{
    return a - b;
}
int apply(int (*op)(int, int), int a, int b)
{
    return op(a, b) * 10;
}
int main()
{
    printf("%d %d\n", apply(add, 7, 2), apply(sub, 7, 2));
    return 0;
}
)",
         {"90 50"}},
        {"array elements holding functions, called by index in a loop",
         R"(int inc(int x)
{
    return x + 1;
}
int dbl(int x)
{
    return x * 2;
}
int (*ops[2])(int);
int main()
{
    int i;
    int v;
    ops[0] = inc;
    ops[1] = dbl;
    v = 5;
    for (i = 0; i < 2; i++) {
        v = ops[i](v);
        printf("%d %d\n", v, (*ops[i])(10));
    }
    return 0;
}
)",
         {"6 11", "12 20"}},
        {"a local pointer, compared with functions, and a function address kept in an int",
         R"(int one()
{
    return 1;
}
int two()
{
    return 2;
}
int main()
{
    int (*fp)();
    int keep;
    fp = two;
    keep = one;
    printf("%d %d %d\n", fp(), fp == two, fp == one);
    fp = (int (*)()) keep;
    printf("%d %d\n", fp(), ((int (*)()) keep)());
    return 0;
}
)",
         {"2 1 0", "1 1"}},
        {"a prototype taken before its definition, and recursion through a pointer",
         R"(int fact(int n);
int (*self)(int);
int main()
{
    self = fact;
    printf("%d\n", self(6));
    return 0;
}
int fact(int n)
{
    if (n < 2) {
        return 1;
    }
    return n * self(n - 1);
}
)",
         {"720"}},
        {"pointers declared with other return types hold the whole address and nothing beside it",
         R"(int pick(int a)
{
    return a + 100;
}
void show(int a)
{
    printf("show %d\n", a);
}
char (*cp)(int);
int after;
void (*vp)(int);
int main()
{
    after = 7;
    cp = pick;
    vp = show;
    vp(after);
    printf("%d %d\n", ((int (*)(int)) cp)(1), after);
    return 0;
}
)",
         {"show 7", "101 7"}},
        {"pointers declared with their function: at file scope, in a body and in a block",
         R"(int inc(int x)
{
    return x + 1;
}
int dbl(int x)
{
    return x * 2;
}
void show(int x)
{
    printf("show %d\n", x);
}
int (*g)(int) = dbl;
void (*vp)(int) = &show;
int (*ops[2])(int) = { inc, dbl };
int after = 5;
int main()
{
    int (*fp)(int) = inc;
    int (*fq)(int) = g;
    int k;
    vp(after);
    for (k = 0; k < 2; k++) {
        int (*one)(int) = ops[k];
        printf("%d %d %d %d\n", fp(k), fq(k), one(10), after);
    }
    return 0;
}
)",
         {"show 5", "1 0 11 5", "2 2 20 5"}},
        {"the value a call yields called in turn, through names, pointers and array elements",
         R"(int inc(int x)
{
    return x + 1;
}
int dbl(int x)
{
    return x * 2;
}
int pick(int n)
{
    if (n) {
        return dbl;
    }
    return inc;
}
int chooser()
{
    return pick;
}
int (*fp)(int);
int (*ops[2])(int);
int main()
{
    fp = pick;
    ops[1] = pick;
    printf("%d %d %d %d\n", pick(1)(5), fp(1)(6), (*fp)(0)(5), ops[1](1)(3));
    printf("%d %d\n", chooser()(0)(4), pick(0)(pick(1)(2)) + 1);
    return 0;
}
)",
         {"10 12 6 6", "5 6"}},
    });
}

// A function pointer accepts these values when it is set; the check comes at the call. Hence the
// expected position is the line of the call, even where an earlier line made the value bad.
TEST(DroxFunctionPointer, CallingAValueThatIsNotAFunctionStopsTheRun)
{
    const std::string notAFunction = "Error 0: Call through a value that is not a function.";
    ExpectStop("a pointer never set",
               "int (*fp)(int);\nint main()\n{\n    fp(1);\n    printf(\"after\\n\");\n    return 0;\n}\n",
               "<buffer(4)>: " + notAFunction, "");
    ExpectStop("a number cast to a function pointer",
               "int main()\n{\n    int (*fp)(int);\n    fp = (int (*)(int)) 1234;\n    fp(1);\n"
               "    printf(\"after\\n\");\n    return 0;\n}\n",
               "<buffer(5)>: " + notAFunction, "");
    ExpectStop("the address of data",
               "int x;\nint (*fp)();\nint main()\n{\n    fp = &x;\n    fp();\n    printf(\"after\\n\");\n"
               "    return 0;\n}\n",
               "<buffer(6)>: " + notAFunction, "");
    ExpectStop("a function address moved off its function",
               "int f()\n{\n    return 1;\n}\nint (*fp)();\nint main()\n{\n    fp = f;\n    fp = fp + 100000;\n"
               "    fp();\n    printf(\"after\\n\");\n    return 0;\n}\n",
               "<buffer(10)>: " + notAFunction, "");
    ExpectStop("the value of a call that is a number",
               "int inc(int x)\n{\n    return x + 1;\n}\nint main()\n{\n    inc(3)(1);\n    printf(\"after\\n\");\n"
               "    return 0;\n}\n",
               "<buffer(7)>: " + notAFunction, "");
    ExpectStop("a data member holding a function, never set",
               "struct S {\n    int (*op)(int);\n};\nstruct S s;\nint main()\n{\n    s.op(1);\n"
               "    printf(\"after\\n\");\n    return 0;\n}\n",
               "<buffer(7)>: " + notAFunction, "");
    // fp holds a real function here, so the argument count is what fails. The message names f and
    // not fp, because the function is found from the address.
    ExpectStop("a function that takes another number of arguments",
               "int f(int a)\n{\n    return a;\n}\nint (*fp)(int);\nint main()\n{\n    fp = f;\n    fp(1, 2);\n"
               "    printf(\"after\\n\");\n    return 0;\n}\n",
               "<buffer(9)>: Error 0: No overloaded function 'f' takes 2 parameters.", "");
}

TEST(DroxFunctionPointer, DataMembersHoldingFunctionsKeepTheMemberChecks)
{
    // The member is read with the checks of any data member before the call.
    const char *head = "int inc(int x)\n{\n    return x + 1;\n}\n"
                       "class C {\npublic:\n    int (*op)(int);\n    int base;\nprivate:\n    int (*hidden)(int);\n};\n"
                       "C c;\nint main()\n{\n    C *p;\n    p = &c;\n    c.op = inc;\n    ";
    // hidden is not set, so its error also shows that the private check comes before the check of
    // the value. p is a pointer and c an object: the message for a wrong operator names the
    // fitting one first and the written one second. base fails for its declared type.
    const struct {
        const char *call;
        const char *error;
    } cases[] = {
        {"c.hidden(1)", "'hidden' cannot access private member of struct/class/union 'C'"},
        {"p.op(1)", "Use of '->' instead of '.'"},
        {"c->op(1)", "Use of '.' instead of '->'"},
        {"c.base(1)", "Member 'base' is not a function"},
        {"c.none(1)", "'none' is not a member of struct/class/union 'C'"},
    };
    for (const auto &c : cases) {
        ExpectStop(c.call, std::string(head) + c.call + ";\n    printf(\"after\\n\");\n    return 0;\n}\n",
                   std::string("<buffer(18)>: Error 0: ") + c.error, "");
    }
}

// A constant initialiser in a body does not run again at each call: the first bump() makes hits 1
// and the second returns 2. One that reads parameters or locals does: f(1) has y = 2 and z = 2 +
// 2, giving 204, and f(3) has y = 6 and z = 4 + 6, giving 610.
TEST(DroxDollarVariable, AssignedWhileMainRuns)
{
    // $i made in the for header can still be read after the loop as i, at the 4 that ended it.
    // f(3) prints its 40 before the outer printf sends a line, since arguments are evaluated
    // first. Storage declared from a type's name starts at 0.
    ExpectOutput({
        {"a file-scope $ variable keeps its folded value until assigned, read by name and with $",
         R"($count = 10;
int main()
{
    printf("%d\n", count);
    count = count + 5;
    printf("%d %d\n", count, $count);
    return 0;
}
)",
         {"10", "15 15"}},
        {"declared on first use inside an expression, counted by a loop",
         R"(int main()
{
    int s;
    s = 0;
    for ($i = 0; $i < 4; $i++) {
        s = s + $i;
    }
    printf("%d %d\n", s, i);
    return 0;
}
)",
         {"6 4"}},
        {"a body's $ declaration, assigned later and by a called function",
         R"(int bump()
{
    $hits = 0;
    hits++;
    return hits;
}
int main()
{
    $x = 5;
    x = x * 7;
    bump();
    printf("%d %d\n", x, bump());
    return 0;
}
)",
         {"35 2"}},
        {"a $ variable given a text is the text's address, as a char array is",
         R"($name = "hello";
int main()
{
    printf("%s %s\n", $name, name);
    return 0;
}
)",
         {"hello hello"}},
        {"an initialiser that leaves no value (a type's name) still gives storage to assign",
         R"(class A {
public:
    int x;
};
$kept = A;
int main()
{
    $local = A;
    printf("%d %d\n", kept, local);
    kept = 3;
    local = kept + 4;
    kept++;
    printf("%d %d\n", kept, $local);
    return 0;
}
)",
         {"0 0", "4 7"}},
        {"a $ parameter holds its argument",
         R"(int twice($a)
{
    return a + a;
}
int main()
{
    printf("%d\n", twice(21));
    return 0;
}
)",
         {"42"}},
        {"an initialiser reading parameters and locals runs where it stands, at each call and in blocks",
         R"(int f(int a)
{
    int q[3];
    int *p;
    q[1] = a + 1;
    p = q;
    $y = a * 2;
    $z = p[1] + y;
    if (a > 1) {
        $w = q[1] * 10;
        printf("%d\n", w);
    }
    return y * 100 + z;
}
int main()
{
    printf("%d %d\n", f(1), f(3));
    return 0;
}
)",
         {"40", "204 610"}},
    });
}

}  // namespace
