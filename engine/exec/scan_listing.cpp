/*
 * Runs a statement that lists one table's records together with a computed value. The caller reads
 * the head, begins the listing, reads its WHERE items, starts the result table, then alternates
 * NextScanRecord and AddScanRow before finishing. TableScanListing carries the state between these
 * calls, and the query it points to is the statement's current one. Once begun, a step that fails
 * goes through FailTableScanListing, which drops that query, so the caller must then stop using
 * the scan.
 */
#include "exec/scan_listing.h"

#include <cstdio>
#include <cstring>

#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/query_result.h"
#include "exec/result_rows.h"
#include "sql/condition_eval.h"
#include "sql/from_list.h"
#include "sql/lexer.h"
#include "sql/postfix_link.h"
#include "sql/where_compiler.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/record_transfer.h"
#include "store/table_file.h"
#include "store/table_object.h"

namespace {

// Only reports; nothing is released here. Callers that hold a query go through
// FailTableScanListing instead.
int Fail(TableScanListing *scan, const char *message)
{
    ReportFormatted(scan->obj, kTitleSql, kMsgError, "%s: %s", scan->statement, message);
    return 0;
}

} // namespace

// Rewinds the lexer to the start of StatementText, so it does not matter how much of the statement
// was read before. On success word is the current token and the next read gives what follows it.
bool RestartStatement(VELQUOR_OBJECT *obj, TOKENCODE word)
{
    SetTokenInput(obj, obj->StatementText);
    if (GetStatementToken(obj) == word)
        return true;
    ReportFormatted(obj, kTitleSql, kMsgError, "Unexpected command: %.255s", obj->locals.TokenText);
    return false;
}

bool ExpectPlainWord(VELQUOR_OBJECT *obj, const char *statement, const char *word)
{
    GetPlainToken(obj);
    if (QRV_StrICmp(obj->locals.TokenText, word) == 0)
        return true;
    ReportFormatted(obj, kTitleSql, kMsgError, "%s: missing %s", statement, word);
    return false;
}

bool ReadTableScanHead(VELQUOR_OBJECT *obj, TOKENCODE word, const char *statement, char *field,
                       char *table_name)
{
    LEXLOCALS &lx = obj->locals;
    if (!RestartStatement(obj, word))
        return false;
    GetPlainToken(obj);
    // Copied at once, because the next token read replaces TokenText.
    CopyText(field, kNameSize, lx.TokenText);
    if (!ExpectPlainWord(obj, statement, "FROM"))
        return false;
    GetPlainToken(obj);
    CopyText(table_name, kNameSize, lx.TokenText);
    // WHERE is left as the current token; ReadScanTerms begins by reading the one after it.
    return ExpectPlainWord(obj, statement, "WHERE");
}

bool BeginTableScanListing(TableScanListing *scan, VELQUOR_OBJECT *obj, const char *statement,
                           const char *table_name, const char *column)
{
    *scan = TableScanListing{obj, statement, column, nullptr, nullptr, nullptr, nullptr, false, 0, 1};
    char path[kNameSize + 8];
    // The eight extra bytes take the "table/" prefix: a 255-character name needs 6 + 255 + 1 = 262
    // bytes of the 264. A longer name makes snprintf return at least the buffer size and is
    // refused, since a cut path would name another table.
    if (!IsSafeTableName(table_name) ||
        std::snprintf(path, sizeof path, "table/%s", table_name) >= static_cast<int>(sizeof path)) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Table '%s' not found", table_name);
        return false;
    }
    ClearSqlError(obj);
    scan->query = BeginListingQuery(obj);
    if (scan->query == nullptr) {
        ReportMessage(obj, nullptr, "Not enough memory!!", kTitleSql, kMsgError);
        return false;
    }
    // A null message releases the query without a second report. The same form is used below
    // wherever the called function is left to report for itself.
    if (AddFromTable(obj, &scan->query->FromList, path, "", 0) == nullptr) {
        FailTableScanListing(scan, nullptr);
        return false;
    }
    scan->table = scan->query->FromList->table;
    return true;
}

// Returns 0 so that the bool functions here can return its result directly as false. The list is
// freed separately because the query does not own it, while dump is only cleared: the result table
// goes with the query.
int FailTableScanListing(TableScanListing *scan, const char *message)
{
    if (message != nullptr)
        Fail(scan, message);
    if (scan->list != nullptr)
        FreeRecordList(&scan->list);
    FreeSessionQuery(scan->obj);
    scan->query = nullptr;
    scan->dump = nullptr;
    return 0;
}

