#include "exec/describe_statement.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/system_tables.h"
#include "catalog/systable_rows.h"
#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/query_result.h"
#include "exec/result_api.h"
#include "exec/result_rows.h"
#include "exec/result_table.h"
#include "exec/select_view.h"
#include "exec/statement_handlers.h"
#include "security/rights.h"
#include "sql/from_list.h"
#include "sql/lexer.h"
#include "sql/tokens.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/record_transfer.h"
#include "store/table_create.h"
#include "store/table_object.h"

namespace {

// Operation code of reading a table in the table-level access classes.
constexpr int32_t kReadRightsCode = 4;

// The joined enum values: the column is 2048 wide.
constexpr size_t kEnumTextSize = 2049;

struct DescribeColumn {
    const char *name;
    char type;
    int32_t width;
};

// The result table's columns, in the order the host reads them.
constexpr DescribeColumn kColumns[] = {
    {"fieldname", 'c', 255},
    {"fieldtype", 'c', 20},
    {"fieldlen", 'c', 7},
    {"decimal", 'c', 9},
    {"notnull", 'c', 1},
    {"keytype", 'c', 30},
    {"reference_tablename", 'c', 255},
    {"foreign_key_flags", 't', 1024},
    {"unique", 'c', 1},
    {"autoinc", 'c', 1},
    {"lastincval", 'n', 20},
    {"defaultvalue", 'c', 255},
    {"parent", 'c', 255},
    {"enum", 'T', 2048},
    {"International_Language", 'c', 1},
};
constexpr int32_t kColumnCount = static_cast<int32_t>(sizeof kColumns / sizeof kColumns[0]);

// A one-letter flag as text; a zero byte is no letter at all, not a NUL that
// would end the text early.
const char *LetterText(char letter, char (&out)[2])
{
    out[0] = letter;
    out[1] = '\0';
    return out;
}

// The field's enum values, NUL-separated in its block, joined with ",".
void JoinEnumValues(TABLEOBJECT *table, int32_t n, char *out, size_t size)
{
    out[0] = '\0';
    const char *block = GetTableFieldEnumValues(table, n);
    int32_t count = GetTableFieldEnumCount(table, n);
    if (block == nullptr)
        return;
    size_t at = 0;
    for (int32_t i = 0; i < count && at < static_cast<size_t>(kEnumBlockSize); ++i) {
        const char *value = block + at;
        size_t length = strnlen(value, static_cast<size_t>(kEnumBlockSize) - at);
        if (i > 0)
            AppendText(out, size, ",");
        // A value running to the end of the block has no terminator of its own.
        char piece[kEnumBlockSize + 1];
        std::memcpy(piece, value, length);
        piece[length] = '\0';
        AppendText(out, size, piece);
        at += length + 1;
    }
}

// Sets every column of the result record list for field n of the described
// table. With widths, raises each item's display length to its value's.
bool FillDescription(VELQUOR_OBJECT *obj, recordinfo *row, TABLEOBJECT *table, int32_t n, recordinfo *widths)
{
    char number[32];
    char letter[2];
    char enum_text[kEnumTextSize];
    const char *values[kColumnCount];
    const bool extended = IsExtendedTable(table) != 0;

    const char *name = GetTableFieldName(table, n);
    values[0] = name != nullptr ? name : "";
    const char *type_name = GetFieldTypeName(static_cast<unsigned char>(GetTableFieldType(table, n)));
    values[1] = type_name != nullptr ? type_name : "";

    char width_text[16];
    std::snprintf(width_text, sizeof width_text, "%d", static_cast<int>(GetTableFieldLength(table, n)));
    values[2] = width_text;
    char decimals_text[16];
    std::snprintf(decimals_text, sizeof decimals_text, "%d", static_cast<int>(GetTableFieldDecimals(table, n)));
    values[3] = decimals_text;

    char notnull[2];
    values[4] = LetterText(GetTableFieldNotNull(table, n), notnull);
    const char *key = KeyTypeName(GetTableFieldKeyType(table, n));
    char keytype[2];
    values[5] = LetterText(key != nullptr ? key[0] : ' ', keytype);
    const char *reference = GetTableFieldReferenceTable(table, n);
    values[6] = reference != nullptr ? reference : "";
    values[7] = ForeignKeyFlagsText(obj, GetTableFieldForeignKeyFlags(table, n));
    char unique[2];
    values[8] = LetterText(static_cast<char>(GetTableFieldUnique(table, n)), unique);
    char autoinc[2];
    values[9] = LetterText(GetTableFieldAutoInc(table, n), autoinc);
    std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(GetTableFieldLastIncValue(table, n)));
    values[10] = number;

