// Joins on keys and index-assisted scans give the rows of the plain nested
// loop, in its order: the same statements run with the instance's plain_scans
// switch (every record of every table visited) and without it, on tables
// whose keys hold what the two roads could read differently: duplicates,
// blank values, texts that differ in case and blanks, numbers written with
// and without decimals, deleted records; with and without indexes on the
// compared fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/instance.h"
#include "exec/query_result.h"
#include "select_fixture.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_change.h"
#include "store/record_list.h"

namespace {

class AccessPathTest : public SelectFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        // a: K number(4), S text(8), V number(6,2). Records 3 and 9 deleted.
        MakeTable("a", {{"K", 'n', 4, 0}, {"S", 'c', 8, 0}, {"V", 'n', 6, 2}},
                  {"   1ann       1.50", "   2Bob       2.00", "   2bob       3.25", "    cy        4.00",
                   "   0 dora     0.00", "   3ANN       1.50", "  10        100.00", "   1  ann     7.00",
                   "   3eve       2.00", "  -0Eve       9.99"});
        // b: K number(6,1), S text(10), W number(3).
        MakeTable("b", {{"K", 'n', 6, 1}, {"S", 'c', 10, 0}, {"W", 'n', 3, 0}},
                  {"   1.0ANN         1", "   2.0bob         2", "   1.0eve         3", "   0.0            4",
                   "  10.0Ann         5", "   4.0zed         6", "   2.0BOB         7", "      dora        8"});
        // c: K number(3), T text(6).
        MakeTable("c", {{"K", 'n', 3, 0}, {"T", 'c', 6, 0}},
                  {"  1one   ", "  2two   ", "  2deux  ", "  7seven ", "   blank "});
        DeleteRecordOf("a", 3);
        DeleteRecordOf("a", 9);
        DeleteRecordOf("b", 6);
        if (GetParam()) {
            for (const char *text : {"create index a_k on a (k);", "create index a_s on a (s);",
                                     "create index b_k on b (k);", "create index b_s on b (s);",
                                     "create index c_k on c (k);"})
                ASSERT_NE(Exec(text), 0) << text << ": " << Status();
        }
    }

    // The rows with the access paths, after checking them against the rows
    // of the plain loop (same rows, same order).
    Rows Both(const std::string &text)
    {
        obj_->slot->plain_scans = 1;
        Rows plain = Select(text);
        obj_->slot->plain_scans = 0;
        Rows keyed = Select(text);
        EXPECT_EQ(keyed, plain) << text;
        return keyed;
    }
};

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndexes, AccessPathTest, ::testing::Bool());

TEST_P(AccessPathTest, JoinsGiveThePlainLoopsRowsInItsOrder)
{
    const char *const queries[] = {
        "select a.k, a.s, b.k, b.w from a, b where a.k = b.k;",
        "select a.k, b.k, b.w from b, a where b.k = a.k;",
        "select a.s, b.s, b.w from a, b where a.s = b.s;",
        "select a.s, b.w from b, a where a.s = b.s and a.v > 1;",
        "select a.k, b.w, c.t from a, b, c where a.k = b.k and c.k = b.k;",
        "select a.k, b.w, c.t from c, b, a where b.k = c.k and a.k = b.k and a.v < 5;",
        "select a.k, b.w from a, b where a.k = b.k or a.s = b.s;",
        "select a.k, b.w from a, b where a.k = b.w;",
        "select a.k, c.t from a, c where a.k = c.k and a.k = 2;",
        "select a.k, a.s, b.w from a inner join b on a.k = b.k;",
        "select a.k, a.s, b.w from a inner join b on b.s = a.s where b.w > 1;",
        "select a.k, a.s, b.w from a left outer join b on a.k = b.k;",
        "select a.k, a.s, b.w from a left outer join b on a.s = b.s and b.w < 5;",
        "select a.k, a.s, b.w from a right outer join b on a.k = b.k;",
        "select a.k, a.s, b.w from a full outer join b on b.k = a.k;",
        "select a.s, c.t from a left outer join c on c.k = a.k where a.v > 0;",
        "select count(*), sum(b.w) from a, b where a.k = b.k;",
        "select a.s, count(*) from a, b where a.k = b.k group by a.s;",
    };
    for (const char *text : queries) {
        SCOPED_TRACE(text);
        Both(text);
    }
    // A few answers spelled out, so that both roads cannot be wrong alike:
    // 1 = 1.0, -0 = 0, a blank number is 0, texts meet without case and blanks.
    EXPECT_EQ(Both("select a.k, b.w from a, b where a.k = b.k and b.w < 5;"),
              (Rows{{"1", "1"}, {"1", "1"}, {"2", "2"}, {"1", "3"}, {"1", "3"}, {"", "4"}, {"0", "4"}, {"-0", "4"}}));
    EXPECT_EQ(Both("select a.k, b.w from a, b where a.s = b.s and b.w = 1;"), (Rows{{"1", "1"}, {"3", "1"}, {"1", "1"}}));
}

