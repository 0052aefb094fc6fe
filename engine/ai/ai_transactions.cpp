/*
 * Keeps a linked list of what each session's transaction holds, guarded by a spin lock, and turns
 * it into commits or rollbacks of the vector store. ai_transaction_begin pushes a marker,
 * ai_tx_enlist adds an entry owning an open store handle, and ai_tx_count_staged raises that
 * entry's tally. Commit and rollback first detach the session's entries under the lock, then
 * finish, close and free them outside it, so other sessions don't wait on the registry during
 * store work.
 */
#include "ai/ai_transactions.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <strings.h>

#include "ai/ai_spin_lock.h"
#include "ai/ai_statements.h"
#include "ai/ai_trace.h"
#include "ai/vector_collection.h"
#include "core/platform/text.h"

namespace {

// Comes in two shapes: a marker has an empty name and a null collection, while an enlisted table
// has both set and owns the handle until commit or rollback closes it.
struct AI_TxEntry {
    VELQUOR_OBJECT *session;
    char name[AI_NAME_SIZE];
    ZVEC_Collection *collection;
    uint32_t staged;
    AI_TxEntry *next;
};

std::atomic<uint32_t> g_registry_lock{0};
AI_TxEntry *g_registry = nullptr;

void ai_tx_registry_lock() { ai_spin_lock(g_registry_lock); }

void ai_tx_registry_unlock() { ai_spin_unlock(g_registry_lock); }

AI_TxEntry *NewEntry(VELQUOR_OBJECT *obj, const char *name, ZVEC_Collection *collection)
{
    // Zeroed memory matters: a marker is recognised by its empty name, and staged has to start at
    // 0.
    auto *entry = static_cast<AI_TxEntry *>(std::calloc(1, sizeof(AI_TxEntry)));
    if (entry == nullptr)
        return nullptr;
    entry->session = obj;
    if (name != nullptr)
        CopyText(entry->name, sizeof entry->name, name);
    entry->collection = collection;
    return entry;
}

void Push(AI_TxEntry *entry)
{
    ai_tx_registry_lock();
    entry->next = g_registry;
    g_registry = entry;
    ai_tx_registry_unlock();
}

// The session's entries taken out of the registry.
AI_TxEntry *ai_tx_detach_session(VELQUOR_OBJECT *obj)
{
    ai_tx_registry_lock();
    AI_TxEntry *mine = nullptr;
    AI_TxEntry *rest = nullptr;
    for (AI_TxEntry *entry = g_registry; entry != nullptr;) {
        AI_TxEntry *next = entry->next;
        // Relinking at the head reverses the order. A registry of table A, then marker M (newest
        // first) gives mine as M, then A, so tables are finished in the order they were enlisted.
        // The rest is reversed too, which the searches tolerate.
        AI_TxEntry *&list = entry->session == obj ? mine : rest;
        entry->next = list;
        list = entry;
        entry = next;
    }
    g_registry = rest;
    ai_tx_registry_unlock();
    return mine;
}

}  // namespace

bool ai_tx_is_active(VELQUOR_OBJECT *obj)
{
    ai_tx_registry_lock();
    bool found = false;
    for (AI_TxEntry *entry = g_registry; entry != nullptr && !found; entry = entry->next)
        found = entry->session == obj && entry->collection == nullptr && entry->name[0] == '\0';
    ai_tx_registry_unlock();
    return found;
}

bool ai_transaction_begin(VELQUOR_OBJECT *obj)
{
    // A second begin in an open transaction is refused rather than nested.
    if (obj == nullptr || ai_tx_is_active(obj))
        return false;
    AI_TxEntry *entry = NewEntry(obj, nullptr, nullptr);
    if (entry == nullptr)
        return false;
    Push(entry);
    ai_trace("transaction.begin", "scope=session");
    return true;
}

