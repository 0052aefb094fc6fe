// SELECT ... INTO: the rows become a stored table with its systable row, read
// back by a later SELECT; the target name's refusals; no table at all for zero
// rows; INTO after GROUP BY, ORDER BY and DISTINCT keeps every input row.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "catalog/systable_rows.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "exec/result_access.h"
#include "select_fixture.h"
#include "store/open_table.h"
#include "store/table_object.h"
#include "store/table_restructure.h"

namespace {

class SelectIntoTest : public SampleTablesFixture {
protected:
    // Whether table/<name> has its file and whether it has a live systable row.
    bool HasFile(const std::string &name)
    {
        Enter(obj_);
        return QRV_FileExists(("table/" + name).c_str());
    }
    bool HasRow(const std::string &name)
    {
        Enter(obj_);
        char dropped = 0;
        return FindSysTableRow(obj_, ("table/" + name).c_str(), &dropped) > 0 && dropped != 'Y' && dropped != 'y';
    }
    // Result and work tables left anywhere under the home.
    std::vector<std::string> WorkFiles()
    {
        std::vector<std::string> found;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(home_.path()))
            if (entry.path().filename().string().rfind("qrv_", 0) == 0)
                found.push_back(entry.path().string());
        return found;
    }
};

TEST_F(SelectIntoTest, RowsBecomeATableThatLaterSelectsRead)
{
    EXPECT_EQ(Select("SELECT name, age FROM emp WHERE dno = 1 INTO young;"), (Rows{{"ann", "31"}, {"cy", "27"}}));
    EXPECT_TRUE(HasFile("young"));
    EXPECT_TRUE(HasRow("young"));
    EXPECT_EQ(Select("SELECT * FROM young;"), (Rows{{"ann", "31"}, {"cy", "27"}}));
    // The column names (aliases first) become the field names.
    EXPECT_EQ(Select("SELECT name n, age FROM emp WHERE age > 50 INTO TEMP old;"), (Rows{{"dora", "52"}}));
    EXPECT_EQ(Select("SELECT n FROM old WHERE age = 52;"), (Rows{{"dora"}}));
}

TEST_F(SelectIntoTest, ZeroRowsLeaveNeitherFileNorRow)
{
    EXPECT_EQ(Select("SELECT name FROM emp WHERE age > 100 INTO none;"), Rows{});
    EXPECT_FALSE(HasFile("none"));
    EXPECT_FALSE(HasRow("none"));
    EXPECT_EQ(Select("SELECT x FROM empty INTO none;"), Rows{});
    EXPECT_FALSE(HasFile("none"));
    EXPECT_FALSE(HasRow("none"));
    // The name stays free for a later INTO.
    Select("SELECT name FROM emp WHERE age < 30 INTO none;");
    EXPECT_EQ(Select("SELECT * FROM none;"), (Rows{{"cy"}}));
}

TEST_F(SelectIntoTest, SortedGroupedAndDistinctRowsAllArrive)
{
    struct Case {
        const char *into;
        const char *target;
        Rows rows;
    } cases[] = {
        {"SELECT name, age FROM emp ORDER BY age DESC INTO bysort;", "bysort",
         {{"dora", "52"}, {"bob", "45"}, {"ann", "31"}, {"cy", "27"}}},
        {"SELECT dno, COUNT(*) c FROM emp GROUP BY dno INTO bygroup;", "bygroup", {{"1", "2.000000000000"}, {"2", "1.000000000000"}, {"3", "1.000000000000"}}},
        {"SELECT DISTINCT dno FROM emp INTO bydistinct;", "bydistinct", {{"1"}, {"2"}, {"3"}}},
        {"SELECT DISTINCT dno FROM emp ORDER BY dno DESC INTO distsort;", "distsort", {{"3"}, {"2"}, {"1"}}},
    };
    for (const Case &c : cases) {
        Rows made = Select(c.into);
        EXPECT_EQ(made, c.rows) << c.into;
        EXPECT_EQ(Select(std::string("SELECT * FROM ") + c.target + ";"), c.rows) << c.into;
    }
}

