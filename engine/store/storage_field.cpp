/*
 * Keeps the long values of a table's fields in a side file: one header, then entries and data
 * blocks appended as they are needed. An entry pairs a field name with a key and names the first
 * and last block of that value's chain. Reads and writes first walk the entry list to find the
 * pair, then walk its blocks. Blocks given up go to a free list, which is tried before the file
 * grows. Header and entry changes are made in memory and reach the disk through WriteStorageHeader
 * and WriteKeyEntry, so each change has to end in those calls.
 */
#include "store/storage_field.h"

#include <algorithm>
#include <cstring>

#include "core/object_heap.h"
#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "store/open_table.h"
#include "store/table_file.h"
#include "store/table_object.h"

// The data room decides where a byte of a value lies: offset / 4048 picks the block and offset %
// 4048 the place in it. With another size, offsets into values already stored would lead to the
// wrong bytes.
static_assert(kStorageBlockDataSize == 4048);
// The last-entry field takes 8 bytes and 16 more close the header. The build stops when an offset
// moves without the size, because the first entry or block is appended directly behind the header.
static_assert(kStgLastEntry + 8 + 16 == kStorageHeaderSize);

namespace {

constexpr char kMagic[] = "Quorvane";

// Entry offsets.
constexpr int32_t kEntField = 4;
constexpr int32_t kEntKey = 260;
constexpr int32_t kEntFirstBlock = 520;
constexpr int32_t kEntLastBlock = 528;
constexpr int32_t kEntWritePosition = 536;
constexpr int32_t kEntCurrentBlock = 544;
constexpr int32_t kEntValueLength = 552;
constexpr int32_t kEntOwn = 560;
constexpr int32_t kEntNext = 568;
constexpr int32_t kEntPrevious = 576;
// An entry takes 576 + 8 = 584 bytes on disk. Bytes 0 to 3 carry no field of StorageEntry and are
// written as zeros.
static_assert(kEntPrevious + 8 == kStorageEntrySize);

// Block header offsets.
constexpr int32_t kBlkMarker = 0;
constexpr int32_t kBlkUsed = 4;
constexpr int32_t kBlkOwn = 16;
constexpr int32_t kBlkNext = 24;
constexpr int32_t kBlkPrevious = 32;
// The previous link ends at byte 40 and the header at byte 48. Bytes 8 to 15 and 40 to 47 carry no
// field and are written as zeros.
static_assert(kBlkPrevious + 16 == kStorageBlockHeaderSize);

int64_t HeaderValue(const StorageFile *sf, int32_t at)
{
    return static_cast<int64_t>(LoadLE64(sf->header + at));
}

// Changes only the header held in memory; the file follows at the next WriteStorageHeader.
void SetHeaderValue(StorageFile *sf, int32_t at, int64_t v)
{
    StoreLE64(sf->header + at, static_cast<uint64_t>(v));
}

// The file header holds full copies of the first and last free block's headers, so the list can be
// popped at one end and extended at the other without a walk. A copy whose own offset is 0 means
// the list is empty.
StorageBlockHeader FreeCopy(const StorageFile *sf, int32_t at)
{
    return DecodeStorageBlockHeader(sf->header + at);
}

void SetFreeCopy(StorageFile *sf, int32_t at, const StorageBlockHeader &h)
{
    EncodeStorageBlockHeader(h, sf->header + at);
}

void LoadName(char *dst, const uint8_t *src)
{
    std::memcpy(dst, src, kStorageTextSize);
    dst[kStorageNameLimit] = '\0';  // a damaged entry may lack its terminator
}

// Clears the whole text area first, so no bytes of an earlier, longer name reach the disk. A null
// name is stored as an empty one, and a name over the limit is cut.
void StoreName(uint8_t *dst, const char *src)
{
    std::memset(dst, 0, kStorageTextSize);
    size_t n = src != nullptr ? strnlen(src, kStorageNameLimit) : 0;
    std::memcpy(dst, src, n);
}

StorageFile *StorageOf(TABLEOBJECT *table)
{
    return table != nullptr ? table->storage_file : nullptr;
}

VELQUOR_OBJECT *OwnerOf(const StorageFile *sf)
{
    return (sf != nullptr && sf->table != nullptr) ? sf->table->owner : nullptr;
}

// Measures by seeking to the end, which moves the stream. Every read and write in this code
// therefore seeks to its own offset first and relies on no earlier position.
int64_t FileSize(StorageFile *sf)
{
    return QRV_SeekFile(sf->file, 0, 2);
}

// How many links a chain in this file can have at most: a longer walk can
// only be a cycle in a damaged file.
int64_t ChainLimit(StorageFile *sf, int64_t unit)
{
    int64_t size = FileSize(sf);
    // When the size can't be had, or is below that of the header, the size last recorded in the
    // header takes its place.
    if (size < kStorageHeaderSize)
        size = HeaderValue(sf, kStgRecordedSize);
    // The added 1 keeps the limit above zero even for an empty file. For entries of 584 bytes, a
    // file of 5840 bytes gives 5840 / 584 + 1 = 11 steps.
    return std::max<int64_t>(size, 0) / unit + 1;
}

bool SeekTo(StorageFile *sf, int64_t offset)
{
    return QRV_SeekFile(sf->file, offset, 0) == offset;
}

bool WriteAt(StorageFile *sf, int64_t offset, const void *bytes, int32_t count)
{
    return SeekTo(sf, offset) && QRV_WriteChunked(sf->file, bytes, count) == count;
}

// Bytes added at the file's end. An append the system cuts short (a full
// disk) is taken back: a file longer than its header records is one no
// opening trusts, so the torn bytes would cost every value of the file.
bool AppendAt(StorageFile *sf, int64_t end, const void *bytes, int32_t count)
{
    if (WriteAt(sf, end, bytes, count))
        return true;
    QRV_ChangeSize(QRV_FileDescriptor(sf->file), end);
    return false;
}

const char *TableNamePart(TABLEOBJECT *table)
{
    return ExtractFileName(table->file_name);
}

StorageFile *AllocStorageFile(VELQUOR_OBJECT *obj)
{
    // CreateStorageFile fills in only some header fields, while zero in the others means no entry,
    // no block and an empty free list. The memory must therefore come back cleared.
    return static_cast<StorageFile *>(QRV_ObjectMalloc(obj, 1, sizeof(StorageFile)));
}

// A table holds one storage file at a time: a second create or open replaces
// the first rather than leaking its stream.
void DetachOld(VELQUOR_OBJECT *obj, TABLEOBJECT *table)
{
    if (table->storage_file != nullptr)
        CloseStorageFile(obj, table->storage_file);
}

// A block taken for a value, recorded in the entry as its first, last and
// current block when the value had none.
bool GiveFirstBlock(StorageFile *sf, StorageEntry *e)
{
    StorageBlockHeader h{};
    int64_t b = AllocateBlock(OwnerOf(sf), sf, &h);
    if (b == 0)
        return false;
    // Only the caller's entry in memory changes here. Until WriteKeyEntry runs, the entry on disk
    // doesn't know the block.
    e->first_block = b;
    e->last_block = b;
    e->current_block = b;
    e->write_position = 0;
    return true;
}

// A new block linked behind block `behind`, which becomes the value's last.
int64_t LinkNewBlock(StorageFile *sf, StorageEntry *e, int64_t behind)
{
    // The end of the chain is read before a block is taken, so an unreadable chain uses up no new
    // block.
    StorageBlockHeader prev{};
    if (ReadBlockHeader(sf, behind, &prev) == 0)
        return 0;
    StorageBlockHeader h{};
    int64_t b = AllocateBlock(OwnerOf(sf), sf, &h);
    if (b == 0)
        return 0;
    // The new block already stands complete in the file when the link to it is written. In the
    // other order, a stop in between would leave a chain leading to a block that isn't there.
    prev.next = b;
    if (WriteBlockHeader(sf, &prev) == 0)
        return 0;
    e->last_block = b;
    return b;
}

// One block write: bytes written (0 unreachable, -1 position past the used
// bytes) and by how much the block's used bytes grew.
int32_t WriteBlockPart(StorageFile *sf, int64_t block, int64_t position, int64_t count, const void *data,
                       int64_t *growth)
{
    *growth = 0;
    StorageBlockHeader h{};
    if (ReadBlockHeader(sf, block, &h) == 0)
        return 0;
    // A position equal to the used bytes is an append and is allowed. One beyond them would leave
    // a gap of undefined bytes inside the value.
    if (position < 0 || h.bytes_used < position)
        return -1;
    int64_t n = count;
    // Cuts the write at the block's end: position 4000 with count 100 leaves room for 48 bytes.
    // The caller carries the rest into the next block.
    if (position + count > kStorageBlockDataSize)
        n = kStorageBlockDataSize - position;
    if (n < 0)
        n = 0;
    int64_t at = block + kStorageBlockHeaderSize + position;
    if (!SeekTo(sf, at))
        return 0;
    int32_t written = n > 0 ? QRV_WriteChunked(sf->file, data, static_cast<int32_t>(n)) : 0;
    if (written < 0)
        written = 0;
    // A write inside the used bytes overwrites them; only a write past the end
    // makes the block longer.
    int64_t end = position + written;
    // With 100 bytes used, 30 bytes written at position 90 end at 120, so the block and the value
    // grow by 20, not 30.
    if (end > h.bytes_used) {
        *growth = end - h.bytes_used;
        h.bytes_used = static_cast<int32_t>(end);
    }
    // The header goes out after the data, so the used count doesn't cover bytes that haven't been
    // written yet.
    if (WriteBlockHeader(sf, &h) == 0)
        return 0;
    return written;
}

void ReportNoBlock(StorageFile *sf, const char *field, const char *key)
{
    VELQUOR_OBJECT *obj = OwnerOf(sf);
    if (obj != nullptr)
        ReportFormatted(obj, kTitleSql, kMsgError,
                        "Could not create storage block for fieldname '%s' , fieldvalue '%s' in the storage for "
                        "table '%s'",
                        field, key, TableNamePart(sf->table));
}

struct WriteOutcome {
    bool ok;
    // Counts the bytes of the final block write, not of the whole value: 5000 bytes written from
    // the start of a block go out as 4048 and 952, and 952 is kept here.
    int32_t last_written;
};

// Writes length bytes from block b at position p on, moving along the value's
// chain and growing it by new blocks as needed. The entry's current block,
// write position and value length follow the write.
WriteOutcome WriteFrom(StorageFile *sf, StorageEntry *e, int64_t b, int64_t p, const uint8_t *data, int64_t length,
                       const char *field, const char *key)
{
    int64_t done = 0;
    int32_t last = 0;
    // Allows for the blocks the file can already hold plus those this write may add, so the walk
    // ends even when the links form a cycle.
    int64_t limit = ChainLimit(sf, kStorageBlockSize) + length / kStorageBlockDataSize + 2;
    for (int64_t steps = 0;; ++steps) {
        if (steps > limit)
            return {false, 0};
        // A block that is already full is passed over without a write. The second test lets an
        // empty write through at any position, so that it too sets the entry's current block and
        // write position.
        if (p < kStorageBlockDataSize || length == done) {
            int64_t growth = 0;
            int32_t n = WriteBlockPart(sf, b, p, length - done, data + done, &growth);
            if (n < 0 || (n == 0 && length > done))
                return {false, 0};
            done += n;
            p += n;
            last = n;
            // The entry is kept in step after each block, so when a later block fails it still
            // describes the bytes that did get written. The caller stores it in both cases.
            e->value_length += growth;
            e->current_block = b;
            e->write_position = p;
            // Leaving before the next link is looked up means that data ending exactly at a
            // block's edge adds no empty block. The write position then stays at 4048, and the
            // next write moves on from there.
            if (done >= length)
                return {true, last};
            if (p < kStorageBlockDataSize)
                return {false, 0};  // a short write inside the block
        }
        StorageBlockHeader h{};
        if (ReadBlockHeader(sf, b, &h) == 0)
            return {false, 0};
        int64_t next = h.next;
        if (next == 0) {
            next = LinkNewBlock(sf, e, b);
            if (next == 0) {
                ReportNoBlock(sf, field, key);
                return {false, 0};
            }
        }
        // From the second block on, writing starts at position 0. For example, 5000 bytes from
        // position 4000 are split into 48, 4048 and 904.
        b = next;
        p = 0;
    }
}

// The free list's head, unlinked, or 0 when the list is empty.
int64_t PopFreeBlock(StorageFile *sf)
{
    StorageBlockHeader first = FreeCopy(sf, kStgFirstFree);
    if (first.own == 0)
        return 0;
    int64_t taken = first.own;
    // The only free block is being taken, so both copies have to be cleared together. A last copy
    // left behind would still name a block that is now in use.
    if (first.next == 0) {
        SetFreeCopy(sf, kStgFirstFree, StorageBlockHeader{});
        SetFreeCopy(sf, kStgLastFree, StorageBlockHeader{});
    } else {
        StorageBlockHeader second{};
        // The second block becomes the head, and its header is read from the file because only the
        // two ends are copied. If that fails, the list stays as it was and AllocateBlock appends a
        // new block instead.
        if (ReadBlockHeader(sf, first.next, &second) == 0)
            return 0;
        SetFreeCopy(sf, kStgFirstFree, second);
    }
    // The block leaves the free list on disk before its own header is reset. A stop between the
    // two steps can lose the block, but can't hand it out twice.
    if (WriteStorageHeader(sf) == 0)
        return 0;
    StorageBlockHeader h{};
    if (ReadBlockHeader(sf, taken, &h) == 0)
        return 0;
    // The used count goes back to 0 and the links are cut. The old data bytes stay in the block,
    // but ReadFromBlock doesn't go past the used count.
    h = StorageBlockHeader{1, 0, taken, 0, 0};
    if (WriteBlockHeader(sf, &h) == 0)
        return 0;
    return taken;
}

} // namespace

