#include "statements/schema/view_statements.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/column_types.h"
#include "catalog/systable_rows.h"
#include "core/engine_log.h"
#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/system_table_code.h"
#include "exec/cursor_statements.h"
#include "exec/query_result.h"
#include "exec/result_table.h"
#include "exec/select_body.h"
#include "exec/select_exec.h"
#include "exec/select_view.h"
#include "security/admission.h"
#include "security/lock_table.h"
#include "security/rights.h"
#include "sql/lexer.h"
#include "sql/select_token.h"
#include "statements/schema/drop_statements.h"
#include "statements/schema/schema_statement.h"
#include "store/open_table.h"

namespace {

bool IsDroppedLetter(char c) { return c == 'y' || c == 'Y'; }

// CREATE and the word after it (by its code when it has one, else as a word).
bool ReadCreateWords(VELQUOR_OBJECT *obj, TOKENCODE code, const char *word)
{
    SetTokenInput(obj, obj->StatementText);
    if (GetStatementToken(obj) == CREATE) {
        GetSqlToken(obj);
        if ((code != NOTOKEN && obj->locals.Token == code) || IsPlainWord(obj, word))
            return true;
    }
    ReportSchemaErrorNamed(obj, "Unexpected command: %s", obj->locals.TokenText);
    return false;
}

// The text after AS without the blanks around it.
std::string DefinitionText(const char *after_as)
{
    std::string text = after_as != nullptr ? after_as : "";
    size_t begin = text.find_first_not_of(" \t\r\n");
    size_t end = text.find_last_not_of(" \t\r\n");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

}  // namespace

int CreateViewStatement(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr || !CheckStatementAllowed(obj))
        return 0;
    if (!IsSuperUser(obj) && IsCreateViewRevoked(obj)) {
        ReportSchemaError(obj, "Create view permision denied");
        return 0;
    }
    if (!ReadCreateWords(obj, VIEW, "view"))
        return 0;
    GetSqlToken(obj);
    if (obj->locals.Token != IDENTIFIER && obj->locals.Token != STRING) {
        ReportSchemaError(obj, "View name expected.");
        return 0;
    }
    char name[kNameSize];
    bool fits = std::strlen(obj->locals.TokenText) < sizeof name;
    CopyText(name, sizeof name, obj->locals.TokenText);
    if (GetSystemTableCode(obj, name) != 0) {
        ReportSchemaErrorNamed(obj, "Name '%s' is used by the system. Select another name.", name);
        return 0;
    }
    // The name becomes the file name table/<name>.
    char path[kNameSize + 8];
    if (!fits || !IsSafeTableName(name) ||
        std::snprintf(path, sizeof path, "table/%s", name) >= static_cast<int>(sizeof path)) {
        ReportSchemaErrorNamed(obj, "View name '%s' cannot name a file.", name);
        return 0;
    }
    char dropped = 0;
    bool has_row = FindSysTableRow(obj, path, &dropped) > 0;
    if (has_row && !IsDroppedLetter(dropped)) {
        ReportSchemaErrorNamed(obj, "View '%s' has not been dropped from the database", name);
        return 0;
    }
    // The dropped table or view of the name is deleted below: only by who
    // may delete it.
    if (has_row && !MayReplaceDropped(obj, path, true))
        return 0;
    GetSqlToken(obj);
    if (obj->locals.Token != AS && !IsPlainWord(obj, "as")) {
        ReportSchemaError(obj, "Missing Keyword: 'AS'.");
        return 0;
    }
    std::string text = DefinitionText(obj->locals.TokenPos);

    // The SELECT is read and its columns made once, to prove that its items
    // and tables are valid; no row is read.
    QUERYRESULT *query = nullptr;
    bool ok = ParseViewSelect(obj, &query, QUERY_KIND_VIEW_CHECK, "Missing Keyword: 'SELECT'.") &&
              ExecSelect(obj, query);
    FreeQueryObject(obj, &query);
    if (!ok)
        return 0;
    // A cut text would fail every query that reads the view.
    if (text.size() > static_cast<size_t>(kViewTextWidth)) {
        ReportSchemaError(obj, "View definition is longer than 4000 characters.");
        return 0;
    }