    // The attributes below exist in the extended format only.
    values[11] = values[12] = values[13] = values[14] = "";
    if (extended) {
        const char *defaultvalue = GetTableFieldDefaultValue(table, n);
        values[11] = defaultvalue != nullptr ? defaultvalue : "";
        const char *parent = GetTableFieldParent(table, n);
        values[12] = parent != nullptr ? parent : "";
        JoinEnumValues(table, n, enum_text, sizeof enum_text);
        values[13] = enum_text;
        values[14] = LetterText(static_cast<char>(GetTableFieldInternationalLanguage(table, n)), letter);
    }

    recordinfo *item = widths;
    for (int32_t c = 0; c < kColumnCount; ++c) {
        if (SetRecordField(row, kColumns[c].name, values[c]) != kSetFieldDone)
            return false;
        if (item != nullptr) {
            const char *stored = GetRecordField(row, kColumns[c].name);
            int32_t length = 0;
            if (stored != nullptr) {
                length = static_cast<int32_t>(strnlen(stored, static_cast<size_t>(kColumns[c].width)));
                while (length > 0 && stored[length - 1] == ' ')
                    --length;
            }
            if (length > item->output_width)
                item->output_width = length;
            item = item->next;
        }
    }
    return true;
}

// The result table with its fifteen columns, or NULL after a report.
TABLEOBJECT *CreateDescribeTable(VELQUOR_OBJECT *obj, const char *path)
{
    TABLEOBJECT *table = CreateTableNew(obj, path);
    if (table == nullptr) {
        ReportMessage(obj, nullptr, "ExecDescribe: Can't create  dump table.", kTitleSql, kMsgError);
        return nullptr;
    }
    for (const DescribeColumn &column : kColumns) {
        if (InsertFieldToNewTable(table, column.name, column.width, column.type, 0, 'y', 0, 0, 0) == nullptr) {
            ReportMessage(obj, nullptr, "Can't add to qvgqry.svr", kTitleSql, kMsgError);
            CloseAndRemoveTable(table);
            return nullptr;
        }
    }
    return table;
}

// Stops the production: the message, then the half-made result goes.
int StopDescribe(VELQUOR_OBJECT *obj, QUERYRESULT *query, const char *message)
{
    ReportMessage(obj, nullptr, message, kTitleSql, kMsgError);
    CloseResultTable(query);
    return 0;
}

} // namespace

const char *KeyTypeName(char key)
{
    switch (key) {
    case 'F': case 'f': return FindKeyWord("foreign");
    case 'K': case 'k': return FindKeyWord("key");
    case 'P': case 'p': return FindKeyWord("primary");
    default: return nullptr;
    }
}

const char *ForeignKeyFlagsText(VELQUOR_OBJECT *obj, uint8_t flags)
{
    char *text = obj->work_text3;
    const size_t size = sizeof obj->work_text3;
    text[0] = '\0';
    if (flags & 0x10)
        AppendText(text, size, "ON DELETE CASCADE ");
    else if (flags & 0x20)
        AppendText(text, size, "ON DELETE NO ACTION ");
    if (flags & 0x40)
        AppendText(text, size, text[0] != '\0' ? "| ON UPDATE CASCADE " : " ON UPDATE CASCADE ");
    else if (flags & 0x80)
        AppendText(text, size, text[0] != '\0' ? "| ON UPDATE NO ACTION " : "ON UPDATE NO ACTION ");
    return text;
}

namespace {

// The description of the table's fields into the query.
int DescribeFields(VELQUOR_OBJECT *obj, QUERYRESULT *query, TABLEOBJECT *table)
{
    UserSlot *inst = obj->slot;
    TABLEOBJECT *result = CreateDescribeTable(obj, query->ResultPath);
    if (result == nullptr)
        return 0;
    // The table belongs to the query from here, so every way out closes it
    // and no dump file is left behind; rows moved out of memory land in it.
    query->Result = result;

    const int32_t n = GetTableFieldCount(table);
    obj->RowsProcessed = n;
    obj->ResultRowCount = n;
    query->RecList = CreateTableRecordList(result);
    if (query->RecList == nullptr) {
        CloseResultTable(query);
        return 0;
    }
    SetRowGeometry(query);

    // First the display lengths, so that the host sees them with the columns
    // and from the first row on: the longest value of each column.
    for (recordinfo *item = query->RecList; item != nullptr; item = item->next)
        item->output_width = 0;
    for (int32_t i = 0; i < n; ++i)
        if (!FillDescription(obj, result->records, table, i, query->RecList))
            return StopDescribe(obj, query, "Can't add ");
    if (QueryItemCallback item_callback = HostItemCallback(inst))
        item_callback(obj);

    const bool keep_rows = StatementCursorMode(obj) || !inst->server_mode || query->IsCursorQuery;
    for (int32_t i = 0; i < n; ++i) {
        if (!FillDescription(obj, result->records, table, i, nullptr) ||
            !CopyRecordListData(result->records, query->RecList))
            return StopDescribe(obj, query, "Can't add ");
        ++query->RowCount;
        bool stored_in_table = false;
        if (keep_rows) {
            if (!AddResultRow(query)) {
                CloseResultTable(query);
                return 0;
            }
            // Rows that left memory are records of the result table already.
            stored_in_table = query->DumpMode != 0;
        }
        if (query->RowFunc != nullptr && !query->IsSubQuery && query->RowFunc(obj) < 1)
            return StopDescribe(obj, query, "Retrieve function return 0.");
        if (!stored_in_table && !AddCurrentRecord(result))
            return StopDescribe(obj, query, "Can't add ");
    }

    char status[64];
    std::snprintf(status, sizeof status, "%ld Records retrieved", static_cast<long>(n));
    SetSqlError(obj, 0, status);
    return 1;
}

} // namespace

