/*
 * Runs INDEX commands as text through IndexCommand on small tables and checks what comes back. For
 * an accepted command the tests look at the returned index, its header fields or the file it
 * leaves, and in one test compare that file with the one the fixture's direct Build makes. For a
 * refused command they expect a null result and particular captured messages. The message list is
 * shared by the commands of a test, so loops clear it before each command. Key orders on the
 * table's fields also outlive a command, which one test relies on and another clears away.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/index_command.h"
#include "index/index_file.h"
#include "index_fixture.h"
#include "sql/sysvar.h"

namespace {

class IndexCommandTest : public IndexTest {
protected:
    // CITY and NAME, records 3 and 5 deleted.
    TABLEOBJECT *People()
    {
        // The last argument marks deleted records by position: characters 3 and 5 are stars, and
        // record 6, beyond the end of the string, counts as not deleted. Records 1 and 6 hold the
        // same values, so a unique index meets a duplicate key, and record 5 has leading blanks in
        // its name.
        return MakeTable("people.dbf", {{"CITY", 'C', 8}, {"NAME", 'C', 10}, {"AGE", 'N', 3}},
                         {{"Oslo", "smith", " 40"},
                          {"Bergen", "jones", " 25"},
                          {"Oslo", "brown", " 33"},
                          {"Athens", "adams", " 51"},
                          {"Bergen", "  lee", " 19"},
                          {"Oslo", "smith", " 40"}},
                         "  * *");
    }
};

// The command builds byte for byte the file the direct build makes for the
// same keys, range, filter and uniqueness.
TEST_F(IndexCommandTest, BuildsTheSameFileAsTheDirectBuild)
{
    // The expected filter is 0 for BOTH, 1 when the command names none and 2 for DELETED. A last
    // of -1 makes Build use the table's record count, matching a command without FROM.
    const struct {
        const char *command;
        std::vector<std::string> fields;
        int filter;
        int unique;
        int64_t first;
        int64_t last;
    } cases[] = {
        {"Index on NAME to 'cmd.idx'", {"NAME"}, 1, 0, 1, -1},
        {"index on city+name to 'cmd.idx'", {"CITY", "NAME"}, 1, 0, 1, -1},
        {"Index unique on CITY+NAME to 'cmd.idx'", {"CITY", "NAME"}, 1, 1, 1, -1},
        {"Index on CITY+NAME to 'cmd.idx' unique", {"CITY", "NAME"}, 1, 1, 1, -1},
        {"INDEX BOTH ON NAME TO 'cmd.idx'", {"NAME"}, 0, 0, 1, -1},
        {"INDEX DELETED ON NAME TO 'cmd.idx'", {"NAME"}, 2, 0, 1, -1},
        {"INDEX FROM 2 TO 5 ON NAME TO 'cmd.idx'", {"NAME"}, 1, 0, 2, 5},
        {"INDEX UNIQUE FROM 2 TO 5 BOTH ON AGE TO 'cmd.idx'", {"AGE"}, 0, 1, 2, 5},
    };
    TABLEOBJECT *table = People();
    ASSERT_NE(table, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        CapturedMessages().clear();
        INDEXOBJECT *index = IndexCommand(table, c.command);
        ASSERT_NE(index, nullptr);
        EXPECT_EQ(index->table, table);
        EXPECT_EQ(IdxUnique(index->header), c.unique);
        EXPECT_EQ(IdxFilter(index->header), c.filter);
        ASSERT_TRUE(CloseIndex(table, &index));
        Build(table, c.fields, "direct.idx", c.filter, c.unique, c.first, c.last);
        std::string made = Bytes("cmd.idx");
        // The header alone takes 16384 bytes, so a longer file has something behind it. Without
        // this check two files that both came out empty would compare as equal.
        ASSERT_GT(made.size(), 16384u);
        // Layout blanks the change count and the kept-current fields, which can differ between two
        // builds of the same keys.
        EXPECT_EQ(Layout(made), Layout(Bytes("direct.idx")));
    }
}

TEST_F(IndexCommandTest, RangeAndFileNameFromSystemVariables)
{
    TABLEOBJECT *table = People();
    ASSERT_NE(table, nullptr);
    double from = 2, to = 4;
    const char *file = "var.idx";
    ASSERT_NE(MakeVar(obj, "LO", "double", &from), nullptr);
    ASSERT_NE(MakeVar(obj, "HI", "double", &to), nullptr);
    ASSERT_NE(MakeVar(obj, "FILE", "string", const_cast<char *>(file)), nullptr);
    // Unquoted names are looked up as variables in both places: LO and HI give the range 2 to 4,
    // and FILE gives the file name that a quoted text would otherwise give.
    INDEXOBJECT *index = IndexCommand(table, "INDEX FROM LO TO HI ON NAME TO FILE");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(IdxRangeFirst(index->header), 2);
    EXPECT_EQ(IdxRangeLast(index->header), 4);
    EXPECT_EQ(IdxKeyCount(index->header), 2);  // 2 and 4; 3 is deleted
    ASSERT_TRUE(CloseIndex(table, &index));
    EXPECT_TRUE(home.exists("var.idx"));
}

TEST_F(IndexCommandTest, RefusalsReportTheirMessages)
{
    // One variable of each type, so that each can stand where the other type is needed: NUM as the
    // file name and TXT as a range bound.
    double number = 3;
    const char *text = "x.idx";
    ASSERT_NE(MakeVar(obj, "NUM", "double", &number), nullptr);
    ASSERT_NE(MakeVar(obj, "TXT", "string", const_cast<char *>(text)), nullptr);
    // A null message means that only the general parsing report is checked. The column in an
    // unexpected symbol report is that of the symbol's last character, counted from 1: in the
    // first such command ALL fills columns 22 to 24, and with UNIQUE before it columns 29 to 31.
    const struct {
        const char *command;
        const char *title;
        const char *message;
    } cases[] = {
        {"LIST ON NAME TO 'a'", "QUORVANE DBMS", "ParseIndex: Error: Missing Key Word 'INDEX'"},
        {"INDEX NAME TO 'a'", "QUORVANE DBMS", "ParseIndex: Error: Missing Key Word 'ON'"},
        {"INDEX ON 'x' TO 'a'", "QUORVANE DBMS", "ParseIndex: Error: Missing Field name"},
        {"INDEX ON NAME+ TO 'a'", "QUORVANE DBMS", "ParseIndex: Error: Missing Field name"},
        {"INDEX ON NOPE TO 'a'", " ", "ParseIndex: Error: Field Not Found: NOPE"},
        {"INDEX ON NAME 'a'", "QUORVANE DBMS", "ParseIndex: Error: Missing Key Word 'TO'"},
        {"INDEX ON NAME TO", "QUORVANE DBMS", "ParseIndex: Error: Missing Index file name"},
        {"INDEX ON NAME TO 5", "QUORVANE DBMS", "ParseIndex: Error: Missing Index file name"},
        {"INDEX ON NAME TO MISSING", "QUORVANE DBMS", "ParseIndex: Error: Variable not found MISSING"},
        {"INDEX ON NAME TO NUM", "QUORVANE DBMS", "ParseIndex: Error: Incompatible data type: NUM"},
        {"INDEX FROM 1 5 ON NAME TO 'a'", "QUORVANE DBMS", "ParseIndex: Error: Missing Key Word 'TO'"},
        {"INDEX FROM NOVAR TO 5 ON NAME TO 'a'", "QUORVANE DBMS", "ParseIndex: Error: Identifier not found: NOVAR"},
        {"INDEX FROM TXT TO 5 ON NAME TO 'a'", "QUORVANE DBMS", "ParseIndex: Error: Illegal use of Identifier: TXT"},
        {"INDEX ON NAME TO 'a' ALL", "QUORVANE DBMS", "Unexpected symbol: 'ALL' around column '24'"},
        {"INDEX ON NAME TO 'a' UNIQUE ALL", "QUORVANE DBMS", "Unexpected symbol: 'ALL' around column '31'"},
        {"INDEX ON NAME TO 'a' FOR AGE +", nullptr, nullptr},
    };
    TABLEOBJECT *table = People();
    ASSERT_NE(table, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        CapturedMessages().clear();
        EXPECT_EQ(IndexCommand(table, c.command), nullptr);
        if (c.message != nullptr) {
            EXPECT_TRUE(SawTitled(c.title, c.message)) << testing::PrintToString(CapturedMessages());
        }
        // This general report is expected for each refusal, in addition to the specific one.
        EXPECT_TRUE(SawTitled("QUORVANE DBMS", "IndexCommand: Error parsing index command"));
        EXPECT_FALSE(home.exists("a"));
        // A refused command can leave key orders set on the fields, so they are cleared to keep
        // one case from influencing the next.
        UnselectAllKeyFields(table->fields);
    }
}

TEST_F(IndexCommandTest, KeyOrdersLeftByAFailedParseDoNotJoinTheNextKey)
{
    TABLEOBJECT *table = People();
    ASSERT_NE(table, nullptr);
    // CITY is taken as a key field before the parse fails on the missing name after the plus sign,
    // so its key order stays behind.
    EXPECT_EQ(IndexCommand(table, "INDEX ON CITY+ TO 'a'"), nullptr);
    EXPECT_GT(MaxKeyOrder(table->fields), 0);  // left set, as the command leaves them
    INDEXOBJECT *index = IndexCommand(table, "INDEX ON NAME TO 'b.idx'");
    ASSERT_NE(index, nullptr);
    // A leftover CITY would make this count 2.
    EXPECT_EQ(IdxKeyFieldCount(index->header), 1);
    ASSERT_TRUE(CloseIndex(table, &index));
}

TEST_F(IndexCommandTest, ConditionTypeErrorsAndKeyLimits)
{
    TABLEOBJECT *table = MakeTable("wide.dbf", {{"NAME", 'C', 10}, {"AGE", 'N', 3}, {"MEMO", 'M', 10}},
                                   {{"a", "  1", ""}, {"b", "  2", ""}});
    ASSERT_NE(table, nullptr);
    // An arithmetic type error: refused before anything is built.
    EXPECT_EQ(IndexCommand(table, "INDEX ON NAME TO 'f.idx' FOR NAME * 2 > 1"), nullptr);
    // NAME is a text field, so multiplying it is the type error. The missing file checked next
    // shows that the refusal came before the index file was created.
    EXPECT_TRUE(Saw("Index Command Syntax Error"));
    EXPECT_FALSE(home.exists("f.idx"));
    // A key field type that cannot be indexed.
    CapturedMessages().clear();
    EXPECT_EQ(IndexCommand(table, "INDEX ON MEMO TO 'm.idx'"), nullptr);
    EXPECT_TRUE(SawTitled("MEMO", "Index can't be generated for this field type."));
}

TEST_F(IndexCommandTest, ConditionIsStoredInTheHeader)
{
    TABLEOBJECT *table = People();
    ASSERT_NE(table, nullptr);
    INDEXOBJECT *index = IndexCommand(table, "INDEX ON NAME TO 'old.idx' FOR AGE > 30");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(IdxForFlag(index->header), 1);
    // The condition text begins at offset 12385 of the header and is read up to its NUL. Only the
    // field name is searched for, so the test does not depend on how the rest of the condition is
    // written.
    EXPECT_NE(std::string(reinterpret_cast<const char *>(index->header) + 12385).find("AGE"), std::string::npos);
    ASSERT_TRUE(CloseIndex(table, &index));
}

TEST_F(IndexCommandTest, ChangedTableStructureIsRefused)
{
    TABLEOBJECT *table = People();
    ASSERT_NE(table, nullptr);
    // Another writer rebuilt the file with longer records.
    TableSpec spec;
    spec.fields = {{"CITY", 'C', 9}, {"NAME", 'C', 10}, {"AGE", 'N', 3}};
    spec.records.push_back(Image(spec, ' ', {"x", "y", "1"}));
    // The table object is still open with the old field layout, while the file under it now has
    // CITY one byte wider. The command has to notice the difference before it reads records at the
    // old length.
    home.write("people.dbf", BuildTableFile(spec));
    EXPECT_EQ(IndexCommand(table, "INDEX ON NAME TO 'n.idx'"), nullptr);
    EXPECT_TRUE(Saw("IndexCommand: Table structure has been changed.\nClose the table and reopen it."));
}

} // namespace
