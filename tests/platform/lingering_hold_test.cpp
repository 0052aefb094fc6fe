// A process keeps the shared byte of a pinned file after its last hold ends,
// in a home with a change page, so that its next hold asks the system
// nothing; whatever wants the file exclusively still gets it: an exclusive
// taker of another process (the keeping process's watcher lets the byte go
// when the taker announces itself), one of the same process, and anybody
// once the file is unpinned, the keeping process ends (killed or not), or a
// child it forked is all that is left of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "child_process.h"
#include "core/platform/change_page.h"
#include "core/platform/file_lock.h"
#include "core/platform/files.h"
#include "core/platform/hold_waiters.h"
#include "core/platform/process.h"
#include "linked_home_file.h"
#include "temp_home.h"

namespace {

// Generous: the taker gets the file within milliseconds, or never.
constexpr int kWaitMs = 5000;

class LingeringHoldTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(linked_.Make());
        mine_ = CwdOpenFile(file_.c_str(), "r+");
        ASSERT_NE(mine_, nullptr);
    }
    void TearDown() override
    {
        QRV_UnpinHeldFile(pin_);
        if (mine_ != nullptr)
            QRV_CloseFile(mine_);
    }

    // A statement's hold of the pinned file, then its end: the byte lingers.
    void HoldPinnedAndRelease()
    {
        QRV_LockHold *hold = QRV_HoldFile(mine_, false, kWaitMs);
        ASSERT_NE(hold, nullptr);
        if (pin_ == nullptr)
            pin_ = QRV_PinHeldFile(QRV_HoldIdentity(hold));
        ASSERT_NE(pin_, nullptr);
        QRV_ReleaseFileHold(hold);
    }

    // In another process: whether the file can be had exclusively through
    // name within wait_ms.
    static bool OtherProcessGetsIt(const std::string &name, int wait_ms)
    {
        ChildProcess taker = StartChild([name, wait_ms](int, int reports) {
            FILE *own = CwdOpenFile(name.c_str(), "r+");
            QRV_LockHold *hold = own != nullptr ? QRV_HoldFile(own, true, wait_ms) : nullptr;
            ReportToParent(reports, hold != nullptr);
            QRV_ReleaseFileHold(hold);
        });
        if (taker.pid <= 0)
            return false;
        const bool got = taker.Report() == 'y';
        return taker.Wait() == 0 && got;
    }

    LinkedHomeFile linked_;
    TempHome &home_ = linked_.home;
    std::string &file_ = linked_.file;
    std::string &aside_ = linked_.aside;  // announced nowhere
    FILE *mine_ = nullptr;
    QRV_FilePin *pin_ = nullptr;
};

TEST_F(LingeringHoldTest, TheKeptByteServesTheNextHoldAndGoesWhenAnotherProcessWantsTheFile)
{
    HoldPinnedAndRelease();
    EXPECT_FALSE(OtherProcessGetsIt(aside_, 0)) << "the pinned file's byte was not kept after its hold";

    const uint64_t kept = QRV_KeptSharedHolds();
    const uint64_t direct = QRV_DirectSharedHolds();
    HoldPinnedAndRelease();
    EXPECT_EQ(QRV_KeptSharedHolds(), kept + 1) << "the next hold took the byte again";
    EXPECT_EQ(QRV_DirectSharedHolds(), direct);

    // Idle now: an exclusive taker of another process is not kept waiting.
    EXPECT_TRUE(OtherProcessGetsIt(file_, kWaitMs));
    EXPECT_TRUE(OtherProcessGetsIt(aside_, 0)) << "the byte stayed kept after an exclusive taker came";

    // And the next hold takes the byte anew, and keeps it again.
    HoldPinnedAndRelease();
    EXPECT_EQ(QRV_KeptSharedHolds(), kept + 1);
    EXPECT_FALSE(OtherProcessGetsIt(aside_, 0));
}

TEST_F(LingeringHoldTest, AnExclusiveTakerOfTheSameProcessGetsTheFileAndASharedHolderStillCannot)
{
    HoldPinnedAndRelease();
    QRV_LockHold *exclusive = QRV_HoldFile(mine_, true, 0);
    ASSERT_NE(exclusive, nullptr);
    EXPECT_FALSE(OtherProcessGetsIt(aside_, 0));

    // Shared on top of the own exclusive hold, which then goes: the file is
    // the process's, shared, and then kept so.
    QRV_LockHold *shared = QRV_HoldFile(mine_, false, 0);
    ASSERT_NE(shared, nullptr);
    QRV_ReleaseFileHold(exclusive);
    EXPECT_FALSE(OtherProcessGetsIt(aside_, 0)) << "the file was free while its holder went over to shared";
    errno = 0;
    EXPECT_EQ(QRV_HoldFile(mine_, true, 0), nullptr) << "a shared holder took the file exclusively";
    EXPECT_EQ(errno, EDEADLK);
    QRV_ReleaseFileHold(shared);

    // Kept or not, another thread's exclusive hold and then the file's
    // release leave it free for any other process.
    QRV_LockHold *other = nullptr;
    std::thread([&] { other = QRV_HoldFile(mine_, true, kWaitMs); }).join();
    ASSERT_NE(other, nullptr);
    QRV_ReleaseFileHold(other);
    EXPECT_TRUE(OtherProcessGetsIt(aside_, 0)) << "an exclusive hold left the byte kept";
}

