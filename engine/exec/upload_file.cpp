// UPLOAD FILE TO table FIELDS (name, ...) VALUES (literal, ...);
//
// The record goes in through the INSERT executor, so the field rules, the
// keys, the locks and the journal are INSERT's own; the values reach it as
// literals written again with their quotes doubled, never as text the user
// wrote. What UPLOAD FILE adds: the upload right, the file fields, and (in
// server mode) one row per file field naming the transfer that would bring
// its file in: the table path, the file field and its directory path.
#include "exec/upload_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/systable_rows.h"
#include "core/char_class.h"
#include "core/instance.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/system_table_code.h"
#include "exec/query_result.h"
#include "exec/result_rows.h"
#include "exec/result_table.h"
#include "exec/statement_handlers.h"
#include "security/admission.h"
#include "security/rights.h"
#include "sql/lexer.h"
#include "sql/tokens.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_list.h"
#include "store/table_create.h"
#include "store/table_object.h"

namespace {

constexpr int32_t kUploadRightsCode = 20;
// The three columns of the transfer result are this wide; a directory path
// that would not fit is refused before anything is written.
constexpr int32_t kTransferColumnWidth = 255;

void Fail(VELQUOR_OBJECT *obj, const char *text)
{
    ReportMessage(obj, nullptr, text, kTitleSql, kMsgError);
}

void FailNamed(VELQUOR_OBJECT *obj, const char *format, const char *name)
{
    ReportFormatted(obj, kTitleSql, kMsgError, format, name);
}

struct Transfer {
    std::string source;       // the file field
    std::string destination;  // "/" and the directory fields from the root down
};

// The directory path of a file field: the fields named by the links from it
// upwards, written from the top one down. The walk stops at a link naming no
// field (the root's "root") and after as many steps as the table has fields,
// so a circle of links cannot hold it.
std::string DestinationOf(TABLEOBJECT *table, FIELDINFO *file_field)
{
    std::vector<std::string> chain;
    int32_t steps = GetTableFieldCount(table);
    for (FIELDINFO *f = FindTableField(table, file_field->parent); f != nullptr && steps-- > 0;
         f = FindTableField(table, f->parent))
        chain.emplace_back(f->name);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        path += "/" + *it;
    return path.empty() ? "/" : path;
}

// A literal written again for the INSERT executor's lexer.
std::string Literal(TOKENCODE token, const char *text)
{
    if (token == NULL_)
        return "NULL";
    if (token == NUMBER)
        return text;
    std::string out = "'";
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '\'')
            out += '\'';
        out += *p;
    }
    return out + "'";
}

recordinfo *TransferColumn(VELQUOR_OBJECT *obj, recordinfo **list, const char *name, int32_t position)
{
    recordinfo *item = AllocRecordinfo(obj);
    if (item == nullptr)
        return nullptr;
    CopyText(item->name, sizeof item->name, name);
    item->type = 'C';
    item->width = kTransferColumnWidth;
    item->output_width = kTransferColumnWidth;
    item->selection = position;
    item->record_offset = static_cast<uint32_t>(1 + (position - 1) * kTransferColumnWidth);
    item->output_column = position;
    if (!item->AllocData()) {
        FreeRecordinfo(item);
        return nullptr;
    }
    std::memset(item->value, ' ', kTransferColumnWidth);
    item->value[kTransferColumnWidth] = '\0';
    if (*list == nullptr) {
        *list = item;
    } else {
        recordinfo *last = *list;
        while (last->next != nullptr)
            last = last->next;
        last->next = item;
        item->prev = last;
    }
    return item;
}

void PutText(recordinfo *item, const std::string &text)
{
    std::memset(item->value, ' ', kTransferColumnWidth);
    std::memcpy(item->value, text.data(), std::min<size_t>(text.size(), kTransferColumnWidth));
}

