#include "statements/schema/alter_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "catalog/column_types.h"
#include "catalog/index_catalog.h"
#include "catalog/rewrite_recovery.h"
#include "catalog/systable_rows.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/registry.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/system_table_code.h"
#include "exec/transactions.h"
#include "index/index_file.h"
#include "index/index_object.h"
#include "security/admission.h"
#include "security/lock_table.h"
#include "security/rights.h"
#include "security/rights_rows.h"
#include "sql/lexer.h"
#include "statements/schema/alter_relations.h"
#include "statements/schema/create_table.h"
#include "statements/schema/index_statements.h"
#include "statements/schema/schema_statement.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/table_file.h"
#include "store/table_lock.h"
#include "store/table_object.h"
#include "store/table_restructure.h"
#include "store/table_structure.h"
#include "store/text_import.h"

namespace {

// The table lock hook's kind for a restructure.
constexpr int kAlterLockKind = 21;

enum class Action { Add, Modify, Drop, Rename };

struct AlterState {
    VELQUOR_OBJECT *obj = nullptr;
    TABLEOBJECT *table = nullptr;
    FIELDINFO *work = nullptr;  // the working field list
    int32_t limit = 0;
    Action action = Action::Add;
};

// A field name as ALTER TABLE stores and looks it up: cut to the table's
// field-name limit and upper-cased.
void FieldName(const AlterState &st, const char *text, char *out, size_t size)
{
    size_t room = static_cast<size_t>(st.limit) + 1 < size ? static_cast<size_t>(st.limit) + 1 : size;
    CopyText(out, room, text);
    for (char *p = out; *p != '\0'; ++p)
        *p = static_cast<char>(QRV_ToUpper(static_cast<unsigned char>(*p)));
}

bool InTable(const AlterState &st, const char *name)
{
    return LookupFieldInfo(st.table->fields, name, st.limit) != nullptr;
}

// A size in parentheses (the '(' already read): a whole NUMBER, then ')'.
bool ReadSize(VELQUOR_OBJECT *obj, const char *missing, int32_t *out, bool close = true)
{
    GetPlainToken(obj);
    if (obj->locals.Token != NUMBER) {
        ReportSchemaError(obj, missing);
        return false;
    }
    const char *t = obj->locals.TokenText;
    if (std::strpbrk(t, ".eE") != nullptr) {
        ReportSchemaErrorNamed(obj, "Array size must be whole number: %s", t);
        return false;
    }
    long long v = std::strtoll(t, nullptr, 10);
    // Too large for a width: left for the insertion to refuse, never wrapped.
    *out = v > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(v);
    if (!close)
        return true;
    GetPlainToken(obj);
    if (obj->locals.Token != RPAREN) {
        ReportSchemaError(obj, "')' Expected.");
        return false;
    }
    return true;
}

// What a type word of ALTER TABLE gives.
struct AlterType {
    char letter = 0;
    int32_t width = 0;
    int32_t decimals = 0;
    bool clauses = false;
    bool autoinc = false;
    DefaultCheck check = DefaultCheck::None;
    size_t bound = 0;
    bool modify_message = false;  // a refused insertion says "Can't modify field"
    bool token_read = false;      // the token after the definition is current
    char parent[kAttributeTextSize] = {};
};

// Reads the type word (current token) and its size. False after a report.
bool ReadType(AlterState &st, bool later_item, AlterType *t)
{
    VELQUOR_OBJECT *obj = st.obj;
    char word[64];
    CopyText(word, sizeof word, obj->locals.TokenText);
    auto is = [&](const char *w) { return QRV_StrICmp(word, w) == 0; };
    if (is("blob")) {
        t->letter = 'U';
        t->width = 255;
    } else if (is("dir")) {
        t->letter = 'W';
        t->width = 255;
        t->clauses = true;
        CopyText(t->parent, sizeof t->parent, "root");
    } else if (is("subdir") || is("file")) {
        t->letter = is("file") ? 'Y' : 'Z';
        t->width = 255;
        t->clauses = true;
        ReadNextWord(obj, t->parent, sizeof t->parent);
    } else if (is("char") || is("c") || is("varchar") || is("text") || is("t")) {
        bool text = is("text") || is("t");
        t->modify_message = true;
        GetPlainToken(obj);
        if (obj->locals.Token == LPAREN) {
            if (!ReadSize(obj, "Array size expected.", &t->width))
                return false;
            t->letter = text ? 'T' : is("varchar") ? 'V' : 'C';
            t->clauses = true;
        } else {
            t->letter = text ? 'T' : 'C';
            t->width = text ? 65000 : 1;
            t->modify_message = !text;
            t->token_read = true;
        }
    } else if (is("binary")) {
        GetPlainToken(obj);
        if (obj->locals.Token != LPAREN) {
            ReportSchemaError(obj, "Missing '(' after binary.");
            return false;
        }
        if (!ReadSize(obj, "number expected.", &t->width))
            return false;
        t->letter = 'B';
    } else if (is("int")) {
        LexMark m = MarkLexer(obj);
        GetPlainToken(obj);
        if (obj->locals.Token == LPAREN) {
            if (!ReadSize(obj, "number expected.", &t->width))
                return false;
        } else {
            RestoreLexer(obj, m);
        }
        if (t->width == 0)
            t->width = 20;
        t->letter = 'N';
        t->clauses = t->autoinc = true;
        t->check = DefaultCheck::Number;
        t->bound = static_cast<size_t>(t->width > 0 ? t->width : 0);
    } else if (is("long")) {
        t->letter = 'N';
        t->width = 20;
        t->clauses = t->autoinc = t->modify_message = true;
        t->check = DefaultCheck::Number;
        t->bound = 20;
    } else if (is("double") || is("float")) {
        t->letter = 'N';
        t->width = later_item ? 37 : 40;
        t->decimals = 16;
        t->clauses = t->modify_message = true;
        t->check = DefaultCheck::Number;
        t->bound = 40;
    } else if (is("time")) {
        t->letter = 'Q';
        t->width = 8;
        t->clauses = true;
        t->check = DefaultCheck::Time;
    } else if (is("date")) {
        t->letter = 'D';
        t->width = 8;
        t->clauses = t->modify_message = true;
        t->check = DefaultCheck::Date;
    } else if (st.action == Action::Add && (is("number") || is("num") || is("n"))) {
        GetPlainToken(obj);
        if (obj->locals.Token != LPAREN) {
            ReportSchemaError(obj, "'(' expected.");
            return false;
        }
        if (!ReadSize(obj, "number expected.", &t->width, false))
            return false;
        GetPlainToken(obj);
        if (obj->locals.Token == COMMA) {
            if (!ReadSize(obj, "number expected.", &t->decimals, false))
                return false;
            GetPlainToken(obj);
        }
        if (obj->locals.Token != RPAREN) {
            ReportSchemaError(obj, "')' Expected.");
            return false;
        }
        t->letter = 'N';
        t->clauses = true;
        t->autoinc = t->decimals == 0 || later_item;
        t->check = DefaultCheck::Number;
        t->bound = static_cast<size_t>(t->width > 0 ? t->width : 0);
    } else {
        ReportSchemaError(obj, "Invalid syntax.");
        return false;
    }
    return true;
}

// One field definition of ADD or MODIFY: the name is read, the current token
// is the type word. The definition goes into the working list (MODIFY
// overwrites the field of that name in place); the token after it is current
// afterwards. False after a report.
bool ReadDefinition(AlterState &st, const char *name, bool later_item)
{
    VELQUOR_OBJECT *obj = st.obj;
    AlterType t;
    if (!ReadType(st, later_item, &t))
        return false;
    char keytype = 0;
    uint8_t unique = 0;
    char notnull = 'n';
    char autoinc = 0;
    int64_t initial = 0;
    char defaultvalue[kAttributeTextSize] = {};
    if (t.clauses) {
        keytype = ParseKeyClause(obj, &unique);
        notnull = ParseNotNullClause(obj);
        if (keytype == 'p')
            notnull = 'y';
        if (t.autoinc && !ParseAutoIncrementClause(obj, &initial, &autoinc))
            return false;
        if (autoinc != 'y' && !ParseDefaultClause(obj, t.check, t.bound, defaultvalue, sizeof defaultvalue))
            return false;
    }
    if (!t.token_read)
        GetPlainToken(obj);

    // MODIFY keeps the relation attributes the field had.
    FIELDINFO *before = LookupFieldInfo(st.work, name, st.limit);
    char reference[kAttributeTextSize] = {};
    uint8_t reference_flags = 0;
    if (before != nullptr) {
        CopyText(reference, sizeof reference, before->reference_tablename);
        reference_flags = before->foreign_key_flags;
    }
    FIELDINFO *field = InsertFieldToList(obj, &st.work, name, t.width, t.letter, t.decimals, st.limit, notnull,
                                         keytype, autoinc, unique);
    if (field == nullptr) {
        bool modify = st.action == Action::Modify && t.modify_message;
        ReportSchemaErrorNamed(obj, modify ? "Can't modify field: %s" : "Can't add field: %s", name);
        return false;
    }
    CopyText(field->defaultvalue, sizeof field->defaultvalue, defaultvalue);
    CopyText(field->parent, sizeof field->parent, t.parent);
    CopyText(field->reference_tablename, sizeof field->reference_tablename, reference);
    field->foreign_key_flags = reference_flags;
    if (autoinc == 'y')
        field->lastincval = static_cast<uint64_t>(initial);
    if (t.letter == 'N')
        field->International_Language = 'n';
    return true;
}

// KEY ( token ): read and of no effect. The token after it is current.
bool ReadKeyDeclaration(VELQUOR_OBJECT *obj)
{
    GetPlainToken(obj);
    if (obj->locals.Token != LPAREN) {
        ReportSchemaError(obj, "Missing ( after 'key'.");
        return false;
    }
    GetPlainToken(obj);
    GetPlainToken(obj);
    if (obj->locals.Token != RPAREN) {
        ReportSchemaError(obj, "Missing ) in  'key' declaration.");
        return false;
    }
    GetPlainToken(obj);
    return true;
}

// One item of the list; the token after it is current afterwards.
bool ReadItem(AlterState &st, int position)
{
    VELQUOR_OBJECT *obj = st.obj;
    GetPlainToken(obj);
    if (st.action == Action::Add && IsPlainWord(obj, "key"))
        return ReadKeyDeclaration(obj);
    if (obj->locals.Token != IDENTIFIER) {
        ReportSchemaError(obj, "Missing field name.");
        return false;
    }
    char name[kNameSize];
    FieldName(st, obj->locals.TokenText, name, sizeof name);
    switch (st.action) {
    case Action::Add:
    case Action::Modify:
        if (st.action == Action::Add && InTable(st, name)) {
            ReportSchemaErrorNamed(obj, "Duplicate field declaration: '%s'", name);
            return false;
        }
        if (st.action == Action::Modify && !InTable(st, name)) {
            ReportSchemaErrorNamed(obj, "Field '%s' not found", name);
            return false;
        }
        GetPlainToken(obj);
        if (obj->locals.Token != IDENTIFIER) {
            ReportSchemaError(obj, "Missing field type.");
            return false;
        }
        return ReadDefinition(st, name, position > 0);
    case Action::Drop:
        if (!InTable(st, name)) {
            ReportSchemaErrorNamed(obj, "Field '%s' not found", name);
            return false;
        }
        RemoveFieldFromList(&st.work, name, st.limit);
        GetPlainToken(obj);
        return true;
    case Action::Rename: {
        FIELDINFO *field = LookupFieldInfo(st.work, name, st.limit);
        if (field == nullptr || (position == 0 && !InTable(st, name))) {
            ReportSchemaErrorNamed(obj, "Field '%s' not found", name);
            return false;
        }
        GetPlainToken(obj);
        if (obj->locals.Token != ASSIGN) {
            ReportSchemaError(obj, "Missing '='.");
            return false;
        }
        GetPlainToken(obj);
        if (obj->locals.Token != IDENTIFIER) {
            ReportSchemaError(obj, "Missing field's new name.");
            return false;
        }
        char new_name[kNameSize];
        FieldName(st, obj->locals.TokenText, new_name, sizeof new_name);
        CopyText(field->name, sizeof field->name, new_name);
        GetPlainToken(obj);
        return true;
    }
    }
    return false;
}

// The action word and the parenthesised list, then the statement's end.
bool ReadActionList(AlterState &st)
{
    VELQUOR_OBJECT *obj = st.obj;
    GetPlainToken(obj);
    static const struct {
        const char *word;
        Action action;
    } kActions[] = {{"add", Action::Add}, {"modify", Action::Modify}, {"drop", Action::Drop}, {"rename", Action::Rename}};
    bool known = false;
    for (const auto &a : kActions) {
        if (obj->locals.Token == IDENTIFIER && QRV_StrICmp(obj->locals.TokenText, a.word) == 0) {
            st.action = a.action;
            known = true;
            break;
        }
    }
    if (!known) {
        ReportSchemaError(obj, "Missing Keywords :'ADD' or 'DROP' or 'MODIFY'or 'RENAME'.");
        return false;
    }
    GetPlainToken(obj);
    if (obj->locals.Token != LPAREN) {
        ReportSchemaError(obj, "Missing '('.");
        return false;
    }
    for (int position = 0;; ++position) {
        if (!ReadItem(st, position))
            return false;
        if (obj->locals.Token == RPAREN)
            break;
        if (obj->locals.Token != COMMA) {
            ReportSchemaError(obj, "Missing ')'.");
            return false;
        }
    }
    GetPlainToken(obj);
    return ExpectStatementEndHere(obj);
}

// The checks of the statement's head once the table is open. False after a
// report.
bool CheckTarget(VELQUOR_OBJECT *obj, TABLEOBJECT *table, const char *name, const char *path)
{
    if (IsViewTableFile(table)) {
        ReportSchemaError(obj, "Alter not allowed on a view!!");
        return false;
    }
    SysTableEntry entry{};
    if (GetSysTableEntry(obj, path, &entry) == 0) {
        UnlockResources(obj);
        ReportSchemaErrorNamed(obj, "Table '%s' has no entry in systable", ExtractFileName(path));
        return false;
    }
    if (IsSysTableEntryDropped(&entry)) {
        UnlockResources(obj);
        ReportSchemaErrorNamed(obj, "Table '%s' has been dropped from the database.", ExtractFileName(path));
        return false;
    }
    if (GetSystemTableCode(obj, name) != 0) {
        ReportSchemaErrorNamed(obj, "Name '%s' is used by the system. Select another name.", name);
        return false;
    }
    LockEntry *locks = nullptr;
    ReadOtherReadLocks(obj, path, &locks);
    bool locked = HasOtherTableLock(locks);
    FreeLockList(&locks);
    if (locked) {
        ReportSchemaError(obj, "Table is locked.");
        return false;
    }
    // Only the rights table decides: the row's group flags would refuse the
    // creator her own table, which inherits systable's group.
    if (obj->user_number != 1 && IsAlterTableRevoked(obj, name) != 0) {
        ReportSchemaError(obj, "Alter table permision denied");
        return false;
    }
    return true;
}

// The relation check of the action; ADD has none. -1 when it refused with
// its own report.
int CheckRelations(AlterState &st, const char *path)
{
    switch (st.action) {
    case Action::Drop:
        return CheckDropRelations(st.obj, st.table, path, st.work) ? 1 : 0;
    case Action::Modify:
        return CheckModifyRelations(st.obj, st.table, path, st.work) ? 1 : 0;
    case Action::Rename:
        return CheckRenameRelations(st.obj, st.table, path, st.work) ? 1 : -1;
    case Action::Add:
        break;
    }
    return 1;
}

// The unique flag of the index file path (false when it cannot be read).
bool IndexFileUnique(const char *path)
{
    FILE *file = CwdOpenFile(path, "rb");
    if (file == nullptr)
        return false;
    uint8_t head[kIhUnique + 1] = {};
    bool read = std::fread(head, 1, sizeof head, file) == sizeof head;
    std::fclose(file);
    return read && head[kIhUnique] != 0;
}

// A key field's index is named after the field (index/<table>_<FIELD>), and
// the key checks look for it by that name alone. A renamed key field takes
// its index along: built again under the new name (the old file's keys name
// a field the table no longer has, and the rewrite marks it dropped), or the
// key would go unchecked from then on. The renames whose key index is live
// before the rewrite are the ones carried.
// False after a report when a new name's key index name is another table's.
bool KeyIndexesToCarry(VELQUOR_OBJECT *obj, const char *path, FIELDINFO *work,
                       const std::vector<std::pair<std::string, std::string>> &renames,
                       std::vector<KeyIndexCarry> *carries, bool *uncarried)
{
    for (const auto &[old_name, new_name] : renames) {
        const FIELDINFO *field = FindFieldInfo(work, new_name.c_str());
        if (field == nullptr || field->keytype == '\0' || std::strchr("pPfFkK", field->keytype) == nullptr)
            continue;
        std::string old_path = "index/" + KeyIndexBase(path, old_name);
        char dropped = 0;
        if (FindIndexCatalogRow(obj, old_path.c_str(), &dropped) <= 0 || dropped == 'y' || dropped == 'Y')
            continue;
        if (KeyIndexNameTaken(obj, path, new_name.c_str()))
            return false;
        // A name no index file can have is not carried: the rename reports
        // it afterwards.
        if (!KeyIndexNameFits(path, new_name)) {
            *uncarried = true;
            continue;
        }
        carries->push_back({old_path, new_name, IndexFileUnique(old_path.c_str())});
    }
    return true;
}

bool IsPrimaryKeyField(const FIELDINFO *field)
{
    return field != nullptr && (field->keytype == 'p' || field->keytype == 'P');
}

// The fields ADD or MODIFY makes primary keys that have no live key index
// yet. A primary key is checked through its index alone, and the values
// the table's records already hold for the field (blank for an added field)
// were never checked: such a key is taken only on a table without records,
// where its index is then built. False after a report when the table has
// records.
bool NewPrimaryKeys(AlterState &st, const char *path, std::vector<std::string> *fields)
{
    for (const FIELDINFO *f = st.work; f != nullptr; f = f->next) {
        if (!IsPrimaryKeyField(f))
            continue;
        std::string index_path = "index/" + KeyIndexBase(path, f->name);
        char dropped = 0;
        if (IsPrimaryKeyField(FindFieldInfo(st.table->fields, f->name)) &&
            FindIndexCatalogRow(st.obj, index_path.c_str(), &dropped) > 0 && dropped != 'y' && dropped != 'Y')
            continue;
        if (GetRecordCount(st.table) > 0) {
            ReportSchemaErrorNamed(st.obj,
                                   "Field '%s' can be made a primary key only while the table has no records.",
                                   f->name);
            return false;
        }
        if (KeyIndexNameTaken(st.obj, path, f->name))
            return false;
        fields->push_back(f->name);
    }
    return true;
}

// Rewrites the table to the working list and lets its indexes follow: 1
// done, 0 failed, -1 refused after a report. The table is closed afterwards.
int RewriteTable(AlterState &st, const char *path, const std::vector<std::string> &new_keys)
{
    VELQUOR_OBJECT *obj = st.obj;
    int result = CheckRelations(st, path);
    // The field list before the rewrite, for the relation follow-up.
    FIELDINFO *before = result == 1 ? CreateFieldListFromRecordList(st.table->records) : nullptr;
    if (result == 1 && before == nullptr) {
        ReportSchemaError(obj, "Alter Table: Cannot create tempflist ");
        result = -1;
    }
    std::vector<std::pair<std::string, std::string>> renames;
    std::vector<KeyIndexCarry> carries;
    bool uncarried = false;
    if (result == 1 && st.action == Action::Rename) {
        for (const FIELDINFO *old_field = before, *new_field = st.work; old_field != nullptr && new_field != nullptr;
             old_field = old_field->next, new_field = new_field->next)
            if (QRV_StrICmp(old_field->name, new_field->name) != 0)
                renames.emplace_back(old_field->name, new_field->name);
        if (!KeyIndexesToCarry(obj, path, st.work, renames, &carries, &uncarried))
            result = -1;
    }
    // A new primary key's index is built by the rewrite's rebuild as well.
    for (const std::string &field : new_keys) {
        if (KeyIndexNameFits(path, field))
            carries.push_back({"", field, false});
        else
            uncarried = true;
    }
    // Held alone from the rewrite to the end of the indexes' rebuild, as a
    // PACK is: no statement of another session goes in between.
    const bool alone = result == 1 && BeginTableRewrite(st.table, "AlterTable") != 0;
    // A rewrite of this table that died is finished first: its indexes
    // must follow the version the table holds before this one begins.
    // The key indexes the rewrite makes (a renamed key field's, a new
    // primary key's) go with its marker: built by the rebuild that follows
    // the table, here or, after a crash, by the recovery (built afterwards,
    // a crash in between left the key unchecked for good).
    bool marked = alone && RecoverTableRewrite(obj, path) && MarkTableRewrite(obj, path, carries);
    if (result == 1 && !marked)
        result = 0;
    // Looked at again once no statement of anyone runs on the table, as for
    // a PACK.
    const bool pending = alone && HasPendingJournal(obj, path);
    if (pending) {
        ReportSchemaError(obj, kPendingChangesRefusal);
        result = -1;
    } else if (marked) {
        CrashAtStage("marked");
        if (!alone || AlterTableStructure(st.table, st.work) == 0)
            result = 0;
    }
    // The indexes follow the table; after a failed restructure, which left
    // the table as it was, they are rebuilt from that.
    if (marked && !FinishTableRewrite(obj, path))
        result = 0;
    if (alone)
        EndTableRewrite(st.table);
    CloseDf(st.table);
    st.table = nullptr;
    if (result == 1 && st.action == Action::Drop)
        DropForeignRelations(obj, path, before, st.work);
    // A right withdrawn on a field follows the field to its new name: a
    // rename must not hand a user a field withheld from her.
    if (result == 1 && st.action == Action::Rename) {
        if (CarryFieldRightsOnRename(obj, path, renames) == 0)
            ReportSchemaError(obj, "Alter Table: the rights of the renamed fields could not all be carried.");
    }
    if (result == 1 && uncarried)
        ReportSchemaError(obj, "Alter Table: the indexes of the key fields could not all be built.");
    FreeFieldList(&before);
    return result;
}

// The restructure once the statement has been read: 1 done, 0 failed, -1
// refused after its own report.
int Restructure(AlterState &st, const char *path)
{
    VELQUOR_OBJECT *obj = st.obj;
    if (st.work == nullptr) {
        ReportSchemaError(obj, "Table must have at least one field");
        return -1;
    }
    // Only attributes changed: nothing is written.
    if (SameFieldListStructure(st.work, st.table->fields) == 1)
        return 1;
    std::vector<std::string> new_keys;
    if ((st.action == Action::Add || st.action == Action::Modify) && !NewPrimaryKeys(st, path, &new_keys))
        return -1;
    // Other users' pending changes hold the table in its old layout until
    // their COMMIT or ROLLBACK; while the rewrite runs, their changes wait.
    const char *refusal = nullptr;
    LockEntry *locks = AcquireAlterLock(obj, path, &refusal);
    if (locks == nullptr) {
        ReportSchemaError(obj, refusal);
        return -1;
    }
    int64_t handle = LockResource(obj->slot, obj->slot->server_name, obj->home_dir, obj->database_name,
                                  obj->user_name, path, kAlterLockKind, -1);
    if (handle < 0) {
        ReleaseLockRows(obj, &locks);
        ReportSchemaError(obj, "Mutex timeout.");
        return -1;
    }
    int result = RewriteTable(st, path, new_keys);
    UnlockResource(obj->slot, handle);
    ReleaseLockRows(obj, &locks);
    return result;
}

}  // namespace

