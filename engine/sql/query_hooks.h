// What the expression layer needs of the query layer above it: the sub-select
// of a condition (made, run, read and released by the query object code), the
// tables of the enclosing queries of a correlated sub-select, and the tables
// of other servers. The query layer installs its functions when the program
// starts; a hook that is not installed makes the operation fail with a
// message, so a condition never reads a query it cannot reach.
#pragma once
#include <cstdint>

struct VELQUOR_OBJECT;
struct QUERYRESULT;
struct POSTFIXLINK;
struct TABLEOBJECT;
struct FROMLISTENTRY;

struct QueryHooks {
    // A new, unchained sub-select query owned by obj whose OwnerNode is node,
    // marked as a sub-query to be prepared only; NULL when none can be had.
    QUERYRESULT *(*NewSubQuery)(VELQUOR_OBJECT *obj, POSTFIXLINK *node);
    // Releases a query with everything it owns; *query becomes NULL.
    void (*FreeQuery)(VELQUOR_OBJECT *obj, QUERYRESULT **query);
    // Runs the sub-select (mode 1 prepares it only) for the outer query;
    // true with its row count in *rows, false after a report.
    bool (*RunSubQuery)(VELQUOR_OBJECT *obj, QUERYRESULT *outer, QUERYRESULT **sub, int mode, int64_t *rows);
    // The rows and the select items of a query.
    int64_t (*RowCount)(QUERYRESULT *query);
    int64_t (*ItemCount)(QUERYRESULT *query);
    // A number that changes each time the query's rows are scanned afresh.
    uint64_t (*ScanRound)(QUERYRESULT *query);
    // Loads row n (from 1) into the query's output items; false when none.
    bool (*LoadRow)(QUERYRESULT *query, int64_t n);
    // Type letter and value text of output item n (from 1) of the loaded row
    // (before any row: of the output item list as it stands).
    char (*ItemType)(QUERYRESULT *query, int64_t n);
    const char *(*ItemText)(QUERYRESULT *query, int64_t n);
    // The table of a column reference found in the enclosing queries of the
    // sub-select whose link holds node, the nearest first; with asKnown a
    // table given an alias answers to its alias alone (FindFromTableAsKnown).
    // NULL when there is none.
    TABLEOBJECT *(*FindInEnclosingQueries)(QUERYRESULT *query, const char *name, const char *host, int remote,
                                           FROMLISTENTRY *from, POSTFIXLINK *node, bool asKnown);
    // Looks the host up and fetches the table's rows from that server into a
    // local result table; NULL after a report.
    TABLEOBJECT *(*OpenRemoteTable)(VELQUOR_OBJECT *obj, const char *name, const char *host);
    // What the select-item compiler reads and marks on its query: the
    // statement the item belongs to (UPDATE refuses column functions and star
    // forms in its values; 0 when unknown), and the sign that the select list
    // holds a column function (the query's AggregateOnly).
    int64_t (*DmlToken)(QUERYRESULT *query);
    void (*MarkAggregateQuery)(QUERYRESULT *query);
    // Parses (and, for a top-level query, runs) the rest of a SELECT into
    // *query: the SELECT parser lives with the query layer. 1, or 0 after a
    // report.
    int (*SelectBody)(VELQUOR_OBJECT *obj, QUERYRESULT **query);
};

// Installs the hooks (copied); returns the ones in force before, so a test
// can put them back.
QueryHooks InstallQueryHooks(const QueryHooks &hooks);
const QueryHooks &CurrentQueryHooks();

// The rest of a sub-select's text into *query (the lexer on its first item),
// through the SELECT parser. 1, or 0 after a report.
int ParseSubSelect(VELQUOR_OBJECT *obj, QUERYRESULT **query);

// The sub-select of a condition: runs it in the given mode (1 check, 0
// evaluate). True with its row count in *rows; false after a report.
bool RunSubQuery(VELQUOR_OBJECT *obj, QUERYRESULT *query, QUERYRESULT **sub, int mode, int64_t *rows);

// The table of a qualified column reference, by host and remote flag: the
// given FROM list, then the FROM lists of the queries that enclose the
// sub-select whose link holds node, the nearest first, each searched for a
// table known by that name (its alias when it has one, else its name); when
// none is, the same lists again for a table of that name or alias. NULL when
// none.
TABLEOBJECT *FindTableInQueryScope(QUERYRESULT *query, const char *name, const char *host, int remote,
                                   FROMLISTENTRY *from, POSTFIXLINK *node);
