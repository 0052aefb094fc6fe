// Data-changing statements through the C API, one SQL text per statement on
// both sides, beside SQLite in two modes: autocommit in WAL mode with
// synchronous=NORMAL (each statement visible to other processes at once, as
// the engine's are) and one transaction around the whole step.
//
//   INSERT       N single-row INSERTs into a table with a primary key, then
//                COMMIT (the first 1,000 timed apart: a new table must cost
//                no more at its start than later)
//   by key       K single-row UPDATEs, then K single-row DELETEs, each
//                "where id = <key>", then COMMIT
//   10 %         one UPDATE and one DELETE of a tenth of a table of B rows
//                (loaded untimed), each then COMMIT
//
// Also: the system calls of one INSERT inside a transaction (the program runs
// itself under strace -f -c twice, with two insert counts, and divides the
// difference; skipped without strace) and the memory a transaction holds per
// inserted row (resident size before COMMIT less before the first INSERT, the
// heap's free pages given back first), and
// per row the 10 % UPDATE changed (the same, around that statement).
//
// The three runs (corvadb, SQLite WAL, SQLite one transaction) take turns
// step by step: each step is run by all three before the next begins, so
// that a slow spell of the machine, which lasts seconds here, falls on the
// same step of each rather than on one side's step alone. A round is all the
// steps; each figure is the median of its rounds.
//
// CORVADB_BENCH_RECORDS sets N (default 100,000), CORVADB_BENCH_BIG sets B
// (default 1,000,000), CORVADB_BENCH_KEYS sets K (default 1,000),
// CORVADB_BENCH_ROUNDS the rounds (default 5: the median stands up to two
// slow rounds).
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
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include "corvadb.h"

#include "catalog/systable_rows.h"
#include "core/instance.h"
#include "core/statement.h"
#include "security/database_home.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/table_create.h"