ZVEC_Collection *ai_tx_find_collection(VELQUOR_OBJECT *obj, const char *name)
{
    ai_tx_registry_lock();
    ZVEC_Collection *found = nullptr;
    // Names match without regard to case, so docs and DOCS share one handle.
    for (AI_TxEntry *entry = g_registry; entry != nullptr && found == nullptr; entry = entry->next)
        if (entry->session == obj && entry->collection != nullptr && strcasecmp(entry->name, name) == 0)
            found = entry->collection;
    ai_tx_registry_unlock();
    return found;
}

bool ai_tx_collection_allowed(VELQUOR_OBJECT *obj, const char *name)
{
    ai_tx_registry_lock();
    bool allowed = true;
    // Markers are skipped, so any name passes until a table is enlisted.
    for (AI_TxEntry *entry = g_registry; entry != nullptr && allowed; entry = entry->next)
        if (entry->session == obj && entry->collection != nullptr && strcasecmp(entry->name, name) != 0)
            allowed = false;
    ai_tx_registry_unlock();
    return allowed;
}

ZVEC_Collection *ai_tx_enlist(VELQUOR_OBJECT *obj, const char *name)
{
    // Later statements stage into the store transaction already begun instead of opening the table
    // again.
    if (ZVEC_Collection *held = ai_tx_find_collection(obj, name))
        return held;
    ZVEC_Collection *collection = nullptr;
    if (zvec_collection_open(name, &collection) != 0)
        return nullptr;
    if (zvec_collection_begin(collection) != 0) {
        zvec_collection_close(collection);
        return nullptr;
    }
    AI_TxEntry *entry = NewEntry(obj, name, collection);
    if (entry == nullptr) {
        // The error text is set last, since the rollback and the close may set errors of their
        // own.
        zvec_collection_rollback(collection);
        zvec_collection_close(collection);
        zvec_set_error("AI transaction: out of memory");
        return nullptr;
    }
    Push(entry);
    ai_trace("transaction.enlist", "collection=%s", entry->name);
    return collection;
}

void ai_tx_count_staged(VELQUOR_OBJECT *obj, const ZVEC_Collection *collection)
{
    ai_tx_registry_lock();
    for (AI_TxEntry *entry = g_registry; entry != nullptr; entry = entry->next)
        if (entry->session == obj && entry->collection == collection)
            ++entry->staged;
    ai_tx_registry_unlock();
}

bool ai_transaction_commit(VELQUOR_OBJECT *obj, uint32_t *vectors, char *why, size_t why_size)
{
    bool result = true;
    if (vectors != nullptr)
        *vectors = 0;
    if (why != nullptr && why_size > 0)
        why[0] = '\0';
    // The loop goes on after a failed commit, because detached entries are reachable only from
    // here and each must still be closed and freed.
    for (AI_TxEntry *entry = ai_tx_detach_session(obj); entry != nullptr;) {
        AI_TxEntry *next = entry->next;
        if (entry->collection != nullptr) {
            // Counted before the commit is tried, so the total includes tables whose commit then
            // fails.
            if (vectors != nullptr)
                *vectors += entry->staged;
            if (zvec_collection_commit(entry->collection) != 0) {
                // Taken before the close, which may set errors of its own.
                if (result && why != nullptr && why_size > 0)
                    CopyText(why, why_size, zvec_last_error());
                result = false;
            }
            zvec_collection_close(entry->collection);
            ai_trace(result ? "transaction.commit" : "transaction.commit.error", "collection=%s", entry->name);
        }
        std::free(entry);
        entry = next;
    }
    return result;
}

void ai_transaction_rollback(VELQUOR_OBJECT *obj, uint32_t *vectors)
{
    if (vectors != nullptr)
        *vectors = 0;
    // A session without entries gives an empty list, so a rollback after a commit only sets the
    // count to 0.
    for (AI_TxEntry *entry = ai_tx_detach_session(obj); entry != nullptr;) {
        AI_TxEntry *next = entry->next;
        if (entry->collection != nullptr) {
            if (vectors != nullptr)
                *vectors += entry->staged;
            zvec_collection_rollback(entry->collection);
            zvec_collection_close(entry->collection);
            ai_trace("transaction.rollback", "collection=%s", entry->name);
        }
        std::free(entry);
        entry = next;
    }
}
