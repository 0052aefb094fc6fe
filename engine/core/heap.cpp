#include "core/heap.h"

#include "core/platform/large_memory.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>
#include <utility>
#include <vector>

// Where the pools of a heap of several lie and what each may still give.
struct VeshPoolIndex {
    std::vector<VeshHeap *> pools;  // in chain order; a pool's slot is its place here
    // Per slot, the largest request the pool may serve (never less than it
    // can), in the leaves of a tree whose every node holds the largest of its
    // children: the first pool that may serve a request is found by one
    // descent, however many pools there are.
    size_t leaves = 0;
    std::vector<int32_t> room;
    // The pools that hold memory, by the address it starts at.
    std::vector<std::pair<uintptr_t, VeshHeap *>> starts;

    void Set(size_t slot, int32_t value)
    {
        size_t node = leaves + slot;
        room[node] = value;
        for (node /= 2; node >= 1; node /= 2) {
            const int32_t larger = std::max(room[2 * node], room[2 * node + 1]);
            if (room[node] == larger)
                break;
            room[node] = larger;
        }
    }
    // The first slot whose pool may serve c bytes; -1 when none may.
    int64_t FirstWithRoom(int32_t c) const
    {
        if (leaves == 0 || room[1] < c)
            return -1;
        size_t node = 1;
        while (node < leaves)
            node = room[2 * node] >= c ? 2 * node : 2 * node + 1;
        return static_cast<int64_t>(node - leaves);
    }
};

