/*
 * Tests field defaults that begin with '=' and are computed as formulas: compiling to a link,
 * turning the link back into text, evaluating against a record and storing the results in its
 * fields. Build replaces the fixture's record list. Compile and RoundTrip start from a formula
 * text alone, while Evaluate first rebuilds the usual record with the formula as TARGET's default
 * and then runs check mode before evaluate mode. Compile and Evaluate clear the captured messages
 * before they start, so the last message belongs to the step under test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/statement.h"
#include "expr_fixture.h"
#include "sql/formula.h"
#include "sql/lexer.h"
#include "store/field_list.h"
#include "store/record_list.h"

namespace {

// One field of a test record. The value goes in with its leading blanks, so aligning a number to
// its width is up to the test.
struct FieldDef {
    const char *name;
    char type;
    int32_t width;
    int32_t decimals;
    const char *value;
    const char *formula;  // the default text
    char autoinc;
};

class FormulaTest : public ExprTest {
protected:
    void TearDown() override
    {
        // The list goes first, while obj, through which its fields were added, has not yet been
        // torn down by the base class.
        FreeRecordList(&list);
        ExprTest::TearDown();
    }

    // Frees the earlier list first, so one test may build several records. A failing ASSERT leaves
    // only this helper; the calling test goes on.
    void Build(const std::vector<FieldDef> &defs)
    {
        FreeRecordList(&list);
        for (const FieldDef &d : defs) {
            ASSERT_NE(AddFieldToRecordList(obj, &list, 10, d.name, d.type, d.width, d.decimals, 0, 0, d.autoinc, 0),
                      nullptr);
            recordinfo *field = findfield(list, d.name);
            CopyText(field->defaultvalue, sizeof field->defaultvalue, d.formula);
            SetRecordFieldNoTrim(list, d.name, d.value);
        }
    }

    // The usual record: price 2.5, qty 5, name Smith, zero 0, and the fields
    // that make DIV overflow.
    void BuildOrder(const char *target = "", char targetType = 'N', int32_t targetWidth = 10)
    {
        // BIG is the lowest 64-bit integer and fills all 20 places of its field. Divided by NEG it
        // would give 9223372036854775808, one more than int64_t can hold.
        Build({{"PRICE", 'N', 8, 2, "    2.50", "", 0},
               {"QTY", 'N', 4, 0, "   5", "", 0},
               {"NAME", 'C', 10, 0, "Smith", "", 0},
               {"ZERO", 'N', 3, 0, "  0", "", 0},
               {"BIG", 'N', 20, 0, "-9223372036854775808", "", 0},
               {"NEG", 'N', 3, 0, " -1", "", 0},
               {"BORN", 'D', 8, 0, "20240105", "", 0},
               {"PIC", 'B', 10, 0, "", "", 0},
               {"TARGET", targetType, targetWidth, 0, "", target, 0}});
    }

    // Gives the stored text with its padding; the name must be a field of the current record.
    std::string Value(const char *name) { return findfield(list, name)->value; }

    // Compiles "=..." for the field TARGET; the link, or NULL.
    POSTFIXLINK *Compile(const std::string &formula)
    {
        texts_.push_back(formula);
        CapturedMessages().clear();
        POSTFIXLINK *link = nullptr;
        // Taken only after push_back, since a growing vector may move its strings.
        const char *text = texts_.back().c_str();
        // Test cases and the text from MakeFormulaText both carry the '=', but CompileFormula is
        // given only what stands behind it.
        if (!CompileFormula(obj, "TARGET", text[0] == '=' ? text + 1 : text, &link))
            return nullptr;
        return link;
    }

    // The text of the compiled formula, or "!" and the message.
    std::string RoundTrip(const std::string &formula)
    {
        POSTFIXLINK *link = Compile(formula);
        if (link == nullptr)
            return std::string("!").append(LastMessage());
        char buffer[kFormulaResultSize];
        bool made = MakeFormulaText(obj, link, buffer, sizeof buffer);
        // The shape has to be taken before the link is freed, because it is compared only after
        // the second compile.
        std::string shape = LinkText(link);
        FreeExpressionLink(&link);
        if (!made)
            return "!no text";
        // The text compiles back into the same link.
        POSTFIXLINK *again = Compile(buffer);
        EXPECT_NE(again, nullptr) << buffer << ": " << LastMessage();
        EXPECT_EQ(LinkText(again), shape) << buffer;
        FreeExpressionLink(&again);
        return buffer;
    }

    // Runs the formula on TARGET in check mode, then evaluate mode: the
    // result text, or "!" and the message of the first failure.
    std::string Evaluate(const std::string &formula, char targetType = 'N')
    {
        // Each case gets a fresh record whose TARGET is blank and has the wanted type, so no case
        // sees the result of another.
        BuildOrder(formula.c_str(), targetType);
        recordinfo *target = findfield(list, "TARGET");
        CapturedMessages().clear();
        // Check mode gets no result buffer. The "!check: " prefix tells a refusal here from one
        // that needs the field values, such as a divisor field that holds 0.
        if (EvalFormula(obj, target, list, nullptr, kCheckMode) != 1)
            return "!check: " + LastMessage();
        // A call that reports success without writing a result would show up as "unchanged".
        char result[kFormulaResultSize] = "unchanged";
        if (EvalFormula(obj, target, list, result, kEvaluateMode) != 1)
            return std::string("!").append(LastMessage());
        return result;
    }

    // Owned by the fixture: released by Build before a new record and by TearDown at the end.
    recordinfo *list = nullptr;

private:
    std::vector<std::string> texts_;
};

TEST_F(FormulaTest, TextToLinkToText)
{
    BuildOrder();
    // The text comes back in one normal form: DIV in capitals, MOD as %, single blanks, needless
    // parentheses gone. (price - qty) - 1 loses its parentheses because subtraction groups from
    // the left. price - (qty - 1) must keep them: with 2.5 and 5 it is -1.5, without them it would
    // be -3.5.
    const struct {
        const char *formula;
        const char *text;
    } cases[] = {
        {"=price * qty", "=price * qty"},
        {"=price*qty+1", "=price * qty + 1"},
        {"=(price + 1) * qty", "=(price + 1) * qty"},
        {"=price - (qty - 1)", "=price - (qty - 1)"},
        {"=(price - qty) - 1", "=price - qty - 1"},
        {"=price / (qty * 2)", "=price / (qty * 2)"},
        {"=-price * 2 + qty", "=-price * 2 + qty"},
        {"=-(price + qty)", "=-(price + qty)"},
        {"=price div 2 + qty MOD 3 + qty % 2", "=price DIV 2 + qty % 3 + qty % 2"},
        {"=1.50 * price", "=1.50 * price"},
        {"=NOT price", "=NOT price"},
        {"=NOT (price = 1)", "=NOT (price = 1)"},
        {"=name = 'O''Brien' AND qty > 1", "=name = 'O''Brien' AND qty > 1"},
        {"=price OR qty", "=price OR qty"},
        {"=price = -qty", "=price = -qty"},
        {"=price < qty = 1", "=price < qty = 1"},
        {"=qty IN (1, 2, 3) AND price > 0", "=qty IN (1, 2, 3) AND price > 0"},
        {"=qty NOT IN(1) AND price > 0", "=qty NOT IN (1) AND price > 0"},
        {"=qty WITHIN (1 .. 5) AND price > 0", "=qty WITHIN (1 .. 5) AND price > 0"},
        {"=qty between 1 and 5 AND price > 0", "=qty BETWEEN 1 AND 5 AND price > 0"},
        {"=qty >= ALL (1, 2) AND price > 0", "=qty >= ALL (1, 2) AND price > 0"},
        {"=name LIKE 'a%' AND name NOT LIKE 'b'", "=name LIKE 'a%' AND name NOT LIKE 'b'"},
        {"=name =[3] 'abc' AND name !=[2] 'xy'", "=name =[3] 'abc' AND name !=[2] 'xy'"},
        {"=name IS NOT NULL AND qty > 1", "=name IS NOT NULL AND qty > 1"},
        {"=LEN(name) + 1", "=LEN(name) + 1"},
        {"=DATETOCHAR(born, 'yyyy')", "=DATETOCHAR(born, 'yyyy')"},
        {"=CHARTODATE('Jan 15 2024')", "=CHARTODATE('Jan 15 2024')"},
        {"=rowid + 1", "=rowid + 1"},
        {"=''", "=''"},
        {"='5'", "='5'"},
        {"=NULL + 1", "=NULL + 1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RoundTrip(c.formula), c.text) << c.formula;
}

TEST_F(FormulaTest, CompileErrors)
{
    BuildOrder();
    // The 200 parentheses are balanced, so the depth is the only reason to refuse this text.
    std::string deep = std::string("=").append(200, '(').append("1").append(200, ')');
    // Columns count from 1 in the text behind the '='. The refused ')' of (price OR qty) is
    // character 14, and the second OR of the first case ends on character 15.
    const struct {
        std::string formula;
        const char *message;
    } cases[] = {
        {"=price OR qty OR price", "Unexpected symbol: 'OR' around column '15'"},
        {"=(price OR qty)", "Unexpected symbol: ')' around column '14'"},
        {"=price + 'x'", "SimpleExpression: String constant unexpected"},
        {"=price * 'x'", "Term: String constant unexpected"},
        {"=price OR 'x'", "EvalFormula: String constant unexpected"},
        {"=(1 OR 'x')", "FormulaStatement: String constant unexpected"},
        {"=price AND 'x'", "WhereStatement: String constant unexpected"},
        {"=GetSystemDate()", "User defined functions are not allowed in this version."},
        {"=match(name) IN ('a')", "User defined functions are not allowed in this version."},
        {"=t.price", "Factor: Invalid Expression: price"},
        {"=price qty", "Factor: Syntax Error: qty"},
        {"='a' + 1", "Factor: Syntax Error: +"},
        {"=NULL name", "Factor: Syntax Error: name"},
        {"=(price", "Factor: Missing ')' "},
        {"=NOT NOT price", "Factor: Syntax Error: NOT"},
        {"=NOT 'a'", "Factor: Syntax Error: a"},
        {"=", "Factor: Invalid Expression: "},
        {deep, "Factor: Expression nested too deeply"},
    };
    for (const auto &c : cases) {
        POSTFIXLINK *link = Compile(c.formula);
        EXPECT_EQ(link, nullptr) << c.formula;
        // Releases the link of a formula accepted by mistake; in the expected case there is none
        // and the pointer is null.
        FreeExpressionLink(&link);
        EXPECT_EQ(LastMessage(), c.message) << c.formula;
    }
}

TEST_F(FormulaTest, EvaluatesAgainstTheRecord)
{
    // Computed numbers come out with six decimals, and a text field keeps its padding. NULL counts
    // as 0 beside a number, yet alone it has no type that TARGET could take. DIV and MOD work on
    // whole numbers, so a divisor of 0.5 becomes 0. BIG by NEG, which would overflow, ends with
    // the same message as a zero divisor.
    const struct {
        const char *formula;
        char type;
        const char *result;
    } cases[] = {
        {"=price * qty", 'N', "12.500000"},
        {"=-(price + 1) * qty", 'N', "-17.500000"},
        {"=qty / 2", 'N', "2.500000"},
        {"=qty DIV 2 + qty % 2", 'N', "3.000000"},
        {"=-qty DIV 2", 'N', "-2.000000"},  // the sign covers the first term: -(5 DIV 2)
        {"=NOT zero", 'N', "1.000000"},
        {"=NOT price", 'N', "0.000000"},
        {"=NULL + qty", 'N', "5.000000"},
        {"=rowid", 'N', "!check: Identifier 'rowid' not found in the field names "},
        {"=name", 'C', "Smith     "},
        {"='text'", 'C', "text"},
        {"=''", 'C', "!check: EvalPostLink: Type mismatch."},  // '' reads as a number text
        {"=born", 'N', "20240105.000000"},
        // A number of any other kind than the target's: '5' is a number text.
        {"='5'", 'N', "!check: EvalPostLink: Type mismatch."},
        {"='5'", 'C', "!check: EvalPostLink: Type mismatch."},
        {"=name", 'N', "!check: EvalPostLink: Type mismatch."},
        {"=5", 'C', "!check: EvalPostLink: Type mismatch."},
        {"=NULL", 'N', "!check: EvalPostLink: Type mismatch."},
        {"=name + 1", 'N', "!check: EvalPostLink: Type mismatch."},
        {"=-name", 'C', "!check: EvalPostLink: Type mismatch."},
        {"=nosuch + 1", 'N', "!check: Identifier 'nosuch' not found in the field names "},
        {"=pic", 'C', "!check: EvalPostLink: Invalid data type in the expression."},
        // Division: only evaluate mode knows the divisor.
        {"=price / zero", 'N', "!EvalPostLink: Divide by Zero"},
        {"=price DIV 0", 'N', "!EvalPostLink: Divide by Zero"},
        {"=price MOD 0.5", 'N', "!EvalPostLink: Divide by Zero"},
        {"=qty % zero", 'N', "!EvalPostLink: Divide by Zero"},
        {"=big DIV neg", 'N', "!EvalPostLink: Divide by Zero"},
        {"=big % neg", 'N', "!EvalPostLink: Divide by Zero"},
        // Operators without a value here are refused, not passed over.
        {"=price > 1", 'N', "!check: EvalFormula: 'GREATERTHAN' can not be computed in a formula."},
        {"=qty IN (5) AND 1", 'N', "!check: EvalFormula: 'INSET' can not be computed in a formula."},
        {"=LEN(name)", 'N', "!check: EvalFormula: 'LEN' can not be computed in a formula."},
        // Nothing to assign: the final write has no value under it.
        {"=ALL (1)", 'N', "!check: EvalFormula: The formula gives no value to assign."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Evaluate(c.formula, c.type), c.result) << c.formula;
}

TEST_F(FormulaTest, ComputedFieldsInFieldOrder)
{
    // Results are padded or cut to the field width. TOTAL gets 12.500000 and one blank for its 10
    // places. HALF computes 6.250000 and keeps five characters. SELF starts from a blank field
    // that counts as 0, so it gets 1.000000 cut to six places and not 10. PLAIN has a default
    // without '=', so its value stays.
    Build({{"PRICE", 'N', 8, 2, "    2.50", "", 0},
           {"QTY", 'N', 4, 0, "   5", "", 0},
           {"TOTAL", 'N', 10, 0, "old", "=price * qty", 0},
           {"HALF", 'N', 5, 0, "", "=total / 2", 0},  // sees the total just computed
           {"SHORT", 'N', 5, 0, "", "=price * qty", 0},  // decimals beyond the width go
           {"NAME", 'C', 10, 0, "Smith", "", 0},
           {"LABEL", 'C', 3, 0, "", "=name", 0},     // a text is cut to the width
           {"SELF", 'N', 6, 0, "   9", "=self + 1", 0},  // its own field is blank
           {"ID", 'N', 4, 0, "   7", "=qty", 'y'},  // auto-increment: never computed
           {"PLAIN", 'C', 4, 0, "keep", "abc", 0}});
    ASSERT_EQ(EvalComputedFields(obj, list), 1) << LastMessage();
    EXPECT_EQ(Value("TOTAL"), "12.500000 ");
    EXPECT_EQ(Value("HALF"), "6.250");
    EXPECT_EQ(Value("SHORT"), "12.50");
    EXPECT_EQ(Value("LABEL"), "Smi");
    EXPECT_EQ(Value("SELF"), "1.0000");
    EXPECT_EQ(Value("ID"), "   7");
    EXPECT_EQ(Value("PLAIN"), "keep");
}

TEST_F(FormulaTest, NumberTooWideForItsFieldIsRefused)
{
    // 2.5 * 999 is 2497.5, whose whole part needs four places. The result -999 has three digits,
    // but its sign takes a place too.
    Build({{"PRICE", 'N', 8, 2, "    2.50", "", 0},
           {"QTY", 'N', 4, 0, " 999", "", 0},
           {"SMALL", 'N', 3, 0, "", "=price * qty", 0},
           {"NEGATIVE", 'N', 3, 0, "", "=0 - qty", 0}});
    CapturedMessages().clear();
    EXPECT_EQ(EvalComputedFields(obj, list), 0);
    EXPECT_EQ(LastMessage(), "Field:'SMALL': Number '2497.500000' does not fit the field width 3.");

    // The run ends at the first field that fails, so SMALL's formula is emptied to let the next
    // run reach NEGATIVE.
    findfield(list, "SMALL")->defaultvalue[0] = '\0';
    EXPECT_EQ(EvalComputedFields(obj, list), 0);
    EXPECT_EQ(LastMessage(), "Field:'NEGATIVE': Number '-999.000000' does not fit the field width 3.");

    // A result of more than 255 characters fails instead of overrunning.
    Build({{"BASE", 'N', 20, 0, "1e200", "", 0},
           {"HUGE", 'N', 300, 0, "", ("=base * 1" + std::string(60, '0')).c_str(), 0}});
    // The product is about 1e260, which takes some 260 digits before the point and six behind it.
    // The field's 300 places would hold that, so only the limit on the result text can refuse it.
    EXPECT_EQ(EvalComputedFields(obj, list), 0);
    EXPECT_EQ(LastMessage(), "EvalFormula: The result is longer than 255 characters.");
}

TEST_F(FormulaTest, CreateTableCheckOfFormulaDefaults)
{
    Build({{"PRICE", 'N', 8, 2, "", "", 0},
           {"QTY", 'N', 4, 0, "", "abc+", 0},  // a plain default is not compiled
           {"TOTAL", 'N', 10, 0, "", "=price DIV qty", 0}});
    // The defaults travel from the record list into this separate field list, which the check
    // reads. The fixture does not own it, so the test frees it at the end.
    FIELDINFO *fields = CreateFieldListFromRecordList(list);
    ASSERT_NE(fields, nullptr);
    EXPECT_EQ(ValidateFormulaDefaults(obj, fields), 1) << LastMessage();
    // The third field is TOTAL. Its new formula stops where an operand is due, so the message ends
    // without naming a symbol.
    CopyText(fields->next->next->defaultvalue, sizeof fields->next->next->defaultvalue, "=1+");
    CapturedMessages().clear();
    EXPECT_EQ(ValidateFormulaDefaults(obj, fields), 0);
    EXPECT_EQ(LastMessage(), "Factor: Invalid Expression: ");
    FreeFieldList(&fields);
}

TEST_F(FormulaTest, RunsInTheMiddleOfAnotherParse)
{
    BuildOrder("=price * qty");
    const char *statement = "INSERT INTO t VALUES (1);";
    SetTokenInput(obj, statement);
    // These two calls read INSERT and INTO, which leaves the outer parse just before t.
    GetSqlToken(obj);
    GetSqlToken(obj);
    // Evaluating compiles the formula through the same obj, so the token, its position and its
    // column are noted here and must come back unchanged. Otherwise the outer parse would go on in
    // the formula's text.
    const char *start = obj->locals.TokenStart;
    const char *pos = obj->locals.TokenPos;
    TOKENCODE token = obj->locals.Token;
    int column = GetTokenColumn(obj);
    int blocks = InUse();
    char result[kFormulaResultSize];
    // Goes straight to evaluate mode, which therefore has to work without a check run before it.
    ASSERT_EQ(EvalFormula(obj, findfield(list, "TARGET"), list, result, kEvaluateMode), 1);
    EXPECT_STREQ(result, "12.500000");
    EXPECT_EQ(obj->locals.TokenStart, start);
    EXPECT_EQ(obj->locals.TokenPos, pos);
    EXPECT_EQ(obj->locals.Token, token);
    EXPECT_EQ(GetTokenColumn(obj), column);
    EXPECT_EQ(InUse(), blocks);  // the link went with the evaluation
    EXPECT_EQ(GetSqlToken(obj), IDENTIFIER);  // t, behind INSERT INTO
    EXPECT_STREQ(obj->locals.TokenText, "t");
}

TEST_F(FormulaTest, BuiltInDefaults)
{
    // The names match in any letter case but only without parentheses, and a formula is not taken
    // for one of them. Just the lengths are compared, since the date and time differ from run to
    // run.
    char buffer[32] = "";
    EXPECT_EQ(GetDefaultFunctionValue("getsystemdate", buffer), 1);
    EXPECT_EQ(std::strlen(buffer), 10u);
    EXPECT_EQ(GetDefaultFunctionValue("GetSystemTime", buffer), 1);
    EXPECT_EQ(std::strlen(buffer), 11u);
    EXPECT_EQ(GetDefaultFunctionValue("GetSystemDate()", buffer), 0);
    EXPECT_EQ(GetDefaultFunctionValue("=price", buffer), 0);
}

}  // namespace
