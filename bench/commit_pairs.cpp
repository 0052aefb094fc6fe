// A transaction of one statement: pairs of a data-changing statement and
// COMMIT through the C API, beside SQLite's autocommit of the same
// statement in WAL mode, with synchronous=NORMAL (which, like the engine's
// COMMIT, syncs nothing per transaction) and with synchronous=FULL.
//
//   INSERT    N pairs "insert ...; commit;" into a table with a primary key
//   UPDATE    K pairs "update ... where id = <key>; commit;"
//   DELETE    K pairs "delete ... where id = <key>; commit;"
//
// Also: the system calls of one INSERT + COMMIT pair (the program runs
// itself under strace -f -c twice, with two pair counts, and divides the
// difference; skipped without strace).
//
// The three contenders take turns step by step, as in dml.cpp; each figure
// is the median of its rounds. CORVADB_BENCH_RECORDS sets N (default
// 100,000), CORVADB_BENCH_KEYS sets K (default 10,000), CORVADB_BENCH_ROUNDS
// the rounds (default 3).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "api_session.h"
#include "bench_common.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::Seconds;

int64_t EnvCount(const char *name, int64_t fallback)
{
    const char *text = std::getenv(name);
    long long n = text != nullptr ? std::strtoll(text, nullptr, 10) : 0;
    return n > 0 ? n : fallback;
}

int64_t Rows() { return EnvCount("CORVADB_BENCH_RECORDS", 100000); }
int64_t Keys() { return std::min(EnvCount("CORVADB_BENCH_KEYS", 10000), Rows()); }
int64_t Rounds() { return EnvCount("CORVADB_BENCH_ROUNDS", 3); }

const char kCreate[] = "create table emp (id long primary key, name char(30), age number(3), salary number(10,2));";

std::string InsertText(int64_t i)
{
    char text[200];
    std::snprintf(text, sizeof text, "insert into emp values (%" PRId64 ", 'customer %07" PRId64 "', %d, %d.%02d);",
                  i + 1, i + 1, static_cast<int>(i % 90), static_cast<int>((i * 7919) % 100000),
                  static_cast<int>(i % 100));
    return text;
}
// The keys the by-key steps visit: spread over the table, each once.
int64_t KeyOf(int64_t j, int64_t n) { return (j * 7919) % n + 1; }
std::string UpdateText(int64_t j)
{
    return "update emp set salary = salary + 1 where id = " + std::to_string(KeyOf(j, Rows())) + ";";
}
std::string DeleteText(int64_t j) { return "delete from emp where id = " + std::to_string(KeyOf(j, Rows())) + ";"; }

struct Steps {
    double insert = 0, update = 0, remove = 0;
};

Steps Median(const std::vector<Steps> &rounds)
{
    Steps m;
    for (double Steps::*field : {&Steps::insert, &Steps::update, &Steps::remove}) {
        std::vector<double> values;
        for (const Steps &r : rounds)
            values.push_back(r.*field);
        std::sort(values.begin(), values.end());
        m.*field = values[values.size() / 2];
    }
    return m;
}

class CorvadbRun {
public:
    bool Start(std::string *error)
    {
        if (!db_.Start("corvadb-bench-commit-", "a") || !db_.Exec(kCreate, error) || !db_.Exec("commit;", error))
            return error->empty() ? (*error = "corvadb did not start", false) : false;
        return true;
    }
    bool Pairs(int64_t count, std::string (*text)(int64_t), double *seconds, std::string *error)
    {
        Clock::time_point start = Clock::now();
        for (int64_t i = 0; i < count; ++i)
            if (!db_.Exec(text(i), error) || !db_.Exec("commit;", error))
                return false;
        *seconds = Seconds(start);
        return true;
    }

private:
    bench::ApiSession db_;
};

