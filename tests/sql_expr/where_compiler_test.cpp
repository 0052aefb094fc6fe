/*
 * Condition texts go through the compiler, and the postfix link that comes out is compared in
 * readable form, together with the token left current or the message and column of a refusal. The
 * big tables use Compile from the fixture; the HAVING, COUNT and aggregate tests set up the lexer
 * themselves and call the parser directly. Later tests look at the link as a structure: its chain
 * pointers, its nesting limit, its numbered partial compares and the memory it owns. A refused
 * text can still leave a partly built link, which has to be released like a complete one.
 */
#include <gtest/gtest.h>

#include <string>

#include "expr_fixture.h"
#include "sql/lexer.h"
#include "sql/postfix_link.h"
#include "sql/select_token.h"
#include "sql/where_compiler.h"

namespace {

class WhereCompilerTest : public ExprTest {};

// Each text compiles to the link shown; the current token after the
// condition is the one named.
TEST_F(WhereCompilerTest, ConditionsCompileToPostfixLinks)
{
    // In the readable form operands precede their operator, and braces hold what hangs under a
    // node, with bars between the elements of a set. For "a + b * c - d / 2 >= 5" the product is
    // finished before PLUS, the quotient before MINUS, and the comparison comes last. MATCH
    // differs from IN: both sides sit inside its braces and no operator node follows.
    const struct {
        const char *text;
        const char *link;
        TOKENCODE next;
    } cases[] = {
        // Precedence: AND over OR, comparisons over AND, * over +.
        {"a = 1 AND b > 2 OR c;", "IDENTIFIER[a] NUMBER[1] EQ IDENTIFIER[b] NUMBER[2] GREATERTHAN AND IDENTIFIER[c] OR",
         SEMICOLON},
        {"a == 1 or b <> 2 and c <= 3;",
         "IDENTIFIER[a] NUMBER[1] EQ IDENTIFIER[b] NUMBER[2] NOTEQUAL IDENTIFIER[c] NUMBER[3] LESSTHANEQUAL AND OR",
         SEMICOLON},
        {"a + b * c - d / 2 >= 5;",
         "IDENTIFIER[a] IDENTIFIER[b] IDENTIFIER[c] STAR PLUS IDENTIFIER[d] NUMBER[2] SLASH MINUS NUMBER[5] "
         "GREATERTHANEQUAL",
         SEMICOLON},
        {"a % 3 = 1;", "IDENTIFIER[a] NUMBER[3] MOD NUMBER[1] EQ", SEMICOLON},
        // The sign covers the first term.
        {"-a * b + c < 0;", "IDENTIFIER[a] IDENTIFIER[b] STAR _U_M_ IDENTIFIER[c] PLUS NUMBER[0] LESSTHAN", SEMICOLON},
        // Comparisons chain to the left.
        {"a < b < c;", "IDENTIFIER[a] IDENTIFIER[b] LESSTHAN IDENTIFIER[c] LESSTHAN", SEMICOLON},
        // IS NULL, IS NOT NULL, '' as NULL.
        {"x IS NULL;", "IDENTIFIER[x] NULL EQ", SEMICOLON},
        {"x is not null and y = 1;", "IDENTIFIER[x] NOTNULL IDENTIFIER[y] NUMBER[1] EQ AND", SEMICOLON},
        {"x = '';", "IDENTIFIER[x] NULL EQ", SEMICOLON},
        {"(x IS NULL);", "IDENTIFIER[x] NULL EQ", SEMICOLON},
        // NOT binds to one factor.
        {"NOT x = 5;", "IDENTIFIER[x] NOT NUMBER[5] EQ", SEMICOLON},
        {"NOT (x = 5);", "IDENTIFIER[x] NUMBER[5] EQ NOT", SEMICOLON},
        // NOT right after '(' and NOT before NOT.
        {"(NOT (a > 1) AND b < 2);", "IDENTIFIER[a] NUMBER[1] GREATERTHAN NOT IDENTIFIER[b] NUMBER[2] LESSTHAN AND",
         SEMICOLON},
        {"NOT (NOT (a > 1));", "IDENTIFIER[a] NUMBER[1] GREATERTHAN NOT NOT", SEMICOLON},
        {"(NOT x);", "IDENTIFIER[x] NOT", SEMICOLON},
        {"NOT NOT x;", "IDENTIFIER[x] NOT NOT", SEMICOLON},
        // DIV and MOD are words, in any case, also inside parentheses after
        // AND and before '('.
        {"(id > 9 AND age MOD 8 = 7);",
         "IDENTIFIER[id] NUMBER[9] GREATERTHAN IDENTIFIER[age] NUMBER[8] MOD NUMBER[7] EQ AND", SEMICOLON},
        {"a div (b + 1) = 2 or a Mod 3 = 1;",
         "IDENTIFIER[a] IDENTIFIER[b] NUMBER[1] PLUS DIV NUMBER[2] EQ IDENTIFIER[a] NUMBER[3] MOD NUMBER[1] EQ OR",
         SEMICOLON},
        // Texts: a number-looking text is a NUMBER_STRING.
        {"name = 'abc';", "IDENTIFIER[name] STRING[abc] EQ", SEMICOLON},
        {"'abc' = name;", "STRING[abc] IDENTIFIER[name] EQ", SEMICOLON},
        {"name = '12.5';", "IDENTIFIER[name] NUMBER_STRING[12.5] EQ", SEMICOLON},
        {"name LIKE 'a%' AND name NOT LIKE '_b';",
         "IDENTIFIER[name] STRING[a%] LIKE IDENTIFIER[name] STRING[_b] NOTLIKE AND", SEMICOLON},
        {"name =[3] 'abcdef' OR name !=[2] 'xy';",
         "IDENTIFIER[name] STRING[abcdef] PARTIALEQUAL_0 IDENTIFIER[name] STRING[xy] NOT_PARTIALEQUAL_0 OR",
         SEMICOLON},
        // Qualified names, rowid, remote columns.
        {"t.f = 't'.g;", "IDENTIFIER_DOT_IDENTIFIER[t.f] STRING_DOT_IDENTIFIER[t.g] EQ", SEMICOLON},
        {"rowid = 5 or t.ROWID = 'u'.rowid;",
         "RECNO[rowid] NUMBER[5] EQ IDENTIFIER_DOT_RECORDNUMBER[t.ROWID] STRING_DOT_RECORDNUMBER[u.rowid] EQ OR",
         SEMICOLON},
        {"t.f@h2 = 1;", "IDENTIFIER_DOT_IDENTIFIER[t.f@h2] NUMBER[1] EQ", SEMICOLON},
        // Sets.
        {"x IN (1, 2) AND y = 3;", "IDENTIFIER[x] INSET{NUMBER[1]|NUMBER[2]} IN IDENTIFIER[y] NUMBER[3] EQ AND",
         SEMICOLON},
        {"x NOT IN (1, 2);", "IDENTIFIER[x] NOTINSET{NUMBER[1]|NUMBER[2]} NOTIN", SEMICOLON},
        {"x IN (1, 2) ORDER BY y;", "IDENTIFIER[x] INSET{NUMBER[1]|NUMBER[2]} IN", IDENTIFIER},
        {"x IN (a, b + 1);", "IDENTIFIER[x] INSET{IDENTIFIER[a]|IDENTIFIER[b] NUMBER[1] PLUS} IN", SEMICOLON},
        {"x IN ('abc');", "IDENTIFIER[x] INSET{STRING[abc]} IN", SEMICOLON},
        {"x IN ('a', 'b', c);", "IDENTIFIER[x] INSET{STRING[a]|STRING[b]|IDENTIFIER[c]} IN", SEMICOLON},
        {"x WITHIN ('a' .. 'k');", "IDENTIFIER[x] WITHINSET{STRING[a]|STRING[k]} WITHIN", SEMICOLON},
        {"x > ALL (1, 2);", "IDENTIFIER[x] ALL{NUMBER[1]|NUMBER[2]} GREATERTHAN", SEMICOLON},
        {"x BETWEEN 1 AND 5;", "IDENTIFIER[x] BETWEENSET{NUMBER[1]|NUMBER[5]} BETWEEN", SEMICOLON},
        {"x NOT BETWEEN a + 1 AND b AND c = 2;",
         "IDENTIFIER[x] NOTBETWEENSET{IDENTIFIER[a] NUMBER[1] PLUS|IDENTIFIER[b]} NOTBETWEEN IDENTIFIER[c] NUMBER[2] "
         "EQ AND",
         SEMICOLON},
        {"x WITHIN (1 .. 10);", "IDENTIFIER[x] WITHINSET{NUMBER[1]|NUMBER[10]} WITHIN", SEMICOLON},
        {"x NOT WITHIN (a .. b);", "IDENTIFIER[x] NOTWITHINSET{IDENTIFIER[a]|IDENTIFIER[b]} NOTWITHIN", SEMICOLON},
        {"x WITHIN (a..b);", "IDENTIFIER[x] WITHINSET{IDENTIFIER[a]|IDENTIFIER[b]} WITHIN", SEMICOLON},
        // Functions.
        {"LEN(name) > 3;", "LEN{IDENTIFIER[name]} NUMBER[3] GREATERTHAN", SEMICOLON},
        {"len('abc') = 3;", "LEN{STRING[abc]} NUMBER[3] EQ", SEMICOLON},
        {"LEN((t.name)) = 3;", "LEN{IDENTIFIER_DOT_IDENTIFIER[t.name]} NUMBER[3] EQ", SEMICOLON},
        {"DATETOCHAR(born, 'dd/mm/yy') = '05/01/24';",
         "DATETOCHAR{IDENTIFIER[born] STRING[dd/mm/yy]} STRING[05/01/24] EQ", SEMICOLON},
        {"CHARTODATE('Jan 15 2024') > born;", "CHARTODATE{STRING[Jan 15 2024]} IDENTIFIER[born] GREATERTHAN",
         SEMICOLON},
        {"MATCH('abc') IN (descr);", "MATCH{STRING[abc] IDENTIFIER[descr]}", SEMICOLON},
        {"match(t.f@h ) not in ('x');", "NOT_MATCH{IDENTIFIER_DOT_IDENTIFIER[t.f@h] STRING[x]}", SEMICOLON},
        // A field named select.
        {"select = 1;", "IDENTIFIER[select] NUMBER[1] EQ", SEMICOLON},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The fixture reads the first token and compiles; the object is left at the token that
        // ended the condition.
        Compiled r = Compile(c.text);
        EXPECT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.text, c.link);
        // The compiler stops at the first token it cannot use and leaves it to the caller. After
        // "x IN (1, 2)" the word ORDER is such a token, and it is still a plain IDENTIFIER.
        EXPECT_EQ(obj->locals.Token, c.next);
    }
}

