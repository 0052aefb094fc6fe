// RECOGNIZE field FROM table WHERE image = 'path' [AND match = n] [AND
// comparison]...: the rows whose stored image has an average hash close to
// the query image's, with every field of the table and MATCH_PERCENT.
#include "bio/bio_statements.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bio/bio_files.h"
#include "bio/image_ahash.h"
#include "bio/image_decode.h"
#include "core/object_heap.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "exec/query_result.h"
#include "exec/scan_listing.h"
#include "security/admission.h"
#include "store/field_list.h"
#include "store/storage_field.h"
#include "store/table_object.h"

namespace {

constexpr size_t kImagePathSize = 260;
// Serves as both the read limit and the size of the shared row buffer, so the two cannot drift
// apart.
constexpr int64_t kStoredImageLimit = 8 * 1024 * 1024;
// Percent a row must reach when the statement has no match term.
constexpr double kDefaultThreshold = 50.0;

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
    // An empty value is treated like a failed read: the row is passed over and the scan goes on.
    if (got < 1)
        return -1;
    char hash[17];
    // Only the got bytes just read are hashed; the buffer is reused for each row, so what lies
    // beyond them may belong to an earlier one.
    if (image_ahash_memory(buffer, got, hash) != 1)
        return -1;
    return image_ahash_similarity(query_hash, hash);
}

} // namespace

int recognize_statement(VELQUOR_OBJECT *obj)
{
    if (CheckStatementAllowed(obj) == 0)
        return 0;
    char field[kNameSize];
    char table_name[kNameSize];
    if (!ReadTableScanHead(obj, RECOGNIZE, "RECOGNIZE", field, table_name))
        return 0;

    TableScanListing scan;
    if (!BeginTableScanListing(&scan, obj, "RECOGNIZE", table_name, "MATCH_PERCENT"))
        return 0;
    if (FindScanField(&scan, field, "Ss") == nullptr)
        return 0;

    char image[kImagePathSize];
    ScanTerms terms = {"image", "image=... must be a string (file path)", "match", "match=... must be a number",
                       image, sizeof image, false, kDefaultThreshold};
    if (!ReadScanTerms(&scan, &terms))
        return 0;
    // An error found in this function goes through FailTableScanListing, while a scan helper that
    // fails has its 0 passed straight on.
    if (!terms.has_text)
        return FailTableScanListing(&scan, "WHERE must include image=<path>");
    char query_hash[17];
    // Hashed once, before the listing starts, so a bad path ends the statement without reading a
    // row.
    if (!HashQueryImage(image, query_hash)) {
        char message[kImagePathSize + 64];
        std::snprintf(message, sizeof message, "could not decode query image '%s'", image);
        return FailTableScanListing(&scan, message);
    }

    if (!StartTableScanListing(&scan, 'N', 5, 0))
        return 0;
    // One buffer serves all rows. Both ways out of the loop below have to free it.
    uint8_t *buffer = static_cast<uint8_t *>(ObjectAlloc(obj, static_cast<size_t>(kStoredImageLimit)));
    if (buffer == nullptr) {
        ReportMessage(obj, nullptr, "Not enough memory!!", kTitleSql, kMsgError);
        // No message is passed because the line above has already reported the reason.
        return FailTableScanListing(&scan, nullptr);
    }
    while (NextScanRecord(&scan) != nullptr) {
        recordinfo *key_field = findfield(scan.table->records, field);
        if (key_field == nullptr || key_field->value == nullptr)
            continue;
        char key[kNameSize];
        // Trimming works in place, so it is done on a copy and the record's own value stays as it
        // was.
        CopyText(key, sizeof key, key_field->value);
        AllTrim(key);
        if (key[0] == '\0')
            continue;
        int similarity = Similarity(scan.table, field, key, buffer, query_hash);
        // The threshold is inclusive: with match = 80 a similarity of 80 is listed and 79 is not.
        // The separate test for negatives keeps rows without a usable image out even when match is
        // below zero.
        if (similarity < 0 || terms.number > similarity)
            continue;
        char percent[16];
        std::snprintf(percent, sizeof percent, "%d", similarity);
        if (!AddScanRow(&scan, percent)) {
            QRV_ObjectFree(obj, buffer);
            return 0;
        }
    }
    QRV_ObjectFree(obj, buffer);
    return FinishTableScanListing(&scan);
}
