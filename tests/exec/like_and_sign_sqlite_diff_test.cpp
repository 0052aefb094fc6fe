// Generated conditions beside SQLite, with and without indexes on the tested
// fields: LIKE and NOT LIKE patterns with '%' and '_' anywhere over
// mixed-case texts, and comparisons, BETWEEN and IN over numbers and
// fractions of both signs. Only what the dialect defines apart is written
// apart: a pattern without a wildcard is a prefix here (SQLite is given
// pattern + '%'), texts are compared trimmed (a value stored with leading
// blanks is stored trimmed there), and a negative number in a value list is
// written (0 - n), since a list element may not begin with a sign here.
#include <cstdio>
#include <random>
#include <string>

#include "select_fixture.h"
#include "sqlite_rows.h"

namespace {

class LikeAndSignDiffTest : public SqlitePeerTest<SelectFixture>, public ::testing::WithParamInterface<bool> {
protected:
    void Both(const std::string &ours, const std::string &theirs)
    {
        ASSERT_NE(Exec(ours), 0) << ours << ": " << Status();
        std::string error;
        ASSERT_EQ(SqliteRun(db_, theirs, &error), SQLITE_OK) << theirs << ": " << error;
    }

    // A number of cents of either sign, never 0 (a zero tests as NULL here).
    static std::string Money(int cents)
    {
        if (cents == 0)
            cents = 1;
        char text[32];
        std::snprintf(text, sizeof text, "%s%d.%02d", cents < 0 ? "-" : "", std::abs(cents) / 100,
                      std::abs(cents) % 100);
        return text;
    }

    // The form a list element or BETWEEN bound takes here.
    static std::string Element(const std::string &number)
    {
        return number[0] == '-' ? "(0 - " + number.substr(1) + ")" : number;
    }

    void Compare(const std::string &ours, const std::string &theirs)
    {
        SCOPED_TRACE(ours);
        std::string error;
        Rows expected = SqliteRows(db_, theirs, &error);
        ASSERT_EQ(error, "");
        EXPECT_EQ(NormaliseRows(Select(ours), false), NormaliseRows(expected, false));
    }
};

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndexes, LikeAndSignDiffTest, ::testing::Bool());

TEST_P(LikeAndSignDiffTest, GeneratedConditionsAgreeWithSqlite)
{
    std::mt19937 random(20261216);
    auto below = [&random](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    Both("create table t (id long, name char(8), n number(8,2), m long);",
         "create table t (id integer, name text, n real, m integer);");
    ASSERT_EQ(SqliteRun(db_, "begin;"), SQLITE_OK);
    const char letters[] = "abcAB";
    for (int i = 1; i <= 300; ++i) {
        std::string name;
        for (int k = 0, length = 1 + below(5); k < length; ++k)
            name += letters[below(5)];
        const std::string stored = below(10) == 0 ? " " + name : name;
        long m = below(2001) - 1000;
        if (m == 0)
            m = 7;
        const std::string n = Money(below(200001) - 100000);
        const std::string tail = ", " + n + ", " + std::to_string(m) + ");";
        Both("insert into t values (" + std::to_string(i) + ", '" + stored + "'" + tail,
             "insert into t values (" + std::to_string(i) + ", '" + name + "'" + tail);
    }
    ASSERT_EQ(SqliteRun(db_, "commit;"), SQLITE_OK);
    ASSERT_NE(Exec("commit;"), 0) << Status();
    if (GetParam()) {
        for (const char *text : {"create index t_name on t (name);", "create index t_n on t (n);",
                                 "create index t_m on t (m);"})
            ASSERT_NE(Exec(text), 0) << text << ": " << Status();
    }

    const char pattern_letters[] = "abc%_";
    const char *const operators[] = {"=", "<", ">", "<=", ">=", "<>"};
    for (int q = 0; q < 240 && !HasFailure(); ++q) {
        if (q % 2 == 0) {
            std::string pattern;
            for (int k = 0, length = 1 + below(5); k < length; ++k)
                pattern += pattern_letters[below(5)];
            const std::string word = below(2) != 0 ? "like" : "not like";
            const std::string theirs = pattern.find_first_of("%_") == std::string::npos ? pattern + "%" : pattern;
            Compare("select id from t where name " + word + " '" + pattern + "';",
                    "select id from t where name " + word + " '" + theirs + "';");
            continue;
        }
        const bool fraction = below(2) != 0;
        const std::string field = fraction ? "n" : "m";
        auto value = [&] { return fraction ? Money(below(200001) - 100000) : std::to_string(below(2001) - 1000); };
        const std::string v1 = value();
        std::string ours;
        std::string theirs;
        switch (below(3)) {
        case 0:
            ours = theirs = "select id from t where " + field + " " + operators[below(6)] + " " + v1 + ";";
            break;
        case 1: {
            std::string v2 = value();
            std::string low = v1;
            if (std::stod(v2) < std::stod(low))
                std::swap(v2, low);
            ours = "select id from t where " + field + " between " + Element(low) + " and " + Element(v2) + ";";
            theirs = "select id from t where " + field + " between " + low + " and " + v2 + ";";
            break;
        }
        default:
            ours = "select id from t where " + field + " in (" + Element(v1) + ", (0 - 5), 12);";
            theirs = "select id from t where " + field + " in (" + v1 + ", -5, 12);";
            break;
        }
        Compare(ours, theirs);
    }
}

}  // namespace
