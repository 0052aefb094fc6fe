// Queries that can use an index or a key instead of reading every record or
// every pair of records, run as SQL text beside SQLite (in-memory database,
// the same rows, each statement prepared and stepped through every row inside
// the timing):
//   - a one-row lookup on an indexed key among 1,000,000 records: the same
//     key again and again, and keys all over the table (after a first pass
//     over the same keys, the time per lookup);
//   - a join of 100,000 x 10,000 records on a key, with indexes on both
//     sides of the key and without any index;
//   - a three-table join shaped like TPC-H Q3 over 60,000 line items (1,500
//     customers, 15,000 orders), written as one statement;
//   - a selective SELECT that has no index to use, over 100,000 records.
// Each figure is the best of a few runs, the two sides taking turns. Prints
// both times, the rows each side returned (they must agree), and the ratio
// SQLite time / corvadb time.
//
// CORVADB_BENCH_RECORDS scales the lookup table (default 1,000,000).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_common.h"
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
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int64_t LookupRecords()
{
    const char *text = std::getenv("CORVADB_BENCH_RECORDS");
    long long n = text != nullptr ? std::strtoll(text, nullptr, 10) : 0;
    return n > 0 ? n : 1000000;
}

struct FieldSpec {
    const char *name;
    char type;
    int width;
    int decimals;
    const char *sqlType;
};

// The two sides, each with the same tables.
class Sides {
public:
    bool Start()
    {
        home_ = fs::temp_directory_path() / ("corvadb-bench-access-" + std::to_string(getpid()));
        fs::create_directories(home_ / "db");
        inst_ = CreateVelquorInstance();
        if (inst_ == nullptr)
            return false;
        NoNetworkMode(inst_);
        if (StartVelquor(inst_, home_.string().c_str(), nullptr, nullptr) != inst_)
            return false;
        obj_ = NewVelquorObject(inst_);
        return obj_ != nullptr && ExecStatement(obj_, "login quorvane,tolvibe;") != 0 && GoToDatabaseDir(obj_) &&
               sqlite3_open(":memory:", &db_) == SQLITE_OK;
    }

    ~Sides()
    {
        if (db_ != nullptr)
            sqlite3_close(db_);
        if (obj_ != nullptr)
            FreeVelquorObject(obj_);
        if (inst_ != nullptr)
            DeleteInstance(inst_);
        if (!home_.empty())
            fs::remove_all(home_);
    }

    // row(i, values) fills the values of record i (0-based) as texts.
    bool MakeTable(const std::string &name, const std::vector<FieldSpec> &fields, int64_t count,
                   const std::function<void(int64_t, std::vector<std::string> *)> &row)
    {
        std::string path = "table/" + name;
        TABLEOBJECT *t = CreateTableNew(obj_, path.c_str());
        bool ok = t != nullptr;
        std::string create = "CREATE TABLE " + name + " (";
        std::string insert = "INSERT INTO " + name + " VALUES (";
        for (size_t f = 0; ok && f < fields.size(); ++f) {
            const FieldSpec &s = fields[f];
            ok = InsertFieldToNewTable(t, s.name, s.width, s.type, s.decimals, 'n', 0, 0, 0) != nullptr;
            create += std::string(f ? ", " : "") + s.name + " " + s.sqlType;
            insert += f ? ", ?" : "?";
        }
        create += ")";
        insert += ")";
        ok = ok && WriteAllFields(t, 1);
        sqlite3_stmt *put = nullptr;
        ok = ok && Exec(create) && Exec("BEGIN") &&
             sqlite3_prepare_v2(db_, insert.c_str(), -1, &put, nullptr) == SQLITE_OK;
        std::vector<std::string> values;
        std::string record;
        char cell[64];
        for (int64_t i = 0; ok && i < count; ++i) {
            values.clear();
            row(i, &values);
            record.clear();
            for (size_t f = 0; f < fields.size(); ++f) {
                const FieldSpec &s = fields[f];
                std::snprintf(cell, sizeof cell, s.type == 'c' ? "%-*s" : "%*s", s.width, values[f].c_str());
                record += cell;
                if (s.type == 'c')
                    sqlite3_bind_text(put, static_cast<int>(f) + 1, values[f].c_str(), -1, SQLITE_TRANSIENT);
                else if (s.decimals > 0)
                    sqlite3_bind_double(put, static_cast<int>(f) + 1, std::strtod(values[f].c_str(), nullptr));
                else
                    sqlite3_bind_int64(put, static_cast<int>(f) + 1, std::strtoll(values[f].c_str(), nullptr, 10));
            }
            ok = AddRecordNoTranslation(t, record.c_str()) == 1 && sqlite3_step(put) == SQLITE_DONE &&
                 sqlite3_reset(put) == SQLITE_OK;
        }
        sqlite3_finalize(put);
        if (t != nullptr)
            CloseDf(t);
        return ok && Exec("COMMIT") && AddSysTableRow(obj_, path.c_str());
    }

