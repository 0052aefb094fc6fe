// Conditions on a sub-select, run as SQL text beside SQLite (a file database
// in WAL mode, the mode a user would pick for the same work) over the same
// small TPC-H-like tables: 15,000 orders and 60,000 line items (four a
// order), about two thirds of the line items received after their commit
// date:
//   - an uncorrelated IN sub-select of about 38,000 values tested for every
//     order (the sub-select answers once; each order is one look-up);
//   - the same IN beside an order-date range (shaped like TPC-H Q4), first
//     without an index (a plain scan of the orders), then with an index on
//     the date that answers the range: the index may only make the
//     statement faster;
//   - NOT IN and a comparison with a one-value sub-select (x = (select max)).
// Each figure is the best of a few runs, the two sides taking turns. Prints
// both times, the rows each side returned (they must agree), and the ratio
// SQLite time / corvadb time.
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

struct FieldSpec {
    const char *name;
    char type;
    int width;
    int decimals;
    const char *sqlType;
};

// The two sides, each with the same tables; SQLite's in a file of the home.
class Sides {
public:
    bool Start()
    {
        home_ = fs::temp_directory_path() / ("corvadb-bench-subselect-" + std::to_string(getpid()));
        fs::create_directories(home_ / "db");
        inst_ = CreateVelquorInstance();
        if (inst_ == nullptr)
            return false;
        NoNetworkMode(inst_);
        if (StartVelquor(inst_, home_.string().c_str(), nullptr, nullptr) != inst_)
            return false;
        obj_ = NewVelquorObject(inst_);
        const std::string peer = (home_ / "peer.sqlite").string();
        return obj_ != nullptr && ExecStatement(obj_, "login quorvane,tolvibe;") != 0 && GoToDatabaseDir(obj_) &&
               sqlite3_open(peer.c_str(), &db_) == SQLITE_OK && Exec("PRAGMA journal_mode=WAL");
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

    // Seconds of the statement and the rows it answered.
    bool Ours(const std::string &text, double *seconds, int64_t *rows)
    {
        Clock::time_point start = Clock::now();
        int type = ExecStatement(obj_, text.c_str());
        *seconds = Since(start);
        if (type != 1 && !(type != 0 && obj_->ResultRowCount == 0)) {
            std::fprintf(stderr, "corvadb: %s: %s\n", text.c_str(), obj_->status_text);
            return false;
        }
        *rows = obj_->CurrentQuery != nullptr ? obj_->CurrentQuery->RowCount : 0;
        return true;
    }

    bool Theirs(const std::string &text, double *seconds, int64_t *rows)
    {
        Clock::time_point start = Clock::now();
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db_, text.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "sqlite: %s: %s\n", text.c_str(), sqlite3_errmsg(db_));
            return false;
        }
        int step;
        int64_t found = 0;
        volatile const unsigned char *sink = nullptr;
        while ((step = sqlite3_step(s)) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(s); ++c)
                sink = sqlite3_column_text(s, c);
            ++found;
        }
        (void)sink;
        sqlite3_finalize(s);
        *seconds = Since(start);
        *rows = found;
        return step == SQLITE_DONE;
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

// The best of runs of each side, the two taking turns; the ratio against
// SQLite. Returns corvadb's best time (0 after a failure).
double Compare(Sides &sides, const char *title, const std::string &ours, const std::string &theirs, int runs,
               double target)
{
    double a = 1e30;
    double b = 1e30;
    int64_t rowsA = -1;
    int64_t rowsB = -2;
    for (int r = 0; r < runs; ++r) {
        double runA = 0;
        double runB = 0;
        if (!sides.Ours(ours, &runA, &rowsA) || !sides.Theirs(theirs, &runB, &rowsB)) {
            std::printf("%s: failed\n", title);
            g_failed = true;
            return 0;
        }
        a = std::min(a, runA);
        b = std::min(b, runB);
    }
    std::printf("%s\n  corvadb: %s\n  sqlite:  %s\n", title, ours.c_str(), theirs.c_str());
    std::printf("  corvadb %s, %" PRId64 " rows; sqlite %s, %" PRId64 " rows%s\n", bench::TimeText(a).c_str(), rowsA,
                bench::TimeText(b).c_str(), rowsB, rowsA == rowsB ? "" : "  ROW COUNTS DIFFER");
    bench::PrintRatio(title, b, a);
    std::printf("  target: at least %.2f\n", target);
    if (rowsA != rowsB)
        g_failed = true;
    std::fflush(stdout);
    return a;
}

