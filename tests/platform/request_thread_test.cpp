#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/platform/request_thread.h"

namespace {

struct Call {
    int value = 0;
    std::thread::id ran_on;
    std::promise<void> done;
};

void Record(void *record)
{
    Call *call = static_cast<Call *>(record);
    call->value += 41;
    call->ran_on = std::this_thread::get_id();
    call->done.set_value();
}

TEST(RequestThread, JoinableStartRunsTheRoutineWithItsRecordOnAnotherThread)
{
    Call call;
    call.value = 1;
    QRV_ThreadHandle handle;
    ASSERT_EQ(QRV_StartRequestThread(Record, &call, &handle), 1);
    ASSERT_EQ(QRV_JoinRequestThread(&handle), 1);
    EXPECT_EQ(call.value, 42);
    EXPECT_NE(call.ran_on, std::this_thread::get_id());
    // Joined once: the handle holds no thread any more.
    EXPECT_EQ(QRV_JoinRequestThread(&handle), 0);
}

TEST(RequestThread, DetachedStartRunsTheRoutine)
{
    // Nobody joins the thread: the record outlives the test, so that the
    // thread may still be leaving set_value when the test ends.
    static Call call;
    std::future<void> done = call.done.get_future();
    ASSERT_EQ(QRV_StartRequestThread(Record, &call), 1);
    done.wait();
    EXPECT_EQ(call.value, 41);
}

TEST(RequestThread, FailuresAreReported)
{
    QRV_ThreadHandle handle;
    EXPECT_EQ(QRV_StartRequestThread(nullptr, nullptr, &handle), 0);
    EXPECT_FALSE(handle.joinable);
    EXPECT_EQ(QRV_JoinRequestThread(&handle), 0);
    EXPECT_EQ(QRV_JoinRequestThread(nullptr), 0);
}

} // namespace
