// Joins that the planner runs in another order than the written one, or
// whose inner table it reaches through an index seek per outer row, give the
// rows of the plain nested loop in its order: each statement runs with the
// instance's plain_scans switch (written order, every record visited) and
// without it. The tables differ enough in size, and their conditions in
// selectivity, that the planner's order differs from most written ones; the
// keys hold duplicates, blanks, values that match nothing and deleted records.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/instance.h"
#include "select_fixture.h"

namespace {

class JoinPlanTest : public SelectFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        char record[64];
        // big: ID number(5), MK number(4) (the key of mid, some of it
        // blank or matching nothing), Q number(3).
        std::vector<std::string> big;
        for (int i = 1; i <= 800; ++i) {
            if (i % 97 == 0)
                std::snprintf(record, sizeof record, "%5d    %3d", i, i % 50);
            else
                std::snprintf(record, sizeof record, "%5d%4d%3d", i, (i * 37) % 90, i % 50);
            big.push_back(record);
        }
        MakeTable("big", {{"ID", 'n', 5, 0}, {"MK", 'n', 4, 0}, {"Q", 'n', 3, 0}}, big);
        // mid: MK number(4) (0 .. 79, each twice), SG text(6) (the key of
        // small, in mixed case and blanks), W number(3).
        std::vector<std::string> mid;
        for (int i = 0; i < 160; ++i) {
            const std::string sg = (i % 3 == 0 ? " g" : i % 3 == 1 ? "G" : "h") + std::to_string(i % 20);
            std::snprintf(record, sizeof record, "%4d%-6s%3d", i % 80, sg.c_str(), i % 7);
            mid.push_back(record);
        }
        MakeTable("mid", {{"MK", 'n', 4, 0}, {"SG", 'c', 6, 0}, {"W", 'n', 3, 0}}, mid);
        // small: SG text(6), NAME text(8).
        std::vector<std::string> small;
        for (int i = 0; i < 30; ++i) {
            const std::string sg = (i % 2 ? "g" : "G") + std::to_string(i % 20);
            std::snprintf(record, sizeof record, "%-6s%-8s", sg.c_str(), ("n" + std::to_string(i % 5)).c_str());
            small.push_back(record);
        }
        MakeTable("small", {{"SG", 'c', 6, 0}, {"NAME", 'c', 8, 0}}, small);
        DeleteRecordOf("big", 5);
        DeleteRecordOf("mid", 8);
        DeleteRecordOf("small", 3);
        if (GetParam()) {
            for (const char *text : {"create index big_mk on big (mk);", "create index mid_mk on mid (mk);",
                                     "create index mid_sg on mid (sg);", "create index small_sg on small (sg);",
                                     "create index big_id on big (id);"})
                ASSERT_NE(Exec(text), 0) << text << ": " << Status();
        }
    }

    void ExpectPlainRows(const std::string &text)
    {
        Rows plain = PlainScanRows(text);
        Rows planned = Select(text);
        EXPECT_EQ(planned, plain) << text;
        EXPECT_FALSE(plain.empty()) << text;
    }
};

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndexes, JoinPlanTest, ::testing::Bool());

TEST_P(JoinPlanTest, ReorderedJoinsGiveTheWrittenOrdersRows)
{
    const char *const conditions =
        "where big.mk = mid.mk and mid.sg = small.sg and small.name = 'n3' and big.q < 20";
    for (const char *from : {"big, mid, small", "big, small, mid", "mid, big, small", "mid, small, big",
                             "small, big, mid", "small, mid, big"})
        ExpectPlainRows(std::string("select big.id, mid.w, small.name, big.q from ") + from + " " + conditions + ";");
    const char *const others[] = {
        // A test of two tables that is no equality, beside the keys.
        "select big.id, mid.mk from mid, big where big.mk = mid.mk and big.q > mid.w * 6 and mid.w = 3;",
        // A table that no condition ties to the others.
        "select small.name, mid.mk, big.id from small, mid, big where big.mk = mid.mk and big.id < 40 and "
        "small.name = 'n1';",
        // Column functions, groups and sorts over a reordered join.
        "select count(*), sum(big.q), min(mid.w) from big, mid, small where big.mk = mid.mk and mid.sg = small.sg "
        "and small.name = 'n2';",
        "select small.name, count(*), sum(big.q) from small, big, mid where big.mk = mid.mk and mid.sg = small.sg "
        "group by small.name;",
        "select big.q, mid.w, big.id from big, mid where big.mk = mid.mk and mid.w = 2 order by big.q;",
        "select distinct mid.w, small.name from big, mid, small where big.mk = mid.mk and mid.sg = small.sg and "
        "big.id < 300;",
        // A sub-select in the WHERE and a computed column.
        "select big.id, mid.w + big.q from big, mid where big.mk = mid.mk and mid.w = 1 and big.q in ((select w "
        "from mid where mk < 3));",
    };
    for (const char *text : others)
        ExpectPlainRows(text);
}

TEST_P(JoinPlanTest, OuterJoinsOfFewOuterRecordsGiveThePlainRows)
{
    const char *const queries[] = {
        "select big.id, mid.w from big left outer join mid on big.mk = mid.mk where big.id < 120;",
        "select big.id, mid.w from big left outer join mid on big.mk = mid.mk where big.id = 97;",
        "select big.id, mid.w from big left outer join mid on big.mk = mid.mk where big.q = 7 and big.id between 1 and "
        "500;",
        "select big.id, mid.w from mid right outer join big on mid.mk = big.mk where big.id in (5, 6, 97, 194);",
        "select big.id, mid.mk, mid.w from big full outer join mid on big.mk = mid.mk where big.id < 30;",
        "select mid.mk, small.name from mid left outer join small on mid.sg = small.sg where mid.mk = 7;",
        "select big.id, mid.w from big inner join mid on big.mk = mid.mk where big.id < 60;",
        // A WHERE on the inner table's columns keeps its meaning after the join.
        "select big.id, mid.w from big left outer join mid on big.mk = mid.mk where big.id < 200 and mid.w = 3;",
    };
    for (const char *text : queries)
        ExpectPlainRows(text);
}

TEST_P(JoinPlanTest, DebugModeKeepsTheWrittenLoopWithItsDeletedRecords)
{
    ASSERT_NE(Exec("set debug on;"), 0) << Status();
    ExpectPlainRows("select big.id, mid.w, small.name from big, mid, small where big.mk = mid.mk and mid.sg = "
                    "small.sg and small.name = 'n3' and big.id < 400;");
    ExpectPlainRows("select big.id, mid.w from big left outer join mid on big.mk = mid.mk where big.id < 20;");
    ASSERT_NE(Exec("set debug off;"), 0) << Status();
}

}  // namespace
