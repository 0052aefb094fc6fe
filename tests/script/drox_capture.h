// Runs a DROX script held in memory in a context of its own and keeps every
// line the run sends to its message output (compiler lines and printf lines).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct DroxRun {
    std::vector<std::string> lines;   // everything the run sent
    std::vector<std::string> output;  // the lines after the compiler's totals line
    int result = 0;                   // RunSourceModule's result
    int errors = 0;
    int warnings = 0;
};

// What a run may be given besides its source: a step budget (0: the
// default), a cancel flag another thread sets, and a function that sees each
// line as it is sent (on the running thread).
struct DroxRunLimits {
    int64_t step_budget = 0;
    const uint8_t *cancel_flag = nullptr;
    std::function<void(const std::string &)> on_line;
};

DroxRun RunDrox(const std::string &source, const DroxRunLimits &limits = {});
