// The FROM list of a query: one entry per table of the FROM clause, in clause
// order, each with its open table, its name, its alias and, for a table of
// another server, its host. The expression evaluators find a column's table
// here and read the table's current record; the scans move the tables from
// record to record. The list belongs to its query: the query layer releases
// the view and virtual-table queries and the lock list of each entry, then
// the entry with FreeFromTableEntry.
#pragma once
#include <cstdint>
#include <type_traits>

struct VELQUOR_OBJECT;
struct TABLEOBJECT;
struct INDEXOBJECT;
struct QUERYRESULT;
struct LockEntry;
struct recordinfo;
struct POSTFIXLINK;

constexpr int kFromNameSize = 256;
constexpr int kFromHostSize = 512;

// viewMark values.
constexpr uint8_t kFromPlainTable = 0;
constexpr uint8_t kFromView = 1;          // the table file's header marks a view
constexpr uint8_t kFromVirtualTable = 2;  // made from a sub-select of the FROM clause

struct FROMLISTENTRY {
    char alias[kFromNameSize];      // written by the caller after AddFromTable
    char tableName[kFromNameSize];  // the name or path given to AddFromTable
    TABLEOBJECT *table;             // the open table (a remote one's local copy)
    char host[kFromHostSize];       // the server of a remote table; empty when local
    uint8_t remote;                 // 1 for FROM name@host
    INDEXOBJECT *scanIndex;         // the index of an index-assisted scan
    uint8_t viewMark;
    QUERYRESULT *viewQuery;         // the query of a view (owned)
    QUERYRESULT *virtualQuery;      // the sub-select of a virtual table (owned)
    LockEntry *locks;               // other users' read and table locks on the table
    FROMLISTENTRY *next;
    FROMLISTENTRY *prev;
    VELQUOR_OBJECT *owner;
};
static_assert(std::is_trivially_destructible_v<FROMLISTENTRY>, "lives in the engine heap");

// The header byte that marks a table file as a view (by table format), and
// whether an open table's header marks it so.
int ViewByteOffset(const TABLEOBJECT *table);
bool IsViewTable(const TABLEOBJECT *table);

// A zeroed entry from obj's heap, or NULL.
FROMLISTENTRY *NewFromTableEntry(VELQUOR_OBJECT *obj);

// Opens the table (locally, or from the host through the query layer) and
// appends an entry for it at the end of the list at *list. NULL after a
// report: a table named twice (by name or alias), a table that does not open,
// no memory.
FROMLISTENTRY *AddFromTable(VELQUOR_OBJECT *obj, FROMLISTENTRY **list, const char *tableName, const char *host,
                            int remote);

// True, after reporting "Duplicate table alias '%s'.", when an entry of the
// list already has the alias (case ignored).
bool IsDuplicateAlias(VELQUOR_OBJECT *obj, FROMLISTENTRY *list, const char *alias);

// The table of the first entry whose remote flag and host (case ignored)
// match and whose table name (file-name part) or alias is name (case
// ignored). Failing that, a name without host finds a table of another
// server by its alias, or by its table name when no other remote entry has
// that name. NULL when none. obj is not used.
TABLEOBJECT *FindFromTable(VELQUOR_OBJECT *obj, const char *name, const char *host, int remote,
                           FROMLISTENTRY *list);

// The same, but an entry given an alias answers to its alias alone, as it is
// known in its own query: in a sub-select over "o o2", the qualifier o does
// not name o2 and so may name the o of an enclosing query.
TABLEOBJECT *FindFromTableAsKnown(const char *name, const char *host, int remote, FROMLISTENTRY *list);

// The field named so in the current records of the list's tables: *count
// tells in how many tables it was found (above 1: ambiguous), the result is
// the match of the last of them; NULL when none.
recordinfo *FindFieldInFromTables(const char *name, FROMLISTENTRY *list, int *count);

// The field of a column node of a function argument or a MATCH operand: a
// plain name (IDENTIFIER) looked up with FindFieldInFromTables, a qualified
// one (IDENTIFIER_DOT_IDENTIFIER, STRING_DOT_IDENTIFIER) with FindFromTable
// and findfield. In check mode (mode 1), or when the node was never bound,
// the name is looked up and field, table and resolvedAs are remembered in the
// node; in evaluate mode (0) the remembered field is used. NULL after
// "Ambiguous Field '%s'.", "Field '%s' not found" or "Can't find table '%s'
// in from table list", or for a node of another kind (no report). Given the
// query whose item holds the node, a qualified name is looked up in its scope
// (FindTableInQueryScope): a sub-select's item may read an enclosing record.
recordinfo *BoundColumnField(VELQUOR_OBJECT *obj, POSTFIXLINK *node, FROMLISTENTRY *from, int mode,
                             QUERYRESULT *query = nullptr);

// The record node a rowid operand reads its record number from: for RECNO
// the first field of the only FROM table's current record ("Ambiguous Field
// 'rowid'." with more than one table), for t.rowid and 't'.rowid that of the
// table named (FindFromTable; "Can't find table '%s' in from table list").
// Looked up in check mode (1) or when never bound, and remembered in the
// node (field, table). NULL after the report ("Field 'rowid' not found" for a
// table without fields). Given the query, t.rowid is looked up in its scope
// as BoundColumnField does.
recordinfo *BoundRowIdField(VELQUOR_OBJECT *obj, POSTFIXLINK *node, FROMLISTENTRY *from, int mode,
                            QUERYRESULT *query = nullptr);

// Number of entries of the list.
int32_t CountFromEntries(const FROMLISTENTRY *list);

// Closes the entry's table and releases the entry. Its view and virtual-table
// queries and its lock list must have been released by their owners before.
void FreeFromTableEntry(FROMLISTENTRY *entry);
