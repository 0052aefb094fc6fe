#include "core/platform/file_lock.h"

#include "core/platform/change_page.h"
#include "core/platform/fork_guard.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/platform/hold_waiters.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/platform/text.h"

namespace {

using FileKey = std::pair<dev_t, ino_t>;

// One file that some thread holds or waits for. owner and users change only
// under g_registry_mutex; the holder's fields after owner are the holding
// thread's alone (BecomeHolder); gate is what the threads queue on.
struct FileGate {
    std::mutex gate;
    std::thread::id owner;
    int depth = 0;
    int fd = -1;     // the stream's descriptor that took the lock
    int lock_fd = -1;  // the descriptor whose description holds the system lock
    int users = 0;   // threads holding or waiting; the entry goes at 0
    // What the holder registered to run before another stream of the same
    // thread uses the file (QRV_SetLockedFileFlush), and through which stream.
    void (*flush)(void *) = nullptr;
    void *flush_context = nullptr;
    int flush_fd = -1;
    // Changes with every outermost lock and whenever another stream than the
    // last one enters the held file (QRV_HeldSerial).
    uint64_t serial = 0;
    int last_fd = -1;
};

std::atomic<uint64_t> g_hold_serial{0};

// The registry's maps are never destroyed: the watcher thread below walks
// them while static objects are torn down at exit.
std::mutex g_registry_mutex;
std::map<FileKey, FileGate *> &g_gates = *new std::map<FileKey, FileGate *>;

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

// Descriptions whose lock on the first byte stays with them after the last
// unlock (QRV_KeepFileLockBetweenHolds), and the files whose byte one of them
// still holds so: the next lock through the same descriptor asks the system
// nothing, and a lock through another description of this process lets the
// kept one go first (the two would shut each other out). Guarded by
// g_registry_mutex. Each remembers the fork generation that made it: a child
// never unlocks through the description it shares with its parent.
// A description marked to linger (QRV_LockFileExclusiveLingering) keeps its
// byte only while no exclusive taker of its home is announced (waiting: the
// home's count word), and the watcher lets it go when one comes or when it
// has been kept unused too long; a journal's keeps it until it is closed
// (waiting NULL).
// An entry stays in place while its byte is taken (fd -1), for the next keep
// of the same file: a lock and unlock cycle allocates nothing.
struct KeptLock {
    int fd = -1;
    uint64_t fork = 0;
    std::atomic<uint32_t> *waiting = nullptr;
    std::chrono::steady_clock::time_point since{};
};
struct Keeping {
    FileKey key;
    uint64_t fork;
    std::atomic<uint32_t> *waiting = nullptr;
    bool linger = false;
    // A lingering stream's locks go through a description of the registry's
    // own (opened anew on the file, close-on-exec), which a child forked
    // without an exec closes at once: a byte kept on it is never shared
    // with a child, and ends with this process. -1 for a journal's.
    int lock_fd = -1;
    // Seen only (g_seen_fds): the stream cannot linger (below no home, or no
    // description of its own to be had), and is not asked again.
    bool refused = false;
};
std::map<int, Keeping> &g_keeping_fds = *new std::map<int, Keeping>;
// Streams locked once to linger, not yet marked (MarkToLinger).
std::map<int, Keeping> &g_seen_fds = *new std::map<int, Keeping>;
std::map<FileKey, KeptLock> &g_kept_locks = *new std::map<FileKey, KeptLock>;
std::atomic<int> g_keeping_count{0};
// The lingering streams' own descriptions (Keeping::lock_fd) of this process,
// for a forked child to close. Guarded by g_registry_mutex, which a fork
// waits for.
std::vector<int> &g_lock_fds = *new std::vector<int>;

void ListLockFd(int fd)
{
    g_lock_fds.push_back(fd);
}

void UnlistLockFd(int fd)
{
    auto found = std::find(g_lock_fds.begin(), g_lock_fds.end(), fd);
    if (found != g_lock_fds.end())
        g_lock_fds.erase(found);
}

int SystemLock(int fd, bool lock);
bool WatchWord(uint64_t fork, std::atomic<uint32_t> *word);
std::atomic<uint64_t> g_kept_exclusive{0};

// Under g_registry_mutex, with the file's gate held: whether the descriptor
// fd already holds the first byte through a kept lock. A kept lock of another
// description of this process is let go.
bool TakeKeptLock(const FileKey &key, int fd)
{
    if (g_keeping_count.load(std::memory_order_relaxed) == 0)
        return false;
    auto found = g_kept_locks.find(key);
    if (found == g_kept_locks.end() || found->second.fd < 0)
        return false;
    const KeptLock kept = found->second;
    found->second.fd = -1;
    found->second.waiting = nullptr;
    if (kept.fork != QRV_ForkGeneration())
        return false;
    if (kept.fd == fd) {
        if (kept.waiting != nullptr)
            g_kept_exclusive.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    SystemLock(kept.fd, false);
    return false;
}

// The monotonic clock as of its last tick, which a lingering byte's start
// needs no finer than: read without the clock's own finer read, at every
// statement's end.
std::chrono::steady_clock::time_point TickNow()
{
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0)
        return std::chrono::steady_clock::now();
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                        std::chrono::nanoseconds(ts.tv_nsec)));
}

void KeepIn(KeptLock &kept, int fd, uint64_t fork, std::atomic<uint32_t> *waiting)
{
    kept.fd = fd;
    kept.fork = fork;
    kept.waiting = waiting;
    kept.since = TickNow();
}

// Under g_registry_mutex: whether the last unlock of stream fd, whose lock
// went through lock_fd, keeps the byte.
bool KeepsLock(const FileKey &key, int fd, int lock_fd)
{
    if (g_keeping_count.load(std::memory_order_relaxed) == 0)
        return false;
    // A descriptor closed behind QRV_CloseFile's back may name another file
    // now: only the file it was marked for keeps its lock.
    auto found = g_keeping_fds.find(fd);
    if (found == g_keeping_fds.end() || found->second.fork != QRV_ForkGeneration() || found->second.key != key)
        return false;
    const Keeping &keeping = found->second;
    if (!keeping.linger) {
        KeepIn(g_kept_locks[key], fd, keeping.fork, nullptr);
        return true;
    }
    if (lock_fd != keeping.lock_fd)
        return false;
    // Kept only while no exclusive taker of the home waits, and only with a
    // watcher to let it go when one comes. One that announces itself after
    // this look wakes the watcher, which then finds the byte kept.
    if (keeping.waiting == nullptr || keeping.waiting->load(std::memory_order_seq_cst) != 0)
        return false;
    KeptLock &kept = g_kept_locks[key];
    KeepIn(kept, lock_fd, keeping.fork, keeping.waiting);
    if (!WatchWord(keeping.fork, keeping.waiting)) {
        kept.fd = -1;
        kept.waiting = nullptr;
        return false;
    }
    return true;
}

// Under g_registry_mutex: whether fd is marked (to linger or keep) for the
// file key.
bool MarkedToLinger(const FileKey &key, int fd, uint64_t fork)
{
    auto found = g_keeping_fds.find(fd);
    return found != g_keeping_fds.end() && found->second.fork == fork && found->second.key == key;
}

// Under g_registry_mutex: the descriptor stream fd locks key's first byte
// through.
int LockDescriptor(const FileKey &key, int fd)
{
    if (g_keeping_count.load(std::memory_order_relaxed) == 0)
        return fd;
    auto found = g_keeping_fds.find(fd);
    if (found == g_keeping_fds.end() || !found->second.linger || found->second.key != key ||
        found->second.fork != QRV_ForkGeneration())
        return fd;
    return found->second.lock_fd;
}

