// VECTOR field FROM table WHERE item [AND item]... and
// VINSERT field INTO table VALUES 'numbers' [KEY 'label'] [, field = value]...
#include "ai/vector_statements.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ai/vector_record.h"
#include "catalog/systable_rows.h"
#include "core/byte_order.h"
#include "core/instance.h"
#include "core/object_heap.h"
#include "core/platform/clock.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "exec/query_result.h"
#include "exec/query_rights.h"
#include "exec/scan_listing.h"
#include "security/admission.h"
#include "security/rights.h"
#include "sql/from_list.h"
#include "sql/lexer.h"
#include "sql/where_compiler.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/storage_field.h"
#include "store/table_object.h"

namespace {

// Applies when WHERE gives no maxdistance. Cosine distance is 1 minus the cosine of the angle:
// against query '1,0' a stored 1,1 lies at 1 - 0.7071 = 0.2929 and is listed, while 0,1 lies at
// 1.0 and is not.
constexpr double kDefaultMaxDistance = 0.35;
constexpr int kAssignmentLimit = 64;
constexpr size_t kAssignmentValueSize = 260;

bool IsStorageType(char type) { return type == 'S' || type == 's'; }
bool IsCharacterType(char type) { return type == 'C' || type == 'c'; }

// The buffer holds kVectorNumberLimit floats, the same capacity the callers hand to
// ParseVectorNumbers. It can be null, so each caller tests it before use.
float *AllocNumbers(VELQUOR_OBJECT *obj)
{
    return static_cast<float *>(ObjectAlloc(obj, kVectorNumberLimit * sizeof(float)));
}

// The vector of the current record's field into row: the numbers of a
// character field, or the floats stored under a storage field's key. The
// count, 0 when the record has none.
uint32_t ReadRowVector(TABLEOBJECT *table, recordinfo *field, float *row, uint8_t *bytes)
{
    // The result 0 works as "no vector": VectorStatement refuses a query without numbers, so 0 can
    // never equal the query's count and the row drops out there.
    if (field->value == nullptr || IsBlankString(field->value))
        return 0;
    // A character field goes through the same parser as query=..., so both sides follow the same
    // rules for separators and overlarge numbers.
    if (IsCharacterType(field->type))
        return ParseVectorNumbers(field->value, row, kVectorNumberLimit);
    char key[kNameSize];
    CopyText(key, sizeof key, field->value);
    TrimInPlace(key);
    StorageEntry entry;
    // A key with no entry in the storage is no error for the scan; the row just counts as having
    // no vector.
    if (FindStorageEntry(table, field->name, key, &entry) < 1)
        return 0;
    int32_t got = ReadStorageValue(table, field->name, key, 0, kStoredVectorLimit, bytes, 0);
    if (got < 1)
        return 0;
    // The stored length is in bytes, four to a float, and a remainder is dropped: 10 bytes give 2
    // numbers.
    uint32_t count = static_cast<uint32_t>(got) / 4;
    for (uint32_t i = 0; i < count; ++i) {
        // This is the reverse of the loop in VinsertStatement: the bits are read least significant
        // byte first and copied unchanged, so a float comes back exactly as it was stored on a
        // machine of either byte order.
        uint32_t bits = LoadLE32(bytes + 4 * i);
        std::memcpy(&row[i], &bits, sizeof bits);
    }
    return count;
}

// A table without a live systable row grants nothing; SELECT also asks the
// table-level read class of the session. false after reporting
// "Authorization failure.".
bool TableAccessAllowed(VELQUOR_OBJECT *obj, const char *path, bool read)
{
    SysTableEntry entry;
    // The order of the tests matters: the entry may be looked at only after GetSysTableEntry has
    // filled it. VINSERT passes read as false and so skips the select class; its own insert right
    // is tested separately.
    if (GetSysTableEntry(obj, path, &entry) >= 1 && !IsSysTableEntryDropped(&entry) &&
        (!read || CheckTableRights(obj, kSelectRightsCode, &entry)))
        return true;
    ReportMessage(obj, nullptr, "Authorization failure.", "", kMsgError);
    return false;
}

} // namespace

// Turns a text list into floats and returns how many were written, at most capacity. A comma ends
// a number, and leading blanks, tabs and repeated commas are skipped, so '1, 2 ,,3' gives 1, 2 and
// 3. A null or empty text gives 0, which both statements report as an error.
uint32_t ParseVectorNumbers(const char *text, float *out, uint32_t capacity)
{
    if (text == nullptr || out == nullptr)
        return 0;
    uint32_t count = 0;
    const char *p = text;
    while (count < capacity) {
        while (*p == ' ' || *p == '\t' || *p == ',')
            ++p;
        if (*p == '\0')
            break;
        double value = ReadDecimalNumber(p);
        // Beyond the float range a number is infinite, which no distance
        // accepts; the conversion itself would be undefined.
        if (value > FLT_MAX)
            out[count++] = INFINITY;
        else if (value < -FLT_MAX)
            out[count++] = -INFINITY;
        else
            out[count++] = static_cast<float>(value);
        // Moves on to the next comma whatever stopped the number. The loop also ends on unreadable
        // text because of this: p stands on a character that is no separator, so each round
        // advances by at least one.
        while (*p != '\0' && *p != ',')
            ++p;
    }
    return count;
}

