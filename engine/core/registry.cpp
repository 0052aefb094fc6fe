/*
 * Keeps a process-wide tree of named nodes: homes hold databases, and a database holds a list of
 * table entries beside a fixed array for its system tables. GetResourceEntry turns a kind code and
 * its keys into a pointer into that tree, adding nodes on the way for some kinds and merely
 * searching for others. One mutex covers walking and growing the lists, while a table lookup
 * repeated on the same thread is answered from a thread-local record without taking it.
 * LockRegistryEntry puts a counted claim on an entry, under a second mutex taken before the list
 * one. LockResource and the table entry hooks keep no state and return a constant.
 */
#include "core/registry.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/platform/fork_guard.h"
#include "core/platform/mutex.h"
#include "core/platform/text.h"
#include "core/system_table_code.h"

namespace {

// Fixed entries of a database node, in the order of their kind codes.
constexpr int kFixedSystable = 0;
constexpr int kFixedQvgaccss = 1;
constexpr int kFixedQvglock = 2;
constexpr int kFixedQvgindex = 3;
constexpr int kFixedQvggrp = 4;
constexpr int kFixedCount = 5;

// The fixed entries sit inside the node itself, and callers are handed pointers to them, so a node
// must stay at its address once it is linked.
struct DatabaseNode {
    char key[kNameSize];
    ResourceEntry *tables;
    ResourceEntry fixed[kFixedCount];
    ResourceEntry *first_keyed;
    ResourceEntry *second_keyed;
    uint8_t linked;
    DatabaseNode *next;
};

struct HomeNode {
    char key[kNameSize];
    ResourceEntry first;
    ResourceEntry second;
    DatabaseNode *databases;
    uint8_t linked;
    HomeNode *next;
};

HomeNode *g_homes = nullptr;
// Table opens on several threads append to the same lists.
std::mutex g_registry_lists;
// Held only to find or add an entry.
const bool g_registry_lists_guarded = QRV_GuardAcrossFork(g_registry_lists);

// Turns NULL into the empty text, so the strcmp and strlen calls on keys never see NULL, and a
// NULL key finds the same node as an empty one.
const char *KeyText(const char *key)
{
    return key != nullptr ? key : "";
}

// The table entry this thread was given last, by the texts it was asked
// with: a table's entry is looked up at every opening of it, and an entry,
// once listed, stays the one those texts find (nothing is ever unlisted, and
// new entries go after it). Plain data: a thread's own variable of a shared
// library with a destructor costs a guard at every look.
struct LastTableEntry {
    char home[kNameSize];
    char database[kNameSize];
    char name[kNameSize];
    ResourceEntry *entry;
};
thread_local LastTableEntry t_last_table{};

// Strictly less, because the terminator needs a byte: a text of kNameSize - 1 characters fits
// whole, one of kNameSize would be cut.
bool FitsKey(const char *text)
{
    return std::strlen(text) < static_cast<size_t>(kNameSize);
}

// Only texts that fit are kept, each whole.
void KeepLastTableEntry(const char *home, const char *database, const char *name, ResourceEntry *entry)
{
    LastTableEntry &last = t_last_table;
    CopyText(last.home, sizeof last.home, home);
    CopyText(last.database, sizeof last.database, database);
    CopyText(last.name, sizeof last.name, name);
    last.entry = entry;
}

// Call with g_registry_lists held: the walk and the append are not protected here.
HomeNode *FindHome(const char *home, bool create)
{
    // link addresses the pointer that leads to the next node, not the node. When the loop ends
    // without a match it addresses the null at the tail, or g_homes itself for an empty list, so
    // the append needs no separate case.
    HomeNode **link = &g_homes;
    for (; *link != nullptr; link = &(*link)->next) {
        if (QRV_StrICmp((*link)->key, home) == 0)
            return *link;
    }
    if (!create)
        return nullptr;
    // Zeroed memory gives the node empty lists and free embedded entries (mode 0, count 0). When
    // the allocation fails the list is left unchanged.
    HomeNode *node = static_cast<HomeNode *>(std::calloc(1, sizeof(HomeNode)));
    if (node == nullptr)
        return nullptr;
    CopyText(node->key, sizeof node->key, home);
    node->linked = 1;
    *link = node;
    return node;
}

DatabaseNode *FindDatabase(HomeNode *home, const char *database, bool create)
{
    DatabaseNode **link = &home->databases;
    for (; *link != nullptr; link = &(*link)->next) {
        if (QRV_StrICmp((*link)->key, database) == 0)
            return *link;
    }
    if (!create)
        return nullptr;
    DatabaseNode *node = static_cast<DatabaseNode *>(std::calloc(1, sizeof(DatabaseNode)));
    if (node == nullptr)
        return nullptr;
    CopyText(node->key, sizeof node->key, database);
    // The order must follow the kFixed indexes, since entries are later picked by index and not by
    // name.
    static const char *const kFixedNames[kFixedCount] = {"systable", "qvgaccss", "qvglock", "qvgindex", "qvggrp"};
    for (int i = 0; i < kFixedCount; ++i) {
        CopyText(node->fixed[i].key, sizeof node->fixed[i].key, kFixedNames[i]);
        CopyText(node->fixed[i].name, sizeof node->fixed[i].name, kFixedNames[i]);
    }
    node->linked = 1;
    *link = node;
    return node;
}

ResourceEntry *FindKeyed(ResourceEntry *list, const char *key)
{
    for (ResourceEntry *e = list; e != nullptr; e = e->next) {
        if (QRV_StrICmp(e->key, key) == 0)
            return e;
    }
    return nullptr;
}

// The fixed entry that serves a system table's code, or -1.
int FixedIndexOfCode(int code)
{
    // The codes run in another order than the array: code 4 gives index 0 and code 1 gives index
    // 1, which code 6 shares.
    switch (code) {
    case 4:
        return kFixedSystable;
    case 1:
    case 6:
        return kFixedQvgaccss;
    case 2:
        return kFixedQvglock;
    case 3:
        return kFixedQvgindex;
    case 5:
        return kFixedQvggrp;
    default:
        return -1;
    }
}

// Needs g_registry_lists held, as it may append to the database's list.
ResourceEntry *TableEntry(DatabaseNode *db, const char *name)
{
    ResourceEntry **link = &db->tables;
    for (; *link != nullptr; link = &(*link)->next) {
        if (QRV_StrICmp((*link)->name, name) == 0)
            return *link;
    }
    // A system table asked for by name gets its fixed entry, the same one its own kind returns. A
    // name with code 4, for example, yields fixed[0], as kind 10 does, so claims made through
    // either route meet on one count.
    int fixed = FixedIndexOfCode(GetSystemTableCode(nullptr, name));
    if (fixed >= 0)
        return &db->fixed[fixed];
    ResourceEntry *entry = static_cast<ResourceEntry *>(std::calloc(1, sizeof(ResourceEntry)));
    if (entry == nullptr)
        return nullptr;
    CopyText(entry->key, sizeof entry->key, name);
    CopyText(entry->name, sizeof entry->name, name);
    entry->linked = 1;
    *link = entry;
    return entry;
}

} // namespace

