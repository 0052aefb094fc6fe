#include "core/platform/mutex.h"
#include "core/platform/fork_guard.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

struct QrvMutex {
    QrvMutex();
    ~QrvMutex();
    QrvMutex(const QrvMutex &) = delete;
    QrvMutex &operator=(const QrvMutex &) = delete;

    std::mutex m;
    std::condition_variable cv;
    // Thread token of the owner; 0 when free, kAbandoned when its owner's
    // thread ended holding it. A free mutex is taken by swapping 0 for the
    // token without mx->m, so only waits that block and wakes take the lock.
    std::atomic<uint64_t> owner{0};
    uint32_t depth = 0;                // touched only by the owning thread
    std::atomic<uint32_t> waiters{0}; // threads blocked in a wait; a release with none wakes nobody
    // An untracked mutex is not listed for its owner's thread end and holds
    // no ownership reference: for locks held only across code that cannot
    // end the thread or close the handle.
    bool tracked = true;
    // Open handles, waits in progress and the ownership each hold one
    // reference, so a close never pulls the object from under a waiter or
    // from under the owner's thread-exit bookkeeping.
    std::atomic<int32_t> refs{1};
    bool named = false;
    int32_t handles = 1; // named only; guarded by the registry lock
    std::string name;
    // Links of the process's list of every mutex (g_all_mutexes).
    QrvMutex *all_previous = nullptr;
    QrvMutex *all_next = nullptr;
};

