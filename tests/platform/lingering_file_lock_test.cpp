// A description that writes a file again and again keeps its exclusive lock
// on the first byte after an unlock, in a home with a change page, while no
// other process waits for a hold of the home, so that its next lock asks the
// system nothing. Whoever else wants the file still gets it, and finds what
// the keeper wrote: another process that waits (it announces itself, and the
// keeper's watcher lets the byte go), one whose name lies below no home (the
// byte goes once kept unused for a while), another description of the same
// process, and anybody once the keeper forks, closes the file or ends,
// killed or not.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "child_process.h"
#include "core/platform/change_page.h"
#include "core/platform/file_lock.h"
#include "core/platform/files.h"
#include "core/platform/hold_waiters.h"
#include "linked_home_file.h"
#include "temp_home.h"

namespace {

// In the calling process, through a description of its own: whether the
// first byte of the file is free (taken and given back at once).
bool FirstByteFree(const std::string &path)
{
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    const bool free = fcntl(fd, F_OFD_SETLK, &fl) == 0;
    close(fd);
    return free;
}

char ByteAt(FILE *file, off_t at)
{
    char byte = '?';
    return pread(fileno(file), &byte, 1, at) == 1 ? byte : '?';
}

bool PutByte(FILE *file, off_t at, char byte)
{
    return pwrite(fileno(file), &byte, 1, at) == 1;
}

QRV_FileIdentity IdentityOf(FILE *file)
{
    QRV_FileIdentity identity{};
    EXPECT_EQ(QRV_StreamIdentity(file, &identity), 0);
    return identity;
}

// Another process, started before the keeping begins (a fork lets a kept
// byte go), that on each command looks at the file or writes it under its
// lock.
class Other {
public:
    explicit Other(const std::string &path)
    {
        child_ = StartChild([path](int commands, int reports) {
            for (;;) {
                char command = 0;
                if (read(commands, &command, 1) != 1)
                    return;
                if (command == 'f') {
                    ReportToParent(reports, FirstByteFree(path));
                    continue;
                }
                // 'a'..'z': under the lock, reports byte 5 as it finds it
                // and writes the command at byte 6.
                FILE *own = CwdOpenFile(path.c_str(), "r+");
                char seen = '?';
                if (own != nullptr && QRV_LockFileExclusive(own, true) == 0) {
                    seen = ByteAt(own, 5);
                    PutByte(own, 6, command);
                    QRV_LockFileExclusive(own, false);
                }
                if (own != nullptr)
                    QRV_CloseFile(own);
                (void)!write(reports, &seen, 1);
            }
        });
    }
    ~Other()
    {
        // The child ends when its command pipe closes.
        close(child_.commands);
        child_.commands = -1;
        if (child_.pid > 0)
            child_.Wait();
    }
    bool FindsFree() { return Ask('f') == 'y'; }
    // The byte 5 the other process found under the lock, once it had it.
    char WriteUnderLock(char tag) { return Ask(tag); }
    bool started() const { return child_.pid > 0; }

private:
    char Ask(char command)
    {
        (void)!write(child_.commands, &command, 1);
        return child_.Report();
    }
    ChildProcess child_;
};

class LingeringFileLockTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(linked_.Make());
        mine_ = CwdOpenFile(file_.c_str(), "r+");
        ASSERT_NE(mine_, nullptr);
        identity_ = IdentityOf(mine_);
        // Whatever waits for itself fails the test instead of hanging it.
        alarm(120);
        // A stream keeps its byte from its second lingering lock on: one
        // locked once is often closed at once.
        ASSERT_EQ(QRV_LockFileExclusiveLingering(mine_, identity_), 0);
        ASSERT_EQ(QRV_LockFileExclusive(mine_, false), 0);
        ASSERT_TRUE(FirstByteFree(file_)) << "kept after the stream's first lock";
    }
    void TearDown() override
    {
        alarm(0);
        if (mine_ != nullptr)
            QRV_CloseFile(mine_);
    }

    // A statement's change: locked, one byte written, unlocked.
    void Change(char byte)
    {
        ASSERT_EQ(QRV_LockFileExclusiveLingering(mine_, identity_), 0);
        ASSERT_TRUE(PutByte(mine_, 5, byte));
        ASSERT_EQ(QRV_LockFileExclusive(mine_, false), 0);
    }

    LinkedHomeFile linked_;
    TempHome &home_ = linked_.home;
    std::string &file_ = linked_.file;
    std::string &aside_ = linked_.aside;  // announced nowhere
    FILE *mine_ = nullptr;
    QRV_FileIdentity identity_{};
};

