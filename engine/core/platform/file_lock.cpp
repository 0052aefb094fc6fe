#include "core/platform/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using FileKey = std::pair<dev_t, ino_t>;

// One file that some thread holds or waits for. The bookkeeping fields
// (owner, depth, fd, users) change only under g_registry_mutex; gate is what
// the threads queue on.
struct FileGate {
    std::mutex gate;
    std::thread::id owner;
    int depth = 0;
    int fd = -1;     // the descriptor whose description holds the system lock
    int users = 0;   // threads holding or waiting; the entry goes at 0
};

std::mutex g_registry_mutex;
std::map<FileKey, FileGate *> g_gates;

bool KeyOf(FILE *fp, int *fd, FileKey *key)
{
    if (fp == nullptr)
        return false;
    *fd = fileno(fp);
    if (*fd < 0)
        return false;
    struct stat st;
    if (fstat(*fd, &st) != 0)
        return false;
    *key = FileKey(st.st_dev, st.st_ino);
    return true;
}

// The first byte of the file, exclusively, on the descriptor's open file
// description: other processes wait here.
int SystemLock(int fd, bool lock)
{
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = lock ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    for (;;) {
        if (fcntl(fd, lock ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

void Leave(const FileKey &key, FileGate *entry)
{
    std::lock_guard<std::mutex> guard(g_registry_mutex);
    if (--entry->users == 0) {
        g_gates.erase(key);
        delete entry;
    }
}

// The files this thread holds, by descriptor: a lock taken again, and every
// unlock, find their file here without asking the system again.
struct Held {
    int fd;
    FileKey key;
    int count;
};
thread_local std::vector<Held> t_held;

Held *HeldByThisThread(int fd)
{
    for (Held &h : t_held)
        if (h.fd == fd)
            return &h;
    return nullptr;
}

int Lock(FILE *fp)
{
    if (fp == nullptr)
        return -1;
    int fd = fileno(fp);
    FileKey key;
    Held *held = HeldByThisThread(fd);
    if (held != nullptr) {
        key = held->key;
    } else if (!KeyOf(fp, &fd, &key)) {
        return -1;
    }
    FileGate *entry;
    {
        std::lock_guard<std::mutex> guard(g_registry_mutex);
        auto found = g_gates.find(key);
        if (found == g_gates.end())
            found = g_gates.emplace(key, new FileGate).first;
        entry = found->second;
        if (entry->owner == std::this_thread::get_id()) {
            // Already held by this thread: the process holds the system lock.
            ++entry->depth;
            if (held != nullptr)
                ++held->count;
            else
                t_held.push_back(Held{fd, key, 1});
            // A second stream of the file may hold bytes read before the lock.
            return fd == entry->fd ? 0 : QRV_RefreshStream(fp);
        }
        ++entry->users;
    }
    entry->gate.lock();
    if (SystemLock(fd, true) != 0) {
        entry->gate.unlock();
        Leave(key, entry);
        return -1;
    }
    {
        std::lock_guard<std::mutex> guard(g_registry_mutex);
        entry->owner = std::this_thread::get_id();
        entry->depth = 1;
        entry->fd = fd;
    }
    t_held.push_back(Held{fd, key, 1});
    return QRV_RefreshStream(fp);
}

int Unlock(FILE *fp)
{
    if (fp == nullptr)
        return -1;
    Held *held = HeldByThisThread(fileno(fp));
    if (held == nullptr)
        return -1;
    FileKey key = held->key;
    if (--held->count == 0)
        t_held.erase(t_held.begin() + (held - t_held.data()));
    FileGate *entry;
    int locked_fd;
    {
        std::lock_guard<std::mutex> guard(g_registry_mutex);
        auto found = g_gates.find(key);
        if (found == g_gates.end() || found->second->owner != std::this_thread::get_id())
            return -1;
        entry = found->second;
        if (--entry->depth > 0)
            return 0;
        entry->owner = std::thread::id();
        locked_fd = entry->fd;
        entry->fd = -1;
    }
    // Written data is already flushed by the writers; a failed release can
    // only mean the descriptor is gone, which released the lock with it.
    int result = SystemLock(locked_fd, false);
    entry->gate.unlock();
    Leave(key, entry);
    return result;
}

} // namespace

int QRV_LockFileExclusive(FILE *fp, bool lock)
{
    return lock ? Lock(fp) : Unlock(fp);
}

int QRV_RefreshStream(FILE *fp)
{
    if (fp == nullptr)
        return -1;
    // For a stream being read, fflush gives the unread part of the buffer back
    // to the file position and forgets the buffered bytes, so a later seek
    // cannot be served from them.
    return std::fflush(fp) == 0 ? 0 : -1;
}
