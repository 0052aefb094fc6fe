#include "exec/query_result.h"

#include <cstdint>
#include <cstring>

#include "core/instance.h"

// Only the fields the rest of the engine already touches; rows come later.
struct QUERYRESULT {
    int64_t current_row;
    void *items;
    uint8_t selected_into_table;
};

static QUERYRESULT g_null_result;
QUERYRESULT *NullResultObject = &g_null_result;

void ClearNullResultObject()
{
    std::memset(&g_null_result, 0, sizeof g_null_result);
}

int ReleaseQueryResult(VELQUOR_OBJECT *obj, QUERYRESULT *result)
{
    return 1;
}
