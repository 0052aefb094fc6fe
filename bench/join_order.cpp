// Joins of several tables written in several FROM orders, beside SQLite (a
// file database, the same rows): tables shaped like TPC-H's at its small
// sizes (nation 25, supplier 100, part 2,000, partsupp 8,000, orders 15,000,
// lineitem 60,000), keys indexed on both sides.
//   - a 3-table join (orders, lineitem, part) in all six FROM orders;
//   - a 6-table join shaped like TPC-H Q9 (part name LIKE, partsupp,
//     supplier, lineitem, orders, nation), in several FROM orders;
//   - a 4-table join shaped like TPC-H Q21's join (supplier, lineitem,
//     orders, nation; without its sub-selects), in several FROM orders;
//   - a LEFT JOIN of the orders of one date (a handful) to their line items.
// For each FROM order: both times, the rows (they must agree) and the ratio
// SQLite time / corvadb time; for each join the slowest written order over
// the fastest (target: at most 1.5).
#include <cstdio>
#include <string>
#include <vector>

#include "peer_sides.h"

namespace {

using peer::Sides;
using peer::Num;

// Days from 1992-01-01 in months of 28 days: a text that orders as the date.
std::string Date(int64_t day)
{
    // A year here is 12 months of 28 days, or 336 days. Day 1078 is 3 years (1008 days) plus 70
    // days, which are 2 months and 14 days, so it gives 1995-03-15. The zero padding makes text
    // comparison agree with date order, which the date conditions of the queries rely on.
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(1992 + day / 336),
                  static_cast<int>(day % 336 / 28 + 1), static_cast<int>(day % 28 + 1));
    return text;
}

std::string Money(int64_t cents)
{
    // Amounts are computed as whole cents and become text with two decimals here: 5 gives "0.05".
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(cents) / 100.0);
    return text;
}