// The statement tells its host that its rows went into a table; the work
// table of a sorted query still goes with the query.
TEST_F(SelectIntoTest, IntoSetsTheSelectedIntoMark)
{
    const std::pair<const char *, int> cases[] = {
        {"SELECT name FROM emp WHERE dno = 1 INTO marked;", 1},
        {"SELECT name, age FROM emp ORDER BY age INTO sortmarked;", 1},
        {"SELECT dno, COUNT(*) c FROM emp GROUP BY dno INTO groupmarked;", 1},
        // No rows make no table, and the empty result goes at once.
        {"SELECT name FROM emp WHERE age > 100 INTO nothing;", 0},
        {"SELECT name FROM emp;", 0},
        {"SELECT name FROM emp ORDER BY name;", 0},
    };
    for (const auto &[text, mark] : cases) {
        SCOPED_TRACE(text);
        ASSERT_EQ(Exec(text), kTypeSelect) << Status();
        EXPECT_EQ(IsSelectedIntoTable(obj_), mark);
        FreeQueryObject(obj_, &obj_->CurrentQuery);
        EXPECT_EQ(WorkFiles(), std::vector<std::string>{});
    }
    EXPECT_EQ(Select("SELECT * FROM sortmarked;"), (Rows{{"cy", "27"}, {"ann", "31"}, {"bob", "45"}, {"dora", "52"}}));
}

TEST_F(SelectIntoTest, TargetNamesAreRefused)
{
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"SELECT name FROM emp INTO dept;", "Table 'dept' already exists."},
        {"SELECT name FROM emp INTO systable;", "Table 'systable' already exists."},
        {"SELECT name FROM emp INTO '../escape';", "Table name '../escape' cannot name a file."},
        {"SELECT name FROM emp INTO 'a/b';", "Table name 'a/b' cannot name a file."},
        {"SELECT name FROM emp INTO 'c:x';", "Table name 'c:x' cannot name a file."},
        {"SELECT name FROM emp INTO ;", "Table name expected"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Failure(c.text), c.message) << c.text;
    // The refused target kept its own rows.
    EXPECT_EQ(Select("SELECT * FROM dept;"), (Rows{{"1", "sales"}, {"2", "stock"}}));
    EXPECT_FALSE(HasFile("escape"));
}

TEST_F(SelectIntoTest, ASecondIntoTheSameNameIsRefused)
{
    Select("SELECT name FROM emp INTO copy;");
    EXPECT_EQ(Failure("SELECT age FROM emp INTO copy;"), "Table 'copy' already exists.");
    EXPECT_EQ(Select("SELECT * FROM copy;"), (Rows{{"ann"}, {"bob"}, {"cy"}, {"dora"}}));
}

// A CREATE TABLE ... AS SELECT killed right after it made its file left an
// empty file with no catalog row: refused as "already exists", the name was
// lost, since no statement could open or delete that file. A file that
// opens as a table is still refused.
TEST_F(SelectIntoTest, AnEmptyFileLeftUnderTheNameIsMadeAnew)
{
    constexpr int kTypeCreateTable = 6;
    Enter(obj_);
    FILE *fp = CwdOpenFile("table/left", "wb");
    ASSERT_NE(fp, nullptr);
    std::fclose(fp);
    ASSERT_TRUE(HasFile("left"));
    EXPECT_EQ(Exec("CREATE TABLE left AS SELECT name FROM emp WHERE dno = 1;"), kTypeCreateTable) << Status();
    EXPECT_EQ(Select("SELECT name FROM left;"), (Rows{{"ann"}, {"cy"}}));
    EXPECT_TRUE(HasRow("left"));

    // A whole table file without a row (DELETE TABLE -force removes it).
    MakeTable("orphan", {{"X", 'n', 4, 0}}, {"   1"});
    ASSERT_TRUE(DeleteSysTableRow(obj_, "table/orphan"));
    EXPECT_EQ(Failure("SELECT name FROM emp INTO orphan;"), "Table 'orphan' already exists.");
}

// A process killed while CREATE TABLE ... AS SELECT copies its rows, or
// once they are all written, leaves no table under the name: the rows go
// into a file of another name, which becomes the table only when whole. (The
// table was made and registered first: a kill left a registered table of the
// rows copied so far.) Killed once the table has its name but no catalog
// row, the statement leaves a table no later one may take for a user's. The
// statement can be run again in every case.
TEST_F(SelectIntoTest, CreateTableAsSelectKilledBeforeItIsRegisteredLeavesTheNameFree)
{
    constexpr int kTypeCreateTable = 6;
    const Rows all = Select("SELECT name FROM emp;");
    ASSERT_GE(all.size(), 3u);
    const struct {
        const char *stage;
        const char *table;
        bool named;  // the file has the table's name already
    } cases[] = {{"into-copy", "part1", false}, {"into-written", "part2", false}, {"into-named", "part3", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stage);
        const std::string create = std::string("CREATE TABLE ") + c.table + " AS SELECT name FROM emp;";
        pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            setenv("CORVADB_CRASH_AT", c.stage, 1);
            Exec(create);
            _exit(3);  // the stage was never reached
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kCrashExitCode) << status;
        EXPECT_FALSE(HasRow(c.table));
        EXPECT_EQ(HasFile(c.table), c.named);

        EXPECT_EQ(Exec(create), kTypeCreateTable) << Status();
        EXPECT_EQ(Select(std::string("SELECT name FROM ") + c.table + ";"), all);
    }
    // A table that has a catalog row (a dropped one, which RECOVER TABLE
    // brings back) is kept even when a staging name is left on its file.
    Enter(obj_);
    ASSERT_EQ(CwdLinkFile("table/part1", "table/part1..new"), 0);
    ASSERT_NE(Exec("DROP TABLE part1;"), 0) << Status();
    EXPECT_EQ(Failure("SELECT name FROM emp INTO part1;"), "Table 'part1' already exists.");
}

