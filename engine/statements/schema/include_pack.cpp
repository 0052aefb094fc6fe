#include "statements/schema/include_pack.h"

#include "catalog/column_types.h"
#include "catalog/rewrite_recovery.h"
#include "catalog/systable_rows.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/transactions.h"
#include "security/admission.h"
#include "security/database_home.h"
#include "security/lock_table.h"
#include "security/rights.h"
#include "sql/lexer.h"
#include "statements/access/database_statements.h"
#include "statements/schema/schema_statement.h"
#include "store/open_table.h"
#include "store/table_lock.h"
#include "store/table_object.h"
#include "store/table_restructure.h"

namespace {

bool IsNameToken(VELQUOR_OBJECT *obj)
{
    return obj->locals.Token == IDENTIFIER || obj->locals.Token == STRING;
}

// The statement word (current token after the re-scan) is the expected one.
bool StatementWordIs(VELQUOR_OBJECT *obj, TOKENCODE token, const char *word)
{
    if (obj->locals.Token == token || IsPlainWord(obj, word))
        return true;
    ReportSchemaErrorNamed(obj, "Unexpected command: %s", obj->locals.TokenText);
    return false;
}

bool WordIs(VELQUOR_OBJECT *obj, TOKENCODE token, const char *word)
{
    return obj->locals.Token == token || QRV_StrICmp(obj->locals.TokenText, word) == 0;
}

// The table name token (current) as a path, the name kept as typed. False
// after "Table name expected." or "Table '%s' not found!!!".
bool ReadTablePath(VELQUOR_OBJECT *obj, char *name, size_t name_size, char *path, size_t path_size)
{
    if (!IsNameToken(obj)) {
        ReportSchemaError(obj, "Table name expected.");
        return false;
    }
    CopyText(name, name_size, obj->locals.TokenText);
    if (!SchemaTablePath(obj, name, path, path_size)) {
        ReportSchemaErrorNamed(obj, "Table '%s' not found!!!", ExtractFileName(name));
        return false;
    }
    return true;
}

int IncludeTable(VELQUOR_OBJECT *obj)
{
    GetPlainToken(obj);
    char name[kNameSize];
    char path[kNameSize + 8];
    if (!ReadTablePath(obj, name, sizeof name, path, sizeof path) || !ExpectStatementEnd(obj))
        return 0;
    TABLEOBJECT *table = OpenTable(obj, path);
    if (table == nullptr) {
        ReportSchemaErrorNamed(obj, "Table '%s' not found!!!", ExtractFileName(name));
        return 0;
    }
    CloseDf(table);
    SysTableEntry entry{};
    if (GetSysTableEntry(obj, path, &entry) != 0) {
        ReportSchemaError(obj, "Table already exist in this database!!");
        return 0;
    }
    if (!IsSuperUser(obj) && IsIncludeRevoked(obj)) {
        ReportSchemaError(obj, "Include permision denied");
        return 0;
    }
    if (!AddSysTableRow(obj, path)) {
        ReportSchemaErrorNamed(obj, "Table '%s' could not be added to systable.", ExtractFileName(name));
        return 0;
    }
    ReportMessage(obj, nullptr, "Table included succesfully.", kTitleSql, kMsgInfo);
    return 1;
}

int PackNamedTable(VELQUOR_OBJECT *obj)
{
    GetPlainToken(obj);
    char name[kNameSize];
    char path[kNameSize + 8];
    if (!ReadTablePath(obj, name, sizeof name, path, sizeof path))
        return 0;
    TABLEOBJECT *table = OpenTable(obj, path);
    if (table == nullptr) {
        ReportSchemaErrorNamed(obj, "Table '%s' not found!!!", ExtractFileName(name));
        return 0;
    }
    SysTableEntry entry{};
    bool known = GetSysTableEntry(obj, path, &entry) != 0 && !IsSysTableEntryDropped(&entry);
    if (!ExpectStatementEnd(obj)) {
        CloseDf(table);
        return 0;
    }
    if (!known) {
        CloseDf(table);
        ReportSchemaErrorNamed(obj, "Table '%s' not found!!!", ExtractFileName(name));
        return 0;
    }
    // Packing moves records to other record numbers: it waits for other
    // users' pending changes to end, or their ROLLBACK would write
    // before-images over the wrong records; while it runs, their changes wait.
    const char *refusal = nullptr;
    LockEntry *locks = AcquireAlterLock(obj, path, &refusal);
    if (locks == nullptr) {
        CloseDf(table);
        ReportSchemaError(obj, refusal);
        return 0;
    }
    // The table is held alone from the rewrite to the end of its indexes'
    // rebuild. Held only through the rewrite, a statement of another
    // session of the same user (the lock rows, being the user's, do not
    // stop it) ran between the two: it found its rows by the old index or
    // wrote its key into one the rebuild then replaced.
    const bool alone = BeginTableRewrite(table, "PackTable") != 0;
    // A rewrite of this table that died is finished first, so that the
    // indexes follow the version the table holds before this one begins.
    bool packed = alone && RecoverTableRewrite(obj, path) && MarkTableRewrite(obj, path);
    // Looked at again once no statement of anyone runs on the table: another
    // session of the user may have begun changing it since the rows were
    // written.
    const bool pending = alone && HasPendingJournal(obj, path);
    if (packed) {
        CrashAtStage("marked");
        packed = alone && !pending && PackTable(table) != 0;
    }
    // Whether or not the pack succeeded, the indexes are rebuilt from what
    // the table holds now.
    bool indexed = !alone || FinishTableRewrite(obj, path);
    if (alone)
        EndTableRewrite(table);
    CloseDf(table);
    ReleaseLockRows(obj, &locks);
    if (pending) {
        ReportSchemaError(obj, kPendingChangesRefusal);
        return 0;
    }
    if (!packed || !indexed) {
        ReportSchemaErrorNamed(obj, "Pack of table '%s' failed.", ExtractFileName(name));
        return 0;
    }
    ReportSchemaDone(obj, "Pack command successful.");
    return 1;
}

int PackDbList(VELQUOR_OBJECT *obj)
{
    if (!ExpectStatementEnd(obj))
        return 0;
    // Opened by its full path: the thread stays in the database directory.
    TABLEOBJECT *table = OpenHomeTable(obj, "dblist");
    if (table == nullptr) {
        ReportSchemaError(obj, "Table 'dblist' : open error.");
        return 0;
    }
    bool packed = PackTable(table) != 0;
    CloseDf(table);
    if (!packed) {
        ReportSchemaError(obj, "Pack of table 'dblist' failed.");
        return 0;
    }
    ReportSchemaDone(obj, "Pack command successful.");
    return 1;
}

}  // namespace