// ---------------------------------------------------------------------------
// Encoding

void EncodeStorageBlockHeader(const StorageBlockHeader &h, uint8_t *out)
{
    // Clearing the image first gives the bytes without a field a fixed value of zero.
    std::memset(out, 0, kStorageBlockHeaderSize);
    StoreLE32(out + kBlkMarker, static_cast<uint32_t>(h.marker));
    StoreLE32(out + kBlkUsed, static_cast<uint32_t>(h.bytes_used));
    StoreLE64(out + kBlkOwn, static_cast<uint64_t>(h.own));
    StoreLE64(out + kBlkNext, static_cast<uint64_t>(h.next));
    StoreLE64(out + kBlkPrevious, static_cast<uint64_t>(h.previous));
}

StorageBlockHeader DecodeStorageBlockHeader(const uint8_t *in)
{
    StorageBlockHeader h{};
    h.marker = static_cast<int32_t>(LoadLE32(in + kBlkMarker));
    h.bytes_used = static_cast<int32_t>(LoadLE32(in + kBlkUsed));
    h.own = static_cast<int64_t>(LoadLE64(in + kBlkOwn));
    h.next = static_cast<int64_t>(LoadLE64(in + kBlkNext));
    h.previous = static_cast<int64_t>(LoadLE64(in + kBlkPrevious));
    return h;
}

