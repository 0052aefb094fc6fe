#include "statements/schema/index_statements.h"

#include <cstdio>

#include "catalog/catalog_rows.h"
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
#include "index/index_build.h"
#include "index/index_file.h"
#include "index/index_object.h"
#include "index/key_upkeep.h"
#include "security/admission.h"
#include "security/rights.h"
#include "sql/lexer.h"
#include "statements/schema/create_table.h"
#include "statements/schema/schema_statement.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/table_file.h"
#include "store/table_object.h"

namespace {

constexpr size_t kFieldNameLimit = 218;

bool IsNameToken(VELQUOR_OBJECT *obj)
{
    return obj->locals.Token == IDENTIFIER || obj->locals.Token == STRING;
}

// The name of a live index of the table whose first key is field, or false.
bool FindIndexOnField(VELQUOR_OBJECT *obj, const char *table_path, const char *field, char *index_name, size_t size)
{
    bool missing = false;
    TABLEOBJECT *table = OpenExistingSystemTable(obj, "qvgindex", &missing);
    if (table == nullptr)
        return false;
    bool found = false;
    for (int64_t n = 1; n <= table->RecordCount() && !found; ++n) {
        recordinfo *list = ReadCatalogRow(table, n);
        if (list == nullptr || !IsCatalogRowLive(list))
            continue;
        char dropped = CatalogFieldLetter(list, "dropped");
        if (dropped == 'y' || dropped == 'Y' || !CatalogFieldEquals(list, "tablename", table_path, true) ||
            !CatalogFieldEquals(list, "key1", field, true))
            continue;
        CatalogFieldTrimmed(list, "indexname", index_name, size);
        found = true;
    }
    CloseDf(table);
    return found;
}

// Locks around an index build; the lock hook always grants.
class BuildLock {
public:
    BuildLock(VELQUOR_OBJECT *obj, const char *resource)
        : obj_(obj),
          handle_(LockResource(obj->slot, obj->slot->server_name, obj->home_dir, obj->database_name, obj->user_name,
                               resource, 0, -1))
    {
    }
    ~BuildLock()
    {
        if (handle_ >= 0)
            UnlockResource(obj_->slot, handle_);
    }
    BuildLock(const BuildLock &) = delete;
    BuildLock &operator=(const BuildLock &) = delete;
    bool held() const { return handle_ >= 0; }

private:
    VELQUOR_OBJECT *obj_;
    int64_t handle_;
};

// The field list of CREATE INDEX: '(' field {, field} ')' [ASC | DESC].
bool ReadFieldList(VELQUOR_OBJECT *obj, char (*fields)[kFieldNameLimit + 1], int *count)
{
    GetPlainToken(obj);
    if (obj->locals.Token != LPAREN) {
        ReportSchemaError(obj, "'(' Expected.");
        return false;
    }
    for (;;) {
        GetPlainToken(obj);
        if (obj->locals.Token != IDENTIFIER) {
            ReportSchemaError(obj, "Field name expected.");
            return false;
        }
        if (*count >= kMaxKeyFields) {
            ReportSchemaError(obj, "Too many key fields: an index has at most 48.");
            return false;
        }
        CopyText(fields[(*count)++], kFieldNameLimit + 1, obj->locals.TokenText);
        GetPlainToken(obj);
        if (obj->locals.Token == RPAREN)
            return true;
        if (obj->locals.Token != COMMA) {
            ReportSchemaError(obj, "Missing ')'.");
            return false;
        }
    }
}

// A header that this session's appends left to be written later is written
// before an index is built: written by the close after the build, it would
// leave the new index older than its table, and the index's first opening
// would build it all over again. (Should the write fail, that rebuild is what
// makes the index whole.)
void WriteHeaderLeftBehind(TABLEOBJECT *table)
{
    if (table->header_pending)
        WriteTableHeader(table);
}

}  // namespace