int32_t GetFieldNameLimit(const TABLEOBJECT *table)
{
    return table != nullptr ? NameLimitOf(table->Type()) : 0;
}

int AlterTableStatement(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr || !CheckStatementAllowed(obj))
        return 0;
    SetTokenInput(obj, obj->StatementText);
    GetStatementToken(obj);
    if (obj->locals.Token != ALTER) {
        ReportSchemaErrorNamed(obj, "Unexpected command: %s", obj->locals.TokenText);
        return 0;
    }
    GetSqlToken(obj);
    if (obj->locals.Token != TABLE) {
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
    char path[kNameSize + 8];
    TABLEOBJECT *table = SchemaTablePath(obj, name, path, sizeof path) ? OpenTable(obj, path) : nullptr;
    if (table == nullptr) {
        char fault[512];
        if (TableOpenFaultText(name, fault, sizeof fault))
            ReportSchemaErrorNamed(obj, "%s", fault);
        else
            ReportSchemaErrorNamed(obj, "Table '%s' not found!!!", name);
        return 0;
    }
    if (!CheckTarget(obj, table, name, path)) {
        CloseDf(table);
        return 0;
    }
    AlterState st;
    st.obj = obj;
    st.table = table;
    st.limit = GetFieldNameLimit(table);
    st.work = CreateFieldListFromRecordList(table->records);
    if (st.work == nullptr) {
        CloseDf(table);
        ReportSchemaError(obj, "Alter Table: Cannot create tempflist ");
        return 0;
    }
    if (!ReadActionList(st)) {
        FreeFieldList(&st.work);
        CloseDf(table);
        return 0;
    }
    int done = Restructure(st, path);
    FreeFieldList(&st.work);
    if (st.table != nullptr)
        CloseDf(st.table);
    if (done == 0)
        ReportSchemaError(obj, "Table alter failed. System internal error.");
    if (done != 1)
        return 0;
    ReportSchemaDone(obj, "Table alter successful.");
    return 1;
}