TEST_F(LingeringFileLockTest, TheKeptByteServesTheNextLockAndGoesToAProcessThatWaits)
{
    Other other(file_);
    ASSERT_TRUE(other.started());
    Change('a');
    EXPECT_FALSE(other.FindsFree()) << "the byte was not kept after the unlock";
    const uint64_t kept = QRV_KeptExclusiveLocks();
    Change('b');
    EXPECT_EQ(QRV_KeptExclusiveLocks(), kept + 1) << "the next lock asked the system again";

    // The other process waits, is let in, and finds the last change.
    EXPECT_EQ(other.WriteUnderLock('x'), 'b');
    EXPECT_TRUE(other.FindsFree());

    // The next lock takes the byte anew, sees the other's change, and keeps
    // the byte again.
    ASSERT_EQ(QRV_LockFileExclusiveLingering(mine_, identity_), 0);
    EXPECT_EQ(QRV_KeptExclusiveLocks(), kept + 1);
    EXPECT_EQ(ByteAt(mine_, 6), 'x');
    ASSERT_EQ(QRV_LockFileExclusive(mine_, false), 0);
    EXPECT_FALSE(other.FindsFree());

    // Back and forth: each side finds the other's last change.
    for (char round = 'c'; round < 'h'; ++round) {
        Change(round);
        EXPECT_EQ(other.WriteUnderLock(static_cast<char>(round - 'a' + 'A')), round);
        ASSERT_EQ(QRV_LockFileExclusiveLingering(mine_, identity_), 0);
        EXPECT_EQ(ByteAt(mine_, 6), round - 'a' + 'A');
        ASSERT_EQ(QRV_LockFileExclusive(mine_, false), 0);
    }

    QRV_CloseFile(mine_);
    mine_ = nullptr;
    EXPECT_TRUE(other.FindsFree()) << "the close left the byte kept";
}

// Nothing is kept while an exclusive taker of the home is announced, by
// whatever file of the home it waits for. A child forked meanwhile shares
// nothing of a kept byte: it is free once its keeper closes the file.
TEST_F(LingeringFileLockTest, NothingIsKeptWhileATakerWaitsAndAForkedChildSharesNothing)
{
    Other other(file_);
    ASSERT_TRUE(other.started());
    home_.write("db/other.dbf", "0123456789");
    FILE *neighbour = CwdOpenFile(home_.sub("db/other.dbf").c_str(), "r+");
    ASSERT_NE(neighbour, nullptr);
    std::atomic<uint64_t> *cells = QRV_DescriptorWaitCells(fileno(neighbour));
    ASSERT_NE(cells, nullptr);
    const int cell = QRV_AnnounceHoldWait(cells);
    ASSERT_GE(cell, 0);
    Change('a');
    EXPECT_TRUE(other.FindsFree()) << "kept while a taker was announced";
    QRV_WithdrawHoldWait(cells, cell);
    QRV_CloseFile(neighbour);

    Change('b');
    ASSERT_FALSE(other.FindsFree());
    ChildProcess idle = StartChild([](int commands, int) { AwaitParent(commands); });
    ASSERT_GT(idle.pid, 0);
    const uint64_t kept = QRV_KeptExclusiveLocks();
    Change('c');
    EXPECT_EQ(QRV_KeptExclusiveLocks(), kept + 1) << "a fork took the kept byte away";
    EXPECT_FALSE(other.FindsFree());
    QRV_CloseFile(mine_);
    mine_ = nullptr;
    EXPECT_TRUE(other.FindsFree()) << "a forked child holds its parent's byte";
    idle.Tell();
    idle.Wait();
}

