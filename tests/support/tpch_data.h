// Data shaped like TPC-H's eight tables (region, nation, supplier, part,
// partsupp, customer, orders, lineitem) made from a seed, and its 22 queries
// written once for this engine and once for SQLite. The benchmark and the
// differential test share both, so the figures and the answers checked are
// of the same statements over the same rows.
//
// The rows are deterministic: a seed and the sizes give the same texts on
// every machine (the generator draws from std::mt19937 and uses no
// distribution class). Dates are kept as yyyymmdd: a date field here, an
// integer in SQLite, and both compare them as numbers. Money has two
// decimals; texts are in one letter case, since SQLite compares texts by
// case and this engine does not.
#pragma once
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace tpch {

struct Column {
    const char *name;
    char type;  // 'N' number, 'C' text, 'D' date (yyyymmdd)
    int width;
    int decimals;
};

struct Table {
    const char *name;
    std::vector<Column> columns;
    std::vector<std::vector<std::string>> rows;
};

// The sizes of the tables that grow with the data; region and nation keep
// 5 and 25 rows. Every part has four suppliers in partsupp.
struct Sizes {
    int suppliers = 100;
    int parts = 2000;
    int customers = 1500;
    int orders = 15000;  // one to seven line items each, about four
};

// The sizes that give about 60,000 line items, and a small set whose
// queries run in a few seconds even where joins run as written.
inline Sizes FullSizes()
{
    return Sizes{};
}
inline Sizes SmallSizes()
{
    return Sizes{20, 100, 75, 300};
}

// The SQL type of a column in SQLite.
inline const char *SqliteType(const Column &c)
{
    return c.type == 'C' ? "TEXT" : c.decimals > 0 ? "REAL" : "INTEGER";
}

// The engine's CREATE TABLE type of a column.
inline std::string EngineType(const Column &c)
{
    if (c.type == 'C')
        return "char(" + std::to_string(c.width) + ")";
    if (c.type == 'D')
        return "date";
    return "number(" + std::to_string(c.width) + (c.decimals > 0 ? "," + std::to_string(c.decimals) : "") + ")";
}

// The record as its fixed-width text (texts left-aligned, numbers and dates
// right-aligned), the form a table file holds without its state byte.
inline std::string FixedRecord(const Table &t, const std::vector<std::string> &row)
{
    std::string record;
    char cell[128];
    for (size_t f = 0; f < t.columns.size(); ++f) {
        const Column &c = t.columns[f];
        std::snprintf(cell, sizeof cell, c.type == 'C' ? "%-*.*s" : "%*.*s", c.width, c.width, row[f].c_str());
        record += cell;
    }
    return record;
}

namespace detail {

// Days from 1970-01-01 to the civil date and back.
inline int64_t DaysFromCivil(int y, int m, int d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

inline int CivilNumber(int64_t days)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp + (mp < 10 ? 3 : -9);
    const int64_t y = yoe + era * 400 + (m <= 2);
    return static_cast<int>(y * 10000 + m * 100 + d);
}

class Draw {
public:
    explicit Draw(uint32_t seed) : random_(seed) {}
    // 0 .. n-1.
    int Below(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
    // lo .. hi.
    int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
    const char *Pick(const std::vector<const char *> &words) { return words[static_cast<size_t>(Below(static_cast<int>(words.size())))]; }
    // A money text lo.00 .. hi.99.
    std::string Money(int lo, int hi)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%d.%02d", Between(lo, hi), Below(100));
        return text;
    }
    // Words of the vocabulary up to about width characters.
    std::string Words(const std::vector<const char *> &words, int count)
    {
        std::string text;
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                text += ' ';
            text += Pick(words);
        }
        return text;
    }

private:
    std::mt19937 random_;
};

inline const std::vector<const char *> &CommentWords()
{
    static const std::vector<const char *> words{
        "furiously", "quickly",  "carefully", "blithely", "slyly",    "final",    "pending", "regular",
        "express",   "ironic",   "bold",      "even",     "silent",   "deposits", "accounts", "packages",
        "theodolites", "pinto",  "beans",     "foxes",    "ideas",    "asymptotes", "dolphins", "platelets",
        "sleep",     "wake",     "haggle",    "nag",      "use",      "boost",    "detect",  "integrate"};
    return words;
}

inline std::string Phone(Draw &draw, int nation)
{
    char text[48];
    std::snprintf(text, sizeof text, "%02d-%03d-%03d-%04d", nation + 10, draw.Between(100, 999),
                  draw.Between(100, 999), draw.Between(1000, 9999));
    return text;
}

inline std::string Number(int64_t n)
{
    return std::to_string(n);
}

}  // namespace detail

