// A changed table's file is left open for the next statement on it: that
// never hides what happened to the table in between. Rows another process
// appended keep their slots and roll back with the user's transaction, a
// table packed, altered or dropped and made again (here or elsewhere) is
// written as the file its name names now, and a child process never disturbs
// the files its parent left open.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "select_fixture.h"

namespace {

constexpr int32_t kTypeInsert = 10;
constexpr int32_t kTypeCommit = 21;
constexpr int32_t kTypeRollback = 22;
constexpr int32_t kTypePack = 24;
constexpr int32_t kTypeDelete = 11;

class KeptTableFileTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
    }

};

TEST_F(KeptTableFileTest, AppendsOfAnotherProcessBetweenTwoInsertsAreCountedAndJournalled)
{
    ASSERT_NE(Exec("create table t (id long primary key, who char(4));"), 0) << Status();
    ASSERT_EQ(Exec("insert into t values (1, 'p');"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    VELQUOR_OBJECT *other = Session();

    ASSERT_EQ(Exec("insert into t values (2, 'a');"), kTypeInsert) << Status();
    EXPECT_EQ(obj_->LastInsertRecNo, 2);
    // Another statement object of this session and a child process (a
    // session of its own, which commits) each append between two of this
    // session's inserts.
    ASSERT_EQ(Exec(other, "insert into t values (3, 'b');"), kTypeInsert) << Status(other);
    ASSERT_TRUE(
        InChild(other, {"insert into t values (4, 'c');", "update t set who = 'cc' where id = 1;", "commit;"}));
    ASSERT_EQ(Exec("insert into t values (5, 'a');"), kTypeInsert) << Status();
    EXPECT_EQ(obj_->LastInsertRecNo, 5);
    ASSERT_EQ(Exec("update t set who = 'aa' where id = 2;"), 2) << Status();
    EXPECT_EQ(Select("select id, who from t;"),
              (Rows{{"1", "cc"}, {"2", "aa"}, {"3", "b"}, {"4", "c"}, {"5", "a"}}));
    EXPECT_EQ(Select("select count(*) from t;"), (Rows{{"5.000000000000"}}));
    // A key the child wrote is refused to the next insert.
    EXPECT_EQ(Exec("insert into t values (4, 'a');"), 0);

    // Every change of this session since its commit rolls back; the child's
    // committed ones stay.
    ASSERT_EQ(Exec("rollback;"), kTypeRollback) << Status();
    EXPECT_EQ(Select("select id, who from t;"), (Rows{{"1", "cc"}, {"4", "c"}}));
    ASSERT_EQ(Exec("insert into t values (6, 'a');"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    EXPECT_EQ(Select("select id, who from t;"), (Rows{{"1", "cc"}, {"4", "c"}, {"6", "a"}}));
}

TEST_F(KeptTableFileTest, APackOrAlterAfterTheCommitIsTheFileTheNextInsertWrites)
{
    ASSERT_NE(Exec("create table t (id long, v char(4));"), 0) << Status();
    for (int i = 1; i <= 4; ++i)
        ASSERT_EQ(Exec("insert into t values (" + std::to_string(i) + ", 'x');"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("delete from t where id < 3;"), kTypeDelete) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();

    // The same session packs: two records remain and the next one is third.
    ASSERT_EQ(Exec("pack table t;"), kTypePack) << Status();
    ASSERT_EQ(Exec("insert into t values (5, 'y');"), kTypeInsert) << Status();
    EXPECT_EQ(obj_->LastInsertRecNo, 3);
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();

    // Another process deletes and packs between two of this session's
    // statements.
    VELQUOR_OBJECT *other = Session();
    ASSERT_TRUE(InChild(other, {"delete from t where id = 3;", "commit;", "pack table t;"}));
    ASSERT_EQ(Exec("insert into t values (6, 'z');"), kTypeInsert) << Status();
    EXPECT_EQ(obj_->LastInsertRecNo, 3);
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    EXPECT_EQ(Select("select id, v from t;"), (Rows{{"4", "x"}, {"5", "y"}, {"6", "z"}}));

    // An alter by the same session, then one by another process.
    ASSERT_NE(Exec("alter table t add (extra char(3));"), 0) << Status();
    ASSERT_EQ(Exec("insert into t values (7, 'w', 'e');"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    ASSERT_TRUE(InChild(other, {"alter table t add (more number(3));"}));
    ASSERT_EQ(Exec("insert into t values (8, 'u', 'f', 9);"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("update t set more = 1 where id = 4;"), 2) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    EXPECT_EQ(Select("select id, extra, more from t;"),
              (Rows{{"4", "", "1"}, {"5", "", ""}, {"6", "", ""}, {"7", "e", ""}, {"8", "f", "9"}}));
}

TEST_F(KeptTableFileTest, ATableDroppedAndMadeAgainInAnotherProcessIsTheNewFile)
{
    ASSERT_NE(Exec("create table t (id long, v char(4));"), 0) << Status();
    ASSERT_EQ(Exec("insert into t values (1, 'x');"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("insert into t values (2, 'x');"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    VELQUOR_OBJECT *other = Session();
    ASSERT_TRUE(InChild(other, {"drop table t;", "create table t (k char(3), n long);", "commit;",
                                "insert into t values ('a', 1);", "commit;"}));
    ASSERT_EQ(Exec("insert into t values ('b', 2);"), kTypeInsert) << Status();
    EXPECT_EQ(obj_->LastInsertRecNo, 2);
    ASSERT_EQ(Exec("delete from t where n = 1;"), kTypeDelete) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    EXPECT_EQ(Select("select k, n from t;"), (Rows{{"b", "2"}}));

    // Dropped and not made again: the insert finds no table.
    ASSERT_TRUE(InChild(other, {"drop table t;", "commit;"}));
    EXPECT_EQ(Exec("insert into t values ('c', 3);"), 0);
}

} // namespace
