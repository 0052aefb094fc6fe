#include "core/platform/large_memory.h"

#include <sys/mman.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/platform/fork_guard.h"

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Below this a reservation keeps small pages: a few small builds must not
// each clear a 2 MB page per array.
constexpr size_t kHugeFrom = size_t{8} << 20;

#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;
#endif

} // namespace

bool QRV_ReserveLarge(LargeMemory *memory, size_t bytes)
{
    if (memory == nullptr)
        return false;
    *memory = LargeMemory{};
    if (bytes == 0)
        bytes = 1;
    bool huge = bytes >= kHugeFrom;
    size_t mapped = huge ? bytes + kHugePage : bytes;
    if (mapped < bytes)
        return false;
    void *base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED)
        return false;
    auto start = reinterpret_cast<uintptr_t>(base);
    if (huge) {
        start = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
        // Advice only: without huge pages the memory still works.
        madvise(reinterpret_cast<void *>(start), bytes, MADV_HUGEPAGE);
    }
    memory->data = reinterpret_cast<void *>(start);
    memory->base = base;
    memory->mapped = mapped;
    return true;
}

void QRV_ReleaseLarge(LargeMemory *memory)
{
    if (memory == nullptr || memory->base == nullptr)
        return;
    munmap(memory->base, memory->mapped);
    *memory = LargeMemory{};
}

void QRV_PrefaultMemory(void *data, size_t bytes)
{
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    auto start = reinterpret_cast<uintptr_t>(data);
    uintptr_t first = (start + page - 1) & ~(page - 1);
    uintptr_t end = (start + bytes) & ~(page - 1);
    if (data == nullptr || page == 0 || end <= first)
        return;
    // EINVAL before Linux 5.14; the memory works the same without it.
    madvise(reinterpret_cast<void *>(first), end - first, MADV_POPULATE_WRITE);
}

namespace {

// Mappings given back, kept for the next one of their size: a page this
// system gives a process for the first time costs tens of microseconds, so a
// statement object made again (a kept journal's keeper, at every
// transaction) reuses the pages the last one touched instead of faulting in
// fresh ones.
struct SpareMapping {
    void *data = nullptr;
    size_t bytes = 0;
};
constexpr size_t kMostSpares = 4;
// Held for the slots alone: a child forked meanwhile finds it free.
std::mutex g_spares_mutex;
const bool g_spares_mutex_guarded = QRV_GuardAcrossFork(g_spares_mutex);
SpareMapping g_spares[kMostSpares];

// Each byte equal to the next and the first zero: the library's compare
// does it a vector at a time, where a byte loop took a transaction's start
// some ten microseconds for its keeper's pages.
bool PageIsZero(const unsigned char *page, size_t size)
{
    return size == 0 || (page[0] == 0 && std::memcmp(page, page + 1, size - 1) == 0);
}

// Zero-fills a mapping again: the pages in memory are cleared where they are
// not zero already (a page never written stays the shared zero page), and
// the others (never touched, or swapped out) are given back to be faulted in
// as zeros. False when the system does not tell which pages are in memory.
bool ClearMapping(void *data, size_t bytes)
{
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0)
        return false;
    const size_t page = static_cast<size_t>(page_size);
    const size_t pages = (bytes + page - 1) / page;
    std::vector<unsigned char> resident(pages);
    if (mincore(data, pages * page, resident.data()) != 0)
        return false;
    auto *start = static_cast<unsigned char *>(data);
    for (size_t k = 0; k < pages;) {
        if ((resident[k] & 1) != 0) {
            if (!PageIsZero(start + k * page, page))
                std::memset(start + k * page, 0, page);
            ++k;
            continue;
        }
        size_t end = k;
        while (end < pages && (resident[end] & 1) == 0)
            ++end;
        if (madvise(start + k * page, (end - k) * page, MADV_DONTNEED) != 0)
            return false;
        k = end;
    }
    return true;
}

} // namespace

void *QRV_MapZeroed(size_t bytes)
{
    if (bytes == 0)
        bytes = 1;
    void *spare = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_spares_mutex);
        for (SpareMapping &slot : g_spares)
            if (slot.data != nullptr && slot.bytes == bytes) {
                spare = slot.data;
                slot = SpareMapping{};
                break;
            }
    }
    if (spare != nullptr) {
        if (ClearMapping(spare, bytes))
            return spare;
        munmap(spare, bytes);
    }
    void *data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return data == MAP_FAILED ? nullptr : data;
}

void QRV_UnmapZeroed(void *data, size_t bytes)
{
    if (data == nullptr)
        return;
    if (bytes == 0)
        bytes = 1;
    {
        std::lock_guard<std::mutex> guard(g_spares_mutex);
        for (SpareMapping &slot : g_spares)
            if (slot.data == nullptr) {
                slot = SpareMapping{data, bytes};
                return;
            }
    }
    munmap(data, bytes);
}
