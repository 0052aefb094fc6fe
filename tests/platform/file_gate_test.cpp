// The threads of a process queue for a file on a gate of its own, kept for
// the file's next hold once nobody holds or waits for it (up to a number of
// files, past which the gates go). A gate found again, one made anew after
// many others went, and one of a file made again under its old name still
// let one thread in at a time; a stream locked again inside its own hold
// counts its depth, and its lingering mark is taken as the stream's second
// lingering lock takes it, inside a hold or not.
#include "core/platform/file_lock.h"
#include "core/platform/files.h"

#include "child_process.h"
#include "temp_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

QRV_FileIdentity IdentityOf(FILE *file)
{
    QRV_FileIdentity identity{};
    EXPECT_EQ(QRV_StreamIdentity(file, &identity), 0);
    return identity;
}

// The count at the file's start, as text.
long ReadCount(FILE *file)
{
    char text[32] = {};
    const ssize_t got = pread(fileno(file), text, sizeof text - 1, 0);
    return got > 0 ? std::strtol(text, nullptr, 10) : 0;
}

void WriteCount(FILE *file, long count)
{
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%-20ld", count);
    ASSERT_EQ(pwrite(fileno(file), text, static_cast<size_t>(n), 0), n);
}

// Two threads, each through a stream of its own, add to the count under the
// file's lock, some of the additions inside a second level of the hold; the
// count must come out whole.
void CountFromTwoThreads(const std::string &path)
{
    constexpr int kRounds = 500;
    auto add = [&path] {
        FILE *own = CwdOpenFile(path.c_str(), "r+");
        ASSERT_NE(own, nullptr);
        const QRV_FileIdentity identity = IdentityOf(own);
        for (int i = 0; i < kRounds; ++i) {
            ASSERT_EQ(QRV_LockFileExclusiveLingering(own, identity), 0);
            const bool nested = i % 3 == 0;
            if (nested) {
                ASSERT_EQ(QRV_LockFileExclusiveKnown(own, identity), 0);
            }
            const long count = ReadCount(own);
            std::this_thread::yield();
            WriteCount(own, count + 1);
            if (nested) {
                ASSERT_EQ(QRV_LockFileExclusive(own, false), 0);
            }
            ASSERT_EQ(QRV_LockFileExclusive(own, false), 0);
        }
        QRV_CloseFile(own);
    };
    std::thread a(add);
    std::thread b(add);
    a.join();
    b.join();
    FILE *check = CwdOpenFile(path.c_str(), "r");
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(ReadCount(check), 2 * kRounds) << path;
    QRV_CloseFile(check);
}

TEST(FileGate, KeptMadeAgainAndRenewedGatesStillLetOneThreadInAtATime)
{
    TempHome home;
    // More files than gates are kept: the first ones' gates go again.
    constexpr int kFiles = 300;
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        paths.push_back(home.sub("f" + std::to_string(i)));
        home.write("f" + std::to_string(i), "0");
        FILE *file = CwdOpenFile(paths.back().c_str(), "r+");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(QRV_LockFileExclusive(file, true), 0);
        ASSERT_EQ(QRV_LockFileExclusive(file, false), 0);
        QRV_CloseFile(file);
    }
    for (int i : {0, kFiles / 2, kFiles - 1})
        CountFromTwoThreads(paths[static_cast<size_t>(i)]);
    // A file made again under its name (it may get its old identity back).
    ASSERT_EQ(unlink(paths[0].c_str()), 0);
    home.write("f0", "0");
    CountFromTwoThreads(paths[0]);
}

