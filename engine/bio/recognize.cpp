// RECOGNIZE field FROM table WHERE image = 'path' [AND match = n] [AND
// comparison]...: the rows whose stored image has an average hash close to
// the query image's, with every field of the table and MATCH_PERCENT.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bio/bio_files.h"
#include "bio/image_ahash.h"
#include "bio/image_decode.h"
#include "core/instance.h"
#include "core/object_heap.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "exec/query_result.h"
#include "exec/result_rows.h"
#include "exec/statement_handlers.h"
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
#include "store/storage_field.h"
#include "store/table_file.h"
#include "store/table_object.h"

namespace {

constexpr size_t kImagePathSize = 260;
constexpr int64_t kStoredImageLimit = 8 * 1024 * 1024;
constexpr double kDefaultThreshold = 50.0;

int Fail(VELQUOR_OBJECT *obj, const char *text)
{
    ReportMessage(obj, nullptr, text, kTitleSql, kMsgError);
    return 0;
}


// Releases the listing query after a failure that already reported.
int Drop(VELQUOR_OBJECT *obj)
{
    FreeSessionQuery(obj);
    return 0;
}

int DropWith(VELQUOR_OBJECT *obj, const char *text)
{
    Fail(obj, text);
    return Drop(obj);
}

struct Terms {
    char image[kImagePathSize] = {};
    double threshold = kDefaultThreshold;
};

// The WHERE terms, from the first token on; false after a report.
bool ReadTerms(VELQUOR_OBJECT *obj, QUERYRESULT *query, Terms *terms)
{
    LEXLOCALS &lx = obj->locals;
    int comparisons = 0;
    GetWhereToken(obj);
    for (;;) {
        if (lx.Token == IDENTIFIER && QRV_StrICmp(lx.TokenText, "image") == 0) {
            if (GetWhereToken(obj) != EQ) {
                Fail(obj, "RECOGNIZE: expected '=' after image");
                return false;
            }
            if (GetWhereToken(obj) != STRING) {
                Fail(obj, "RECOGNIZE: image=... must be a string (file path)");
                return false;
            }
            CopyText(terms->image, sizeof terms->image, lx.TokenText);
            GetWhereToken(obj);
        } else if (lx.Token == IDENTIFIER && QRV_StrICmp(lx.TokenText, "match") == 0) {
            if (GetWhereToken(obj) != EQ) {
                Fail(obj, "RECOGNIZE: expected '=' after match");
                return false;
            }
            if (GetWhereToken(obj) != NUMBER) {
                Fail(obj, "RECOGNIZE: match=... must be a number");
                return false;
            }
            terms->threshold = std::atof(lx.TokenText);
            GetWhereToken(obj);
        } else {
            if (!ComparisonExpression(obj, &query->WhereLink))
                return false;
            if (++comparisons > 1 && AddTokenNode(obj, &query->WhereLink, AND) == nullptr)
                return false;
        }
        if (lx.Token != AND)
            return true;
        GetWhereToken(obj);
    }
}

// The query image's hash; false when it cannot be read or decoded.
bool HashQueryImage(const char *path, char *hash)
{
    std::vector<uint8_t> bytes;
    if (bio_read_statement_file(path, kBioMaxEncodedBytes, &bytes) != RegularFileRead::Done)
        return false;
    return image_ahash_memory(bytes.data(), static_cast<int64_t>(bytes.size()), hash) == 1;
}

// The stored image under the record's key, hashed and compared; -1 when the
// record has no usable image.
int Similarity(TABLEOBJECT *table, const char *field, const char *key, uint8_t *buffer, const char *query_hash)
{
    StorageEntry entry;
    if (FindStorageEntry(table, field, key, &entry) < 1)
        return -1;
    int32_t got = ReadStorageValue(table, field, key, 0, kStoredImageLimit, buffer, 0);
    if (got < 1)
        return -1;
    char hash[17];
    if (image_ahash_memory(buffer, got, hash) != 1)
        return -1;
    return image_ahash_similarity(query_hash, hash);
}

} // namespace