// Compares the query with the vector of each record the scan delivers, without using a vector
// index. Everything that can be refused, meaning rights, terms and an empty query, is settled
// before the listing is started.
int VectorStatement(VELQUOR_OBJECT *obj)
{
    if (CheckStatementAllowed(obj) == 0)
        return 0;
    char field_name[kNameSize];
    char table_name[kNameSize];
    if (!ReadTableScanHead(obj, VECTOR, "VECTOR", field_name, table_name))
        return 0;

    TableScanListing scan;
    if (!BeginTableScanListing(&scan, obj, "VECTOR", table_name, "DISTANCE"))
        return 0;
    // The accepted types are the two kinds ReadRowVector can read, storage and character fields.
    recordinfo *field = FindScanField(&scan, field_name, "SsCc");
    if (field == nullptr)
        return 0;

    // The listing shows every field of the table: the session must be one
    // that may select them all.
    if (!TableAccessAllowed(obj, scan.query->FromList->tableName, true))
        return FailTableScanListing(&scan, nullptr);
    // The table's own field list is lent to the query just for this check. It is taken back before
    // the result is acted on, so neither outcome leaves the query pointing at a list that belongs
    // to the table.
    scan.query->RecList = scan.table->records;
    const bool revoked = IsSelectRevoked(obj, scan.query) != 0;
    scan.query->RecList = nullptr;
    if (revoked) {
        ReportMessage(obj, nullptr, "Select permision of the item(s) denied", kTitleSql, kMsgError);
        // A null message goes with an error that has already been reported; the calls below that
        // pass a text leave the reporting to FailTableScanListing.
        return FailTableScanListing(&scan, nullptr);
    }

    char query_text[kVectorListTextSize];
    ScanTerms terms = {"query", "query=... must be a quoted list of numbers", "maxdistance",
                       "maxdistance=... must be a number", query_text, sizeof query_text, false,
                       kDefaultMaxDistance};
    if (!ReadScanTerms(&scan, &terms))
        return 0;
    if (!terms.has_text)
        return FailTableScanListing(&scan, "WHERE must include query=<numbers>");
    // The three buffers are allocated once, ahead of the scan, and overwritten for each record, so
    // memory use does not grow with the table.
    float *query_vector = AllocNumbers(obj);
    float *row_vector = AllocNumbers(obj);
    uint8_t *bytes = static_cast<uint8_t *>(ObjectAlloc(obj, kStoredVectorLimit));
    if (query_vector == nullptr || row_vector == nullptr || bytes == nullptr) {
        ReportMessage(obj, nullptr, "Not enough memory!!", kTitleSql, kMsgError);
        return FailTableScanListing(&scan, nullptr);
    }
    const uint32_t n = ParseVectorNumbers(query_text, query_vector, kVectorNumberLimit);
    // The scan depends on n being above 0: with n at 0, every row without a vector would pass the
    // length comparison below.
    if (n == 0)
        return FailTableScanListing(&scan, "query=... contained no numbers");

    if (!StartTableScanListing(&scan, 'N', 8, 4))
        return 0;
    while (NextScanRecord(&scan) != nullptr) {
        // The table's list is filled anew by every read; the node stays.
        field = findfield(scan.table->records, field_name);
        // Vectors of another length cannot be compared, so such rows are passed over and one table
        // may hold vectors of several lengths.
        if (field == nullptr || ReadRowVector(scan.table, field, row_vector, bytes) != n)
            continue;
        double distance = 0.0;
        // A row whose distance cannot be computed is left out; it does not end the listing.
        if (zvec_distance_cosine(query_vector, row_vector, n, &distance) != 0)
            continue;
        // Written so that a distance that is not a number (a stored vector
        // holding NaN or infinity) is no match either.
        if (!(distance <= terms.number))
            continue;
        // Only the shown text is rounded; the limit was tested on the full value. With a limit of
        // 0.35 a distance of 0.35004 is left out, although it would print as 0.3500.
        char text[32];
        std::snprintf(text, sizeof text, "%.4f", distance);
        if (!AddScanRow(&scan, text))
            return 0;
    }
    return FinishTableScanListing(&scan);
}

