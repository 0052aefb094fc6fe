/*
 * Checks the text table printed for query rows, line by line. The fixture installs an output
 * callback that collects each line in a global list; a test makes a query the object's current
 * one, appends rows and prints each as it is added, then compares the list with the expected
 * picture. The last test covers trimming the end of a line separately, without the fixture.
 */
#include "exec/result_api.h"
#include "exec/result_print.h"
#include "exec_fixture.h"

namespace {

// The callback is a plain function and cannot capture the fixture, so the lines are kept in a
// global that SetUp must clear for each test.
std::vector<std::string> g_lines;

void CollectLine(UserSlot *, const char *text)
{
    g_lines.emplace_back(text);
}

class ResultPrintTest : public ExecTest {
protected:
    void SetUp() override
    {
        ExecTest::SetUp();
        g_lines.clear();
        inst_->script_output = CollectLine;
    }
    // Appends a row and prints it as the producers do, through the row callback.
    void Produce(QUERYRESULT *q, const std::vector<std::string> &values)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(AddRow(q, values), 1);
        ASSERT_EQ(PrintQueryRow(obj_), 1);
    }
};

TEST_F(ResultPrintTest, TheBorderedTable)
{
    QUERYRESULT *q = MakeQuery({{"id", 'N', 2}, {"name", 'C', 4}, {"city", 'C', 4}});
    obj_->CurrentQuery = q;
    Produce(q, {"1", "ann", "rome"});
    // The first row brings the header with it, but the closing border has to be asked for. Each
    // border part is the column width plus two: 4 dashes for id, 6 for name.
    ASSERT_EQ(PrintSeparatorLine(obj_), 1);
    const std::vector<std::string> golden = {
        "+----+------+------+",
        "| id | name | city | ",
        "+----+------+------+",
        "| 1  | ann  | rome | ",
        "+----+------+------+",
    };
    EXPECT_EQ(g_lines, golden);
    EXPECT_EQ(obj_->printed_rows, 1);
}

TEST_F(ResultPrintTest, ColumnWidthsAreWorkedOutPerLine)
{
    // A long name widens its column everywhere; a long value only its own line.
    QUERYRESULT *q = MakeQuery({{"identifier", 'N', 3}, {"v", 'C', 12}});
    q->RecList->next->output_width = 2;
    obj_->CurrentQuery = q;
    Produce(q, {"7", "ab"});
    Produce(q, {"8", "abcdefghij"});
    Produce(q, {"9", "c"});
    const std::vector<std::string> golden = {
        "+------------+----+",
        "| identifier | v  | ",
        "+------------+----+",
        "| 7          | ab | ",
        "| 8          | abcdefghij | ",
        "| 9          | c  | ",
    };
    EXPECT_EQ(g_lines, golden);
    // Only the data rows count, not the three header lines.
    EXPECT_EQ(obj_->printed_rows, 3);
}

TEST_F(ResultPrintTest, NothingToPrintWithoutACurrentQuery)
{
    EXPECT_EQ(PrintQueryRow(obj_), 0);
    EXPECT_EQ(PrintSeparatorLine(obj_), 0);
    EXPECT_TRUE(g_lines.empty());
    // Lines are built and dropped without an output callback.
    inst_->script_output = nullptr;
    QUERYRESULT *q = MakeQuery({{"a", 'C', 1}});
    obj_->CurrentQuery = q;
    Produce(q, {"x"});
    EXPECT_TRUE(g_lines.empty());
}

TEST_F(ResultPrintTest, AnOverlongLineIsCut)
{
    QUERYRESULT *q = MakeQuery({{"wide", 'T', kPrintLineSize + 100}});
    obj_->CurrentQuery = q;
    Produce(q, {std::string(kPrintLineSize + 50, 'w')});
    // Two borders, the column names and the row: each is cut, leaving one byte of the line buffer
    // for the terminator.
    ASSERT_EQ(g_lines.size(), 4u);
    for (const std::string &line : g_lines)
        EXPECT_EQ(line.size(), static_cast<size_t>(kPrintLineSize - 1));
}

TEST(TrimLineEnd, CutsLineEndsAndBlanks)
{
    char text[] = "abc \r\n";
    EXPECT_EQ(TrimLineEnd(text), 3);
    EXPECT_STREQ(text, "abc");
    char empty[] = "";
    EXPECT_EQ(TrimLineEnd(empty), 0);
    char blanks[] = " \n \r";
    EXPECT_EQ(TrimLineEnd(blanks), 0);
    char inner[] = "a b\tc\t";
    // A tab is not cut, even at the end, so all six characters remain.
    EXPECT_EQ(TrimLineEnd(inner), 6);
    EXPECT_EQ(TrimLineEnd(nullptr), 0);
}

} // namespace
