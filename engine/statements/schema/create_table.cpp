#include "statements/schema/create_table.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/catalog_rows.h"
#include "catalog/column_types.h"
#include "catalog/index_catalog.h"
#include "catalog/rewrite_recovery.h"
#include "catalog/systable_rows.h"
#include "catalog/system_tables.h"
#include "core/instance.h"
#include "core/platform/dir_tree.h"
#include "core/platform/file_lock.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/registry.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/system_table_code.h"
#include "exec/select_into.h"
#include "index/index_build.h"
#include "index/index_object.h"
#include "index/sort_file.h"
#include "security/admission.h"
#include "security/lock_table.h"
#include "security/rights.h"
#include "sql/formula.h"
#include "sql/lexer.h"
#include "sql/tokens.h"
#include "statements/schema/drop_statements.h"
#include "statements/schema/index_statements.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_list.h"
#include "store/record_transfer.h"
#include "store/storage_field.h"
#include "store/table_create.h"
#include "store/table_lock.h"
#include "store/table_object.h"
#include "store/table_restructure.h"
#include "store/vlr_switch.h"

namespace {

constexpr int32_t kFieldNameLimit = 218;

// The state of one CREATE TABLE statement.
struct CreateState {
    FIELDINFO *fields = nullptr;
    KEYINFO *index_keys = nullptr;  // fields that get an index; key_attribute: unique
    bool storage = false;
    bool filesystem = false;
};

// A column definition; a column-level primary key gets an index.
bool AddColumn(VELQUOR_OBJECT *obj, CreateState *st, const char *name)
{
    FIELDINFO *field = ParseColumnDefinition(obj, &st->fields, name, &st->storage, &st->filesystem);
    if (field == nullptr)
        return false;
    if (field->keytype == 'p' && AppendKeyInfo(obj, &st->index_keys, field->name, field->unique) == nullptr) {
        ReportSchemaErrorNamed(obj, "Can't make key entry for '%s'.", field->name);
        return false;
    }
    return true;
}

// KEY / PRIMARY KEY ( field, ... ) [NOT NULL]: marks the fields. A table-level
// primary key gets an index per field like a column-level one, so that the
// key can be found by the statements that look for it.
bool ParseTableKey(VELQUOR_OBJECT *obj, CreateState *st, char kind)
{
    GetPlainToken(obj);
    if (obj->locals.Token != LPAREN) {
        ReportSchemaErrorAt(obj, "Missing ( after 'key' around column '%d'.");
        return false;
    }
    FIELDINFO *listed[64];
    int count = 0;
    do {
        GetPlainToken(obj);
        char name[kFieldNameLimit + 1];
        CopyText(name, sizeof name, obj->locals.TokenText);
        FIELDINFO *field = LookupFieldInfo(st->fields, name, kFieldNameLimit);
        if (field == nullptr || count == static_cast<int>(sizeof listed / sizeof listed[0])) {
            ReportSchemaErrorNamed(obj, "Can't make key entry for '%s'.", name);
            return false;
        }
        field->keytype = kind;
        listed[count++] = field;
        GetPlainToken(obj);
    } while (obj->locals.Token == COMMA);
    if (obj->locals.Token != RPAREN) {
        ReportSchemaErrorAt(obj, "Missing ) in  'key' declaration around column '%d'.");
        return false;
    }
    bool notnull = ParseNotNullClause(obj) == 'y';
    if (kind == 'f') {
        char reference[kNameSize];
        uint8_t flags = 0;
        if (!ParseReferenceClause(obj, reference, sizeof reference, &flags))
            return false;
        for (int i = 0; i < count && flags != 0; ++i) {
            CopyText(listed[i]->reference_tablename, sizeof listed[i]->reference_tablename, reference);
            listed[i]->foreign_key_flags = flags;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (notnull || kind == 'p')
            listed[i]->notnull = 'y';
        if (kind != 'p')
            continue;
        bool known = false;
        for (KEYINFO *k = st->index_keys; k != nullptr; k = k->next)
            known = known || QRV_StrICmp(k->name, listed[i]->name) == 0;
        if (!known && AppendKeyInfo(obj, &st->index_keys, listed[i]->name, 0) == nullptr) {
            ReportSchemaErrorNamed(obj, "Can't make key entry for '%s'.", listed[i]->name);
            return false;
        }
    }
    GetPlainToken(obj);
    return true;
}

// CHECK ( ... ) is never accepted; CONSTRAINT ( ) is accepted and stores nothing.
bool ParseConstraint(VELQUOR_OBJECT *obj, bool check)
{
    GetPlainToken(obj);
    if (obj->locals.Token != LPAREN) {
        ReportSchemaErrorAt(obj, "'(' expected around column '%d'.");
        return false;
    }
    if (!check)
        GetPlainToken(obj);
    if (check || obj->locals.Token != RPAREN) {
        ReportSchemaErrorAt(obj, "')' expected around column '%d'.");
        return false;
    }
    GetPlainToken(obj);
    return true;
}

bool ParseElements(VELQUOR_OBJECT *obj, CreateState *st)
{
    for (;;) {
        GetPlainToken(obj);
        if (obj->locals.Token != IDENTIFIER) {
            ReportSchemaError(obj, "Missing field name.");
            return false;
        }
        char name[kFieldNameLimit + 1];
        CopyText(name, sizeof name, obj->locals.TokenText);
        bool ok;
        if (QRV_StrICmp(name, "key") == 0) {
            ok = ParseTableKey(obj, st, 'k');
        } else if ((QRV_StrICmp(name, "primary") == 0 || QRV_StrICmp(name, "foreign") == 0) &&
                   NextPlainWordIs(obj, "key")) {
            ok = ParseTableKey(obj, st, QRV_StrICmp(name, "primary") == 0 ? 'p' : 'f');
        } else {
            GetPlainToken(obj);
            if (obj->locals.Token != IDENTIFIER) {
                ReportSchemaErrorAt(obj, "Missing field type around column '%d'.");
                return false;
            }
            if (IsPlainWord(obj, "check") || IsPlainWord(obj, "constraint"))
                ok = ParseConstraint(obj, IsPlainWord(obj, "check"));
            else
                ok = AddColumn(obj, st, name);
        }
        if (!ok)
            return false;
        if (obj->locals.Token == RPAREN)
            return true;
        if (obj->locals.Token != COMMA) {
            char text[1024];
            std::snprintf(text, sizeof text, "Missing ')' around column '%d' found '%.200s' ", GetTokenColumn(obj),
                          obj->locals.TokenText);
            ReportSchemaError(obj, text);
            return false;
        }
    }
}

bool KeyIndexNamesFree(VELQUOR_OBJECT *obj, const char *path, KEYINFO *keys)
{
    for (KEYINFO *k = keys; k != nullptr; k = k->next)
        if (KeyIndexNameTaken(obj, path, k->name))
            return false;
    return true;
}

// Every key field is one an index can key: asked before the table is made,
// so that a key no index takes refuses the statement with its own reason.
bool KeyFieldsIndexable(VELQUOR_OBJECT *obj, FIELDINFO *fields, KEYINFO *keys)
{
    for (KEYINFO *k = keys; k != nullptr; k = k->next) {
        const FIELDINFO *field = FindFieldInfo(fields, k->name);
        if (field != nullptr && !CheckKeyField(obj, field->name, field->type, field->width))
            return false;
    }
    return true;
}

// Builds one index per key field on the new (empty) table. The names of the
// built files go to built[] so that a later failure can remove them.
bool BuildKeyIndexes(VELQUOR_OBJECT *obj, TABLEOBJECT *table, const char *table_name, KEYINFO *keys,
                     char (*built)[kIndexNameSize], int *built_count, int capacity)
{
    table->index_creation = 1;
    for (KEYINFO *k = keys; k != nullptr; k = k->next) {
        char base[kIndexNameSize];
        char path[kIndexNameSize + 8];
        if (*built_count >= capacity || !KeyIndexName(table_name, k->name, base, sizeof base) ||
            std::snprintf(path, sizeof path, "index/%s", base) >= static_cast<int>(sizeof path))
            return false;
        const char *field = k->name;
        if (BuildIndexOnFields(table, &field, 1, path, k->key_attribute != 0, nullptr) < 0)
            return false;
        CopyText(built[(*built_count)++], kIndexNameSize, base);
    }
    return true;
}

void RemoveIndexFiles(char (*built)[kIndexNameSize], int count)
{
    for (int i = 0; i < count; ++i) {
        char path[kIndexNameSize + 8];
        std::snprintf(path, sizeof path, "index/%s", built[i]);
        CwdRemoveFile(path);
    }
}

// Removes the table file (and its storage file) made by this statement.
void RemoveNewTable(TABLEOBJECT *table, const char *path, bool storage)
{
    char stg[kNameSize + 16];
    bool has_stg = storage && StorageFileName(table, stg, sizeof stg);
    CloseAndRemoveTable(table);
    CwdRemoveFile(path);
    if (has_stg)
        CwdRemoveFile(stg);
}

// The table's directory filesystem/<name> with its marker file "~". A
// directory left by a dropped table of the same name is taken over; *made
// tells whether this call made it. False when either could not be had.
bool CreateFileSystemDir(const char *name, bool *made)
{
    char dir[kNameSize + 16];
    char marker[kNameSize + 24];
    *made = false;
    if (std::snprintf(dir, sizeof dir, "filesystem/%s", name) >= static_cast<int>(sizeof dir) ||
        std::snprintf(marker, sizeof marker, "%s/~", dir) >= static_cast<int>(sizeof marker))
        return false;
    if (QRV_MakeDir(dir) == 0)
        *made = true;
    else if (!QRV_IsDirectory(dir))
        return false;
    FILE *f = CwdOpenFile(marker, "w+b");
    if (f == nullptr) {
        if (*made)
            QRV_RemoveDirTree(dir);
        *made = false;
        return false;
    }
    std::fclose(f);
    return true;
}

void RemoveFileSystemDir(const char *name, bool made)
{
    char dir[kNameSize + 16];
    if (made && std::snprintf(dir, sizeof dir, "filesystem/%s", name) < static_cast<int>(sizeof dir))
        QRV_RemoveDirTree(dir);
}

// Every field with a REFERENCE clause must name a live user table other
// than the new one, holding a primary-key field of the same name. Checked
// before anything is written. False after a report.
bool CheckReferences(VELQUOR_OBJECT *obj, FIELDINFO *fields, const char *name)
{
    for (FIELDINFO *f = fields; f != nullptr; f = f->next) {
        if (f->foreign_key_flags == 0)
            continue;
        const char *ref = f->reference_tablename;
        if (GetSystemTableCode(obj, ref) != 0) {
            ReportSchemaErrorNamed(obj, "Table '%s'  is a system file", ref);
            return false;
        }
        if (QRV_StrICmp(ref, name) == 0) {
            char text[1024];
            std::snprintf(text, sizeof text, "Foreign key '%.218s' of table '%.255s' is referencing to the same table '%.255s'",
                          f->name, name, ref);
            ReportSchemaError(obj, text);
            return false;
        }
        char dropped = 0;
        char path[kNameSize + 8];
        if (FindSysTableRow(obj, ref, &dropped) == 0 || !IsSafeTableName(ref)) {
            ReportSchemaErrorNamed(obj, "Table '%s' has no entry in the database", ref);
            return false;
        }
        if (dropped == 'y' || dropped == 'Y') {
            ReportSchemaErrorNamed(obj, "Table '%s' has been dropped from the database", ref);
            return false;
        }
        std::snprintf(path, sizeof path, "table/%s", ref);
        TABLEOBJECT *primary = OpenTable(obj, path);
        if (primary == nullptr) {
            ReportSchemaErrorNamed(obj, "Table '%s' : open error.", ref);
            return false;
        }
        FIELDINFO *key = FindTableField(primary, f->name);
        const char *problem = key == nullptr ? "Field '%.218s' not found in Table '%.255s'."
                              : (key->keytype != 'p' && key->keytype != 'P')
                                  ? "Field '%.218s' has not been defined as primary key in Table '%.255s'."
                                  : nullptr;
        CloseDf(primary);
        if (problem != nullptr) {
            char text[1024];
            std::snprintf(text, sizeof text, problem, f->name, ref);
            ReportSchemaError(obj, text);
            return false;
        }
    }
    return true;
}

// Takes away the catalog rows (systable, index rows with their files, locks)
// of the dropped table a new one replaces. Only called once the new
// statement has been read whole: a refused statement leaves the dropped
// table recoverable. False after a report.
bool RemoveDroppedTableRows(VELQUOR_OBJECT *obj, const char *path, const char *name)
{
    if (!DeleteSysTableRow(obj, path)) {
        ReportSchemaErrorNamed(obj, "Table '%s' could not be  removed from database", name);
        return false;
    }
    if (!DeleteTableIndexRows(obj, path)) {
        ReportSchemaErrorNamed(obj, "Index for Table '%s' could not be  removed from database", name);
        return false;
    }
    if (!DeleteTableLocks(obj, path)) {
        ReportSchemaErrorNamed(obj, "Lock for Table '%s' could not be  removed from database", name);
        return false;
    }
    return true;
}

// A dropped table whose name a new table takes: its rows in the catalog, its
// file and its storage file go. The name is taken as a rewrite takes a table:
// changes still pending on the dropped table (an UPDATE or DELETE may change
// one) refuse the statement, since their ROLLBACK would be written into the
// new table; and a statement that opened the old file runs to its end first.
// Its file leaves its name while held alone, so that a statement that waited
// for it opens the new table, not the removed file.
bool ClearDroppedName(VELQUOR_OBJECT *obj, const char *name)
{
    char path[kNameSize + 8];
    std::snprintf(path, sizeof path, "table/%s", name);
    const char *refusal = nullptr;
    LockEntry *locks = AcquireAlterLock(obj, path, &refusal);
    if (locks == nullptr) {
        ReportSchemaError(obj, refusal);
        return false;
    }
    TABLEOBJECT *old = OpenTable(obj, path);
    if (old != nullptr && BeginTableRewrite(old, "CreateTable") == 0) {
        CloseDf(old);
        ReleaseLockRows(obj, &locks);
        return false;
    }
    // Looked at again once held: a RECOVER TABLE in between made it live.
    char dropped = 0;
    const bool still_dropped = FindSysTableRow(obj, path, &dropped) > 0 && (dropped == 'y' || dropped == 'Y');
    if (!still_dropped)
        ReportSchemaErrorNamed(obj, "Table '%s' has not been dropped from the database", name);
    bool gone = still_dropped && RemoveDroppedTableRows(obj, path, name);
    if (old != nullptr) {
        char stg[kNameSize + 16];
        bool has_stg = gone && StorageFileName(old, stg, sizeof stg);
        if (gone) {
            CwdRemoveFile(path);
            TableFileGoneFromName(old);
        }
        EndTableRewrite(old);
        CloseDf(old);
        if (has_stg)
            CwdRemoveFile(stg);
    } else if (gone) {
        CwdRemoveFile(path);
    }
    // Removing the table's lock rows took the hold's row with them, unless a
    // step failed before.
    ReleaseLockRows(obj, &locks);
    return gone;
}

bool AddRelationRow(VELQUOR_OBJECT *obj, const char *foreign_table, const char *key, const char *primary_table)
{
    bool missing = false;
    TABLEOBJECT *table = OpenExistingSystemTable(obj, "relation", &missing);
    if (table == nullptr && missing)
        table = CreateRelationTable(obj);
    if (table == nullptr) {
        ReportSchemaError(obj, "Can't open  'Relations Table'.");
        return false;
    }
    ReturnToFirstCatalogRow(table);
    SetRecordField(table->records, "foreign_key_tablename", foreign_table);
    SetRecordField(table->records, "keyname", key);
    SetRecordField(table->records, "primary_key_tablename", primary_table);
    bool added = AddCurrentRecord(table) != 0;
    if (!added)
        ReportSchemaError(obj, "Can't add to relation table");
    CloseDf(table);
    return added;
}

}  // namespace

namespace {

// Whether the '(' just read opens a plain list of names that AS follows (the
// column names of CREATE TABLE ... AS SELECT) rather than column definitions.
bool ColumnNameListBeforeAs(VELQUOR_OBJECT *obj)
{
    const char *p = obj->StatementText + GetTokenColumn(obj);
    while (*p != '\0' && *p != ')') {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!std::isalnum(c) && c != '_' && c != ',' && c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return false;
        ++p;
    }
    if (*p != ')')
        return false;
    ++p;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
        ++p;
    return (p[0] == 'a' || p[0] == 'A') && (p[1] == 's' || p[1] == 'S') &&
           !std::isalnum(static_cast<unsigned char>(p[2])) && p[2] != '_';
}

}  // namespace

int CreateTableStatement(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr)
        return 0;
    if (VlrGetEnabled() != 0 && vlr_statement_has_recordformat(obj->StatementText))
        return vlr_create_table(obj);
    if (!CheckStatementAllowed(obj))
        return 0;
    if (!MayCreateTable(obj))
        return 0;
    SetTokenInput(obj, obj->StatementText);
    GetStatementToken(obj);
    bool create = IsPlainWord(obj, "create") || obj->locals.Token == CREATE;
    GetSqlToken(obj);
    if (!create || !(obj->locals.Token == TABLE || IsPlainWord(obj, "table"))) {
        ReportSchemaErrorNamed(obj, "Unexpected command: %s", obj->locals.TokenText);
        return 0;
    }
    GetPlainToken(obj);
    if (obj->locals.Token != IDENTIFIER && obj->locals.Token != STRING) {
        ReportSchemaError(obj, "Table name expected.");
        return 0;
    }
    char name[kNameSize];
    CopyText(name, sizeof name, obj->locals.TokenText);
    // INSERT, UPDATE and the other statements read a table name with the SQL
    // keywords: a table named by one could be made but never written.
    if (IsKeywordOf(SqlKeywords, name)) {
        ReportSchemaErrorNamed(obj, "Table name '%s' is a reserved word. Select another name.", name);
        return 0;
    }
    if (GetSystemTableCode(obj, name) != 0) {
        ReportSchemaErrorNamed(obj, "Name '%s' is used by the system. Select another name.", name);
        return 0;
    }
    // The name becomes a file name under table/ and index/.
    char path[kNameSize + 8];
    if (!IsSafeTableName(name) || std::snprintf(path, sizeof path, "table/%s", name) >= static_cast<int>(sizeof path)) {
        ReportSchemaErrorNamed(obj, "Table name '%s' cannot name a file.", name);
        return 0;
    }

