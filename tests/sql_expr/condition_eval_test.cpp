/*
 * Puts condition texts and hand-built postfix links through EvalPostLink and compares the truth
 * values, refusal codes and reported messages with expected ones. Texts go through the fixture's
 * Compile, whose links the fixture frees; ArithmeticTest builds its links node by node and frees
 * them itself. A check-mode pass comes first, and Truth and Evaluate go on to evaluate mode, which
 * reads the record a table stands on, only when the check gives 1. Messages accumulate in
 * CapturedMessages, which Compile and Evaluate clear so that a message read afterwards belongs to
 * the case at hand. The LIKE matcher is called directly, without tables.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/platform/text.h"
#include "expr_fixture.h"
#include "sql/condition_eval.h"
#include "sql/postfix_link.h"
#include "sql/sysvar.h"

namespace {

using Row = std::vector<int>;

// SetUp runs anew for every test, so each one starts with emp alone in the FROM list, standing on
// record 1. A test that needs dept has to call AddDept itself.
class ConditionEvalTest : public ExprTest {};

// emp, records 1 to 4:
//   NAME "  Smith", "jones", "", "Brown"; AGE 35, 0, -7, 7;
//   SALARY 1000.50, 200.00, -5.00, 0.00; BORN 20240105, 20240315, blank,
//   19991231; CODE "abc123", "xxABCxx", "", "ab"; KIND (type E) "x", "", "", "y".
TEST_F(ConditionEvalTest, TruthTableOverTheRecords)
{
    // The rows follow from the records above. For salary * 2 - age > 100 the left sides are 2001 -
    // 35 = 1966, 400 - 0 = 400, -10 + 7 = -3 and 0 - 7 = -7, hence 1, 1, 0, 0. MATCH looks for its
    // argument inside the set element: 'ABC' is found in record 2's xxABCxx, and name's full ten
    // characters, three padding blanks included, are found in '  Smith     x'.
    const struct {
        const char *text;
        // Truth returns a single entry when the check gives anything but 1, so {-1} and {0} are
        // check results, not record values. A set with a wrong element type ends the check with 0,
        // the other refusals here with -1.
        Row result;  // per record, or the check's result alone
    } cases[] = {
        // NULL: a blank text and a zero number; NULL never equals NULL.
        {"name IS NULL;", {0, 0, 1, 0}},
        {"name IS NOT NULL;", {1, 1, 0, 1}},
        {"age IS NULL;", {0, 1, 0, 0}},
        {"age IS NOT NULL;", {1, 0, 1, 1}},
        {"salary = '';", {0, 0, 0, 1}},
        {"NULL = NULL;", {0, 0, 0, 0}},
        {"NULL <> NULL;", {0, 0, 0, 0}},
        {"age + NULL = age;", {1, 1, 1, 1}},
        // Texts: trimmed, case ignored.
        {"name = 'SMITH ';", {1, 0, 0, 0}},
        {"name > 'K';", {1, 0, 0, 0}},
        {"name <= 'jones';", {0, 1, 1, 1}},
        {"'abc' = name;", {0, 0, 0, 0}},
        {"name;", {1, 1, 1, 1}},  // a text counts as true, even a blank one
        // Numbers; a number-looking text compares as a number.
        {"age = '35';", {1, 0, 0, 0}},
        {"age >= 7 AND salary > 0;", {1, 0, 0, 0}},
        {"age < 0 OR salary = 0;", {0, 0, 1, 1}},
        {"age;", {1, 0, 1, 1}},
        {"-1 OR 0;", {0, 0, 0, 0}},  // OR takes only values above 0 as true
        {"-1 AND 1;", {1, 1, 1, 1}},
        {"NOT age = 1;", {0, 1, 0, 0}},  // (NOT age) = 1
        {"NOT (age = 1);", {1, 1, 1, 1}},
        {"7 / 2 = 3.5;", {1, 1, 1, 1}},
        {"7 % 2 = 1 AND -7 % 2 = -1;", {1, 1, 1, 1}},
        {"salary * 2 - age > 100;", {1, 1, 0, 0}},
        {"rowid = 2;", {0, 1, 0, 0}},
        {"emp.rowid > 2;", {0, 0, 1, 1}},
        // LIKE: prefix without wildcards, '_' and '%', '' only for the empty text.
        {"name LIKE 'sm%';", {1, 0, 0, 0}},
        {"name LIKE 'j_nes';", {0, 1, 0, 0}},
        {"name LIKE 'br';", {0, 0, 0, 1}},
        {"name LIKE 'brownie';", {0, 0, 0, 0}},
        {"name LIKE '';", {0, 0, 1, 0}},
        {"name LIKE '%o%';", {0, 1, 0, 1}},
        {"code LIKE '%abc%';", {1, 1, 0, 0}},
        {"code LIKE 'a%3';", {1, 0, 0, 0}},
        {"name NOT LIKE 'sm%';", {0, 1, 1, 1}},
        {"name LIKE '12%';", {0, 0, 0, 0}},
        // Partial compares: the first n characters, case ignored.
        {"name =[3] 'SMIxyz';", {1, 0, 0, 0}},
        {"name =[3] 'sm';", {0, 0, 0, 0}},
        {"name !=[3] 'abcdef';", {1, 1, 0, 1}},
        {"name !=[2] 'jo';", {1, 0, 0, 1}},
        {"name =[0] 'x';", {1, 1, 1, 1}},
        {"name =[99999999999999999999] 'smith';", {0, 0, 0, 0}},  // a count beyond every text
        {"name !=[99999999999999999999] 'smith';", {0, 0, 0, 0}},
        // A text of digits is still a text to a text field's partial compare.
        {"code =[2] '12';", {0, 0, 0, 0}},
        {"code !=[2] '12';", {1, 1, 0, 1}},
        // Sets.
        {"age IN (0, 7);", {0, 1, 0, 1}},
        {"age NOT IN (0, 7);", {1, 0, 1, 0}},
        {"name IN ('SMITH');", {1, 0, 0, 0}},
        {"age IN ('7');", {0, 0, 0, 1}},
        {"name IN ('7');", {0, 0, 0, 0}},
        {"name IN ('brown', 'JONES');", {0, 1, 0, 1}},
        {"name NOT WITHIN ('c' .. 'k');", {1, 0, 1, 1}},
        {"name IN (code);", {0, 0, 1, 0}},
        {"salary IN (age + 965.5);", {1, 0, 0, 0}},
        {"age IN (age, salary + 1);", {1, 1, 1, 1}},
        {"NULL IN (1, 2);", {0, 0, 0, 0}},
        {"NULL NOT IN (1, 2);", {1, 1, 1, 1}},
        {"age >= ALL (0, 7);", {1, 0, 0, 1}},
        {"age <> ALL (0, 7);", {1, 0, 1, 0}},
        {"NULL = ALL (1, 2);", {1, 1, 1, 1}},
        {"age BETWEEN 0 AND 10;", {0, 1, 0, 1}},
        {"age BETWEEN 10 AND 0;", {0, 1, 0, 1}},  // numeric bounds are ordered
        {"age NOT BETWEEN 0 AND 10;", {1, 0, 1, 0}},
        {"5 BETWEEN 10 AND 1;", {1, 1, 1, 1}},
        {"name BETWEEN 'a' AND 'k';", {0, 1, 0, 1}},
        {"name BETWEEN 'k' AND 'a';", {0, 0, 0, 0}},  // text bounds are not
        {"name NOT BETWEEN 'a' AND 'k';", {1, 0, 1, 0}},
        {"NULL BETWEEN 1 AND 2;", {0, 0, 0, 0}},
        {"NULL NOT BETWEEN 1 AND 2;", {0, 0, 0, 0}},
        {"age WITHIN (0 .. 10);", {0, 1, 0, 1}},
        {"age NOT WITHIN (10 .. 0);", {1, 0, 1, 0}},
        {"age BETWEEN 0 AND 10 AND name LIKE 'b%' OR age IN (35);", {1, 0, 0, 1}},
        // Functions.
        {"LEN(name) = 5;", {1, 1, 0, 1}},
        {"LEN(emp.name) = 5;", {1, 1, 0, 1}},
        {"LEN('  ab  ') = 6;", {1, 1, 1, 1}},
        {"LEN('123') = 0;", {1, 1, 1, 1}},
        {"DATETOCHAR(born, 'dd/mm/yyyy') = '05/01/2024';", {1, 0, 0, 0}},
        {"DATETOCHAR(born, 'mon') = 'mar';", {0, 1, 0, 0}},
        {"CHARTODATE('Jan 15 2024') < born;", {0, 1, 0, 0}},
        {"CHARTODATE('xyz') = 0;", {1, 1, 1, 1}},
        // MATCH: exact, case counts, the field's padding counts.
        {"MATCH('abc') IN (code);", {1, 0, 0, 0}},
        {"MATCH('ABC') IN (code);", {0, 1, 0, 0}},
        {"MATCH('abc') NOT IN (code);", {0, 1, 1, 1}},
        {"MATCH('123') IN (code);", {1, 0, 0, 0}},
        {"MATCH(name) IN ('  Smith     x');", {1, 0, 0, 0}},
        {"MATCH('Smith') IN (name) AND age > 1;", {1, 0, 0, 0}},
        // Refused in check mode.
        {"age = 'abc';", {-1}},
        {"'35' = name;", {-1}},
        {"name LIKE '12';", {-1}},
        {"age IN (name);", {0}},
        {"name IN (1);", {0}},
        {"LEN(kind) = 1;", {-1}},
        {"LEN(age) = 1;", {-1}},
        {"DATETOCHAR(name, 'dd') = 'x';", {-1}},
        {"CHARTODATE(name) = 1;", {-1}},
        {"MATCH(age) IN (code);", {-1}},
        {"zzz = 1;", {-1}},
        {"emp.zzz = 1;", {-1}},
        {"x.age = 1;", {-1}},
        {"x.rowid = 1;", {-1}},
        {"name AND age;", {-1}},
        {"name + 1 = 2;", {-1}},
        {"-name = 1;", {-1}},
    };
    // Truth moves emp to each record itself, so the cases don't depend on their order. LastMessage
    // is called only when the comparison fails, after Truth has run, and then shows that case's
    // message.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Truth(c.text), c.result) << LastMessage();
    }
}

TEST_F(ConditionEvalTest, RefusalsReportTheirMessages)
{
    // Messages are compared whole, blanks included: the AND text ends in a blank and the OR text
    // does not, and a missing table is worded differently for x.age than for x.rowid. Changing the
    // wording in the evaluator means changing it here.
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"age = 'abc';", "EvalPostLink: Type mismatch."},
        {"name LIKE '12';", "EvalPostLink: Type mismatch."},
        {"age IN (name);", "EvalAllSet: Type mismatch."},
        {"name IN (1);", "EvalAllSet: Invalid data type in the expression."},
        {"age IN (kind);", "EvalAllSet: Type mismatch."},
        {"LEN(kind) = 1;", "EvalLengthFunc: Argument must be a char/varchar/text data type."},
        {"DATETOCHAR(name, 'dd') = 'x';", "EvalDateToCharFunc: Argument must be a character string."},
        {"CHARTODATE(name) = 1;", "EvalDateToCharFunc: Argument must be a character string."},
        {"MATCH(age) IN (code);", "EvalMatchExpression: Argument must be a char/varchar/text data type."},
        {"zzz = 1;", "Field 'zzz' not found"},
        {"emp.zzz = 1;", "Field 'zzz' not found"},
        {"x.age = 1;", "Can't find table: 'x'  in from list"},
        {"x.rowid = 1;", "Can't find table 'x' in from table list"},
        {"LEN(x.name) = 1;", "Can't find table 'x' in from table list"},
        {"name AND age;", "EvalPostLink: Type mismatch. 'AND' "},
        {"name OR age;", "EvalPostLink: Type mismatch. 'OR'"},
        {"-name = 1;", "EvalPostLink: Type mismatch."},
    };
    // The result of Truth is dropped because only the message counts here. Compile empties the
    // captured messages at its start, so a case that reports nothing yields an empty text and
    // fails, instead of passing on the message of the case before.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Truth(c.text);
        EXPECT_EQ(LastMessage(), c.message);
    }
}

TEST_F(ConditionEvalTest, NamesOfTwoTables)
{
    // Both tables have an AGE field and a rowid, while DNAME and DNO belong to dept alone and NAME
    // to emp alone. With dept in the list, a bare age or rowid therefore needs a qualifier, and
    // the other names do not.
    AddDept();
    const struct {
        const char *text;
        int check;
        const char *message;
    } cases[] = {
        {"age = 1;", -1, "Ambiguous Field 'age'."},
        {"rowid = 1;", -1, "Ambiguous Field 'rowid'."},
        {"emp.age = dept.age;", 1, ""},
        {"emp.rowid = dept.rowid AND dno = 1;", 1, ""},
        {"dname = 'sales' AND name IS NULL;", 1, ""},
        {"LEN(age) = 1;", -1, "Ambiguous Field 'age'."},
    };
    // Compile is not given the FROM list, so even an ambiguous name compiles, and the refusal has
    // to come from the check. The messages are cleared between the two steps so that the one
    // compared was reported by the check.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Compiled r = Compile(c.text);
        ASSERT_TRUE(r.ok) << r.message;
        CapturedMessages().clear();
        EXPECT_EQ(EvalPostLink(obj, nullptr, r.link, from, kCheckMode), c.check);
        if (c.check < 0) {
            EXPECT_EQ(LastMessage(), c.message);
        }
    }
    // Fields of both tables in one condition, per record of emp.
    Compiled r = Compile("emp.age < dept.age AND dno = 1;");
    // The check has to pass before the link is evaluated, so a failure ends the test here.
    ASSERT_EQ(EvalPostLink(obj, nullptr, r.link, from, kCheckMode), 1);
    std::vector<int> got;
    // Only emp moves; dept stays on record 1, where AddDept put it, with age 40 and dno 1. The
    // ages 35, 0, -7 and 7 are all below 40, so every record gives 1.
    for (int64_t n = 1; n <= 4; ++n) {
        emp_->GoToEx(n);
        got.push_back(EvalPostLink(obj, nullptr, r.link, from, kEvaluateMode));
    }
    EXPECT_EQ(got, Row({1, 1, 1, 1}));
    // The loop left emp on record 4. Back on record 1 the second condition compares 35 > 40, which
    // gives 0.
    emp_->GoToEx(1);
    Compiled r2 = Compile("emp.age > dept.age;");
    ASSERT_EQ(EvalPostLink(obj, nullptr, r2.link, from, kCheckMode), 1);
    EXPECT_EQ(EvalPostLink(obj, nullptr, r2.link, from, kEvaluateMode), 0);
}

TEST_F(ConditionEvalTest, SystemVariablesStandInForMissingFields)
{
    // LIMIT and WHO are not fields of emp, so the names can only be found among the variables.
    // With 6 in LIMIT, the ages 35 and 7 pass and 0 and -7 do not.
    double limit = 6;
    char label[] = "jones";
    ASSERT_NE(MakeVar(obj, "LIMIT", "double", &limit), nullptr);
    ASSERT_NE(MakeVar(obj, "WHO", "string", label), nullptr);
    EXPECT_EQ(Truth("age > LIMIT;"), Row({1, 0, 0, 1}));
    EXPECT_EQ(Truth("name = WHO;"), Row({0, 1, 0, 0}));
    // The variables were made from the addresses of limit and label, so the table is freed while
    // those locals still exist.
    FreeSysVarTable(obj);
}

// Links built by hand: DIV and MOD, which no condition text can spell.
class ArithmeticTest : public ExprTest {
protected:
    // "a op b = expected" as a link; its value in evaluate mode.
    int Evaluate(const char *a, TOKENCODE op, const char *b, const char *expected)
    {
        // Nodes are added in postfix order: a, b, op, expected, EQ. For 7 DIV 2 with 3 expected,
        // the operator leaves 3 on the stack and EQ compares it with the expected 3, giving 1.
        POSTFIXLINK *link = nullptr;
        AddNumberNode(obj, &link, a);
        AddNumberNode(obj, &link, b);
        AddTokenNode(obj, &link, op);
        AddNumberNode(obj, &link, expected);
        AddTokenNode(obj, &link, EQ);
        CapturedMessages().clear();
        int check = EvalPostLink(obj, nullptr, link, from, kCheckMode);
        // A failed check is shifted by 100, so -1 becomes 99 and 0 becomes 100. Callers can then
        // tell it from a -1 that came from evaluating and from a plain 0 for unequal values.
        int result = check == 1 ? EvalPostLink(obj, nullptr, link, from, kEvaluateMode) : 100 + check;
        FreeExpressionLink(&link);
        return result;
    }
};

TEST_F(ArithmeticTest, DivAndModTruncateTowardZero)
{
    // DIV and MOD cut their operands to integers before they work: 7.9 DIV 2.9 is 7 / 2 = 3,
    // whereas dividing first would give 2.72 and then 2. The remainder takes the sign of the
    // dividend, so -7 MOD 2 is -1 and 7 MOD -2 is 1. An operand beyond 64 bits counts as the
    // nearest limit, as the 1e300 case shows, and SLASH keeps the fraction.
    const struct {
        const char *a;
        TOKENCODE op;
        const char *b;
        const char *expected;
    } cases[] = {
        {"7", DIV, "2", "3"},     {"-7", DIV, "2", "-3"},  {"7", DIV, "-2", "-3"},   {"-7", DIV, "-2", "3"},
        {"7", MOD, "2", "1"},     {"-7", MOD, "2", "-1"},  {"7", MOD, "-2", "1"},    {"-7", MOD, "-2", "-1"},
        {"7.9", DIV, "2.9", "3"}, {"7.9", MOD, "2.9", "1"}, {"7", SLASH, "2", "3.5"}, {"1e300", DIV, "1", "9.223372036854775807e18"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + TokenName(c.op) + " " + c.b);
        EXPECT_EQ(Evaluate(c.a, c.op, c.b, c.expected), 1) << LastMessage();
    }
}

// A divisor that is 0, or truncates to 0, and the quotient that does not fit
// 64 bits are refused when values are computed, never attempted.
TEST_F(ArithmeticTest, DivisionFaultsAreRefusedOnlyWhenComputing)
{
    // The divisors 0.5 and -0.9 both truncate to 0. The smallest 64-bit integer divided by -1
    // would be 2^63, one more than the largest; -1e300 is held to that smallest integer and so
    // ends in the same case.
    const struct {
        const char *a;
        TOKENCODE op;
        const char *b;
    } cases[] = {
        {"7", SLASH, "0"},  {"7", DIV, "0"},   {"7", MOD, "0"},
        {"7", DIV, "0.5"},  {"7", MOD, "-0.9"}, {"-9223372036854775808", DIV, "-1"},
        {"-9223372036854775808", MOD, "-1"}, {"-1e300", DIV, "-1"},
    };
    // The overflowing quotient is reported with the same divide message as a zero divisor. The
    // expected operand "0" plays no part, since evaluation stops at the operator before EQ is
    // reached.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + TokenName(c.op) + " " + c.b);
        EXPECT_EQ(Evaluate(c.a, c.op, c.b, "0"), -1);  // the check passed, evaluating failed
        EXPECT_EQ(LastMessage(), "EvalPostLink: Divide by Zero");
    }
    // From a condition: a field divisor passes the check.
    EXPECT_EQ(Truth("age % 0.5 = 1;"), Row({-1, -1, -1, -1}));
}

TEST_F(ArithmeticTest, TheStackHoldsItsDepthAndNoMore)
{
    // No operator takes anything off, so each number node fills one cell. With 128 nodes the stack
    // is exactly full and the 1 on top is the result; the 129th push has to be refused with -1.
    for (int cells : {128, 129}) {
        POSTFIXLINK *link = nullptr;
        for (int i = 0; i < cells; ++i)
            AddNumberNode(obj, &link, "1");
        EXPECT_EQ(EvalPostLink(obj, nullptr, link, from, kEvaluateMode), cells == 128 ? 1 : -1);
        FreeExpressionLink(&link);
    }
}

// A link that leaves nothing on the stack fails the statement instead of
// reading a cell that was never written; so do an empty link and operators
// without operands.
TEST_F(ArithmeticTest, NothingToReadFails)
{
    // This one variable serves for every link below. That relies on FreeExpressionLink, which gets
    // its address, leaving it null, or the next AddTokenNode would append to freed nodes.
    POSTFIXLINK *link = nullptr;
    AddTokenNode(obj, &link, IDENTIFIER_DOT_IDENTIFIER_DOT_IDENTIFIER);
    EXPECT_EQ(EvalPostLink(obj, nullptr, link, from, kCheckMode), -1);
    EXPECT_EQ(EvalPostLink(obj, nullptr, link, from, kEvaluateMode), -1);
    FreeExpressionLink(&link);
    EXPECT_EQ(EvalPostLink(obj, nullptr, nullptr, from, kEvaluateMode), -1);
    // These links go straight to evaluate mode, without a check pass, so the evaluator has to
    // notice the missing operands by itself. The list mixes operators that take one operand with
    // ones that take two, as well as set and partial compares.
    for (TOKENCODE op : {EQ, AND, PLUS, NOT, _U_M_, NOTNULL, LIKE, IN, PARTIALEQUAL_0}) {
        SCOPED_TRACE(TokenName(op));
        AddTokenNode(obj, &link, op);
        EXPECT_EQ(EvalPostLink(obj, nullptr, link, from, kEvaluateMode), -1);
        FreeExpressionLink(&link);
    }
    AddTokenNode(obj, &link, STARFIELD);
    EXPECT_EQ(EvalPostLink(obj, nullptr, link, from, kCheckMode), -1);
    EXPECT_EQ(LastMessage(), "EvalPostLink: Invalid Token Type");
    FreeExpressionLink(&link);
    AddTokenNode(obj, &link, USERFUNC);
    // A user function ends the check with 0 rather than -1. Callers that compare the check with 1,
    // as Truth does, stop on either value.
    EXPECT_EQ(EvalPostLink(obj, nullptr, link, from, kCheckMode), 0);
    EXPECT_EQ(LastMessage(), "User defined functions are not allowed in this version.");
    FreeExpressionLink(&link);
}

// An expression element keeps its result in its first node, with its type.
TEST_F(ConditionEvalTest, StoredResults)
{
    Compiled r = Compile("age * 2;");
    ASSERT_TRUE(r.ok);
    // The flag goes on the first node and is set before the check, because the check already fills
    // in elementType there. Evaluating then stores the value: emp stands on record 1, so age * 2
    // is 35 * 2 = 70.
    r.link->storeResult = 1;
    EXPECT_EQ(EvalPostLink(obj, nullptr, r.link, from, kCheckMode), 1);
    EXPECT_EQ(r.link->elementType, NUMBER);
    EXPECT_EQ(EvalPostLink(obj, nullptr, r.link, from, kEvaluateMode), 1);
    EXPECT_EQ(r.link->storedValue, 70.0);
    Compiled t = Compile("DATETOCHAR(born, 'yyyy');");
    ASSERT_TRUE(t.ok);
    t.link->storeResult = 1;
    EXPECT_EQ(EvalPostLink(obj, nullptr, t.link, from, kCheckMode), 1);
    EXPECT_EQ(t.link->elementType, STRING);
    EXPECT_EQ(EvalPostLink(obj, nullptr, t.link, from, kEvaluateMode), 1);
    // A text result goes to storedText instead of storedValue. Record 1 was born on 20240105, so
    // the format 'yyyy' leaves 2024.
    EXPECT_STREQ(t.link->storedText, "2024");
}

TEST(LikePatternTest, Matching)
{
    // Without wildcards a pattern is a prefix, so abc matches abcdef; with one it must cover the
    // whole text, so a%b fails on abac because of the c left over. After a '%' the matcher has to
    // try later starting points: in aaab the pattern %ab fails at the first two a's and matches
    // from the third.
    const struct {
        const char *text;
        const char *pattern;
        int match;
    } cases[] = {
        {"abc", "a%", 1},   {"ABC", "a_c", 1}, {"abcdef", "abc", 1}, {"ab", "abc", 0},     {"", "", 1},
        {"a", "", 0},       {"", "%", 1},      {"xaybz", "%a%b%", 1}, {"xaybz", "%b%a%", 0}, {"aaab", "%ab", 1},
        {"abab", "a%b", 1}, {"abac", "a%b", 0}, {"abc", "___", 1},   {"ab", "___", 0},     {"mississippi", "%iss%pi", 1},
        {"abc", "%", 1},    {"abc", "a%%", 1}, {"abc", "_", 0},      {"a", "_", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " LIKE " + c.pattern);
        EXPECT_EQ(MatchLikePattern(c.text, c.pattern), c.match);
    }
    // A null text or pattern counts as no match, unlike two empty texts, which do match.
    EXPECT_EQ(MatchLikePattern(nullptr, "a"), 0);
    EXPECT_EQ(MatchLikePattern("a", nullptr), 0);
    // The length is given only for a pattern without wildcards. A result of 0 covers both a
    // pattern with wildcards and an empty one, so a caller that must tell them apart has to look
    // at the pattern itself.
    EXPECT_EQ(GetLikeLiteralLength("abc"), 3);
    EXPECT_EQ(GetLikeLiteralLength("a%c"), 0);
    EXPECT_EQ(GetLikeLiteralLength("a_c"), 0);
    EXPECT_EQ(GetLikeLiteralLength(""), 0);
}

}  // namespace
