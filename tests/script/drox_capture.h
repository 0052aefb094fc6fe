// Runs a DROX script held in memory in a context of its own and keeps every
// line the run sends to its message output (compiler lines and printf lines).
#pragma once
#include <string>
#include <vector>

struct DroxRun {
    std::vector<std::string> lines;   // everything the run sent
    std::vector<std::string> output;  // the lines after the compiler's totals line
    int result = 0;                   // RunSourceModule's result
    int errors = 0;
    int warnings = 0;
};

DroxRun RunDrox(const std::string &source);
