// Exact top-k vector search over 100,000 vectors of 384 floats: the engine's
// zvec_search on an open collection beside, in the same run, a single-threaded
// numpy brute force over the same vectors, and beside the floor this machine
// sets for the scan, the collection file's size divided by the single-core
// memory read bandwidth measured here. Prints the seconds of each and the
// ratios, for each metric.
//
// CORVADB_BENCH_VECTORS sets the number of vectors (default 100,000).
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "bench_common.h"

#include "ai/vector_collection.h"
#include "ai/vector_record.h"
#include "core/platform/process.h"

#ifndef CORVADB_ENGINE_BUILD
#define CORVADB_ENGINE_BUILD "unknown"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The numpy script gets the dimension and top-k as arguments, but its pass count is a literal 7.
// Change that together with kRepeats, or the two sides take their best over different numbers of
// passes.
constexpr uint32_t kDim = 384;
constexpr uint32_t kTopK = 10;
constexpr int kRepeats = 7;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Unset, non-numeric, zero or negative text falls back to 100,000. The count must be above kTopK:
// the script partitions at index k, which has to lie inside the array, and main takes a search
// with fewer than kTopK hits as failed.
uint64_t VectorCount()
{
    const char *text = std::getenv("CORVADB_BENCH_VECTORS");
    long long n = text != nullptr ? std::strtoll(text, nullptr, 10) : 0;
    return n > 0 ? static_cast<uint64_t>(n) : 100000;
}

// The best of several single-threaded passes that read every byte of a
// buffer as large as the file: the time a scan of the file cannot beat.
double MemoryReadFloor(size_t bytes)
{
    // Filling with ones writes every page before the clock starts, so page faults stay out of the
    // timed passes. The size rounds up: 1,000 bytes give 126 words, of which the masked count
    // below reads 124.
    std::vector<uint64_t> buffer(bytes / 8 + 1, 1);
    double best = 1e9;
    // The volatile sink makes the sums observable. Without it the compiler could drop the read
    // loop and the floor would come out near zero.
    volatile uint64_t sink = 0;
    for (int pass = 0; pass < kRepeats; ++pass) {
        auto start = Clock::now();
        // Four separate sums keep one addition from waiting for the one before it, so the loop is
        // limited by memory rather than by a single dependency chain.
        uint64_t a = 0, b = 0, c = 0, d = 0;
        const uint64_t *p = buffer.data();
        size_t n = buffer.size() & ~size_t(3);
        for (size_t i = 0; i < n; i += 4) {
            a += p[i];
            b += p[i + 1];
            c += p[i + 2];
            d += p[i + 3];
        }
        sink = sink + a + b + c + d;
        best = std::min(best, Seconds(start));
    }
    return best;
}

// Each function picks the k best with a partition and sorts only those, negating the scores where
// higher is better. The output is one "name seconds" line per metric in the order l2, cosine, dot;
// RunNumpy drops the names, so the position alone tells the metric.
const char *kNumpyScript = R"(
import os, sys, time
import numpy as np
data, query, out, n, dim, k = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
X = np.fromfile(data, dtype=np.float32).reshape(n, dim)
q = np.fromfile(query, dtype=np.float32)
def top(scores, higher):
    s = -scores if higher else scores
    idx = np.argpartition(s, k)[:k]
    return idx[np.argsort(s[idx], kind='stable')]
def l2():
    d = X - q
    return top(np.einsum('ij,ij->i', d, d), False)
def dot():
    return top(X @ q, True)
def cosine():
    norms = np.sqrt(np.einsum('ij,ij->i', X, X)) * np.sqrt(q @ q)
    return top(1.0 - (X @ q) / norms, False)
with open(out, 'w') as f:
    for name, fn in (('l2', l2), ('cosine', cosine), ('dot', dot)):
        best = 1e9
        for _ in range(7):
            t = time.perf_counter()
            fn()
            best = min(best, time.perf_counter() - t)
        f.write('%s %.9f\n' % (name, best))
)";

// Runs the numpy brute force single-threaded; seconds per metric, or empty.
std::vector<double> RunNumpy(const fs::path &dir, uint64_t n)
{
    fs::path script = dir / "brute.py", out = dir / "numpy.txt";
    // The temporary stream is flushed and closed at the end of this statement, so the script is
    // complete on disk before the interpreter starts.
    std::ofstream(script) << kNumpyScript;
    // From the third entry on, the order is that of sys.argv[1] to sys.argv[6] in the script. The
    // strings stay in this array because argv below only points into them.
    std::string args[] = {"/usr/bin/python3", script.string(), (dir / "vectors.f32").string(),
                          (dir / "query.f32").string(), out.string(), std::to_string(n), std::to_string(kDim),
                          std::to_string(kTopK)};
    const char *argv[9];
    for (int i = 0; i < 8; ++i)
        argv[i] = args[i].c_str();
    argv[8] = nullptr;
    // One thread for every library numpy may hand the work to.
    for (const char *v : {"OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS"})
        setenv(v, "1", 1);
    int pid = 0;
    if (QRV_RunProgram(args[0].c_str(), argv, &pid) != QRV_RUN_STARTED)
        return {};
    int status = 0;
    // The exit status is not looked at. A script that stopped early, for instance because numpy is
    // not installed, leaves fewer than three lines, and the size check at the end turns that into
    // an empty result.
    waitpid(pid, &status, 0);
    std::ifstream in(out);
    std::vector<double> seconds;
    std::string name;
    double s;
    while (in >> name >> s)
        seconds.push_back(s);
    return seconds.size() == 3 ? seconds : std::vector<double>{};
}

} // namespace

