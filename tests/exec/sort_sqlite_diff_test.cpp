// GROUP BY, DISTINCT and ORDER BY over a few thousand generated rows beside
// SQLite, in the exact row order: the sort memory at its default and small
// enough that groups and sorted keys go through the work file, the rows
// held in memory and in the result table. SQLite is asked for the order
// this engine defines: equal ORDER BY keys keep the scan's order (rowid),
// one direction for the whole list, groups and DISTINCT values in key
// order, a plain column of a group showing its last row, HAVING testing
// the rows before they are grouped; under each index layout of the sorted
// and filtered fields. Then CREATE TABLE AS SELECT and SELECT
// ... INTO, whose rows go to the new table in batches: the table holds the
// query's rows, row for row, also beyond one batch; and neither statement
// belongs to the transaction, so a ROLLBACK leaves its table as written.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "exec/result_rows.h"
#include "index/sort_file.h"
#include "index_layouts.h"
#include "select_fixture.h"
#include "sqlite_rows.h"

namespace {

constexpr int kRows = 3000;

class SortSqliteDiffTest : public SqlitePeerTest<SelectFixture> {
protected:
    void SetUp() override
    {
        SqlitePeerTest<SelectFixture>::SetUp();
        Load();
    }
    void TearDown() override
    {
        SetSortMemory(0);
        ForceRowChunkFailures(0);
        SqlitePeerTest<SelectFixture>::TearDown();
    }

    void Sql(const std::string &text)
    {
        std::string error;
        ASSERT_EQ(SqliteRun(db_, text, &error), SQLITE_OK) << text << ": " << error;
    }