TEST_P(AccessPathTest, DebugModeShowsDeletedRowsThroughTheKeyToo)
{
    ASSERT_NE(Exec("set debug on;"), 0) << Status();
    Rows rows = Both("select a.k, a.s, b.w from a, b where a.k = b.k;");
    EXPECT_FALSE(rows.empty());
    Both("select a.k, b.w from a left outer join b on a.k = b.k;");
    ASSERT_NE(Exec("set debug off;"), 0) << Status();
}

TEST_P(AccessPathTest, OneTableTermsGiveThePlainLoopsRowsInItsOrder)
{
    const char *const queries[] = {
        "select k, s, v from a where k = 1;",
        "select k, s from a where 2 = k;",
        "select k, s from a where k = 0;",
        "select k, s from a where k in (3, 1, 0, 1);",
        "select k from a where k < 2;",
        "select k from a where k <= 2 and v > 1;",
        "select k from a where 2 < k;",
        "select k from a where k >= 2 and s <> 'eve';",
        "select k from a where k between 3 and 1;",
        "select k from a where v > 0 and k between 1 and 2 and s like 'b%';",
        "select k, s from a where s = 'ann';",
        "select k, s from a where s = 'ANN' or k = 10;",
        "select k, s from a where s in ('BOB', 'cy', 'nobody');",
        "select k, s from a where s like 'AN%';",
        "select k, s from a where s like 'e';",
        "select k, s from a where s like 'an_';",
        "select k, s from a where s = '';",
        "select k, w from b where k = 1;",
        "select k, w from b where k = 1.0 and w > 1;",
        "select k, w from b where k between 0 and 1.5;",
        "select k, w from b where k > 1.95;",
        "select k, s from b where s = 'bob';",
        "select k, s from b where s like 'an';",
        "select count(*) from a where k = 1;",
        "select s, count(*) from a where k < 5 group by s;",
        "select k, s from a where k = 1 order by s;",
        // Whole-number constants written as digits, and those that are not.
        "select k from a where k = -0;",
        "select k from a where k in (10, 0, 100);",
        "select k from a where k = -1 or k = -10 or k = 10;",
        "select k from a where k = 999999999999999 or k = 1000000000000000;",
        "select k from a where k >= -5 and k < 10;",
        "select k, w from b where k = 2.000 or k = -1;",
        "select k, w from b where k = -2 or -1.0 = k or (k > -9 and k < -0.5);",
        "select k from a where k = -(1) or k <= -0 or -10 > k;",
        // Three nodes that are no term; a term without an index first.
        "select k, s from a where k = k;",
        "select k, s from a where k <> 2;",
        "select k, s from a where v = 1.5 and k = 1;",
        "select k, s from a where v > 1 and s = 'bob';",
    };
    for (const char *text : queries) {
        SCOPED_TRACE(text);
        Both(text);
    }
    EXPECT_EQ(Both("select k, s from a where k = 1;"), (Rows{{"1", "ann"}, {"1", "ann"}}));
    EXPECT_EQ(Both("select k from a where k = 0;"), (Rows{{""}, {"0"}, {"-0"}}));
    EXPECT_EQ(Both("select s from b where s like 'an';"), (Rows{{"ANN"}, {"Ann"}}));
}

