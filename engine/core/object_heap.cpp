#include "core/object_heap.h"

#include <cstdint>
#include <cstring>
#include <mutex>

#include "core/heap.h"
#include "core/hooks.h"
#include "core/instance.h"
#include "core/platform/fork_guard.h"
#include "core/platform/text.h"
#include "core/statement.h"

namespace {

// The lock of an instance's heaps (its own and its statement objects'):
// taken around every block a statement allocates or frees, for a few hundred
// instructions of the heap's own work that never come back here, so a plain
// mutex serves (the engine's re-entrant, traced mutex cost as much again as
// the heap's work). Instances share the locks by their address: a shared one
// only serializes two instances' heap calls, which never nest. Each lock has
// a cache line of its own: the threads of two instances do not pull one line
// to and fro.
struct alignas(64) HeapLock {
    std::mutex mutex;
};
constexpr size_t kHeapLocks = 64;
HeapLock g_heap_locks[kHeapLocks];
// A fork finds them free.
const bool g_heap_locks_guarded = [] {
    bool all = true;
    for (HeapLock &lock : g_heap_locks)
        all = QRV_GuardAcrossFork(lock.mutex) && all;
    return all;
}();

std::mutex &HeapLockOf(const UserSlot *inst)
{
    return g_heap_locks[(reinterpret_cast<uintptr_t>(inst) / alignof(UserSlot)) % kHeapLocks].mutex;
}

bool LockHeap(UserSlot *inst)
{
    HeapLockOf(inst).lock();
    return true;
}

int UnlockHeap(UserSlot *inst)
{
    HeapLockOf(inst).unlock();
    return 1;
}

void *HeapMalloc(UserSlot *inst, VeshHeap *heap, const void *owner, int zero, size_t n, int32_t lifetime)
{
    if (inst == nullptr || heap == nullptr)
        return nullptr;
    if (!LockHeap(inst))
        return nullptr;
    uint64_t tag = VeshOwnerTag(owner);
    void *block = zero ? VeshFsCalloc(heap, n, tag, lifetime) : VeshFsMalloc(heap, n, tag, lifetime);
    VeshCheckHeap(heap);
    UnlockHeap(inst);
    return block;
}

// The blocks freed under one hold of the heap lock.
int HeapFreeBlocks(UserSlot *inst, VeshHeap *heap, void *const *blocks, size_t count)
{
    if (inst == nullptr || heap == nullptr)
        return 0;
    if (!LockHeap(inst))
        return 0;
    for (size_t i = 0; i < count; ++i)
        if (blocks[i] != nullptr)
            VeshFsFree(heap, blocks[i]);
    VeshCheckHeap(heap);
    return UnlockHeap(inst);
}

int HeapFree(UserSlot *inst, VeshHeap *heap, void *block)
{
    return HeapFreeBlocks(inst, heap, &block, 1);
}

// Frees the object's blocks chosen by mode in its own heap (when given) and
// in the instance heap, under the heap lock.
void ReleaseOwned(VELQUOR_OBJECT *obj, bool own_heap_too, VeshReleaseMode mode)
{
    if (obj == nullptr || obj->slot == nullptr)
        return;
    UserSlot *inst = obj->slot;
    if (!LockHeap(inst))
        return;
    uint64_t tag = VeshOwnerTag(obj);
    if (own_heap_too && obj->heap != nullptr) {
        VeshFreeOwnedBlocks(obj->heap, tag, mode);
        VeshCheckHeap(obj->heap);
    }
    if (inst->heap != nullptr) {
        VeshFreeOwnedBlocks(inst->heap, tag, mode);
        VeshCheckHeap(inst->heap);
    }
    UnlockHeap(inst);
}

} // namespace

void *QRV_ObjectMalloc(VELQUOR_OBJECT *obj, int zero, size_t n)
{
    return QRV_ObjectMallocTagged(obj, zero, n, VESH_LIFETIME_STATEMENT);
}

void *QRV_ObjectMallocTagged(VELQUOR_OBJECT *obj, int zero, size_t n, int32_t lifetime)
{
    if (obj == nullptr)
        return nullptr;
    return HeapMalloc(obj->slot, obj->heap, obj, zero, n, lifetime);
}

