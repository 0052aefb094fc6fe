/*
 * Runs LIST and COUNT commands as text against small tables and checks the outcome four ways: the
 * record numbers in the table's result list, the contents of tables written as output, the files
 * left on disk, and the messages reported. Commands go through ListCommand or CountCommand. A LIST
 * that succeeds leaves its LISTINFO in the table's result_list, which the helpers then read back,
 * while the refused ones tested here return null and leave result_list null. Several tests send
 * many commands to one table, so they also show that a new list takes the place of the one before
 * it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/list_command.h"
#include "index/list_info.h"
#include "index/sort_file.h"
#include "index_fixture.h"
#include "sql/sysvar.h"
#include "store/record_list.h"

namespace {

// Adds to the index fixture a shared seven-record table and two readers, one giving a result list
// as record numbers and the other a written table as trimmed strings.
class ListCommandTest : public IndexTest {
protected:
    void TearDown() override
    {
        // The lists are freed while the pointers in tables are still at hand, so this loop has to
        // come before the base teardown.
        for (TABLEOBJECT *t : tables)
            FreeTableListInfo(t);
        IndexTest::TearDown();
    }

    // Records 3 and 5 deleted; record 4's CITY blank; "Oslo" and "oslo" are
    // one city to a sort key.
    TABLEOBJECT *People()
    {
        // The last argument marks deletions by position. It covers only records 1 to 5, and 6 and
        // 7, past its end, count as live. The ages matter to the conditions below: 30 in record 7
        // just fails AGE > 30, and the deleted record 3 passes it with 33.
        return MakeTable("people.dbf", {{"CITY", 'C', 8}, {"NAME", 'C', 10}, {"AGE", 'N', 3}},
                         {{"Oslo", "smith", " 40"},
                          {"Bergen", "jones", " 25"},
                          {"Oslo", "brown", " 33"},
                          {"", "adams", " 51"},
                          {"Bergen", "lee", " 19"},
                          {"oslo", "taylor", " 42"},
                          {"Athens", "kim", " 30"}},
                         "  * *");
    }

    // The record numbers of the table's result list, in list order.
    static std::vector<int64_t> Numbers(TABLEOBJECT *table)
    {
        std::vector<int64_t> out;
        // List positions start at 1, like record numbers, so the count itself is a valid position.
        for (int64_t p = 1; p <= GetListRecordCount(table); ++p)
            out.push_back(GetListRecordNumber(table, p));
        return out;
    }

    // Field values of every record of a table file.
    std::vector<std::string> Column(const std::string &file, const char *field)
    {
        std::vector<std::string> out;
        TABLEOBJECT *t = OpenDf(obj, file.c_str());
        // The marker keeps a table that could not be opened apart from one without values, which
        // gives an empty vector.
        if (t == nullptr)
            return {"<no table>"};
        for (int64_t n = 1; n <= t->RecordCount(); ++n) {
            if (t->GoToEx(n) == nullptr)
                continue;
            const char *value = GetFieldValue(t->records, field);
            // A field the table lacks has no value in any record, so asking for one yields an
            // empty vector and not an error.
            if (value == nullptr)
                continue;
            std::string v = value;
            // Character fields come back padded to their width. Cutting the blanks lets callers
            // compare with plain literals, and a blank field becomes an empty string.
            while (!v.empty() && v.back() == ' ')
                v.pop_back();
            out.push_back(v);
        }
        CloseDf(t);
        return out;
    }
};

using Nums = std::vector<int64_t>;

TEST_F(ListCommandTest, BufferListsByFilterRangeConditionAndSortOrder)
{
    // Unless DELETED or BOTH is given, deleted records 3 and 5 are left out, and a FROM/TO range
    // includes both ends: 2 to 6 gives 2, 4, 6. Keywords work in either case. UNIQUE drops nothing
    // in the last row because the names all differ; record 5 is missing there because its age, 19,
    // fails the condition.
    const struct {
        const char *command;
        Nums expected;
    } cases[] = {
        {"LIST ALL TO BUFFER", {1, 2, 4, 6, 7}},
        {"list all to buffer", {1, 2, 4, 6, 7}},
        {"LIST DELETED ALL TO BUFFER", {3, 5}},
        {"LIST BOTH ALL TO BUFFER", {1, 2, 3, 4, 5, 6, 7}},
        {"LIST FROM 2 TO 5 BOTH NAME TO BUFFER", {2, 3, 4, 5}},
        {"LIST FROM 2 TO 6 ALL TO BUFFER", {2, 4, 6}},
        {"LIST ALL TO BUFFER FOR AGE > 30", {1, 4, 6}},
        {"LIST BOTH NAME, AGE TO BUFFER FOR AGE > 30", {1, 3, 4, 6}},
        {"LIST ALL TO BUFFER SORT BY NAME", {4, 2, 7, 1, 6}},
        {"LIST ALL TO BUFFER SORT BY CITY+NAME", {4, 7, 2, 1, 6}},
        {"LIST BOTH ALL TO BUFFER SORT BY AGE", {5, 2, 7, 3, 1, 6, 4}},
        {"LIST ALL TO BUFFER SORT BY AGE FOR AGE > 30", {1, 6, 4}},
        {"LIST BOTH ALL TO BUFFER SORT BY NAME UNIQUE FOR AGE > 20", {4, 3, 2, 7, 1, 6}},
    };
    TABLEOBJECT *table = People();
    ASSERT_NE(table, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        LISTINFO *list = ListCommand(table, c.command);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(table->result_list, list);
        EXPECT_EQ(Numbers(table), c.expected);
        // Even with BUFFER as destination the list is kept on disk under the table's name, whereas
        // the sort's work file must not be left behind.
        EXPECT_TRUE(home.exists("people.lst"));
        EXPECT_FALSE(home.exists("user/tester/dump/xxxxxxxx.001"));
    }
    // Cities compare without regard to case; of Oslo and oslo the first
    // record keeps its place; the blank city is kept.
    ASSERT_NE(ListCommand(table, "LIST ALL TO BUFFER SORT BY CITY UNIQUE"), nullptr);
    // The sorted keys are blank (4), Athens (7), Bergen (2), then Oslo (1 and 6). Record 6 repeats
    // the key of record 1 and is dropped; Bergen's other record, 5, is deleted.
    EXPECT_EQ(Numbers(table), (Nums{4, 7, 2, 1}));
}

// A sort beyond the sort memory goes through sorted runs in the user's sort
// file and gives the same order as one in memory: equal keys in record
// order, UNIQUE keeping the first record of each key. The sort file is gone
// afterwards.
TEST_F(ListCommandTest, ASortBeyondTheSortMemoryMergesRunsInTheSameOrder)
{
    // 7919 and 1000 share no factor, so each run of 1000 rows holds every value from 0 to 999
    // once, and 5000 rows hold each value five times. Equal values sit 1000 records apart and so
    // have the same spelling of T.
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 5000; ++i)
        rows.push_back({std::to_string((i * 7919) % 1000), i % 2 == 0 ? "Ab" : "aB"});
    TABLEOBJECT *table = MakeTable("many.dbf", {{"N", 'N', 6}, {"T", 'C', 4}}, rows);
    ASSERT_NE(table, nullptr);
    // The expected order is built without the code under test: by value, and within a value by
    // rising record number, as a stable sort would leave it.
    Nums by_value;
    for (int v = 0; v < 1000; ++v)
        for (int i = 0; i < 5000; ++i)
            if ((i * 7919) % 1000 == v)
                by_value.push_back(i + 1);
    Nums first_of_each;
    // Each value fills five neighbouring places, so every fifth entry is the lowest record number
    // for its value.
    for (size_t i = 0; i < by_value.size(); i += 5)
        first_of_each.push_back(by_value[i]);
    // Both settings must meet the same expectations, so the order cannot depend on the memory
    // allowed.
    for (int64_t memory : {int64_t{0}, int64_t{4096}}) {
        SCOPED_TRACE(memory);
        SetSortMemory(memory);
        ASSERT_NE(ListCommand(table, "LIST ALL TO BUFFER SORT BY N"), nullptr);
        EXPECT_EQ(Numbers(table), by_value);
        // Even rows hold even values with "Ab", odd rows odd values with "aB". If case counted, T
        // would split the list into even and odd values; plain order by N shows that it does not.
        ASSERT_NE(ListCommand(table, "LIST ALL TO BUFFER SORT BY T+N UNIQUE"), nullptr);
        EXPECT_EQ(Numbers(table), first_of_each) << "T compares without regard to case";
        EXPECT_FALSE(home.exists("user/tester/dump/xxxxxxxx.001"));
    }
    SetSortMemory(0);
}

TEST_F(ListCommandTest, PagesOfALongListAreReadBack)
{
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 20001; ++i)
        rows.push_back({std::to_string(20001 - i)});
    TABLEOBJECT *table = MakeTable("many.dbf", {{"N", 'N', 6}}, rows);
    ASSERT_NE(table, nullptr);
    LISTINFO *list = ListCommand(table, "LIST ALL TO BUFFER");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->entry_count, 20001);
    // The file is a whole number of 64016-byte blocks, here 192048 bytes, so changing the block
    // size or the entries per block breaks this check.
    EXPECT_EQ(Bytes("many.lst").size(), 3u * 64016u);
    EXPECT_EQ(list->GoTo(8001), 8001);
    EXPECT_EQ(list->GoTo(20001), 20001);
    // Sorted by value: record 20001 holds 1, record 1 holds 20001.
    list = ListCommand(table, "LIST ALL TO BUFFER SORT BY N");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->entry_count, 20001);
    EXPECT_EQ(list->GoTo(1), 20001);
    // The values fall as record numbers rise, so position p holds record 20002 - p: 20002 - 8001 =
    // 12001.
    EXPECT_EQ(list->GoTo(8001), 12001);
    EXPECT_EQ(list->GoTo(20001), 1);
}

TEST_F(ListCommandTest, WithoutDestinationTheListWalksMatches)
{
    TABLEOBJECT *table = People();
    ASSERT_NE(table, nullptr);
    LISTINFO *list = ListCommand(table, "LIST NAME FOR AGE > 30");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(SawTitled("QUORVANE DBMS", "to list"));
    // With no destination nothing is collected up front. The condition is applied as NextMatch
    // advances, so the count stays 0 although three records match.
    EXPECT_EQ(list->entry_count, 0);
    std::vector<std::string> names;
    while (recordinfo *rows = list->NextMatch(table)) {
        ASSERT_EQ(rows->next, nullptr);  // only NAME is listed
        // Values arrive padded to the field's ten characters; five are enough to tell the names
        // apart, which is why "taylor" is expected as "taylo".
        names.push_back(std::string(rows->value).substr(0, 5));
        EXPECT_EQ(table->current_record, list->scan_position);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"smith", "adams", "taylo"}));
    // Once the walk has run out, asking again through the table still gives null.
    EXPECT_EQ(ListNextMatch(table, nullptr), nullptr);
}

TEST_F(ListCommandTest, TableDestinations)
{
    TABLEOBJECT *table = People();
    ASSERT_NE(table, nullptr);
    ASSERT_NE(ListCommand(table, "LIST ALL TO 'copy.dbf' SORT BY CITY UNIQUE"), nullptr);
    std::vector<std::string> cities = Column("copy.dbf", "CITY");
    ASSERT_EQ(cities.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(cities.begin(), cities.begin() + 3),
              (std::vector<std::string>{"", "Athens", "Bergen"}));
    // Either spelling is accepted here, since only the one-record-per-city rule is being checked
    // for the copy.
    EXPECT_TRUE(cities[3] == "Oslo" || cities[3] == "oslo");
    EXPECT_EQ(Numbers(table).size(), 4u);

    ASSERT_NE(ListCommand(table, "LIST NAME, AGE TO 'sub.dbf' FOR AGE > 30"), nullptr);
    EXPECT_EQ(Column("sub.dbf", "NAME"), (std::vector<std::string>{"smith", "adams", "taylor"}));
    EXPECT_EQ(Column("sub.dbf", "CITY"), std::vector<std::string>{});  // not listed, no such field
    // Writing to a table also leaves a result list, holding the record numbers of the source table
    // and not those of the copy.
    EXPECT_EQ(Numbers(table), (Nums{1, 4, 6}));

    // An unquoted destination is looked up as a variable, and its string value names the file to
    // write.
    const char *name = "var.dbf";
    ASSERT_NE(MakeVar(obj, "TARGET", "string", const_cast<char *>(name)), nullptr);
    ASSERT_NE(ListCommand(table, "LIST DELETED ALL TO TARGET"), nullptr);
    EXPECT_EQ(Column("var.dbf", "NAME"), (std::vector<std::string>{"brown", "lee"}));
    EXPECT_EQ(Numbers(table), (Nums{3, 5}));
}

TEST_F(ListCommandTest, RefusalsReportTheirMessages)
{
    double number = 3;
    ASSERT_NE(MakeVar(obj, "NUM", "double", &number), nullptr);
    // Rows with null texts check only the general parsing error. Their ranges are reversed, pass
    // the seventh record or start at 0. In the "Unexpected symbol" rows the column is that of the
    // symbol's last character, counted from 1: UNIQUE fills columns 20 to 25 and is reported at
    // 25.
    const struct {
        const char *command;
        const char *title;
        const char *message;
    } cases[] = {
        {"INDEX ALL TO BUFFER", "QUORVANE DBMS", "ParseIndex: Error: Missing Key Word 'LIST'"},
        {"LIST ALL", "QUORVANE DBMS", "Missing ';' or Unexpected end of command around column '9'"},
        {"LIST FROM 5 TO 3 ALL TO BUFFER", nullptr, nullptr},
        {"LIST FROM 1 TO 8 ALL TO BUFFER", nullptr, nullptr},
        {"LIST FROM 0 TO 3 ALL TO BUFFER", nullptr, nullptr},
        {"LIST NOPE TO BUFFER", "QUORVANE DBMS", "ParseList: Error: Field Not Found: NOPE"},
        {"LIST NAME, TO BUFFER", "QUORVANE DBMS", "Unexpected symbol: 'TO' around column '13'"},
        {"LIST ALL TO", "QUORVANE DBMS", "ParseList: Error: Missing List destination"},
        {"LIST ALL TO MISSING", "QUORVANE DBMS", "ParseList: Error: Variable not found MISSING"},
        {"LIST ALL TO NUM", "QUORVANE DBMS", "ParseList: Error: Incompatible data type: NUM"},
        {"LIST ALL TO BUFFER UNIQUE", "QUORVANE DBMS", "Unexpected symbol: 'UNIQUE' around column '25'"},
        {"LIST ALL TO BUFFER SORT NAME", "QUORVANE DBMS", "ParseList: Missing key word 'BY'."},
        {"LIST ALL TO BUFFER SORT BY", "QUORVANE DBMS", "ParseList: Error: Missing Field name"},
        {"LIST ALL TO BUFFER SORT BY NOPE", " ", "ParseList: Error: Field Not Found: NOPE"},
        {"LIST ALL TO BUFFER SORT BY NAME+", "QUORVANE DBMS", "ParseIndex: Error: Missing Field name"},
        {"LIST ALL TO BUFFER SORT BY NAME ALL", "QUORVANE DBMS", "Unexpected symbol: 'ALL' around column '35'"},
    };
    TABLEOBJECT *table = People();
    ASSERT_NE(table, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        // Without this, a message from an earlier row could satisfy the checks for this one.
        CapturedMessages().clear();
        EXPECT_EQ(ListCommand(table, c.command), nullptr);
        if (c.message != nullptr) {
            EXPECT_TRUE(SawTitled(c.title, c.message)) << testing::PrintToString(CapturedMessages());
        }
        EXPECT_TRUE(SawTitled("QUORVANE DBMS", "ListCommand: Error parsing List command"));
        EXPECT_EQ(table->result_list, nullptr);
    }
    CapturedMessages().clear();
    // This command parses, but its condition multiplies a character field, so the refusal carries
    // a different message from the ones above.
    EXPECT_EQ(ListCommand(table, "LIST ALL TO BUFFER FOR NAME * 2 > 1"), nullptr);
    EXPECT_TRUE(Saw("List Command Syntax Error"));
    EXPECT_EQ(table->result_list, nullptr);
}

TEST_F(ListCommandTest, SortKeyLimits)
{
    // The single row matters: an empty table gives null without a message too, which would hide
    // the reason for the silent refusal of T below.
    TABLEOBJECT *table = MakeTable("wide.dbf", {{"A", 'C', 100}, {"B", 'C', 30}, {"T", 'M', 10}},
                                   {{"x", "y", ""}});
    ASSERT_NE(table, nullptr);
    // 100 + 30 bytes pass the 120 - 2 a sort order may have.
    EXPECT_EQ(ListCommand(table, "LIST ALL TO BUFFER SORT BY A+B"), nullptr);
    EXPECT_TRUE(Saw("PrepareForListAndIndex: Sort order field length too QINT64\nOR\nToo many fields specified for "
                    "list sort order.\nTotal length is 130\nLength must be less than 118"));
    EXPECT_EQ(table->result_list, nullptr);
    ASSERT_NE(ListCommand(table, "LIST ALL TO BUFFER SORT BY A"), nullptr);
    // A field type no sort accepts fails without a message.
    CapturedMessages().clear();
    EXPECT_EQ(ListCommand(table, "LIST ALL TO BUFFER SORT BY T"), nullptr);
    EXPECT_TRUE(CapturedMessages().empty());
}

TEST_F(ListCommandTest, EmptyTableGivesNoListAndNoMessage)
{
    TABLEOBJECT *table = MakeTable("empty.dbf", {{"A", 'C', 5}}, {});
    ASSERT_NE(table, nullptr);
    CapturedMessages().clear();
    EXPECT_EQ(ListCommand(table, "LIST ALL TO BUFFER"), nullptr);
    EXPECT_TRUE(CapturedMessages().empty());
}

// The callback takes no arguments, so its count lives outside it and has to be reset before each
// use.
int g_calls = 0;
int StopAtThird()
{
    // Returns 1 to go on and 0 to stop, so the third call ends the pass, well before the seven
    // records are used up.
    return ++g_calls < 3 ? 1 : 0;
}

TEST_F(ListCommandTest, ListCallbackStopsTheSortPass)
{
    TABLEOBJECT *table = People();
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(SetRecordCallback(table, StopAtThird));
    g_calls = 0;
    EXPECT_EQ(ListCommand(table, "LIST ALL TO BUFFER SORT BY NAME"), nullptr);
    EXPECT_EQ(g_calls, 3);
    EXPECT_EQ(table->result_list, nullptr);
    ASSERT_TRUE(ClearRecordCallback(table));
    // The stopped pass must leave the table usable: the same command succeeds once the callback is
    // gone.
    ASSERT_NE(ListCommand(table, "LIST ALL TO BUFFER SORT BY NAME"), nullptr);
}

TEST_F(ListCommandTest, CountCommand)
{
    TABLEOBJECT *table = People();
    ASSERT_NE(table, nullptr);
    // Deleted records count only in the plain COUNT ALL. With a condition they are skipped: AGE >
    // 30 gives 3 for records 1, 4 and 6, and Bergen gives 1. A refused command also returns 0, so
    // the result alone does not tell it from a count without matches.
    const struct {
        const char *command;
        int64_t expected;
    } cases[] = {
        {"COUNT ALL", 7},  // the record count, deleted records included
        {"count all for AGE > 30", 3},
        {"COUNT NAME FOR AGE > 100", 0},
        {"COUNT NAME FOR CITY == 'Bergen'", 1},
        {"LIST ALL", 0},
        {"COUNT ALL TO BUFFER", 0},
        {"COUNT 'x' FOR AGE > 1", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(CountCommand(table, c.command), c.expected);
        EXPECT_EQ(table->result_list, nullptr);
    }
    // Messages are not cleared between the rows, so the one caused by "LIST ALL" can still be
    // found here.
    EXPECT_TRUE(Saw("CountCommand: Error: Missing Key Word 'Count'"));
}

} // namespace
