// A single-table SELECT with a selective WHERE run as SQL text over a table of
// a million records of 100 bytes each: the engine's statement road (parse,
// nested-loop scan of the table file, WHERE per record, the kept rows into
// the result) beside SQLite's SELECT ... WHERE over the same rows in an
// in-memory database, stepping through every result row. Prints the
// milliseconds of both (wall clock and the thread's processor time, the
// steadier figure on a shared machine), their ratios, and checks that both
// kept the same rows.
//
// CORVADB_BENCH_RECORDS sets the number of records (default 1,000,000).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "bench_common.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <time.h>
#include <unistd.h>

#include "catalog/systable_rows.h"
#include "core/instance.h"
#include "core/statement.h"
#include "exec/modes.h"
#include "exec/query_result.h"
#include "exec/startup.h"
#include "security/database_home.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/table_create.h"

namespace {

namespace fs = std::filesystem;
using Clock = bench::Clock;

using bench::RecordCount;
using bench::Seconds;

// age = i % 90 and city = i % 8 meet on one record in 360.
const char kCorvadbSelect[] = "select name, age, salary from emp where age = 30 and city = 'copenhagen';";
const char kSqliteSelect[] = "SELECT name, age, salary FROM emp WHERE age = 30 AND city = 'copenhagen'";

const char *const kCities[] = {"amsterdam", "berlin", "copenhagen", "dublin",
                               "edinburgh", "florence", "geneva",    "helsinki"};

struct Row {
    char name[32];
    int age;
    double salary;
    const char *city;
    char note[40];
};

void MakeRow(int64_t i, Row *row)
{
    std::snprintf(row->name, sizeof row->name, "customer %07" PRId64, i + 1);
    row->age = static_cast<int>(i % 90);
    row->salary = static_cast<double>((i * 7919) % 100000) / 100.0;
    row->city = kCities[i % 8];
    std::snprintf(row->note, sizeof row->note, "note %" PRId64 " for the record", (i * 31) % 1000003);
}

struct Result {
    double seconds = 0;
    double cpuSeconds = 0;  // the thread's processor time: steadier than the wall clock on a busy machine
    int64_t rows = -1;
};

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

Result g_corvadb;
Result g_sqlite;

// NAME 30 + AGE 3 + SALARY 10 + CITY 20 + NOTE 37 = 100 bytes a record.
bool RunCorvadb(int64_t n, std::string *error)
{
    fs::path home = fs::temp_directory_path() / ("corvadb-bench-select-" + std::to_string(getpid()));
    fs::create_directories(home / "db");
    UserSlot *inst = CreateVelquorInstance();
    bool ok = inst != nullptr;
    VELQUOR_OBJECT *obj = nullptr;
    if (ok) {
        NoNetworkMode(inst);
        ok = StartVelquor(inst, home.string().c_str(), nullptr, nullptr) == inst;
        obj = ok ? NewVelquorObject(inst) : nullptr;
        ok = obj != nullptr && ExecStatement(obj, "login quorvane,tolvibe;") != 0 && GoToDatabaseDir(obj);
        if (!ok)
            *error = "corvadb did not start";
    }
    TABLEOBJECT *t = ok ? CreateTableNew(obj, "table/emp") : nullptr;
    ok = ok && t != nullptr && InsertFieldToNewTable(t, "NAME", 30, 'c', 0, 'n', 0, 0, 0) != nullptr &&
         InsertFieldToNewTable(t, "AGE", 3, 'n', 0, 'n', 0, 0, 0) != nullptr &&
         InsertFieldToNewTable(t, "SALARY", 10, 'n', 2, 'n', 0, 0, 0) != nullptr &&
         InsertFieldToNewTable(t, "CITY", 20, 'c', 0, 'n', 0, 0, 0) != nullptr &&
         InsertFieldToNewTable(t, "NOTE", 37, 'c', 0, 'n', 0, 0, 0) != nullptr && WriteAllFields(t, 1);
    Row row;
    char text[128];
    for (int64_t i = 0; ok && i < n; ++i) {
        MakeRow(i, &row);
        std::snprintf(text, sizeof text, "%-30s%3d%10.2f%-20s%-37s", row.name, row.age, row.salary, row.city,
                      row.note);
        ok = AddRecordNoTranslation(t, text) == 1;
    }
    if (t != nullptr)
        CloseDf(t);
    ok = ok && AddSysTableRow(obj, "table/emp");
    if (!ok && error->empty())
        *error = "corvadb table not made";
    if (ok) {
        Clock::time_point start = Clock::now();
        double cpu = ThreadCpuSeconds();
        ok = ExecStatement(obj, kCorvadbSelect) == 1 && obj->CurrentQuery != nullptr;
        g_corvadb.seconds = Seconds(start);
        g_corvadb.cpuSeconds = ThreadCpuSeconds() - cpu;
        g_corvadb.rows = ok ? obj->CurrentQuery->RowCount : -1;
        if (!ok)
            *error = std::string("corvadb refused the select: ") + obj->status_text;
    }
    if (obj != nullptr)
        FreeVelquorObject(obj);
    if (inst != nullptr)
        DeleteInstance(inst);
    fs::remove_all(home);
    return ok;
}

bool Exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool RunSqlite(int64_t n, std::string *error)
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *insert = nullptr;
    bool ok = sqlite3_open(":memory:", &db) == SQLITE_OK &&
              Exec(db, "CREATE TABLE emp(name TEXT, age INTEGER, salary REAL, city TEXT, note TEXT)") &&
              Exec(db, "BEGIN") &&
              sqlite3_prepare_v2(db, "INSERT INTO emp VALUES(?,?,?,?,?)", -1, &insert, nullptr) == SQLITE_OK;
    Row row;
    for (int64_t i = 0; ok && i < n; ++i) {
        MakeRow(i, &row);
        sqlite3_bind_text(insert, 1, row.name, -1, SQLITE_STATIC);
        sqlite3_bind_int(insert, 2, row.age);
        sqlite3_bind_double(insert, 3, row.salary);
        sqlite3_bind_text(insert, 4, row.city, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 5, row.note, -1, SQLITE_STATIC);
        ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
    }
    sqlite3_finalize(insert);
    ok = ok && Exec(db, "COMMIT");
    sqlite3_stmt *select = nullptr;
    if (ok) {
        // Prepared inside the timing: the engine parses its text inside too.
        Clock::time_point start = Clock::now();
        double cpu = ThreadCpuSeconds();
        ok = sqlite3_prepare_v2(db, kSqliteSelect, -1, &select, nullptr) == SQLITE_OK;
        int64_t rows = 0;
        int step = SQLITE_DONE;
        while (ok && (step = sqlite3_step(select)) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_text(select, 0));
            benchmark::DoNotOptimize(sqlite3_column_int(select, 1));
            benchmark::DoNotOptimize(sqlite3_column_double(select, 2));
            ++rows;
        }
        ok = ok && step == SQLITE_DONE;
        g_sqlite.seconds = Seconds(start);
        g_sqlite.cpuSeconds = ThreadCpuSeconds() - cpu;
        g_sqlite.rows = ok ? rows : -1;
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    if (!ok)
        *error = "sqlite failed";
    return ok;
}

