#include "core/heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace {

constexpr int64_t kHdr = 72;

// Every test picks its heap mode and runs the debug check; both switches are
// process-wide, so they are put back afterwards.
class HeapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_pass_through_ = VeshPassThroughDefault();
        saved_debug_ = VeshDebugMode();
        VeshSetDebugMode(true);
        VeshSetPassThroughDefault(false);
    }
    void TearDown() override
    {
        for (VeshHeap *h : heaps_)
            FreeVeshMemSys(h);
        VeshSetPassThroughDefault(saved_pass_through_);
        VeshSetDebugMode(saved_debug_);
    }
    VeshHeap *NewHeap(int32_t megabytes)
    {
        VeshHeap *h = InitVeshMemSys(megabytes);
        if (h != nullptr)
            heaps_.push_back(h);
        return h;
    }
    void FreeHeap(VeshHeap *h)
    {
        for (auto it = heaps_.begin(); it != heaps_.end(); ++it)
            if (*it == h) {
                heaps_.erase(it);
                break;
            }
        FreeVeshMemSys(h);
    }

    bool saved_pass_through_ = false;
    bool saved_debug_ = false;
    std::vector<VeshHeap *> heaps_;
};

#define EXPECT_CONSISTENT(h)                                                                       \
    do {                                                                                           \
        EXPECT_EQ(VeshCheckHeap(h), 1);                                                            \
        EXPECT_STREQ(VeshLastCheckMessage(), "");                                                  \
    } while (0)

const uint64_t kOwner = 0x7f0012345678ULL;
const uint64_t kOtherOwner = 0x7f0112345678ULL; // same low 32 bits as kOwner

int64_t Offset(const VeshHeap *pool, const void *p)
{
    return static_cast<const char *>(p) - pool->heap_start;
}

std::vector<const VeshBlock *> FreeList(const VeshHeap *pool)
{
    std::vector<const VeshBlock *> out;
    for (const VeshBlock *b = pool->freed_pool; b != nullptr; b = b->next)
        out.push_back(b);
    return out;
}

// Everything observable about a heap's layout, to show an operation changed nothing.
using Layout = std::vector<std::tuple<int, int64_t, int32_t, int32_t, int>>;
Layout Snapshot(const VeshHeap *heap)
{
    Layout out;
    int pi = 0;
    for (const VeshHeap *pool = heap; pool != nullptr; pool = pool->nextheap, pi++) {
        out.emplace_back(pi, VeshPoolTopOffset(pool), pool->current_size, pool->size, -1);
        for (const VeshBlock *b = pool->block_chain; b != nullptr; b = b->chain_next)
            out.emplace_back(pi, Offset(pool, b), b->size, b->state, 0);
        for (const VeshBlock *b = pool->freed_pool; b != nullptr; b = b->next)
            out.emplace_back(pi, Offset(pool, b), b->size, b->state, 1);
        for (const VeshBlock *b = pool->allocated_pool; b != nullptr; b = b->next)
            out.emplace_back(pi, Offset(pool, b), b->size, b->state, 2);
    }
    return out;
}

TEST_F(HeapTest, RoundingAndCarvingAtTheTop)
{
    VeshHeap *h = NewHeap(1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->size, 0x100000);
    EXPECT_EQ(h->current_size, 0x100000);
    struct Case { size_t n; int32_t block; } cases[] = {
        {0, 32}, {1, 32}, {15, 32}, {16, 32}, {17, 32}, {31, 32},
        {32, 48}, {47, 48}, {48, 64}, {100, 112}, {4096, 4112},
    };
    int64_t top = 0;
    int32_t lifetime = 0;
    for (const auto &c : cases) {
        char *p = static_cast<char *>(VeshFsMalloc(h, c.n, kOwner, lifetime));
        ASSERT_NE(p, nullptr) << c.n;
        EXPECT_EQ(Offset(h, p), top + kHdr) << c.n;
        const VeshBlock *b = VeshBlockOf(p);
        EXPECT_EQ(b->size, c.block) << c.n;
        EXPECT_EQ(b->requested, static_cast<int32_t>(c.n));
        EXPECT_EQ(b->state, VESH_BLOCK_IN_USE);
        EXPECT_EQ(b->owner, kOwner);
        EXPECT_EQ(b->lifetime, lifetime);
        EXPECT_EQ(b->pool, h);
        top += c.block + kHdr;
        EXPECT_EQ(VeshPoolTopOffset(h), top);
        EXPECT_EQ(h->current_size, 0x100000 - top);
        lifetime = (lifetime + 1) % 3;
    }
    EXPECT_EQ(h->allocations, sizeof cases / sizeof cases[0]);
    EXPECT_EQ(VeshPoolCount(h), 1);
    EXPECT_CONSISTENT(h);
}