void EncodeStorageEntry(const StorageEntry &e, uint8_t *out)
{
    std::memset(out, 0, kStorageEntrySize);
    StoreName(out + kEntField, e.field_name);
    StoreName(out + kEntKey, e.key);
    StoreLE64(out + kEntFirstBlock, static_cast<uint64_t>(e.first_block));
    StoreLE64(out + kEntLastBlock, static_cast<uint64_t>(e.last_block));
    StoreLE64(out + kEntWritePosition, static_cast<uint64_t>(e.write_position));
    StoreLE64(out + kEntCurrentBlock, static_cast<uint64_t>(e.current_block));
    StoreLE64(out + kEntValueLength, static_cast<uint64_t>(e.value_length));
    StoreLE64(out + kEntOwn, static_cast<uint64_t>(e.own));
    StoreLE64(out + kEntNext, static_cast<uint64_t>(e.next));
    StoreLE64(out + kEntPrevious, static_cast<uint64_t>(e.previous));
}

StorageEntry DecodeStorageEntry(const uint8_t *in)
{
    StorageEntry e{};
    LoadName(e.field_name, in + kEntField);
    LoadName(e.key, in + kEntKey);
    e.first_block = static_cast<int64_t>(LoadLE64(in + kEntFirstBlock));
    e.last_block = static_cast<int64_t>(LoadLE64(in + kEntLastBlock));
    e.write_position = static_cast<int64_t>(LoadLE64(in + kEntWritePosition));
    e.current_block = static_cast<int64_t>(LoadLE64(in + kEntCurrentBlock));
    e.value_length = static_cast<int64_t>(LoadLE64(in + kEntValueLength));
    e.own = static_cast<int64_t>(LoadLE64(in + kEntOwn));
    e.next = static_cast<int64_t>(LoadLE64(in + kEntNext));
    e.previous = static_cast<int64_t>(LoadLE64(in + kEntPrevious));
    return e;
}

