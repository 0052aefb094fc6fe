#include "statements/schema/drop_statements.h"

#include <cstdio>

#include "catalog/catalog_rows.h"
#include "catalog/column_types.h"
#include "catalog/index_catalog.h"
#include "catalog/systable_rows.h"
#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/system_table_code.h"
#include "security/admission.h"
#include "security/lock_table.h"
#include "security/rights.h"
#include "sql/lexer.h"
#include "statements/schema/create_table.h"
#include "statements/schema/schema_statement.h"
#include "store/open_table.h"
#include "store/storage_field.h"
#include "store/table_object.h"

namespace {

enum class Kind { Table, View, Index };

// The object a statement names: the name as typed, its path and whether it
// is a system table's name.
struct Target {
    char name[kNameSize];
    char path[kNameSize + 8];
    bool system = false;
    bool force = false;
};

void ReportDoneNamed(VELQUOR_OBJECT *obj, const char *format, const char *name)
{
    char cut[kNameSize + 8];
    CopyText(cut, sizeof cut, name);
    char text[1024];
    std::snprintf(text, sizeof text, format, cut);
    ReportSchemaDone(obj, text);
}

// The opening every handler shares: admission, the verb, the object word,
// DELETE TABLE's -force option and the name. The name's token is the current
// one afterwards.
bool ReadTarget(VELQUOR_OBJECT *obj, TOKENCODE verb_token, const char *verb, Kind kind, bool allow_force, Target *t)
{
    if (!CheckStatementAllowed(obj))
        return false;
    SetTokenInput(obj, obj->StatementText);
    GetStatementToken(obj);
    if (obj->locals.Token != verb_token && !IsPlainWord(obj, verb)) {
        ReportSchemaErrorNamed(obj, "Unexpected command: %s", obj->locals.TokenText);
        return false;
    }
    GetSqlToken(obj);
    if (kind == Kind::Table && obj->locals.Token != TABLE && !IsPlainWord(obj, "table")) {
        ReportSchemaError(obj, "Keyword 'TABLE' expected.");
        return false;
    }
    if (kind == Kind::View && obj->locals.Token != VIEW && !IsPlainWord(obj, "view")) {
        ReportSchemaError(obj, "Keyword 'VIEW' expected.");
        return false;
    }
    if (kind == Kind::Index && obj->locals.Token != INDEX && !IsPlainWord(obj, "index")) {
        ReportSchemaError(obj, "Keyword 'INDEX' expected.");
        return false;
    }
    GetPlainToken(obj);
    if (allow_force && obj->locals.Token == MINUS) {
        GetPlainToken(obj);
        if (!IsPlainWord(obj, "force")) {
            ReportSchemaError(obj, "Command line option error!!");
            return false;
        }
        t->force = true;
        GetPlainToken(obj);
    }
    if (obj->locals.Token != IDENTIFIER && obj->locals.Token != STRING) {
        ReportSchemaError(obj, kind == Kind::Table  ? "Table name expected."
                               : kind == Kind::View ? "View name expected."
                                                    : "Index name expected.");
        return false;
    }
    CopyText(t->name, sizeof t->name, obj->locals.TokenText);
    t->system = GetSystemTableCode(obj, t->name) != 0;
    if (t->system && kind != Kind::Index) {
        CopyText(t->path, sizeof t->path, t->name);
        return true;
    }
    // Any other name becomes a file name under table/ or index/.
    const char *dir = kind == Kind::Index ? "index" : "table";
    if (!IsSafeTableName(t->name) ||
        std::snprintf(t->path, sizeof t->path, "%s/%s", dir, t->name) >= static_cast<int>(sizeof t->path)) {
        ReportSchemaErrorNamed(obj, kind == Kind::Table  ? "Table name '%s' cannot name a file."
                                    : kind == Kind::View ? "View name '%s' cannot name a file."
                                                         : "Index name '%s' cannot name a file.",
                               t->name);
        return false;
    }
    return true;
}

bool RefuseSystemName(VELQUOR_OBJECT *obj, const Target &t, const char *shown)
{
    if (!t.system)
        return false;
    ReportSchemaErrorNamed(obj, "Name '%s' is used by the system. Select another name.", shown);
    return true;
}

bool IsDroppedLetter(char c) { return c == 'y' || c == 'Y'; }

// The systable row of a view: the VIEW statements act on views alone, so
// that a table is never half dropped (its index rows left live) or deleted
// without its file. 0 when the name has no row of type V.
int64_t GetViewEntry(VELQUOR_OBJECT *obj, const Target &t, SysTableEntry *entry)
{
    int64_t row = GetSysTableEntry(obj, t.path, entry);
    return row > 0 && (entry->tabletype[0] == 'V' || entry->tabletype[0] == 'v') ? row : 0;
}

// The systable row that decides who may remove an index: its table's. false
// when the index's table has none (an index of a system table, a table
// whose row has gone): then only administrators may.
bool IndexOwnerEntry(VELQUOR_OBJECT *obj, const Target &t, SysTableEntry *entry)
{
    char table[kNameSize + 8];
    return IndexCatalogTable(obj, t.path, table, sizeof table) && GetSysTableEntry(obj, table, entry) > 0;
}

// Another user's object is removed only by those MayRemoveObject admits, as
// well as only while the rights table leaves the operation.
bool MayRemove(VELQUOR_OBJECT *obj, const SysTableEntry *entry, bool revoked)
{
    return IsSuperUser(obj) || (!revoked && MayRemoveObject(obj, entry));
}

bool MayRemoveIndex(VELQUOR_OBJECT *obj, const Target &t, bool revoked)
{
    SysTableEntry entry{};
    return MayRemove(obj, IndexOwnerEntry(obj, t, &entry) ? &entry : nullptr, revoked);
}

}  // namespace