// Under g_registry_mutex: ends a mark, letting its kept byte and its own
// description go (a parent's are left alone: closed at the fork).
void Unmark(std::map<int, Keeping>::iterator keeping)
{
    const Keeping k = keeping->second;
    const int locked = k.linger ? k.lock_fd : keeping->first;
    g_keeping_fds.erase(keeping);
    g_keeping_count.fetch_sub(1, std::memory_order_relaxed);
    for (auto it = g_kept_locks.begin(); it != g_kept_locks.end(); ++it) {
        if (it->second.fd != locked)
            continue;
        // Let go explicitly: a child forked meanwhile shares the description,
        // and its copy would keep the byte past this close.
        if (it->second.fork == QRV_ForkGeneration())
            SystemLock(locked, false);
        g_kept_locks.erase(it);
        break;
    }
    // The file's place for its next keep goes with the mark.
    auto place = g_kept_locks.find(k.key);
    if (place != g_kept_locks.end() && place->second.fd < 0)
        g_kept_locks.erase(place);
    if (k.linger && k.fork == QRV_ForkGeneration())
        close(k.lock_fd);
}

bool ForkHandlersInstalled();
int OpenOwnDescription(int own_fd, bool *own);

// Marks fd, which holds key's first byte, to keep it between holds while
// nobody waits. The home's count word is learnt once per descriptor. A
// stream is marked at its second lingering lock: one that is locked once
// and closed (many are) is not worth a description of its own. True when fd
// is marked afterwards.
bool MarkToLinger(const FileKey &key, int fd)
{
    const uint64_t fork = QRV_ForkGeneration();
    {
        std::lock_guard<std::mutex> guard(g_registry_mutex);
        if (MarkedToLinger(key, fd, fork))
            return true;
        auto seen = g_seen_fds.find(fd);
        if (seen == g_seen_fds.end() || seen->second.key != key || seen->second.fork != fork) {
            g_seen_fds[fd] = Keeping{key, fork};
            g_keeping_count.fetch_add(seen == g_seen_fds.end() ? 1 : 0, std::memory_order_relaxed);
            return false;
        }
        if (seen->second.refused)
            return false;
    }
    auto refuse = [fd] {
        std::lock_guard<std::mutex> guard(g_registry_mutex);
        auto seen = g_seen_fds.find(fd);
        if (seen != g_seen_fds.end())
            seen->second.refused = true;
        return false;
    };
    // Learnt outside the registry's mutex: the fork handlers take it.
    if (!ForkHandlersInstalled())
        return refuse();
    std::atomic<uint32_t> *waiting = QRV_WaitCellsCount(QRV_DescriptorWaitCells(fd));
    if (waiting == nullptr)
        return refuse();
    bool own = false;
    const int lock_fd = OpenOwnDescription(fd, &own);
    if (lock_fd >= 0 && !own)
        close(lock_fd);
    if (lock_fd < 0 || !own)
        return refuse();
    std::lock_guard<std::mutex> guard(g_registry_mutex);
    auto found = g_keeping_fds.find(fd);
    if (found != g_keeping_fds.end()) {
        if (found->second.fork == fork && found->second.key == key) {
            close(lock_fd);  // marked meanwhile
            return true;
        }
        // A mark left by a descriptor closed behind QRV_CloseFile's back, or
        // a parent's.
        if (found->second.linger && found->second.fork == fork)
            UnlistLockFd(found->second.lock_fd);
        Unmark(found);
    }
    g_keeping_fds.emplace(fd, Keeping{key, fork, waiting, true, lock_fd});
    if (g_seen_fds.erase(fd) != 0)
        g_keeping_count.fetch_sub(1, std::memory_order_relaxed);
    g_keeping_count.fetch_add(1, std::memory_order_relaxed);
    ListLockFd(lock_fd);
    return true;
}