namespace {

namespace fs = std::filesystem;
using Clock = bench::Clock;
using bench::Seconds;

int64_t EnvCount(const char *name, int64_t fallback)
{
    const char *text = std::getenv(name);
    long long n = text != nullptr ? std::strtoll(text, nullptr, 10) : 0;
    return n > 0 ? n : fallback;
}

int64_t Rows() { return EnvCount("CORVADB_BENCH_RECORDS", 100000); }
int64_t BigRows() { return EnvCount("CORVADB_BENCH_BIG", 1000000); }
int64_t Keys() { return EnvCount("CORVADB_BENCH_KEYS", 1000); }
int64_t Rounds() { return EnvCount("CORVADB_BENCH_ROUNDS", 5); }

constexpr int64_t kWarmRows = 1000;

std::string InsertText(const char *table, int64_t i)
{
    char text[200];
    std::snprintf(text, sizeof text, "insert into %s values (%" PRId64 ", 'customer %07" PRId64 "', %d, %d.%02d);",
                  table, i + 1, i + 1, static_cast<int>(i % 90), static_cast<int>((i * 7919) % 100000),
                  static_cast<int>(i % 100));
    return text;
}

// The keys the by-key steps visit: spread over the table, each once.
int64_t KeyOf(int64_t j, int64_t n) { return (j * 7919) % n + 1; }

std::string UpdateKeyText(int64_t key)
{
    return "update emp set salary = salary + 1 where id = " + std::to_string(key) + ";";
}
std::string DeleteKeyText(int64_t key) { return "delete from emp where id = " + std::to_string(key) + ";"; }

const char kCreate[] = "create table emp (id long primary key, name char(30), age number(3), salary number(10,2));";
// age = i % 90: ages 0..8 are a tenth of the rows, and so are 81..89.
const char kUpdateTenth[] = "update big set salary = salary + 1 where age < 9;";
const char kDeleteTenth[] = "delete from big where age > 80;";

struct Steps {
    double insert = 0;       // all N, COMMIT included
    double first = 0;        // the first kWarmRows INSERTs
    double rest = 0;         // the other INSERTs
    double updateKey = 0, deleteKey = 0;
    double updateTenth = 0, deleteTenth = 0;
    int64_t updated = -1, deleted = -1;
    double bytesPerUpdated = -1;
    double warmUp = 0;       // the first kWarmRows INSERTs / as many later
};

Steps g_corvadb;
Steps g_wal;    // SQLite autocommit, WAL, synchronous NORMAL
Steps g_txn;    // SQLite, one transaction per step

// Each timed figure of the rounds, the median of its own. The UPDATE's
// memory is the first round's: later rounds run in a process that already
// holds what it keeps between statements, and would show less than a new
// process needs (the INSERTs' memory is measured in a new process of its own).
Steps Median(const std::vector<Steps> &rounds)
{
    Steps m = rounds.front();
    for (double Steps::*field : {&Steps::insert, &Steps::first, &Steps::rest, &Steps::updateKey, &Steps::deleteKey,
                                 &Steps::updateTenth, &Steps::deleteTenth, &Steps::warmUp}) {
        std::vector<double> values;
        for (const Steps &r : rounds)
            values.push_back(r.*field);
        std::sort(values.begin(), values.end());
        m.*field = values[values.size() / 2];
    }
    return m;
}

int64_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// The resident size after the heap's free pages have gone back to the
// system: taken before a step, it makes what the step places in memory freed
// earlier (by the table's load, say) count as the new pages it is, instead of
// hiding in pages already resident.
int64_t BaselineResidentBytes()
{
    malloc_trim(0);
    return ResidentBytes();
}

// The count at the front of "%ld records updated." / "... deleted.".
int64_t StatusCount(VELQUOR_OBJECT *obj) { return std::strtoll(ZORQ_Status(obj), nullptr, 10); }

struct Corvadb : bench::ApiSession {
    bool Start(const char *tag) { return ApiSession::Start("corvadb-bench-dml-", tag); }
};

// The engine's side of a round, one step at a time: the steps of the three
// contenders take turns (BM_DmlRounds), so that each step of each meets the
// machine in the same moment as the same step of the others.
class CorvadbRun {
public:
    explicit CorvadbRun(int64_t n) : n_(n) {}

    bool Insert(Steps &s, std::string *error)
    {
        small_ = std::make_unique<Corvadb>();
        if (!small_->Start("a") || !small_->Exec(kCreate, error))
            return error->empty() ? (*error = "corvadb did not start", false) : false;
        // The memory the INSERTs take is measured in a run of its own
        // (MemoryPerInsert): the trim its baseline needs hands the heap's
        // free pages back to the system, and the first INSERTs timed here
        // would fault them in again.
        Clock::time_point start = Clock::now();
        for (int64_t i = 0; i < n_; ++i) {
            if (i == kWarmRows)
                s.first = Seconds(start);
            if (!small_->Exec(InsertText("emp", i), error))
                return false;
        }
        s.rest = Seconds(start) - s.first;
        if (n_ > kWarmRows && s.rest > 0)
            s.warmUp = s.first / (s.rest * static_cast<double>(kWarmRows) / static_cast<double>(n_ - kWarmRows));
        if (!small_->Exec("commit;", error))
            return false;
        s.insert = Seconds(start);
        return true;
    }

    bool ByKey(double *seconds, std::string (*text)(int64_t), std::string *error)
    {
        const int64_t k = Keys() < n_ ? Keys() : n_;
        Clock::time_point start = Clock::now();
        for (int64_t j = 0; j < k; ++j)
            if (!small_->Exec(text(KeyOf(j, n_)), error))
                return false;
        if (!small_->Exec("commit;", error))
            return false;
        *seconds = Seconds(start);
        return true;
    }

