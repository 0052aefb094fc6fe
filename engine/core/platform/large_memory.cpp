#include "core/platform/large_memory.h"

#include <sys/mman.h>

#include <unistd.h>

#include <cstdint>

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

void *QRV_MapZeroed(size_t bytes)
{
    void *data = mmap(nullptr, bytes == 0 ? 1 : bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return data == MAP_FAILED ? nullptr : data;
}

void QRV_UnmapZeroed(void *data, size_t bytes)
{
    if (data != nullptr)
        munmap(data, bytes == 0 ? 1 : bytes);
}