bool Exec(sqlite3 *db, const std::string &sql)
{
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// SQLite in WAL mode, autocommit: each statement its own transaction.
class SqliteRun {
public:
    SqliteRun(const char *synchronous)
        : file_(fs::temp_directory_path() /
                ("corvadb-bench-commit-" + std::to_string(getpid()) + "-" + synchronous + ".sqlite"))
    {
        Remove();
        ok_ = sqlite3_open(file_.string().c_str(), &db_) == SQLITE_OK && Exec(db_, "PRAGMA journal_mode=WAL") &&
              Exec(db_, std::string("PRAGMA synchronous=") + synchronous) &&
              Exec(db_, "CREATE TABLE emp(id INTEGER PRIMARY KEY, name TEXT, age INTEGER, salary REAL)");
    }
    ~SqliteRun()
    {
        sqlite3_close(db_);
        Remove();
    }
    SqliteRun(const SqliteRun &) = delete;
    SqliteRun &operator=(const SqliteRun &) = delete;

    bool Pairs(int64_t count, std::string (*text)(int64_t), double *seconds, std::string *error)
    {
        Clock::time_point start = Clock::now();
        for (int64_t i = 0; ok_ && i < count; ++i) {
            std::string sql = text(i);
            sql.pop_back();  // the engine's statements end with ';'
            ok_ = Exec(db_, sql);
        }
        *seconds = Seconds(start);
        if (!ok_)
            *error = "sqlite failed";
        return ok_;
    }

private:
    void Remove()
    {
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            fs::remove(file_.string() + suffix);
    }

    fs::path file_;
    sqlite3 *db_ = nullptr;
    bool ok_ = false;
};

bool RunRound(Steps &c, Steps &normal, Steps &full, std::string *error)
{
    CorvadbRun corvadb;
    SqliteRun wal("NORMAL"), walFull("FULL");
    if (!corvadb.Start(error))
        return false;
    return corvadb.Pairs(Rows(), InsertText, &c.insert, error) &&
           wal.Pairs(Rows(), InsertText, &normal.insert, error) &&
           walFull.Pairs(Rows(), InsertText, &full.insert, error) &&
           corvadb.Pairs(Keys(), UpdateText, &c.update, error) &&
           wal.Pairs(Keys(), UpdateText, &normal.update, error) &&
           walFull.Pairs(Keys(), UpdateText, &full.update, error) &&
           corvadb.Pairs(Keys(), DeleteText, &c.remove, error) &&
           wal.Pairs(Keys(), DeleteText, &normal.remove, error) &&
           walFull.Pairs(Keys(), DeleteText, &full.remove, error);
}

bool g_done = false;
Steps g_corvadb, g_normal, g_full;

void BM_CommitPairs(benchmark::State &state)
{
    for (auto _ : state) {
        std::vector<Steps> corvadb, normal, full;
        std::string error;
        g_done = true;
        for (int64_t r = 0; g_done && r < Rounds(); ++r) {
            corvadb.emplace_back();
            normal.emplace_back();
            full.emplace_back();
            g_done = RunRound(corvadb.back(), normal.back(), full.back(), &error);
        }
        if (!g_done) {
            state.SkipWithError(error.c_str());
            continue;
        }
        g_corvadb = Median(corvadb);
        g_normal = Median(normal);
        g_full = Median(full);
    }
}

BENCHMARK(BM_CommitPairs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Child mode "--pairs M": 200 INSERT + COMMIT pairs to warm up, then M more,
// nothing timed or printed.
int ChildPairs(int64_t m)
{
    std::string error;
    bench::ApiSession db;
    if (!db.Start("corvadb-bench-commit-", "s") || !db.Exec(kCreate, &error))
        return 1;
    for (int64_t i = 0; i < 200 + m; ++i)
        if (!db.Exec(InsertText(i), &error) || !db.Exec("commit;", &error))
            return 1;
    return 0;
}

double CallsPerPair(const char *self)
{
    if (!bench::HaveStrace())
        return -1;
    const int64_t few = 200, many = 1200;
    int64_t a = bench::CountedCalls(self, "--pairs " + std::to_string(few));
    int64_t b = bench::CountedCalls(self, "--pairs " + std::to_string(many));
    if (a < 0 || b < 0)
        return -1;
    return static_cast<double>(b - a) / static_cast<double>(many - few);
}

void PrintRatio(const char *what, double corvadb, double peer, const char *peerName, double target)
{
    std::string title = std::string(what) + " (peer: " + peerName + ")";
    bench::PrintRatio(title.c_str(), peer, corvadb);
    std::printf("  target: at least %.2f\n", target);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--pairs") == 0)
        return ChildPairs(std::strtoll(argv[2], nullptr, 10));
    if (!bench::RunBenchmarks(&argc, argv))
        return 1;
    if (!g_done)
        return 1;
    std::printf("\n%" PRId64 " INSERT + COMMIT pairs, %" PRId64 " UPDATE and DELETE by key + COMMIT pairs; median of %" PRId64
                " rounds\n",
                Rows(), Keys(), Rounds());
    PrintRatio("INSERT + COMMIT", g_corvadb.insert, g_normal.insert, "sqlite autocommit WAL NORMAL", 0.5);
    PrintRatio("INSERT + COMMIT", g_corvadb.insert, g_full.insert, "sqlite autocommit WAL FULL", 1);
    PrintRatio("UPDATE by key + COMMIT", g_corvadb.update, g_normal.update, "sqlite autocommit WAL NORMAL", 0.5);
    PrintRatio("DELETE by key + COMMIT", g_corvadb.remove, g_normal.remove, "sqlite autocommit WAL NORMAL", 0.5);
    double calls = CallsPerPair(argv[0]);
    if (calls < 0)
        std::printf("system calls per INSERT + COMMIT pair: not counted (strace not found)\n");
    else
        std::printf("system calls per INSERT + COMMIT pair: %.1f  (target <= 20)\n", calls);
    return 0;
}
