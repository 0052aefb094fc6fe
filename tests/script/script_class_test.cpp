// Classes: base lists with their inheritance codes and the ambiguity report,
// member functions and constructors as the class records them, the abstract
// checks, and member access and member calls at run time with their access
// checks and misuse messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/class_members.h"
#include "script_test_support.h"

namespace {

using Lines = std::vector<std::string>;

class ScriptClasses : public ScriptCompileTest {
protected:
    StructRecord *Struct(const char *name)
    {
        LookupResult r = SYM_FindInScope(&ctx_->FileScope, name);
        return r.Kind == kFoundStruct ? static_cast<StructRecord *>(r.Found) : nullptr;
    }
    FunctionRecord *Member(const char *type, const char *name)
    {
        StructRecord *st = Struct(type);
        LookupResult r = st ? SYM_FindInScope(&st->Members, name) : LookupResult{};
        return r.Kind == kFoundFunction ? static_cast<FunctionRecord *>(r.Found) : nullptr;
    }
};

const char *const kClean = "Total errors:0, Total warnings:0 ";

TEST_F(ScriptClasses, BaseListsRecordInheritanceCodes)
{
    Compile("class B { public: int x; };\n"
            "class D : B { };\nstruct E : B { };\nclass F : protected B { };\nclass G : public B { };\n"
            "class C2 { int z; };\nstruct H : private B, protected C2 { };\n");
    EXPECT_EQ(Diagnostics(), Lines{kClean});
    const struct {
        const char *type;
        int32_t first;
        int32_t second;  // 0: no second base
    } cases[] = {
        {"D", kInheritPrivate, 0},  // a class inherits privately by default
        {"E", kInheritPublic, 0},   // a struct publicly
        {"F", kInheritProtected, 0},
        {"G", kInheritPublic, 0},
        {"H", kInheritPrivate, kInheritProtected},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        StructRecord *st = Struct(c.type);
        ASSERT_NE(st, nullptr);
        ASSERT_NE(st->Bases, nullptr);
        EXPECT_EQ(st->Bases->Mode, c.first);
        EXPECT_EQ(st->Bases->Base, Struct("B"));
        if (c.second == 0) {
            EXPECT_EQ(st->Bases->Next, nullptr);
        } else {
            ASSERT_NE(st->Bases->Next, nullptr);
            EXPECT_EQ(st->Bases->Next->Mode, c.second);
            EXPECT_EQ(st->Bases->Next->Base, Struct("C2"));
        }
    }

    // What cannot be a base is refused with the type's declaration.
    const struct {
        const char *source;
        const char *first_line;
    } refused[] = {
        {"union U { int u; };\nclass K : U { };\n", "<t.drx(2)>: Error 17: Enum/Union cannot be a base class"},
        {"class K : Nowhere { };\n", "<t.drx(1)>: Error 17: 'Nowhere' is not a base class/struct type"},
        {"int n;\nclass K : n { };\n", "<t.drx(2)>: Error 17: 'n' is not a base class/struct type"},
        // A type cannot derive from itself, also not through a forward declaration.
        {"struct K;\nstruct M : K { int m; };\nstruct K : M { int k; };\n",
         "<t.drx(3)>: Error 17: 'M' is not a base class/struct type"},
        {"class B { };\nclass K : public { };\n",
         "<t.drx(2)>: Error 17: Syntax error in declaration of type 'class/struct'."},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.source);
        Compile(c.source);
        ASSERT_FALSE(Diagnostics().empty());
        EXPECT_EQ(Diagnostics().front(), c.first_line);
        StructRecord *k = Struct("K");
        if (k != nullptr) {
            EXPECT_EQ(k->Bases, nullptr);
        }
    }
}