namespace {

constexpr int32_t kHeader = 72;          // sizeof(VeshBlock)
constexpr int32_t kPoolSlack = 88;       // a pool is its block plus this much
constexpr int32_t kSplitSlack = 160;     // spare bytes a block may carry unsplit
constexpr int32_t kSmallPool = 0x100058; // pools added for requests below 1 MB
constexpr int32_t kLargeRequest = 0x100000;
constexpr int32_t kMinBlock = 32;
// Largest request whose rounded size plus its pool slack still fits the
// 32-bit size fields.
constexpr size_t kMaxRequest = 0x7FFFFF00;
constexpr int32_t kMaxMegabytes = 0x7FFFFFFF / 0x100000;

#ifdef CORVADB_SANITIZED
constexpr bool kPassThroughByDefault = true;
#else
constexpr bool kPassThroughByDefault = false;
#endif

std::atomic<bool> g_debug_mode{false};
std::atomic<bool> g_pass_through_default{kPassThroughByDefault};
thread_local char t_check_message[256];

uintptr_t Addr(const void *p)
{
    return reinterpret_cast<uintptr_t>(p);
}

VeshBlock *HeaderOf(void *data)
{
    return reinterpret_cast<VeshBlock *>(static_cast<char *>(data) - kHeader);
}

int32_t RoundedSize(size_t n)
{
    size_t m = n < 16 ? 16 : n;
    return static_cast<int32_t>(m - (m % 16) + 16);
}

void ListAppend(VeshBlock *&head, VeshBlock *&tail, VeshBlock *b)
{
    b->next = nullptr;
    b->prev = tail;
    if (tail != nullptr)
        tail->next = b;
    else
        head = b;
    tail = b;
}

void ListRemove(VeshBlock *&head, VeshBlock *&tail, VeshBlock *b)
{
    if (b->prev != nullptr)
        b->prev->next = b->next;
    else
        head = b->next;
    if (b->next != nullptr)
        b->next->prev = b->prev;
    else
        tail = b->prev;
    b->next = nullptr;
    b->prev = nullptr;
}

void ChainAppend(VeshHeap *pool, VeshBlock *b)
{
    b->chain_next = nullptr;
    b->chain_prev = pool->last_block_in_the_chain;
    if (pool->last_block_in_the_chain != nullptr)
        pool->last_block_in_the_chain->chain_next = b;
    else
        pool->block_chain = b;
    pool->last_block_in_the_chain = b;
}

void ChainInsertAfter(VeshHeap *pool, VeshBlock *at, VeshBlock *b)
{
    b->chain_prev = at;
    b->chain_next = at->chain_next;
    if (at->chain_next != nullptr)
        at->chain_next->chain_prev = b;
    else
        pool->last_block_in_the_chain = b;
    at->chain_next = b;
}

void ChainRemove(VeshHeap *pool, VeshBlock *b)
{
    if (b->chain_prev != nullptr)
        b->chain_prev->chain_next = b->chain_next;
    else
        pool->block_chain = b->chain_next;
    if (b->chain_next != nullptr)
        b->chain_next->chain_prev = b->chain_prev;
    else
        pool->last_block_in_the_chain = b->chain_prev;
    b->chain_next = nullptr;
    b->chain_prev = nullptr;
}

// The largest request the pool may serve: a free block up to the hint, or a
// block carved at the top, which needs more room than the block takes.
int32_t PoolRoom(const VeshHeap *pool)
{
    const int32_t top = pool->current_size - kHeader - 1;
    return std::max(pool->free_hint, top);
}

// Brings the index's figure for the pool up to date after its free list or
// its top moved.
void NoteRoom(VeshHeap *pool)
{
    if (pool->index != nullptr)
        pool->index->Set(static_cast<size_t>(pool->slot), PoolRoom(pool));
}

void ForgetRuns(VeshHeap *pool)
{
    for (VeshHeap::SkippedRun &run : pool->runs)
        run.last = nullptr;
}

// A block left the list: a run that ended on it has lost its end. The other
// runs keep their bound, since the blocks left in them are as they were.
void ForgetRunsEndingAt(VeshHeap *pool, const VeshBlock *b)
{
    for (VeshHeap::SkippedRun &run : pool->runs)
        if (run.last == b)
            run.last = nullptr;
}

// A block of the list grew from was to size: only a run whose bound held it
// before may hold it, and keeps its bound only when the bound still does.
void ForgetRunsGrown(VeshHeap *pool, int32_t was, int32_t size)
{
    for (VeshHeap::SkippedRun &run : pool->runs)
        if (was <= run.max && run.max < size)
            run.last = nullptr;
}

// The run a request of c bytes notes: small, middling, large.
int RunClass(int32_t c)
{
    return c <= 512 ? 0 : c <= 2048 ? 1 : 2;
}
static_assert(VeshHeap::kRuns == 3);

void AddFree(VeshHeap *pool, VeshBlock *b)
{
    ListAppend(pool->freed_pool, pool->freed_pool_tail, b);
    pool->free_hint = std::max(pool->free_hint, b->size);
}

// Makes the index of a heap of several pools anew from its chain (pools
// added or let go); a heap left with one pool has none.
void RebuildIndex(VeshHeap *heap)
{
    if (heap->nextheap == nullptr) {
        delete heap->index;
        heap->index = nullptr;
        heap->slot = 0;
        return;
    }
    if (heap->index == nullptr)
        heap->index = new VeshPoolIndex;
    VeshPoolIndex *index = heap->index;
    index->pools.clear();
    index->starts.clear();
    int32_t slot = 0;
    for (VeshHeap *pool = heap; pool != nullptr; pool = pool->nextheap, ++slot) {
        pool->index = index;
        pool->slot = slot;
        index->pools.push_back(pool);
        if (pool->heap_start != nullptr)
            index->starts.emplace_back(Addr(pool->heap_start), pool);
    }
    std::sort(index->starts.begin(), index->starts.end());
    // Room for twice the pools, so that the tree is not made again at
    // every pool added.
    index->leaves = 1;
    while (index->leaves < 2 * index->pools.size())
        index->leaves *= 2;
    index->room.assign(2 * index->leaves, -1);
    for (size_t i = 0; i < index->pools.size(); ++i)
        index->room[index->leaves + i] = PoolRoom(index->pools[i]);
    for (size_t node = index->leaves - 1; node >= 1; --node)
        index->room[node] = std::max(index->room[2 * node], index->room[2 * node + 1]);
}

// A pool just linked at the end of the chain joins the index.
void IndexNewPool(VeshHeap *heap, VeshHeap *pool)
{
    if (heap->index == nullptr) {
        RebuildIndex(heap);
        return;
    }
    VeshPoolIndex *index = heap->index;
    if (index->pools.size() == index->leaves) {
        RebuildIndex(heap);
        return;
    }
    pool->index = index;
    pool->slot = static_cast<int32_t>(index->pools.size());
    index->pools.push_back(pool);
    index->Set(static_cast<size_t>(pool->slot), PoolRoom(pool));
    if (pool->heap_start != nullptr) {
        std::pair<uintptr_t, VeshHeap *> start{Addr(pool->heap_start), pool};
        index->starts.insert(std::upper_bound(index->starts.begin(), index->starts.end(), start), start);
    }
}

bool Releases(const VeshBlock *b, uint64_t owner, VeshReleaseMode mode)
{
    if (b->owner != owner)
        return false;
    switch (mode) {
    case VESH_RELEASE_ALL:
        return true;
    case VESH_RELEASE_STATEMENT:
        return b->lifetime != VESH_LIFETIME_KEEP;
    case VESH_RELEASE_TEMP:
        return b->lifetime != VESH_LIFETIME_KEEP && b->lifetime != VESH_LIFETIME_RESERVED;
    }
    return false;
}

// ---- pools ---------------------------------------------------------------

VeshHeap *NewPool(int32_t size)
{
    auto *pool = static_cast<VeshHeap *>(calloc(1, sizeof(VeshHeap)));
    if (pool == nullptr)
        return nullptr;
    if (size > 0) {
        pool->heap_start = static_cast<char *>(malloc(static_cast<size_t>(size)));
        if (pool->heap_start == nullptr) {
            free(pool);
            return nullptr;
        }
    }
    pool->size = size;
    pool->mapped_to = pool->heap_start;
    pool->current_heap_ptr = pool->heap_start;
    pool->current_size = size;
    return pool;
}

void DeletePool(VeshHeap *pool)
{
    free(pool->heap_start);
    free(pool);
}

// A block carved past what was mapped ahead maps the pages from there to a
// stretch past the block's start, in one call: the pool's memory is fresh
// from the system, and each page's first touch would fault (dear on a
// virtual machine) as a statement fills the blocks it takes. A large block
// past the stretch faults its pages in as it is used, if ever.
constexpr int64_t kMapAheadBytes = 65536;

void MapAhead(VeshHeap *pool, char *block)
{
    char *const end = pool->heap_start + pool->size;
    // On a page's edge, so that the next stretch starts with a whole page.
    const uintptr_t reach = Addr(block + std::min<int64_t>(kMapAheadBytes, end - block)) & ~uintptr_t{4095};
    // Compared as addresses first: the edge may lie before the pool's start.
    if (reach <= Addr(pool->mapped_to))
        return;
    char *const to = pool->heap_start + (reach - Addr(pool->heap_start));
    QRV_PrefaultMemory(pool->mapped_to, static_cast<size_t>(to - pool->mapped_to));
    pool->mapped_to = to;
}

VeshBlock *Carve(VeshHeap *pool, int32_t c, uint64_t owner)
{
    if (pool->current_heap_ptr + c + kHeader > pool->mapped_to)
        MapAhead(pool, pool->current_heap_ptr);
    VeshBlock *b = new (pool->current_heap_ptr) VeshBlock{};
    b->data = pool->current_heap_ptr + kHeader;
    b->size = c;
    b->owner = owner;
    b->state = VESH_BLOCK_FREE;
    b->pool = pool;
    ChainAppend(pool, b);
    pool->current_heap_ptr += c + kHeader;
    pool->current_size -= c + kHeader;
    return b;
}

// First fit on the pool's free list, else a block carved at its top. A
// free list that cannot hold the request is not walked; one walked in vain
// leaves the hint at the largest block it has.
VeshBlock *TakeFromPool(VeshHeap *pool, int32_t c, uint64_t owner)
{
    pool->looks++;
    if (pool->free_hint >= c) {
        // The small blocks that stay at the list's head (the leftovers of
        // splits) would be passed by every larger request; a walk notes what
        // it passed as the run of its request's class, which the next larger
        // request starts after. The run of the largest max below the request
        // is taken; the walk's own run replaces its class's, unless that is
        // the run it started after, which only grows as far as its max still
        // bounds what the walk passed (kept short for the requests below it).
        VeshHeap::SkippedRun *from = nullptr;
        for (VeshHeap::SkippedRun &run : pool->runs)
            if (run.last != nullptr && run.max < c && (from == nullptr || run.max > from->max))
                from = &run;
        VeshHeap::SkippedRun &mine = pool->runs[RunClass(c)];
        int32_t largest = from != nullptr ? from->max : 0;
        VeshBlock *passed = from != nullptr ? from->last : nullptr;
        VeshBlock *bounded = passed;  // the last passed while from's max held
        auto note_run = [&] {
            if (&mine == from) {
                mine.last = bounded;
            } else if (passed != nullptr) {
                mine.last = passed;
                mine.max = largest;
            }
        };
        for (VeshBlock *b = from != nullptr ? from->last->next : pool->freed_pool; b != nullptr; b = b->next) {
            if (b->size < c) {
                if (from != nullptr && bounded == passed && b->size <= from->max)
                    bounded = b;
                largest = std::max(largest, b->size);
                passed = b;
                continue;
            }
            note_run();
            // A run of a larger max may reach past the block.
            ForgetRunsEndingAt(pool, b);
            ListRemove(pool->freed_pool, pool->freed_pool_tail, b);
            if (b->size - c > kSplitSlack) {
                char *at = b->data + c;
                VeshBlock *rest = new (at) VeshBlock{};
                rest->data = at + kHeader;
                rest->size = b->size - c - kHeader;
                rest->requested = rest->size;
                rest->owner = owner;
                rest->state = VESH_BLOCK_FREE;
                rest->pool = pool;
                ChainInsertAfter(pool, b, rest);
                AddFree(pool, rest);
                b->size = c;
                pool->splits++;
            }
            return b;
        }
        pool->free_hint = largest;
        note_run();
    }
    VeshBlock *b = nullptr;
    if (static_cast<int64_t>(c) + kHeader < pool->current_size)
        b = Carve(pool, c, owner);
    NoteRoom(pool);
    return b;
}

void GiveBackToTop(VeshHeap *pool, VeshBlock *b, bool on_free_list)
{
    ChainRemove(pool, b);
    if (on_free_list) {
        ListRemove(pool->freed_pool, pool->freed_pool_tail, b);
        ForgetRunsEndingAt(pool, b);
    }
    b->state = VESH_BLOCK_AT_TOP;
    pool->current_heap_ptr = reinterpret_cast<char *>(b);
    pool->current_size += b->size + kHeader;
    pool->top_merges++;
    NoteRoom(pool);
}

// A block header absorbed by a neighbour no longer names a block: a second
// free of its old data pointer must not find it.
void Absorb(VeshBlock *b)
{
    b->data = nullptr;
    b->state = VESH_BLOCK_FREE;
}

void FreeBlock(VeshHeap *pool, VeshBlock *b)
{
    ListRemove(pool->allocated_pool, pool->allocated_pool_tail, b);
    pool->frees++;
    bool on_free_list = false;
    VeshBlock *prev = b->chain_prev;
    if (prev != nullptr && prev->state == VESH_BLOCK_FREE) {
        const int32_t was = prev->size;
        prev->size += b->size + kHeader;
        ForgetRunsGrown(pool, was, prev->size);
        ChainRemove(pool, b);
        Absorb(b);
        b = prev;
        on_free_list = true;
    }
    VeshBlock *next = b->chain_next;
    if (next != nullptr && next->state == VESH_BLOCK_FREE) {
        ForgetRunsEndingAt(pool, next);
        ListRemove(pool->freed_pool, pool->freed_pool_tail, next);
        const int32_t was = b->size;
        b->size += next->size + kHeader;
        if (on_free_list)
            ForgetRunsGrown(pool, was, b->size);
        ChainRemove(pool, next);
        Absorb(next);
    }
    if (b->data + b->size == pool->current_heap_ptr) {
        GiveBackToTop(pool, b, on_free_list);
        return;
    }
    if (!on_free_list) {
        b->state = VESH_BLOCK_FREE;
        AddFree(pool, b);
    }
    // A merge may have made a block of the list larger than the hint.
    pool->free_hint = std::max(pool->free_hint, b->size);
    NoteRoom(pool);
}

// Whether address a lies where the pool hands out data.
inline bool InPool(const VeshHeap *pool, uintptr_t a)
{
    return pool->heap_start != nullptr && a >= Addr(pool->heap_start) + kHeader && a < Addr(pool->current_heap_ptr);
}

// The block in use whose data pointer is p, which lies in the pool; NULL
// when p is no such block's.
inline VeshBlock *InUseInPool(VeshHeap *pool, void *p)
{
    if ((Addr(p) - Addr(pool->heap_start) - kHeader) % alignof(VeshBlock) != 0)
        return nullptr;
    VeshBlock *b = HeaderOf(p);
    if (b->data != p || b->pool != pool || b->state != VESH_BLOCK_IN_USE)
        return nullptr;
    return b;
}

// The block in use whose data pointer is p, or NULL. The pool it may lie in
// is found by its address: the last pool that starts below it.
VeshBlock *FindBlockInPools(VeshHeap *heap, void *p, VeshHeap **pool_out)
{
    uintptr_t a = Addr(p);
    VeshHeap *pool = heap;
    if (heap->index != nullptr) {
        const auto &starts = heap->index->starts;
        auto after = std::upper_bound(starts.begin(), starts.end(), a,
                                      [](uintptr_t at, const std::pair<uintptr_t, VeshHeap *> &s) {
                                          return at < s.first;
                                      });
        if (after == starts.begin())
            return nullptr;
        pool = std::prev(after)->second;
    }
    if (!InPool(pool, a))
        return nullptr;
    VeshBlock *b = InUseInPool(pool, p);
    if (b != nullptr)
        *pool_out = pool;
    return b;
}

// The heap's count of blocks a statement's release may free, as a block of
// the lifetime comes (by 1) or goes (by -1).
void CountReleasable(VeshHeap *heap, int32_t lifetime, int64_t by)
{
    if (lifetime != VESH_LIFETIME_KEEP)
        heap->releasable += by;
}

// ---- pass-through ----------------------------------------------------------

void *PassThroughMalloc(VeshHeap *heap, size_t n, uint64_t owner, int32_t lifetime, bool zero)
{
    void *mem = zero ? calloc(1, kHeader + n) : malloc(kHeader + n);
    if (mem == nullptr)
        return nullptr;
    VeshBlock *b = new (mem) VeshBlock{};
    b->data = static_cast<char *>(mem) + kHeader;
    b->size = static_cast<int32_t>(n);
    b->owner = owner;
    b->state = VESH_BLOCK_IN_USE;
    b->requested = static_cast<int32_t>(n);
    b->lifetime = lifetime;
    b->pool = heap;
    ListAppend(heap->allocated_pool, heap->allocated_pool_tail, b);
    heap->allocations++;
    CountReleasable(heap, lifetime, 1);
    return b->data;
}

void PassThroughRelease(VeshHeap *heap, VeshBlock *b)
{
    CountReleasable(heap, b->lifetime, -1);
    ListRemove(heap->allocated_pool, heap->allocated_pool_tail, b);
    heap->frees++;
    free(b);
}

// Looks the pointer up in the in-use list from both ends (frees tend to come
// in or against allocation order), never through the pointer itself.
VeshBlock *PassThroughFind(VeshHeap *heap, const void *p)
{
    VeshBlock *head = heap->allocated_pool;
    VeshBlock *tail = heap->allocated_pool_tail;
    while (head != nullptr && tail != nullptr) {
        if (head->data == p)
            return head;
        if (tail->data == p)
            return tail;
        if (head == tail || head->next == tail)
            break;
        head = head->next;
        tail = tail->prev;
    }
    return nullptr;
}

void PassThroughFreeAll(VeshHeap *heap)
{
    VeshBlock *b = heap->allocated_pool;
    while (b != nullptr) {
        VeshBlock *next = b->next;
        free(b);
        heap->frees++;
        b = next;
    }
    heap->allocated_pool = nullptr;
    heap->allocated_pool_tail = nullptr;
    heap->releasable = 0;
}

// ---- consistency check -----------------------------------------------------

void NoteFault(const char *title, const char *text)
{
    if (t_check_message[0] == '\0')
        snprintf(t_check_message, sizeof t_check_message, "%s: %s", title, text);
}

bool ValidHeader(const VeshHeap *pool, const VeshBlock *b)
{
    if (pool->heap_start == nullptr)
        return false;
    uintptr_t a = Addr(b);
    uintptr_t lo = Addr(pool->heap_start);
    uintptr_t hi = Addr(pool->current_heap_ptr);
    if (a < lo || a + kHeader > hi || (a - lo) % alignof(VeshBlock) != 0)
        return false;
    if (b->data != reinterpret_cast<const char *>(b) + kHeader || b->pool != pool || b->size <= 0)
        return false;
    return a + kHeader + static_cast<uintptr_t>(b->size) <= hi;
}

// Walks the free list or the list in use; false on a broken link.
bool WalkList(const VeshHeap *pool, const VeshBlock *head, const VeshBlock *tail, int32_t state,
              int64_t max_blocks, int64_t *sum)
{
    const VeshBlock *prev = nullptr;
    int64_t count = 0;
    for (const VeshBlock *b = head; b != nullptr; b = b->next) {
        if (++count > max_blocks || !ValidHeader(pool, b) || b->prev != prev || b->state != state)
            return false;
        *sum += b->size + kHeader;
        prev = b;
    }
    return prev == tail;
}

// Walks the address chain: contiguous from the pool's start up to its top.
bool WalkChain(const VeshHeap *pool, int64_t max_blocks, int64_t *sum)
{
    const VeshBlock *prev = nullptr;
    const char *expect = pool->heap_start;
    int64_t count = 0;
    for (const VeshBlock *b = pool->block_chain; b != nullptr; b = b->chain_next) {
        if (++count > max_blocks || reinterpret_cast<const char *>(b) != expect ||
            !ValidHeader(pool, b) || b->chain_prev != prev ||
            (b->state != VESH_BLOCK_IN_USE && b->state != VESH_BLOCK_FREE))
            return false;
        *sum += b->size + kHeader;
        expect = b->data + b->size;
        prev = b;
    }
    return prev == pool->last_block_in_the_chain && expect == pool->current_heap_ptr;
}

int CheckPool(const VeshHeap *pool)
{
    int64_t max_blocks = pool->size / (kHeader + kMinBlock) + 1;
    int64_t freed = 0, alloc = 0, adjsize = 0;
    if (!WalkList(pool, pool->allocated_pool, pool->allocated_pool_tail, VESH_BLOCK_IN_USE,
                  max_blocks, &alloc)) {
        NoteFault("QUORVANE DBMS", "Allcated Chain: Invalid next pointer");
        return 0;
    }
    if (!WalkList(pool, pool->freed_pool, pool->freed_pool_tail, VESH_BLOCK_FREE, max_blocks,
                  &freed)) {
        NoteFault("QUORVANE DBMS", "Freed Chain: Invalid next pointer");
        return 0;
    }
    if (!WalkChain(pool, max_blocks, &adjsize)) {
        NoteFault("QUORVANE DBMS", "Block Chain: Invalid next pointer");
        return 0;
    }
    char text[128];
    snprintf(text, sizeof text, "freed=%lld, alloc=%lld, adjsize=%lld", static_cast<long long>(freed),
             static_cast<long long>(alloc), static_cast<long long>(adjsize));
    if (freed + alloc != adjsize)
        NoteFault("Adjacent size mismatch", text);
    if (freed + alloc + pool->current_size != pool->size)
        NoteFault("Heap Size Mismatch", text);
    if (adjsize + pool->current_size != pool->size)
        NoteFault("Adj + Heap Size Mismatch", text);
    return 1;
}

int CheckPassThrough(const VeshHeap *heap)
{
    const VeshBlock *prev = nullptr;
    int64_t live = static_cast<uint32_t>(heap->allocations - heap->frees);
    int64_t count = 0;
    for (const VeshBlock *b = heap->allocated_pool; b != nullptr; b = b->next) {
        if (++count > live || b->data != reinterpret_cast<const char *>(b) + kHeader ||
            b->pool != heap || b->prev != prev || b->state != VESH_BLOCK_IN_USE) {
            NoteFault("QUORVANE DBMS", "Allcated Chain: Invalid next pointer");
            return 0;
        }
        prev = b;
    }
    if (prev != heap->allocated_pool_tail || count != live) {
        NoteFault("QUORVANE DBMS", "Allcated Chain: Invalid next pointer");
        return 0;
    }
    return 1;
}

bool AllPoolsHold(const VeshHeap *heap)
{
    for (const VeshHeap *pool = heap; pool != nullptr; pool = pool->nextheap)
        if (CheckPool(pool) == 0)
            return false;
    return true;
}

} // namespace

