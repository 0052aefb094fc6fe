// ORDER BY of every column of a table of rows of 5 fields (two integers, a
// char field, a small integer and a number with decimals) at 10,000, 100,000
// and 1,000,000 rows, beside SQLite's same statement over the same rows in a
// database file, each engine reading every result row.
//
// Every size and engine runs in a child process of its own that makes its
// table, then runs the statement: the peak resident memory (VmHWM, reset
// just before the statement) is the statement's own. For each size it prints
// both times, the ratio (SQLite time / corvadb time), the time per row, and
// the peak memory growth beside the bytes of the rows sorted; at the end how
// the time per row at the largest size compares with that at the smallest.
// The same figures follow by CPU time, which a machine shared with other
// work disturbs far less than the elapsed time.
//
// CORVADB_BENCH_RECORDS caps the largest size (default 1,000,000). For a
// profile of the statement alone, CORVADB_BENCH_ORDER_REPEAT=k runs corvadb's
// statement k times over its table (the figures are the last run's).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "bench_common.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "catalog/systable_rows.h"
#include "core/instance.h"
#include "core/statement.h"
#include "exec/modes.h"
#include "exec/query_result.h"
#include "exec/result_api.h"
#include "exec/startup.h"
#include "security/database_home.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/table_create.h"

namespace {

namespace fs = std::filesystem;
using Clock = bench::Clock;
using bench::Seconds;

// ID 10 + CUST 10 + NAME 24 + QTY 5 + PRICE 12 = 61 bytes of fields a row.
constexpr int kRowBytes = 61;
constexpr const char *kCorvadbQuery = "select * from t order by price, id;";
constexpr const char *kSqliteQuery = "SELECT * FROM t ORDER BY price, id";

struct Row {
    int64_t id;
    int64_t cust;
    char name[32];
    int qty;
    double price;
};

void MakeRow(int64_t i, Row *row)
{
    row->id = i + 1;
    row->cust = (i * 104729) % 50021;
    std::snprintf(row->name, sizeof row->name, "item %07" PRId64, (i * 7919) % 1000003);
    row->qty = static_cast<int>((i * 13) % 100);
    // Many ties: the order among equal prices is the input order.
    row->price = static_cast<double>((i * 2654435761LL) % 200003) / 100.0;
}

int64_t StatusKb(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0)
            return std::strtoll(line.c_str() + length, nullptr, 10);
    return 0;
}

// The peak resident memory starts again from the present (the kernel's
// clear_refs 5); the growth is measured from the resident memory now.
struct PeakWatch {
    int64_t startKb;
    PeakWatch()
    {
        std::ofstream("/proc/self/clear_refs") << "5";
        startKb = StatusKb("VmRSS:");
    }
    double GrowthMb() const { return static_cast<double>(StatusKb("VmHWM:") - startKb) / 1024.0; }
};

double CpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Figures {
    double seconds = 0;
    double cpuSeconds = 0;  // of the process: apart from the time spent waiting on a busy machine
    int64_t rows = -1;
    double peakGrowthMb = 0;
    uint64_t checksum = 0;  // of the order of the ids read
    bool ok = false;
};

fs::path WorkDir(const char *what)
{
    return fs::temp_directory_path() / ("corvadb-bench-order-" + std::string(what) + "-" + std::to_string(getpid()));
}

void Mix(uint64_t *sum, int64_t id)
{
    *sum = (*sum * 1000003u) ^ static_cast<uint64_t>(id);
}