int MayReplaceDropped(VELQUOR_OBJECT *obj, const char *path, bool view)
{
    SysTableEntry entry{};
    bool known = GetSysTableEntry(obj, path, &entry) > 0;
    if (MayRemove(obj, known ? &entry : nullptr, false))
        return 1;
    ReportSchemaError(obj, view ? "Delete view permision denied" : "Table delete permision denied");
    return 0;
}

int DropTableStatement(VELQUOR_OBJECT *obj)
{
    Target t;
    if (obj == nullptr || !ReadTarget(obj, DROP, "drop", Kind::Table, false, &t) || !ExpectStatementEnd(obj) ||
        RefuseSystemName(obj, t, t.name))
        return 0;
    SysTableEntry entry{};
    if (GetSysTableEntry(obj, t.path, &entry) == 0) {
        ReportSchemaErrorNamed(obj, "Table '%s' has no entry in the database", t.name);
        return 0;
    }
    if (IsSysTableEntryDropped(&entry)) {
        ReportSchemaErrorNamed(obj, "Table '%s' has been dropped from the database", t.name);
        return 0;
    }
    if (!MayRemove(obj, &entry, !IsSuperUser(obj) && IsDropTableRevoked(obj, t.path))) {
        ReportSchemaError(obj, "Drop table permision denied");
        return 0;
    }
    // Other users' pending changes keep the table until their COMMIT or
    // ROLLBACK: dropped under them, it could be deleted before their
    // before-images go back.
    const char *refusal = nullptr;
    LockEntry *locks = AcquireAlterLock(obj, t.path, &refusal);
    if (locks == nullptr) {
        ReportSchemaError(obj, refusal);
        return 0;
    }
    bool dropped = MarkSysTableRowDropped(obj, t.path) != 0;
    if (dropped)
        MarkTableIndexesDropped(obj, t.path);
    ReleaseLockRows(obj, &locks);
    if (!dropped) {
        ReportSchemaError(obj, "Table could not be dropped.");
        return 0;
    }
    ReportSchemaDone(obj, "Table dropped.");
    return 1;
}