VeshHeap *InitVeshMemSys(int32_t megabytes)
{
    if (megabytes < 0 || megabytes > kMaxMegabytes)
        return nullptr;
    bool pass_through = g_pass_through_default.load();
    VeshHeap *heap = NewPool(pass_through ? 0 : megabytes * 0x100000);
    if (heap != nullptr)
        heap->pass_through = pass_through;
    return heap;
}

void FreeVeshMemSys(VeshHeap *heap)
{
    if (heap == nullptr)
        return;
    if (heap->pass_through)
        PassThroughFreeAll(heap);
    delete heap->index;
    VeshHeap *pool = heap;
    while (pool != nullptr) {
        VeshHeap *next = pool->nextheap;
        DeletePool(pool);
        pool = next;
    }
}

static void *Allocate(VeshHeap *heap, size_t n, uint64_t owner, int32_t lifetime, bool zero)
{
    if (heap == nullptr || n > kMaxRequest)
        return nullptr;
    if (heap->pass_through)
        return PassThroughMalloc(heap, n, owner, lifetime, zero);

    int32_t c = RoundedSize(n);
    VeshBlock *b = nullptr;
    VeshHeap *pool = heap;
    VeshHeap *last = heap;
    if (VeshPoolIndex *index = heap->index; index != nullptr) {
        // The first pool that can serve it, as walking the chain would find,
        // with no look at the pools whose room is too small. A pool that
        // fails is left with a room below c, so the next look passes it.
        for (int64_t i; b == nullptr && (i = index->FirstWithRoom(c)) >= 0;)
            b = TakeFromPool(pool = index->pools[static_cast<size_t>(i)], c, owner);
        last = index->pools.back();
    } else {
        b = TakeFromPool(heap, c, owner);
    }
    if (b == nullptr) {
        pool = NewPool(c < kLargeRequest ? kSmallPool : c + kPoolSlack);
        if (pool == nullptr)
            return nullptr;
        pool->prevheap = last;
        last->nextheap = pool;
        IndexNewPool(heap, pool);
        b = Carve(pool, c, owner);
        NoteRoom(pool);
    }
    // A heap may serve several owners, so a reused block takes the tag of its
    // new owner: the bulk releases must free exactly that owner's blocks.
    b->owner = owner;
    b->state = VESH_BLOCK_IN_USE;
    b->requested = static_cast<int32_t>(n);
    b->lifetime = lifetime;
    ListAppend(pool->allocated_pool, pool->allocated_pool_tail, b);
    pool->allocations++;
    CountReleasable(heap, lifetime, 1);
    if (zero)
        memset(b->data, 0, n);
    return b->data;
}

