// WHERE conditions evaluated over a million records held in memory: each
// condition is compiled and checked once, then tested per record the way a
// scan tests it (the record's values copied into the table's record list, as
// a read leaves them, then TestWhereCondition). Beside it, SQLite runs
// SELECT count(*) with the same condition over the same rows in an in-memory
// database. Prints nanoseconds per record of both (and of the evaluation
// alone, without the copy into the record list) and checks that both engines
// counted the same rows.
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
#include <vector>

#include <unistd.h>

#include "core/instance.h"
#include "exec/startup.h"
#include "core/statement.h"
#include "index/for_condition.h"
#include "sql/condition_eval.h"
#include "sql/from_list.h"
#include "sql/lexer.h"
#include "sql/postfix_link.h"
#include "sql/where_compiler.h"
#include "store/open_table.h"
#include "store/table_create.h"

namespace {

namespace fs = std::filesystem;
using Clock = bench::Clock;

using bench::RecordCount;
using bench::Seconds;

// The same condition in both dialects.
struct Condition {
    const char *corvadb;
    const char *sqlite;
};

// The first entry must stay the age > 30 test, because main compares the FOR evaluator's count
// with entry 0. The LIKE pattern in the last one matches the 100 names numbered 0000100 to
// 0000199.
const Condition kConditions[] = {
    {"age > 30;", "age > 30"},
    {"age > 30 AND salary < 500.5;", "age > 30 AND salary < 500.5"},
    {"age BETWEEN 20 AND 40;", "age BETWEEN 20 AND 40"},
    {"age IN (5, 17, 33, 60) AND city <> 'dublin';", "age IN (5, 17, 33, 60) AND city <> 'dublin'"},
    {"city = 'berlin' OR name LIKE 'customer 00001%';", "city = 'berlin' OR name LIKE 'customer 00001%'"},
};
constexpr size_t kConditionCount = sizeof kConditions / sizeof kConditions[0];

// A count of -1 means not run. If the FOR condition does not compile, its count stays -1 and main
// ends with a failure code.
struct Result {
    double nsPerRecord = 0;
    double evalNsPerRecord = 0;  // corvadb: without copying the values in
    int64_t count = -1;
};

Result g_corvadb[kConditionCount];
Result g_forCondition;  // the index store's FOR evaluator on the first condition
Result g_sqlite[kConditionCount];
bool g_corvadbDone = false;
bool g_sqliteDone = false;

const char *const kCities[] = {"amsterdam", "berlin", "copenhagen", "dublin",
                               "edinburgh", "florence", "geneva",    "helsinki"};

// The numbers are kept as text, the form the table's record images need. The city only points into
// kCities, so it stays valid when the row is filled again.
struct Row {
    char name[32];
    char age[8];
    char salary[16];
    const char *city;
};

// The values depend on i alone, which is how both engines get the same rows without sharing data.
// Record 95 gets the name "customer 0000096", age 5, 752305 % 100000 = 52305 cents, so salary
// 523.05, and city 95 % 8 = 7, helsinki.
void MakeRow(int64_t i, Row *row)
{
    std::snprintf(row->name, sizeof row->name, "customer %07" PRId64, i + 1);
    std::snprintf(row->age, sizeof row->age, "%d", static_cast<int>(i % 90));
    // 7919 shares no factor with 100000, so the salaries go through all 100,000 amounts from 0.00
    // to 999.99 before one repeats.
    int64_t cents = (i * 7919) % 100000;
    std::snprintf(row->salary, sizeof row->salary, "%" PRId64 ".%02d", cents / 100, static_cast<int>(cents % 100));
    row->city = kCities[i % 8];
}

struct Field {
    const char *name;
    char type;
    int32_t width;
    int32_t decimals;
};
// The order must match the values array in RecordImages, and the table is created from the same
// list. One record image is 20 + 3 + 9 + 12 = 44 bytes.
const Field kFields[] = {{"NAME", 'C', 20, 0}, {"AGE", 'N', 3, 0}, {"SALARY", 'N', 9, 2}, {"CITY", 'C', 12, 0}};

// Every record's values, field after field, each blank-padded to its width.
std::vector<char> RecordImages(int64_t n, int32_t *width)
{
    *width = 0;
    for (const Field &f : kFields)
        *width += f.width;
    // Starting from blanks means only the values themselves need copying. A million records take
    // 44 MB.
    std::vector<char> images(static_cast<size_t>(n) * static_cast<size_t>(*width), ' ');
    Row row;
    for (int64_t i = 0; i < n; ++i) {
        MakeRow(i, &row);
        const char *values[] = {row.name, row.age, row.salary, row.city};
        char *at = images.data() + static_cast<size_t>(i) * static_cast<size_t>(*width);
        for (size_t k = 0; k < 4; ++k) {
            // No length check follows, so each value must fit its field: a longer number would
            // make pad wrap around. The longest in a million records are 16 of 20 for the name, 2
            // of 3 for the age, 6 of 9 for the salary and 10 of 12 for the city.
            size_t len = std::strlen(values[k]);
            // Numbers stand to the right, texts to the left, as a table keeps them.
            size_t pad = kFields[k].type == 'N' ? static_cast<size_t>(kFields[k].width) - len : 0;
            std::memcpy(at + pad, values[k], len);
            at += kFields[k].width;
        }
    }
    return images;
}

// Only the table's definition is made on disk; no record is appended. The values come from the
// images in memory, so the timed loops measure copying and evaluating without file reads.
bool RunCorvadb(int64_t n, std::string *error)
{
    fs::path dir = fs::temp_directory_path() / ("corvadb-bench-where-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string path = (dir / "emp").string();
    UserSlot *inst = CreateVelquorInstance();
    VELQUOR_OBJECT *obj = inst != nullptr ? NewVelquorObject(inst) : nullptr;
    if (obj == nullptr) {
        *error = "no engine instance";
        return false;
    }
    TABLEOBJECT *created = CreateTableNew(obj, path.c_str());
    bool ok = created != nullptr;
    for (const Field &f : kFields)
        ok = ok && InsertFieldDefinition(created, f.name, f.width, f.type, f.decimals, 0, 0, 0, 0) != nullptr;
    ok = ok && UpdateField(created) && CloseDf(created);
    FROMLISTENTRY *from = nullptr;
    if (!ok || AddFromTable(obj, &from, path.c_str(), "", 0) == nullptr) {
        *error = "corvadb table not made";
        DeleteInstance(inst);
        fs::remove_all(dir);
        return false;
    }
    int32_t width = 0;
    std::vector<char> images = RecordImages(n, &width);
    // The list nodes are gathered once so that load runs over an array. Their order must be that
    // of kFields, since load finds each value by adding up the widths before it.
    std::vector<recordinfo *> fields;
    for (recordinfo *r = from->table->records; r != nullptr; r = r->next)
        fields.push_back(r);

    auto load = [&](int64_t i) {
        const char *at = images.data() + static_cast<size_t>(i) * static_cast<size_t>(width);
        for (recordinfo *r : fields) {
            std::memcpy(r->value, at, static_cast<size_t>(r->width));
            at += r->width;
        }
    };

    // The copy alone, to tell the evaluation's share.
    Clock::time_point start = Clock::now();
    for (int64_t i = 0; i < n; ++i) {
        load(i);
        // Makes the compiler treat the copied bytes as read. Otherwise it could drop copies that
        // the next record overwrites, and the time subtracted later would be too small.
        benchmark::ClobberMemory();
    }
    double loadSeconds = Seconds(start);

    for (size_t c = 0; ok && c < kConditionCount; ++c) {
        SetTokenInput(obj, kConditions[c].corvadb);
        ResetPartialEqualSlots(obj);
        GetWhereToken(obj);
        POSTFIXLINK *link = nullptr;
        // The link must pass check mode before the timed loop uses it. Both steps happen once per
        // condition and before the clock starts, so compiling is not in the time per record.
        if (!WhereStatement(obj, &link) || EvalConditionLink(obj, nullptr, link, from, kCheckMode) != 1) {
            *error = std::string("corvadb refused ") + kConditions[c].corvadb + ": " + obj->status_text;
            ok = false;
            FreeExpressionLink(&link);
            break;
        }
        int64_t count = 0;
        start = Clock::now();
        for (int64_t i = 0; i < n; ++i) {
            load(i);
            // Only a result of 1 counts as a match; any other return value leaves the record out.
            count += TestWhereCondition(obj, nullptr, link, from) == 1 ? 1 : 0;
        }
        double seconds = Seconds(start);
        FreeExpressionLink(&link);
        g_corvadb[c].nsPerRecord = seconds * 1e9 / static_cast<double>(n);
        // The evaluation's share is a difference of two measured loops, so noise in either shows
        // up here. With 0.12 s in all and 0.02 s for the copy, a million records give 120 ns and
        // 100 ns.
        g_corvadb[c].evalNsPerRecord = (seconds - loadSeconds) * 1e9 / static_cast<double>(n);
        g_corvadb[c].count = count;
    }
    // The FOR conditions of the index store share the links and the stacks.
    SetTokenInput(obj, "FOR AGE > 30");
    GetListToken(obj);
    // After a failed condition above, the link stays null and the FOR pass is skipped. A FOR
    // condition that is refused does not change ok; it shows only in the count left at -1.
    POSTFIXLINK *forLink = ok ? ParseFor(from->table->records, obj) : nullptr;
    if (forLink != nullptr && EvalpostLink(obj, forLink, kCheckMode) == 1) {
        int64_t count = 0;
        start = Clock::now();
        for (int64_t i = 0; i < n; ++i) {
            load(i);
            count += EvalpostLink(obj, forLink, kEvaluateMode) == 1 ? 1 : 0;
        }
        double seconds = Seconds(start);
        g_forCondition.nsPerRecord = seconds * 1e9 / static_cast<double>(n);
        g_forCondition.evalNsPerRecord = (seconds - loadSeconds) * 1e9 / static_cast<double>(n);
        g_forCondition.count = count;
    }
    FreePostfixLink(&forLink);
    FreeFromTableEntry(from);
    DeleteInstance(inst);
    fs::remove_all(dir);
    return ok;
}

// The SQLite message is not kept, so a failure here reaches the user as the general text set at
// the end of RunSqlite.
bool Exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool RunSqlite(int64_t n, std::string *error)
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *insert = nullptr;
    bool ok = sqlite3_open(":memory:", &db) == SQLITE_OK &&
              Exec(db, "CREATE TABLE emp(name TEXT, age INTEGER, salary REAL, city TEXT)") && Exec(db, "BEGIN") &&
              sqlite3_prepare_v2(db, "INSERT INTO emp VALUES(?,?,?,?)", -1, &insert, nullptr) == SQLITE_OK;
    Row row;
    for (int64_t i = 0; ok && i < n; ++i) {
        MakeRow(i, &row);
        // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text. That holds
        // because row is not refilled until the step below has stored the record.
        sqlite3_bind_text(insert, 1, row.name, -1, SQLITE_STATIC);
        // Age and salary repeat the formulas of MakeRow as numbers instead of parsing its text.
        // Change them together, or the two engines count different rows.
        sqlite3_bind_int64(insert, 2, i % 90);
        sqlite3_bind_double(insert, 3, static_cast<double>((i * 7919) % 100000) / 100.0);
        sqlite3_bind_text(insert, 4, row.city, -1, SQLITE_STATIC);
        // The reset is needed before the next round, as SQLite refuses new bindings on a statement
        // that has been stepped and not reset.
        ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
    }
    sqlite3_finalize(insert);
    ok = ok && Exec(db, "COMMIT");
    for (size_t c = 0; ok && c < kConditionCount; ++c) {
        std::string sql = std::string("SELECT count(*) FROM emp WHERE ") + kConditions[c].sqlite;
        sqlite3_stmt *select = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr) != SQLITE_OK) {
            *error = "sqlite refused " + sql;
            ok = false;
            break;
        }
        // The statement is prepared before the clock starts, matching the other side, where
        // compiling is left out as well.
        Clock::time_point start = Clock::now();
        // A count(*) without grouping gives a single row, so this one step does the whole scan and
        // its time is the time of the query.
        ok = sqlite3_step(select) == SQLITE_ROW;
        double seconds = Seconds(start);
        g_sqlite[c].count = ok ? sqlite3_column_int64(select, 0) : -1;
        g_sqlite[c].nsPerRecord = seconds * 1e9 / static_cast<double>(n);
        sqlite3_finalize(select);
    }
    sqlite3_close(db);
    if (!ok && error->empty())
        *error = "sqlite failed";
    return ok;
}