// Each text is refused with the message shown, the lexer standing at the
// column shown (just behind the token it refused).
TEST_F(WhereCompilerTest, RefusalsCarryTheirMessageAndColumn)
{
    // Several rows mark a limit of something accepted above. A text may open the condition, as in
    // "'abc' = name", but not follow OR, AND or an opening parenthesis. A leading sign works in
    // "-a * b" but not in "(-1 < x)". In "1..10" the lexer takes ".10" as a number, so a range of
    // numbers needs blanks around the dots, while "a..b" does not.
    const struct {
        const char *text;
        const char *message;
        int32_t column;
    } cases[] = {
        {"x + 'abc' = 1;", "SimpleExpression: String constant unexpected", 9},
        {"x * 'abc' = 1;", "Term: String constant unexpected", 9},
        {"a = 1 OR 'x' = b;", "WhereStatement: String constant unexpected", 12},
        {"a = 1 AND 'x' = b;", "WhereStatement: String constant unexpected", 13},
        {"'abc' LIKE x;", "Factor: Syntax Error: LIKE", 10},
        {"'abc' . x;", "Factor: Invalid Expression: .", 7},
        {"x IN (1, 2) + 3;", "ParseInNotInSet: Syntax Error: +", 13},
        {"x IN (SELECT a FROM t);", "ParseInNotInSet: Missing ')' ", 14},
        {"x IN 1, 2;", "ParseInNotInSet: Missing '(' ", 6},
        {"x IN (+1);", "ParseInNotInSet: Syntax Error: +", 7},
        {"x WITHIN (1..10);", "ParseWithinNotWithinSet: Syntax Error: .10", 15},
        {"x WITHIN (1 .. 10;", "ParseWithinNotWithinSet: Missing ')' ", 18},
        {"x BETWEEN 1, 10;", "ParseBetween: Syntax Error: ,", 12},
        {"x BETWEEN 1 AND 10 + 1 * ;", "Factor: Invalid Expression: ;", 26},
        {"COUNT(*) > 1;", "Factor: Invalid Expression: COUNT", 6},
        {"SUM(a) > 1;", "Factor: Invalid Expression: SUM", 4},
        {"f(x) = 1;", "User defined functions are not allowed in this version.", 1},
        {"('a' = x);", "Factor: Syntax Error: a", 4},
        {"(-1 < x);", "Factor: Syntax Error: -", 2},
        {"(x = 1;", "Factor: Missing ')' ", 7},
        {"NOT + x;", "Factor: Syntax Error: +", 5},
        {"t . f = 1;", "Factor: Invalid Expression: .", 3},
        {"t. f = 1;", "Factor: Invalid Expression: f", 4},
        {"x = ;", "Factor: Invalid Expression: ;", 5},
        {"LEN(name = 1;", "Factor: Missing ')' ", 10},
        {"LEN(1) = 1;", "Factor: Invalid Expression: 1", 5},
        {"DATETOCHAR(born 'x') = 1;", "Parse DateToChar: Missing ',' ", 19},
        {"DATETOCHAR(born, x) = 1;", "Parse DateToChar: Missing date format ", 18},
        {"CHARTODATE(1) = 1;", "Factor: Invalid Expression: 1", 12},
        {"t.f @h = 1;", "blank space before '@'", 5},
        {"t.f@ h = 1;", "blank space after '@'", 6},
        {"MATCH('') IN (d);", "ParseMatchFactor: Invalid Expression: ", 8},
        {"MATCH('a' IN (d);", "Missing ')' in match expression", 12},
        {"MATCH('a') ON (d);", "Missing keyword 'IN' in match expression", 13},
        {"MATCH('a') IN d;", "Missing '(' in match expression", 15},
        {"MATCH(t.f @h) IN (d);", "blank space before '@'", 11},
        {"MATCH(1) IN (d);", "ParseMatchFactor: Invalid Expression: 1", 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Compiled r = Compile(c.text);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        // The column shows how far the lexer had read. For "COUNT(*) > 1;" it is 6, not 5, because
        // the COUNT token includes its parenthesis.
        EXPECT_EQ(r.column, c.column);
    }
    // The blanks around a dot were named first.
    Compile("t . f = 1;");
    // Compile's own message is the last one reported, "Factor: Invalid Expression: ."; Saw looks
    // through the earlier ones too.
    EXPECT_TRUE(Saw("Misplaced '.'"));
}

// HAVING compiles the condition after the word into the GROUP BY clause's
// link; a query without GROUP BY has no link to give and is refused.
TEST_F(WhereCompilerTest, HavingCompilesIntoTheGroupByLink)
{
    // The text starts behind the word HAVING, and no token is read here before the call, unlike in
    // the argument tests below.
    SetTokenInput(obj, "total > 10 AND b = 'x';");
    POSTFIXLINK *having = nullptr;
    EXPECT_TRUE(ParseHavingClause(obj, &having));
    EXPECT_EQ(obj->locals.Token, SEMICOLON);
    // The caller owns the link it gets back and frees it.
    EXPECT_NE(having, nullptr);
    FreeExpressionLink(&having);

    SetTokenInput(obj, "a > 1;");
    // A null link pointer stands for the query without GROUP BY; the condition itself would be
    // valid.
    EXPECT_FALSE(ParseHavingClause(obj, nullptr));
}

// The function argument parsers, as the select-item compiler calls them.
TEST_F(WhereCompilerTest, CountTakesOnlyAStar)
{
    // An extra pair of parentheses around the star is accepted and leaves no trace in the link.
    // The last row fails only at the missing parenthesis, after the STAR node was added, so its
    // link is not empty.
    const struct {
        const char *text;  // behind "COUNT("
        bool ok;
        const char *link;
        const char *message;
    } cases[] = {
        {"*)", true, "STAR", ""},
        {"(*))", true, "STAR", ""},
        {"x)", false, "", "Factor: Invalid Expression: x"},
        {"(*;", false, "STAR", "ParseLengthFactor: Missing ')' "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        CapturedMessages().clear();
        SetTokenInput(obj, c.text);
        // The parser works from the current token, so the first one has to be read before the
        // call.
        GetSelectItemToken(obj);
        POSTFIXLINK *link = nullptr;
        EXPECT_EQ(ParseCountArgument(obj, &link), c.ok);
        EXPECT_EQ(LinkText(link), c.link);
        if (!c.ok) {
            EXPECT_EQ(LastMessage(), c.message);
        }
        // Freed in the refused rows too, since a failed parse may have added nodes already.
        FreeExpressionLink(&link);
    }
}

// SUM's argument takes arithmetic, a leading sign and LEN, but no text constants. In the refused
// rows the link keeps what was added before the error, which is IDENTIFIER[a] for "a + 'x')".
TEST_F(WhereCompilerTest, AggregateArgumentsAreArithmetic)
{
    const struct {
        const char *text;  // behind "SUM("
        bool ok;
        const char *link;
        const char *message;
    } cases[] = {
        {"a * 2 + len(b))", true, "IDENTIFIER[a] NUMBER[2] STAR LEN{IDENTIFIER[b]} PLUS", ""},
        {"-(a + t.b))", true, "IDENTIFIER[a] IDENTIFIER_DOT_IDENTIFIER[t.b] PLUS _U_M_", ""},
        {"a + 'x')", false, "IDENTIFIER[a]", "SimpleExpression: String constant unexpected"},
        {"a 'x')", false, "IDENTIFIER[a]", "Factor: Syntax Error: x"},
        {")", false, "", "Factor: Invalid Expression: )"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        CapturedMessages().clear();
        SetTokenInput(obj, c.text);
        // The select-item reader supplies the first token, matching the way an argument is reached
        // from a select list.
        GetSelectItemToken(obj);
        POSTFIXLINK *link = nullptr;
        EXPECT_EQ(ArgumentExpression(obj, &link), c.ok);
        EXPECT_EQ(LinkText(link), c.link);
        // On success the closing parenthesis is current and not yet consumed, so the caller can
        // test for it. On failure the last message tells why.
        if (c.ok)
            EXPECT_EQ(obj->locals.Token, RPAREN);
        else
            EXPECT_EQ(LastMessage(), c.message);
        FreeExpressionLink(&link);
    }
}

// A sub-select in a condition needs its own parentheses inside a list; the
// query it makes belongs to the node and goes with the link.
TEST_F(WhereCompilerTest, SubSelectsReachTheSelectParser)
{
    // Taken before compiling, so the comparison at the end covers the nodes and the sub-query
    // together.
    int before = InUse();
    // The outer parenthesis opens the list and the inner one the sub-select. With one pair, as in
    // the refusal table, SELECT is taken as a name and the parser asks for ')' at the next word.
    Compiled r = Compile("x IN ((SELECT a FROM t));");
    EXPECT_FALSE(r.ok);  // the SELECT parser refuses the table: no systable row here
    EXPECT_EQ(r.message, "Table 't' has no entry in the database");
    ASSERT_NE(r.link, nullptr);
    // The first node is the field x and the second the set, whose first element is the sub-select.
    POSTFIXLINK *set = r.link->next;
    ASSERT_NE(set, nullptr);
    ASSERT_NE(set->setList, nullptr);
    EXPECT_EQ(set->setList->kind, SELECT);
    // The query object was attached before the SELECT parser refused the table, so a failed
    // compile still has one to free.
    EXPECT_NE(set->setList->subQuery, nullptr);
    // Releasing the link has to free the query as well, or the count below would stay higher than
    // before.
    Release(r.link);
    EXPECT_EQ(InUse(), before);
}

TEST_F(WhereCompilerTest, NestingBeyondTheStackDepthIsRefused)
{
    // 128 levels are the deepest accepted nesting and 129 the first refused one, so the pair pins
    // the limit exactly.
    std::string deep = std::string(128, '(') + "x = 1" + std::string(128, ')') + ";";
    Compiled ok = Compile(deep);
    EXPECT_TRUE(ok.ok) << ok.message;
    std::string deeper = std::string(129, '(') + "x = 1" + std::string(129, ')') + ";";
    Compiled refused = Compile(deeper);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "Factor: Expression nested too deeply");
    // Far beyond: refused the same way, not a stack overflow of the parser.
    std::string huge = std::string(100000, '(') + "x";
    Compiled far = Compile(huge);
    EXPECT_FALSE(far.ok);
    EXPECT_EQ(far.message, "Factor: Expression nested too deeply");
    std::string lists;
    for (int i = 0; i < 200; ++i)
        lists += "x IN ((";
    // Each repeat opens a list and a parenthesis within it, so nesting through set elements is
    // limited too and not just plain parentheses.
    Compiled nested = Compile(lists);
    EXPECT_FALSE(nested.ok);
    EXPECT_EQ(nested.message, "Factor: Expression nested too deeply");
}

// A long expression compiles node by node onto the end of its link: 20,000
// terms make a chain of 40,001 nodes in order (appending used to walk the
// whole chain each time, minutes for a statement of this size).
TEST_F(WhereCompilerTest, LongExpressionsCompileWhole)
{
    const int terms = 20000;
    std::string text = "x <";
    for (int i = 0; i < terms; ++i)
        text += i == 0 ? " 1" : " + 1";
    // The terms give "x < 1 + 1 + 1 ...", which compiles to x, 1, 1, PLUS, 1, PLUS and so on, with
    // LESSTHAN at the end.
    Compiled r = Compile(text + ";");
    ASSERT_TRUE(r.ok) << r.message;
    int nodes = 0;
    int pluses = 0;
    const POSTFIXLINK *last = nullptr;
    for (const POSTFIXLINK *n = r.link; n != nullptr; n = n->next) {
        // Walking forward while checking each prev proves that both directions of the chain agree;
        // the first node's prev must be null.
        EXPECT_EQ(n->prev, last);
        pluses += n->kind == PLUS;
        last = n;
        ++nodes;
    }
    // One node for x, 20,000 numbers, 19,999 PLUS nodes and one LESSTHAN make 40,001.
    EXPECT_EQ(nodes, 1 + terms + (terms - 1) + 1);
    EXPECT_EQ(pluses, terms - 1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->kind, LESSTHAN);
    // The head node keeps a pointer to the last node, which lets an append reach the end without a
    // walk. It has to be right after the final append too.
    EXPECT_EQ(r.link->tail, last);
}

// A statement has 16 slots for "=[n]": the 17th is no token, where the
// caller's end test refuses the statement.
TEST_F(WhereCompilerTest, PartialComparesTakeOneSlotEach)
{
    // Term i asks for a length of i + 1, so each slot gets a different length and a mix-up between
    // slots would show.
    std::string text;
    for (int i = 0; i < 17; ++i)
        text += std::string(i > 0 ? " OR " : "") + "a =[" + std::to_string(i + 1) + "] 'x'";
    Compiled r = Compile(text + ";");
    // The first 16 compares use up the slots, and the parser stops at the 17th with NOTOKEN
    // current. The result flag is not tested, since the refusal is left to the caller.
    EXPECT_EQ(obj->locals.Token, NOTOKEN);
    int compares = 0;
    for (POSTFIXLINK *n = r.link; n != nullptr; n = n->next)
        if (n->kind >= PARTIALEQUAL_0 && n->kind <= PARTIALEQUAL_15) {
            // The slot number is part of the token kind: PARTIALEQUAL_0 must give length 1 and
            // PARTIALEQUAL_15 length 16.
            EXPECT_EQ(GetPartialEqualLength(obj, static_cast<int32_t>(n->kind)), n->kind - PARTIALEQUAL_0 + 1);
            ++compares;
        }
    // Guards the loop above, which would pass without testing anything if the link held no partial
    // compares.
    EXPECT_EQ(compares, 16);
}

TEST_F(WhereCompilerTest, FreeingALinkReleasesEverythingItOwns)
{
    // The text brings together nodes with something hanging under them: a set list, a function
    // argument, both sides of a MATCH and a pair of range bounds.
    int before = InUse();
    Compiled r = Compile("x IN (1, 2, 3) AND LEN(name) > 3 AND MATCH('a') IN (name) AND y BETWEEN 1 AND 2;");
    ASSERT_TRUE(r.ok) << r.message;
    // Shows that compiling really raises the count, without which the equality at the end would
    // prove nothing.
    EXPECT_GT(InUse(), before);
    Release(r.link);
    // A node type whose sub-lists were not followed when freeing would leave the count above its
    // starting value.
    EXPECT_EQ(InUse(), before);
}

}  // namespace
