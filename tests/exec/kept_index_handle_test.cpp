// The index stream the process keeps between statements (index/page_cache.h)
// never stands for another file and never hides another process's keys:
// keys inserted elsewhere between two INSERTs are found, an index rebuilt
// elsewhere is written in its new file, and a forked child opens the index
// itself instead of using its parent's stream.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "index/page_cache.h"
#include "select_fixture.h"

namespace {

constexpr int32_t kTypeInsert = 10;
constexpr int32_t kTypeCommit = 21;

class KeptIndexHandleTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        ASSERT_NE(Exec("create table t (id long primary key, who char(4));"), 0) << Status();
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    }


    // Runs work in a child process; true when it answered true there.
    static bool InChild(const std::function<bool()> &work)
    {
        pid_t child = fork();
        if (child == 0)
            _exit(work() ? 0 : 1);
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    bool Insert(VELQUOR_OBJECT *o, int id, const char *who)
    {
        std::string text = "insert into t values (" + std::to_string(id) + ", '" + who + "');";
        return Exec(o, text) == kTypeInsert && Exec(o, "commit;") == kTypeCommit;
    }

    bool InsertRefused(VELQUOR_OBJECT *o, int id)
    {
        return Exec(o, "insert into t values (" + std::to_string(id) + ", 'x');") == 0;
    }
};

TEST_F(KeptIndexHandleTest, KeysInsertedByAnotherProcessBetweenTwoInsertsAreFound)
{
    ASSERT_TRUE(Insert(obj_, 1, "a")) << Status();
    ASSERT_GT(KeptIndexFileCount(), 0) << "the insert left no index stream with the process";
    VELQUOR_OBJECT *other = Session();
    ASSERT_TRUE(InChild([&] { return Insert(other, 2, "b") && Insert(other, 3, "b"); }));

    EXPECT_TRUE(InsertRefused(obj_, 3)) << "a key of the other process was not seen";
    EXPECT_TRUE(InsertRefused(obj_, 1));
    ASSERT_TRUE(Insert(obj_, 4, "a")) << Status();
    // And the other way round: this process's key is in the file.
    EXPECT_TRUE(InChild([&] { return InsertRefused(other, 4) && Insert(other, 5, "b"); }));
    EXPECT_TRUE(InsertRefused(obj_, 5));
    EXPECT_EQ(Select("select id, who from t where id >= 2 order by id;"),
              (Rows{{"2", "b"}, {"3", "b"}, {"4", "a"}, {"5", "b"}}));
}

TEST_F(KeptIndexHandleTest, AnIndexRebuiltByAnotherProcessIsWrittenInItsNewFile)
{
    ASSERT_TRUE(Insert(obj_, 1, "a")) << Status();
    ASSERT_TRUE(Insert(obj_, 2, "a")) << Status();
    VELQUOR_OBJECT *other = Session();
    // The rebuild makes the file anew beside the old one and renames it into
    // place: the stream kept here still reads the old file.
    ASSERT_TRUE(InChild([&] { return Exec(other, "reindex t_ID;") != 0 && Insert(other, 3, "b"); }));

    EXPECT_TRUE(InsertRefused(obj_, 3)) << "the key was looked up in the old file";
    ASSERT_TRUE(Insert(obj_, 6, "a")) << Status();
    // A process that opens the file at its name finds this process's key.
    EXPECT_TRUE(InChild([&] { return InsertRefused(other, 6) && Insert(other, 7, "b"); }));
    EXPECT_TRUE(InsertRefused(obj_, 7));

    // Rebuilt here, then by another process again.
    ASSERT_NE(Exec("reindex t_ID;"), 0) << Status();
    ASSERT_TRUE(Insert(obj_, 8, "a")) << Status();
    ASSERT_TRUE(InChild([&] { return Exec(other, "reindex t_ID;") != 0 && InsertRefused(other, 8); }));
    EXPECT_TRUE(InsertRefused(obj_, 8));
    ASSERT_TRUE(Insert(obj_, 9, "a")) << Status();
    EXPECT_EQ(Select("select id from t where id >= 6 order by id;"), (Rows{{"6"}, {"7"}, {"8"}, {"9"}}));
}

TEST_F(KeptIndexHandleTest, AForkedChildOpensTheIndexItself)
{
    ASSERT_TRUE(Insert(obj_, 1, "a")) << Status();
    ASSERT_GT(KeptIndexFileCount(), 0);
    // The child starts with nothing kept, works through its own streams and
    // keeps its own; the parent's stream and its locks are untouched.
    EXPECT_TRUE(InChild([&] {
        return KeptIndexFileCount() == 0 && InsertRefused(obj_, 1) && Insert(obj_, 2, "c") &&
               KeptIndexFileCount() > 0 && InsertRefused(obj_, 2);
    }));
    EXPECT_GT(KeptIndexFileCount(), 0);
    EXPECT_TRUE(InsertRefused(obj_, 2));
    ASSERT_TRUE(Insert(obj_, 3, "a")) << Status();
    EXPECT_EQ(Select("select id, who from t order by id;"), (Rows{{"1", "a"}, {"2", "c"}, {"3", "a"}}));
}

} // namespace
