// Query shapes the planner takes apart further than the plain loop does,
// here and in SQLite, under each index layout of the keys: joins of eight
// and nine tables (ordered set by set), one table beside a sub-select of it
// in FROM, and a WHERE that is an OR of branches over two tables, whose
// terms shared by every branch become conjuncts and whose per-table terms
// an early test of that table. Each statement also runs with plain scans in
// the written order (SqlitePeerTest), and both runs must give the same rows
// in the same order.
//
// A chain of small tables, each keyed into the next: t1 (k1) <- t2 (k2, r1)
// <- t3 (k3, r2) ... <- t9 (k9, r8), the keys of the smallest tables held
// twice; every table has a number v and a text s, some of them blank. The
// ORs run over p (pk) <- q (qk, pk), of the same fields.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "index_layouts.h"
#include "select_fixture.h"
#include "sqlite_rows.h"

namespace {

constexpr int kTables = 9;

class PlanShapesTest : public SqlitePeerTest<SelectFixture>, public ::testing::WithParamInterface<IndexLayout> {
protected:
    void Both(const std::string &text)
    {
        ASSERT_NE(Exec(text), 0) << text << ": " << Status();
        std::string error;
        ASSERT_EQ(SqliteRun(db_, text, &error), SQLITE_OK) << text << ": " << error;
    }

    void SetUp() override
    {
        SqlitePeerTest<SelectFixture>::SetUp();
        // One letter case: SQLite compares texts by case, this engine does not.
        const char *const texts[] = {"red", "blue", "", "green", "red", "blue", ""};
        char text[200];
        std::vector<IndexedField> keys;
        for (int t = 1; t <= kTables; ++t) {
            // The first table and the one in the middle are the large ones;
            // small enough all the same that the plain scans, which test
            // the joins only once every table stands on a record, end soon.
            const int rows = RowsOf(t);
            std::snprintf(text, sizeof text, "create table t%d (k%d int, r%d int, v int, s char(8));", t, t, t - 1);
            Both(text);
            for (int i = 1; i <= rows; ++i) {
                // The key of the previous table: some match twice, some never.
                const int key = RowsOf(t) > 3 ? i : 1 + i % 2;
                const int previous = t == 1               ? 0
                                     : RowsOf(t - 1) > 3 ? 1 + (i * 7 + t) % (RowsOf(t - 1) + 1)
                                                          : 1 + (i + t) % 2;
                std::snprintf(text, sizeof text, "insert into t%d values (%d, %d, %d, '%s');", t, key, previous,
                              (i * 13 + t * 5) % 10, texts[(i + t) % 7]);
                Both(text);
            }
        }
        Both("create table p (pk int, v int, s char(8));");
        Both("create table q (qk int, pk int, v int, s char(8));");
        for (int i = 1; i <= 16; ++i) {
            std::snprintf(text, sizeof text, "insert into p values (%d, %d, '%s');", i, i * 7 % 10, texts[i % 7]);
            Both(text);
        }
        // Keys of p that are not there, and keys that q holds twice.
        for (int i = 1; i <= 24; ++i) {
            std::snprintf(text, sizeof text, "insert into q values (%d, %d, %d, '%s');", i, 1 + i * 5 % 18,
                          i * 3 % 10, texts[i * 2 % 7]);
            Both(text);
        }
        ASSERT_NE(Exec("commit;"), 0) << Status();
        keys.push_back({"xpk", "p", "pk", "v"});
        keys.push_back({"xqk", "q", "pk", "s"});
        for (int t = 1; t <= kTables; ++t) {
            names_.push_back("t" + std::to_string(t));
            names_.push_back("x" + std::to_string(t) + "k");
            names_.push_back("k" + std::to_string(t));
            names_.push_back("x" + std::to_string(t) + "r");
            names_.push_back("r" + std::to_string(t - 1));
        }
        for (int t = 0; t < kTables; ++t) {
            const std::string *n = &names_[static_cast<size_t>(t) * 5];
            keys.push_back({n[1].c_str(), n[0].c_str(), n[2].c_str(), "v"});
            if (t > 0)
                keys.push_back({n[3].c_str(), n[0].c_str(), n[4].c_str(), "s"});
        }
        for (const std::string &index : IndexStatements(GetParam(), keys))
            ASSERT_NE(Exec(index), 0) << index << ": " << Status();
    }