void *VeshFsMalloc(VeshHeap *heap, size_t n, uint64_t owner, int32_t lifetime)
{
    return Allocate(heap, n, owner, lifetime, false);
}

void *VeshFsCalloc(VeshHeap *heap, size_t n, uint64_t owner, int32_t lifetime)
{
    return Allocate(heap, n, owner, lifetime, true);
}

int VeshFsFree(VeshHeap *heap, void *data)
{
    if (heap == nullptr || data == nullptr)
        return 0;
    if (heap->pass_through) {
        VeshBlock *b = PassThroughFind(heap, data);
        if (b == nullptr)
            return 0;
        PassThroughRelease(heap, b);
        return 1;
    }
    VeshHeap *pool = nullptr;
    VeshBlock *b = FindBlockInPools(heap, data, &pool);
    if (b == nullptr)
        return 0;
    CountReleasable(heap, b->lifetime, -1);
    FreeBlock(pool, b);
    return 1;
}

namespace {

VeshBlock *BlockInUse(VeshHeap *heap, const void *data)
{
    if (heap == nullptr || data == nullptr)
        return nullptr;
    if (heap->pass_through)
        return PassThroughFind(heap, data);
    VeshHeap *pool = nullptr;
    return FindBlockInPools(heap, const_cast<void *>(data), &pool);
}

} // namespace

