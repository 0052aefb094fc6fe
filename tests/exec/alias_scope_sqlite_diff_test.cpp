// Which table a qualified column names when sub-selects read the table of an
// enclosing query again: a table given an alias is known in its own query by
// the alias alone, so a qualifier that names it by its table name binds to
// the nearest enclosing query that knows a table by that name; a table named
// without alias binds first in its own query. The same in sub-selects two and
// three deep, in JOIN ... ON, in sub-selects in FROM and in the WHERE of
// UPDATE and DELETE. Each statement runs under every index layout, planned
// and with plain scans in written order, and must answer as SQLite does.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "index_layouts.h"
#include "select_fixture.h"
#include "sqlite_rows.h"

namespace {

struct DiffCase {
    const char *ours;
    const char *theirs = nullptr;  // SQLite's spelling; nullptr: the same text
};

class AliasScopeDiffTest : public SelectFixture, public ::testing::WithParamInterface<IndexLayout> {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        Load();
        for (const std::string &text : IndexStatements(GetParam(), {{"o_num", "o", "num", "val"},
                                                                    {"o_grp", "o", "grp", "num"},
                                                                    {"p_k", "p", "k", "grp"},
                                                                    {"p_grp", "p", "grp", "k"}}))
            ASSERT_NE(Exec(text), 0) << text << ": " << Status();
        ASSERT_NE(Exec("commit;"), 0) << Status();
    }
    void TearDown() override
    {
        obj_->slot->plain_scans = 0;
        sqlite3_close(db_);
        SelectFixture::TearDown();
    }

    void Sql(const std::string &text)
    {
        std::string error;
        ASSERT_EQ(SqliteRun(db_, text, &error), SQLITE_OK) << text << ": " << error;
    }

    // o (num, grp, val, name): 24 rows in four groups, values repeated within
    // and across groups, names of five lengths; p (k, grp): keys of o and
    // beyond it, and a group o lacks.
    void Load()
    {
        const char *const groups[] = {"a", "b", "c", "d"};
        const char *const names[] = {"ab", "abcd", "a", "abc", "abcde"};
        std::vector<std::string> records;
        Sql("create table o (num integer, grp text, val integer, name text);");
        for (int i = 1; i <= 24; ++i) {
            const char *grp = groups[(i * 7) % 4];
            const int val = (i * 11) % 9 + (i % 3) * 4;
            const char *name = names[(i * 3) % 5];
            char text[32];
            std::snprintf(text, sizeof text, "%5d%-3s%5d%-6s", i, grp, val, name);
            records.push_back(text);
            char row[96];
            std::snprintf(row, sizeof row, "insert into o values (%d, '%s', %d, '%s');", i, grp, val, name);
            Sql(row);
        }
        MakeTable("o", {{"NUM", 'n', 5, 0}, {"GRP", 'c', 3, 0}, {"VAL", 'n', 5, 0}, {"NAME", 'c', 6, 0}}, records);

        const char *const pgroups[] = {"a", "b", "c", "e"};
        records.clear();
        Sql("create table p (k integer, grp text);");
        for (int i = 1; i <= 12; ++i) {
            const int k = (i * 5) % 29;
            const char *grp = pgroups[i % 4];
            char text[32];
            std::snprintf(text, sizeof text, "%5d%-3s", k, grp);
            records.push_back(text);
            char row[96];
            std::snprintf(row, sizeof row, "insert into p values (%d, '%s');", k, grp);
            Sql(row);
        }
        MakeTable("p", {{"K", 'n', 5, 0}, {"GRP", 'c', 3, 0}}, records);
    }

    struct Outcome {
        int type = 0;
        Rows rows;
        std::string status;
    };
    Outcome Run(const std::string &text, bool plain)
    {
        obj_->slot->plain_scans = plain ? 1 : 0;
        Outcome out;
        out.type = Exec(text);
        out.status = Status();
        if (out.type != 0)
            out.rows = Result();
        obj_->slot->plain_scans = 0;
        return out;
    }

    Rows Theirs(const DiffCase &c)
    {
        std::string error;
        Rows rows = SqliteRows(db_, c.theirs != nullptr ? c.theirs : c.ours, &error);
        EXPECT_EQ(error, "");
        return rows;
    }

