// Variable-length record files: a data file ("VLR1") of records whose fields
// carry their own lengths, chained in insertion order, and beside it an id
// index file ("VLX1") named "<data file>.vlx". Freed space is reused best-fit
// and the file is compacted when too much of it lies free.
//
// The module stands on its own: buffered C streams, the C heap, no reports.
// Failures are 0 / NULL results. A store object serves one caller at a time.
//
// Data file header (128 bytes, little-endian): "VLR1", format byte 'V', flag
// byte, 2 zero, field count (u32) at 8, 4 zero, reserved (8) at 16, end of
// data at 24, record count at 32, free bytes at 40, next id at 48, first
// record at 56, last record at 64, zero to 128.
// Record: size (u32, 24 + payload), flag word (u32, bit 0 deleted), id (u64),
// next record (u64, 0 for the last), then the payload: per field a tag byte
// (1 NULL; 0 value) and for a value its LEB128 length and its bytes.
// Index file: "VLX1", 4 zero, entry count (8), then id/offset pairs (8 + 8)
// in ascending id order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int32_t kVlrHeaderSize = 128;
constexpr int32_t kVlrRecordHeaderSize = 24;
constexpr int32_t kVlxHeaderSize = 16;
constexpr int32_t kVlxEntrySize = 16;
constexpr uint8_t kVlrFormatByte = 86;  // 'V'
// A data file stays below 2 GB: offsets and record sizes are 32-bit on disk
// for the readers this format was made for.
constexpr int64_t kVlrMaxFileSize = 2147483647;
constexpr size_t kVlrPathSize = 512;   // 511 characters and the terminator
constexpr size_t kVlxPathSize = 520;   // 519 characters and the terminator
// Free bytes / end of data at or above which vlr_compact_if_needed compacts.
constexpr double kVlrCompactRatio = 0.3;

struct VlxEntry {
    uint64_t id;
    int64_t offset;
};

struct VlrFreeExtent {
    int64_t offset;
    int64_t size;
};

// One open data file. Zero-filled at creation.
struct VlrStore {
    FILE *fp;
    // id index
    VlxEntry *index;
    int64_t index_count;
    int64_t index_capacity;
    int32_t index_changed;
    char index_name[kVlxPathSize];
    // free list, in offset order
    VlrFreeExtent *free_list;
    int64_t free_count;
    int64_t free_capacity;
    int64_t free_total;
    uint32_t field_count;
    uint8_t format;
    uint8_t flag;
    // the seven 64-bit header values
    int64_t reserved;
    int64_t end_of_data;
    int64_t record_count;
    int64_t free_bytes;
    uint64_t next_id;
    int64_t first_record;
    int64_t last_record;
    int32_t header_changed;
    char path[kVlrPathSize];
};

// Builds a payload, or holds one read from a store. Start from a zero-filled
// builder ({}); vlr_rec_free releases what it holds.
struct VlrRecordBuilder {
    uint8_t *payload;
    int64_t length;
    int64_t capacity;
    uint64_t id;
    int64_t *positions;  // start of each field in the payload, -1 until known
    uint32_t field_count;
    uint32_t fields_added;
};

// One field for vlr_insert_fields / vlr_update_fields.
struct VlrFieldValue {
    const void *bytes;
    int64_t length;
    int32_t is_null;
};

struct VlrIterator {
    VlrStore *store;
    int64_t position;  // offset of the record the next call reads, 0 at the end
    int64_t steps;     // records passed, bounds the walk
};

// Store operations.
VlrStore *vlr_create(const char *path, uint32_t field_count, uint8_t flag);
VlrStore *vlr_open(const char *path);
int32_t vlr_close(VlrStore *store);
uint64_t vlr_insert(VlrStore *store, VlrRecordBuilder *builder);
int32_t vlr_get(VlrStore *store, uint64_t id, VlrRecordBuilder *builder);
int32_t vlr_update(VlrStore *store, uint64_t id, const VlrRecordBuilder *builder);
int32_t vlr_delete(VlrStore *store, uint64_t id);
// The callback returns 0 to stop. The number of live records passed to it,
// or -1 when a record cannot be read.
using VlrForeachCallback = int32_t (*)(VlrRecordBuilder *record, void *user);
int32_t vlr_foreach(VlrStore *store, VlrForeachCallback callback, void *user);
VlrIterator *vlr_iter_new(VlrStore *store);
int32_t vlr_iter_next(VlrIterator *iter, VlrRecordBuilder *builder);
int32_t vlr_iter_free(VlrIterator *iter);
int32_t vlr_compact(VlrStore *store);
int32_t vlr_compact_if_needed(VlrStore *store);
// Any result pointer may be NULL. 1, or 0 for a NULL store.
int32_t vlr_stats(VlrStore *store, int64_t *end_of_data, int64_t *live_bytes, int64_t *free_bytes,
                  int64_t *record_count, int64_t *free_extents, double *free_ratio);
int64_t vlx_count(VlrStore *store);

// Record builder operations.
int32_t vlr_rec_begin(VlrRecordBuilder *builder, uint32_t field_count);
int32_t vlr_rec_add(VlrRecordBuilder *builder, uint32_t field, const void *bytes, int64_t length);
int32_t vlr_rec_add_null(VlrRecordBuilder *builder, uint32_t field);
void vlr_rec_free(VlrRecordBuilder *builder);
const uint8_t *vlr_rec_field(const VlrRecordBuilder *builder, uint32_t field, int64_t *length);
int32_t vlr_rec_is_null(const VlrRecordBuilder *builder, uint32_t field);
int64_t vlr_rec_field_length(const VlrRecordBuilder *builder, uint32_t field);

// Public wrappers.
int32_t vlr_file_is_vlr(const char *path);
VlrStore *vlr_create_file(const char *path, uint32_t field_count, uint8_t flag);
VlrStore *vlr_open_file(const char *path);
int32_t vlr_close_file(VlrStore *store);
uint64_t vlr_insert_fields(VlrStore *store, const VlrFieldValue *fields, uint32_t count);
int32_t vlr_update_fields(VlrStore *store, uint64_t id, const VlrFieldValue *fields, uint32_t count);
int32_t vlr_get_record(VlrStore *store, uint64_t id, VlrRecordBuilder *builder);
int32_t vlr_delete_record(VlrStore *store, uint64_t id);

// LEB128 of an unsigned number into out (room for 10 bytes); the byte count.
int32_t vlr_leb128_encode(uint64_t value, uint8_t *out);
