// Holds of one file in a home with a change page, beside other processes. A
// shared taker takes the file straight while no exclusive taker waits; once
// one is announced, later shared takers queue behind it instead of keeping it
// out; and an announcer killed while it waits holds nobody up: the next
// shared taker that finds the file free clears what it left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "core/platform/change_page.h"
#include "core/platform/file_lock.h"
#include "core/platform/files.h"
#include "core/platform/hold_waiters.h"
#include "core/platform/process.h"
#include "child_process.h"
#include "temp_home.h"

namespace {

class HoldWaitersTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QRV_AttachChangePage(home_.path().c_str()));
        home_.write("db/people.dbf", "0123456789");
        file_ = home_.sub("db/people.dbf");
        mine_ = CwdOpenFile(file_.c_str(), "r+");
        ASSERT_NE(mine_, nullptr);
        cells_ = QRV_DescriptorWaitCells(fileno(mine_));
        ASSERT_NE(cells_, nullptr);
    }
    void TearDown() override
    {
        if (mine_ != nullptr)
            QRV_CloseFile(mine_);
    }

    // A child that takes the file exclusively (waiting as long as it takes),
    // reports whether it got it, and gives it back when told.
    ChildProcess ExclusiveTaker() const
    {
        const std::string file = file_;
        return StartChild([file](int commands, int reports) {
            FILE *own = CwdOpenFile(file.c_str(), "r+");
            QRV_LockHold *hold = own != nullptr ? QRV_HoldFile(own, true, 600000) : nullptr;
            ReportToParent(reports, hold != nullptr);
            AwaitParent(commands);
            QRV_ReleaseFileHold(hold);
        });
    }

    // Polls the page until an exclusive taker is announced (no time bound:
    // the child announces before anything else it does).
    void AwaitAnnouncement() const
    {
        while (!QRV_HoldWaitAnnounced(cells_))
            QRV_Sleep(1);
    }

    TempHome home_;
    std::string file_;
    FILE *mine_ = nullptr;
    std::atomic<uint64_t> *cells_ = nullptr;
};

