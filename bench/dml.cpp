// Data-changing statements through the C API: N single-row INSERT statements
// into a table with a primary key, then COMMIT; an UPDATE and a DELETE with a
// WHERE over the N rows, each followed by COMMIT. Beside them SQLite runs the
// same statement texts (each INSERT prepared from its text, as the engine
// parses it) inside one transaction on a database file. Prints the
// milliseconds of each step for both, their ratios, and checks that both
// engines changed the same numbers of rows.
//
// CORVADB_BENCH_RECORDS sets N (default here 100,000).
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

#include "corvadb.h"

namespace {

namespace fs = std::filesystem;
using Clock = bench::Clock;
using bench::Seconds;

int64_t Rows()
{
    return std::getenv("CORVADB_BENCH_RECORDS") != nullptr ? bench::RecordCount() : 100000;
}

std::string InsertText(int64_t i)
{
    char text[160];
    std::snprintf(text, sizeof text, "insert into emp values (%" PRId64 ", 'customer %07" PRId64 "', %d, %d.%02d);",
                  i + 1, i + 1, static_cast<int>(i % 90), static_cast<int>((i * 7919) % 100000),
                  static_cast<int>(i % 100));
    return text;
}

const char kCreate[] = "create table emp (id long primary key, name char(30), age number(3), salary number(10,2));";
const char kUpdate[] = "update emp set salary = salary + 1 where age = 30;";
const char kDelete[] = "delete from emp where age > 60;";

struct Steps {
    double insert = 0, update = 0, remove = 0;
    int64_t updated = -1, deleted = -1;
};

Steps g_corvadb;
Steps g_sqlite;

// The count at the front of "%ld records updated." / "... deleted.".
int64_t StatusCount(VELQUOR_OBJECT *obj)
{
    return std::strtoll(ZORQ_Status(obj), nullptr, 10);
}

bool RunCorvadb(int64_t n, std::string *error)
{
    fs::path home = fs::temp_directory_path() / ("corvadb-bench-dml-" + std::to_string(getpid()));
    fs::create_directories(home / "db");
    UserSlot *inst = ZORQ_CreateVelquorInstance();
    VELQUOR_OBJECT *obj = nullptr;
    if (inst != nullptr)
        ZORQ_NoNetworkMode(inst);
    bool ok = inst != nullptr && ZORQ_StartVelquor(inst, home.string().c_str(), "", "") == inst;
    obj = ok ? ZORQ_NewObject(inst) : nullptr;
    ok = obj != nullptr && ZORQ_Exec(obj, "login quorvane,tolvibe;") != 0 && ZORQ_Exec(obj, kCreate) != 0;
    if (!ok)
        *error = "corvadb did not start";
    Clock::time_point start = Clock::now();
    for (int64_t i = 0; ok && i < n; ++i) {
        ok = ZORQ_Exec(obj, InsertText(i).c_str()) != 0;
        if (!ok)
            *error = std::string("corvadb refused an insert: ") + ZORQ_Status(obj);
    }
    ok = ok && ZORQ_Exec(obj, "commit;") != 0;
    g_corvadb.insert = Seconds(start);
    if (ok) {
        start = Clock::now();
        ok = ZORQ_Exec(obj, kUpdate) != 0;
        g_corvadb.updated = ok ? StatusCount(obj) : -1;
        ok = ok && ZORQ_Exec(obj, "commit;") != 0;
        g_corvadb.update = Seconds(start);
    }
    if (ok) {
        start = Clock::now();
        ok = ZORQ_Exec(obj, kDelete) != 0;
        g_corvadb.deleted = ok ? StatusCount(obj) : -1;
        ok = ok && ZORQ_Exec(obj, "commit;") != 0;
        g_corvadb.remove = Seconds(start);
    }
    if (!ok && error->empty())
        *error = std::string("corvadb failed: ") + (obj != nullptr ? ZORQ_Status(obj) : "");
    if (obj != nullptr)
        ZORQ_FreeObject(obj);
    if (inst != nullptr)
        ZORQ_DeleteInstance(inst);
    fs::remove_all(home);
    return ok;
}

bool Exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool RunSqlite(int64_t n, std::string *error)
{
    fs::path file = fs::temp_directory_path() / ("corvadb-bench-dml-" + std::to_string(getpid()) + ".sqlite");
    fs::remove(file);
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(file.string().c_str(), &db) == SQLITE_OK &&
              Exec(db, "CREATE TABLE emp(id INTEGER PRIMARY KEY, name TEXT, age INTEGER, salary REAL)");
    Clock::time_point start = Clock::now();
    ok = ok && Exec(db, "BEGIN");
    for (int64_t i = 0; ok && i < n; ++i) {
        std::string text = InsertText(i);
        text.pop_back();  // the engine's statements end with ';'
        ok = Exec(db, text.c_str());
    }
    ok = ok && Exec(db, "COMMIT");
    g_sqlite.insert = Seconds(start);
    if (ok) {
        start = Clock::now();
        ok = Exec(db, "BEGIN") && Exec(db, "UPDATE emp SET salary = salary + 1 WHERE age = 30");
        g_sqlite.updated = ok ? sqlite3_changes(db) : -1;
        ok = ok && Exec(db, "COMMIT");
        g_sqlite.update = Seconds(start);
    }
    if (ok) {
        start = Clock::now();
        ok = Exec(db, "BEGIN") && Exec(db, "DELETE FROM emp WHERE age > 60");
        g_sqlite.deleted = ok ? sqlite3_changes(db) : -1;
        ok = ok && Exec(db, "COMMIT");
        g_sqlite.remove = Seconds(start);
    }
    sqlite3_close(db);
    fs::remove(file);
    if (!ok)
        *error = "sqlite failed";
    return ok;
}

bool g_corvadbDone = false;
bool g_sqliteDone = false;

void RunTask(benchmark::State &state, bool (*run)(int64_t, std::string *), bool *done)
{
    for (auto _ : state) {
        std::string error;
        *done = run(Rows(), &error);
        if (!*done)
            state.SkipWithError(error.c_str());
    }
}

void BM_CorvadbDml(benchmark::State &state) { RunTask(state, RunCorvadb, &g_corvadbDone); }
void BM_SqliteDml(benchmark::State &state) { RunTask(state, RunSqlite, &g_sqliteDone); }

BENCHMARK(BM_CorvadbDml)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteDml)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();


}  // namespace

int main(int argc, char **argv)
{
    if (!bench::RunBenchmarks(&argc, argv))
        return 1;
    if (!g_corvadbDone || !g_sqliteDone)
        return 1;
    std::printf("\n%" PRId64 " rows\n", Rows());
    bench::PrintRatio("single-row INSERTs, then COMMIT", g_sqlite.insert, g_corvadb.insert);
    bench::PrintRatio(kUpdate, g_sqlite.update, g_corvadb.update);
    bench::PrintRatio(kDelete, g_sqlite.remove, g_corvadb.remove);
    if (g_corvadb.updated != g_sqlite.updated || g_corvadb.deleted != g_sqlite.deleted) {
        std::printf("the engines changed different numbers of rows: %" PRId64 "/%" PRId64 " updated, %" PRId64
                    "/%" PRId64 " deleted\n",
                    g_corvadb.updated, g_sqlite.updated, g_corvadb.deleted, g_sqlite.deleted);
        return 1;
    }
    return 0;
}