    // A dropped table or view of the name gives way only now that the new
    // view is known to be sound.
    if (has_row) {
        if (!DeleteSysTableRow(obj, path)) {
            ReportSchemaErrorNamed(obj, "View '%s' could not be  removed from database", name);
            return 0;
        }
        if (!DeleteTableLocks(obj, path)) {
            ReportSchemaErrorNamed(obj, "Lock for view '%s' could not be  removed from database", name);
            return 0;
        }
    }
    if (!CreateViewTable(obj, path, text.c_str()))
        return 0;
    if (!AddViewRow(obj, path)) {
        // No view file without its catalog row.
        CwdRemoveFile(path);
        ReportSchemaError(obj, "View creation error.");
        return 0;
    }
    SetSqlError(obj, 0, "View creation successful.");
    ReportSchemaDone(obj, "View creation successful.");
    return 1;
}

int CreateCursorStatement(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr || !CheckStatementAllowed(obj) || !ReadCreateWords(obj, NOTOKEN, "cursor"))
        return 0;
    GetSqlToken(obj);
    if (obj->locals.Token != IDENTIFIER && obj->locals.Token != STRING) {
        ReportSchemaError(obj, "cursor name expected.");
        return 0;
    }
    char name[kCursorNameLimit + 1];
    CopyText(name, sizeof name, obj->locals.TokenText);
    char path[kNameSize + 64];
    if (!CursorPath(obj, name, path, sizeof path)) {
        ReportSchemaErrorNamed(obj, "Cursor name '%s' cannot name a file.", name);
        return 0;
    }
    if (CursorFileExists(obj, name)) {
        ReportSchemaErrorNamed(obj, "Cursor '%s' already exists. Select another name.", name);
        return 0;
    }
    GetSqlToken(obj);
    if (obj->locals.Token != AS && !IsPlainWord(obj, "as")) {
        ReportSchemaError(obj, "Missing Keyword: 'AS'.");
        return 0;
    }
    GetSqlToken(obj);
    if (obj->locals.Token != SELECT) {
        ReportSchemaError(obj, "Missing Keyword: 'SELECT'.");
        return 0;
    }
    GetSelectItemToken(obj);
    if (!ExpectToken(obj, SelectItemStartSet, nullptr, nullptr))
        return 0;
    QUERYRESULT *query = NewQueryObject(obj);
    if (query == nullptr) {
        ReportSchemaError(obj, "ParseSelect: out of memory.");
        return 0;
    }
    query->QueryKind = QUERY_KIND_CURSOR;
    query->IsCursorQuery = 1;
    bool ok = ParseSelect(obj, &query, 0) != 0;
    if (ok) {
        CopyText(query->IntoName, sizeof query->IntoName, name);
        if (!QRV_CreateUserCursorDir(obj) || !VerifySyscursorTable(obj, UserDirectoryName(obj))) {
            ReportSchemaError(obj, "Cursor directory could not be made.");
            ok = false;
        }
    }
    // The rows go to the cursor table, not to the host.
    ok = ok && ExecSelect(obj, query) && StoreRowsInResultTable(obj, query);
    if (!ok && query != nullptr && query->Result != nullptr) {
        // A cursor that failed half way leaves no table to block its name.
        TABLEOBJECT *table = query->Result;
        query->Result = nullptr;
        CloseAndRemoveResultTable(table);
    }
    FreeQueryObject(obj, &query);
    obj->RowsProcessed = 0;
    obj->ResultRowCount = 0;
    if (!ok)
        return 0;
    SetSqlError(obj, 0, "Cursor creation successful.");
    ReportSchemaDone(obj, "Cursor creation successful.");
    return 1;
}
