/*
 * Stores fixed-dimension float vectors, each with optional metadata and a source key, as records
 * in the pages of the page file, and offers distances, a flat index and text embedding beside
 * them. Within a data page slots grow up from the header while record bytes grow down from the
 * page's end, and the gap between is the free room. Insert, get and delete find a record through
 * the collection's in-memory id map, whereas a visit walks the pages themselves. Changes go to the
 * page first and to the id map and counts after the write succeeds, so a failed write leaves those
 * as they were. The embedding calls share one process-wide flag and need a successful configure
 * before any text is turned into a vector.
 */
#include "ai/vector_record.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ai/provider_registry.h"
#include "ai/vector_store_internal.h"
#include "core/byte_order.h"

namespace {

// Process-wide, as the provider registry it stands for.
bool g_embedding_configured = false;

// Sets the error text and hands the code back, so a failing check can be a single return
// statement.
int32_t Fail(const char *message, int32_t code)
{
    zvec_set_error(message);
    return code;
}

// Builds an empty page in memory; nothing reaches the file until the caller writes it. With the
// slot end at 32 and the record start at 4096, the 4064 bytes between them are free.
void DataPageInit(uint8_t *page, uint64_t page_no)
{
    std::memset(page, 0, ZVEC_PAGE_SIZE);
    StoreLE32(page + ZVEC_PH_MAGIC, ZVEC_PAGE_MAGIC);
    StoreLE16(page + ZVEC_PH_VERSION, ZVEC_DATA_PAGE_VERSION);
    StoreLE16(page + ZVEC_PH_TYPE, ZVEC_PAGE_TYPE_DATA);
    StoreLE64(page + ZVEC_PH_PAGE_NO, page_no);
    StoreLE32(page + ZVEC_PH_BYTES_USED, 0);
    StoreLE32(page + ZVEC_PH_SLOT_END, ZVEC_PAGE_HEADER_SIZE);
    StoreLE32(page + ZVEC_PH_RECORD_START, ZVEC_PAGE_SIZE);
}

// Lays out the id at 0, the dimension at 8, the metadata length at 12 and the key length at 16,
// then after the header the values, metadata and key without gaps. The caller must have
// zvec_record_size bytes free at out and lengths already checked, as nothing is tested here.
void RecordEncode(uint8_t *out, uint64_t id, const ZVEC_Record &r)
{
    StoreLE64(out + 0, id);
    StoreLE32(out + 8, r.dimension);
    StoreLE32(out + 12, r.metadata_length);
    StoreLE32(out + 16, r.source_key_length);
    uint8_t *v = out + ZVEC_RECORD_HEADER_V2;
    // The float's bits pass through an integer so that the stored order is little-endian on any
    // machine.
    for (uint32_t i = 0; i < r.dimension; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &r.values[i], 4);
        StoreLE32(v + 4 * i, bits);
    }
    v += 4 * static_cast<size_t>(r.dimension);
    // An empty part may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (r.metadata_length > 0)
        std::memcpy(v, r.metadata, r.metadata_length);
    v += r.metadata_length;
    if (r.source_key_length > 0)
        std::memcpy(v, r.source_key, r.source_key_length);
}

int32_t CheckVector(const float *v, uint32_t dimension)
{
    if (v == nullptr)
        return Fail("vector pointer is null", ZVEC_ERR_ARGUMENT);
    if (dimension == 0 || dimension > ZVEC_MAX_DISTANCE_DIMENSION)
        return Fail("vector dimension is outside the supported range", ZVEC_ERR_ARGUMENT);
    return ZVEC_OK;
}

// Tests a, then b, then the output pointer, and stops at the first failure so that its text is the
// one kept. The output message is passed in because distances and scores word it differently.
int32_t CheckPair(const float *a, const float *b, uint32_t dimension, const double *out, const char *out_message)
{
    int32_t rc = CheckVector(a, dimension);
    if (rc == ZVEC_OK)
        rc = CheckVector(b, dimension);
    if (rc == ZVEC_OK && out == nullptr)
        rc = Fail(out_message, ZVEC_ERR_ARGUMENT);
    return rc;
}

