#include "core/platform/mutex.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace {

// A second thread that runs calls one at a time, so a test can make it own a
// mutex across several steps.
class Worker {
public:
    Worker() : thread_([this] { Loop(); }) {}
    ~Worker() { Stop(); }

    std::future<int> Post(std::function<int()> fn)
    {
        std::packaged_task<int()> task(std::move(fn));
        auto result = task.get_future();
        {
            std::lock_guard<std::mutex> lk(m_);
            tasks_.push_back(std::move(task));
        }
        cv_.notify_one();
        return result;
    }
    int Run(std::function<int()> fn) { return Post(std::move(fn)).get(); }

    // Ends the thread (whatever it still owns is left behind).
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lk(m_);
            stop_ = true;
        }
        cv_.notify_one();
        if (thread_.joinable())
            thread_.join();
    }

private:
    void Loop()
    {
        for (;;) {
            std::packaged_task<int()> task;
            {
                std::unique_lock<std::mutex> lk(m_);
                cv_.wait(lk, [this] { return stop_ || !tasks_.empty(); });
                if (tasks_.empty())
                    return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::packaged_task<int()>> tasks_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace

TEST(Mutex, NullHandles)
{
    EXPECT_EQ(QRV_WaitForever(nullptr), 1);
    EXPECT_EQ(QRV_WaitTimed(nullptr, 0), 0);
    EXPECT_EQ(QRV_ReleaseMutexQuiet(nullptr), 0);
    EXPECT_EQ(QRV_CloseHandle(nullptr, nullptr), 0);
}

// The engine's mutexes and the untracked kind behave alike for everything
// but their owner thread's end.
class MutexKind : public ::testing::TestWithParam<bool> {
protected:
    static QRV_HANDLE Create() { return GetParam() ? QRV_CreateUntrackedMutex() : QRV_CreateMutex(0, nullptr); }
};

INSTANTIATE_TEST_SUITE_P(TrackedAndUntracked, MutexKind, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &kind) {
                             return kind.param ? std::string("Untracked") : std::string("Tracked");
                         });

TEST_P(MutexKind, OwnerReentersAndOthersWaitForTheLastRelease)
{
    QRV_HANDLE h = Create();
    ASSERT_NE(h, nullptr);
    Worker other;

    ASSERT_EQ(QRV_WaitForever(h), 1);
    ASSERT_EQ(QRV_WaitTimed(h, 0), 1);          // re-entry: depth 2
    ASSERT_EQ(QRV_WaitTimed(h, QRV_INFINITE), 1); // depth 3

    EXPECT_EQ(other.Run([h] { return QRV_WaitTimed(h, 0); }), 0);
    EXPECT_EQ(other.Run([h] { return QRV_WaitTimed(h, 20); }), 0);
    // A release by a thread that does not own it fails and changes nothing.
    EXPECT_EQ(other.Run([h] { return QRV_ReleaseMutexQuiet(h); }), 0);

    EXPECT_NE(QRV_ReleaseMutexQuiet(h), 0);
    EXPECT_NE(QRV_ReleaseMutexQuiet(h), 0);
    EXPECT_EQ(other.Run([h] { return QRV_WaitTimed(h, 0); }), 0); // still one level

    // A waiter blocked without limit gets the mutex at the last release.
    auto blocked = other.Post([h] { return QRV_WaitTimed(h, QRV_INFINITE); });
    EXPECT_NE(QRV_ReleaseMutexQuiet(h), 0);
    EXPECT_EQ(blocked.get(), 1);
    EXPECT_EQ(QRV_ReleaseMutexQuiet(h), 0); // no longer ours

    EXPECT_EQ(QRV_WaitTimed(h, 0), 0);
    EXPECT_EQ(QRV_WaitTimed(h, 20), 0);
    EXPECT_NE(other.Run([h] { return QRV_ReleaseMutexQuiet(h); }), 0);
    EXPECT_EQ(other.Run([h] { return QRV_ReleaseMutexQuiet(h); }), 0);
    EXPECT_EQ(QRV_WaitTimed(h, 0), 1);
    EXPECT_NE(QRV_ReleaseMutexQuiet(h), 0);
    EXPECT_NE(QRV_CloseHandle(nullptr, h), 0);
}

// A child forked while another thread owns the mutex has no such thread:
// the child takes the mutex at once instead of waiting for ever, while what
// the forking thread owned stays its own in the child, and a thread of the
// child's own still waits for it.
TEST_P(MutexKind, AChildForkedWhileAnotherThreadOwnsTheMutexTakesIt)
{
    QRV_HANDLE theirs = Create();
    QRV_HANDLE mine = Create();
    ASSERT_NE(theirs, nullptr);
    ASSERT_NE(mine, nullptr);
    Worker other;
    ASSERT_EQ(other.Run([theirs] { return QRV_WaitForever(theirs); }), 1);
    ASSERT_EQ(QRV_WaitForever(mine), 1);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool ok = QRV_WaitTimed(theirs, 2000) == 1 && QRV_WaitTimed(theirs, 0) == 1 &&
                  QRV_ReleaseMutexQuiet(theirs) != 0 && QRV_ReleaseMutexQuiet(theirs) != 0;
        // Owned by the forking thread: a thread of the child waits for it.
        int waited = 1;
        std::thread child_thread([&] { waited = QRV_WaitTimed(mine, 50); });
        child_thread.join();
        ok = ok && waited == 0 && QRV_ReleaseMutexQuiet(mine) != 0;
        std::thread after([&] { waited = QRV_WaitTimed(mine, 0) + QRV_ReleaseMutexQuiet(mine); });
        after.join();
        _exit(ok && waited == 2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The parent's mutexes are as they were.
    EXPECT_EQ(QRV_WaitTimed(theirs, 0), 0);
    EXPECT_NE(other.Run([theirs] { return QRV_ReleaseMutexQuiet(theirs); }), 0);
    EXPECT_NE(QRV_ReleaseMutexQuiet(mine), 0);
    QRV_CloseHandle(nullptr, theirs);
    QRV_CloseHandle(nullptr, mine);
}

// A child forked while another thread was blocked waiting for a mutex the
// forking thread owns has no such waiter: its release wakes nobody and does
// not wait for the waiter that is not there, and the child's own threads
// wait for the mutex and get it.
TEST_P(MutexKind, AChildForkedWhileAnotherThreadWaitsForTheMutexReleasesAndTakesIt)
{
    QRV_HANDLE mx = Create();
    ASSERT_NE(mx, nullptr);
    ASSERT_EQ(QRV_WaitForever(mx), 1);
    std::thread waiter([mx] {
        if (QRV_WaitForever(mx) == 1)
            QRV_ReleaseMutexQuiet(mx);
    });
    // Long enough for the waiter to be blocked in its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool ok = true;
        for (int round = 0; ok && round < 3; ++round) {
            int waited = 0;
            std::thread mine([&] {
                waited = QRV_WaitTimed(mx, 2000);
                if (waited == 1)
                    QRV_ReleaseMutexQuiet(mx);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ok = QRV_ReleaseMutexQuiet(mx) != 0;
            mine.join();
            ok = ok && waited == 1 && QRV_WaitTimed(mx, 1000) == 1;
        }
        _exit(ok && QRV_ReleaseMutexQuiet(mx) != 0 ? 0 : 1);
    }
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 500 && (ended = waitpid(child, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_NE(ended, 0) << "the child never ended";
    EXPECT_TRUE(ended != 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(QRV_ReleaseMutexQuiet(mx), 0);
    waiter.join();
    QRV_CloseHandle(nullptr, mx);
}

// A child forked while another thread makes and closes named mutexes over
// and over makes, takes and closes named mutexes of its own.
TEST(Mutex, AChildForkedWhileAnotherThreadMakesNamedMutexesMakesItsOwn)
{
    SKIP_FORK_BESIDE_ALLOCATING_THREAD_WHEN_SANITIZED();
    const ForkedChildren seen = ForkChildrenBesideBusyThread(
        [] {
            QRV_HANDLE made = QRV_CreateMutex(1, "forked-busy");
            QRV_HANDLE again = QRV_CreateMutex(0, "forked-busy");
            QRV_ReleaseMutexQuiet(made);
            QRV_CloseHandle(nullptr, again);
            QRV_CloseHandle(nullptr, made);
        },
        60, 5000, [](int) {
            QRV_HANDLE mine = QRV_CreateMutex(0, "forked-child");
            QRV_HANDLE theirs = QRV_CreateMutex(0, "forked-busy");
            const bool ok = mine != nullptr && theirs != nullptr && QRV_WaitTimed(mine, 1000) == 1 &&
                            QRV_ReleaseMutexQuiet(mine) != 0;
            QRV_CloseHandle(nullptr, theirs);
            QRV_CloseHandle(nullptr, mine);
            return ok;
        });
    EXPECT_EQ(seen.hung, 0) << "children that never ended";
    EXPECT_EQ(seen.failed, 0);
}

// A child forked while another thread takes and releases one mutex over and
// over may find it owned by that thread, at any point of the take: the
// child takes it over with the owner's reference, and takes and releases it
// again and again without the object going away under it (a reference
// counted only after the owner was set was let go twice).
TEST(Mutex, AChildForkedInTheMiddleOfAnotherThreadsTakeTakesItOverAndKeepsIt)
{
    QRV_HANDLE shared = QRV_CreateMutex(0, nullptr);
    ASSERT_NE(shared, nullptr);
    const ForkedChildren seen = ForkChildrenBesideBusyThread(
        [shared] {
            for (int i = 0; i < 100; ++i)
                if (QRV_WaitTimed(shared, 1000) == 1)
                    QRV_ReleaseMutexQuiet(shared);
        },
        200, 10000, [shared](int) {
            bool ok = true;
            for (int i = 0; ok && i < 3; ++i)
                ok = QRV_WaitTimed(shared, 1000) == 1 && QRV_ReleaseMutexQuiet(shared) != 0;
            return ok && QRV_CloseHandle(nullptr, shared) != 0;
        });
    EXPECT_EQ(seen.hung, 0) << "children that never ended";
    EXPECT_EQ(seen.failed, 0);
    QRV_CloseHandle(nullptr, shared);
}

TEST(Mutex, ReleaseOfAFreeMutexFails)
{
    QRV_HANDLE h = QRV_CreateMutex(0, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(QRV_ReleaseMutexQuiet(h), 0);
    ASSERT_EQ(QRV_WaitForever(h), 1);
    EXPECT_NE(QRV_ReleaseMutexQuiet(h), 0);
    EXPECT_EQ(QRV_ReleaseMutexQuiet(h), 0);
    QRV_CloseHandle(nullptr, h);
}

TEST(Mutex, InitialOwnerIsTheCreatingThread)
{
    Worker creator;
    QRV_HANDLE h = nullptr;
    creator.Run([&h] {
        h = QRV_CreateMutex(1, nullptr);
        return 0;
    });
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(QRV_WaitTimed(h, 0), 0);
    EXPECT_NE(creator.Run([h] { return QRV_ReleaseMutexQuiet(h); }), 0);
    EXPECT_EQ(QRV_WaitTimed(h, 0), 1);
    QRV_ReleaseMutexQuiet(h);
    QRV_CloseHandle(nullptr, h);
}

TEST_P(MutexKind, ExcludesOtherThreads)
{
    QRV_HANDLE h = Create();
    ASSERT_NE(h, nullptr);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Half the threads wait without limit, half retry short timed waits:
        // a release must wake a blocked waiter whatever the others do.
        threads.emplace_back([h, t, &counter] {
            for (int i = 0; i < 2000; ++i) {
                if (t % 2 == 0) {
                    QRV_WaitForever(h);
                } else {
                    while (QRV_WaitTimed(h, 1) == 0) {
                    }
                }
                QRV_WaitForever(h);
                long seen = counter;
                std::this_thread::yield();
                counter = seen + 1;
                QRV_ReleaseMutexQuiet(h);
                QRV_ReleaseMutexQuiet(h);
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(counter, 8000);
    EXPECT_EQ(QRV_WaitTimed(h, 0), 1);
    EXPECT_NE(QRV_ReleaseMutexQuiet(h), 0);
    QRV_CloseHandle(nullptr, h);
}

TEST(Mutex, NamedCreationsMeetInOneMutex)
{
    Worker other;
    QRV_HANDLE first = nullptr;
    other.Run([&first] {
        first = QRV_CreateMutex(1, "corvadb-test-named");
        return 0;
    });
    ASSERT_NE(first, nullptr);

    // Same name: same mutex, and the initial-owner flag of a second creation
    // is ignored (the mutex stays the other thread's).
    QRV_HANDLE second = QRV_CreateMutex(1, "corvadb-test-named");
    ASSERT_EQ(second, first);
    EXPECT_EQ(QRV_WaitTimed(second, 0), 0);
    EXPECT_EQ(QRV_ReleaseMutexQuiet(second), 0);

    // Names are exact and an empty name is no name.
    QRV_HANDLE otherCase = QRV_CreateMutex(0, "CORVADB-TEST-NAMED");
    QRV_HANDLE unnamed = QRV_CreateMutex(0, "");
    QRV_HANDLE unnamed2 = QRV_CreateMutex(0, "");
    EXPECT_NE(otherCase, first);
    EXPECT_NE(unnamed, first);
    EXPECT_NE(unnamed, unnamed2);
    QRV_CloseHandle(nullptr, otherCase);
    QRV_CloseHandle(nullptr, unnamed);
    QRV_CloseHandle(nullptr, unnamed2);

    // One handle closed: the name still leads to the open mutex.
    EXPECT_NE(QRV_CloseHandle(nullptr, second), 0);
    QRV_HANDLE third = QRV_CreateMutex(0, "corvadb-test-named");
    EXPECT_EQ(third, first);
    EXPECT_EQ(QRV_WaitTimed(third, 0), 0);
    QRV_CloseHandle(nullptr, third);

    // The last handle closed while the mutex is still owned: the name is
    // free again and a new creation makes a new, unowned mutex.
    EXPECT_NE(other.Run([first] { return QRV_CloseHandle(nullptr, first); }), 0);
    QRV_HANDLE fresh = QRV_CreateMutex(0, "corvadb-test-named");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(QRV_WaitTimed(fresh, 0), 1);
    EXPECT_NE(QRV_ReleaseMutexQuiet(fresh), 0);
    QRV_CloseHandle(nullptr, fresh);
    other.Stop(); // ends the owner of the closed mutex; it must go quietly
}

TEST(Mutex, AbandonedMutexIsReportedOnceAndLeftFree)
{
    QRV_HANDLE h = QRV_CreateMutex(0, nullptr);
    ASSERT_NE(h, nullptr);
    {
        Worker owner;
        ASSERT_EQ(owner.Run([h] { return QRV_WaitForever(h) + QRV_WaitForever(h); }), 2);
    } // the owner's thread ends holding two levels

    EXPECT_EQ(QRV_WaitForever(h), 0);
    EXPECT_EQ(QRV_ReleaseMutexQuiet(h), 0); // the failed wait gave nothing to release
    EXPECT_EQ(QRV_WaitTimed(h, 0), 1);
    EXPECT_NE(QRV_ReleaseMutexQuiet(h), 0);

    // A waiter already blocked when the owner ends is woken with 0.
    Worker waiter;
    {
        Worker owner;
        ASSERT_EQ(owner.Run([h] { return QRV_WaitForever(h); }), 1);
        auto blocked = waiter.Post([h] { return QRV_WaitTimed(h, QRV_INFINITE); });
        owner.Stop();
        EXPECT_EQ(blocked.get(), 0);
    }
    EXPECT_EQ(waiter.Run([h] { return QRV_WaitTimed(h, 0); }), 1);
    EXPECT_NE(waiter.Run([h] { return QRV_ReleaseMutexQuiet(h); }), 0);
    QRV_CloseHandle(nullptr, h);
}

namespace {

// A thread's end abandons exactly the mutexes it still owns, after it has
// taken and released others: what it released is free for the next taker,
// what it kept is reported abandoned once.
TEST(Mutex, ThreadEndAbandonsOnlyWhatItStillOwns)
{
    struct Case {
        int takes;    // levels the ending thread takes
        int releases; // levels it releases again before it ends
        int next_wait;  // what the next thread's first wait gets
    };
    const Case cases[] = {
        {1, 1, 1}, // taken and released: free
        {2, 2, 1}, // both levels released: free
        {2, 1, 0}, // one level still owned: abandoned
        {1, 0, 0}, // owned at the end: abandoned
        {0, 0, 1}, // never taken
    };
    std::vector<QRV_HANDLE> handles;
    for (size_t i = 0; i < std::size(cases); ++i) {
        handles.push_back(QRV_CreateMutex(0, nullptr));
        ASSERT_NE(handles.back(), nullptr);
    }
    {
        Worker owner;
        // Every take comes before any release, and the releases run in the
        // other order, so the thread's list is both added to and taken from
        // away from its end.
        for (size_t i = 0; i < std::size(cases); ++i)
            for (int t = 0; t < cases[i].takes; ++t)
                ASSERT_EQ(owner.Run([h = handles[i]] { return QRV_WaitForever(h); }), 1);
        for (size_t i = 0; i < std::size(cases); ++i)
            for (int r = 0; r < cases[i].releases; ++r)
                ASSERT_NE(owner.Run([h = handles[i]] { return QRV_ReleaseMutexQuiet(h); }), 0);
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(QRV_WaitTimed(handles[i], 0), cases[i].next_wait);
        if (cases[i].next_wait == 0) {
            EXPECT_EQ(QRV_WaitTimed(handles[i], 0), 1); // reported once, then free
        }
        EXPECT_NE(QRV_ReleaseMutexQuiet(handles[i]), 0);
        QRV_CloseHandle(nullptr, handles[i]);
    }
}

} // namespace
