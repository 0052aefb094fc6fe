// The engine heap: a chain of large pools carved first-fit. Every block
// carries the tag of the object that owns it and a lifetime tag, so a whole
// statement's memory, or everything an object owned, goes back in one walk.
//
// The allocator takes no lock: callers hold the instance's heap lock around
// every call (the QRV_ wrappers in object_heap.h do).
//
// Pass-through mode makes each block its own C run-time allocation (header in
// front, so owner, lifetime and the in-use list behave the same) and lets a
// memory checker see every block. Sanitized builds use it by default.
#pragma once
#include <cstddef>
#include <cstdint>

struct VeshHeap;
struct VeshPoolIndex;

// Header in front of every block's data.
struct VeshBlock {
    char *data;            // first data byte: the header's address + 72
    uint64_t owner;        // full address of the owning instance or statement object
    int32_t size;          // usable size (the rounded request)
    int32_t state;         // VESH_BLOCK_IN_USE, VESH_BLOCK_FREE or VESH_BLOCK_AT_TOP
    int32_t requested;     // size the caller asked for
    int32_t lifetime;      // VESH_LIFETIME_*
    VeshBlock *next;       // free list or list of blocks in use
    VeshBlock *prev;
    VeshBlock *chain_next; // neighbours in address order
    VeshBlock *chain_prev;
    VeshHeap *pool;        // pool header holding the block
};
static_assert(sizeof(VeshBlock) == 72, "a block header takes 72 bytes of its pool");

// One pool; the heap is known by its first pool.
struct VeshHeap {
    char *heap_start;                    // the pool's memory
    int32_t size;                        // bytes of pool memory
    char *current_heap_ptr;              // top: first byte never handed out
    int32_t current_size;                // bytes left above the top
    VeshHeap *nextheap;
    VeshHeap *prevheap;
    VeshBlock *freed_pool;               // free list, in the order blocks were freed
    VeshBlock *freed_pool_tail;
    VeshBlock *allocated_pool;           // blocks in use
    VeshBlock *allocated_pool_tail;
    VeshBlock *last_block_in_the_chain;  // all blocks in address order
    VeshBlock *block_chain;
    uint32_t allocations;
    uint32_t frees;
    uint32_t splits;
    uint32_t top_merges;
    uint32_t looks;                      // requests this pool was asked to serve
    // Kept on the first pool, for the whole heap: blocks in use whose
    // lifetime a statement's release frees (any but VESH_LIFETIME_KEEP).
    // None: that release has nothing to look for.
    int64_t releasable;
    bool pass_through;                   // set on the first pool only
    // No block of the free list is larger than this (it may be smaller): a
    // request above it and above the top's room passes the pool by unwalked.
    int32_t free_hint;
    // Runs at the free list's head: the blocks through a run's last are
    // none larger than its max, so a larger request walks on from after
    // them and takes the block the walk from the head would. One run for
    // each size class of the requests that found them (a short run of small
    // leftovers serves the middling requests, a longer one the large), so
    // that a larger request's walk does not lengthen the run a smaller one
    // passes. A run is forgotten (last NULL) when one of its blocks could
    // have left the list or grown.
    struct SkippedRun {
        VeshBlock *last;
        int32_t max;
    };
    static constexpr int kRuns = 3;
    SkippedRun runs[kRuns];
    // A heap of several pools keeps, shared by all of them, each pool's place
    // by address and in the chain and the largest request each may serve, so
    // that neither a free nor an allocation walks the chain; slot is the
    // pool's place in the chain there. NULL while the heap has one pool.
    VeshPoolIndex *index;
    int32_t slot;
    // Pool memory below this has had its pages mapped ahead of the blocks
    // carved in it.
    char *mapped_to;
};

enum : int32_t {
    VESH_BLOCK_IN_USE = 0,
    VESH_BLOCK_FREE = 1,
    VESH_BLOCK_AT_TOP = 2,
};

enum : int32_t {
    VESH_LIFETIME_STATEMENT = 0, // freed before the next statement
    VESH_LIFETIME_KEEP = 1,      // kept until the owner is freed
    VESH_LIFETIME_RESERVED = 2,  // kept by the temporary-block release too
};

// Which of an owner's blocks VeshFreeOwnedBlocks frees.
enum VeshReleaseMode {
    VESH_RELEASE_ALL = 0,       // every block of the owner
    VESH_RELEASE_STATEMENT = 1, // lifetime tag not 1
    VESH_RELEASE_TEMP = 2,      // lifetime tag neither 1 nor 2
};

inline uint64_t VeshOwnerTag(const void *owner)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(owner));
}

// A new heap whose first pool has megabytes x 0x100000 bytes (0 gives an empty
// first pool); NULL when memory is short or the size is out of range.
VeshHeap *InitVeshMemSys(int32_t megabytes);
// Frees every pool (and in pass-through mode every block) and the headers.
void FreeVeshMemSys(VeshHeap *heap);

// Data pointer of a block of at least n bytes, or NULL.
void *VeshFsMalloc(VeshHeap *heap, size_t n, uint64_t owner, int32_t lifetime);
// As VeshFsMalloc, with the first n bytes set to zero.
void *VeshFsCalloc(VeshHeap *heap, size_t n, uint64_t owner, int32_t lifetime);
// Gives a block back. Returns 1 when a block was freed, 0 when the pointer is
// not a block in use of this heap (NULL, foreign, already freed): nothing changes.
int VeshFsFree(VeshHeap *heap, void *data);
// Whether data is a block in use of this heap.
bool VeshHoldsBlock(VeshHeap *heap, const void *data);
// Gives a block in use another lifetime tag (VESH_LIFETIME_*): 1, or 0 when
// data is no block in use of this heap.
int VeshSetBlockLifetime(VeshHeap *heap, void *data, int32_t lifetime);
// The same for count blocks, all or none: 1 when each is a block in use of
// this heap and has the tag now, else 0 with no tag changed.
int VeshSetBlocksLifetime(VeshHeap *heap, void *const *blocks, size_t count, int32_t lifetime);
// Gives free blocks at each pool's top back to the top, then frees every empty
// pool other than the first. Returns the number of pools kept.
int VeshTrimHeap(VeshHeap *heap);
// Sets every pool back to empty (pass-through: frees every block).
void VeshResetHeap(VeshHeap *heap);
// Consistency check, only in heap debug mode: 0 when the mode is off or a
// link is broken, else 1. Size mismatches (and a count of releasable blocks
// that the lists in use do not bear out) leave their text in
// VeshLastCheckMessage() and still return 1.
int VeshCheckHeap(VeshHeap *heap);
// Frees the owner's blocks chosen by mode, then trims. Returns the number freed.
int VeshFreeOwnedBlocks(VeshHeap *heap, uint64_t owner, VeshReleaseMode mode);

// Heap debug mode: process-wide, off by default.
void VeshSetDebugMode(bool on);
bool VeshDebugMode();
// "title: text" of the first fault the calling thread's latest check found in
// debug mode; empty when that check found none.
const char *VeshLastCheckMessage();

// Pass-through mode for heaps created from now on (default: on in sanitized builds).
void VeshSetPassThroughDefault(bool on);
bool VeshPassThroughDefault();

// Inspection.
int VeshPoolCount(const VeshHeap *heap);
const VeshHeap *VeshPoolAt(const VeshHeap *heap, int index);
int64_t VeshPoolTopOffset(const VeshHeap *pool);
const VeshBlock *VeshBlockOf(const void *data);