    NewNameHold hold("table");
    if (!hold.held()) {
        ReportSchemaErrorNamed(obj, "Can't create table '%s'. This name is in use!! ", path);
        return 0;
    }
    // The row itself decides, not the lookup's shortcuts (which, in debug
    // mode, would show every name as a live table).
    char dropped = 0;
    bool replaces = false;
    if (FindSysTableRow(obj, path, &dropped) > 0) {
        if (dropped != 'y' && dropped != 'Y') {
            ReportSchemaErrorNamed(obj, "Table '%s' has not been dropped from the database", name);
            return 0;
        }
        // The new table takes the place of the dropped one, which is gone
        // for good: only who may delete it may.
        if (!MayReplaceDropped(obj, path, false))
            return 0;
        replaces = true;
    }

    GetPlainToken(obj);
    if (obj->locals.Token == LPAREN && ColumnNameListBeforeAs(obj)) {
        std::vector<std::string> names;
        while (GetPlainToken(obj) == IDENTIFIER) {
            names.emplace_back(obj->locals.TokenText);
            if (GetPlainToken(obj) != COMMA)
                break;
        }
        GetPlainToken(obj);  // behind the ')' the scan found: AS
        std::vector<const char *> list;
        for (const std::string &n : names)
            list.push_back(n.c_str());
        return CreateTableAsSelect(obj, name, list.data(), static_cast<int>(list.size()),
                                   replaces ? ClearDroppedName : nullptr);
    }
    if (IsPlainWord(obj, "as"))
        return CreateTableAsSelect(obj, name, nullptr, 0, replaces ? ClearDroppedName : nullptr);
    if (obj->locals.Token != LPAREN) {
        ReportSchemaErrorAt(obj, "Missing '(' around column '%d'.");
        return 0;
    }
    CreateState st;
    if (!ParseElements(obj, &st))
        return 0;
    GetPlainToken(obj);
    static const TOKENCODE kEnd[] = {SEMICOLON, NOTOKEN};
    if (!ExpectToken(obj, kEnd, nullptr, nullptr))
        return 0;
    if (st.fields == nullptr) {
        ReportSchemaError(obj, "Missing field name.");
        return 0;
    }
    if (!ValidateFormulaDefaults(obj, st.fields) || !CheckReferences(obj, st.fields, name) ||
        !KeyIndexNamesFree(obj, path, st.index_keys) || !KeyFieldsIndexable(obj, st.fields, st.index_keys))
        return 0;