int main()
{
    std::printf("engine build: %s\n", CORVADB_ENGINE_BUILD);
    uint64_t n = VectorCount();
    // The process id in the name keeps runs going on at the same time out of each other's files.
    fs::path dir = fs::temp_directory_path() / ("corvadb-bench-vector-" + std::to_string(getpid()));
    fs::create_directories(dir);
    if (zvec_init(dir.string().c_str()) != 0 || zvec_collection_create_simple("bench", kDim, 1) != 0) {
        std::fprintf(stderr, "create failed: %s\n", zvec_last_error());
        return 1;
    }
    // A fixed seed gives the same vectors and the same query on every run, so times from different
    // runs can be compared.
    std::mt19937 rng(384);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    // All vectors stay in memory through the fill: 100,000 of 384 floats take 153.6 MB. The numpy
    // file and the inserts both read this array, so both sides search the same values.
    std::vector<float> all(static_cast<size_t>(n) * kDim);
    for (float &x : all)
        x = value(rng);
    std::vector<float> query(kDim);
    for (float &x : query)
        x = value(rng);
    std::ofstream(dir / "vectors.f32", std::ios::binary)
        .write(reinterpret_cast<const char *>(all.data()), static_cast<std::streamsize>(all.size() * 4));
    std::ofstream(dir / "query.f32", std::ios::binary)
        .write(reinterpret_cast<const char *>(query.data()), kDim * 4);

    ZVEC_Collection *c = nullptr;
    auto start = Clock::now();
    if (zvec_collection_open("bench", &c) != 0)
        return 1;
    // Transactions of 8,000 vectors (4,000 pages) stay within what the log
    // may hold.
    for (uint64_t i = 0; i < n; ++i) {
        if (i % 8000 == 0 && (i == 0 || zvec_collection_commit(c) == 0) && zvec_collection_begin(c) != 0)
            return 1;
        ZVEC_Record r = {};
        r.dimension = kDim;
        r.values = all.data() + i * kDim;
        if (zvec_insert(c, &r) != 0) {
            std::fprintf(stderr, "insert failed: %s\n", zvec_last_error());
            return 1;
        }
    }
    // The loop commits a batch only on reaching the next multiple of 8,000, so the last one is
    // still open here. With 100,000 vectors that is the thirteenth, holding 4,000.
    if (zvec_collection_commit(c) != 0)
        return 1;
    // Closing and opening again lets the cost of opening a filled collection be timed apart from
    // the fill, whose time includes the first open, the commits and this close.
    zvec_collection_close(c);
    double fill = Seconds(start);
    start = Clock::now();
    if (zvec_collection_open("bench", &c) != 0)
        return 1;
    double open = Seconds(start);
    uint64_t file_bytes = fs::file_size(dir / "bench.zvec");
    std::printf("%" PRIu64 " vectors of %u floats, top %u; collection file %.1f MB; filled in %.2f s, opened "
                "(recovery scan, checksums) in %.3f s\n",
                n, kDim, kTopK, file_bytes / 1e6, fill, open);

    double floor = MemoryReadFloor(file_bytes);
    std::vector<double> numpy = RunNumpy(dir, n);
    std::printf("memory read floor for %.1f MB: %.2f ms (%.1f GB/s single core)\n", file_bytes / 1e6, floor * 1e3,
                file_bytes / floor / 1e9);
    // The order ties three things together: metric numbers 1 to 3 passed to the engine, these
    // names, and the lines the script writes. All are indexed by metric - 1.
    const char *names[] = {"l2", "cosine", "dot"};
    int rc = 0;
    for (uint32_t metric = 1; metric <= 3; ++metric) {
        ZVEC_SearchOptions options = {kTopK, metric, 0, nullptr};
        ZVEC_SearchHit hits[kTopK] = {};
        double best = 1e9;
        for (int pass = 0; pass < kRepeats; ++pass) {
            uint32_t count = 0;
            auto t = Clock::now();
            // Anything but exactly kTopK hits counts as a failure. It ends the passes for this
            // metric and sets the exit code, while the remaining metrics still run.
            if (zvec_search(c, query.data(), kDim, &options, hits, &count) != 0 || count != kTopK) {
                std::fprintf(stderr, "search failed: %s\n", zvec_last_error());
                rc = 1;
                break;
            }
            best = std::min(best, Seconds(t));
            // The hits are released after the clock is read, so freeing them is not part of the
            // search time.
            zvec_search_results_free(hits, count);
        }
        std::printf("%-6s engine %.2f ms = %.2fx the read floor", names[metric - 1], best * 1e3, best / floor);
        if (numpy.empty())
            std::printf("; numpy not available");
        std::printf("\n");
        if (!numpy.empty()) {
            std::string what = std::string(names[metric - 1]) + " search, peer numpy (1 thread)";
            bench::PrintRatio(what.c_str(), numpy[metric - 1], best);
        }
    }
    zvec_collection_close(c);
    std::error_code ec;
    // The overload with an error code does not throw, so a directory that cannot be removed does
    // not change the exit code.
    fs::remove_all(dir, ec);
    return rc;
}