// A taker that reaches the file by a name below no home is announced nowhere
// a keeping process looks: it gets the file once the byte has been kept
// unused for a while, not never.
TEST_F(LingeringHoldTest, ATakerAnnouncedNowhereGetsTheFileInTheEnd)
{
    HoldPinnedAndRelease();
    EXPECT_TRUE(OtherProcessGetsIt(aside_, 60000));
}

TEST_F(LingeringHoldTest, TheLastUnpinLetsTheKeptByteGo)
{
    HoldPinnedAndRelease();
    QRV_LockHold *hold = QRV_HoldFile(mine_, false, 0);
    ASSERT_NE(hold, nullptr);
    QRV_FilePin *second = QRV_PinHeldFile(QRV_HoldIdentity(hold));
    ASSERT_NE(second, nullptr);
    QRV_ReleaseFileHold(hold);

    QRV_UnpinHeldFile(pin_);
    pin_ = nullptr;
    EXPECT_FALSE(OtherProcessGetsIt(aside_, 0)) << "a pin was left, and the byte went";
    QRV_UnpinHeldFile(second);
    EXPECT_TRUE(OtherProcessGetsIt(aside_, 0)) << "the byte stayed kept after the last unpin";
}

// The keeping process ends while a child it forked (without an exec) lives on
// with copies of its descriptors: the lock ends with the parent all the same.
// Or the keeping process is killed.
TEST_F(LingeringHoldTest, TheKeptByteEndsWithItsProcess)
{
    const std::string file = file_;
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "ended, leaving a child");
        // The keeper's child idles until this end of the pipe closes.
        int idle[2];
        ASSERT_EQ(pipe(idle), 0);
        ChildProcess keeper = StartChild([file, killed, idle](int commands, int reports) {
            FILE *own = CwdOpenFile(file.c_str(), "r+");
            QRV_LockHold *hold = own != nullptr ? QRV_HoldFile(own, false, kWaitMs) : nullptr;
            QRV_FilePin *pin = hold != nullptr ? QRV_PinHeldFile(QRV_HoldIdentity(hold)) : nullptr;
            QRV_ReleaseFileHold(hold);
            if (!killed && fork() == 0) {
                close(idle[1]);
                AwaitParent(idle[0]);
                _exit(0);
            }
            ReportToParent(reports, pin != nullptr);
            if (killed)
                AwaitParent(commands);
            // Ending without a word: the kept byte is never let go by hand.
            _exit(0);
        });
        ASSERT_GT(keeper.pid, 0);
        ASSERT_EQ(keeper.Report(), 'y');
        if (killed) {
            ASSERT_FALSE(OtherProcessGetsIt(aside_, 0)) << "the byte was not kept";
            ASSERT_EQ(kill(keeper.pid, SIGKILL), 0);
        }
        keeper.Wait();
        close(idle[0]);
        EXPECT_TRUE(OtherProcessGetsIt(file_, kWaitMs));
        EXPECT_TRUE(OtherProcessGetsIt(aside_, 0));
        close(idle[1]);
    }
}

// An exclusive taker killed while it waits for another file of the home
// leaves its announcement, which stops every process of the home from
// keeping bytes; the watcher finds it gone and the keeping resumes.
TEST_F(LingeringHoldTest, AnAnnouncerKilledInItsWaitStopsTheKeepingOnlyForAWhile)
{
    HoldPinnedAndRelease();
    home_.write("db/other.dbf", "0123456789");
    FILE *other = CwdOpenFile(home_.sub("db/other.dbf").c_str(), "r+");
    ASSERT_NE(other, nullptr);
    std::atomic<uint64_t> *cells = QRV_DescriptorWaitCells(fileno(other));
    QRV_CloseFile(other);
    ASSERT_NE(cells, nullptr);
    ChildProcess announcer = StartChild([cells](int commands, int reports) {
        ReportToParent(reports, QRV_AnnounceHoldWait(cells) >= 0);
        AwaitParent(commands);
    });
    ASSERT_GT(announcer.pid, 0);
    ASSERT_EQ(announcer.Report(), 'y');
    ASSERT_EQ(kill(announcer.pid, SIGKILL), 0);
    announcer.Wait();

    // Some tries find the announcement standing; within a few of the
    // watcher's rounds a byte is kept again.
    const uint64_t kept = QRV_KeptSharedHolds();
    for (int tries = 0; tries < 1000 && QRV_KeptSharedHolds() == kept; ++tries) {
        HoldPinnedAndRelease();
        HoldPinnedAndRelease();
        QRV_Sleep(10);
    }
    EXPECT_GT(QRV_KeptSharedHolds(), kept) << "a killed announcer stopped the keeping for good";
    EXPECT_TRUE(OtherProcessGetsIt(file_, kWaitMs));
}

} // namespace
