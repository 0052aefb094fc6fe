// Differential tests: generated programs in the subset where DROX and C agree
// run once through the DROX interpreter and once as C built by gcc
// (-std=c89 -w -O0 -fwrapv, every variable unsigned); their output lines must
// be the same. Written programs in the subset DROX shares with C++ (classes,
// directives inside bodies) are compared with g++ in the same way. An endless
// loop prints the same lines before it is stopped: the C program by a signal,
// the DROX run by a cancel or its step limit; a whole-struct assignment
// likewise, where C copies and DROX stops with its error. gcc and g++ are
// test dependencies.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "drox_capture.h"
#include "program_generator.h"
#include "temp_home.h"

// Passed to the child so that it gets this process's environment. The declaration stands outside
// the unnamed namespace, because inside it the name would mean a separate variable with internal
// linkage and not the C library's.
extern char **environ;

namespace {

// Starts a program (found on PATH) with its output into a file; its pid, or
// -1.
pid_t Start(const std::vector<std::string> &argv, const std::string &outputFile)
{
    // The actions are carried out in the child in the order they are added: descriptor 1 is opened
    // on the file first, then 2 is made a duplicate of it. The other way round, standard error
    // would still go where this process's standard output goes.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // As a duplicate, descriptor 2 shares the file offset with 1, so the two streams follow each
    // other in the file and do not overwrite one another. A compiler's messages therefore land in
    // the log, and anything a test program writes to standard error counts as output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // These pointers refer to the strings in `argv`, which has to stay unchanged until the spawn
    // call returns. The cast is needed because the call takes `char *const[]`; it does not write
    // through the pointers.
    std::vector<char *> args;
    for (const std::string &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    // The argument list must end with a null pointer, since no length is passed.
    args.push_back(nullptr);
    pid_t pid = 0;
    // The call returns an error number and does not set errno, and `pid` means something only when
    // that number is 0. A program name that contains a slash is taken as a path, others are looked
    // up on PATH, so the same function starts both compilers and built programs.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Its exit status, or -1.
int Finish(pid_t pid)
{
    // Blocks until the child ends and reaps it, so its output file is complete when this returns.
    // Call it once for each pid.
    int status = 0;
    // The check for a negative pid must come first: waitpid takes -1 to mean any child, so after a
    // failed start it could reap another build that is still running and spoil that build's own
    // wait.
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    // An exit status lies between 0 and 255, so -1 cannot be mistaken for one. A child ended by a
    // signal gives -1 too, which the endless loop test relies on.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Splits text the way the captured output is held, one entry per line without its newline.
// "7\nstart\n" gives two entries, since the last newline does not start another one; empty text
// gives none, and an empty line in the middle stays as an empty entry.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// Numbers the lines from 1, as the interpreter does in `<buffer(n)>`, so an error in a failure
// message can be looked up in the listing beside it.
std::string Numbered(const std::string &source)
{
    std::string out;
    int n = 1;
    for (const std::string &line : Lines(source)) {
        out += std::to_string(n++) + ": " + line + "\n";
    }
    return out;
}

// Ends every line with a newline, the last one too, so a numbered listing can be streamed straight
// after it.
std::string Joined(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &line : lines) {
        out += line + "\n";
    }
    return out;
}

// Both the number of seeds, which run from 1 to this value, and the number of gcc processes
// started together; raising it raises the load as well as the coverage.
constexpr uint32_t kPrograms = 30;

// Works in three passes over the same seeds: write and start the builds, wait for the builds, then
// run and compare. The checks are ASSERTs, so the test ends at the first seed that fails and names
// it; that seed is enough to generate the program again.
TEST(DroxVsGcc, GeneratedProgramsPrintTheSameLines)
{
    TempHome home;
    // gcc builds every C program at once; the DROX runs follow.
    std::vector<std::string> droxSources;
    // Holds the pid for seed s at index s - 1, and `droxSources` follows the same rule, so both
    // must be filled once per seed and in seed order.
    std::vector<pid_t> builds;
    for (uint32_t seed = 1; seed <= kPrograms; seed++) {
        // One generator writes both texts. The comparison has a meaning only if the two calls of
        // `Program` describe the same program for a seed, false giving the DROX form and true the
        // C form.
        ProgramGenerator generator(seed);
        droxSources.push_back(generator.Program(false));
        std::string name = std::string("p").append(std::to_string(seed));
        home.write(name + ".c", generator.Program(true));
        // Returns as soon as gcc is started, which lets the builds overlap. -fwrapv makes signed
        // overflow wrap around; without it overflow is undefined in C and the expected lines could
        // not be relied on.
        builds.push_back(Start({"gcc", "-std=c89", "-w", "-O0", "-fwrapv", "-o", home.sub(name),
                                home.sub(name + ".c")},
                               home.sub(name + ".gcc")));
    }
    for (uint32_t seed = 1; seed <= kPrograms; seed++) {
        std::string name = std::string("p").append(std::to_string(seed));
        // A gcc that could not be started gives -1 here and one that rejects the source gives a
        // non-zero status, so both end the test, with the compiler's log in the message.
        ASSERT_EQ(Finish(builds[seed - 1]), 0) << "gcc failed on seed " << seed << ":\n"
                                               << home.read(name + ".gcc");
    }
    for (uint32_t seed = 1; seed <= kPrograms; seed++) {
        std::string name = std::string("p").append(std::to_string(seed));
        // Runs the built program to its end before its output is read. A crash gives -1 and fails
        // here, so a cut-off output is never taken as the expected one.
        ASSERT_EQ(Finish(Start({home.sub(name)}, home.sub(name + ".out"))), 0) << "seed " << seed;
        std::vector<std::string> expected = Lines(home.read(name + ".out"));
        const std::string &drox = droxSources[seed - 1];
        DroxRun run = RunDrox(drox);
        // Checked ahead of the output, so a script that DROX rejects is shown with its error lines
        // and numbered source, and not as a long list of differences.
        ASSERT_EQ(run.errors, 0) << "seed " << seed << "\n" << Joined(run.lines) << Numbered(drox);
        // Two empty outputs would compare equal, so a program that prints nothing must not count
        // as agreement.
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(run.output, expected) << "seed " << seed << "\n" << Numbered(drox);
    }
}

// Programs in the subset DROX shares with C++: members of bases by plain
// name, objects with two bases, virtual calls through pointers, by plain name
// and through this, pure virtual functions, class names as parameter types,
// this kept in pointers, data members holding functions called through `.`,
// `->` and `this`; directive lines between the statements of a body.
const char *const kWrittenPrograms[] = {
    "int inc(int x) { return x + 1; }\n"
    "int dbl(int x) { return x * 2; }\n"
    "struct S { int k; int (*op)(int); };\n"
    "class C { public: int base; int (*op)(int);\n"
    "  int run(int v) { return this->op(v) + base; } int plain(int v) { return op(v) * base; } };\n"
    "struct S gs[3];\n"
    "struct S s;\n"
    "struct S *p;\n"
    "C gc;\n"
    "int twice(struct S *p, int v) { return p->op(p->op(v)); }\n"
    "int main() {\n"
    "  int i;\n"
    "  s.k = 3; s.op = dbl; p = &s;\n"
    "  printf(\"%d %d %d\\n\", s.op(5), p->op(6), (*p->op)(7));\n"
    "  for (i = 0; i < 3; i++) { gs[i].k = i; if (i == 1) gs[i].op = dbl; else gs[i].op = inc; }\n"
    "  for (i = 0; i < 3; i++) {\n"
    "    p = &gs[i];\n"
    "    printf(\"%d %d %d\\n\", gs[i].op(10), p->op(i), twice(p, i + 1));\n"
    "  }\n"
    "  gc.base = 100; gc.op = inc;\n"
    "  printf(\"%d %d\\n\", gc.run(5), gc.plain(2));\n"
    "  gc.op = dbl;\n"
    "  printf(\"%d %d\\n\", gc.run(5), gc.plain(2));\n"
    "  return 0;\n"
    "}\n",
    "class A { public: int x; A *me;\n"
    "  int keep(void) { A *p; p = this; me = this; p->x = 7; return p->x + me->x; } };\n"
    "class B : public A { public: int y;\n"
    "  int both(void) { B *q; A *r; q = this; r = this; q->y = 3; r->x = 4; return q->y * 10 + x; } };\n"
    "int same(A *a, A *b) { return a == b; }\n"
    "int main() {\n"
    "  A a; B b; A *s; int k;\n"
    "  a.x = 1;\n"
    "  k = a.keep();\n"
    "  printf(\"%d %d\\n\", k, a.x);\n"
    "  s = &a;\n"
    "  printf(\"%d %d %d\\n\", same(a.me, s), same(a.me, &b), a.me->x);\n"
    "  k = b.both();\n"
    "  printf(\"%d %d %d\\n\", k, b.y, b.x);\n"
    "  b.keep();\n"
    "  printf(\"%d %d\\n\", same(b.me, &b), b.me->x);\n"
    "  return 0;\n"
    "}\n",
    "class A { public: int a; virtual int who(void) { return 1; } int plain(void) { return who(); }\n"
    "  int self(void) { return this->who(); } };\n"
    "class X { public: int x1; int x2; int getx2(void) { return x2; } void setx2(int v) { x2 = v; } };\n"
    "class B : public A { public: int who(void) { return 2; } };\n"
    "class C : public B { public: int who(void) { return 3; } };\n"
    "class M : public X, public A { public: int m; int sum(void) { return x1 + x2 + a + m + getx2(); }\n"
    "  int who(void) { return 4; } };\n"
    "int call(A *p) { return p->who(); }\n"
    "int local(void) { A a; A *q; q = &a; return q->who(); }\n"
    "int deep(void) { C c; return call(&c); }\n"
    "int main() {\n"
    "  A a; B b; C c; M m; A *p;\n"
    "  printf(\"%d %d %d\\n\", call(&a), call(&b), call(&c));\n"
    "  printf(\"%d %d %d\\n\", c.plain(), c.self(), b.plain());\n"
    "  m.x1 = 1; m.setx2(2); m.a = 3; m.m = 4;\n"
    "  printf(\"%d %d %d %d\\n\", m.sum(), m.getx2(), m.x2, m.plain());\n"
    "  printf(\"%d %d %d\\n\", deep(), local(), deep());\n"
    "  p = &c;\n"
    "  printf(\"%d %d\\n\", p->plain(), a.plain());\n"
    "  return 0;\n"
    "}\n",
    "class Shape { public: int w; virtual int area(void) = 0; int twice(void) { return 2 * area(); } };\n"
    "class Sq : public Shape { public: int area(void) { return w * w; } };\n"
    "class Rect : public Shape { public: int h; int area(void) { return w * h; } };\n"
    "class Cube : public Sq { public: int area(void) { return 6 * w * w; } };\n"
    "int total(Shape *s, int n) { return s->area() + n; }\n"
    "int main() {\n"
    "  Sq q; Rect r; Cube c; Shape *s; int i; int sum;\n"
    "  q.w = 3; r.w = 2; r.h = 5; c.w = 2; sum = 0;\n"
    "  for (i = 0; i < 3; i++) {\n"
    "    if (i == 0) s = &q;\n"
    "    if (i == 1) s = &r;\n"
    "    if (i == 2) s = &c;\n"
    "    sum = sum + total(s, i);\n"
    "    printf(\"%d %d %d\\n\", s->area(), s->twice(), sum);\n"
    "  }\n"
    "  return 0;\n"
    "}\n",
    "class A { public: int v; virtual int who(void) { return v; } };\n"
    "class C : public A { public: int w; int who(void) { return v * 100 + w; } };\n"
    "class H { public: int k; C c; C cs[2]; };\n"
    "C garr[3];\n"
    "H gh;\n"
    "int call(A *p) { return p->who(); }\n"
    "int main() {\n"
    "  C arr[2]; A *p; A *q; C *r; H h; A a; int i; int s;\n"
    "  for (i = 0; i < 3; i++) { garr[i].v = i + 1; garr[i].w = i + 4; }\n"
    "  arr[0].v = 7; arr[0].w = 8; arr[1].v = 9; arr[1].w = 1; a.v = 5;\n"
    "  h.c.v = 2; h.c.w = 3; h.cs[1].v = 6; h.cs[1].w = 6; gh.c.v = 4; gh.c.w = 4;\n"
    "  p = arr; r = arr; r = r + 1; q = r; s = 0;\n"
    "  printf(\"%d %d %d %d\\n\", p->who(), q->who(), call(&h.c), call(&h.cs[1]));\n"
    "  r = garr;\n"
    "  for (i = 0; i < 3; i++) { q = r; s = s + q->who(); r = r + 1; }\n"
    "  printf(\"%d %d %d %d\\n\", s, call(&gh.c), call(&garr[2]), call(&a));\n"
    "  return 0;\n"
    "}\n",
    "struct P { int x; int y; };\n"
    "class C { public: int k; int get(void) { return k; } };\n"
    "int area(struct P *p) { return p->x * p->y; }\n"
    "int main() {\n"
    "  struct P a, *q; int i;\n"
    "  a.x = 2; a.y = 3; q = &a;\n"
    "  for (i = 0; i < 2; i++) {\n"
    "    struct P b; class C c;\n"
    "    b.x = a.x + i; b.y = q->y; c.k = i + 7;\n"
    "    printf(\"%d %d %d\\n\", area(&b), b.x, c.get());\n"
    "  }\n"
    "  printf(\"%d %d\\n\", area(q), a.y);\n"
    "  return 0;\n"
    "}\n",
    "class A { public: int x; A *self(void) { return this; } };\n"
    "char low(int v) { return v; }\n"
    "long triple(int v) { return v * 3; }\n"
    "int *at(int *p, int i) { return p + i; }\n"
    "int g[4];\n"
    "int main() {\n"
    "  A a; A *p; int *q; int k;\n"
    "  a.x = 9; p = a.self(); g[2] = 40;\n"
    "  q = at(g, 2); k = low(300) + triple(5);\n"
    "  printf(\"%d %d %d %d %d\\n\", p->x, low(200), k, *q, at(g, 2) == &g[2]);\n"
    "  p->x = 4;\n"
    "  printf(\"%d %d\\n\", a.x, p == &a);\n"
    "  return 0;\n"
    "}\n",
    "int inc(int x) { return x + 1; }\n"
    "int dbl(int x) { return x * 2; }\n"
    "int apply(int v) {\n"
    "  int (*ops[3])(int) = {inc, dbl, inc}; int i;\n"
    "  for (i = 0; i < 3; i++) v = ops[i](v);\n"
    "  ops[1] = inc;\n"
    "  return v * 100 + ops[1](0);\n"
    "}\n"
    "int main() {\n"
    "  printf(\"%d %d\\n\", apply(1), apply(5));\n"
    "  return 0;\n"
    "}\n",
    "int sum(int n) {\n"
    "  int a[3] = {1, 2, 3}; int i; int s; int m[2][2] = {{4, 5}, {6, 7}};\n"
    "  s = 0; a[0] = a[0] + n; m[1][1] = m[1][1] * n;\n"
    "  for (i = 0; i < 3; i++) s = s + a[i];\n"
    "  return s * 1000 + m[0][1] + m[1][1];\n"
    "}\n"
    "int main() {\n"
    "  int i; char t[8] = \"abc\"; int z[] = {9, 8};\n"
    "  printf(\"%d %d\\n\", sum(10), sum(20));\n"
    "  for (i = 0; i < 2; i++) {\n"
    "    int b[2] = {5, 6};\n"
    "    b[1] = b[1] + i + z[i];\n"
    "    t[i] = 'x';\n"
    "    printf(\"%d %d %s\\n\", b[0], b[1], t);\n"
    "  }\n"
    "  return 0;\n"
    "}\n",
    "int main() {\n"
    "  int x;\n"
    "  x = 3;\n"
    "  if (x > 5) x = 1;\n"
    "#define A 1\n"
    "  else x = 2;\n"
    "  switch (x) {\n"
    "#define B 2\n"
    "  case B:\n"
    "    x = 20;\n"
    "#define TWICE(v) v * 2\n"
    "    break;\n"
    "  default:\n"
    "    x = 30;\n"
    "  }\n"
    "  printf(\"%d\\n\", x);\n"
    "  while (x < 50) {\n"
    "#ifdef A\n"
    "    x = x + TWICE(A);\n"
    "#else\n"
    "    x = x + 100;\n"
    "#endif\n"
    "  }\n"
    "#undef A\n"
    "#ifndef A\n"
    "  printf(\"%d\\n\", x);\n"
    "#endif\n"
    "  return 0;\n"
    "}\n",
    "int h[3] = {10, 20, 30};\n"
    "int at(int v[3], int i) { return v[i]; }\n"
    "void put(int v[], int i, int x) { v[i] = x; }\n"
    "int total(int v[3]) { return at(v, 0) + at(v, 1) + at(v, 2); }\n"
    "int len(char s[]) { int n; n = 0; while (s[n] != 0) n++; return n; }\n"
    "void say(char s[8]) { printf(\"%s\\n\", s); }\n"
    "int main() {\n"
    "  int loc[4] = {1, 2, 3, 4}; char word[8] = \"drox\";\n"
    "  printf(\"%d %d\\n\", at(h, 1), at(h, 2));\n"
    "  put(h, 0, 7); put(loc, 3, 40);\n"
    "  printf(\"%d %d %d %d\\n\", h[0], loc[3], total(h), total(loc));\n"
    "  printf(\"%d\\n\", len(word)); say(word);\n"
    "  return 0;\n"
    "}\n",
    "int g[4][4];\n"
    "void fill(int m[4][4], int k) {\n"
    "  int i; int j;\n"
    "  for (i = 0; i < 4; i++) for (j = 0; j < 4; j++) m[i][j] = i * k + j;\n"
    "}\n"
    "int trace(int m[4][4]) { int i; int s; s = 0; for (i = 0; i < 4; i++) s = s + m[i][i]; return s; }\n"
    "int row(int m[][4], int r) { return m[r][0] + m[r][3]; }\n"
    "int main() {\n"
    "  int before; int a[4][4]; int after;\n"
    "  before = 5; after = 6;\n"
    "  fill(a, 10); fill(g, 3);\n"
    "  printf(\"%d %d %d %d %d\\n\", trace(a), a[3][2], g[2][1], before, after);\n"
    "  printf(\"%d %d\\n\", row(a, 2), row(g, 3));\n"
    "  return 0;\n"
    "}\n",
    // Objects by value: the callee has a copy of the whole object (members,
    // nested objects, arrays inside), beside scalars, through a function
    // pointer, into a member function, a derived object giving its base part.
    "struct P { int x; int y; };\n"
    "struct In { int v[3]; char c; };\n"
    "struct Out { int a; struct In in; int b; };\n"
    "class A { public: int a; virtual int who(void) { return a; } };\n"
    "class B : public A { public: int b; int who(void) { return a * 100 + b; } };\n"
    "class C { public: int k; int add(struct P p) { p.x = 0; return k + p.y; } };\n"
    "struct P g;\n"
    "struct Out go;\n"
    "int gy(struct P a) { return a.y; }\n"
    "void sety(struct P a) { a.y = 99; printf(\"%d %d\\n\", a.x, a.y); }\n"
    "int mix(int a, struct P p, char c, struct P q) { return a * 1000 + p.x * 100 + p.y * 10 + q.y + c; }\n"
    "int sum(struct Out o) {\n"
    "  int s; s = o.a + o.in.v[0] + o.in.v[1] + o.in.v[2] + o.in.c + o.b;\n"
    "  o.in.v[1] = 500; o.b = 600; return s + o.in.v[1];\n"
    "}\n"
    "int inner(struct In i) { return i.v[2] * 10 + i.c; }\n"
    "int depth(struct P p, int n) {\n"
    "  if (n == 0) return p.x + p.y; p.x = p.x + 1; return depth(p, n - 1) + p.x;\n"
    "}\n"
    "int call(A *p) { return p->who(); }\n"
    "int bya(A o) { o.a = o.a + 1; return o.who() * 10 + call(&o); }\n"
    "int byb(B o) { o.b = 7; return call(&o); }\n"
    "int main() {\n"
    "  struct P s; int k; int (*fp)(struct P); C c; struct P *q; B b;\n"
    "  k = 7; g.x = 3; g.y = 4; s.x = 1; s.y = 2; c.k = 100; fp = gy; q = &g;\n"
    "  printf(\"%d %d %d\\n\", gy(g), fp(s), gy(*q));\n"
    "  sety(s);\n"
    "  printf(\"%d %d %d\\n\", k, s.x, s.y);\n"
    "  printf(\"%d %d %d\\n\", mix(5, s, 1, g), mix(0, g, 2, s), c.add(g));\n"
    "  go.a = 1; go.in.v[0] = 2; go.in.v[1] = 3; go.in.v[2] = 4; go.in.c = 5; go.b = 6;\n"
    "  printf(\"%d %d %d %d\\n\", sum(go), inner(go.in), go.in.v[1], go.b);\n"
    "  printf(\"%d %d %d\\n\", depth(s, 3), s.x, g.x);\n"
    "  b.a = 2; b.b = 3;\n"
    "  printf(\"%d %d %d %d\\n\", bya(b), byb(b), call(&b), b.b);\n"
    "  return 0;\n"
    "}\n",
    // Bit fields: DROX reads the width and keeps a plain member of the type,
    // so only values that fit the width print alike (no overflow into the
    // sign, no sizeof, no unsigned field in a signed expression: C promotes
    // a narrow unsigned field to int, DROX keeps it unsigned).
    "struct Flags { int mode : 3; unsigned ready : 1; int count : 8; long wide : 10, plain; };\n"
    "struct Flags g;\n"
    "int bump(struct Flags *f) { f->count = f->count + 1; return f->count; }\n"
    "int main() {\n"
    "  struct Flags l; int i; int w;\n"
    "  g.mode = 2; g.ready = 1; g.count = 0; g.wide = -100; g.plain = 70000;\n"
    "  for (i = 0; i < 5; i++) bump(&g);\n"
    "  l.mode = -3; l.ready = 0; l.count = g.count * 10; l.wide = g.wide + 300; l.plain = g.plain / 7;\n"
    "  w = g.wide; i = g.plain;\n"
    "  printf(\"%d %d %d %d %d\\n\", g.mode, g.ready, g.count, w, i);\n"
    "  w = l.wide; i = l.plain;\n"
    "  printf(\"%d %d %d %d %d\\n\", l.mode, l.ready, l.count, w, i);\n"
    "  if (l.ready == 0 && g.ready) printf(\"ready %d %d\\n\", g.mode * l.mode, l.count > g.count);\n"
    "  return 0;\n"
    "}\n",
};

// Takes the written programs through the same steps as the generated ones, with the array index in
// place of the seed. As an example of what must agree, `apply(1)` goes through inc, dbl and inc as
// 2, 4 and 5, and with `ops[1]` then set to inc it returns 5 * 100 + 1 = 501; `apply(5)` goes 6,
// 12, 13 and returns 1301.
TEST(DroxVsGcc, WrittenProgramsPrintTheSameLines)
{
    TempHome home;
    // Derived from the array, so a program added there is built and compared with no change here.
    const size_t count = sizeof kWrittenPrograms / sizeof kWrittenPrograms[0];
    std::vector<pid_t> builds;
    for (size_t i = 0; i < count; i++) {
        std::string name = std::string("c").append(std::to_string(i));
        // Only the C++ text gets the include line; the interpreter is given the program as it
        // stands. A line number in a g++ message is therefore one higher than in the numbered
        // listing.
        home.write(name + ".cpp", std::string("#include <stdio.h>\n") + kWrittenPrograms[i]);
        builds.push_back(Start({"g++", "-w", "-O0", "-o", home.sub(name), home.sub(name + ".cpp")},
                               home.sub(name + ".gcc")));
    }
    for (size_t i = 0; i < count; i++) {
        std::string name = std::string("c").append(std::to_string(i));
        // The pid at index i belongs to program i, since the loop above starts one build per
        // program, in order. The wait also makes sure the executable is complete before it is run.
        ASSERT_EQ(Finish(builds[i]), 0) << "g++ failed on program " << i << ":\n" << home.read(name + ".gcc");
    }
    for (size_t i = 0; i < count; i++) {
        std::string name = std::string("c").append(std::to_string(i));
        ASSERT_EQ(Finish(Start({home.sub(name)}, home.sub(name + ".out"))), 0) << "program " << i;
        // g++ decides what is right, so no expected numbers are kept beside the programs. In the
        // one on objects by value, `bya(b)` gets only the A part of {2, 3}: a becomes 3, the
        // virtual call finds A's `who`, and the result is 3 * 10 + 3 = 33. `byb(b)` keeps the
        // whole B and gives 2 * 100 + 7 = 207.
        std::vector<std::string> expected = Lines(home.read(name + ".out"));
        DroxRun run = RunDrox(kWrittenPrograms[i]);
        ASSERT_EQ(run.errors, 0) << "program " << i << "\n" << Joined(run.lines) << Numbered(kWrittenPrograms[i]);
        ASSERT_FALSE(expected.empty());
        // An EXPECT, unlike the checks before it: these programs cover different features, so a
        // difference in one does not keep the rest from being compared.
        EXPECT_EQ(run.output, expected) << "program " << i << "\n" << Numbered(kWrittenPrograms[i]);
    }
}

// A whole struct assigned: C copies it, DROX stops the run with its error
// (member by member assignment is the DROX form). Both print the same lines
// before it.
TEST(DroxVsGcc, AStructAssignmentStopsWhereCCopies)
{
    // `b.y` is set to 2 * 3 = 6 before the assignment, so that the copy shows: "1 6" is printed
    // before it and, in C, "1 2" after it. With equal members the two lines would be the same and
    // would not tell whether anything was copied.
    const char *program = "struct P { int x; int y; };\n"
                          "struct P a;\n"
                          "struct P b;\n"
                          "int main() {\n"
                          "  a.x = 1; a.y = 2; b.x = a.x; b.y = a.y * 3;\n"
                          "  printf(\"%d %d\\n\", b.x, b.y);\n"
                          "  b = a;\n"
                          "  printf(\"%d %d\\n\", b.x, b.y);\n"
                          "  return 0;\n"
                          "}\n";
    TempHome home;
    home.write("s.c", std::string("#include <stdio.h>\n") + program);
    ASSERT_EQ(Finish(Start({"gcc", "-std=c89", "-w", "-O0", "-fwrapv", "-o", home.sub("s"), home.sub("s.c")},
                           home.sub("s.gcc"))),
              0)
        << home.read("s.gcc");
    ASSERT_EQ(Finish(Start({home.sub("s")}, home.sub("s.out"))), 0);
    std::vector<std::string> expected = Lines(home.read("s.out"));
    // Fixes C's side in full. It shows that the copy took place there, and that there is a first
    // line for `expected[0]` below to refer to.
    ASSERT_EQ(expected, (std::vector<std::string>{"1 6", "1 2"}));
    DroxRun run = RunDrox(program);
    EXPECT_EQ(run.errors, 1) << Joined(run.lines);
    EXPECT_EQ(run.output, (std::vector<std::string>{expected[0], "<buffer(7)>: Error 0: Incompatible assignment of Lvalues"}))
        << Joined(run.lines);
}

// An endless loop: both print the lines before it; the C program is then
// killed, the DROX run is cancelled from another thread (or runs out of
// steps) and ends with the run-time error that says so.
TEST(DroxVsGcc, AnEndlessLoopPrintsTheSameLinesUntilItIsStopped)
{
    const char *program =
        "int main() {\n  int n;\n  n = 0;\n  printf(\"%d\\n\", n + 7);\n  printf(\"start\\n\");\n"
        "  while (1) {\n    n++;\n  }\n  printf(\"after\\n\");\n  return 0;\n}\n";
    TempHome home;
    // Unbuffered, so that what the program printed is in the file while it loops.
    home.write("e.c", std::string("#include <stdio.h>\n"
                                  "static void unbuffered(void) __attribute__((constructor));\n"
                                  "static void unbuffered(void) { setvbuf(stdout, 0, _IONBF, 0); }\n") +
                          program);
    // The added function has the constructor attribute, so it runs before main. The program text
    // itself needs no call for the buffering and stays the same for C and for DROX.
    ASSERT_EQ(Finish(Start({"gcc", "-std=c89", "-w", "-O0", "-fwrapv", "-o", home.sub("e"), home.sub("e.c")},
                           home.sub("e.gcc"))),
              0)
        << home.read("e.gcc");
    // Not passed to Finish yet, as that would wait for a program that does not end by itself.
    pid_t pid = Start({home.sub("e")}, home.sub("e.out"));
    // Has to end the test when the start failed: given a pid of -1, kill would signal every
    // process this user is allowed to signal.
    ASSERT_GT(pid, 0);
    // Looks at the file once a millisecond. The search includes the newline, so it succeeds only
    // when the whole line has been written, and by then nothing but the loop is left to run.
    while (home.read("e.out").find("start\n") == std::string::npos)
        usleep(1000);
    // SIGKILL cannot be caught or ignored, so the wait that follows is sure to end.
    kill(pid, SIGKILL);
    // The value -1 shows that the signal ended the program and that it did not leave the loop and
    // exit by itself. The call also reaps the child, so nothing more is written before the file is
    // read below.
    EXPECT_EQ(Finish(pid), -1);
    std::vector<std::string> expected = Lines(home.read("e.out"));
    ASSERT_EQ(expected, (std::vector<std::string>{"7", "start"}));

    // Cancelled by another thread once the loop is reached.
    uint8_t cancel = 0;
    // Guards `looping`, which the callback sets and this thread waits for; the condition variable
    // tells this thread to look at it again.
    std::mutex mutex;
    std::condition_variable started;
    bool looping = false;
    DroxRunLimits limits;
    // The run gets the address of a local variable, so `cancel` has to outlive it; the join
    // further down makes sure of that.
    limits.cancel_flag = &cancel;
    limits.on_line = [&](const std::string &line) {
        std::lock_guard<std::mutex> lock(mutex);
        // Once true it stays true: a line that comes later, such as the error that ends the run,
        // must not set it back before the waiting thread has looked.
        looping = looping || line == "start";
        started.notify_all();
    };
    DroxRun run;
    // The run needs a thread of its own, since RunDrox returns only when the script has ended and
    // the flag has to be set while it loops. The lambda writes to `run` by reference, so this
    // thread must not touch `run` before the join.
    std::thread runner([&] { run = RunDrox(program, limits); });
    {
        // The inner block frees the lock before the join. If it were still held, the callback
        // would block on the next line, the cancel message for one, and the join would never
        // return.
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers the case where "start" was printed before this thread began to
        // wait, and it ignores wake-ups for other lines such as "7".
        started.wait(lock, [&] { return looping; });
    }
    // An atomic store, because the interpreter may be reading the byte on the other thread at this
    // moment; a plain write would be a data race.
    __atomic_store_n(&cancel, 1, __ATOMIC_RELEASE);
    // After this the result in `run` is complete and may be read here without the lock.
    runner.join();
    std::vector<std::string> cancelled = expected;
    cancelled.push_back("<buffer(6)>: Error 0: Script cancelled.");
    EXPECT_EQ(run.errors, 1) << Joined(run.lines);
    EXPECT_EQ(run.output, cancelled) << Joined(run.lines);

    // Stopped by its step limit.
    DroxRunLimits budget;
    // Large enough for both printed lines to come out before the limit is reached, as the
    // comparison needs them. The same number appears in the expected message, so the two have to
    // be changed together.
    budget.step_budget = 100000;
    // Runs on this thread, since the limit ends the loop without help from outside.
    run = RunDrox(program, budget);
    std::vector<std::string> stopped = expected;
    stopped.push_back("<buffer(6)>: Error 0: Script stopped: it ran past its limit of 100000 steps.");
    EXPECT_EQ(run.output, stopped) << Joined(run.lines);
}

}  // namespace