// ---------------------------------------------------------------------------
// The file

bool StorageFileName(const TABLEOBJECT *table, char *out, size_t size)
{
    if (table == nullptr || out == nullptr || size == 0)
        return false;
    char base[kNameSize];
    CopyText(base, sizeof base, ExtractFileName(table->file_name));
    size_t len = std::strlen(base);
    // Trailing blanks in the table's name would otherwise become part of the file name.
    while (len > 0 && base[len - 1] == ' ')
        base[--len] = '\0';
    // Cuts at the first dot, not the last: orders.old.dat gives table/orders.stg. What follows the
    // first dot has no influence on the name.
    char *dot = std::strchr(base, '.');
    if (dot != nullptr)
        *dot = '\0';
    // snprintf returns the length the full text would need, so a result of size or more means the
    // name was cut and is refused.
    int n = std::snprintf(out, size, "table/%s.stg", base);
    return n > 0 && static_cast<size_t>(n) < size;
}

// Makes an empty storage file and ties it to the table, replacing a file of the same name. Null
// means failure, with the new object freed again.
StorageFile *CreateStorageFile(VELQUOR_OBJECT *obj, TABLEOBJECT *table)
{
    StorageFile *sf = AllocStorageFile(obj);
    if (sf == nullptr) {
        StoreMessageAlways(obj, table != nullptr ? table->file_name : "", "Can't allocate memory for storage header",
                           kMsgInfo);
        return nullptr;
    }
    if (table == nullptr) {
        QRV_ObjectFree(obj, sf);
        return nullptr;
    }
    // The old stream has to be closed before the file is opened for truncation, since both
    // normally carry the same name.
    DetachOld(obj, table);
    if (!StorageFileName(table, sf->file_name, sizeof sf->file_name)) {
        StoreMessageAlways(obj, sf->file_name, "Can't create storage file", kMsgInfo);
        QRV_ObjectFree(obj, sf);
        return nullptr;
    }
    FILE *fp = QRV_OpenDataFile(sf->file_name, QRV_O_CREAT | QRV_O_TRUNC | QRV_O_RDWR | QRV_O_BINARY,
                                QRV_S_IWRITE);
    if (fp == nullptr) {
        StoreMessageAlways(obj, sf->file_name, "Can't create storage file", kMsgInfo);
        QRV_ObjectFree(obj, sf);
        return nullptr;
    }
    QRV_CloseFile(fp);
    // The first open only creates or empties the file. The stream that is kept comes from this
    // second open, which can neither create nor truncate.
    sf->file = QRV_OpenDataFile(sf->file_name, QRV_O_RDWR | QRV_O_BINARY, QRV_S_IWRITE);
    if (sf->file == nullptr) {
        StoreMessageAlways(obj, sf->file_name, "Can't open storage file", kMsgInfo);
        QRV_ObjectFree(obj, sf);
        return nullptr;
    }
    sf->table = table;
    std::memcpy(sf->header + kStgMagic, kMagic, sizeof kMagic - 1);
    CopyText(reinterpret_cast<char *>(sf->header + kStgTableName), kStorageTextSize, table->file_name);
    SetHeaderValue(sf, kStgRecordedSize, kStorageHeaderSize);
    SetHeaderValue(sf, kStgBlockSize, kStorageBlockSize);
    // If the header can't be written whole, the file is removed again, so that no file with half a
    // header is left for a later opening.
    if (!WriteAt(sf, 0, sf->header, kStorageHeaderSize)) {
        QRV_CloseFile(sf->file);
        QRV_RemoveFile(sf->file_name);
        QRV_ObjectFree(obj, sf);
        return nullptr;
    }
    table->storage_file = sf;
    return sf;
}

