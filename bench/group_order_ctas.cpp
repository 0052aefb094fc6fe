// GROUP BY, ORDER BY and CREATE TABLE AS SELECT over a table of a million
// records of 100 bytes each, run as SQL text per statement beside SQLite's
// same statements over the same rows in an in-memory database (stepping
// through every result row):
//   GROUP BY of 100 groups with COUNT, SUM, AVG, MIN and MAX;
//   ORDER BY on a column without an index, every column of every row kept;
//   CREATE TABLE ... AS SELECT of every row.
// For each it prints both times, the ratio (SQLite time / corvadb time) and,
// for the two queries, how far the process's resident memory rose above
// what it was before the statement (its peak, VmHWM, after resetting it)
// beside the bytes of the records the statement read.
//
// CORVADB_BENCH_RECORDS sets the number of records (default 1,000,000).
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

constexpr int kRecordBytes = 100;  // state byte and 99 bytes of fields

struct Statement {
    const char *what;
    const char *corvadb;
    const char *sqlite;
    bool query;  // rows to read (and memory to watch)
};

const Statement kStatements[] = {
    {"GROUP BY, 100 groups", "select grp, count(*), sum(amount), avg(amount), min(amount), max(amount) from t group by grp;",
     "SELECT grp, count(*), sum(amount), avg(amount), min(amount), max(amount) FROM t GROUP BY grp", true},
    {"ORDER BY a column without index", "select * from t order by amount;", "SELECT * FROM t ORDER BY amount", true},
    {"CREATE TABLE AS SELECT", "create table u as select * from t;", "CREATE TABLE u AS SELECT * FROM t", false},
};
constexpr int kCount = sizeof kStatements / sizeof kStatements[0];

struct Figures {
    double seconds = 0;
    int64_t rows = -1;
    double peakGrowthMb = 0;
};

Figures g_corvadb[kCount];
Figures g_sqlite[kCount];

const char *const kCities[] = {"amsterdam", "berlin", "copenhagen", "dublin",
                               "edinburgh", "florence", "geneva",    "helsinki"};

struct Row {
    int64_t id;
    char name[32];
    int grp;
    double amount;
    const char *city;
    char note[32];
};

