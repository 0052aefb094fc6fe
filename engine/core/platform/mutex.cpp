#include "core/platform/mutex.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

struct QrvMutex {
    std::mutex m;
    std::condition_variable cv;
    uint64_t owner = 0; // thread token of the owner; 0 when free
    uint32_t depth = 0;
    uint32_t waiters = 0; // threads blocked in a wait; a release with none wakes nobody
    bool abandoned = false;
    // Open handles, waits in progress and the ownership each hold one
    // reference, so a close never pulls the object from under a waiter or
    // from under the owner's thread-exit bookkeeping.
    std::atomic<int32_t> refs{1};
    bool named = false;
    int32_t handles = 1; // named only; guarded by the registry lock
    std::string name;
};

namespace {

// Windows stops a mutex's recursion count here; so do we.
constexpr uint32_t kMaxDepth = 0x7FFFFFFFu;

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

// Thread identities are drawn once per thread and never reused; a pthread id
// is reused as soon as a thread ends, which would make a new thread the
// "owner" of a mutex its dead predecessor left locked.
std::atomic<uint64_t> g_nextToken{1};
thread_local uint64_t t_token = 0;

uint64_t SelfToken()
{
    if (t_token == 0)
        t_token = g_nextToken.fetch_add(1, std::memory_order_relaxed);
    return t_token;
}

void Unref(QrvMutex *mx)
{
    if (mx->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete mx;
}

void Abandon(QrvMutex *mx, uint64_t self);

// The mutexes this thread owns, so its end can mark them abandoned instead
// of leaving them locked for ever.
thread_local bool t_ending = false;

struct OwnedMutexes {
    std::vector<QrvMutex *> held;
    ~OwnedMutexes()
    {
        t_ending = true;
        uint64_t self = t_token;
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
    if (t_ending)
        return true;
    try {
        t_owned.held.push_back(mx);
    } catch (...) {
        return false;
    }
    return true;
}

void ForgetOwned(QrvMutex *mx)
{
    if (t_ending)
        return;
    auto &held = t_owned.held;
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
        if (mx->owner == self) {
            mx->owner = 0;
            mx->depth = 0;
            mx->abandoned = true;
            was_owner = true;
        }
    }
    if (!was_owner)
        return;
    mx->cv.notify_all();
    Unref(mx);
}

// Takes ownership for the calling thread; the caller holds mx->m.
bool TakeOwnership(QrvMutex *mx, uint64_t self)
{
    if (!NoteOwned(mx))
        return false;
    mx->owner = self;
    mx->depth = 1;
    mx->refs.fetch_add(1, std::memory_order_relaxed);
    return true;
}

} // namespace

QRV_HANDLE QRV_CreateMutex(int initial_owner, const char *name_or_null)
{
    bool named = name_or_null != nullptr && name_or_null[0] != '\0';
    try {
        NameRegistry &reg = Registry();
        std::unique_lock<std::mutex> regLock(reg.lock, std::defer_lock);
        if (named) {
            regLock.lock();
            auto it = reg.byName.find(name_or_null);
            if (it != reg.byName.end()) {
                QrvMutex *mx = it->second;
                ++mx->handles;
                mx->refs.fetch_add(1, std::memory_order_relaxed);
                return mx;
            }
        }
        QrvMutex *mx = new (std::nothrow) QrvMutex;
        if (mx == nullptr)
            return nullptr;
        if (named) {
            mx->named = true;
            mx->name = name_or_null;
            reg.byName.emplace(mx->name, mx);
        }
        if (initial_owner) {
            std::lock_guard<std::mutex> lk(mx->m);
            if (!TakeOwnership(mx, SelfToken())) {
                if (named)
                    reg.byName.erase(mx->name);
                delete mx;
                return nullptr;
            }
        }
        return mx;
    } catch (...) {
        return nullptr;
    }
}

int QRV_WaitTimed(QRV_HANDLE handle, uint32_t ms)
{
    if (handle == nullptr)
        return 0;
    QrvMutex *mx = handle;
    uint64_t self = SelfToken();
    int result = 0;
    bool waited = false;
    {
        std::unique_lock<std::mutex> lk(mx->m);
        if (mx->owner == self) {
            if (mx->depth < kMaxDepth) {
                ++mx->depth;
                result = 1;
            }
        } else {
            // Most waits find the mutex free and never let go of mx->m: only
            // a wait that blocks takes a reference (and is counted).
            bool free_now = mx->owner == 0;
            if (!free_now) {
                mx->refs.fetch_add(1, std::memory_order_relaxed);
                waited = true;
                ++mx->waiters;
                auto isFree = [mx] { return mx->owner == 0; };
                if (ms == QRV_INFINITE) {
                    mx->cv.wait(lk, isFree);
                    free_now = true;
                } else {
                    free_now = mx->cv.wait_for(lk, std::chrono::milliseconds(ms), isFree);
                }
                --mx->waiters;
            }
            if (free_now) {
                if (mx->abandoned)
                    mx->abandoned = false; // reported once, to this wait
                else if (TakeOwnership(mx, self))
                    result = 1;
            }
        }
    }
    if (waited)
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
    bool freed = false;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lk(mx->m);
        if (mx->owner != self || mx->depth == 0)
            return 0;
        if (--mx->depth == 0) {
            mx->owner = 0;
            freed = true;
            wake = mx->waiters > 0;
        }
    }
    if (freed) {
        // The ownership reference keeps mx alive until Unref.
        if (wake)
            mx->cv.notify_one();
        ForgetOwned(mx);
        Unref(mx);
    }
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