// Reads the whole statement before opening the table, so the syntax errors can simply return. Once
// the table is open, every early exit must go through fail, which closes it. The vector is written
// first and the row that names its key is added after it.
int VinsertStatement(VELQUOR_OBJECT *obj)
{
    if (CheckStatementAllowed(obj) == 0)
        return 0;
    if (!RestartStatement(obj, VINSERT))
        return 0;
    // A reference, so each token read through obj changes lx.Token and lx.TokenText. Text needed
    // later is copied out before the next read.
    LEXLOCALS &lx = obj->locals;
    char field_name[kNameSize];
    char table_name[kNameSize];
    GetPlainToken(obj);
    CopyText(field_name, sizeof field_name, lx.TokenText);
    if (!ExpectPlainWord(obj, "VINSERT", "INTO"))
        return 0;
    GetPlainToken(obj);
    CopyText(table_name, sizeof table_name, lx.TokenText);
    if (!ExpectPlainWord(obj, "VINSERT", "VALUES"))
        return 0;

    char list_text[kVectorListTextSize];
    if (GetWhereToken(obj) != STRING) {
        ReportMessage(obj, nullptr, "VINSERT: VALUES must be a quoted list of numbers", kTitleSql, kMsgError);
        return 0;
    }
    // A cut list would store another vector.
    if (std::strlen(lx.TokenText) >= sizeof list_text) {
        ReportFormatted(obj, kTitleSql, kMsgError, "VINSERT: VALUES is longer than %d characters",
                        static_cast<int>(sizeof list_text - 1));
        return 0;
    }
    CopyText(list_text, sizeof list_text, lx.TokenText);

    // The row holds the key in its storage field, which keeps at most
    // kStorageTextLength characters with its blanks trimmed: the vector is
    // stored under exactly that text, or the row could never find it again.
    char key[kNameSize] = {};
    // Reads one token ahead: it is either KEY or already the comma of the first assignment. The
    // KEY branch ends by reading one more, so the assignment loop starts from the same state
    // either way.
    GetWhereToken(obj);
    // The test for STRING keeps a quoted 'KEY' from being taken for the keyword.
    if (lx.Token != STRING && QRV_StrICmp(lx.TokenText, "KEY") == 0) {
        if (GetWhereToken(obj) != STRING) {
            ReportMessage(obj, nullptr, "VINSERT: KEY must be a quoted label", kTitleSql, kMsgError);
            return 0;
        }
        CopyText(key, sizeof key, lx.TokenText);
        TrimInPlace(key);
        key[kStorageTextLength] = '\0';
        // Trimmed a second time because the cut may fall just after a blank inside the label,
        // which would then be a trailing one.
        RTrim(key);
        // As a blank label is refused here, an empty key further down can only mean that KEY was
        // not given.
        if (key[0] == '\0') {
            ReportMessage(obj, nullptr, "VINSERT: KEY must be a quoted label", kTitleSql, kMsgError);
            return 0;
        }
        GetWhereToken(obj);
    }

    // Names and values wait here as text, since the fields can be checked only once the table is
    // open.
    struct Assignment {
        char name[kNameSize];
        char value[kAssignmentValueSize];
    };
    auto *assignments = static_cast<Assignment *>(ObjectAlloc(obj, kAssignmentLimit * sizeof(Assignment)));
    float *numbers = AllocNumbers(obj);
    if (assignments == nullptr || numbers == nullptr) {
        ReportMessage(obj, nullptr, "Not enough memory!!", kTitleSql, kMsgError);
        return 0;
    }
    int assigned = 0;
    while (lx.Token == COMMA && assigned < kAssignmentLimit) {
        if (GetWhereToken(obj) != IDENTIFIER) {
            ReportMessage(obj, nullptr, "VINSERT: expected a field name after ','", kTitleSql, kMsgError);
            return 0;
        }
        CopyText(assignments[assigned].name, kNameSize, lx.TokenText);
        if (GetWhereToken(obj) != EQ) {
            ReportMessage(obj, nullptr, "VINSERT: expected '=' in field assignment", kTitleSql, kMsgError);
            return 0;
        }
        // The first test reads the token and the second looks at that same token, so their order
        // must stay.
        if (GetWhereToken(obj) != STRING && lx.Token != NUMBER) {
            ReportMessage(obj, nullptr, "VINSERT: field value must be a string or number", kTitleSql, kMsgError);
            return 0;
        }
        CopyText(assignments[assigned].value, kAssignmentValueSize, lx.TokenText);
        ++assigned;
        GetWhereToken(obj);
    }

    const uint32_t n = ParseVectorNumbers(list_text, numbers, kVectorNumberLimit);
    if (n == 0) {
        ReportMessage(obj, nullptr, "VINSERT: VALUES contained no numbers", kTitleSql, kMsgError);
        return 0;
    }

    char path[kNameSize + 8];
    TABLEOBJECT *table = nullptr;
    // The name is checked before it becomes part of a path. The prefix adds 6 characters to at
    // most kNameSize - 1, which fits in kNameSize + 8 with the terminator.
    if (IsSafeTableName(table_name) &&
        std::snprintf(path, sizeof path, "table/%s", table_name) < static_cast<int>(sizeof path))
        table = OpenTableFile(obj, path);
    if (table == nullptr) {
        ReportFormatted(obj, kTitleSql, kMsgError, "VINSERT: table '%s' not found", table_name);
        return 0;
    }
    // The unused int parameter lets a report call stand as the argument: it is evaluated first, so
    // the message goes out before the table is closed.
    auto fail = [&](int) {
        CloseDf(table);
        return 0;
    };
    // The row is added as INSERT would add it as far as the session's rights
    // go.
    if (!TableAccessAllowed(obj, path, false))
        return fail(0);
    if (IsInsertRevoked(obj, path))
        return fail(ReportMessage(obj, nullptr, "Insert permision denied", kTitleSql, kMsgError));
    recordinfo *field = findfield(table->records, field_name);
    if (field == nullptr)
        return fail(ReportFormatted(obj, kTitleSql, kMsgError, "VINSERT: field '%s' not found", field_name));
    if (!IsStorageType(field->type))
        return fail(ReportFormatted(obj, kTitleSql, kMsgError,
                                    "VINSERT: field '%s' is not a STORAGE ('S') field; use a plain INSERT for a "
                                    "CHAR/text vector",
                                    field_name));
    // From here on the field's name as the table holds it is used, for the stored value and for
    // the row alike.
    char storage_field[kNameSize];
    CopyText(storage_field, sizeof storage_field, field->name);

    // Builds a key from the next record number and the time: with 41 records at time 1700000000 it
    // is V42_1700000000. Both parts are cut to 32 bits, so the key has at most 22 characters.
    if (key[0] == '\0')
        std::snprintf(key, sizeof key, "V%lu_%lu", static_cast<unsigned long>(static_cast<uint32_t>(
                                                        GetRecordCount(table) + 1)),
                      static_cast<unsigned long>(static_cast<uint32_t>(QRV_Time(nullptr))));

    auto *bytes = static_cast<uint8_t *>(ObjectAlloc(obj, static_cast<size_t>(n) * 4));
    if (bytes == nullptr)
        return fail(ReportMessage(obj, nullptr, "Not enough memory!!", kTitleSql, kMsgError));
    // Each float is stored as its four bytes, lowest first, the layout ReadRowVector expects: 1.0
    // becomes 00 00 80 3F, and three numbers take 12 bytes.
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &numbers[i], sizeof bits);
        StoreLE32(bytes + 4 * i, bits);
    }
    // Must succeed before the row is built, so that no row is added whose key has no stored
    // vector.
    if (WriteStorageValue(table, storage_field, key, 0, static_cast<int64_t>(n) * 4, bytes, kStorageNewValue) < 1)
        return fail(ReportMessage(obj, nullptr, "VINSERT: storage write failed", kTitleSql, kMsgError));

    recordinfo *record = CreateTableRecordList(table);
    // From here the record list belongs to this function too: the failures below free it before
    // fail closes the table, and a successful append does not take it over.
    if (record == nullptr)
        return fail(ReportMessage(obj, nullptr, "VINSERT: not enough memory for the record", kTitleSql, kMsgError));
    SetRecordField(record, storage_field, key);
    for (int i = 0; i < assigned; ++i) {
        if (findfield(record, assignments[i].name) == nullptr) {
            FreeRecordList(&record);
            return fail(ReportFormatted(obj, kTitleSql, kMsgError, "VINSERT: field '%s' not found in table '%s'",
                                        assignments[i].name, table_name));
        }
        SetRecordField(record, assignments[i].name, assignments[i].value);
    }
    OpenPrimaryKeyIndexes(obj, table);
    if (!AppendRecordList(table, record)) {
        FreeRecordList(&record);
        return fail(ReportMessage(obj, nullptr, "VINSERT: could not add the row", kTitleSql, kMsgError));
    }
    FreeRecordList(&record);
    // Read after the append, so the count is the number of the row just added as the last one.
    obj->LastInsertRecNo = static_cast<int32_t>(GetRecordCount(table));
    char text[kNameSize + 64];
    std::snprintf(text, sizeof text, "1 vector (%u dims) inserted; key '%s'", n, key);
    // Error code 0 carries the success message. It includes the key, which is how the caller
    // learns one that was generated.
    SetSqlError(obj, 0, text);
    CloseDf(table);
    return 1;
}
