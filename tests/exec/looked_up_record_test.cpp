// A table object keeps the records it read one by one (an index lookup's
// reads) with the view of the file taken before the reads, and the next
// statement that takes the kept object reads such a record from the copy
// while nothing at all changed the file since. Any change of the file, by
// this session, another session or another process, is what the next
// lookup sees.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/platform/files.h"
#include "select_fixture.h"
#include "store/open_table.h"
#include "store/record_read.h"

namespace {

// Reads through the file wrappers of exactly the length of a record of t
// (1 state byte, id number(8), who char(4)).
constexpr int32_t kRecordLength = 13;
std::atomic<int> g_record_reads{0};

void CountRecordReads(bool writing, int32_t requested, int32_t /*done*/)
{
    if (!writing && requested == kRecordLength)
        g_record_reads.fetch_add(1);
}

class LookedUpRecordTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
    }

    void TearDown() override
    {
        QRV_SetChunkObserver(nullptr);
        SelectFixture::TearDown();
    }

    // t with ids 1 to 6 and an index on id, committed; record 3 looked up
    // twice, the second time from the copy the first one kept.
    void MakeLookedUpTable()
    {
        MakeWhoTable("number(8)", 6);
        ASSERT_NE(Exec("create index t_id on t (id);"), 0) << Status();
        ASSERT_EQ(Lookup(3), (Rows{{"3", "w3"}}));
        bool served = false;
        ASSERT_EQ(Lookup(3, &served), (Rows{{"3", "w3"}}));
        ASSERT_TRUE(served) << "the second lookup read the file";
    }

    // The rows of the lookup of id, and whether its record came from a copy
    // with no read of the file.
    Rows Lookup(int id, bool *served = nullptr)
    {
        uint64_t before = LookedRecordServes();
        g_record_reads = 0;
        QRV_SetChunkObserver(CountRecordReads);
        Rows rows = Select("select id, who from t where id = " + std::to_string(id) + ";");
        QRV_SetChunkObserver(nullptr);
        if (served != nullptr)
            *served = LookedRecordServes() != before && g_record_reads == 0;
        return rows;
    }
};

TEST_F(LookedUpRecordTest, AnyChangeOfTheFileIsSeenAtTheNextLookup)
{
    enum class By { Self, OtherSession, OtherProcess };
    struct Case {
        const char *what;
        By by;
        std::vector<std::string> change;
        Rows expected;  // of the lookup of id 3
    };
    const std::vector<Case> cases = {
        {"update", By::Self, {"update t set who = 'me' where id = 3;"}, {{"3", "me"}}},
        {"update and rollback", By::Self, {"update t set who = 'me' where id = 3;", "rollback;"}, {{"3", "w3"}}},
        {"delete", By::Self, {"delete from t where id = 3;"}, {}},
        {"update of another record", By::Self, {"update t set who = 'x' where id = 5;"}, {{"3", "w3"}}},
        {"update", By::OtherSession, {"update t set who = 'os' where id = 3;", "commit;"}, {{"3", "os"}}},
        {"delete", By::OtherSession, {"delete from t where id = 3;", "commit;"}, {}},
        {"update", By::OtherProcess, {"update t set who = 'op' where id = 3;", "commit;"}, {{"3", "op"}}},
        {"delete", By::OtherProcess, {"delete from t where id = 3;", "commit;"}, {}},
        {"pack", By::OtherProcess, {"delete from t where id = 1;", "commit;", "pack table t;"}, {{"3", "w3"}}},
        {"zap", By::OtherProcess, {"zap table t;"}, {}},
        {"alter", By::OtherProcess, {"alter table t add (extra char(3));", "commit;"}, {{"3", "w3"}}},
        {"drop and create", By::OtherProcess,
         {"drop table t;", "create table t (id number(8), who char(4));", "insert into t values (3, 'new');",
          "commit;", "create index t_id on t (id);"},
         {{"3", "new"}}},
        {"drop and create", By::Self,
         {"drop table t;", "commit;", "create table t (id number(8), who char(4));",
          "insert into t values (3, 'own');", "commit;", "create index t_id on t (id);"},
         {{"3", "own"}}},
    };
    const char *names[] = {"by itself", "by another session", "by another process"};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + names[static_cast<int>(c.by)]);
        MakeLookedUpTable();
        VELQUOR_OBJECT *other = Session();
        if (c.by == By::OtherProcess) {
            ASSERT_TRUE(InChild(other, c.change));
        } else {
            VELQUOR_OBJECT *o = c.by == By::Self ? obj_ : other;
            for (const std::string &text : c.change)
                ASSERT_NE(Exec(o, text), 0) << text << ": " << Status(o);
        }
        EXPECT_EQ(Lookup(3), c.expected);
        // What the lookup read again is kept for the next one.
        EXPECT_EQ(Lookup(3), c.expected);
        ASSERT_NE(Exec("commit;"), 0) << Status();
        ASSERT_NE(Exec("drop table t;"), 0) << Status();
        ASSERT_NE(Exec("commit;"), 0) << Status();
    }
}

