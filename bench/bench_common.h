// What every benchmark here shares: how many records to make (the variable
// CORVADB_BENCH_RECORDS, default 1,000,000), a stopwatch, and one timed run
// of an engine's whole task whose failure the benchmark reports.
#pragma once
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace bench {

using Clock = std::chrono::steady_clock;

inline int64_t RecordCount()
{
    const char *text = std::getenv("CORVADB_BENCH_RECORDS");
    if (text != nullptr) {
        long long n = std::strtoll(text, nullptr, 10);
        if (n > 0)
            return n;
    }
    return 1000000;
}

inline double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Runs run(records, &error) once per iteration; *done tells main whether the
// last run succeeded, so it prints figures only for work that was done.
template <typename Run>
void RunTask(benchmark::State &state, Run run, bool *done)
{
    for (auto _ : state) {
        std::string error;
        *done = run(RecordCount(), &error);
        if (!*done)
            state.SkipWithError(error.c_str());
    }
}

}  // namespace bench
