/*
 * Keeps a query's FROM list as a doubly linked chain of entries and resolves names in expressions
 * against it. AddFromTable opens a table and appends its entry; the caller then sets the alias.
 * The find functions turn a qualifier or bare field name into an open table or a field of its
 * current record. The two Bound functions build on them and store the answer in the expression
 * node, so later evaluations can skip the search. FreeFromTableEntry ends an entry's life by
 * closing its table and returning its memory to the heap it came from.
 */
#include "sql/from_list.h"

#include "core/object_heap.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "sql/postfix_link.h"
#include "sql/query_hooks.h"
#include "sql/tokens.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/table_object.h"

namespace {

// Header byte that marks a table file as a view, by table format.
constexpr int kPlainViewByte = 37;
constexpr int kExtendedViewByte = 140;

// Null counts as the empty string, so a null host equals the empty host of a local table. It also
// means an empty name equals the alias of an entry that has none.
bool SameName(const char *a, const char *b)
{
    return QRV_StrICmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

}  // namespace

int ViewByteOffset(const TABLEOBJECT *table)
{
    return table->IsExtended() ? kExtendedViewByte : kPlainViewByte;
}

bool IsViewTable(const TABLEOBJECT *table)
{
    if (table == nullptr)
        return false;
    int at = ViewByteOffset(table);
    // The size test must come before the read, because a header may be too short to hold the mark.
    // With the plain offset 37, a header of 37 bytes ends at index 36, so the table counts as no
    // view.
    return at < table->HeaderSize() && table->header[at] == 1;
}

FROMLISTENTRY *NewFromTableEntry(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr)
        return nullptr;
    auto *entry = static_cast<FROMLISTENTRY *>(QRV_ObjectMalloc(obj, 1, sizeof(FROMLISTENTRY)));
    // FreeFromTableEntry returns the memory through this owner, so it has to be set before the
    // entry is handed out.
    if (entry != nullptr)
        entry->owner = obj;
    return entry;
}

FROMLISTENTRY *AddFromTable(VELQUOR_OBJECT *obj, FROMLISTENTRY **list, const char *tableName, const char *host,
                            int remote)
{
    if (obj == nullptr || list == nullptr || tableName == nullptr)
        return nullptr;
    if (host == nullptr)
        host = "";

    // The duplicate check walks the whole list anyway, so it also remembers the tail; null here
    // means the list is empty.
    FROMLISTENTRY *last = nullptr;
    for (FROMLISTENTRY *e = *list; e != nullptr; e = e->next) {
        last = e;
        // Entries of different hosts may share a name. On one host, a new table name clashes with
        // an earlier table name or alias: after "a b", adding table "b" is refused.
        if (!SameName(e->host, host))
            continue;
        if (SameName(e->tableName, tableName) || SameName(e->alias, tableName)) {
            ReportFormatted(obj, kTitleSql, kMsgError, "Duplicate table '%s'.", tableName);
            return nullptr;
        }
    }

    TABLEOBJECT *table = nullptr;
    if (!remote) {
        table = OpenTable(obj, tableName);
        if (table == nullptr) {
            char fault[512];
            // A specific reason for the failed open is preferred; the general "not found" text is
            // used when there is none.
            if (TableOpenFaultText(ExtractFileName(tableName), fault, sizeof fault))
                ReportMessage(obj, nullptr, fault, kTitleSql, kMsgError);
            else
                ReportFormatted(obj, kTitleSql, kMsgError, "Table '%s' not found", ExtractFileName(tableName));
            return nullptr;
        }
    } else {
        const QueryHooks &hooks = CurrentQueryHooks();
        // Without a hook the report is made here and table stays null, which the test below turns
        // into the failure return.
        if (hooks.OpenRemoteTable != nullptr)
            table = hooks.OpenRemoteTable(obj, tableName, host);
        else
            ReportFormatted(obj, kTitleSql, kMsgError, "Cannot open distributed table '%s' from host '%s'.",
                            tableName, host);
        if (table == nullptr)
            return nullptr;
    }

    FROMLISTENTRY *entry = NewFromTableEntry(obj);
    if (entry == nullptr) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Table '%s' could not opened.\nLack of memory.", tableName);
        return nullptr;
    }
    entry->table = table;
    entry->viewMark = IsViewTable(table) ? kFromView : kFromPlainTable;
    CopyText(entry->tableName, sizeof entry->tableName, tableName);
    CopyText(entry->host, sizeof entry->host, host);
    entry->remote = remote ? 1 : 0;
    // Linking comes after the last failure exit, so a null return leaves the caller's list
    // unchanged.
    entry->prev = last;
    if (last != nullptr)
        last->next = entry;
    else
        *list = entry;
    return entry;
}