    // CREATE INDEX on both sides.
    bool Index(const std::string &name, const std::string &table, const std::string &field)
    {
        std::string ours = "create index " + name + " on " + table + " (" + field + ");";
        return ExecStatement(obj_, ours.c_str()) != 0 && Exec("CREATE INDEX " + name + " ON " + table + "(" + field + ")");
    }

    // Seconds per statement of the best of runs over the statements, and
    // the rows of a run.
    bool Ours(const std::vector<std::string> &texts, int runs, double *best, int64_t *rows)
    {
        *best = 1e30;
        for (int r = 0; r < runs; ++r) {
            int64_t found = 0;
            Clock::time_point start = Clock::now();
            for (const std::string &text : texts) {
                int type = ExecStatement(obj_, text.c_str());
                if (type != 1 && !(type != 0 && obj_->ResultRowCount == 0)) {
                    std::fprintf(stderr, "corvadb: %s: %s\n", text.c_str(), obj_->status_text);
                    return false;
                }
                found += obj_->CurrentQuery != nullptr ? obj_->CurrentQuery->RowCount : 0;
            }
            *best = std::min(*best, Since(start) / static_cast<double>(texts.size()));
            *rows = found;
        }
        return true;
    }

    bool Theirs(const std::vector<std::string> &texts, int runs, double *best, int64_t *rows)
    {
        *best = 1e30;
        for (int r = 0; r < runs; ++r) {
            int64_t found = 0;
            Clock::time_point start = Clock::now();
            for (const std::string &text : texts) {
                sqlite3_stmt *s = nullptr;
                if (sqlite3_prepare_v2(db_, text.c_str(), -1, &s, nullptr) != SQLITE_OK) {
                    std::fprintf(stderr, "sqlite: %s: %s\n", text.c_str(), sqlite3_errmsg(db_));
                    return false;
                }
                int step;
                volatile const unsigned char *sink = nullptr;
                while ((step = sqlite3_step(s)) == SQLITE_ROW) {
                    for (int c = 0; c < sqlite3_column_count(s); ++c)
                        sink = sqlite3_column_text(s, c);
                    ++found;
                }
                (void)sink;
                sqlite3_finalize(s);
                if (step != SQLITE_DONE)
                    return false;
            }
            *best = std::min(*best, Since(start) / static_cast<double>(texts.size()));
            *rows = found;
        }
        return true;
    }

    bool Exec(const std::string &text)
    {
        return sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    fs::path home_;
    UserSlot *inst_ = nullptr;
    VELQUOR_OBJECT *obj_ = nullptr;
    sqlite3 *db_ = nullptr;
};

bool g_failed = false;

// Each side runs its statements runs times, the two sides taking turns so
// that a slow spell of the machine falls on both alike; the figure is the
// time per statement of each side's best run.
void Compare(Sides &sides, const char *title, const std::vector<std::string> &ours,
             const std::vector<std::string> &theirs, int runs, double target)
{
    double a = 1e30;
    double b = 1e30;
    int64_t rowsA = -1;
    int64_t rowsB = -2;
    for (int r = 0; r < runs; ++r) {
        double runA = 0;
        double runB = 0;
        if (!sides.Ours(ours, 1, &runA, &rowsA) || !sides.Theirs(theirs, 1, &runB, &rowsB)) {
            std::printf("%s: failed\n", title);
            g_failed = true;
            return;
        }
        a = std::min(a, runA);
        b = std::min(b, runB);
    }
    std::string more = ours.size() > 1 ? " ... (" + std::to_string(ours.size()) + " statements)" : "";
    std::printf("%s\n  corvadb: %s%s\n  sqlite:  %s%s\n", title, ours[0].c_str(), more.c_str(), theirs[0].c_str(),
                more.c_str());
    std::printf("  corvadb %s, %" PRId64 " rows; sqlite %s, %" PRId64 " rows%s\n", bench::TimeText(a).c_str(), rowsA,
                bench::TimeText(b).c_str(), rowsB, rowsA == rowsB ? "" : "  ROW COUNTS DIFFER");
    bench::PrintRatio(title, b, a);
    std::printf("  target: %s %.2f\n", target >= 1 ? "above" : "at least", target);
    if (rowsA != rowsB)
        g_failed = true;
    std::fflush(stdout);
}

void Compare(Sides &sides, const char *title, const std::string &ours, const std::string &theirs, int runs,
             double target)
{
    Compare(sides, title, std::vector<std::string>{ours}, std::vector<std::string>{theirs}, runs, target);
}

std::string Num(int64_t v)
{
    return std::to_string(v);
}

}  // namespace

