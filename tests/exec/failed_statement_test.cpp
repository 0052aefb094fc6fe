// A statement that fails over many records changes none of them: the records
// it changed before the failing one are written back, its journal rows go,
// and the transaction goes on as if the statement had never run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "select_fixture.h"

namespace {

constexpr int32_t kTypeInsert = 10;
constexpr const char *kDuplicateTen = "Primary key value:'10' already exist in the table";

class FailedStatementTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        ASSERT_NE(Exec("create table t (id long primary key, b char(4));"), 0) << Status();
        for (const char *values : {"1,'a'", "2,'b'", "10,'c'"})
            ASSERT_EQ(Exec(std::string("insert into t values (") + values + ");"), kTypeInsert) << Status();
        ASSERT_NE(Exec("commit;"), 0) << Status();
    }

    Rows Table() { return Select("select id, b from t;"); }

    // The key goes in (and is taken out again) or is refused as a duplicate.
    void ExpectKey(int id, bool taken)
    {
        SCOPED_TRACE(id);
        int32_t type = Exec("insert into t values (" + std::to_string(id) + ", 'k');");
        if (taken) {
            EXPECT_EQ(type, 0);
            EXPECT_EQ(Status(), "Primary key value:'" + std::to_string(id) + "' already exist in the table");
            return;
        }
        EXPECT_EQ(type, kTypeInsert) << Status();
        ASSERT_NE(Exec("delete from t where id = " + std::to_string(id) + ";"), 0) << Status();
    }

    void FailTheKeyUpdate()
    {
        EXPECT_EQ(Exec("update t set id = id + 8 where id <= 2;"), 0);
        EXPECT_EQ(Status(), kDuplicateTen);
    }
};

TEST_F(FailedStatementTest, AFailedUpdateLeavesTheTableAndItsKeysAsTheyWere)
{
    const Rows before = Table();
    FailTheKeyUpdate();
    EXPECT_EQ(Table(), before);
    ExpectKey(1, true);
    ExpectKey(2, true);
    ExpectKey(9, false);
    // The key inserts above were settled within the transaction: nothing of
    // the failed statement is left for ROLLBACK or COMMIT.
    ASSERT_NE(Exec("rollback;"), 0) << Status();
    EXPECT_EQ(Table(), before);
    FailTheKeyUpdate();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    EXPECT_EQ(Table(), before);
    ExpectKey(10, true);
    ExpectKey(9, false);
}

TEST_F(FailedStatementTest, ARollbackAfterAFailedUpdateHasNothingOfItToUndo)
{
    FailTheKeyUpdate();
    ASSERT_NE(Exec("rollback;"), 0) << Status();
    EXPECT_EQ(Status(), "Nothing to rollback!!");
}

// The statements before the failed one stay pending, whether the failed one
// changed their records again or others: ROLLBACK still undoes them, COMMIT
// still keeps them.
TEST_F(FailedStatementTest, EarlierStatementsOfTheTransactionStayPending)
{
    const Rows committed = Table();
    for (const char *end : {"rollback;", "commit;"}) {
        SCOPED_TRACE(end);
        ASSERT_NE(Exec("update t set b = 'x' where id = 1;"), 0) << Status();
        ASSERT_NE(Exec("delete from t where id = 10;"), 0) << Status();
        ASSERT_EQ(Exec("insert into t values (10, 'n');"), kTypeInsert) << Status();
        const Rows pending = Table();
        FailTheKeyUpdate();
        EXPECT_EQ(Table(), pending);
        ExpectKey(1, true);
        ExpectKey(9, false);
        ASSERT_NE(Exec(end), 0) << Status();
        EXPECT_EQ(Table(), std::string(end) == "commit;" ? pending : committed);
    }
    ExpectKey(1, true);
    ExpectKey(10, true);
    ExpectKey(9, false);
}