bool g_corvadbDone = false;
bool g_sqliteDone = false;

void BM_CorvadbSelectWhere(benchmark::State &state)
{
    bench::RunTask(state, RunCorvadb, &g_corvadbDone);
}

void BM_SqliteSelectWhere(benchmark::State &state)
{
    bench::RunTask(state, RunSqlite, &g_sqliteDone);
}

// One run each: loading a million records dominates these timings, the
// SELECT alone is what main prints.
BENCHMARK(BM_CorvadbSelectWhere)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteSelectWhere)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    if (!bench::RunBenchmarks(&argc, argv))
        return 1;
    if (!g_corvadbDone || !g_sqliteDone)
        return 1;
    std::printf("\n%" PRId64 " records of 100 bytes: %s\n", RecordCount(), kCorvadbSelect);
    std::printf("%-10s %12s %12s %10s\n", "", "ms", "cpu ms", "rows");
    std::printf("%-10s %12.1f %12.1f %10" PRId64 "\n", "corvadb", g_corvadb.seconds * 1e3, g_corvadb.cpuSeconds * 1e3,
                g_corvadb.rows);
    std::printf("%-10s %12.1f %12.1f %10" PRId64 "\n", "sqlite", g_sqlite.seconds * 1e3, g_sqlite.cpuSeconds * 1e3,
                g_sqlite.rows);
    bench::PrintRatio("SELECT with a selective WHERE, wall clock", g_sqlite.seconds, g_corvadb.seconds);
    bench::PrintRatio("SELECT with a selective WHERE, thread cpu", g_sqlite.cpuSeconds, g_corvadb.cpuSeconds);
    if (g_corvadb.rows != g_sqlite.rows) {
        std::printf("the engines kept different numbers of rows\n");
        return 1;
    }
    return 0;
}
