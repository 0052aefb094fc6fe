// Generated conditions over a table of every ordered type (whole and decimal
// numbers, 64-bit whole numbers, doubles, texts, dates), with an index on each
// field (some descending): each statement must give the rows of the plain
// scan (the instance's plain_scans switch: every record visited, no index
// asked), in its order. The conditions mix equality, ranges, BETWEEN, IN and
// NOT IN, LIKE (fixed starts that end in a blank or hold one among them),
// the partial match =[n], AND, OR and NOT, over values that lie on, between
// and beyond the stored ones, blanks and duplicates among them.
// They run on committed rows, then again while an UPDATE of indexed fields
// and a DELETE are pending, and ORDER BY each field must also agree.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/instance.h"
#include "select_fixture.h"

namespace {

struct GeneratedField {
    const char *name;
    bool quoted;
    std::vector<const char *> values;  // stored and compared values alike
};

// Negative numbers and blank texts are left out of IN and BETWEEN lists,
// which this dialect does not take there.
const std::vector<GeneratedField> &Fields()
{
    static const std::vector<GeneratedField> fields = {
        {"c", true, {"a", "b", "ab", "abc", "b a", "B", "Ab", "zz", "a%", "", " a", "abcdefgh", "x_y", "ab cd", "AB c",
                     "a b", "ab  x", "a  b"}},
        {"n", false, {"0", "1", "-1", "1.5", "-1.5", "2.25", "-2.25", "100", "-100", "0.01", "-0.01", "99999.99", "7"}},
        {"i", false, {"0", "1", "-1", "2", "-2", "100", "-100", "2147483647", "-2147483647", "7", "13"}},
        {"l", false, {"0", "1", "-1", "5", "-5", "1000000000000", "-1000000000000", "42", "3"}},
        {"d", true, {"20240115", "19991231", "20000229", "19000101", "", "17760704", "99991231", "20240116"}},
        {"x", false, {"0", "1", "-1", "0.5", "-0.5", "10000000000", "3.14159", "0.00001", "-0.00001", "2.5"}},
    };
    return fields;
}

class IndexScanGeneratedTest : public SelectFixture, public ::testing::WithParamInterface<unsigned> {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        random_.seed(GetParam());
    }

    int Pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

    // list: a member of an IN or BETWEEN list, never signed nor blank.
    std::string Value(const GeneratedField &f, bool list = false)
    {
        std::string v;
        do {
            v = f.values[Pick(static_cast<int>(f.values.size()))];
        } while (list && (f.quoted ? v.empty() : v[0] == '-'));
        return f.quoted ? "'" + v + "'" : v;
    }

    std::string Condition(int depth)
    {
        if (depth > 0 && Pick(3) == 0)
            return "(" + Condition(depth - 1) + (Pick(2) ? " and " : " or ") + Condition(depth - 1) + ")";
        if (depth > 0 && Pick(8) == 0)
            return "not (" + Condition(depth - 1) + ")";
        const GeneratedField &f = Fields()[Pick(static_cast<int>(Fields().size()))];
        const std::string name = f.name;
        static const char *const kCompare[] = {"=", "<", "<=", ">", ">=", "!=", "<>"};
        switch (Pick(8)) {
        case 0:
            return name + " = " + Value(f);
        case 1:
            return name + " " + kCompare[Pick(7)] + " " + Value(f);
        case 2:
            return name + " between " + Value(f, true) + " and " + Value(f, true);
        case 3:
            return name + " in (" + Value(f, true) + ", " + Value(f, true) + ")";
        case 4:
            return name + " not in (" + Value(f, true) + ", " + Value(f, true) + ")";
        case 5:
            if (name == "c") {
                // Fixed starts that end in a blank or hold one among them.
                static const char *const kPatterns[] = {"a%",   "%b",    "_b%",  "ab",   "%",    "a\\%",
                                                        "ab %", "a %",   "ab c%", "a b%", "ab ", "ab  %",
                                                        "% b%", "ab _%", " ab %", "a b"};
                const int count = static_cast<int>(sizeof kPatterns / sizeof kPatterns[0]);
                return std::string(Pick(2) ? "c like '" : "c not like '") + kPatterns[Pick(count)] + "'";
            }
            return name + " >= " + Value(f) + " and " + name + " <= " + Value(f);
        case 6:
            if (name == "c")
                return "c =[" + std::to_string(1 + Pick(3)) + "] " + Value(f);
            return name + " > " + Value(f);
        default:
            return name + " >= " + Value(f) + " and " + name + " < " + Value(f);
        }
    }

    // The rows with the indexes, after checking them against the plain scan's.
    void Agree(const std::string &text)
    {
        obj_->slot->plain_scans = 1;
        int plain_type = Exec(text);
        std::string plain_status = Status();
        Rows plain = plain_type != 0 ? Result() : Rows{};
        obj_->slot->plain_scans = 0;
        int keyed_type = Exec(text);
        EXPECT_EQ(keyed_type, plain_type) << text << ": " << Status() << " / " << plain_status;
        if (keyed_type != 0 && plain_type != 0)
            EXPECT_EQ(Result(), plain) << text;
        else
            EXPECT_EQ(Status(), plain_status) << text;
    }

    void Conditions(int count)
    {
        for (int q = 0; q < count && !HasFailure(); ++q)
            Agree("select id from g where " + Condition(2) + ";");
        for (const GeneratedField &f : Fields())
            for (const char *order : {"", " desc"})
                Agree(std::string("select ") + f.name + ", id from g where " + Condition(1) + " order by " + f.name +
                      order + ";");
    }

    std::mt19937 random_;
};

TEST_P(IndexScanGeneratedTest, EveryConditionGivesThePlainScansRows)
{
    ASSERT_NE(Exec("create table g (id long, c char(8), n number(9,2), i int, l long, d date, x double);"), 0)
        << Status();
    const int rows = 120 + Pick(80);
    for (int k = 1; k <= rows; ++k) {
        std::string values = std::to_string(k);
        for (const GeneratedField &f : Fields())
            values += ", " + (Pick(12) == 0 ? std::string(f.quoted ? "''" : "0") : Value(f));
        ASSERT_NE(Exec("insert into g values (" + values + ");"), 0) << values << ": " << Status();
    }
    ASSERT_NE(Exec("commit;"), 0) << Status();
    int made = 0;
    for (const GeneratedField &f : Fields()) {
        std::string text = "create index gx" + std::to_string(made++) + " on g (" + f.name + ")" +
                           (Pick(3) == 0 ? " desc" : "") + ";";
        ASSERT_NE(Exec(text), 0) << text << ": " << Status();
    }
    Conditions(150);

    // Pending changes of indexed fields and deleted records are read through
    // the indexes as the scan reads them.
    ASSERT_NE(Exec("update g set n = n + 1, c = 'ab' where id < 40;"), 0) << Status();
    ASSERT_NE(Exec("update g set c = 'ab x' where id >= 40 and id < 50;"), 0) << Status();
    ASSERT_NE(Exec("update g set d = '20000229', l = l - 5 where id > 150;"), 0) << Status();
    ASSERT_NE(Exec("delete from g where id > 100 and id < 115;"), 0) << Status();
    Conditions(100);
    ASSERT_NE(Exec("rollback;"), 0) << Status();
    Conditions(50);
}

INSTANTIATE_TEST_SUITE_P(Seeds, IndexScanGeneratedTest, ::testing::Values(1u, 2u, 3u, 4u));

}  // namespace