    std::vector<std::string> names_;  // the texts the index layouts name

    static int RowsOf(int table) { return table == 1 ? 8 : table == 5 ? 9 : 3; }

    // The rows must agree with SQLite's as a list when ordered, else as a
    // multiset; and with the plain scans' in their order either way (Select).
    void ExpectSqliteRows(const std::string &text, bool ordered, const std::string &theirs = "")
    {
        SCOPED_TRACE(text);
        std::string error;
        const Rows expected = SqliteRows(db_, theirs.empty() ? text : theirs, &error);
        ASSERT_EQ(error, "");
        const Rows rows = Select(text);
        EXPECT_EQ(NormaliseRows(rows, ordered), NormaliseRows(expected, ordered));
    }
};

INSTANTIATE_TEST_SUITE_P(IndexLayouts, PlanShapesTest, ::testing::ValuesIn(kIndexLayouts), IndexLayoutName);

std::string Fill(std::string text, const std::string &word)
{
    return text.replace(text.find("%s"), 2, word);
}

// The chain's equalities from t1 up to t<last>.
std::string Chain(int last)
{
    std::string text;
    for (int t = 2; t <= last; ++t)
        text += std::string(t > 2 ? " and " : "") + "t" + std::to_string(t) + ".r" + std::to_string(t - 1) + " = t" +
                std::to_string(t - 1) + ".k" + std::to_string(t - 1);
    return text;
}

TEST_P(PlanShapesTest, JoinsOfEightAndNineTablesAgreeInAnyWrittenOrder)
{
    const std::string chain8 = Chain(8);
    const std::string chain9 = Chain(9);
    const char *const froms8[] = {"t1, t2, t3, t4, t5, t6, t7, t8", "t8, t7, t6, t5, t4, t3, t2, t1",
                                  "t5, t1, t8, t3, t6, t2, t7, t4"};
    for (const char *from : froms8) {
        ExpectSqliteRows(std::string("select t1.k1, t3.k3, t5.k5, t8.k8, t8.s from ") + from + " where " + chain8 +
                             " and t5.v < 8;",
                         false);
        ExpectSqliteRows(std::string("select t2.s, count(*), sum(t5.v) from ") + from + " where " + chain8 +
                             " and t8.v < 7 group by t2.s;",
                         false);
    }
    const char *const froms9[] = {"t1, t2, t3, t4, t5, t6, t7, t8, t9", "t9, t5, t1, t7, t3, t8, t2, t6, t4"};
    for (const char *from : froms9) {
        ExpectSqliteRows(std::string("select t1.k1, t5.k5, t9.k9, t9.v + t1.v from ") + from + " where " + chain9 +
                             " and t9.v <> 3;",
                         false);
        // Sorted rows come out in the order of the sort.
        ExpectSqliteRows(std::string("select t9.k9, t1.k1, t4.k4, t5.s from ") + from + " where " + chain9 +
                             " and t5.s like '%e%' order by t9.k9, t1.k1, t4.k4;",
                         true);
    }
}

TEST_P(PlanShapesTest, ATableAndASubSelectOfItAreTwoLevels)
{
    // A FROM list names a table once; its second copy is a sub-select of it.
    const char *const queries[] = {
        "select a.k1, t2.k2, b.bk from t1 a, t2, (select k1 as bk, v as bv from t1) b where t2.r1 = a.k1 and b.bk "
        "= t2.v;",
        "select a.k1, t2.k2, b.bk, t3.k3 from t3, (select k1 as bk, s as bs from t1) b, t2, t1 a where t2.r1 = "
        "a.k1 and t3.r2 = t2.k2 and b.bk = t3.v and a.s <> b.bs;",
        // Eight entries in all.
        "select t1.k1, u.uk, t8.k8 from t1, t2, t3, t4, t5, t6, t7, (select k1 as uk, v as uv from t1) u, t8 where "
        "t2.r1 = t1.k1 and t3.r2 = t2.k2 and t4.r3 = t3.k3 and t5.r4 = t4.k4 and t6.r5 = t5.k5 and t7.r6 = t6.k6 and "
        "t8.r7 = t7.k7 and u.uk = t8.v;",
    };
    for (const char *text : queries)
        ExpectSqliteRows(text, false);
}

TEST_P(PlanShapesTest, OrBranchesOfTwoTablesAgree)
{
    const char *const conditions[] = {
        // Terms every branch shares (the join and one of p), and per branch
        // terms of both tables.
        "(q.pk = p.pk and p.v > 1 and q.v < 5 and p.s = 'red') or (q.pk = p.pk and p.v > 1 and q.v > 6 and p.s = "
        "'blue')",
        // A branch without a term of q: q has no early test, p has.
        "(q.pk = p.pk and p.v = 2) or (q.pk = p.pk and p.v = 7 and q.s = 'green')",
        // The shared term written in another place.
        "(q.pk = p.pk and q.v <= 4 and p.s <> '') or (p.s <> '' and q.pk = p.pk and q.v >= 8)",
        // NOT, blank texts and LIKE among the branches' terms.
        "(q.pk = p.pk and not (p.s = 'red') and q.s = '') or (q.pk = p.pk and p.s like 'b%' and not (q.v = 3))",
        // No shared join: every pair is tried, the branches still narrow each table.
        "(p.v = 1 and q.v = 2) or (p.v = 3 and q.s = 'blue') or (p.s = '' and q.v > 7)",
        // A branch that reads both tables in one term.
        "(q.pk = p.pk and p.v < 4) or (q.pk = p.pk and p.v + q.v = 9)",
        // The OR beside other conjuncts.
        "p.pk > 3 and ((q.pk = p.pk and p.v = 1) or (q.pk = p.pk and p.v = 5 and q.s = 'red')) and q.qk < 20",
        // Set tests of constants, and their negations, as branch terms.
        "(q.pk = p.pk and p.v in (1, 4, 9) and q.s in ('red', 'green')) or (q.pk = p.pk and p.v between 5 and 7 "
        "and q.v not in (2, 3))",
        "(q.pk = p.pk and p.s in ('blue', '') and q.v between 2 and 6) or (q.pk = p.pk and p.s not between 'c' and "
        "'q' and q.s in ('red'))",
        // A shared set test.
        "(q.pk = p.pk and q.s in ('red', '') and p.v < 3) or (q.pk = p.pk and q.s in ('red', '') and p.v > 6)",
    };
    for (const char *condition : conditions) {
        for (const char *from : {"p, q", "q, p"}) {
            ExpectSqliteRows(std::string("select p.pk, q.qk, p.s, q.v from ") + from + " where " + condition + ";",
                             false);
            // SQLite's SUM of no rows is NULL, this dialect's 0: SQLite sums with TOTAL.
            const std::string sums =
                std::string("select count(*), %s(p.v * q.v) from ") + from + " where " + condition + ";";
            ExpectSqliteRows(Fill(sums, "sum"), false, Fill(sums, "total"));
        }
    }
    // The same shapes on one table alone.
    ExpectSqliteRows("select pk, v, s from p where (v = 1 and s = 'red') or (v = 2 and s <> 'red') or (s = '' and "
                     "v > 6);",
                     false);
    ExpectSqliteRows("select pk, v from p where (pk > 3 and v < 4) or (pk > 3 and v in (8, 9));", false);
    ExpectSqliteRows("select pk, v from p where v not between 2 and 6 and s not in ('red', 'blue');", false);
}

}  // namespace