// Opens the table's existing storage file and loads its header into memory. Null means there is no
// usable file; this function doesn't create one.
StorageFile *OpenStorageFile(VELQUOR_OBJECT *obj, TABLEOBJECT *table)
{
    if (table == nullptr)
        return nullptr;
    StorageFile *sf = AllocStorageFile(obj);
    if (sf == nullptr)
        return nullptr;
    if (!StorageFileName(table, sf->file_name, sizeof sf->file_name)) {
        StoreMessageAlways(obj, sf->file_name, "OpenStorageFile: Can't open storage file", kMsgInfo);
        QRV_ObjectFree(obj, sf);
        return nullptr;
    }
    sf->file = QRV_OpenDataFile(sf->file_name, QRV_O_RDWR | QRV_O_BINARY, QRV_S_IWRITE);
    if (sf->file == nullptr) {
        StoreMessageAlways(obj, sf->file_name, "OpenStorageFile: Can't open storage file", kMsgInfo);
        QRV_ObjectFree(obj, sf);
        return nullptr;
    }
    sf->table = table;
    // A file longer than its header records is one whose writer stopped
    // between an append and the header's rewrite (killed, or a full disk):
    // every link is written only after what it names, so no chain reaches
    // into bytes an append left torn, and every value the file held before
    // is read as it was (refused, a crash would cost every value of the
    // table). A file shorter than recorded has lost bytes the chains name.
    bool ok = SeekTo(sf, 0) && QRV_ReadChunked(sf->file, sf->header, kStorageHeaderSize) == kStorageHeaderSize &&
              FileSize(sf) >= HeaderValue(sf, kStgRecordedSize);
    if (!ok) {
        QRV_CloseFile(sf->file);
        QRV_ObjectFree(obj, sf);
        return nullptr;
    }
    // The old storage file is given up only after the new one has passed its checks, so a failed
    // opening leaves the table with what it had.
    DetachOld(obj, table);
    table->storage_file = sf;
    return sf;
}

void CloseStorageFile(VELQUOR_OBJECT *obj, StorageFile *sf)
{
    if (sf == nullptr)
        return;
    QRV_CloseFile(sf->file);
    sf->file = nullptr;
    // The table's pointer is cleared only if it still names this object; one that already names
    // another storage file is left alone.
    if (sf->table != nullptr && sf->table->storage_file == sf)
        sf->table->storage_file = nullptr;
    QRV_ObjectFree(obj != nullptr ? obj : OwnerOf(sf), sf);
}

// Brings the recorded size up to the real one and writes the whole header. It has to follow an
// append: OpenStorageFile compares the recorded size with the file and refuses one that is
// shorter.
int32_t WriteStorageHeader(StorageFile *sf)
{
    if (sf == nullptr || sf->file == nullptr)
        return 0;
    int64_t size = FileSize(sf);
    if (size < 0)
        return 0;
    SetHeaderValue(sf, kStgRecordedSize, std::max<int64_t>(size, kStorageHeaderSize));
    return WriteAt(sf, 0, sf->header, kStorageHeaderSize) ? kStorageHeaderSize : 0;
}

// ---------------------------------------------------------------------------
// Entries

int CheckStorageKey(TABLEOBJECT *table, const char *field, const char *key)
{
    return 1;
}

// Walks the entries from the first, comparing names and keys without regard to case, and returns
// the first match. Each visited entry is read into the caller's object, so after a return of 0 it
// may hold an entry that didn't match.
int FindStorageEntry(TABLEOBJECT *table, const char *field, const char *key, StorageEntry *entry)
{
    StorageFile *sf = StorageOf(table);
    if (sf == nullptr || field == nullptr || key == nullptr || entry == nullptr)
        return 0;
    if (!CheckStorageKey(table, field, key))
        return 0;
    int64_t limit = ChainLimit(sf, kStorageEntrySize);
    int64_t at = HeaderValue(sf, kStgFirstEntry);
    for (int64_t visited = 0; at != 0 && visited < limit; ++visited) {
        if (ReadKeyEntry(sf, at, entry) == 0)
            return 0;
        if (QRV_StrICmp(entry->field_name, field) == 0 && QRV_StrICmp(entry->key, key) == 0)
            return 1;
        at = entry->next;
    }
    return 0;
}

// Appends an entry without looking for an equal pair, so the caller searches first, as
// WriteStorageValue does. The new entry has no blocks yet.
int AddStorageEntry(TABLEOBJECT *table, const char *field, const char *key, StorageEntry *entry)
{
    StorageFile *sf = StorageOf(table);
    if (sf == nullptr || entry == nullptr)
        return 0;
    int64_t e = FileSize(sf);
    *entry = StorageEntry{};
    if (field == nullptr || key == nullptr || e < 0)
        return 0;
    size_t field_length = std::strlen(field);
    size_t key_length = std::strlen(key);
    // Refused rather than cut: a shortened key would no longer match the key a later search asks
    // for, and two long keys could become the same.
    if (field_length > kStorageNameLimit || key_length > kStorageNameLimit) {
        if (table->owner != nullptr)
            ReportFormatted(table->owner, kTitleSql, kMsgError,
                            "Storage key too long for field '%.60s': %u bytes, limit is %d. A storage column holds "
                            "a key; use UPLOAD or WRITESTORAGE for the data itself.",
                            field, static_cast<unsigned>(key_length), kStorageNameLimit);
        return 0;
    }
    CopyText(entry->field_name, sizeof entry->field_name, field);
    CopyText(entry->key, sizeof entry->key, key);
    entry->own = e;
    entry->next = 0;
    entry->previous = HeaderValue(sf, kStgLastEntry);
    uint8_t image[kStorageEntrySize];
    EncodeStorageEntry(*entry, image);
    // The entry is written before anything points to it. If a later step fails, the lists that
    // already exist can still be walked, and the new bytes are simply not reached.
    if (e < kStorageHeaderSize || !AppendAt(sf, e, image, kStorageEntrySize))
        return 0;
    // The link from the entry that was last so far is what makes the new one reachable for
    // FindStorageEntry. In an empty list the header's first entry does this instead.
    if (entry->previous != 0) {
        StorageEntry last{};
        if (ReadKeyEntry(sf, entry->previous, &last) == 0)
            return 0;
        last.next = e;
        if (WriteKeyEntry(sf, &last, entry->previous) == 0)
            return 0;
    }
    SetHeaderValue(sf, kStgLastEntry, e);
    if (HeaderValue(sf, kStgFirstEntry) == 0)
        SetHeaderValue(sf, kStgFirstEntry, e);
    return WriteStorageHeader(sf) != 0 ? 1 : 0;
}