TEST_F(HoldWaitersTest, SharedTakersGoStraightUntilAnExclusiveTakerWaitsThenQueueBehindIt)
{
    uint64_t direct = QRV_DirectSharedHolds();
    QRV_LockHold *first = QRV_HoldFile(mine_, false, 1000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(QRV_DirectSharedHolds(), direct + 1) << "nobody waits: the shared hold passes no turnstile";

    ChildProcess exclusive = ExclusiveTaker();
    ASSERT_GT(exclusive.pid, 0);
    AwaitAnnouncement();

    // A shared taker arriving now goes the turnstile's way every time and,
    // once the waiting taker holds the turnstile, is refused: it cannot keep
    // the waiter out by taking the file past it.
    const std::string file = file_;
    ChildProcess late = StartChild([file](int, int reports) {
        FILE *own = CwdOpenFile(file.c_str(), "r+");
        const uint64_t before = QRV_DirectSharedHolds();
        QRV_LockHold *hold = nullptr;
        int error = 0;
        // Until refused, or past the waiter (which could go on for ever).
        while (own != nullptr && QRV_DirectSharedHolds() == before) {
            hold = QRV_HoldFile(own, false, 0);
            error = errno;
            if (hold == nullptr)
                break;
            QRV_ReleaseFileHold(hold);
        }
        ReportToParent(reports, own != nullptr && QRV_DirectSharedHolds() == before && error == ETIMEDOUT);
    });
    ASSERT_GT(late.pid, 0);
    EXPECT_EQ(late.Report(), 'y') << "a shared taker went past an announced exclusive taker";
    late.Wait();

    // The first holder gone, the waiter has the file and nobody shares it.
    QRV_ReleaseFileHold(first);
    EXPECT_EQ(exclusive.Report(), 'y');
    EXPECT_EQ(QRV_HoldFile(mine_, false, 0), nullptr);
    EXPECT_EQ(errno, ETIMEDOUT);
    exclusive.Tell();
    EXPECT_EQ(exclusive.Wait(), 0);

    // Withdrawn with the wait: straight again.
    EXPECT_FALSE(QRV_HoldWaitAnnounced(cells_));
    direct = QRV_DirectSharedHolds();
    QRV_LockHold *again = QRV_HoldFile(mine_, false, 1000);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(QRV_DirectSharedHolds(), direct + 1);
    QRV_ReleaseFileHold(again);
}

TEST_F(HoldWaitersTest, AnExclusiveTakerKilledWhileItWaitsHoldsNobodyUp)
{
    QRV_LockHold *first = QRV_HoldFile(mine_, false, 1000);
    ASSERT_NE(first, nullptr);
    ChildProcess exclusive = ExclusiveTaker();
    ASSERT_GT(exclusive.pid, 0);
    AwaitAnnouncement();
    ASSERT_EQ(kill(exclusive.pid, SIGKILL), 0);
    exclusive.Wait();
    EXPECT_TRUE(QRV_HoldWaitAnnounced(cells_)) << "a killed process withdraws nothing";
    QRV_ReleaseFileHold(first);

    // The next shared taker passes the free turnstile and clears the cell of
    // the gone announcer; the one after it goes straight again.
    uint64_t direct = QRV_DirectSharedHolds();
    QRV_LockHold *shared = QRV_HoldFile(mine_, false, 0);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(QRV_DirectSharedHolds(), direct);
    EXPECT_FALSE(QRV_HoldWaitAnnounced(cells_));
    QRV_ReleaseFileHold(shared);
    shared = QRV_HoldFile(mine_, false, 0);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(QRV_DirectSharedHolds(), direct + 1);
    QRV_ReleaseFileHold(shared);

    // Nor does it keep out another exclusive taker.
    QRV_LockHold *exclusive_hold = QRV_HoldFile(mine_, true, 0);
    EXPECT_NE(exclusive_hold, nullptr);
    QRV_ReleaseFileHold(exclusive_hold);
}

// Which announcements a shared taker that found the turnstile free clears:
// only those whose process is no longer running as the process that made
// them.
TEST_F(HoldWaitersTest, OnlyTheCellsOfGoneAnnouncersAreCleared)
{
    struct Case {
        const char *what;
        bool kill_announcer;
        bool cleared;
    };
    const Case cases[] = {
        {"a running announcer", false, false},
        {"a killed announcer", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<uint64_t> *cells = cells_;
        ChildProcess announcer = StartChild([cells](int commands, int reports) {
            ReportToParent(reports, QRV_AnnounceHoldWait(cells) >= 0);
            AwaitParent(commands);
        });
        ASSERT_GT(announcer.pid, 0);
        ASSERT_EQ(announcer.Report(), 'y');
        if (c.kill_announcer) {
            ASSERT_EQ(kill(announcer.pid, SIGKILL), 0);
            announcer.Wait();
        }
        QRV_ClearGoneHoldWaiters(cells_);
        EXPECT_EQ(QRV_HoldWaitAnnounced(cells_), !c.cleared);
        if (!c.kill_announcer) {
            announcer.Tell();
            announcer.Wait();
        }
        // What an announcer that ended left is cleared at the next look.
        QRV_ClearGoneHoldWaiters(cells_);
        ASSERT_FALSE(QRV_HoldWaitAnnounced(cells_));
    }

    // This process's own announcement stands.
    int cell = QRV_AnnounceHoldWait(cells_);
    ASSERT_GE(cell, 0);
    QRV_ClearGoneHoldWaiters(cells_);
    EXPECT_TRUE(QRV_HoldWaitAnnounced(cells_));
    const uint64_t own = cells_[cell].load();
    QRV_WithdrawHoldWait(cells_, cell);
    EXPECT_FALSE(QRV_HoldWaitAnnounced(cells_));
    // A cell with this process's id but another start (its low bits): made
    // by an earlier process that had the same id, which is gone.
    cells_[0].store(own ^ 1);
    QRV_ClearGoneHoldWaiters(cells_);
    EXPECT_FALSE(QRV_HoldWaitAnnounced(cells_)) << "an earlier process with this id counted as running";
}

} // namespace