// The tables in the order they are loaded. The seed fixes every row.
inline std::vector<Table> Generate(const Sizes &sizes, uint32_t seed = 19920101)
{
    using detail::Number;
    detail::Draw draw(seed);
    const auto &words = detail::CommentWords();
    std::vector<Table> tables;

    static const char *const regions[] = {"AFRICA", "AMERICA", "ASIA", "EUROPE", "MIDDLE EAST"};
    Table region{"region", {{"r_regionkey", 'N', 4, 0}, {"r_name", 'C', 12, 0}, {"r_comment", 'C', 40, 0}}, {}};
    for (int r = 0; r < 5; ++r)
        region.rows.push_back({Number(r), regions[r], draw.Words(words, 4)});
    tables.push_back(region);

    struct NationName {
        const char *name;
        int region;
    };
    static const NationName nations[] = {
        {"ALGERIA", 0},        {"ARGENTINA", 1}, {"BRAZIL", 1},     {"CANADA", 1},     {"EGYPT", 4},
        {"ETHIOPIA", 0},       {"FRANCE", 3},    {"GERMANY", 3},    {"INDIA", 2},      {"INDONESIA", 2},
        {"IRAN", 4},           {"IRAQ", 4},      {"JAPAN", 2},      {"JORDAN", 4},     {"KENYA", 0},
        {"MOROCCO", 0},        {"MOZAMBIQUE", 0}, {"PERU", 1},      {"CHINA", 2},      {"ROMANIA", 3},
        {"SAUDI ARABIA", 4},   {"VIETNAM", 2},   {"RUSSIA", 3},     {"UNITED KINGDOM", 3}, {"UNITED STATES", 1}};
    Table nation{"nation",
                 {{"n_nationkey", 'N', 4, 0}, {"n_name", 'C', 25, 0}, {"n_regionkey", 'N', 4, 0},
                  {"n_comment", 'C', 40, 0}},
                 {}};
    for (int n = 0; n < 25; ++n)
        nation.rows.push_back({Number(n), nations[n].name, Number(nations[n].region), draw.Words(words, 4)});
    tables.push_back(nation);

    Table supplier{"supplier",
                   {{"s_suppkey", 'N', 8, 0}, {"s_name", 'C', 25, 0}, {"s_address", 'C', 30, 0},
                    {"s_nationkey", 'N', 4, 0}, {"s_phone", 'C', 15, 0}, {"s_acctbal", 'N', 12, 2},
                    {"s_comment", 'C', 60, 0}},
                   {}};
    for (int s = 1; s <= sizes.suppliers; ++s) {
        char name[32];
        std::snprintf(name, sizeof name, "Supplier#%09d", s);
        // Spread over the nations, so that even a few suppliers meet the
        // nations the queries name.
        const int n = s * 7 % 25;
        std::string comment = draw.Words(words, 5);
        // A few suppliers drew complaints, a few recommendations.
        if (draw.Below(20) == 0)
            comment = "Customer " + draw.Words(words, 1) + " Complaints " + draw.Words(words, 2);
        else if (draw.Below(20) == 0)
            comment = "Customer " + draw.Words(words, 1) + " Recommends " + draw.Words(words, 2);
        supplier.rows.push_back({Number(s), name, "addr " + draw.Words(words, 2), Number(n), detail::Phone(draw, n),
                                 draw.Money(-999, 9999), comment});
    }
    tables.push_back(supplier);

    static const std::vector<const char *> colours{
        "almond", "antique", "aquamarine", "azure",  "beige",  "bisque",    "black",  "blanched", "blue",
        "blush",  "brown",   "burlywood",  "chartreuse", "chiffon", "chocolate", "coral", "cornflower", "cream",
        "cyan",   "dark",    "deep",       "dim",    "dodger", "drab",      "firebrick", "floral", "forest",
        "frosted", "gainsboro", "ghost",   "goldenrod", "green", "grey",    "honeydew", "hot",    "indian",
        "ivory",  "khaki",   "lace",       "lavender", "lawn",  "lemon",     "light",  "lime",     "linen"};
    static const std::vector<const char *> typeSize{"STANDARD", "SMALL", "MEDIUM", "LARGE", "ECONOMY", "PROMO"};
    static const std::vector<const char *> typeFinish{"ANODIZED", "BURNISHED", "PLATED", "POLISHED", "BRUSHED"};
    static const std::vector<const char *> typeMetal{"TIN", "NICKEL", "BRASS", "STEEL", "COPPER"};
    static const std::vector<const char *> containerSize{"SM", "LG", "MED", "JUMBO", "WRAP"};
    static const std::vector<const char *> containerKind{"CASE", "BOX", "BAG", "JAR", "PKG", "PACK", "CAN", "DRUM"};
    Table part{"part",
               {{"p_partkey", 'N', 8, 0}, {"p_name", 'C', 55, 0}, {"p_mfgr", 'C', 25, 0}, {"p_brand", 'C', 10, 0},
                {"p_type", 'C', 25, 0}, {"p_size", 'N', 4, 0}, {"p_container", 'C', 10, 0},
                {"p_retailprice", 'N', 12, 2}, {"p_comment", 'C', 23, 0}},
               {}};
    std::vector<double> retailPrice;
    for (int p = 1; p <= sizes.parts; ++p) {
        const int m = draw.Between(1, 5);
        const std::string mfgr = "Manufacturer#" + Number(m);
        const std::string brand = "Brand#" + Number(m) + Number(draw.Between(1, 5));
        const std::string type = std::string(draw.Pick(typeSize)) + " " + draw.Pick(typeFinish) + " " +
                                 draw.Pick(typeMetal);
        const std::string container = std::string(draw.Pick(containerSize)) + " " + draw.Pick(containerKind);
        const int cents = 90000 + (p / 10) % 20001 + 100 * (p % 1000);
        retailPrice.push_back(cents / 100.0);
        char price[32];
        std::snprintf(price, sizeof price, "%d.%02d", cents / 100, cents % 100);
        part.rows.push_back({Number(p), draw.Words(colours, 5), mfgr, brand, type, Number(draw.Between(1, 50)),
                             container, price, draw.Words(words, 2)});
    }
    tables.push_back(part);

    // Part p's suppliers: four distinct ones (at least four suppliers) spread
    // over the suppliers.
    auto supplierOf = [&sizes](int p, int i) {
        const int s = sizes.suppliers;
        return (p + i * (s / 4)) % s + 1;
    };
    Table partsupp{"partsupp",
                   {{"ps_partkey", 'N', 8, 0}, {"ps_suppkey", 'N', 8, 0}, {"ps_availqty", 'N', 6, 0},
                    {"ps_supplycost", 'N', 10, 2}, {"ps_comment", 'C', 60, 0}},
                   {}};
    for (int p = 1; p <= sizes.parts; ++p)
        for (int i = 0; i < 4; ++i)
            partsupp.rows.push_back({Number(p), Number(supplierOf(p, i)), Number(draw.Between(1, 9999)),
                                     draw.Money(1, 999), draw.Words(words, 6)});
    tables.push_back(partsupp);

    static const std::vector<const char *> segments{"AUTOMOBILE", "BUILDING", "FURNITURE", "HOUSEHOLD", "MACHINERY"};
    Table customer{"customer",
                   {{"c_custkey", 'N', 8, 0}, {"c_name", 'C', 25, 0}, {"c_address", 'C', 30, 0},
                    {"c_nationkey", 'N', 4, 0}, {"c_phone", 'C', 15, 0}, {"c_acctbal", 'N', 12, 2},
                    {"c_mktsegment", 'C', 10, 0}, {"c_comment", 'C', 60, 0}},
                   {}};
    for (int c = 1; c <= sizes.customers; ++c) {
        char name[32];
        std::snprintf(name, sizeof name, "Customer#%09d", c);
        const int n = draw.Below(25);
        customer.rows.push_back({Number(c), name, "addr " + draw.Words(words, 2), Number(n), detail::Phone(draw, n),
                                 draw.Money(-999, 9999), draw.Pick(segments), draw.Words(words, 6)});
    }
    tables.push_back(customer);

    static const std::vector<const char *> priorities{"1-URGENT", "2-HIGH", "3-MEDIUM", "4-NOT SPECIFIED", "5-LOW"};
    static const std::vector<const char *> instructions{"DELIVER IN PERSON", "COLLECT COD", "NONE", "TAKE BACK RETURN"};
    static const std::vector<const char *> modes{"REG AIR", "AIR", "RAIL", "SHIP", "TRUCK", "MAIL", "FOB"};
    Table orders{"orders",
                 {{"o_orderkey", 'N', 8, 0}, {"o_custkey", 'N', 8, 0}, {"o_orderstatus", 'C', 1, 0},
                  {"o_totalprice", 'N', 12, 2}, {"o_orderdate", 'D', 8, 0}, {"o_orderpriority", 'C', 15, 0},
                  {"o_clerk", 'C', 15, 0}, {"o_shippriority", 'N', 4, 0}, {"o_comment", 'C', 50, 0}},
                 {}};
    Table lineitem{"lineitem",
                   {{"l_orderkey", 'N', 8, 0}, {"l_partkey", 'N', 8, 0}, {"l_suppkey", 'N', 8, 0},
                    {"l_linenumber", 'N', 4, 0}, {"l_quantity", 'N', 6, 0}, {"l_extendedprice", 'N', 12, 2},
                    {"l_discount", 'N', 4, 2}, {"l_tax", 'N', 4, 2}, {"l_returnflag", 'C', 1, 0},
                    {"l_linestatus", 'C', 1, 0}, {"l_shipdate", 'D', 8, 0}, {"l_commitdate", 'D', 8, 0},
                    {"l_receiptdate", 'D', 8, 0}, {"l_shipinstruct", 'C', 25, 0}, {"l_shipmode", 'C', 10, 0},
                    {"l_comment", 'C', 44, 0}},
                   {}};
    const int64_t start = detail::DaysFromCivil(1992, 1, 1);
    const int64_t last = detail::DaysFromCivil(1998, 12, 31) - 151;
    const int current = 19950617;
    for (int o = 1; o <= sizes.orders; ++o) {
        // Every third customer places no order.
        int c = draw.Between(1, sizes.customers);
        if (c % 3 == 0)
            c = c % sizes.customers + 1;
        const int64_t orderDay = start + draw.Below(static_cast<int>(last - start + 1));
        const int lines = draw.Between(1, 7);
        int shippedLines = 0;
        double total = 0;
        for (int l = 1; l <= lines; ++l) {
            const int p = draw.Between(1, sizes.parts);
            const int s = supplierOf(p, draw.Below(4));
            const int quantity = draw.Between(1, 50);
            const int discount = draw.Between(0, 10);
            const int tax = draw.Between(0, 8);
            const double price = quantity * retailPrice[static_cast<size_t>(p - 1)];
            total += price * (1 + tax / 100.0) * (1 - discount / 100.0);
            const int64_t shipDay = orderDay + draw.Between(1, 121);
            const int64_t commitDay = orderDay + draw.Between(30, 90);
            const int64_t receiptDay = shipDay + draw.Between(1, 30);
            const int ship = detail::CivilNumber(shipDay);
            const int receipt = detail::CivilNumber(receiptDay);
            const char *flag = receipt <= current ? (draw.Below(2) == 0 ? "R" : "A") : "N";
            const char *status = ship > current ? "O" : "F";
            shippedLines += status[0] == 'F';
            char money[32], disc[16], taxText[16];
            std::snprintf(money, sizeof money, "%.2f", price);
            std::snprintf(disc, sizeof disc, "0.%02d", discount);
            std::snprintf(taxText, sizeof taxText, "0.%02d", tax);
            std::string comment = draw.Words(words, 4);
            lineitem.rows.push_back({Number(o), Number(p), Number(s), Number(l), Number(quantity), money, disc,
                                     taxText, flag, status, Number(ship), Number(detail::CivilNumber(commitDay)),
                                     Number(receipt), draw.Pick(instructions), draw.Pick(modes), comment});
        }
        char clerk[24];
        std::snprintf(clerk, sizeof clerk, "Clerk#%09d", draw.Between(1, 1000));
        char totalText[32];
        std::snprintf(totalText, sizeof totalText, "%.2f", total);
        std::string comment = draw.Words(words, 5);
        if (draw.Below(50) == 0)
            comment = draw.Words(words, 1) + " special " + draw.Words(words, 1) + " requests " + draw.Words(words, 1);
        orders.rows.push_back({Number(o), Number(c), shippedLines == lines ? "F" : shippedLines == 0 ? "O" : "P",
                               totalText, Number(detail::CivilNumber(orderDay)), draw.Pick(priorities), clerk, "0",
                               comment});
    }
    tables.push_back(orders);
    tables.push_back(lineitem);
    return tables;
}

