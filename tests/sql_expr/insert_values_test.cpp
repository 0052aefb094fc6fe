/*
 * Tests the values of an INSERT: an expression is compiled into a select item, checked, and
 * evaluated to a kind and a text. Value runs these steps in that order and reports the first
 * refusal. Sub-select values run against fake query hooks fed from one global, g_fake, which SetUp
 * resets before each such test. The remaining tests cover cutting a number's surplus decimals and
 * checking that it fits the width of its field.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/statement.h"
#include "expr_fixture.h"
#include "sql/insert_values.h"
#include "sql/lexer.h"
#include "sql/query_hooks.h"
#include "sql/select_item.h"
#include "store/record_list.h"

namespace {

class InsertValuesTest : public ExprTest {
protected:
    struct Outcome {
        std::string result;   // kind name and text, or "!" and the message
        TOKENCODE after = NOTOKEN;  // the token behind the value
    };

    // Compiles, checks and evaluates one value as INSERT does: its first token
    // read as a value's start, the value closed by ')'.
    Outcome Value(const std::string &value)
    {
        // The added ')' ends the value, so a compile that succeeds has to stop exactly on it.
        texts_.push_back(value + ")");
        CapturedMessages().clear();
        SetTokenInput(obj, texts_.back().c_str());
        ResetPartialEqualSlots(obj);
        // A sign belongs to a number only in this first token: -7 div 2 is accepted, while (-1)
        // and 7 MOD -2 are refused at the sign.
        GetInsertValueStartToken(obj);
        SELECTITEM *item = NewSelectItem(obj, nullptr);
        Outcome out;
        // Each branch runs its step only if the ones before it succeeded, so evaluation is reached
        // only by a value that compiled and passed the check.
        if (!InsertValueExpression(obj, item)) {
            out.result = "!" + LastMessage();
        } else if (EvalInsertValue(obj, item, kCheckMode) != 1) {
            out.result = "!check: " + LastMessage();
        } else if (item->ResultKind != 0 || item->ResultText[0] != '\0') {
            out.result = "!check mode wrote a result";
        } else if (EvalInsertValue(obj, item, kEvaluateMode) != 1) {
            out.result = "!" + LastMessage();
        } else {
            out.result = std::string(TokenName(static_cast<int32_t>(item->ResultKind))) + " " + item->ResultText;
        }
        out.after = obj->locals.Token;
        // All branches end here, so the item is freed after a refusal too; out already holds its
        // own copy of the text.
        FreeSelectItem(&item);
        return out;
    }

    std::vector<std::string> texts_;
};

TEST_F(InsertValuesTest, ResultsOfValues)
{
    // A hundred parentheses open before the first 1 and each " + 1)" closes one, which gives 1 +
    // 100 = 101. This depth is accepted, while the 200 levels among the refused values are not.
    std::string nested = std::string(100, '(') + "1";
    for (int i = 0; i < 100; ++i)
        nested += " + 1)";
    // A single constant keeps its text, so 5.50 stays 5.50, while a computed number gets twelve
    // decimals. DIV cuts toward zero: -7 div 2 is -3, and -7 % 2 leaves -1. A quoted number has a
    // kind of its own, and a text that is no date gives 0 instead of an error.
    const struct {
        std::string value;
        const char *result;
    } cases[] = {
        {"5.50", "NUMBER 5.50"},  // one node: the text as written
        {"2 + 3.5", "NUMBER 5.500000000000"},
        {"2+3.5", "NUMBER 5.500000000000"},
        {"((2 - 3) * 2)", "NUMBER -2.000000000000"},
        {"(7)", "NUMBER 7"},
        {"7 / 2", "NUMBER 3.500000000000"},
        {"7 DIV 2", "NUMBER 3.000000000000"},
        {"-7 div 2", "NUMBER -3.000000000000"},
        {"7 MOD -2", "!Factor: Invalid Expression: -"},
        {"-7 % 2", "NUMBER -1.000000000000"},
        {"-5 + 3", "NUMBER -2.000000000000"},
        {"'abc'", "STRING abc"},
        {"'it''s'", "STRING it's"},
        {"'12'", "NUMBER_STRING 12"},
        {"NULL", "NULL "},
        {"LEN('abc')", "LEN 3"},
        {"len('')", "LEN 0"},
        {"LEN('abc') * 2", "NUMBER 6.000000000000"},
        {"2 - LEN('abcd')", "NUMBER -2.000000000000"},
        {"CHARTODATE('Jan 15 2024')", "CHARTODATE 20240115"},
        {"(CHARTODATE('Jan 15 2024'))", "CHARTODATE 20240115"},
        {"CHARTODATE('no date')", "CHARTODATE 0"},
        {nested, "NUMBER 101.000000000000"},
    };
    for (const auto &c : cases) {
        Outcome o = Value(c.value);
        EXPECT_EQ(o.result, c.result) << c.value;
        // The position is checked only for accepted values, as a refused one may stop at an
        // earlier token.
        if (o.result[0] != '!') {
            EXPECT_EQ(o.after, RPAREN) << c.value;
        }
    }
}

TEST_F(InsertValuesTest, RefusedValues)
{
    // "!check: " marks a refusal by check mode; a bare "!" comes from compiling or evaluating.
    // Check mode refuses a literal 0 behind DIV or MOD, and also 0.5, which is 0 as a whole
    // number. Behind / or as the result of (1 - 1), the zero is found only in evaluate mode.
    // Dividing the lowest 64-bit integer by -1 would overflow and is refused with the same
    // message.
    const struct {
        std::string value;
        const char *result;
    } cases[] = {
        {"'a' + 1", "!Factor: Syntax Error: +"},  // no operator may follow a text
        {"1 + 'x'", "!SimpleExpression: String constant unexpected"},
        {"2 * 'x'", "!Term: String constant unexpected"},
        {"'a' * 2", "!check: EvalPostLink: Type mismatch."},
        {"'5' * 2", "!check: EvalPostLink: Type mismatch."},
        {"NULL + 1", "!check: EvalPostLink: Type mismatch."},
        {"-LEN('a')", "!check: EvalPostLink: Type mismatch."},
        {"CHARTODATE('Jan 15 2024') + 1", "!check: EvalPostLink: Type mismatch."},
        {"price", "!Factor: Invalid Expression: price"},  // field names are no operands
        {"t.price", "!Factor: Invalid Expression: price"},
        {"foo(1)", "!Factor: Invalid Expression: foo"},
        {"", "!Factor: Invalid Expression: )"},
        {"(1, 2", "!Factor: Missing ')' "},
        {"(-1)", "!Factor: Syntax Error: -"},
        {"1 2", "!Factor: Syntax Error: 2"},
        {"LEN(name)", "!check: Field 'name' not found"},
        {std::string(200, '(') + "1" + std::string(200, ')'), "!Factor: Expression nested too deeply"},
        // Zero divisors: a literal one already in check mode.
        {"7 MOD 0", "!check: EvalPostLink: Divide by Zero"},
        {"7 DIV 0.5", "!check: EvalPostLink: Divide by Zero"},
        {"7 / 0", "!EvalPostLink: Divide by Zero"},
        {"7 DIV (1 - 1)", "!EvalPostLink: Divide by Zero"},
        {"7 MOD LEN('')", "!EvalPostLink: Divide by Zero"},
        {"(0 - 9223372036854775807 - 1) DIV (0 - 1)", "!EvalPostLink: Divide by Zero"},
        {"(0 - 9223372036854775807 - 1) % (0 - 1)", "!EvalPostLink: Divide by Zero"},
        // DATETOCHAR compiles but yields nothing here: no value, no result.
        {"DATETOCHAR(born, 'yyyy')", "!check: EvalInsertValue: The value gives no result."},
        {"1 + DATETOCHAR(born, 'yyyy')", "!check: EvalInsertValue: The value gives no result."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Value(c.value).result, c.result) << c.value;
}

TEST_F(InsertValuesTest, ItemWithoutLinkFailsAndEmptyHeadSucceeds)
{
    SELECTITEM *item = NewSelectItem(obj, nullptr);
    // A missing link has its own return value, -1, whereas the empty head node below counts as
    // success and leaves the result kind at 0.
    EXPECT_EQ(EvalInsertValue(obj, item, kEvaluateMode), -1);
    ASSERT_NE(AppendLinkNode(obj, &item->Link), nullptr);  // kind 0
    EXPECT_EQ(EvalInsertValue(obj, item, kEvaluateMode), 1);
    EXPECT_EQ(item->ResultKind, 0);
    FreeSelectItem(&item);
}

TEST_F(InsertValuesTest, AFailingSubSelectLeavesNothingBehind)
{
    int blocks = InUse();
    // The fixture's tables have no systable rows, so the SELECT refuses them.
    EXPECT_EQ(Value("(SELECT name FROM t WHERE id = 1)").result, "!Table 't' has no entry in the database");
    EXPECT_EQ(InUse(), blocks);
}

// The query layer's side of a sub-select value, played by the test.
struct FakeQuery {
    // The defaults describe an accepted answer, one row with one text item, so a test sets only
    // what it wants different.
    int64_t rows = 1;
    int64_t items = 1;
    char type = 'C';
    const char *text = "Smith     ";
    // Counts the releases, so a test can tell a query freed once from one leaked or freed twice.
    int freed = 0;
};
FakeQuery g_fake;

QUERYRESULT *FakeNew(VELQUOR_OBJECT *, POSTFIXLINK *)
{
    // The handle only has to be non-null: the fakes read g_fake directly and never look through
    // the pointer.
    return reinterpret_cast<QUERYRESULT *>(&g_fake);
}
void FakeFree(VELQUOR_OBJECT *, QUERYRESULT **query)
{
    // g_fake is a global, so nothing is released; the call is counted and the caller's pointer
    // cleared.
    ++g_fake.freed;
    *query = nullptr;
}
int64_t FakeRows(QUERYRESULT *)
{
    return g_fake.rows;
}
int64_t FakeItems(QUERYRESULT *)
{
    return g_fake.items;
}
bool FakeLoad(QUERYRESULT *, int64_t n)
{
    // Rows count from 1, so loading row 0 or a second row fails.
    return n == 1;
}
char FakeType(QUERYRESULT *, int64_t)
{
    return g_fake.type;
}
const char *FakeText(QUERYRESULT *, int64_t)
{
    return g_fake.text;
}

class SubSelectValueTest : public InsertValuesTest {
protected:
    void SetUp() override
    {
        InsertValuesTest::SetUp();
        g_fake = FakeQuery{};
        // Filled from scratch and not copied from the installed hooks, so a sub-select meets the
        // fakes set here.
        QueryHooks hooks{};
        hooks.NewSubQuery = FakeNew;
        hooks.FreeQuery = FakeFree;
        hooks.RowCount = FakeRows;
        hooks.ItemCount = FakeItems;
        hooks.LoadRow = FakeLoad;
        hooks.ItemType = FakeType;
        hooks.ItemText = FakeText;
        previous_ = InstallQueryHooks(hooks);
    }
    void TearDown() override
    {
        // The earlier hooks go back before the base class tears down, so neither it nor a later
        // test runs on the fakes.
        InstallQueryHooks(previous_);
        InsertValuesTest::TearDown();
    }

    // The node a sub-select of that shape appends, or "!" and the message
    // with its title.
    std::string Append()
    {
        CapturedMessages().clear();
        POSTFIXLINK *link = nullptr;
        // Hands the fake query over directly, without parsing a SELECT, so only the handling of
        // its rows, items and types is tested.
        bool ok = AppendSubSelectValue(obj, &link, reinterpret_cast<QUERYRESULT *>(&g_fake));
        std::string out = ok ? LinkText(link) : std::string("!").append(CapturedMessages().empty() ? "" : CapturedMessages().back());
        FreeExpressionLink(&link);
        return out;
    }

    QueryHooks previous_{};
};

TEST_F(SubSelectValueTest, OneRowOfOneItem)
{
    // The item type chooses the node. C and v give a text, which becomes NUMBER_STRING when it
    // reads as a number, like 42; N and D give a number, and B is refused. A text keeps its
    // trailing blanks, while a number loses its leading ones.
    const struct {
        int64_t rows;
        int64_t items;
        char type;
        const char *text;
        const char *node;
    } cases[] = {
        {1, 1, 'C', "Smith     ", "STRING[Smith     ]"},
        {1, 1, 'v', "42", "NUMBER_STRING[42]"},
        {1, 1, 'N', "   35", "NUMBER[35]"},
        {1, 1, 'D', "20240105", "NUMBER[20240105]"},
        {2, 1, 'C', "x", "!|Select Item statement in the INSERT statement has returned more than 1 row"},
        {0, 1, 'C', "x", "!|Select Item statement in the INSERT statement has returned 0 record."},
        {1, 2, 'C', "x", "!|Select Item statement in the INSERT statement has returned more than 1 field."},
        {1, 1, 'B', "x",
         "!|Select Item statement in the SELECT statement has returned invalid data type"},
    };
    for (const auto &c : cases) {
        g_fake.rows = c.rows;
        g_fake.items = c.items;
        g_fake.type = c.type;
        g_fake.text = c.text;
        EXPECT_EQ(Append(), c.node) << c.rows << " " << c.items << " " << c.type;
    }
}

TEST_F(SubSelectValueTest, UntilSelectRunsTheValueFailsAndReleasesItsQuery)
{
    int blocks = InUse();
    EXPECT_EQ(Value("(SELECT name FROM t)").result, "!SELECT: statement not available");
    // The statement fails after its query was made, so that query must be given back exactly once.
    EXPECT_EQ(g_fake.freed, 1);
    // The first 20 characters are "!Unexpected symbol: "; the symbol and column behind them are
    // not compared.
    EXPECT_EQ(Value("(SELECT ,)").result.substr(0, 20), "!Unexpected symbol: ");
    EXPECT_EQ(InUse(), blocks);
}

TEST(TruncateDecimals, CutsSurplusDecimalsOfNumberFields)
{
    // Digits are cut and not rounded: 2.999 with one decimal becomes 2.9. With no decimals the
    // point itself stays, as in "3.". Texts of types other than N and F, in either case, pass
    // unchanged.
    const struct {
        char type;
        uint8_t decimals;
        const char *text;
        const char *cut;
    } cases[] = {
        {'N', 1, "2.999", "2.9"},     {'N', 0, "3.14159", "3."},  {'N', 2, "3.14159", "3.14"},
        {'F', 2, "-0.125", "-0.12"},  {'n', 3, "1.5", "1.5"},     {'f', 0, "12", "12"},
        {'N', 1, "1.2.34", "1.2."},  // points behind the first are not counted
        {'C', 0, "3.14159", "3.14159"}, {'D', 0, "2024.01", "2024.01"},
    };
    for (const auto &c : cases) {
        recordinfo field{};
        field.type = c.type;
        field.decimals = c.decimals;
        char text[32];
        // TruncateDecimals shortens the text in place, so it needs a writable copy of the literal.
        CopyText(text, sizeof text, c.text);
        EXPECT_EQ(TruncateDecimals(&field, text), 0);
        EXPECT_STREQ(text, c.cut) << c.type << " " << int(c.decimals) << " " << c.text;
    }
}

TEST_F(InsertValuesTest, NumberMustFitItsFieldWidth)
{
    recordinfo field{};
    CopyText(field.name, sizeof field.name, "QTY");
    field.type = 'N';
    field.width = 3;
    // Only the part before the point counts, without blanks: 123.456 needs three places and fits,
    // while -123 needs four because of its sign. An empty text fits too.
    const struct {
        const char *text;
        int fits;
    } cases[] = {{"123", 1},    {"123.456", 1}, {" 12 ", 1}, {"999.", 1}, {"", 1},
                 {"12345", 0}, {"-123", 0},   {"1234.5", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(CheckNumberFitsField(obj, &field, c.text), c.fits) << c.text;
    // The refused numbers of the loop left messages behind; clearing them ties the text below to
    // this one call.
    CapturedMessages().clear();
    EXPECT_EQ(CheckNumberFitsField(obj, &field, "12345"), 0);
    EXPECT_EQ(LastMessage(), "Field:'QTY': Number '12345' does not fit the field width 3.");
}

}  // namespace
