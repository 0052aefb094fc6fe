#include <gtest/gtest.h>

#include <string>

#include "rewrite_fixture.h"

namespace {

constexpr int32_t kTypeAlter = 9;
constexpr int32_t kTypeInclude = 23;
constexpr int32_t kTypePack = 24;

const char kRows[] = "1,a,3|2,b,2|3,a,3|4,c,1|5,b,7|6,d,2";
const char kFields[] = "ID:N:20.0 N:C:5.0 Q:N:3.0 ";
const char kIndexes[] = "t_ID:n nq:n qq:n ";

using AlterTest = RewriteTest;

struct ActionCase {
    const char *statement;
    const char *fields;
    const char *rows;
    const char *indexes;
};

class AlterActionTest : public RewriteTest, public testing::WithParamInterface<ActionCase> {};

// Each action on a table with records: the values stay with their fields,
// every index still live walks the records as a fresh build does, and an
// index whose key field is gone is marked dropped.
TEST_P(AlterActionTest, KeepsValuesAndIndexesFollow)
{
    const ActionCase &c = GetParam();
    EXPECT_EQ(Run(c.statement), kTypeAlter) << Status();
    EXPECT_EQ(Status(), "Table alter successful.");
    EXPECT_EQ(Fields(), c.fields);
    EXPECT_EQ(Rows(), c.rows);
    EXPECT_EQ(IndexRows(), c.indexes);
    EXPECT_EQ(IndexProblems(), "");
    EXPECT_FALSE(Exists("index/.t.rebuild"));
}

INSTANTIATE_TEST_SUITE_P(
    Actions, AlterActionTest,
    testing::Values(
        ActionCase{"alter table t add (a char(10), b number(8,2) not null);",
                   "ID:N:20.0 N:C:5.0 Q:N:3.0 A:C:10.0 B:N:8.2 ", "1,a,3,,|2,b,2,,|3,a,3,,|4,c,1,,|5,b,7,,|6,d,2,,",
                   kIndexes},
        ActionCase{"alter table t add (key (x), c date);", "ID:N:20.0 N:C:5.0 Q:N:3.0 C:D:8.0 ",
                   "1,a,3,|2,b,2,|3,a,3,|4,c,1,|5,b,7,|6,d,2,", kIndexes},
        ActionCase{"alter table t add (a double, b double);", "ID:N:20.0 N:C:5.0 Q:N:3.0 A:N:40.16 B:N:37.16 ",
                   "1,a,3,,|2,b,2,,|3,a,3,,|4,c,1,,|5,b,7,,|6,d,2,,", kIndexes},
        ActionCase{"alter table t modify (n char(8), q int(6));", "ID:N:20.0 N:C:8.0 Q:N:6.0 ", kRows, kIndexes},
        ActionCase{"alter table t drop (q);", "ID:N:20.0 N:C:5.0 ", "1,a|2,b|3,a|4,c|5,b|6,d", "t_ID:n nq:Y qq:Y "},
        ActionCase{"alter table t rename (n = m);", "ID:N:20.0 M:C:5.0 Q:N:3.0 ", kRows, "t_ID:n nq:Y qq:n "},
        ActionCase{"alter table t rename (n = x, x = y);", "ID:N:20.0 Y:C:5.0 Q:N:3.0 ", kRows,
                   "t_ID:n nq:Y qq:n "},
        // The primary key's index is named after its field: it follows the
        // field to its new name.
        ActionCase{"alter table t rename (id = ident);", "IDENT:N:20.0 N:C:5.0 Q:N:3.0 ", kRows,
                   "nq:n qq:n t_IDENT:n "}));

// A primary key is checked through its index alone. ALTER TABLE makes a
// field a new primary key only on a table without records (the values its
// records hold were never checked), and then builds the key's index, so the
// key is checked from the first row on.
TEST_F(AlterTest, ANewPrimaryKeyIsTakenOnlyWithoutRecordsAndIsChecked)
{
    for (const char *text : {"alter table t add (z long primary key);", "alter table t modify (n char(6) primary key);"}) {
        EXPECT_EQ(Run(text), 0) << text;
        EXPECT_EQ(Status().rfind("Field '", 0), 0u) << Status();
        EXPECT_NE(Status().find("can be made a primary key only while the table has no records."), std::string::npos);
        EXPECT_EQ(Fields(), kFields) << text;
        EXPECT_EQ(IndexRows(), kIndexes) << text;
    }
    ASSERT_NE(Run("create table e (c char(3));"), 0) << Status();
    ASSERT_EQ(Run("alter table e add (id long primary key);"), kTypeAlter) << Status();
    ASSERT_NE(Run("insert into e values ('a', 1);"), 0) << Status();
    EXPECT_EQ(Run("insert into e values ('b', 1);"), 0);
    EXPECT_EQ(Status(), "Primary key value:'1' already exist in the table");
    EXPECT_TRUE(Exists("index/e_ID"));
}

// A renamed primary key goes on refusing a key already there, and its rows
// are found by the key under the new name.
TEST_F(AlterTest, ARenamedPrimaryKeyStillRefusesDuplicates)
{
    ASSERT_EQ(Run("alter table t rename (id = ident);"), kTypeAlter) << Status();
    EXPECT_EQ(Run("insert into t values (3, 'z', 1);"), 0);
    EXPECT_EQ(Status(), "Primary key value:'3' already exist in the table");
    EXPECT_NE(Run("insert into t values (7, 'z', 1);"), 0) << Status();
    EXPECT_EQ(Run("update t set ident = 2 where ident = 7;"), 0);
    EXPECT_EQ(Status(), "Primary key value:'2' already exist in the table");
    EXPECT_FALSE(Exists("index/t_ID"));
    ASSERT_NE(Run("commit;"), 0) << Status();
    ASSERT_EQ(Run("alter table t rename (ident = id);"), kTypeAlter) << Status();
    EXPECT_EQ(Run("insert into t values (7, 'y', 1);"), 0);
    EXPECT_EQ(Status(), "Primary key value:'7' already exist in the table");
    EXPECT_EQ(IndexProblems(), "");
}

// Every refusal reports its message and leaves the table, its records and
// its indexes as they were.
TEST_F(AlterTest, RefusalsChangeNothing)
{
    struct Case {
        const char *statement;
        const char *status;
    };
    const Case cases[] = {
        {"alter table t add (n char(3));", "Duplicate field declaration: 'N'"},
        {"alter table t add (a char(3), n char(3));", "Duplicate field declaration: 'N'"},
        {"alter table t add (z char(10.5));", "Array size must be whole number: 10.5"},
        {"alter table t add (z char(300));", "Can't add field: Z"},
        {"alter table t add (z blob);", "Can't add field: Z"},
        {"alter table t add (z binary(4));", "Can't add field: Z"},
        {"alter table t add (z);", "Missing field type."},
        {"alter table t add (key x, c date);", "Missing ( after 'key'."},
        {"alter table t add (z char(3) z2 char(3));", "Missing ')'."},
        {"alter table t add (z wide);", "Invalid syntax."},
        {"alter table t modify (n number(3));", "Invalid syntax."},
        {"alter table t modify (n char(300));", "Can't modify field: N"},
        {"alter table t modify (zz char(3));", "Field 'ZZ' not found"},
        {"alter table t drop (id, n, q);", "Table must have at least one field"},
        {"alter table t drop (zz);", "Field 'ZZ' not found"},
        {"alter table t rename (n x);", "Missing '='."},
        {"alter table t rename (x = y);", "Field 'X' not found"},
        {"alter table t rename (n = 'x');", "Missing field's new name."},
        {"alter table t grow (z char(3));", "Missing Keywords :'ADD' or 'DROP' or 'MODIFY'or 'RENAME'."},
        {"alter table t add z char(3);", "Missing '('."},
        {"alter table t add ('z' char(3));", "Missing field name."},
        {"alter table t drop (q) now;", "Unexpected symbol: 'now' around column '26'"},
        {"alter table nosuch add (z char(3));", "Table 'nosuch' not found!!!"},
        {"alter table '../t' add (z char(3));", "Table '../t' not found!!!"},
        {"alter table systable add (z char(3));", "Name 'systable' is used by the system. Select another name."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statement);
        EXPECT_EQ(Run(c.statement), 0);
        EXPECT_EQ(Status(), c.status);
        EXPECT_EQ(Fields(), kFields);
        EXPECT_EQ(Rows(), kRows);
        EXPECT_EQ(IndexRows(), kIndexes);
    }
    EXPECT_EQ(IndexProblems(), "");
}

// A MODIFY that changes only attributes succeeds without writing the file.
TEST_F(AlterTest, AttributeOnlyModifyWritesNothing)
{
    struct stat before;
    ASSERT_EQ(::stat((home_.path() + "/" + Db("table/t")).c_str(), &before), 0);
    EXPECT_EQ(Run("alter table t modify (n char(5) not null);"), kTypeAlter) << Status();
    struct stat after;
    ASSERT_EQ(::stat((home_.path() + "/" + Db("table/t")).c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_FALSE(Exists("table/t.bak"));
    EXPECT_EQ(Fields(), kFields);
}

// A user without the table's alter right is refused; so is one whose rights
// table withdraws ALTER TABLE.
TEST_F(AlterTest, AlterNeedsTheAlterRight)
{
    ASSERT_NE(Run("add user olga,olgapw12,o;"), 0) << Status();
    // The rights table decides, not the table's group flags.
    ASSERT_NE(Run("revoke alter t from olga;"), 0) << Status();
    ASSERT_NE(Run("revoke pack table from olga;"), 0) << Status();
    ASSERT_NE(Run("login olga,olgapw12;"), 0) << Status();
    EXPECT_EQ(Run("alter table t add (z char(3));"), 0);
    EXPECT_EQ(Status(), "Alter table permision denied");
    EXPECT_EQ(Run("pack table t;"), 0);
    EXPECT_EQ(Status(), "Pack table permision denied");
    EXPECT_EQ(Fields(), kFields);
    // System tables are not shown to an ordinary user.
    EXPECT_EQ(Run("alter table qvgindex add (z char(3));"), 0);
    EXPECT_EQ(Status(), "Table 'qvgindex' has no entry in systable");
}

// Another user's table lock stops ALTER TABLE before anything is read.
TEST_F(AlterTest, AnotherUsersTableLockRefuses)
{
    ASSERT_NE(Run("add user olga,olgapw12,o;"), 0) << Status();
    ASSERT_NE(Run("lock table t tablelock;"), 0) << Status();
    ASSERT_NE(Run("login olga,olgapw12;"), 0) << Status();
    EXPECT_EQ(Run("alter table t add (z char(3));"), 0);
    EXPECT_EQ(Status(), "Table is locked.");
    ASSERT_NE(Run("login quorvane,tolvibe;"), 0) << Status();
    EXPECT_EQ(Run("alter table t add (z char(3));"), kTypeAlter) << Status();
}

using PackTest = RewriteTest;

TEST_F(PackTest, PackAfterDeletesKeepsLiveRecordsAndIndexesFindThem)
{
    DeleteRecords({2, 5});
    EXPECT_EQ(Run("pack table t;"), kTypePack) << Status();
    EXPECT_EQ(Status(), "Pack command successful.");
    EXPECT_EQ(Rows(), "1,a,3|3,a,3|4,c,1|6,d,2");
    TABLEOBJECT *t = OpenTable(obj(), "table/t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->RecordCount(), 4);
    CloseDf(t);
    EXPECT_EQ(IndexRows(), kIndexes);
    EXPECT_EQ(IndexProblems(), "");
    EXPECT_FALSE(Exists("index/.t.rebuild"));
}

// A dropped index still on disk follows the pack, so recovering it gives an
// index in step with the table.
TEST_F(PackTest, ADroppedIndexFollowsThePackAndRecoversInStep)
{
    ASSERT_NE(Run("drop index qq;"), 0) << Status();
    DeleteRecords({1, 4});
    ASSERT_EQ(Run("pack table t;"), kTypePack) << Status();
    ASSERT_NE(Run("recover index qq;"), 0) << Status();
    EXPECT_EQ(IndexRows(), "t_ID:n nq:n qq:N ");
    EXPECT_EQ(IndexProblems(), "");
    EXPECT_EQ(Keys("index/qq"), 4);
}

TEST_F(PackTest, RefusalsAndUnbuiltFormsFail)
{
    struct Case {
        const char *statement;
        const char *status;
    };
    const Case cases[] = {
        {"pack table nosuch;", "Table 'nosuch' not found!!!"},
        {"pack table '../t';", "Table 't' not found!!!"},
        {"pack table t now;", "Unexpected symbol: 'now' around column '16'"},
        {"pack tables t;", "Keyword 'TABLE' or 'DATABASE' or 'DBLIST'  expected."},
        {"pack database all;", "Not implemented in this version"},
        {"pack database other;", "Not implemented in this version"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statement);
        EXPECT_EQ(Run(c.statement), 0);
        EXPECT_EQ(Status(), c.status);
    }
    EXPECT_EQ(Run("pack dblist;"), kTypePack) << Status();
    EXPECT_EQ(Rows(), kRows);
}

TEST_F(PackTest, IncludeRegistersATableFileOnce)
{
    ASSERT_EQ(Run("include table u;"), 0);
    EXPECT_EQ(Status(), "Table 'u' not found!!!");
    ASSERT_EQ(Run("include table t;"), 0);
    EXPECT_EQ(Status(), "Table already exist in this database!!");
    // A table file put into the table directory by hand.
    TABLEOBJECT *t = OpenTable(obj(), "table/t");
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(CopyTableFile(t, "table/u"));
    CloseDf(t);
    EXPECT_EQ(Run("include table u;"), kTypeInclude) << Status();
    EXPECT_EQ(Status(), "Table included succesfully.");
    EXPECT_EQ(Run("include table u;"), 0);
    EXPECT_EQ(Status(), "Table already exist in this database!!");
    EXPECT_EQ(Run("include tables u;"), 0);
    EXPECT_EQ(Status(), "Keyword 'TABLE or DATABASE ' expected.");
}

}  // namespace
