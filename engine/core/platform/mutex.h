// Mutexes with the behaviour the engine's locking was written against:
// re-entrant for the owning thread, waits with a time limit, and names that
// make two creations meet in one mutex ("globalinit", "CircularQ",
// "DumpFile"). Names are process-local.
#pragma once
#include <cstdint>

struct UserSlot;
struct QrvMutex;

// Opaque; NULL stands for no lock at all.
typedef QrvMutex *QRV_HANDLE;

// A wait of this many milliseconds never times out.
constexpr uint32_t QRV_INFINITE = 0xFFFFFFFFu;

// A new unnamed mutex, or for a name: the existing mutex of that name, else a
// new one. With initial_owner non-zero a new mutex starts owned (once) by the
// calling thread; for an existing name the flag is ignored. An empty name
// counts as no name. NULL on failure. Every successful creation is balanced
// by one QRV_CloseHandle.
QRV_HANDLE QRV_CreateMutex(int initial_owner, const char *name_or_null);

// A new unnamed, unowned mutex whose owner's thread end is not watched: a
// thread that ends holding it leaves it held for ever, and closing its last
// handle while it is held frees it from under the owner. For locks held only
// across code that neither ends the thread nor closes the handle; the
// uncontended take and release then cost one atomic each.
QRV_HANDLE QRV_CreateUntrackedMutex();

// Traced wait and release: they read the instance's lock trace flag, so they
// live with the instance (engine/core), not here.
int QRV_WaitForMutex(UserSlot *slot, QRV_HANDLE handle);
int QRV_ReleaseMutex(UserSlot *slot, QRV_HANDLE handle);

// Waits up to ms milliseconds (QRV_INFINITE: for ever; 0: one try).
// 1 when acquired (the owner acquires again at once, one level deeper);
// 0 when it timed out, for a NULL handle, or when the wait found the mutex
// abandoned: its owner thread ended while holding it. An abandoned mutex is
// left free, not handed to the waiter, so the caller, which does not release
// after a 0, leaves nothing locked; the next wait acquires normally.
int QRV_WaitTimed(QRV_HANDLE handle, uint32_t ms);

// Waits without a time limit; 1 acquired, 0 not acquired. A NULL handle
// gives 1 (no lock to take).
int QRV_WaitForever(QRV_HANDLE handle);

// Releases one level of ownership. Non-zero on success; 0 when the calling
// thread does not own the mutex (nothing changes) or the handle is NULL.
int QRV_ReleaseMutexQuiet(QRV_HANDLE handle);

// Closes one handle; non-zero on success, 0 for NULL. A named mutex leaves
// the name registry when its last handle closes (a later creation of the name
// makes a new mutex); the object itself goes once it is also neither owned
// nor waited on.
int QRV_CloseHandle(void *ignored, QRV_HANDLE handle);