    // The big table is loaded untimed through the table layer, as the other
    // table benchmarks load theirs: the INSERT statements are what the first
    // steps time. The small table's instance is let go first.
    bool LoadBig(std::string *error)
    {
        small_.reset();
        big_ = std::make_unique<Corvadb>();
        if (!big_->Start("b"))
            return *error = "corvadb did not start", false;
        VELQUOR_OBJECT *obj = big_->obj;
        TABLEOBJECT *t = GoToDatabaseDir(obj) ? CreateTableNew(obj, "table/big") : nullptr;
        bool ok = t != nullptr && InsertFieldToNewTable(t, "ID", 10, 'n', 0, 'n', 0, 0, 0) != nullptr &&
                  InsertFieldToNewTable(t, "NAME", 30, 'c', 0, 'n', 0, 0, 0) != nullptr &&
                  InsertFieldToNewTable(t, "AGE", 3, 'n', 0, 'n', 0, 0, 0) != nullptr &&
                  InsertFieldToNewTable(t, "SALARY", 10, 'n', 2, 'n', 0, 0, 0) != nullptr && WriteAllFields(t, 1);
        char text[96];
        for (int64_t i = 0; ok && i < BigRows(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "customer %07" PRId64, i + 1);
            std::snprintf(text, sizeof text, "%10" PRId64 "%-30s%3d%7d.%02d", i + 1, name, static_cast<int>(i % 90),
                          static_cast<int>((i * 7919) % 100000), static_cast<int>(i % 100));
            ok = AddRecordNoTranslation(t, text) == 1;
        }
        if (t != nullptr)
            CloseDf(t);
        if (!ok || !AddSysTableRow(obj, "table/big"))
            return *error = "corvadb big table not made", false;
        return true;
    }

    bool UpdateTenth(Steps &s, std::string *error)
    {
        int64_t resident = BaselineResidentBytes();
        Clock::time_point start = Clock::now();
        if (!big_->Exec(kUpdateTenth, error))
            return false;
        s.updated = StatusCount(big_->obj);
        if (s.updated > 0)
            s.bytesPerUpdated = static_cast<double>(ResidentBytes() - resident) / static_cast<double>(s.updated);
        if (!big_->Exec("commit;", error))
            return false;
        s.updateTenth = Seconds(start);
        return true;
    }