// One non-blocking lock operation on `bytes` bytes from at: 0 done, 1 taken
// by another, -1 error.
int TryByte(int fd, short type, off_t at, off_t bytes = 1)
{
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = bytes;
    for (;;) {
        if (fcntl(fd, F_OFD_SETLK, &fl) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        return (errno == EAGAIN || errno == EACCES) ? 1 : -1;
    }
}

// The first byte, waited for. A waiter announces itself where exclusive
// takers of the home's holds do, so that a process keeping the byte between
// its holds (lingering) lets it go; with every cell taken it looks again
// now and then instead, since the cells may empty before a keeper looks.
// named: a descriptor of the file that the wrappers opened (lock_fd's own
// may not be), whose name finds the cells.
int TakeFirstByte(int fd, int named)
{
    const int first = TryByte(fd, F_WRLCK, 0);
    if (first <= 0)
        return first;
    std::atomic<uint64_t> *cells = QRV_DescriptorWaitCells(named);
    int cell = -1;
    auto pause = std::chrono::milliseconds(1);
    int result;
    for (;;) {
        if (cells != nullptr && cell < 0)
            cell = QRV_AnnounceHoldWait(cells);
        if (cells == nullptr || cell >= 0) {
            // Announced (or nowhere to announce: a keeper lets the byte go
            // once kept unused for a while): the holder's end is waited for.
            result = SystemLock(fd, true);
            break;
        }
        const int tried = TryByte(fd, F_WRLCK, 0);
        if (tried <= 0) {
            result = tried;
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(16));
    }
    const int e = errno;
    if (cell >= 0)
        QRV_WithdrawHoldWait(cells, cell);
    errno = e;
    return result;
}

// Up to this many gates stay in the registry while no thread holds or waits
// for their file: a table locked statement after statement finds its gate
// there instead of making it again. An idle gate is as a new one: its
// holder's fields are reset when the last hold ends.
constexpr size_t kMostIdleGates = 256;
size_t g_idle_gates = 0;  // gates with no users; guarded by g_registry_mutex

// Under g_registry_mutex: the thread neither holds nor waits for the file
// any more.
void LeaveLocked(const FileKey &key, FileGate *entry)
{
    if (--entry->users != 0)
        return;
    if (g_idle_gates < kMostIdleGates) {
        ++g_idle_gates;
        return;
    }
    g_gates.erase(key);
    delete entry;
}

void Leave(const FileKey &key, FileGate *entry)
{
    std::lock_guard<std::mutex> guard(g_registry_mutex);
    LeaveLocked(key, entry);
}

// Under g_registry_mutex: the gate of key, made (idle) when there is none.
FileGate *FindGate(const FileKey &key)
{
    auto found = g_gates.find(key);
    if (found == g_gates.end()) {
        found = g_gates.emplace(key, new FileGate).first;
        ++g_idle_gates;
    }
    return found->second;
}

// The files this thread holds, by descriptor: a lock taken again, and every
// unlock, find their file here without asking the system again. The gate
// stays in the registry while the thread holds it.
struct Held {
    int fd;
    FileKey key;
    int count;
    FileGate *gate;
    // The process generation in which fd was found marked to linger, 0 none:
    // a mark stays while the stream is open, so a lock taken again inside
    // the hold does not look for it again.
    uint64_t marked_fork;
};
// The list has a destructor, so every look at it through its own name also
// checks the thread's first-use guard: two calls for each look at a thread's
// own variable of a shared library. The lookups, made for every lock and
// unlock, reach it through t_held_list, a plain pointer (one call), set when
// the thread first adds to the list and cleared when the list ends.
thread_local std::vector<Held> *t_held_list = nullptr;
struct HeldList {
    std::vector<Held> list;
    ~HeldList() { t_held_list = nullptr; }
};
thread_local HeldList t_held;

// The thread's list to add to.
std::vector<Held> &HeldToAdd()
{
    std::vector<Held> *held = t_held_list;
    if (held == nullptr) {
        held = &t_held.list;
        t_held_list = held;
    }
    return *held;
}

Held *HeldByThisThread(int fd)
{
    // The thread's list is found once: each look at a thread's own variable
    // of a shared library is a call. No list yet: the thread holds nothing.
    std::vector<Held> *held = t_held_list;
    if (held == nullptr)
        return nullptr;
    for (Held *h = held->data(), *end = h + held->size(); h != end; ++h)
        if (h->fd == fd)
            return h;
    return nullptr;
}

// The holder's fields of a gate the thread holds (depth, fd, lock_fd, the
// flush, serial, last_fd) are written by the holding thread alone: by the
// thread that has just taken the gate, or by the holder inside its hold.
// Another thread reads only owner (under g_registry_mutex), which the
// holder writes under it when the hold begins and ends. So the holder reads
// and writes its own fields with no lock, and a hold taken again through a
// stream the thread holds asks the registry nothing.

// Under g_registry_mutex, with the gate just taken: the thread holds it.
void BecomeHolder(FileGate *entry, int fd, int lock_fd)
{
    entry->owner = std::this_thread::get_id();
    entry->depth = 1;
    entry->fd = fd;
    entry->lock_fd = lock_fd;
    entry->last_fd = fd;
    entry->serial = ++g_hold_serial;
}

// The hold of a file this thread holds already (so the process holds the
// system lock), taken again through stream fd: held is the thread's entry
// of fd, NULL when the thread holds the file through other streams only.
int HoldAgain(FILE *fp, int fd, const FileKey &key, FileGate *entry, Held *held, bool linger)
{
    ++entry->depth;
    if (held != nullptr)
        ++held->count;
    else
        HeldToAdd().push_back(Held{fd, key, 1, entry, 0});
    // Another stream of the file than the one that kept records back: they
    // go to the file first.
    void (*flush)(void *) = nullptr;
    void *context = nullptr;
    if (entry->flush != nullptr && entry->flush_fd != fd) {
        flush = entry->flush;
        context = entry->flush_context;
        entry->flush = nullptr;
        entry->flush_context = nullptr;
        entry->flush_fd = -1;
    }
    bool first_stream = fd == entry->fd;
    if (fd != entry->last_fd) {
        entry->last_fd = fd;
        entry->serial = ++g_hold_serial;
    }
    // Marked inside a hold taken by an ordinary lock: the stream's next
    // outermost lock goes through its own description.
    if (linger) {
        const uint64_t fork = QRV_ForkGeneration();
        Held *mine = HeldByThisThread(fd);
        if (mine == nullptr || mine->marked_fork != fork) {
            const bool marked = MarkToLinger(key, fd);
            mine = HeldByThisThread(fd);
            if (mine != nullptr)
                mine->marked_fork = marked ? fork : 0;
        }
    }
    if (flush != nullptr)
        flush(context);
    // A second stream of the file may hold bytes read before the lock.
    return first_stream ? 0 : QRV_RefreshStream(fp);
}

// Under g_registry_mutex, with the gate held: the descriptor the first byte
// is locked through, and whether it holds the byte already (kept). False
// when the stream is to linger and is not marked yet: the mark is made
// outside the mutex first.
bool TakeHeldByte(const FileKey &key, int fd, bool linger, int *lock_fd, bool *kept)
{
    if (linger && !MarkedToLinger(key, fd, QRV_ForkGeneration()))
        return false;
    *lock_fd = LockDescriptor(key, fd);
    *kept = TakeKeptLock(key, *lock_fd);
    return true;
}

// known: the file's identity when the caller knows it, else NULL. linger:
// the description keeps the byte after its last unlock while nobody waits.
int Lock(FILE *fp, const FileKey *known, bool linger = false)
{
    if (fp == nullptr)
        return -1;
    int fd = fileno(fp);
    if (fd < 0)
        return -1;
    // A stream this thread holds names its gate already, which is the
    // thread's own.
    if (Held *held = HeldByThisThread(fd))
        return HoldAgain(fp, fd, held->key, held->gate, held, linger);
    FileKey key;
    if (known != nullptr) {
        key = *known;
    } else if (!KeyOf(fp, &fd, &key)) {
        return -1;
    }
    FileGate *entry;
    // The byte kept by the stream's own description (the usual case once a
    // stream is marked) is taken and the hold begun under one look at the
    // registry; when no other thread holds or waits for the file, the same
    // look that finds the gate takes it too.
    bool marked = linger;
    bool kept = false;
    int lock_fd = fd;
    bool looked = false;
    bool gate_taken = false;
    {
        std::unique_lock<std::mutex> guard(g_registry_mutex);
        entry = FindGate(key);
        if (entry->owner == std::this_thread::get_id()) {
            // Already held by this thread through another stream.
            guard.unlock();
            return HoldAgain(fp, fd, key, entry, nullptr, linger);
        }
        const bool alone = entry->users++ == 0;
        if (alone)
            --g_idle_gates;
        // A gate with no users is free (a hold lets it go before it leaves):
        // taking it here never waits, so it may be taken under the registry.
        if (alone && entry->gate.try_lock()) {
            gate_taken = true;
            looked = TakeHeldByte(key, fd, linger, &lock_fd, &kept);
            if (looked && kept)
                BecomeHolder(entry, fd, lock_fd);
        }
    }
    if (!gate_taken) {
        entry->gate.lock();
        std::lock_guard<std::mutex> guard(g_registry_mutex);
        looked = TakeHeldByte(key, fd, linger, &lock_fd, &kept);
        if (looked && kept)
            BecomeHolder(entry, fd, lock_fd);
    }
    if (!looked) {
        marked = MarkToLinger(key, fd);
        std::lock_guard<std::mutex> guard(g_registry_mutex);
        TakeHeldByte(key, fd, false, &lock_fd, &kept);
        if (kept)
            BecomeHolder(entry, fd, lock_fd);
    }
    if (!kept) {
        if (TakeFirstByte(lock_fd, fd) != 0) {
            entry->gate.unlock();
            Leave(key, entry);
            return -1;
        }
        std::lock_guard<std::mutex> guard(g_registry_mutex);
        BecomeHolder(entry, fd, lock_fd);
    }
    HeldToAdd().push_back(Held{fd, key, 1, entry, marked ? QRV_ForkGeneration() : 0});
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
    FileGate *entry = held->gate;
    if (--held->count == 0) {
        // held was found in the thread's list, so the list is there.
        std::vector<Held> &list = *t_held_list;
        list.erase(list.begin() + (held - list.data()));
    }
    // An inner hold ends on the holder's own fields.
    if (entry->depth > 1) {
        --entry->depth;
        return 0;
    }
    int locked_fd;
    {
        std::lock_guard<std::mutex> guard(g_registry_mutex);
        if (entry->owner != std::this_thread::get_id())
            return -1;
        entry->depth = 0;
        entry->owner = std::thread::id();
        locked_fd = entry->lock_fd;
        const int stream_fd = entry->fd;
        entry->fd = -1;
        entry->lock_fd = -1;
        entry->flush = nullptr;
        entry->flush_context = nullptr;
        entry->flush_fd = -1;
        if (KeepsLock(key, stream_fd, locked_fd)) {
            // Nothing to ask the system: the gate is let go and left under
            // the same look (no other thread finds the entry meanwhile, so
            // it may go with this thread's leaving).
            entry->gate.unlock();
            LeaveLocked(key, entry);
            return 0;
        }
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
    return lock ? Lock(fp, nullptr) : Unlock(fp);
}

void QRV_KeepFileLockBetweenHolds(FILE *fp, const QRV_FileIdentity &identity)
{
    int fd = fp != nullptr ? fileno(fp) : -1;
    if (fd < 0)
        return;
    FileKey key(static_cast<dev_t>(identity.device), static_cast<ino_t>(identity.inode));
    std::lock_guard<std::mutex> guard(g_registry_mutex);
    if (g_keeping_fds.insert_or_assign(fd, Keeping{key, QRV_ForkGeneration()}).second)
        g_keeping_count.fetch_add(1, std::memory_order_relaxed);
}

void QRV_EndKeptFileLock(int fd)
{
    if (fd < 0 || g_keeping_count.load(std::memory_order_relaxed) == 0)
        return;
    std::lock_guard<std::mutex> guard(g_registry_mutex);
    if (g_seen_fds.erase(fd) != 0)
        g_keeping_count.fetch_sub(1, std::memory_order_relaxed);
    auto keeping = g_keeping_fds.find(fd);
    if (keeping == g_keeping_fds.end())
        return;
    if (keeping->second.linger && keeping->second.fork == QRV_ForkGeneration())
        UnlistLockFd(keeping->second.lock_fd);
    Unmark(keeping);
}

bool QRV_HoldsKeptFileLock(FILE *fp, const QRV_FileIdentity &identity)
{
    int fd = fp != nullptr ? fileno(fp) : -1;
    if (fd < 0 || g_keeping_count.load(std::memory_order_relaxed) == 0)
        return false;
    FileKey key(static_cast<dev_t>(identity.device), static_cast<ino_t>(identity.inode));
    std::lock_guard<std::mutex> guard(g_registry_mutex);
    auto found = g_kept_locks.find(key);
    // A lingering byte may go at any moment: the file may have to be waited for.
    return found != g_kept_locks.end() && found->second.fd == fd && found->second.waiting == nullptr &&
           found->second.fork == QRV_ForkGeneration();
}

int QRV_StreamIdentity(FILE *fp, QRV_FileIdentity *identity)
{
    int fd;
    FileKey key;
    if (identity == nullptr || !KeyOf(fp, &fd, &key))
        return -1;
    identity->device = static_cast<unsigned long long>(key.first);
    identity->inode = static_cast<unsigned long long>(key.second);
    return 0;
}

int QRV_LockFileExclusiveKnown(FILE *fp, const QRV_FileIdentity &identity)
{
    FileKey key(static_cast<dev_t>(identity.device), static_cast<ino_t>(identity.inode));
    return Lock(fp, &key);
}

int QRV_LockFileExclusiveLingering(FILE *fp, const QRV_FileIdentity &identity)
{
    FileKey key(static_cast<dev_t>(identity.device), static_cast<ino_t>(identity.inode));
    return Lock(fp, &key, true);
}

uint64_t QRV_KeptExclusiveLocks()
{
    return g_kept_exclusive.load(std::memory_order_relaxed);
}

uint64_t QRV_HeldSerial(FILE *fp)
{
    int fd = fp != nullptr ? fileno(fp) : -1;
    Held *held = fd >= 0 ? HeldByThisThread(fd) : nullptr;
    if (held == nullptr)
        return 0;
    // The holder's own fields (see BecomeHolder).
    const FileGate *entry = held->gate;
    if (entry->owner != std::this_thread::get_id() || entry->last_fd != fd)
        return 0;
    return entry->serial;
}

void QRV_SetLockedFileFlush(FILE *fp, void (*flush)(void *), void *context)
{
    int fd = fp != nullptr ? fileno(fp) : -1;
    Held *held = fd >= 0 ? HeldByThisThread(fd) : nullptr;
    if (held == nullptr)
        return;
    // The holder's own fields (see BecomeHolder).
    FileGate *entry = held->gate;
    if (entry->owner != std::this_thread::get_id())
        return;
    if (flush != nullptr) {
        entry->flush = flush;
        entry->flush_context = context;
        entry->flush_fd = fd;
    } else if (entry->flush_fd == fd) {
        entry->flush = nullptr;
        entry->flush_context = nullptr;
        entry->flush_fd = -1;
    }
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

// ---------------------------------------------------------------------------
// Holding a file shared or exclusively

namespace {

using Clock = std::chrono::steady_clock;

// Threads whose count of shared holds of a file is kept when it drops to 0.
constexpr size_t kMostIdleSharers = 8;

// Far beyond any data: off_t's largest offsets.
constexpr off_t kMainByte = std::numeric_limits<off_t>::max() - 2;
constexpr off_t kTurnstileByte = std::numeric_limits<off_t>::max() - 1;

// One file as this process holds it. Everything but users is guarded by m;
// users (holds and waiters: the entry and its descriptor go at 0) by
// g_held_files_mutex.
struct HeldFile {
    std::mutex m;
    std::condition_variable changed;
    int fd = -1;  // the one description the process locks through
    int users = 0;
    // Shared holds by thread. A thread's count stays when it drops to 0 (the
    // next hold allocates nothing), while there are few threads to keep.
    std::map<std::thread::id, int> shared;
    int shared_total = 0;
    std::thread::id owner;  // the exclusive holder
    int depth = 0;
    int exclusive_waiting = 0;
    int system = 0;     // what the process holds of the main byte: 0, 1 shared, 2 exclusive
    bool busy = false;  // a thread is taking the main byte for the process
    // QRV_ForkGeneration when made: a child never locks through its parent's
    // description, whose locks are the parent's.
    uint64_t fork = 0;
    // Pins of the description (QRV_PinHeldFile). While there are any, the
    // shared byte may stay held after the last hold ends (lingering), so that
    // the next statement's hold asks the system nothing; it goes as soon as
    // an exclusive taker of the home announces itself (`waiting` rises: the
    // watcher thread lets it go) or the last pin goes.
    int pins = 0;
    bool lingering = false;
    bool lingered = false;  // lingering once made waiting the watcher's
    std::chrono::steady_clock::time_point linger_since;
    std::atomic<uint32_t> *waiting = nullptr;  // the home's count of announced exclusive takers
    int fork_slot = -1;  // in g_fork_fds; -1: not listed (never lingers)
};

std::mutex g_held_files_mutex;
// Never destroyed: a file kept open between statements stays held here for
// the life of the process, and threads may still take holds while static
// objects are torn down at exit.
std::map<FileKey, HeldFile *> &g_held_files = *new std::map<FileKey, HeldFile *>;

// The descriptors of the entries, guarded by g_held_files_mutex, for a child
// forked without an exec: it closes its copies at once. A lock belongs to the
// description, which a child's copy would keep alive (with a lingering
// shared byte on it) after its parent let go of its own copy by ending; the
// parent's entries are never the child's to use anyway. The fork itself
// waits for the mutex, so the list is whole in the child.
constexpr int kMostForkFds = 1024;
int g_fork_fds[kMostForkFds];
int g_fork_fds_used = 0;  // slots below this may be set

void BeforeFork()
{
    g_held_files_mutex.lock();
    // The list of the lingering streams' own descriptions stays whole.
    g_registry_mutex.lock();
}

void AfterForkInParent()
{
    g_registry_mutex.unlock();
    g_held_files_mutex.unlock();
}

// In a child, only the thread that forked lives on. A gate another thread
// held or was taking at the fork would stay locked for ever: its hold was
// the parent's (through the parent's description), so the child starts that
// file afresh, from a new entry. The old one is left unfreed (its mutex may
// be locked). The gates of the forking thread stay, with no other waiter;
// idle ones stay as they are. Under g_registry_mutex.
void ForgetOtherThreadsGates()
{
    const std::thread::id self = std::this_thread::get_id();
    g_idle_gates = 0;
    for (auto it = g_gates.begin(); it != g_gates.end();) {
        FileGate *entry = it->second;
        if (entry->owner == self) {
            entry->users = 1;
        } else if (entry->users != 0) {
            it = g_gates.erase(it);
            continue;
        } else {
            ++g_idle_gates;
        }
        ++it;
    }
}

void AfterForkInChild()
{
    for (int i = 0; i < g_fork_fds_used; ++i)
        if (g_fork_fds[i] >= 0) {
            close(g_fork_fds[i]);
            g_fork_fds[i] = -1;
        }
    g_fork_fds_used = 0;
    // A child never holds its parent's first bytes: the descriptions they
    // are locked through are the parent's alone.
    for (int fd : g_lock_fds)
        close(fd);
    g_lock_fds.clear();
    ForgetOtherThreadsGates();
    g_registry_mutex.unlock();
    g_held_files_mutex.unlock();
}

// Installed when the library is loaded, before g_held_files_mutex is first
// taken for an entry.
const bool g_fork_handlers_installed = QRV_HoldAcrossFork(BeforeFork, AfterForkInParent, AfterForkInChild);

bool ForkHandlersInstalled()
{
    return g_fork_handlers_installed;
}

// Called with g_held_files_mutex held: false when the list is full (the
// entry then never lingers).
bool ListForkFd(HeldFile *e)
{
    for (int i = 0; i < kMostForkFds; ++i) {
        if (i < g_fork_fds_used && g_fork_fds[i] >= 0)
            continue;
        g_fork_fds[i] = e->fd;
        if (i >= g_fork_fds_used)
            g_fork_fds_used = i + 1;
        e->fork_slot = i;
        return true;
    }
    return false;
}

void UnlistForkFd(HeldFile *e)
{
    if (e->fork_slot < 0)
        return;
    g_fork_fds[e->fork_slot] = -1;
    while (g_fork_fds_used > 0 && g_fork_fds[g_fork_fds_used - 1] < 0)
        --g_fork_fds_used;
    e->fork_slot = -1;
}

std::atomic<uint64_t> g_direct_shared{0};

constexpr auto kLingerGrace = std::chrono::milliseconds(50);

// Takes the main byte for the process, polling until the deadline. False with
// errno ETIMEDOUT or the system's error. cells: where the file's waiting
// exclusive takers announce themselves (NULL: nowhere, every taker passes
// the turnstile).
bool TakeMainByte(int fd, bool exclusive, Clock::time_point deadline, std::atomic<uint64_t> *cells)
{
    if (!exclusive && cells != nullptr && !QRV_HoldWaitAnnounced(cells)) {
        // Nobody waits to take the file exclusively: the turnstile would let
        // this taker through, so the main byte is taken straight. An
        // exclusive taker announced since finds this one ahead of it, as if
        // it had passed the turnstile first; the ones after it see the
        // announcement.
        int got = TryByte(fd, F_RDLCK, kMainByte);
        if (got == 0) {
            g_direct_shared.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        if (got < 0)
            return false;
    }
    // Announced before the turnstile is tried and withdrawn once the wait is
    // over either way, so that shared takers queue behind the turnstile for
    // as long as this taker may want it.
    int cell = -1;
    struct Withdraw {
        std::atomic<uint64_t> *cells;
        int *cell;
        ~Withdraw()
        {
            // After the taker's answer: its errno stands.
            const int e = errno;
            if (*cell >= 0)
                QRV_WithdrawHoldWait(cells, *cell);
            errno = e;
        }
    } withdraw{cells, &cell};
    auto pause = std::chrono::milliseconds(1);
    bool turnstile = false;
    // An idle process of the home may still keep the file shared from its
    // last statement until its watcher, woken by the announcement, lets it
    // go: an announced exclusive taker gives it that long, however short
    // its own wait.
    if (exclusive && cells != nullptr)
        deadline = std::max(deadline, Clock::now() + kLingerGrace);
    for (;;) {
        if (exclusive && cells != nullptr && cell < 0)
            cell = QRV_AnnounceHoldWait(cells);
        int got;
        if (exclusive) {
            if (!turnstile) {
                got = TryByte(fd, F_WRLCK, kTurnstileByte);
                turnstile = got == 0;
            }
            got = turnstile ? TryByte(fd, F_WRLCK, kMainByte) : got;
        } else {
            // Turnstile and main byte in one step (they lie side by side):
            // taken together or not at all, then the turnstile is let go.
            static_assert(kTurnstileByte == kMainByte + 1, "the turnstile follows the main byte");
            got = TryByte(fd, F_RDLCK, kMainByte, 2);
            if (got == 0) {
                TryByte(fd, F_UNLCK, kTurnstileByte);
                // The turnstile was free while an announcement stood: its
                // announcer may be gone, which would keep every shared taker
                // on this way for good.
                if (cells != nullptr && QRV_HoldWaitAnnounced(cells))
                    QRV_ClearGoneHoldWaiters(cells);
            }
        }
        if (got == 0 || got < 0 || Clock::now() >= deadline) {
            int e = got < 0 ? errno : ETIMEDOUT;
            if (turnstile)
                TryByte(fd, F_UNLCK, kTurnstileByte);
            errno = e;
            return got == 0;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(16));
    }
}

void LeaveHeldFile(const FileKey &key, HeldFile *entry)
{
    std::lock_guard<std::mutex> guard(g_held_files_mutex);
    if (--entry->users == 0) {
        auto found = g_held_files.find(key);
        if (found != g_held_files.end() && found->second == entry)
            g_held_files.erase(found);
        // A parent's descriptor was closed at the fork; its number may name
        // another file of the child's by now.
        if (entry->fork == QRV_ForkGeneration()) {
            UnlistForkFd(entry);
            close(entry->fd);
        }
        delete entry;
    }
}

std::atomic<uint64_t> g_kept_shared{0};

long Futex(std::atomic<uint32_t> *word, int op, uint32_t value, const struct timespec *timeout)
{
    return syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), op, value, timeout, nullptr, 0);
}

// Under e->m: lets a lingering byte go.
void EndLingering(HeldFile *e)
{
    if (!e->lingering)
        return;
    e->lingering = false;
    TryByte(e->fd, F_UNLCK, kMainByte);
    e->system = 0;
    e->changed.notify_all();
}

// The watcher: one thread per process (started again in a forked child, which
// inherits no threads) that sleeps on the count word of the home whose files
// linger and lets every lingering byte go when the count rises. Its state is
// plain and never destroyed: it runs on while static objects are torn down
// at exit.
std::atomic<uint64_t> g_watcher_fork{0};               // fork generation the watcher runs in
std::atomic<std::atomic<uint32_t> *> g_watched{nullptr};  // the word it sleeps on; NULL: g_poke
std::atomic<uint32_t> g_poke{0};                        // raised when a byte starts lingering unwatched
std::mutex &g_watcher_start = *new std::mutex;

// How long the watcher sleeps at most: a safety net that looks at the counts
// again (a wake can be missed in the moment it changes words).
constexpr long kWatchNanoseconds = 200L * 1000 * 1000;
// A byte kept this long unused goes whatever the count says: an exclusive
// taker that reaches the file by a name no page of this process holds (or
// on another page than the one this process looks at) is not announced
// where this process would see it, and gets the file this late, not never.
constexpr auto kMostLinger = std::chrono::seconds(5);
// With lingering files in several homes it cannot sleep on all their words:
// it looks at them this often instead.
constexpr long kPollNanoseconds = 10L * 1000 * 1000;

[[noreturn]] void Watch(uint64_t fork)
{
    std::vector<std::atomic<uint32_t> *> words;
    for (;;) {
        g_watched.store(nullptr, std::memory_order_seq_cst);
        const uint32_t poked = g_poke.load(std::memory_order_seq_cst);
        words.clear();
        bool kept = false;  // some byte still lingers
        {
            std::lock_guard<std::mutex> guard(g_held_files_mutex);
            for (auto &item : g_held_files) {
                HeldFile *e = item.second;
                if (e->fork != fork)
                    continue;
                std::lock_guard<std::mutex> lk(e->m);
                // A file that lingered once is likely to linger again after
                // the statement that uses it now: its home stays watched
                // while the file is pinned or held, so that its lingering
                // then wakes nobody.
                if (!e->lingered || (!e->lingering && e->pins == 0 && e->shared_total == 0))
                    continue;
                if (e->lingering && (e->waiting->load(std::memory_order_seq_cst) != 0 ||
                                     std::chrono::steady_clock::now() - e->linger_since > kMostLinger))
                    EndLingering(e);
                else if (e->lingering)
                    kept = true;
                if (std::find(words.begin(), words.end(), e->waiting) == words.end())
                    words.push_back(e->waiting);
            }
        }
        // First bytes kept between holds, and the homes of the descriptions
        // marked to keep them (watched while they are open, so that their
        // next keeping wakes nobody).
        {
            std::lock_guard<std::mutex> guard(g_registry_mutex);
            const auto now = std::chrono::steady_clock::now();
            for (auto it = g_kept_locks.begin(); it != g_kept_locks.end();) {
                KeptLock &k = it->second;
                if (k.waiting == nullptr || k.fork != fork) {
                    ++it;
                    continue;
                }
                if (k.waiting->load(std::memory_order_seq_cst) != 0 || now - k.since > kMostLinger) {
                    SystemLock(k.fd, false);
                    it = g_kept_locks.erase(it);
                    continue;
                }
                kept = true;
                ++it;
            }
            for (auto &item : g_keeping_fds) {
                const Keeping &k = item.second;
                if (k.linger && k.fork == fork && std::find(words.begin(), words.end(), k.waiting) == words.end())
                    words.push_back(k.waiting);
            }
        }
        struct timespec timeout{0, words.size() > 1 ? kPollNanoseconds : kWatchNanoseconds};
        if (words.size() == 1) {
            g_watched.store(words.front(), std::memory_order_seq_cst);
            // A byte that began to linger meanwhile on another home's file
            // has raised g_poke.
            if (g_poke.load(std::memory_order_seq_cst) != poked)
                continue;
            // While the count stands above 0 no byte begins to linger: the
            // watcher sleeps until it moves. A byte kept by the look above
            // may have seen it at 0 still.
            const uint32_t count = words.front()->load(std::memory_order_seq_cst);
            if (count != 0 && kept)
                continue;
            // A count that stands through a whole wait may be what an
            // announcer killed in its wait left behind.
            if (Futex(words.front(), FUTEX_WAIT, count, &timeout) != 0 && errno == ETIMEDOUT && count != 0)
                QRV_ClearGoneHoldWaitersCounted(words.front());
        } else {
            Futex(&g_poke, FUTEX_WAIT_PRIVATE, poked, &timeout);
        }
    }
}

// With a byte just marked lingering or kept (fork: the process's generation,
// word: its home's count word): makes sure a watcher of this process looks
// at that home. False when no watcher can be started.
bool WatchWord(uint64_t fork, std::atomic<uint32_t> *word)
{
    if (g_watcher_fork.load(std::memory_order_acquire) != fork) {
        std::lock_guard<std::mutex> guard(g_watcher_start);
        if (g_watcher_fork.load(std::memory_order_acquire) != fork) {
            try {
                std::thread(Watch, fork).detach();
            } catch (...) {
                return false;
            }
            g_watcher_fork.store(fork, std::memory_order_release);
        }
    }
    std::atomic<uint32_t> *watched = g_watched.load(std::memory_order_seq_cst);
    if (watched != word) {
        g_poke.fetch_add(1, std::memory_order_seq_cst);
        Futex(&g_poke, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
        watched = g_watched.load(std::memory_order_seq_cst);
        // Asleep on another home's word: woken there (that home's other
        // watchers wake for nothing, once).
        if (watched != nullptr && watched != word)
            Futex(watched, FUTEX_WAKE, INT_MAX, nullptr);
    }
    return true;
}

// Under e->m: WatchWord for e's home.
bool WatchLingering(HeldFile *e)
{
    return WatchWord(e->fork, e->waiting);
}


// Under e->m, at the end of the process's last hold of the file while it
// holds the byte shared: whether the byte may stay held (it is then marked
// lingering) rather than be let go.
bool Linger(HeldFile *e)
{
    if (e->pins == 0 || e->waiting == nullptr || e->fork_slot < 0 || e->exclusive_waiting != 0 ||
        e->fork != QRV_ForkGeneration() || e->waiting->load(std::memory_order_seq_cst) != 0)
        return false;
    e->lingering = true;
    e->linger_since = TickNow();
    if (!WatchLingering(e)) {
        e->lingering = false;
        return false;
    }
    e->lingered = true;
    return true;
}

// Takes a hold inside the process, and the main byte when the process held
// nothing. False with errno set.
// own_fd: the caller's descriptor of the file, whose name finds the file's
// cells on the change page: the ones every process that opens the file by
// that name finds.
// The end of a taker's wait, read from the clock only once it has to wait:
// most holds are had at once.
class WaitEnd {
public:
    explicit WaitEnd(int wait_ms) : wait_ms_(wait_ms > 0 ? wait_ms : 0) {}
    Clock::time_point At()
    {
        if (!known_) {
            at_ = Clock::now() + std::chrono::milliseconds(wait_ms_);
            known_ = true;
        }
        return at_;
    }

private:
    int wait_ms_;
    bool known_ = false;
    Clock::time_point at_{};
};

bool Acquire(HeldFile *e, bool exclusive, WaitEnd &deadline, int own_fd)
{
    std::unique_lock<std::mutex> lk(e->m);
    std::thread::id self = std::this_thread::get_id();
    if (e->owner == self) {
        if (exclusive) {
            ++e->depth;
        } else {
            ++e->shared[self];
            ++e->shared_total;
        }
        return true;
    }
    const auto own_shared = e->shared.find(self);
    bool holds_shared = own_shared != e->shared.end() && own_shared->second > 0;
    if (exclusive) {
        if (holds_shared) {
            errno = EDEADLK;
            return false;
        }
        ++e->exclusive_waiting;
        auto all_free = [e] { return !e->busy && e->owner == std::thread::id() && e->shared_total == 0; };
        bool free = all_free() || e->changed.wait_until(lk, deadline.At(), all_free);
        if (!free) {
            --e->exclusive_waiting;
            e->changed.notify_all();
            errno = ETIMEDOUT;
            return false;
        }
        // Let go before the byte is taken exclusively, not turned into an
        // exclusive lock: two processes each turning their shared byte into
        // an exclusive one would wait for each other.
        EndLingering(e);
        e->busy = true;
        lk.unlock();
        bool got = TakeMainByte(e->fd, true, deadline.At(), QRV_DescriptorWaitCells(own_fd));
        int err = errno;
        lk.lock();
        e->busy = false;
        --e->exclusive_waiting;
        if (got) {
            e->owner = self;
            e->depth = 1;
            e->system = 2;
        }
        e->changed.notify_all();
        errno = err;
        return got;
    }
    if (!holds_shared) {
        // Threads that hold nothing yet queue behind a waiting exclusive taker.
        auto none_waits = [e] { return !e->busy && e->owner == std::thread::id() && e->exclusive_waiting == 0; };
        bool free = none_waits() || e->changed.wait_until(lk, deadline.At(), none_waits);
        if (!free) {
            errno = ETIMEDOUT;
            return false;
        }
        if (e->lingering) {
            // Still held from the last statement: taken as it is, unless an
            // exclusive taker waits meanwhile, whom this one then queues
            // behind as if it had held nothing.
            if (e->waiting->load(std::memory_order_seq_cst) == 0) {
                e->lingering = false;
                g_kept_shared.fetch_add(1, std::memory_order_relaxed);
            } else {
                EndLingering(e);
            }
        }
        if (e->system == 0) {
            e->busy = true;
            const bool learn = e->waiting == nullptr;
            lk.unlock();
            std::atomic<uint64_t> *cells = QRV_DescriptorWaitCells(own_fd);
            std::atomic<uint32_t> *waiting = learn ? QRV_WaitCellsCount(cells) : nullptr;
            bool got = TakeMainByte(e->fd, false, deadline.At(), cells);
            int err = errno;
            lk.lock();
            e->busy = false;
            if (e->waiting == nullptr)
                e->waiting = waiting;
            e->changed.notify_all();
            if (!got) {
                errno = err;
                return false;
            }
            e->system = 1;
        }
    }
    ++e->shared[self];
    ++e->shared_total;
    return true;
}

} // namespace

struct QRV_LockHold {
    HeldFile *entry;
    FileKey key;
    bool exclusive;
    std::thread::id thread;
    int64_t size;  // the file's size when the hold was asked for
};

namespace {

// Ended holds kept by the thread that ended them for its next: a statement
// takes and ends several.
struct SpareHolds {
    static constexpr size_t kMost = 8;
    QRV_LockHold *holds[kMost] = {};
    size_t count = 0;
    ~SpareHolds()
    {
        for (size_t i = 0; i < count; ++i)
            delete holds[i];
    }
};
thread_local SpareHolds t_spare_holds;

QRV_LockHold *NewHold(HeldFile *entry, const FileKey &key, bool exclusive, int64_t size)
{
    SpareHolds &spare = t_spare_holds;
    QRV_LockHold made{entry, key, exclusive, std::this_thread::get_id(), size};
    if (spare.count == 0)
        return new QRV_LockHold(made);
    QRV_LockHold *hold = spare.holds[--spare.count];
    *hold = made;
    return hold;
}

void DeleteHold(QRV_LockHold *hold)
{
    SpareHolds &spare = t_spare_holds;
    if (spare.count < SpareHolds::kMost)
        spare.holds[spare.count++] = hold;
    else
        delete hold;
}

// A description of own_fd's file of its own (*own true), opened anew through
// the process's link to own_fd, so that nothing but the entry refers to it:
// a child forked without an exec then holds no copy of it once it closes
// the entry's descriptor, whatever streams of the file it inherits. Where
// that link cannot be opened, own_fd's description (*own false).
int OpenOwnDescription(int own_fd, bool *own)
{
    *own = false;
    const int flags = fcntl(own_fd, F_GETFL);
    if (flags < 0)
        return -1;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", own_fd);
    int fd = open(link, (flags & O_ACCMODE) | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        *own = true;
        return fd;
    }
    return fcntl(own_fd, F_DUPFD_CLOEXEC, 0);
}

QRV_LockHold *HoldKey(int own_fd, const FileKey &key, int64_t size, bool exclusive, int wait_ms)
{
    HeldFile *entry;
    const bool fork_handlers = ForkHandlersInstalled();
    {
        std::lock_guard<std::mutex> guard(g_held_files_mutex);
        auto found = g_held_files.find(key);
        const uint64_t fork = QRV_ForkGeneration();
        if (found != g_held_files.end() && found->second->fork == fork) {
            entry = found->second;
        } else {
            // A parent's entry stays the parent's: it is only forgotten here.
            if (found != g_held_files.end())
                g_held_files.erase(found);
            // One description per file and process, which outlives the
            // stream it came from: locks of two descriptions of one process
            // would shut each other out.
            bool own_description = false;
            int fd = OpenOwnDescription(own_fd, &own_description);
            if (fd < 0)
                return nullptr;
            entry = new HeldFile;
            entry->fd = fd;
            entry->fork = fork;
            if (fork_handlers && own_description)
                ListForkFd(entry);
            g_held_files.emplace(key, entry);
        }
        ++entry->users;
    }
    WaitEnd deadline(wait_ms);
    if (!Acquire(entry, exclusive, deadline, own_fd)) {
        int e = errno;
        LeaveHeldFile(key, entry);
        errno = e;
        return nullptr;
    }
    return NewHold(entry, key, exclusive, size);
}

} // namespace

QRV_LockHold *QRV_HoldFile(FILE *fp, bool exclusive, int wait_ms)
{
    int own_fd = fp != nullptr ? fileno(fp) : -1;
    struct stat st;
    if (own_fd < 0 || fstat(own_fd, &st) != 0) {
        errno = EBADF;
        return nullptr;
    }
    return HoldKey(own_fd, FileKey(st.st_dev, st.st_ino), static_cast<int64_t>(st.st_size), exclusive, wait_ms);
}

QRV_LockHold *QRV_HoldKnownFile(FILE *fp, const QRV_FileIdentity &identity, int64_t size, bool exclusive,
                                int wait_ms)
{
    int own_fd = fp != nullptr ? fileno(fp) : -1;
    if (own_fd < 0) {
        errno = EBADF;
        return nullptr;
    }
    FileKey key(static_cast<dev_t>(identity.device), static_cast<ino_t>(identity.inode));
    return HoldKey(own_fd, key, size, exclusive, wait_ms);
}

int64_t QRV_HoldSize(const QRV_LockHold *hold)
{
    return hold != nullptr ? hold->size : -1;
}

uint64_t QRV_DirectSharedHolds()
{
    return g_direct_shared.load(std::memory_order_relaxed);
}

uint64_t QRV_KeptSharedHolds()
{
    return g_kept_shared.load(std::memory_order_relaxed);
}

QRV_FileIdentity QRV_HoldIdentity(const QRV_LockHold *hold)
{
    if (hold == nullptr)
        return QRV_FileIdentity{0, 0};
    return QRV_FileIdentity{static_cast<unsigned long long>(hold->key.first),
                            static_cast<unsigned long long>(hold->key.second)};
}

struct QRV_FilePin {
    HeldFile *entry;
    FileKey key;
    uint64_t fork;
};

QRV_FilePin *QRV_PinHeldFile(const QRV_FileIdentity &identity)
{
    FileKey key(static_cast<dev_t>(identity.device), static_cast<ino_t>(identity.inode));
    const uint64_t fork = QRV_ForkGeneration();
    std::lock_guard<std::mutex> guard(g_held_files_mutex);
    auto found = g_held_files.find(key);
    if (found == g_held_files.end() || found->second->fork != fork)
        return nullptr;
    HeldFile *e = found->second;
    ++e->users;
    {
        std::lock_guard<std::mutex> lk(e->m);
        ++e->pins;
    }
    return new QRV_FilePin{e, key, fork};
}

void QRV_UnpinHeldFile(QRV_FilePin *pin)
{
    if (pin == nullptr || pin->fork != QRV_ForkGeneration())
        return;
    {
        // The last pin takes the lingering byte with it: the description
        // may be closed now, or stay open for a file dropped or replaced.
        std::lock_guard<std::mutex> lk(pin->entry->m);
        if (--pin->entry->pins == 0)
            EndLingering(pin->entry);
    }
    LeaveHeldFile(pin->key, pin->entry);
    delete pin;
}

void QRV_ReleaseFileHold(QRV_LockHold *hold)
{
    if (hold == nullptr)
        return;
    HeldFile *e = hold->entry;
    if (e->fork != QRV_ForkGeneration()) {
        // A parent's hold: its locks are the parent's, and its descriptor
        // was closed in this child at the fork.
        DeleteHold(hold);
        return;
    }
    {
        std::lock_guard<std::mutex> lk(e->m);
        if (hold->exclusive) {
            if (--e->depth == 0) {
                e->owner = std::thread::id();
                // Shared holds left are the same thread's: the process keeps
                // the byte, shared (turning a lock into a weaker one never
                // waits).
                if (e->shared_total > 0) {
                    TryByte(e->fd, F_RDLCK, kMainByte);
                    e->system = 1;
                } else {
                    TryByte(e->fd, F_UNLCK, kMainByte);
                    e->system = 0;
                }
            }
        } else {
            auto mine = e->shared.find(hold->thread);
            if (mine != e->shared.end()) {
                if (--mine->second == 0 && e->shared.size() > kMostIdleSharers)
                    e->shared.erase(mine);
                --e->shared_total;
            }
            if (e->shared_total == 0 && e->owner == std::thread::id() && e->system == 1 && !Linger(e)) {
                TryByte(e->fd, F_UNLCK, kMainByte);
                e->system = 0;
            }
        }
        e->changed.notify_all();
    }
    LeaveHeldFile(hold->key, e);
    DeleteHold(hold);
}

// ---------------------------------------------------------------------------
// Replacing a file

namespace {

bool ResolveExisting(const char *name, char *path, size_t size)
{
    return name != nullptr && ResolveOnDisk(name, path, size, false) == 0;
}

// An existing file and a name to give it (an existing one's spelling reused).
bool ResolveFromTo(const char *from, const char *to, char (&source)[kPathBufferSize], char (&target)[kPathBufferSize])
{
    return ResolveExisting(from, source, sizeof source) && to != nullptr &&
           ResolveOnDisk(to, target, sizeof target, true) == 0;
}

void SyncDirectoryOf(const char *path)
{
    char dir[kPathBufferSize];
    CopyText(dir, sizeof dir, path);
    char *last = std::strrchr(dir, '/');
    if (last == nullptr)
        return;
    last[last == dir ? 1 : 0] = '\0';
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

bool CopyBytes(int from, int to)
{
    char buffer[65536];
    for (;;) {
        ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        for (ssize_t done = 0; done < got;) {
            ssize_t n = write(to, buffer + done, static_cast<size_t>(got - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            done += n;
        }
    }
}

} // namespace

int QRV_FilePermissions(const char *name)
{
    char path[kPathBufferSize];
    struct stat st;
    if (!ResolveExisting(name, path, sizeof path) || stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<int>(st.st_mode & 07777);
}

int QRV_CreateFileWithPermissions(const char *name, int mode)
{
    char path[kPathBufferSize];
    if (name == nullptr || ResolveOnDisk(name, path, sizeof path, true) != 0)
        return -1;
    // Created narrow, then widened to the bits asked for: never wider on the
    // way.
    QRV_ChangeBegun(path);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    QRV_ChangeEnded(path);
    if (fd < 0)
        return -1;
    bool ok = fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0;
    if (close(fd) != 0)
        ok = false;
    return ok ? 0 : -1;
}

int QRV_LinkOrCopyFile(const char *from, const char *to)
{
    char source[kPathBufferSize];
    char target[kPathBufferSize];
    if (!ResolveFromTo(from, to, source, target))
        return -1;
    QRV_ChangeBegun(target);
    struct Ender {
        const char *path;
        ~Ender() { QRV_ChangeEnded(path); }
    } ender{target};
    if (link(source, target) == 0)
        return 0;
    if (errno != EPERM && errno != ENOTSUP && errno != EMLINK && errno != EXDEV && errno != ENOSYS)
        return -1;
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    struct stat st;
    int out = fstat(in, &st) == 0 ? open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
    if (out < 0) {
        close(in);
        return -1;
    }
    bool ok = CopyBytes(in, out) && fchmod(out, st.st_mode & 07777) == 0 && fsync(out) == 0;
    close(in);
    if (close(out) != 0)
        ok = false;
    if (!ok)
        unlink(target);
    return ok ? 0 : -1;
}

int QRV_SyncStream(FILE *fp)
{
    if (fp == nullptr || std::fflush(fp) != 0)
        return -1;
    return fsync(fileno(fp)) == 0 ? 0 : -1;
}

int QRV_ReplaceFile(const char *from, const char *to)
{
    char source[kPathBufferSize];
    char target[kPathBufferSize];
    if (!ResolveFromTo(from, to, source, target))
        return -1;
    QRV_ChangeBegun(source);
    QRV_ChangeBegun(target);
    int moved = rename(source, target);
    QRV_ChangeEnded(target);
    QRV_ChangeEnded(source);
    if (moved != 0)
        return -1;
    SyncDirectoryOf(target);
    return 0;
}

int QRV_StreamIsFile(FILE *fp, const char *name)
{
    QRV_FileIdentity identity{};
    if (fp == nullptr || name == nullptr || QRV_StreamIdentity(fp, &identity) != 0)
        return -1;
    return QRV_NameIsFile(identity, name, nullptr, 0);
}

int QRV_NameIsFile(const QRV_FileIdentity &identity, const char *name, char *resolved, size_t size)
{
    if (resolved != nullptr && size > 0)
        resolved[0] = '\0';
    if (name == nullptr)
        return -1;
    char path[kPathBufferSize];
    struct stat named;
    if (StatOnDisk(name, path, sizeof path, &named) != 0)
        return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
    if (resolved != nullptr && size > 0)
        CopyText(resolved, size, path);
    return identity.device == static_cast<unsigned long long>(named.st_dev) &&
                   identity.inode == static_cast<unsigned long long>(named.st_ino)
               ? 1
               : 0;
}

int QRV_HoldDirectory(const char *name, int wait_ms)
{
    char path[kPathBufferSize];
    if (name == nullptr || !ResolveExisting(name, path, sizeof path))
        return -1;
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(wait_ms, 0));
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return fd;
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            errno = ETIMEDOUT;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
}

void QRV_ReleaseDirectory(int handle)
{
    if (handle < 0)
        return;
    // Let go explicitly: a child forked while the hold lasted shares the
    // description, and a close would leave the hold with the child's copy
    // for as long as the child lives (its own next hold of the directory,
    // and every other process's, waiting on it).
    ::flock(handle, LOCK_UN);
    ::close(handle);
}