// Server mode: the transfers go to the client through the row callback.
int SendTransfers(VELQUOR_OBJECT *obj, const char *table_path, const std::vector<Transfer> &transfers)
{
    ClearSqlError(obj);
    QUERYRESULT *query = BeginListingQuery(obj);
    if (query == nullptr) {
        Fail(obj, "Not enough memory!!");
        return 0;
    }
    UserSlot *inst = obj->slot;
    query->RowFunc = HostRowCallback(inst);
    recordinfo *list = nullptr;
    recordinfo *table = TransferColumn(obj, &list, "tablename", 1);
    recordinfo *source = table != nullptr ? TransferColumn(obj, &list, "source", 2) : nullptr;
    recordinfo *destination = source != nullptr ? TransferColumn(obj, &list, "destination", 3) : nullptr;
    query->RecList = list;
    if (destination == nullptr) {
        FreeSessionQuery(obj);
        Fail(obj, "Not enough memory!!");
        return 0;
    }
    QueryItemCallback item_callback = HostItemCallback(inst);
    if (item_callback != nullptr && item_callback(obj) < 1) {
        Fail(obj, "SelectItem in function insert return 0.");
        FreeSessionQuery(obj);
        return 0;
    }
    SetRowGeometry(query);
    const bool keep_rows = StatementCursorMode(obj) || query->IsCursorQuery;
    for (const Transfer &t : transfers) {
        PutText(table, table_path);
        PutText(source, t.source);
        PutText(destination, t.destination);
        ++query->RowCount;
        if (keep_rows && !AddResultRow(query)) {
            FreeSessionQuery(obj);
            return 0;
        }
        obj->RowsProcessed = query->RowCount;
        obj->ResultRowCount = static_cast<int32_t>(query->RowCount);
        if (query->RowFunc != nullptr && query->RowFunc(obj) < 1) {
            Fail(obj, "Retrieve in function insert return 0.");
            FreeSessionQuery(obj);
            return 0;
        }
    }
    // The rows have gone to the client through the callback.
    FreeSessionQuery(obj);
    obj->ResultQuery = nullptr;
    return 1;
}

}  // namespace

