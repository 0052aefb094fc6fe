/*
 * Checks how the text of one select item, or of one update value, is compiled into a postfix link.
 * Each case gives CompileItem the item together with the text that follows it, then compares the
 * link written out as text, the token left for the caller, or the message of a refusal. The query
 * belongs to the fixture, so a flag that one item sets is still there when the next item of the
 * same test compiles.
 */
#include <gtest/gtest.h>

#include <string>

#include "select_fixture.h"

namespace {

using SelectCompilerTest = SelectItemTest;

// In the expected texts a node's own text stands in square brackets and a function's arguments,
// themselves a postfix link, in braces. Operators follow their operands, so the order shows the
// grouping: a - b - c closes the first MINUS before c is read. A leading minus covers the whole
// product: -a * b + c negates a * b, then adds c.
TEST_F(SelectCompilerTest, ItemTextsBecomeLinks)
{
    const struct {
        const char *item;
        const char *link;
        // FROM is expected as a plain IDENTIFIER, and so is the alias x in "a x, b"; the token
        // code does not tell them apart, which is why a mismatch also prints the token's text.
        TOKENCODE next;  // the token the caller meets after the item
    } cases[] = {
        {"a FROM t", "IDENTIFIER[a]", IDENTIFIER},
        {"a x, b", "IDENTIFIER[a]", IDENTIFIER},
        {"* FROM t", "STARFIELD", IDENTIFIER},
        {"emp.* FROM t", "IDENTIFIER_DOT_STAR", IDENTIFIER},
        {"'emp'.*, a", "STRING_DOT_STAR", COMMA},
        {"t.f FROM t", "IDENTIFIER_DOT_IDENTIFIER[t.f]", IDENTIFIER},
        {"'t'.f FROM t", "STRING_DOT_IDENTIFIER[t.f]", IDENTIFIER},
        {"t.f@h2 FROM t", "IDENTIFIER_DOT_IDENTIFIER[t.f@h2]", IDENTIFIER},
        {"rowid FROM t", "RECNO[rowid]", IDENTIFIER},
        {"t.rowid FROM t", "IDENTIFIER_DOT_RECORDNUMBER[t.rowid]", IDENTIFIER},
        {"'t'.rowid;", "STRING_DOT_RECORDNUMBER[t.rowid]", SEMICOLON},
        {"12.50, a", "NUMBER[12.50]", COMMA},
        {"'abc' FROM t", "STRING[abc]", IDENTIFIER},
        {"'12.5' FROM t", "NUMBER_STRING[12.5]", IDENTIFIER},
        {"NULL FROM t", "NULL", IDENTIFIER},
        {"-a * b + c FROM t", "IDENTIFIER[a] IDENTIFIER[b] STAR _U_M_ IDENTIFIER[c] PLUS", IDENTIFIER},
        {"a - b - c;", "IDENTIFIER[a] IDENTIFIER[b] MINUS IDENTIFIER[c] MINUS", SEMICOLON},
        {"(a + 1) * 2 FROM t", "IDENTIFIER[a] NUMBER[1] PLUS NUMBER[2] STAR", IDENTIFIER},
        {"a % 3 / 4 * 5;", "IDENTIFIER[a] NUMBER[3] MOD NUMBER[4] SLASH NUMBER[5] STAR", SEMICOLON},
        // DIV and MOD are operators in an item as everywhere else, in any case
        // and before '(' too.
        {"a DIV 2;", "IDENTIFIER[a] NUMBER[2] DIV", SEMICOLON},
        {"a mod (b div 3) FROM t", "IDENTIFIER[a] IDENTIFIER[b] NUMBER[3] DIV MOD", IDENTIFIER},
        {"a Mod 8 yr FROM t", "IDENTIFIER[a] NUMBER[8] MOD", IDENTIFIER},
        {"sum(a) * 2 FROM t", "SUM{IDENTIFIER[a]} NUMBER[2] STAR", IDENTIFIER},
        {"avg(a + b * 2) FROM t", "AVG{IDENTIFIER[a] IDENTIFIER[b] NUMBER[2] STAR PLUS}", IDENTIFIER},
        {"MIN(-t.f) FROM t", "MIN{IDENTIFIER_DOT_IDENTIFIER[t.f] _U_M_}", IDENTIFIER},
        {"max(len(name)) FROM t", "MAX{LEN{IDENTIFIER[name]}}", IDENTIFIER},
        {"count(*) FROM t", "COUNT{STAR}", IDENTIFIER},
        {"COUNT((*)) FROM t", "COUNT{STAR}", IDENTIFIER},
        {"len('abc') FROM t", "LEN{STRING[abc]}", IDENTIFIER},
        {"datetochar(born, 'dd/mm/yyyy') d FROM t", "DATETOCHAR{IDENTIFIER[born] STRING[dd/mm/yyyy]}", IDENTIFIER},
        {"chartodate('Jan 15 2024') FROM t", "CHARTODATE{STRING[Jan 15 2024]}", IDENTIFIER},
        {"'abc' * 2 FROM t", "STRING[abc] NUMBER[2] STAR", IDENTIFIER},
        // The word select is a field when a comma, AS or FROM follows it.
        {"select, a FROM t", "IDENTIFIER[select]", COMMA},
        {"select FROM t", "IDENTIFIER[select]", IDENTIFIER},
        {"SELECT as s FROM t", "IDENTIFIER[SELECT]", IDENTIFIER},
        // Three-part names are left to the select-list parser.
        {"d.t.f FROM t", "", IDENTIFIER_DOT_IDENTIFIER_DOT_IDENTIFIER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.item);
        CompiledItem r = CompileItem(c.item);
        EXPECT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.text, c.link);
        EXPECT_EQ(r.next, c.next) << r.nextText;
        // A three-part name counts as ok but leaves an empty link text, so the back pointer is
        // checked only where there is a link, and on its first node.
        if (r.item->Link != nullptr) {
            EXPECT_EQ(r.item->Link->selectItem, r.item);  // the evaluator writes through it
        }
    }
}

