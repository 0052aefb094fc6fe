// SIGINT and SIGTERM reach a waiting thread as events through the handler's
// pipe; the process goes on.
#include <gtest/gtest.h>

#include <csignal>

#include "core/platform/stop_signal.h"

namespace {

TEST(StopSignals, SignalsAndWakesReachTheWaiter)
{
    ASSERT_TRUE(InstallStopSignals());
    EXPECT_EQ(WaitStopEvent(0), StopEvent::kNone);
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        ASSERT_EQ(std::raise(signal), 0);
        EXPECT_EQ(WaitStopEvent(-1), StopEvent::kSignal);
        EXPECT_EQ(WaitStopEvent(0), StopEvent::kNone);
    }
    WakeStopWaiter();
    EXPECT_EQ(WaitStopEvent(-1), StopEvent::kWake);
    RemoveStopSignals();
}

}  // namespace