int main()
{
    Sides sides;
    if (!sides.Start()) {
        std::fprintf(stderr, "corvadb or sqlite did not start\n");
        return 1;
    }
    std::printf("engine build: %s\n", CORVADB_ENGINE_BUILD);

    // One-row lookup on an indexed key.
    const int64_t n = LookupRecords();
    if (!sides.MakeTable("t", {{"ID", 'n', 8, 0, "INTEGER"}, {"NAME", 'c', 24, 0, "TEXT"}, {"V", 'n', 8, 0, "INTEGER"}},
                         n,
                         [](int64_t i, std::vector<std::string> *v) {
                             v->push_back(Num(i + 1));
                             v->push_back("name " + Num((i * 7919) % 1000003));
                             v->push_back(Num((i * 31) % 100000));
                         }) ||
        !sides.Index("t_id", "t", "id")) {
        std::fprintf(stderr, "lookup table not made\n");
        return 1;
    }
    const std::string lookup = "select id, name, v from t where id = " + Num(n * 3 / 4 + 7) + ";";
    Compare(sides, ("indexed one-row lookup, " + Num(n) + " rows").c_str(), lookup,
            lookup.substr(0, lookup.size() - 1), 50, 0.5);
    // Keys all over the table, each one once a run; the first run reads what
    // the later ones find in memory.
    std::vector<std::string> varied;
    std::vector<std::string> variedTheirs;
    for (int64_t i = 0; i < 5000; ++i) {
        std::string text = "select id, name, v from t where id = " + Num(i * 7919 % n + 1);
        variedTheirs.push_back(text);
        varied.push_back(text + ";");
    }
    Compare(sides, ("indexed one-row lookup of varied keys, " + Num(n) + " rows").c_str(), varied, variedTheirs, 3,
            0.5);

    // Joins 100,000 x 10,000 on a key: without indexes, then with.
    auto big = [](int64_t i, std::vector<std::string> *v) {
        v->push_back(Num(i + 1));
        v->push_back(Num((i * 7) % 10000 + 1));
        v->push_back(Num((i * 13) % 1000));
    };
    auto small = [](int64_t i, std::vector<std::string> *v) {
        v->push_back(Num(i + 1));
        v->push_back("part " + Num(i + 1));
    };
    const std::vector<FieldSpec> bigFields{
        {"ID", 'n', 8, 0, "INTEGER"}, {"FK", 'n', 6, 0, "INTEGER"}, {"VAL", 'n', 5, 0, "INTEGER"}};
    const std::vector<FieldSpec> smallFields{{"K", 'n', 6, 0, "INTEGER"}, {"NAME", 'c', 16, 0, "TEXT"}};
    if (!sides.MakeTable("big", bigFields, 100000, big) || !sides.MakeTable("small", smallFields, 10000, small) ||
        !sides.MakeTable("bigx", bigFields, 100000, big) || !sides.MakeTable("smallx", smallFields, 10000, small) ||
        !sides.Index("bigx_fk", "bigx", "fk") || !sides.Index("smallx_k", "smallx", "k")) {
        std::fprintf(stderr, "join tables not made\n");
        return 1;
    }
    const std::string join = "select big.id, small.name from big, small where big.fk = small.k;";
    Compare(sides, "join 100,000 x 10,000 on a key, no index", join, join.substr(0, join.size() - 1), 3, 0.5);
    const std::string joinx = "select bigx.id, smallx.name from bigx, smallx where bigx.fk = smallx.k;";
    Compare(sides, "join 100,000 x 10,000 on an indexed key", joinx, joinx.substr(0, joinx.size() - 1), 3, 0.5);

    // TPC-H Q3 shape.
    const char *const segments[] = {"AUTOMOBILE", "BUILDING", "FURNITURE", "HOUSEHOLD", "MACHINERY"};
    auto date = [](int64_t day) {
        // Days from 1992-01-01 over 7 years of 12 months of 28 days: a text
        // that orders as the date does.
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(1992 + day / 336),
                      static_cast<int>(day % 336 / 28 + 1), static_cast<int>(day % 28 + 1));
        return std::string(text);
    };
    if (!sides.MakeTable("customer", {{"C_CUSTKEY", 'n', 6, 0, "INTEGER"}, {"C_MKTSEGMENT", 'c', 10, 0, "TEXT"}},
                         1500,
                         [&](int64_t i, std::vector<std::string> *v) {
                             v->push_back(Num(i + 1));
                             v->push_back(segments[(i * 7) % 5]);
                         }) ||
        !sides.MakeTable("orders",
                         {{"O_ORDERKEY", 'n', 7, 0, "INTEGER"}, {"O_CUSTKEY", 'n', 6, 0, "INTEGER"},
                          {"O_ORDERDATE", 'c', 10, 0, "TEXT"}, {"O_SHIPPRIORITY", 'n', 2, 0, "INTEGER"}},
                         15000,
                         [&](int64_t i, std::vector<std::string> *v) {
                             v->push_back(Num(i + 1));
                             v->push_back(Num((i * 37) % 1500 + 1));
                             v->push_back(date((i * 97) % 2352));
                             v->push_back("0");
                         }) ||
        !sides.MakeTable("lineitem",
                         {{"L_ORDERKEY", 'n', 7, 0, "INTEGER"}, {"L_EXTENDEDPRICE", 'n', 12, 2, "REAL"},
                          {"L_DISCOUNT", 'n', 4, 2, "REAL"}, {"L_SHIPDATE", 'c', 10, 0, "TEXT"}},
                         60000, [&](int64_t i, std::vector<std::string> *v) {
                             char price[32];
                             std::snprintf(price, sizeof price, "%.2f", static_cast<double>((i * 7919) % 9000000) / 100.0 + 900);
                             char discount[16];
                             std::snprintf(discount, sizeof discount, "%.2f", static_cast<double>(i % 11) / 100.0);
                             v->push_back(Num(i / 4 + 1));
                             v->push_back(price);
                             v->push_back(discount);
                             v->push_back(date(((i / 4) * 97) % 2352 + i % 4 * 30 + 1));
                         })) {
        std::fprintf(stderr, "Q3 tables not made\n");
        return 1;
    }
    const std::string q3 =
        "select l_orderkey, o_orderdate, o_shippriority, sum(l_extendedprice * (1 - l_discount)) "
        "from customer, orders, lineitem where c_mktsegment = 'BUILDING' and c_custkey = o_custkey and "
        "l_orderkey = o_orderkey and o_orderdate < '1995-03-15' and l_shipdate > '1995-03-15' "
        "group by l_orderkey, o_orderdate, o_shippriority;";
    Compare(sides, "3-table join shaped like TPC-H Q3, 60,000 line items", q3, q3.substr(0, q3.size() - 1), 3, 0.3);

    // A selective SELECT over 100,000 records with no index to use.
    if (!sides.MakeTable("emp", {{"NAME", 'c', 30, 0, "TEXT"}, {"AGE", 'n', 3, 0, "INTEGER"},
                                 {"CITY", 'c', 20, 0, "TEXT"}, {"NOTE", 'c', 47, 0, "TEXT"}},
                         100000, [](int64_t i, std::vector<std::string> *v) {
                             const char *const cities[] = {"amsterdam", "berlin", "copenhagen", "dublin",
                                                           "edinburgh", "florence", "geneva",    "helsinki"};
                             v->push_back("customer " + Num(i + 1));
                             v->push_back(Num(i % 90));
                             v->push_back(cities[i % 8]);
                             v->push_back("note " + Num((i * 31) % 1000003));
                         })) {
        std::fprintf(stderr, "scan table not made\n");
        return 1;
    }
    const std::string scan = "select name, age from emp where age = 30 and city = 'copenhagen';";
    Compare(sides, "full-scan selective SELECT, 100,000 rows", scan, scan.substr(0, scan.size() - 1), 5, 1.0);
    return g_failed ? 1 : 0;
}