// The same mistake is worded differently by position: a string after + is reported by
// SimpleExpression, one after * by Term. A string on the left is refused at the operator for + and
// /, while 'abc' * 2 compiles in the test above.
TEST_F(SelectCompilerTest, RefusalsAndTheirMessages)
{
    const struct {
        const char *item;
        // Compared whole, so the blank that ends texts such as "Missing ')' " counts.
        const char *message;
    } cases[] = {
        {"'abc' + 'x' FROM t", "Factor: Syntax Error: +"},
        {"'abc' / 2 FROM t", "Factor: Syntax Error: /"},
        {"a + 'x' FROM t", "SimpleExpression: String constant unexpected"},
        {"a * 'x' FROM t", "Term: String constant unexpected"},
        {"foo(a) FROM t", "Factor: Syntax Error: ("},
        {"a 'x' FROM t", "Factor: Syntax Error: x"},
        {"* + 1 FROM t", "Factor: Syntax Error: +"},
        {"sum() FROM t", "Factor: Invalid Expression: )"},
        {"sum(a FROM t", "Factor: Syntax Error: FROM"},
        {"count(a) FROM t", "Factor: Invalid Expression: a"},
        {"(a + 1 FROM t", "Factor: Missing ')' "},
        {"(, a) FROM t", "Factor: Syntax Error: ,"},
        {"len(name FROM t", "Factor: Missing ')' "},
        {"datetochar(born 'x') FROM t", "Parse DateToChar: Missing ',' "},
        {"t.f @h2 FROM t", "blank space before '@'"},
        {"t.f@ h2 FROM t", "blank space after '@'"},
        {", a FROM t", "Factor: Invalid Expression: ,"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.item);
        CompiledItem r = CompileItem(c.item);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
    }
}

TEST_F(SelectCompilerTest, BlanksAroundADotAreMisplaced)
{
    CompiledItem r = CompileItem("t . f FROM t");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(Saw("Misplaced '.'"));
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test; the rest of the message is left open.
    EXPECT_EQ(r.message.rfind("Factor: Invalid Expression: ", 0), 0u) << r.message;
}

TEST_F(SelectCompilerTest, UpdateValuesRefuseColumnFunctionsAndStars)
{
    const struct {
        const char *value;
        const char *message;  // "" when the value compiles
    } cases[] = {
        {"sum(b);", "Factor: Column functions are not allowed."},
        {"count(*);", "Factor: Column functions are not allowed."},
        {"*;", "Factor: Invalid Syntax"},
        {"t.*;", "Factor: Invalid Syntax"},
        {"'t'.*;", "Factor: Invalid Syntax"},
        {"len(name) + 1;", ""},
        {"t.f * 2;", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        // The second argument has the text compiled as an update value. Without it count(*) and
        // the starred names are accepted, as the first test shows.
        CompiledItem r = CompileItem(c.value, true);
        EXPECT_EQ(r.ok, c.message[0] == '\0');
        if (!r.ok) {
            EXPECT_EQ(r.message, c.message);
        }
    }
    // A refused sum or count must not leave the query marked as an aggregate one.
    EXPECT_EQ(query->AggregateOnly, 0);
}

// The order matters: nothing here puts the flag back to 0, so the plain items have to be compiled
// and checked before the one with max.
TEST_F(SelectCompilerTest, ColumnFunctionsMarkTheQuery)
{
    EXPECT_TRUE(CompileItem("a + 1 FROM t").ok);
    EXPECT_TRUE(CompileItem("len(name) FROM t").ok);
    EXPECT_EQ(query->AggregateOnly, 0);
    EXPECT_TRUE(CompileItem("(2 * max(b)) FROM t").ok);
    EXPECT_EQ(query->AggregateOnly, 1);
}

TEST_F(SelectCompilerTest, SyntaxMessagesKeepToTheirBuffer)
{
    std::string word(500, 'w');
    CompiledItem r = CompileItem("a '" + word + "' FROM t");
    EXPECT_FALSE(r.ok);
    // The prefix has 22 characters and the word 500, 522 together. Of these 299 are kept, so the
    // message ends after 277 of the w's.
    std::string expected = "Factor: Syntax Error: " + word;
    expected.resize(299);
    EXPECT_EQ(r.message, expected);
}

TEST_F(SelectCompilerTest, NestingBeyondTheStackIsRefused)
{
    // One parenthesis more than the evaluation stack has cells: 129 for a stack of 128.
    int64_t deep = EvalStackSize() + 1;
    std::string text = std::string(static_cast<size_t>(deep), '(') + "a" + std::string(static_cast<size_t>(deep), ')') +
                       " FROM t";
    CompiledItem r = CompileItem(text);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Factor: Expression nested too deeply");

    // Ten levels are well within the limit, and the parentheses leave no nodes of their own, only
    // the identifier.
    std::string fits = std::string(10, '(') + "a" + std::string(10, ')') + " FROM t";
    EXPECT_EQ(CompileItem(fits).text, "IDENTIFIER[a]");
}

// A sub-select operand is parsed and run while the item compiles; until a
// SELECT can run, the item fails with the front end's message and leaves no
// query behind.
TEST_F(SelectCompilerTest, SubSelectItemFailsWithItsQueryReleased)
{
    int before = InUse();
    CompiledItem r = CompileItem("(select n FROM t) FROM u");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.message.empty());
    EXPECT_EQ(r.text, "");
    // The item itself is all that stays.
    EXPECT_EQ(InUse(), before + 1);
}

}  // namespace