std::string Num(int64_t v)
{
    return std::to_string(v);
}

// Day d (from 0) of seven years of 12 months of 28 days as a number that
// orders as the date does: yyyymmdd.
int64_t DateNumber(int64_t d)
{
    return (1992 + d / 336) * 10000 + (d % 336 / 28 + 1) * 100 + d % 28 + 1;
}

// ours without its closing semicolon and with each "((select" and its "))"
// single: SQLite's spelling of the same statement.
std::string PeerText(std::string text)
{
    text.pop_back();
    for (size_t at = text.find("((select"); at != std::string::npos; at = text.find("((select", at)) {
        text.erase(at, 1);
        size_t close = text.find("))", at);
        if (close != std::string::npos)
            text.erase(close, 1);
    }
    return text;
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
    const char *const priorities[] = {"1-URGENT", "2-HIGH", "3-MEDIUM", "4-NOT SPECIFIED", "5-LOW"};
    if (!sides.MakeTable("orders",
                         {{"O_ORDERKEY", 'n', 7, 0, "INTEGER"}, {"O_CUSTKEY", 'n', 6, 0, "INTEGER"},
                          {"O_ORDERDATE", 'n', 8, 0, "INTEGER"}, {"O_ORDERPRIORITY", 'c', 15, 0, "TEXT"}},
                         15000,
                         [&](int64_t i, std::vector<std::string> *v) {
                             v->push_back(Num(i + 1));
                             v->push_back(Num((i * 37) % 1500 + 1));
                             v->push_back(Num(DateNumber((i * 97) % 2352)));
                             v->push_back(priorities[(i * 13) % 5]);
                         }) ||
        !sides.MakeTable("lineitem",
                         {{"L_ORDERKEY", 'n', 7, 0, "INTEGER"}, {"L_LINENUMBER", 'n', 1, 0, "INTEGER"},
                          {"L_COMMITDATE", 'n', 8, 0, "INTEGER"}, {"L_RECEIPTDATE", 'n', 8, 0, "INTEGER"}},
                         60000, [&](int64_t i, std::vector<std::string> *v) {
                             const int64_t order = i / 4;
                             const int64_t day = (order * 97) % 2352;
                             v->push_back(Num(order + 1));
                             v->push_back(Num(i % 4 + 1));
                             v->push_back(Num(DateNumber(day + 30 + (i * 7) % 20)));
                             // Two thirds of the items come after their commit date.
                             v->push_back(Num(DateNumber(day + 30 + (i * 7) % 20 + ((i * 11) % 3 == 0 ? -5 : 6))));
                         })) {
        std::fprintf(stderr, "tables not made\n");
        return 1;
    }

    const std::string late = "select l_orderkey from lineitem where l_commitdate < l_receiptdate";
    const std::string in = "select count(*) from orders where o_orderkey in ((" + late + "));";
    Compare(sides, "uncorrelated IN sub-select, 15,000 x ~38,000 values", in, PeerText(in), 3, 0.5);
    const std::string notIn = "select count(*) from orders where o_custkey not in ((select l_orderkey from lineitem "
                              "where l_linenumber = 1 and l_commitdate > l_receiptdate));";
    Compare(sides, "uncorrelated NOT IN sub-select", notIn, PeerText(notIn), 3, 0.5);
    const std::string scalar = "select count(*) from orders where o_orderdate = (select max(o_orderdate) from "
                               "orders where o_custkey = 7);";
    Compare(sides, "comparison with a one-value sub-select", scalar, PeerText(scalar), 3, 0.5);

    // Q4-shaped: a quarter of order dates through the index, with the IN.
    const std::string q4 = "select o_orderpriority, count(*) from orders where o_orderdate >= 19930701 and "
                           "o_orderdate < 19931001 and o_orderkey in ((" + late + ")) group by o_orderpriority;";
    double plain = Compare(sides, "Q4-shaped, no index: a plain scan of orders", q4, PeerText(q4), 3, 0.5);
    if (!sides.Index("o_date", "orders", "o_orderdate")) {
        std::fprintf(stderr, "index not made\n");
        return 1;
    }
    double indexed = Compare(sides, "Q4-shaped, order date through an index", q4, PeerText(q4), 3, 0.5);
    if (plain > 0 && indexed > 0)
        std::printf("Q4-shaped: through the index %s, plain scan %s (index / plain %.2f, target at most 1)\n",
                    bench::TimeText(indexed).c_str(), bench::TimeText(plain).c_str(), indexed / plain);
    return g_failed ? 1 : 0;
}