int32_t ReadKeyEntry(StorageFile *sf, int64_t offset, StorageEntry *entry)
{
    if (sf == nullptr || sf->file == nullptr || entry == nullptr || offset <= 0)
        return 0;
    uint8_t image[kStorageEntrySize];
    if (!SeekTo(sf, offset) || QRV_ReadChunked(sf->file, image, kStorageEntrySize) != kStorageEntrySize)
        return 0;
    *entry = DecodeStorageEntry(image);
    return kStorageEntrySize;
}

int32_t WriteKeyEntry(StorageFile *sf, const StorageEntry *entry, int64_t offset)
{
    // Nothing but the header lives below its end: an offset there is damage.
    if (sf == nullptr || sf->file == nullptr || entry == nullptr || offset < kStorageHeaderSize)
        return 0;
    uint8_t image[kStorageEntrySize];
    EncodeStorageEntry(*entry, image);
    return WriteAt(sf, offset, image, kStorageEntrySize) ? kStorageEntrySize : 0;
}

// ---------------------------------------------------------------------------
// Blocks

int32_t ReadBlockHeader(StorageFile *sf, int64_t offset, StorageBlockHeader *header)
{
    if (sf == nullptr || sf->file == nullptr || header == nullptr || offset < 1)
        return 0;
    uint8_t image[kStorageBlockHeaderSize];
    if (!SeekTo(sf, offset) || QRV_ReadChunked(sf->file, image, kStorageBlockHeaderSize) != kStorageBlockHeaderSize)
        return 0;
    StorageBlockHeader h = DecodeStorageBlockHeader(image);
    // The used count sizes every read from the block: a count beyond the
    // block's data room is damage, not data.
    if (h.bytes_used < 0 || h.bytes_used > kStorageBlockDataSize)
        return 0;
    *header = h;
    return kStorageBlockHeaderSize;
}

// Writes to the offset stored in the header's own field, not to the place it was read from. That
// field must therefore be right before the call; an offset inside the file header is refused.
int32_t WriteBlockHeader(StorageFile *sf, const StorageBlockHeader *header)
{
    if (sf == nullptr || sf->file == nullptr || header == nullptr || header->own < kStorageHeaderSize)
        return 0;
    uint8_t image[kStorageBlockHeaderSize];
    EncodeStorageBlockHeader(*header, image);
    return WriteAt(sf, header->own, image, kStorageBlockHeaderSize) ? kStorageBlockHeaderSize : 0;
}

// The result is 0 both for an empty block and for one that can't be read.
int32_t BlockDataLength(TABLEOBJECT *table, int64_t offset)
{
    StorageBlockHeader h{};
    if (ReadBlockHeader(StorageOf(table), offset, &h) == 0)
        return 0;
    return h.bytes_used;
}

// Counts from 0, so n = 0 gives the first block without reading anything. The result is 0 when the
// chain ends earlier or a header can't be read.
int64_t NthBlockOffset(StorageFile *sf, int64_t n, const StorageEntry *entry)
{
    if (sf == nullptr || entry == nullptr || n < 0)
        return 0;
    int64_t b = entry->first_block;
    if (n > ChainLimit(sf, kStorageBlockSize))
        return 0;
    for (int64_t i = 0; i < n && b != 0; ++i) {
        StorageBlockHeader h{};
        if (ReadBlockHeader(sf, b, &h) == 0)
            return 0;
        b = h.next;
    }
    return b;
}

// Returns the offset of an empty block that belongs to no chain, or 0. The caller has to link it
// into a chain or record it in an entry, otherwise nothing refers to it.
int64_t AllocateBlock(VELQUOR_OBJECT *obj, StorageFile *sf, StorageBlockHeader *header)
{
    if (sf == nullptr || sf->file == nullptr)
        return 0;
    int64_t b = PopFreeBlock(sf);
    if (b == 0) {
        int64_t end = FileSize(sf);
        if (end < kStorageHeaderSize)
            return 0;
        auto *work = static_cast<uint8_t *>(QRV_ObjectMalloc(obj, 1, kStorageBlockSize));
        if (work == nullptr)
            return 0;
        // The block's header carries its own offset, which is the present end of the file. The
        // whole block is appended at once, so later data writes fall within the file's length.
        EncodeStorageBlockHeader(StorageBlockHeader{1, 0, end, 0, 0}, work);
        bool written = AppendAt(sf, end, work, kStorageBlockSize);
        QRV_ObjectFree(obj, work);
        if (!written)
            return 0;
        b = end;
    }
    SetHeaderValue(sf, kStgLastAllocated, b);
    if (HeaderValue(sf, kStgFirstAllocated) == 0)
        SetHeaderValue(sf, kStgFirstAllocated, b);
    if (WriteStorageHeader(sf) == 0)
        return 0;
    if (header != nullptr)
        *header = StorageBlockHeader{1, 0, b, 0, 0};
    return b;
}

