// Seeks and key insertion on an index over 12-character keys, beside the same
// work in SQLite (an indexed TEXT column) in the same run:
// - 100,000 random key seeks: the record number alone (engine) against a
//   SELECT of the rowid (SQLite), and seek + record read against a SELECT of
//   the whole row (the engine's indexed fetch: seek, then the record);
// - records inserted with their key kept current in the one index, into the
//   table of CORVADB_BENCH_RECORDS records (default 1,000,000): 10,000 each
//   on its own (engine: every record's key work written at once; SQLite:
//   autocommit, WAL, synchronous=OFF), then 100,000 in one batch (engine:
//   LockTableWrite ... UnlockTableWrite; SQLite: one
//   transaction);
// - the growth of the index file through those inserts (SQLite: of the
//   database, table and index);
// - the memory an open index holds after the seeks (engine: its held pages;
//   SQLite: the library's memory in use).
// The tables are made before the timed parts and not timed.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "bench_common.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/instance.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "exec/startup.h"
#include "index/index_build.h"
#include "index/index_object.h"
#include "index/indexed_fetch.h"
#include "index/key_search.h"
#include "index/key_upkeep.h"
#include "index/navigation.h"
#include "index/page_cache.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/record_read.h"
#include "store/table_create.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::RecordCount;
using bench::Seconds;

constexpr int64_t kSeeks = 100000;
constexpr int64_t kInserts = 100000;

// Key i: 12 lower-case letters drawn from i alone, so both engines get the
// same keys; keys of the inserted records come after those of the table.
std::string KeyOf(int64_t i)
{
    // Two rounds of a 64-bit mix give 12 letters (26^12 < 2^57 per round pair).
    uint64_t x = static_cast<uint64_t>(i) + 0x9E3779B97F4A7C15ULL;
    std::string key(12, 'a');
    for (int round = 0; round < 2; ++round) {
        x += 0x9E3779B97F4A7C15ULL;
        uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        for (int k = 0; k < 6; ++k) {
            key[static_cast<size_t>(round * 6 + k)] = static_cast<char>('a' + z % 26);
            z /= 26;
        }
    }
    return key;
}

std::string PadOf(int64_t i)
{
    char text[48];
    std::snprintf(text, sizeof text, "payload of record %09" PRId64, i + 1);
    return text;
}

// The records the seeks ask for, the same for both.
std::vector<int64_t> SeekOrder(int64_t n)
{
    std::mt19937_64 random(42);
    std::vector<int64_t> order(static_cast<size_t>(kSeeks));
    for (int64_t &i : order)
        i = static_cast<int64_t>(random() % static_cast<uint64_t>(n));
    return order;
}

struct Figures {
    double seek = 0;          // per second
    double seek_record = 0;
    double insert = 0;             // one batch (SQLite: one transaction)
    double insert_autocommit = 0;  // each on its own
    double growth_mb = 0;
    double memory_mb = 0;
    bool done = false;
};

Figures g_corvadb;
Figures g_sqlite;

