// Tables shaped like TPC-H's customer, orders and lineitem (dates, money with
// two decimals, discounts, flags), loaded through INSERT statements here and
// into an in-memory SQLite, and queries of its shapes generated over them:
// a grouped pricing summary, a three-table join filtered on dates, a revenue
// sum over ranges, a grouped three-table revenue, an IN sub-select, an inner
// join, a LEFT OUTER JOIN counted per customer and a DISTINCT join. Each
// query's rows must agree as multisets, under each index layout of the
// joined and filtered fields. The conditions keep every aggregate over a
// set that is not empty: SQLite's SUM of nothing is NULL, this dialect's 0.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "index_layouts.h"
#include "select_fixture.h"
#include "sqlite_rows.h"

namespace {

class TpchDiffTest : public SqlitePeerTest<SelectFixture>, public ::testing::WithParamInterface<IndexLayout> {
protected:
    void SetUp() override
    {
        SqlitePeerTest<SelectFixture>::SetUp();
#ifdef CORVADB_SANITIZED
        // Plain scans of these three-table joins take minutes under the
        // checkers; the normal build compares them, and the checkers look
        // for memory faults, which the planned run alone reaches.
        against_plain_scans_ = false;
#endif
    }

    void Both(const std::string &text)
    {
        ASSERT_NE(Exec(text), 0) << text << ": " << Status();
        std::string error;
        ASSERT_EQ(SqliteRun(db_, text, &error), SQLITE_OK) << text << ": " << error;
    }

    // Days from 2024-01-01 in months of 28 days, so every date is valid.
    static std::string Date(int day)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%04d%02d%02d", 2024 + day / 336, 1 + day % 336 / 28, 1 + day % 28);
        return text;
    }

