#include "core/platform/path_watch.h"

#include "temp_home.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs f in a process of its own and waits for it: a change made there is
// made before this returns, as another session's change is before the next
// statement here begins.
void InChildProcess(const std::function<void()> &f)
{
    pid_t child = fork();
    if (child == 0) {
        f();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
}

} // namespace

// A thread whose question finds nothing queued since its last read asks the
// system nothing; and whatever moves a watched path, from another process,
// another thread or itself, is seen by its very next question.
TEST(PathWatch, AQuestionAfterNothingMovedReadsNothingAndEveryChangeIsSeenAtOnce)
{
    TempHome home;
    home.mkdir("db/sales");
    const std::string sales = home.sub("db/sales");
    const std::string away = home.sub("db/away");
    auto rename_away = [&] { ::rename(sales.c_str(), away.c_str()); };
    struct Way {
        const char *what;
        std::function<void()> go;
    };
    const std::vector<Way> ways = {
        {"renamed by another process", [&] { InChildProcess(rename_away); }},
        {"its rights changed by another process", [&] { InChildProcess([&] { ::chmod(sales.c_str(), 0750); }); }},
        {"removed by another process", [&] { InChildProcess([&] { ::rmdir(sales.c_str()); }); }},
        {"renamed by another thread", [&] { std::thread(rename_away).join(); }},
        {"renamed by this thread", rename_away},
    };
    std::thread([&] {
        uint64_t generation = QRV_ArmPathWatch(sales.c_str(), true);
        ASSERT_NE(generation, 0u);
        ASSERT_TRUE(QRV_PathWatchHolds(generation, false));
        // Without a ring from the system (io_uring refused) every question
        // reads, as it did before bells: what moves is seen either way.
        const bool bell = QRV_PathWatchBellSet();
        const uint64_t reads = QRV_PathWatchQueueReads();
        for (int question = 0; question < 100; ++question)
            ASSERT_TRUE(QRV_PathWatchHolds(generation, false));
        if (bell) {
            EXPECT_EQ(QRV_PathWatchQueueReads(), reads) << "a question read the queue with nothing queued";
        }

        for (const Way &way : ways) {
            for (int round = 0; round < 20; ++round) {
                SCOPED_TRACE(std::string(way.what) + ", round " + std::to_string(round));
                way.go();
                EXPECT_FALSE(QRV_PathWatchHolds(generation, false)) << "the change was not seen";
                ::rename(away.c_str(), sales.c_str());
                ::mkdir(sales.c_str(), 0700);
                ::chmod(sales.c_str(), 0700);
                generation = QRV_ArmPathWatch(sales.c_str(), true);
                ASSERT_NE(generation, 0u);
                // The changes back rang too: taken by the arming's read.
                const uint64_t settled = QRV_PathWatchQueueReads();
                EXPECT_TRUE(QRV_PathWatchHolds(generation, false));
                EXPECT_TRUE(QRV_PathWatchHolds(generation, false));
                if (bell) {
                    EXPECT_LE(QRV_PathWatchQueueReads(), settled + 1);
                }
            }
        }
    }).join();
}

// A forked child has a queue and a bell of its own: the parent's ring is not
// its to use, and its questions still see what moves.
TEST(PathWatch, AForkedChildSeesChangesThroughItsOwnQueue)
{
    TempHome home;
    home.mkdir("db/sales");
    const std::string sales = home.sub("db/sales");
    const std::string away = home.sub("db/away");
    std::thread([&] {
        const uint64_t generation = QRV_ArmPathWatch(sales.c_str(), true);
        ASSERT_NE(generation, 0u);
        ASSERT_TRUE(QRV_PathWatchHolds(generation, false));
        pid_t child = fork();
        if (child == 0) {
            // What the parent vouched for holds no longer here.
            if (QRV_PathWatchHolds(generation, false))
                _exit(1);
            const uint64_t own = QRV_ArmPathWatch(sales.c_str(), true);
            if (own == 0 || !QRV_PathWatchHolds(own, false) || !QRV_PathWatchHolds(own, false))
                _exit(2);
            if (::rename(sales.c_str(), away.c_str()) != 0 || QRV_PathWatchHolds(own, false))
                _exit(3);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // The child's rename is the parent's news too.
        EXPECT_FALSE(QRV_PathWatchHolds(generation, false));
    }).join();
}
