// SELECT ... INTO: the rows become a stored table with its systable row, read
// back by a later SELECT; the target name's refusals; no table at all for zero
// rows; INTO after GROUP BY, ORDER BY and DISTINCT keeps every input row.
#include <gtest/gtest.h>

#include <string>

#include "core/platform/files.h"
#include "select_fixture.h"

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

}  // namespace