namespace {

// Windows stops a mutex's recursion count here; so do we.
constexpr uint32_t kMaxDepth = 0x7FFFFFFFu;

// Never a thread token (tokens count up from 1).
constexpr uint64_t kAbandoned = ~uint64_t{0};

struct NameRegistry {
    std::mutex lock;
    std::map<std::string, QrvMutex *> byName;
};

// Never destroyed: handles may still be closed from static destructors and
// thread exits after main returns.
NameRegistry &Registry()
{
    static NameRegistry *registry = new NameRegistry;
    return *registry;
}
// Its lock is held for the names alone (a mutex is made and let go outside
// it): a child forked while another thread makes or closes a named mutex
// finds it free.
const bool g_registry_guarded = QRV_GuardAcrossFork(Registry().lock);

// Thread identities are drawn once per thread and never reused; a pthread id
// is reused as soon as a thread ends, which would make a new thread the
// "owner" of a mutex its dead predecessor left locked.
std::atomic<uint64_t> g_nextToken{1};

// What every take and release of a mutex reads of its thread, in one plain
// variable: each look at a thread's own variable of a shared library is a
// call, and a variable with a destructor costs a second one for its guard.
// owned points into t_owned once the thread has noted a mutex, and is
// cleared again when the thread's end has abandoned what it owns.
struct MutexThread {
    uint64_t token = 0;
    bool ending = false;
    std::vector<QrvMutex *> *owned = nullptr;
};
thread_local MutexThread t_mutex_thread;

// Tokens below this were drawn before the process was forked (0: never
// forked). In a forked child only the forking thread lives on: a mutex owned
// by any other token from before the fork has an owner that is not there and
// will never release it.
std::atomic<uint64_t> g_first_token_after_fork{0};
std::atomic<uint64_t> g_forking_token{0};

// Every mutex of the process: a forked child makes each one's inner lock
// and wake-up list its own. The list's lock is held for its links alone.
std::mutex g_all_mutexes_lock;
const bool g_all_mutexes_lock_guarded = QRV_GuardAcrossFork(g_all_mutexes_lock);
QrvMutex *g_all_mutexes = nullptr;

void NoteForkInChild()
{
    g_forking_token.store(t_mutex_thread.token, std::memory_order_relaxed);
    g_first_token_after_fork.store(g_nextToken.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // A thread of the parent blocked in a wait is on the wake-up list as the
    // child copied it, and one inside a wait's or a wake's few instructions
    // holds the inner lock: neither thread is here. Both are made anew, with
    // no waiter (the child's only thread is this one, which waits for no
    // mutex while it forks). The list is walked without its lock: nobody
    // else is here to change it, and the fork took the lock around itself.
    for (QrvMutex *mx = g_all_mutexes; mx != nullptr; mx = mx->all_next) {
        new (&mx->m) std::mutex;
        new (&mx->cv) std::condition_variable;
        mx->waiters.store(0, std::memory_order_relaxed);
    }
}
const bool g_fork_noted = pthread_atfork(nullptr, nullptr, NoteForkInChild) == 0;

bool OwnerNotForked(uint64_t owner)
{
    return owner != 0 && owner != kAbandoned && owner < g_first_token_after_fork.load(std::memory_order_relaxed) &&
           owner != g_forking_token.load(std::memory_order_relaxed);
}

uint64_t SelfToken()
{
    MutexThread &me = t_mutex_thread;
    if (me.token == 0)
        me.token = g_nextToken.fetch_add(1, std::memory_order_relaxed);
    return me.token;
}

void Unref(QrvMutex *mx)
{
    if (mx->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete mx;
}

void Abandon(QrvMutex *mx, uint64_t self);

// The mutexes this thread owns, so its end can mark them abandoned instead
// of leaving them locked for ever.
struct OwnedMutexes {
    std::vector<QrvMutex *> held;
    ~OwnedMutexes()
    {
        MutexThread &me = t_mutex_thread;
        me.ending = true;
        me.owned = nullptr;
        uint64_t self = me.token;
        for (QrvMutex *mx : held)
            Abandon(mx, self);
        held.clear();
    }
};
thread_local OwnedMutexes t_owned;

// A thread past its own thread-exit cleanup keeps no list; a mutex it takes
// then is simply not abandoned on its behalf.
bool NoteOwned(QrvMutex *mx)
{
    MutexThread &me = t_mutex_thread;
    if (me.ending)
        return true;
    try {
        if (me.owned == nullptr)
            me.owned = &t_owned.held;
        me.owned->push_back(mx);
    } catch (...) {
        return false;
    }
    return true;
}

void ForgetOwned(QrvMutex *mx)
{
    // No list: the thread has noted nothing, or its end has released all.
    std::vector<QrvMutex *> *owned = t_mutex_thread.owned;
    if (owned == nullptr)
        return;
    auto &held = *owned;
    for (size_t i = held.size(); i-- > 0;) {
        if (held[i] == mx) {
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

void Abandon(QrvMutex *mx, uint64_t self)
{
    bool was_owner = false;
    {
        std::lock_guard<std::mutex> lk(mx->m);
        uint64_t expected = self;
        if (mx->owner.compare_exchange_strong(expected, kAbandoned)) {
            mx->depth = 0;
            was_owner = true;
        }
    }
    if (!was_owner)
        return;
    mx->cv.notify_all();
    Unref(mx);
}

// Takes a free mutex for the calling thread: true when it was free (0) and
// is now the caller's. The bookkeeping of a tracked mutex comes first, so
// the owner is never one its thread's end would not release.
bool TryTake(QrvMutex *mx, uint64_t self)
{
    if (mx->owner.load(std::memory_order_relaxed) != 0)
        return false;
    if (mx->tracked && !NoteOwned(mx))
        return false;
    // The ownership reference is counted before the owner is set: a child
    // forked between the two would find an owner whose reference it takes
    // over (TakeFromThreadNotForked) but which was never counted, and let
    // the object go while its handle still names it.
    if (mx->tracked)
        mx->refs.fetch_add(1, std::memory_order_relaxed);
    uint64_t expected = 0;
    if (!mx->owner.compare_exchange_strong(expected, self)) {
        if (mx->tracked) {
            ForgetOwned(mx);
            // The caller's handle still holds one.
            Unref(mx);
        }
        return false;
    }
    mx->depth = 1;
    return true;
}

// Takes a mutex whose owner is a thread of the parent that forked this
// process (see g_first_token_after_fork): the caller owns it as if it had been
// free. A tracked mutex's ownership reference passes to the caller.
bool TakeFromThreadNotForked(QrvMutex *mx, uint64_t self)
{
    uint64_t owner = mx->owner.load();
    if (!OwnerNotForked(owner))
        return false;
    if (mx->tracked && !NoteOwned(mx))
        return false;
    if (!mx->owner.compare_exchange_strong(owner, self)) {
        if (mx->tracked)
            ForgetOwned(mx);
        return false;
    }
    mx->depth = 1;
    return true;
}

// Blocks until the mutex is free, abandoned or the time is up; the caller
// holds lk on mx->m. 1 acquired, 0 not.
int WaitBlocking(QrvMutex *mx, std::unique_lock<std::mutex> &lk, uint64_t self, uint32_t ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        uint64_t now = mx->owner.load();
        if (now == kAbandoned) {
            // Reported once, to this wait; the mutex is left free.
            uint64_t expected = kAbandoned;
            mx->owner.compare_exchange_strong(expected, 0);
            return 0;
        }
        if (now == 0) {
            if (TryTake(mx, self))
                return 1;
            continue;
        }
        bool timed_out = false;
        mx->waiters.fetch_add(1);
        // The waiter count is raised before the owner is read again: a
        // release either sees the waiter and wakes it, or the wait sees the
        // mutex free and does not sleep.
        if (mx->owner.load() != now) {
            mx->waiters.fetch_sub(1);
            continue;
        }
        if (ms == QRV_INFINITE)
            mx->cv.wait(lk);
        else
            timed_out = mx->cv.wait_until(lk, deadline) == std::cv_status::timeout;
        mx->waiters.fetch_sub(1);
        if (timed_out) {
            uint64_t last = mx->owner.load();
            if (last == 0 && TryTake(mx, self))
                return 1;
            if (last != kAbandoned)
                return 0;
        }
    }
}

} // namespace

QrvMutex::QrvMutex()
{
    std::lock_guard<std::mutex> hold(g_all_mutexes_lock);
    all_next = g_all_mutexes;
    if (all_next != nullptr)
        all_next->all_previous = this;
    g_all_mutexes = this;
}

QrvMutex::~QrvMutex()
{
    std::lock_guard<std::mutex> hold(g_all_mutexes_lock);
    if (all_previous != nullptr)
        all_previous->all_next = all_next;
    else
        g_all_mutexes = all_next;
    if (all_next != nullptr)
        all_next->all_previous = all_previous;
}

QRV_HANDLE QRV_CreateMutex(int initial_owner, const char *name_or_null)
{
    bool named = name_or_null != nullptr && name_or_null[0] != '\0';
    try {
        NameRegistry &reg = Registry();
        // Made before the registry's lock is taken, since its making takes
        // the list's: the registry's lock is held for the names alone. Let
        // go again when the name is another's already.
        QrvMutex *made = new (std::nothrow) QrvMutex;
        if (made == nullptr)
            return nullptr;
        QrvMutex *result = made;
        {
            std::unique_lock<std::mutex> regLock(reg.lock, std::defer_lock);
            if (named) {
                regLock.lock();
                auto it = reg.byName.find(name_or_null);
                if (it != reg.byName.end()) {
                    result = it->second;
                    ++result->handles;
                    result->refs.fetch_add(1, std::memory_order_relaxed);
                } else {
                    made->named = true;
                    made->name = name_or_null;
                    reg.byName.emplace(made->name, made);
                }
            }
            if (result == made && initial_owner && !TryTake(made, SelfToken())) {
                if (named)
                    reg.byName.erase(made->name);
                result = nullptr;
            }
        }
        if (result != made)
            delete made;
        return result;
    } catch (...) {
        return nullptr;
    }
}

QRV_HANDLE QRV_CreateUntrackedMutex()
{
    QrvMutex *mx = new (std::nothrow) QrvMutex;
    if (mx != nullptr)
        mx->tracked = false;
    return mx;
}

int QRV_WaitTimed(QRV_HANDLE handle, uint32_t ms)
{
    if (handle == nullptr)
        return 0;
    QrvMutex *mx = handle;
    uint64_t self = SelfToken();
    if (mx->owner.load(std::memory_order_relaxed) == self) {
        if (mx->depth >= kMaxDepth)
            return 0;
        ++mx->depth;
        return 1;
    }
    // Most waits find the mutex free and never touch mx->m.
    if (TryTake(mx, self) || TakeFromThreadNotForked(mx, self))
        return 1;
    if (ms == 0 && mx->owner.load() != kAbandoned)
        return 0;
    // Only a wait that blocks takes a reference.
    mx->refs.fetch_add(1, std::memory_order_relaxed);
    int result;
    {
        std::unique_lock<std::mutex> lk(mx->m);
        result = WaitBlocking(mx, lk, self, ms);
    }
    Unref(mx);
    return result;
}

int QRV_WaitForever(QRV_HANDLE handle)
{
    if (handle == nullptr)
        return 1;
    return QRV_WaitTimed(handle, QRV_INFINITE);
}

int QRV_ReleaseMutexQuiet(QRV_HANDLE handle)
{
    if (handle == nullptr)
        return 0;
    QrvMutex *mx = handle;
    uint64_t self = SelfToken();
    if (mx->owner.load(std::memory_order_relaxed) != self || mx->depth == 0)
        return 0;
    if (--mx->depth > 0)
        return 1;
    bool tracked = mx->tracked;
    if (tracked)
        ForgetOwned(mx);
    mx->owner.store(0);
    if (mx->waiters.load() > 0) {
        // Taking mx->m puts this wake after a blocked waiter's last look at
        // the owner, so it cannot fall between that look and its sleep.
        { std::lock_guard<std::mutex> lk(mx->m); }
        mx->cv.notify_all();
    }
    // The ownership reference keeps mx alive until Unref.
    if (tracked)
        Unref(mx);
    return 1;
}

int QRV_CloseHandle(void *ignored, QRV_HANDLE handle)
{
    if (handle == nullptr)
        return 0;
    QrvMutex *mx = handle;
    if (mx->named) {
        NameRegistry &reg = Registry();
        std::lock_guard<std::mutex> regLock(reg.lock);
        if (--mx->handles == 0)
            reg.byName.erase(mx->name);
    }
    Unref(mx);
    return 1;
}
