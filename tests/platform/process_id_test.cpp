// The process id is learnt once per process; a forked child answers its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/platform/process.h"

TEST(ProcessIdTest, AForkedChildAnswersItsOwnId)
{
    ASSERT_EQ(QRV_ProcessId(), static_cast<int64_t>(getpid()));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(QRV_ProcessId() == static_cast<int64_t>(getpid()) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(QRV_ProcessId(), static_cast<int64_t>(getpid()));
}
