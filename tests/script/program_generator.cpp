/*
 * Writes a random program as text, drawing the choices from a generator seeded by seed_. Program
 * resets the shared state, then appends the globals, the helper functions and main; Statement
 * picks a statement form and recurses for nested bodies, while Expr builds the operands as
 * strings. Fields such as inMain_, functionIndex_, loopDepth_ and scalars_ tell these methods
 * which names may be used at the current point. The language flag changes spelling only and must
 * never add or skip a draw, or the DROX and C texts would stop being the same program.
 */
#include "program_generator.h"

namespace {

// FunctionName picks among all of f0 to f2, so its result may only be emitted after these
// functions are defined.
constexpr int kFunctions = 3;
// Function and main both declare the counters i0, i1 and i2 by hand; a higher limit needs more
// declarations there.
constexpr int kMaxLoops = 3;
constexpr int kLeavesPerStatement = 10;

}  // namespace

uint32_t ProgramGenerator::Next()
{
    // splitmix64: the same numbers on every platform and library.
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    // Keeps bits 16 to 47 of the mixed value.
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
}

// Four in five literals are 0 to 20; the rest are 100 to 70099, large enough for a product of two
// to pass 32 bits and wrap.
std::string ProgramGenerator::Literal()
{
    // C literals are signed ints: the suffix keeps all C arithmetic unsigned.
    std::string suffix = c_ ? "u" : "";
    if (Chance(80)) {
        return std::to_string(Below(21)) + suffix;
    }
    return std::to_string(100 + Below(70000)) + suffix;
}

// Works on a copy of scalars_, so counters, parameters and globals added here can be read without
// becoming assignment targets. Only counters of open loops are added: with loopDepth_ 1 in main
// the choice is m0 to m2, i0 and g0 to g2. A counter no loop has set yet is therefore never read.
std::string ProgramGenerator::ReadableVar()
{
    std::vector<std::string> names = scalars_;
    for (int i = 0; i < loopDepth_; i++) {
        names.push_back(std::string("i").append(std::to_string(i)));
    }
    if (inMain_) {
        names.insert(names.end(), {"g0", "g1", "g2"});
    } else {
        names.insert(names.end(), {"a", "b", "g0", "g1"});
    }
    return names[Below(static_cast<uint32_t>(names.size()))];
}

// The masks match the array sizes, 7 for eight elements and 3 for four, so an index of 13 into ga
// reads element 5. The last two forms are for main only: la is its local array, and lp gets its
// values there.
std::string ProgramGenerator::ArrayElement(int depth)
{
    int inner = depth > 0 ? depth - 1 : 0;
    std::string member = Chance(50) ? ".x" : ".y";
    switch (Below(inMain_ ? 6 : 4)) {
    case 0:
        return "ga[(" + Index(inner) + " & 7)]";
    case 1:
        return "gm[(" + Index(inner) + " & 3)][(" + Index(inner) + " & 3)]";
    case 2:
        return "gp" + member;
    case 3:
        return "gq[(" + Index(inner) + " & 3)]" + member;
    case 4:
        return "lp" + member;
    default:
        return "la[(" + Index(inner) + " & 7)]";
    }
}

std::string ProgramGenerator::Index(int depth)
{
    if (depth > 0) {
        return Expr(depth);
    }
    // Does not go through Expr here, since an Expr leaf can be another array element; this ends
    // the nesting of indexes.
    return Chance(50) ? Literal() : ReadableVar();
}

// Expects e to be bracketed already, so that the cast covers the whole of it. Without the cast a
// true comparison, negated and shifted right by 1, would be a signed -1 shifted in C instead of
// 2147483647.
std::string ProgramGenerator::Truth(const std::string &e) const
{
    // A C comparison or logical operator gives a signed int; arithmetic on it
    // must stay unsigned as it is in DROX.
    return c_ ? "((unsigned)" + e + ")" : e;
}

