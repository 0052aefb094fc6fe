// UNION, INTERSECT and MINUS: their own duplicate rules, the equality rule
// (trimmed, case-folded text; numeric value), the column-list check with its
// message, operands whose rows lie in their result table, the callback and
// the parser's refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/files.h"
#include "exec/result_access.h"
#include "exec/result_rows.h"
#include "select_fixture.h"

namespace {

int g_rows_seen = 0;
int CountRows(VELQUOR_OBJECT *)
{
    ++g_rows_seen;
    return 1;
}

class SetOperationTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        MakeTable("t", {{"A", 'c', 3, 0}}, {"x  ", "x  ", "y  "});
        MakeTable("u", {{"A", 'c', 3, 0}}, {" Y ", "z  ", "z  "});
        MakeTable("v", {{"B", 'c', 3, 0}}, {"y  "});
        MakeTable("w", {{"A", 'n', 3, 0}}, {"  1"});
        MakeTable("n1", {{"N", 'n', 5, 2}}, {" 1.50", " 2.00", " 2.00"});
        MakeTable("n2", {{"N", 'n', 5, 2}}, {"  1.5", " 3.00"});
        MakeTable("empty", {{"A", 'c', 3, 0}}, {});
    }
    void TearDown() override
    {
        inst_->row_callback = nullptr;
        ForceRowChunkFailures(0);
        SelectFixture::TearDown();
    }

    // The rows a host reads with Next from a fresh result, trimmed.
    Rows NextRows()
    {
        Rows rows;
        while (QUERYITEMSLIST *items = StatementNext(obj_))
            rows.push_back(TrimmedValues(items));
        return rows;
    }
};

struct Case {
    const char *text;
    Rows rows;
};

// UNION keeps every row of the first query and appends the second's rows
// that equal none of them (their own duplicates included); INTERSECT and
// MINUS filter the first query's rows and keep their duplicates.
const Case kMerges[] = {
    {"select a from t union select a from u;", {{"x"}, {"x"}, {"y"}, {"z"}, {"z"}}},
    {"select a from t intersect select a from u;", {{"y"}}},
    {"select a from t minus select a from u;", {{"x"}, {"x"}}},
    {"select a from u minus select a from t;", {{"z"}, {"z"}}},
    {"select a from t union select b a from v;", {{"x"}, {"x"}, {"y"}}},
    {"select n from n1 intersect select n from n2;", {{"1.50"}}},
    {"select n from n1 minus select n from n2;", {{"2.00"}, {"2.00"}}},
    {"select n from n1 union select n from n2;", {{"1.50"}, {"2.00"}, {"2.00"}, {"3.00"}}},
    {"select a from t where a = 'y' union select a from t where a = 'x';", {{"y"}, {"x"}, {"x"}}},
    {"select a from empty union select a from u;", {{"Y"}, {"z"}, {"z"}}},
    {"select a from t minus select a from empty;", {{"x"}, {"x"}, {"y"}}},
    {"select a from t intersect select a from empty;", {}},
    // Computed columns are matched by their aliases: every one is compared.
    {"select min(n) k, max(n) m from n1 intersect select min(n) k, max(n) m from n2;", {}},
    {"select min(n) k, max(n) m from n1 minus select min(n) k, max(n) m from n2;",
     {{"1.500000000000", "2.000000000000"}}},
    {"select min(n) k, max(n) m from n1 union select min(n) k, max(n) m from n2;",
     {{"1.500000000000", "2.000000000000"}, {"1.500000000000", "3.000000000000"}}},
};

TEST_F(SetOperationTest, MergesByTheirOwnRules)
{
    for (const Case &c : kMerges) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Select(c.text), c.rows);
        EXPECT_EQ(Status(), std::to_string(c.rows.size()) + " Records retrieved");
        EXPECT_EQ(obj_->ResultRowCount, static_cast<int64_t>(c.rows.size()));
    }
}