TEST_F(HeapTest, FirstFitFollowsFreedOrderAndSplitsLargeBlocks)
{
    VeshHeap *h = NewHeap(1);
    void *a = VeshFsMalloc(h, 300, kOwner, 0); // 304
    VeshFsMalloc(h, 1, kOwner, 0);
    void *b = VeshFsMalloc(h, 40, kOwner, 0); // 48: fits exactly, but freed later
    VeshFsMalloc(h, 1, kOwner, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(VeshFsFree(h, a), 1);
    EXPECT_EQ(VeshFsFree(h, b), 1);

    // a comes first on the free list: split, 256 spare > 160.
    void *p = VeshFsMalloc(h, 40, kOwner, 1);
    EXPECT_EQ(p, a);
    EXPECT_EQ(VeshBlockOf(a)->size, 48);
    const VeshBlock *rest = VeshBlockOf(static_cast<char *>(a) + 48 + kHdr);
    EXPECT_EQ(rest->state, VESH_BLOCK_FREE);
    EXPECT_EQ(rest->size, 304 - 48 - kHdr);
    EXPECT_EQ(VeshBlockOf(a)->chain_next, rest);
    EXPECT_EQ(FreeList(h), (std::vector<const VeshBlock *>{VeshBlockOf(b), rest}));
    EXPECT_EQ(h->splits, 1u);
    EXPECT_CONSISTENT(h);

    // Then the exact fit, then the remainder whole (184 - 48 = 136 spare).
    EXPECT_EQ(VeshFsMalloc(h, 40, kOwner, 0), b);
    void *q = VeshFsMalloc(h, 40, kOwner, 0);
    EXPECT_EQ(q, rest->data);
    EXPECT_EQ(VeshBlockOf(q)->size, 184);
    EXPECT_EQ(VeshBlockOf(q)->requested, 40);
    EXPECT_TRUE(FreeList(h).empty());
    EXPECT_CONSISTENT(h);
}

// Whatever ran before (splits leaving small blocks at the list's head, merges
// growing or taking blocks off the list, frees at the top, trims), a request
// gets the first block of the free list that holds it, as a walk from the
// head finds it, or none of the list's blocks when none does.
TEST_F(HeapTest, EveryRequestTakesTheFirstFreeBlockThatHoldsIt)
{
    auto rounded = [](size_t n) {
        const size_t m = n < 16 ? 16 : n;
        return static_cast<int32_t>(m - m % 16 + 16);
    };
    for (uint32_t seed : {1u, 7u, 42u, 2024u, 99u, 31337u}) {
        VeshHeap *h = NewHeap(1);
        std::mt19937 rng(seed);
        std::vector<void *> live;
        // Small, middling and large requests, as a statement's nodes, rows
        // and objects are: splits of the large leave small blocks behind.
        auto size_of = [&rng]() -> size_t {
            switch (rng() % 4) {
            case 0:
                return 1 + rng() % 64;
            case 1:
                return 200 + rng() % 300;
            case 2:
                return 1500 + rng() % 300;
            default:
                return 3600 + rng() % 700;
            }
        };
        for (int step = 0; step < 6000; ++step) {
            const uint32_t op = rng() % 100;
            if (op < 55 || live.empty()) {
                const size_t n = size_of();
                const VeshBlock *first = nullptr;
                for (const VeshBlock *b : FreeList(h))
                    if (b->size >= rounded(n)) {
                        first = b;
                        break;
                    }
                const std::vector<const VeshBlock *> listed = FreeList(h);
                void *p = VeshFsMalloc(h, n, kOwner, 0);
                ASSERT_NE(p, nullptr);
                if (first != nullptr) {
                    ASSERT_EQ(p, first->data) << "seed " << seed << " step " << step << " size " << n;
                } else {
                    for (const VeshBlock *b : listed)
                        ASSERT_NE(p, b->data) << "seed " << seed << " step " << step;
                }
                live.push_back(p);
            } else if (op < 98) {
                const size_t at = rng() % live.size();
                ASSERT_EQ(VeshFsFree(h, live[at]), 1);
                live[at] = live.back();
                live.pop_back();
            } else {
                VeshTrimHeap(h);
            }
        }
        EXPECT_CONSISTENT(h);
        FreeHeap(h);
    }
}

// Statement after statement, as the engine runs them: each takes blocks of
// every size, keeps a few past its end (beside the ones it frees, so that
// leftovers pile up at the list's head between blocks in use), and frees
// the rest in any order. Every request still gets the first block of the
// free list that holds it.
TEST_F(HeapTest, StatementsOverKeptBlocksTakeTheFirstFitEachTime)
{
    auto rounded = [](size_t n) {
        const size_t m = n < 16 ? 16 : n;
        return static_cast<int32_t>(m - m % 16 + 16);
    };
    for (uint32_t seed : {3u, 11u, 500u}) {
        VeshHeap *h = NewHeap(2);
        std::mt19937 rng(seed);
        std::vector<void *> kept;
        const size_t sizes[] = {40, 100, 300, 360, 600, 1200, 1660, 1700, 2100, 4150, 9000};
        for (int statement = 0; statement < 400; ++statement) {
            std::vector<void *> mine;
            const int blocks = 3 + static_cast<int>(rng() % 12);
            for (int i = 0; i < blocks; ++i) {
                const size_t n = sizes[rng() % std::size(sizes)] + rng() % 16;
                const VeshBlock *first = nullptr;
                for (const VeshBlock *b : FreeList(h))
                    if (b->size >= rounded(n)) {
                        first = b;
                        break;
                    }
                void *p = VeshFsMalloc(h, n, kOwner, 0);
                ASSERT_NE(p, nullptr);
                if (first != nullptr) {
                    ASSERT_EQ(p, first->data) << "seed " << seed << " statement " << statement << " size " << n;
                }
                (rng() % 8 == 0 ? kept : mine).push_back(p);
            }
            std::shuffle(mine.begin(), mine.end(), rng);
            for (void *p : mine)
                ASSERT_EQ(VeshFsFree(h, p), 1);
            if (kept.size() > 40) {
                const size_t at = rng() % kept.size();
                ASSERT_EQ(VeshFsFree(h, kept[at]), 1);
                kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(at));
            }
        }
        EXPECT_CONSISTENT(h);
        FreeHeap(h);
    }
}