void BM_CorvadbWhere(benchmark::State &state)
{
    bench::RunTask(state, RunCorvadb, &g_corvadbDone);
}

void BM_SqliteWhere(benchmark::State &state)
{
    bench::RunTask(state, RunSqlite, &g_sqliteDone);
}

// Each run is one pass per condition over a million records.
BENCHMARK(BM_CorvadbWhere)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteWhere)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    if (!bench::RunBenchmarks(&argc, argv))
        return 1;
    // The results are globals filled by the two tasks, and the table and ratios below need both
    // sides, so nothing is printed unless both flags are set.
    if (!g_corvadbDone || !g_sqliteDone)
        return 1;
    int64_t n = RecordCount();
    std::printf("\n%" PRId64 " records, ns per record\n", n);
    std::printf("%-50s %10s %10s %10s %10s\n", "condition", "corvadb", "eval only", "sqlite", "rows");
    bool same = true;
    for (size_t c = 0; c < kConditionCount; ++c) {
        std::printf("%-50s %10.1f %10.1f %10.1f %10" PRId64 "%s\n", kConditions[c].sqlite, g_corvadb[c].nsPerRecord,
                    g_corvadb[c].evalNsPerRecord, g_sqlite[c].nsPerRecord, g_corvadb[c].count,
                    g_corvadb[c].count == g_sqlite[c].count ? "" : "  (sqlite counted another number)");
        same = same && g_corvadb[c].count == g_sqlite[c].count;
    }
    for (size_t c = 0; c < kConditionCount; ++c)
        bench::PrintRatio(kConditions[c].sqlite, g_sqlite[c].nsPerRecord, g_corvadb[c].nsPerRecord);
    std::printf("%-50s %10.1f %10.1f %10s %10" PRId64 "\n", "FOR AGE > 30 (index store)", g_forCondition.nsPerRecord,
                g_forCondition.evalNsPerRecord, "", g_forCondition.count);
    // Success needs equal counts in every condition and the FOR evaluator agreeing with the first
    // one. For a million records that count is 655,549: ages cycle through 0 to 89, 59 of them are
    // above 30, and there are 11,111 full cycles; the last ten records have ages 0 to 9.
    return same && g_forCondition.count == g_corvadb[0].count ? 0 : 1;
}
