// The catalog and rights lookups a statement makes are kept between
// statements while their files are unchanged: a change by another session is
// seen by the very next statement, however soon it comes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "select_fixture.h"

namespace {

constexpr int32_t kTypeInsert = 10;
constexpr int32_t kTypeCommit = 21;

class KeptLookupsTest : public SelectFixture {
protected:
    // Table s, owned by the superuser and open to all writers, and anna
    // logged in on a session of her own.
    void ShareTableWithAnna(VELQUOR_OBJECT **anna)
    {
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        ASSERT_NE(Exec("create table s (id long, v char(4));"), 0) << Status();
        ASSERT_NE(Exec("set table permission s (allwrite = y);"), 0) << Status();
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
        AddUser("anna", "annapw1", "O");
        *anna = NewObject();
        ASSERT_NE(Exec(*anna, "login anna,annapw1;"), 0) << Status(*anna);
    }
};

TEST_F(KeptLookupsTest, PermissionsAndRightsChangesAreSeenAtOnce)
{
    VELQUOR_OBJECT *anna = nullptr;
    ASSERT_NO_FATAL_FAILURE(ShareTableWithAnna(&anna));
    // Let the files settle so that what is read from them is kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Exec(anna, "insert into s values (" + std::to_string(i) + ", 'a');"), kTypeInsert) << Status(anna);

    const struct {
        const char *change;  // by the owner
        const char *probe;   // anna's next statement
        bool allowed;
    } steps[] = {
        {"set table permission s (allread = n);", "select * from s;", false},
        {"set table permission s (allread = y);", "select * from s;", true},
        {"revoke insert into s from anna;", "insert into s values (%d, 'b');", false},
        {"grant insert into s to anna;", "insert into s values (%d, 'b');", true},
    };
    int n = 10;
    for (const auto &step : steps) {
        ASSERT_NE(Exec(step.change), 0) << step.change << ": " << Status();
        char probe[64];
        std::snprintf(probe, sizeof probe, step.probe, n++);
        int32_t type = Exec(anna, probe);
        if (step.allowed)
            EXPECT_NE(type, 0) << step.change << ": " << Status(anna);
        else
            EXPECT_EQ(type, 0) << step.change;
    }
}

// While a user's transaction holds its insert lock row, its next inserts
// take the answer from the lock rows kept: a table lock another user takes
// between two of them refuses the very next one, and its release lets the
// one after it in.
TEST_F(KeptLookupsTest, TableLockTakenBetweenInsertsOfAPendingTransactionRefusesTheNext)
{
    VELQUOR_OBJECT *anna = nullptr;
    ASSERT_NO_FATAL_FAILURE(ShareTableWithAnna(&anna));
    ASSERT_EQ(Exec(anna, "insert into s values (1, 'a');"), kTypeInsert) << Status(anna);
    // Her lock row settles; the next inserts read it from the kept rows.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    for (int i = 2; i < 4; ++i)
        ASSERT_EQ(Exec(anna, "insert into s values (" + std::to_string(i) + ", 'a');"), kTypeInsert) << Status(anna);

    ASSERT_NE(Exec("lock table s tablelock;"), 0) << Status();
    EXPECT_EQ(Exec(anna, "insert into s values (4, 'a');"), 0);
    EXPECT_EQ(Status(anna), "Table lock related failure.");
    ASSERT_NE(Exec("unlock table s;"), 0) << Status();
    ASSERT_EQ(Exec(anna, "insert into s values (5, 'a');"), kTypeInsert) << Status(anna);
    ASSERT_EQ(Exec(anna, "commit;"), kTypeCommit) << Status(anna);
    EXPECT_EQ(Select("select id from s;"), (Rows{{"1"}, {"2"}, {"3"}, {"5"}}));
}

} // namespace