ResourceEntry *GetResourceEntry(const char *home, const char *database, const char *third, const char *name,
                                int kind)
{
    home = KeyText(home);
    database = KeyText(database);
    third = KeyText(third);
    name = KeyText(name);
    // Both codes of a pair behave alike.
    int base = kind;
    // The pairs from 10 to 25 start on an even code, so 21 becomes 20. The last two pairs start on
    // an odd one, so 34 becomes 33 and 36 becomes 35.
    if (kind >= 10 && kind <= 25)
        base = kind - (kind % 2);
    else if (kind == 34 || kind == 36)
        base = kind - 1;

    if (base == kResourceTable) {
        // Read without the mutex, because the record belongs to this thread and a listed entry
        // stays listed. The entry test comes first, since the zeroed record of a new thread would
        // otherwise match three empty keys. The match is exact, so a name in other letter case
        // takes the full search and reaches the same entry.
        const LastTableEntry &last = t_last_table;
        if (last.entry != nullptr && std::strcmp(last.name, name) == 0 && std::strcmp(last.database, database) == 0 &&
            std::strcmp(last.home, home) == 0)
            return last.entry;
    }
    std::lock_guard<std::mutex> lock(g_registry_lists);
    switch (base) {
    case kResourceSystable:
    case kResourceQvgaccss:
    case kResourceQvglock:
    case kResourceQvgindex:
    case kResourceQvggrp: {
        HomeNode *h = FindHome(home, true);
        // If the database node cannot be allocated, the home added just before stays listed and
        // the call returns NULL.
        DatabaseNode *db = h != nullptr ? FindDatabase(h, database, true) : nullptr;
        // Kinds are two apart, so kind 14 gives (14 - 10) / 2 = 2, the qvglock entry. The enum and
        // the kFixed indexes must therefore keep the same order.
        return db != nullptr ? &db->fixed[(base - kResourceSystable) / 2] : nullptr;
    }
    case kResourceTable: {
        HomeNode *h = FindHome(home, true);
        DatabaseNode *db = h != nullptr ? FindDatabase(h, database, true) : nullptr;
        ResourceEntry *entry = db != nullptr ? TableEntry(db, name) : nullptr;
        // Texts cut to the key's size find no entry again: not kept.
        if (entry != nullptr && FitsKey(home) && FitsKey(database) && FitsKey(name))
            KeepLastTableEntry(home, database, name, entry);
        return entry;
    }
    case kResourceHomeSecond: {
        HomeNode *h = FindHome(home, true);
        return h != nullptr ? &h->second : nullptr;
    }
    case kResourceHomeFirst: {
        HomeNode *h = FindHome(home, true);
        return h != nullptr ? &h->first : nullptr;
    }
    case kResourceFirstKeyed: {
        HomeNode *h = FindHome(home, false);
        DatabaseNode *db = h != nullptr ? FindDatabase(h, database, false) : nullptr;
        return db != nullptr ? FindKeyed(db->first_keyed, third) : nullptr;
    }
    case kResourceSecondKeyed: {
        HomeNode *h = FindHome(home, false);
        // Searches the database node that was added first to this home; the database argument is
        // not consulted for this kind.
        DatabaseNode *db = h != nullptr ? h->databases : nullptr;
        return db != nullptr ? FindKeyed(db->second_keyed, third) : nullptr;
    }
    default:
        return nullptr;
    }
}

