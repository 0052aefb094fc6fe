// Searches beside another process's key work: the writer splits leaves and
// grows the tree while the reader seeks keys that were there all along. Every
// seek reads the tree under the index file's lock, so it never meets the
// writer halfway and finds each key with its record, whether it runs outside
// any statement or inside statements (where a header checked once serves the
// rest of the statement), and whether or not the home has a change page
// (where a seek among held pages that the page vouches for takes no lock).
// Once the writer is done, the reader finds its keys.
#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "index/key_search.h"
#include "core/platform/change_page.h"
#include "index/key_upkeep.h"
#include "index/navigation.h"
#include "index_fixture.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/record_read.h"

namespace {

std::string KeyName(int i)
{
    char text[16];
    std::snprintf(text, sizeof text, "k%05d", i);
    return text;
}

class SearchLockTest : public IndexTest, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(SearchLockTest, SeeksBesideAnotherProcessSplittingPagesFindEveryKey)
{
    const bool in_statements = std::get<0>(GetParam());
    const bool paged = std::get<1>(GetParam());
    if (paged) {
        ASSERT_TRUE(QRV_AttachChangePage(home.path().c_str()));
    }
    const uint64_t unlocked = UnlockedIndexSearches();
    // Wide keys: few entries a leaf, so the writer's keys split many leaves.
    constexpr int kOld = 300;
    constexpr int kNew = 1500;
    std::vector<std::string> names;
    for (int i = 0; i < kOld; ++i)
        names.push_back(KeyName(2 * i));
    TABLEOBJECT *mine = MakeTable("people.dbf", {{"NAME", 'C', 120}}, [&] {
        std::vector<std::vector<std::string>> rows;
        for (const std::string &n : names)
            rows.push_back({n});
        return rows;
    }());
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(Build(mine, {"NAME"}, "names.ndx"), kOld);
    INDEXOBJECT *index = OpenIndex(mine, "names.ndx");
    ASSERT_NE(index, nullptr);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        VELQUOR_OBJECT *other = NewVelquorObject(inst);
        TABLEOBJECT *t = other != nullptr ? OpenDf(other, "people.dbf") : nullptr;
        bool ok = t != nullptr && OpenIndex(t, "names.ndx") != nullptr;
        char byte = 1;
        ok = write(ready[1], &byte, 1) == 1 && ok;
        std::mt19937 random(7);
        std::vector<int> order(kNew);
        for (int i = 0; i < kNew; ++i)
            order[static_cast<size_t>(i)] = 2 * (i % kOld) + 1 + 2 * kOld * (i / kOld);
        std::shuffle(order.begin(), order.end(), random);
        for (size_t i = 0; ok && i < order.size(); ++i) {
            if (i % 20 == 0)
                BeginStatementKeyWork();
            ok = SetRecordField(t->records, "NAME", KeyName(order[i]).c_str()) == 1 && AddCurrentRecord(t) == 1;
            if (i % 20 == 19 || i + 1 == order.size())
                EndStatementKeyWork(other);
        }
        ok = ok && CloseDf(t);
        _exit(ok ? 0 : 1);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);

    int rounds = 0;
    int wrong = 0;
    int status = 0;
    bool writer_done = false;
    while (!writer_done || rounds < 2) {
        writer_done = writer_done || waitpid(child, &status, WNOHANG) == child;
        for (int i = 0; i < kOld; i += 7) {
            if (in_statements)
                BeginStatementKeyWork();
            int64_t found = RewindIndex(mine, index) ? SeekKeyEqual(index, KeyName(2 * i).c_str()) : -1;
            if (in_statements)
                EndStatementKeyWork(obj);
            if (found != i + 1 && ++wrong <= 5)
                ADD_FAILURE() << KeyName(2 * i) << " gave record " << found << " in round " << rounds;
        }
        ++rounds;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Once the writer is done, the reader's held pages serve its later
    // rounds; with a page to vouch for them, without the lock.
    EXPECT_EQ(UnlockedIndexSearches() > unlocked, paged);

    // The writer's keys, each with its record, through the object that
    // searched beside it all along.
    VELQUOR_OBJECT *second = NewVelquorObject(inst);
    ASSERT_NE(second, nullptr);
    TABLEOBJECT *records = OpenDf(second, "people.dbf");
    ASSERT_NE(records, nullptr);
    for (int i : {1, 2 * kOld + 3, 4 * kOld - 1, 2 * kNew - 1}) {
        ASSERT_TRUE(RewindIndex(mine, index));
        int64_t found = SeekKeyEqual(index, KeyName(i).c_str());
        ASSERT_GT(found, kOld) << KeyName(i);
        ASSERT_NE(records->GoToEx(found), nullptr);
        EXPECT_EQ(std::string(GetRecordField(records->records, "NAME")).substr(0, 6), KeyName(i));
    }
    CloseDf(records);
    EXPECT_EQ(index->KeyCount(), kOld + kNew);
}

INSTANTIATE_TEST_SUITE_P(OutsideAndInsideStatementsWithAndWithoutPage, SearchLockTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()));

} // namespace
