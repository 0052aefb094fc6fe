// A description that keeps its file lock between holds keeps other processes
// out until it is closed, lets another description of this process in
// without waiting for itself, and keeps nothing for another file that later
// gets its descriptor number.
#include "core/platform/file_lock.h"
#include "core/platform/files.h"

#include "temp_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// What another process finds on the file's first byte: 'w' locked, 'u' free,
// '?' when it could not look.
char SeenByAnotherProcess(const std::string &path)
{
    pid_t child = fork();
    if (child == 0) {
        int fd = open(path.c_str(), O_RDWR);
        struct flock fl;
        std::memset(&fl, 0, sizeof fl);
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = 1;
        if (fd < 0 || fcntl(fd, F_OFD_GETLK, &fl) != 0)
            _exit(3);
        _exit(fl.l_type == F_UNLCK ? 1 : 2);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return '?';
    switch (WEXITSTATUS(status)) {
    case 1:
        return 'u';
    case 2:
        return 'w';
    default:
        return '?';
    }
}

QRV_FileIdentity IdentityOf(FILE *file)
{
    QRV_FileIdentity identity{};
    EXPECT_EQ(QRV_StreamIdentity(file, &identity), 0);
    return identity;
}

TEST(KeptFileLockTest, AKeptLockHoldsOtherProcessesOffUntilTheStreamIsClosed)
{
    TempHome home;
    home.write("kept.dat", "0123456789");
    const std::string path = home.sub("kept.dat");
    struct Case {
        const char *what;
        bool keep;
        char after_unlock;
    };
    const Case cases[] = {
        {"an ordinary stream", false, 'u'},
        {"a stream that keeps its lock", true, 'w'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FILE *file = std::fopen(path.c_str(), "r+");
        ASSERT_NE(file, nullptr);
        if (c.keep)
            QRV_KeepFileLockBetweenHolds(file, IdentityOf(file));
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(QRV_LockFileExclusive(file, true), 0);
            EXPECT_EQ(SeenByAnotherProcess(path), 'w');
            ASSERT_EQ(QRV_LockFileExclusive(file, false), 0);
            EXPECT_EQ(SeenByAnotherProcess(path), c.after_unlock);
        }
        QRV_CloseFile(file);
        EXPECT_EQ(SeenByAnotherProcess(path), 'u');
    }
}

TEST(KeptFileLockTest, AnotherDescriptionOfThisProcessTakesTheFileFromAKeptLock)
{
    TempHome home;
    home.write("kept.dat", "0123456789");
    const std::string path = home.sub("kept.dat");
    FILE *keeper = std::fopen(path.c_str(), "r+");
    FILE *other = std::fopen(path.c_str(), "r+");
    ASSERT_NE(keeper, nullptr);
    ASSERT_NE(other, nullptr);
    QRV_KeepFileLockBetweenHolds(keeper, IdentityOf(keeper));
    ASSERT_EQ(QRV_LockFileExclusive(keeper, true), 0);
    ASSERT_EQ(QRV_LockFileExclusive(keeper, false), 0);
    ASSERT_EQ(SeenByAnotherProcess(path), 'w');

    // Were the kept lock left in place, this lock would wait for ever: the
    // two descriptions' locks conflict though one process owns both.
    alarm(60);
    ASSERT_EQ(QRV_LockFileExclusive(other, true), 0);
    EXPECT_EQ(SeenByAnotherProcess(path), 'w');
    ASSERT_EQ(QRV_LockFileExclusive(other, false), 0);
    // The kept lock went to the other description, which keeps nothing.
    EXPECT_EQ(SeenByAnotherProcess(path), 'u');
    // The keeper locks through its own description again, and keeps it.
    ASSERT_EQ(QRV_LockFileExclusive(keeper, true), 0);
    ASSERT_EQ(QRV_LockFileExclusive(keeper, false), 0);
    EXPECT_EQ(SeenByAnotherProcess(path), 'w');
    ASSERT_EQ(QRV_LockFileExclusive(other, true), 0);
    ASSERT_EQ(QRV_LockFileExclusive(other, false), 0);
    alarm(0);
    EXPECT_EQ(SeenByAnotherProcess(path), 'u');
    QRV_CloseFile(other);
    QRV_CloseFile(keeper);
}

TEST(KeptFileLockTest, AnotherFileOnTheDescriptorNumberOfAKeeperClosedBehindItsBackKeepsNothing)
{
    TempHome home;
    home.write("kept.dat", "0123456789");
    home.write("next.dat", "0123456789");
    FILE *keeper = std::fopen(home.sub("kept.dat").c_str(), "r+");
    ASSERT_NE(keeper, nullptr);
    QRV_KeepFileLockBetweenHolds(keeper, IdentityOf(keeper));
    ASSERT_EQ(QRV_LockFileExclusive(keeper, true), 0);
    ASSERT_EQ(QRV_LockFileExclusive(keeper, false), 0);
    const int number = fileno(keeper);
    std::fclose(keeper);
    EXPECT_EQ(SeenByAnotherProcess(home.sub("kept.dat")), 'u');

    FILE *next = std::fopen(home.sub("next.dat").c_str(), "r+");
    ASSERT_NE(next, nullptr);
    ASSERT_EQ(fileno(next), number) << "the new stream did not get the freed descriptor number";
    ASSERT_EQ(QRV_LockFileExclusive(next, true), 0);
    EXPECT_EQ(SeenByAnotherProcess(home.sub("next.dat")), 'w');
    ASSERT_EQ(QRV_LockFileExclusive(next, false), 0);
    EXPECT_EQ(SeenByAnotherProcess(home.sub("next.dat")), 'u');
    QRV_CloseFile(next);
}

} // namespace