TEST_F(LingeringFileLockTest, AnotherDescriptionOfThisProcessTakesTheFileWithoutWaitingForItself)
{
    Change('a');
    FILE *second = CwdOpenFile(file_.c_str(), "r+");
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(QRV_LockFileExclusive(second, true), 0);
    EXPECT_EQ(ByteAt(second, 5), 'a');
    ASSERT_EQ(QRV_LockFileExclusive(second, false), 0);
    QRV_CloseFile(second);
    EXPECT_TRUE(FirstByteFree(file_)) << "an unmarked description kept the byte";
    Change('b');
    EXPECT_FALSE(FirstByteFree(file_));
}

// Below no home nobody could announce a wait where the keeper looks: a
// stream that reaches the file by such a name never keeps its byte.
TEST_F(LingeringFileLockTest, AStreamBelowNoHomeKeepsNothing)
{
    FILE *aside = CwdOpenFile(aside_.c_str(), "r+");
    ASSERT_NE(aside, nullptr);
    const QRV_FileIdentity identity = IdentityOf(aside);
    const uint64_t kept = QRV_KeptExclusiveLocks();
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(QRV_LockFileExclusiveLingering(aside, identity), 0);
        ASSERT_EQ(QRV_LockFileExclusive(aside, false), 0);
        EXPECT_TRUE(FirstByteFree(aside_)) << "round " << round;
    }
    EXPECT_EQ(QRV_KeptExclusiveLocks(), kept);
    QRV_CloseFile(aside);
}

// A taker that reaches the file by a name below no home is announced nowhere
// the keeper looks: it gets the file once the byte was kept unused a while.
TEST_F(LingeringFileLockTest, ATakerAnnouncedNowhereGetsTheFileInTheEnd)
{
    Other other(aside_);
    ASSERT_TRUE(other.started());
    Change('a');
    EXPECT_EQ(other.WriteUnderLock('x'), 'a');
}

// The keeper is killed, or ends, while a child it forked (without an exec)
// lives on with copies of its descriptors: the byte is free all the same.
TEST_F(LingeringFileLockTest, TheKeptByteEndsWithItsProcessThoughItsChildLivesOn)
{
    const std::string file = file_;
    for (bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed" : "ended");
        int idle[2];
        ASSERT_EQ(pipe(idle), 0);
        ChildProcess keeper = StartChild([file, killed, idle](int commands, int reports) {
            FILE *own = CwdOpenFile(file.c_str(), "r+");
            QRV_FileIdentity identity{};
            auto change = [&](char byte) {
                return QRV_LockFileExclusiveLingering(own, identity) == 0 && PutByte(own, 5, byte) &&
                       QRV_LockFileExclusive(own, false) == 0;
            };
            bool ok = own != nullptr && QRV_StreamIdentity(own, &identity) == 0 && change('i') && change('j');
            // The child's copy of the description is closed as it comes out
            // of the fork, before it says it lives.
            int alive[2];
            if (pipe(alive) != 0)
                _exit(1);
            if (fork() == 0) {
                close(idle[1]);
                ReportToParent(alive[1], true);
                AwaitParent(idle[0]);
                _exit(0);
            }
            char byte = 0;
            ok = ok && read(alive[0], &byte, 1) == 1;
            const uint64_t kept = QRV_KeptExclusiveLocks();
            ok = ok && change('k') && QRV_KeptExclusiveLocks() == kept + 1 && !FirstByteFree(file);
            ReportToParent(reports, ok);
            if (killed)
                AwaitParent(commands);
            // Ending without a word: the kept byte is never let go by hand.
            _exit(0);
        });
        ASSERT_GT(keeper.pid, 0);
        ASSERT_EQ(keeper.Report(), 'y');
        if (killed) {
            EXPECT_FALSE(FirstByteFree(file_)) << "the keeper kept nothing";
            ASSERT_EQ(kill(keeper.pid, SIGKILL), 0);
        }
        keeper.Wait();
        close(idle[0]);
        EXPECT_TRUE(FirstByteFree(file_)) << "the keeper's child holds the byte";
        ASSERT_EQ(QRV_LockFileExclusive(mine_, true), 0);
        EXPECT_EQ(ByteAt(mine_, 5), 'k');
        ASSERT_EQ(QRV_LockFileExclusive(mine_, false), 0);
        close(idle[1]);
    }
}

} // namespace
