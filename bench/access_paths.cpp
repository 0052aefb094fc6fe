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
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "peer_sides.h"

namespace {

using peer::Compare;
using peer::FieldSpec;
using peer::Sides;
using peer::g_failed;
using peer::Num;

int64_t LookupRecords()
{
    const char *text = std::getenv("CORVADB_BENCH_RECORDS");
    long long n = text != nullptr ? std::strtoll(text, nullptr, 10) : 0;
    return n > 0 ? n : 1000000;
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