TEST_F(ScriptClasses, AmbiguousInheritanceIsReportedAndTheBaseKept)
{
    // v comes from both bases (w only from B1, f is a function of B1 that B2
    // does not carry): one report, naming the new base and the earlier one.
    Compile("struct B1 { int v; int w; int f(void); };\nstruct B2 { int v; };\n"
            "class C : public B1, public B2 { };\n");
    EXPECT_EQ(Diagnostics(), (Lines{"<t.drx(3)>: Error 0: Inheritance of 'v' from base class/struct 'B2' is "
                                    "ambiguous as it is also declared in base class/struct 'B1'",
                                    "Total errors:1, Total warnings:0 "}));
    StructRecord *c = Struct("C");
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->Bases, nullptr);
    ASSERT_NE(c->Bases->Next, nullptr);
    EXPECT_EQ(c->Bases->Next->Base, Struct("B2"));

    // A member a base inherits counts as well.
    Compile("struct A { int v; };\nstruct B1 : A { };\nstruct B2 { int v; };\nstruct C : B2, B1 { };\n");
    EXPECT_EQ(Diagnostics(), (Lines{"<t.drx(4)>: Error 0: Inheritance of 'v' from base class/struct 'B1' is "
                                    "ambiguous as it is also declared in base class/struct 'B2'",
                                    "Total errors:1, Total warnings:0 "}));
}