int recognize_statement(VELQUOR_OBJECT *obj)
{
    if (CheckStatementAllowed(obj) == 0)
        return 0;
    UserSlot *inst = obj->slot;
    LEXLOCALS &lx = obj->locals;
    SetTokenInput(obj, obj->StatementText);
    if (GetStatementToken(obj) != RECOGNIZE)
        {
        ReportFormatted(obj, kTitleSql, kMsgError, "Unexpected command: %.255s", lx.TokenText);
        return 0;
    }

    char field[kNameSize];
    char table_name[kNameSize];
    GetPlainToken(obj);
    CopyText(field, sizeof field, lx.TokenText);
    GetPlainToken(obj);
    if (QRV_StrICmp(lx.TokenText, "FROM") != 0)
        return Fail(obj, "RECOGNIZE: missing FROM");
    GetPlainToken(obj);
    CopyText(table_name, sizeof table_name, lx.TokenText);
    GetPlainToken(obj);
    if (QRV_StrICmp(lx.TokenText, "WHERE") != 0)
        return Fail(obj, "RECOGNIZE: missing WHERE");
    // The name becomes a path component: anything that could leave the
    // table directory is a table that does not exist.
    char path[kNameSize + 8];
    if (!IsSafeTableName(table_name) ||
        std::snprintf(path, sizeof path, "table/%s", table_name) >= static_cast<int>(sizeof path)) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Table '%s' not found", table_name);
        return 0;
    }

    ClearSqlError(obj);
    QUERYRESULT *query = BeginListingQuery(obj);
    if (query == nullptr)
        return Fail(obj, "Not enough memory!!");
    if (AddFromTable(obj, &query->FromList, path, "", 0) == nullptr)
        return Drop(obj);
    TABLEOBJECT *table = query->FromList->table;
    recordinfo *image_field = findfield(table->records, field);
    if (image_field == nullptr) {
        ReportFormatted(obj, kTitleSql, kMsgError, "RECOGNIZE: field '%s' not found", field);
        return Drop(obj);
    }
    if (image_field->type != 'S' && image_field->type != 's') {
        ReportFormatted(obj, kTitleSql, kMsgError, "RECOGNIZE: field '%s' is not a storage type", field);
        return Drop(obj);
    }

    Terms terms;
    if (!ReadTerms(obj, query, &terms))
        return Drop(obj);
    if (terms.image[0] == '\0')
        return DropWith(obj, "RECOGNIZE: WHERE must include image=<path>");
    char query_hash[17];
    if (!HashQueryImage(terms.image, query_hash)) {
        ReportFormatted(obj, kTitleSql, kMsgError, "RECOGNIZE: could not decode query image '%s'", terms.image);
        return Drop(obj);
    }

    if (!SetResultTablePaths(obj, query))
        return Drop(obj);
    query->RowFunc = inst->row_callback;

    recordinfo *list = nullptr;
    for (recordinfo *f = table->records; f != nullptr; f = f->next)
        if (AddFieldToRecordList(obj, &list, kExtendedNameLimit, f->name, f->type, f->width, f->decimals, 0, 0, 0,
                                 0) == nullptr)
            return DropWith(obj, "RECOGNIZE: Record List Create Error.");
    if (AddFieldToRecordList(obj, &list, kExtendedNameLimit, "MATCH_PERCENT", 'N', 5, 0, 0, 0, 0, 0) == nullptr)
        return DropWith(obj, "RECOGNIZE: Record List Create Error (MATCH_PERCENT).");

    SelectAllRecordFields(list);
    TABLEOBJECT *dump = CreateTableFromSelectedRecordList(list, query->ResultPath);
    if (dump == nullptr) {
        FreeRecordList(&list);
        return DropWith(obj, "RECOGNIZE: Can't create dump table.");
    }
    // From here the query owns the result table: freeing the query closes it.
    query->Result = dump;
    query->RecList = CreateTableRecordList(dump);
    if (query->RecList == nullptr) {
        FreeRecordList(&list);
        return DropWith(obj, "RECOGNIZE: Can't create record list");
    }
    int32_t column = 0;
    for (recordinfo *item = query->RecList; item != nullptr; item = item->next) {
        ++column;
        item->selection = column;
        item->output_column = column;
        item->output_width = item->width;
    }
    if (inst->item_callback != nullptr)
        inst->item_callback(obj);
    SetRowGeometry(query);

    uint8_t *buffer = static_cast<uint8_t *>(ObjectAlloc(obj, static_cast<size_t>(kStoredImageLimit)));
    if (buffer == nullptr) {
        FreeRecordList(&list);
        return DropWith(obj, "Not enough memory!!");
    }
    const bool keep_rows = inst->CursorMode || !inst->server_mode || query->IsInto;
    const int64_t count = GetRecordCount(table);
    for (int64_t n = 1; n <= count; ++n) {
        recordinfo *rec = table->GoToEx(n);
        if (rec == nullptr || table->record_buffer == nullptr || table->record_buffer[0] == kRecordDeleted ||
            table->record_buffer[0] == kRecordRemoved)
            continue;
        if (query->WhereLink != nullptr && TestWhereCondition(obj, query, query->WhereLink, query->FromList) <= 0)
            continue;
        recordinfo *key_field = findfield(table->records, field);
        if (key_field == nullptr || key_field->value == nullptr)
            continue;
        char key[kNameSize];
        CopyText(key, sizeof key, key_field->value);
        AllTrim(key);
        if (key[0] == '\0')
            continue;
        int similarity = Similarity(table, field, key, buffer, query_hash);
        if (similarity < 0 || terms.threshold > similarity)
            continue;
        for (recordinfo *f = table->records; f != nullptr; f = f->next)
            SetRecordField(query->RecList, f->name, f->value != nullptr ? f->value : "");
        char percent[16];
        std::snprintf(percent, sizeof percent, "%d", similarity);
        SetRecordField(query->RecList, "MATCH_PERCENT", percent);
        if (!CopyRecordListStrict(query->RecList, dump->records)) {
            QRV_ObjectFree(obj, buffer);
            FreeRecordList(&list);
            return DropWith(obj, "RECOGNIZE: Can't add row.");
        }
        ++query->RowCount;
        bool stored_in_table = false;
        if (keep_rows) {
            if (!AddResultRow(query)) {
                QRV_ObjectFree(obj, buffer);
                FreeRecordList(&list);
                return DropWith(obj, "RECOGNIZE: Can't add row.");
            }
            // Once memory ran short the row store writes the rows into the
            // result table itself; a second append would list the row twice.
            stored_in_table = query->DumpMode != 0;
        }
        if (query->RowFunc != nullptr && !query->IsSubQuery)
            query->RowFunc(obj);
        if (!stored_in_table && !AddCurrentRecord(dump)) {
            QRV_ObjectFree(obj, buffer);
            FreeRecordList(&list);
            return DropWith(obj, "RECOGNIZE: Can't add row.");
        }
    }
    QRV_ObjectFree(obj, buffer);
    FreeRecordList(&list);

    obj->RowsProcessed = query->RowCount;
    obj->ResultRowCount = static_cast<int32_t>(query->RowCount > INT32_MAX ? INT32_MAX : query->RowCount);
    char text[64];
    std::snprintf(text, sizeof text, "%ld Records retrieved", static_cast<long>(obj->ResultRowCount));
    SetSqlError(obj, 0, text);
    // A server has handed every row to the client through the callback.
    if (inst->server_mode)
        FreeSessionQuery(obj);
    return 1;
}