TEST_F(HeapTest, SplitOnlyAboveOneHundredSixtySpareBytes)
{
    struct Case { size_t freed_request; int32_t freed_size; int32_t taken_size; bool split; } cases[] = {
        {200, 208, 208, false}, // 160 spare: handed out whole
        {210, 224, 48, true},   // 176 spare: split, remainder 104
        {40, 48, 48, false},    // exact
    };
    for (const auto &c : cases) {
        VeshHeap *h = NewHeap(1);
        void *big = VeshFsMalloc(h, c.freed_request, kOwner, 0);
        VeshFsMalloc(h, 1, kOwner, 0); // keeps big off the top
        ASSERT_EQ(VeshBlockOf(big)->size, c.freed_size);
        VeshFsFree(h, big);
        void *p = VeshFsMalloc(h, 40, kOwner, 0);
        EXPECT_EQ(p, big) << c.freed_size;
        EXPECT_EQ(VeshBlockOf(p)->size, c.taken_size) << c.freed_size;
        auto free_list = FreeList(h);
        ASSERT_EQ(free_list.size(), c.split ? 1u : 0u) << c.freed_size;
        if (c.split) {
            EXPECT_EQ(free_list[0]->size, c.freed_size - 48 - kHdr);
        }
        EXPECT_CONSISTENT(h);
        FreeHeap(h);
    }
}

TEST_F(HeapTest, FreeingAtTheTopLowersItAndNeighboursMerge)
{
    VeshHeap *h = NewHeap(1);
    void *p[5];
    for (auto &x : p)
        x = VeshFsMalloc(h, 100, kOwner, 0); // 112 + 72 = 184 each
    EXPECT_EQ(VeshPoolTopOffset(h), 5 * 184);

    // Directly below the top: the top comes down, nothing goes on the free list.
    VeshFsFree(h, p[4]);
    EXPECT_EQ(VeshPoolTopOffset(h), 4 * 184);
    EXPECT_EQ(VeshBlockOf(p[4])->state, VESH_BLOCK_AT_TOP);
    EXPECT_TRUE(FreeList(h).empty());
    VeshFsFree(h, p[3]);
    EXPECT_EQ(VeshPoolTopOffset(h), 3 * 184);
    EXPECT_EQ(h->top_merges, 2u);
    EXPECT_CONSISTENT(h);

    p[3] = VeshFsMalloc(h, 100, kOwner, 0);
    p[4] = VeshFsMalloc(h, 100, kOwner, 0);
    EXPECT_EQ(VeshPoolTopOffset(h), 5 * 184);

    // p1 and p3 free, then p2 merges with both into one block at p1.
    VeshFsFree(h, p[1]);
    VeshFsFree(h, p[3]);
    VeshFsFree(h, p[2]);
    auto free_list = FreeList(h);
    ASSERT_EQ(free_list.size(), 1u);
    EXPECT_EQ(free_list[0], VeshBlockOf(p[1]));
    EXPECT_EQ(free_list[0]->size, 3 * 112 + 2 * kHdr);
    EXPECT_EQ(free_list[0]->chain_next, VeshBlockOf(p[4]));
    EXPECT_CONSISTENT(h);

    // p0 absorbs that block and stays on the free list; p4 then merges into
    // p0 and the whole lot goes back to the top.
    VeshFsFree(h, p[0]);
    free_list = FreeList(h);
    ASSERT_EQ(free_list.size(), 1u);
    EXPECT_EQ(free_list[0], VeshBlockOf(p[0]));
    EXPECT_EQ(free_list[0]->size, 4 * 112 + 3 * kHdr);
    EXPECT_CONSISTENT(h);
    VeshFsFree(h, p[4]);
    EXPECT_EQ(VeshPoolTopOffset(h), 0);
    EXPECT_EQ(h->current_size, h->size);
    EXPECT_TRUE(FreeList(h).empty());
    EXPECT_EQ(h->block_chain, nullptr);
    EXPECT_EQ(h->last_block_in_the_chain, nullptr);
    EXPECT_EQ(h->allocated_pool, nullptr);
    EXPECT_CONSISTENT(h);
}

TEST_F(HeapTest, SecondFreeAndForeignPointersChangeNothing)
{
    VeshHeap *h = NewHeap(1);
    void *p[5];
    for (auto &x : p)
        x = VeshFsMalloc(h, 64, kOwner, 0);
    VeshFsFree(h, p[1]); // on the free list
    VeshFsFree(h, p[2]); // merged into p1: its header is now free data
    VeshFsFree(h, p[4]); // given back to the top
    int on_stack = 0;
    void *outside = malloc(64);
    ASSERT_NE(outside, nullptr);
    EXPECT_CONSISTENT(h);

    const Layout before = Snapshot(h);
    void *tries[] = {p[1], p[2], p[4], &on_stack, outside, static_cast<char *>(p[0]) + 8,
                     static_cast<char *>(p[3]) + 16, static_cast<char *>(p[0]) - 8, h->heap_start, nullptr};
    for (void *t : tries) {
        EXPECT_EQ(VeshFsFree(h, t), 0);
        EXPECT_EQ(Snapshot(h), before);
        EXPECT_CONSISTENT(h);
    }
    free(outside);
    EXPECT_EQ(VeshFsFree(nullptr, p[0]), 0);
}