int64_t FreeBlock(StorageFile *sf, int64_t offset)
{
    if (sf == nullptr || offset == 0)
        return 0;
    // These two header fields are plain marks, not the ends of a list. The mark is cleared so that
    // it doesn't name a free block, and the next allocation sets it again.
    if (HeaderValue(sf, kStgFirstAllocated) == offset) {
        SetHeaderValue(sf, kStgFirstAllocated, 0);
        WriteStorageHeader(sf);
    }
    if (HeaderValue(sf, kStgLastAllocated) == offset) {
        SetHeaderValue(sf, kStgLastAllocated, 0);
        WriteStorageHeader(sf);
    }
    StorageBlockHeader h{};
    if (ReadBlockHeader(sf, offset, &h) == 0)
        return 0;
    if (h.previous != 0) {
        StorageBlockHeader p{};
        if (ReadBlockHeader(sf, h.previous, &p) != 0) {
            p.next = h.next;
            WriteBlockHeader(sf, &p);
        }
    }
    if (h.next != 0) {
        StorageBlockHeader n{};
        if (ReadBlockHeader(sf, h.next, &n) != 0) {
            n.previous = h.previous;
            WriteBlockHeader(sf, &n);
        }
    }
    // The block's own offset is set afresh because WriteBlockHeader uses it to find its place.
    h.own = offset;
    h.next = 0;
    h.previous = 0;
    h.bytes_used = 0;
    if (WriteBlockHeader(sf, &h) == 0)
        return 0;
    StorageBlockHeader first = FreeCopy(sf, kStgFirstFree);
    if (first.own == 0) {
        SetFreeCopy(sf, kStgFirstFree, h);
        SetFreeCopy(sf, kStgLastFree, h);
    } else {
        StorageBlockHeader last = FreeCopy(sf, kStgLastFree);
        // Freed blocks join at the tail while PopFreeBlock takes from the head, so the block free
        // for the longest time is used first.
        last.next = offset;
        if (WriteBlockHeader(sf, &last) == 0)
            return 0;
        // With a single free block, both copies describe that block. If only the last copy
        // received the link, PopFreeBlock would find no next block in the first copy, clear the
        // list and lose the block added here.
        if (first.own == last.own) {
            first.next = offset;
            SetFreeCopy(sf, kStgFirstFree, first);
        }
        SetFreeCopy(sf, kStgLastFree, h);
    }
    return WriteStorageHeader(sf) != 0 ? offset : 0;
}

// Gives back the whole chain and returns how many blocks were freed. The entry is emptied in
// memory only, so the caller must store it before the old block offsets on disk can mislead a
// later read.
int64_t FreeEntryBlocks(TABLEOBJECT *table, StorageEntry *entry)
{
    StorageFile *sf = StorageOf(table);
    if (sf == nullptr || entry == nullptr)
        return 0;
    int64_t freed = 0;
    int64_t limit = ChainLimit(sf, kStorageBlockSize);
    int64_t b = entry->first_block;
    for (int64_t visited = 0; b != 0 && visited < limit; ++visited) {
        // The header is read before FreeBlock clears the link on disk; the kept copy is what leads
        // to the next block.
        StorageBlockHeader h{};
        if (ReadBlockHeader(sf, b, &h) == 0)
            break;
        if (FreeBlock(sf, b) != 0)
            ++freed;
        b = h.next;
    }
    entry->first_block = 0;
    entry->last_block = 0;
    entry->write_position = 0;
    entry->current_block = 0;
    entry->value_length = 0;
    return freed;
}

int32_t ReadFromBlock(StorageFile *sf, int64_t block, int64_t position, int64_t count, void *buffer)
{
    StorageBlockHeader h{};
    if (buffer == nullptr || position < 0 || ReadBlockHeader(sf, block, &h) == 0)
        return 0;
    if (h.bytes_used < position)
        return 0;
    int64_t n = count;
    // A request past the used bytes is shortened: with 100 bytes used, 50 bytes from position 80
    // give 20. A position exactly at the end gives 0.
    if (position + count > h.bytes_used)
        n = h.bytes_used - position;
    if (n <= 0)
        return 0;
    if (!SeekTo(sf, block + kStorageBlockHeaderSize + position))
        return 0;
    return QRV_ReadChunked(sf->file, buffer, static_cast<int32_t>(n));
}

// Works on one block alone and doesn't go on to the next. The block's used count follows the
// write, but no entry's value length does.
int32_t WriteIntoBlock(StorageFile *sf, int64_t block, int64_t position, int64_t count, const void *data)
{
    if (sf == nullptr || (data == nullptr && count > 0) || count < 0)
        return 0;
    int64_t growth = 0;
    return WriteBlockPart(sf, block, position, count, data, &growth);
}

// Loads header and data together into the storage file's single buffer, replacing the block that
// was there before.
int32_t ReadBlockIntoBuffer(StorageFile *sf, int64_t offset)
{
    if (sf == nullptr || sf->file == nullptr || offset < 1)
        return 0;
    if (!SeekTo(sf, offset) || QRV_ReadChunked(sf->file, sf->block, kStorageBlockSize) != kStorageBlockSize)
        return 0;
    sf->block_offset = offset;
    return kStorageBlockSize;
}

// ---------------------------------------------------------------------------
// Values