void MakeRow(int64_t i, Row *row)
{
    row->id = i + 1;
    std::snprintf(row->name, sizeof row->name, "customer %07" PRId64, i + 1);
    row->grp = static_cast<int>((i * 37) % 100);
    row->amount = static_cast<double>((i * 7919) % 1000003) / 100.0;
    row->city = kCities[i % 8];
    std::snprintf(row->note, sizeof row->note, "note %" PRId64, (i * 31) % 1000003);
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

// ID 7 + NAME 30 + GRP 3 + AMOUNT 10 + CITY 20 + NOTE 29 = 99 bytes a record.
bool RunCorvadb(int64_t n, std::string *error)
{
    fs::path home = fs::temp_directory_path() / ("corvadb-bench-group-" + std::to_string(getpid()));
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
    TABLEOBJECT *t = ok ? CreateTableNew(obj, "table/t") : nullptr;
    ok = ok && t != nullptr && InsertFieldToNewTable(t, "ID", 7, 'n', 0, 'n', 0, 0, 0) != nullptr &&
         InsertFieldToNewTable(t, "NAME", 30, 'c', 0, 'n', 0, 0, 0) != nullptr &&
         InsertFieldToNewTable(t, "GRP", 3, 'n', 0, 'n', 0, 0, 0) != nullptr &&
         InsertFieldToNewTable(t, "AMOUNT", 10, 'n', 2, 'n', 0, 0, 0) != nullptr &&
         InsertFieldToNewTable(t, "CITY", 20, 'c', 0, 'n', 0, 0, 0) != nullptr &&
         InsertFieldToNewTable(t, "NOTE", 29, 'c', 0, 'n', 0, 0, 0) != nullptr && WriteAllFields(t, 1);
    Row row;
    char text[128];
    for (int64_t i = 0; ok && i < n; ++i) {
        MakeRow(i, &row);
        std::snprintf(text, sizeof text, "%7" PRId64 "%-30s%3d%10.2f%-20s%-29s", row.id, row.name, row.grp, row.amount,
                      row.city, row.note);
        ok = AddRecordNoTranslation(t, text) == 1;
    }
    if (t != nullptr)
        CloseDf(t);
    ok = ok && AddSysTableRow(obj, "table/t");
    if (!ok && error->empty())
        *error = "corvadb table not made";
    for (int s = 0; ok && s < kCount; ++s) {
        const Statement &statement = kStatements[s];
        PeakWatch watch;
        Clock::time_point start = Clock::now();
        int32_t type = ExecStatement(obj, statement.corvadb);
        g_corvadb[s].seconds = Seconds(start);
        g_corvadb[s].peakGrowthMb = watch.GrowthMb();
        ok = type != 0;
        if (ok && statement.query)
            g_corvadb[s].rows = obj->CurrentQuery != nullptr ? obj->CurrentQuery->RowCount : -1;
        if (!ok)
            *error = std::string("corvadb refused ") + statement.corvadb + ": " + obj->status_text;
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
              Exec(db, "CREATE TABLE t(id INTEGER, name TEXT, grp INTEGER, amount REAL, city TEXT, note TEXT)") &&
              Exec(db, "BEGIN") &&
              sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?,?)", -1, &insert, nullptr) == SQLITE_OK;
    Row row;
    for (int64_t i = 0; ok && i < n; ++i) {
        MakeRow(i, &row);
        sqlite3_bind_int64(insert, 1, row.id);
        sqlite3_bind_text(insert, 2, row.name, -1, SQLITE_STATIC);
        sqlite3_bind_int(insert, 3, row.grp);
        sqlite3_bind_double(insert, 4, row.amount);
        sqlite3_bind_text(insert, 5, row.city, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 6, row.note, -1, SQLITE_STATIC);
        ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
    }
    sqlite3_finalize(insert);
    ok = ok && Exec(db, "COMMIT");
    for (int s = 0; ok && s < kCount; ++s) {
        const Statement &statement = kStatements[s];
        PeakWatch watch;
        // Prepared inside the timing: the engine parses its text inside too.
        Clock::time_point start = Clock::now();
        sqlite3_stmt *stmt = nullptr;
        ok = sqlite3_prepare_v2(db, statement.sqlite, -1, &stmt, nullptr) == SQLITE_OK;
        int64_t rows = 0;
        int step = SQLITE_DONE;
        while (ok && (step = sqlite3_step(stmt)) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(stmt); ++c)
                benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
            ++rows;
        }
        ok = ok && step == SQLITE_DONE;
        sqlite3_finalize(stmt);
        g_sqlite[s].seconds = Seconds(start);
        g_sqlite[s].peakGrowthMb = watch.GrowthMb();
        g_sqlite[s].rows = statement.query ? rows : -1;
    }
    sqlite3_close(db);
    if (!ok)
        *error = "sqlite failed";
    return ok;
}

bool g_corvadbDone = false;
bool g_sqliteDone = false;

void BM_CorvadbGroupOrderCtas(benchmark::State &state)
{
    bench::RunTask(state, RunCorvadb, &g_corvadbDone);
}

void BM_SqliteGroupOrderCtas(benchmark::State &state)
{
    bench::RunTask(state, RunSqlite, &g_sqliteDone);
}

// One run each: loading the records dominates these timings, the statements
// alone are what main prints.
BENCHMARK(BM_CorvadbGroupOrderCtas)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteGroupOrderCtas)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    if (!bench::RunBenchmarks(&argc, argv))
        return 1;
    if (!g_corvadbDone || !g_sqliteDone)
        return 1;
    const double dataMb = static_cast<double>(RecordCount()) * kRecordBytes / (1024.0 * 1024.0);
    std::printf("\n%" PRId64 " records of %d bytes (%.1f MB read by each statement)\n", RecordCount(), kRecordBytes,
                dataMb);
    bool same = true;
    for (int s = 0; s < kCount; ++s) {
        const Statement &statement = kStatements[s];
        std::printf("\n%s\n", statement.corvadb);
        bench::PrintRatio(statement.what, g_sqlite[s].seconds, g_corvadb[s].seconds);
        if (statement.query) {
            std::printf("rows: corvadb %" PRId64 ", sqlite %" PRId64 "\n", g_corvadb[s].rows, g_sqlite[s].rows);
            std::printf("peak memory above the start: corvadb %.1f MB (%.2fx the data read), sqlite %.1f MB\n",
                        g_corvadb[s].peakGrowthMb, g_corvadb[s].peakGrowthMb / dataMb, g_sqlite[s].peakGrowthMb);
            same = same && g_corvadb[s].rows == g_sqlite[s].rows;
        }
    }
    if (!same) {
        std::printf("the engines returned different numbers of rows\n");
        return 1;
    }
    return 0;
}
