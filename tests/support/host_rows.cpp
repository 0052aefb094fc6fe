#include "host_rows.h"

#include <atomic>

#include "core/statement.h"

namespace {
std::atomic<int> g_host_rows{0};
}  // namespace

int CountHostRow(VELQUOR_OBJECT *)
{
    ++g_host_rows;
    return 1;
}

int SelectsWhoseRowTheHostMissed(VELQUOR_OBJECT *obj, const char *select, int times)
{
    int missed = 0;
    for (int i = 0; i < times; ++i) {
        const int before = g_host_rows;
        if (ExecStatement(obj, select) == 0)
            return -1;
        if (g_host_rows - before != 1)
            ++missed;
    }
    return missed;
}
