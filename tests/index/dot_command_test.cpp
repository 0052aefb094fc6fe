/*
 * Runs single command lines against a small employee table and checks their return value, their
 * messages and the state they leave in the session object. USE opens a table into obj->dot_table,
 * and the later commands work on that table and its current record. Aggregates and counts leave
 * their results in fields of the same object, so a test can read them after the call. CLOSE and
 * DELETE TABLE end with no table open, after which table commands fail until the next USE.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/statement.h"
#include "index/dot_command.h"
#include "index_fixture.h"
#include "store/record_read.h"

namespace {

class DotCommandTest : public IndexTest {
protected:
    // EMP: NAME C10, CITY C8, SALARY N6, AGE N3.
    void MakeEmp(const std::string &deleted = "")
    {
        TABLEOBJECT *t = MakeTable("emp.dbf", {{"NAME", 'C', 10}, {"CITY", 'C', 8}, {"SALARY", 'N', 6}, {"AGE", 'N', 3}},
                                   {{"Ann", "Oslo", "5", "25"}, {"Bob", "Paris", "3", "40"}, {"Cy", "Lima", "8", "35"}},
                                   deleted);
        ASSERT_NE(t, nullptr);
        CloseDf(t);
        // t is closed by now, so the fixture's table list is emptied before USE opens the file
        // again as obj->dot_table.
        tables.clear();
        ASSERT_EQ(Run("USE 'emp.dbf'"), 1);
    }
    int Run(const std::string &line) { return DotCommandInterpreter(obj, line.c_str()); }
    std::string Field(const char *name)
    {
        char *v = GetCurrentRecordField(obj->dot_table, name);
        std::string s = v ? v : "";
        // Drops the trailing blanks of the fixed-width value. For a value of blanks only,
        // find_last_not_of gives npos, and npos + 1 wraps to 0, which yields an empty string.
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
};

TEST_F(DotCommandTest, UnknownWordsAndMissingTable)
{
    EXPECT_EQ(Run("FROB 1"), 0);
    EXPECT_TRUE(Saw("Invalid command: FROB"));
    EXPECT_EQ(Run("NEXT 2"), 0);
    EXPECT_TRUE(Saw("Invalid command: NEXT"));
    // Cleared so that the check for no messages below sees only LIST and TOP, which fail silently
    // when no table is open.
    CapturedMessages().clear();
    EXPECT_EQ(Run("LIST ALL FOR AGE > 30"), 0);
    EXPECT_EQ(Run("TOP"), 0);
    EXPECT_TRUE(CapturedMessages().empty());
    EXPECT_EQ(Run("USE 'missing.dbf'"), 0);
    EXPECT_TRUE(Saw("Can't use: missing.dbf"));
    EXPECT_EQ(Run("USE '../emp.dbf'"), 0);
    EXPECT_TRUE(Saw("Can't use: ../emp.dbf"));
}

TEST_F(DotCommandTest, Navigation)
{
    MakeEmp();
    EXPECT_EQ(Run("GOTO 2"), 1);
    EXPECT_EQ(Field("NAME"), "Bob");
    EXPECT_EQ(Run("BOT"), 1);
    EXPECT_EQ(Field("NAME"), "Cy");
    EXPECT_EQ(Run("TOP"), 1);
    EXPECT_EQ(Field("NAME"), "Ann");
    // Moves relative to the current record: TOP has just set record 1, so skipping 2 lands on
    // record 3.
    EXPECT_EQ(Run("SKIP 2"), 1);
    EXPECT_EQ(Field("NAME"), "Cy");
    EXPECT_EQ(Run("GOTO abc"), 0);
    EXPECT_TRUE(Saw("Invalid command: abc"));
    EXPECT_EQ(Run("GOTO 999999"), 0);
    EXPECT_TRUE(Saw("Can't go to: 999999"));
    EXPECT_EQ(Run("SKIP x"), 0);
}

TEST_F(DotCommandTest, Aggregates)
{
    MakeEmp();
    // Each command has its own result field in the session, reached here by a member pointer.
    // Salaries are 5, 3 and 8: the sum is 16, and AGE > 30 leaves 3 and 8 with an average of 5.5.
    // In the last row no record matches, so the command answers 0 and the 16 left by the first row
    // is replaced by 0.
    struct Case {
        const char *line;
        int result;
        double VELQUOR_OBJECT::*slot;
        double value;
    } cases[] = {
        {"SUM SALARY", 1, &VELQUOR_OBJECT::dot_sum, 16},
        {"AVG SALARY FOR AGE > 30", 1, &VELQUOR_OBJECT::dot_average, 5.5},
        {"MIN SALARY", 1, &VELQUOR_OBJECT::dot_minimum, 3},
        {"MIN SALARY FOR AGE > 0", 1, &VELQUOR_OBJECT::dot_minimum, 3},
        {"MAX SALARY", 1, &VELQUOR_OBJECT::dot_maximum, 8},
        {"SUM SALARY FOR AGE > 200", 0, &VELQUOR_OBJECT::dot_sum, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Run(c.line), c.result) << c.line;
        EXPECT_DOUBLE_EQ(obj->*c.slot, c.value) << c.line;
    }
    EXPECT_TRUE(SawTitled("QUORVANE DBMS", "Sum= 16.000000"));
    EXPECT_EQ(Run("SUM NOPE"), 0);
    EXPECT_TRUE(Saw("Field 'NOPE' not found in the table."));
    EXPECT_EQ(Run("SUM CITY"), 0);
    EXPECT_TRUE(Saw("Field 'CITY' is not a numeric field."));
}

TEST_F(DotCommandTest, AggregatesOverDeletedRecords)
{
    // One mark for each of the three records, so all of them start out deleted.
    MakeEmp("***");
    // A leftover value that SUM has to overwrite. With no FOR, summing nothing still succeeds with
    // 0, whereas AVG has nothing to divide by and answers 0 as a failure.
    obj->dot_sum = 7;
    EXPECT_EQ(Run("SUM SALARY"), 1);
    EXPECT_DOUBLE_EQ(obj->dot_sum, 0);
    EXPECT_EQ(Run("AVG SALARY"), 0);
}

TEST_F(DotCommandTest, DeleteAndUndelete)
{
    MakeEmp();
    // Matches Bob (40) and Cy (35). ReadRecordFullBuffer answers null for a deleted record, which
    // is how the checks below tell the states apart.
    EXPECT_EQ(Run("DELETE ALL FOR AGE > 30"), 1);
    EXPECT_EQ(ReadRecordFullBuffer(obj->dot_table, 1) != nullptr, true);
    EXPECT_EQ(ReadRecordFullBuffer(obj->dot_table, 2), nullptr);
    EXPECT_EQ(ReadRecordFullBuffer(obj->dot_table, 3), nullptr);
    // Recalling by condition must reach the deleted records.
    EXPECT_EQ(Run("UNDELETE ALL FOR AGE > 36"), 1);
    EXPECT_NE(ReadRecordFullBuffer(obj->dot_table, 2), nullptr);
    EXPECT_EQ(ReadRecordFullBuffer(obj->dot_table, 3), nullptr);
    EXPECT_EQ(Run("UNDELETE ALL"), 1);
    EXPECT_NE(ReadRecordFullBuffer(obj->dot_table, 3), nullptr);
    EXPECT_EQ(Run("GOTO 1"), 1);
    // Without ALL only the current record is deleted, hence the GOTO before it.
    EXPECT_EQ(Run("DELETE"), 1);
    EXPECT_EQ(ReadRecordFullBuffer(obj->dot_table, 1), nullptr);
    EXPECT_EQ(Run("DELETE ALL FOR AGE >"), 0);
}

TEST_F(DotCommandTest, ReplaceRemoveAndCount)
{
    MakeEmp();
    EXPECT_EQ(Run("REPLACE CITY WITH 'Rome' ALL"), 1);
    EXPECT_EQ(Run("GOTO 3"), 1);
    EXPECT_EQ(Field("CITY"), "Rome");
    // Only Ann, aged 25, matches, so record 2 must keep the Rome of the first REPLACE.
    EXPECT_EQ(Run("REPLACE CITY WITH 'Pisa' ALL FOR AGE < 30"), 1);
    EXPECT_EQ(Run("GOTO 1"), 1);
    EXPECT_EQ(Field("CITY"), "Pisa");
    EXPECT_EQ(Run("GOTO 2"), 1);
    EXPECT_EQ(Field("CITY"), "Rome");
    EXPECT_EQ(Run("REPLACE ZIP WITH 'x'"), 0);
    EXPECT_TRUE(Saw("Field 'ZIP' not found in the table."));
    EXPECT_EQ(Run("REPLACE CITY 'x'"), 0);

    EXPECT_EQ(Run("COUNT ALL FOR AGE > 30"), 1);
    EXPECT_EQ(obj->dot_count, 2);
    EXPECT_EQ(ReportCount(obj, "COUNT ALL FOR AGE > 30"), 1);
    EXPECT_TRUE(Saw("2 records found."));
    // Counting by index needs an open one, and none has been made for this table.
    EXPECT_EQ(ReportCount(obj, "COUNT INDEX"), 0);
    EXPECT_TRUE(Saw("No index found"));

    EXPECT_EQ(Run("REMOVE CITY, AGE"), 1);
    EXPECT_EQ(findfield(obj->dot_table->records, "CITY"), nullptr);
    EXPECT_NE(findfield(obj->dot_table->records, "SALARY"), nullptr);
    // REMOVE has left NAME and SALARY, so two values fill the record. The trailing comma in the
    // next line promises a value that does not come.
    EXPECT_EQ(Run("INSERT 'a', 'b'"), 1);
    EXPECT_EQ(Run("INSERT 'a',"), 0);
}

TEST_F(DotCommandTest, IndexSetAndClose)
{
    MakeEmp();
    EXPECT_EQ(Run("INDEX ON NAME TO 'emp_name.ndx'"), 1);
    EXPECT_NE(obj->dot_index, nullptr);
    EXPECT_EQ(ReportCount(obj, "COUNT INDEX"), 1);
    EXPECT_TRUE(Saw("3 records found."));
    EXPECT_EQ(Run("REINDEX"), 1);
    EXPECT_EQ(Run("RESET"), 1);
    EXPECT_EQ(Run("SET ERROR OFF"), 1);
    // SET ERROR is kept in the instance and not in the session's object, as is the date mode
    // below.
    EXPECT_EQ(inst->storage_messages, 0);
    EXPECT_EQ(Run("SET ERROR ON"), 1);
    EXPECT_EQ(inst->storage_messages, 1);
    EXPECT_EQ(Run("SET ERROR maybe"), 0);
    EXPECT_EQ(Run("SET DATE us"), 1);
    EXPECT_EQ(inst->date_mode, 1);
    EXPECT_EQ(Run("SET DATE english"), 1);
    EXPECT_EQ(inst->date_mode, 4);
    EXPECT_EQ(Run("SET DRIVE TO 1 :"), 0);
    EXPECT_TRUE(Saw("Invalid command: 1"));
    EXPECT_EQ(Run("SET DRIVE TO d"), 0);
    EXPECT_TRUE(Saw("Missing ':' "));
    EXPECT_EQ(Run("SET INDEX TO 'nothere.ndx'"), 0);
    EXPECT_TRUE(Saw("Can't find index: nothere.ndx"));
    EXPECT_EQ(Run("SORT NAME"), 0);

    // Closes the index together with the table, so TOP then fails as it does before a first USE.
    EXPECT_EQ(Run("CLOSE"), 1);
    EXPECT_EQ(obj->dot_table, nullptr);
    EXPECT_EQ(obj->dot_index, nullptr);
    EXPECT_EQ(Run("TOP"), 0);
    EXPECT_EQ(Run("USE 'emp.dbf'"), 1);
    EXPECT_EQ(Run("DELETE TABLE"), 1);
    EXPECT_FALSE(home.exists("emp.dbf"));
    EXPECT_EQ(obj->dot_table, nullptr);
}

} // namespace
