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

struct Holder {
    void (*prepare)();
    void (*parent)();
    void (*child)();
};
constexpr size_t kMostHolders = 16;
Holder g_holders[kMostHolders];
std::atomic<size_t> g_holder_count{0};
size_t g_holders_run = 0;

void HoldAll()
{
    g_holders_run = g_holder_count.load(std::memory_order_acquire);
    for (size_t i = g_holders_run; i > 0; --i)
        if (g_holders[i - 1].prepare != nullptr)
            g_holders[i - 1].prepare();
    g_held = g_guarded_count.load(std::memory_order_acquire);
    for (size_t i = 0; i < g_held; ++i)
        g_guarded[i]->lock();
}

void LetGoGuarded()
{
    for (size_t i = g_held; i > 0; --i)
        g_guarded[i - 1]->unlock();
}

void LetGoAllInParent()
{
    LetGoGuarded();
    for (size_t i = 0; i < g_holders_run; ++i)
        if (g_holders[i].parent != nullptr)
            g_holders[i].parent();
}

void LetGoAllInChild()
{
    LetGoGuarded();
    for (size_t i = 0; i < g_holders_run; ++i)
        if (g_holders[i].child != nullptr)
            g_holders[i].child();
}

bool Registered()
{
    static const bool registered = pthread_atfork(HoldAll, LetGoAllInParent, LetGoAllInChild) == 0;
    return registered;
}

std::mutex &Adding()
{
    static std::mutex adding;
    return adding;
}

} // namespace

bool QRV_GuardAcrossFork(std::mutex &lock)
{
    if (!Registered())
        return false;
    std::lock_guard<std::mutex> guard(Adding());
    const size_t count = g_guarded_count.load(std::memory_order_relaxed);
    if (count >= kMostGuarded)
        return false;
    g_guarded[count] = &lock;
    g_guarded_count.store(count + 1, std::memory_order_release);
    return true;
}

bool QRV_HoldAcrossFork(void (*prepare)(), void (*parent)(), void (*child)())
{
    if (!Registered())
        return false;
    std::lock_guard<std::mutex> guard(Adding());
    const size_t count = g_holder_count.load(std::memory_order_relaxed);
    if (count >= kMostHolders)
        return false;
    g_holders[count] = Holder{prepare, parent, child};
    g_holder_count.store(count + 1, std::memory_order_release);
    return true;
}
