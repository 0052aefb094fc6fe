// The DROX interpreter on a loop of integer statements,
//     for (i = 0; i < N; i++) s = s + i;
// with N = 10,000,000, beside the same C program built by gcc -O0 and run as
// a process. Both print s, which must agree. Each side is timed whole (the
// script's load, compile and run; the C program's process) and, to show the
// loop alone, the script once more with N = 0 whose time is taken off and
// the C program timing its loop itself. Times are CPU
// times (the run's own thread; the child process's user and system time), so
// other work on the machine weighs less. Prints nanoseconds per pass and the
// ratios. gcc is needed on PATH.
#include <benchmark/benchmark.h>

#include "bench_common.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "script/script_run.h"
#include "script/source_store.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr long kPasses = 10000000;

std::string DroxSource(long n)
{
    return "int main()\n{\n    int i;\n    int s;\n    int N;\n    N = " + std::to_string(n) +
           ";\n    s = 0;\n    for (i = 0; i < N; i++) s = s + i;\n    printf(\"%d\\n\", s);\n    return 0;\n}\n";
}

// The C program also times its loop alone (CPU time, second line): a loop
// of a few milliseconds is lost in the time a process takes to start.
std::string CSource(long n)
{
    return "#define _POSIX_C_SOURCE 199309L\n#include <stdio.h>\n#include <time.h>\n"
           "static double now(void)\n{\n    struct timespec t;\n"
           "    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);\n    return t.tv_sec + t.tv_nsec * 1e-9;\n}\n"
           "int main(void)\n{\n    int i;\n    int s;\n    int N;\n    double start;\n    N = " +
           std::to_string(n) +
           ";\n    s = 0;\n    start = now();\n    for (i = 0; i < N; i++) s = s + i;\n"
           "    printf(\"%d\\n%.9f\\n\", s, now() - start);\n    return 0;\n}\n";
}

struct Side {
    double seconds = 0;       // the whole run, N passes
    double emptySeconds = 0;  // the whole run, no pass
    double loopSeconds = 0;   // the loop alone
    std::string printed;
};

Side g_drox;
Side g_gcc;
bool g_droxDone = false;
bool g_gccDone = false;
fs::path g_dir;

void KeepLine(void *cookie, const char *line) { static_cast<std::vector<std::string> *>(cookie)->emplace_back(line); }

// One whole DROX run: its last output line, or "" when it failed.
std::string RunDrox(const std::string &source)
{
    ScriptContext *ctx = NewScriptContext();
    if (ctx == nullptr)
        return "";
    SetScriptRunMode(ctx);
    std::vector<std::string> lines;
    ctx->LineSink = KeepLine;
    ctx->LineSinkCookie = &lines;
    int32_t module = LoadSourceBuffer(ctx, source.c_str());
    if (module >= 0) {
        RunSourceModule(ctx, module);
        ReleaseSourceModule(ctx, source.c_str(), "buffer");
    }
    int errors = ctx->ErrorCount;
    FreeScriptContext(ctx);
    return errors == 0 && !lines.empty() ? lines.back() : "";
}

double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double TimevalSeconds(const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; }

// Runs a program with its output into a file: its exit status; *cpu gets the
// process's user and system time.
int Spawn(const std::vector<std::string> &argv, const fs::path &output, double *cpu = nullptr)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (cpu != nullptr)
        *cpu = TimevalSeconds(usage.ru_utime) + TimevalSeconds(usage.ru_stime);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> FileLines(const fs::path &file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

bool BuildC(long n, const std::string &name)
{
    fs::path source = g_dir / (name + ".c");
    std::ofstream(source) << CSource(n);
    return Spawn({"gcc", "-std=c89", "-w", "-O0", "-o", (g_dir / name).string(), source.string()},
                 g_dir / (name + ".log")) == 0;
}

void BM_DroxLoop(benchmark::State &state)
{
    std::string source = DroxSource(kPasses);
    std::string empty = DroxSource(0);
    for (auto _ : state) {
        double start = ThreadSeconds();
        std::string printed = RunDrox(source);
        double seconds = ThreadSeconds() - start;
        start = ThreadSeconds();
        RunDrox(empty);
        double emptySeconds = ThreadSeconds() - start;
        if (printed.empty()) {
            state.SkipWithError("the script failed");
            return;
        }
        if (!g_droxDone || seconds < g_drox.seconds)
            g_drox.seconds = seconds;
        if (!g_droxDone || emptySeconds < g_drox.emptySeconds)
            g_drox.emptySeconds = emptySeconds;
        g_drox.loopSeconds = g_drox.seconds - g_drox.emptySeconds;
        g_drox.printed = printed;
        g_droxDone = true;
    }
}

void BM_GccO0Loop(benchmark::State &state)
{
    if (!BuildC(kPasses, "loop") || !BuildC(0, "empty")) {
        state.SkipWithError("gcc could not build the C program");
        return;
    }
    for (auto _ : state) {
        double seconds = 0;
        double emptySeconds = 0;
        int rc = Spawn({(g_dir / "loop").string()}, g_dir / "loop.out", &seconds);
        Spawn({(g_dir / "empty").string()}, g_dir / "empty.out", &emptySeconds);
        std::vector<std::string> out = FileLines(g_dir / "loop.out");
        if (rc != 0 || out.size() < 2) {
            state.SkipWithError("the C program failed");
            return;
        }
        double loop = std::strtod(out[1].c_str(), nullptr);
        if (!g_gccDone || loop < g_gcc.loopSeconds)
            g_gcc.loopSeconds = loop;
        if (!g_gccDone || seconds < g_gcc.seconds)
            g_gcc.seconds = seconds;
        if (!g_gccDone || emptySeconds < g_gcc.emptySeconds)
            g_gcc.emptySeconds = emptySeconds;
        g_gcc.printed = out[0];
        g_gccDone = true;
    }
}

BENCHMARK(BM_DroxLoop)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GccO0Loop)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    char pattern[] = "/tmp/corvadb-bench-drox-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    g_dir = pattern;
    if (!bench::RunBenchmarks(&argc, argv))
        return 1;
    fs::remove_all(g_dir);
    if (!g_droxDone || !g_gccDone)
        return 1;
    double droxLoop = g_drox.seconds - g_drox.emptySeconds;
    double gccLoop = g_gcc.loopSeconds;
    std::printf("\nfor (i = 0; i < N; i++) s = s + i;  N = %ld, best of 7\n", kPasses);
    std::printf("%-28s %12s %12s %12s\n", "CPU time", "whole (ms)", "empty (ms)", "ns per pass");
    std::printf("%-28s %12.1f %12.1f %12.2f\n", "DROX interpreter", g_drox.seconds * 1e3, g_drox.emptySeconds * 1e3,
                droxLoop * 1e9 / kPasses);
    std::printf("%-28s %12.1f %12.1f %12.2f\n", "C, gcc -O0", g_gcc.seconds * 1e3, g_gcc.emptySeconds * 1e3,
                gccLoop * 1e9 / kPasses);
    bench::PrintRatio("whole run, peer C gcc -O0", g_gcc.seconds, g_drox.seconds);
    bench::PrintRatio("loop alone, peer C gcc -O0", gccLoop, droxLoop);
    bool same = g_drox.printed == g_gcc.printed;
    if (!same)
        std::printf("the two printed different sums: %s and %s\n", g_drox.printed.c_str(), g_gcc.printed.c_str());
    return same ? 0 : 1;
}