TEST_F(HeapTest, NewPoolsAndTrim)
{
    // 2 MB on a fresh 2 MB heap: its own pool of rounded size + 88.
    VeshHeap *h = NewHeap(2);
    void *big = VeshFsMalloc(h, 2 * 0x100000, kOwner, 0);
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(VeshPoolCount(h), 2);
    const VeshHeap *second = VeshPoolAt(h, 1);
    EXPECT_EQ(second->size, 2 * 0x100000 + 16 + 88);
    EXPECT_EQ(second->current_size, 16);
    EXPECT_EQ(VeshBlockOf(big)->pool, second);
    EXPECT_EQ(VeshPoolTopOffset(h), 0);
    EXPECT_CONSISTENT(h);
    VeshFsFree(h, big);
    EXPECT_EQ(VeshPoolCount(h), 2); // only a trim drops pools
    EXPECT_EQ(VeshTrimHeap(h), 1);
    EXPECT_EQ(VeshPoolCount(h), 1);
    EXPECT_EQ(VeshPoolAt(h, 1), nullptr);
    EXPECT_CONSISTENT(h);

    // A small request that no pool can hold gets a pool of 1 MB + 88; later
    // requests go to the first pool that has room.
    VeshHeap *g = NewHeap(1);
    void *fill = VeshFsMalloc(g, 0x100000 - 200, kOwner, 0); // 0xFFF40 + 72
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(g->current_size, 0x100000 - 0xFFF40 - kHdr);
    void *small = VeshFsMalloc(g, 100, kOwner, 0);
    ASSERT_EQ(VeshPoolCount(g), 2);
    EXPECT_EQ(VeshPoolAt(g, 1)->size, 0x100058);
    EXPECT_EQ(VeshBlockOf(small)->pool, VeshPoolAt(g, 1));
    void *tiny = VeshFsMalloc(g, 1, kOwner, 0); // 32 + 72 = 104 < 120 left
    EXPECT_EQ(VeshBlockOf(tiny)->pool, g);
    EXPECT_CONSISTENT(g);

    // The emptied second pool goes at the trim; the first keeps its blocks.
    VeshFsFree(g, small);
    EXPECT_EQ(VeshTrimHeap(g), 1);
    VeshFsFree(g, fill);
    EXPECT_EQ(FreeList(g).size(), 1u);
    VeshFsFree(g, tiny);
    EXPECT_TRUE(FreeList(g).empty());
    EXPECT_EQ(VeshPoolTopOffset(g), 0);
    EXPECT_CONSISTENT(g);
}

