#include "shell_interrupt.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "corvadb.h"

namespace {

std::atomic<VELQUOR_OBJECT *> g_running{nullptr};
std::atomic<unsigned> g_line{0};
std::atomic<bool> g_interrupted{false};
int g_wake[2] = {-1, -1};
struct sigaction g_previous;
std::thread g_canceller;
// Held while a cancel is made, so that once a line has ended no cancel meant
// for it can still reach the statement object.
std::mutex g_cancelling;

void OnInterrupt(int)
{
    if (g_running.load() == nullptr) {
        // Nothing to cancel: the interrupt does what it did before the shell
        // took it (normally ends the process) once this handler returns.
        sigaction(SIGINT, &g_previous, nullptr);
        raise(SIGINT);
        return;
    }
    int saved = errno;
    g_interrupted = true;
    char c = 'c';
    (void)!write(g_wake[1], &c, 1);
    errno = saved;
}

// A statement may clear its cancel flag as it starts, after the Ctrl-C came:
// the cancel is repeated until the line it was meant for has ended.
void CancelLoop()
{
    for (;;) {
        char c = 0;
        ssize_t got = read(g_wake[0], &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || c == 'q')
            return;
        unsigned line = g_line.load();
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(g_cancelling);
                VELQUOR_OBJECT *obj = g_running.load();
                if (obj == nullptr || g_line.load() != line)
                    break;
                ZORQ_CancelObject(obj);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

}  // namespace

bool StartInterruptCancel()
{
    if (g_wake[0] >= 0)
        return true;
    if (pipe2(g_wake, O_CLOEXEC) != 0) {
        g_wake[0] = g_wake[1] = -1;
        return false;
    }
    g_canceller = std::thread(CancelLoop);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &g_previous);
    return true;
}

void StopInterruptCancel()
{
    if (g_wake[0] < 0)
        return;
    sigaction(SIGINT, &g_previous, nullptr);
    char c = 'q';
    (void)!write(g_wake[1], &c, 1);
    g_canceller.join();
    close(g_wake[0]);
    close(g_wake[1]);
    g_wake[0] = g_wake[1] = -1;
}

void BeginInterruptibleLine(VELQUOR_OBJECT *obj)
{
    g_interrupted = false;
    ++g_line;
    g_running = obj;
}

void EndInterruptibleLine()
{
    std::lock_guard<std::mutex> hold(g_cancelling);
    g_running = nullptr;
    ++g_line;
}

bool InterruptedLine()
{
    return g_interrupted.load();
}