size_t QRV_ObjectMallocEach(VELQUOR_OBJECT *obj, size_t n, size_t count, void **out)
{
    if (obj == nullptr || obj->slot == nullptr || obj->heap == nullptr || out == nullptr)
        return 0;
    UserSlot *inst = obj->slot;
    if (!LockHeap(inst))
        return 0;
    const uint64_t tag = VeshOwnerTag(obj);
    size_t made = 0;
    for (; made < count; ++made) {
        void *block = VeshFsMalloc(obj->heap, n, tag, VESH_LIFETIME_STATEMENT);
        if (block == nullptr)
            break;
        out[made] = block;
    }
    if (made < count)
        for (size_t i = 0; i < made; ++i)
            VeshFsFree(obj->heap, out[i]);
    VeshCheckHeap(obj->heap);
    UnlockHeap(inst);
    return made;
}

int QRV_ObjectFree(VELQUOR_OBJECT *obj, void *block)
{
    if (obj == nullptr)
        return 0;
    return HeapFree(obj->slot, obj->heap, block);
}

void QRV_ObjectFreeBlocks(VELQUOR_OBJECT *obj, void *const *blocks, size_t count)
{
    if (obj != nullptr && count > 0)
        HeapFreeBlocks(obj->slot, obj->heap, blocks, count);
}

bool QRV_ObjectSetLifetime(VELQUOR_OBJECT *obj, void *const *blocks, size_t count, int32_t lifetime)
{
    if (obj == nullptr || obj->slot == nullptr || obj->heap == nullptr)
        return false;
    UserSlot *inst = obj->slot;
    if (!LockHeap(inst))
        return false;
    bool all = VeshSetBlocksLifetime(obj->heap, blocks, count, lifetime) != 0;
    UnlockHeap(inst);
    return all;
}

int QRV_ObjectSetLifetime(VELQUOR_OBJECT *obj, void *block, int32_t lifetime)
{
    void *const blocks[1] = {block};
    return QRV_ObjectSetLifetime(obj, blocks, 1, lifetime) ? 1 : 0;
}

void *QRV_InstanceMalloc(UserSlot *inst, int zero, size_t n)
{
    if (inst == nullptr)
        return nullptr;
    return HeapMalloc(inst, inst->heap, inst, zero, n, VESH_LIFETIME_STATEMENT);
}

int QRV_InstanceFree(UserSlot *inst, void *block)
{
    if (inst == nullptr)
        return 0;
    return HeapFree(inst, inst->heap, block);
}

void *ObjectAlloc(VELQUOR_OBJECT *obj, size_t n)
{
    return QRV_ObjectMalloc(obj, 1, n);
}

char *CopyIntoGrowBuffer(VELQUOR_OBJECT *obj, char *buffer, int32_t *capacity, const char *text)
{
    if (buffer == nullptr || capacity == nullptr || text == nullptr)
        return buffer;
    size_t needed = std::strlen(text) + 1;
    if (*capacity < 0 || static_cast<size_t>(*capacity) < needed) {
        if (needed <= static_cast<size_t>(INT32_MAX)) {
            char *grown = static_cast<char *>(ObjectAlloc(obj, needed));
            if (grown != nullptr) {
                QRV_ObjectFree(obj, buffer);
                buffer = grown;
                *capacity = static_cast<int32_t>(needed);
            }
        }
    }
    if (*capacity > 0)
        CopyText(buffer, static_cast<size_t>(*capacity), text);
    return buffer;
}

void FreeObjectHeap(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr || obj->heap == nullptr || obj->slot == nullptr)
        return;
    LockHeap(obj->slot);
    FreeVeshMemSys(obj->heap);
    obj->heap = nullptr;
    UnlockHeap(obj->slot);
}

void ReleaseObjectMemory(VELQUOR_OBJECT *obj)
{
    // A table left open by the last statement lives in the blocks about to
    // go: take it off the instance's open-table list first.
    CallHook(g_core_hooks.close_object_tables, obj);
    ReleaseOwned(obj, true, VESH_RELEASE_STATEMENT);
}

void ReleaseObjectInstanceBlocks(VELQUOR_OBJECT *obj)
{
    ReleaseOwned(obj, false, VESH_RELEASE_ALL);
}

void ReleaseObjectTempBlocks(VELQUOR_OBJECT *obj)
{
    ReleaseOwned(obj, false, VESH_RELEASE_TEMP);
}

void QRV_ZeroAllBut(void *record, size_t size, std::initializer_list<QRV_ByteRange> kept)
{
    auto *bytes = static_cast<unsigned char *>(record);
    size_t at = 0;
    for (const QRV_ByteRange &range : kept) {
        std::memset(bytes + at, 0, range.from - at);
        at = range.to;
    }
    std::memset(bytes + at, 0, size - at);
}
