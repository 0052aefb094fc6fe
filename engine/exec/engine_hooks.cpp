#include "exec/engine_hooks.h"

#include <cstring>
#include <mutex>

#include "core/hooks.h"
#include "exec/field_rules.h"
#include "exec/query_parts.h"
#include "exec/query_result.h"
#include "exec/run_statement.h"
#include "exec/sql_script.h"
#include "exec/transactions.h"
#include "index/index_object.h"
#include "index/kept_index_object.h"
#include "index/key_upkeep.h"
#include "index/list_command.h"
#include "index/list_info.h"
#include "index/page_cache.h"
#include "sql/sysvar.h"
#include "store/open_table.h"
#include "security/lock_table.h"
#include "security/security_hooks.h"
#include "store/store_hooks.h"

namespace {

// What the process keeps open between statements, tables, index trees and
// journal and lock-table lock files alike: a deleted instance's files must not outlive it, nor keep its home's
// lock words watched.
void ForgetKeptFiles()
{
    ForgetKeptDataFiles();
    ForgetKeptIndexFiles();
    ForgetKeptLockFiles();
    ForgetKeptSectionFiles();
}

// Journals are kept for the tables of the database's table directory alone;
// a result or system table that shares a user table's name has none.
bool TableHasPendingChanges(TABLEOBJECT *table)
{
    if (table == nullptr || table->owner == nullptr)
        return false;
    const char *name = table->file_name;
    const bool user_table = std::strncmp(name, "table/", 6) == 0 || std::strstr(name, "/table/") != nullptr;
    return user_table && HasPendingJournal(table->owner, name);
}

} // namespace

// Each slot takes the function of the layer that owns it; exec sits above
// all of them and is where an instance is made.
void InstallEngineHooks()
{
    static std::once_flag once;
    std::call_once(once, [] {
        int (*release_result)(VELQUOR_OBJECT *, QUERYRESULT *) = ReleaseQueryResult;
        g_core_hooks.release_query_result.store(release_result);
        g_core_hooks.free_all_query_objects.store(FreeAllQueryObjects);
        g_core_hooks.clear_empty_result.store(ClearNullResultObject);
        g_core_hooks.close_object_tables.store(CloseObjectTablesAndKeptJournals);
        g_core_hooks.end_instance_sessions.store(EndInstanceSessions);
        g_core_hooks.release_kept_files.store(ForgetKeptFiles);
        g_core_hooks.release_kept_indexes.store(ReleaseKeptIndexObjects);
        g_core_hooks.release_object_kept_tables.store(ForgetKeptTables);

        g_store_hooks.close_all_indexes.store(CloseAllIndexes);
        g_store_hooks.keep_indexes_not_older.store(KeepTableIndexesNotOlder);
        g_store_hooks.add_appended_key.store(AddAppendedKeyToIndexes);
        g_store_hooks.add_key.store(AddKeyToIndexes);
        g_store_hooks.delete_key.store(DeleteKeyFromIndexes);
        g_store_hooks.update_key.store(UpdateKeyInIndexes);
        g_store_hooks.change_key_state.store(ChangeKeyState);
        g_store_hooks.rebuild_indexes.store(RebuildIndexes);
        g_store_hooks.has_pending_changes.store(TableHasPendingChanges);
        g_store_hooks.hold_indexes_for_batch.store(HoldIndexesForBatch);
        g_store_hooks.release_indexes_after_batch.store(ReleaseIndexesAfterBatch);
        g_store_hooks.list_command.store(ListCommand);
        g_store_hooks.list_record_count.store(GetListRecordCount);
        g_store_hooks.detach_list_rows.store(DetachListRows);
        g_store_hooks.free_table_list_info.store(FreeTableListInfo);
        g_store_hooks.free_sysvar_table.store(FreeSysVarTable);

        g_security_hooks.commit_transactions.store(CommitTransactions);
        g_security_hooks.has_pending_journal.store(HasPendingJournal);

        InstallConditionQueryHooks();
        SetCommandScriptRunner(RunCommandScriptFile);
    });
}
