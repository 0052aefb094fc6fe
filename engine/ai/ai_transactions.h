// AI transactions: the INSERT VECTOR statements of one session grouped into
// one collection transaction of the vector store, durable and visible
// together at COMMIT, gone at ROLLBACK or when the session ends. One
// process-wide registry of entries, each a session's marker (from BEGIN AI
// TRANSACTION) or the one AI table it enlisted with its open handle.
#pragma once

#include <cstddef>
#include <cstdint>

struct VELQUOR_OBJECT;
struct ZVEC_Collection;

bool ai_transaction_begin(VELQUOR_OBJECT *obj);
bool ai_tx_is_active(VELQUOR_OBJECT *obj);
// The handle the session's transaction holds for the AI table, or NULL.
ZVEC_Collection *ai_tx_find_collection(VELQUOR_OBJECT *obj, const char *name);
// False when the session's transaction already holds another AI table.
bool ai_tx_collection_allowed(VELQUOR_OBJECT *obj, const char *name);
// Opens the AI table and begins its transaction on first use; NULL (with the
// vector store's last error) when it cannot.
ZVEC_Collection *ai_tx_enlist(VELQUOR_OBJECT *obj, const char *name);
// Counts one vector staged in the session's transaction on the AI table whose
// handle is collection.
void ai_tx_count_staged(VELQUOR_OBJECT *obj, const ZVEC_Collection *collection);
// True when every enlisted AI table committed (also when there was none).
// *vectors, when given, is the count of staged vectors the transaction ended
// with (committed, or dropped by the rollback). On false, why (why_size
// bytes, when given) holds the vector store's reason for the first failure.
bool ai_transaction_commit(VELQUOR_OBJECT *obj, uint32_t *vectors = nullptr, char *why = nullptr,
                           size_t why_size = 0);
void ai_transaction_rollback(VELQUOR_OBJECT *obj, uint32_t *vectors = nullptr);