int RecoverTableStatement(VELQUOR_OBJECT *obj)
{
    Target t;
    // A system table is never dropped; recovering one would add it to systable.
    if (obj == nullptr || !ReadTarget(obj, RECOVER, "recover", Kind::Table, false, &t) || !ExpectStatementEnd(obj) ||
        RefuseSystemName(obj, t, t.name))
        return 0;
    if (!IsSuperUser(obj) && IsRecoverTableRevoked(obj, t.path)) {
        ReportSchemaError(obj, "Recover table permision denied");
        return 0;
    }
    TABLEOBJECT *table = OpenTable(obj, t.path);
    if (table == nullptr) {
        ReportSchemaErrorNamed(obj, "Table '%s' not found!!!", t.name);
        return 0;
    }
    CloseDf(table);
    SysTableEntry entry{};
    if (GetSysTableEntry(obj, t.path, &entry) == 0) {
        ReportSchemaError(obj, "Table was not used in this database before.");
        return 0;
    }
    if (!MayRemove(obj, &entry, false)) {
        ReportSchemaError(obj, "Recover table permision denied");
        return 0;
    }
    if (!AddSysTableRow(obj, t.path)) {
        ReportSchemaError(obj, "Table recover unsuccessful.");
        return 0;
    }
    ReportSchemaDone(obj, "Table recovered successfully.");
    return 1;
}

int DeleteTableStatement(VELQUOR_OBJECT *obj)
{
    Target t;
    if (obj == nullptr || !ReadTarget(obj, DELETE, "delete", Kind::Table, true, &t) || !ExpectStatementEnd(obj) ||
        RefuseSystemName(obj, t, t.name))
        return 0;
    TABLEOBJECT *table = OpenTable(obj, t.path);
    if (table == nullptr && !t.force) {
        ReportSchemaErrorNamed(
            obj, "Table '%s' not found or table may be corrupted. Please use  '-force' option to delete this table!!!",
            t.name);
        return 0;
    }
    auto refuse = [&](const char *format) {
        if (table != nullptr)
            CloseDf(table);
        if (format != nullptr)
            ReportSchemaErrorNamed(obj, format, t.name);
        return 0;
    };
    SysTableEntry entry{};
    bool known = GetSysTableEntry(obj, t.path, &entry) != 0;
    if (table == nullptr || !t.force) {
        if (!known)
            return refuse("Table '%s' has no entry in database!!!");
        if (!IsSysTableEntryDropped(&entry))
            return refuse("Table '%s' has not been droped yet.");
    }
    // A file the catalog does not know has no owner: only administrators
    // remove it.
    if (!MayRemove(obj, known ? &entry : nullptr, !IsSuperUser(obj) && IsDeleteTableRevoked(obj, t.path))) {
        refuse(nullptr);
        ReportSchemaError(obj, "Table delete permision denied");
        return 0;
    }
    // -force removes a live table too: not while other users' changes to it
    // are pending, whose ROLLBACK would find it gone.
    const char *refusal = nullptr;
    LockEntry *locks = AcquireAlterLock(obj, t.path, &refusal);
    if (locks == nullptr) {
        refuse(nullptr);
        ReportSchemaError(obj, refusal);
        return 0;
    }
    // With -force a table that was never in the catalog (or lost its rows)
    // is removed all the same: each step runs whatever the one before did.
    bool rows_gone = DeleteSysTableRow(obj, t.path) || t.force;
    rows_gone = rows_gone && (DeleteTableIndexRows(obj, t.path) || t.force);
    rows_gone = rows_gone && (DeleteTableLocks(obj, t.path) || t.force);
    // Removing the table's lock rows took the hold's row with them, unless a
    // step failed before.
    ReleaseLockRows(obj, &locks);
    if (!rows_gone)
        return refuse(nullptr);
    bool removed = true;
    // The storage file goes with the table: a later table of the name would
    // otherwise find the old one's stored values.
    char stg[kNameSize + 16];
    bool has_stg = table != nullptr && StorageFileName(table, stg, sizeof stg);
    if (table != nullptr)
        removed = CloseAndRemoveTable(table) == 0;
    if (has_stg && removed)
        CwdRemoveFile(stg);
    // A file that did not open (or did not go with its table) is removed by
    // its path; success is only reported once the file is really gone.
    if (!removed || t.force)
        CwdRemoveFile(t.path);
    if ((!removed && !t.force) || SystemTableFileExists(t.path)) {
        ReportSchemaError(obj, "Table delete unsuccessful");
        return 0;
    }
    ReportSchemaDone(obj, "Table delete successful");
    return 1;
}

