// Generated conditions beside SQLite, under each index layout of the tested
// fields: LIKE and NOT LIKE patterns with '%', '_' and blanks anywhere (a
// fixed start that ends in a blank among them) over mixed-case texts with
// inner blanks, and comparisons, BETWEEN and IN over numbers and fractions
// of both signs. Only what the dialect defines apart is written apart: a
// pattern without a wildcard is a prefix here (SQLite is given pattern +
// '%'), texts and patterns are compared trimmed (a value stored with leading
// blanks is stored trimmed there, a pattern is given trimmed), and a
// negative number in a value list is written (0 - n), since a list element
// may not begin with a sign here.
#include <cstdio>
#include <random>
#include <string>

#include "index_layouts.h"
#include "select_fixture.h"
#include "sqlite_rows.h"

namespace {

class LikeAndSignDiffTest : public SqlitePeerTest<SelectFixture>, public ::testing::WithParamInterface<IndexLayout> {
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

INSTANTIATE_TEST_SUITE_P(IndexLayouts, LikeAndSignDiffTest, ::testing::ValuesIn(kIndexLayouts), IndexLayoutName);

TEST_P(LikeAndSignDiffTest, GeneratedConditionsAgreeWithSqlite)
{
    std::mt19937 random(20261216);
    auto below = [&random](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    Both("create table t (id long, name char(8), n number(8,2), m long);",
         "create table t (id integer, name text, n real, m integer);");
    ASSERT_EQ(SqliteRun(db_, "begin;"), SQLITE_OK);
    // A blank stands only inside a name: the names are stored as written
    // there.
    const char letters[] = "abcAB ";
    for (int i = 1; i <= 300; ++i) {
        std::string name;
        for (int k = 0, length = 1 + below(5); k < length; ++k)
            name += letters[k == 0 || k == length - 1 ? below(5) : below(6)];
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
    for (const std::string &text : IndexStatements(GetParam(), {{"t_name", "t", "name", "id"},
                                                                {"t_n", "t", "n", "m"},
                                                                {"t_m", "t", "m", "n"}}))
        ASSERT_NE(Exec(text), 0) << text << ": " << Status();

    const char pattern_letters[] = "abc%_ ";
    const char *const operators[] = {"=", "<", ">", "<=", ">=", "<>"};
    for (int q = 0; q < 240 && !HasFailure(); ++q) {
        if (q % 2 == 0) {
            // Every third pattern a fixed start that ends in a blank.
            std::string pattern;
            for (int k = 0, length = 1 + below(5); k < length; ++k)
                pattern += pattern_letters[below(6)];
            if (q % 3 == 0)
                pattern = pattern_letters[below(3)] + std::string(below(2) != 0 ? "b " : " ") + "%";
            std::string trimmed = pattern;
            trimmed.erase(0, trimmed.find_first_not_of(' '));
            trimmed.erase(trimmed.find_last_not_of(' ') + 1);
            if (trimmed.empty())
                continue;  // a blank pattern here meets blank texts only, as no prefix does there
            const std::string word = below(2) != 0 ? "like" : "not like";
            const std::string theirs = trimmed.find_first_of("%_") == std::string::npos ? trimmed + "%" : trimmed;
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