// A LIKE whose fixed start ends in a blank asks the index for keys with that
// blank: SELECT, UPDATE and DELETE find through it the records they find
// without it.
TEST_P(AccessPathTest, LikeWithABlankEndingStartFindsItsRecords)
{
    ASSERT_NE(Exec("create table t (id long, s char(10));"), 0) << Status();
    for (const char *row : {"(1, 'ab cd')", "(2, 'ab')", "(3, 'abc')", "(4, 'AB X')", "(5, 'ab  y')", "(6, 'a b')"})
        ASSERT_NE(Exec(std::string("insert into t values ") + row + ";"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    if (GetParam()) {
        ASSERT_NE(Exec("create index is on t (s);"), 0) << Status();
    }
    EXPECT_EQ(Both("select id from t where s like 'ab %';"), (Rows{{"1"}, {"4"}, {"5"}}));
    EXPECT_EQ(Both("select id from t where s like 'ab  %';"), (Rows{{"5"}}));
    EXPECT_EQ(Both("select id from t where s like 'a b%';"), (Rows{{"6"}}));
    EXPECT_EQ(Both("select id from t where s like ' ab %' and id < 5;"), (Rows{{"1"}, {"4"}}));
    ASSERT_NE(Exec("update t set id = id + 10 where s like 'ab %';"), 0) << Status();
    EXPECT_EQ(Both("select id from t where id > 10;"), (Rows{{"11"}, {"14"}, {"15"}}));
    ASSERT_NE(Exec("delete from t where s like 'ab %';"), 0) << Status();
    EXPECT_EQ(Both("select id, s from t;"), (Rows{{"2", "ab"}, {"3", "abc"}, {"6", "a b"}}));
}

// The index a one-table query reads is the first that serves one of its
// terms, in the WHERE's order; a link of three nodes that is no term (a
// column compared with a column, two columns ANDed) reads none.
TEST_P(AccessPathTest, TheFirstTermAnIndexServesChoosesTheIndex)
{
    struct Case {
        const char *query;
        const char *index;  // a part of the chosen index's name; "" for none
    };
    const Case cases[] = {
        {"select k from a where k = 1;", "a_k"},
        {"select k from a where 2 = k;", "a_k"},
        {"select k from a where s like 'an%';", "a_s"},
        {"select k from a where k = k;", ""},
        {"select k from a where k and v;", ""},
        {"select k from a where v = 1.5;", ""},
        {"select k from a where k = 1 + 0;", ""},
        // A negative number as written is a constant, in either place and in
        // a set; a minus before an expression is not.
        {"select k from a where k = -0;", "a_k"},
        {"select k from a where -1 < k;", "a_k"},
        {"select k from a where k > -1.5;", "a_k"},
        {"select k from a where k = -(0 - 1);", ""},
        {"select k from a where k = -1 * 0;", ""},
        {"select k from a where v > -1 and s = 'ann';", "a_s"},
        {"select k from a where v = 1.5 and k = 1;", "a_k"},
        {"select k from a where s = 'ann' and k = 1;", "a_s"},
        {"select k from a where k = 1 and s = 'ann';", "a_k"},
        {"select k from a where v > 1 and k = v and s = 'bob';", "a_s"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        Both(c.query);
        ASSERT_NE(obj_->CurrentQuery, nullptr);
        const std::string chosen = obj_->CurrentQuery->IndexName;
        if (!GetParam() || c.index[0] == '\0')
            EXPECT_EQ(chosen, "");
        else
            EXPECT_NE(chosen.find(c.index), std::string::npos) << chosen;
    }
}

// Changes the session has not committed yet, deletions and their undoing,
// and a rollback: the index is read as it stands after each of them.
TEST_P(AccessPathTest, PendingChangesAndDeletionsShowThroughTheIndex)
{
    const std::string byKey = "select k, s, v from a where k = 2;";
    const std::string byText = "select k, s from a where s = 'bob';";
    ASSERT_NE(Exec("insert into a values (2, 'BOB', 5.5);"), 0) << Status();
    ASSERT_NE(Exec("update a set k = 2 where s = 'cy';"), 0) << Status();
    EXPECT_EQ(Both(byKey), (Rows{{"2", "Bob", "2.00"}, {"2", "cy", "4.00"}, {"2", "BOB", "5.5"}}));
    EXPECT_EQ(Both(byText), (Rows{{"2", "Bob"}, {"2", "BOB"}}));
    ASSERT_NE(Exec("delete from a where k = 2 and v < 3;"), 0) << Status();
    EXPECT_EQ(Both(byKey), (Rows{{"2", "cy", "4.00"}, {"2", "BOB", "5.5"}}));
    ASSERT_NE(Exec("rollback;"), 0) << Status();
    EXPECT_EQ(Both(byKey), (Rows{{"2", "Bob", "2.00"}}));
    EXPECT_EQ(Both(byText), (Rows{{"2", "Bob"}}));
    ASSERT_NE(Exec("undelete from a where k = 2;"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    EXPECT_EQ(Both(byKey), (Rows{{"2", "Bob", "2.00"}, {"2", "bob", "3.25"}}));
    ASSERT_NE(Exec("update a set k = 7 where v = 3.25;"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    EXPECT_EQ(Both(byKey), (Rows{{"2", "Bob", "2.00"}}));
    EXPECT_EQ(Both("select k, s from a where k = 7;"), (Rows{{"7", "bob"}}));
}

// An index whose catalog row is marked dropped is no longer kept up to date
// by the changes; the query must not read it.
TEST_P(AccessPathTest, DroppedIndexIsNotRead)
{
    ASSERT_NE(Exec("create index b_w on b (w);"), 0) << Status();
    EXPECT_EQ(Both("select k, w from b where w = 9;"), Rows{});
    Enter(obj_);
    TABLEOBJECT *catalog = OpenTable(obj_, "qvgindex");
    ASSERT_NE(catalog, nullptr);
    bool marked = false;
    for (int64_t n = 1; n <= catalog->RecordCount(); ++n) {
        recordinfo *row = catalog->GoToEx(n);
        if (row == nullptr || std::string(TrimmedValues(findfield(row, "indexname")).front()) != "b_w")
            continue;
        ASSERT_EQ(UpdateRecordField(catalog, "dropped", "y"), 1);
        marked = true;
    }
    CloseDf(catalog);
    ASSERT_TRUE(marked);
    ASSERT_NE(Exec("insert into b values (3, 'new', 9);"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    EXPECT_EQ(Both("select k, w from b where w = 9;"), (Rows{{"3", "9"}}));
}

}  // namespace