// A failed statement writes back the records an earlier statement of the
// transaction changed and those it journalled itself in one order, last
// change first: each key goes back to its record only after the record that
// took it over has given it up.
TEST_F(FailedStatementTest, RecordsJournalledBeforeAndByTheFailedStatementGoBackLastFirst)
{
    ASSERT_NE(Exec("create table u (id long primary key, b char(4));"), 0) << Status();
    // In record order each id takes the one the record before gave up.
    for (int id : {10, 6, 5, 4, 3, 2, 1, 9})
        ASSERT_EQ(Exec("insert into u values (" + std::to_string(id) + ", 'c');"), kTypeInsert) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    const Rows committed = Select("select id, b from u;");
    for (const char *end : {"rollback;", "commit;"}) {
        SCOPED_TRACE(end);
        ASSERT_NE(Exec("update u set b = 'x' where id = 5 or id = 3 or id = 1;"), 0) << Status();
        const Rows pending = Select("select id, b from u;");
        EXPECT_EQ(Exec("update u set id = id + 1 where id < 10;"), 0);
        EXPECT_EQ(Status(), "Primary key value:'10' already exist in the table");
        EXPECT_EQ(Select("select id, b from u;"), pending);
        for (int id = 1; id <= 10; ++id) {
            SCOPED_TRACE(id);
            const bool taken = id <= 6 || id >= 9;
            int32_t type = Exec("insert into u values (" + std::to_string(id) + ", 'k');");
            EXPECT_EQ(type, taken ? 0 : kTypeInsert) << Status();
            if (type == kTypeInsert) {
                ASSERT_NE(Exec("delete from u where id = " + std::to_string(id) + ";"), 0) << Status();
            }
        }
        ASSERT_NE(Exec(end), 0) << Status();
        EXPECT_EQ(Select("select id, b from u;"), std::string(end) == "commit;" ? pending : committed);
    }
}

