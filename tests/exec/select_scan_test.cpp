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

TEST_F(SelectScanTest, ImageTestsAgreeOverManyRecordsOfRepeatedAndDistinctValues)
{
    // 6000 records of 61 bytes, more than one window of the scan: edge values
    // repeating (the tests keep answers by a short field's bytes) beside
    // thousands of distinct ones (more than the tests keep), blank and
    // NULL-like values, decimals, -0, and texts padded or in another case,
    // short and longer than a word.
    const char *const numbers[] = {"", "0", "-0", "  30", "30  ", "+30", "030", "30.0", "-5", "1e2", "   ", "7"};
    const char *const decimals[] = {"0.10", "  .1", "0.1", "-0.00", "", "12.345", "99999.99", "1", "-1.5"};
    const char *const texts[] = {"abc", " ABC", "Abc  ", "", "ab", "abcd", "b", "  ", "30", "ZZ"};
    const char *const longs[] = {"a text longer than any word of eight", "A TEXT LONGER THAN ANY WORD OF EIGHT",
                                 "  a text longer than any word of eight", "", "a text", "b"};
    std::vector<std::string> records;
    for (int i = 0; i < 6000; ++i) {
        std::string n = i % 3 == 0 ? std::to_string(i) : numbers[i % 12];
        char text[80];
        std::snprintf(text, sizeof text, "%6.6s%8.8s%-6.6s%-40.40s", n.c_str(), decimals[i % 9], texts[i % 10],
                      longs[i % 6]);
        records.push_back(text);
    }
    MakeTable("many", {{"N", 'n', 6, 0}, {"D", 'n', 8, 2}, {"T", 'c', 6, 0}, {"L", 'c', 40, 0}}, records);
    for (int i : {2, 2999, 4501})
        DeleteRecordOf("many", i);
    const char *const conditions[] = {
        "n = 30",
        "n = 0",
        "n = -0",
        "n < 0",
        "n >= 4000",
        "n <> 7",
        "100 < n",
        "n = null",
        "n = ''",
        "d = 0.1",
        "d = 0",
        "d < -1",
        "d >= 12.345",
        "t = 'abc'",
        "t = ' ABC '",
        "t <> 'ab'",
        "t < 'abc'",
        "t = ''",
        "t = null",
        "t = '30'",
        "l = 'a text longer than any word of eight'",
        "l > 'a text'",
        "l = ''",
        "n > 10 and d = 0.1 and t = 'abc'",
        "t = 'abc' and l <> 'b' and n < 5000",
    };
    for (const char *c : conditions)
        ExpectSameAsPlain("select n, d, t, l from many", c);
}

}  // namespace