TEST_F(ScriptClasses, AbstractClassesCannotBeInstantiated)
{
    // An object of A is refused, a pointer to it is not; a derived class that
    // leaves f undefined is reported when its body closes, one that defines f
    // with the same parameters can have objects.
    Compile("class A { public: virtual int f(void) = 0; };\nA a;\nA *p;\n"
            "class D : public A { };\n"
            "class E : public A { public: int f(void) { return 1; } };\nE e;\n"
            "class G : public A { public: int f(int n); };\n");
    const std::string message =
        ": Error 22: cannot instantiate from abstract class 'A', because pure virtual function 'f' not defined";
    EXPECT_EQ(Diagnostics(), (Lines{"<t.drx(2)>" + message, "<t.drx(4)>" + message, "<t.drx(7)>" + message,
                                    "Total errors:3, Total warnings:0 "}));
    FunctionRecord *f = Member("A", "f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->PureVirtual, 1);
    EXPECT_EQ(f->Virtual, 1);

    const struct {
        const char *source;
        Lines expected;
    } cases[] = {
        {"class A { public: int f(void) = 0; };\n",
         {"<t.drx(1)>: Error 22: 'f' is not a virtual function", "Total errors:1, Total warnings:0 "}},
        // The member ends on the value, which then stands where its ';' belongs.
        {"class A { public: virtual int f(void) = 1; };\n",
         {"<t.drx(1)>: Error 22: Error in defining pure a virtual function, must be set to zero",
          "<t.drx(1)>: Error 0: Missing ';'.", "Total errors:2, Total warnings:0 "}},
        {"class A { public: virtual int f(void) = 0; { return 1; } };\n",
         {"<t.drx(1)>: Error 22: Attempting to define pure virtual function 'f'", "Total errors:1, Total warnings:0 "}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        Compile(c.source);
        EXPECT_EQ(Diagnostics(), c.expected);
    }
}

TEST_F(ScriptClasses, MemberFunctionsAndConstructors)
{
    const struct {
        const char *source;
        Lines expected;
    } cases[] = {
        {"class A { public: A(void); ~A(void); };\n", {kClean}},
        // Only (void) makes a constructor; () does not either.
        {"class A { public: A(); };\n",
         {"<t.drx(1)>: Error 35: Error in constructor function declaration. Must be void type",
          "Total errors:1, Total warnings:0 "}},
        {"class A { public: A(int n); };\n",
         {"<t.drx(1)>: Error 35: Error in constructor function declaration. Must be void type",
          "Total errors:1, Total warnings:0 "}},
        {"class A { public: A(void *p); };\n",
         {"<t.drx(1)>: Error 35: Error in constructor function declaration. Must be void type",
          "Total errors:1, Total warnings:0 "}},
        {"class A { public: A(void); A(void); };\n",
         {"<t.drx(1)>: Error 33: Struct/Class 'A' already has a constructor declared.",
          "Total errors:1, Total warnings:0 "}},
        {"class A { public: ~B(void); };\n",
         {"<t.drx(1)>: Error 33: 'B' is not valid destructor.", "Total errors:1, Total warnings:0 "}},
        {"class A { int f(int a) { return a; } int f(int a) { return a; } };\n",
         {"<t.drx(1)>: Error 22: Function 'f' already defined", "Total errors:1, Total warnings:0 "}},
        {"class A { int f(void); char f(void); };\n",
         {"<t.drx(1)>: Error 22: Overloaded function 'f' already defined with different return type",
          "Total errors:1, Total warnings:0 "}},
        {"class A { virtual int g(void); int g(void); };\n",
         {"<t.drx(1)>: Error 22: Duplicate declaration of virtual function 'g'", "Total errors:1, Total warnings:0 "}},
        {"class A { int f(void); { return 1; } };\n",
         {"<t.drx(1)>: Error 22: Definition of 'f' ends with ';'", "Total errors:1, Total warnings:0 "}},
        {"class A { friend int h(int n) { return n; } };\n",
         {"<t.drx(1)>: Error 0: Body of a friend function can not be defined inside class/struct body",
          "Total errors:1, Total warnings:0 "}},
        {"class A { public: int operator+(int n); int operator[](int i); friend int operator-(int a, int b); };\n",
         {kClean}},
        {"class A { friend int operator=(int a); };\n",
         {"<t.drx(1)>: Error 0: Invalid friend function for operator '='", "Total errors:1, Total warnings:0 "}},
        {"class A { int operator<(int a); };\n",
         {"<t.drx(1)>: Error 0: Invalid function for operator '<'", "Total errors:1, Total warnings:0 "}},
        {"class A { virtual int v; };\n",
         {"<t.drx(1)>: Error 0: Missing '(' in friend/inline function declaration", "Total errors:1, Total warnings:0 "}},
        // Definitions outside the class.
        {"class A { int f(int x); };\nint A::f(int y) { return y; }\n", {kClean}},
        {"class A { int f(int x); };\nint A::g(void) { return 1; }\n",
         {"<t.drx(2)>: Error 0: 'g' is not a member of A.", "Total errors:1, Total warnings:0 "}},
        {"class A { int f(int x); };\nchar A::f(int x) { return x; }\n",
         {"<t.drx(2)>: Error 0: member 'f' has been declared with different return type",
          "Total errors:1, Total warnings:0 "}},
        {"int B::f(void) { return 1; }\n", {"<t.drx(1)>: Error 0: Undeclared type 'B'.", "Total errors:1, Total warnings:0 "}},
        {"class A { int v; };\nint A::v(void) { return 1; }\n",
         {"<t.drx(2)>: Error 0: 'v' is not a function", "Total errors:1, Total warnings:0 "}},
        {"class A { public: A(void); ~A(void); };\nA::A(void) { }\nA::~A(void) { }\n", {kClean}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        Compile(c.source);
        EXPECT_EQ(Diagnostics(), c.expected);
    }

    // What the records carry.
    Compile("class A { public: A(void); ~A(void); inline int g(void); friend int h(int n); };\n"
            "int A::g(void) { return 2; }\n");
    EXPECT_EQ(Diagnostics(), Lines{kClean});
    FunctionRecord *g = Member("A", "g");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->OwnerClass.At, Struct("A"));
    EXPECT_EQ(g->Inline, 1);
    EXPECT_NE(g->Body.At, nullptr);
    FunctionRecord *ctor = Member("A", "A");
    ASSERT_NE(ctor, nullptr);
    EXPECT_EQ(ctor->Constructor + ctor->Destructor, 1);
    Compile("class A { public: int operator+(int n); friend int operator-(int a, int b); };\n");
    FunctionRecord *plus = Member("A", "operator");
    ASSERT_NE(plus, nullptr);
    EXPECT_EQ(plus->Operator, 1);
    FunctionRecord *minus = Function("-");
    ASSERT_NE(minus, nullptr);
    EXPECT_EQ(minus->Operator, 1);
    EXPECT_EQ(IsFriendOf(minus, Struct("A")), 1);

    Compile("class A { public: A(void); ~A(void); inline int g(void); friend int h(int n); };\n");
    FunctionRecord *h = Function("h");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->OwnerClass.At, nullptr);
    EXPECT_EQ(IsFriendOf(h, Struct("A")), 1);
}

TEST_F(ScriptClasses, ClassNamesTypeParameters)
{
    // Without its keyword a class, struct or union name types a parameter
    // as it does with it; a name that is no type stays an error.
    Compile("class A { int x; };\nstruct S { int s; };\nunion U { int u; };\n"
            "int f(A *p, S s, U u[2]);\nstruct Q { int g(A *a) { return 1; } };\n");
    EXPECT_EQ(Diagnostics(), Lines{kClean});
    FunctionRecord *f = Function("f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ParameterCount, 3);
    const struct {
        const char *name;
        const char *type;
        int32_t token;
        int32_t pointers;
        uint16_t dimensions;
    } cases[] = {
        {"p", "A", TK_class, 1, 0},
        {"s", "S", TK_struct, 0, 0},
        {"u", "U", TK_union, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VariableRecord *p = Variable(&f->Parameters, c.name);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->Struct.At, Struct(c.type));
        EXPECT_EQ(p->TypeToken, c.token);
        EXPECT_EQ(p->PointerLevel, c.pointers);
        EXPECT_EQ(p->DimensionCount, c.dimensions);
    }
    FunctionRecord *g = Member("Q", "g");
    ASSERT_NE(g, nullptr);
    VariableRecord *a = Variable(&g->Parameters, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Struct.At, Struct("A"));

    // A member function's parameters are typed from the class outward: its
    // nested types, in the body and in a definition outside it.
    Compile("struct O { struct In { int a; } in; int get(In *p) { return p->a; } int put(struct In *q, int v); };\n"
            "int O::put(In *r, int v) { r->a = v; return v; }\n"
            "int main() { O o; o.put(&o.in, 4); printf(\"%d\\n\", o.get(&o.in)); return 0; }\n",
            true);
    EXPECT_EQ(Diagnostics(), (Lines{kClean, "4"}));
    StructRecord *in = SYM_FindStruct(&Struct("O")->Members, "In");
    ASSERT_NE(in, nullptr);
    const struct {
        const char *function;
        const char *parameter;
    } nested[] = {{"get", "p"}, {"put", "r"}, {"put", "q"}};
    for (const auto &c : nested) {
        SCOPED_TRACE(c.parameter);
        FunctionRecord *fn = Member("O", c.function);
        ASSERT_NE(fn, nullptr);
        VariableRecord *p = Variable(&fn->Parameters, c.parameter);
        if (p == nullptr)
            p = Variable(&fn->Parameters2, c.parameter);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->Struct.At, in);
    }

    Compile("int f(Nowhere n);\n");
    ASSERT_FALSE(Diagnostics().empty());
    EXPECT_EQ(Diagnostics().front(), "<t.drx(1)>: Error 44: Symbol 'Nowhere' is not a data-type");
}

TEST_F(ScriptClasses, LookupThroughBasesAnswersVisibility)
{
    Compile("class B { public: int pub; protected: int prot; private: int priv; };\n"
            "class Pub : public B { };\nclass Prot : protected B { };\nclass Priv : private B { };\n"
            "class Two : public Pub { int own; };\n");
    ASSERT_EQ(Diagnostics(), Lines{kClean});
    const struct {
        const char *type;
        const char *member;
        int32_t visibility;
    } cases[] = {
        {"B", "pub", kAccessPublic},       {"B", "priv", kAccessPrivate},
        {"Pub", "pub", kAccessPublic},     {"Pub", "prot", kAccessProtected},
        {"Pub", "priv", kVisibilityNone},  {"Prot", "pub", kVisibilityProtectedBase},
        {"Prot", "prot", kVisibilityProtectedBase}, {"Prot", "priv", kVisibilityNone},
        {"Priv", "pub", kVisibilityNone},  {"Two", "pub", kAccessPublic},
        {"Two", "own", kAccessPrivate},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.type) + "." + c.member);
        int32_t visibility = 0;
        LookupResult found{};
        ASSERT_EQ(FindClassMember(Struct(c.type), c.member, &visibility, &found), 1);
        EXPECT_EQ(found.Kind, kFoundVariable);
        EXPECT_EQ(visibility, c.visibility);
    }
    int32_t visibility = 0;
    LookupResult found{};
    EXPECT_EQ(FindClassMember(Struct("Two"), "none", &visibility, &found), 0);
}