    void Load(std::mt19937 &random)
    {
        Both("create table cust (ck long, cname char(12), nation int, seg char(10), bal number(9,2));");
        Both("create table ord (ok long, ck long, odate date, prio char(8), total number(11,2));");
        Both("create table line (ok long, ln int, qty int, price number(8,2), disc number(4,2), flag char(1), "
             "sdate date);");
        const char *const segments[] = {"BUILDING", "AUTOMOBILE", "MACHINERY", "HOUSEHOLD", "FURNITURE"};
        const char *const priorities[] = {"1-URGENT", "2-HIGH", "3-MEDIUM", "4-LOW"};
        const char *const flags[] = {"A", "N", "R"};
        auto below = [&random](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
        ASSERT_EQ(SqliteRun(db_, "begin;"), SQLITE_OK);
        char text[200];
        for (int c = 1; c <= 60; ++c) {
            std::snprintf(text, sizeof text, "insert into cust values (%d, 'cust%03d', %d, '%s', %d.%02d);", c, c,
                          1 + below(6), segments[below(5)], below(9000) - 999, below(100));
            Both(text);
        }
        for (int k = 1; k <= 400; ++k) {
            std::snprintf(text, sizeof text, "insert into ord values (%d, %d, %s, '%s', %d.%02d);", k, 1 + below(60),
                          Date(below(600)).c_str(), priorities[below(4)], 1 + below(9000), below(100));
            Both(text);
            for (int l = 1, lines = 1 + below(4); l <= lines; ++l) {
                std::snprintf(text, sizeof text, "insert into line values (%d, %d, %d, %d.%02d, 0.%02d, '%s', %s);", k,
                              l, 1 + below(50), 1 + below(900), below(100), below(11), flags[below(3)],
                              Date(below(620)).c_str());
                Both(text);
            }
        }
        ASSERT_EQ(SqliteRun(db_, "commit;"), SQLITE_OK);
        ASSERT_NE(Exec("commit;"), 0) << Status();
        for (const std::string &text : IndexStatements(GetParam(), {{"c_ck", "cust", "ck", "nation"},
                                                                    {"c_seg", "cust", "seg", "ck"},
                                                                    {"o_ok", "ord", "ok", "ck"},
                                                                    {"o_ck", "ord", "ck", "ok"},
                                                                    {"o_date", "ord", "odate", "ok"},
                                                                    {"l_ok", "line", "ok", "ln"},
                                                                    {"l_date", "line", "sdate", "ok"}}))
            ASSERT_NE(Exec(text), 0) << text << ": " << Status();
    }
};

INSTANTIATE_TEST_SUITE_P(IndexLayouts, TpchDiffTest, ::testing::ValuesIn(kIndexLayouts), IndexLayoutName);

TEST_P(TpchDiffTest, GeneratedQueriesAgreeWithSqlite)
{
    std::mt19937 random(20261216);
    Load(random);
    auto below = [&random](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    const char *const segments[] = {"BUILDING", "AUTOMOBILE", "MACHINERY", "HOUSEHOLD", "FURNITURE"};
    const char *const priorities[] = {"1-URGENT", "2-HIGH", "3-MEDIUM", "4-LOW"};
    for (int n = 0; n < 80 && !HasFailure(); ++n) {
        // A range of at least 60 days, so every grouped set has members.
        const int from = below(540);
        const std::string d1 = Date(from);
        const std::string d2 = Date(from + 60 + below(560 - from));
        char text[600];
        std::string theirs;
        switch (n % 8) {
        case 0:
            std::snprintf(text, sizeof text,
                          "select flag, count(*), sum(qty), sum(price), avg(disc), min(price), max(qty) from line "
                          "where sdate <= %s group by flag;",
                          d2.c_str());
            break;
        case 1:
            std::snprintf(text, sizeof text,
                          "select line.ok, line.ln, ord.odate, ord.prio from cust, ord, line where cust.seg = '%s' "
                          "and cust.ck = ord.ck and line.ok = ord.ok and ord.odate < %s and line.sdate > %s;",
                          segments[below(5)], d2.c_str(), d1.c_str());
            break;
        case 2:
            std::snprintf(text, sizeof text,
                          "select sum(price * disc), count(*) from line where sdate between %s and %s and disc "
                          "between 0.02 and 0.08 and qty < %d;",
                          d1.c_str(), d2.c_str(), 25 + below(25));
            break;
        case 3:
            std::snprintf(text, sizeof text,
                          "select cust.nation, count(*), sum(line.price * line.qty) from cust, ord, line where "
                          "cust.ck = ord.ck and ord.ok = line.ok and ord.odate >= %s and ord.odate < %s group by "
                          "cust.nation;",
                          d1.c_str(), d2.c_str());
            break;
        case 4:
            // A sub-select in the IN list takes double parentheses here.
            std::snprintf(text, sizeof text,
                          "select ord.prio, count(*) from ord where ord.odate >= %s and ord.odate < %s and ord.ok "
                          "in ((select ok from line where qty > %d)) group by ord.prio;",
                          d1.c_str(), d2.c_str(), below(40));
            theirs = text;
            theirs.replace(theirs.find("((select"), 2, "(");
            theirs.replace(theirs.find("))"), 2, ")");
            break;
        case 5:
            std::snprintf(text, sizeof text,
                          "select cust.cname, ord.ok, ord.total from cust inner join ord on cust.ck = ord.ck where "
                          "ord.total > %d and cust.bal < %d;",
                          4000 + below(4000), below(9000) - 999);
            break;
        case 6:
            std::snprintf(text, sizeof text,
                          "select cust.ck, count(*) from cust left outer join ord on cust.ck = ord.ck and ord.prio "
                          "= '%s' group by cust.ck;",
                          priorities[below(4)]);
            theirs = text;
            theirs.replace(theirs.find("left outer join"), 15, "left join");
            break;
        default:
            std::snprintf(text, sizeof text,
                          "select distinct cust.seg, ord.prio from cust, ord where cust.ck = ord.ck and ord.odate "
                          "between %s and %s;",
                          d1.c_str(), d2.c_str());
            break;
        }
        if (theirs.empty())
            theirs = text;
        SCOPED_TRACE(text);
        std::string error;
        Rows expected = SqliteRows(db_, theirs, &error);
        ASSERT_EQ(error, "");
        EXPECT_EQ(NormaliseRows(Select(text), false), NormaliseRows(expected, false));
    }
}

}  // namespace