std::string ProgramGenerator::Expr(int depth)
{
    // A leaf budget per statement keeps every DROX source line well under the
    // source store's line width.
    if (leaves_ > 0) {
        // Inner nodes cost one as well as leaves. When the budget is spent, operands still owed to
        // open brackets are written as single literals or variables, so the text can run a little
        // past the budget.
        leaves_--;
    } else {
        depth = 0;
    }
    if (depth <= 0 || Chance(25)) {
        uint32_t pick = Below(10);
        if (pick < 4) {
            return Literal();
        }
        // An array element would bring index text of its own, so a spent budget gives a plain name
        // instead.
        if (pick < 8 || leaves_ == 0) {
            return ReadableVar();
        }
        return ArrayElement(depth);
    }
    // Order matters: the entries from index 6 on are comparisons and logical operators, whose
    // result must pass through Truth.
    static const char *const kBinary[] = {"+", "-", "*", "&", "|", "^", "==", "!=", "<", ">", "<=", ">=", "&&", "||"};
    uint32_t form = Below(20);
    if (form < 10) {
        uint32_t which = Below(sizeof kBinary / sizeof kBinary[0]);
        std::string e = "(" + Expr(depth - 1) + " " + kBinary[which] + " " + Expr(depth - 1) + ")";
        return which >= 6 ? Truth(e) : e;
    }
    switch (form) {
    case 10:
        return "(" + Expr(depth - 1) + " / (" + Expr(depth - 1) + " | 1))";
    case 11:
        return "(" + Expr(depth - 1) + " << (" + Expr(depth - 1) + " & 31))";
    case 12:
        return "(" + Expr(depth - 1) + " >> (" + Expr(depth - 1) + " & 31))";
    case 13:
        // The operand starts with a digit, a name or a bracket, never with a minus sign, so two
        // negations cannot run together into a decrement.
        return "(-" + Expr(depth - 1) + ")";
    case 14:
        return "(~" + Expr(depth - 1) + ")";
    case 15:
        return Truth("(!" + Expr(depth - 1) + ")");
    case 16:
        return "(" + Expr(depth - 1) + " ? " + Expr(depth - 1) + " : " + Expr(depth - 1) + ")";
    case 17:
        if (inMain_ && Chance(50)) {
            return PointerCall(depth);
        }
        // While f2 is being written functionIndex_ is 2, so it can call f0 and f1 but not itself.
        // In f0 there is nothing to call yet and a literal stands in.
        if (functionIndex_ > 0) {
            int f = static_cast<int>(Below(static_cast<uint32_t>(functionIndex_)));
            return std::string("f").append(std::to_string(f)) + "(" + Expr(depth - 1) + ", " + Expr(depth - 1) + ")";
        }
        return Literal();
    case 18:
        return "rec((" + Expr(depth - 1) + " & 7))";
    default:
        return "(" + Expr(depth - 1) + " + " + Literal() + ")";
    }
}

std::string ProgramGenerator::FunctionName()
{
    return std::string("f").append(std::to_string(Below(kFunctions)));
}

// Reached from Expr in main only, with depth at least 1, after the functions and pointers have
// been declared. The forms cover direct, dereferenced, array, parameter and cast calls, and a
// pointer comparison.
std::string ProgramGenerator::PointerCall(int depth)
{
    const std::string t = Type();
    switch (Below(7)) {
    case 0:
        return "gf(" + Expr(depth - 1) + ", " + Expr(depth - 1) + ")";
    case 5:
        if (inMain_) {
            return "lf(" + Expr(depth - 1) + ", " + Expr(depth - 1) + ")";
        }
        return "gf(" + Expr(depth - 1) + ", " + Expr(depth - 1) + ")";
    case 1:
        return "(*gf)(" + Expr(depth - 1) + ", " + Expr(depth - 1) + ")";
    case 2:
        // main fills all four entries before its first random statement, so any masked index finds
        // a function.
        return "fpa[(" + Index(depth - 1) + " & 3)](" + Expr(depth - 1) + ", " + Expr(depth - 1) + ")";
    case 3:
        return "ap(" + std::string(Chance(50) ? "&" : "") + FunctionName() + ", " + Expr(depth - 1) + ", " +
               Expr(depth - 1) + ")";
    case 4:
        return "((" + t + " (*)(" + t + ", " + t + ")) gf)(" + Expr(depth - 1) + ", " + Expr(depth - 1) + ")";
    default:
        return Truth("(gf == " + FunctionName() + ")");
    }
}