int ExecDescribe(VELQUOR_OBJECT *obj, QUERYRESULT **slot, TABLEOBJECT *table)
{
    if (obj == nullptr || slot == nullptr || IsEmptyResult(*slot) || table == nullptr)
        return 0;
    QUERYRESULT *query = *slot;
    query->RowFunc = HostRowCallback(obj->slot);
    if (!SetResultTablePaths(obj, query)) {
        // Without a dump directory there is no place for the result.
        ReportMessage(obj, nullptr, "ExecDescribe: Can't create  dump table.", kTitleSql, kMsgError);
        return 0;
    }
    if (!IsViewTable(table))
        return DescribeFields(obj, query, table);

    // The columns of a view are known only from its SELECT: an empty table
    // of them is described instead.
    std::string definition = ReadViewDefinition(table);
    QUERYRESULT *view = ViewColumnsQuery(obj, definition);
    if (view == nullptr)
        return 0;
    int ok = DescribeFields(obj, query, view->Result);
    ReleaseViewColumns(obj, &view);
    if (ok) {
        std::string status = "View defined as: " + definition + " ";
        SetSqlError(obj, 0, status.c_str());
    }
    return ok;
}

int DescribeStatement(VELQUOR_OBJECT *obj)
{
    if (!CheckStatementAllowed(obj))
        return 0;
    InitCharClass();
    SetTokenInput(obj, obj->StatementText);
    TOKENCODE first = GetStatementToken(obj);
    if (first != DESCRIBE && first != DESC) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Unexpected command: %s", obj->locals.TokenText);
        return 0;
    }
    TOKENCODE token = GetSqlToken(obj);
    if (token != IDENTIFIER && token != STRING) {
        ReportMessage(obj, nullptr, "No table to describe", kTitleSql, kMsgError);
        return 0;
    }
    char name[kNameSize];
    bool fits = std::strlen(obj->locals.TokenText) < sizeof name;
    CopyText(name, sizeof name, obj->locals.TokenText);
    char path[kNameSize + 8];
    // The name becomes a file name (under table/ unless it names a system
    // table, which is known by its last part alone): nothing in it may lead
    // anywhere else, and a cut name would be another table.
    fits = fits && IsSafeTableName(name);
    if (GetSystemTableCode(obj, name) != 0) {
        CopyText(path, sizeof path, name);
    } else {
        int written = std::snprintf(path, sizeof path, "table/%s", name);
        fits = fits && written > 0 && static_cast<size_t>(written) < sizeof path;
    }
    GetSqlToken(obj);
    if (ExpectToken(obj, EndOfStatementSet, nullptr, nullptr) == 0)
        return 0;

    const char *file_name = ExtractFileName(path);
    SysTableEntry entry;
    if (!fits || GetSysTableEntry(obj, path, &entry) == 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Table '%s' has no entry in the database",
                        fits ? file_name : name);
        return 0;
    }
    if (IsSysTableEntryDropped(&entry)) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Table '%s' has been dropped from the database", file_name);
        return 0;
    }
    if (!CheckTableRights(obj, kReadRightsCode, &entry)) {
        // The access check says nothing itself; a refusal must not be silent.
        ReportMessage(obj, nullptr, "Authorization failure.", kTitleSql, kMsgError);
        return 0;
    }
    TABLEOBJECT *table = OpenTable(obj, path);
    if (table == nullptr) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Table '%s' : open error.", file_name);
        return 0;
    }

    if (BeginListingQuery(obj) == nullptr) {
        CloseDf(table);
        ReportMessage(obj, nullptr, "DescribeStatement: out of memory.", kTitleSql, kMsgError);
        return 0;
    }
    int ok = ExecDescribe(obj, &obj->CurrentQuery, table);
    CloseDf(table);
    if (!ok) {
        FreeSessionQuery(obj);
        return 0;
    }
    // In server mode the rows went to the client through the callbacks.
    if (obj->slot->server_mode)
        FreeSessionQuery(obj);
    return kDescribeStatementType;
}