recordinfo *FindScanField(TableScanListing *scan, const char *name, const char *types)
{
    recordinfo *field = findfield(scan->table->records, name);
    // strchr also finds the terminating zero of types, so a field whose type is '\0' would match
    // any set of letters without the test before it.
    if (field != nullptr && field->type != '\0' && std::strchr(types, field->type) != nullptr)
        return field;
    char message[kNameSize + 64];
    std::snprintf(message, sizeof message,
                  field == nullptr ? "field '%s' not found" : "field '%s' is not a storage type", name);
    FailTableScanListing(scan, message);
    return nullptr;
}

bool ReadScanTerms(TableScanListing *scan, ScanTerms *terms)
{
    VELQUOR_OBJECT *obj = scan->obj;
    LEXLOCALS &lx = obj->locals;
    // The token kind is tested as well as the text, so a quoted string that happens to spell the
    // word is not taken for it.
    auto is_word = [&lx](const char *word) {
        return lx.Token == IDENTIFIER && QRV_StrICmp(lx.TokenText, word) == 0;
    };
    auto expect_eq = [&](const char *word) {
        if (GetWhereToken(obj) == EQ)
            return true;
        char message[kNameSize];
        std::snprintf(message, sizeof message, "expected '=' after %s", word);
        FailTableScanListing(scan, message);
        return false;
    };
    int comparisons = 0;
    GetWhereToken(obj);
    for (;;) {
        if (is_word(terms->text_word)) {
            if (!expect_eq(terms->text_word))
                return false;
            if (GetWhereToken(obj) != STRING)
                return FailTableScanListing(scan, terms->text_refusal);
            // A cut text would be another query or another file.
            if (std::strlen(lx.TokenText) >= terms->text_size) {
                char message[kNameSize];
                std::snprintf(message, sizeof message, "%s=... is longer than %d characters", terms->text_word,
                              static_cast<int>(terms->text_size - 1));
                return FailTableScanListing(scan, message);
            }
            CopyText(terms->text, terms->text_size, lx.TokenText);
            terms->has_text = true;
            GetWhereToken(obj);
        } else if (is_word(terms->number_word)) {
            if (!expect_eq(terms->number_word))
                return false;
            if (GetWhereToken(obj) != NUMBER)
                return FailTableScanListing(scan, terms->number_refusal);
            terms->number = ReadDecimalNumber(lx.TokenText);
            GetWhereToken(obj);
        } else {
            // The WHERE link is in postfix order, so each AND follows its two operands. For "a > 1
            // AND query = 'x' AND b < 2 AND c = 3" the link becomes a > 1, b < 2, AND, c = 3, AND;
            // the query item adds nothing to it and is not counted.
            if (!ComparisonExpression(obj, &scan->query->WhereLink) ||
                (++comparisons > 1 && AddTokenNode(obj, &scan->query->WhereLink, AND) == nullptr))
                return FailTableScanListing(scan, nullptr);
        }
        if (lx.Token != AND)
            return true;
        GetWhereToken(obj);
    }
}

bool StartTableScanListing(TableScanListing *scan, char type, int32_t width, int32_t decimals)
{
    VELQUOR_OBJECT *obj = scan->obj;
    UserSlot *inst = obj->slot;
    QUERYRESULT *query = scan->query;
    if (!SetResultTablePaths(obj, query))
        return FailTableScanListing(scan, nullptr);
    query->RowFunc = HostRowCallback(inst);

    // The computed column is added after the table's own fields, which makes it the last column of
    // the result.
    for (recordinfo *f = scan->table->records; f != nullptr; f = f->next)
        if (AddFieldToRecordList(obj, &scan->list, kExtendedNameLimit, f->name, f->type, f->width, f->decimals, 0,
                                 0, 0, 0) == nullptr)
            return FailTableScanListing(scan, "Record List Create Error.");
    if (AddFieldToRecordList(obj, &scan->list, kExtendedNameLimit, scan->column, type, width, decimals, 0, 0, 0,
                             0) == nullptr) {
        char message[kNameSize + 32];
        std::snprintf(message, sizeof message, "Record List Create Error (%s).", scan->column);
        return FailTableScanListing(scan, message);
    }

    SelectAllRecordFields(scan->list);
    scan->dump = CreateTableFromSelectedRecordList(scan->list, query->ResultPath);
    if (scan->dump == nullptr)
        return FailTableScanListing(scan, "Can't create dump table.");
    // From here the query owns the result table: releasing the query closes it.
    query->Result = scan->dump;
    query->RecList = CreateTableRecordList(scan->dump);
    if (query->RecList == nullptr)
        return FailTableScanListing(scan, "Can't create record list");
    // Columns are numbered from 1 in list order: three table fields and the computed column get 1
    // to 4.
    int32_t column = 0;
    for (recordinfo *item = query->RecList; item != nullptr; item = item->next) {
        ++column;
        item->selection = column;
        item->output_column = column;
        item->output_width = item->width;
    }
    // Called only after the columns have their numbers and widths, so the host finds them filled
    // in.
    if (QueryItemCallback item_callback = HostItemCallback(inst))
        item_callback(obj);
    SetRowGeometry(query);
    // Rows are kept for a cursor, for INTO and whenever the instance is not a server; otherwise
    // the row callback and the result table are their only outlets.
    scan->keep_rows = StatementCursorMode(obj) || !inst->server_mode || query->IsInto;
    // The count is taken once, so records appended to the table during the scan are not visited.
    scan->records = GetRecordCount(scan->table);
    scan->next = 1;
    return true;
}

