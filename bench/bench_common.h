// What every benchmark here shares: how many records to make (the variable
// CORVADB_BENCH_RECORDS, default 1,000,000), a stopwatch, one timed run of an
// engine's whole task whose failure the benchmark reports, and a console
// report that names the engine's build.
#pragma once
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

// The engine's build type and flags, from the build that made the benchmark
// (bench/CMakeLists.txt).
#ifndef CORVADB_ENGINE_BUILD
#define CORVADB_ENGINE_BUILD "unknown"
#endif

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

// The one way every benchmark here states a result: both times, then the
// ratio of the peer's time to the engine's, so that above 1 always means the
// engine was faster.
// A time as "12.345 ms", or under a millisecond as "12.3 us".
inline std::string TimeText(double seconds)
{
    char text[48];
    if (seconds < 1e-3)
        std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
    else
        std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
    return text;
}

inline void PrintRatio(const char *what, double peer_seconds, double corvadb_seconds)
{
    std::printf("%s: corvadb %s, peer %s\n", what, TimeText(corvadb_seconds).c_str(), TimeText(peer_seconds).c_str());
    std::printf("ratio (peer time / corvadb time, above 1 is faster): %.3f\n",
                corvadb_seconds > 0 ? peer_seconds / corvadb_seconds : 0.0);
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

// The console report with the engine's build in its heading. Google
// Benchmark's own heading says "Library was built as DEBUG" whenever its
// library was compiled without NDEBUG, as Debian's package is: that library
// only runs the loop and reads the clock, so the line said nothing about the
// engine and made a Release engine look like a debug one. This heading names
// the build the figures come from instead.
class EngineBuildReporter : public benchmark::ConsoleReporter {
public:
    EngineBuildReporter() : ConsoleReporter(OO_Tabular) {}

    bool ReportContext(const Context &context) override
    {
        name_field_width_ = context.name_field_width;
        printed_header_ = false;
        prev_counters_.clear();
        std::ostream &out = GetErrorStream();
        out << "engine build: " << CORVADB_ENGINE_BUILD << "\n";
        out << "Run on (" << context.cpu_info.num_cpus << " X " << context.cpu_info.cycles_per_second / 1e6
            << " MHz CPU)\n";
        return true;
    }
};

// Runs the benchmarks the command line selects with the report above; false
// (after Google Benchmark has named them) when it holds arguments it does not
// know.
inline bool RunBenchmarks(int *argc, char **argv)
{
    benchmark::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(*argc, argv))
        return false;
    EngineBuildReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}

}  // namespace bench
