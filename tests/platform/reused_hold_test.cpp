// A thread reuses the hold objects it ended and keeps its count of shared
// holds of a file when it drops to 0. Nothing of an ended hold may reach the
// next: a thread whose shared holds all ended may take the file exclusively,
// a hold reports its own size, and what a hold holds keeps other threads and
// processes out exactly while it lasts.
#include "core/platform/file_lock.h"

#include "temp_home.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Whether another thread gets the file the given way at once.
bool OtherThreadHolds(FILE *file, bool exclusive)
{
    bool held = false;
    std::thread other([&] {
        QRV_LockHold *hold = QRV_HoldFile(file, exclusive, 100);
        held = hold != nullptr;
        QRV_ReleaseFileHold(hold);
    });
    other.join();
    return held;
}

// Whether a child process gets the file (through an opening of its own) the
// given way at once.
bool ChildHolds(const std::string &path, bool exclusive)
{
    pid_t child = fork();
    if (child == 0) {
        FILE *own = std::fopen(path.c_str(), "r+");
        QRV_LockHold *hold = own != nullptr ? QRV_HoldFile(own, exclusive, 100) : nullptr;
        _exit(hold != nullptr ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ReusedHoldTest, AnEndedHoldLeavesNothingToTheNext)
{
    TempHome home;
    home.write("held.dat", "0123456789");
    const std::string path = home.sub("held.dat");
    FILE *file = std::fopen(path.c_str(), "r+");
    ASSERT_NE(file, nullptr);
    const QRV_FileIdentity identity = [&] {
        QRV_LockHold *hold = QRV_HoldFile(file, false, 1000);
        QRV_FileIdentity id = QRV_HoldIdentity(hold);
        QRV_ReleaseFileHold(hold);
        return id;
    }();

    // Each round's hold is made from the ended ones of the rounds before.
    const struct {
        bool exclusive;
        int64_t size;
    } rounds[] = {{false, 10}, {true, 11}, {false, 12}, {false, 13}, {true, 14}, {true, 15}, {false, -1}};
    for (const auto &round : rounds) {
        SCOPED_TRACE(round.exclusive ? "exclusive" : "shared");
        QRV_LockHold *hold = QRV_HoldKnownFile(file, identity, round.size, round.exclusive, 1000);
        ASSERT_NE(hold, nullptr) << "errno " << errno;
        EXPECT_EQ(QRV_HoldSize(hold), round.size);
        EXPECT_EQ(OtherThreadHolds(file, true), false);
        EXPECT_EQ(OtherThreadHolds(file, false), !round.exclusive);
        EXPECT_EQ(ChildHolds(path, true), false);
        EXPECT_EQ(ChildHolds(path, false), !round.exclusive);
        QRV_ReleaseFileHold(hold);
        EXPECT_TRUE(OtherThreadHolds(file, true));
        EXPECT_TRUE(ChildHolds(path, true));
    }

    // Past the threads whose counts are kept, a thread's shared holds still
    // end: each of many threads holds shared and ends, then one takes the
    // file exclusively.
    std::vector<std::thread> threads;
    for (int i = 0; i < 20; ++i)
        threads.emplace_back([&] {
            QRV_LockHold *hold = QRV_HoldFile(file, false, 1000);
            EXPECT_NE(hold, nullptr);
            QRV_ReleaseFileHold(hold);
            QRV_LockHold *mine = QRV_HoldFile(file, true, 1000);
            EXPECT_NE(mine, nullptr) << "errno " << errno;
            QRV_ReleaseFileHold(mine);
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_TRUE(ChildHolds(path, true));
    std::fclose(file);
}

} // namespace
