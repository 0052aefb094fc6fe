#include "sql/query_hooks.h"

#include <initializer_list>

#include "core/reporter.h"
#include "sql/from_list.h"

namespace {

// Constant-initialised, so installing from another file's start-up code
// cannot run before it.
QueryHooks g_hooks{};

}  // namespace

QueryHooks InstallQueryHooks(const QueryHooks &hooks)
{
    QueryHooks previous = g_hooks;
    g_hooks = hooks;
    return previous;
}

const QueryHooks &CurrentQueryHooks()
{
    return g_hooks;
}

int ParseSubSelect(VELQUOR_OBJECT *obj, QUERYRESULT **query)
{
    if (g_hooks.SelectBody == nullptr) {
        ReportMessage(obj, nullptr, "SELECT: statement not available", kTitleSql, kMsgError);
        return 0;
    }
    return g_hooks.SelectBody(obj, query);
}

bool RunSubQuery(VELQUOR_OBJECT *obj, QUERYRESULT *query, QUERYRESULT **sub, int mode, int64_t *rows)
{
    if (rows != nullptr)
        *rows = 0;
    if (sub == nullptr || *sub == nullptr)
        return false;
    if (g_hooks.RunSubQuery == nullptr) {
        ReportMessage(obj, nullptr, "SELECT: statement not available", kTitleSql, kMsgError);
        return false;
    }
    int64_t n = 0;
    if (!g_hooks.RunSubQuery(obj, query, sub, mode, &n))
        return false;
    if (rows != nullptr)
        *rows = n;
    return true;
}

TABLEOBJECT *FindTableInQueryScope(QUERYRESULT *query, const char *name, const char *host, int remote,
                                   FROMLISTENTRY *from, POSTFIXLINK *node)
{
    // The innermost query that knows a table by that qualifier wins; a table
    // given an alias is known by the alias alone, so "o" in a sub-select over
    // "o o2" is the enclosing query's o. Only when no query knows the name so
    // does a table's own name still find it under its alias, nearest first,
    // as a single query has always allowed ("select o.num from o x").
    for (bool asKnown : {true, false}) {
        TABLEOBJECT *table = asKnown ? FindFromTableAsKnown(name, host, remote, from)
                                     : FindFromTable(nullptr, name, host, remote, from);
        if (table == nullptr && g_hooks.FindInEnclosingQueries != nullptr)
            table = g_hooks.FindInEnclosingQueries(query, name, host, remote, from, node, asKnown);
        if (table != nullptr)
            return table;
    }
    return nullptr;
}
