#include "exec/engine_hooks.h"

#include <mutex>

#include "core/hooks.h"
#include "exec/query_result.h"
#include "exec/router.h"
#include "store/open_table.h"

void InstallEngineHooks()
{
    static std::once_flag once;
    std::call_once(once, [] {
        g_core_hooks.execute.store(Execute);
        int (*release_result)(VELQUOR_OBJECT *, QUERYRESULT *) = ReleaseQueryResult;
        g_core_hooks.release_query_result.store(release_result);
        g_core_hooks.free_all_query_objects.store(FreeAllQueryObjects);
        g_core_hooks.clear_empty_result.store(ClearNullResultObject);
        g_core_hooks.close_object_tables.store(CloseObjectTables);
    });
}