bool MakeTables(Sides &sides)
{
    // The LIKE '%green%' of the 6-table join needs "green" to stay in this list.
    const char *const colours[] = {"almond", "antique", "aquamarine", "azure", "beige", "bisque", "black",
                                   "blanched", "blue", "blush", "brown", "burlywood", "chartreuse", "chiffon",
                                   "chocolate", "coral", "cornflower", "cream", "cyan", "dark", "green",
                                   "forest", "frosted", "ghost", "goldenrod", "honeydew", "ivory", "khaki"};
    const int colourCount = sizeof colours / sizeof colours[0];
    // The steps form one && chain, so the first failure skips the rest and makes the result false.
    // Each row is computed from its number alone, so every run builds the same tables.
    return sides.MakeTable("nation", {{"N_NATIONKEY", 'n', 3, 0, "INTEGER"}, {"N_NAME", 'c', 25, 0, "TEXT"}}, 25,
                           [](int64_t i, std::vector<std::string> *v) {
                               v->push_back(Num(i));
                               v->push_back("NATION" + Num(i));
                           }) &&
           sides.MakeTable("supplier",
                           {{"S_SUPPKEY", 'n', 6, 0, "INTEGER"}, {"S_NAME", 'c', 25, 0, "TEXT"},
                            {"S_NATIONKEY", 'n', 3, 0, "INTEGER"}},
                           100,
                           [](int64_t i, std::vector<std::string> *v) {
                               v->push_back(Num(i + 1));
                               v->push_back("Supplier#" + Num(i + 1));
                               // 7 and 25 share no factor, so the 100 suppliers spread evenly,
                               // four to a nation: nation 7 gets suppliers 2, 27, 52 and 77.
                               v->push_back(Num((i * 7) % 25));
                           }) &&
           sides.MakeTable("part", {{"P_PARTKEY", 'n', 7, 0, "INTEGER"}, {"P_NAME", 'c', 55, 0, "TEXT"}}, 2000,
                           [&](int64_t i, std::vector<std::string> *v) {
                               v->push_back(Num(i + 1));
                               std::string name;
                               // For i = 8 the indexes are 20, 0, 8, 16 and 24, giving "green
                               // almond blue cornflower goldenrod". The longest colours have 10
                               // letters, so a name has at most 54 characters and fits the field's
                               // 55.
                               for (int w = 0; w < 5; ++w)
                                   name += std::string(w ? " " : "") + colours[(i * 13 + w * 7 + i / 7 * w) % colourCount];
                               v->push_back(name);
                           }) &&
           sides.MakeTable("partsupp",
                           {{"PS_PARTKEY", 'n', 7, 0, "INTEGER"}, {"PS_SUPPKEY", 'n', 6, 0, "INTEGER"},
                            {"PS_SUPPLYCOST", 'n', 8, 2, "REAL"}},
                           8000,
                           [](int64_t i, std::vector<std::string> *v) {
                               const int64_t part = i / 4;
                               v->push_back(Num(part + 1));
                               // The four suppliers of a part lie 25 apart and so are distinct:
                               // part key 1 has 1, 26, 51 and 76. The lineitem rows repeat this
                               // formula, so the two must change together.
                               v->push_back(Num((part + (i % 4) * 25) % 100 + 1));
                               v->push_back(Money(100 + (i * 7919) % 99900));
                           }) &&
           sides.MakeTable("orders",
                           {{"O_ORDERKEY", 'n', 7, 0, "INTEGER"}, {"O_CUSTKEY", 'n', 6, 0, "INTEGER"},
                            {"O_ORDERSTATUS", 'c', 1, 0, "TEXT"}, {"O_ORDERDATE", 'c', 10, 0, "TEXT"}},
                           15000,
                           [](int64_t i, std::vector<std::string> *v) {
                               v->push_back(Num(i + 1));
                               v->push_back(Num((i * 37) % 1500 + 1));
                               v->push_back(i % 3 == 0 ? "F" : i % 3 == 1 ? "O" : "P");
                               // 97 and 2352 share no factor, so each date of the seven years 1992
                               // to 1998 comes up once in every 2352 consecutive orders, 6 or 7
                               // times in all.
                               v->push_back(Date((i * 97) % 2352));
                           }) &&
           sides.MakeTable("lineitem",
                           {{"L_ORDERKEY", 'n', 7, 0, "INTEGER"}, {"L_PARTKEY", 'n', 7, 0, "INTEGER"},
                            {"L_SUPPKEY", 'n', 6, 0, "INTEGER"}, {"L_QUANTITY", 'n', 3, 0, "INTEGER"},
                            {"L_EXTENDEDPRICE", 'n', 10, 2, "REAL"}, {"L_DISCOUNT", 'n', 4, 2, "REAL"},
                            {"L_COMMITDATE", 'c', 10, 0, "TEXT"}, {"L_RECEIPTDATE", 'c', 10, 0, "TEXT"}},
                           60000, [](int64_t i, std::vector<std::string> *v) {
                               // Four consecutive line items share an order, so every order has
                               // exactly four.
                               const int64_t order = i / 4;
                               const int64_t part = (i * 7919) % 2000;
                               v->push_back(Num(order + 1));
                               v->push_back(Num(part + 1));
                               // The same supplier formula as in partsupp, so each line item's
                               // part and supplier match exactly one partsupp row. For i = 1 the
                               // part key is 1920 and the supplier 45, one of that part's 20, 45,
                               // 70 and 95. With unrelated formulas the 6-table join would lose
                               // rows.
                               v->push_back(Num((part + (i % 4) * 25) % 100 + 1));
                               v->push_back(Num(1 + i % 50));
                               v->push_back(Money(90000 + (i * 7919) % 9000000));
                               v->push_back(Money(i % 11));
                               // Recomputes the date of the line item's order, so this must stay
                               // the same formula as in the orders rows.
                               const int64_t day = (order * 97) % 2352;
                               // The commit date falls 30 to 60 days after the order and the
                               // receipt date 20 to 60. The receipt is later in 12 of the 35
                               // combinations of i % 7 and i % 5: i = 4 gives 50 and 60 days and
                               // passes the 4-table join's condition, i = 0 gives 30 and 20 and
                               // does not.
                               v->push_back(Date(day + 30 + i % 7 * 5));
                               v->push_back(Date(day + 20 + i % 5 * 10));
                           }) &&
           sides.Index("n_key", "nation", "n_nationkey") && sides.Index("s_key", "supplier", "s_suppkey") &&
           sides.Index("p_key", "part", "p_partkey") && sides.Index("ps_part", "partsupp", "ps_partkey") &&
           sides.Index("o_key", "orders", "o_orderkey") && sides.Index("o_date", "orders", "o_orderdate") &&
           sides.Index("l_order", "lineitem", "l_orderkey") && sides.Index("l_part", "lineitem", "l_partkey");
}

// Set when a statement fails or the row counts differ, and turned into the exit status by main. It
// is separate from peer::g_failed, which this program does not read.
bool g_failed = false;