// Inside a function only t0 and t1 can be assigned, which keeps globals untouched there. In main
// about half the targets are locals, a fifth are g0 to g2 and the rest are array or struct
// elements.
std::string ProgramGenerator::Target()
{
    if (!inMain_ || Chance(50)) {
        return scalars_[Below(static_cast<uint32_t>(scalars_.size()))];
    }
    if (Chance(40)) {
        return std::string("g").append(std::to_string(Below(3)));
    }
    return ArrayElement(2);
}

// Returns the statement without indentation or newline, which Statement adds. An index in the
// target is drawn first and uses up part of the same leaf budget as the right side.
std::string ProgramGenerator::Assignment()
{
    std::string target = Target();
    switch (Below(14)) {
    case 0:
        return target + " += " + Expr(2) + ";";
    case 1:
        return target + " -= " + Expr(2) + ";";
    case 2:
        return target + " *= " + Expr(2) + ";";
    case 3:
        return target + " &= " + Expr(2) + ";";
    case 4:
        return target + " |= " + Expr(2) + ";";
    case 5:
        return target + " ^= " + Expr(2) + ";";
    case 6:
        return target + " <<= (" + Expr(2) + " & 31);";
    case 7:
        return target + " >>= (" + Expr(2) + " & 31);";
    case 8:
        return target + " /= (" + Expr(2) + " | 1);";
    case 9:
        return target + "++;";
    case 10:
        return "--" + target + ";";
    default:
        return target + " = " + Expr(3) + ";";
    }
}

void ProgramGenerator::Statements(std::string &out, int depth, int count, bool inLoop, bool inSwitch)
{
    for (int i = 0; i < count; i++) {
        Statement(out, depth, inLoop, inSwitch);
    }
}