bool VeshHoldsBlock(VeshHeap *heap, const void *data)
{
    return BlockInUse(heap, data) != nullptr;
}

int VeshSetBlocksLifetime(VeshHeap *heap, void *const *blocks, size_t count, int32_t lifetime)
{
    // Each is found first, in this one call (a kept table flips the tags of
    // every block it holds at each open and close): a pointer that is no
    // block in use leaves every tag as it was.
    if (heap != nullptr && !heap->pass_through && heap->nextheap == nullptr) {
        // A heap of one pool, as a statement object's mostly is: each
        // pointer is checked against that pool alone.
        for (size_t i = 0; i < count; ++i)
            if (!InPool(heap, Addr(blocks[i])) || InUseInPool(heap, blocks[i]) == nullptr)
                return 0;
    } else {
        for (size_t i = 0; i < count; ++i)
            if (BlockInUse(heap, blocks[i]) == nullptr)
                return 0;
    }
    for (size_t i = 0; i < count; ++i) {
        VeshBlock *b = HeaderOf(blocks[i]);
        CountReleasable(heap, b->lifetime, -1);
        b->lifetime = lifetime;
        CountReleasable(heap, lifetime, 1);
    }
    return 1;
}

int VeshSetBlockLifetime(VeshHeap *heap, void *data, int32_t lifetime)
{
    VeshBlock *b = BlockInUse(heap, data);
    if (b == nullptr)
        return 0;
    CountReleasable(heap, b->lifetime, -1);
    b->lifetime = lifetime;
    CountReleasable(heap, lifetime, 1);
    return 1;
}

