// The scan's early tests: conjuncts of the WHERE tested on a record's image
// or at its table's loop level must keep the rows, their order, the column
// column functions and the errors of the plain test at the
// innermost level. The plain test is forced by "c or 1 = 0" (c holds no OR),
// which has no conjunct to take early.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "select_fixture.h"

namespace {

class SelectScanTest : public SampleTablesFixture {
protected:
    // The same query with its WHERE taken early and taken only at the end.
    void ExpectSameAsPlain(const std::string &head, const std::string &where)
    {
        SCOPED_TRACE(where);
        Rows early = Select(head + " where " + where + ";");
        std::string earlyStatus = Status();
        Rows plain = Select(head + " where " + where + " or 1 = 0;");
        EXPECT_EQ(early, plain);
        EXPECT_EQ(earlyStatus, Status());
    }
};

TEST_F(SelectScanTest, ImageTestsAgreeWithTheEvaluator)
{
    // Stored texts a column test must read as the evaluator does: blanks on
    // either side, signs, points, exponents, case, and blank values.
    const char *const values[][3] = {
        {"    30", "  abc", "000000000030"}, {"30", "ABC", "   30.0"}, {"+30", "abcd", "3e1"},
        {"-0", "  ab", "-0"},                {"  30.5", "b", "0.1"},     {"", "x", "999999999999"},
        {"   007", " Abc", "12345678901.5"}, {"-5", "zz", "0000000000"},
    };
    std::vector<std::string> records;
    for (const auto &v : values) {
        char text[32];
        std::snprintf(text, sizeof text, "%-6s%-6s%-12.12s", v[0], v[1], v[2]);
        records.push_back(text);
    }
    MakeTable("odd", {{"N", 'n', 6, 0}, {"T", 'c', 6, 0}, {"K", 'n', 12, 0}}, records);
    const char *const conditions[] = {
        "n = 30",           "30 = n",          "n = '30'",        "n <> 30",         "n < 30",
        "n >= -0",          "7 < n",           "n = null",        "t = 'abc'",       "'abc' = t",
        "t = ' ABC '",      "t < 'abc'",       "t >= 'b'",        "t <> 'ab'",       "t = ''",
        "t = '30'",         "k = 30",          "k > 12345678901", "k = 0",           "k = 999999999999",
        "n > 0 and t = 'abc' and k >= 30",     "t is null",       "n is null",
    };
    for (const char *c : conditions)
        ExpectSameAsPlain("select n, t, k from odd", c);
}

TEST_F(SelectScanTest, JoinLevelsTestTheirOwnConjunctsEarly)
{
    const char *const conditions[] = {
        "dept.dname like 's%' and emp.dno = dept.dno",
        "dept.dno = 2 and emp.age > 30",
        "emp.age + 1 > 30 and dept.dname like '%k' and emp.dno = dept.dno",
        "not (dept.dno = 1) and emp.name <> 'bob'",
        "dept.dno = 9",
        "emp.age > 100 and dept.dno = 1",
    };
    for (const char *c : conditions) {
        ExpectSameAsPlain("select name, dname from emp, dept", c);
        ExpectSameAsPlain("select count(*), sum(age) from emp, dept", c);
    }
}

TEST_F(SelectScanTest, DeletedRecordsPassTheTestsOnlyInDebugMode)
{
    DeleteRecordOf("emp", 4);
    for (const char *c : {"age = 52", "age > 30", "name <> 'cy'"})
        ExpectSameAsPlain("select name, age from emp", c);
    ASSERT_NE(Exec("set debug on;"), 0) << Status();
    EXPECT_EQ(Select("select name from emp where age = 52;"), (Rows{{"dora"}}));
    ExpectSameAsPlain("select name, age from emp", "age > 30");
}

TEST_F(SelectScanTest, AFailingConjunctStillFailsTheRowsThatReachIt)
{
    // dno - 1 is 0 for ann and cy, both older than 20: the division fails.
    EXPECT_EQ(Failure("select name from emp where age > 20 and age / (dno - 1) > 1;"),
              "EvalPostLink: Divide by Zero");
}

TEST_F(SelectScanTest, RowsAcrossManyReadWindowsInRecordOrder)
{
    // 3000 records of 120 bytes: more than one read of the scan's window.
    std::vector<std::string> records;
    Rows expected;
    for (int i = 1; i <= 3000; ++i) {
        char text[160];
        std::snprintf(text, sizeof text, "%6d%3d%-111s", i, i % 17, (i % 5 == 0 ? "five" : "other"));
        records.push_back(text);
        if (i % 17 == 3 && i % 5 == 0)
            expected.push_back({std::to_string(i)});
    }
    MakeTable("big", {{"ID", 'n', 6, 0}, {"M", 'n', 3, 0}, {"W", 'c', 111, 0}}, records);
    EXPECT_EQ(Select("select id from big where m = 3 and w = 'FIVE';"), expected);
    char status[64];
    std::snprintf(status, sizeof status, "%zu Records retrieved", expected.size());
    EXPECT_EQ(Status(), status);
    DeleteRecordOf("big", 20);
    expected.erase(expected.begin());
    EXPECT_EQ(Select("select id from big where m = 3 and w = 'five';"), expected);
}

}  // namespace