Figures RunCorvadb(int64_t n)
{
    Figures figures;
    fs::path home = WorkDir("corvadb");
    fs::create_directories(home / "db");
    UserSlot *inst = CreateVelquorInstance();
    bool ok = inst != nullptr;
    VELQUOR_OBJECT *obj = nullptr;
    if (ok) {
        NoNetworkMode(inst);
        ok = StartVelquor(inst, home.string().c_str(), nullptr, nullptr) == inst;
        obj = ok ? NewVelquorObject(inst) : nullptr;
        ok = obj != nullptr && ExecStatement(obj, "login quorvane,tolvibe;") != 0 && GoToDatabaseDir(obj);
    }
    TABLEOBJECT *t = ok ? CreateTableNew(obj, "table/t") : nullptr;
    ok = ok && t != nullptr && InsertFieldToNewTable(t, "ID", 10, 'n', 0, 'n', 0, 0, 0) != nullptr &&
         InsertFieldToNewTable(t, "CUST", 10, 'n', 0, 'n', 0, 0, 0) != nullptr &&
         InsertFieldToNewTable(t, "NAME", 24, 'c', 0, 'n', 0, 0, 0) != nullptr &&
         InsertFieldToNewTable(t, "QTY", 5, 'n', 0, 'n', 0, 0, 0) != nullptr &&
         InsertFieldToNewTable(t, "PRICE", 12, 'n', 2, 'n', 0, 0, 0) != nullptr && WriteAllFields(t, 1);
    Row row;
    char text[128];
    for (int64_t i = 0; ok && i < n; ++i) {
        MakeRow(i, &row);
        std::snprintf(text, sizeof text, "%10" PRId64 "%10" PRId64 "%-24s%5d%12.2f", row.id, row.cust, row.name,
                      row.qty, row.price);
        ok = AddRecordNoTranslation(t, text) == 1;
    }
    if (t != nullptr)
        CloseDf(t);
    ok = ok && AddSysTableRow(obj, "table/t");
    const char *repeat = std::getenv("CORVADB_BENCH_ORDER_REPEAT");
    for (long k = repeat != nullptr ? std::strtol(repeat, nullptr, 10) : 1; ok && k > 1; --k)
        ok = ExecStatement(obj, kCorvadbQuery) != 0;
    if (ok) {
        PeakWatch watch;
        const double cpuStart = CpuSeconds();
        Clock::time_point start = Clock::now();
        ok = ExecStatement(obj, kCorvadbQuery) != 0;
        QUERYRESULT *query = ok ? obj->CurrentQuery : nullptr;
        int64_t rows = 0;
        for (QUERYITEMSLIST *items = query != nullptr ? GetTopRow(query) : nullptr; items != nullptr;
             items = GetNextRow(query)) {
            for (int32_t c = 1; c <= 5; ++c)
                benchmark::DoNotOptimize(GetItemStringByFieldNo(items, c));
            Mix(&figures.checksum, GetItemIntByFieldNo(items, 1));
            ++rows;
        }
        figures.seconds = Seconds(start);
        figures.cpuSeconds = CpuSeconds() - cpuStart;
        figures.peakGrowthMb = watch.GrowthMb();
        figures.rows = rows;
    }
    figures.ok = ok;
    if (obj != nullptr)
        FreeVelquorObject(obj);
    if (inst != nullptr)
        DeleteInstance(inst);
    fs::remove_all(home);
    return figures;
}

bool Exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

Figures RunSqlite(int64_t n)
{
    Figures figures;
    fs::path dir = WorkDir("sqlite");
    fs::create_directories(dir);
    sqlite3 *db = nullptr;
    sqlite3_stmt *insert = nullptr;
    bool ok = sqlite3_open((dir / "t.db").string().c_str(), &db) == SQLITE_OK &&
              Exec(db, "CREATE TABLE t(id INTEGER, cust INTEGER, name TEXT, qty INTEGER, price REAL)") &&
              Exec(db, "BEGIN") &&
              sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?)", -1, &insert, nullptr) == SQLITE_OK;
    Row row;
    for (int64_t i = 0; ok && i < n; ++i) {
        MakeRow(i, &row);
        sqlite3_bind_int64(insert, 1, row.id);
        sqlite3_bind_int64(insert, 2, row.cust);
        sqlite3_bind_text(insert, 3, row.name, -1, SQLITE_STATIC);
        sqlite3_bind_int(insert, 4, row.qty);
        sqlite3_bind_double(insert, 5, row.price);
        ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
    }
    sqlite3_finalize(insert);
    ok = ok && Exec(db, "COMMIT");
    if (ok) {
        PeakWatch watch;
        // Prepared inside the timing: the engine parses its text inside too.
        const double cpuStart = CpuSeconds();
        Clock::time_point start = Clock::now();
        sqlite3_stmt *stmt = nullptr;
        ok = sqlite3_prepare_v2(db, kSqliteQuery, -1, &stmt, nullptr) == SQLITE_OK;
        int64_t rows = 0;
        int step = SQLITE_DONE;
        while (ok && (step = sqlite3_step(stmt)) == SQLITE_ROW) {
            for (int c = 0; c < 5; ++c)
                benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
            Mix(&figures.checksum, sqlite3_column_int64(stmt, 0));
            ++rows;
        }
        ok = ok && step == SQLITE_DONE;
        sqlite3_finalize(stmt);
        figures.seconds = Seconds(start);
        figures.cpuSeconds = CpuSeconds() - cpuStart;
        figures.peakGrowthMb = watch.GrowthMb();
        figures.rows = rows;
    }
    sqlite3_close(db);
    fs::remove_all(dir);
    figures.ok = ok;
    return figures;
}