// Compares against aliases, not table names. The alias passed should not be empty, since it would
// match an entry without one. A null obj makes the check silent.
bool IsDuplicateAlias(VELQUOR_OBJECT *obj, FROMLISTENTRY *list, const char *alias)
{
    if (alias == nullptr)
        return false;
    for (FROMLISTENTRY *e = list; e != nullptr; e = e->next) {
        if (SameName(e->alias, alias)) {
            if (obj != nullptr)
                ReportFormatted(obj, kTitleSql, kMsgError, "Duplicate table alias '%s'.", alias);
            return true;
        }
    }
    return false;
}

namespace {

// Whether a qualifier names the entry: by its alias, or by its table name
// (the file-name part) unless asKnown and the entry has an alias, under which
// alone SQL knows it in its own scope.
bool NamesEntry(const FROMLISTENTRY *e, const char *name, bool asKnown)
{
    if (SameName(e->alias, name))
        return true;
    // For "orders o", the name "o" has matched above; "orders" is refused here when asKnown is set
    // and accepted below when it is not.
    if (asKnown && e->alias[0] != '\0')
        return false;
    return SameName(ExtractFileName(e->tableName), name);
}

// Searches in two passes. The first wants the remote flag and host to agree and takes the first
// match in list order; the second runs just for a local name without a host and looks at remote
// entries alone.
TABLEOBJECT *FindNamedTable(const char *name, const char *host, int remote, FROMLISTENTRY *list, bool asKnown)
{
    if (name == nullptr)
        return nullptr;
    for (FROMLISTENTRY *e = list; e != nullptr; e = e->next) {
        // Both flags are reduced to true or false first, so different nonzero values still agree.
        if ((e->remote != 0) != (remote != 0) || !SameName(e->host, host))
            continue;
        if (NamesEntry(e, name, asKnown))
            return e->table;
    }
    // A column names a table of another server as a local one is named,
    // without its host: by the alias, which is one in the whole list, or by
    // the table name when one remote table alone has it.
    if (remote != 0 || (host != nullptr && host[0] != '\0'))
        return nullptr;
    TABLEOBJECT *by_name = nullptr;
    int named = 0;
    for (FROMLISTENTRY *e = list; e != nullptr; e = e->next) {
        if (e->remote == 0)
            continue;
        // An alias wins at once, even when table-name matches were already counted on earlier
        // entries.
        if (SameName(e->alias, name))
            return e->table;
        if (NamesEntry(e, name, asKnown)) {
            by_name = e->table;
            ++named;
        }
    }
    // With orders from two hosts and no alias match, named reaches 2 and the name stays unresolved
    // instead of picking one host.
    return named == 1 ? by_name : nullptr;
}

}  // namespace

TABLEOBJECT *FindFromTable(VELQUOR_OBJECT *, const char *name, const char *host, int remote, FROMLISTENTRY *list)
{
    return FindNamedTable(name, host, remote, list, false);
}

TABLEOBJECT *FindFromTableAsKnown(const char *name, const char *host, int remote, FROMLISTENTRY *list)
{
    return FindNamedTable(name, host, remote, list, true);
}

// Does not stop at the first match, because the caller needs the full count to tell an ambiguous
// name from a good one.
recordinfo *FindFieldInFromTables(const char *name, FROMLISTENTRY *list, int *count)
{
    int found = 0;
    recordinfo *match = nullptr;
    for (FROMLISTENTRY *e = list; e != nullptr; e = e->next) {
        if (e->table == nullptr)
            continue;
        recordinfo *field = findfield(e->table->records, name);
        if (field != nullptr) {
            ++found;
            match = field;
        }
    }
    if (count != nullptr)
        *count = found;
    return match;
}

