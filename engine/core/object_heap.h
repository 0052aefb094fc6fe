// Allocation from the instance and statement-object heaps, each call under
// the instance's heap lock. Blocks carry the owner and a lifetime tag:
// 0 per statement (freed before the next one), 1 kept until the object goes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>

struct UserSlot;
struct VELQUOR_OBJECT;

void *QRV_ObjectMalloc(VELQUOR_OBJECT *obj, int zero, size_t n);
void *QRV_ObjectMallocTagged(VELQUOR_OBJECT *obj, int zero, size_t n, int32_t lifetime);
int QRV_ObjectFree(VELQUOR_OBJECT *obj, void *block);
// count blocks of n bytes each (not cleared), as QRV_ObjectMalloc makes them,
// under one hold of the lock: the nodes of a record list. All or none: the
// number that could be had, below count when one could not (those are given
// back then, and out is not to be used).
size_t QRV_ObjectMallocEach(VELQUOR_OBJECT *obj, size_t n, size_t count, void **out);
// Frees count blocks of the object's heap under one hold of the lock, as
// QRV_ObjectFree frees each: the nodes and texts of a compiled expression go
// together. Null entries are passed over.
void QRV_ObjectFreeBlocks(VELQUOR_OBJECT *obj, void *const *blocks, size_t count);
// Gives count blocks of the object's own heap the lifetime tag (one mutex
// hold for all): a statement's blocks outlive it as VESH_LIFETIME_KEEP and
// go with the next statement again as VESH_LIFETIME_STATEMENT. False, with
// nothing changed, when one of them is no block in use of that heap.
bool QRV_ObjectSetLifetime(VELQUOR_OBJECT *obj, void *const *blocks, size_t count, int32_t lifetime);
// The same for one block: 1, or 0 when it is no block in use of that heap.
int QRV_ObjectSetLifetime(VELQUOR_OBJECT *obj, void *block, int32_t lifetime);
void *QRV_InstanceMalloc(UserSlot *inst, int zero, size_t n);
int QRV_InstanceFree(UserSlot *inst, void *block);
void *ObjectAlloc(VELQUOR_OBJECT *obj, size_t n);
char *CopyIntoGrowBuffer(VELQUOR_OBJECT *obj, char *buffer, int32_t *capacity, const char *text);

// A byte range [from, to) of a record.
struct QRV_ByteRange {
    size_t from;
    size_t to;
};
// Zeroes a record of size bytes but for the ranges kept (ascending, apart,
// within the record): the parts of a large record that its next step writes
// whole before anything reads them need no clearing first.
void QRV_ZeroAllBut(void *record, size_t size, std::initializer_list<QRV_ByteRange> kept);