// run in a child process; its figures come back through a pipe.
Figures InChild(Figures (*run)(int64_t), int64_t n)
{
    Figures figures;
    int fds[2];
    if (pipe(fds) != 0)
        return figures;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Figures mine = run(n);
        ssize_t written = write(fds[1], &mine, sizeof mine);
        _exit(written == static_cast<ssize_t>(sizeof mine) ? 0 : 1);
    }
    close(fds[1]);
    if (pid > 0) {
        if (read(fds[0], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures))
            figures.ok = false;
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(fds[0]);
    return figures;
}

struct Size {
    int64_t rows;
    Figures corvadb;
    Figures sqlite;
};

std::vector<Size> g_sizes;
bool g_done = false;

void BM_OrderBy(benchmark::State &state)
{
    for (auto _ : state) {
        g_sizes.clear();
        g_done = true;
        for (int64_t n : {int64_t{10000}, int64_t{100000}, int64_t{1000000}}) {
            if (n > bench::RecordCount())
                break;
            Size size{n, InChild(RunCorvadb, n), InChild(RunSqlite, n)};
            g_done = g_done && size.corvadb.ok && size.sqlite.ok;
            g_sizes.push_back(size);
        }
        if (!g_done)
            state.SkipWithError("a run failed");
    }
}

BENCHMARK(BM_OrderBy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    if (!bench::RunBenchmarks(&argc, argv) || !g_done || g_sizes.empty())
        return 1;
    bool same = true;
    std::printf("\n%s\n", kCorvadbQuery);
    for (const Size &size : g_sizes) {
        const double dataMb = static_cast<double>(size.rows) * kRowBytes / (1024.0 * 1024.0);
        std::printf("\n%" PRId64 " rows of %d bytes (%.1f MB sorted)\n", size.rows, kRowBytes, dataMb);
        bench::PrintRatio("ORDER BY", size.sqlite.seconds, size.corvadb.seconds);
        std::printf("per row: corvadb %.3f us, sqlite %.3f us\n", size.corvadb.seconds * 1e6 / size.rows,
                    size.sqlite.seconds * 1e6 / size.rows);
        bench::PrintRatio("ORDER BY, CPU time", size.sqlite.cpuSeconds, size.corvadb.cpuSeconds);
        std::printf("CPU per row: corvadb %.3f us, sqlite %.3f us\n", size.corvadb.cpuSeconds * 1e6 / size.rows,
                    size.sqlite.cpuSeconds * 1e6 / size.rows);
        std::printf("peak memory above the start: corvadb %.1f MB (%.2fx the data sorted), sqlite %.1f MB\n",
                    size.corvadb.peakGrowthMb, size.corvadb.peakGrowthMb / dataMb, size.sqlite.peakGrowthMb);
        const bool alike = size.corvadb.rows == size.sqlite.rows && size.corvadb.checksum == size.sqlite.checksum;
        std::printf("rows: corvadb %" PRId64 ", sqlite %" PRId64 "%s\n", size.corvadb.rows, size.sqlite.rows,
                    alike ? ", same order" : ", ORDER DIFFERS");
        same = same && alike;
    }
    const Size &first = g_sizes.front();
    const Size &last = g_sizes.back();
    if (&first != &last)
        std::printf("\ncorvadb time per row at %" PRId64 " rows over that at %" PRId64 ": %.2fx\n", last.rows,
                    first.rows,
                    (last.corvadb.seconds / last.rows) / (first.corvadb.seconds / first.rows));
    if (&first != &last)
        std::printf("corvadb CPU time per row at %" PRId64 " rows over that at %" PRId64 ": %.2fx\n", last.rows,
                    first.rows, (last.corvadb.cpuSeconds / last.rows) / (first.corvadb.cpuSeconds / first.rows));
    return same ? 0 : 1;
}