// Reads a live record's page; the record must still sit where the id map says.
int32_t ReadPlace(ZVEC_Collection *c, uint64_t id, uint8_t *page, ZVEC_RecordPlace *place, ZVEC_SlotView *slot)
{
    // An unknown id returns its code without an error text, which lets get and delete each report
    // it under their own name.
    auto it = c->ids.find(id);
    if (it == c->ids.end())
        return ZVEC_ERR_NOT_FOUND;
    *place = it->second;
    int32_t rc = zvec_file_read_page(c->file, place->page_no, page);
    if (rc != ZVEC_OK)
        return rc;
    // The slot number comes from the id map, so it is held against the page's own count before the
    // slot is read.
    if (!zvec_is_data_page(page) || place->slot >= zvec_slot_count(page))
        return Fail("zvec recovery: corrupt slot or ID map", ZVEC_ERR_CORRUPT);
    *slot = zvec_slot_read(page, place->slot);
    // A slot that is empty, deleted or owned by another id means the map and the page disagree,
    // and that is reported as corruption rather than as a missing record.
    if (slot->offset == 0 || slot->deleted != 0 || slot->id != id)
        return Fail("zvec recovery: corrupt slot or ID map", ZVEC_ERR_CORRUPT);
    return ZVEC_OK;
}

} // namespace

// Slots are fixed in size, so the index gives the position directly: record offset at 0, length at
// 4, id at 8 and the deleted mark at 16. There is no bounds test; the caller keeps the index below
// zvec_slot_count.
ZVEC_SlotView zvec_slot_read(const uint8_t *page, uint32_t slot)
{
    const uint8_t *s = page + ZVEC_PAGE_HEADER_SIZE + static_cast<size_t>(slot) * ZVEC_SLOT_SIZE;
    return ZVEC_SlotView{LoadLE32(s), LoadLE32(s + 4), LoadLE64(s + 8), LoadLE32(s + 16)};
}

// Derives the count from where the slot area ends. An end outside 32..4096 gives 0, so loops over
// a damaged header read no slots instead of running past the page.
uint32_t zvec_slot_count(const uint8_t *page)
{
    uint32_t end = LoadLE32(page + ZVEC_PH_SLOT_END);
    if (end < ZVEC_PAGE_HEADER_SIZE || end > ZVEC_PAGE_SIZE)
        return 0;
    return (end - ZVEC_PAGE_HEADER_SIZE) / ZVEC_SLOT_SIZE;
}

bool zvec_is_data_page(const uint8_t *page)
{
    return LoadLE32(page + ZVEC_PH_MAGIC) == ZVEC_PAGE_MAGIC && LoadLE16(page + ZVEC_PH_TYPE) == ZVEC_PAGE_TYPE_DATA;
}

// Finds where a record's values, metadata and key lie, as offsets from the start of the page and
// not of the record. The page's version picks the header size for all its records; before version
// 2 there is no key length, so the key comes out empty.
bool zvec_record_parts(const uint8_t *page, const ZVEC_SlotView &slot, ZVEC_RecordParts &parts)
{
    bool v2 = LoadLE16(page + ZVEC_PH_VERSION) >= 2;
    uint32_t header = v2 ? ZVEC_RECORD_HEADER_V2 : ZVEC_RECORD_HEADER_V1;
    // The sum is made in 64 bits because offset and length are read from the page and could wrap
    // in 32 bits. The header must also fit before its fields are loaded.
    if (uint64_t(slot.offset) + slot.length > ZVEC_PAGE_SIZE || slot.length < header)
        return false;
    const uint8_t *r = page + slot.offset;
    parts.dimension = LoadLE32(r + 8);
    parts.metadata_length = LoadLE32(r + 12);
    parts.key_length = v2 ? LoadLE32(r + 16) : 0;
    // Once the parts are known to fit in the slot's length, which itself lies inside the page, the
    // 32-bit offsets below cannot overflow.
    uint64_t need = uint64_t(header) + 4ull * parts.dimension + parts.metadata_length + parts.key_length;
    if (need > slot.length)
        return false;
    parts.values = slot.offset + header;
    parts.metadata = parts.values + 4 * parts.dimension;
    parts.key = parts.metadata + parts.metadata_length;
    return true;
}

