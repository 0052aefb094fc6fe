#include "core/platform/head_map.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/mman.h>

#include "core/platform/change_page.h"
#include "core/platform/files.h"
#include "core/platform/large_memory.h"

namespace {

// Descriptors from this number on go by QRV_WriteAt.
constexpr int kHeads = 1024;
// Windows a descriptor maps at once: the head, and where its holder writes
// now (an index's leaf, its parent).
constexpr int kWindows = 4;
// A window written again within this long of its last write is hot: the
// pages were dirtied so recently that the flusher cannot have cleaned them
// and taken the mapping's right to write away (it waits far longer for a
// dirty page).
constexpr int64_t kHotNs = 1'000'000'000;
// Stores go word by word, each compared first: past this many bytes a write
// (one copy in the system) costs less, as a node whose entries all move up
// one place does.
constexpr int32_t kMostStoredBytes = 1024;

// Pages of a window; its mapped pages are told apart by one bit each.
constexpr int64_t kPageBytes = 4096;
constexpr int64_t kWindowPages = kQRV_MapWindowBytes / kPageBytes;
static_assert(kWindowPages <= 16);

struct Window {
    uint8_t *map = nullptr;  // kQRV_MapWindowBytes from base, or none yet
    int64_t base = -1;       // -1: the window is free
    int64_t last_ns = 0;     // its last write, either way
    // Pages mapped writable since the window was last hot: a store into one
    // costs no fault.
    uint16_t writable = 0;
};

struct Maps {
    std::mutex guard;
    // The stream the windows were taken for: a stream of the same number
    // that reached them without a drop (closed or opened around the
    // wrappers) is another file's, and they are let go.
    FILE *stream = nullptr;
    Window windows[kWindows];
    // The last range written outside the windows (its map unused): it takes
    // a window only when it is written again while hot, so that writes
    // spread over a file (a leaf here and there, each once) do not let go a
    // window in use for one that is never stored into.
    Window candidate;
};

Maps g_maps[kHeads];
std::atomic<uint64_t> g_stores{0};

int64_t CoarseNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void Free(Window &window)
{
    if (window.map != nullptr)
        munmap(window.map, static_cast<size_t>(kQRV_MapWindowBytes));
    window = Window{};
}

void DropAll(Maps &maps)
{
    for (Window &window : maps.windows)
        Free(window);
    maps.candidate = Window{};
    maps.stream = nullptr;
}

// The window of base, with its last write noted for a write now; hot when
// it was written within kHotNs. A range outside the windows is the
// candidate first: it takes the place of the least recently written window
// (let go for it) at its next write while hot. NULL while it is none.
Window *TakeWindow(Maps &maps, int64_t base, int64_t now, bool *hot)
{
    *hot = false;
    Window *found = nullptr;
    Window *oldest = &maps.windows[0];
    for (Window &window : maps.windows) {
        if (window.base == base)
            found = &window;
        if (window.base < 0 || (oldest->base >= 0 && window.last_ns < oldest->last_ns))
            oldest = &window;
    }
    if (found == nullptr) {
        Window &candidate = maps.candidate;
        const bool again = candidate.base == base && candidate.last_ns != 0 && now - candidate.last_ns < kHotNs;
        if (!again && oldest->base >= 0) {
            candidate.base = base;
            candidate.last_ns = now;
            return nullptr;
        }
        Free(*oldest);
        oldest->base = base;
        oldest->last_ns = again ? candidate.last_ns : 0;
        candidate = Window{};
        found = oldest;
    }
    *hot = found->last_ns != 0 && now - found->last_ns < kHotNs;
    if (!*hot)
        found->writable = 0;
    found->last_ns = now;
    return found;
}

uint8_t *MapOf(Window &window, int fd)
{
    if (window.map == nullptr) {
        void *made = mmap(nullptr, static_cast<size_t>(kQRV_MapWindowBytes), PROT_READ | PROT_WRITE, MAP_SHARED,
                          fd, static_cast<off_t>(window.base));
        if (made != MAP_FAILED)
            window.map = static_cast<uint8_t *>(made);
    }
    return window.map;
}

// Has the system map the pages of [at, at + count) of the window writable
// at once, before the store (and those up to reach with them, when the
// range's are not yet and reach lies past it): a first store into a page
// takes a fault, and its first load (the store compares before it stores)
// another; both cost far more than the one call (a guest's fault is a trip
// to its host). Only pages the caller stores into, now or next, which the
// file holds. A page the flusher cleans since loses its right to write
// again; a window not written for a while (not hot) is taken for having
// none.
void MakeWritable(Window &window, int64_t at, int32_t count, int64_t reach)
{
    const int64_t first = at / kPageBytes;
    int64_t last = (at + count - 1) / kPageBytes;
    auto span = [&] { return static_cast<uint16_t>(((1u << (last - first + 1)) - 1) << first); };
    if ((window.writable & span()) == span())
        return;
    // The page of the last byte held lies inside the file, if not whole.
    if (reach > at + count)
        last = std::max(last, std::min(kWindowPages - 1, (reach - 1) / kPageBytes));
    QRV_PrefaultMemory(window.map + first * kPageBytes, static_cast<size_t>((last - first + 1) * kPageBytes));
    // Taken either way: the store maps the pages the call did not.
    window.writable |= span();
}

// Stores what differs, from the last byte back to the first, each aligned
// machine word in one store (single bytes at the ragged ends): a reader or a
// kill between two stores finds every word either as it was or as it is
// meant to be, and a range whose first words count what its later ones hold
// (a node's key count, a header's change count) has the later ones in place
// before the count says so. Eight words are compared at once, so a long
// range with a change at each end costs little more than its loads. Unless
// told not to look (the range is new throughout, as a row put into a room
// is): each load of a line not in the cache stalls the store until it comes,
// where a store alone waits in the processor's queue while the work goes on.
void StoreWords(uint8_t *to, const uint8_t *from, size_t count, bool look = true)
{
    auto store_byte = [&](size_t at) {
        if (!look || __atomic_load_n(to + at, __ATOMIC_RELAXED) != from[at])
            __atomic_store_n(to + at, from[at], __ATOMIC_RELAXED);
    };
    const auto start = reinterpret_cast<uintptr_t>(to);
    const size_t low = std::min(count, static_cast<size_t>((8 - (start & 7)) & 7));
    const size_t high = low + ((count - low) & ~size_t{7});
    for (size_t i = count; i > high; --i)
        store_byte(i - 1);
    for (size_t end = high; end > low;) {
        const size_t begin = end - std::min<size_t>(64, end - low);
        uint64_t differs = look ? 0 : 1;
        for (size_t i = begin; look && i < end; i += 8) {
            uint64_t want, have;
            std::memcpy(&want, from + i, 8);
            std::memcpy(&have, to + i, 8);
            differs |= want ^ have;
        }
        if (differs != 0)
            for (size_t i = end; i > begin; i -= 8) {
                uint64_t word;
                std::memcpy(&word, from + i - 8, 8);
                auto *place = reinterpret_cast<uint64_t *>(to + i - 8);
                if (!look || __atomic_load_n(place, __ATOMIC_RELAXED) != word)
                    __atomic_store_n(place, word, __ATOMIC_RELAXED);
            }
        end = begin;
    }
    for (size_t i = low; i > 0; --i)
        store_byte(i - 1);
}

// The write, through a window when the range lies in one and it is hot;
// limit: the most the range may reach (the head's end, or none), most: the
// most bytes stored rather than written. A store leaves out the bytes
// [same_from, same_to) of the buffer and stores what lies after them first.
int32_t WriteInPlace(FILE *fp, int64_t offset, const void *buffer, int32_t count, int64_t limit, int32_t most,
                     int32_t same_from, int32_t same_to, bool *stored, int64_t held_to = 0)
{
    *stored = false;
    const int fd = fp != nullptr ? fileno(fp) : -1;
    const int64_t base = offset >= 0 ? offset / kQRV_MapWindowBytes * kQRV_MapWindowBytes : -1;
    if (fd < 0 || fd >= kHeads || buffer == nullptr || offset < 0 || count <= 0 || offset + count > limit ||
        offset + count > base + kQRV_MapWindowBytes)
        return QRV_WriteAt(fp, offset, buffer, count);
    if (same_from < 0 || same_from >= same_to || same_to > count)
        same_from = same_to = count;
    const bool small = count - (same_to - same_from) <= most;
    Maps &maps = g_maps[fd];
    // Held while storing too: no other thread's write lets the window go
    // under the store.
    std::unique_lock<std::mutex> hold(maps.guard);
    if (maps.stream != fp) {
        DropAll(maps);
        maps.stream = fp;
    }
    bool hot = false;
    Window *window = TakeWindow(maps, base, CoarseNow(), &hot);
    uint8_t *map = window != nullptr && hot && small ? MapOf(*window, fd) : nullptr;
    if (map == nullptr) {
        hold.unlock();
        return QRV_WriteAt(fp, offset, buffer, count);
    }
    MakeWritable(*window, offset - base, count, held_to > offset + count ? held_to - base : 0);
    // A store may move the file's time after all: the system dates the file
    // again at the first store into a page it has cleaned (or newly mapped).
    QRV_DescriptorChangeBegun(fd);
    uint8_t *to = map + (offset - base);
    const auto *from = static_cast<const uint8_t *>(buffer);
    // A room's row replaces filler throughout.
    const bool look = held_to <= 0;
    StoreWords(to + same_to, from + same_to, static_cast<size_t>(count - same_to), look);
    StoreWords(to, from, static_cast<size_t>(same_from), look);
    QRV_DescriptorChangeEnded(fd);
    g_stores.fetch_add(1, std::memory_order_relaxed);
    *stored = true;
    return count;
}

} // namespace

int32_t QRV_WriteHeadInPlace(FILE *fp, int64_t offset, const void *buffer, int32_t count)
{
    bool stored = false;
    // A header is stored whole: it is rewritten every statement, and no
    // header is long enough for a write to cost less.
    return WriteInPlace(fp, offset, buffer, count, kQRV_HeadBytes, count, 0, 0, &stored);
}

int32_t QRV_WriteInPlace(FILE *fp, int64_t offset, const void *buffer, int32_t count, int32_t same_from,
                         int32_t same_to, bool *stored, int64_t held_to)
{
    bool ignored = false;
    return WriteInPlace(fp, offset, buffer, count, INT64_MAX, kMostStoredBytes, same_from, same_to,
                        stored != nullptr ? stored : &ignored, held_to);
}

void QRV_DropHeadMap(int fd)
{
    if (fd >= 0 && fd < kHeads) {
        std::lock_guard<std::mutex> hold(g_maps[fd].guard);
        DropAll(g_maps[fd]);
    }
}

uint64_t QRV_HeadMapStores()
{
    return g_stores.load(std::memory_order_relaxed);
}