    // The rows of o after the change, on both sides, each side's change then
    // rolled back; the change's message when it failed here.
    void ExpectSameChange(const DiffCase &c, bool plain)
    {
        SCOPED_TRACE(plain ? "plain scans" : "planned");
        obj_->slot->plain_scans = plain ? 1 : 0;
        const int type = Exec(c.ours);
        const std::string status = Status();
        obj_->slot->plain_scans = 0;
        EXPECT_NE(type, 0) << status;
        Outcome after = Run("select num, grp, val from o;", false);
        ASSERT_EQ(after.type, kTypeSelect) << after.status;
        ASSERT_NE(Exec("rollback;"), 0) << Status();

        Sql("begin;");
        Sql(c.theirs != nullptr ? c.theirs : c.ours);
        Rows theirs = SqliteRows(db_, "select num, grp, val from o;");
        Sql("rollback;");
        EXPECT_EQ(NormaliseRows(after.rows, false), NormaliseRows(theirs, false));
    }

    sqlite3 *db_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(IndexLayouts, AliasScopeDiffTest, ::testing::ValuesIn(kIndexLayouts), IndexLayoutName);

TEST_P(AliasScopeDiffTest, QualifiersBindToTheQueryThatKnowsTheTableByThatName)
{
    const DiffCase cases[] = {
        // The inner table is known as o2 only: o is the outer record.
        {"select num from o where val = (select max(val) from o o2 where o2.grp = o.grp);"},
        {"select num from o where val < (select max(o2.val) from o o2 where o2.grp = o.grp) order by num;"},
        {"select num, val from o where val > (select avg(o2.val) from o o2 where o2.grp = o.grp and o2.num <> o.num);"},
        {"select num from o where (select count(*) from o o2 where o2.val = o.val and o2.grp <> o.grp) > 1;"},
        {"select num from o where num in ((select o2.num + 1 from o o2 where o2.grp = o.grp));",
         "select num from o where num in (select o2.num + 1 from o o2 where o2.grp = o.grp);"},
        // The sub-select's items read the outer record the same way.
        {"select num from o where num in ((select o.num from o o2 where o2.val > o.val + 8));",
         "select num from o where num in (select o.num from o o2 where o2.val > o.val + 8);"},
        {"select num from o where val in ((select o.val - o2.val from o o2 where o2.num = o.num + 1 and o2.val = 0));",
         "select num from o where val in (select o.val - o2.val from o o2 where o2.num = o.num + 1 and o2.val = 0);"},
        // A record number, a function's argument, in the conditions and in
        // the items.
        {"select num from o where val > (select count(*) from o o2 where o2.rowid < o.rowid);"},
        {"select num from o where num in ((select o2.num + 1 from o o2 where len(o2.name) = len(o.name)));",
         "select num from o where num in (select o2.num + 1 from o o2 where length(o2.name) = length(o.name));"},
        {"select num from o where num in ((select len(o.name) + o2.num from o o2 where o2.grp = o.grp));",
         "select num from o where num in (select length(o.name) + o2.num from o o2 where o2.grp = o.grp);"},
        // The alias on the outer table: the inner o, named without alias,
        // binds first.
        {"select num from o x where val = (select max(val) from o where o.grp = x.grp);"},
        {"select x.num from o x where x.val > (select min(o.val) from o where o.grp = 'b');"},
        // Both aliased.
        {"select x.num from o x where x.val = (select max(y.val) from o y where y.grp = x.grp);"},
        // The same alias at two levels: the inner one hides the outer.
        {"select x.num from o x where x.val > (select min(x.val) from o x where x.grp = 'a');"},
        {"select num from o x where num in ((select x.k from p x where x.grp = 'b'));",
         "select num from o x where num in (select x.k from p x where x.grp = 'b');"},
        {"select num from o t where t.val < (select max(t.val) from o t where t.num < 8);"},
        // Two and three levels deep: the level between knows the table only
        // under its alias as well, and answers for each outer record.
        {"select num from o where (select count(*) from p where p.k <= (select max(o3.num) from o o3 where o3.grp = "
         "o.grp and o3.num < o.num)) = 2;"},
        {"select num from o where (select count(*) from p where p.k > (select min(val) from o o3 where o3.grp = "
         "o.grp)) < 11;"},
        {"select num from o where (select count(*) from o o2 where o2.grp = o.grp and o2.val > (select min(o3.val) "
         "from o o3 where o3.grp = o2.grp and o3.num > o.num)) = 1;"},
        {"select num from o where val = (select max(o2.val) from o o2 where o2.grp = o.grp and o2.num in ((select "
         "o3.num from o o3 where o3.val <> o.val)));",
         "select num from o where val = (select max(o2.val) from o o2 where o2.grp = o.grp and o2.num in (select "
         "o3.num from o o3 where o3.val <> o.val));"},
        // p's group e has no rows in o: the minimum of none is 0 here.
        {"select num from p, o where p.k = o.num and o.val > (select min(val) from o o2 where o2.grp = p.grp);",
         "select num from p, o where p.k = o.num and o.val > coalesce((select min(val) from o o2 where o2.grp = "
         "p.grp), 0);"},
        // JOIN ... ON: a sub-select whose ON reads the outer record, and a
        // sub-select in the outer ON.
        {"select num from o where 3 > (select count(*) from p inner join o o2 on o2.num = p.k and o2.grp = o.grp);"},
        {"select num from o where 2 < (select count(*) from p inner join o o2 on o2.num = p.k where o2.grp = o.grp);"},
        {"select p.k from p inner join o on o.num = p.k and o.val = (select max(val) from o o2 where o2.grp = "
         "o.grp);"},
        {"select p.k, o.num from p left outer join o on o.num = p.k and o.val >= (select avg(val) from o o2 where "
         "o2.grp = o.grp);"},
        // A sub-select in FROM holding such a sub-select.
        {"select * from (select num from o where val = (select max(val) from o o2 where o2.grp = o.grp)) v;"},
        // Where no query knows the table by that name, the name still finds
        // it under its alias (SQLite: the alias).
        {"select o.num from o x where o.val > 8;", "select x.num from o x where x.val > 8;"},
        {"select num from o x where num in ((select k from p where p.grp = o.grp));",
         "select num from o x where num in (select k from p where p.grp = x.grp);"},
    };
    for (const DiffCase &c : cases) {
        SCOPED_TRACE(c.ours);
        Outcome walked = Run(c.ours, true);
        Outcome planned = Run(c.ours, false);
        ASSERT_EQ(planned.type, kTypeSelect) << planned.status;
        ASSERT_EQ(walked.type, kTypeSelect) << walked.status;
        EXPECT_EQ(planned.rows, walked.rows);
        const bool ordered = std::string(c.ours).find("order by") != std::string::npos;
        EXPECT_EQ(NormaliseRows(planned.rows, ordered), NormaliseRows(Theirs(c), ordered));
    }
}

// UPDATE and DELETE: a sub-select of the WHERE reads the record being
// changed, under the same scoping; one that reads the table being changed
// sees it as it stood before the statement, also the records the statement
// changed before the one it tests (SQLite's UPDATE sees its own changes
// there, so the snapshot is spelled out for it with an IN list).
TEST_P(AliasScopeDiffTest, ChangesReadTheRecordTheyTestAsTheTableStoodBefore)
{
    const DiffCase cases[] = {
        {"delete from o where val = (select max(val) from o o2 where o2.grp = o.grp);"},
        {"delete from o where num in ((select k from p where p.grp = o.grp and p.k > 9));",
         "delete from o where num in (select k from p where p.grp = o.grp and p.k > 9);"},
        {"delete from o where (select count(*) from p where p.k <= (select max(o3.num) from o o3 where o3.grp = "
         "o.grp and o3.num < o.num)) = 2;"},
        {"update o set val = 0 where val < (select max(o2.val) from o o2 where o2.grp = o.grp);"},
        {"update o set grp = 'z' where num > 3 and val = (select min(o2.val) from o o2 where o2.grp = o.grp);",
         "update o set grp = 'z' where num in (select num from o x where num > 3 and val = (select min(o2.val) from "
         "o o2 where o2.grp = x.grp));"},
        // The records changed before the one tested are still counted as
        // they were.
        {"delete from o where (select count(*) from o o2 where o2.num < o.num and o2.grp = o.grp) in (1, 2);",
         "delete from o where num in (select num from o x where (select count(*) from o o2 where o2.num < x.num and "
         "o2.grp = x.grp) in (1, 2));"},
        {"update o set num = num + 100 where (select count(*) from o o2 where o2.num < o.num) in (1, 2, 5);",
         "update o set num = num + 100 where num in (select num from o x where (select count(*) from o o2 where "
         "o2.num < x.num) in (1, 2, 5));"},
        {"update o set val = val + 50 where val + 3 > (select max(o2.val) from o o2 where o2.grp = o.grp);",
         "update o set val = val + 50 where num in (select num from o x where val + 3 > (select max(o2.val) from o "
         "o2 where o2.grp = x.grp));"},
    };
    for (const DiffCase &c : cases) {
        SCOPED_TRACE(c.ours);
        ExpectSameChange(c, true);
        ExpectSameChange(c, false);
    }
}

}  // namespace