    // s: unique ids in scan order, g a number key of 150 values (negatives
    // among them), w a mixed-case text of 9 words, v a non-zero price, k a
    // small number with many ties. No blank or zero value: a blank here is
    // NULL there.
    void Load()
    {
        std::mt19937 random(20261214);
        const char *const words[] = {"anchor", "Bolt", "CLAMP", "dowel", "Eyelet", "flange", "GASKET", "hinge", "BOLT"};
        std::vector<std::string> records;
        Sql("create table s (id integer, g integer, w text collate nocase, v real, k integer);");
        Sql("begin;");
        for (int id = 1; id <= kRows; ++id) {
            int g = static_cast<int>(random() % 150) - 40;
            if (g == 0)
                g = 200;
            const char *w = words[random() % 9];
            double v = static_cast<double>(random() % 99999 + 1) / 100.0;
            int k = static_cast<int>(random() % 6) + 1;
            char text[64];
            std::snprintf(text, sizeof text, "%5d%4d%-8s%8.2f%2d", id, g, w, v, k);
            records.push_back(text);
            char row[160];
            std::snprintf(row, sizeof row, "insert into s values (%d, %d, '%s', %.2f, %d);", id, g, w, v, k);
            Sql(row);
        }
        Sql("commit;");
        MakeTable("s", {{"ID", 'n', 5, 0}, {"G", 'n', 4, 0}, {"W", 'c', 8, 0}, {"V", 'n', 8, 2}, {"K", 'n', 2, 0}},
                  records);
    }
};

struct OrderCase {
    const char *ours;
    const char *theirs;
};

// The same table with the indexes of a layout: an index may narrow what the
// WHERE reads, never the rows nor their order.
class SortSqliteDiffLayoutTest : public SortSqliteDiffTest, public ::testing::WithParamInterface<IndexLayout> {
protected:
    void SetUp() override
    {
        SortSqliteDiffTest::SetUp();
        for (const std::string &text : IndexStatements(GetParam(), {{"s_id", "s", "id", "k"},
                                                                    {"s_g", "s", "g", "id"},
                                                                    {"s_w", "s", "w", "k"},
                                                                    {"s_v", "s", "v", "id"},
                                                                    {"s_k", "s", "k", "w"}}))
            ASSERT_NE(Exec(text), 0) << text << ": " << Status();
    }
};

INSTANTIATE_TEST_SUITE_P(IndexLayouts, SortSqliteDiffLayoutTest, ::testing::ValuesIn(kIndexLayouts),
                         IndexLayoutName);

TEST_P(SortSqliteDiffLayoutTest, GroupDistinctAndOrderGiveSqlitesRowsInTheirOrder)
{
    const OrderCase cases[] = {
        // GROUP BY: groups in key order, the column functions per group, a
        // plain column from the group's last row.
        {"select g, count(*), sum(v), avg(v), min(v), max(v) from s group by g;",
         "select g, count(*), sum(v), avg(v), min(v), max(v) from s group by g order by g;"},
        {"select w, count(*), sum(k), max(id), id from s group by w;",
         "select w, count(*), sum(k), max(id), max(id) from s group by w order by w;"},
        {"select k, w, count(*), min(v), max(id) from s group by k, w;",
         "select k, w, count(*), min(v), max(id) from s group by k, w order by k, w;"},
        {"select g, sum(v) + 1, count(*) * 2 from s where k > 2 group by g;",
         "select g, sum(v) + 1, count(*) * 2 from s where k > 2 group by g order by g;"},
        {"select k, count(*), sum(v) from s group by k having v > 500;",
         "select k, count(*), sum(v) from s where v > 500 group by k order by k;"},
        {"select w, count(*), avg(v) from s group by w order by w desc;",
         "select w, count(*), avg(v) from s group by w order by w desc;"},
        // DISTINCT: its values in key order, then ORDER BY keeping that order
        // for equal keys.
        {"select distinct w from s;", "select w from s group by w order by w;"},
        {"select distinct k, w from s;", "select k, w from s group by k, w order by k, w;"},
        {"select distinct w, k from s order by k desc;",
         "select w, k from s group by w, k order by k desc, w;"},
        // ORDER BY: equal keys in scan order, whatever the direction.
        {"select id, k from s order by k;", "select id, k from s order by k, rowid;"},
        {"select id, k from s order by k desc;", "select id, k from s order by k desc, rowid;"},
        {"select id, w, k from s order by w, k;", "select id, w, k from s order by w, k, rowid;"},
        {"select id, w, k from s order by w, k desc;", "select id, w, k from s order by w desc, k desc, rowid;"},
        {"select id, g, v from s order by g desc;", "select id, g, v from s order by g desc, rowid;"},
        {"select id, v from s where g < 0 order by v;", "select id, v from s where g < 0 order by v, rowid;"},
        {"select * from s order by w;", "select * from s order by w, rowid;"},
    };
    // Default memory; memory for a few keys (every sort through its work
    // file, all groups but the first beyond it); memory for some groups.
    for (int64_t memory : {int64_t{0}, int64_t{256}, int64_t{8192}}) {
        for (int held : {0, 1}) {
            SetSortMemory(memory);
            ForceRowChunkFailures(held ? 1 << 30 : 0);
            for (const OrderCase &c : cases) {
                SCOPED_TRACE(std::string(c.ours) + " memory " + std::to_string(memory) +
                             (held ? " (result table)" : " (memory rows)"));
                Rows ours = Select(c.ours);
                std::string error;
                Rows theirs = SqliteRows(db_, c.theirs, &error);
                ASSERT_EQ(error, "");
                ASSERT_FALSE(theirs.empty());
                EXPECT_EQ(NormaliseRows(ours), NormaliseRows(theirs));
            }
        }
    }
}

// ORDER BY and DISTINCT over keys of every shape the sort compares: one
// number (negative, fractions, blanks, both zeros), texts shorter than their
// field and differing only in case or in a late character, dates, up to
// four keys at once, texts longer than the sort holds beside its row number,
// in both directions; at the default sort memory and at one small enough for
// the work file, the rows in memory and in the result table.
TEST_F(SortSqliteDiffTest, OrderKeysOfEveryShapeGiveSqlitesOrder)
{
    std::mt19937 random(20261218);
    const char *const amounts[] = {"-12.5", "-0.001", "0", "-0", "", "0.25", "3", "-3", "1e2", "99999.999", "-99999.999",
                                   "12.5", "0.001", "7.125"};
    const char *const shorts[] = {"ab", "AB", "abc", "Ab C", "b", "abcdef", "ABCDEF", "z", "a1", "a", "b a"};
    std::vector<std::string> records;
    Sql("create table o (id integer, a real, t text collate nocase, l text collate nocase, d integer, k integer);");
    Sql("begin;");
    for (int id = 1; id <= 2000; ++id) {
        const char *a = amounts[random() % 14];
        const char *t = shorts[random() % 11];
        // Alike for their first 26 characters: only the sort of whole texts
        // tells them apart.
        std::string l = std::string("a long shared text prefix ") + "qrsT"[random() % 4] + "Xx"[random() % 2];
        const int d = 19990101 + static_cast<int>(random() % 3) * 10000 + static_cast<int>(random() % 12) * 100 +
                      static_cast<int>(random() % 28);
        const int k = static_cast<int>(random() % 5);
        char text[128];
        std::snprintf(text, sizeof text, "%5d%11s%-6s%-30s%8d%2d", id, a, t, l.c_str(), d, k);
        records.push_back(text);
        const std::string value = *a == '\0' ? "null" : a;
        Sql("insert into o values (" + std::to_string(id) + ", " + value + ", '" + t + "', '" + l + "', " +
            std::to_string(d) + ", " + std::to_string(k) + ");");
    }
    Sql("commit;");
    MakeTable("o", {{"ID", 'n', 5, 0}, {"A", 'n', 11, 3}, {"T", 'c', 6, 0}, {"L", 'c', 30, 0}, {"D", 'd', 8, 0},
                    {"K", 'n', 2, 0}},
              records);
    // A blank number is 0 here, NULL there.
    const OrderCase cases[] = {
        {"select id, a from o order by a;", "select id, a from o order by coalesce(a, 0), rowid;"},
        {"select id, a from o order by a desc;", "select id, a from o order by coalesce(a, 0) desc, rowid;"},
        {"select id, t from o order by t;", "select id, t from o order by t, rowid;"},
        {"select id, t from o order by t desc;", "select id, t from o order by t desc, rowid;"},
        {"select id, d from o order by d desc;", "select id, d from o order by d desc, rowid;"},
        {"select id, t, k from o order by t, k;", "select id, t, k from o order by t, k, rowid;"},
        {"select id, d, a from o order by d, a;", "select id, d, a from o order by d, coalesce(a, 0), rowid;"},
        {"select id, k, t, a from o order by k, t, a desc;",
         "select id, k, t, a from o order by k desc, t desc, coalesce(a, 0) desc, rowid;"},
        {"select id, k, d, a from o order by k, d, a, id;",
         "select id, k, d, a from o order by k, d, coalesce(a, 0), id;"},
        {"select id, l from o order by l;", "select id, l from o order by l, rowid;"},
        {"select id, k, l from o order by k, l desc;", "select id, k, l from o order by k desc, l desc, rowid;"},
        {"select distinct k, t from o;", "select k, t from o group by k, t order by k, t;"},
        {"select distinct a from o;", "select coalesce(a, 0) from o group by coalesce(a, 0) order by 1;"},
        {"select distinct l from o order by l desc;", "select l from o group by l order by l desc;"},
        {"select distinct d, k from o order by k;", "select d, k from o group by d, k order by k, d;"},
    };
    for (int64_t memory : {int64_t{0}, int64_t{256}}) {
        for (int held : {0, 1}) {
            SetSortMemory(memory);
            ForceRowChunkFailures(held ? 1 << 30 : 0);
            for (const OrderCase &c : cases) {
                SCOPED_TRACE(std::string(c.ours) + " memory " + std::to_string(memory) +
                             (held ? " (result table)" : " (memory rows)"));
                Rows ours = Select(c.ours);
                std::string error;
                Rows theirs = SqliteRows(db_, c.theirs, &error);
                ASSERT_EQ(error, "");
                ASSERT_FALSE(theirs.empty());
                EXPECT_EQ(NormaliseRows(ours), NormaliseRows(theirs));
            }
        }
    }
}

// The rows of a statement that makes a table, and the rows of that table.
TEST_F(SortSqliteDiffTest, TablesMadeFromAQueryHoldItsRowsRowForRow)
{
    struct Made {
        const char *statement;  // %s: the new table's name
        const char *query;      // the same rows from the source
    };
    // 2000 rows of 206 bytes are more than one batch of the record store.
    std::vector<std::string> records;
    for (int id = 1; id <= 2000; ++id) {
        char text[256];
        std::snprintf(text, sizeof text, "%5d%-200s", id, ("wide row " + std::to_string(id * 7919 % 2000)).c_str());
        records.push_back(text);
    }
    MakeTable("wide", {{"ID", 'n', 5, 0}, {"T", 'c', 200, 0}}, records);
    const Made cases[] = {
        {"create table %s as select * from wide;", "select * from wide;"},
        {"select t, id from wide where id > 3 order by t into %s;", "select t, id from wide where id > 3 order by t;"},
        {"create table %s as select * from s;", "select * from s;"},
        {"create table %s as select id, w, v from s where k <> 3 order by w desc;",
         "select id, w, v from s where k <> 3 order by w desc;"},
        {"create table %s as select g, count(*), sum(v) from s group by g;",
         "select g, count(*), sum(v) from s group by g;"},
        {"select id, g, w from s into %s;", "select id, g, w from s;"},
        {"select distinct w, k from s order by k into %s;", "select distinct w, k from s order by k;"},
    };
    int made = 0;
    for (int64_t memory : {int64_t{0}, int64_t{256}}) {
        SetSortMemory(memory);
        for (const Made &c : cases) {
            std::string name = "made" + std::to_string(++made);
            char statement[160];
            std::snprintf(statement, sizeof statement, c.statement, name.c_str());
            SCOPED_TRACE(std::string(statement) + " memory " + std::to_string(memory));
            Rows expected = Select(c.query);
            ASSERT_GT(Exec(statement), 0) << Status();
            Rows rows = Select("select * from " + name + ";");
            EXPECT_EQ(rows.size(), expected.size());
            EXPECT_EQ(NormaliseRows(rows), NormaliseRows(expected));
        }
    }
}

// A CREATE TABLE AS SELECT whose query fails after some rows were written
// leaves no table and no name behind; one whose query finds no row makes
// the table empty.
TEST_F(SortSqliteDiffTest, AFailedTableFromAQueryLeavesNothing)
{
    // k = 3 comes only after rows of other k have gone in.
    EXPECT_EQ(Exec("create table bad as select id, id / (k - 3) from s;"), 0);
    EXPECT_EQ(Exec("select * from bad;"), 0);
    ASSERT_GT(Exec("create table bad as select id from s where id > 2990;"), 0) << Status();
    EXPECT_EQ(Select("select * from bad;").size(), 10u);
    ASSERT_GT(Exec("create table none as select id, w from s where id > 5000;"), 0) << Status();
    EXPECT_EQ(Status(), "Table created with 0 Records.");
    EXPECT_TRUE(Select("select * from none;").empty());
}

// CREATE TABLE AS SELECT and SELECT INTO are no changes of the transaction:
// they copy what the session sees, its pending change included, and a
// ROLLBACK undoes that change in the source alone.
TEST_F(SortSqliteDiffTest, ARollbackLeavesATableMadeFromAQueryAsWritten)
{
    ASSERT_GT(Exec("update s set k = 9 where id < 1000;"), 0) << Status();
    Rows seen = Select("select id, k from s;");
    ASSERT_GT(Exec("create table r1 as select id, k from s;"), 0) << Status();
    ASSERT_GT(Exec("select id, k from s into r2;"), 0) << Status();
    ASSERT_GT(Exec("rollback;"), 0) << Status();
    EXPECT_EQ(Select("select id, k from r1;"), seen);
    EXPECT_EQ(Select("select id, k from r2;"), seen);
    Rows source = Select("select id, k from s where k = 9;");
    EXPECT_TRUE(source.empty());
}

}  // namespace
