/*
 * Runs the OPEN, CLOSE, GET and DELETE CURSOR statements, and supplies the path, open, existence
 * and removal helpers they share. The handlers read their words through the current token in
 * obj->locals and check the syntax to the end before they touch a table. Since the name becomes
 * part of a file path, paths are built by one function that refuses unsafe or overlong ones. OPEN
 * leaves no table open behind it, so GET finds its own and turns a single record into the
 * session's listing query.
 */
#include "exec/cursor_statements.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/engine_log.h"
#include "core/instance.h"
#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/query_result.h"
#include "exec/result_rows.h"
#include "exec/statement_handlers.h"
#include "security/admission.h"
#include "sql/lexer.h"
#include "sql/tokens.h"
#include "store/open_table.h"
#include "store/record_transfer.h"
#include "store/table_create.h"
#include "store/table_object.h"

namespace {

constexpr const char *kSyscursor = "syscursor";

struct SyscursorField {
    const char *name;
    char type;
    int32_t width;
};
constexpr SyscursorField kSyscursorFields[] = {
    {"cursorname", 'c', 255},
    {"status", 'c', 255},
    {"reference_count", 'n', 40},
};

int Fail(VELQUOR_OBJECT *obj, const char *message)
{
    ReportMessage(obj, nullptr, message, kTitleSql, kMsgError);
    return 0;
}

// The format must take exactly one string, as the name is the only argument passed. The result is
// 0 so that a handler can return the call directly.
int FailNamed(VELQUOR_OBJECT *obj, const char *format, const char *name)
{
    char cut[kCursorNameLimit * 4 + 1];
    CopyText(cut, sizeof cut, name);
    ReportFormatted(obj, kTitleSql, kMsgError, format, cut);
    return 0;
}

// Looks at the current token without advancing, and ignores case, so CURSOR and cursor both match.
bool IsWord(VELQUOR_OBJECT *obj, const char *word)
{
    return QRV_StrICmp(obj->locals.TokenText, word) == 0;
}

// The name of a cursor statement, the token current: kept (at most 255
// characters) and checked against the safe-name rule.
bool TakeCursorName(VELQUOR_OBJECT *obj, char (&name)[256])
{
    // The check runs on the shortened copy, because that copy is what later becomes the file name.
    CopyText(name, sizeof name, obj->locals.TokenText);
    if (!IsSafeTableName(name)) {
        FailNamed(obj, "Cursor name '%s' cannot name a file.", name);
        return false;
    }
    return true;
}

// OPEN, CLOSE or GET (the first word, by its code) CURSOR name: the login,
// the words and the name. The token after the name is read.
bool ReadCursorOpening(VELQUOR_OBJECT *obj, TOKENCODE verb, char (&name)[256])
{
    if (!RequireLoggedIn(obj))
        return false;
    ClearSqlError(obj);
    SetTokenInput(obj, obj->StatementText);
    if (GetStatementToken(obj) != verb) {
        FailNamed(obj, "Unexpected command: %s", obj->locals.TokenText);
        return false;
    }
    GetSqlToken(obj);
    if (!IsWord(obj, "cursor")) {
        FailNamed(obj, "Unexpected symbol: %s", obj->locals.TokenText);
        return false;
    }
    GetSqlToken(obj);
    if (!TakeCursorName(obj, name))
        return false;
    // Read ahead for the callers: OPEN and CLOSE expect the end of the statement here, GET expects
    // the word "row".
    GetSqlToken(obj);
    return true;
}

}  // namespace

bool CursorPath(VELQUOR_OBJECT *obj, const char *name, char *out, size_t size)
{
    if (obj == nullptr || !IsSafeTableName(name))
        return false;
    int n = std::snprintf(out, size, "user/%s/cursor/%s", UserDirectoryName(obj), name);
    // snprintf returns the length it needed, so a result of size or more means the path was cut
    // and would name another file. For directory "ann" and cursor "c1" the path is
    // user/ann/cursor/c1, 18 characters, which needs a buffer of at least 19.
    return n > 0 && static_cast<size_t>(n) < size;
}

// Existence is judged by opening, so a file that is there but does not open as a table counts as
// absent.
bool CursorFileExists(VELQUOR_OBJECT *obj, const char *name)
{
    TABLEOBJECT *table = OpenCursorTable(obj, name);
    if (table == nullptr)
        return false;
    CloseDf(table);
    return true;
}

