#include "core/platform/path_watch.h"

#include <errno.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/platform/fork_guard.h"
#include "core/platform/queue_bell.h"

namespace {

// What moves a watched thing: itself renamed or removed, its link count
// (a file unlinked or renamed over, a directory renamed over) or its rights
// changed. A directory held open elsewhere sends its own removal only when
// the last user lets go, and a directory renamed over likewise, so the
// directory above reports the removal or the rename into the name at once.
constexpr uint32_t kSelfEvents = IN_MOVE_SELF | IN_DELETE_SELF | IN_ATTRIB;
constexpr uint32_t kDirectoryMask = kSelfEvents | IN_DELETE | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD;
constexpr uint32_t kFileMask = kSelfEvents | IN_DONT_FOLLOW | IN_MASK_ADD;

struct PathWatches {
    std::mutex mutex;
    int fd = -1;
    bool failed = false;  // the descriptor could not be made: never again in this process
    std::atomic<bool> refused{false};
    // Raised by every event that may change what an armed path names; never 0.
    uint64_t generation = 1;
    // Raised whenever fd is made, let go or made again: the descriptor a
    // thread's bell is set on is this one while the number is the same.
    uint64_t serial = 1;
    std::unordered_map<std::string, int> armed;  // path -> its watch
    std::unordered_map<int, std::string> paths;  // watch -> path
};

PathWatches g_watches;

// The thread's statement: its depth, and whether its read was made.
thread_local int t_statement_depth = 0;
thread_local bool t_statement_read = false;
// The thread's bell on the queue: while it is quiet, a read would find
// nothing that the thread's last read did not take.
thread_local QueueBell t_bell;
std::atomic<uint64_t> g_queue_reads{0};

void ForgetAllLocked(PathWatches &w)
{
    ++w.serial;
    w.armed.clear();
    w.paths.clear();
    ++w.generation;
}

void ForgetWatchLocked(PathWatches &w, int wd)
{
    auto found = w.paths.find(wd);
    if (found == w.paths.end())
        return;
    w.armed.erase(found->second);
    w.paths.erase(found);
}

void BeforeFork()
{
    g_watches.mutex.lock();
}

void AfterForkInParent()
{
    g_watches.mutex.unlock();
}

// The child shares the parent's queue: it must read none of it (what it
// read the parent would never see). It lets the descriptor go and makes its
// own at its first question; what the parent vouched for no longer holds.
void AfterForkInChild()
{
    PathWatches &w = g_watches;
    if (w.fd >= 0)
        close(w.fd);
    w.fd = -1;
    ForgetAllLocked(w);
    t_statement_read = false;
    // The bell's ring is the parent's too.
    t_bell.Close();
    w.mutex.unlock();
}

const bool g_forks_watched = QRV_HoldAcrossFork(BeforeFork, AfterForkInParent, AfterForkInChild);

bool OpenLocked(PathWatches &w)
{
    if (w.fd >= 0)
        return true;
    if (w.failed || !g_forks_watched)
        return false;
    w.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w.fd < 0) {
        w.failed = true;
        return false;
    }
    ForgetAllLocked(w);
    return true;
}

// An overflow lost events (and with them word of watches gone): the queue
// starts again empty, with nothing armed.
void RestartLocked(PathWatches &w)
{
    close(w.fd);
    w.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w.fd < 0)
        w.failed = true;
    ForgetAllLocked(w);
}

void TakeEventLocked(PathWatches &w, const inotify_event &e)
{
    if ((e.mask & IN_Q_OVERFLOW) != 0) {
        RestartLocked(w);
        return;
    }
    if ((e.mask & IN_IGNORED) != 0) {
        ForgetWatchLocked(w, e.wd);
        ++w.generation;
        return;
    }
    auto found = w.paths.find(e.wd);
    if (found == w.paths.end())
        return;  // a watch already let go
    if (e.len == 0 || e.name[0] == '\0') {
        // The watched thing itself moved: whatever its path names now is
        // another question, asked when the path is armed again.
        if ((e.mask & kSelfEvents) != 0) {
            const int wd = e.wd;
            ForgetWatchLocked(w, wd);
            inotify_rm_watch(w.fd, wd);
            ++w.generation;
        }
        return;
    }
    // An entry of a watched directory: only one that is itself armed matters.
    if ((e.mask & (IN_DELETE | IN_MOVED_TO)) == 0)
        return;
    // The root itself is never armed: every watched path has a parent text.
    std::string child = found->second;
    child += '/';
    child.append(e.name);
    auto armed = w.armed.find(child);
    if (armed == w.armed.end())
        return;
    ForgetWatchLocked(w, armed->second);
    ++w.generation;
}

