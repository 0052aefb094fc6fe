/*
 * Tests FOR conditions from text to value and back. Compile turns a condition into a postfix link
 * of operands and operators, EvalpostLink runs that link on a value stack against the current
 * record, and MakeForString writes it as text from which CreatePostfixLink builds a link again.
 * Check mode evaluates without using record values, evaluate mode reads the record the table
 * stands on, so a test positions the table first. Links live in the session's heap and are freed
 * by the test that made them; some tests count heap blocks to see that failures leave none behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../store/store_fixture.h"
#include "core/heap.h"
#include "index/for_condition.h"
#include "sql/postfix_link.h"
#include "sql/lexer.h"
#include "sql/sysvar.h"
#include "sql/tokens.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_list.h"

namespace {

// EMP: three records to evaluate conditions on. NAME of record 1 has blanks
// around it; SALARY of record 3 is negative; DATE is a field whose name is a
// keyword of the LIST/INDEX commands.
class ForConditionTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        TableSpec spec;
        spec.fields = {{"NAME", 'C', 10},  {"AGE", 'N', 3}, {"QTY", 'N', 3},
                       {"SALARY", 'N', 8, 2}, {"BORN", 'D', 8}, {"DATE", 'D', 8}};
        spec.records = {
            Image(spec, ' ', {"  SMITH", " 35", "  4", " 1000.50", "19900115", "20240101"}),
            Image(spec, ' ', {"jones", " 25", "  0", "  200.00", "20000229", "20240102"}),
            Image(spec, ' ', {"Brown", " 30", "  7", "   -5.00", "19851231", "20240103"}),
        };
        // The table is written as a file and opened normally, so field values come from the record
        // buffer as fixed-width text, padding included.
        std::string path = Write("emp.dbf", BuildTableFile(spec));
        table = OpenDf(obj, path.c_str());
        ASSERT_NE(table, nullptr);
        ASSERT_NE(table->records, nullptr);
    }

    // Compiles "FOR " + condition against EMP, the lexer put on FOR as the
    // command parsers leave it.
    POSTFIXLINK *Compile(const std::string &condition)
    {
        // Kept in a member so that the text handed to the lexer stays valid after this call
        // returns.
        text_ = "FOR " + condition;
        SetTokenInput(obj, text_.c_str());
        // Reads the word FOR itself. ParseFor expects it as the current token and refuses the
        // condition otherwise.
        GetListToken(obj);
        return ParseFor(table->records);
    }

    // The condition's value on records 1 to 3.
    std::vector<int> Values(POSTFIXLINK *link)
    {
        std::vector<int> out;
        for (int64_t n = 1; n <= 3; ++n) {
            EXPECT_NE(table->GoToEx(n), nullptr);
            // The result is 1 for true, 0 for false and -1 for an evaluation error, so an error
            // shows up as a wrong value in the list.
            out.push_back(EvalpostLink(obj, link, kEvaluateMode));
        }
        return out;
    }

    std::string ForString(POSTFIXLINK *link)
    {
        // MakeForString can answer null, which is turned into a visible text here because a
        // std::string cannot be built from a null pointer.
        char buffer[kForStringBufferSize];
        const char *text = MakeForString(obj, buffer, link);
        return text != nullptr ? std::string(text) : std::string("<null>");
    }

    // Counts the allocated blocks over the whole chain of heap pools. Comparing the count before
    // and after a failing call shows whether it left nodes behind.
    int InUse() const
    {
        int n = 0;
        for (VeshHeap *pool = obj->heap; pool != nullptr; pool = pool->nextheap)
            for (VeshBlock *b = pool->allocated_pool; b != nullptr; b = b->next)
                ++n;
        return n;
    }

    // A link put together node by node, for shapes the grammar never makes.
    POSTFIXLINK *Numbers(int count, POSTFIXLINK *head = nullptr)
    {
        // Appending through a null head starts a new link, so a count of 0 simply returns the head
        // it was given.
        for (int i = 0; i < count; ++i)
            AppendNumberNode(obj, &head, "1");
        return head;
    }

    TABLEOBJECT *table = nullptr;
    std::string text_;
};

// The values are listed for records 1 to 3 in that order.
struct ConditionCase {
    const char *condition;
    const char *postfix;  // MakeForString
    std::vector<int> values;
};

// Compiles each condition, checks its postfix order and its value on every
// record, then rebuilds the link from its text and checks the same again.
TEST_F(ForConditionTest, ConditionsCompileInPostfixOrderAndEvaluate)
{
    // The records have AGE 35, 25, 30 and QTY 4, 0, 7. Strings compare without regard to case or
    // outer blanks, AND binds tighter than OR, and a leading minus covers the whole term: "-2 *
    // AGE" is -(2 * AGE), which gives -70, -50, -60. "/" keeps fractions, so 35 / 4 is 8.75, while
    // DIV cuts them off. Dates compare as numbers in year, month, day order. A -1 counts as true
    // for AND but not for OR, and a lone string gives 0.
    const ConditionCase cases[] = {
        {"AGE > 30", "AGE 30.000000 > ", {1, 0, 0}},
        {"NAME == 'smith'", "NAME 'smith' == ", {1, 0, 0}},
        {"NAME <> 'JONES'", "NAME 'JONES' != ", {1, 0, 1}},
        {"NAME > 'b' AND NAME < 'k'", "NAME 'b' > NAME 'k' < and ", {0, 1, 1}},
        {"AGE >= 30 and NAME != 'brown'", "AGE 30.000000 >= NAME 'brown' != and ", {1, 0, 0}},
        {"AGE == 25 || AGE == 30 && QTY == 7",
         "AGE 25.000000 == AGE 30.000000 == QTY 7.000000 == and or ", {0, 1, 1}},
        {"-QTY < 5", "QTY _U_M_ 5.000000 < ", {1, 1, 1}},
        {"-QTY < -5", "QTY _U_M_ 5.000000 _U_M_ < ", {0, 0, 1}},
        {"NOT (AGE > 30)", "AGE 30.000000 > NOT ", {0, 1, 1}},
        {"! QTY", "QTY NOT ", {0, 1, 0}},
        {"AGE + QTY * 2 == 43", "AGE QTY 2.000000 * + 43.000000 == ", {1, 0, 0}},
        {"(AGE + QTY) * 2 > 70", "AGE QTY + 2.000000 * 70.000000 > ", {1, 0, 1}},
        {"-2 * AGE < -60", "2.000000 AGE * _U_M_ 60.000000 _U_M_ < ", {1, 0, 0}},
        {"AGE - QTY - 1 == 30", "AGE QTY - 1.000000 - 30.000000 == ", {1, 0, 0}},
        {"AGE / 4 > 8", "AGE 4.000000 / 8.000000 > ", {1, 0, 0}},
        {"AGE DIV 10 == 3", "AGE 10.000000 div 3.000000 == ", {1, 0, 1}},
        {"AGE MOD 10 == 5", "AGE 10.000000 mod 5.000000 == ", {1, 1, 0}},
        {"AGE % 7 == 0", "AGE 7.000000 mod 0.000000 == ", {1, 0, 0}},
        {"3 > 2 > 1", "3.000000 2.000000 > 1.000000 > ", {0, 0, 0}},  // (3 > 2) > 1
        {"-1 OR 0", "1.000000 _U_M_ 0.000000 or ", {0, 0, 0}},
        {"-1 AND 1", "1.000000 _U_M_ 1.000000 and ", {1, 1, 1}},
        {"SALARY < 0", "SALARY 0.000000 < ", {0, 0, 1}},
        {"SALARY == 1000.5", "SALARY 1000.500000 == ", {1, 0, 0}},
        {"BORN > 19991231", "BORN 19991231.000000 > ", {0, 1, 0}},
        {"((AGE))", "AGE ", {1, 1, 1}},
        {"QTY", "QTY ", {1, 0, 1}},
        {"'text'", "'text' ", {0, 0, 0}},
    };
    for (const ConditionCase &c : cases) {
        SCOPED_TRACE(c.condition);
        CapturedMessages().clear();
        POSTFIXLINK *link = Compile(c.condition);
        ASSERT_NE(link, nullptr) << (CapturedMessages().empty() ? "" : CapturedMessages().back());
        EXPECT_EQ(ForString(link), c.postfix);
        // Check mode runs before any record is chosen and has to accept every condition in the
        // table.
        EXPECT_EQ(EvalpostLink(obj, link, kCheckMode), 1);
        EXPECT_EQ(Values(link), c.values);

        // The postfix text has to carry all that the link needs: the rebuilt link must give the
        // same text and the same values.
        POSTFIXLINK *again = CreatePostfixLink(obj, table->records, c.postfix);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(ForString(again), c.postfix);
        EXPECT_EQ(Values(again), c.values);
        EXPECT_TRUE(CapturedMessages().empty()) << CapturedMessages().front();
        FreePostfixLink(&again);
        FreePostfixLink(&link);
    }
}

// Nothing compiled is left in the heap after a refused condition.
TEST_F(ForConditionTest, ParseErrorsReportAndLeaveNoLink)
{
    // "=" alone is no operator, equality is "==". A string may stand first in a whole condition,
    // but not first inside parentheses, after NOT, or on the left of a relation behind AND or OR.
    // A minus right after "(" and a doubled NOT are refused too. DATE is read as a keyword
    // although the table has such a field. The column in a message counts from 1 and includes "FOR
    // ": the ")" in "FOR AGE > 1 )" is character 13.
    const struct {
        const char *condition;
        const char *message;
    } cases[] = {
        {"", "Factor: Invalid Expression: "},
        {"AGE +", "Factor: Invalid Expression: "},
        {"AGE > 1 AND", "Factor: Invalid Expression: "},
        {"AGE = 3", "Factor: Syntax Error: ="},
        {"3 AGE", "Factor: Syntax Error: AGE"},
        {"NOPE > 1", "Factor: Undefined symbol or Field name: NOPE"},
        {"(AGE > 1", "Factor: Missing ')' "},
        {"('x' == NAME)", "Factor: Syntax Error: x"},
        {"(-AGE > 1)", "Factor: Syntax Error: -"},
        {"NOT 'x'", "Factor: Syntax Error: x"},
        {"NOT NOT AGE", "Factor: Syntax Error: NOT"},
        {"'x' + 1", "Factor: Syntax Error: +"},
        {"AGE > 1 OR 'x' == NAME", "LogicalExpression: String constant unexpected"},
        {"AGE > 1 AND 'x' == NAME", "LogicalExpression: String constant unexpected"},
        {"AGE + 'x' == 1", "SimpleExpression: String constant unexpected"},
        {"AGE * 'x' == 1", "Term: String constant unexpected"},
        {"AGE > 1 )", "Unexpected symbol: ')' around column '13'"},
        {"AGE # 1", "Factor: Syntax Error: #"},
        {"DATE > 1", "Factor: Invalid Expression: DATE"},
    };
    int before = InUse();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.condition);
        CapturedMessages().clear();
        EXPECT_EQ(Compile(c.condition), nullptr);
        EXPECT_TRUE(SawTitled(kTitleStore, c.message))
            << (CapturedMessages().empty() ? "no message" : CapturedMessages().back());
        // The caller gets null and has nothing to free, so the parser itself has to release the
        // nodes it made before the error.
        EXPECT_EQ(InUse(), before);
    }
}

TEST_F(ForConditionTest, ParseForRefusals)
{
    // The lexer not on FOR.
    text_ = "AGE > 1";
    SetTokenInput(obj, text_.c_str());
    GetListToken(obj);
    EXPECT_EQ(ParseFor(table->records), nullptr);
    EXPECT_TRUE(SawTitled(kTitleStore, "ParseFor: Missing Key Word 'FOR'  "));

    // No record list: the message goes to the session given.
    CapturedMessages().clear();
    // The session is normally reached through the record list. Without a list it must be passed in
    // for the message to be delivered; with neither, the answer is just null.
    EXPECT_EQ(ParseFor(nullptr, obj), nullptr);
    EXPECT_TRUE(SawTitled(kTitleStore, "ParseFor: Record list NULL "));
    EXPECT_EQ(ParseFor(nullptr), nullptr);

    // A name that is a field and a system variable at once.
    double age = 1;
    // The variable is registered by address, so age must live as long as the variable is used.
    ASSERT_NE(MakeVar(obj, "AGE", "double", &age), nullptr);
    CapturedMessages().clear();
    EXPECT_EQ(Compile("AGE > 1"), nullptr);
    EXPECT_TRUE(SawTitled(kTitleStore, std::string("Factor: Symbol AGE is also used as a field in: ") +
                                           table->file_name));
}

// A very long token is reported whole, not cut to the message buffer.
TEST_F(ForConditionTest, LongTokenInMessageIsNotCut)
{
    std::string name(sizeof obj->message, 'Q');
    // The name is 5 characters shorter than the message buffer. The 40 characters of text in front
    // of it therefore carry the full message 35 characters past the buffer's size.
    name.resize(sizeof obj->message - 5);
    EXPECT_EQ(Compile(name + " > 1"), nullptr);
    EXPECT_TRUE(SawTitled(kTitleStore, "Factor: Undefined symbol or Field name: " + name));
}

TEST_F(ForConditionTest, NestingIsBoundedAndDeepValuesOverflowTheStack)
{
    // 127 nested sums leave 128 values on the stack at once: the most there is.
    auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "1 + (";
        text += "1 + 1";
        text += std::string(static_cast<size_t>(depth), ')');
        return text + " == 1";
    };
    // Each level puts one more 1 on the stack before its sum can be formed, and the innermost "1 +
    // 1" adds two: 126 levels need 126 + 2 = 128 places. The sum is 128, so comparing it with 1
    // gives 0 on each record.
    POSTFIXLINK *link = Compile(nested(126));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(EvalpostLink(obj, link, kCheckMode), 1);
    EXPECT_EQ(Values(link), (std::vector<int>{0, 0, 0}));
    FreePostfixLink(&link);

    // One level more needs 129 places. It still compiles, since the stack limit is checked by the
    // evaluator and not by the parser.
    link = Compile(nested(127));
    ASSERT_NE(link, nullptr);
    CapturedMessages().clear();
    EXPECT_EQ(EvalpostLink(obj, link, kCheckMode), -1);
    EXPECT_TRUE(SawTitled(kTitleStore, "EvalpostLink: EvalStack overflow 1"));
    FreePostfixLink(&link);

    // Parentheses beyond any sensible depth are refused, not recursed into.
    CapturedMessages().clear();
    std::string deep = std::string(5000, '(') + "1" + std::string(5000, ')');
    EXPECT_EQ(Compile(deep), nullptr);
    EXPECT_TRUE(SawTitled(kTitleStore, "Factor: Expression nested too deeply"));
    // Parentheses alone put no values on the stack, so 200 of them are limited only by the
    // parser's nesting bound, which lies somewhere between 200 and 5000.
    link = Compile(std::string(200, '(') + "AGE > 30" + std::string(200, ')'));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(Values(link), (std::vector<int>{1, 0, 0}));
    FreePostfixLink(&link);
}

TEST_F(ForConditionTest, EvaluationErrors)
{
    // Each condition compiles; the errors come from evaluation only. That makes the two modes
    // worth comparing: a zero divisor written as a constant passes the check for "/" and is caught
    // later, while a wrong operand type is found in both.
    const struct {
        const char *condition;
        int check;      // EvalpostLink in check mode
        int evaluate;   // and on record 2 (QTY 0)
        const char *message;
        const char *title;
    } cases[] = {
        // SLASH tests its divisor only when evaluating.
        {"1 / 0 == 1", 1, -1, "EvalPostLink: Divide by Zero", kTitleSql},
        // Field values are 0 in check mode, so DIV and MOD fail there already.
        {"AGE MOD QTY == 0", -1, -1, "EvalPostLink: Divide by Zero", kTitleStore},
        {"AGE DIV QTY == 0", -1, -1, "EvalPostLink: Divide by Zero", kTitleStore},
        // A divisor that truncates to 0 is a zero divisor.
        {"AGE DIV 0.5 == 1", -1, -1, "EvalPostLink: Divide by Zero", kTitleStore},
        // An arithmetic operand of the wrong type gives 0, everything else -1.
        {"NAME + 1 == 2", 0, 0, "EvalPostLink: Type mismatch.", kTitleStore},
        {"NAME == 1", -1, -1, "EvalPostLink: Type mismatch.", kTitleStore},
        {"NOT NAME", -1, -1, "EvalPostLink: Type mismatch.", kTitleStore},
        {"-NAME == 'x'", -1, -1, "EvalPostLink: Type mismatch.", kTitleStore},
        {"NAME AND AGE", -1, -1, "EvalPostLink: Type mismatch. 'AND' ", kTitleStore},
        {"NAME OR AGE", -1, -1, "EvalPostLink: Type mismatch. 'OR'", kTitleStore},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.condition);
        POSTFIXLINK *link = Compile(c.condition);
        ASSERT_NE(link, nullptr);
        CapturedMessages().clear();
        EXPECT_EQ(EvalpostLink(obj, link, kCheckMode), c.check);
        if (c.check != 1) {
            EXPECT_TRUE(SawTitled(c.title, c.message));
        } else {
            EXPECT_TRUE(CapturedMessages().empty());
        }
        // Record 2 has QTY 0, which makes the QTY divisors zero in evaluate mode as well.
        ASSERT_NE(table->GoToEx(2), nullptr);
        CapturedMessages().clear();
        EXPECT_EQ(EvalpostLink(obj, link, kEvaluateMode), c.evaluate);
        EXPECT_TRUE(SawTitled(c.title, c.message));
        FreePostfixLink(&link);
    }
}

// Shapes only a hand-made link (or the SQL side) can have.
TEST_F(ForConditionTest, StackUnderflowOverflowAndUnboundOperands)
{
    // The link is made of the given count of ones followed by the operators. A test for one
    // missing operand therefore has numbers 1 and a single two-operand operator.
    struct Case {
        const char *what;
        std::vector<int64_t> ops;  // operators appended after `numbers` numbers
        int numbers;
        int result;
        const char *message;
    };
    // The number at the end of an underflow message differs by operator group. 128 values without
    // an operator succeed: the top one decides, and those left below it are no error.
    const Case cases[] = {
        {"plus alone", {PLUS}, 0, -1, "EvalpostLink: EvalStack underflow 4"},
        {"plus on one value", {PLUS}, 1, -1, "EvalpostLink: EvalStack underflow 4"},
        {"not alone", {NOT}, 0, -1, "EvalpostLink: EvalStack underflow 6"},
        {"relation on one value", {LESSTHAN}, 1, -1, "EvalpostLink: EvalStack underflow 7"},
        {"and on one value", {AND}, 1, -1, "EvalpostLink: EvalStack underflow 9"},
        {"or on one value", {OR}, 1, -1, "EvalpostLink: EvalStack underflow"},
        {"unary minus alone", {_U_M_}, 0, -1, "EvalPostLink: Type mismatch."},
        {"no value left", {LPAREN}, 0, -1, "EvalpostLink: EvalStack underflow"},
        {"128 values", {}, 128, 1, nullptr},
        {"129 values", {}, 129, -1, "EvalpostLink: EvalStack overflow 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        POSTFIXLINK *link = Numbers(c.numbers);
        for (int64_t op : c.ops)
            AppendOperatorNode(obj, &link, op);
        // These errors depend on the shape of the link and not on field values, so both modes must
        // give the same answer.
        for (int mode : {kCheckMode, kEvaluateMode}) {
            CapturedMessages().clear();
            EXPECT_EQ(EvalpostLink(obj, link, mode), c.result);
            if (c.message != nullptr) {
                EXPECT_TRUE(SawTitled(kTitleStore, c.message));
            }
        }
        FreePostfixLink(&link);
    }

    // Strings and identifiers overflow with their own numbers.
    POSTFIXLINK *link = Numbers(128);
    AppendStringNode(obj, &link, "x");
    EXPECT_EQ(EvalpostLink(obj, link, kEvaluateMode), -1);
    EXPECT_TRUE(SawTitled(kTitleStore, "EvalpostLink: EvalStack overflow 2"));
    FreePostfixLink(&link);
    link = Numbers(128);
    AppendIdentifierNode(obj, &link, findfield(table->records, "AGE"), nullptr);
    EXPECT_EQ(EvalpostLink(obj, link, kCheckMode), -1);
    EXPECT_TRUE(SawTitled(kTitleStore, "EvalpostLink: EvalStack overflow 3"));
    // The link is passed by address, and the code below appends to the same variable. It relies on
    // the pointer being null after the free, so that appending starts a new link.
    FreePostfixLink(&link);

    // An unbound identifier has no type: arithmetic refuses it with 0, a
    // relation with -1 even against another unbound one.
    AppendIdentifierNode(obj, &link, nullptr, nullptr);
    AppendNumberNode(obj, &link, "1");
    AppendOperatorNode(obj, &link, PLUS);
    EXPECT_EQ(EvalpostLink(obj, link, kEvaluateMode), 0);
    FreePostfixLink(&link);
    AppendIdentifierNode(obj, &link, nullptr, nullptr);
    AppendIdentifierNode(obj, &link, nullptr, nullptr);
    AppendOperatorNode(obj, &link, EQ);
    EXPECT_EQ(EvalpostLink(obj, link, kEvaluateMode), -1);
    FreePostfixLink(&link);

    // A field type the evaluator does not know.
    recordinfo *list = nullptr;
    // Type M is neither text, number nor date, the types the other fields here have. The list is
    // made by hand because the employee table has no such field.
    ASSERT_NE(AddFieldToRecordList(obj, &list, 218, "NOTE", 'M', 10, 0, 0, 0, 0, 0), nullptr);
    AppendIdentifierNode(obj, &link, list, nullptr);
    CapturedMessages().clear();
    EXPECT_EQ(EvalpostLink(obj, link, kCheckMode), -1);
    EXPECT_TRUE(SawTitled(kTitleStore, "EvalPostLink: Invalid data type in the expression."));
    FreePostfixLink(&link);

    // Values beyond the 64-bit range are held at its ends for DIV and MOD.
    AppendNumberNode(obj, &link, "9300000000000000000");
    AppendUnaryMinusNode(obj, &link);
    AppendNumberNode(obj, &link, "1");
    AppendUnaryMinusNode(obj, &link);
    AppendOperatorNode(obj, &link, DIV);
    // -9300000000000000000 lies below the 64-bit range and is held at its lowest value. Dividing
    // that by -1 has no 64-bit result, since the range reaches one less on the positive side, so
    // the quotient has to be held at the top, 9223372036854775807.
    AppendNumberNode(obj, &link, "9223372036854775807");
    AppendOperatorNode(obj, &link, GREATERTHANEQUAL);
    EXPECT_EQ(EvalpostLink(obj, link, kEvaluateMode), 1);
    FreePostfixLink(&link);
}

TEST_F(ForConditionTest, EmptyAndNullLinks)
{
    // A single node with no operand or operator stands for having no condition: it is true in both
    // modes, and writing it as text gives null without a message.
    POSTFIXLINK *empty = NewLinkNode(obj);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(EvalpostLink(obj, empty, kCheckMode), 1);
    EXPECT_EQ(EvalpostLink(obj, empty, kEvaluateMode), 1);
    // Starts with text in it to show that the function empties the buffer even when it has nothing
    // to write.
    char buffer[kForStringBufferSize] = "old";
    EXPECT_EQ(MakeForString(obj, buffer, empty), nullptr);
    EXPECT_STREQ(buffer, "");
    EXPECT_TRUE(CapturedMessages().empty());
    FreeLinkNode(empty);

    // A missing link is an error, unlike the empty one above, which counts as true.
    EXPECT_EQ(EvalpostLink(obj, nullptr, kEvaluateMode), -1);
    EXPECT_EQ(MakeForString(obj, buffer, nullptr), nullptr);
}

// The evaluator trims and compares without writing into what it reads: the
// record's values and a host's variables stay as they are.
TEST_F(ForConditionTest, StringComparisonLeavesOperandsUntouched)
{
    const char *who = "  brown  ";  // read-only memory: a write would fault
    ASSERT_NE(MakeVar(obj, "WHO", "string", const_cast<char *>(who)), nullptr);
    double limit = 29.5;
    ASSERT_NE(MakeVar(obj, "LIMIT", "double", &limit), nullptr);

    POSTFIXLINK *link = Compile("NAME == WHO OR NAME == 'SMITH'");
    ASSERT_NE(link, nullptr);
    // Record 3 matches the variable although case and outer blanks differ, and record 1 matches
    // the constant.
    EXPECT_EQ(Values(link), (std::vector<int>{1, 0, 1}));
    ASSERT_NE(table->GoToEx(1), nullptr);
    EXPECT_EQ(EvalpostLink(obj, link, kEvaluateMode), 1);
    // NAME is 10 wide, so the value is two blanks, five letters and three blanks. Trimming in
    // place would have shortened it.
    EXPECT_STREQ(GetRecordField(table->records, "NAME"), "  SMITH   ");
    FreePostfixLink(&link);

    // A variable follows its current value; written out it becomes that value.
    link = Compile("AGE > LIMIT");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(Values(link), (std::vector<int>{1, 0, 1}));
    // Changing the variable is enough, the link is not compiled again. Record 3 with AGE 30 passed
    // against 29.5 and fails against 30.
    limit = 30;
    EXPECT_EQ(Values(link), (std::vector<int>{1, 0, 0}));
    // The text holds the value 30 and not the name LIMIT, so a link rebuilt from it would no
    // longer follow the variable.
    EXPECT_EQ(ForString(link), "AGE 30.000000 > ");
    FreePostfixLink(&link);
    link = Compile("NAME == WHO");
    // The variable's text is written with its blanks and without quotes, unlike a string constant.
    EXPECT_EQ(ForString(link), "NAME   brown   == ");
    FreePostfixLink(&link);
}

TEST_F(ForConditionTest, ForStringLengthLimit)
{
    // "AGE 1.000000 == NAME '<L>' == and ": 31 + L characters.
    auto condition = [](size_t length) { return "AGE == 1 AND NAME == '" + std::string(length, 'x') + "'"; };
    // 31 + 167 gives 198 characters, the longest text that is still accepted; one letter more is
    // refused below.
    POSTFIXLINK *link = Compile(condition(167));
    ASSERT_NE(link, nullptr);
    std::string text = ForString(link);
    EXPECT_EQ(text.size(), 198u);  // the blank behind the last item is not counted
    EXPECT_EQ(text.substr(text.size() - 9), "' == and ");
    FreePostfixLink(&link);

    link = Compile(condition(168));
    ASSERT_NE(link, nullptr);
    CapturedMessages().clear();
    // Not initialised, so the empty string checked below can only come from MakeForString.
    char buffer[kForStringBufferSize];
    EXPECT_EQ(MakeForString(obj, buffer, link), nullptr);
    EXPECT_STREQ(buffer, "");
    EXPECT_TRUE(SawTitled(kTitleStore, "MakeForString: For string too QINT64"));

    // A caller's buffer smaller than the text is never overrun.
    char small[20];
    // The last argument tells the real size of the buffer; the other calls leave it out and use
    // the standard one.
    EXPECT_EQ(MakeForString(obj, small, link, sizeof small), nullptr);
    EXPECT_STREQ(small, "");
    FreePostfixLink(&link);
}

TEST_F(ForConditionTest, TextFormsThatDoNotReadBackTheSame)
{
    // A quote inside a string is written as it is.
    POSTFIXLINK *link = Compile("NAME == 'O''Brien'");
    ASSERT_NE(link, nullptr);
    std::string text = ForString(link);
    EXPECT_EQ(text, "NAME 'O'Brien' == ");
    CapturedMessages().clear();
    EXPECT_EQ(CreatePostfixLink(obj, table->records, text.c_str()), nullptr);
    EXPECT_TRUE(SawTitled(kTitleStore, "CreatePostfixLink: Identifier  Brien not found."));
    FreePostfixLink(&link);

    // A field named like a keyword is written by its name and read back as
    // the keyword, which makes no node.
    AppendIdentifierNode(obj, &link, findfield(table->records, "DATE"), nullptr);
    AppendNumberNode(obj, &link, "20240102");
    AppendOperatorNode(obj, &link, EQ);
    EXPECT_EQ(ForString(link), "DATE 20240102.000000 == ");
    POSTFIXLINK *again = CreatePostfixLink(obj, table->records, "DATE 20240102.000000 == ");
    ASSERT_NE(again, nullptr);
    // With DATE gone, the relation has only one operand left, so this link is no longer the one
    // that was written.
    EXPECT_EQ(ForString(again), "20240102.000000 == ");
    FreePostfixLink(&again);
    FreePostfixLink(&link);

    // Nodes with no text form.
    AppendOperatorNode(obj, &link, LPAREN);
    CapturedMessages().clear();
    char buffer[kForStringBufferSize];
    EXPECT_EQ(MakeForString(obj, buffer, link), nullptr);
    EXPECT_TRUE(SawTitled("LPAREN", "MakeForString: Undefined symbol"));
    FreePostfixLink(&link);
    AppendIdentifierNode(obj, &link, nullptr, nullptr);
    CapturedMessages().clear();
    EXPECT_EQ(MakeForString(obj, buffer, link), nullptr);
    EXPECT_TRUE(SawTitled("IDENTIFIER", "MakeForString: Undefined symbol"));
    FreePostfixLink(&link);

    // Unknown names and tokens of no node when reading back.
    CapturedMessages().clear();
    int before = InUse();
    EXPECT_EQ(CreatePostfixLink(obj, table->records, "AGE NOPE > "), nullptr);
    EXPECT_TRUE(SawTitled(kTitleStore, "CreatePostfixLink: Identifier  NOPE not found."));
    // The node for AGE exists by the time NOPE is refused, so the count shows that it was
    // released.
    EXPECT_EQ(InUse(), before);
    // The comma and the semicolon are read and dropped, which leaves the same link as "AGE 1 >".
    again = CreatePostfixLink(obj, table->records, "AGE , 1 ; > ");
    EXPECT_EQ(ForString(again), "AGE 1.000000 > ");
    FreePostfixLink(&again);
    // An empty text gives no link at all, not a link with an empty node.
    EXPECT_EQ(CreatePostfixLink(obj, table->records, ""), nullptr);
}

TEST_F(ForConditionTest, DiagnosticDumps)
{
    double limit = 3;
    ASSERT_NE(MakeVar(obj, "LIMIT", "double", &limit), nullptr);
    POSTFIXLINK *link = Compile("AGE > 30.9 AND NAME == 'x' OR QTY < LIMIT");
    ASSERT_NE(link, nullptr);
    AppendIdentifierNode(obj, &link, nullptr, nullptr);  // shows nothing
    CapturedMessages().clear();
    EXPECT_EQ(ShowPostfixLink(obj, link), 1);
    // The name or value stands in front of the bar and the kind of the node behind it; operators
    // have no value and show the general title. Numbers are cut to whole ones, 30.9 to 30. Eleven
    // nodes are listed, and the unbound identifier appended last adds no entry.
    const std::vector<std::string> expected = {
        "AGE|IDENTIFIER",         "30|NUMBER",   "QUORVANE DBMS|GREATERTHAN", "NAME|IDENTIFIER",
        "x|STRING",               "QUORVANE DBMS|EQ", "QUORVANE DBMS|AND",    "QTY|IDENTIFIER",
        "LIMIT|IDENTIFIER",       "QUORVANE DBMS|LESSTHAN", "QUORVANE DBMS|OR",
    };
    EXPECT_EQ(CapturedMessages(), expected);
    FreePostfixLink(&link);

    EVALCELL *stack = AllocEvalStack(obj, EvalStackSize());
    ASSERT_NE(stack, nullptr);
    // An array and not a literal, because the cell takes a pointer to writable characters.
    char text[] = "abc";
    stack[0].kind = NUMBER;
    stack[0].value = -12.7;
    stack[1].kind = STRING;
    stack[1].text = text;
    CapturedMessages().clear();
    // The last argument is the index of the top cell and not a count: 1 shows cells 0 and 1. The
    // number is cut toward zero, so -12.7 appears as -12.
    EXPECT_EQ(ShowEvalStack(obj, stack, 1), 1);
    const std::vector<std::string> dump = {"STACK|SHOWING STACK", "-12|NUMBER", "abc|STRING", "STACK|STACK SHOWN"};
    EXPECT_EQ(CapturedMessages(), dump);
    FreeEvalStack(stack);
}

}  // namespace