int VeshTrimHeap(VeshHeap *heap)
{
    if (heap == nullptr)
        return 0;
    if (heap->pass_through)
        return 1;
    int kept = 0;
    bool dropped = false;
    VeshHeap *pool = heap;
    while (pool != nullptr) {
        VeshBlock *last;
        while ((last = pool->last_block_in_the_chain) != nullptr && last->state == VESH_BLOCK_FREE &&
               last->data + last->size == pool->current_heap_ptr)
            GiveBackToTop(pool, last, true);
        VeshHeap *next = pool->nextheap;
        if (pool != heap && pool->current_heap_ptr == pool->heap_start) {
            pool->prevheap->nextheap = next;
            if (next != nullptr)
                next->prevheap = pool->prevheap;
            DeletePool(pool);
            dropped = true;
        } else {
            kept++;
        }
        pool = next;
    }
    if (dropped)
        RebuildIndex(heap);
    return kept;
}

void VeshResetHeap(VeshHeap *heap)
{
    if (heap == nullptr)
        return;
    if (heap->pass_through) {
        PassThroughFreeAll(heap);
        return;
    }
    for (VeshHeap *pool = heap; pool != nullptr; pool = pool->nextheap) {
        pool->current_heap_ptr = pool->heap_start;
        pool->current_size = pool->size;
        pool->freed_pool = pool->freed_pool_tail = nullptr;
        pool->free_hint = 0;
        pool->releasable = 0;
        ForgetRuns(pool);
        pool->allocated_pool = pool->allocated_pool_tail = nullptr;
        pool->last_block_in_the_chain = pool->block_chain = nullptr;
        NoteRoom(pool);
    }
}