void DrainLocked(PathWatches &w)
{
    if (w.fd < 0 || t_bell.Quiet(w.serial))
        return;
    // Whatever is queued after this rings again: the read below takes all
    // that came before.
    t_bell.Prepare(w.fd, w.serial);
    alignas(inotify_event) char buffer[4096];
    while (w.fd >= 0) {
        g_queue_reads.fetch_add(1, std::memory_order_relaxed);
        ssize_t n = read(w.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN)
                RestartLocked(w);
            return;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            const int fd = w.fd;
            TakeEventLocked(w, *e);
            if (w.fd != fd)
                return;  // restarted: the rest belonged to the old queue
        }
        if (static_cast<size_t>(n) < sizeof buffer - sizeof(inotify_event) - NAME_MAX - 1)
            return;  // a short read took all there was
    }
}

// Reads the queue unless the thread's statement has read it.
void ReadOnceLocked(PathWatches &w)
{
    if (t_statement_depth > 0 && t_statement_read)
        return;
    DrainLocked(w);
    t_statement_read = t_statement_depth > 0;
}

bool ArmLocked(PathWatches &w, const std::string &path, bool directory)
{
    if (w.armed.count(path) != 0)
        return true;
    int wd = inotify_add_watch(w.fd, path.c_str(), directory ? kDirectoryMask : kFileMask);
    if (wd < 0)
        return false;
    // One inode may be reached by two paths (a hard link): the watch stays
    // with the path armed last, and the other is armed again when asked.
    auto old = w.paths.find(wd);
    if (old != w.paths.end())
        w.armed.erase(old->second);
    // A file is vouched for by its own name only: a symbolic link would
    // name a file elsewhere whose way is not watched. What replaces it later
    // moves the watch on what it replaced.
    struct stat st;
    if (!directory && (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) {
        if (old == w.paths.end())
            inotify_rm_watch(w.fd, wd);
        return false;
    }
    w.armed[path] = wd;
    w.paths[wd] = path;
    return true;
}

} // namespace

uint64_t QRV_ArmPathWatch(const char *absolute, bool directory)
{
    PathWatches &w = g_watches;
    if (absolute == nullptr || absolute[0] != '/' || w.refused.load(std::memory_order_relaxed))
        return 0;
    std::lock_guard<std::mutex> guard(w.mutex);
    if (!OpenLocked(w))
        return 0;
    // Arming begins with what is queued: the generation returned then
    // covers every change after this read on what is armed by now.
    DrainLocked(w);
    t_statement_read = t_statement_depth > 0;
    if (w.fd < 0)
        return 0;
    const uint64_t generation = w.generation;
    const std::string whole(absolute);
    size_t at = 1;
    while (at < whole.size()) {
        size_t end = whole.find('/', at);
        if (end == std::string::npos)
            end = whole.size();
        const std::string part = whole.substr(at, end - at);
        if (part.empty() || part == "." || part == "..")
            return 0;  // only the plain form is watched by its text
        const bool last = end >= whole.size() || end + 1 >= whole.size();
        if (!ArmLocked(w, whole.substr(0, end), !last || directory))
            return 0;
        at = end + 1;
    }
    return generation;
}

bool QRV_PathWatchHolds(uint64_t generation, bool statement_read)
{
    PathWatches &w = g_watches;
    if (generation == 0 || w.refused.load(std::memory_order_relaxed))
        return false;
    std::lock_guard<std::mutex> guard(w.mutex);
    if (w.fd < 0)
        return false;
    if (statement_read) {
        ReadOnceLocked(w);
    } else {
        DrainLocked(w);
        t_statement_read = t_statement_depth > 0;
    }
    return w.fd >= 0 && w.generation == generation;
}

void QRV_PathWatchStatementBegun()
{
    ++t_statement_depth;
    t_statement_read = false;
}

void QRV_PathWatchStatementEnded()
{
    if (t_statement_depth > 0)
        --t_statement_depth;
    t_statement_read = false;
}

void QRV_RefusePathWatches(bool refuse)
{
    g_watches.refused.store(refuse, std::memory_order_relaxed);
}

void QRV_ClosePathWatches()
{
    PathWatches &w = g_watches;
    std::lock_guard<std::mutex> guard(w.mutex);
    if (w.fd >= 0)
        close(w.fd);
    w.fd = -1;
    w.failed = false;
    ForgetAllLocked(w);
    t_bell.Close();
}

uint64_t QRV_PathWatchQueueReads()
{
    return g_queue_reads.load(std::memory_order_relaxed);
}

bool QRV_PathWatchBellSet()
{
    return t_bell.Set();
}