TEST_F(ScriptClasses, MembersAtRunTime)
{
    const struct {
        const char *source;
        const char *line;  // what the run prints after a clean compile
    } cases[] = {
        // A member int call's value takes part in the expression; private
        // members are reached from the class's own member functions.
        {"class A { int x; public: void set(int v) { x = v; } int get(void) { return x; } };\n"
         "int main() { A a; a.set(7); printf(\"%d\\n\", 3 + a.get()); return 0; }\n",
         "10"},
        // Through this, and with a definition outside the class using its
        // own parameter names.
        {"struct A { int y; int f(int k); int g(void) { return this->y; } };\n"
         "int A::f(int k) { return k * 2 + y; }\n"
         "int main() { A a; a.y = 1; printf(\"%d %d\\n\", a.f(10), a.g()); return 0; }\n",
         "21 1"},
        // Each element of an array of objects is its own object.
        {"struct P { int v; int get(void) { return v; } };\n"
         "int main() { P ps[2]; ps[0].v = 4; ps[1].v = 5; printf(\"%d %d\\n\", ps[1].get(), ps[0].v); return 0; }\n",
         "5 4"},
        // '->' through a pointer reaches the object it points to.
        {"struct A { int x; int get(void) { return x; } };\n"
         "int main() { A a; A *p; p = &a; p->x = 5; printf(\"%d %d\\n\", a.x, p->get()); return 0; }\n",
         "5 5"},
        // A derived object holds its bases' members apart from its own, and a
        // base's member function works on the base's part.
        {"struct B { int b; int getb(void) { return b; } };\nstruct D : B { int d; };\n"
         "int main() { D o; o.b = 1; o.d = 2; printf(\"%d %d %d %d\\n\", o.b, o.d, o.getb(), sizeof(o)); return 0; }\n",
         "1 2 1 8"},
        // Calls are only refused for members made inaccessible by inheritance.
        {"class A { int hidden(void) { return 9; } };\nint main() { A a; printf(\"%d\\n\", a.hidden()); return 0; }\n",
         "9"},
        // A member function reaches the private members of another object
        // of its class.
        {"class A { int x; public: void set(int v) { x = v; } int from(class A *o) { return o->x; } };\n"
         "int main() { A a; A b; b.set(6); printf(\"%d\\n\", a.from(&b)); return 0; }\n",
         "6"},
        // Types defined inside a body: members of the enclosing type.
        {"struct O { struct In { int a; int b; } in; int tail; };\n"
         "int main() { O o; o.in.b = 3; o.tail = 4; printf(\"%d %d %d\\n\", o.in.b, o.tail, sizeof(o)); return 0; }\n",
         "3 4 12"},
        {"struct O { struct { int a; } first, second; int c; };\n"
         "int main() { O o; o.first.a = 1; o.second.a = 2; printf(\"%d %d\\n\", o.first.a, o.second.a); return 0; }\n",
         "1 2"},
        // A friend function reaches private members.
        {"class A { int x; friend int peek(class A *p); };\nint peek(class A *p) { return p->x; }\n"
         "int main() { A a; printf(\"%d\\n\", peek(&a)); return 0; }\n",
         "0"},
        // Inside a derived class's member function the members of its bases
        // are reached by their plain names, the second base's in its own part
        // of the object, also from a base function called by plain name.
        {"struct X { int x1; int x2; int getx2(void) { return x2; } };\nstruct A { int a; };\n"
         "struct M : X, A { int m; int sum(void) { return x1 + x2 * 10 + a * 100 + m * 1000 + getx2(); }\n"
         "  void set(void) { x1 = 1; x2 = 2; a = 3; m = 4; } };\n"
         "int main() { M o; o.set(); printf(\"%d %d %d %d\\n\", o.sum(), o.x2, o.a, o.getx2()); return 0; }\n",
         "4323 2 3 2"},
        // A virtual call runs the override of the object's own class: through
        // a pointer, by plain name and through this inside a base's function,
        // and for a pure virtual function; a class named without its keyword
        // types a parameter.
        {"class A { public: virtual int who(void) { return 1; } int plain(void) { return who(); }\n"
         "  int self(void) { return this->who(); } };\n"
         "class B : public A { public: int who(void) { return 2; } };\n"
         "class C : public B { public: int who(void) { return 3; } };\n"
         "int call(A *p) { return p->who(); }\n"
         "int main() { A a; B b; C c; printf(\"%d %d %d %d %d %d\\n\", call(&a), call(&b), call(&c), c.plain(),\n"
         "  c.self(), a.plain()); return 0; }\n",
         "1 2 3 3 3 1"},
        {"class S { public: virtual int area(void) = 0; int twice(void) { return 2 * area(); } };\n"
         "class Sq : public S { public: int side; int area(void) { return side * side; } };\n"
         "int main() { Sq q; S *s; q.side = 5; s = &q; printf(\"%d %d\\n\", s->area(), s->twice()); return 0; }\n",
         "25 50"},
        // this handed to a function is the current object's address.
        {"int show(class A *p);\n"
         "class A { public: int v; virtual int who(void) { return 1; } int pass(void) { return show(this); } };\n"
         "class C : public A { public: int w; int who(void) { return 3; } };\n"
         "int show(A *p) { return p->who() * 10 + p->v; }\n"
         "int main() { C c; A a; c.v = 2; a.v = 5; printf(\"%d %d\\n\", c.pass(), a.pass()); return 0; }\n",
         "32 15"},
        // A function that is not virtual runs as named.
        {"struct A { int f(void) { return 1; } };\nstruct B : A { int f(void) { return 2; } };\n"
         "int main() { B b; A *p; p = &b; printf(\"%d %d\\n\", p->f(), b.f()); return 0; }\n",
         "1 2"},
        // A pointer into an array of objects, into a member object or into a
        // global finds the object's own class there.
        {"class A { public: int v; virtual int who(void) { return 1; } };\n"
         "class C : public A { public: int who(void) { return 3; } };\n"
         "class H { public: int k; C c; };\nC garr[3];\nH gh;\nint call(A *p) { return p->who(); }\n"
         "int main() { C arr[2]; A *p; A *q; C *r; H h; A a; p = arr; r = arr; r = r + 1; q = r;\n"
         "  printf(\"%d %d %d %d %d %d\\n\", p->who(), q->who(), call(&h.c), call(&gh.c), call(&garr[2]),\n"
         "  call(&a)); return 0; }\n",
         "3 3 3 3 3 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        Compile(c.source, true);
        EXPECT_EQ(Diagnostics(), (Lines{kClean, c.line}));
    }
}

TEST_F(ScriptClasses, PlainNamesReachWhatABaseLetsDerivedClassesUse)
{
    // A derived class's member functions use the public and protected
    // members of its bases by plain name, also through private inheritance;
    // a base's private member, or one a base hides by private inheritance of
    // its own, is refused naming the type that declares it.
    const struct {
        const char *source;
        Lines expected;
    } cases[] = {
        {"class B { public: int q; protected: int r; };\n"
         "class D : B { public: int f(void) { q = 2; r = 3; return q * r; } };\n"
         "int main() { D d; printf(\"%d\\n\", d.f()); return 0; }\n",
         {kClean, "6"}},
        {"class B { int p; };\nclass D : public B { int f(void) { return p; } };\n",
         {"<t.drx(2)>: Error 0: 'p' cannot access private member of struct/class/union 'B'",
          "Total errors:1, Total warnings:0 "}},
        {"class A { public: int a; };\nclass B : private A { };\nclass D : public B { int f(void) { return a; } };\n",
         {"<t.drx(3)>: Error 0: 'a' cannot access private member of struct/class/union 'A'",
          "Total errors:1, Total warnings:0 "}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        Compile(c.source, true);
        EXPECT_EQ(Diagnostics(), c.expected);
    }
}

TEST_F(ScriptClasses, MemberMisuseStopsTheRun)
{
    const struct {
        const char *source;
        const char *error;
    } cases[] = {
        {"class A { int x; };\nint main() { A a; a.x = 1; return 0; }\n",
         "<t.drx(2)>: Error 0: 'x' cannot access private member of struct/class/union 'A'"},
        {"class A { protected: int x; };\nint main() { A a; a.x = 1; return 0; }\n",
         "<t.drx(2)>: Error 0: 'x' cannot access protected member of struct/class/union 'A'"},
        {"class B { public: int x; };\nclass D : B { };\nint main() { D d; d.x = 1; return 0; }\n",
         "<t.drx(3)>: Error 0: 'x' cannot access private member of struct/class/union 'B'"},
        {"class B { public: int f(void) { return 1; } };\nclass D : B { };\n"
         "int main() { D d; d.f(); return 0; }\n",
         "<t.drx(3)>: Error 0: 'f' cannot access private member of struct/class/union 'B'"},
        {"struct A { int x; };\nint main() { A a; a->x = 1; return 0; }\n",
         "<t.drx(2)>: Error 0: Use of '.' instead of '->'"},
        {"struct A { int f(void) { return 1; } };\nint main() { A a; a->f(); return 0; }\n",
         "<t.drx(2)>: Error 0: Use of '.' instead of '->'"},
        {"struct A { int x; };\nint main() { A a; A *p; p = &a; p.x = 1; return 0; }\n",
         "<t.drx(2)>: Error 0: Use of '->' instead of '.'"},
        {"struct A { int x; int f(void) { return this.x; } };\nint main() { A a; a.f(); return 0; }\n",
         "<t.drx(1)>: Error 0: Use of '->' instead of '.'"},
        {"struct A { int x; };\nint main() { A a; a.y = 1; return 0; }\n",
         "<t.drx(2)>: Error 0: 'y' is not a member of struct/class/union 'A'"},
        {"struct A { int x; };\nint main() { A a; a.x(); return 0; }\n",
         "<t.drx(2)>: Error 0: Member 'x' is not a function"},
        {"struct A { int f(void); };\nint main() { A a; a.f(); return 0; }\n",
         "<t.drx(2)>: Error 0: Undefined function 'f'."},
        {"int n;\nint main() { n.x = 1; return 0; }\n", "<t.drx(2)>: Error 0: 'n' is not a struct/class/union."},
        {"struct A { int x; };\nint main() { A a[2]; a.x = 1; return 0; }\n",
         "<t.drx(2)>: Error 0: Invalid use of '->' in the statement"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        Compile(c.source, true);
        EXPECT_EQ(Diagnostics(), (Lines{kClean, c.error}));
    }
}

} // namespace