int VeshCheckHeap(VeshHeap *heap)
{
    if (!g_debug_mode.load() || heap == nullptr)
        return 0;
    t_check_message[0] = '\0';
    if (heap->pass_through ? CheckPassThrough(heap) == 0 : !AllPoolsHold(heap))
        return 0;
    // Links are sound: the count of blocks a release may free is checked
    // against the lists in use, as a size is.
    int64_t releasable = 0;
    for (const VeshHeap *pool = heap; pool != nullptr; pool = pool->nextheap)
        for (const VeshBlock *b = pool->allocated_pool; b != nullptr; b = b->next)
            releasable += b->lifetime != VESH_LIFETIME_KEEP ? 1 : 0;
    if (releasable != heap->releasable) {
        char text[96];
        snprintf(text, sizeof text, "%lld blocks a release frees, counted %lld", static_cast<long long>(releasable),
                 static_cast<long long>(heap->releasable));
        NoteFault("Releasable count mismatch", text);
    }
    return 1;
}

int VeshFreeOwnedBlocks(VeshHeap *heap, uint64_t owner, VeshReleaseMode mode)
{
    if (heap == nullptr)
        return 0;
    int freed = 0;
    // Freeing a block only unlinks that block from its list in use (merges
    // touch the free list and the address chain), so the saved successor
    // stays valid. A statement's release, made before every statement, finds
    // nothing to free in a heap whose blocks in use are all kept: their list
    // is not walked then (each block a load from anywhere in the heap).
    for (VeshHeap *pool = heap; pool != nullptr && (mode == VESH_RELEASE_ALL || heap->releasable != 0);
         pool = pool->nextheap) {
        VeshBlock *b = pool->allocated_pool;
        while (b != nullptr) {
            VeshBlock *next = b->next;
            if (Releases(b, owner, mode)) {
                if (heap->pass_through) {
                    PassThroughRelease(heap, b);
                } else {
                    CountReleasable(heap, b->lifetime, -1);
                    FreeBlock(pool, b);
                }
                freed++;
            }
            b = next;
        }
    }
    VeshTrimHeap(heap);
    return freed;
}