int CreateIndexStatement(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr || !CheckStatementAllowed(obj))
        return 0;
    SetTokenInput(obj, obj->StatementText);
    GetStatementToken(obj);
    if (obj->locals.Token != CREATE && !IsPlainWord(obj, "create")) {
        ReportSchemaErrorNamed(obj, "Unexpected command: %s", obj->locals.TokenText);
        return 0;
    }
    GetPlainToken(obj);
    bool unique = IsPlainWord(obj, "unique") || IsPlainWord(obj, "distinct");
    if (unique)
        GetPlainToken(obj);
    if (!IsPlainWord(obj, "index")) {
        ReportSchemaError(obj, "Expected keyword: 'INDEX'.");
        return 0;
    }
    GetPlainToken(obj);
    if (!IsNameToken(obj)) {
        ReportSchemaError(obj, "Index name expected.");
        return 0;
    }
    char index_name[kNameSize];
    CopyText(index_name, sizeof index_name, obj->locals.TokenText);
    char index_path[kNameSize + 8];
    if (!IsSafeTableName(index_name) || std::snprintf(index_path, sizeof index_path, "index/%s", index_name) >=
                                            static_cast<int>(sizeof index_path)) {
        ReportSchemaErrorNamed(obj, "Index name '%s' cannot name a file.", index_name);
        return 0;
    }
    // Built beside its name and named once complete: a build that dies
    // leaves no half-made file under the name, which would block it
    // ("already exists in the disk"). One that dies after the naming and
    // before its catalog row leaves the file under both names, with no row:
    // such a file is built again.
    char stage[kNameSize + 16];
    if (!IndexStageName(index_path, stage, sizeof stage)) {
        ReportSchemaError(obj, "Index name too long.");
        return 0;
    }
    // Another session making the name at once would take the staging file
    // away from this build, or give the name to that one's, half written.
    NewNameHold hold("index");
    if (!hold.held()) {
        ReportSchemaError(obj, "Mutex timeout.");
        return 0;
    }
    char dropped = 0;
    const bool left_named = QRV_FileExists(index_path) && IndexStageLeftNamed(stage, index_path) &&
                            FindIndexCatalogRow(obj, index_path, &dropped) == 0;
    if (QRV_FileExists(index_path) && !left_named) {
        ReportSchemaErrorNamed(obj, "Entry '%s' already exists in the disk. Select another name.", index_path);
        return 0;
    }
    if (!CheckStatementAllowed(obj))
        return 0;
    if (FindIndexCatalogRow(obj, index_path, &dropped) > 0 && (dropped == 'n' || dropped == 'N')) {
        ReportSchemaError(obj, "Index already exists.");
        return 0;
    }
    GetPlainToken(obj);
    if (!IsPlainWord(obj, "on")) {
        ReportSchemaError(obj, "Expected keyword: 'ON'.");
        return 0;
    }
    GetPlainToken(obj);
    if (!IsNameToken(obj)) {
        ReportSchemaError(obj, "Table name expected.");
        return 0;
    }
    char table_name[kNameSize];
    CopyText(table_name, sizeof table_name, obj->locals.TokenText);
    char table_path[kNameSize + 8];
    if (GetSystemTableCode(obj, table_name) != 0)
        CopyText(table_path, sizeof table_path, table_name);
    else if (!IsSafeTableName(table_name) || std::snprintf(table_path, sizeof table_path, "table/%s", table_name) >=
                                                 static_cast<int>(sizeof table_path)) {
        ReportSchemaErrorNamed(obj, "Table '%s' not found!!!", table_name);
        return 0;
    }
    TABLEOBJECT *table = OpenTable(obj, table_path);
    if (table == nullptr) {
        char fault[512];
        if (TableOpenFaultText(table_name, fault, sizeof fault))
            ReportSchemaErrorNamed(obj, "%s", fault);
        else
            ReportSchemaErrorNamed(obj, "Table '%s' not found!!!", table_name);
        return 0;
    }
    auto refuse = [&](const char *text) {
        CloseDf(table);
        if (text != nullptr)
            ReportSchemaError(obj, text);
        return 0;
    };
    SysTableEntry entry{};
    if (GetSysTableEntry(obj, table_path, &entry) == 0 || IsSysTableEntryDropped(&entry)) {
        CloseDf(table);
        ReportSchemaErrorNamed(obj, "Table '%s' not found!!!", table_name);
        return 0;
    }
    if (CheckTableRights(obj, 1, &entry) == 0 || (!IsSuperUser(obj) && IsCreateIndexRevoked(obj)))
        return refuse("Index permision denied");
    char fields[kMaxKeyFields][kFieldNameLimit + 1];
    int count = 0;
    if (!ReadFieldList(obj, fields, &count))
        return refuse(nullptr);
    GetPlainToken(obj);
    if (IsPlainWord(obj, "asc") || IsPlainWord(obj, "desc"))
        GetPlainToken(obj);
    if (!ExpectStatementEndHere(obj))
        return refuse(nullptr);
    char existing[kNameSize];
    if (FindIndexOnField(obj, table_path, fields[0], existing, sizeof existing)) {
        CloseDf(table);
        char text[1024];
        std::snprintf(text, sizeof text, "Index '%s' already contains primary key '%s'.", existing, fields[0]);
        ReportSchemaError(obj, text);
        return 0;
    }
    // The catalog names the key fields as the table spells them.
    const char *keys[kMaxKeyFields];
    for (int i = 0; i < count; ++i) {
        keys[i] = fields[i];
        for (FIELDINFO *f = table->fields; f != nullptr; f = f->next)
            if (QRV_StrICmp(f->name, fields[i]) == 0)
                keys[i] = f->name;
    }
    int64_t indexed = -1;
    const char *missing_field = nullptr;
    {
        BuildLock lock(obj, table_path);
        if (!lock.held())
            return refuse("Mutex timeout.");
        WriteHeaderLeftBehind(table);
        // The file a creation cut short left named goes; the build makes a
        // new file under the staging name, never one another name shares.
        if (left_named)
            CwdRemoveFile(index_path);
        CwdRemoveFile(stage);
        indexed = BuildIndexOnFields(table, keys, count, stage, unique, &missing_field);
        if (indexed >= 0 && !NameIndexStage(stage, index_path)) {
            indexed = -1;
            ReportSchemaErrorNamed(obj, "Index '%s' could not be written.", index_name);
        }
    }
    if (indexed < 0) {
        CloseDf(table);
        CwdRemoveFile(stage);
        if (missing_field != nullptr) {
            char text[1024];
            std::snprintf(text, sizeof text, "Field '%s' not found in Table '%s'.", missing_field, table_name);
            ReportSchemaError(obj, text);
        }
        return 0;
    }
    bool recorded = WriteIndexCatalogRow(obj, table_path, index_path, keys, count);
    CloseDf(table);
    if (!recorded)
        CwdRemoveFile(index_path);
    CwdRemoveFile(stage);
    if (!recorded)
        return 0;
    char text[128];
    std::snprintf(text, sizeof text, "%lld record(s) indexed.", static_cast<long long>(indexed));
    ReportSchemaDone(obj, text);
    return 1;
}