// A heap of many pools, as one statement with thousands of select items
// makes: a request goes to the first pool that can serve it, and neither it
// nor a free looks through the pools before (that made such a statement
// take time in the square of its size).
TEST_F(HeapTest, ManyPoolsFirstFitWithoutWalkingTheChain)
{
    VeshHeap *h = NewHeap(1);
    constexpr int kPools = 300;
    std::vector<void *> fills;
    std::vector<void *> smalls;
    for (int i = 0; i < kPools; ++i) {
        // Each pool nearly full (the first has no small block: its fill
        // leaves too little room), with one small block behind the fill.
        fills.push_back(VeshFsMalloc(h, 0x100000 - 400, kOwner, 0));
        ASSERT_NE(fills.back(), nullptr);
        smalls.push_back(VeshFsMalloc(h, 100, kOwner, 0));
        ASSERT_NE(smalls.back(), nullptr);
    }
    ASSERT_GE(VeshPoolCount(h), kPools);
    EXPECT_CONSISTENT(h);
    auto pool_of = [&](const void *p) {
        for (int i = 0; i < VeshPoolCount(h); ++i)
            if (VeshBlockOf(p)->pool == VeshPoolAt(h, i))
                return i;
        return -1;
    };
    // Every block is found by its pool; a pointer between blocks, or just
    // past a pool's top, is none.
    for (int i = 0; i < kPools; i += 37) {
        EXPECT_TRUE(VeshHoldsBlock(h, fills[i])) << i;
        EXPECT_TRUE(VeshHoldsBlock(h, smalls[i])) << i;
        EXPECT_FALSE(VeshHoldsBlock(h, static_cast<char *>(fills[i]) + 16)) << i;
    }

    // Blocks freed in pools 250 (large) and 120 (small): a small request
    // takes the earlier one, a large one the only pool that can hold it.
    const int late = pool_of(fills[250]);
    const int early = pool_of(smalls[120]);
    ASSERT_LT(early, late);
    ASSERT_EQ(VeshFsFree(h, fills[250]), 1);
    ASSERT_EQ(VeshFsFree(h, smalls[120]), 1);
    uint64_t looks_before = 0;
    for (int i = 0; i < VeshPoolCount(h); ++i)
        looks_before += VeshPoolAt(h, i)->looks;
    void *small = VeshFsMalloc(h, 100, kOwner, 0);
    void *large = VeshFsMalloc(h, 0x80000, kOwner, 0);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(pool_of(small), early);
    EXPECT_EQ(small, smalls[120]);
    EXPECT_EQ(pool_of(large), late);
    EXPECT_EQ(large, fills[250]);
    uint64_t looks_after = 0;
    for (int i = 0; i < VeshPoolCount(h); ++i)
        looks_after += VeshPoolAt(h, i)->looks;
    // Walking the chain asked over 300 pools for the two; the index asks the
    // pools that can serve them.
    EXPECT_LE(looks_after - looks_before, 4u);
    EXPECT_CONSISTENT(h);

    // Pools emptied and let go at a trim leave an index the next requests
    // and frees still find their way by.
    for (int i = 10; i < 200; ++i) {
        ASSERT_EQ(VeshFsFree(h, fills[i]), 1) << i;
        if (i != 120) {
            ASSERT_EQ(VeshFsFree(h, smalls[i]), 1) << i;
        }
    }
    ASSERT_EQ(VeshFsFree(h, small), 1);
    const int pools_before = VeshPoolCount(h);
    VeshTrimHeap(h);
    EXPECT_LT(VeshPoolCount(h), pools_before - 100);
    EXPECT_CONSISTENT(h);
    void *again = VeshFsMalloc(h, 0x100000 - 400, kOwner, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(VeshHoldsBlock(h, again));
    EXPECT_EQ(VeshFsFree(h, smalls[250]), 1);
    EXPECT_EQ(VeshFsFree(h, smalls[250]), 0);
    EXPECT_EQ(VeshFsFree(h, large), 1);
    EXPECT_CONSISTENT(h);
}

TEST_F(HeapTest, CarvingNeedsMoreRoomThanTheBlockTakes)
{
    // After a first block of 0xFFE00 bytes, 440 bytes are left above the top.
    struct Case { size_t n; bool first_pool; } cases[] = {
        {352, false}, // 368 + 72 = 440: not less than what is left
        {336, true},  // 352 + 72 = 424
    };
    for (const auto &c : cases) {
        VeshHeap *h = NewHeap(1);
        ASSERT_NE(VeshFsMalloc(h, 0xFFDF0, kOwner, 0), nullptr);
        ASSERT_EQ(h->current_size, 440);
        void *p = VeshFsMalloc(h, c.n, kOwner, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(VeshBlockOf(p)->pool == h, c.first_pool) << c.n;
        EXPECT_EQ(VeshPoolCount(h), c.first_pool ? 1 : 2) << c.n;
        EXPECT_CONSISTENT(h);
        FreeHeap(h);
    }
}

TEST_F(HeapTest, SplitRemainderAndReset)
{
    // A split remainder merges with its upper neighbour when that one goes.
    VeshHeap *h = NewHeap(1);
    void *a = VeshFsMalloc(h, 1000, kOwner, 0);
    void *b = VeshFsMalloc(h, 1000, kOwner, 0);
    VeshFsFree(h, a);
    VeshFsFree(h, b); // merges into a, goes back to the top
    EXPECT_EQ(VeshPoolTopOffset(h), 0);
    a = VeshFsMalloc(h, 1000, kOwner, 0);
    b = VeshFsMalloc(h, 1000, kOwner, 0);
    void *c = VeshFsMalloc(h, 1, kOwner, 0);
    VeshFsFree(h, b);
    void *d = VeshFsMalloc(h, 1, kOwner, 0); // split of b: remainder between d and c
    EXPECT_EQ(d, b);
    VeshFsFree(h, c); // merges with the remainder and goes to the top
    EXPECT_EQ(VeshPoolTopOffset(h), (1008 + kHdr) + (32 + kHdr));
    EXPECT_TRUE(FreeList(h).empty());
    EXPECT_EQ(VeshTrimHeap(h), 1);
    EXPECT_CONSISTENT(h);

    // Reset forgets every block.
    VeshResetHeap(h);
    EXPECT_EQ(VeshPoolTopOffset(h), 0);
    EXPECT_EQ(h->current_size, h->size);
    EXPECT_EQ(h->allocated_pool, nullptr);
    EXPECT_CONSISTENT(h);
    EXPECT_EQ(VeshFsMalloc(h, 1, kOwner, 0), h->heap_start + kHdr);
}

TEST_F(HeapTest, RefusedRequestsLeaveTheHeapAlone)
{
    EXPECT_EQ(InitVeshMemSys(-1), nullptr);
    EXPECT_EQ(InitVeshMemSys(4096), nullptr);
    VeshHeap *h = NewHeap(1);
    VeshFsMalloc(h, 10, kOwner, 0);
    const Layout before = Snapshot(h);
    EXPECT_EQ(VeshFsMalloc(h, SIZE_MAX, kOwner, 0), nullptr);
    EXPECT_EQ(VeshFsMalloc(h, size_t{0x80000000}, kOwner, 0), nullptr);
    EXPECT_EQ(VeshFsCalloc(h, SIZE_MAX - 8, kOwner, 0), nullptr);
    EXPECT_EQ(VeshFsMalloc(nullptr, 10, kOwner, 0), nullptr);
    EXPECT_EQ(Snapshot(h), before);

    // A heap with an empty first pool serves from added pools.
    VeshHeap *e = NewHeap(0);
    ASSERT_NE(e, nullptr);
    void *p = VeshFsMalloc(e, 10, kOwner, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(VeshPoolCount(e), 2);
    EXPECT_CONSISTENT(e);
    VeshFsFree(e, p);
    EXPECT_EQ(VeshTrimHeap(e), 1);
}

TEST_F(HeapTest, CallocZeroesReusedBlocks)
{
    VeshHeap *h = NewHeap(1);
    char *p = static_cast<char *>(VeshFsMalloc(h, 200, kOwner, 0));
    VeshFsMalloc(h, 1, kOwner, 0);
    memset(p, 0xAB, 200);
    VeshFsFree(h, p);
    char *q = static_cast<char *>(VeshFsCalloc(h, 200, kOwner, 0));
    ASSERT_EQ(q, p);
    for (int i = 0; i < 200; i++)
        ASSERT_EQ(q[i], 0) << i;
}

TEST_F(HeapTest, ReusedBlockTakesItsNewOwnersTag)
{
    VeshHeap *h = NewHeap(1);
    void *p = VeshFsMalloc(h, 100, kOwner, 0);
    VeshFsMalloc(h, 1, kOwner, 1);
    VeshFsFree(h, p);
    void *q = VeshFsMalloc(h, 100, kOtherOwner, 0);
    ASSERT_EQ(q, p);
    EXPECT_EQ(VeshBlockOf(q)->owner, kOtherOwner);
    // The two tags share their low 32 bits: only the full tag tells them apart.
    EXPECT_EQ(VeshFreeOwnedBlocks(h, kOwner, VESH_RELEASE_STATEMENT), 0);
    EXPECT_EQ(VeshBlockOf(q)->state, VESH_BLOCK_IN_USE);
    EXPECT_EQ(VeshFreeOwnedBlocks(h, kOtherOwner, VESH_RELEASE_ALL), 1);
    EXPECT_CONSISTENT(h);
}

TEST_F(HeapTest, CheckReportsBrokenLinksAndSizeMismatches)
{
    VeshHeap *h = NewHeap(1);
    void *p[3];
    for (auto &x : p)
        x = VeshFsMalloc(h, 64, kOwner, 0);
    VeshFsFree(h, p[1]);
    EXPECT_CONSISTENT(h);

    VeshSetDebugMode(false);
    EXPECT_EQ(VeshCheckHeap(h), 0);
    EXPECT_STREQ(VeshLastCheckMessage(), "");
    VeshSetDebugMode(true);

    auto *b0 = const_cast<VeshBlock *>(VeshBlockOf(p[0]));
    auto *b1 = const_cast<VeshBlock *>(VeshBlockOf(p[1]));
    VeshBlock *saved = b0->next;
    b0->next = reinterpret_cast<VeshBlock *>(uintptr_t{0x1234});
    EXPECT_EQ(VeshCheckHeap(h), 0);
    EXPECT_STREQ(VeshLastCheckMessage(), "QUORVANE DBMS: Allcated Chain: Invalid next pointer");
    b0->next = saved;

    saved = b1->prev;
    b1->prev = b0;
    EXPECT_EQ(VeshCheckHeap(h), 0);
    EXPECT_STREQ(VeshLastCheckMessage(), "QUORVANE DBMS: Freed Chain: Invalid next pointer");
    b1->prev = saved;

    saved = b1->chain_next;
    b1->chain_next = b1;
    EXPECT_EQ(VeshCheckHeap(h), 0);
    EXPECT_STREQ(VeshLastCheckMessage(), "QUORVANE DBMS: Block Chain: Invalid next pointer");
    b1->chain_next = saved;
    EXPECT_CONSISTENT(h);

    // A wrong top only shows in the sums, which do not fail the check.
    h->current_size -= 8;
    EXPECT_EQ(VeshCheckHeap(h), 1);
    EXPECT_STREQ(VeshLastCheckMessage(),
                 "Heap Size Mismatch: freed=152, alloc=304, adjsize=456");
    h->current_size += 8;
    EXPECT_CONSISTENT(h);
}

// ---- randomised run and bulk releases, in both heap modes -------------------

class HeapModeTest : public HeapTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        HeapTest::SetUp();
        VeshSetPassThroughDefault(GetParam());
    }
};

struct Live {
    size_t n;
    uint64_t owner;
    int32_t lifetime;
    uint8_t seed;
};

void Fill(void *p, const Live &l)
{
    auto *c = static_cast<uint8_t *>(p);
    for (size_t i = 0; i < l.n; i++)
        c[i] = static_cast<uint8_t>(l.seed + i * 7);
}

bool Intact(const void *p, const Live &l)
{
    auto *c = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < l.n; i++)
        if (c[i] != static_cast<uint8_t>(l.seed + i * 7))
            return false;
    return true;
}

