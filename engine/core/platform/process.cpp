#include "core/platform/process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

// Owns the spawn attributes for the length of one start.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    bool actionsReady = false;
    bool attrReady = false;

    ~SpawnSetup()
    {
        if (actionsReady)
            posix_spawn_file_actions_destroy(&actions);
        if (attrReady)
            posix_spawnattr_destroy(&attr);
    }

    bool Prepare()
    {
        if (posix_spawn_file_actions_init(&actions) != 0)
            return false;
        actionsReady = true;
        if (posix_spawnattr_init(&attr) != 0)
            return false;
        attrReady = true;
        if (posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) != 0)
            return false;
        if (posix_spawn_file_actions_addclosefrom_np(&actions, 3) != 0)
            return false;
        // The program starts with nothing blocked and SIGPIPE at its default,
        // whatever the host process has set for itself.
        sigset_t none, pipe;
        sigemptyset(&none);
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        if (posix_spawnattr_setsigmask(&attr, &none) != 0 ||
            posix_spawnattr_setsigdefault(&attr, &pipe) != 0 ||
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0)
            return false;
        return true;
    }
};

void CollectExit(pid_t pid)
{
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

int QRV_RunProgram(const char *absolute_path, const char *const argv[], int *pid_out)
{
    if (pid_out != nullptr)
        *pid_out = 0;
    if (absolute_path == nullptr || absolute_path[0] != '/')
        return QRV_RUN_FAILED;

    SpawnSetup setup;
    if (!setup.Prepare())
        return QRV_RUN_FAILED;

    const char *const pathOnly[] = {absolute_path, nullptr};
    const char *const *args = argv != nullptr ? argv : pathOnly;
    pid_t pid = 0;
    // posix_spawn's argument vector is declared non-const for historical
    // reasons; it does not write to it.
    int rc = posix_spawn(&pid, absolute_path, &setup.actions, &setup.attr,
                         const_cast<char *const *>(args), environ);
    if (rc == ENOENT || rc == ENOTDIR)
        return QRV_RUN_NOT_FOUND;
    if (rc != 0)
        return QRV_RUN_FAILED;

    if (pid_out != nullptr) {
        *pid_out = static_cast<int>(pid);
    } else {
        // Nobody asked for the process, so collect its exit here; an
        // uncollected child stays behind as a zombie until the host ends.
        try {
            std::thread(CollectExit, pid).detach();
        } catch (...) {
        }
    }
    return QRV_RUN_STARTED;
}

int QRV_Sleep(int64_t ms)
{
    if (ms <= 0)
        return 1;
    struct timespec left;
    left.tv_sec = static_cast<time_t>(ms / 1000);
    left.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return 1;
}

namespace {

// A child starts with a copy of the parent's memory: the id and the number
// below change in the child at the fork, without asking the system anything
// on the way of a statement.
std::atomic<int64_t> g_process_id{0};
std::atomic<uint64_t> g_fork_generation{1};

void AfterForkInChild()
{
    g_process_id.store(0, std::memory_order_relaxed);
    g_fork_generation.fetch_add(1, std::memory_order_relaxed);
}

// Registered when the library is loaded: a registration at a first use
// that a fork by another thread caught half made would leave the child
// waiting for ever on it.
const bool g_forks_watched = pthread_atfork(nullptr, nullptr, AfterForkInChild) == 0;

bool WatchForks()
{
    return g_forks_watched;
}

} // namespace

int64_t QRV_ProcessId()
{
    bool watching = WatchForks();
    int64_t id = g_process_id.load(std::memory_order_relaxed);
    if (id == 0 || !watching) {
        id = static_cast<int64_t>(getpid());
        g_process_id.store(id, std::memory_order_relaxed);
    }
    return id;
}

uint64_t QRV_ForkGeneration()
{
    WatchForks();
    return g_fork_generation.load(std::memory_order_relaxed);
}
