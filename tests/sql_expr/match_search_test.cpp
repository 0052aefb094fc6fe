/*
 * Tests substring matching at two levels: the raw search with tables the caller supplies, and the
 * MATCH condition that a compiled WHERE runs through EvalPostLink. The raw search is compared with
 * std::string::find and gives a position or -1, while MatchText and a condition give 1 for a match
 * and 0 for none. A condition is compiled, then run in check mode, which resolves its names and
 * types, and then evaluated in the tests that need a result. Each step has its own failures: an
 * unknown field fails the check, an overlong pattern only the evaluation.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "expr_fixture.h"
#include "sql/match_search.h"

namespace {

// The search finds what a plain substring search finds, for every byte value
// and for patterns full of repeats (where the good-suffix shifts matter).
TEST(BoyerMooreTest, AgreesWithAPlainSearch)
{
    // The fixed seed makes each run draw the same texts and patterns, so a failing pair can be
    // reproduced.
    std::mt19937 random(20240115);
    std::vector<int32_t> delta1(256), delta2(kMatchTableSize), work(kMatchTableSize);
    // The bytes 0x80 and 0xff are negative where char is signed, so the 256-entry table must be
    // indexed with an unsigned value.
    const std::string alphabets[] = {"ab", "abc", std::string("\x01\x80\xff", 3)};
    for (const std::string &alphabet : alphabets) {
        for (int round = 0; round < 3000; ++round) {
            auto pick = [&](size_t n) {
                std::string s;
                for (size_t i = 0; i < n; ++i)
                    s += alphabet[random() % alphabet.size()];
                return s;
            };
            // Texts of 0 to 39 characters against patterns of 1 to 8 also cover the empty text and
            // a pattern longer than its text.
            std::string text = pick(random() % 40);
            std::string pattern = pick(1 + random() % 8);
            int64_t expected = static_cast<int64_t>(text.find(pattern));
            if (text.find(pattern) == std::string::npos)
                expected = -1;
            // The tables still hold the previous round's contents, so the search must set every
            // entry it goes on to read.
            int64_t got = BoyerMooreSearch(pattern.c_str(), text.c_str(), static_cast<int64_t>(text.size()),
                                           delta1.data(), delta2.data(), work.data(), kMatchTableSize);
            ASSERT_EQ(got, expected) << "pattern " << pattern << " text " << text;
        }
    }
    EXPECT_EQ(BoyerMooreSearch("", "abc", 3, delta1.data(), delta2.data(), work.data(), kMatchTableSize), 0);
    EXPECT_EQ(BoyerMooreSearch("ab", "xab", 3, delta1.data(), delta2.data(), work.data(), kMatchTableSize), 1);
    // A pattern longer than the tables is never searched.
    EXPECT_EQ(BuildBoyerMooreTables("abcdef", delta1.data(), delta2.data(), work.data(), 5), -1);
    // The vectors have room for kMatchTableSize entries, so it is the size argument of 5 that
    // refuses these six characters, with the same -1 as for no match.
    EXPECT_EQ(BoyerMooreSearch("abcdef", "abcdef", 6, delta1.data(), delta2.data(), work.data(), 5), -1);
}

class MatchTest : public ExprTest {};

TEST_F(MatchTest, TextsAreSearchedExactly)
{
    EXPECT_EQ(MatchText(obj, "abc", "xxabcxx"), 1);
    EXPECT_EQ(MatchText(obj, "abc", "xxABCxx"), 0);
    EXPECT_EQ(MatchText(obj, "ab", "xab"), 1);
    EXPECT_EQ(MatchText(obj, "b ", "ab"), 0);  // no trimming
    // An empty pattern matches, whereas a null pattern or a null text does not.
    EXPECT_EQ(MatchText(obj, "", "x"), 1);
    EXPECT_EQ(MatchText(obj, nullptr, "x"), 0);
    EXPECT_EQ(MatchText(obj, "x", nullptr), 0);
}

// The tables of a constant pattern are built once for every row; a pattern
// from a field keeps its block and is rebuilt only when the value changes.
TEST_F(MatchTest, TablesAreBuiltOncePerStatement)
{
    int before = InUse();
    Compiled c = Compile("MATCH('abc') IN (code) OR MATCH(name) IN ('  Smith     x');");
    ASSERT_TRUE(c.ok) << c.message;
    ASSERT_EQ(EvalPostLink(obj, nullptr, c.link, from, kCheckMode), 1);
    POSTFIXLINK *constant = c.link;
    // Postfix order puts both operands before their OR, so the second MATCH directly follows the
    // first.
    POSTFIXLINK *field = c.link->next;
    ASSERT_EQ(constant->kind, MATCH);
    ASSERT_EQ(field->kind, MATCH);
    std::vector<int> got;
    MatchTables *constantTables = nullptr;
    MatchTables *fieldTables = nullptr;
    for (int64_t n = 1; n <= 4; ++n) {
        emp_->GoToEx(n);
        got.push_back(EvalPostLink(obj, nullptr, c.link, from, kEvaluateMode));
        // The addresses are taken after the first row's evaluation, and each later row must still
        // show the same blocks.
        if (n == 1) {
            constantTables = constant->matchTables;
            fieldTables = field->matchTables;
        }
        EXPECT_EQ(constant->matchTables, constantTables);
        EXPECT_EQ(field->matchTables, fieldTables);
    }
    EXPECT_NE(constantTables, nullptr);
    EXPECT_EQ(got, std::vector<int>({1, 0, 0, 0}));
    Release(c.link);
    EXPECT_EQ(InUse(), before);
}

TEST_F(MatchTest, PatternsLongerThanTheTablesAreRefused)
{
    std::string longest(static_cast<size_t>(kMatchTableSize), 'a');
    Compiled fits = Compile("MATCH('" + longest + "') IN (code);");
    ASSERT_TRUE(fits.ok);
    ASSERT_EQ(EvalPostLink(obj, nullptr, fits.link, from, kCheckMode), 1);
    EXPECT_EQ(EvalPostLink(obj, nullptr, fits.link, from, kEvaluateMode), 0);
    Compiled beyond = Compile("MATCH('" + longest + "a') IN (code);");
    ASSERT_TRUE(beyond.ok);
    ASSERT_EQ(EvalPostLink(obj, nullptr, beyond.link, from, kCheckMode), 1);
    // One character over the table size passes the check and fails only here, with -1 rather than
    // the 0 of a pattern that is merely not found.
    EXPECT_EQ(EvalPostLink(obj, nullptr, beyond.link, from, kEvaluateMode), -1);
    EXPECT_EQ(LastMessage(), "EvalMatchExpression: Pattern longer than 65356 characters.");
}

TEST_F(MatchTest, OperandsAreResolvedAndTyped)
{
    // The second table also has an age field, which makes the bare name ambiguous.
    AddDept();
    const struct {
        const char *text;
        int check;
        const char *message;
    } cases[] = {
        {"MATCH('x') IN (emp.code);", 1, ""},
        {"MATCH('x') IN ('dept'.dname);", 1, ""},
        {"MATCH('x') IN (age);", -1, "Ambiguous Field 'age'."},
        {"MATCH('x') IN (zz);", -1, "Field 'zz' not found"},
        {"MATCH('x') IN (q.code);", -1, "Can't find table 'q' in from table list"},
        {"MATCH('x') IN (emp.zz);", -1, "Field 'zz' not found"},
        {"MATCH(emp.kind) IN ('x');", -1, "EvalMatchExpression: Argument must be a char/varchar/text data type."},
        {"MATCH('123') IN ('x123');", 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Compiled r = Compile(c.text);
        ASSERT_TRUE(r.ok) << r.message;
        // Names are not resolved by the compile, so even the bad ones get this far; clearing here
        // ties the message to the check.
        CapturedMessages().clear();
        EXPECT_EQ(EvalPostLink(obj, nullptr, r.link, from, kCheckMode), c.check);
        if (c.check < 0) {
            EXPECT_EQ(LastMessage(), c.message);
        }
    }
}

}  // namespace
