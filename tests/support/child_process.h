// A forked process running a test's body, with a pipe each way: the parent
// tells it when to go on and reads one byte per report. The body runs in the
// child, which ends when the body returns.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

struct ChildProcess {
    pid_t pid = -1;
    int commands = -1;  // the parent's ends
    int reports = -1;

    // The child's next report ('?' when it ended without one).
    char Report() const
    {
        char byte = 0;
        return read(reports, &byte, 1) == 1 ? byte : '?';
    }
    void Tell() const { (void)!write(commands, "x", 1); }
    // Waits for the child to end; its wait status.
    int Wait()
    {
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) != pid)
            status = -1;
        pid = -1;
        close(commands);
        close(reports);
        return status;
    }
};

// In the child: one report, 'y' or 'n'.
inline void ReportToParent(int reports, bool ok)
{
    char byte = ok ? 'y' : 'n';
    (void)!write(reports, &byte, 1);
}

// In the child: waits until the parent tells it to go on (or is gone).
inline void AwaitParent(int commands)
{
    char byte = 0;
    (void)!read(commands, &byte, 1);
}

// body(commands, reports) runs in a new process; pid -1 when none started.
inline ChildProcess StartChild(const std::function<void(int commands, int reports)> &body)
{
    int down[2];
    int up[2];
    ChildProcess child;
    if (pipe(down) != 0)
        return child;
    if (pipe(up) != 0) {
        close(down[0]);
        close(down[1]);
        return child;
    }
    child.pid = fork();
    if (child.pid == 0) {
        close(down[1]);
        close(up[0]);
        body(down[0], up[1]);
        _exit(0);
    }
    close(down[0]);
    close(up[1]);
    child.commands = down[1];
    child.reports = up[0];
    return child;
}

// Whether a forked child ended with status 0 within the time given; one
// still running then is killed (and counts as not ending well).
inline bool EndsWellWithin(pid_t child, int within_ms)
{
    int status = 0;
    for (int waited = 0; waited < within_ms; waited += 10) {
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        usleep(10000);
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return false;
}

// Forks count children one after another, each running body(i) and ending
// with its answer; how many failed and how many were still running after
// within_ms (killed then).
struct ForkedChildren {
    int failed = 0;
    int hung = 0;
};
inline ForkedChildren ForkChildrenOneByOne(int count, int within_ms, const std::function<bool(int)> &body)
{
    ForkedChildren seen;
    for (int i = 0; i < count; ++i) {
        pid_t child = fork();
        if (child < 0) {
            ++seen.failed;
            continue;
        }
        if (child == 0)
            _exit(body(i) ? 0 : 1);
        int status = 0;
        pid_t ended = 0;
        for (int waited = 0; waited < within_ms && (ended = waitpid(child, &status, WNOHANG)) == 0; waited += 10)
            usleep(10000);
        if (ended == 0) {
            ++seen.hung;
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++seen.failed;
        }
    }
    return seen;
}

// The address checker of this toolchain does not hold its allocator's locks
// across fork(): a child forked while another thread is inside malloc waits
// in the checker's runtime for a lock nobody will release. A test that forks
// beside a thread that allocates runs in a sanitizer build no further.
#ifdef CORVADB_SANITIZED
#define SKIP_FORK_BESIDE_ALLOCATING_THREAD_WHEN_SANITIZED() \
    GTEST_SKIP() << "the sanitizer's allocator is not fork-safe beside an allocating thread"
#else
#define SKIP_FORK_BESIDE_ALLOCATING_THREAD_WHEN_SANITIZED() static_cast<void>(0)
#endif

// The same while another thread of this process runs busy() over and over,
// from before the first fork until the last child ended: a child forked while
// that thread held one of the process's locks must find it free.
inline ForkedChildren ForkChildrenBesideBusyThread(const std::function<void()> &busy, int count, int within_ms,
                                                   const std::function<bool(int)> &body)
{
    std::atomic<bool> stop{false};
    std::thread busy_thread([&] {
        while (!stop.load())
            busy();
    });
    const ForkedChildren seen = ForkChildrenOneByOne(count, within_ms, body);
    stop = true;
    busy_thread.join();
    return seen;
}