TEST(FileGate, ALockTakenAgainInsideItsHoldCountsItsDepth)
{
    TempHome home;
    home.write("t", "0");
    const std::string path = home.sub("t");
    FILE *mine = CwdOpenFile(path.c_str(), "r+");
    ASSERT_NE(mine, nullptr);
    const QRV_FileIdentity identity = IdentityOf(mine);
    ASSERT_EQ(QRV_LockFileExclusiveKnown(mine, identity), 0);
    const uint64_t serial = QRV_HeldSerial(mine);
    EXPECT_NE(serial, 0u);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(QRV_LockFileExclusiveLingering(mine, identity), 0);
    // The levels inside the hold are the same hold.
    EXPECT_EQ(QRV_HeldSerial(mine), serial);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(QRV_LockFileExclusive(mine, false), 0);
        EXPECT_EQ(QRV_HeldSerial(mine), serial);
    }
    ASSERT_EQ(QRV_LockFileExclusive(mine, false), 0);
    EXPECT_EQ(QRV_HeldSerial(mine), 0u);
    // Another thread gets the file once the last level is let go.
    std::thread other([&path] {
        FILE *own = CwdOpenFile(path.c_str(), "r+");
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(QRV_LockFileExclusive(own, true), 0);
        EXPECT_NE(QRV_HeldSerial(own), 0u);
        EXPECT_EQ(QRV_LockFileExclusive(own, false), 0);
        QRV_CloseFile(own);
    });
    other.join();
    // Unlocking what is not held fails, as it always did.
    EXPECT_EQ(QRV_LockFileExclusive(mine, false), -1);
    QRV_CloseFile(mine);
}

// A file kept locked between holds ends each hold with no call to the
// system, and leaves its gate under the same look at the registry: past the
// number of gates kept, such a gate goes with its last hold. Every file is
// then still held by one thread at a time, through kept bytes taken again
// and through streams that keep nothing.
TEST(FileGate, GatesLeftWithAKeptLockStillLetOneThreadInAtATime)
{
    TempHome home;
    constexpr int kFiles = 300;
    std::vector<std::string> paths;
    std::vector<FILE *> keepers;
    for (int i = 0; i < kFiles; ++i) {
        paths.push_back(home.sub("k" + std::to_string(i)));
        home.write("k" + std::to_string(i), "0");
        FILE *file = CwdOpenFile(paths.back().c_str(), "r+");
        ASSERT_NE(file, nullptr);
        QRV_KeepFileLockBetweenHolds(file, IdentityOf(file));
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(QRV_LockFileExclusive(file, true), 0);
            ASSERT_EQ(QRV_LockFileExclusive(file, false), 0);
        }
        keepers.push_back(file);
    }
    for (int i : {0, kFiles / 2, kFiles - 1}) {
        CountFromTwoThreads(paths[static_cast<size_t>(i)]);
        // The keeper takes its file back from the streams above.
        FILE *keeper = keepers[static_cast<size_t>(i)];
        ASSERT_EQ(QRV_LockFileExclusive(keeper, true), 0);
        EXPECT_EQ(ReadCount(keeper), 1000);
        ASSERT_EQ(QRV_LockFileExclusive(keeper, false), 0);
    }
    for (FILE *file : keepers)
        QRV_CloseFile(file);
}

int g_flushes = 0;
void CountFlush(void *) { ++g_flushes; }

// Two streams of one file on one thread share the thread's hold: the second
// runs the first one's flush before it enters, takes a serial of its own, and
// keeps the file from other threads after the first one let go.
TEST(FileGate, TwoStreamsOfOneThreadShareOneHold)
{
    TempHome home;
    home.write("s", "0");
    const std::string path = home.sub("s");
    FILE *first = CwdOpenFile(path.c_str(), "r+");
    FILE *second = CwdOpenFile(path.c_str(), "r+");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const QRV_FileIdentity identity = IdentityOf(first);
    g_flushes = 0;

    ASSERT_EQ(QRV_LockFileExclusiveKnown(first, identity), 0);
    const uint64_t first_serial = QRV_HeldSerial(first);
    EXPECT_NE(first_serial, 0u);
    EXPECT_EQ(QRV_HeldSerial(second), 0u);
    QRV_SetLockedFileFlush(first, CountFlush, nullptr);
    // The first stream taking its own hold again runs nothing.
    ASSERT_EQ(QRV_LockFileExclusive(first, true), 0);
    EXPECT_EQ(g_flushes, 0);
    EXPECT_EQ(QRV_HeldSerial(first), first_serial);
    ASSERT_EQ(QRV_LockFileExclusive(first, false), 0);

    ASSERT_EQ(QRV_LockFileExclusiveLingering(second, identity), 0);
    EXPECT_EQ(g_flushes, 1);
    const uint64_t second_serial = QRV_HeldSerial(second);
    EXPECT_NE(second_serial, 0u);
    EXPECT_NE(second_serial, first_serial);
    // The serial is the last stream's that entered.
    EXPECT_EQ(QRV_HeldSerial(first), 0u);
    // The flush went with its first run, and one set by the second stream is
    // not cleared by the first.
    QRV_SetLockedFileFlush(second, CountFlush, nullptr);
    QRV_SetLockedFileFlush(first, nullptr, nullptr);
    ASSERT_EQ(QRV_LockFileExclusive(first, true), 0);
    EXPECT_EQ(g_flushes, 2);
    ASSERT_EQ(QRV_LockFileExclusive(first, false), 0);
    ASSERT_EQ(QRV_LockFileExclusive(first, false), 0);

    // Only the second stream holds the file now; another thread waits for it.
    std::atomic<bool> entered{false};
    std::thread other([&path, &entered] {
        FILE *own = CwdOpenFile(path.c_str(), "r+");
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(QRV_LockFileExclusive(own, true), 0);
        entered = true;
        EXPECT_EQ(QRV_LockFileExclusive(own, false), 0);
        QRV_CloseFile(own);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load());
    // The first stream entered last: the second's reads may be stale.
    EXPECT_EQ(QRV_HeldSerial(second), 0u);
    ASSERT_EQ(QRV_LockFileExclusive(second, false), 0);
    other.join();
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(QRV_HeldSerial(second), 0u);
    QRV_CloseFile(first);
    QRV_CloseFile(second);
}

}  // namespace