// CREATE TABLE ... AS SELECT goes through the same writer as INTO.
TEST_F(SelectIntoTest, CreateTableAsSelectCopiesRowsWithItsNames)
{
    constexpr int kTypeCreateTable = 6;
    struct Case {
        const char *create;
        const char *status;
        const char *read;
        Rows rows;
    } cases[] = {
        {"CREATE TABLE t1 AS SELECT name, age FROM emp WHERE dno = 1;", "Table created with 2 Records.",
         "SELECT name, age FROM t1;", {{"ann", "31"}, {"cy", "27"}}},
        {"CREATE TABLE t2 (x, y) AS SELECT name, age FROM emp WHERE age > 50;", "Table created with 1 Records.",
         "SELECT x, y FROM t2;", {{"dora", "52"}}},
        {"CREATE TABLE t3 (x) AS SELECT name, dno FROM emp WHERE age > 50;", "Table created with 1 Records.",
         "SELECT x, dno FROM t3;", {{"dora", "3"}}},
        {"CREATE TABLE t4 AS (SELECT dname FROM dept WHERE dno = 2);", "Table created with 1 Records.",
         "SELECT dname FROM t4;", {{"stock"}}},
        {"CREATE TABLE t5 AS SELECT x FROM empty;", "Table created with 0 Records.", "SELECT * FROM t5;", {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Exec(c.create), kTypeCreateTable) << c.create << ": " << Status();
        EXPECT_EQ(Status(), c.status) << c.create;
        EXPECT_EQ(Select(c.read), c.rows) << c.create;
    }
    EXPECT_TRUE(HasFile("t5"));
    EXPECT_TRUE(HasRow("t5"));
}

TEST_F(SelectIntoTest, CreateTableAsSelectMakesPlainFieldsByColumnKind)
{
    MakeTable("kinds", {{"NAME", 'c', 8, 0}, {"BORN", 'd', 8, 0}, {"OK", 'l', 1, 0}, {"PAY", 'n', 7, 2}},
                       {"ann     20010203y  12.50"});
    constexpr int kTypeCreateTable = 6;
    ASSERT_EQ(Exec("CREATE TABLE k2 AS SELECT name, born, ok, pay, pay * 2 FROM kinds;"), kTypeCreateTable) << Status();
    Enter(obj_);
    TABLEOBJECT *t = OpenTable(obj_, "table/k2");
    ASSERT_NE(t, nullptr);
    struct Want {
        char type;
        int32_t width;
    } const wanted[] = {{'C', 8}, {'D', 8}, {'L', 1}, {'N', 7}, {'N', 32}};
    ASSERT_EQ(GetTableFieldCount(t), 5);
    for (int32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(GetTableFieldType(t, i), wanted[i].type);
        EXPECT_EQ(GetTableFieldLength(t, i), wanted[i].width);
        EXPECT_EQ(GetTableFieldDecimals(t, i), 0);
        EXPECT_NE(GetTableFieldNotNull(t, i), 'y');
    }
    CloseDf(t);
    EXPECT_EQ(Select("SELECT name, pay FROM k2;"), (Rows{{"ann", "12.50"}}));
}

TEST_F(SelectIntoTest, CreateTableAsSelectRefusalsLeaveNothing)
{
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"CREATE TABLE n1 AS (SELECT name FROM emp;", "Missing ')'."},
        {"CREATE TABLE n1 AS UPDATE emp;", "Missing Keyword: 'SELECT'."},
        {"CREATE TABLE n1 AS SELECT name FROM emp INTO n2;", "Statement INTO is not allowed in create table statement"},
        {"CREATE TABLE n1 AS SELECT nosuch FROM emp;", "Field 'nosuch' not found"},
        {"CREATE TABLE emp AS SELECT name FROM dept;", "Table 'emp' has not been dropped from the database"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Exec(c.text), 0) << c.text;
        EXPECT_EQ(Status(), c.message) << c.text;
    }
    EXPECT_FALSE(HasFile("n1"));
    EXPECT_FALSE(HasRow("n1"));
    EXPECT_FALSE(HasFile("n2"));
    EXPECT_FALSE(HasRow("n2"));
}

}  // namespace
