// Random programs in the subset where DROX and C agree, printed once as DROX
// and once as C from the same seed.
//
// The subset: 32-bit integer globals, locals and parameters (int in DROX,
// unsigned in C, so comparison, division and right shift are unsigned in both
// and products wrap), 1-D and 2-D arrays indexed through a mask, a struct of
// two ints (globals, and a global array of them), pure int
// functions (non-recursive ones calling only earlier functions, and one
// recursive one of bounded depth), calls in main through pointers to those
// functions (a global pointer and a local one, both declared with their
// function, an array of them, a parameter holding one, and a cast to the
// pointer's own type), if/else, while, do, for, switch with case
// and default, break, continue, return, fully bracketed arithmetic, shifts,
// bitwise, logical and comparison operators, unary minus and ~, ?:, compound
// assignments and increments, loops of one plain `T = (A op B)` statement,
// and printf of %d and %s ending in \n.
//
// What keeps the two languages in step:
// - every binary operation is bracketed, so precedence never matters;
// - divisors are (x | 1) and shift counts (x & 31): no division by zero, no
//   shift C leaves undefined;
// - `%` is never used (it divides in DROX);
// - functions are pure (no output, no global writes), so C's unspecified
//   order of operand and argument evaluation is not observable;
// - loop counters are assigned only by their loop, which counts them up at the
//   start of its body, so `continue` cannot make a loop endless;
// - locals are assigned before they are read.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class ProgramGenerator {
public:
    explicit ProgramGenerator(uint32_t seed) : seed_(seed) {}

    // The program in one language: c = false gives DROX, true gives C.
    std::string Program(bool c);

private:
    uint32_t Next();
    uint32_t Below(uint32_t n) { return Next() % n; }
    bool Chance(uint32_t percent) { return Below(100) < percent; }

    std::string Type() const { return c_ ? "unsigned" : "int"; }
    std::string Ind(int depth) const { return std::string(static_cast<size_t>(depth) * 4 + 4, ' '); }

    std::string Literal();
    std::string ReadableVar();
    std::string ArrayElement(int depth);
    std::string Index(int depth);
    std::string Truth(const std::string &e) const;
    std::string Expr(int depth);
    std::string FunctionName();
    std::string PointerCall(int depth);
    std::string Target();
    std::string Assignment();
    void Statements(std::string &out, int depth, int count, bool inLoop, bool inSwitch);
    void Statement(std::string &out, int depth, bool inLoop, bool inSwitch);
    std::string Function(int index);
    std::string Recursive();
    std::string Apply();

    uint32_t seed_;
    uint64_t state_ = 0;
    bool c_ = false;
    bool inMain_ = false;
    int functionIndex_ = 0;    // functions defined so far (callable ones)
    int loopDepth_ = 0;        // counters i0 .. i<loopDepth-1> are in use
    int labels_ = 0;
    int leaves_ = 0;           // expression leaves the current statement may still use
    std::vector<std::string> scalars_;  // assignable scalars of the current function
};
