// A forked process running a test's body, with a pipe each way: the parent
// tells it when to go on and reads one byte per report. The body runs in the
// child, which ends when the body returns.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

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
