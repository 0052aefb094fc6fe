// Building an index over 1,000,000 records keyed by a 12-character text:
// the engine's CREATE INDEX (gathering the entries from the table file,
// sorting them, writing leaves and directory levels) beside SQLite's CREATE
// INDEX over the same keys in a database file, in the same run: once plain,
// once ignoring case as the engine's index does. Prints the seconds of each
// and the ratios of the rates.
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
#include <string>

#include <unistd.h>

#include "catalog/systable_rows.h"
#include "core/instance.h"
#include "core/statement.h"
#include "exec/modes.h"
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

// Twelve letters of mixed case from record i, scattered over the key space
// (a multiplicative hash), with duplicates once the count nears 26^12 / n.
void MakeKey(int64_t i, char *key)
{
    uint64_t h = static_cast<uint64_t>(i + 1) * 0x9E3779B97F4A7C15ull;
    for (int c = 0; c < 12; ++c) {
        int letter = static_cast<int>((h >> 40) % 26);
        key[c] = static_cast<char>((h & 1) != 0 ? 'A' + letter : 'a' + letter);
        h = h * 6364136223846793005ull + 1442695040888963407ull;
    }
    key[12] = '\0';
}

double g_corvadb_seconds = 0;
double g_sqlite_seconds = 0;
double g_sqlite_nocase_seconds = 0;

bool RunCorvadb(int64_t n, std::string *error)
{
    fs::path home = fs::temp_directory_path() / ("corvadb-bench-index-" + std::to_string(getpid()));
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
    TABLEOBJECT *t = ok ? CreateTableNew(obj, "table/keys") : nullptr;
    ok = ok && t != nullptr && InsertFieldToNewTable(t, "K", 12, 'c', 0, 'n', 0, 0, 0) != nullptr &&
         WriteAllFields(t, 1);
    char key[13];
    for (int64_t i = 0; ok && i < n; ++i) {
        MakeKey(i, key);
        ok = AddRecordNoTranslation(t, key) == 1;
    }
    if (t != nullptr)
        CloseDf(t);
    ok = ok && AddSysTableRow(obj, "table/keys");
    if (!ok && error->empty())
        *error = "corvadb table not made";
    if (ok) {
        Clock::time_point start = Clock::now();
        ExecStatement(obj, "create index kk on keys (k);");
        g_corvadb_seconds = Seconds(start);
        // "<count> record(s) indexed."
        ok = std::strtoll(obj->status_text, nullptr, 10) == n && std::strstr(obj->status_text, "indexed") != nullptr;
        if (!ok)
            *error = std::string("corvadb refused the index: ") + obj->status_text;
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
    fs::path dir = fs::temp_directory_path() / ("corvadb-bench-index-sqlite-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string path = (dir / "bench.sqlite").string();
    sqlite3 *db = nullptr;
    sqlite3_stmt *insert = nullptr;
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK && Exec(db, "PRAGMA synchronous=OFF") &&
              Exec(db, "CREATE TABLE keys(k TEXT)") && Exec(db, "BEGIN") &&
              sqlite3_prepare_v2(db, "INSERT INTO keys VALUES(?)", -1, &insert, nullptr) == SQLITE_OK;
    char key[13];
    for (int64_t i = 0; ok && i < n; ++i) {
        MakeKey(i, key);
        sqlite3_bind_text(insert, 1, key, 12, SQLITE_STATIC);
        ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
    }
    sqlite3_finalize(insert);
    ok = ok && Exec(db, "COMMIT");
    if (ok) {
        Clock::time_point start = Clock::now();
        ok = Exec(db, "CREATE INDEX kk ON keys(k)");
        g_sqlite_seconds = Seconds(start);
        ok = ok && Exec(db, "DROP INDEX kk");
    }
    if (ok) {
        // The engine's index ignores case: this one does too.
        Clock::time_point start = Clock::now();
        ok = Exec(db, "CREATE INDEX kk ON keys(k COLLATE NOCASE)");
        g_sqlite_nocase_seconds = Seconds(start);
    }
    sqlite3_close(db);
    fs::remove_all(dir);
    if (!ok)
        *error = "sqlite failed";
    return ok;
}

bool g_corvadb_done = false;
bool g_sqlite_done = false;

void BM_CorvadbIndexBuild(benchmark::State &state)
{
    bench::RunTask(state, RunCorvadb, &g_corvadb_done);
}

void BM_SqliteIndexBuild(benchmark::State &state)
{
    bench::RunTask(state, RunSqlite, &g_sqlite_done);
}

// One run each: loading the records dominates these timings, the index
// build alone is what main prints.
BENCHMARK(BM_CorvadbIndexBuild)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteIndexBuild)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    if (!bench::RunBenchmarks(&argc, argv))
        return 1;
    if (!g_corvadb_done || !g_sqlite_done)
        return 1;
    std::printf("\nindex build over %" PRId64 " 12-character keys\n", RecordCount());
    std::printf("%-16s %12s\n", "", "s");
    std::printf("%-16s %12.3f\n", "corvadb", g_corvadb_seconds);
    std::printf("%-16s %12.3f\n", "sqlite", g_sqlite_seconds);
    std::printf("%-16s %12.3f\n", "sqlite nocase", g_sqlite_nocase_seconds);
    bench::PrintRatio("index build, sqlite", g_sqlite_seconds, g_corvadb_seconds);
    bench::PrintRatio("index build, sqlite nocase", g_sqlite_nocase_seconds, g_corvadb_seconds);
    return 0;
}
