// Arithmetic wherever a statement reads an expression: number constants in
// grouped items, DIV and MOD in items, aliases, conditions of SELECT, UPDATE
// and DELETE, NOT right after '(', and the decimal cut of the numbers INSERT,
// UPDATE and formulas compute.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "select_fixture.h"

namespace {

// Checks the arithmetic of statements end to end: each test runs SQL text against two small tables
// that SetUp makes anew and compares the rows with results worked out by hand. Run passes what
// Select returns through Shortest, so number columns compare as plain values such as "250". The
// last test reads its rows with Select alone, because there the stored decimals themselves are
// under test.
constexpr int32_t kTypeFailed = 0;

// A row's values, numbers read as numbers (computed columns carry twelve
// decimals) and printed the shortest way.
std::vector<std::string> Shortest(const std::vector<std::string> &row)
{
    std::vector<std::string> out;
    for (const std::string &v : row) {
        char *end = nullptr;
        double d = std::strtod(v.c_str(), &end);
        // A value counts as a number only if strtod consumed all of it. The empty check matters,
        // since an empty string also ends at its terminator and would turn into "0".
        if (!v.empty() && end != nullptr && *end == '\0') {
            char text[64];
            // Ten significant digits drop the trailing zeros and any noise in the last places of
            // the double, so 250.000000000000 becomes "250".
            std::snprintf(text, sizeof text, "%.10g", d);
            out.push_back(text);
        } else {
            out.push_back(v);
        }
    }
    return out;
}

class ExpressionPlacesTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        // t: the rows (g, p, d, c); emp: (id, age).
        MakeTable("t", {{"G", 'c', 2, 0}, {"P", 'n', 6, 0}, {"D", 'n', 5, 2}, {"C", 'n', 4, 0}},
                  {"a    100 0.10   3", "a    200 0.20   5", "b   1000 0.50   7"});
        // Row strings are laid out by column width: "   1 31" is four characters of ID, then three
        // of AGE.
        MakeTable("emp", {{"ID", 'n', 4, 0}, {"AGE", 'n', 3, 0}},
                  {"   1 31", "   2 44", "   3 23", "   4 52"});
    }

    Rows Run(const std::string &text)
    {
        Rows rows;
        for (const auto &row : Select(text))
            rows.push_back(Shortest(row));
        return rows;
    }
};

TEST_F(ExpressionPlacesTest, GroupedItemsKeepTheirNumberConstants)
{
    // For group a, sum(p * (1 - d)) is 100 * 0.9 + 200 * 0.8 = 250, and sum(1) counts its two
    // rows. Group b has a single row, so max(p) - min(p) is 0 and only the constant 0.5 remains.
    const struct {
        const char *item;
        const char *a;
        const char *b;
    } cases[] = {
        {"sum(p * (1 - d))", "250", "500"},
        {"sum(p * 2)", "600", "2000"},
        {"sum(1)", "2", "1"},
        {"sum(p) * 2", "600", "2000"},
        {"sum(p) + 1", "301", "1001"},
        {"avg(c * 2)", "8", "14"},
        {"max(p) - min(p) + 0.5", "100.5", "0.5"},
    };
    for (const auto &c : cases) {
        std::string text = std::string("select g, ") + c.item + " from t group by g;";
        EXPECT_EQ(Run(text), (Rows{{"a", c.a}, {"b", c.b}})) << text;
        // The same query again: the constants outlive the first run's reset.
        EXPECT_EQ(Run(text), (Rows{{"a", c.a}, {"b", c.b}})) << text;
    }
}