int ReindexStatement(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr || !CheckStatementAllowed(obj))
        return 0;
    SetTokenInput(obj, obj->StatementText);
    GetStatementToken(obj);
    if (obj->locals.Token != REINDEX && !IsPlainWord(obj, "reindex")) {
        ReportSchemaErrorNamed(obj, "Unexpected command: %s", obj->locals.TokenText);
        return 0;
    }
    GetPlainToken(obj);
    if (!IsNameToken(obj)) {
        ReportSchemaError(obj, "Index name expected.");
        return 0;
    }
    char name[kNameSize];
    CopyText(name, sizeof name, obj->locals.TokenText);
    if (!ExpectStatementEnd(obj))
        return 0;
    char index_path[kNameSize + 8];
    if (!IsSafeTableName(name) ||
        std::snprintf(index_path, sizeof index_path, "index/%s", name) >= static_cast<int>(sizeof index_path)) {
        ReportSchemaErrorNamed(obj, "Index '%s' has no entry in the database", name);
        return 0;
    }
    char dropped = 0;
    if (FindIndexCatalogRow(obj, index_path, &dropped) == 0) {
        ReportSchemaErrorNamed(obj, "Index '%s' has no entry in the database", name);
        return 0;
    }
    if (dropped == 'y' || dropped == 'Y') {
        ReportSchemaErrorNamed(obj, "Index '%s' has been dropped.", name);
        return 0;
    }
    if (!IsSuperUser(obj) && IsReindexRevoked(obj)) {
        ReportSchemaError(obj, "Reindex permision denied");
        return 0;
    }
    char table_path[kNameSize + 8];
    if (!IndexCatalogTable(obj, index_path, table_path, sizeof table_path)) {
        ReportSchemaErrorNamed(obj, "Index '%s' has no entry in the database", name);
        return 0;
    }
    BuildLock lock(obj, table_path);
    if (!lock.held()) {
        ReportSchemaError(obj, "Mutex timeout.");
        return 0;
    }
    // The index is touched only once its table is open: a missing table
    // leaves the index file as it was.
    TABLEOBJECT *table = OpenTable(obj, table_path);
    if (table == nullptr) {
        char fault[512];
        if (TableOpenFaultText(ExtractFileName(table_path), fault, sizeof fault))
            ReportSchemaErrorNamed(obj, "%s", fault);
        else
            ReportSchemaErrorNamed(obj, "Table '%s' not found!!!", ExtractFileName(table_path));
        return 0;
    }
    // Built beside the index and renamed over it: a rebuild that dies leaves
    // the old index whole.
    bool vanished = false;
    WriteHeaderLeftBehind(table);
    bool rebuilt = RebuildIndexFile(table, index_path, &vanished);
    CloseDf(table);
    if (!rebuilt) {
        if (vanished)
            ReportSchemaErrorNamed(obj, "Index '%s' could not be rebuilt.", name);
        return 0;
    }
    ReportSchemaDone(obj, "Reindex done!!!");
    return 1;
}
