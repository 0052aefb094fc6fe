/*
 * Checks compiled select items in use: names and types are settled in a check pass, then the item
 * is computed on the current record and its answer read from ResultKind, ResultValue and
 * ResultText. The tables' current records are shared state, so a test that reads fields moves to a
 * record with GoToEx first. Column functions take a longer path: counters are reset, each row is
 * counted and accumulated, and a final pass computes the value from what was folded. Some links
 * are built by hand to reach the evaluator without the compiler or the check pass.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "select_fixture.h"
#include "sql/postfix_link.h"

namespace {

// emp (expr_fixture.h): NAME "  Smith", "jones", "", "Brown"; AGE 35, 0, -7,
// 7; SALARY 1000.50, 200, -5, 0; BORN 20240105, 20240315, blank, 19991231.
class SelectEvalTest : public SelectItemTest {
protected:
    // The item's value on each record of emp, or {check result}.
    std::vector<double> Values(const std::string &text)
    {
        SELECTITEM *item = Checked(text + " FROM t");
        // One value where the callers compare four, so a failed check shows up as a mismatch
        // whatever the number is.
        if (item == nullptr)
            return {-999};
        std::vector<double> out;
        for (int64_t n = 1; n <= 4; ++n) {
            EXPECT_NE(emp_->GoToEx(n), nullptr);
            EXPECT_EQ(Compute(item), 1) << text << ": " << LastMessage();
            out.push_back(item->ResultValue);
        }
        return out;
    }

    // The message of a refused check pass ("" when it passed).
    std::string CheckMessage(const std::string &text)
    {
        CompiledItem c = CompileItem(text + " FROM t");
        EXPECT_TRUE(c.ok) << text << ": " << c.message;
        // Drops whatever compiling reported, so that the message returned below can only come from
        // the check pass.
        CapturedMessages().clear();
        int check = CheckSelectItem(obj, query, c.item, from);
        return check == 1 ? "" : LastMessage();
    }
};

using Row = std::vector<double>;

TEST_F(SelectEvalTest, ComputesPerRecord)
{
    EXPECT_EQ(Values("age * 2 + 1"), (Row{71, 1, -13, 15}));
    EXPECT_EQ(Values("-age"), (Row{-35, 0, 7, -7}));
    // The product is formed first and then negated: for age 35, 34 * 2 = 68 gives -68, and for age
    // 0, -1 * 2 = -2 gives 2.
    EXPECT_EQ(Values("-(age - 1) * 2"), (Row{-68, 2, 16, -12}));
    EXPECT_EQ(Values("salary / 2"), (Row{500.25, 100, -2.5, 0}));
    EXPECT_EQ(Values("age % 4"), (Row{3, 0, -3, 3}));  // the remainder keeps the dividend's sign
    EXPECT_EQ(Values("emp.salary - age"), (Row{965.5, 200, 2, -7}));
    EXPECT_EQ(Values("rowid"), (Row{1, 2, 3, 4}));
    EXPECT_EQ(Values("emp.rowid * 10"), (Row{10, 20, 30, 40}));
    // The first name is stored with two leading blanks, and the expected 5 leaves them out.
    EXPECT_EQ(Values("len(name)"), (Row{5, 5, 0, 5}));
    EXPECT_EQ(Values("len(name) * 2 + 1"), (Row{11, 11, 1, 11}));
    // NULL counts as 0 in arithmetic, so each age comes back unchanged.
    EXPECT_EQ(Values("NULL + age"), (Row{35, 0, -7, 7}));
    // A date takes part as the number yyyymmdd, and the constant gives the same one on each
    // record.
    EXPECT_EQ(Values("chartodate('Jan 15 2024')"), (Row{20240115, 20240115, 20240115, 20240115}));
}

// A function standing alone can leave its own token as the result kind, as LEN, COUNT and
// CHARTODATE do, but any arithmetic on top makes the result a NUMBER: count(*) is COUNT while
// count(*) + 0 is not. datetochar gives STRING, with its text in ResultText.
TEST_F(SelectEvalTest, ResultKindsAndTexts)
{
    const struct {
        const char *item;
        int64_t kind;
        const char *text;  // ResultText on record 1
    } cases[] = {
        {"age", NUMBER, ""},
        {"name", STRING, ""},  // the executor takes a field's text from the field
        {"'abc'", STRING, ""},
        {"datetochar(born, 'dd/mm/yyyy')", STRING, "05/01/2024"},
        {"chartodate('Jan 15 2024')", CHARTODATE, ""},
        {"len(name)", LEN, ""},
        {"count(*)", COUNT, ""},
        {"count(*) + 0", NUMBER, ""},
    };
    ASSERT_NE(emp_->GoToEx(1), nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.item);
        SELECTITEM *item = Checked(std::string(c.item) + " FROM t");
        ASSERT_NE(item, nullptr);
        // Left over on purpose: an expected empty text then proves that the evaluator cleared the
        // buffer, not just that nobody wrote to it.
        CopyText(item->ResultText, sizeof item->ResultText, "stale");
        ASSERT_EQ(Compute(item), 1) << LastMessage();
        EXPECT_EQ(item->ResultKind, c.kind);
        if (c.kind == STRING) {
            EXPECT_STREQ(item->ResultText, c.text);
        }
    }
}

// The item is checked once and then computed on record after record, so the text must be made anew
// each time.
TEST_F(SelectEvalTest, DateTextFollowsTheRecord)
{
    SELECTITEM *item = Checked("datetochar(born, 'mon-dd-yyyy') FROM t");
    ASSERT_NE(item, nullptr);
    const char *expected[] = {"Jan-05-2024", "Mar-15-2024", "", "Dec-31-1999"};
    for (int64_t n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        ASSERT_NE(emp_->GoToEx(n), nullptr);
        ASSERT_EQ(Compute(item), 1);
        EXPECT_EQ(item->ResultKind, STRING);
        // Record 3 has a blank date. Its result must still be a STRING, but the text is not
        // compared; the empty entry only keeps expected[n - 1] in step with the record numbers.
        if (n != 3) {
            EXPECT_STREQ(item->ResultText, expected[n - 1]);
        }
    }
}

TEST_F(SelectEvalTest, CheckPassRefusals)
{
    // Inside a column function a bare column is refused for its type where a qualified one is not:
    // sum(name) and min(born) fail, sum(emp.name) and min(emp.born) pass. An operator still
    // refuses the qualified text, as in sum(emp.name + 1).
    const struct {
        const char *item;
        // Compared to the last character: the unknown table in x.* is reported with a closing
        // period, the one in x.age without.
        const char *message;  // "" when the check passes
    } cases[] = {
        {"-sum(age)", "EvalPostLink: Type mismatch."},
        {"sum(age) + len(name)", "EvalPostLink: Type mismatch."},
        {"len(name) * count(*)", "EvalPostLink: Type mismatch."},
        {"name + 1", "EvalPostLink: Type mismatch."},
        {"-name", "EvalPostLink: Type mismatch."},
        {"-len(name)", "EvalPostLink: Type mismatch."},
        {"datetochar(born, 'dd') + 1", "EvalPostLink: Type mismatch."},
        {"min(born)", "EvalPostLink: Invalid data type in the expression."},
        {"sum(name)", "EvalPostLink: Invalid data type in the expression."},
        {"sum(emp.name + 1)", "EvalPostLink: Type mismatch."},
        {"nosuch", "Field 'nosuch' not found"},
        {"emp.nosuch", "Field 'nosuch' not found"},
        {"x.age", "Can't find table 'x' in from table list"},
        {"x.*", "Can't find table 'x' in from table list."},
        {"x.rowid", "Can't find table 'x' in from table list"},
        {"len(nosuch)", "Field 'nosuch' not found"},
        {"sum(age) * 2", ""},
        {"count(*) * sum(age) - 1", ""},
        {"age + sum(salary)", ""},  // the evaluator allows it; the list check does not
        {"min(emp.born)", ""},
        {"sum(emp.name)", ""},
        {"len(name) + 1", ""},
        {"kind", ""},
        {"emp.*", ""},
        {"*", ""},
        {"'12'", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(CheckMessage(c.item), c.message);
    }
}

// With dept also in the from list, age and rowid exist twice and need a table name in front. dname
// occurs in one table only and still resolves alone.
TEST_F(SelectEvalTest, AmbiguousNamesAcrossTables)
{
    AddDept();
    EXPECT_EQ(CheckMessage("age"), "Ambiguous Field 'age'.");
    EXPECT_EQ(CheckMessage("rowid"), "Ambiguous Field 'rowid'.");
    EXPECT_EQ(CheckMessage("emp.rowid"), "");
    EXPECT_EQ(CheckMessage("dept.age + emp.age"), "");
    EXPECT_EQ(CheckMessage("dname"), "");
}

// Links built by hand: DIV, which no item text can spell, and divisors the
// compiler would take from fields.
TEST_F(SelectEvalTest, IntegerDivisionAndZeroDivisors)
{
    SELECTITEM *item = NewSelectItem(obj, &query->SelectItems);
    ASSERT_NE(item, nullptr);
    // Replaces the item's link with the postfix form a b op. The old nodes are freed first, so one
    // item serves all cases, and the back pointer is set last because it belongs on the first
    // node, which exists only after the appends.
    auto build = [&](const char *a, int64_t op, const char *b) {
        FreeExpressionLink(&item->Link);
        AddNumberNode(obj, &item->Link, a);
        AddNumberNode(obj, &item->Link, b);
        AddTokenNode(obj, &item->Link, op);
        item->Link->selectItem = item;
    };
    // DIV and MOD cut both operands to integers before dividing: 7.9 DIV 2.9 is 7 / 2 = 3, where
    // dividing first would give 2. Quotients are cut toward zero and the remainder keeps the
    // dividend's sign: -7 DIV 2 is -3 and -7 MOD 2 is -1.
    const struct {
        const char *a;
        int64_t op;
        const char *b;
        double result;
    } computed[] = {
        {"7", DIV, "2", 3},   {"-7", DIV, "2", -3},     {"7", DIV, "-2", -3},  {"-7", MOD, "2", -1},
        {"7", MOD, "-2", 1},  {"7.9", DIV, "2.9", 3},   {"7.9", MOD, "2.9", 1}, {"7", SLASH, "2", 3.5},
    };
    for (const auto &c : computed) {
        SCOPED_TRACE(std::string(c.a) + " " + TokenName(static_cast<int32_t>(c.op)) + " " + c.b);
        build(c.a, c.op, c.b);
        ASSERT_EQ(Compute(item), 1);
        EXPECT_EQ(item->ResultKind, NUMBER);
        EXPECT_DOUBLE_EQ(item->ResultValue, c.result);
    }
    // 0.5 and -0.9 become 0 once cut to integers, so they are refused like a plain 0. The last
    // case has no zero divisor: its quotient, 9223372036854775808, is one more than a signed
    // 64-bit integer can hold, and it is refused with the same message.
    const struct {
        const char *a;
        int64_t op;
        const char *b;
    } refused[] = {
        {"7", SLASH, "0"}, {"7", DIV, "0"}, {"7", MOD, "0"}, {"7", DIV, "0.5"}, {"7", MOD, "-0.9"},
        {"-9223372036854775808", DIV, "-1"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(std::string(c.a) + " " + TokenName(static_cast<int32_t>(c.op)) + " " + c.b);
        build(c.a, c.op, c.b);
        // Only a pass that computes divides.
        EXPECT_EQ(EvalSelectItemLink(obj, query, item->Link, from, kCheckMode, 0, 0), 1);
        // The accumulating pass, called as Fold calls it below, has to accept the link just as the
        // check pass does.
        EXPECT_EQ(EvalSelectItemLink(obj, query, item->Link, from, kEvaluateMode, 1, 1), 1);
        CapturedMessages().clear();
        EXPECT_EQ(Compute(item), -1);
        EXPECT_EQ(LastMessage(), "EvalPostLink: Divide by Zero");
    }
}

TEST_F(SelectEvalTest, StackDepthAndEmptyResults)
{
    SELECTITEM *item = NewSelectItem(obj, &query->SelectItems);
    ASSERT_NE(item, nullptr);
    // Operands without any operator stay on the stack, so this fills it to the last cell.
    for (int64_t i = 1; i <= EvalStackSize(); ++i)
        AddNumberNode(obj, &item->Link, std::to_string(i).c_str());
    item->Link->selectItem = item;
    ASSERT_EQ(Compute(item), 1);
    // The result is the top of the stack, here the number pushed last.
    EXPECT_DOUBLE_EQ(item->ResultValue, static_cast<double>(EvalStackSize()));

    // One operand more than the stack holds fails without a message.
    AddNumberNode(obj, &item->Link, "0");
    CapturedMessages().clear();
    EXPECT_EQ(Compute(item), -1);
    EXPECT_TRUE(CapturedMessages().empty());

    // A numeric-looking text alone pushes nothing: the item is not written.
    SELECTITEM *text = Checked("'12' FROM t");
    ASSERT_NE(text, nullptr);
    // Values the evaluator would not produce here, so finding them again afterwards shows that the
    // item was left alone even though the call reports success.
    text->ResultKind = 0;
    text->ResultValue = 42;
    EXPECT_EQ(Compute(text), 1);
    EXPECT_EQ(text->ResultKind, 0);
    EXPECT_EQ(text->ResultValue, 42);

    // An operator without operands fails without a message.
    FreeExpressionLink(&item->Link);
    AddNumberNode(obj, &item->Link, "1");
    AddTokenNode(obj, &item->Link, PLUS);
    CapturedMessages().clear();
    EXPECT_EQ(Compute(item), -1);
    EXPECT_TRUE(CapturedMessages().empty());

    EXPECT_EQ(EvalSelectItemLink(obj, query, nullptr, from, kEvaluateMode, 0, 1), -1);
}

// A table of the values the aggregate cases fold: A 1, 2, 6; B 5, 3, 7;
// S "x", "yy", ""; D three dates.
class AggregateTest : public SelectEvalTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, because the statement object and the from list used below
        // come from it.
        SelectEvalTest::SetUp();
        TableSpec nums;
        nums.fields = {{"A", 'N', 4}, {"B", 'N', 4}, {"S", 'C', 6}, {"D", 'D', 8}};
        nums.records = {
            Image(nums, ' ', {"   1", "   5", "x", "20240101"}),
            Image(nums, ' ', {"   2", "   3", "yy", "20240202"}),
            Image(nums, ' ', {"   6", "   7", "", "20230303"}),
        };
        std::string path = Write("nums", BuildTableFile(nums));
        ASSERT_NE(AddFromTable(obj, &from, path.c_str(), "", 0), nullptr);
        // The new table goes in behind emp, so it is the second entry. The cases use a, b and s
        // without a table name, which works only while emp has no columns of those names.
        nums_ = from->next->table;
    }

    // The passes of an aggregate query over the given records of nums: the
    // counters reset, each row counted and accumulated, then the computing
    // pass with the row count. The item's value.
    double Fold(SELECTITEM *item, const std::vector<int64_t> &rows)
    {
        ResetAggregateCounts(query->SelectItems);
        int64_t count = 0;
        // r is a record number while count is the position among the rows taken: records 1 and 3
        // are passed as rows 1 and 2. An average has to divide by the latter.
        for (int64_t r : rows) {
            EXPECT_NE(nums_->GoToEx(r), nullptr);
            ++count;
            CountAggregateRow(query->SelectItems);
            EXPECT_EQ(EvalSelectItemLink(obj, query, item->Link, from, kEvaluateMode, 1, count), 1) << LastMessage();
        }
        // With no rows the count handed over is 0, and the pass must still succeed.
        EXPECT_EQ(Compute(item, count), 1) << LastMessage();
        return item->ResultValue;
    }

    TABLEOBJECT *nums_ = nullptr;
};

TEST_F(AggregateTest, FoldsOverRows)
{
    const std::vector<int64_t> all{1, 2, 3};
    // Some of the sums: avg(a + b) folds 6, 5 and 13 into 24 and divides by 3 rows to give 8;
    // sum(len(s)) adds 1, 2 and 0; max(-b) over records 1 and 3 picks -5 from -5 and -7.
    const struct {
        const char *item;
        std::vector<int64_t> rows;
        double value;
    } cases[] = {
        {"avg(a)", all, 3},
        {"sum(a)", all, 9},
        {"min(b)", all, 3},
        {"min(b)", {1, 3}, 5},    // the first row's value is taken, not the 0 the node starts with
        {"max(-b)", {1, 3}, -5},  // likewise for negative values
        {"max(b)", all, 7},
        {"count(*)", all, 3},
        {"count(*)", {2}, 1},
        {"sum(a) * 2", all, 18},
        {"sum(a) / count(*)", all, 3},
        {"count(*) + 1", all, 4},
        {"avg(a + b)", all, 8},
        {"sum(len(s))", all, 3},
        {"min(nums.d)", all, 20230303},  // a date read as its number through the qualified name
        {"sum(nums.s)", all, 0},         // a text adds 0
        {"sum('12')", all, 0},           // a numeric-looking text folds nothing
        // No rows: every column function gives 0.
        {"sum(a)", {}, 0},
        {"avg(a)", {}, 0},
        {"min(b)", {}, 0},
        {"max(b)", {}, 0},
        {"count(*)", {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.item + std::string(" over ") + std::to_string(c.rows.size()) + " rows");
        SELECTITEM *item = Checked(std::string(c.item) + " FROM t");
        ASSERT_NE(item, nullptr);
        EXPECT_DOUBLE_EQ(Fold(item, c.rows), c.value);
    }
}

TEST_F(AggregateTest, AvgKeepsTheSumAndDividesWhenComputing)
{
    SELECTITEM *item = Checked("avg(a) FROM t");
    ASSERT_NE(item, nullptr);
    EXPECT_DOUBLE_EQ(Fold(item, {1, 2, 3}), 3);
    // The node still holds 1 + 2 + 6 = 9 while the item shows 9 / 3 = 3, so the division is not
    // written back into the folded sum.
    EXPECT_DOUBLE_EQ(item->Link->value, 9);
}

TEST_F(AggregateTest, NewGroupStartsAgain)
{
    SELECTITEM *sum = Checked("sum(a) FROM t");
    SELECTITEM *min = Checked("min(b) FROM t");
    ASSERT_NE(sum, nullptr);
    ASSERT_NE(min, nullptr);
    EXPECT_DOUBLE_EQ(Fold(sum, {1, 2}), 3);
    // Clears both the item's result and the value folded in its node. Record 3 alone must then
    // give 6; a total carried over from the first group would make it 9.
    ResetSelectItemValues(query->SelectItems);
    EXPECT_EQ(sum->ResultKind, 0);
    EXPECT_EQ(sum->ResultValue, 0);
    EXPECT_EQ(sum->Link->value, 0);
    EXPECT_DOUBLE_EQ(Fold(sum, {3}), 6);
    // The b values arrive as 7 and then 5, so the minimum has to be replaced by the second row.
    EXPECT_DOUBLE_EQ(Fold(min, {3, 1}), 5);
}

TEST_F(AggregateTest, RowCountersFollowTheRows)
{
    SELECTITEM *item = Checked("max(a + len(s)) FROM t");
    ASSERT_NE(item, nullptr);
    // The argument of max is itself in postfix order, a then len then PLUS, so the node after the
    // first is the function.
    POSTFIXLINK *len = item->Link->args->next;
    ASSERT_EQ(len->kind, LEN);
    CountAggregateRow(query->SelectItems);
    CountAggregateRow(query->SelectItems);
    EXPECT_EQ(item->Link->rowCount, 2);
    EXPECT_EQ(len->args->rowCount, 2);  // argument links below are counted too
    ResetAggregateCounts(query->SelectItems);
    EXPECT_EQ(item->Link->rowCount, 0);
    EXPECT_EQ(len->args->rowCount, 0);
}

// The computing pass takes the folded value; it does not read the argument
// again from the current record, which the query need not have accepted.
TEST_F(AggregateTest, ComputingPassDoesNotRereadTheArgument)
{
    SELECTITEM *item = Checked("sum(a / (b - 7)) FROM t");
    ASSERT_NE(item, nullptr);
    ResetAggregateCounts(query->SelectItems);
    // Records 1 and 2 are taken in order, so r can serve both as the record number and as the
    // running row count.
    for (int64_t r : {1, 2}) {
        ASSERT_NE(nums_->GoToEx(r), nullptr);
        CountAggregateRow(query->SelectItems);
        ASSERT_EQ(EvalSelectItemLink(obj, query, item->Link, from, kEvaluateMode, 1, r), 1);
    }
    ASSERT_NE(nums_->GoToEx(3), nullptr);  // b = 7: its divisor would be 0
    CapturedMessages().clear();
    ASSERT_EQ(Compute(item, 2), 1) << LastMessage();
    EXPECT_DOUBLE_EQ(item->ResultValue, -1);  // 1 / -2 + 2 / -4
}

TEST_F(SelectEvalTest, SelectListMixesColumnFunctionsAndColumns)
{
    // Grouping allows a plain column beside a column function, but only as an item of its own:
    // sum(age) + age stays refused even when grouped. Constants such as 'x' do not count as
    // columns.
    const struct {
        std::vector<const char *> items;
        bool groupBy;
        const char *message;  // "" when the list passes
    } cases[] = {
        {{"count(*)", "age"}, false, "Incompatible select items !!."},
        {{"count(*)", "age"}, true, ""},
        {{"sum(age) + age"}, true, "Incompatible select items !!."},
        {{"count(*)", "len(name)"}, false, "Incompatible select items !!."},
        {{"count(*)", "emp.rowid"}, false, ""},  // a qualified rowid is no column
        {{"count(*)", "sum(age) * 2", "'x'"}, false, ""},
        {{"age", "nosuch"}, false, "Field 'nosuch' not found"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.items[0]) + (c.groupBy ? " grouped" : ""));
        // Compiled items gather in the query's list, and the whole list is checked below, so the
        // items of the case before have to go first.
        FreeSelectItemChain(&query->SelectItems);
        for (const char *text : c.items)
            ASSERT_TRUE(CompileItem(std::string(text) + " FROM t").ok);
        CapturedMessages().clear();
        // The items have only been compiled so far; their names are looked up here, which is why
        // an unknown field is reported by the list check.
        int result = CheckSelectItemList(obj, query, query->SelectItems, from, c.groupBy);
        EXPECT_EQ(result, c.message[0] == '\0' ? 1 : 0);
        EXPECT_EQ(LastMessage(), c.message);
    }
}

TEST(ComputedNumberTest, TwelveDecimals)
{
    EXPECT_EQ(NumberPrecision(), 12);
    // The last value, -4e-13, is less than half of the twelfth decimal, so it rounds to zero but
    // keeps its minus sign.
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {3, "3.000000000000"},       {-2, "-2.000000000000"}, {5.5, "5.500000000000"},
        {1.0 / 3, "0.333333333333"}, {0, "0.000000000000"},   {-0.0000000000004, "-0.000000000000"},
    };
    for (const auto &c : cases) {
        char text[64];
        FormatComputedNumber(text, sizeof text, c.value);
        EXPECT_STREQ(text, c.text);
    }
    // Room for five characters and the closing NUL, so 123.500000000000 ends after its first
    // decimal.
    char small[6];
    FormatComputedNumber(small, sizeof small, 123.5);
    EXPECT_STREQ(small, "123.5");  // cut to the buffer, never beyond it
}

}  // namespace