// One join in each FROM order: the figures of each and the spread of the
// slowest over the fastest.
void CompareOrders(Sides &sides, const char *title, const std::string &select,
                   const std::vector<std::string> &fromLists, const std::string &rest, int runs)
{
    std::printf("%s\n", title);
    double fastest = 1e30;
    double slowest = 0;
    for (const std::string &from : fromLists) {
        // Only the FROM list changes between the texts, so each must return the same rows.
        const std::string text = select + " from " + from + " " + rest;
        double ours = 1e30;
        double theirs = 1e30;
        // The two counts start unequal, so they cannot pass for agreement if no run takes place.
        int64_t rowsOurs = -1;
        int64_t rowsTheirs = -2;
        // Each pass runs both engines once, so a slow spell of the machine tends to touch both.
        // The minimum over the passes is kept, which drops a slow first run.
        for (int r = 0; r < runs; ++r) {
            double a = 0;
            double b = 0;
            // A failure ends this join without its spread line, but main still goes on to the next
            // join.
            if (!sides.Ours({text + ";"}, 1, &a, &rowsOurs) || !sides.Theirs({text}, 1, &b, &rowsTheirs)) {
                std::printf("  %s: failed\n", from.c_str());
                g_failed = true;
                return;
            }
            ours = std::min(ours, a);
            theirs = std::min(theirs, b);
        }
        std::printf("  from %s\n    corvadb %s, %lld rows; sqlite %s, %lld rows%s\n", from.c_str(),
                    bench::TimeText(ours).c_str(), static_cast<long long>(rowsOurs), bench::TimeText(theirs).c_str(),
                    static_cast<long long>(rowsTheirs), rowsOurs == rowsTheirs ? "" : "  ROW COUNTS DIFFER");
        std::printf("    ratio (peer time / corvadb time, above 1 is faster): %.3f\n", theirs / ours);
        if (rowsOurs != rowsTheirs)
            g_failed = true;
        // The spread takes in corvadb's times alone. Best times of 40, 50 and 60 ms for three FROM
        // orders give 60 / 40 = 1.50.
        fastest = std::min(fastest, ours);
        slowest = std::max(slowest, ours);
        std::fflush(stdout);
    }
    // The target is printed for the reader and does not affect the exit status.
    std::printf("  slowest FROM order / fastest: %.2f (target: at most 1.50)\n", slowest / fastest);
}

}  // namespace

int main()
{
    // The destructor of sides removes the working directory, on the early returns as well.
    Sides sides;
    if (!sides.Start("join-order", true)) {
        std::fprintf(stderr, "corvadb or sqlite did not start\n");
        return 1;
    }
    std::printf("engine build: %s\n", CORVADB_ENGINE_BUILD);
    if (!MakeTables(sides)) {
        std::fprintf(stderr, "tables not made\n");
        return 1;
    }
    // These are all 3! = 6 orders. The date range covers days 1008 to 1091, the first three 28-day
    // months of 1995. In "orders, part, lineitem" the first two tables share no condition, so
    // joining strictly as written would pair every selected order with all 2,000 parts.
    CompareOrders(sides, "3-table join: orders of a quarter, their line items and parts",
                  "select o_orderkey, l_quantity, p_name",
                  {"orders, lineitem, part", "orders, part, lineitem", "lineitem, orders, part",
                   "lineitem, part, orders", "part, orders, lineitem", "part, lineitem, orders"},
                  "where o_orderkey = l_orderkey and l_partkey = p_partkey and o_orderdate >= '1995-01-01' and "
                  "o_orderdate < '1995-04-01'",
                  3);
    // Several lists put unrelated tables side by side: nation and orders joined as written would
    // make 25 * 15,000 = 375,000 pairs before any condition links them. Grouping by n_name leaves
    // at most 25 result rows.
    CompareOrders(sides, "6-table join shaped like TPC-H Q9",
                  "select n_name, sum(l_extendedprice * (1 - l_discount) - ps_supplycost * l_quantity)",
                  {"part, supplier, lineitem, partsupp, orders, nation",
                   "nation, orders, partsupp, lineitem, supplier, part",
                   "lineitem, orders, partsupp, part, supplier, nation",
                   "orders, nation, supplier, part, partsupp, lineitem"},
                  "where s_suppkey = l_suppkey and ps_suppkey = l_suppkey and ps_partkey = l_partkey and "
                  "p_partkey = l_partkey and o_orderkey = l_orderkey and s_nationkey = n_nationkey and "
                  "p_name like '%green%' group by n_name",
                  3);
    // The name condition keeps one nation and so four suppliers, but it helps early only if the
    // join starts from nation, whatever its place in the list.
    CompareOrders(sides, "4-table join shaped like TPC-H Q21's", "select s_name, l_orderkey",
                  {"supplier, lineitem, orders, nation", "nation, orders, lineitem, supplier",
                   "lineitem, orders, supplier, nation", "orders, supplier, nation, lineitem"},
                  "where s_suppkey = l_suppkey and o_orderkey = l_orderkey and o_orderstatus = 'F' and "
                  "l_receiptdate > l_commitdate and s_nationkey = n_nationkey and n_name = 'NATION7'",
                  3);
    // The date matches six orders, the first with key 1079, and so 24 rows. With a single FROM
    // text the spread is always 1.00; the ratio to SQLite is the figure of interest. So short a
    // statement gets 20 runs instead of 3.
    CompareOrders(sides, "LEFT JOIN of the orders of one date to their line items",
                  "select o_orderkey, l_quantity", {"orders left outer join lineitem on o_orderkey = l_orderkey"},
                  "where o_orderdate = '1995-03-15'", 20);
    return g_failed ? 1 : 0;
}
