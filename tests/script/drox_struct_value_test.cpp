// Structs, classes and unions handed to a function by value: the callee works
// on a copy of the whole object, as in C, and never reads or writes the bytes
// of its caller's frame; what DROX cannot do with an object by value (return
// one, take one where a scalar is wanted) stops the run with its error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drox_capture.h"

namespace {

// One script with the text it must print. The name only labels a failure message; the interpreter
// is given nothing but the source.
struct Case {
    const char *name;
    const char *source;
    // Holds the run-time error too when one ends the run: it is then the last entry, after the
    // lines printed before the stop.
    std::vector<std::string> output;  // the lines after the totals line
};

// Joins all the captured lines, not just those that are compared, so a failure message also shows
// the compile errors that would explain an empty or short output.
std::string Dump(const DroxRun &run)
{
    std::string out;
    for (const std::string &line : run.lines) {
        out += line + "\n";
    }
    return out;
}

// Runs the cases in turn and holds them to one error count for the whole table, so scripts that
// finish and scripts that stop have to be passed in separate calls.
void ExpectOutput(const std::vector<Case> &cases, int errors)
{
    for (const Case &c : cases) {
        DroxRun run = RunDrox(c.source);
        // The lists must match in length as well as text, so a line printed after the expected
        // stop fails the case. Both checks are EXPECT: a wrong output does not hide a wrong error
        // count, and the later cases still run.
        EXPECT_EQ(run.output, c.output) << c.name << "\n" << Dump(run);
        EXPECT_EQ(run.errors, errors) << c.name << "\n" << Dump(run);
    }
}

// Results are built so that a parameter read from the wrong place changes the number. `mix(5, u,
// 0, v, 0)` with u = {1, 2} and v = {3, 4} is 50000 + 1000 + 200 + 30 + 4 = 51234; with the
// objects swapped, `mix(0, v, 6, u, 20)` is 3000 + 400 + 10 + 2 + 6 + 20 = 3438. Where a callee
// writes to its parameter, the script also prints the caller's own values after the call, as in "7
// 1 2" after two calls of `sety`.
TEST(DroxStructValue, TheCalleeWorksOnACopyOfTheWholeObject)
{
    // The recursive case fails if activations share a copy. `depth(s, 3)` starts with x = 1, y = 2
    // and raises x to 2, 3 and 4 on the way down; the innermost call returns 4 + 2 = 6, and the
    // callers add their own x on the way back: 6 + 4 + 3 + 2 = 15, while `s.x` stays 1. In the
    // nested case `sum` adds 1 to 6 for 21, then stores 500 in its copy and returns 521, yet
    // `g.in.v[1]` still prints 3. The count of 0 below requires that none of these runs reports an
    // error.
    ExpectOutput(
        {
            {"the second member is the argument's, not the caller's saved frame index",
             "struct P { int x; int y; };\nstruct P g;\nint gy(struct P a) { return a.y; }\n"
             "int main() { g.x = 3; g.y = 4; printf(\"%d\\n\", gy(g)); return 0; }\n",
             {"4"}},
            {"a write to the copy leaves the caller's object and locals as they were",
             "struct P { int x; int y; };\n"
             "void sety(struct P a) { a.y = 99; a.x = 98; printf(\"%d %d\\n\", a.x, a.y); }\n"
             "int main() { struct P s; int k; k = 7; s.x = 1; s.y = 2; sety(s); sety(s);\n"
             "  printf(\"%d %d %d\\n\", k, s.x, s.y); return 0; }\n",
             {"98 99", "98 99", "7 1 2"}},
            {"objects among scalars, each parameter at its own place",
             "struct P { int x; int y; };\n"
             "int mix(int a, struct P p, char c, struct P q, int z) { return a * 10000 + p.x * 1000 + p.y * 100 + "
             "q.x * 10 + q.y + c + z; }\n"
             "int main() { struct P u; struct P v; u.x = 1; u.y = 2; v.x = 3; v.y = 4;\n"
             "  printf(\"%d\\n\", mix(5, u, 0, v, 0)); printf(\"%d\\n\", mix(0, v, 6, u, 20)); return 0; }\n",
             {"51234", "3438"}},
            {"wide integer parameters take their whole width, so a store to one stays in it",
             "void put(INT64 a, int b) { a = -1; b = b + 1; printf(\"%d %d\\n\", a, b); }\n"
             "int main() { int k; k = 7; put(5, 1); put(6, k); printf(\"%d\\n\", k); return 0; }\n",
             {"-1 2", "-1 8", "7"}},
            {"nested objects and arrays inside are copied with the rest",
             "struct In { int v[3]; char c; };\nstruct Out { int a; struct In in; int b; };\nstruct Out g;\n"
             "int sum(struct Out o) { int s; s = o.a + o.in.v[0] + o.in.v[1] + o.in.v[2] + o.in.c + o.b;\n"
             "  o.in.v[1] = 500; o.b = 600; return s + o.in.v[1]; }\n"
             "int inner(struct In i) { return i.v[2] * 10 + i.c; }\n"
             "int main() { g.a = 1; g.in.v[0] = 2; g.in.v[1] = 3; g.in.v[2] = 4; g.in.c = 5; g.b = 6;\n"
             "  printf(\"%d %d %d %d\\n\", sum(g), inner(g.in), g.in.v[1], g.b); return 0; }\n",
             {"521 45 3 6"}},
            {"every activation of a recursive function has its own copy",
             "struct P { int x; int y; };\n"
             "int depth(struct P p, int n) {\n"
             "  if (n == 0) return p.x + p.y; p.x = p.x + 1; return depth(p, n - 1) + p.x; }\n"
             "int main() { struct P s; s.x = 1; s.y = 2; printf(\"%d %d\\n\", depth(s, 3), s.x); return 0; }\n",
             {"15 1"}},
            {"elements, objects behind pointers, parameters passed on",
             "struct P { int x; int y; };\nstruct P arr[3];\n"
             "int gy(struct P a) { return a.y; }\nint on(struct P a) { a.y = a.y + 1; return gy(a) * 10 + a.y; }\n"
             "int main() { struct P *q; int i; for (i = 0; i < 3; i++) { arr[i].x = i; arr[i].y = i * 2; }\n"
             "  q = &arr[2]; printf(\"%d %d %d %d\\n\", gy(arr[1]), gy(*q), on(arr[2]), arr[2].y); return 0; }\n",
             {"2 4 55 4"}},
            {"through a function pointer and into a member function",
             "struct P { int x; int y; };\n"
             "class C { public: int k; int add(struct P p) { p.x = 0; return k + p.y; } };\n"
             "int gy(struct P a) { return a.y; }\n"
             "int main() { int (*fp)(struct P); struct P s; C c; s.x = 1; s.y = 9; c.k = 100; fp = gy;\n"
             "  printf(\"%d %d %d\\n\", fp(s), c.add(s), s.x); return 0; }\n",
             {"9 109 1"}},
            {"typedef names, unions and classes, a derived object giving its base part",
             "typedef struct P { int x; int y; } PT;\nunion U { int i; char c; };\n"
             "class A { public: int a; int get(void) { return a; } };\nclass B : public A { public: int b; };\n"
             "int viat(PT p) { return p.y; }\nint viau(union U u) { return u.i; }\n"
             "int viaa(A o) { o.a = o.a + 1; return o.get(); }\n"
             "int main() { PT t; union U u; B b; t.x = 1; t.y = 2; u.i = 3; b.a = 4; b.b = 5;\n"
             "  printf(\"%d %d %d %d\\n\", viat(t), viau(u), viaa(b), b.a); return 0; }\n",
             {"2 3 5 4"}},
        },
        0);
}

// A wrong argument is found when the call is reached, not when the script is compiled: the first
// script prints "1", stops at `gy(5)` and never prints "2". Types are matched by name and not by
// layout, so a `Q` with the same two int members as `P` is refused. The argument number in the
// message counts from 1, as in `gy(1, q)`, where the pointer is argument 2.
TEST(DroxStructValue, WhatCannotBeAnObjectValueStopsTheRun)
{
    // The count of 1 below holds for all these scripts: the first error ends the run, so no second
    // one can follow it.
    ExpectOutput(
        {
            {"a number for an object parameter",
             "struct P { int x; int y; };\nint gy(struct P a) { return a.y; }\n"
             "int main() { printf(\"%d\\n\", 1); gy(5); printf(\"%d\\n\", 2); return 0; }\n",
             {"1", "<buffer(3)>: Error 0: Argument 1 of 'gy' is not a struct/class/union 'P'."}},
            {"a pointer for an object parameter",
             "struct P { int x; int y; };\nstruct P g;\nint gy(int n, struct P a) { return a.y; }\n"
             "int main() { struct P *q; q = &g; gy(1, q); return 0; }\n",
             {"<buffer(4)>: Error 0: Argument 2 of 'gy' is not a struct/class/union 'P'."}},
            {"an object of another type",
             "struct P { int x; int y; };\nstruct Q { int x; int y; };\nstruct Q g;\n"
             "int gy(struct P a) { return a.y; }\nint main() { gy(g); return 0; }\n",
             {"<buffer(5)>: Error 0: Argument 1 of 'gy' is not a struct/class/union 'P'."}},
            {"an object for a scalar parameter",
             "struct P { int x; int y; };\nstruct P g;\nint twice(int n) { return n * 2; }\n"
             "int main() { twice(g); return 0; }\n",
             {"<buffer(4)>: Error 0: Argument 1 of 'twice' is a struct/class/union, parameter 'n' is not."}},
            {"an object returned by value",
             "struct P { int x; int y; };\nstruct P make(int v) { struct P p; p.x = v; p.y = v; return p; }\n"
             "int main() { struct P q; q.x = 0; printf(\"%d\\n\", q.x); make(3); return 0; }\n",
             {"0", "<buffer(3)>: Error 0: Function 'make' returns a struct/class/union by value, which is not "
                   "supported."}},
        },
        1);
}

}  // namespace