fs::path WorkDir(const char *what)
{
    fs::path dir = fs::temp_directory_path() / ("corvadb-bench-" + std::string(what) + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}

bool AppendRecords(TABLEOBJECT *table, int64_t from, int64_t to)
{
    for (int64_t i = from; i < to; ++i) {
        std::string id = std::to_string(i + 1);
        std::string key = KeyOf(i);
        std::string pad = PadOf(i);
        recordinfo *list = table->records;
        if (SetRecordField(list, "ID", id.c_str()) != 1 || SetRecordField(list, "KEY", key.c_str()) != 1 ||
            SetRecordField(list, "PAD", pad.c_str()) != 1 || AddCurrentRecord(table) != 1)
            return false;
    }
    return true;
}

bool RunCorvadb(int64_t n, Figures *f, std::string *error)
{
    fs::path dir = WorkDir("ix");
    std::string path = (dir / "keys.dbf").string();
    std::string index_path = (dir / "keys.ndx").string();
    UserSlot *inst = CreateVelquorInstance();
    VELQUOR_OBJECT *obj = inst != nullptr ? NewVelquorObject(inst) : nullptr;
    if (obj == nullptr) {
        *error = "no engine instance";
        return false;
    }
    // The bulk build sorts in the session user's dump directory.
    CwdChangeDir(dir.string().c_str());
    CopyText(obj->user_name, sizeof obj->user_name, "bench");
    fs::create_directories(dir / "user" / "bench" / "dump");
    TABLEOBJECT *table = CreateTableNew(obj, path.c_str());
    bool ok = table != nullptr && InsertFieldDefinition(table, "ID", 10, 'N', 0, 0, 0, 0, 0) != nullptr &&
              InsertFieldDefinition(table, "KEY", 12, 'C', 0, 0, 0, 0, 0) != nullptr &&
              InsertFieldDefinition(table, "PAD", 40, 'C', 0, 0, 0, 0, 0) != nullptr && UpdateField(table) &&
              AppendRecords(table, 0, n);
    if (table != nullptr)
        CloseDf(table);
    table = ok ? OpenDf(obj, path.c_str()) : nullptr;
    ok = table != nullptr && SelectKeyField(table->fields, "KEY") != 0;
    KEYINFO *keys = ok ? CreateKeyList(table->fields) : nullptr;
    ok = ok && CreateIndex(table, &keys, 1, n, index_path.c_str(), nullptr, 1, 0, nullptr, 0) == n;
    INDEXOBJECT *index = ok ? OpenIndex(table, index_path.c_str()) : nullptr;
    if (index == nullptr) {
        *error = "corvadb table or index not made";
        ok = false;
    }

    int64_t before = ok ? static_cast<int64_t>(fs::file_size(index_path)) : 0;
    std::vector<int64_t> order = SeekOrder(n);
    int64_t misses = 0;
    Clock::time_point start = Clock::now();
    for (int64_t i = 0; ok && i < kSeeks; ++i) {
        std::string key = KeyOf(order[static_cast<size_t>(i)]);
        if (!RewindIndex(table, index) || SeekKeyEqual(index, key.c_str()) == 0)
            ++misses;
    }
    f->seek = kSeeks / Seconds(start);
    start = Clock::now();
    for (int64_t i = 0; ok && i < kSeeks; ++i) {
        std::string key = KeyOf(order[static_cast<size_t>(i)]);
        // The indexed fetch: the seek, then the record read without the
        // read-ahead window.
        recordinfo *list = RewindIndex(table, index) ? FetchKeyEqual(table, index, key.c_str()) : nullptr;
        if (list == nullptr)
            ++misses;
        else
            benchmark::DoNotOptimize(list->next->value[0]);
    }
    f->seek_record = kSeeks / Seconds(start);
    if (ok && misses != 0) {
        ok = false;
        *error = "corvadb seeks missed " + std::to_string(misses) + " keys";
    }
    if (ok)
        f->memory_mb = (HeldIndexPages(index) * double(kIndexPageSize) + sizeof(INDEXOBJECT) + sizeof(PAGECACHE)) /
                       (1024.0 * 1024.0);

    // Each record's key work on its own, then a batch whose index pages are
    // written once at its end.
    const int64_t single = kInserts / 10;
    start = Clock::now();
    ok = ok && AppendRecords(table, n, n + single);
    f->insert_autocommit = single / Seconds(start);
    start = Clock::now();
    ok = ok && LockTableWrite(table);
    ok = ok && AppendRecords(table, n + single, n + single + kInserts);
    ok = UnlockTableWrite(table) && ok;
    f->insert = kInserts / Seconds(start);
    if (table != nullptr)
        CloseDf(table);
    if (ok)
        f->growth_mb = (static_cast<double>(fs::file_size(index_path)) - before) / (1024.0 * 1024.0);
    else if (error->empty())
        *error = "corvadb inserts failed";
    DeleteInstance(inst);
    fs::remove_all(dir);
    f->done = ok;
    return ok;
}

bool Exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool Insert(sqlite3_stmt *insert, int64_t i)
{
    std::string key = KeyOf(i);
    std::string pad = PadOf(i);
    sqlite3_bind_int64(insert, 1, i + 1);
    sqlite3_bind_text(insert, 2, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, pad.c_str(), -1, SQLITE_TRANSIENT);
    return sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
}

bool RunSqlite(int64_t n, Figures *f, std::string *error)
{
    fs::path dir = WorkDir("ixsq");
    std::string path = (dir / "keys.sqlite").string();
    sqlite3 *db = nullptr;
    sqlite3_stmt *insert = nullptr;
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK && Exec(db, "PRAGMA synchronous=OFF") &&
              Exec(db, "CREATE TABLE keys(id INTEGER, key TEXT, pad TEXT)") && Exec(db, "BEGIN") &&
              sqlite3_prepare_v2(db, "INSERT INTO keys VALUES(?,?,?)", -1, &insert, nullptr) == SQLITE_OK;
    for (int64_t i = 0; ok && i < n; ++i)
        ok = Insert(insert, i);
    ok = ok && Exec(db, "COMMIT") && Exec(db, "CREATE INDEX keys_key ON keys(key)");
    sqlite3_finalize(insert);
    sqlite3_close(db);

    // A fresh connection, as the engine opens its table afresh.
    db = nullptr;
    sqlite3_stmt *seek = nullptr;
    sqlite3_stmt *row = nullptr;
    ok = ok && sqlite3_open(path.c_str(), &db) == SQLITE_OK && Exec(db, "PRAGMA synchronous=OFF") &&
         sqlite3_prepare_v2(db, "SELECT rowid FROM keys WHERE key=?", -1, &seek, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db, "SELECT id, key, pad FROM keys WHERE key=?", -1, &row, nullptr) == SQLITE_OK;
    int64_t before = ok ? static_cast<int64_t>(fs::file_size(path)) : 0;
    std::vector<int64_t> order = SeekOrder(n);
    int64_t misses = 0;
    Clock::time_point start = Clock::now();
    for (int64_t i = 0; ok && i < kSeeks; ++i) {
        std::string key = KeyOf(order[static_cast<size_t>(i)]);
        sqlite3_bind_text(seek, 1, key.c_str(), -1, SQLITE_STATIC);
        if (sqlite3_step(seek) != SQLITE_ROW)
            ++misses;
        else
            benchmark::DoNotOptimize(sqlite3_column_int64(seek, 0));
        sqlite3_reset(seek);
    }
    f->seek = kSeeks / Seconds(start);
    start = Clock::now();
    for (int64_t i = 0; ok && i < kSeeks; ++i) {
        std::string key = KeyOf(order[static_cast<size_t>(i)]);
        sqlite3_bind_text(row, 1, key.c_str(), -1, SQLITE_STATIC);
        if (sqlite3_step(row) != SQLITE_ROW) {
            ++misses;
        } else {
            benchmark::DoNotOptimize(sqlite3_column_int64(row, 0));
            benchmark::DoNotOptimize(sqlite3_column_text(row, 1));
            benchmark::DoNotOptimize(sqlite3_column_text(row, 2));
        }
        sqlite3_reset(row);
    }
    f->seek_record = kSeeks / Seconds(start);
    sqlite3_finalize(seek);
    sqlite3_finalize(row);
    if (ok && misses != 0) {
        ok = false;
        *error = "sqlite seeks missed " + std::to_string(misses) + " keys";
    }
    f->memory_mb = static_cast<double>(sqlite3_memory_used()) / (1024.0 * 1024.0);

    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO keys VALUES(?,?,?)", -1, &insert, nullptr) == SQLITE_OK;
    start = Clock::now();
    ok = ok && Exec(db, "BEGIN");
    for (int64_t i = n; ok && i < n + kInserts; ++i)
        ok = Insert(insert, i);
    ok = ok && Exec(db, "COMMIT");
    f->insert = kInserts / Seconds(start);
    // Autocommit: every insert its own transaction, the journal in WAL mode.
    const int64_t autocommit = kInserts / 10;
    ok = ok && Exec(db, "PRAGMA journal_mode=WAL");
    start = Clock::now();
    for (int64_t i = n + kInserts; ok && i < n + kInserts + autocommit; ++i)
        ok = Insert(insert, i);
    f->insert_autocommit = autocommit / Seconds(start);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    if (ok)
        f->growth_mb = (static_cast<double>(fs::file_size(path)) - before) / (1024.0 * 1024.0);
    if (!ok && error->empty())
        *error = "sqlite work failed";
    fs::remove_all(dir);
    f->done = ok;
    return ok;
}

void BM_CorvadbIndexSeekInsert(benchmark::State &state)
{
    bench::RunTask(state, [](int64_t n, std::string *error) { return RunCorvadb(n, &g_corvadb, error); },
                   &g_corvadb.done);
}

void BM_SqliteIndexSeekInsert(benchmark::State &state)
{
    bench::RunTask(state, [](int64_t n, std::string *error) { return RunSqlite(n, &g_sqlite, error); },
                   &g_sqlite.done);
}

BENCHMARK(BM_CorvadbIndexSeekInsert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteIndexSeekInsert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (!bench::RunBenchmarks(&argc, argv))
        return 1;
    std::printf("\nindex over %" PRId64 " records of 12-character keys\n", RecordCount());
    std::printf("%-34s %14s %14s\n", "", "corvadb", "sqlite");
    // Rates: the time of one operation is the inverse of the rate.
    auto rate = [](const char *what, double corvadb, double sqlite) {
        if (!g_corvadb.done || !g_sqlite.done)
            return;
        std::printf("%-34s %14.1f %14.1f\n", what, corvadb, sqlite);
        bench::PrintRatio(what, sqlite > 0 ? 1 / sqlite : 0.0, corvadb > 0 ? 1 / corvadb : 0.0);
    };
    auto size = [](const char *what, double corvadb, double sqlite) {
        if (g_corvadb.done && g_sqlite.done)
            std::printf("%-34s %14.1f %14.1f\n", what, corvadb, sqlite);
    };
    rate("seeks /s", g_corvadb.seek, g_sqlite.seek);
    rate("seeks + record /s", g_corvadb.seek_record, g_sqlite.seek_record);
    rate("inserts /s, each on its own", g_corvadb.insert_autocommit, g_sqlite.insert_autocommit);
    rate("inserts /s, one batch", g_corvadb.insert, g_sqlite.insert);
    size("file growth MB, 110,000 inserts", g_corvadb.growth_mb, g_sqlite.growth_mb);
    size("memory of the open index MB", g_corvadb.memory_mb, g_sqlite.memory_mb);
    return g_corvadb.done && g_sqlite.done ? 0 : 1;
}