TEST_F(LookedUpRecordTest, CopiesServeOnlyWhileNothingMoved)
{
    MakeLookedUpTable();
    // A few records are kept at once; each lookup after the first of its
    // record takes the copy.
    for (int id : {1, 2, 4})
        EXPECT_EQ(Lookup(id), (Rows{{std::to_string(id), "w" + std::to_string(id)}}));
    for (int id : {3, 1, 2, 4}) {
        bool served = false;
        EXPECT_EQ(Lookup(id, &served), (Rows{{std::to_string(id), "w" + std::to_string(id)}}));
        EXPECT_TRUE(served) << id;
    }
    // Another process's change of a record the copies do not hold: every
    // copy goes, and each record is read from the file again.
    VELQUOR_OBJECT *other = Session();
    ASSERT_TRUE(InChild(other, {"update t set who = 'c' where id = 6;", "commit;"}));
    for (int id : {3, 1}) {
        bool served = true;
        EXPECT_EQ(Lookup(id, &served), (Rows{{std::to_string(id), "w" + std::to_string(id)}}));
        EXPECT_FALSE(served) << id;
    }
    bool served = true;
    EXPECT_EQ(Lookup(6, &served), (Rows{{"6", "c"}}));
    EXPECT_FALSE(served);
    // This session's own change moves the file as well.
    ASSERT_NE(Exec("update t set who = 'o' where id = 1;"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    EXPECT_EQ(Lookup(1, &served), (Rows{{"1", "o"}}));
    EXPECT_FALSE(served);
    EXPECT_EQ(Lookup(1, &served), (Rows{{"1", "o"}}));
    EXPECT_TRUE(served);
}

TEST_F(LookedUpRecordTest, AChildProcessOfTheSessionChangesTheRecord)
{
    MakeLookedUpTable();
    // The child goes on through this very statement object, whose kept
    // object and copies it inherited, and changes the record; the parent's
    // next lookup reads it again.
    ASSERT_TRUE(InChild(obj_, {"update t set who = 'ch' where id = 3;", "commit;"}));
    bool served = true;
    EXPECT_EQ(Lookup(3, &served), (Rows{{"3", "ch"}}));
    EXPECT_FALSE(served);
    EXPECT_EQ(Lookup(3, &served), (Rows{{"3", "ch"}}));
    EXPECT_TRUE(served);
}

TEST_F(LookedUpRecordTest, ManyRecordsAreKeptAtOnce)
{
    MakeWhoTable("number(8)", 120);
    ASSERT_NE(Exec("create index t_id on t (id);"), 0) << Status();
    auto row = [](int id) { return Rows{{std::to_string(id), "w" + std::to_string(id)}}; };
    for (int id = 1; id <= 100; ++id)
        ASSERT_EQ(Lookup(id), row(id));
    for (int id = 1; id <= 100; ++id) {
        bool served = false;
        ASSERT_EQ(Lookup(id, &served), row(id));
        EXPECT_TRUE(served) << id;
    }
    VELQUOR_OBJECT *other = Session();
    ASSERT_TRUE(InChild(other, {"update t set who = 'c' where id = 50;", "commit;"}));
    bool served = true;
    EXPECT_EQ(Lookup(50, &served), (Rows{{"50", "c"}}));
    EXPECT_FALSE(served);
    served = true;
    EXPECT_EQ(Lookup(7, &served), row(7));
    EXPECT_FALSE(served);
    EXPECT_EQ(Lookup(50, &served), (Rows{{"50", "c"}}));
    EXPECT_TRUE(served);
}

}  // namespace
