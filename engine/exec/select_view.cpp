// Views as FROM items: the view file, its stored SELECT and its expansion.
#include "exec/select_view.h"

#include <algorithm>
#include <cstring>

#include "core/char_class.h"
#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/query_parts.h"
#include "exec/query_result.h"
#include "exec/result_rows.h"
#include "exec/result_table.h"
#include "exec/select_body.h"
#include "exec/select_exec.h"
#include "sql/from_list.h"
#include "sql/lexer.h"
#include "sql/select_token.h"
#include "sql/tokens.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/table_create.h"
#include "store/table_file.h"
#include "store/table_object.h"

namespace {

// Both CreateViewTable and ReadViewDefinition look the definition up under this name, so changing
// it would make view files already on disk read as having no definition.
constexpr const char *kViewField = "statement";

// Gives 0 in every case, so a caller can report and fail in a single return statement.
int Fail(VELQUOR_OBJECT *obj, const char *message)
{
    ReportMessage(obj, nullptr, message, kTitleSql, kMsgError);
    return 0;
}

// Views read inside views: statements cannot make a view read itself, but a
// view file is only a table file, so the depth is bounded all the same.
constexpr int kViewDepthLimit = 32;
// An empty tag: it only gives the view depth a count type of its own, apart from other uses of
// ThreadScopeCount.
struct ViewDepthTag {};
using ViewDepth = ThreadScopeCount<ViewDepthTag>;

}  // namespace

// The token texts are copied into strings because a nested parse overwrites the lexer's buffers.
LexerStateSaver::LexerStateSaver(VELQUOR_OBJECT *obj)
    : obj_(obj), start_(obj->locals.TokenStart), pos_(obj->locals.TokenPos), token_(obj->locals.Token),
      cur_char_(obj->locals.CurChar), text_(obj->locals.TokenText), blanks_(obj->locals.LeadingBlanks),
      func_name_(obj->locals.FuncName),
      parts_{obj->locals.NamePart1, obj->locals.NamePart2, obj->locals.NamePart3}
{
}

// Runs on every way out of the scope, a failed nested parse included, so the outer parser goes on
// at the token it had reached.
LexerStateSaver::~LexerStateSaver()
{
    LEXLOCALS &lx = obj_->locals;
    lx.TokenStart = start_;
    lx.TokenPos = pos_;
    lx.Token = static_cast<TOKENCODE>(token_);
    lx.CurChar = cur_char_;
    CopyText(lx.TokenText, sizeof lx.TokenText, text_.c_str());
    CopyText(lx.LeadingBlanks, sizeof lx.LeadingBlanks, blanks_.c_str());
    CopyText(lx.FuncName, sizeof lx.FuncName, func_name_.c_str());
    CopyText(lx.NamePart1, sizeof lx.NamePart1, parts_[0].c_str());
    CopyText(lx.NamePart2, sizeof lx.NamePart2, parts_[1].c_str());
    CopyText(lx.NamePart3, sizeof lx.NamePart3, parts_[2].c_str());
}

// Stores a view as a table with one text field and one record holding the SELECT. Once the table
// exists, any failure closes and removes it, so no half-written view stays behind.
int CreateViewTable(VELQUOR_OBJECT *obj, const char *path, const char *text)
{
    TABLEOBJECT *table = CreateTableNew(obj, path);
    if (table == nullptr) {
        SetSqlError(obj, 0, "View creation error.");
        return Fail(obj, "View creation error.");
    }
    if (InsertFieldToNewTable(table, kViewField, kViewTextWidth, 't', 0, 'y', 0, 0, 0) == nullptr) {
        CloseAndRemoveTable(table);
        return Fail(obj, "Can't add to view ");
    }
    // The view byte goes to disk before the record: the append reads the
    // header back from the file.
    table->header[ViewByteOffset(table)] = 1;
    // The || chain fixes the order: header, then field value, then record. The first step to fail
    // skips the rest.
    if (!WriteTableHeader(table) || SetRecordField(table->records, kViewField, text) != kSetFieldDone ||
        !AddCurrentRecord(table)) {
        CloseAndRemoveTable(table);
        return Fail(obj, "Can't add to view ");
    }
    CloseDf(table);
    return 1;
}