int32_t ReadStorageValue(TABLEOBJECT *table, const char *field, const char *key, int64_t offset, int64_t length,
                         void *buffer, int mode)
{
    if (table == nullptr)
        return 0;
    StorageEntry e{};
    if (!FindStorageEntry(table, field, key, &e)) {
        if (table->owner != nullptr)
            ReportFormatted(table->owner, kTitleSql, kMsgError,
                            "Either fieldname '%s' or fieldvalue '%s' not found in the storage for table '%s'",
                            field != nullptr ? field : "", key != nullptr ? key : "", TableNamePart(table));
        return 0;
    }
    if (buffer == nullptr || offset < 0 || length <= 0)
        return 0;
    // The count comes back as 32 bits: never read more than it can say.
    length = std::min<int64_t>(length, INT32_MAX);
    // FindStorageEntry succeeds only with a storage file present, so the pointer can't be null
    // here.
    StorageFile *sf = table->storage_file;
    auto *out = static_cast<uint8_t *>(buffer);
    int64_t skip = offset;
    int64_t done = 0;
    int64_t limit = ChainLimit(sf, kStorageBlockSize);
    int64_t b = e.first_block;
    for (int64_t visited = 0; b != 0 && done < length && visited < limit; ++visited) {
        StorageBlockHeader h{};
        if (ReadBlockHeader(sf, b, &h) == 0)
            break;
        // Whole blocks are passed over until the offset falls inside one. In a value of 5000
        // bytes, offset 4100 passes the first 4048, leaves 52 to skip in the second block, and at
        // most 900 bytes come back.
        if (skip < h.bytes_used) {
            int32_t n = ReadFromBlock(sf, b, skip, length - done, out + done);
            if (n <= 0)
                break;
            done += n;
            skip = 0;
        } else {
            skip -= h.bytes_used;
        }
        b = h.next;
    }
    return static_cast<int32_t>(done);
}

int32_t WriteStorageValue(TABLEOBJECT *table, const char *field, const char *key, int64_t offset, int64_t length,
                          const void *data, int mode)
{
    // A table without a storage file gives null here. Both the search and the adding of an entry
    // then fail, so the function returns before the pointer is used.
    StorageFile *sf = StorageOf(table);
    if (table == nullptr)
        return 0;
    StorageEntry e{};
    if (!FindStorageEntry(table, field, key, &e) && !AddStorageEntry(table, field, key, &e)) {
        if (table->owner != nullptr)
            ReportFormatted(table->owner, kTitleSql, kMsgError,
                            "Could not create field info entry for fieldname '%s' , fieldvalue '%s' in the storage "
                            "for table '%s'",
                            field != nullptr ? field : "", key != nullptr ? key : "", TableNamePart(table));
        return 0;
    }
    if (length < 0 || offset < 0 || (data == nullptr && length > 0))
        return 0;
    const auto *bytes = static_cast<const uint8_t *>(data);
    WriteOutcome outcome{false, 0};
    // When several mode bits are set, the first match counts: new value, then offset, then write
    // position, then append. A mode with none of them writes nothing.
    if (mode & kStorageNewValue) {
        // The old blocks are freed before the first new one is taken, so the new value can reuse
        // them and the file need not grow.
        FreeEntryBlocks(table, &e);
        if (!GiveFirstBlock(sf, &e)) {
            ReportNoBlock(sf, field, key);
            // Stored even on failure: the old blocks are already on the free list, and the entry
            // on disk must stop naming them.
            WriteKeyEntry(sf, &e, e.own);
            return 0;
        }
        outcome = WriteFrom(sf, &e, e.current_block, 0, bytes, length, field, key);
    } else if (mode & (kStorageAtOffset | kStorageAtWritePosition | kStorageAppend)) {
        // An offset equal to the value's length extends the value; one beyond it would leave a gap
        // and is refused.
        if ((mode & kStorageAtOffset) && offset > e.value_length)
            return 0;
        if (e.first_block == 0 && !GiveFirstBlock(sf, &e)) {
            ReportNoBlock(sf, field, key);
            WriteKeyEntry(sf, &e, e.own);
            return 0;
        }
        int64_t b = 0;
        int64_t p = 0;
        if (mode & kStorageAtOffset) {
            // Every block but the last of a chain is full, so the offset
            // names its block by division.
            b = NthBlockOffset(sf, offset / kStorageBlockDataSize, &e);
            // Offset 5000 gives block 1, counted from 0, and position 952.
            p = offset % kStorageBlockDataSize;
            // This covers an offset just behind a full last block: a value of 4048 bytes written
            // at offset 4048 asks for block 1, which doesn't exist yet and is linked on.
            if (b == 0) {
                b = LinkNewBlock(sf, &e, e.last_block);
                if (b == 0) {
                    ReportNoBlock(sf, field, key);
                    WriteKeyEntry(sf, &e, e.own);
                    return 0;
                }
            }
        } else if (mode & kStorageAtWritePosition) {
            // Goes on where the last write to this value ended, which after a write at an offset
            // may be in the middle of the value.
            b = e.current_block;
            p = e.write_position;
        } else {
            b = e.last_block;
            // Takes the block's real used count, since the entry's write position may lie further
            // forward in the value. A full block gives 4048, and WriteFrom then moves to a new
            // one.
            p = BlockDataLength(table, b);
        }
        if (b == 0) {
            WriteKeyEntry(sf, &e, e.own);
            return 0;
        }
        outcome = WriteFrom(sf, &e, b, p, bytes, length, field, key);
    } else {
        return 0;
    }
    // Stored before the outcome is checked, because a write that failed halfway may already have
    // added blocks and bytes that the entry has to name.
    WriteKeyEntry(sf, &e, e.own);
    if (!outcome.ok)
        return 0;
    // Reached only after a complete write; on a failure the table is left open.
    if (mode & kStorageCloseTable)
        CloseDf(table);
    return outcome.last_written;
}

// ---------------------------------------------------------------------------

int IsBackgroundCommandDue(const char *last_date, const char *last_time, const char *current_date,
                           const char *current_time)
{
    return 1;
}