int DropIndexStatement(VELQUOR_OBJECT *obj)
{
    Target t;
    if (obj == nullptr || !ReadTarget(obj, DROP, "drop", Kind::Index, false, &t))
        return 0;
    GetPlainToken(obj);
    if (obj->locals.Token == ON || IsPlainWord(obj, "on")) {
        // The table's name is read and not needed: the index names its table.
        GetPlainToken(obj);
        if (obj->locals.Token != IDENTIFIER && obj->locals.Token != STRING) {
            ReportSchemaError(obj, "Table name expected.");
            return 0;
        }
        GetPlainToken(obj);
    }
    if (!ExpectStatementEndHere(obj) || RefuseSystemName(obj, t, t.path))
        return 0;
    char dropped = 0;
    if (FindIndexCatalogRow(obj, t.path, &dropped) == 0) {
        ReportSchemaErrorNamed(obj, "Index '%s' has no entry in the database.", t.name);
        return 0;
    }
    if (IsDroppedLetter(dropped)) {
        ReportSchemaErrorNamed(obj, "Index '%s' has been already dropped.", t.name);
        return 0;
    }
    if (!MayRemoveIndex(obj, t, !IsSuperUser(obj) && IsDropIndexRevoked(obj, t.path))) {
        ReportSchemaError(obj, "Delete index permision denied");
        return 0;
    }
    if (MarkIndexRowDropped(obj, t.path) == 0) {
        ReportSchemaErrorNamed(obj, "Index '%s' could be dropped.", t.name);
        return 0;
    }
    ReportDoneNamed(obj, "Index '%s' has been dropped successfully.", t.name);
    return 1;
}

int RecoverIndexStatement(VELQUOR_OBJECT *obj)
{
    Target t;
    if (obj == nullptr || !ReadTarget(obj, RECOVER, "recover", Kind::Index, false, &t) || !ExpectStatementEnd(obj) ||
        RefuseSystemName(obj, t, t.name))
        return 0;
    char dropped = 0;
    int64_t row = FindIndexCatalogRow(obj, t.path, &dropped);
    if (row == 0) {
        ReportSchemaErrorNamed(obj, "Index '%s' has no entry in the database.", t.name);
        return 0;
    }
    if (!IsDroppedLetter(dropped)) {
        ReportSchemaErrorNamed(obj, "Index '%s' has not been  dropped.", t.name);
        return 0;
    }
    if (!MayRemoveIndex(obj, t, !IsSuperUser(obj) && IsDropIndexRevoked(obj, t.path))) {
        ReportSchemaError(obj, "Delete index permision denied");
        return 0;
    }
    if (!UndropIndexRow(obj, row)) {
        ReportSchemaErrorNamed(obj, "Index '%s' could not be recovered.", t.path);
        return 0;
    }
    ReportDoneNamed(obj, "Index '%s' has been recovered successfully.", t.path);
    return 1;
}

int DeleteIndexStatement(VELQUOR_OBJECT *obj)
{
    Target t;
    if (obj == nullptr || !ReadTarget(obj, DELETE, "delete", Kind::Index, false, &t) || !ExpectStatementEnd(obj) ||
        RefuseSystemName(obj, t, t.path))
        return 0;
    char dropped = 0;
    if (FindIndexCatalogRow(obj, t.path, &dropped) == 0) {
        ReportSchemaErrorNamed(obj, "Index '%s' has no entry in the database", t.path);
        return 0;
    }
    if (!IsDroppedLetter(dropped)) {
        ReportSchemaErrorNamed(obj, "Index '%s' is active. You must drop it before delete", t.path);
        return 0;
    }
    if (!MayRemoveIndex(obj, t, !IsSuperUser(obj) && IsDeleteIndexRevoked(obj, t.path))) {
        ReportSchemaError(obj, "Delete index permision denied");
        return 0;
    }
    // Neither step may fail unnoticed: a catalog row or anything left under
    // the name after "deleted successfully" would refuse the next CREATE INDEX
    // of that name ("already exists in the disk"). The file goes first, so a
    // file that stays keeps its dropped row and the statement can be repeated.
    CwdRemoveFile(t.path);
    if (QRV_FileExists(t.path) || !DeleteIndexCatalogRow(obj, t.path)) {
        ReportSchemaErrorNamed(obj, "Index '%s' could not be deleted.", t.path);
        return 0;
    }
    ReportDoneNamed(obj, "Index '%s' has been deleted successfully.", t.path);
    return 1;
}