recordinfo *BoundColumnField(VELQUOR_OBJECT *obj, POSTFIXLINK *node, FROMLISTENTRY *from, int mode,
                             QUERYRESULT *query)
{
    if (node == nullptr)
        return nullptr;
    // Evaluation row after row takes this shortcut, so the remembered node must stay valid while
    // the table moves between records. Check mode skips it and binds afresh.
    if (mode == 0 && node->resolvedAs == kLinkBoundField && node->field != nullptr)
        return node->field;
    recordinfo *field = nullptr;
    TABLEOBJECT *table = nullptr;
    if (node->kind == IDENTIFIER) {
        int count = 0;
        field = FindFieldInFromTables(node->fieldName, from, &count);
        // The field returned for several matches is just the last one, so the count is tested
        // before it is used.
        if (count > 1) {
            ReportFormatted(obj, kTitleSql, kMsgError, "Ambiguous Field '%s'.", node->fieldName);
            return nullptr;
        }
        // A bare name yields a field but no table, so the table is taken from the field itself.
        if (field != nullptr)
            table = field->table;
    } else if (node->kind == IDENTIFIER_DOT_IDENTIFIER || node->kind == STRING_DOT_IDENTIFIER) {
        table = query != nullptr ? FindTableInQueryScope(query, node->qualifier, node->host, node->remote, from, node)
                                 : FindFromTable(obj, node->qualifier, node->host, node->remote, from);
        if (table == nullptr) {
            ReportFormatted(obj, kTitleSql, kMsgError, "Can't find table '%s' in from table list", node->qualifier);
            return nullptr;
        }
        field = findfield(table->records, node->fieldName);
    } else {
        return nullptr;
    }
    if (field == nullptr) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Field '%s' not found", node->fieldName);
        return nullptr;
    }
    // The binding is stored once table and field are both known. resolvedAs is what lets the
    // shortcut at the top trust the field pointer.
    node->field = field;
    node->table = table;
    node->resolvedAs = kLinkBoundField;
    return field;
}

// The result is the table's first record node, whatever column that is; it stands for the record,
// not for a column value. Unlike BoundColumnField, the shortcut tests the field alone and
// resolvedAs is left untouched.
recordinfo *BoundRowIdField(VELQUOR_OBJECT *obj, POSTFIXLINK *node, FROMLISTENTRY *from, int mode, QUERYRESULT *query)
{
    if (node == nullptr)
        return nullptr;
    if (mode == 0 && node->field != nullptr)
        return node->field;
    TABLEOBJECT *table;
    if (node->kind == RECNO) {
        // A bare rowid has no qualifier to choose a table by, so two entries are already
        // ambiguous. An empty list passes this test, leaves table null and ends in the "not found"
        // report below.
        if (CountFromEntries(from) > 1) {
            ReportFormatted(obj, kTitleSql, kMsgError, "Ambiguous Field '%s'.", "rowid");
            return nullptr;
        }
        table = from != nullptr ? from->table : nullptr;
    } else {
        table = query != nullptr ? FindTableInQueryScope(query, node->qualifier, node->host, node->remote, from, node)
                                 : FindFromTable(obj, node->qualifier, node->host, node->remote, from);
        if (table == nullptr) {
            ReportFormatted(obj, kTitleSql, kMsgError, "Can't find table '%s' in from table list", node->qualifier);
            return nullptr;
        }
    }
    if (table == nullptr || table->records == nullptr) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Field '%s' not found", "rowid");
        return nullptr;
    }
    node->table = table;
    node->field = table->records;
    return node->field;
}

int32_t CountFromEntries(const FROMLISTENTRY *list)
{
    int32_t n = 0;
    for (; list != nullptr; list = list->next)
        ++n;
    return n;
}

// Does not unlink the entry: neighbours keep pointing at it, so a caller walking the list must
// read next before this call.
void FreeFromTableEntry(FROMLISTENTRY *entry)
{
    if (entry == nullptr)
        return;
    // A table of another server is a copy fetched for this query: it goes
    // with the query.
    if (entry->table != nullptr && entry->remote)
        CloseAndRemoveTable(entry->table);
    else if (entry->table != nullptr)
        CloseDf(entry->table);
    // Comes last because the table, the remote flag and the owner are all read from the entry
    // itself.
    QRV_ObjectFree(entry->owner, entry);
}