// An UNDELETE refused at one record (its key was given again) leaves the
// records it recalled before it deleted.
TEST_F(FailedStatementTest, AFailedUndeleteLeavesEveryRecordDeleted)
{
    ASSERT_NE(Exec("delete from t where id <= 2;"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    ASSERT_EQ(Exec("insert into t values (2, 'n');"), kTypeInsert) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    const Rows before = Table();
    EXPECT_EQ(Exec("undelete from t;"), 0);
    EXPECT_EQ(Table(), before);
    ASSERT_NE(Exec("rollback;"), 0) << Status();
    EXPECT_EQ(Status(), "Nothing to rollback!!");
    ExpectKey(1, false);
    ExpectKey(2, true);
}

// A failure after many records (past a run of records journalled together)
// writes them all back.
TEST_F(FailedStatementTest, AFailureLateInALongUpdateWritesEveryRecordBack)
{
    ASSERT_NE(Exec("delete from t where id = 10;"), 0) << Status();
    for (int id = 100; id <= 1300; ++id)
        ASSERT_EQ(Exec("insert into t values (" + std::to_string(id) + ", 'r');"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("insert into t values (5000, 'z');"), kTypeInsert) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    const Rows before = Table();
    // Every record moves by 3700 until 1300 meets 5000.
    EXPECT_EQ(Exec("update t set id = id + 3700 where id >= 100 and id < 5000;"), 0);
    EXPECT_EQ(Status(), "Primary key value:'5000' already exist in the table");
    EXPECT_EQ(Table(), before);
    ExpectKey(100, true);
    ExpectKey(3800, false);
}

// A statement that keeps no change (refused, or finding nothing to change)
// leaves nothing pending: not the journal it listed before it asked for its
// lock, nor the lock. Another user changes the table at once, the user's own
// ALTER goes in, and COMMIT finds nothing of it; with another table's
// changes pending, those alone are committed.
TEST_F(FailedStatementTest, AStatementThatKeepsNoChangeLeavesNothingPending)
{
    ASSERT_NE(Exec("set table permission t (allwrite = y);"), 0) << Status();
    ASSERT_NE(Exec("create table u (id long primary key);"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    AddUser("anna", "annapw1", "O");
    VELQUOR_OBJECT *anna = Session("anna,annapw1");
    const char *const keeping_nothing[] = {
        "insert into t values (1, 'x');",              // a duplicate key
        "insert into t values ('one', 'x');",          // a number that is none
        "insert into t values (5, 'x', 'y');",         // too many values
        "update t set id = 10 where id = 1;",          // a duplicate key
        "update t set b = 'z' where id = 99;",         // no record
        "delete from t where id = 99;",                // no record
        "undelete from t where id = 99;",              // no record
    };
    int round = 0;
    for (bool other_pending : {false, true}) {
        for (const char *statement : keeping_nothing) {
            SCOPED_TRACE(std::string(statement) + (other_pending ? " beside u's change" : ""));
            const std::string id = std::to_string(100 + round++);
            if (other_pending) {
                ASSERT_NE(Exec("insert into u values (" + id + ");"), 0) << Status();
            }
            const Rows before = Table();
            Exec(statement);
            EXPECT_EQ(Table(), before);
            EXPECT_NE(Exec(anna, "update t set b = 'an' where id = 2;"), 0) << Status(anna);
            EXPECT_NE(Exec(anna, "commit;"), 0) << Status(anna);
            EXPECT_NE(Exec("alter table t add (extra char(2));"), 0) << Status();
            EXPECT_NE(Exec("alter table t drop (extra);"), 0) << Status();
            ASSERT_NE(Exec("commit;"), 0) << Status();
            EXPECT_EQ(Status(), other_pending ? "Changes in 1 tables have been committed." : "Nothing to commit!!");
        }
    }
    // A table given up beside another's pending changes is taken up again by
    // its next change, and both are committed.
    ASSERT_NE(Exec("insert into u values (1);"), 0) << Status();
    EXPECT_EQ(Exec("insert into t values (1, 'x');"), 0);
    ASSERT_NE(Exec("insert into t values (3, 'c');"), 0) << Status();
    ASSERT_NE(Exec("rollback;"), 0) << Status();
    EXPECT_EQ(Status(), "2 Records rolled back in 2 tables.");
}

// A DELETE whose cascade reaches a referring table and finds no record
// there leaves that table free: another user changes it at once, and COMMIT
// counts the primary table alone. A cascade that deletes referring records
// keeps them pending, and ROLLBACK brings them back.
TEST_F(FailedStatementTest, ACascadeThatDeletesNothingLeavesTheReferringTableFree)
{
    for (const char *text : {"create table p (k long, primary key (k));",
                             "create table c (n long primary key, k long foreign key reference p);",
                             "insert into p values (1);", "insert into p values (2);", "insert into p values (3);",
                             "insert into c values (10, 1);", "insert into c values (11, 3);",
                             "set table permission c (allwrite = y);", "commit;"})
        ASSERT_NE(Exec(text), 0) << text << ": " << Status();
    AddUser("anna", "annapw1", "O");
    VELQUOR_OBJECT *anna = Session("anna,annapw1");

    ASSERT_NE(Exec("delete from p where k = 2;"), 0) << Status();
    EXPECT_NE(Exec(anna, "update c set n = 12 where n = 10;"), 0) << Status(anna);
    ASSERT_NE(Exec(anna, "commit;"), 0) << Status(anna);
    ASSERT_NE(Exec("commit;"), 0) << Status();
    EXPECT_EQ(Status(), "Changes in 1 tables have been committed.");

    // Both parents at once, one with a referring record.
    ASSERT_NE(Exec("delete from p where k >= 1;"), 0) << Status();
    EXPECT_EQ(Select("select n from c;"), Rows{});
    ASSERT_NE(Exec("rollback;"), 0) << Status();
    EXPECT_EQ(Status(), "4 Records rolled back in 2 tables.");
    EXPECT_EQ(Select("select n, k from c;"), (Rows{{"12", "1"}, {"11", "3"}}));
}

// A DELETE whose cascade cannot go on (a referring table another user has
// changes pending in, or a referring record another session of the user has
// a pending change of) changes nothing: the primary records and those the
// cascade deleted before, on every level, are back, and no referring record
// is left without its primary one.
TEST_F(FailedStatementTest, ACascadeThatCannotGoOnTakesBackEveryLevel)
{
    for (const char *text : {"create table p (k long, primary key (k));",
                             "create table c (n long primary key, k long foreign key reference p);",
                             "create table g (m long primary key, n long foreign key reference c);",
                             "create table d (q long primary key, k long foreign key reference p);",
                             "insert into p values (1);", "insert into p values (2);",
                             "insert into c values (10, 1);", "insert into c values (20, 2);",
                             "insert into g values (100, 10);", "insert into g values (200, 20);",
                             "insert into d values (7, 1);", "insert into d values (8, 2);",
                             "set table permission d (allwrite = y);", "commit;"})
        ASSERT_NE(Exec(text), 0) << text << ": " << Status();
    auto tables = [this] {
        std::vector<Rows> all;
        for (const char *text : {"select k from p;", "select n, k from c;", "select m, n from g;", "select q, k from d;"})
            all.push_back(Select(text));
        return all;
    };
    const std::vector<Rows> committed = tables();

    // d comes after c and g in the cascade: another user's pending change
    // there stops it after c and g lost their records.
    AddUser("anna", "annapw1", "O");
    VELQUOR_OBJECT *anna = Session("anna,annapw1");
    ASSERT_NE(Exec(anna, "update d set q = 9 where q = 8;"), 0) << Status(anna);
    std::vector<Rows> before = tables();
    EXPECT_EQ(Exec("delete from p where k >= 1;"), 0);
    EXPECT_EQ(tables(), before);
    // It leaves no lock on the tables it reached, nor anything to commit.
    ASSERT_NE(Exec("set table permission c (allwrite = y);"), 0) << Status();
    EXPECT_NE(Exec(anna, "update c set n = 21 where n = 20;"), 0) << Status(anna);
    ASSERT_NE(Exec(anna, "rollback;"), 0) << Status(anna);
    ASSERT_NE(Exec("commit;"), 0) << Status();
    EXPECT_EQ(Status(), "Nothing to commit!!");

    // Another session of this user has a pending change of a record that
    // refers to k = 2, now or before the change: its ROLLBACK would bring
    // back a record referring to nothing.
    UserSlot *second = nullptr;
    VELQUOR_OBJECT *mine = OtherInstanceSession(&second);
    ASSERT_NE(mine, nullptr);
    for (const char *pending : {"update g set m = 300 where m = 200;", "delete from g where m = 200;",
                                "update c set k = 1 where n = 20;", "delete from d where q = 8;"}) {
        SCOPED_TRACE(pending);
        ASSERT_NE(Exec(mine, pending), 0) << Status(mine);
        before = tables();
        EXPECT_EQ(Exec("delete from p where k = 2;"), 0);
        EXPECT_EQ(tables(), before);
        ASSERT_NE(Exec(mine, "rollback;"), 0) << Status(mine);
    }

    // Nothing of them is left to settle; then the cascade goes through.
    ASSERT_NE(Exec("rollback;"), 0) << Status();
    EXPECT_EQ(Status(), "Nothing to rollback!!");
    EXPECT_EQ(tables(), committed);
    ASSERT_NE(Exec("delete from p where k = 2;"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    EXPECT_EQ(Select("select n from c;"), (Rows{{"10"}}));
    EXPECT_EQ(Select("select m from g;"), (Rows{{"100"}}));
    EXPECT_EQ(Select("select q from d;"), (Rows{{"7"}}));
    DeleteInstance(second);
}

// An UNDELETE brings a record back only with the primary record its foreign
// key names: one whose primary record was deleted since is refused, and the
// records it recalled before are deleted again.
TEST_F(FailedStatementTest, AnUndeleteLeavesNoRecordReferringToNothing)
{
    for (const char *text : {"create table p (k long, primary key (k));",
                             "create table c (n long primary key, k long foreign key reference p);",
                             "insert into p values (1);", "insert into p values (2);",
                             "insert into c values (10, 1);", "insert into c values (20, 2);",
                             "delete from c where n >= 10;", "commit;", "delete from p where k = 2;", "commit;"})
        ASSERT_NE(Exec(text), 0) << text << ": " << Status();
    EXPECT_EQ(Exec("undelete from c;"), 0);
    EXPECT_EQ(Status(), "Undelete error");
    EXPECT_EQ(Select("select n from c;"), Rows{});
    ASSERT_NE(Exec("undelete from c where n = 10;"), 0) << Status();
    ASSERT_NE(Exec("undelete from p where k = 2;"), 0) << Status();
    ASSERT_NE(Exec("undelete from c where n = 20;"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    EXPECT_EQ(Select("select n, k from c;"), (Rows{{"10", "1"}, {"20", "2"}}));
}

}  // namespace