void VeshSetDebugMode(bool on)
{
    g_debug_mode.store(on);
}

bool VeshDebugMode()
{
    return g_debug_mode.load();
}

const char *VeshLastCheckMessage()
{
    return t_check_message;
}

void VeshSetPassThroughDefault(bool on)
{
    g_pass_through_default.store(on);
}

bool VeshPassThroughDefault()
{
    return g_pass_through_default.load();
}

int VeshPoolCount(const VeshHeap *heap)
{
    int n = 0;
    for (const VeshHeap *pool = heap; pool != nullptr; pool = pool->nextheap)
        n++;
    return n;
}

const VeshHeap *VeshPoolAt(const VeshHeap *heap, int index)
{
    const VeshHeap *pool = heap;
    for (int i = 0; pool != nullptr && i < index; i++)
        pool = pool->nextheap;
    return index < 0 ? nullptr : pool;
}

int64_t VeshPoolTopOffset(const VeshHeap *pool)
{
    if (pool == nullptr)
        return 0;
    return static_cast<int64_t>(Addr(pool->current_heap_ptr) - Addr(pool->heap_start));
}

const VeshBlock *VeshBlockOf(const void *data)
{
    if (data == nullptr)
        return nullptr;
    return reinterpret_cast<const VeshBlock *>(static_cast<const char *>(data) - kHeader);
}