// The caller must close the returned table with CloseDf.
TABLEOBJECT *OpenCursorTable(VELQUOR_OBJECT *obj, const char *name)
{
    char path[kNameSize + 64];
    return CursorPath(obj, name, path, sizeof path) ? OpenTableFile(obj, path) : nullptr;
}

// This is a lookup that opens nothing, so a caller must not close the table on account of it.
TABLEOBJECT *CursorIsOpen(VELQUOR_OBJECT *obj, const char *name)
{
    char path[kNameSize + 64];
    return CursorPath(obj, name, path, sizeof path) ? FindOpenTable(obj, path) : nullptr;
}

bool DeleteCursorFile(VELQUOR_OBJECT *obj, const char *name)
{
    char path[kNameSize + 64];
    if (!CursorPath(obj, name, path, sizeof path))
        return false;
    return CwdRemoveFile(path) == 0 && !QRV_FileExists(path);
}

int VerifySyscursorTable(VELQUOR_OBJECT *obj, const char *user_dir)
{
    if (obj == nullptr || !IsSafeTableName(user_dir))
        return 0;
    char path[kNameSize + 64];
    int n = std::snprintf(path, sizeof path, "user/%s/cursor/%s", user_dir, kSyscursor);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof path)
        return 0;
    // A table that opens is accepted as it stands; its columns are not compared with the list
    // above.
    TABLEOBJECT *table = OpenTableFile(obj, path);
    if (table != nullptr) {
        CloseDf(table);
        return 1;
    }
    table = CreateTableNew(obj, path);
    if (table == nullptr)
        return 0;
    for (const SyscursorField &f : kSyscursorFields) {
        if (InsertFieldToNewTable(table, f.name, f.width, f.type, 0, 'y', 0, 0, 0) == nullptr) {
            // A partly built table must not stay: the next call would open it and take it for
            // complete.
            CloseAndRemoveTable(table);
            return 0;
        }
    }
    CloseDf(table);
    return 1;
}

int OpenCursorStatement(VELQUOR_OBJECT *obj)
{
    char name[256];
    // The null test comes first because the parsing uses obj. The end of the statement is checked
    // before the table is opened, so a syntax error leaves nothing to close.
    if (obj == nullptr || !ReadCursorOpening(obj, OPEN, name) ||
        !ExpectToken(obj, EndOfStatementSet, nullptr, nullptr))
        return 0;
    TABLEOBJECT *table = OpenCursorTable(obj, name);
    if (table == nullptr)
        return FailNamed(obj, "Could not open cursor '%s' ", name);
    UserSlot *inst = obj->slot;
    QueryItemCallback item_callback = HostItemCallback(inst);
    // The host may have no callback; when it has one, a result below 1 makes the OPEN fail, and
    // the table is closed on that way out too.
    if (item_callback != nullptr && item_callback(obj) < 1) {
        CloseDf(table);
        return 0;
    }
    CloseDf(table);
    return 1;
}

// No earlier OPEN is required: the table is opened here and that same handle is closed, so a
// cursor that cannot be opened is an error.
int CloseCursorStatement(VELQUOR_OBJECT *obj)
{
    char name[256];
    if (obj == nullptr || !ReadCursorOpening(obj, CLOSE, name) ||
        !ExpectToken(obj, EndOfStatementSet, nullptr, nullptr))
        return 0;
    TABLEOBJECT *table = OpenCursorTable(obj, name);
    if (table == nullptr)
        return FailNamed(obj, "Could not open cursor '%s' ", name);
    CloseDf(table);
    return 1;
}