// A child forked while another thread holds a file: the hold was that
// thread's, in the parent. The child waits for the parent to let the file go,
// then holds it itself, never on a gate the other thread left behind.
TEST(FileGate, AChildForkedWhileAnotherThreadHoldsAFileHoldsItOnceLetGo)
{
    TempHome home;
    home.write("f", "0");
    const std::string path = home.sub("f");
    std::atomic<int> stage{0};
    std::thread holder([&] {
        FILE *own = CwdOpenFile(path.c_str(), "r+");
        ASSERT_NE(own, nullptr);
        ASSERT_EQ(QRV_LockFileExclusive(own, true), 0);
        stage = 1;
        while (stage.load() != 2)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(QRV_LockFileExclusive(own, false), 0);
        QRV_CloseFile(own);
    });
    while (stage.load() != 1)
        std::this_thread::yield();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FILE *own = CwdOpenFile(path.c_str(), "r+");
        const bool held = own != nullptr && QRV_LockFileExclusive(own, true) == 0;
        if (held)
            WriteCount(own, 7);
        _exit(held && QRV_LockFileExclusive(own, false) == 0 ? 0 : 1);
    }
    stage = 2;
    holder.join();
    EXPECT_TRUE(EndsWellWithin(child, 20000)) << "the child never held the file";
    FILE *check = CwdOpenFile(path.c_str(), "r");
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(ReadCount(check), 7);
    QRV_CloseFile(check);
}

// A directory held when a child is forked is let go by its holder for every
// process: neither the child nor another process waits for the child's end.
TEST(FileGate, ADirectoryLetGoIsFreeThoughAChildForkedDuringTheHoldLives)
{
    TempHome home;
    const std::string dir = home.sub("held");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int held = QRV_HoldDirectory(dir.c_str(), 1000);
    ASSERT_GE(held, 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[1]);
        char go;
        // Once the parent has let go, the child holds the directory itself.
        if (read(fds[0], &go, 1) != 1)
            _exit(2);
        const int own = QRV_HoldDirectory(dir.c_str(), 2000);
        if (own < 0)
            _exit(1);
        QRV_ReleaseDirectory(own);
        // Lives on a while, its copy of the parent's description open.
        usleep(3000000);
        _exit(0);
    }
    close(fds[0]);
    QRV_ReleaseDirectory(held);
    ASSERT_EQ(write(fds[1], "g", 1), 1);
    close(fds[1]);
    // Another process (a second child) takes the directory while the first
    // one still lives.
    pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        const int own = QRV_HoldDirectory(dir.c_str(), 2000);
        _exit(own >= 0 ? 0 : 1);
    }
    EXPECT_TRUE(EndsWellWithin(other, 10000)) << "another process found the directory held";
    EXPECT_TRUE(EndsWellWithin(child, 10000)) << "the child found the directory held";
}
