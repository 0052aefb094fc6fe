#include "core/platform/head_map.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <sys/mman.h>

#include "core/platform/change_page.h"
#include "core/platform/files.h"

namespace {

// Descriptors from this number on go by QRV_WriteAt.
constexpr int kHeads = 1024;
// A head written again within this long of its last write is hot: the page
// was dirtied so recently that the flusher cannot have cleaned it and taken
// the mapping's right to write away (it waits far longer for a dirty page).
constexpr int64_t kHotNs = 1'000'000'000;

struct Head {
    std::atomic<uint8_t *> map{nullptr};
    // The stream the mapping was made for: a stream of the same number that
    // reached it without a drop (closed or opened around the wrappers) is
    // another file's, and the mapping is made again.
    std::atomic<FILE *> stream{nullptr};
    std::atomic<int64_t> last_ns{0};  // the last head write, either way
};

Head g_heads[kHeads];
std::atomic<uint64_t> g_stores{0};

int64_t CoarseNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void Drop(Head &head)
{
    uint8_t *map = head.map.exchange(nullptr, std::memory_order_acq_rel);
    head.stream.store(nullptr, std::memory_order_relaxed);
    if (map != nullptr)
        munmap(map, static_cast<size_t>(kQRV_HeadBytes));
}

uint8_t *MapFor(Head &head, FILE *fp, int fd)
{
    uint8_t *map = head.map.load(std::memory_order_acquire);
    if (map != nullptr && head.stream.load(std::memory_order_relaxed) == fp)
        return map;
    Drop(head);
    void *made = mmap(nullptr, static_cast<size_t>(kQRV_HeadBytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (made == MAP_FAILED)
        return nullptr;
    head.stream.store(fp, std::memory_order_relaxed);
    head.map.store(static_cast<uint8_t *>(made), std::memory_order_release);
    return static_cast<uint8_t *>(made);
}

// Stores what differs, each aligned machine word in one store (single bytes
// at the ragged ends), so that a reader or a kill between two stores finds
// every word either as it was or as it is meant to be.
void StoreWords(uint8_t *to, const uint8_t *from, size_t count)
{
    size_t i = 0;
    auto store_byte = [&](size_t at) {
        if (__atomic_load_n(to + at, __ATOMIC_RELAXED) != from[at])
            __atomic_store_n(to + at, from[at], __ATOMIC_RELAXED);
    };
    for (; i < count && (reinterpret_cast<uintptr_t>(to + i) & 7) != 0; ++i)
        store_byte(i);
    for (; i + 8 <= count; i += 8) {
        uint64_t word;
        std::memcpy(&word, from + i, 8);
        auto *place = reinterpret_cast<uint64_t *>(to + i);
        if (__atomic_load_n(place, __ATOMIC_RELAXED) != word)
            __atomic_store_n(place, word, __ATOMIC_RELAXED);
    }
    for (; i < count; ++i)
        store_byte(i);
}

} // namespace

int32_t QRV_WriteHeadInPlace(FILE *fp, int64_t offset, const void *buffer, int32_t count)
{
    const int fd = fp != nullptr ? fileno(fp) : -1;
    if (fd < 0 || fd >= kHeads || buffer == nullptr || offset < 0 || count <= 0 ||
        offset + count > kQRV_HeadBytes)
        return QRV_WriteAt(fp, offset, buffer, count);
    Head &head = g_heads[fd];
    const int64_t now = CoarseNow();
    const int64_t last = head.last_ns.exchange(now, std::memory_order_relaxed);
    if (last == 0 || now - last >= kHotNs)
        return QRV_WriteAt(fp, offset, buffer, count);
    uint8_t *map = MapFor(head, fp, fd);
    if (map == nullptr)
        return QRV_WriteAt(fp, offset, buffer, count);
    // A store may move the file's time after all: the system dates the file
    // again at the first store into a page it has cleaned (or newly mapped).
    QRV_DescriptorChangeBegun(fd);
    StoreWords(map + offset, static_cast<const uint8_t *>(buffer), static_cast<size_t>(count));
    QRV_DescriptorChangeEnded(fd);
    g_stores.fetch_add(1, std::memory_order_relaxed);
    return count;
}

void QRV_DropHeadMap(int fd)
{
    if (fd >= 0 && fd < kHeads) {
        Drop(g_heads[fd]);
        g_heads[fd].last_ns.store(0, std::memory_order_relaxed);
    }
}

uint64_t QRV_HeadMapStores()
{
    return g_stores.load(std::memory_order_relaxed);
}