    bool DeleteTenth(Steps &s, std::string *error)
    {
        Clock::time_point start = Clock::now();
        if (!big_->Exec(kDeleteTenth, error))
            return false;
        s.deleted = StatusCount(big_->obj);
        if (!big_->Exec("commit;", error))
            return false;
        s.deleteTenth = Seconds(start);
        return true;
    }

private:
    int64_t n_;
    std::unique_ptr<Corvadb> small_;
    std::unique_ptr<Corvadb> big_;
};

bool Exec(sqlite3 *db, const std::string &sql)
{
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::string SqliteText(std::string text)
{
    text.pop_back();  // the engine's statements end with ';'
    return text;
}

// SQLite's side of a round, in the same steps: wal=true autocommit in WAL
// mode, synchronous NORMAL; wal=false one transaction around each step.
class SqliteRun {
public:
    SqliteRun(bool wal, int64_t n)
        : wal_(wal), n_(n),
          file_(fs::temp_directory_path() /
                ("corvadb-bench-dml-" + std::to_string(getpid()) + (wal ? "-wal" : "-txn") + ".sqlite"))
    {
        Remove();
        ok_ = sqlite3_open(file_.string().c_str(), &db_) == SQLITE_OK &&
              (!wal_ || (Exec(db_, "PRAGMA journal_mode=WAL") && Exec(db_, "PRAGMA synchronous=NORMAL"))) &&
              Exec(db_, "CREATE TABLE emp(id INTEGER PRIMARY KEY, name TEXT, age INTEGER, salary REAL)") &&
              Exec(db_, "CREATE TABLE big(id INTEGER, name TEXT, age INTEGER, salary REAL)");
    }
    ~SqliteRun()
    {
        sqlite3_close(db_);
        Remove();
    }
    SqliteRun(const SqliteRun &) = delete;
    SqliteRun &operator=(const SqliteRun &) = delete;

    bool Insert(Steps &s, std::string *error)
    {
        Clock::time_point start = Clock::now();
        ok_ = ok_ && Begin();
        for (int64_t i = 0; ok_ && i < n_; ++i)
            ok_ = Exec(db_, SqliteText(InsertText("emp", i)));
        ok_ = ok_ && Commit();
        s.insert = Seconds(start);
        return Checked(error);
    }

    bool ByKey(double *seconds, std::string (*text)(int64_t), std::string *error)
    {
        const int64_t k = Keys() < n_ ? Keys() : n_;
        Clock::time_point start = Clock::now();
        ok_ = ok_ && Begin();
        for (int64_t j = 0; ok_ && j < k; ++j)
            ok_ = Exec(db_, SqliteText(text(KeyOf(j, n_))));
        ok_ = ok_ && Commit();
        *seconds = Seconds(start);
        return Checked(error);
    }

    bool LoadBig(std::string *error)
    {
        sqlite3_stmt *insert = nullptr;
        ok_ = ok_ && Exec(db_, "BEGIN") &&
              sqlite3_prepare_v2(db_, "INSERT INTO big VALUES (?, ?, ?, ?)", -1, &insert, nullptr) == SQLITE_OK;
        for (int64_t i = 0; ok_ && i < BigRows(); ++i) {
            std::string name = "customer " + std::to_string(i + 1);
            sqlite3_bind_int64(insert, 1, i + 1);
            sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 3, static_cast<int>(i % 90));
            sqlite3_bind_double(insert, 4,
                                static_cast<double>((i * 7919) % 100000) + static_cast<double>(i % 100) / 100);
            ok_ = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
        }
        sqlite3_finalize(insert);
        ok_ = ok_ && Exec(db_, "COMMIT");
        return Checked(error);
    }

    bool Tenth(Steps &s, const char *statement, double Steps::*time, int64_t Steps::*count, std::string *error)
    {
        Clock::time_point start = Clock::now();
        ok_ = ok_ && Begin() && Exec(db_, SqliteText(statement));
        s.*count = ok_ ? sqlite3_changes(db_) : -1;
        ok_ = ok_ && Commit();
        s.*time = Seconds(start);
        return Checked(error);
    }

private:
    bool Begin() { return wal_ || Exec(db_, "BEGIN"); }
    bool Commit() { return wal_ || Exec(db_, "COMMIT"); }
    bool Checked(std::string *error)
    {
        if (!ok_)
            *error = "sqlite failed";
        return ok_;
    }
    void Remove()
    {
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            fs::remove(file_.string() + suffix);
    }

    bool wal_;
    int64_t n_;
    fs::path file_;
    sqlite3 *db_ = nullptr;
    bool ok_ = false;
};

// One round: each step run by the engine, then by SQLite in WAL mode, then
// by SQLite in one transaction, before the next step begins.
bool RunRound(Steps &c, Steps &w, Steps &t, int64_t n, std::string *error)
{
    CorvadbRun corvadb(n);
    SqliteRun wal(true, n), txn(false, n);
    return corvadb.Insert(c, error) && wal.Insert(w, error) && txn.Insert(t, error) &&
           corvadb.ByKey(&c.updateKey, UpdateKeyText, error) && wal.ByKey(&w.updateKey, UpdateKeyText, error) &&
           txn.ByKey(&t.updateKey, UpdateKeyText, error) && corvadb.ByKey(&c.deleteKey, DeleteKeyText, error) &&
           wal.ByKey(&w.deleteKey, DeleteKeyText, error) && txn.ByKey(&t.deleteKey, DeleteKeyText, error) &&
           corvadb.LoadBig(error) && wal.LoadBig(error) && txn.LoadBig(error) && corvadb.UpdateTenth(c, error) &&
           wal.Tenth(w, kUpdateTenth, &Steps::updateTenth, &Steps::updated, error) &&
           txn.Tenth(t, kUpdateTenth, &Steps::updateTenth, &Steps::updated, error) && corvadb.DeleteTenth(c, error) &&
           wal.Tenth(w, kDeleteTenth, &Steps::deleteTenth, &Steps::deleted, error) &&
           txn.Tenth(t, kDeleteTenth, &Steps::deleteTenth, &Steps::deleted, error);
}

bool g_done = false;

void BM_DmlRounds(benchmark::State &state)
{
    for (auto _ : state) {
        std::vector<Steps> corvadb, wal, txn;
        std::string error;
        g_done = true;
        for (int64_t r = 0; g_done && r < Rounds(); ++r) {
            corvadb.emplace_back();
            wal.emplace_back();
            txn.emplace_back();
            g_done = RunRound(corvadb.back(), wal.back(), txn.back(), Rows(), &error);
        }
        if (!g_done) {
            state.SkipWithError(error.c_str());
            continue;
        }
        g_corvadb = Median(corvadb);
        g_wal = Median(wal);
        g_txn = Median(txn);
    }
}

BENCHMARK(BM_DmlRounds)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- memory per INSERT -------------------------------------------------------

// Child mode: "--memory M": M INSERTs inside one transaction in a new
// process, the resident size taken after a trim before them and again
// before the COMMIT; prints the bytes per inserted row.
int ChildMemory(int64_t m)
{
    std::string error;
    Corvadb db;
    if (m <= 0 || !db.Start("m") || !db.Exec(kCreate, &error))
        return 1;
    int64_t resident = BaselineResidentBytes();
    for (int64_t i = 0; i < m; ++i)
        if (!db.Exec(InsertText("emp", i), &error))
            return 1;
    std::printf("bytes per row %.3f\n", static_cast<double>(ResidentBytes() - resident) / static_cast<double>(m));
    return db.Exec("commit;", &error) ? 0 : 1;
}

// The bytes per row of ChildMemory's run of m INSERTs; -1 when it failed.
double MemoryPerInsert(const char *self, int64_t m)
{
    std::string command = "'" + std::string(self) + "' --memory " + std::to_string(m) + " 2>/dev/null";
    FILE *out = popen(command.c_str(), "r");
    if (out == nullptr)
        return -1;
    // The engine may say something of its own on the way.
    double bytes = -1;
    char line[256];
    while (std::fgets(line, sizeof line, out) != nullptr)
        std::sscanf(line, "bytes per row %lf", &bytes);
    return pclose(out) == 0 ? bytes : -1;
}

// --- system calls per INSERT -------------------------------------------------

// Child mode: "--inserts M engine": M INSERTs (engine corvadb: inside one
// transaction, after a warm-up of 200; sqlite: autocommit WAL), nothing else
// timed or printed.
int ChildInserts(int64_t m, const std::string &engine)
{
    std::string error;
    if (engine == "corvadb") {
        Corvadb db;
        if (!db.Start("s") || !db.Exec(kCreate, &error))
            return 1;
        for (int64_t i = 0; i < 200 + m; ++i)
            if (!db.Exec(InsertText("emp", i), &error))
                return 1;
        return db.Exec("commit;", &error) ? 0 : 1;
    }
    fs::path file = fs::temp_directory_path() / ("corvadb-bench-dml-s" + std::to_string(getpid()) + ".sqlite");
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(file.string().c_str(), &db) == SQLITE_OK && Exec(db, "PRAGMA journal_mode=WAL") &&
              Exec(db, "PRAGMA synchronous=NORMAL") &&
              Exec(db, "CREATE TABLE emp(id INTEGER PRIMARY KEY, name TEXT, age INTEGER, salary REAL)");
    for (int64_t i = 0; ok && i < 200 + m; ++i)
        ok = Exec(db, SqliteText(InsertText("emp", i)));
    sqlite3_close(db);
    for (const char *suffix : {"", "-wal", "-shm"})
        fs::remove(file.string() + suffix);
    return ok ? 0 : 1;
}

double CallsPerInsert(const char *self, const char *engine)
{
    if (!bench::HaveStrace())
        return -1;
    const int64_t few = 500, many = 2500;
    int64_t a = bench::CountedCalls(self, "--inserts " + std::to_string(few) + " " + engine);
    int64_t b = bench::CountedCalls(self, "--inserts " + std::to_string(many) + " " + engine);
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
    if (argc == 4 && std::strcmp(argv[1], "--inserts") == 0)
        return ChildInserts(std::strtoll(argv[2], nullptr, 10), argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "--memory") == 0)
        return ChildMemory(std::strtoll(argv[2], nullptr, 10));
    if (!bench::RunBenchmarks(&argc, argv))
        return 1;
    if (!g_done)
        return 1;
    const Steps &c = g_corvadb;
    std::printf("\n%" PRId64 " INSERTs, %" PRId64 " by-key UPDATEs and DELETEs, a tenth of %" PRId64
                " rows; median of %" PRId64 " rounds\n",
                Rows(), Keys() < Rows() ? Keys() : Rows(), BigRows(), Rounds());
    PrintRatio("single-row INSERTs, then COMMIT", c.insert, g_wal.insert, "sqlite autocommit WAL", 1);
    PrintRatio("single-row INSERTs, then COMMIT", c.insert, g_txn.insert, "sqlite one transaction", 0.25);
    PrintRatio("UPDATE by key, one row each", c.updateKey, g_wal.updateKey, "sqlite autocommit WAL", 1);
    PrintRatio("UPDATE by key, one row each", c.updateKey, g_txn.updateKey, "sqlite one transaction", 1);
    PrintRatio("DELETE by key, one row each", c.deleteKey, g_wal.deleteKey, "sqlite autocommit WAL", 1);
    PrintRatio("DELETE by key, one row each", c.deleteKey, g_txn.deleteKey, "sqlite one transaction", 1);
    PrintRatio(kUpdateTenth, c.updateTenth, g_wal.updateTenth, "sqlite autocommit WAL", 1);
    PrintRatio(kUpdateTenth, c.updateTenth, g_txn.updateTenth, "sqlite one transaction", 1);
    PrintRatio(kDeleteTenth, c.deleteTenth, g_wal.deleteTenth, "sqlite autocommit WAL", 1);
    PrintRatio(kDeleteTenth, c.deleteTenth, g_txn.deleteTenth, "sqlite one transaction", 1);
    if (c.warmUp > 0)
        std::printf("first %" PRId64 " INSERTs into a new table / the same number later: %.2f  (target <= 1.20)\n",
                    kWarmRows, c.warmUp);
    const double bytesPerRow = MemoryPerInsert(argv[0], Rows());
    if (bytesPerRow < 0)
        std::printf("memory of the open transaction: not measured (its run failed)\n");
    else
        std::printf("memory of the open transaction: %.1f bytes per inserted row\n", bytesPerRow);
    std::printf("memory of the open transaction: %.1f bytes per row the 10 %% UPDATE changed\n", c.bytesPerUpdated);
    double calls = CallsPerInsert(argv[0], "corvadb");
    double peerCalls = CallsPerInsert(argv[0], "sqlite");
    if (calls < 0)
        std::printf("system calls per INSERT: not counted (strace not found)\n");
    else
        std::printf("system calls per INSERT inside a transaction: %.1f  (target <= 12; sqlite autocommit WAL: %.1f)\n",
                    calls, peerCalls);
    if (c.updated != g_wal.updated || c.deleted != g_wal.deleted || c.updated != g_txn.updated ||
        c.deleted != g_txn.deleted) {
        std::printf("the engines changed different numbers of rows: %" PRId64 "/%" PRId64 " updated, %" PRId64
                    "/%" PRId64 " deleted\n",
                    c.updated, g_wal.updated, c.deleted, g_wal.deleted);
        return 1;
    }
    return 0;
}