// The indexes both engines get: each table's key, and the keys the queries
// join and filter on.
struct Index {
    const char *name;
    const char *table;
    const char *fields;
};

inline const std::vector<Index> &Indexes()
{
    static const std::vector<Index> indexes{
        {"r_key", "region", "r_regionkey"},       {"n_key", "nation", "n_nationkey"},
        {"n_region", "nation", "n_regionkey"},    {"s_key", "supplier", "s_suppkey"},
        {"s_nation", "supplier", "s_nationkey"},  {"p_key", "part", "p_partkey"},
        {"ps_part", "partsupp", "ps_partkey"},    {"ps_supp", "partsupp", "ps_suppkey"},
        {"c_key", "customer", "c_custkey"},       {"c_nation", "customer", "c_nationkey"},
        {"o_key", "orders", "o_orderkey"},        {"o_cust", "orders", "o_custkey"},
        {"o_date", "orders", "o_orderdate"},      {"l_order", "lineitem", "l_orderkey"},
        {"l_part", "lineitem", "l_partkey"},      {"l_supp", "lineitem", "l_suppkey"}};
    return indexes;
}

// One of the 22 queries. ours is written in this engine's dialect; theirs is
// the same query for SQLite (sub-selects in single parentheses, DIV as
// integer division) made by SqliteText. ordered: the query orders its rows
// by a key that makes the order total, so the rows compare as a list; else
// as a multiset. total: SQLite's SUM of no rows is NULL where this dialect's
// is 0, so SQLite's side sums with TOTAL (0 for no rows) instead.
struct Query {
    const char *name;
    const char *ours;
    bool ordered;
    bool total = false;
    const char *theirs = nullptr;  // SQLite's text where SqliteText cannot make it
};

