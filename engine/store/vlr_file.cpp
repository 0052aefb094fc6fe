/*
 * Stores variable-length records in one file as a singly linked chain of absolute offsets, with an
 * in-memory id index and free-extent list beside it. A caller fills a record builder field by
 * field in order; insert and update put its payload behind a record header, and get, foreach and
 * the iterator read a payload back into a builder. Opening walks the chain and takes the free list
 * and the index from it. An inserted or relocated record is written whole before a link leads to
 * it, the file header last. Closing saves the index and frees the store.
 */
#include "store/vlr_file.h"

#include "core/platform/change_page.h"

#include <cstdlib>
#include <cstring>

#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"

namespace {

// Header offsets.
constexpr int kHdrFormat = 4;
constexpr int kHdrFlag = 5;
constexpr int kHdrFieldCount = 8;
constexpr int kHdrReserved = 16;
constexpr int kHdrEnd = 24;
constexpr int kHdrCount = 32;
constexpr int kHdrFree = 40;
constexpr int kHdrNextId = 48;
constexpr int kHdrFirst = 56;
constexpr int kHdrLast = 64;

// Starting capacities, in bytes or elements. They must stay above zero: the growth loops double
// them until the need is met, and doubling zero would never end.
constexpr int64_t kInitialPayload = 64;
constexpr int64_t kInitialExtents = 32;
constexpr int64_t kInitialIndex = 64;
constexpr int64_t kInitialCompact = 64;

// Writes the low byte first whatever the machine's own byte order, so 0x01020304 becomes 04 03 02
// 01 in the file.
void Put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Put64(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get32(const uint8_t *p)
{
    uint32_t v = 0;
    // Runs from the last byte down, so each shift makes room for the next lower byte.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

uint64_t Get64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// size counts the header as well as the payload, next is an absolute file offset with 0 ending the
// chain, and bit 0 of flags keeps a record out of the id index.
struct RecordHeader {
    uint32_t size;
    uint32_t flags;
    uint64_t id;
    int64_t next;
};

// Places size at 0, flags at 4, id at 8 and next at 16. ReadRecordHeader decodes the same places,
// and WriteNext and vlr_compact patch the link at 16 directly, so a change of layout touches all
// of them.
void EncodeRecordHeader(const RecordHeader &h, uint8_t *out)
{
    Put32(out, h.size);
    Put32(out + 4, h.flags);
    Put64(out + 8, h.id);
    Put64(out + 16, static_cast<uint64_t>(h.next));
}

// Seeks before each read, because C requires a positioning call between writing and reading on one
// update stream. A short read counts as failure.
bool ReadAt(VlrStore *s, int64_t offset, void *buffer, size_t n)
{
    if (s->fp == nullptr || QRV_Seek64(s->fp, offset, SEEK_SET) != 0)
        return false;
    return n == 0 || std::fread(buffer, 1, n, s->fp) == n;
}

// Bytes at the stream's position: a change of the file that the next flush
// ends (the change page's counters).
bool WriteHere(VlrStore *s, const void *buffer, size_t n)
{
    if (n == 0)
        return true;
    QRV_StreamChangeBegun(s->fp);
    return std::fwrite(buffer, 1, n, s->fp) == n;
}

// Leaves the stream just behind the bytes written, which lets vlr_insert and vlr_update follow a
// record header with WriteHere for the payload.
bool WriteAt(VlrStore *s, int64_t offset, const void *buffer, size_t n)
{
    if (s->fp == nullptr || QRV_Seek64(s->fp, offset, SEEK_SET) != 0)
        return false;
    return WriteHere(s, buffer, n);
}

// Reads a record header and checks it lies inside the data area.
bool ReadRecordHeader(VlrStore *s, int64_t offset, RecordHeader *h)
{
    // Subtracting on the right keeps a huge offset from overflowing a sum, and makes sure the
    // whole header fits before the end of data.
    if (offset < kVlrHeaderSize || offset > s->end_of_data - kVlrRecordHeaderSize)
        return false;
    uint8_t raw[kVlrRecordHeaderSize];
    if (!ReadAt(s, offset, raw, sizeof raw))
        return false;
    h->size = Get32(raw);
    h->flags = Get32(raw + 4);
    h->id = Get64(raw + 8);
    h->next = static_cast<int64_t>(Get64(raw + 16));
    // The size must cover its own header, so the payload length that ReadRecordInto derives cannot
    // be negative, and the record must end by the end of data.
    if (h->size < static_cast<uint32_t>(kVlrRecordHeaderSize) ||
        static_cast<int64_t>(h->size) > s->end_of_data - offset)
        return false;
    // Only the range of next is checked; whether a record really starts there shows when the walk
    // reads it.
    if (h->next != 0 && (h->next < kVlrHeaderSize || h->next > s->end_of_data - kVlrRecordHeaderSize))
        return false;
    return true;
}

// The most records a sound chain can hold: bounds every walk of it.
int64_t MaxRecords(const VlrStore *s)
{
    // Each record takes at least a header's worth of bytes, so a walk with more steps than this is
    // going round a loop. The added 1 keeps the limit above zero in an empty store.
    return (s->end_of_data - kVlrHeaderSize) / kVlrRecordHeaderSize + 1;
}

void EncodeHeader(const VlrStore *s, uint8_t *out)
{
    // Zeroing first gives the bytes between the fields, such as 6, 7 and 12 to 15, a fixed value.
    std::memset(out, 0, kVlrHeaderSize);
    std::memcpy(out, "VLR1", 4);
    out[kHdrFormat] = s->format;
    out[kHdrFlag] = s->flag;
    Put32(out + kHdrFieldCount, s->field_count);
    Put64(out + kHdrReserved, static_cast<uint64_t>(s->reserved));
    Put64(out + kHdrEnd, static_cast<uint64_t>(s->end_of_data));
    Put64(out + kHdrCount, static_cast<uint64_t>(s->record_count));
    Put64(out + kHdrFree, static_cast<uint64_t>(s->free_bytes));
    Put64(out + kHdrNextId, s->next_id);
    Put64(out + kHdrFirst, static_cast<uint64_t>(s->first_record));
    Put64(out + kHdrLast, static_cast<uint64_t>(s->last_record));
}

int32_t WriteHeader(VlrStore *s)
{
    uint8_t raw[kVlrHeaderSize];
    EncodeHeader(s, raw);
    // header_changed is cleared only after the flush succeeded, so a header that failed to reach
    // the file is tried again by the next SyncHeader or by vlr_close.
    if (!WriteAt(s, 0, raw, sizeof raw) || QRV_FlushStreamChanges(s->fp) != 0)
        return 0;
    s->header_changed = 0;
    return 1;
}

// Records, links and header go to the file at the end of every change, so a
// process that ends without vlr_close leaves a file that opens with all of
// them; only the id index waits for the close (it is checked at open).
void SyncHeader(VlrStore *s)
{
    if (s->header_changed)
        WriteHeader(s);
    else if (s->fp != nullptr)
        QRV_FlushStreamChanges(s->fp);
}

// ---- builder internals ----

bool Reserve(VlrRecordBuilder *b, int64_t extra)
{
    // Tested as a subtraction so that length plus extra cannot overflow; it also caps a payload at
    // the largest file size.
    if (extra > kVlrMaxFileSize - b->length)
        return false;
    int64_t need = b->length + extra;
    if (need <= b->capacity)
        return true;
    // Doubling keeps repeated adds cheap: with 64 bytes held and 200 needed, the capacity goes to
    // 128 and then to 256.
    int64_t cap = b->capacity > 0 ? b->capacity : kInitialPayload;
    while (cap < need)
        cap *= 2;
    // A failing realloc leaves the old block alone, and the fields are set only afterwards, so the
    // builder keeps what it held.
    auto *p = static_cast<uint8_t *>(std::realloc(b->payload, static_cast<size_t>(cap)));
    if (p == nullptr)
        return false;
    b->payload = p;
    b->capacity = cap;
    return true;
}

// Decodes a LEB128 number at *pos, no further than end. False when it runs
// past the end or past 64 bits.
bool DecodeLeb128(const uint8_t *data, int64_t end, int64_t *pos, uint64_t *value)
{
    uint64_t v = 0;
    // Each byte carries 7 bits, lowest group first, and its top bit says that another follows: AC
    // 02 gives 0x2C + (2 << 7) = 300.
    for (int shift = 0; shift < 64; shift += 7) {
        if (*pos >= end)
            return false;
        uint8_t byte = data[(*pos)++];
        uint64_t group = byte & 0x7F;
        // Nine bytes fill bits 0 to 62, so the tenth may supply only bit 63; a larger group would
        // lose bits in the shift.
        if (shift == 63 && group > 1)
            return false;
        v |= group << shift;
        if ((byte & 0x80) == 0) {
            *value = v;
            return true;
        }
    }
    return false;
}

// Finds each field's start; false unless every field lies whole inside the
// payload.
bool RecIndex(VlrRecordBuilder *b)
{
    int64_t pos = 0;
    uint32_t i = 0;
    // A field is a tag byte, followed for tag 0 by a LEB128 length and that many bytes. In 01 00
    // 02 41 42 a NULL starts at 0 and a two-byte value at 1.
    for (; i < b->field_count && pos < b->length; ++i) {
        b->positions[i] = pos;
        uint8_t tag = b->payload[pos++];
        if (tag == 1)
            continue;
        if (tag != 0)
            return false;
        uint64_t len = 0;
        if (!DecodeLeb128(b->payload, b->length, &pos, &len))
            return false;
        // Compared unsigned and before the cast, so a length too large for int64_t is refused
        // rather than turned negative.
        if (len > static_cast<uint64_t>(b->length - pos))
            return false;
        pos += static_cast<int64_t>(len);
    }
    // A payload that runs out early leaves i short of the field count.
    return i == b->field_count;
}

// Takes over payload (malloc'ed, len bytes) into the builder and indexes it.
bool LoadBuilder(VlrRecordBuilder *b, uint32_t field_count, uint64_t id, uint8_t *payload, int64_t len)
{
    // The builder owns payload from here on, even when a later step fails: vlr_rec_free releases
    // it, so the caller must not free it after a false result.
    vlr_rec_free(b);
    b->payload = payload;
    b->length = len;
    b->capacity = len > 0 ? len : 1;
    b->id = id;
    b->field_count = field_count;
    b->fields_added = field_count;
    size_t slots = field_count > 0 ? field_count : 1;
    b->positions = static_cast<int64_t *>(std::malloc(slots * sizeof(int64_t)));
    if (b->positions == nullptr)
        return false;
    // -1 marks a field without a known start, which vlr_rec_field and vlr_rec_is_null treat as
    // absent. It remains in place where RecIndex stops halfway.
    for (uint32_t i = 0; i < field_count; ++i)
        b->positions[i] = -1;
    return RecIndex(b);
}

// Reads the payload of the record at offset into the builder.
bool ReadRecordInto(VlrStore *s, int64_t offset, const RecordHeader &h, VlrRecordBuilder *b)
{
    int64_t len = static_cast<int64_t>(h.size) - kVlrRecordHeaderSize;
    auto *payload = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(len > 0 ? len : 1)));
    if (payload == nullptr)
        return false;
    // Until LoadBuilder takes over, the block belongs to this method and the builder still holds
    // its former record.
    if (!ReadAt(s, offset + kVlrRecordHeaderSize, payload, static_cast<size_t>(len))) {
        std::free(payload);
        return false;
    }
    return LoadBuilder(b, s->field_count, h.id, payload, len);
}

// Insert and update both pass this check: the field count must be the store's, no field may be
// outstanding, and the length must leave room for the file and record headers within the largest
// file size.
bool BuilderComplete(const VlrStore *s, const VlrRecordBuilder *b)
{
    return b != nullptr && b->field_count == s->field_count && b->fields_added == b->field_count &&
           (b->length == 0 || b->payload != nullptr) &&
           b->length <= kVlrMaxFileSize - kVlrHeaderSize - kVlrRecordHeaderSize;
}

// ---- id index ----

int64_t VlxFind(const VlrStore *s, uint64_t id, bool *found)
{
    // Lower-bound search over ids kept in ascending order. The result is the id's position or the
    // place where it would be inserted: with ids 3, 7 and 9, looking for 7 gives 1 and found,
    // looking for 8 gives 2 and not found.
    int64_t lo = 0, hi = s->index_count;
    while (lo < hi) {
        int64_t mid = lo + (hi - lo) / 2;
        if (s->index[mid].id < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    *found = lo < s->index_count && s->index[lo].id == id;
    return lo;
}

bool VlxReserve(VlrStore *s, int64_t count)
{
    // Changes the capacity only, never the count, so a caller may reserve early and add the entry
    // later.
    if (count <= s->index_capacity)
        return true;
    int64_t cap = s->index_capacity > 0 ? s->index_capacity : kInitialIndex;
    while (cap < count)
        cap *= 2;
    auto *p = static_cast<VlxEntry *>(std::realloc(s->index, static_cast<size_t>(cap) * sizeof(VlxEntry)));
    if (p == nullptr)
        return false;
    s->index = p;
    s->index_capacity = cap;
    return true;
}

// 0 can stand for "not found" because offset 0 belongs to the file header and no record starts
// there.
int64_t VlxLookup(const VlrStore *s, uint64_t id)
{
    bool found = false;
    int64_t at = VlxFind(s, id, &found);
    return found ? s->index[at].offset : 0;
}

// Replaces the offset of a known id or inserts a new entry at its sorted place. Only a new entry
// can fail for want of memory; replacing allocates nothing, which vlr_update and vlr_compact rely
// on.
bool VlxSet(VlrStore *s, uint64_t id, int64_t offset)
{
    bool found = false;
    int64_t at = VlxFind(s, id, &found);
    if (found) {
        s->index[at].offset = offset;
    } else {
        if (!VlxReserve(s, s->index_count + 1))
            return false;
        std::memmove(s->index + at + 1, s->index + at,
                     static_cast<size_t>(s->index_count - at) * sizeof(VlxEntry));
        s->index[at] = VlxEntry{id, offset};
        ++s->index_count;
    }
    s->index_changed = 1;
    return true;
}

void VlxRemove(VlrStore *s, uint64_t id)
{
    bool found = false;
    int64_t at = VlxFind(s, id, &found);
    if (found) {
        // Closing the gap keeps the array sorted and dense, as the binary search needs.
        std::memmove(s->index + at, s->index + at + 1,
                     static_cast<size_t>(s->index_count - at - 1) * sizeof(VlxEntry));
        --s->index_count;
    }
    s->index_changed = 1;
}

// Compares rather than subtracts: the difference of two 64-bit ids does not fit the int that qsort
// expects.
int CompareEntries(const void *a, const void *b)
{
    uint64_t x = static_cast<const VlxEntry *>(a)->id, y = static_cast<const VlxEntry *>(b)->id;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Reads the index file; entries and count come back through the pointers.
// valid is false for a file that exists but cannot be taken whole; a missing
// file is a valid empty index. False only for missing memory.
bool VlxReadFile(VlrStore *s, VlxEntry **entries, int64_t *count, bool *valid)
{
    *entries = nullptr;
    *count = 0;
    *valid = true;
    FILE *fp = CwdOpenFile(s->index_name, "rb");
    if (fp == nullptr)
        return true;
    uint8_t head[kVlxHeaderSize];
    bool ok = std::fread(head, 1, sizeof head, fp) == sizeof head && std::memcmp(head, "VLX1", 4) == 0;
    // The entry count sits at offset 8. A failed header check gives 0, which skips the entries.
    uint64_t n = ok ? Get64(head + 8) : 0;
    // The count comes from the file: no more entries than the data area
    // could hold records.
    if (ok && n > static_cast<uint64_t>(MaxRecords(s)))
        ok = false;
    if (ok && n > 0) {
        auto *list = static_cast<VlxEntry *>(std::malloc(static_cast<size_t>(n) * sizeof(VlxEntry)));
        if (list == nullptr) {
            std::fclose(fp);
            return false;
        }
        uint8_t raw[kVlxEntrySize];
        for (uint64_t i = 0; i < n; ++i) {
            // One short entry discards the whole list, since a partial index could pass for a
            // smaller complete one.
            if (std::fread(raw, 1, sizeof raw, fp) != sizeof raw) {
                ok = false;
                break;
            }
            list[i].id = Get64(raw);
            list[i].offset = static_cast<int64_t>(Get64(raw + 8));
        }
        if (ok) {
            *entries = list;
            *count = static_cast<int64_t>(n);
        } else {
            std::free(list);
        }
    }
    *valid = ok;
    std::fclose(fp);
    return true;
}

int32_t VlxSave(VlrStore *s)
{
    int32_t result = 1;
    // Without a change nothing is written and the result is success; the file from the last save
    // stays as it is.
    if (s->index_changed) {
        result = 0;
        FILE *fp = CwdOpenFile(s->index_name, "wb");
        if (fp != nullptr) {
            uint8_t head[kVlxHeaderSize] = {};
            std::memcpy(head, "VLX1", 4);
            Put64(head + 8, static_cast<uint64_t>(s->index_count));
            QRV_StreamChangeBegun(fp);
            bool ok = std::fwrite(head, 1, sizeof head, fp) == sizeof head;
            uint8_t raw[kVlxEntrySize];
            for (int64_t i = 0; ok && i < s->index_count; ++i) {
                Put64(raw, s->index[i].id);
                Put64(raw + 8, static_cast<uint64_t>(s->index[i].offset));
                ok = std::fwrite(raw, 1, sizeof raw, fp) == sizeof raw;
            }
            // Buffered bytes may reach the file only now, so a failing close spoils the save even
            // when each fwrite succeeded.
            if (QRV_CloseStreamChanges(fp) != 0)
                ok = false;
            result = ok ? 1 : 0;
        }
    }
    // The array goes whatever the outcome, because the store is being closed.
    std::free(s->index);
    s->index = nullptr;
    s->index_count = s->index_capacity = 0;
    return result;
}

// ---- free list ----

bool FreeReserve(VlrStore *s, int64_t count)
{
    if (count <= s->free_capacity)
        return true;
    int64_t cap = s->free_capacity > 0 ? s->free_capacity : kInitialExtents;
    while (cap < count)
        cap *= 2;
    auto *p = static_cast<VlrFreeExtent *>(
        std::realloc(s->free_list, static_cast<size_t>(cap) * sizeof(VlrFreeExtent)));
    if (p == nullptr)
        return false;
    s->free_list = p;
    s->free_capacity = cap;
    return true;
}

// Best fit: takes the smallest free extent that holds size, the one with the lowest offset among
// equals, and otherwise extends the end of data. Returns 0 on failure, an offset no record can
// have.
int64_t VlrAlloc(VlrStore *s, int64_t size)
{
    if (size < 1)
        return 0;
    int64_t best = -1;
    for (int64_t i = 0; i < s->free_count; ++i) {
        // With extents of 100, 40 and 60 bytes, a request for 50 passes over the 40 and settles on
        // the 60.
        if (s->free_list[i].size >= size && (best < 0 || s->free_list[i].size < s->free_list[best].size))
            best = i;
    }
    if (best >= 0) {
        VlrFreeExtent &e = s->free_list[best];
        int64_t offset = e.offset;
        if (e.size == size) {
            std::memmove(s->free_list + best, s->free_list + best + 1,
                         static_cast<size_t>(s->free_count - best - 1) * sizeof(VlrFreeExtent));
            --s->free_count;
        } else {
            // The front is handed out and the rest stays free: 50 bytes taken from 60 at offset
            // 300 leave 10 at 350. The list stays in offset order.
            e.offset += size;
            e.size -= size;
        }
        s->free_bytes -= size;
        s->free_total = s->free_bytes;
        s->header_changed = 1;
        return offset;
    }
    if (size > kVlrMaxFileSize - s->end_of_data)
        return 0;
    // Only the recorded end moves here; the file itself grows when the record is written.
    int64_t offset = s->end_of_data;
    s->end_of_data += size;
    s->header_changed = 1;
    return offset;
}

// Keeps the free list sorted by offset with no two extents touching, so a range joins the
// neighbours it borders and large requests find whole extents.
void VlrFree(VlrStore *s, int64_t offset, int64_t size)
{
    if (size <= 0)
        return;
    int64_t at = 0;
    while (at < s->free_count && s->free_list[at].offset < offset)
        ++at;
    bool merge_next = at < s->free_count && offset + size == s->free_list[at].offset;
    bool merge_prev = at > 0 && s->free_list[at - 1].offset + s->free_list[at - 1].size == offset;
    // With {100, 20} and {150, 30} free, giving back 30 bytes at 120 closes the hole between them
    // and leaves the single extent {100, 80}.
    if (merge_prev && merge_next) {
        s->free_list[at - 1].size += size + s->free_list[at].size;
        std::memmove(s->free_list + at, s->free_list + at + 1,
                     static_cast<size_t>(s->free_count - at - 1) * sizeof(VlrFreeExtent));
        --s->free_count;
    } else if (merge_prev) {
        s->free_list[at - 1].size += size;
    } else if (merge_next) {
        // The extent now starts earlier but still behind its predecessor, so nothing has to be
        // shifted.
        s->free_list[at].offset = offset;
        s->free_list[at].size += size;
    } else {
        // Without room the extent is only forgotten until the next open
        // finds it again as a gap.
        if (!FreeReserve(s, s->free_count + 1))
            return;
        std::memmove(s->free_list + at + 1, s->free_list + at,
                     static_cast<size_t>(s->free_count - at) * sizeof(VlrFreeExtent));
        s->free_list[at] = VlrFreeExtent{offset, size};
        ++s->free_count;
    }
    // Raised only once the list holds the range, which keeps free_bytes equal to the sum of the
    // extents.
    s->free_bytes += size;
    s->free_total = s->free_bytes;
    s->header_changed = 1;
}

// Gives back space vlr_alloc handed out for a write that failed.
void UndoAlloc(VlrStore *s, int64_t offset, int64_t size)
{
    // A range that ends the data is undone by pulling the end back; elsewhere it returns to the
    // free list and may merge there.
    if (offset + size == s->end_of_data)
        s->end_of_data = offset;
    else
        VlrFree(s, offset, size);
    s->header_changed = 1;
}

// Offset of the record whose next is offset: 0 when offset is the first,
// -1 when it is not in the chain or the chain cannot be read.
int64_t FindPrevious(VlrStore *s, int64_t offset)
{
    // Records hold only a forward link, so finding the one before costs a walk from the start,
    // which deletes and growing updates pay for. The step limit ends the walk on a looping chain.
    if (s->first_record == offset)
        return 0;
    int64_t pos = s->first_record;
    int64_t limit = MaxRecords(s);
    RecordHeader h;
    while (pos != 0 && limit-- > 0) {
        if (!ReadRecordHeader(s, pos, &h))
            return -1;
        if (h.next == offset)
            return pos;
        pos = h.next;
    }
    return -1;
}

bool WriteNext(VlrStore *s, int64_t record, int64_t next)
{
    uint8_t raw[8];
    Put64(raw, static_cast<uint64_t>(next));
    // 16 is the place of next in the record header; rewriting these 8 bytes relinks the chain
    // without touching the payload.
    return WriteAt(s, record + 16, raw, sizeof raw);
}

// One record found on the walk of the chain at open.
struct ChainRecord {
    int64_t offset;
    int64_t size;
    uint64_t id;
    uint32_t flags;
};

int CompareChain(const void *a, const void *b)
{
    int64_t x = static_cast<const ChainRecord *>(a)->offset, y = static_cast<const ChainRecord *>(b)->offset;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Walks the chain once: checks it (inside the data area, no loop, no
// overlap, ends at the last record, ids unique and below the next id, live
// count as recorded), rebuilds the free list from the gaps between records
// and makes the id index the chain says (chain_index, sorted by id).
bool ScanChain(VlrStore *s, VlxEntry **chain_index, int64_t *chain_count)
{
    *chain_index = nullptr;
    *chain_count = 0;
    int64_t cap = 64, n = 0;
    auto *recs = static_cast<ChainRecord *>(std::malloc(static_cast<size_t>(cap) * sizeof(ChainRecord)));
    if (recs == nullptr)
        return false;
    bool ok = true;
    int64_t pos = s->first_record, prev = 0, limit = MaxRecords(s);
    // An empty chain has 0 at both ends, so one end without the other cannot belong to a sound
    // store.
    if ((s->first_record == 0) != (s->last_record == 0))
        ok = false;
    while (ok && pos != 0) {
        RecordHeader h;
        if (n >= limit || !ReadRecordHeader(s, pos, &h)) {
            ok = false;
            break;
        }
        if (n == cap) {
            auto *p = static_cast<ChainRecord *>(std::realloc(recs, static_cast<size_t>(cap * 2) * sizeof(ChainRecord)));
            if (p == nullptr) {
                ok = false;
                break;
            }
            recs = p;
            cap *= 2;
        }
        recs[n++] = ChainRecord{pos, static_cast<int64_t>(h.size), h.id, h.flags};
        prev = pos;
        pos = h.next;
    }
    // Inserts link through last_record, so the walk must end exactly there; for an empty chain
    // both are 0.
    if (ok && prev != s->last_record)
        ok = false;

    // live records become the index
    VlxEntry *entries = nullptr;
    int64_t live = 0;
    if (ok) {
        // Asks for at least one element, because malloc(0) may return NULL and would look like a
        // failure.
        entries = static_cast<VlxEntry *>(std::malloc(static_cast<size_t>(n > 0 ? n : 1) * sizeof(VlxEntry)));
        ok = entries != nullptr;
    }
    for (int64_t i = 0; ok && i < n; ++i) {
        // Flagged records stay out of the index and the live count, but their ids too must lie
        // below next_id, or a later insert could hand out an id already in the file.
        if ((recs[i].flags & 1) == 0)
            entries[live++] = VlxEntry{recs[i].id, recs[i].offset};
        if (recs[i].id >= s->next_id)
            ok = false;
    }
    if (ok) {
        std::qsort(entries, static_cast<size_t>(live), sizeof(VlxEntry), CompareEntries);
        // After the sort equal ids are neighbours, so one pass finds a duplicate.
        for (int64_t i = 1; ok && i < live; ++i)
            if (entries[i].id == entries[i - 1].id)
                ok = false;
        if (live != s->record_count)
            ok = false;
    }

    // free list from the gaps
    if (ok) {
        // Chain order is not file order, since a new record may sit in reused space near the
        // front. Sorting by offset turns the gaps into simple differences.
        std::qsort(recs, static_cast<size_t>(n), sizeof(ChainRecord), CompareChain);
        s->free_count = 0;
        s->free_bytes = 0;
        int64_t at = kVlrHeaderSize;
        for (int64_t i = 0; ok && i < n; ++i) {
            if (recs[i].offset < at) {
                ok = false;  // two records share bytes
                break;
            }
            // at is the first byte not yet accounted for. A record of 50 bytes at 200 followed by
            // one at 300 leaves the extent {250, 50}.
            if (recs[i].offset > at)
                VlrFree(s, at, recs[i].offset - at);
            at = recs[i].offset + recs[i].size;
        }
        // Bytes between the last record and the end of data are free as well.
        if (ok && s->end_of_data > at)
            VlrFree(s, at, s->end_of_data - at);
    }
    std::free(recs);
    if (!ok) {
        std::free(entries);
        return false;
    }
    *chain_index = entries;
    *chain_count = live;
    return true;
}

// Loads the index file and keeps it when it agrees with the chain;
// otherwise the index becomes the chain's and is marked changed.
bool VlxLoad(VlrStore *s)
{
    int n = std::snprintf(s->index_name, sizeof s->index_name, "%s.vlx", s->path);
    // A name that would be cut is refused, since it would lead to a different file.
    if (n < 0 || static_cast<size_t>(n) >= sizeof s->index_name)
        return false;
    VlxEntry *chain = nullptr;
    int64_t chain_count = 0;
    if (!ScanChain(s, &chain, &chain_count))
        return false;
    VlxEntry *file = nullptr;
    int64_t file_count = 0;
    bool valid = true;
    if (!VlxReadFile(s, &file, &file_count, &valid)) {
        std::free(chain);
        return false;
    }
    // Both lists should be in id order, so comparing entry by entry is enough. The chain's index
    // is used in either case; the outcome decides only whether the close has to write the file
    // anew.
    bool same = valid && file_count == chain_count;
    for (int64_t i = 0; same && i < chain_count; ++i)
        same = file[i].id == chain[i].id && file[i].offset == chain[i].offset;
    std::free(file);
    s->index = chain;
    s->index_count = chain_count;
    // ScanChain allocated at least one entry, so a capacity of 1 holds even for an empty chain.
    s->index_capacity = chain_count > 0 ? chain_count : 1;
    s->index_changed = same ? 0 : 1;
    return true;
}

// For the failure paths of vlr_create and vlr_open: releases everything without saving header or
// index. It copes with a half-built store because calloc left the unset pointers null.
void FreeStore(VlrStore *s)
{
    if (s == nullptr)
        return;
    if (s->fp != nullptr)
        QRV_CloseStreamChanges(s->fp);
    std::free(s->index);
    std::free(s->free_list);
    std::free(s);
}

// The store keeps the file's absolute on-disk name, so its index file and
// compaction find the same file whatever the thread directory is later.
bool SetPath(VlrStore *s, const char *path, bool for_create)
{
    if (path == nullptr || path[0] == '\0')
        return false;
    char resolved[kPathBufferSize];
    if (ResolveOnDisk(path, resolved, sizeof resolved, for_create) != 0)
        return false;
    // Checked before the copy, so a path too long for the store fails instead of being cut to
    // another name.
    if (std::strlen(resolved) >= sizeof s->path)
        return false;
    CopyText(s->path, sizeof s->path, resolved);
    return true;
}

// Leaves the stream at the end of the file, which is fine because ReadAt and WriteAt seek first. A
// failed seek gives -1, which the size check in vlr_open refuses.
int64_t FileSize(FILE *fp)
{
    if (QRV_Seek64(fp, 0, SEEK_END) != 0)
        return -1;
    return QRV_Tell64(fp);
}

}  // namespace

// Emits 7 bits at a time, lowest first, with the top bit set on all but the last byte: 300 becomes
// AC 02. Zero still takes one byte, and out must have room for 10.
int32_t vlr_leb128_encode(uint64_t value, uint8_t *out)
{
    int32_t n = 0;
    do {
        uint8_t byte = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
        if (value != 0)
            byte |= 0x80;
        out[n++] = byte;
    } while (value != 0);
    return n;
}

// ---- store operations ----

VlrStore *vlr_create(const char *path, uint32_t field_count, uint8_t flag)
{
    auto *s = static_cast<VlrStore *>(std::calloc(1, sizeof(VlrStore)));
    if (s == nullptr)
        return nullptr;
    if (!SetPath(s, path, true)) {
        FreeStore(s);
        return nullptr;
    }
    // This mode empties an existing file of that name.
    s->fp = CwdOpenFile(s->path, "w+b");
    if (s->fp == nullptr) {
        FreeStore(s);
        return nullptr;
    }
    s->field_count = field_count;
    s->format = kVlrFormatByte;
    s->flag = flag;
    s->end_of_data = kVlrHeaderSize;
    // Ids start at 1, because vlr_insert returns 0 for failure.
    s->next_id = 1;
    // An index file with entries left by an earlier store of this name disagrees with the empty
    // chain, so VlxLoad marks the index changed and the close overwrites it.
    if (!WriteHeader(s) || !VlxLoad(s)) {
        FreeStore(s);
        return nullptr;
    }
    return s;
}

VlrStore *vlr_open(const char *path)
{
    auto *s = static_cast<VlrStore *>(std::calloc(1, sizeof(VlrStore)));
    if (s == nullptr)
        return nullptr;
    if (!SetPath(s, path, false)) {
        FreeStore(s);
        return nullptr;
    }
    s->fp = CwdOpenFile(s->path, "r+b");
    uint8_t raw[kVlrHeaderSize];
    if (s->fp == nullptr || !ReadAt(s, 0, raw, sizeof raw) || std::memcmp(raw, "VLR1", 4) != 0) {
        FreeStore(s);
        return nullptr;
    }
    s->format = raw[kHdrFormat];
    s->flag = raw[kHdrFlag];
    s->field_count = Get32(raw + kHdrFieldCount);
    s->reserved = static_cast<int64_t>(Get64(raw + kHdrReserved));
    s->end_of_data = static_cast<int64_t>(Get64(raw + kHdrEnd));
    s->record_count = static_cast<int64_t>(Get64(raw + kHdrCount));
    s->free_bytes = static_cast<int64_t>(Get64(raw + kHdrFree));
    s->next_id = Get64(raw + kHdrNextId);
    s->first_record = static_cast<int64_t>(Get64(raw + kHdrFirst));
    s->last_record = static_cast<int64_t>(Get64(raw + kHdrLast));
    // A damaged header is refused rather than trusted: every later offset
    // is checked against the end of data, so that must be sound first.
    int64_t size = FileSize(s->fp);
    // Taken before VlxLoad, whose chain walk replaces free_bytes with the sum of the gaps it
    // finds.
    int64_t recorded_free = s->free_bytes;
    // VlxLoad stands last because its walk relies on the end of data checked before it. A file
    // longer than the recorded end is accepted, a shorter one is not.
    if (s->end_of_data < kVlrHeaderSize || s->end_of_data > kVlrMaxFileSize || size < s->end_of_data ||
        s->record_count < 0 || s->next_id == 0 || !VlxLoad(s)) {
        FreeStore(s);
        return nullptr;
    }
    // The walk may have set the flag through VlrFree, so it is decided anew: only a wrong free
    // byte count calls for a header write.
    s->header_changed = recorded_free != s->free_bytes ? 1 : 0;
    return s;
}

int32_t vlr_close(VlrStore *s)
{
    if (s == nullptr)
        return 0;
    int32_t result = 1;
    // Later steps run even after an earlier one failed, and the result then stays 0. A store left
    // without its stream by vlr_compact reports failure here. s is freed in any case and must not
    // be used again.
    if (s->header_changed && s->fp != nullptr)
        result = WriteHeader(s);
    else if (s->header_changed)
        result = 0;
    if (!VlxSave(s))
        result = 0;
    std::free(s->free_list);
    s->free_list = nullptr;
    if (s->fp != nullptr) {
        if (QRV_CloseStreamChanges(s->fp) != 0)
            result = 0;
        s->fp = nullptr;
    }
    std::free(s);
    return result;
}

uint64_t vlr_insert(VlrStore *s, VlrRecordBuilder *b)
{
    // A builder missing fields would be stored but never read back.
    if (s == nullptr || s->fp == nullptr || !BuilderComplete(s, b))
        return 0;
    // Index room is secured before the file is touched, so the VlxSet further down cannot fail
    // once the record is linked.
    if (!VlxReserve(s, s->index_count + 1))
        return 0;
    uint64_t id = s->next_id;
    int64_t size = b->length + kVlrRecordHeaderSize;
    int64_t offset = VlrAlloc(s, size);
    if (offset == 0)
        return 0;
    uint8_t raw[kVlrRecordHeaderSize];
    // The new record becomes the tail, hence the link of 0.
    EncodeRecordHeader(RecordHeader{static_cast<uint32_t>(size), 0, id, 0}, raw);
    if (!WriteAt(s, offset, raw, sizeof raw) ||
        !WriteHere(s, b->payload, static_cast<size_t>(b->length))) {
        UndoAlloc(s, offset, size);
        SyncHeader(s);
        return 0;
    }
    if (s->last_record != 0) {
        // The old tail gets its link only now, with the new record's header and payload already
        // written. If that fails, the space goes back and last_record still names the old tail.
        if (!WriteNext(s, s->last_record, offset)) {
            UndoAlloc(s, offset, size);
            SyncHeader(s);
            return 0;
        }
    } else {
        s->first_record = offset;
    }
    s->last_record = offset;
    ++s->record_count;
    ++s->next_id;
    s->header_changed = 1;
    b->id = id;
    VlxSet(s, id, offset);  // room reserved above
    SyncHeader(s);
    return id;
}

int32_t vlr_get(VlrStore *s, uint64_t id, VlrRecordBuilder *b)
{
    if (s == nullptr || b == nullptr || s->fp == nullptr)
        return 0;
    int64_t offset = VlxLookup(s, id);
    if (offset == 0)
        return 0;
    RecordHeader h;
    // The header is held against the index: a flagged record or one with another id is refused
    // rather than returned under the wrong id.
    if (!ReadRecordHeader(s, offset, &h) || (h.flags & 1) != 0 || h.id != id)
        return 0;
    return ReadRecordInto(s, offset, h, b) ? 1 : 0;
}

int32_t vlr_update(VlrStore *s, uint64_t id, const VlrRecordBuilder *b)
{
    if (s == nullptr || s->fp == nullptr || !BuilderComplete(s, b))
        return 0;
    int64_t offset = VlxLookup(s, id);
    if (offset == 0)
        return 0;
    RecordHeader old;
    if (!ReadRecordHeader(s, offset, &old) || old.id != id)
        return 0;
    int64_t new_size = b->length + kVlrRecordHeaderSize;
    int64_t old_size = old.size;
    uint8_t raw[kVlrRecordHeaderSize];
    // Flags, id and next carry over, so the new copy already leads to the old record's successor
    // wherever it is placed.
    EncodeRecordHeader(RecordHeader{static_cast<uint32_t>(new_size), old.flags, id, old.next}, raw);
    // Only a growing record moves. From 100 bytes, a new size of 120 relocates it and frees the
    // old 100, while 80 is rewritten in place and frees the 20 bytes behind it.
    if (old_size < new_size) {
        // Looked up before space is taken, so a failure here has nothing to undo.
        int64_t previous = FindPrevious(s, offset);
        if (previous < 0)
            return 0;
        int64_t moved = VlrAlloc(s, new_size);
        if (moved == 0)
            return 0;
        // The old record stays linked until the new one is whole.
        if (!WriteAt(s, moved, raw, sizeof raw) || !WriteHere(s, b->payload, static_cast<size_t>(b->length))) {
            UndoAlloc(s, moved, new_size);
            SyncHeader(s);
            return 0;
        }
        if (previous != 0) {
            if (!WriteNext(s, previous, moved)) {
                UndoAlloc(s, moved, new_size);
                SyncHeader(s);
                return 0;
            }
        } else {
            s->first_record = moved;
        }
        // Later inserts link from the tail, so its new place must be known.
        if (s->last_record == offset)
            s->last_record = moved;
        // Freeing waits for the relinking: until then the old bytes are still part of the chain.
        VlrFree(s, offset, old_size);
        VlxSet(s, id, moved);
    } else {
        if (!WriteAt(s, offset, raw, sizeof raw) || !WriteHere(s, b->payload, static_cast<size_t>(b->length)))
            return 0;
        // The freed tail may be smaller than a record header. That works because extents live only
        // in memory, and the next open finds the gap from the record sizes.
        if (new_size < old_size)
            VlrFree(s, offset + new_size, old_size - new_size);
    }
    s->header_changed = 1;
    SyncHeader(s);
    return 1;
}

int32_t vlr_delete(VlrStore *s, uint64_t id)
{
    if (s == nullptr || s->fp == nullptr)
        return 0;
    int64_t offset = VlxLookup(s, id);
    if (offset == 0)
        return 0;
    RecordHeader h;
    if (!ReadRecordHeader(s, offset, &h) || h.id != id)
        return 0;
    int64_t previous = FindPrevious(s, offset);
    if (previous < 0)
        return 0;
    if (previous != 0) {
        // Pointing the predecessor at the successor takes the record out of the chain; its bytes
        // stay in the file until the space is reused or compacted away.
        if (!WriteNext(s, previous, h.next))
            return 0;
    } else {
        s->first_record = h.next;
    }
    // When the only record goes, previous is 0 and both ends become 0, the empty state ScanChain
    // expects.
    if (s->last_record == offset)
        s->last_record = previous;
    VlrFree(s, offset, h.size);
    VlxRemove(s, id);
    --s->record_count;
    s->header_changed = 1;
    SyncHeader(s);
    return 1;
}

int32_t vlr_foreach(VlrStore *s, VlrForeachCallback callback, void *user)
{
    if (s == nullptr || s->fp == nullptr)
        return -1;
    // One builder serves the whole walk and is reloaded for each record, so field pointers a
    // callback keeps are no longer valid once the walk moves on.
    VlrRecordBuilder b{};
    int32_t visited = 0;
    int64_t pos = s->first_record, limit = MaxRecords(s);
    while (pos != 0) {
        RecordHeader h;
        if (limit-- <= 0 || !ReadRecordHeader(s, pos, &h)) {
            vlr_rec_free(&b);
            return -1;
        }
        if ((h.flags & 1) == 0) {
            if (!ReadRecordInto(s, pos, h, &b)) {
                vlr_rec_free(&b);
                return -1;
            }
            ++visited;
            // A callback result of 0 stops the walk, with the record it just saw included in the
            // count. Without a callback the records are still read and counted.
            if (callback != nullptr && callback(&b, user) == 0)
                break;
        }
        pos = h.next;
    }
    vlr_rec_free(&b);
    return visited;
}

VlrIterator *vlr_iter_new(VlrStore *s)
{
    if (s == nullptr)
        return nullptr;
    auto *it = static_cast<VlrIterator *>(std::calloc(1, sizeof(VlrIterator)));
    if (it == nullptr)
        return nullptr;
    // The store is only borrowed and must stay open as long as the iterator is used.
    it->store = s;
    it->position = s->first_record;
    return it;
}

int32_t vlr_iter_next(VlrIterator *it, VlrRecordBuilder *b)
{
    if (it == nullptr || b == nullptr || it->store == nullptr || it->position == 0)
        return 0;
    VlrStore *s = it->store;
    RecordHeader h;
    if (it->steps >= MaxRecords(s) || !ReadRecordHeader(s, it->position, &h) ||
        !ReadRecordInto(s, it->position, h, b)) {
        // Position 0 makes the end final: further calls return 0 at once. The result 0 stands for
        // the end of the chain and for a failed read alike.
        it->position = 0;
        return 0;
    }
    ++it->steps;
    it->position = h.next;
    return 1;
}

int32_t vlr_iter_free(VlrIterator *it)
{
    std::free(it);
    return 1;
}

int32_t vlr_compact(VlrStore *s)
{
    if (s == nullptr || s->fp == nullptr)
        return 0;
    // Gather the chain, then write the compacted image to a new file that
    // replaces the old one whole: a failure at any step leaves the old file.
    struct Entry {
        int64_t offset;
        int64_t size;
        uint64_t id;
        uint32_t flags;
    };
    // total starts with the file header and gains each record's full size, which gives the exact
    // size of the image.
    int64_t cap = kInitialCompact, n = 0, total = kVlrHeaderSize;
    auto *list = static_cast<Entry *>(std::malloc(static_cast<size_t>(cap) * sizeof(Entry)));
    if (list == nullptr)
        return 0;
    int64_t pos = s->first_record, limit = MaxRecords(s);
    bool ok = true;
    while (ok && pos != 0) {
        RecordHeader h;
        if (limit-- <= 0 || !ReadRecordHeader(s, pos, &h)) {
            ok = false;
            break;
        }
        if (n == cap) {
            auto *p = static_cast<Entry *>(std::realloc(list, static_cast<size_t>(cap * 2) * sizeof(Entry)));
            if (p == nullptr) {
                ok = false;
                break;
            }
            list = p;
            cap *= 2;
        }
        list[n++] = Entry{pos, static_cast<int64_t>(h.size), h.id, h.flags};
        total += h.size;
        pos = h.next;
    }
    uint8_t *image = ok ? static_cast<uint8_t *>(std::malloc(static_cast<size_t>(total))) : nullptr;
    if (image == nullptr) {
        std::free(list);
        return 0;
    }
    int64_t at = kVlrHeaderSize;
    for (int64_t i = 0; ok && i < n; ++i) {
        uint8_t *rec = image + at;
        if (!ReadAt(s, list[i].offset, rec, static_cast<size_t>(list[i].size))) {
            ok = false;
            break;
        }
        // Size, flags and id are copied unchanged; only the link is new. With the file header
        // ending at H and records of 40 and 30 bytes, the first lies at H and links to H + 40, and
        // the second links to 0.
        Put64(rec + 16, i + 1 < n ? static_cast<uint64_t>(at + list[i].size) : 0);
        list[i].offset = at;  // from here on: the record's new place
        at += list[i].size;
    }
    // A shallow copy used only to encode the new header. It shares the index and free list with s,
    // so it must not be closed or freed; s itself keeps its state until the replacement has
    // succeeded.
    VlrStore next = *s;
    next.end_of_data = total;
    next.first_record = n > 0 ? kVlrHeaderSize : 0;
    next.last_record = n > 0 ? list[n - 1].offset : 0;
    next.free_bytes = 0;
    EncodeHeader(&next, image);
    bool replaced = ok && QRV_FlushStreamChanges(s->fp) == 0 &&
                    QRV_ReplaceFileAtomic(s->path, image, static_cast<size_t>(total)) == 0;
    std::free(image);
    if (!replaced) {
        std::free(list);
        return 0;
    }
    FILE *fp = CwdOpenFile(s->path, "r+b");
    if (fp == nullptr) {
        // The name holds the new file, which the old stream no longer
        // reaches: the store can do no more, and its close says so.
        std::free(list);
        QRV_CloseStreamChanges(s->fp);
        s->fp = nullptr;
        s->header_changed = 1;
        return 0;
    }
    QRV_CloseStreamChanges(s->fp);
    s->fp = fp;
    s->end_of_data = next.end_of_data;
    s->first_record = next.first_record;
    s->last_record = next.last_record;
    // The image has no gaps, so the free list is empty; its array is kept for reuse.
    s->free_bytes = s->free_total = 0;
    s->free_count = 0;
    // The image already carries this header. The index file still holds the old offsets, and the
    // VlxSet calls below mark it for saving at the close.
    s->header_changed = 0;
    // ids of live records move with them; flagged ones are not indexed
    for (int64_t i = 0; i < n; ++i)
        if ((list[i].flags & 1) == 0)
            VlxSet(s, list[i].id, list[i].offset);
    std::free(list);
    return 1;
}

int32_t vlr_compact_if_needed(VlrStore *s)
{
    if (s == nullptr)
        return 0;
    // The share is taken of the whole data extent, file header included. Below the limit nothing
    // is done and the result is 1, the same as after a successful compaction.
    if (s->end_of_data > 0 &&
        static_cast<double>(s->free_bytes) / static_cast<double>(s->end_of_data) >= kVlrCompactRatio)
        return vlr_compact(s);
    return 1;
}

int32_t vlr_stats(VlrStore *s, int64_t *end_of_data, int64_t *live_bytes, int64_t *free_bytes,
                  int64_t *record_count, int64_t *free_extents, double *free_ratio)
{
    if (s == nullptr)
        return 0;
    if (end_of_data != nullptr)
        *end_of_data = s->end_of_data;
    // What remains after the gaps and the file header, so record headers count as live.
    if (live_bytes != nullptr)
        *live_bytes = s->end_of_data - s->free_bytes - kVlrHeaderSize;
    if (free_bytes != nullptr)
        *free_bytes = s->free_bytes;
    if (record_count != nullptr)
        *record_count = s->record_count;
    if (free_extents != nullptr)
        *free_extents = s->free_count;
    if (free_ratio != nullptr)
        *free_ratio = s->end_of_data > 0
                          ? static_cast<double>(s->free_bytes) / static_cast<double>(s->end_of_data)
                          : 0.0;
    return 1;
}

int64_t vlx_count(VlrStore *s)
{
    return s != nullptr ? s->index_count : 0;
}

// ---- record builder ----

int32_t vlr_rec_begin(VlrRecordBuilder *b, uint32_t field_count)
{
    if (b == nullptr)
        return 0;
    // Releases what the builder held, so one builder can serve many records. A new one must be
    // zeroed first, since its pointers are handed to free.
    vlr_rec_free(b);
    size_t slots = field_count > 0 ? field_count : 1;
    b->positions = static_cast<int64_t *>(std::malloc(slots * sizeof(int64_t)));
    if (b->positions == nullptr)
        return 0;
    for (uint32_t i = 0; i < field_count; ++i)
        b->positions[i] = -1;
    b->field_count = field_count;
    return 1;
}

int32_t vlr_rec_add(VlrRecordBuilder *b, uint32_t field, const void *bytes, int64_t length)
{
    // Fields must come in the order 0, 1, 2, because RecIndex later finds them by walking from the
    // start. A null pointer is accepted only with length 0 or less than nothing to copy.
    if (b == nullptr || b->positions == nullptr || field != b->fields_added || field >= b->field_count ||
        length < 0 || (bytes == nullptr && length > 0))
        return 0;
    // One tag byte and up to ten length bytes.
    uint8_t head[11];
    head[0] = 0;
    int32_t n = 1 + vlr_leb128_encode(static_cast<uint64_t>(length), head + 1);
    // The length is bounded first, so n + length cannot overflow. The text "abc" adds 00 03 61 62
    // 63.
    if (length > kVlrMaxFileSize || !Reserve(b, n + length))
        return 0;
    // Positions are offsets rather than pointers, since Reserve may move the payload.
    b->positions[field] = b->length;
    std::memcpy(b->payload + b->length, head, static_cast<size_t>(n));
    b->length += n;
    if (length > 0)
        std::memcpy(b->payload + b->length, bytes, static_cast<size_t>(length));
    b->length += length;
    ++b->fields_added;
    return 1;
}

int32_t vlr_rec_add_null(VlrRecordBuilder *b, uint32_t field)
{
    if (b == nullptr || b->positions == nullptr || field != b->fields_added || field >= b->field_count ||
        !Reserve(b, 1))
        return 0;
    b->positions[field] = b->length;
    // A NULL is the tag alone, which keeps it distinct from an empty value, stored as 00 00.
    b->payload[b->length++] = 1;
    ++b->fields_added;
    return 1;
}

void vlr_rec_free(VlrRecordBuilder *b)
{
    if (b == nullptr)
        return;
    // Resetting the builder afterwards allows a second call and an immediate new start.
    std::free(b->payload);
    std::free(b->positions);
    *b = VlrRecordBuilder{};
}

const uint8_t *vlr_rec_field(const VlrRecordBuilder *b, uint32_t field, int64_t *length)
{
    if (length != nullptr)
        *length = 0;
    // The result points into the builder's payload and holds until the builder grows, is reloaded
    // or is freed. A NULL or absent field gives a null pointer, an empty one a real pointer with
    // length 0.
    if (b == nullptr || b->positions == nullptr || field >= b->field_count || b->positions[field] < 0)
        return nullptr;
    int64_t pos = b->positions[field];
    if (b->payload[pos++] != 0)
        return nullptr;
    uint64_t len = 0;
    if (!DecodeLeb128(b->payload, b->length, &pos, &len) || len > static_cast<uint64_t>(b->length - pos))
        return nullptr;
    if (length != nullptr)
        *length = static_cast<int64_t>(len);
    return b->payload + pos;
}

int32_t vlr_rec_is_null(const VlrRecordBuilder *b, uint32_t field)
{
    // Fields out of range or not yet added count as NULL.
    if (b == nullptr || b->positions == nullptr || field >= b->field_count || b->positions[field] < 0)
        return 1;
    // The tag is 0 for a value and 1 for NULL, so its low bit is the answer.
    return b->payload[b->positions[field]] & 1;
}

int64_t vlr_rec_field_length(const VlrRecordBuilder *b, uint32_t field)
{
    // Stays 0 for a NULL, an absent and an empty field alike; vlr_rec_is_null tells NULL from
    // empty.
    int64_t length = 0;
    vlr_rec_field(b, field, &length);
    return length;
}

// ---- public wrappers ----

int32_t vlr_file_is_vlr(const char *path)
{
    if (path == nullptr || path[0] == '\0')
        return 0;
    FILE *fp = CwdOpenFile(path, "rb");
    if (fp == nullptr)
        return 0;
    char magic[4] = {};
    size_t n = std::fread(magic, 1, sizeof magic, fp);
    std::fclose(fp);
    // Looks only at the mark in the first four bytes; checking the header and the chain is left to
    // vlr_open.
    return (n == sizeof magic && std::memcmp(magic, "VLR1", sizeof magic) == 0) ? 1 : 0;
}

VlrStore *vlr_create_file(const char *path, uint32_t field_count, uint8_t flag)
{
    return vlr_create(path, field_count, flag);
}

VlrStore *vlr_open_file(const char *path)
{
    return vlr_open(path);
}

int32_t vlr_close_file(VlrStore *store)
{
    return vlr_close(store);
}

namespace {

bool BuildFromFields(VlrRecordBuilder *b, const VlrFieldValue *fields, uint32_t count)
{
    if (fields == nullptr && count > 0)
        return false;
    // After a failure b may hold some of the fields; both callers free it either way.
    if (!vlr_rec_begin(b, count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        // is_null takes precedence, and bytes and length are then ignored.
        int32_t ok = fields[i].is_null ? vlr_rec_add_null(b, i) : vlr_rec_add(b, i, fields[i].bytes, fields[i].length);
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace

uint64_t vlr_insert_fields(VlrStore *store, const VlrFieldValue *fields, uint32_t count)
{
    VlrRecordBuilder b{};
    // count must equal the store's field count, or vlr_insert refuses the builder.
    uint64_t id = BuildFromFields(&b, fields, count) ? vlr_insert(store, &b) : 0;
    vlr_rec_free(&b);
    return id;
}

int32_t vlr_update_fields(VlrStore *store, uint64_t id, const VlrFieldValue *fields, uint32_t count)
{
    VlrRecordBuilder b{};
    // An update replaces the record whole, so unchanged fields have to be supplied too.
    int32_t ok = BuildFromFields(&b, fields, count) ? vlr_update(store, id, &b) : 0;
    vlr_rec_free(&b);
    return ok;
}

int32_t vlr_get_record(VlrStore *store, uint64_t id, VlrRecordBuilder *builder)
{
    return vlr_get(store, id, builder);
}

int32_t vlr_delete_record(VlrStore *store, uint64_t id)
{
    return vlr_delete(store, id);
}