int IncludeStatement(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr || !CheckStatementAllowed(obj))
        return 0;
    SetTokenInput(obj, obj->StatementText);
    GetStatementToken(obj);
    if (!StatementWordIs(obj, INCLUDE, "include"))
        return 0;
    GetSqlToken(obj);
    if (WordIs(obj, DATABASE, "database"))
        return IncludeDatabaseStatement(obj);
    if (!WordIs(obj, TABLE, "table")) {
        ReportSchemaError(obj, "Keyword 'TABLE or DATABASE ' expected.");
        return 0;
    }
    return IncludeTable(obj);
}

int PackStatement(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr || !CheckStatementAllowed(obj))
        return 0;
    SetTokenInput(obj, obj->StatementText);
    GetStatementToken(obj);
    if (!StatementWordIs(obj, PACK, "pack"))
        return 0;
    GetSqlToken(obj);
    bool table = WordIs(obj, TABLE, "table");
    bool database = WordIs(obj, DATABASE, "database");
    bool dblist = QRV_StrICmp(obj->locals.TokenText, "dblist") == 0;
    if (!table && !database && !dblist) {
        ReportSchemaError(obj, "Keyword 'TABLE' or 'DATABASE' or 'DBLIST'  expected.");
        return 0;
    }
    if (!IsSuperUser(obj) && IsPackRevoked(obj)) {
        ReportSchemaError(obj, "Pack table permision denied");
        return 0;
    }
    if (table)
        return PackNamedTable(obj);
    if (dblist)
        return PackDbList(obj);
    // PACK DATABASE [ALL | name]: read, and refused as what it is.
    GetPlainToken(obj);
    if (!ExpectStatementEnd(obj))
        return 0;
    ReportSchemaError(obj, "Not implemented in this version");
    return 0;
}