// The query for SQLite: "in ((select ...))" (this dialect's sub-select in an
// IN list) loses its inner parentheses, " div " (integer division of two
// integers here and in SQLite's "/") becomes " / ", with total every "sum("
// becomes "total(", and a closing "order by a, b desc" (here DESC turns the
// whole list) becomes "order by a desc, b desc".
inline std::string SqliteText(const Query &q)
{
    if (q.theirs != nullptr)
        return q.theirs;
    std::string text = q.ours;
    for (size_t at = text.find("((select"); at != std::string::npos; at = text.find("((select")) {
        int depth = 0;
        size_t close = at + 1;
        for (; close < text.size(); ++close) {
            depth += text[close] == '(' ? 1 : text[close] == ')' ? -1 : 0;
            if (depth == 0)
                break;
        }
        text.erase(close, 1);
        text.erase(at + 1, 1);
    }
    for (size_t at = text.find(" div "); at != std::string::npos; at = text.find(" div "))
        text.replace(at, 5, " / ");
    if (q.total)
        for (size_t at = text.find("sum("); at != std::string::npos; at = text.find("sum("))
            text.replace(at, 4, "total(");
    const size_t order = text.rfind(" order by ");
    const std::string descending = " desc;";
    if (order != std::string::npos && text.size() >= descending.size() &&
        text.compare(text.size() - descending.size(), descending.size(), descending) == 0) {
        text.erase(text.size() - descending.size());
        for (size_t at = text.find(',', order); at != std::string::npos; at = text.find(',', at + 6))
            text.insert(at, " desc");
        text += descending;
    }
    return text;
}