int GetCursorStatement(VELQUOR_OBJECT *obj)
{
    char name[256];
    if (obj == nullptr || !ReadCursorOpening(obj, GET, name))
        return 0;
    if (!IsWord(obj, "row"))
        return FailNamed(obj, "Unexpected symbol: %s", obj->locals.TokenText);
    GetSqlToken(obj);
    char number[64];
    // Saved before the next token is read, which replaces TokenText; the text is needed later for
    // the conversion and the messages.
    CopyText(number, sizeof number, obj->locals.TokenText);
    if (obj->locals.Token != NUMBER)
        return FailNamed(obj, "Invalid cursor row number '%s'", number);
    GetSqlToken(obj);
    if (!ExpectToken(obj, EndOfStatementSet, nullptr, nullptr))
        return 0;

    // OPEN CURSOR closes its table again, so the table is opened here when
    // this statement object does not hold it open already.
    TABLEOBJECT *table = CursorIsOpen(obj, name);
    bool opened_here = table == nullptr;
    if (opened_here)
        table = OpenCursorTable(obj, name);
    if (table == nullptr)
        return FailNamed(obj, "Could not open cursor '%s' ", name);
    // Every return from here on must go through finish, which closes a table opened here and
    // leaves one that was already open alone.
    auto finish = [&](int result) {
        if (opened_here)
            CloseDf(table);
        return result;
    };
    // The cast drops any fraction, so 2.9 would select row 2 and 0.5 would become 0, which the
    // range test refuses. Rows count from 1: with 5 records, 5 is accepted and 6 is not.
    const int64_t n = static_cast<int64_t>(std::strtod(number, nullptr));
    if (n < 1 || n > table->RecordCount() || table->GoTo(n) == nullptr)
        return finish(FailNamed(obj, "Invalid cursor row number '%s'", number));

    // The row becomes the statement's one-row result, which the per-row
    // callback and the host read.
    QUERYRESULT *query = BeginListingQuery(obj);
    if (query == nullptr)
        return finish(Fail(obj, "GetCursorStatement: out of memory."));
    query->RecList = CreateTableRecordList(table);
    if (query->RecList == nullptr || !CopyRecordListData(table->records, query->RecList)) {
        FreeSessionQuery(obj);
        return finish(Fail(obj, "GetCursorStatement: out of memory."));
    }
    SetRowGeometry(query);
    query->RowFunc = HostRowCallback(obj->slot);
    query->RowCount = 1;
    UserSlot *inst = obj->slot;
    // Only server mode without a statement cursor skips storing the row; there it reaches the host
    // through the callback alone.
    if ((StatementCursorMode(obj) || !inst->server_mode) && !AddResultRow(query)) {
        FreeSessionQuery(obj);
        return finish(0);
    }
    if (query->RowFunc != nullptr && query->RowFunc(obj) < 1) {
        FreeSessionQuery(obj);
        return finish(Fail(obj, "Retrieve function return 0."));
    }
    obj->RowsProcessed = 1;
    obj->ResultRowCount = 1;
    SetSqlError(obj, 0, "1 Records retrieved");
    // Outside server mode the query stays with the session, so the host can still read the row
    // after the statement ends.
    if (inst->server_mode)
        FreeSessionQuery(obj);
    return finish(1);
}

int DeleteCursorStatement(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr || !CheckStatementAllowed(obj))
        return 0;
    SetTokenInput(obj, obj->StatementText);
    GetStatementToken(obj);
    if (!IsWord(obj, "delete"))
        return FailNamed(obj, "Unexpected command: %s", obj->locals.TokenText);
    GetSqlToken(obj);
    if (!IsWord(obj, "cursor"))
        return Fail(obj, "Keyword 'cursor' expected.");
    GetSqlToken(obj);
    if (obj->locals.Token != IDENTIFIER && obj->locals.Token != STRING)
        return Fail(obj, "Cursor name expected.");
    char name[256];
    if (!TakeCursorName(obj, name))
        return 0;
    GetSqlToken(obj);
    if (!ExpectToken(obj, EndOfStatementSet, nullptr, nullptr))
        return 0;
    // Tested before the existence check below, which opens and closes the table itself.
    if (CursorIsOpen(obj, name) != nullptr)
        return FailNamed(obj, "Cursor '%s' still open. Please close all instances of this cursor before you delete!!!",
                         name);
    // The directory's own table is no cursor.
    if (QRV_StrICmp(name, kSyscursor) == 0 || !CursorFileExists(obj, name))
        return FailNamed(obj, "Cursor '%s' not found!!!", name);
    if (!DeleteCursorFile(obj, name))
        return Fail(obj, "Cursor delete failed");
    ReportMessage(obj, nullptr, "Cursor delete successful", kTitleSql, kMsgInfo);
    return 1;
}
