// Storage-field files: the ".stg" file beside a table that has a storage
// field. The record holds only a key text; the bytes stored under a field name
// and key live here, as a chain of 4096-byte blocks hung from a key entry.
//
// Layout (all integers little-endian, offsets from the start of the file, an
// offset of 0 in a link means none): a 2824-byte header, then key entries of
// 584 bytes and blocks of 4096 bytes (48-byte block header, 4048 data bytes)
// in the order they were appended. Freed blocks form a free list and are
// reused before the file grows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/instance.h"

struct VELQUOR_OBJECT;
struct TABLEOBJECT;

constexpr int32_t kStorageHeaderSize = 2824;
constexpr int32_t kStorageEntrySize = 584;
constexpr int32_t kStorageBlockSize = 4096;
constexpr int32_t kStorageBlockHeaderSize = 48;
constexpr int32_t kStorageBlockDataSize = kStorageBlockSize - kStorageBlockHeaderSize;  // 4048
constexpr int32_t kStorageNameLimit = 255;  // field names and key texts
constexpr int32_t kStorageTextSize = kStorageNameLimit + 1;

// Header offsets.
constexpr int32_t kStgMagic = 0;
constexpr int32_t kStgTableName = 16;
constexpr int32_t kStgRecordedSize = 280;
constexpr int32_t kStgBlockSize = 288;
constexpr int32_t kStgFirstFree = 296;  // copy of the first free block's header
constexpr int32_t kStgLastFree = 344;   // copy of the last free block's header
constexpr int32_t kStgFirstAllocated = 408;
constexpr int32_t kStgLastAllocated = 456;
constexpr int32_t kStgFirstEntry = 2216;
constexpr int32_t kStgLastEntry = 2800;

// Write modes of WriteStorageValue, combined as bits.
constexpr int kStorageAtOffset = 1;
constexpr int kStorageAppend = 2;
constexpr int kStorageNewValue = 4;
constexpr int kStorageCloseTable = 8;
constexpr int kStorageAtWritePosition = 16;

// The 48-byte header of a block.
struct StorageBlockHeader {
    int32_t marker;      // 1
    int32_t bytes_used;  // valid data bytes, 0 to 4048
    int64_t own;
    int64_t next;  // next block of the value or of the free list
    int64_t previous;
};

// The 584-byte key entry of one field name and key text.
struct StorageEntry {
    char field_name[kStorageTextSize];
    char key[kStorageTextSize];
    int64_t first_block;
    int64_t last_block;
    int64_t write_position;  // bytes used in the current block when the last write ended
    int64_t current_block;   // the block in which the last write ended
    int64_t value_length;
    int64_t own;
    int64_t next;
    int64_t previous;
};

// One open storage file, from the heap of the statement object that opened
// its table.
struct StorageFile {
    char file_name[kNameSize];
    FILE *file;
    TABLEOBJECT *table;
    uint8_t header[kStorageHeaderSize];
    uint8_t block[kStorageBlockSize];
    int64_t block_offset;  // file offset of the block in the buffer
};

// Field-by-field encoding. Decoding cuts the two texts at 255 characters so a
// damaged entry can never hand out an unterminated name.
void EncodeStorageBlockHeader(const StorageBlockHeader &h, uint8_t *out);
StorageBlockHeader DecodeStorageBlockHeader(const uint8_t *in);
void EncodeStorageEntry(const StorageEntry &e, uint8_t *out);
StorageEntry DecodeStorageEntry(const uint8_t *in);

// "table/<file-name part of the table's file name, extension stg>", relative
// to the thread's current directory. False when it does not fit.
bool StorageFileName(const TABLEOBJECT *table, char *out, size_t size);

// The file as a whole.
StorageFile *CreateStorageFile(VELQUOR_OBJECT *obj, TABLEOBJECT *table);
StorageFile *OpenStorageFile(VELQUOR_OBJECT *obj, TABLEOBJECT *table);
void CloseStorageFile(VELQUOR_OBJECT *obj, StorageFile *sf);
// Records the file's current size in the header and writes it. 2824 or 0.
int32_t WriteStorageHeader(StorageFile *sf);

// Values by field name and key text (both compared without regard to case).
int FindStorageEntry(TABLEOBJECT *table, const char *field, const char *key, StorageEntry *entry);
int AddStorageEntry(TABLEOBJECT *table, const char *field, const char *key, StorageEntry *entry);
int CheckStorageKey(TABLEOBJECT *table, const char *field, const char *key);
// Up to length bytes of the value from offset on; the number read.
int32_t ReadStorageValue(TABLEOBJECT *table, const char *field, const char *key, int64_t offset, int64_t length,
                         void *buffer, int mode);
// Writes length bytes under the mode bits; the bytes written by the last
// block write (at most 4048), 0 on failure or when nothing was written.
int32_t WriteStorageValue(TABLEOBJECT *table, const char *field, const char *key, int64_t offset, int64_t length,
                          const void *data, int mode);

// Entries and blocks.
int32_t ReadKeyEntry(StorageFile *sf, int64_t offset, StorageEntry *entry);
int32_t WriteKeyEntry(StorageFile *sf, const StorageEntry *entry, int64_t offset);
int32_t ReadBlockHeader(StorageFile *sf, int64_t offset, StorageBlockHeader *header);
int32_t WriteBlockHeader(StorageFile *sf, const StorageBlockHeader *header);
int32_t BlockDataLength(TABLEOBJECT *table, int64_t offset);
int64_t NthBlockOffset(StorageFile *sf, int64_t n, const StorageEntry *entry);
int64_t AllocateBlock(VELQUOR_OBJECT *obj, StorageFile *sf, StorageBlockHeader *header);
int64_t FreeBlock(StorageFile *sf, int64_t offset);
int64_t FreeEntryBlocks(TABLEOBJECT *table, StorageEntry *entry);
int32_t ReadFromBlock(StorageFile *sf, int64_t block, int64_t position, int64_t count, void *buffer);
// Bytes written, 0 when the block cannot be reached, -1 when position lies
// past the block's used bytes.
int32_t WriteIntoBlock(StorageFile *sf, int64_t block, int64_t position, int64_t count, const void *data);
int32_t ReadBlockIntoBuffer(StorageFile *sf, int64_t offset);

// The background-command scheduler's due test: every command is due (1).
int IsBackgroundCommandDue(const char *last_date, const char *last_time, const char *current_date,
                           const char *current_time);
