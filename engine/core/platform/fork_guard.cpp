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

// Appends value to a table a fork reads, published by its count; false when
// the fork's handlers are not there or the table is full.
template <typename T, size_t N>
bool Add(T (&table)[N], std::atomic<size_t> &count, T value)
{
    if (!Registered())
        return false;
    std::lock_guard<std::mutex> guard(Adding());
    const size_t n = count.load(std::memory_order_relaxed);
    if (n >= N)
        return false;
    table[n] = value;
    count.store(n + 1, std::memory_order_release);
    return true;
}

} // namespace

bool QRV_GuardAcrossFork(std::mutex &lock)
{
    return Add(g_guarded, g_guarded_count, &lock);
}

bool QRV_HoldAcrossFork(void (*prepare)(), void (*parent)(), void (*child)())
{
    return Add(g_holders, g_holder_count, Holder{prepare, parent, child});
}