TEST_F(SetOperationTest, OperandsKeptInTheirResultTablesContribute)
{
    // Without memory for row chunks both queries keep their rows in their
    // result tables; the merge reads and filters them there.
    for (const Case &c : kMerges) {
        SCOPED_TRACE(c.text);
        ForceRowChunkFailures(1000);
        EXPECT_EQ(Select(c.text), c.rows);
        if (obj_->CurrentQuery != nullptr) {
            EXPECT_EQ(obj_->CurrentQuery->DumpMode, 1);
        }
        ForceRowChunkFailures(0);
    }
}

// A host's Next loop starts before the first row of the merged result,
// whether the rows are held in memory or in the result table, and whether or
// not a callback saw them first.
TEST_F(SetOperationTest, NextReadsEveryMergedRowFromTheFirst)
{
    for (int chunkFailures : {0, 1000}) {
        for (auto callback : {static_cast<int (*)(VELQUOR_OBJECT *)>(nullptr), CountRows}) {
            inst_->row_callback = callback;
            for (const Case &c : kMerges) {
                SCOPED_TRACE(std::string(c.text) + (chunkFailures ? " (result table)" : "") +
                             (callback ? " (callback)" : ""));
                ForceRowChunkFailures(chunkFailures);
                ASSERT_EQ(Exec(c.text), kTypeSelect) << Status();
                ForceRowChunkFailures(0);
                EXPECT_EQ(StatementRowNo(obj_), 0);
                EXPECT_EQ(NextRows(), c.rows);
            }
        }
    }
    // A sorted result that a callback has read is also read again from row 1.
    inst_->row_callback = CountRows;
    ASSERT_EQ(Exec("select a from u order by a;"), kTypeSelect) << Status();
    EXPECT_EQ(NextRows(), (Rows{{"Y"}, {"z"}, {"z"}}));
}

TEST_F(SetOperationTest, IntoWithASetOperationIsRefusedAndMakesNoTable)
{
    const std::pair<const char *, const char *> cases[] = {
        {"select a from t union select a from u into x;", "Unexpected symbol: 'into' around column '42'"},
        {"select a from t intersect select a from u into temp x;", "Unexpected symbol: 'into' around column '46'"},
        {"select a from t minus select a from u into x;", "Unexpected symbol: 'into' around column '42'"},
        {"select a from t into x union select a from u;", "Unexpected symbol: 'union' around column '28'"},
    };
    for (const auto &[text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Failure(text), message);
        Enter(obj_);
        EXPECT_FALSE(QRV_FileExists("table/x"));
        char dropped = 0;
        EXPECT_EQ(FindSysTableRow(obj_, "table/x", &dropped), 0);
    }
}

TEST_F(SetOperationTest, CallbackSeesEachKeptRowOnce)
{
    inst_->row_callback = CountRows;
    const std::pair<const char *, int> cases[] = {
        {"select a from t union select a from u;", 5},
        {"select a from t intersect select a from u;", 1},
        {"select a from t minus select a from u;", 2},
    };
    for (const auto &[text, rows] : cases) {
        SCOPED_TRACE(text);
        g_rows_seen = 0;
        Select(text);
        EXPECT_EQ(g_rows_seen, rows);
    }
}

TEST_F(SetOperationTest, RefusalsWithTheirMessages)
{
    const char *const dissimilar =
        "Performing UNION/INTERSECT/MINUS on dissimilar fields or field counts donot match.";
    const std::pair<const char *, std::string> cases[] = {
        {"select a from t union select b from v;", dissimilar},
        {"select a from t intersect select a from w;", dissimilar},
        {"select a, a x from t minus select a from u;", dissimilar},
        {"select n from n1 union select a n from t;", dissimilar},
        {"select min(n) k from n1 union select min(n) j from n2;", dissimilar},
        {"select a from t union a from u;", "Missing keyword SELECT after 'union'"},
        {"select a from t MINUS from u;", "Missing keyword SELECT after 'MINUS'"},
    };
    for (const auto &[text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Failure(text), message);
    }
    // A set operation takes exactly two SELECTs; the third fails the second's
    // end test.
    EXPECT_EQ(Exec("select a from t union select a from u union select a from v;"), 0);
    EXPECT_EQ(obj_->CurrentQuery, nullptr);
}

}  // namespace
