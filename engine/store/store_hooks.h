// Calls from the record store up into the layers above it (index, sql and
// the statement handlers), which the store may not include. The slots are
// filled once per process by InstallEngineHooks (exec/engine_hooks.h) before
// the first instance exists; a call through an empty slot does nothing and
// answers zero (CallHook, core/hooks.h); key upkeep through an empty slot
// succeeds (CallKeyUpkeep): without the index layer no index is open.
#pragma once
#include <atomic>
#include <cstdint>
#include <utility>

#include "core/hooks.h"

struct LISTINFO;
struct TABLEOBJECT;
struct VELQUOR_OBJECT;

struct StoreHooks {
    // index: closes every open index of the table.
    std::atomic<bool (*)(TABLEOBJECT *table)> close_all_indexes{nullptr};
    // exec: around writes of the table's file that change no record (before,
    // then after): its indexes not older than the table before them stay
    // so, the open ones and, when none is open, those the catalog last named.
    std::atomic<void (*)(TABLEOBJECT *table, bool before)> keep_indexes_not_older{nullptr};
    // index: runs a LIST command on the table; its result list or NULL.
    std::atomic<LISTINFO *(*)(TABLEOBJECT *table, const char *text)> list_command{nullptr};
    // index: the entries of the table's result list.
    std::atomic<int64_t (*)(TABLEOBJECT *table)> list_record_count{nullptr};
    // index: the table's result list stops sharing the table's record list.
    std::atomic<void (*)(TABLEOBJECT *table)> detach_list_rows{nullptr};
    // index: releases the table's result list.
    std::atomic<void (*)(TABLEOBJECT *table)> free_table_list_info{nullptr};
    // index: key upkeep of the table's open indexes for its record writers
    // (index/key_upkeep.h says what each does).
    std::atomic<bool (*)(TABLEOBJECT *table)> add_appended_key{nullptr};
    std::atomic<bool (*)(TABLEOBJECT *table, int64_t n)> add_key{nullptr};
    std::atomic<bool (*)(TABLEOBJECT *table, int64_t n)> delete_key{nullptr};
    std::atomic<bool (*)(TABLEOBJECT *table, int64_t n, const char *old_image)> update_key{nullptr};
    std::atomic<bool (*)(TABLEOBJECT *table, int64_t n, bool deleting)> change_key_state{nullptr};
    std::atomic<bool (*)(TABLEOBJECT *table)> rebuild_indexes{nullptr};
    // exec: whether a transaction of any session has changes of the table
    // pending, which its ROLLBACK would write back by record numbers a
    // rewrite moves or removes.
    std::atomic<bool (*)(TABLEOBJECT *table)> has_pending_changes{nullptr};
    std::atomic<bool (*)(TABLEOBJECT *table)> hold_indexes_for_batch{nullptr};
    std::atomic<bool (*)(TABLEOBJECT *table)> release_indexes_after_batch{nullptr};
    // net: record n of a table of another server (remote flag set) copied by
    // name into the table's record list; its state byte, or 0 when there is
    // no such record or the server could not be asked (reported).
    std::atomic<int (*)(TABLEOBJECT *table, int64_t n)> fetch_remote_row{nullptr};
    // sql: empties the session's system-variable table.
    std::atomic<void (*)(VELQUOR_OBJECT *obj)> free_sysvar_table{nullptr};
    // statements: CREATE TABLE on the statement text of the object.
    std::atomic<int (*)(VELQUOR_OBJECT *obj)> create_table_statement{nullptr};
};

extern StoreHooks g_store_hooks;

// Runs the key upkeep in the slot; true when the slot is empty.
template <typename... P, typename... A>
bool CallKeyUpkeep(const std::atomic<bool (*)(P...)> &slot, A &&...args)
{
    bool (*upkeep)(P...) = slot.load(std::memory_order_acquire);
    return upkeep == nullptr || upkeep(std::forward<A>(args)...);
}