TEST_F(ExpressionPlacesTest, DivAndModWhereverAnExpressionIsRead)
{
    const struct {
        const char *text;
        Rows rows;
    } cases[] = {
        {"select id, age DIV 7 from emp;", {{"1", "4"}, {"2", "6"}, {"3", "3"}, {"4", "7"}}},
        {"select id, age mod 8 as r from emp;", {{"1", "7"}, {"2", "4"}, {"3", "7"}, {"4", "4"}}},
        {"select id, age Mod 8 r from emp where id < 3;", {{"1", "7"}, {"2", "4"}}},
        {"select id, (age + 1) div (id + 1) from emp where id = 4;", {{"4", "10"}}},
        {"select id from emp where (id > 1 and age MOD 8 = 7);", {{"3"}}},
        {"select id from emp where (id > 3 or age div 10 = 2);", {{"3"}, {"4"}}},
        {"select id from emp where age div 10 >= 3 order by id desc;", {{"4"}, {"2"}, {"1"}}},
        {"select id from emp where age mod (id + 1) = 3 order by id;", {{"3"}}},
        {"select sum(age mod 5), max(age div 4) from emp;", {{"10", "13"}}},
        {"select age div 10, count(*) from emp group by age;",
         {{"2", "1"}, {"3", "1"}, {"4", "1"}, {"5", "1"}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Run(c.text), c.rows) << c.text;

    // 44 and 52 both leave 4 when divided by 8, so they are halved to 22 and 26, while 31 and 23
    // leave 7 and stay.
    EXPECT_NE(Exec("update emp set age = age div 2 where age mod 8 = 4;"), kTypeFailed) << Status();
    EXPECT_EQ(Run("select id, age from emp;"), (Rows{{"1", "31"}, {"2", "22"}, {"3", "23"}, {"4", "26"}}));
    // 31 and 23 both leave 7, but id div 2 is 1 only for ids 2 and 3, so just record 3 meets both
    // conditions.
    EXPECT_NE(Exec("delete from emp where age mod 8 = 7 and id div 2 = 1;"), kTypeFailed) << Status();
    EXPECT_EQ(Run("select id, age from emp;"), (Rows{{"1", "31"}, {"2", "22"}, {"4", "26"}}));
}

TEST_F(ExpressionPlacesTest, NotAfterAnOpeningParenthesis)
{
    // NOT must bind to its own parenthesis only: in the first case, negating the whole AND would
    // also return id 4.
    const struct {
        const char *text;
        Rows rows;
    } cases[] = {
        {"select id from emp where (NOT (age > 30) and id < 4);", {{"3"}}},
        {"select id from emp where NOT (NOT (age > 30));", {{"1"}, {"2"}, {"4"}}},
        {"select id from emp where not not (age > 30) and id > 1;", {{"2"}, {"4"}}},
        {"select id from emp where ((not (age > 30)) or (not (id < 4)));", {{"3"}, {"4"}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Run(c.text), c.rows) << c.text;
    EXPECT_NE(Exec("delete from emp where (not (age < 40) and id > 2);"), kTypeFailed) << Status();
    EXPECT_EQ(Run("select id from emp;"), (Rows{{"1"}, {"2"}, {"3"}}));
}

// The stored value is the decimal the arithmetic means, cut to the field's
// decimals, not the double just below it.
TEST_F(ExpressionPlacesTest, ComputedNumbersAreCutFromTheirDecimalValue)
{
    ASSERT_NE(Exec("create table acct (id long primary key, salary number(12,2), "
                   "tenfold number(12,2) formula 'salary*10', label char(20));"),
              kTypeFailed)
        << Status();
    // Later statements build on earlier rows. Row 5 stores 0.30, then 0.30 * 10 - 0.07 = 2.93. Row
    // 6 cuts 2.675 to 2.67, and its UPDATE computes label from that old salary, giving 8.01 and
    // not three times the new -8.01.
    const char *const statements[] = {
        "insert into acct (id, salary) values (1, 8806.81);",
        "update acct set salary = salary + 1.5 where id = 1;",
        "insert into acct (id, salary) values (2, 12345.67 * 10);",
        "insert into acct (id, salary) values (3, 12345.67);",
        "insert into acct (id, salary) values (4, 1000000.02 - 999999.99);",
        "insert into acct (id, salary) values (5, 0.1 + 0.2);",
        "update acct set salary = salary * 10 - 0.07 where id = 5;",
        "insert into acct (id, salary) values (6, 2.675);",
        "update acct set salary = 0 - salary * 3, label = salary * 3 where id = 6;",
    };
    for (const char *text : statements)
        ASSERT_NE(Exec(text), kTypeFailed) << text << ": " << Status();
    // Run would shorten "88083.10" to "88083.1" and hide the two decimals each field keeps.
    EXPECT_EQ(Select("select id, salary, tenfold, label from acct;"),
              (Rows{{"1", "8808.31", "88083.10", ""},
                    {"2", "123456.70", "1234567.00", ""},
                    {"3", "12345.67", "123456.70", ""},
                    {"4", "0.03", "0.30", ""},
                    {"5", "2.93", "29.30", ""},
                    {"6", "-8.01", "-80.10", "8.01"}}));
}

}  // namespace