// Gives an empty string for a null table, a table without records, a failed Top or a blank value;
// ExecCreateView reports all of these as a missing definition.
std::string ReadViewDefinition(TABLEOBJECT *table)
{
    if (table == nullptr || table->RecordCount() < 1 || table->Top() == nullptr)
        return std::string();
    const char *value = GetRecordField(table->records, kViewField);
    std::string text = value != nullptr ? value : "";
    size_t end = text.find_last_not_of(" \t\r\n");
    // A value of blanks alone gives npos and is erased from 0; "SELECT a " has its last non-blank
    // at 7 and is erased from 8.
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

// Expects the token input to be set to the definition already. On failure *slot may hold a partly
// built query, which the caller has to free.
int ParseViewSelect(VELQUOR_OBJECT *obj, QUERYRESULT **slot, int64_t kind, const char *missingSelect)
{
    GetSqlToken(obj);
    bool paren = obj->locals.Token == LPAREN;
    if (paren)
        GetSqlToken(obj);
    if (obj->locals.Token != SELECT)
        return Fail(obj, missingSelect);
    GetSelectItemToken(obj);
    if (!ExpectToken(obj, SelectItemStartSet, nullptr, nullptr))
        return 0;
    QUERYRESULT *query = NewQueryObject(obj);
    if (query == nullptr)
        return Fail(obj, "ParseSelect: out of memory.");
    query->QueryKind = kind;
    *slot = query;
    if (!ParseSelect(obj, slot, 1))
        return 0;
    // A view names no table of its own: its rows live only while it is read.
    if (query->IsInto)
        return Fail(obj, "Statement INTO is not allowed in view definition");
    // For "(SELECT a FROM t)" the parse must stop at the closing parenthesis; the token after it
    // must then end the statement, so trailing text is refused either way.
    if (paren) {
        if (obj->locals.Token != RPAREN)
            return Fail(obj, "Missing ')'.");
        GetSqlToken(obj);
    }
    return ExpectToken(obj, EndOfStatementSet, nullptr, nullptr) ? 1 : 0;
}

// Moves rows still in memory to the result table. DumpMode set means they are there already, and
// the call then changes nothing.
int StoreRowsInResultTable(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    if (IsEmptyResult(query) || !EnsureResultTable(query))
        return 0;
    if (!query->DumpMode) {
        int64_t held = std::max<int64_t>(ResultTableRecordCount(query->Result), 0);
        // One batch where the file can be held: the rows reach it in large
        // writes.
        const bool batch = BeginResultTableBatch(query->Result);
        bool ok = true;
        // Rows count from 1 and the first held ones are in the table already: with 3 held and
        // RowCount 10, rows 4 to 10 are appended.
        for (int64_t n = held + 1; ok && n <= query->RowCount; ++n) {
            const char *row = GetRowAddress(query, n);
            ok = row != nullptr && AppendRowImageToResultTable(query->Result, row, query->RowWidth);
        }
        // The batch is ended first and ok tested second, so a batch that was begun is closed even
        // after a failed append.
        if (batch)
            ok = EndResultTableBatch(query->Result) && ok;
        if (!ok)
            return Fail(obj, "Can't create dump table");
        // Reached only when every append succeeded; after a failure the memory rows and DumpMode
        // stay as they were.
        FreeRowChunks(query);
        query->DumpMode = 1;
    }
    return 1;
}

// Entries that are no view, or whose viewQuery is set already, pass with 1, so a view is not
// expanded twice.
int ExecCreateView(VELQUOR_OBJECT *obj, QUERYRESULT *query, FROMLISTENTRY *entry)
{
    if (entry == nullptr || entry->viewMark != kFromView || entry->table == nullptr || entry->viewQuery != nullptr ||
        !IsViewTable(entry->table))
        return 1;
    std::string text = ReadViewDefinition(entry->table);
    if (text.empty())
        return Fail(obj, "ExecCreateView: Missing view definition.");
    ViewDepth depth;
    if (ViewDepth::Depth() > kViewDepthLimit)
        return Fail(obj, "Views nested too deep.");

    // The inner block ends before the view is executed, which puts the outer statement's lexer
    // state back first.
    int ok = 0;
    {
        LexerStateSaver saved(obj);
        InitCharClass();
        SetTokenInput(obj, text.c_str());
        ok = ParseViewSelect(obj, &entry->viewQuery, QUERY_KIND_VIEW, "Missing Keyword: 'SELECT'.");
    }
    QUERYRESULT *view = entry->viewQuery;
    if (ok) {
        // The view runs whole, once per statement that reads it; the counts
        // of the statement are its own.
        int64_t processed = obj->RowsProcessed;
        int32_t retrieved = obj->ResultRowCount;
        view->PrepareOnly = 0;
        ok = ExecuteQuery(obj, &entry->viewQuery) && StoreRowsInResultTable(obj, view);
        obj->RowsProcessed = processed;
        obj->ResultRowCount = retrieved;
    }
    if (!ok) {
        FreeQueryObject(obj, &entry->viewQuery);
        return 0;
    }
    // The view's own tables are done with; its rows stay in its result table.
    FreeFromTableList(view);
    // The view file must be closed before the pointer is replaced, or its table object would be
    // lost. Afterwards entry->table and view->Result name the same object.
    CloseDf(entry->table);
    entry->table = view->Result;
    return 1;
}

// Resolves a view's columns without storing rows: the query returned carries a newly created
// result table built from its RecList. The caller hands it back through ReleaseViewColumns; a
// failure gives NULL.
QUERYRESULT *ViewColumnsQuery(VELQUOR_OBJECT *obj, const std::string &definition)
{
    QUERYRESULT *view = nullptr;
    int ok = 0;
    {
        LexerStateSaver saved(obj);
        InitCharClass();
        SetTokenInput(obj, definition.c_str());
        ok = ParseViewSelect(obj, &view, QUERY_KIND_VIEW_CHECK, "Missing Keyword: 'SELECT in view definition'.");
    }
    if (ok)
        ok = ExecSelect(obj, view);
    if (ok) {
        FreeFromTableList(view);
        // The paths come first because CreateResultTable is given ResultPath.
        if (!SetResultTablePaths(obj, view) ||
            (view->Result = CreateResultTable(obj, view->RecList, view->ResultPath)) == nullptr) {
            ReportMessage(obj, nullptr, "ExecDescribe: Can't create  dump table.", kTitleSql, kMsgError);
            ok = 0;
        }
    }
    if (!ok) {
        FreeQueryObject(obj, &view);
        return nullptr;
    }
    return view;
}

// Result is detached before the query is freed, so that FreeQueryObject does not meet a table that
// has already been closed and removed.
void ReleaseViewColumns(VELQUOR_OBJECT *obj, QUERYRESULT **query)
{
    if (query == nullptr || IsEmptyResult(*query))
        return;
    // The column table was only ever a description; it leaves no file.
    TABLEOBJECT *table = (*query)->Result;
    (*query)->Result = nullptr;
    if (table != nullptr)
        CloseAndRemoveResultTable(table);
    FreeQueryObject(obj, query);
}

// Stops at the first entry that fails; entries expanded before it keep their viewQuery.
int ExpandViews(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    if (IsEmptyResult(query))
        return 0;
    for (FROMLISTENTRY *entry = query->FromList; entry != nullptr; entry = entry->next)
        if (!ExecCreateView(obj, query, entry))
            return 0;
    return 1;
}