// The queries in TPC-H's order, with its usual constants. Where the dialect
// lacks what a query uses, the closest query of the same shape (the same
// tables, joins, filters and grouping) stands in its place, and its comment
// says what differs. Neither dialect here has LIMIT: every row is returned.
// ORDER BY takes one direction for its whole list here (DESC after the
// list): where TPC-H mixes directions the list runs in its first key's
// direction, and keys are added where TPC-H's leave ties, so that the order
// is total.
inline const std::vector<Query> &Queries()
{
    static const std::vector<Query> queries{
        {"Q1 pricing summary",
         "select l_returnflag, l_linestatus, sum(l_quantity) as sum_qty, sum(l_extendedprice) as sum_base_price, "
         "sum(l_extendedprice * (1 - l_discount)) as sum_disc_price, "
         "sum(l_extendedprice * (1 - l_discount) * (1 + l_tax)) as sum_charge, avg(l_quantity) as avg_qty, "
         "avg(l_extendedprice) as avg_price, avg(l_discount) as avg_disc, count(*) as count_order from lineitem "
         "where l_shipdate <= 19980902 group by l_returnflag, l_linestatus order by l_returnflag, l_linestatus;",
         true},
        // The correlated minimum names the outer part by its table; the sizes
        // below 16 (TPC-H: 15) give the small data rows.
        {"Q2 minimum cost supplier",
         "select s_acctbal, s_name, n_name, p_partkey, p_mfgr, s_address, s_phone, s_comment from part, supplier, "
         "partsupp, nation, region where p_partkey = ps_partkey and s_suppkey = ps_suppkey and p_size < 16 and "
         "p_type like '%BRASS' and s_nationkey = n_nationkey and n_regionkey = r_regionkey and r_name = 'EUROPE' "
         "and ps_supplycost = (select min(ps_supplycost) from partsupp, supplier, nation, region where "
         "part.p_partkey = ps_partkey and s_suppkey = ps_suppkey and s_nationkey = n_nationkey and n_regionkey = "
         "r_regionkey and r_name = 'EUROPE') order by s_acctbal, n_name, s_name, p_partkey desc;",
         true},
        // l_orderkey last in ORDER BY makes the order total.
        {"Q3 shipping priority",
         "select l_orderkey, sum(l_extendedprice * (1 - l_discount)) as revenue, o_orderdate, o_shippriority from "
         "customer, orders, lineitem where c_mktsegment = 'BUILDING' and c_custkey = o_custkey and l_orderkey = "
         "o_orderkey and o_orderdate < 19950315 and l_shipdate > 19950315 group by l_orderkey, o_orderdate, "
         "o_shippriority order by revenue, o_orderdate, l_orderkey desc;",
         true},
        // EXISTS (a line received late) is written as IN over the late lines.
        {"Q4 order priority checking",
         "select o_orderpriority, count(*) as order_count from orders where o_orderdate >= 19930701 and "
         "o_orderdate < 19931001 and o_orderkey in ((select l_orderkey from lineitem where l_commitdate < "
         "l_receiptdate)) group by o_orderpriority order by o_orderpriority;",
         true},
        {"Q5 local supplier volume",
         "select n_name, sum(l_extendedprice * (1 - l_discount)) as revenue from customer, orders, lineitem, "
         "supplier, nation, region where c_custkey = o_custkey and l_orderkey = o_orderkey and l_suppkey = "
         "s_suppkey and c_nationkey = s_nationkey and s_nationkey = n_nationkey and n_regionkey = r_regionkey and "
         "r_name = 'ASIA' and o_orderdate >= 19940101 and o_orderdate < 19950101 group by n_name order by revenue, "
         "n_name desc;",
         true},
        {"Q6 forecasting revenue change",
         "select sum(l_extendedprice * l_discount) as revenue from lineitem where l_shipdate >= 19940101 and "
         "l_shipdate < 19950101 and l_discount between 0.05 and 0.07 and l_quantity < 24;",
         true, true},
        // The year of a yyyymmdd date is its DIV 10000. A table stands once
        // in a FROM list here: the second nation is a sub-select of nation.
        {"Q7 volume shipping",
         "select supp_nation, cust_nation, l_year, sum(volume) as revenue from (select n1.n_name as supp_nation, "
         "n2.n2_name as cust_nation, l_shipdate div 10000 as l_year, l_extendedprice * (1 - l_discount) as volume "
         "from supplier, lineitem, orders, customer, nation n1, (select n_nationkey as n2_nationkey, n_name as "
         "n2_name from nation) n2 where s_suppkey = l_suppkey and o_orderkey = l_orderkey and c_custkey = "
         "o_custkey and s_nationkey = n1.n_nationkey and c_nationkey = n2.n2_nationkey and ((n1.n_name = 'FRANCE' "
         "and n2.n2_name = 'GERMANY') or (n1.n_name = 'GERMANY' and n2.n2_name = 'FRANCE')) and l_shipdate "
         "between 19950101 and 19961231) shipping group by supp_nation, cust_nation, l_year order by "
         "supp_nation, cust_nation, l_year;",
         true},
        // Without CASE the market share's numerator (one nation's volume)
        // cannot be summed beside the whole: the query sums the whole volume
        // per year. The part type is a prefix (ECONOMY%), so that the small
        // data has parts of it; the second nation is a sub-select (Q7).
        {"Q8 national market share",
         "select o_year, sum(volume) as mkt_volume from (select o_orderdate div 10000 as o_year, l_extendedprice * "
         "(1 - l_discount) as volume, n2.n2_name as nation from part, supplier, lineitem, orders, customer, nation "
         "n1, (select n_nationkey as n2_nationkey, n_name as n2_name from nation) n2, region where p_partkey = "
         "l_partkey and s_suppkey = l_suppkey and l_orderkey = o_orderkey and o_custkey = c_custkey and "
         "c_nationkey = n1.n_nationkey and n1.n_regionkey = r_regionkey and r_name = 'AMERICA' and s_nationkey = "
         "n2.n2_nationkey and o_orderdate between 19950101 and 19961231 and p_type like 'ECONOMY%') all_nations "
         "group by o_year order by o_year;",
         true},
        {"Q9 product type profit",
         "select nation, o_year, sum(amount) as sum_profit from (select n_name as nation, o_orderdate div 10000 as "
         "o_year, l_extendedprice * (1 - l_discount) - ps_supplycost * l_quantity as amount from part, supplier, "
         "lineitem, partsupp, orders, nation where s_suppkey = l_suppkey and ps_suppkey = l_suppkey and "
         "ps_partkey = l_partkey and p_partkey = l_partkey and o_orderkey = l_orderkey and s_nationkey = "
         "n_nationkey and p_name like '%green%') profit group by nation, o_year order by nation, o_year;",
         true},
        {"Q10 returned item reporting",
         "select c_custkey, c_name, sum(l_extendedprice * (1 - l_discount)) as revenue, c_acctbal, n_name, "
         "c_address, c_phone, c_comment from customer, orders, lineitem, nation where c_custkey = o_custkey and "
         "l_orderkey = o_orderkey and o_orderdate >= 19931001 and o_orderdate < 19940101 and l_returnflag = 'R' "
         "and c_nationkey = n_nationkey group by c_custkey, c_name, c_acctbal, c_phone, n_name, c_address, "
         "c_comment order by revenue, c_custkey desc;",
         true},
        // HAVING here filters rows before they are grouped: the groups are a
        // sub-select in FROM, filtered by WHERE. The fraction 0.001 fits data
        // of this size (TPC-H scales it).
        {"Q11 important stock identification",
         "select ps_partkey, part_value from (select ps_partkey, sum(ps_supplycost * ps_availqty) as part_value "
         "from partsupp, supplier, nation where ps_suppkey = s_suppkey and s_nationkey = n_nationkey and n_name = "
         "'GERMANY' group by ps_partkey) stock where part_value > (select sum(ps_supplycost * ps_availqty) * 0.001 "
         "from partsupp, supplier, nation where ps_suppkey = s_suppkey and s_nationkey = n_nationkey and n_name = "
         "'GERMANY') order by part_value, ps_partkey desc;",
         true},
        // Without CASE the high and low priority lines are not counted in
        // two columns: the lines are counted per ship mode and priority.
        {"Q12 shipping modes and order priority",
         "select l_shipmode, o_orderpriority, count(*) as line_count from orders, lineitem where o_orderkey = "
         "l_orderkey and l_shipmode in ('MAIL', 'SHIP') and l_commitdate < l_receiptdate and l_shipdate < "
         "l_commitdate and l_receiptdate >= 19940101 and l_receiptdate < 19950101 group by l_shipmode, "
         "o_orderpriority order by l_shipmode, o_orderpriority;",
         true},
        // COUNT takes only * here: a customer's orders are counted as the sum
        // of o_custkey / c_custkey, 1 for an order and 0 where the outer join
        // found none (its missing values read as 0). SQLite's side counts
        // o_orderkey, as TPC-H does (below).
        {"Q13 customer distribution",
         "select c_count, count(*) as custdist from (select c_custkey, sum(o_custkey / c_custkey) as c_count from "
         "customer left outer join orders on c_custkey = o_custkey and o_comment not like '%special%requests%' "
         "group by c_custkey) c_orders group by c_count order by custdist, c_count desc;",
         true, false,
         "select c_count, count(*) as custdist from (select c_custkey, count(o_orderkey) as c_count from customer "
         "left outer join orders on c_custkey = o_custkey and o_comment not like '%special%requests%' group by "
         "c_custkey) c_orders group by c_count order by custdist desc, c_count desc;"},
        // Without CASE the promotion's share is not divided by the whole:
        // the query sums the promotion revenue.
        {"Q14 promotion effect",
         "select sum(l_extendedprice * (1 - l_discount)) as promo_revenue from lineitem, part where l_partkey = "
         "p_partkey and p_type like 'PROMO%' and l_shipdate >= 19950901 and l_shipdate < 19951001;",
         true, true},
        // The revenue view is a sub-select in FROM, written twice.
        {"Q15 top supplier",
         "select s_suppkey, s_name, s_address, s_phone, total_revenue from supplier, (select l_suppkey as "
         "supplier_no, sum(l_extendedprice * (1 - l_discount)) as total_revenue from lineitem where l_shipdate >= "
         "19960101 and l_shipdate < 19960401 group by l_suppkey) revenue0 where s_suppkey = supplier_no and "
         "total_revenue = (select max(total_revenue) from (select l_suppkey as supplier_no, sum(l_extendedprice * "
         "(1 - l_discount)) as total_revenue from lineitem where l_shipdate >= 19960101 and l_shipdate < 19960401 "
         "group by l_suppkey) revenue1) order by s_suppkey;",
         true},
        // COUNT(DISTINCT ps_suppkey) is COUNT(*) here, on both sides.
        {"Q16 parts/supplier relationship",
         "select p_brand, p_type, p_size, count(*) as supplier_cnt from partsupp, part where p_partkey = ps_partkey "
         "and p_brand <> 'Brand#45' and p_type not like 'MEDIUM POLISHED%' and p_size in (49, 14, 23, 45, 19, 3, "
         "36, 9) and ps_suppkey not in ((select s_suppkey from supplier where s_comment like "
         "'%Customer%Complaints%')) group by p_brand, p_type, p_size order by supplier_cnt, p_brand, p_type, "
         "p_size desc;",
         true},
        // The container is a prefix (MED%), so that the small data has parts
        // of it; the correlated average names the outer part by its table.
        {"Q17 small-quantity-order revenue",
         "select sum(l_extendedprice) / 7.0 as avg_yearly from lineitem, part where p_partkey = l_partkey and "
         "p_brand = 'Brand#23' and p_container like 'MED%' and l_quantity < (select 0.2 * avg(l_quantity) from "
         "lineitem where l_partkey = part.p_partkey);",
         true, true},
        // The large orders are filtered from grouped line items in FROM
        // (HAVING filters rows before grouping, Q11); the threshold 250
        // (TPC-H: 300) keeps a few orders in the small data.
        {"Q18 large volume customer",
         "select c_name, c_custkey, o_orderkey, o_orderdate, o_totalprice, sum(l_quantity) as sum_qty from "
         "customer, orders, lineitem where o_orderkey in ((select big_orderkey from (select l_orderkey as "
         "big_orderkey, sum(l_quantity) as big_quantity from lineitem group by l_orderkey) big where big_quantity "
         "> 250)) and c_custkey = o_custkey and o_orderkey = l_orderkey group by c_name, c_custkey, o_orderkey, "
         "o_orderdate, o_totalprice order by o_totalprice, o_orderdate, o_orderkey desc;",
         true},
        {"Q19 discounted revenue",
         "select sum(l_extendedprice * (1 - l_discount)) as revenue from lineitem, part where (p_partkey = "
         "l_partkey and p_brand = 'Brand#12' and p_container in ('SM CASE', 'SM BOX', 'SM PACK', 'SM PKG') and "
         "l_quantity >= 1 and l_quantity <= 11 and p_size between 1 and 5 and l_shipmode in ('AIR', 'REG AIR') "
         "and l_shipinstruct = 'DELIVER IN PERSON') or (p_partkey = l_partkey and p_brand = 'Brand#23' and "
         "p_container in ('MED BAG', 'MED BOX', 'MED PKG', 'MED PACK') and l_quantity >= 10 and l_quantity <= 20 "
         "and p_size between 1 and 10 and l_shipmode in ('AIR', 'REG AIR') and l_shipinstruct = 'DELIVER IN "
         "PERSON') or (p_partkey = l_partkey and p_brand = 'Brand#34' and p_container in ('LG CASE', 'LG BOX', "
         "'LG PACK', 'LG PKG') and l_quantity >= 20 and l_quantity <= 30 and p_size between 1 and 15 and "
         "l_shipmode in ('AIR', 'REG AIR') and l_shipinstruct = 'DELIVER IN PERSON');",
         true, true},
        // A part/supplier pair that shipped nothing in the year sums to 0
        // on both sides (TPC-H's NULL leaves it out).
        {"Q20 potential part promotion",
         "select s_name, s_address from supplier, nation where s_suppkey in ((select ps_suppkey from partsupp where "
         "ps_partkey in ((select p_partkey from part where p_name like 'forest%')) and ps_availqty > (select 0.5 * "
         "sum(l_quantity) from lineitem where l_partkey = partsupp.ps_partkey and l_suppkey = partsupp.ps_suppkey "
         "and l_shipdate >= 19940101 and l_shipdate < 19950101))) and s_nationkey = n_nationkey and n_name = "
         "'CANADA' order by s_name;",
         true, true},
        // EXISTS and NOT EXISTS are written as correlated counts above 0 and
        // equal to 0. BRAZIL (TPC-H: SAUDI ARABIA) gives the small data a row.
        {"Q21 suppliers who kept orders waiting",
         "select s_name, count(*) as numwait from supplier, lineitem l1, orders, nation where s_suppkey = "
         "l1.l_suppkey and o_orderkey = l1.l_orderkey and o_orderstatus = 'F' and l1.l_receiptdate > "
         "l1.l_commitdate and (select count(*) from lineitem l2 where l2.l_orderkey = l1.l_orderkey and "
         "l2.l_suppkey <> l1.l_suppkey) > 0 and (select count(*) from lineitem l3 where l3.l_orderkey = "
         "l1.l_orderkey and l3.l_suppkey <> l1.l_suppkey and l3.l_receiptdate > l3.l_commitdate) = 0 and "
         "s_nationkey = n_nationkey and n_name = 'BRAZIL' group by s_name order by numwait, s_name desc;",
         true},
        // Without SUBSTRING the phone's country code (its nation + 10) is
        // the customer's nation; NOT EXISTS is NOT IN.
        {"Q22 global sales opportunity",
         "select c_nationkey, count(*) as numcust, sum(c_acctbal) as totacctbal from customer where c_nationkey in "
         "(3, 21, 13, 19, 20, 8, 7) and c_acctbal > (select avg(c_acctbal) from customer where c_acctbal > 0.00 "
         "and c_nationkey in (3, 21, 13, 19, 20, 8, 7)) and c_custkey not in ((select o_custkey from orders)) "
         "group by c_nationkey order by c_nationkey;",
         true},
    };
    return queries;
}

}  // namespace tpch