int DropViewStatement(VELQUOR_OBJECT *obj)
{
    Target t;
    if (obj == nullptr || !ReadTarget(obj, DROP, "drop", Kind::View, false, &t) || RefuseSystemName(obj, t, t.name))
        return 0;
    SysTableEntry entry{};
    if (GetViewEntry(obj, t, &entry) == 0) {
        ReportSchemaErrorNamed(obj, "View '%s' has no entry in the database", t.name);
        return 0;
    }
    if (IsSysTableEntryDropped(&entry)) {
        ReportSchemaErrorNamed(obj, "View '%s' has been dropped from the database", t.name);
        return 0;
    }
    if (!ExpectStatementEnd(obj))
        return 0;
    if (!MayRemove(obj, &entry, !IsSuperUser(obj) && IsDropViewRevoked(obj, t.path))) {
        ReportSchemaError(obj, "Drop view permision denied");
        return 0;
    }
    if (MarkSysTableRowDropped(obj, t.path) == 0) {
        ReportSchemaError(obj, "View could not be dropped.");
        return 0;
    }
    ReportSchemaDone(obj, "View dropped.");
    return 1;
}

int RecoverViewStatement(VELQUOR_OBJECT *obj)
{
    Target t;
    if (obj == nullptr || !ReadTarget(obj, RECOVER, "recover", Kind::View, false, &t) || !ExpectStatementEnd(obj) ||
        RefuseSystemName(obj, t, t.name))
        return 0;
    if (!IsSuperUser(obj) && IsRecoverViewRevoked(obj, t.path)) {
        ReportSchemaError(obj, "Recover view permision denied");
        return 0;
    }
    SysTableEntry entry{};
    if (GetViewEntry(obj, t, &entry) == 0) {
        ReportSchemaError(obj, "View does not exist.");
        return 0;
    }
    if (!MayRemove(obj, &entry, false)) {
        ReportSchemaError(obj, "Recover view permision denied");
        return 0;
    }
    if (!AddSysTableRow(obj, t.path)) {
        ReportSchemaError(obj, "View could not be recovered.");
        return 0;
    }
    return 1;
}

int DeleteViewStatement(VELQUOR_OBJECT *obj)
{
    Target t;
    if (obj == nullptr || !ReadTarget(obj, DELETE, "delete", Kind::View, false, &t) || !ExpectStatementEnd(obj) ||
        RefuseSystemName(obj, t, t.name))
        return 0;
    if (!IsSuperUser(obj) && IsDeleteViewRevoked(obj, t.path)) {
        ReportSchemaError(obj, "Delete view permision denied");
        return 0;
    }
    TABLEOBJECT *view = OpenTable(obj, t.path);
    if (view == nullptr) {
        ReportSchemaErrorNamed(obj, "View '%s' not found!!!", t.path);
        return 0;
    }
    CloseDf(view);
    SysTableEntry entry{};
    if (GetViewEntry(obj, t, &entry) == 0) {
        ReportSchemaErrorNamed(obj, "View '%s' has no entry in database!!!", t.path);
        return 0;
    }
    if (!IsSysTableEntryDropped(&entry)) {
        ReportSchemaErrorNamed(obj, "View '%s' has not been droped yet.", t.path);
        return 0;
    }
    if (!MayRemove(obj, &entry, false)) {
        ReportSchemaError(obj, "Delete view permision denied");
        return 0;
    }
    if (!DeleteSysTableRow(obj, t.path) || !DeleteTableIndexRows(obj, t.path) || !DeleteTableLocks(obj, t.path))
        return 0;
    // The view file goes too: left behind, it would hold the name against
    // every later table or view of it.
    CwdRemoveFile(t.path);
    if (SystemTableFileExists(t.path)) {
        ReportSchemaError(obj, "View delete unsuccessful");
        return 0;
    }
    ReportSchemaDone(obj, "View delete successful");
    return 1;
}