// Appends one statement, with any nested body, to out. A pick whose condition does not hold here,
// such as a break outside a loop, falls through to the plain assignment at the end.
void ProgramGenerator::Statement(std::string &out, int depth, bool inLoop, bool inSwitch)
{
    leaves_ = kLeavesPerStatement;
    const std::string ind = Ind(depth);
    // From depth 3 on only picks 0 to 4 remain, which have no nested body; this ends the
    // recursion.
    uint32_t pick = Below(depth >= 3 ? 5 : 14);
    if (pick < 4) {
        out += ind + Assignment() + "\n";
        return;
    }
    if (pick == 4) {
        if (inMain_) {
            // Numbers the prints across the program, so a differing output line points to the
            // statement that wrote it.
            int label = labels_++;
            switch (Below(3)) {
            case 0:
                out += ind + "printf(\"p" + std::to_string(label) + " %d\\n\", " + Expr(3) + ");\n";
                break;
            case 1:
                out += ind + "printf(\"p" + std::to_string(label) + " %d %d\\n\", " + Expr(2) + ", " + Expr(2) +
                       ");\n";
                break;
            default:
                out += ind + "printf(\"%s %d\\n\", \"w" + std::to_string(label) + "\", " + Expr(2) + ");\n";
                break;
            }
        } else {
            // Functions must not print, so they get an assignment in place of the output.
            out += ind + Assignment() + "\n";
        }
        return;
    }
    if (pick <= 6) {
        out += ind + "if (" + Expr(2) + ") {\n";
        Statements(out, depth + 1, 1 + static_cast<int>(Below(3)), inLoop, inSwitch);
        if (Chance(50)) {
            out += ind + "} else {\n";
            Statements(out, depth + 1, 1 + static_cast<int>(Below(2)), inLoop, inSwitch);
        }
        out += ind + "}\n";
        return;
    }
    if (pick <= 9 && loopDepth_ < kMaxLoops) {
        std::string counter = std::string("i").append(std::to_string(loopDepth_));
        // At most 5 rounds per loop, so three nested loops run their innermost body at most 125
        // times.
        std::string bound = std::to_string(1 + Below(5));
        if (Chance(25)) {
            // A loop of one plain statement, `T = (A op B)`, which DROX runs
            // without its statement walk.
            loopDepth_++;
            std::string target = scalars_[Below(static_cast<uint32_t>(scalars_.size()))];
            std::string left = ReadableVar();
            static const char *const kOps[] = {"+", "-", "*", "&", "|", "^", "<<", ">>", "/"};
            uint32_t which = Below(sizeof kOps / sizeof kOps[0]);
            std::string suffix = c_ ? "u" : "";
            // Literal shift counts are 1 to 31 and divisors 1 to 9, so this form needs neither a
            // mask nor an added bit and stays a single plain operation.
            std::string right = which >= 6 ? std::to_string(1 + Below(which == 8 ? 9 : 31)) + suffix
                                           : (Chance(50) ? ReadableVar() : Literal());
            loopDepth_--;
            out += ind + "for (" + counter + " = 0; " + counter + " < " + bound + "; " + counter + "++) " + target +
                   " = (" + left + " " + kOps[which] + " " + right + ");\n";
            return;
        }
        int form = static_cast<int>(Below(3));
        if (form == 0) {
            out += ind + "for (" + counter + " = 0; " + counter + " < " + bound + "; " + counter + "++) {\n";
        } else if (form == 1) {
            // The body sees the counter after the increment: with bound 3 it reads 1, 2, 3, where
            // the for form reads 0, 1, 2.
            out += ind + counter + " = 0;\n" + ind + "while (" + counter + " < " + bound + ") {\n";
            out += Ind(depth + 1) + counter + "++;\n";
        } else {
            out += ind + counter + " = 0;\n" + ind + "do {\n";
            out += Ind(depth + 1) + counter + " = (" + counter + " + 1);\n";
        }
        // Raised only around the body, where the counter is readable and a nested loop must take
        // the next one. Leaving it raised would let later statements read a counter whose loop may
        // not have run.
        loopDepth_++;
        // Clears inSwitch, so a switch may appear again inside a loop that is itself in a switch.
        Statements(out, depth + 1, 1 + static_cast<int>(Below(3)), true, false);
        loopDepth_--;
        out += ind + (form == 2 ? "} while (" + counter + " < " + bound + ");\n" : "}\n");
        return;
    }
    // Inside a switch within a loop, break leaves the switch while continue still goes to the
    // loop. The surrounding condition keeps the statements after it reachable.
    if (pick == 10 && inLoop) {
        out += ind + "if (" + Expr(2) + ") {\n" + Ind(depth + 1) + (Chance(50) ? "break;\n" : "continue;\n") + ind +
               "}\n";
        return;
    }
    // Kept out of main, which has to reach its closing prints.
    if (pick == 11 && !inMain_) {
        out += ind + "if (" + Expr(2) + ") {\n" + Ind(depth + 1) + "return " + Expr(2) + ";\n" + ind + "}\n";
        return;
    }
    if (pick == 13 && inMain_) {
        if (Chance(50)) {
            out += ind + "gf = " + FunctionName() + ";\n";
        } else {
            out += ind + "fpa[(" + Expr(1) + " & 3)] = " + FunctionName() + ";\n";
        }
        return;
    }
    if (pick == 12 && !inSwitch) {
        out += ind + "switch ((" + Expr(2) + " & 3)) {\n";
        // One label becomes default, at any position: with defaultAt 2 the value 2 has no case of
        // its own and lands there. About two in five sections have no break and run into the next.
        uint32_t defaultAt = Below(4);
        for (uint32_t label = 0; label < 4; label++) {
            out += ind + (label == defaultAt ? "default:\n" : std::string("case ").append(std::to_string(label)) + ":\n");
            Statements(out, depth + 1, 1 + static_cast<int>(Below(2)), inLoop, true);
            if (Chance(60)) {
                out += Ind(depth + 1) + "break;\n";
            }
        }
        out += ind + "}\n";
        return;
    }
    out += ind + Assignment() + "\n";
}

// Must be called with index equal to functionIndex_. The parameters stay out of scalars_, so they
// are read but not assigned.
std::string ProgramGenerator::Function(int index)
{
    const std::string t = Type();
    std::string out = t + " f" + std::to_string(index) + "(" + t + " a, " + t + " b)\n{\n";
    out += "    " + t + " t0;\n    " + t + " t1;\n    " + t + " i0;\n    " + t + " i1;\n    " + t + " i2;\n";
    out += "    t0 = (a + " + Literal() + ");\n    t1 = (b ^ " + Literal() + ");\n";
    scalars_ = {"t0", "t1"};
    Statements(out, 0, 2 + static_cast<int>(Below(4)), false, false);
    // The return expression is not written through Statement, so its budget is set here.
    leaves_ = kLeavesPerStatement;
    out += "    return " + Expr(3) + ";\n}\n\n";
    return out;
}

