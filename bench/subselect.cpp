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
#include <cstdio>
#include <string>
#include <vector>

#include "peer_sides.h"

namespace {

using peer::Compare;
using peer::Num;
using peer::Sides;
using peer::g_failed;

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
    if (!sides.Start("subselect", true) || !sides.Exec("PRAGMA journal_mode=WAL")) {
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
