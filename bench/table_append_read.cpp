// The record store beside SQLite, like with like, in one run:
//   append per record   each record in the file (for every other process) when
//                       the call returns: AddCurrentRecord alone, against
//                       SQLite autocommit in WAL mode (synchronous=NORMAL: no
//                       sync per commit, as the engine syncs none either);
//   append a batch      LockTableWrite ... AddCurrentRecord ... UnlockTableWrite,
//                       against one SQLite transaction;
//   read in order       every record of the batch table, every field touched,
//                       against a SELECT read with SQLite's native column
//                       accessors (integer, text, real).
// Records of about 100 bytes; the fields are set through field nodes found
// once, not by name per value. Prints records per second of both and their
// ratio (engine / SQLite).
//
// CORVADB_BENCH_RECORDS sets the batch and read count (default 1,000,000); the
// per-record rows use a tenth of it.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "bench_common.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <unistd.h>

#include "core/instance.h"
#include "core/statement.h"
#include "exec/startup.h"
#include "store/field_list.h"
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

int64_t PerRecordCount()
{
    int64_t n = RecordCount() / 10;
    return n < 1000 ? 1000 : n;
}

// One row's values; both engines get the same ones (the engine as texts,
// SQLite in its native types).
struct Row {
    int64_t id;
    double amount;
    char id_text[16];
    char name[48];
    char city[32];
    char amount_text[16];
    char day[16];
};

const char *const kCities[] = {"Amsterdam", "Berlin", "Copenhagen", "Dublin", "Edinburgh", "Florence", "Geneva",
                               "Helsinki"};

void MakeRow(int64_t i, Row *row)
{
    // Row counts stay far below 2^31; int keeps every text inside its field.
    int n = static_cast<int>(i);
    int whole = static_cast<int>((i * 7919) % 100000);
    row->id = i + 1;
    row->amount = whole + (n % 100) / 100.0;
    std::snprintf(row->id_text, sizeof row->id_text, "%d", n + 1);
    std::snprintf(row->name, sizeof row->name, "customer number %07d of the benchmark", n + 1);
    std::snprintf(row->city, sizeof row->city, "%s", kCities[n % 8]);
    std::snprintf(row->amount_text, sizeof row->amount_text, "%d.%02d", whole, n % 100);
    std::snprintf(row->day, sizeof row->day, "2026%02d%02d", n % 12 + 1, n % 28 + 1);
}

// What a full pass must add up to: the sum of the ids.
int64_t ExpectedSum(int64_t n)
{
    return n * (n + 1) / 2;
}

struct Rates {
    double single = 0;  // per-record appends
    double batch = 0;
    double read = 0;
};

Rates g_corvadb;
Rates g_sqlite;
bool g_corvadb_done = false;
bool g_sqlite_done = false;

