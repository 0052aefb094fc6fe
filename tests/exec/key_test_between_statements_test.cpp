// A session's primary-key test trusts the index pages it holds only within
// one statement: keys another process adds between two of its INSERTs
// (splitting the leaves the session read last, and growing the tree past
// them) are duplicates to its next INSERT, and keys it adds itself stay found.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "select_fixture.h"

namespace {

constexpr int32_t kTypeInsert = 10;
constexpr int32_t kTypeCommit = 21;

class KeyTestBetweenStatementsTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
    }

    static std::string Insert(int id, const char *who)
    {
        return "insert into t values (" + std::to_string(id) + ", '" + who + "');";
    }
};

TEST_F(KeyTestBetweenStatementsTest, KeysAnotherProcessAddedAreDuplicatesToTheNextInsert)
{
    // A wide key makes small leaves, so the other process's keys split them.
    ASSERT_NE(Exec("create table t (id long primary key, who char(100));"), 0) << Status();
    for (int id = 0; id < 200; id += 2)
        ASSERT_EQ(Exec(Insert(id, "a")), kTypeInsert) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    VELQUOR_OBJECT *other = NewObject();
    ASSERT_EQ(Exec(other, "login quorvane,tolvibe;"), 32) << Status(other);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Odd keys among the session's, then keys past its last one.
        bool ok = true;
        for (int id = 1; ok && id < 400; id += 2)
            ok = Exec(other, Insert(id, "b")) == kTypeInsert;
        ok = ok && Exec(other, "commit;") == kTypeCommit;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    for (int id : {1, 99, 199, 201, 399}) {
        EXPECT_EQ(Exec(Insert(id, "a")), 0) << id;
        EXPECT_EQ(Status(), "Primary key value:'" + std::to_string(id) + "' already exist in the table");
    }
    ASSERT_EQ(Exec(Insert(400, "a")), kTypeInsert) << Status();
    EXPECT_EQ(Exec(Insert(400, "a")), 0);
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    EXPECT_EQ(Select("select id from t where id >= 396;"), (Rows{{"397"}, {"399"}, {"400"}}));
    EXPECT_EQ(Select("select who from t where id = 201;"), (Rows{{"b"}}));
}

// The pages a closing index leaves with the process serve its next opening
// only while the file is the one they came from: a table dropped and made
// again by another process (its index file new, perhaps under the same
// identity, with as many keys and changes as before) is tested against its
// own keys.
TEST_F(KeyTestBetweenStatementsTest, AnIndexMadeAgainElsewhereIsNotTakenForTheOldOne)
{
    ASSERT_NE(Exec("create table t (id long primary key, who char(4));"), 0) << Status();
    for (int id = 0; id < 3; ++id)
        ASSERT_EQ(Exec(Insert(id, "a")), kTypeInsert) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    EXPECT_EQ(Exec(Insert(1, "a")), 0);
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    VELQUOR_OBJECT *other = NewObject();
    ASSERT_EQ(Exec(other, "login quorvane,tolvibe;"), 32) << Status(other);

    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        const int base = 10 * round;
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool ok = Exec(other, "drop table t;") != 0 && Exec(other, "commit;") == kTypeCommit &&
                      Exec(other, "create table t (id long primary key, who char(4));") != 0;
            for (int id = base; ok && id < base + 3; ++id)
                ok = Exec(other, Insert(id, "b")) == kTypeInsert;
            ok = ok && Exec(other, "commit;") == kTypeCommit;
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(Exec(Insert(base + 1, "a")), 0) << "a key of this table";
        ASSERT_EQ(Exec(Insert(base - 9, "a")), kTypeInsert) << "a key of the dropped table: " << Status();
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    }
}

} // namespace
