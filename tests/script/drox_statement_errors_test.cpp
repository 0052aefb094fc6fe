// What the statement and expression parsers report for broken bodies, line
// by line up to the compiler's totals, and that the compile goes on after
// each error with the tokens the failing statement left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drox_capture.h"

namespace {

// One broken program with the report it must give. The number in `<buffer(n)>` counts source lines
// from 1, so a faulty statement after the third `\n` is reported as buffer(4).
struct Case {
    const char *source;
    // The totals line is part of the list, trailing space included, so a case pins the number of
    // errors as well as their text.
    std::vector<std::string> diagnostics;  // the lines after "Compiling:buffer"
};

TEST(DroxStatementErrors, BrokenBodies)
{
    const std::vector<Case> cases = {
        {"int main()\n{\n    int x;\n    while x) x = 1;\n}\n",
         {"<buffer(4)>: Error 0: Missing '(' in 'while' statement.", "<buffer(4)>: Error 0: Missing ';'",
          "<buffer(4)>: Error 39: Unexpected symbol: ')'", "Total errors:3, Total warnings:0 "}},
        {"int main()\n{\n    int x;\n    if (x) int y;\n}\n",
         {"<buffer(4)>: Error 0: Syntax error in 'if' statement.", "Total errors:1, Total warnings:0 "}},
        {"int main()\n{\n    break;\n    return 0;\n}\n",
         {"<buffer(3)>: Error 72: Invalid use of 'break'. It must be used in for/do/while loops or in 'switch' "
          "statements.",
          "Total errors:1, Total warnings:0 "}},
        {"int main()\n{\n    int x;\n    { continue; }\n}\n",
         {"<buffer(4)>: Error 66: Invalid use of 'continue'. It must be used in for/do/while loops.",
          "Total errors:1, Total warnings:0 "}},
        {"int main()\n{\n    goto 5;\n}\n",
         {"<buffer(3)>: Error 75: goto: target label expected.", "<buffer(3)>: Error 39: Unexpected symbol: '5'",
          "Total errors:2, Total warnings:0 "}},
        {"int main()\n{\n    int x;\n    switch (x) { case 1 x = 1; }\n}\n",
         {"<buffer(4)>: Error 0: Missing ':' in 'case' statement.", "Total errors:1, Total warnings:0 "}},
        {"int main()\n{\n    return \"x\";\n}\n",
         {"<buffer(3)>: Error 59: Missing ';'", "<buffer(3)>: Error 39: Unexpected symbol: 'x'",
          "Total errors:2, Total warnings:0 "}},
        {"int main()\n{\n    int a;\n    do a++; (a < 3);\n}\n",
         {"<buffer(4)>: Error 0: Missing 'while' in 'do' statement.", "Total errors:1, Total warnings:0 "}},
        {"int main()\n{\n    int a;\n    (a)++\n    a = 1;\n}\n",
         {"<buffer(5)>: Error 3: Missing ';' before a", "Total errors:1, Total warnings:0 "}},
        {"int main()\n{\n    int a;\n    a = (a + 1;\n}\n",
         {"<buffer(4)>: Error 2: Missing ')' before ;", "Total errors:1, Total warnings:0 "}},
        {"int main()\n{\n    int a;\n    a = 1 ? 2 3;\n}\n",
         {"<buffer(4)>: Error 0: Missing ':'. in ? statement", "<buffer(4)>: Error 0: Missing ';'",
          "<buffer(4)>: Error 39: Unexpected symbol: '3'", "Total errors:3, Total warnings:0 "}},
        {"int main()\n{\n    int a;\n    a = q + 1;\n}\n",
         {"<buffer(4)>: Error 57: Undeclared variable 'q'", "Total errors:1, Total warnings:0 "}},
        {"int main()\n{\n    int i;\n    for (;;) i = 1;\n}\n",
         {"<buffer(4)>: Error 78: Invalid operand: ';'", "<buffer(4)>: Error 78: Invalid operand: ';'",
          "<buffer(4)>: Error 78: Invalid operand: ';'", "<buffer(4)>: Error 0: Missing ')' in 'for' statement.",
          "<buffer(4)>: Error 39: Unexpected symbol: ')'", "Total errors:5, Total warnings:0 "}},
    };
    for (const Case &c : cases) {
        DroxRun run = RunDrox(c.source);
        // Drops the first line, which is not compared. When a run gave no lines the offset stays
        // 0, since begin() + 1 would point past the end; the case then fails in the comparison
        // below.
        std::vector<std::string> diagnostics(run.lines.begin() + (run.lines.empty() ? 0 : 1), run.lines.end());
        // Compares the whole list in order, so a missing, extra or misplaced error fails the case.
        // EXPECT lets the remaining cases run, and the source in the message tells which one
        // failed.
        EXPECT_EQ(diagnostics, c.diagnostics) << c.source;
    }
}

}  // namespace