fs::path WorkDir()
{
    fs::path dir = fs::temp_directory_path() / ("corvadb-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}

// ---------------------------------------------------------------------------
// The engine

struct EngineTable {
    TABLEOBJECT *table = nullptr;
    recordinfo *nodes[5] = {};
};

bool CreateEngineTable(VELQUOR_OBJECT *obj, const std::string &path, EngineTable *out)
{
    TABLEOBJECT *table = CreateTableNew(obj, path.c_str());
    bool ok = table != nullptr && InsertFieldDefinition(table, "ID", 10, 'N', 0, 0, 0, 0, 0) != nullptr &&
              InsertFieldDefinition(table, "NAME", 40, 'C', 0, 0, 0, 0, 0) != nullptr &&
              InsertFieldDefinition(table, "CITY", 30, 'C', 0, 0, 0, 0, 0) != nullptr &&
              InsertFieldDefinition(table, "AMOUNT", 12, 'N', 2, 0, 0, 0, 0) != nullptr &&
              InsertFieldDefinition(table, "DAY", 8, 'D', 0, 0, 0, 0, 0) != nullptr && UpdateField(table);
    if (!ok)
        return false;
    const char *names[5] = {"ID", "NAME", "CITY", "AMOUNT", "DAY"};
    for (int f = 0; f < 5; ++f) {
        out->nodes[f] = findfield(table->records, names[f]);
        if (out->nodes[f] == nullptr)
            return false;
    }
    out->table = table;
    return true;
}

bool AppendEngineRow(const EngineTable &t, int64_t i)
{
    Row row;
    MakeRow(i, &row);
    return SetRecordNodeValue(t.nodes[0], row.id_text) == 1 && SetRecordNodeValue(t.nodes[1], row.name) == 1 &&
           SetRecordNodeValue(t.nodes[2], row.city) == 1 && SetRecordNodeValue(t.nodes[3], row.amount_text) == 1 &&
           SetRecordNodeValue(t.nodes[4], row.day) == 1 && AddCurrentRecord(t.table) == 1;
}

bool RunCorvadb(int64_t n, std::string *error)
{
    fs::path dir = WorkDir();
    UserSlot *inst = CreateVelquorInstance();
    VELQUOR_OBJECT *obj = inst != nullptr ? NewVelquorObject(inst) : nullptr;
    if (obj == nullptr) {
        *error = "no engine instance";
        return false;
    }
    bool ok = true;

    // Per record: each append is in the file when the call returns.
    int64_t single = PerRecordCount();
    EngineTable t;
    Clock::time_point start = Clock::now();
    ok = CreateEngineTable(obj, (dir / "single.dbf").string(), &t);
    for (int64_t i = 0; ok && i < single; ++i)
        ok = AppendEngineRow(t, i);
    ok = t.table != nullptr && CloseDf(t.table) && ok;
    g_corvadb.single = single / Seconds(start);

    // A batch: the file held across the appends.
    std::string path = (dir / "batch.dbf").string();
    start = Clock::now();
    ok = ok && CreateEngineTable(obj, path, &t) && LockTableWrite(t.table);
    for (int64_t i = 0; ok && i < n; ++i)
        ok = AppendEngineRow(t, i);
    ok = ok && UnlockTableWrite(t.table) && CloseDf(t.table);
    g_corvadb.batch = n / Seconds(start);
    if (!ok)
        *error = "corvadb append failed";

    int64_t sum = 0;
    start = Clock::now();
    TABLEOBJECT *table = ok ? OpenDf(obj, path.c_str()) : nullptr;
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
    g_corvadb.read = n / Seconds(start);
    if (ok && (count != n || sum != ExpectedSum(n))) {
        ok = false;
        *error = "corvadb read back " + std::to_string(count) + " records";
    }
    DeleteInstance(inst);
    fs::remove_all(dir);
    return ok;
}

// ---------------------------------------------------------------------------
// SQLite

bool Exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A new database in WAL mode without a sync per commit, its table made and
// its insert prepared.
sqlite3 *OpenSqlite(const std::string &path, sqlite3_stmt **insert)
{
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK && Exec(db, "PRAGMA journal_mode=WAL") &&
              Exec(db, "PRAGMA synchronous=NORMAL") &&
              Exec(db, "CREATE TABLE bench(id INTEGER, name TEXT, city TEXT, amount REAL, day TEXT)") &&
              sqlite3_prepare_v2(db, "INSERT INTO bench VALUES(?,?,?,?,?)", -1, insert, nullptr) == SQLITE_OK;
    if (!ok) {
        sqlite3_finalize(*insert);
        *insert = nullptr;
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

bool InsertSqliteRow(sqlite3_stmt *insert, int64_t i)
{
    Row row;
    MakeRow(i, &row);
    sqlite3_bind_int64(insert, 1, row.id);
    sqlite3_bind_text(insert, 2, row.name, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, row.city, -1, SQLITE_STATIC);
    sqlite3_bind_double(insert, 4, row.amount);
    sqlite3_bind_text(insert, 5, row.day, -1, SQLITE_STATIC);
    return sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
}

bool RunSqlite(int64_t n, std::string *error)
{
    fs::path dir = WorkDir();
    bool ok = true;

    int64_t single = PerRecordCount();
    sqlite3_stmt *insert = nullptr;
    Clock::time_point start = Clock::now();
    sqlite3 *db = OpenSqlite((dir / "single.sqlite").string(), &insert);
    ok = db != nullptr;
    for (int64_t i = 0; ok && i < single; ++i)
        ok = InsertSqliteRow(insert, i);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    g_sqlite.single = single / Seconds(start);

    std::string path = (dir / "batch.sqlite").string();
    start = Clock::now();
    db = ok ? OpenSqlite(path, &insert) : nullptr;
    ok = db != nullptr && Exec(db, "BEGIN");
    for (int64_t i = 0; ok && i < n; ++i)
        ok = InsertSqliteRow(insert, i);
    sqlite3_finalize(insert);
    ok = ok && Exec(db, "COMMIT");
    sqlite3_close(db);
    g_sqlite.batch = n / Seconds(start);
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
            benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
            benchmark::DoNotOptimize(sqlite3_column_text(select, 2));
            benchmark::DoNotOptimize(sqlite3_column_double(select, 3));
            benchmark::DoNotOptimize(sqlite3_column_text(select, 4));
            ++count;
        }
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    g_sqlite.read = n / Seconds(start);
    if (ok && (count != n || sum != ExpectedSum(n))) {
        ok = false;
        *error = "sqlite read back " + std::to_string(count) + " records";
    }
    fs::remove_all(dir);
    return ok;
}

void BM_CorvadbAppendRead(benchmark::State &state)
{
    bench::RunTask(state, RunCorvadb, &g_corvadb_done);
}

void BM_SqliteAppendRead(benchmark::State &state)
{
    bench::RunTask(state, RunSqlite, &g_sqlite_done);
}

// Each run is one pass over a million records: repeating it says nothing more.
BENCHMARK(BM_CorvadbAppendRead)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteAppendRead)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (!bench::RunBenchmarks(&argc, argv))
        return 1;
    int64_t n = RecordCount();
    std::printf("\n%" PRId64 " records of 101 bytes (per record: %" PRId64 ")\n", n, PerRecordCount());
    std::printf("%-22s %14s %14s  %s\n", "", "corvadb rec/s", "sqlite rec/s", "sqlite peer");
    auto line = [](const char *what, double corvadb, double sqlite, const char *peer) {
        if (!g_corvadb_done || !g_sqlite_done)
            return;
        std::printf("%-22s %14.0f %14.0f  %s\n", what, corvadb, sqlite, peer);
        // Time per record is the inverse of the rate.
        bench::PrintRatio(what, sqlite > 0 ? 1 / sqlite : 0.0, corvadb > 0 ? 1 / corvadb : 0.0);
    };
    line("append per record", g_corvadb.single, g_sqlite.single, "WAL autocommit");
    line("append a batch", g_corvadb.batch, g_sqlite.batch, "one transaction");
    line("read in order", g_corvadb.read, g_sqlite.read, "native column accessors");
    return g_corvadb_done && g_sqlite_done ? 0 : 1;
}