// Gives the stored size with the version 2 header: 3 values, 10 bytes of metadata and a 5-byte key
// take the header plus 27 bytes. A total beyond 32 bits is held at the largest value instead of
// wrapping to a small one, so the one-page test in zvec_insert still refuses it.
uint32_t zvec_record_size(uint32_t dimension, uint32_t metadata_length, uint32_t key_length)
{
    uint64_t size = uint64_t(ZVEC_RECORD_HEADER_V2) + 4ull * dimension + metadata_length + key_length;
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

// Checks the record, places it on the last page or a new one, writes that page, then updates the
// counts and the id map. All argument checks come before the first change to the file.
int32_t zvec_insert(ZVEC_Collection *c, const ZVEC_Record *record, uint64_t *stored_id)
{
    if (c == nullptr || record == nullptr)
        return Fail("zvec_insert: bad argument", ZVEC_ERR_ARGUMENT);
    if (record->dimension != c->def.dimension)
        return Fail("zvec_insert: dimension mismatch", ZVEC_ERR_DIMENSION);
    if (record->values == nullptr)
        return Fail("zvec_insert: values is NULL", ZVEC_ERR_ARGUMENT);
    if (record->metadata_length > 0 && record->metadata == nullptr)
        return Fail("zvec_insert: metadata is NULL", ZVEC_ERR_ARGUMENT);
    if (record->metadata_length > ZVEC_MAX_METADATA)
        return Fail("zvec_insert: metadata exceeds 2048 bytes", ZVEC_ERR_ARGUMENT);
    if (record->source_key_length > 0 && record->source_key == nullptr)
        return Fail("zvec_insert: source_key is NULL", ZVEC_ERR_ARGUMENT);
    if (record->source_key_length >= 256)
        return Fail("zvec_insert: source_key exceeds 255 bytes", ZVEC_ERR_ARGUMENT);
    // Bit 0 of the binding flags marks a collection whose records must carry a source key.
    if ((c->def.binding_flags & 1) != 0 && record->source_key_length == 0)
        return Fail("zvec_insert: related collection requires SOURCE_KEY", ZVEC_ERR_ARGUMENT);
    // Id 0 asks for the next free number; any other id is used as given, provided no live record
    // has it.
    uint64_t id = record->id != 0 ? record->id : c->def.next_record_id;
    if (c->ids.count(id) != 0)
        return Fail("zvec_insert: record id already exists", ZVEC_ERR_EXISTS);
    uint32_t size = zvec_record_size(record->dimension, record->metadata_length, record->source_key_length);
    // The largest record accepted is 4040 bytes. The sum needs 64 bits: a size held at 0xFFFFFFFF
    // plus 56 would wrap to 55 in 32 bits and pass.
    if (uint64_t(size) + 56 > ZVEC_PAGE_SIZE)
        return Fail("zvec_insert: record too large for one page", ZVEC_ERR_FAILURE);
    // Room in the id map first, so nothing can fail once the page is written.
    try {
        c->ids.reserve(c->ids.size() + 1);
        if (zvec_file_in_transaction(c->file))
            c->id_changes.reserve(c->id_changes.size() + 1);
    } catch (...) {
        return Fail("zvec_insert: out of memory", ZVEC_ERR_NOMEM);
    }
    uint64_t n = 0;
    int32_t rc = zvec_file_page_count(c->file, &n);
    if (rc != ZVEC_OK)
        return rc;
    uint8_t page[ZVEC_PAGE_SIZE];
    uint64_t page_no = 0;
    bool usable = false;
    // Records start at page 1, so a file of one page has none to extend. Only the last page is
    // tried; room left on earlier pages is not looked for.
    if (n > 1) {
        rc = zvec_file_read_page(c->file, n - 1, page);
        if (rc != ZVEC_OK)
            return rc;
        // An older page cannot take the record, since its version would make readers decode the
        // new header in the old layout.
        if (zvec_is_data_page(page) && LoadLE16(page + ZVEC_PH_VERSION) >= 2) {
            uint32_t slot_end = LoadLE32(page + ZVEC_PH_SLOT_END);
            uint32_t record_start = LoadLE32(page + ZVEC_PH_RECORD_START);
            // The order of the two tests matters: the subtraction is unsigned and would give a
            // huge free size if the areas overlapped. The room must hold both the record and its
            // slot.
            usable = record_start >= slot_end && uint64_t(record_start - slot_end) >= uint64_t(size) + ZVEC_SLOT_SIZE;
            page_no = n - 1;
        }
    }
    if (!usable) {
        rc = zvec_file_allocate_page(c->file, &page_no);
        if (rc != ZVEC_OK)
            return rc;
        DataPageInit(page, page_no);
    }
    // From here a fresh and a reused page are treated alike. On a fresh page a 100-byte record
    // starts at 4096 - 100 = 3996 and its slot at 32.
    uint32_t slot_end = LoadLE32(page + ZVEC_PH_SLOT_END);
    uint32_t record_start = LoadLE32(page + ZVEC_PH_RECORD_START) - size;
    RecordEncode(page + record_start, id, *record);
    uint8_t *slot = page + slot_end;
    // Zeroing the slot also leaves its deleted mark at 0, which makes the record live.
    std::memset(slot, 0, ZVEC_SLOT_SIZE);
    StoreLE32(slot + 0, record_start);
    StoreLE32(slot + 4, size);
    StoreLE64(slot + 8, id);
    // Taken before the slot end moves on, so it names the slot just filled: 0 when the end was
    // still 32.
    uint32_t slot_index = (slot_end - ZVEC_PAGE_HEADER_SIZE) / ZVEC_SLOT_SIZE;
    slot_end += ZVEC_SLOT_SIZE;
    StoreLE32(page + ZVEC_PH_SLOT_END, slot_end);
    StoreLE32(page + ZVEC_PH_RECORD_START, record_start);
    // Counts slots and record bytes but not the page header. Deleted records stay included, as
    // zvec_delete leaves this field alone.
    StoreLE32(page + ZVEC_PH_BYTES_USED, (slot_end - ZVEC_PAGE_HEADER_SIZE) + (ZVEC_PAGE_SIZE - record_start));
    rc = zvec_file_write_page(c->file, page_no, page);
    if (rc != ZVEC_OK)
        return rc;
    c->def.record_count += 1;
    // Keeps the next number above the ids given by callers: with 5 next, an explicit 9 moves it to
    // 10, while an explicit 3 leaves it at 5.
    if (id >= c->def.next_record_id)
        c->def.next_record_id = id + 1;
    c->dirty = true;
    c->ids.emplace(id, ZVEC_RecordPlace{page_no, slot_index});
    // An insert is noted with its id and an empty place, a delete with the place it removed; that
    // is what reversing either one in the id map takes.
    if (zvec_file_in_transaction(c->file))
        c->id_changes.push_back({id, false, {}});
    if (stored_id != nullptr)
        *stored_id = id;
    zvec_set_error(nullptr);
    return ZVEC_OK;
}

// Copies a record into buffers the caller then owns and gives back with zvec_record_free. Failures
// found before the output is cleared leave it untouched.
int32_t zvec_get(ZVEC_Collection *c, uint64_t id, ZVEC_Record *out)
{
    if (c == nullptr || out == nullptr)
        return Fail("zvec_get: bad argument", ZVEC_ERR_ARGUMENT);
    uint8_t page[ZVEC_PAGE_SIZE];
    ZVEC_RecordPlace place;
    ZVEC_SlotView slot;
    int32_t rc = ReadPlace(c, id, page, &place, &slot);
    if (rc == ZVEC_ERR_NOT_FOUND)
        return Fail("zvec_get: record not found", rc);
    if (rc != ZVEC_OK)
        return rc;
    ZVEC_RecordParts parts;
    if (!zvec_record_parts(page, slot, parts))
        return Fail("zvec recovery: corrupt slot or ID map", ZVEC_ERR_CORRUPT);
    // The old contents are overwritten without being freed, so a record used before must be
    // released first. Zeroing also leaves absent parts as a null pointer with length 0 and makes
    // the clean-up below work on a half-filled record.
    std::memset(out, 0, sizeof *out);
    out->id = id;
    out->dimension = parts.dimension;
    // The extra byte keeps the request above zero for a record without values, so a null result
    // can only mean that memory ran out.
    out->values = static_cast<float *>(std::malloc(4 * static_cast<size_t>(parts.dimension) + 1));
    if (out->values == nullptr)
        return Fail("zvec_get: out of memory allocating values", ZVEC_ERR_NOMEM);
    for (uint32_t i = 0; i < parts.dimension; ++i) {
        uint32_t bits = LoadLE32(page + parts.values + 4 * i);
        std::memcpy(&out->values[i], &bits, 4);
    }
    if (parts.metadata_length > 0) {
        out->metadata = static_cast<uint8_t *>(std::malloc(parts.metadata_length));
        if (out->metadata == nullptr) {
            zvec_record_free(out);
            return Fail("zvec_get: out of memory allocating metadata", ZVEC_ERR_NOMEM);
        }
        std::memcpy(out->metadata, page + parts.metadata, parts.metadata_length);
        out->metadata_length = parts.metadata_length;
    }
    if (parts.key_length > 0) {
        out->source_key = static_cast<uint8_t *>(std::malloc(parts.key_length));
        if (out->source_key == nullptr) {
            zvec_record_free(out);
            return Fail("zvec_get: out of memory allocating source key", ZVEC_ERR_NOMEM);
        }
        std::memcpy(out->source_key, page + parts.key, parts.key_length);
        out->source_key_length = parts.key_length;
    }
    zvec_set_error(nullptr);
    return ZVEC_OK;
}

// Meant for records filled by zvec_get, whose parts come from malloc; a record handed to a visit
// callback must not be passed here. Clearing the pointers makes a second call do nothing.
void zvec_record_free(ZVEC_Record *record)
{
    if (record == nullptr)
        return;
    std::free(record->values);
    std::free(record->metadata);
    std::free(record->source_key);
    record->values = nullptr;
    record->metadata = nullptr;
    record->source_key = nullptr;
    record->source_key_length = 0;
}

// Marks the slot as deleted and leaves the slot and the record's bytes in place, so the slot
// numbers the id map holds for other records on the page stay right.
int32_t zvec_delete(ZVEC_Collection *c, uint64_t id)
{
    if (c == nullptr)
        return Fail("zvec_delete: bad argument", ZVEC_ERR_ARGUMENT);
    uint8_t page[ZVEC_PAGE_SIZE];
    ZVEC_RecordPlace place;
    ZVEC_SlotView slot;
    int32_t rc = ReadPlace(c, id, page, &place, &slot);
    if (rc == ZVEC_ERR_NOT_FOUND)
        return Fail("zvec_delete: record not found", rc);
    if (rc != ZVEC_OK)
        return rc;
    // Room for the change entry is made before the page is written, so running out of memory is
    // reported while the record is still live.
    try {
        if (zvec_file_in_transaction(c->file))
            c->id_changes.reserve(c->id_changes.size() + 1);
    } catch (...) {
        return Fail("zvec_delete: out of memory", ZVEC_ERR_NOMEM);
    }
    // Sets the deleted mark, the field at offset 16 of the slot.
    StoreLE32(page + ZVEC_PAGE_HEADER_SIZE + static_cast<size_t>(place.slot) * ZVEC_SLOT_SIZE + 16, 1);
    rc = zvec_file_write_page(c->file, place.page_no, page);
    if (rc != ZVEC_OK)
        return rc;
    c->def.record_count -= 1;
    c->dirty = true;
    c->ids.erase(id);
    if (zvec_file_in_transaction(c->file))
        c->id_changes.push_back({id, true, place});
    zvec_set_error(nullptr);
    return ZVEC_OK;
}

// Hands each live record to the callback in page and slot order, reading staged pages inside a
// transaction. The record is good only during the call: its values sit in one reused buffer, and
// its metadata and key point into the page view. The callback must not write to the collection, as
// a write ends that view. A nonzero return stops the visit, which then fails with
// ZVEC_ERR_FAILURE.
int32_t zvec_collection_visit(ZVEC_Collection *c, ZVEC_VisitFn callback, void *user)
{
    if (c == nullptr || callback == nullptr)
        return ZVEC_ERR_ARGUMENT;
    uint64_t n = 0;
    int32_t rc = zvec_file_page_count(c->file, &n);
    if (rc != ZVEC_OK)
        return rc;
    // The values are handed over as floats of this machine, aligned.
    float *values = static_cast<float *>(std::malloc(4 * static_cast<size_t>(c->def.dimension) + 4));
    if (values == nullptr)
        return Fail("zvec_collection_visit: out of memory", ZVEC_ERR_NOMEM);
    bool aborted = false;
    uint8_t scratch[ZVEC_PAGE_SIZE];
    for (uint64_t j = 1; j < n && rc == ZVEC_OK; ++j) {
        const uint8_t *page = zvec_file_page_view(c->file, j, scratch, &rc);
        // When no page comes back the view has set rc, and the loop condition then ends the scan;
        // pages of another type are passed over.
        if (page == nullptr || !zvec_is_data_page(page))
            continue;
        uint32_t slots = zvec_slot_count(page);
        for (uint32_t s = 0; s < slots && !aborted; ++s) {
            ZVEC_SlotView slot = zvec_slot_read(page, s);
            // Offset 0 lies in the page header, so it can never belong to a record and marks an
            // unused slot.
            if (slot.offset == 0 || slot.deleted != 0)
                continue;
            ZVEC_RecordParts parts;
            // The values buffer is sized for the collection's dimension, so a record claiming more
            // is refused before anything is copied into it.
            if (!zvec_record_parts(page, slot, parts) || parts.dimension > c->def.dimension) {
                rc = Fail("zvec recovery: corrupt slot or ID map", ZVEC_ERR_CORRUPT);
                break;
            }
            for (uint32_t i = 0; i < parts.dimension; ++i) {
                uint32_t bits = LoadLE32(page + parts.values + 4 * i);
                std::memcpy(&values[i], &bits, 4);
            }
            ZVEC_Record record = {slot.id,
                                  parts.dimension,
                                  values,
                                  parts.metadata_length,
                                  const_cast<uint8_t *>(page + parts.metadata),
                                  parts.key_length,
                                  const_cast<uint8_t *>(page + parts.key)};
            aborted = callback(&record, user) != 0;
        }
        if (aborted)
            break;
    }
    // Success, corruption and an abort all leave the loops by this point, so the buffer is freed
    // once for each.
    std::free(values);
    if (rc != ZVEC_OK)
        return rc;
    if (aborted)
        return Fail("zvec_collection_visit: callback aborted", ZVEC_ERR_FAILURE);
    return ZVEC_OK;
}

// Euclidean distance, summed in double to limit rounding: (0, 0) and (3, 4) give the root of 9 +
// 16, which is 5.
int32_t zvec_distance_l2(const float *a, const float *b, uint32_t dimension, double *out)
{
    int32_t rc = CheckPair(a, b, dimension, out, "distance output pointer is null");
    if (rc != ZVEC_OK)
        return rc;
    double sum = 0.0;
    for (uint32_t i = 0; i < dimension; ++i) {
        double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum = sum + d * d;
    }
    *out = std::sqrt(sum);
    zvec_set_error(nullptr);
    return ZVEC_OK;
}

// One minus the cosine of the angle: about 0 for the same direction, 1 for perpendicular vectors
// and 2 for opposite ones. Length does not matter, so (1, 0) and (5, 0) give 0.
int32_t zvec_distance_cosine(const float *a, const float *b, uint32_t dimension, double *out)
{
    int32_t rc = CheckPair(a, b, dimension, out, "distance output pointer is null");
    if (rc != ZVEC_OK)
        return rc;
    double dot = 0.0, na = 0.0, nb = 0.0;
    for (uint32_t i = 0; i < dimension; ++i) {
        double x = a[i], y = b[i];
        dot = dot + x * y;
        na = na + x * x;
        nb = nb + y * y;
    }
    double norms = std::sqrt(na) * std::sqrt(nb);
    // A vector of all zeros has no direction, and dividing by its norm would give no usable
    // number.
    if (norms == 0.0)
        return Fail("cosine distance cannot compare zero-length vectors", ZVEC_ERR_ARGUMENT);
    *out = 1.0 - dot / norms;
    zvec_set_error(nullptr);
    return ZVEC_OK;
}

// Returns the plain dot product, where more alike means larger, the reverse of the two distances:
// (1, 2) and (3, 4) give 3 + 8 = 11.
int32_t zvec_score_dot(const float *a, const float *b, uint32_t dimension, double *out)
{
    int32_t rc = CheckPair(a, b, dimension, out, "score output pointer is null");
    if (rc != ZVEC_OK)
        return rc;
    double dot = 0.0;
    for (uint32_t i = 0; i < dimension; ++i)
        dot = dot + static_cast<double>(a[i]) * static_cast<double>(b[i]);
    *out = dot;
    zvec_set_error(nullptr);
    return ZVEC_OK;
}

// Records the index kind in the definition and marks the collection changed; the flat kind needs
// no structure of its own.
int32_t zvec_index_build(ZVEC_Collection *c, uint32_t kind)
{
    if (c == nullptr)
        return Fail("zvec_index_build: bad argument", ZVEC_ERR_ARGUMENT);
    if (kind != ZVEC_INDEX_FLAT)
        return Fail("zvec_index_build: only ZVEC_INDEX_FLAT is implemented so far", ZVEC_ERR_FAILURE);
    c->def.index_kind = ZVEC_INDEX_FLAT;
    c->dirty = true;
    return ZVEC_OK;
}

namespace {

// Save and load have nothing to do for the flat index, the only kind.
int32_t FlatIndexOnly(const ZVEC_Collection *c, const char *who)
{
    char message[96];
    if (c == nullptr) {
        std::snprintf(message, sizeof message, "%s: bad argument", who);
        return Fail(message, ZVEC_ERR_ARGUMENT);
    }
    if (c->def.index_kind != ZVEC_INDEX_FLAT) {
        std::snprintf(message, sizeof message, "%s: only ZVEC_INDEX_FLAT is implemented so far", who);
        return Fail(message, ZVEC_ERR_FAILURE);
    }
    return ZVEC_OK;
}

} // namespace

int32_t zvec_index_save(ZVEC_Collection *c)
{
    return FlatIndexOnly(c, "zvec_index_save");
}

int32_t zvec_index_load(ZVEC_Collection *c)
{
    return FlatIndexOnly(c, "zvec_index_load");
}

// Drops the earlier provider before looking at the name, so a failed call leaves none configured.
// Both accepted names select the same deterministic provider. A missing name and an unknown one
// share a message but differ in code.
int32_t zvec_embedding_configure(const char *provider_name)
{
    aip_registry_clear();
    g_embedding_configured = false;
    if (provider_name == nullptr || provider_name[0] == '\0')
        return Fail("embedding provider not configured", ZVEC_ERR_NOT_INITIALISED);
    if (std::strcmp(provider_name, "debug") != 0 && std::strcmp(provider_name, "deterministic") != 0)
        return Fail("embedding provider not configured", ZVEC_ERR_NOT_FOUND);
    AIP_Status status;
    if (aip_registry_register(aip_deterministic_provider(), &status) != 0 ||
        aip_registry_select("deterministic", &status) != 0)
        return Fail(status.message, ZVEC_ERR_FAILURE);
    // Set after both registry steps succeed, as zvec_embedding_text_to_vector relies on it.
    g_embedding_configured = true;
    zvec_set_error(nullptr);
    return ZVEC_OK;
}

// The dimension is both the length asked for and the number of floats out must hold, from 1 to
// 4096.
int32_t zvec_embedding_text_to_vector(const char *text, float *out, uint32_t dimension, uint32_t *out_dimension)
{
    // Cleared before any check, so a caller who reads it after a failure sees 0.
    if (out_dimension != nullptr)
        *out_dimension = 0;
    if (text == nullptr || out == nullptr || out_dimension == nullptr || dimension == 0 || dimension > 4096)
        return Fail("zvec_embedding_text_to_vector: bad argument", ZVEC_ERR_ARGUMENT);
    if (!g_embedding_configured)
        return Fail("embedding provider not configured", ZVEC_ERR_NOT_INITIALISED);
    const char *texts[1] = {text};
    AIP_EmbedRequest request = {1, texts, 1, dimension, out};
    AIP_Status status;
    int rc = aip_registry_embed(&request, &status);
    // The registry's own code is passed on unchanged, with its message as the error text.
    if (rc != 0)
        return Fail(status.message, rc);
    *out_dimension = dimension;
    return ZVEC_OK;
}

// After this, text cannot be embedded until zvec_embedding_configure succeeds again.
int32_t zvec_embedding_reset()
{
    aip_registry_clear();
    g_embedding_configured = false;
    zvec_set_error(nullptr);
    return ZVEC_OK;
}
