#include "shell_interrupt.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "corvadb.h"

namespace {

std::atomic<VELQUOR_OBJECT *> g_running{nullptr};
std::atomic<unsigned> g_line{0};
std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_leave{false};
// The descriptor a read at the prompt takes its line from, -1 when none (or
// when it is the terminal of the line editor).
std::atomic<int> g_prompt_input{-1};
// A read at the prompt is under way on the main thread (g_main), between
// BeginPromptRead and EndPromptRead; set and cleared under g_prompt.
bool g_in_prompt = false;
std::mutex g_prompt;
pthread_t g_main;
int g_wake[2] = {-1, -1};
struct sigaction g_previous;
std::thread g_canceller;
// Held while a cancel is made, so that once a line has ended no cancel meant
// for it can still reach the statement object.
std::mutex g_cancelling;

void OnInterrupt(int)
{
    if (g_running.load() == nullptr) {
        // Nothing to cancel: the shell is to end, and it must end as quit
        // ends it, committing what the session has pending. Killed by the
        // signal, it would lose that work.
        int saved = errno;
        g_leave = true;
        // The read at the prompt may not have begun yet, and would then wait
        // for a line: from now on it finds the end of its input at once.
        int input = g_prompt_input.load();
        if (input >= 0) {
            int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (nothing >= 0) {
                dup2(nothing, input);
                close(nothing);
            }
        }
        // A Ctrl-C just before the read began, or one the line editor's read
        // takes up again, would leave the read waiting: the canceller
        // interrupts it until it has given up.
        char c = 'l';
        (void)!write(g_wake[1], &c, 1);
        errno = saved;
        return;
    }
    int saved = errno;
    g_interrupted = true;
    char c = 'c';
    (void)!write(g_wake[1], &c, 1);
    errno = saved;
}

// The handler with or without SA_RESTART: a read at the prompt must give up
// when the interrupt comes, but the engine's own system calls while a
// statement runs must not be cut short by it.
void InstallHandler(bool restart)
{
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = restart ? SA_RESTART : 0;
    sigaction(SIGINT, &action, nullptr);
}

// A statement may clear its cancel flag as it starts, after the Ctrl-C came:
// the cancel is repeated until the line it was meant for has ended.
void CancelLoop()
{
    // The interrupt is the main thread's: there it ends a read at the prompt.
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
    for (;;) {
        char c = 0;
        ssize_t got = read(g_wake[0], &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || c == 'q')
            return;
        if (c == 'l') {
            for (;;) {
                {
                    // Sent under the lock that ends the read: no interrupt
                    // reaches the main thread after its read has ended.
                    std::lock_guard<std::mutex> hold(g_prompt);
                    if (!g_in_prompt)
                        break;
                    pthread_kill(g_main, SIGINT);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            continue;
        }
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
    g_main = pthread_self();
    g_canceller = std::thread(CancelLoop);
    g_leave = false;
    sigaction(SIGINT, nullptr, &g_previous);
    InstallHandler(true);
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

bool BeginPromptRead(int input)
{
    if (g_wake[0] >= 0) {
        InstallHandler(false);
        g_prompt_input = input;
        std::lock_guard<std::mutex> hold(g_prompt);
        g_in_prompt = true;
    }
    return !g_leave.load();
}

void EndPromptRead()
{
    if (g_wake[0] >= 0) {
        {
            std::lock_guard<std::mutex> hold(g_prompt);
            g_in_prompt = false;
        }
        g_prompt_input = -1;
        InstallHandler(true);
    }
}

bool LeaveRequested()
{
    return g_leave.load();
}