int64_t LockResource(UserSlot *inst, const char *server, const char *home, const char *database, const char *user,
                     const char *resource, int kind, int32_t wait_ms)
{
    return 1;
}

int UnlockResource(UserSlot *inst, int64_t handle)
{
    if (handle == 0 || handle == 1)
        return 0;
    return QRV_ReleaseMutex(inst, reinterpret_cast<QRV_HANDLE>(static_cast<intptr_t>(handle)));
}

int LockTableEntry(TABLEOBJECT *table, ResourceEntry *entry, int kind, int tries)
{
    return 1;
}

int UnlockTableEntry(TABLEOBJECT *table, ResourceEntry *entry)
{
    return 1;
}

ResourceEntry *GetTableSecondEntry(const char *home, const char *database, const char *third)
{
    return nullptr;
}

ResourceEntry *GetTableThirdEntry(const char *home, const char *database, const char *name)
{
    return nullptr;
}

int LockRegistryEntry(UserSlot *inst, const char *home, const char *database, const char *third, const char *name,
                      int kind, int lock_type, ResourceEntry **entry)
{
    // Cleared before any check, so each refusal leaves the caller with NULL and not an old
    // pointer.
    if (entry != nullptr)
        *entry = nullptr;
    if (inst == nullptr)
        return -1;
    // Either master role passes both tests below. Without one, the instance must be in local mode
    // and not in server mode.
    bool master = inst->server_master_mode || inst->mutex_master_mode;
    if (inst->server_mode && !master)
        return -1;
    if (!master && !inst->local_mode)
        return -1;
    if (!QRV_WaitForMutex(inst, g_registry_mutex))
        return -1;
    int result = -1;
    // Takes g_registry_lists inside g_registry_mutex and drops it on return. Code that needs both
    // must keep this order or risk a deadlock.
    ResourceEntry *e = GetResourceEntry(home, database, third, name, kind);
    if (e != nullptr) {
        if (lock_type == kResourceExclusive) {
            // The test and the claim both happen under g_registry_mutex, so two callers cannot
            // both see 0. A second exclusive request finds 1 and gets 0 at once, without waiting.
            if (e->use_count == 0) {
                e->use_count = 1;
                e->mode = kResourceExclusive;
                result = 1;
            } else {
                result = 0;
            }
        } else if (lock_type == kResourceShared && e->mode == kResourceShared) {
            ++e->use_count;
            result = 1;
        }
    }
    if (result == 1 && entry != nullptr)
        *entry = e;
    QRV_ReleaseMutex(inst, g_registry_mutex);
    return result;
}

void InitResourceRegistry()
{
}

bool ResourceRegistryHasHome(const char *home)
{
    std::lock_guard<std::mutex> lock(g_registry_lists);
    // Passes false for create, so asking about a home does not add it.
    return FindHome(KeyText(home), false) != nullptr;
}

bool ResourceRegistryHasDatabase(const char *home, const char *database)
{
    std::lock_guard<std::mutex> lock(g_registry_lists);
    HomeNode *h = FindHome(KeyText(home), false);
    return h != nullptr && FindDatabase(h, KeyText(database), false) != nullptr;
}
