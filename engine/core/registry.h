// The process-wide registry of named resources (one entry per table file of
// each database of each home, fixed entries for the system tables) and the
// lock hooks around record reads and writes, which grant at once: sessions are
// kept apart by the lock table, not here.
#pragma once
#include <cstdint>

#include "core/instance.h"

struct ResourceEntry {
    char key[kNameSize];
    char name[kNameSize];
    int32_t mode;       // 0 free, 1 exclusive, 4 shared
    int32_t use_count;
    uint8_t linked;
    ResourceEntry *next;
};

// Lock modes of registry entries and lock hooks.
constexpr int kResourceExclusive = 1;
constexpr int kResourceShared = 4;

// Kind codes of GetResourceEntry; each code and the one after it behave alike.
enum ResourceKind : int {
    kResourceSystable = 10,
    kResourceQvgaccss = 12,
    kResourceQvglock = 14,
    kResourceQvgindex = 16,
    kResourceQvggrp = 18,
    kResourceTable = 20,
    kResourceHomeSecond = 22,
    kResourceFirstKeyed = 24,
    kResourceHomeFirst = 33,
    kResourceSecondKeyed = 35,
};

// The entry for the keys (home and database compared without regard to case),
// found or created as the kind says; NULL for an unknown kind or a lookup kind
// that finds nothing. Lookups create nothing.
ResourceEntry *GetResourceEntry(const char *home, const char *database, const char *third, const char *name,
                                int kind);

// The table lock hook of catalogue work: grants at once; the handle is 1.
int64_t LockResource(UserSlot *inst, const char *server, const char *home, const char *database, const char *user,
                     const char *resource, int kind, int32_t wait_ms);
// Gives back what LockResource returned: the handle 1 holds nothing, so this
// fails (0) without effect; any other handle is a mutex and is released.
int UnlockResource(UserSlot *inst, int64_t handle);

// Lock hooks around record reads and writes: 1 (granted), also for NULL.
int LockTableEntry(TABLEOBJECT *table, ResourceEntry *entry, int kind, int tries);
int UnlockTableEntry(TABLEOBJECT *table, ResourceEntry *entry);
// The second and third registry handles of a table: always NULL.
ResourceEntry *GetTableSecondEntry(const char *home, const char *database, const char *third);
ResourceEntry *GetTableThirdEntry(const char *home, const char *database, const char *name);

// A counted lock on an entry under the registry mutex. 1 granted (*entry set),
// 0 the entry is in use, -1 refused (server mode without a master role, a
// network client, a failed wait, no entry, or an unknown lock type).
int LockRegistryEntry(UserSlot *inst, const char *home, const char *database, const char *third, const char *name,
                      int kind, int lock_type, ResourceEntry **entry);

// The resource controller's start: nothing to do.
void InitResourceRegistry();

// Inspection: whether a home node, or a database node of a home, exists.
bool ResourceRegistryHasHome(const char *home);
bool ResourceRegistryHasDatabase(const char *home, const char *database);
