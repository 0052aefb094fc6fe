#include "core/platform/fork_guard.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>

namespace {

constexpr size_t kMostGuarded = 128;
// Filled at load time, before any thread of the engine runs: a lock guarded
// later is published by the count, which a fork reads once.
std::mutex *g_guarded[kMostGuarded];
std::atomic<size_t> g_guarded_count{0};
// How many the fork under way took (fork handlers run one fork at a time).
size_t g_held = 0;

void HoldAll()
{
    g_held = g_guarded_count.load(std::memory_order_acquire);
    for (size_t i = 0; i < g_held; ++i)
        g_guarded[i]->lock();
}

void LetGoAll()
{
    for (size_t i = g_held; i > 0; --i)
        g_guarded[i - 1]->unlock();
}

} // namespace

bool QRV_GuardAcrossFork(std::mutex &lock)
{
    static const bool registered = pthread_atfork(HoldAll, LetGoAll, LetGoAll) == 0;
    if (!registered)
        return false;
    static std::mutex adding;
    std::lock_guard<std::mutex> guard(adding);
    const size_t count = g_guarded_count.load(std::memory_order_relaxed);
    if (count >= kMostGuarded)
        return false;
    g_guarded[count] = &lock;
    g_guarded_count.store(count + 1, std::memory_order_release);
    return true;
}