std::set<void *> BlocksInUse(const VeshHeap *heap)
{
    std::set<void *> out;
    for (const VeshHeap *pool = heap; pool != nullptr; pool = pool->nextheap)
        for (const VeshBlock *b = pool->allocated_pool; b != nullptr; b = b->next)
            out.insert(b->data);
    return out;
}

void ExpectMatchesModel(VeshHeap *h, const std::map<void *, Live> &live)
{
    std::set<void *> expected;
    for (const auto &[p, l] : live) {
        expected.insert(p);
        const VeshBlock *b = VeshBlockOf(p);
        EXPECT_EQ(b->owner, l.owner);
        EXPECT_EQ(b->lifetime, l.lifetime);
        EXPECT_EQ(b->requested, static_cast<int32_t>(l.n));
        EXPECT_GE(b->size, static_cast<int32_t>(l.n));
        EXPECT_TRUE(Intact(p, l)) << "block of " << l.n << " bytes overwritten";
    }
    EXPECT_EQ(BlocksInUse(h), expected);
    EXPECT_CONSISTENT(h);
}

TEST_P(HeapModeTest, RandomisedRunThenBulkReleases)
{
    const uint64_t owners[2] = {kOwner, kOtherOwner};
    VeshHeap *h = NewHeap(2);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->pass_through, GetParam());
    std::map<void *, Live> live;
    std::vector<void *> order; // live pointers, for picking one at random
    std::mt19937 rng(20240611);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };

    for (int step = 0; step < 6000; step++) {
        uint32_t op = pick(100);
        if (op < 55 || order.empty()) {
            size_t n;
            uint32_t kind = pick(200);
            if (kind == 0)
                n = 0x100000 + pick(0x180000); // beyond a small pool
            else if (kind < 20)
                n = pick(20000);
            else
                n = pick(600);
            Live l{n, owners[pick(2)], static_cast<int32_t>(pick(4)), static_cast<uint8_t>(pick(256))};
            void *p = pick(4) == 0 ? VeshFsCalloc(h, n, l.owner, l.lifetime)
                                   : VeshFsMalloc(h, n, l.owner, l.lifetime);
            ASSERT_NE(p, nullptr) << "step " << step;
            ASSERT_EQ(live.count(p), 0u) << "step " << step;
            Fill(p, l);
            live[p] = l;
            order.push_back(p);
        } else if (op < 95) {
            size_t i = pick(static_cast<uint32_t>(order.size()));
            void *p = order[i];
            ASSERT_TRUE(Intact(p, live[p])) << "step " << step;
            ASSERT_EQ(VeshFsFree(h, p), 1) << "step " << step;
            live.erase(p);
            order[i] = order.back();
            order.pop_back();
            if (pick(10) == 0) {
                ASSERT_EQ(VeshFsFree(h, p), 0) << "double free, step " << step;
            }
        } else {
            int pools = VeshTrimHeap(h);
            ASSERT_EQ(pools, VeshPoolCount(h));
        }
        ASSERT_EQ(VeshCheckHeap(h), 1) << "step " << step;
        ASSERT_STREQ(VeshLastCheckMessage(), "") << "step " << step;
    }
    ExpectMatchesModel(h, live);

    // Bulk releases: each frees exactly the chosen blocks of one owner.
    struct Release { uint64_t owner; VeshReleaseMode mode; } releases[] = {
        {kOwner, VESH_RELEASE_TEMP},
        {kOtherOwner, VESH_RELEASE_STATEMENT},
        {kOwner, VESH_RELEASE_STATEMENT},
        {kOtherOwner, VESH_RELEASE_ALL},
        {kOwner, VESH_RELEASE_ALL},
    };
    for (const auto &r : releases) {
        int expected_freed = 0;
        for (auto it = live.begin(); it != live.end();) {
            const Live &l = it->second;
            bool goes = l.owner == r.owner &&
                        (r.mode == VESH_RELEASE_ALL ||
                         (r.mode == VESH_RELEASE_STATEMENT && l.lifetime != 1) ||
                         (r.mode == VESH_RELEASE_TEMP && l.lifetime != 1 && l.lifetime != 2));
            if (goes) {
                expected_freed++;
                it = live.erase(it);
            } else {
                ++it;
            }
        }
        EXPECT_GT(expected_freed, 0);
        EXPECT_EQ(VeshFreeOwnedBlocks(h, r.owner, r.mode), expected_freed);
        ExpectMatchesModel(h, live);
    }
    EXPECT_TRUE(live.empty());
    EXPECT_EQ(VeshPoolCount(h), 1);
    if (!GetParam()) {
        EXPECT_EQ(VeshPoolTopOffset(h), 0);
        EXPECT_EQ(h->current_size, h->size);
    }
}

