// Appending records of about 100 bytes to a new table and reading them all
// back in order, through the record store's own road (SetRecordField,
// AddCurrentRecord, ReadRecordFullBuffer), beside the same work in SQLite
// (one transaction, synchronous=OFF) in the same run. Prints records per
// second of both and their ratio.
//
// CORVADB_BENCH_RECORDS sets the number of records (default 1,000,000).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "bench_common.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "core/instance.h"
#include "exec/startup.h"
#include "core/statement.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/record_read.h"
#include "store/table_create.h"

namespace {

namespace fs = std::filesystem;
using Clock = bench::Clock;

using bench::RecordCount;
using bench::Seconds;

// One row's values as texts; both engines get the same ones.
struct Row {
    char id[16];
    char name[48];
    char city[32];
    char amount[16];
    char day[16];
};

const char *const kCities[] = {"Amsterdam", "Berlin", "Copenhagen", "Dublin", "Edinburgh", "Florence", "Geneva",
                               "Helsinki"};

void MakeRow(int64_t i, Row *row)
{
    // Row counts stay far below 2^31; int keeps every text inside its field.
    int n = static_cast<int>(i);
    std::snprintf(row->id, sizeof row->id, "%d", n + 1);
    std::snprintf(row->name, sizeof row->name, "customer number %07d of the benchmark", n + 1);
    std::snprintf(row->city, sizeof row->city, "%s", kCities[n % 8]);
    std::snprintf(row->amount, sizeof row->amount, "%d.%02d", static_cast<int>((i * 7919) % 100000), n % 100);
    std::snprintf(row->day, sizeof row->day, "2026%02d%02d", n % 12 + 1, n % 28 + 1);
}

// What a full pass must add up to: the sum of the ids.
int64_t ExpectedSum(int64_t n)
{
    return n * (n + 1) / 2;
}

struct Rates {
    double append = 0;
    double read = 0;
    bool done = false;
};

Rates g_corvadb;
Rates g_sqlite;

fs::path WorkDir()
{
    fs::path dir = fs::temp_directory_path() / ("corvadb-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}

bool RunCorvadb(int64_t n, Rates *rates, std::string *error)
{
    fs::path dir = WorkDir();
    std::string path = (dir / "bench.dbf").string();
    UserSlot *inst = CreateVelquorInstance();
    VELQUOR_OBJECT *obj = inst != nullptr ? NewVelquorObject(inst) : nullptr;
    if (obj == nullptr) {
        *error = "no engine instance";
        return false;
    }
    bool ok = true;
    Row row;

    Clock::time_point start = Clock::now();
    TABLEOBJECT *table = CreateTableNew(obj, path.c_str());
    ok = table != nullptr && InsertFieldDefinition(table, "ID", 10, 'N', 0, 0, 0, 0, 0) != nullptr &&
         InsertFieldDefinition(table, "NAME", 40, 'C', 0, 0, 0, 0, 0) != nullptr &&
         InsertFieldDefinition(table, "CITY", 30, 'C', 0, 0, 0, 0, 0) != nullptr &&
         InsertFieldDefinition(table, "AMOUNT", 12, 'N', 2, 0, 0, 0, 0) != nullptr &&
         InsertFieldDefinition(table, "DAY", 8, 'D', 0, 0, 0, 0, 0) != nullptr && UpdateField(table);
    for (int64_t i = 0; ok && i < n; ++i) {
        MakeRow(i, &row);
        recordinfo *list = table->records;
        ok = SetRecordField(list, "ID", row.id) == 1 && SetRecordField(list, "NAME", row.name) == 1 &&
             SetRecordField(list, "CITY", row.city) == 1 && SetRecordField(list, "AMOUNT", row.amount) == 1 &&
             SetRecordField(list, "DAY", row.day) == 1 && AddCurrentRecord(table) == 1;
    }
    ok = table != nullptr && CloseDf(table) && ok;
    double append_seconds = Seconds(start);
    if (!ok)
        *error = "corvadb append failed";

    int64_t sum = 0;
    start = Clock::now();
    table = ok ? OpenDf(obj, path.c_str()) : nullptr;
    int64_t count = table != nullptr ? GetRecordCount(table) : 0;
    for (int64_t i = 1; table != nullptr && i <= count; ++i) {
        recordinfo *list = ReadRecordFullBuffer(table, i);
        if (list == nullptr) {
            ok = false;
            break;
        }
        // Every value is touched: the ids are summed, the other texts read.
        sum += std::strtoll(list->value, nullptr, 10);
        for (recordinfo *r = list->next; r != nullptr; r = r->next)
            benchmark::DoNotOptimize(r->value[0]);
    }
    if (table != nullptr)
        CloseDf(table);
    double read_seconds = Seconds(start);
    if (ok && (count != n || sum != ExpectedSum(n))) {
        ok = false;
        *error = "corvadb read back " + std::to_string(count) + " records";
    }
    DeleteInstance(inst);
    fs::remove_all(dir);
    rates->append = n / append_seconds;
    rates->read = n / read_seconds;
    rates->done = ok;
    return ok;
}

bool Exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool RunSqlite(int64_t n, Rates *rates, std::string *error)
{
    fs::path dir = WorkDir();
    std::string path = (dir / "bench.sqlite").string();
    Row row;
    bool ok = true;

    Clock::time_point start = Clock::now();
    sqlite3 *db = nullptr;
    sqlite3_stmt *insert = nullptr;
    ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK && Exec(db, "PRAGMA synchronous=OFF") &&
         Exec(db, "CREATE TABLE bench(id INTEGER, name TEXT, city TEXT, amount NUMERIC, day TEXT)") &&
         Exec(db, "BEGIN") &&
         sqlite3_prepare_v2(db, "INSERT INTO bench VALUES(?,?,?,?,?)", -1, &insert, nullptr) == SQLITE_OK;
    for (int64_t i = 0; ok && i < n; ++i) {
        MakeRow(i, &row);
        sqlite3_bind_text(insert, 1, row.id, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, row.name, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, row.city, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, row.amount, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 5, row.day, -1, SQLITE_STATIC);
        ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
    }
    sqlite3_finalize(insert);
    ok = ok && Exec(db, "COMMIT");
    sqlite3_close(db);
    double append_seconds = Seconds(start);
    if (!ok)
        *error = "sqlite append failed";

    int64_t sum = 0;
    int64_t count = 0;
    start = Clock::now();
    sqlite3_stmt *select = nullptr;
    db = nullptr;
    if (ok && sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT id, name, city, amount, day FROM bench ORDER BY rowid", -1, &select,
                           nullptr) == SQLITE_OK) {
        while (sqlite3_step(select) == SQLITE_ROW) {
            sum += sqlite3_column_int64(select, 0);
            for (int c = 1; c < 5; ++c)
                benchmark::DoNotOptimize(sqlite3_column_text(select, c));
            ++count;
        }
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    double read_seconds = Seconds(start);
    if (ok && (count != n || sum != ExpectedSum(n))) {
        ok = false;
        *error = "sqlite read back " + std::to_string(count) + " records";
    }
    fs::remove_all(dir);
    rates->append = n / append_seconds;
    rates->read = n / read_seconds;
    rates->done = ok;
    return ok;
}

void Report(benchmark::State &state, const Rates &rates, bool ok, const std::string &error)
{
    if (!ok) {
        state.SkipWithError(error.c_str());
        return;
    }
    state.counters["append_records_per_s"] = rates.append;
    state.counters["read_records_per_s"] = rates.read;
}

void BM_CorvadbAppendRead(benchmark::State &state)
{
    int64_t n = RecordCount();
    for (auto _ : state) {
        std::string error;
        bool ok = RunCorvadb(n, &g_corvadb, &error);
        Report(state, g_corvadb, ok, error);
    }
}

void BM_SqliteAppendRead(benchmark::State &state)
{
    int64_t n = RecordCount();
    for (auto _ : state) {
        std::string error;
        bool ok = RunSqlite(n, &g_sqlite, &error);
        Report(state, g_sqlite, ok, error);
    }
}

// Each run is one pass over a million records: repeating it says nothing more.
BENCHMARK(BM_CorvadbAppendRead)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteAppendRead)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    int64_t n = RecordCount();
    std::printf("\n%" PRId64 " records of 101 bytes\n", n);
    std::printf("%-8s %18s %18s %10s\n", "", "corvadb rec/s", "sqlite rec/s", "ratio");
    auto line = [](const char *what, double corvadb, double sqlite) {
        if (g_corvadb.done && g_sqlite.done)
            std::printf("%-8s %18.0f %18.0f %10.3f\n", what, corvadb, sqlite, corvadb / sqlite);
    };
    line("append", g_corvadb.append, g_sqlite.append);
    line("read", g_corvadb.read, g_sqlite.read);
    return g_corvadb.done || g_sqlite.done ? 0 : 1;
}