// Callers mask the argument to 0 to 7. The results start 1, 2, 5, 11 (5 + 2 * 3) and reach 314 for
// 7, after 41 calls in all. The test for n < 2 keeps n - 2 from wrapping below zero.
std::string ProgramGenerator::Recursive()
{
    const std::string t = Type();
    return t + " rec(" + t + " n)\n{\n    if (n < 2) {\n        return (n + 1);\n    }\n"
               "    return (rec((n - 1)) + (rec((n - 2)) * 3));\n}\n\n";
}

// Adding 1 makes the result differ from a direct call of the same function.
std::string ProgramGenerator::Apply()
{
    const std::string t = Type();
    return t + " ap(" + t + " (*op)(" + t + ", " + t + "), " + t + " a, " + t + " b)\n{\n"
               "    return (op(a, b) + 1);\n}\n\n";
}

std::string ProgramGenerator::Program(bool c)
{
    c_ = c;
    // Starting again from the seed makes the result independent of earlier calls, so the two
    // languages can be asked for in either order.
    state_ = seed_;
    functionIndex_ = 0;
    loopDepth_ = 0;
    labels_ = 0;
    inMain_ = false;
    const std::string t = Type();

    std::string out = c ? "#include <stdio.h>\n\n" : "";
    out += t + " g0;\n" + t + " g1;\n" + t + " g2;\n" + t + " ga[8];\n" + t + " gm[4][4];\n";
    out += "struct P {\n    " + t + " x;\n    " + t + " y;\n};\nstruct P gp;\nstruct P gq[4];\nstruct P lp;\n\n";
    out += Recursive();
    for (int i = 0; i < kFunctions; i++) {
        out += Function(i);
        // Raised only once the text of f<i> is complete, so that no function can call itself.
        functionIndex_++;
    }
    out += Apply();
    out += t + " (*gf)(" + t + ", " + t + ") = " + FunctionName() + ";\n" + t + " (*fpa[4])(" + t + ", " + t +
           ");\n\n";

    // From here on expressions may use the pointers and main's locals, and statements may print
    // and write globals.
    inMain_ = true;
    out += "int main()\n{\n";
    out += "    " + t + " m0;\n    " + t + " m1;\n    " + t + " m2;\n";
    out += "    " + t + " i0;\n    " + t + " i1;\n    " + t + " i2;\n    " + t + " la[8];\n";
    out += "    " + t + " (*lf)(" + t + ", " + t + ") = " + (Chance(50) ? "&" : "") + FunctionName() + ";\n";
    out += "    m0 = " + Literal() + ";\n    m1 = " + Literal() + ";\n    m2 = 0;\n";
    out += "    lp.x = " + Literal() + ";\n    lp.y = 0;\n";
    for (int i = 0; i < 4; i++) {
        out += "    fpa[" + std::to_string(i) + "] = " + (Chance(50) ? "&" : "") + FunctionName() + ";\n";
    }
    // Sets la to 0, 3, up to 21 before random statements can read it. loopDepth_ stays 0, so i0 is
    // not offered as a readable name afterwards.
    out += "    for (i0 = 0; i0 < 8; i0++) {\n        la[i0] = (i0 * 3);\n    }\n";
    scalars_ = {"m0", "m1", "m2"};
    Statements(out, 0, 6 + static_cast<int>(Below(6)), false, false);
    // The closing prints dump the variables and arrays that main can change, so a wrong store
    // shows up even if no random print follows it.
    out += "    printf(\"g %d %d %d\\n\", g0, g1, g2);\n";
    out += "    printf(\"m %d %d %d\\n\", m0, m1, m2);\n";
    out += "    printf(\"p %d %d %d %d\\n\", gp.x, gp.y, lp.x, lp.y);\n";
    out += "    for (i0 = 0; i0 < 4; i0++) {\n        printf(\"q %d %d\\n\", gq[i0].x, gq[i0].y);\n    }\n";
    out += "    for (i0 = 0; i0 < 8; i0++) {\n        printf(\"a %d %d\\n\", ga[i0], la[i0]);\n    }\n";
    out += "    for (i0 = 0; i0 < 4; i0++) {\n        for (i1 = 0; i1 < 4; i1++) {\n";
    out += "            printf(\"m %d\\n\", gm[i0][i1]);\n        }\n    }\n";
    out += "    return 0;\n}\n";
    return out;
}
