// A description kept for a file between its holds locks nothing, and a
// child process never locks through the one its parent kept: the child's
// exclusive hold keeps the parent's shared one out, and the other way round.
#include "core/platform/file_lock.h"
#include "core/platform/files.h"

#include "temp_home.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

TEST(FilePinTest, APinnedDescriptionLocksNothingAndIsNotAChildsToUse)
{
    TempHome home;
    home.write("pinned.dat", "0123456789");
    FILE *file = std::fopen(home.sub("pinned.dat").c_str(), "r+");
    ASSERT_NE(file, nullptr);

    QRV_LockHold *hold = QRV_HoldFile(file, false, 1000);
    ASSERT_NE(hold, nullptr);
    QRV_FilePin *pin = QRV_PinHeldFile(QRV_HoldIdentity(hold));
    ASSERT_NE(pin, nullptr);
    QRV_ReleaseFileHold(hold);

    // Pinned and unheld: another process takes the file exclusively at once.
    int ready[2];
    int done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    if (child == 0) {
        // The child's own opening, as a table opening in a child would be.
        FILE *own = std::fopen(home.sub("pinned.dat").c_str(), "r+");
        QRV_LockHold *mine = own != nullptr ? QRV_HoldFile(own, true, 1000) : nullptr;
        char byte = mine != nullptr ? 'y' : 'n';
        (void)!write(ready[1], &byte, 1);
        (void)!read(done[0], &byte, 1);
        QRV_ReleaseFileHold(mine);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y') << "the child could not hold the file";
    // While the child holds it, the parent's shared hold waits out.
    QRV_LockHold *shared = QRV_HoldFile(file, false, 200);
    EXPECT_EQ(shared, nullptr) << "the parent shared a file its child holds exclusively";
    EXPECT_EQ(errno, ETIMEDOUT);
    QRV_ReleaseFileHold(shared);
    (void)!write(done[1], "x", 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    // The child gone, the pinned description serves the parent again.
    shared = QRV_HoldFile(file, false, 1000);
    EXPECT_NE(shared, nullptr);
    QRV_ReleaseFileHold(shared);
    QRV_UnpinHeldFile(pin);
    QRV_UnpinHeldFile(nullptr);
    std::fclose(file);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        close(fd);
}

} // namespace