TEST_P(HeapModeTest, DoubleFreeAndResetInEitherMode)
{
    VeshHeap *h = NewHeap(1);
    void *a = VeshFsMalloc(h, 24, kOwner, 0);
    void *b = VeshFsCalloc(h, 24, kOwner, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(VeshFsFree(h, a), 1);
    EXPECT_EQ(VeshFsFree(h, a), 0);
    int local = 0;
    EXPECT_EQ(VeshFsFree(h, &local), 0);
    EXPECT_EQ(BlocksInUse(h), std::set<void *>{b});
    EXPECT_CONSISTENT(h);
    for (int i = 0; i < 50; i++)
        VeshFsMalloc(h, 100 + i, kOtherOwner, i % 3);
    VeshResetHeap(h);
    EXPECT_TRUE(BlocksInUse(h).empty());
    EXPECT_CONSISTENT(h);
    EXPECT_NE(VeshFsMalloc(h, 10, kOwner, 0), nullptr);
}

// Tags set for many blocks at once end as the same blocks tagged one by one,
// and a batch with one pointer that is no block in use changes no tag: in a
// heap of one pool and in one of several.
TEST_P(HeapModeTest, BlocksTaggedTogetherOrNotAtAll)
{
    for (bool several_pools : {false, true}) {
        SCOPED_TRACE(several_pools ? "several pools" : "one pool");
        VeshHeap *h = NewHeap(2);
        std::vector<void *> blocks;
        for (int i = 0; i < 40; i++)
            blocks.push_back(VeshFsMalloc(h, 16 + 24 * (i % 7), kOwner, 0));
        // A large block in a pool of its own.
        if (several_pools)
            blocks.insert(blocks.begin() + 20, VeshFsMalloc(h, 0x300000, kOwner, 0));
        EXPECT_EQ(VeshPoolCount(h) > 1, several_pools && !h->pass_through);
        // A freed block, a block of another heap, and one past the last.
        void *freed = VeshFsMalloc(h, 40, kOwner, 0);
        void *last = VeshFsMalloc(h, 40, kOwner, 0);
        ASSERT_EQ(VeshFsFree(h, freed), 1);
        VeshHeap *other = NewHeap(1);
        void *foreign = VeshFsMalloc(other, 40, kOwner, 0);
        for (void *b : blocks)
            ASSERT_NE(b, nullptr);
        auto tags = [&] {
            std::vector<int32_t> out;
            for (void *b : blocks)
                out.push_back(VeshBlockOf(b)->lifetime);
            return out;
        };
        const Layout before = Snapshot(h);
        EXPECT_EQ(VeshSetBlocksLifetime(h, blocks.data(), blocks.size(), 1), 1);
        EXPECT_EQ(tags(), std::vector<int32_t>(blocks.size(), 1));
        for (size_t i = 0; i < blocks.size(); i += 3)
            EXPECT_EQ(VeshSetBlockLifetime(h, blocks[i], 2), 1);
        std::vector<int32_t> expected = tags();
        int local = 0;
        char *inside = static_cast<char *>(blocks[3]) + 8;  // within a block, at no block's start
        char *beyond = static_cast<char *>(last) + 4096;
        for (void *stranger : {freed, foreign, static_cast<void *>(&local), static_cast<void *>(inside),
                               static_cast<void *>(beyond), static_cast<void *>(nullptr)}) {
            std::vector<void *> batch = blocks;
            batch.insert(batch.begin() + 17, stranger);
            EXPECT_EQ(VeshSetBlocksLifetime(h, batch.data(), batch.size(), 0), 0);
            EXPECT_EQ(tags(), expected);
        }
        EXPECT_EQ(VeshSetBlocksLifetime(h, blocks.data() + 5, 10, 0), 1);
        for (size_t i = 5; i < 15; i++)
            expected[i] = 0;
        EXPECT_EQ(tags(), expected);
        EXPECT_EQ(VeshSetBlocksLifetime(h, blocks.data(), 0, 2), 1);
        EXPECT_EQ(tags(), expected);
        EXPECT_EQ(Snapshot(h), before);  // only tags changed
        EXPECT_CONSISTENT(h);
        FreeHeap(other);
        FreeHeap(h);
    }
}

// A statement's release frees its blocks whatever their tags went through:
// a block kept and then given back to the statement goes, one given to the
// keep stays; a heap of kept blocks alone gives nothing.
TEST_P(HeapModeTest, AStatementReleaseFollowsRetaggedBlocks)
{
    VeshHeap *h = NewHeap(1);
    void *kept = VeshFsMalloc(h, 100, kOwner, VESH_LIFETIME_KEEP);
    void *other_kept = VeshFsMalloc(h, 200, kOtherOwner, VESH_LIFETIME_KEEP);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(other_kept, nullptr);
    EXPECT_EQ(VeshFreeOwnedBlocks(h, kOwner, VESH_RELEASE_STATEMENT), 0);

    void *given_back = VeshFsMalloc(h, 300, kOwner, VESH_LIFETIME_KEEP);
    void *taken_in = VeshFsMalloc(h, 400, kOwner, VESH_LIFETIME_STATEMENT);
    void *reserved = VeshFsMalloc(h, 50, kOwner, VESH_LIFETIME_STATEMENT);
    void *both[] = {given_back};
    ASSERT_EQ(VeshSetBlocksLifetime(h, both, 1, VESH_LIFETIME_STATEMENT), 1);
    ASSERT_EQ(VeshSetBlockLifetime(h, taken_in, VESH_LIFETIME_KEEP), 1);
    ASSERT_EQ(VeshSetBlockLifetime(h, reserved, VESH_LIFETIME_RESERVED), 1);
    EXPECT_CONSISTENT(h);

    EXPECT_EQ(VeshFreeOwnedBlocks(h, kOwner, VESH_RELEASE_TEMP), 1);  // given_back
    EXPECT_EQ(VeshFreeOwnedBlocks(h, kOwner, VESH_RELEASE_STATEMENT), 1);  // reserved
    EXPECT_EQ(BlocksInUse(h), (std::set<void *>{kept, other_kept, taken_in}));
    EXPECT_CONSISTENT(h);
    EXPECT_EQ(VeshFreeOwnedBlocks(h, kOwner, VESH_RELEASE_STATEMENT), 0);
    EXPECT_EQ(VeshFreeOwnedBlocks(h, kOwner, VESH_RELEASE_ALL), 2);
    EXPECT_EQ(BlocksInUse(h), std::set<void *>{other_kept});
    EXPECT_CONSISTENT(h);
}

INSTANTIATE_TEST_SUITE_P(Modes, HeapModeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("PassThrough") : std::string("Pools");
                         });

#ifdef CORVADB_SANITIZED
// The memory checker sees each block on its own: a write past the request is caught.
TEST(HeapPassThrough, OnByDefaultAndVisibleToTheChecker)
{
    EXPECT_TRUE(VeshPassThroughDefault());
    VeshHeap *h = InitVeshMemSys(2);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->pass_through);
    auto *p = static_cast<volatile char *>(VeshFsMalloc(h, 24, kOwner, 0));
    EXPECT_DEATH(p[24] = 1, "heap-buffer-overflow");
    FreeVeshMemSys(h);
}
#endif

} // namespace
