// Calls from the record store up into the layers above it (index, sql and
// the statement handlers), which the store may not include. The slots are
// filled once per process by InstallEngineHooks (exec/engine_hooks.h) before
// the first instance exists; a call through an empty slot does nothing and
// answers zero (CallHook, core/hooks.h). Key upkeep of open indexes is the
// exception: the record writers call index/key_upkeep.h directly.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/hooks.h"

struct LISTINFO;
struct TABLEOBJECT;
struct VELQUOR_OBJECT;

struct StoreHooks {
    // index: closes every open index of the table.
    std::atomic<bool (*)(TABLEOBJECT *table)> close_all_indexes{nullptr};
    // index: runs a LIST command on the table; its result list or NULL.
    std::atomic<LISTINFO *(*)(TABLEOBJECT *table, const char *text)> list_command{nullptr};
    // index: the entries of the table's result list.
    std::atomic<int64_t (*)(TABLEOBJECT *table)> list_record_count{nullptr};
    // index: the table's result list stops sharing the table's record list.
    std::atomic<void (*)(TABLEOBJECT *table)> detach_list_rows{nullptr};
    // index: releases the table's result list.
    std::atomic<void (*)(TABLEOBJECT *table)> free_table_list_info{nullptr};
    // sql: empties the session's system-variable table.
    std::atomic<void (*)(VELQUOR_OBJECT *obj)> free_sysvar_table{nullptr};
    // catalog: CREATE TABLE on the statement text of the object.
    std::atomic<int (*)(VELQUOR_OBJECT *obj)> create_table_statement{nullptr};
};

extern StoreHooks g_store_hooks;