    // The old rows of a dropped table go only now that the new text has been
    // accepted: a statement refused above leaves the dropped table recoverable.
    if (replaces && !ClearDroppedName(obj, name))
        return 0;

    // A record longer than a table holds is refused by the store without a
    // word the user sees; said here, it is not taken for a name in use.
    int64_t record_length = 1;
    bool allowance = false;
    for (FIELDINFO *f = st.fields; f != nullptr; f = f->next) {
        record_length += f->width;
        allowance = allowance || f->type == 'X' || f->type == 'x';
    }
    const int64_t record_limit = NewRecordLengthLimit(obj, allowance);
    if (record_length > record_limit) {
        char text[kNameSize + 128];
        std::snprintf(text, sizeof text,
                      "Can't create table '%s': its record of %lld bytes is longer than the %lld a table holds.", name,
                      static_cast<long long>(record_length), static_cast<long long>(record_limit));
        ReportSchemaError(obj, text);
        return 0;
    }
    TABLEOBJECT *table = CreateTableFromFieldList(st.fields, path);
    if (table == nullptr) {
        ReportSchemaErrorNamed(obj, "Can't create table '%s'. This name is in use!! ", path);
        CwdRemoveFile(path);
        return 0;
    }
    constexpr int kMaxIndexes = 64;
    char built[kMaxIndexes][kIndexNameSize];
    int built_count = 0;
    if (st.index_keys != nullptr &&
        !BuildKeyIndexes(obj, table, name, st.index_keys, built, &built_count, kMaxIndexes)) {
        FIELDINFO *last = st.fields;
        while (last->next != nullptr)
            last = last->next;
        ReportSchemaErrorNamed(obj, "Can't make index entry for '%s'.", last->name);
        RemoveIndexFiles(built, built_count);
        RemoveNewTable(table, path, false);
        return 0;
    }
    CloseAllIndexes(table);
    if (st.storage) {
        StorageFile *sf = CreateStorageFile(obj, table);
        if (sf == nullptr) {
            RemoveIndexFiles(built, built_count);
            RemoveNewTable(table, path, false);
            return 0;
        }
        CloseStorageFile(obj, sf);
    }
    bool made_dir = false;
    if (st.filesystem && !CreateFileSystemDir(name, &made_dir)) {
        ReportSchemaErrorNamed(obj, "Can't create the file-system directory of table '%s'.", name);
        RemoveIndexFiles(built, built_count);
        RemoveNewTable(table, path, st.storage);
        return 0;
    }
    // The catalog rows come last: a table whose files could not all be made
    // never appears in the catalog, and one whose rows could not be written
    // leaves no files behind.
    bool rows = true;
    for (int i = 0; i < built_count && rows; ++i) {
        const char *field = built[i] + std::strlen(name) + 1;
        rows = WriteIndexCatalogRow(obj, path, built[i], &field, 1);
    }
    if (rows && !AddSysTableRow(obj, path))
        rows = false;
    // Relation rows last of all: a table that was not made leaves none.
    for (FIELDINFO *f = st.fields; f != nullptr && rows; f = f->next)
        if (f->foreign_key_flags != 0)
            rows = AddRelationRow(obj, name, f->name, f->reference_tablename);
    if (!rows)
        DeleteSysTableRow(obj, path);
    if (!rows) {
        DeleteTableIndexRows(obj, path);
        RemoveIndexFiles(built, built_count);
        RemoveNewTable(table, path, st.storage);
        RemoveFileSystemDir(name, made_dir);
        ReportSchemaErrorNamed(obj, "Can't create table '%s'. This name is in use!! ", path);
        return 0;
    }
    CloseDf(table);
    ReportMessage(obj, nullptr, "Table creation successful.", "", kMsgInfo);
    return 1;
}