recordinfo *NextScanRecord(TableScanListing *scan)
{
    TABLEOBJECT *table = scan->table;
    QUERYRESULT *query = scan->query;
    while (scan->next <= scan->records) {
        // The number moves on before any test, so a skipped or unreadable record cannot be read
        // again and stall the loop.
        recordinfo *rec = table->GoToEx(scan->next++);
        if (rec == nullptr || table->record_buffer == nullptr || table->record_buffer[0] == kRecordDeleted ||
            table->record_buffer[0] == kRecordRemoved)
            continue;
        // A negative result skips the record just as a plain false (0) does.
        if (query->WhereLink != nullptr &&
            TestWhereCondition(scan->obj, query, query->WhereLink, query->FromList) <= 0)
            continue;
        return rec;
    }
    return nullptr;
}

// Must follow a successful NextScanRecord, since the values come from the scanned table's current
// record. They go by field name into the query's record list and from there into the result
// table's record, which is then appended.
bool AddScanRow(TableScanListing *scan, const char *value)
{
    QUERYRESULT *query = scan->query;
    // A field without a value is written as empty text, so nothing from the previous row stays in
    // the list.
    for (recordinfo *f = scan->table->records; f != nullptr; f = f->next)
        SetRecordField(query->RecList, f->name, f->value != nullptr ? f->value : "");
    SetRecordField(query->RecList, scan->column, value);
    if (!CopyRecordListStrict(query->RecList, scan->dump->records))
        return FailTableScanListing(scan, "Can't add row.");
    // Counted before the row is stored and handed out, so the callback sees a RowCount that
    // includes this row.
    ++query->RowCount;
    bool stored_in_table = false;
    if (scan->keep_rows) {
        if (!AddResultRow(query))
            return FailTableScanListing(scan, "Can't add row.");
        // Once memory ran short the row store writes the rows into the
        // result table itself; a second append would list the row twice.
        stored_in_table = query->DumpMode != 0;
    }
    if (query->RowFunc != nullptr && !query->IsSubQuery)
        query->RowFunc(scan->obj);
    if (!stored_in_table && !AddCurrentRecord(scan->dump))
        return FailTableScanListing(scan, "Can't add row.");
    return true;
}

int FinishTableScanListing(TableScanListing *scan)
{
    VELQUOR_OBJECT *obj = scan->obj;
    QUERYRESULT *query = scan->query;
    if (scan->list != nullptr)
        FreeRecordList(&scan->list);
    obj->RowsProcessed = query->RowCount;
    // RowsProcessed takes the count as it is, but this one is limited to 32 bits: 3000000000 rows
    // give 2147483647, which is also the number in the status text. Both are copied before a
    // server's query is freed below.
    obj->ResultRowCount = static_cast<int32_t>(query->RowCount > INT32_MAX ? INT32_MAX : query->RowCount);
    char text[64];
    std::snprintf(text, sizeof text, "%ld Records retrieved", static_cast<long>(obj->ResultRowCount));
    SetSqlError(obj, 0, text);
    // A server has handed every row to the client through the callback.
    if (obj->slot->server_mode)
        FreeSessionQuery(obj);
    return 1;
}
