// What a session's INSERT keeps from one statement to the next (the lock rows
// it read, the record-number set of its journal) never hides what another
// session or process did in between: rows appended elsewhere keep their
// slots and are rolled back with the user's transaction, a table altered,
// dropped or made again is inserted into with its new layout, and lock rows
// written by others refuse the next insert at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "select_fixture.h"

namespace {

constexpr int32_t kTypeInsert = 10;
constexpr int32_t kTypeCommit = 21;
constexpr int32_t kTypeRollback = 22;

class InsertBetweenStatementsTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
    }


    // Files last changed a second ago count as settled: what is read from
    // them from now on is kept.
    static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }
};

TEST_F(InsertBetweenStatementsTest, RowsAppendedByAnotherProcessKeepTheirSlotsAndStayOutOfTheUsersRollback)
{
    ASSERT_NE(Exec("create table t (id long primary key, who char(4));"), 0) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    VELQUOR_OBJECT *other = Session();

    ASSERT_EQ(Exec("insert into t values (1, 'a');"), kTypeInsert) << Status();
    EXPECT_EQ(obj_->LastInsertRecNo, 1);
    // The same user's other session, in another process, appends two rows
    // and commits them in a transaction of its own.
    ASSERT_TRUE(InChild(other, {"insert into t values (2, 'b');", "insert into t values (3, 'b');", "commit;"}));
    ASSERT_EQ(Exec("insert into t values (4, 'a');"), kTypeInsert) << Status();
    EXPECT_EQ(obj_->LastInsertRecNo, 4) << "the next insert took a slot already used";
    EXPECT_EQ(Select("select id, who from t;"), (Rows{{"1", "a"}, {"2", "b"}, {"3", "b"}, {"4", "a"}}));
    // The key the other process wrote is known to this session's next test.
    EXPECT_EQ(Exec("insert into t values (3, 'a');"), 0);

    // This session's transaction holds its own two rows only.
    ASSERT_EQ(Exec("rollback;"), kTypeRollback) << Status();
    EXPECT_EQ(Status(), "2 Records rolled back in 1 tables.");
    EXPECT_EQ(Select("select id from t;"), (Rows{{"2"}, {"3"}}));
    ASSERT_EQ(Exec("insert into t values (1, 'c');"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    EXPECT_EQ(Select("select id, who from t;"), (Rows{{"2", "b"}, {"3", "b"}, {"1", "c"}}));
}

TEST_F(InsertBetweenStatementsTest, ATableAlteredDroppedOrMadeAgainIsInsertedIntoWithItsNewLayout)
{
    ASSERT_NE(Exec("create table t (id long primary key, name char(8));"), 0) << Status();
    ASSERT_EQ(Exec("insert into t values (1, 'x');"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    VELQUOR_OBJECT *other = Session();

    ASSERT_NE(Exec(other, "alter table t add (extra char(5));"), 0) << Status(other);
    ASSERT_EQ(Exec("insert into t values (2, 'y', 'z');"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    EXPECT_EQ(Select("select id, name, extra from t;"), (Rows{{"1", "x", ""}, {"2", "y", "z"}}));

    // Altered from another process.
    ASSERT_TRUE(InChild(other, {"alter table t add (more number(3));"}));
    ASSERT_EQ(Exec("insert into t values (3, 'w', 'v', 7);"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    EXPECT_EQ(Select("select id, more from t;"), (Rows{{"1", ""}, {"2", ""}, {"3", "7"}}));

    ASSERT_NE(Exec(other, "drop table t;"), 0) << Status(other);
    EXPECT_EQ(Exec("insert into t values (4, 'u', 'v', 8);"), 0);
    ASSERT_NE(Exec(other, "create table t (k char(3));"), 0) << Status(other);
    ASSERT_EQ(Exec(other, "commit;"), kTypeCommit) << Status(other);
    ASSERT_EQ(Exec("insert into t values ('q');"), kTypeInsert) << Status();
    EXPECT_EQ(obj_->LastInsertRecNo, 1);
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    EXPECT_EQ(Select("select k from t;"), (Rows{{"q"}}));
}

TEST_F(InsertBetweenStatementsTest, LockRowsWrittenByOthersRefuseTheNextInsertAtOnce)
{
    ASSERT_NE(Exec("create table s (id long, v char(4));"), 0) << Status();
    ASSERT_NE(Exec("set table permission s (allwrite = y);"), 0) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    AddUser("anna", "annapw1", "O");
    AddUser("bert", "bertpw1", "O");
    VELQUOR_OBJECT *anna = Session("anna,annapw1");
    VELQUOR_OBJECT *bert = Session("bert,bertpw1");
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(Exec(anna, "insert into s values (" + std::to_string(i) + ", 'a');"), kTypeInsert) << Status(anna);
    // Let the files settle so that what is read from them is kept: anna's
    // next insert reads her lock row from the kept rows.
    Settle();
    ASSERT_EQ(Exec(anna, "insert into s values (2, 'a');"), kTypeInsert) << Status(anna);

    // anna's insert lock stays while her rows are pending.
    EXPECT_EQ(Exec(bert, "insert into s values (10, 'b');"), 0);
    EXPECT_EQ(Status(bert), "Table lock related failure.");
    ASSERT_EQ(Exec(anna, "commit;"), kTypeCommit) << Status(anna);
    ASSERT_EQ(Exec(bert, "insert into s values (11, 'b');"), kTypeInsert) << Status(bert);
    EXPECT_EQ(Exec(anna, "insert into s values (12, 'a');"), 0);
    ASSERT_EQ(Exec(bert, "commit;"), kTypeCommit) << Status(bert);
    ASSERT_EQ(Exec(anna, "insert into s values (13, 'a');"), kTypeInsert) << Status(anna);
    ASSERT_EQ(Exec(anna, "commit;"), kTypeCommit) << Status(anna);

    // A table lock taken by the owner between two of anna's inserts.
    Settle();
    ASSERT_EQ(Exec(anna, "insert into s values (14, 'a');"), kTypeInsert) << Status(anna);
    ASSERT_EQ(Exec(anna, "commit;"), kTypeCommit) << Status(anna);
    ASSERT_NE(Exec("lock table s tablelock;"), 0) << Status();
    EXPECT_EQ(Exec(anna, "insert into s values (16, 'a');"), 0);
    ASSERT_NE(Exec("unlock table s;"), 0) << Status();
    ASSERT_EQ(Exec(anna, "insert into s values (15, 'a');"), kTypeInsert) << Status(anna);
    ASSERT_EQ(Exec(anna, "commit;"), kTypeCommit) << Status(anna);
    EXPECT_EQ(Select("select id from s;"), (Rows{{"0"}, {"1"}, {"2"}, {"11"}, {"13"}, {"14"}, {"15"}}));
}

} // namespace
