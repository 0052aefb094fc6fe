#include "core/platform/stop_signal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <mutex>

namespace {

constexpr char kSignalByte = 's';
constexpr char kWakeByte = 'w';

// The pipe lives for the process: a handler may run at any moment, so its
// descriptors are never closed.
int g_pipe[2] = {-1, -1};
std::once_flag g_pipe_once;

void WriteByte(char byte)
{
    int fd = __atomic_load_n(&g_pipe[1], __ATOMIC_ACQUIRE);
    if (fd < 0)
        return;
    // A full pipe already holds a pending event: losing this byte loses nothing.
    ssize_t ignored = write(fd, &byte, 1);
    (void)ignored;
}

// Only async-signal-safe calls: write, and errno put back.
void OnStopSignal(int)
{
    int saved = errno;
    WriteByte(kSignalByte);
    errno = saved;
}

void MakePipe()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    __atomic_store_n(&g_pipe[0], fds[0], __ATOMIC_RELEASE);
    __atomic_store_n(&g_pipe[1], fds[1], __ATOMIC_RELEASE);
}

} // namespace

bool InstallStopSignals()
{
    std::call_once(g_pipe_once, MakePipe);
    if (__atomic_load_n(&g_pipe[1], __ATOMIC_ACQUIRE) < 0)
        return false;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

void RemoveStopSignals()
{
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

StopEvent WaitStopEvent(int32_t timeout_ms)
{
    int fd = __atomic_load_n(&g_pipe[0], __ATOMIC_ACQUIRE);
    if (fd < 0)
        return StopEvent::kNone;
    struct pollfd watch {};
    watch.fd = fd;
    watch.events = POLLIN;
    for (;;) {
        int ready = poll(&watch, 1, timeout_ms < 0 ? -1 : timeout_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return StopEvent::kNone;
        char byte = 0;
        ssize_t n = read(fd, &byte, 1);
        if (n == 1)
            return byte == kSignalByte ? StopEvent::kSignal : StopEvent::kWake;
        if (n < 0 && errno == EINTR)
            continue;
        // Another waiter took the byte first.
        if (n < 0 && errno == EAGAIN)
            continue;
        return StopEvent::kNone;
    }
}

void WakeStopWaiter()
{
    WriteByte(kWakeByte);
}