int UploadFileStatement(VELQUOR_OBJECT *obj)
{
    if (!CheckStatementAllowed(obj))
        return 0;
    InitCharClass();
    SetTokenInput(obj, obj->StatementText);
    GetStatementToken(obj);  // UPLOAD
    GetPlainToken(obj);      // FILE
    GetPlainToken(obj);
    if (obj->locals.Token != IDENTIFIER || QRV_StrICmp(obj->locals.TokenText, "to") != 0) {
        Fail(obj, "Missing keyword 'TO'.");
        return 0;
    }
    TOKENCODE token = GetSqlToken(obj);
    char name[kNameSize];
    if ((token != IDENTIFIER && token != STRING) || std::strlen(obj->locals.TokenText) >= sizeof name) {
        Fail(obj, "Table name expected.");
        return 0;
    }
    CopyText(name, sizeof name, obj->locals.TokenText);
    char path[kNameSize + 8];
    bool system_table = GetSystemTableCode(obj, name) != 0;
    if (system_table)
        CopyText(path, sizeof path, name);
    else if (!IsSafeTableName(name) ||
             std::snprintf(path, sizeof path, "table/%s", name) >= static_cast<int>(sizeof path)) {
        FailNamed(obj, "Table '%s' not found!!!", name);
        return 0;
    }
    TABLEOBJECT *table = OpenTableFile(obj, path);
    if (table == nullptr) {
        FailNamed(obj, "Table '%s' not found!!!", name);
        return 0;
    }
    // From here every way out closes the table.
    struct Closer {
        TABLEOBJECT *&t;
        ~Closer()
        {
            if (t != nullptr)
                CloseDf(t);
        }
    } closer{table};

    SysTableEntry entry{};
    if (GetSysTableEntry(obj, ExtractFileName(path), &entry) == 0 || IsSysTableEntryDropped(&entry)) {
        FailNamed(obj, "Table '%s' not found!!!", name);
        return 0;
    }
    if (!CheckTableRights(obj, kUploadRightsCode, &entry))
        return 0;
    if (obj->privilege != 'S' && obj->privilege != 's' && IsCreateIndexRevoked(obj)) {
        Fail(obj, "Upload permision denied");
        return 0;
    }

    // FIELDS ( name [,] name ... )
    GetSqlToken(obj);
    if (QRV_StrICmp(obj->locals.TokenText, "fields") != 0) {
        FailNamed(obj, "Keyword '%s' not found!!!", "FIELDS");
        return 0;
    }
    if (GetSqlToken(obj) != LPAREN) {
        Fail(obj, "Missing '(' after 'fields'");
        return 0;
    }
    std::vector<std::string> names;
    token = GetValueToken(obj);
    while (token == IDENTIFIER) {
        const char *field = obj->locals.TokenText;
        for (const std::string &known : names)
            if (QRV_StrICmp(known.c_str(), field) == 0) {
                FailNamed(obj, "Duplicate field name '%s'", field);
                return 0;
            }
        if (FindTableField(table, field) == nullptr) {
            FailNamed(obj, "Field  '%s' not found in the table", field);
            return 0;
        }
        names.emplace_back(field);
        token = GetValueToken(obj);
        if (token == COMMA)
            token = GetValueToken(obj);
    }
    if (token != RPAREN) {
        Fail(obj, "Missing ')'");
        return 0;
    }
    if (names.empty()) {
        Fail(obj, "Empty field list ");
        return 0;
    }
    if (static_cast<int32_t>(names.size()) > GetTableFieldCount(table)) {
        Fail(obj, "Field count mismatch");
        return 0;
    }

    // VALUES ( literal, ... ) ;
    GetSqlToken(obj);
    if (QRV_StrICmp(obj->locals.TokenText, "values") != 0) {
        Fail(obj, "Missing Keyword 'VALUES'.");
        return 0;
    }
    if (GetSqlToken(obj) != LPAREN) {
        Fail(obj, "Missing '('.");
        return 0;
    }
    std::vector<std::string> values;
    token = GetSqlToken(obj);
    if (token != STRING && token != NUMBER && token != NULL_) {
        Fail(obj, "ERROR:Field values expected");
        return 0;
    }
    for (;;) {
        if (values.size() >= names.size()) {
            Fail(obj, "Number of field names does not match the number of insert values.");
            return 0;
        }
        values.push_back(Literal(token, obj->locals.TokenText));
        token = GetSqlToken(obj);
        if (token != COMMA)
            break;
        token = GetSqlToken(obj);
        if (token == RPAREN)
            break;
        if (token != STRING && token != NUMBER && token != NULL_) {
            Fail(obj, "ERROR: Field values expected.");
            return 0;
        }
    }
    if (token != RPAREN) {
        Fail(obj, "Missing ')'.");
        return 0;
    }
    static const TOKENCODE kEnd[] = {SEMICOLON, NOTOKEN};
    GetSqlToken(obj);
    if (ExpectToken(obj, kEnd, nullptr, nullptr) == 0)
        return 0;
    if (values.size() < names.size()) {
        Fail(obj, "Incorrect number of field values are inserted.!!!");
        return 0;
    }

    // The transfers, one per file field named, worked out before anything
    // is written.
    std::vector<Transfer> transfers;
    for (const std::string &n : names) {
        FIELDINFO *f = FindTableField(table, n.c_str());
        if (f == nullptr || f->type != 'Y')
            continue;
        Transfer t{f->name, DestinationOf(table, f)};
        if (t.destination.size() > static_cast<size_t>(kTransferColumnWidth)) {
            FailNamed(obj, "The directory path of file field '%s' is longer than 255 characters.", f->name);
            return 0;
        }
        transfers.push_back(std::move(t));
    }
    if (transfers.empty()) {
        Fail(obj, "No file field found to upload.");
        return 0;
    }
    CloseDf(table);
    table = nullptr;

    // The record goes in as INSERT puts one in.
    std::string text = "insert into " + std::string(name) + " (";
    for (size_t i = 0; i < names.size(); ++i)
        text += (i > 0 ? ", " : "") + names[i];
    text += ") values (";
    for (size_t i = 0; i < values.size(); ++i)
        text += (i > 0 ? ", " : "") + values[i];
    text += ");";
    if (text.size() >= sizeof obj->StatementText) {
        Fail(obj, "Statement text too long.");
        return 0;
    }
    std::memcpy(obj->StatementText, text.c_str(), text.size() + 1);
    obj->StatementLength = static_cast<int32_t>(text.size());
    // The inserted row is no result of UPLOAD FILE: the host's callbacks do
    // not see it.
    int inserted = 0;
    {
        WithheldHostCallbacks withheld;
        inserted = InsertStatement(obj);
    }
    if (!inserted)
        return 0;
    FreeSessionQuery(obj);
    obj->ResultQuery = nullptr;

    if (obj->slot->server_mode == 1 && !SendTransfers(obj, path, transfers))
        return 0;
    // The content of the files is not carried by this system: the record is
    // in and journalled, and that is what the statement reports.
    ReportMessage(obj, nullptr, "Record insertion successful.", "", kMsgInfo);
    return 1;
}

int UploadProcedure(VELQUOR_OBJECT *obj)
{
    return 0;
}
