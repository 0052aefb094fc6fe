#include "store/table_file.h"

#include <cstring>
#include <ctime>
#include <vector>

#include "core/platform/clock.h"
#include "core/platform/file_lock.h"
#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/registry.h"
#include "store/record_append.h"
#include "store/table_object.h"

// ---------------------------------------------------------------------------
// Header

int64_t HeaderLengthFor(uint8_t type, int64_t field_count)
{
    return HeaderSizeOf(type) + DescriptorSizeOf(type) * field_count + 1;
}

int64_t HeaderRecordCount(const uint8_t *image)
{
    return static_cast<int64_t>(LoadLE64(image + kHdrRecordCount));
}

void SetHeaderRecordCount(uint8_t *image, int64_t count)
{
    StoreLE64(image + kHdrRecordCount, static_cast<uint64_t>(count));
}

int32_t HeaderHeaderLength(const uint8_t *image)
{
    if (IsExtendedType(image[kHdrType]))
        return static_cast<int32_t>(LoadLE32(image + kHdrHeaderLength));
    return LoadLE16(image + kHdrHeaderLength);
}

void SetHeaderHeaderLength(uint8_t *image, int32_t length)
{
    if (IsExtendedType(image[kHdrType])) {
        StoreLE32(image + kHdrHeaderLength, static_cast<uint32_t>(length));
    } else {
        StoreLE16(image + kHdrHeaderLength, static_cast<uint16_t>(length));
        image[kHdrHeaderLength + 2] = 0;
        image[kHdrHeaderLength + 3] = 0;
    }
}

uint32_t HeaderRecordLength(const uint8_t *image)
{
    return LoadLE32(image + kHdrRecordLength);
}

void SetHeaderRecordLength(uint8_t *image, uint32_t length)
{
    StoreLE32(image + kHdrRecordLength, length);
}

int32_t HeaderDeletedCount(const uint8_t *image)
{
    return static_cast<int32_t>(LoadLE32(image + kHdrDeletedCount));
}

void SetHeaderDeletedCount(uint8_t *image, int32_t count)
{
    StoreLE32(image + kHdrDeletedCount, static_cast<uint32_t>(count));
}

void StampHeaderDate(uint8_t *image)
{
    // A statement dates a header at each of its writes, several a statement
    // (the table's, its indexes'): the date of one second is worked out once
    // on a thread, the zone looked up again at the next second.
    thread_local int64_t stamped_second = -1;
    thread_local uint8_t stamp[3];
    const int64_t second = QRV_Time(nullptr);
    if (second != stamped_second) {
        struct tm *now = QRV_LocalTime(second);
        if (now == nullptr)
            return;
        stamp[0] = static_cast<uint8_t>(now->tm_year);
        stamp[1] = static_cast<uint8_t>(now->tm_mon + 1);
        stamp[2] = static_cast<uint8_t>(now->tm_mday);
        stamped_second = second;
    }
    image[kHdrYear] = stamp[0];
    image[kHdrMonth] = stamp[1];
    image[kHdrDay] = stamp[2];
}

TableHeaderFields DecodeTableHeader(const uint8_t *image)
{
    TableHeaderFields f{};
    f.type = image[kHdrType];
    f.year = image[kHdrYear];
    f.month = image[kHdrMonth];
    f.day = image[kHdrDay];
    f.record_count = HeaderRecordCount(image);
    f.header_length = HeaderHeaderLength(image);
    f.record_length = HeaderRecordLength(image);
    f.deleted_count = HeaderDeletedCount(image);
    return f;
}

void EncodeTableHeader(const TableHeaderFields &fields, uint8_t *image)
{
    std::memset(image, 0, static_cast<size_t>(HeaderSizeOf(fields.type)));
    image[kHdrType] = fields.type;
    image[kHdrYear] = fields.year;
    image[kHdrMonth] = fields.month;
    image[kHdrDay] = fields.day;
    SetHeaderRecordCount(image, fields.record_count);
    SetHeaderHeaderLength(image, fields.header_length);
    SetHeaderRecordLength(image, fields.record_length);
    SetHeaderDeletedCount(image, fields.deleted_count);
}

// ---------------------------------------------------------------------------
// Field descriptors

// Copies a NUL-terminated text of at most limit characters out of a fixed
// field of the image; bytes after the terminator are ignored.
static void LoadText(char *dst, size_t dst_size, const uint8_t *src, size_t limit)
{
    size_t n = 0;
    while (n < limit && n + 1 < dst_size && src[n] != 0)
        ++n;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Writes a text into a fixed field of field_size bytes: at most field_size - 1
// characters and a NUL; the rest of the field stays zero.
static void StoreText(uint8_t *dst, size_t field_size, const char *src)
{
    size_t n = 0;
    while (src != nullptr && n + 1 < field_size && src[n] != '\0')
        ++n;
    if (n > 0)
        std::memcpy(dst, src, n);
    dst[n] = 0;
}

void DecodeFieldDescriptor(const uint8_t *image, uint8_t table_type, FIELDINFO *field)
{
    if (!IsExtendedType(table_type)) {
        LoadText(field->name, sizeof field->name, image + kPdName, kPlainNameLimit);
        field->type = static_cast<char>(image[kPdType]);
        field->record_offset = LoadLE32(image + kPdOffset);
        field->width = image[kPdWidth];
        field->decimals = image[kPdDecimals];
        field->notnull = static_cast<char>(image[kPdNotNull]);
        field->keytype = static_cast<char>(image[kPdKeyType]);
        field->autoinc = static_cast<char>(image[kPdAutoInc]);
        field->lastincval = LoadLE32(image + kPdLastIncVal);
        field->unique = image[kPdUnique];
        field->longest_value = LoadLE16(image + kPdLongest);
        return;
    }
    LoadText(field->name, sizeof field->name, image + kXdName, kExtendedNameLimit);
    field->type = static_cast<char>(image[kXdType]);
    field->record_offset = LoadLE32(image + kXdOffset);
    field->width = static_cast<int32_t>(LoadLE32(image + kXdWidth));
    field->decimals = image[kXdDecimals];
    field->notnull = static_cast<char>(image[kXdNotNull]);
    field->keytype = static_cast<char>(image[kXdKeyType]);
    field->autoinc = static_cast<char>(image[kXdAutoInc]);
    field->lastincval = LoadLE32(image + kXdLastIncVal);
    field->longest_value = static_cast<int32_t>(LoadLE32(image + kXdLongest));
    field->unique = image[kXdUnique];
    field->foreign_key_flags = image[kXdForeignKeyFlags];
    field->International_Language = image[kXdInternational];
    field->enum_count = static_cast<int16_t>(LoadLE16(image + kXdEnumCount));
    LoadText(field->defaultvalue, sizeof field->defaultvalue, image + kXdDefault, kAttributeTextSize - 1);
    LoadText(field->parent, sizeof field->parent, image + kXdParent, kAttributeTextSize - 1);
    LoadText(field->reference_tablename, sizeof field->reference_tablename, image + kXdReference,
             kAttributeTextSize - 1);
    field->enum_values.Set(image + kXdEnum);
}

static void EncodeExtendedHead(const FIELDINFO *field, uint8_t *image);

void EncodeFieldDescriptor(const FIELDINFO *field, uint8_t table_type, uint8_t *image)
{
    if (!IsExtendedType(table_type)) {
        std::memset(image, 0, kPlainDescriptorSize);
        StoreText(image + kPdName, kPlainNameLimit + 1, field->name);
        image[kPdType] = static_cast<uint8_t>(field->type);
        StoreLE32(image + kPdOffset, field->record_offset);
        image[kPdWidth] = static_cast<uint8_t>(field->width);
        image[kPdDecimals] = field->decimals;
        image[kPdNotNull] = static_cast<uint8_t>(field->notnull);
        image[kPdKeyType] = static_cast<uint8_t>(field->keytype);
        image[kPdAutoInc] = static_cast<uint8_t>(field->autoinc);
        StoreLE32(image + kPdLastIncVal, static_cast<uint32_t>(field->lastincval));
        image[kPdUnique] = field->unique;
        int32_t longest = field->longest_value;
        StoreLE16(image + kPdLongest, static_cast<uint16_t>(longest < 0 ? 0 : (longest > 0xFFFF ? 0xFFFF : longest)));
        return;
    }
    EncodeExtendedHead(field, image);
    std::memcpy(image + kXdEnum, field->enum_values.data(), kEnumBlockSize);
}

// An extended descriptor's enum block is compared where it lies.
bool DescriptorHolds(const FIELDINFO *field, uint8_t table_type, const uint8_t *image, uint8_t *room)
{
    if (!IsExtendedType(table_type)) {
        EncodeFieldDescriptor(field, table_type, room);
        return std::memcmp(image, room, kPlainDescriptorSize) == 0;
    }
    EncodeExtendedHead(field, room);
    return std::memcmp(image, room, kXdEnum) == 0 &&
           std::memcmp(image + kXdEnum, field->enum_values.data(), kEnumBlockSize) == 0;
}

// The bytes of an extended descriptor before its enum block.
static void EncodeExtendedHead(const FIELDINFO *field, uint8_t *image)
{
    std::memset(image, 0, kXdEnum);
    StoreText(image + kXdName, kExtendedNameLimit + 1, field->name);
    image[kXdType] = static_cast<uint8_t>(field->type);
    StoreLE32(image + kXdOffset, field->record_offset);
    StoreLE32(image + kXdWidth, static_cast<uint32_t>(field->width));
    image[kXdDecimals] = field->decimals;
    image[kXdNotNull] = static_cast<uint8_t>(field->notnull);
    image[kXdKeyType] = static_cast<uint8_t>(field->keytype);
    image[kXdAutoInc] = static_cast<uint8_t>(field->autoinc);
    StoreLE32(image + kXdLastIncVal, static_cast<uint32_t>(field->lastincval));
    StoreLE32(image + kXdLongest, static_cast<uint32_t>(field->longest_value));
    image[kXdUnique] = field->unique;
    image[kXdForeignKeyFlags] = field->foreign_key_flags;
    image[kXdInternational] = static_cast<uint8_t>(field->International_Language);
    StoreLE16(image + kXdEnumCount, static_cast<uint16_t>(field->enum_count));
    StoreText(image + kXdDefault, kAttributeTextSize, field->defaultvalue);
    StoreText(image + kXdParent, kAttributeTextSize, field->parent);
    StoreText(image + kXdReference, kAttributeTextSize, field->reference_tablename);
}

// ---------------------------------------------------------------------------
// Field types

struct FieldTypeWord {
    char letter;
    const char *word;
};

static const FieldTypeWord kFieldTypes[] = {
    {'C', "char"},     {'c', "char"},    {'D', "date"},    {'d', "date"},     {'E', "enum"},
    {'F', "number"},   {'f', "number"},  {'L', "logical"}, {'l', "logical"},  {'N', "number"},
    {'n', "number"},   {'Q', "time"},    {'R', "password"}, {'S', "storage"}, {'s', "storage"},
    {'T', "text"},     {'t', "text"},    {'V', "varchar"}, {'v', "varchar"},  {'W', "dir"},
    {'X', "transaction"}, {'Y', "file"}, {'Z', "subdir"},
};

const char *FieldTypeName(char type)
{
    for (const FieldTypeWord &t : kFieldTypes)
        if (t.letter == type)
            return t.word;
    return nullptr;
}

bool IsKnownFieldType(char type)
{
    return FieldTypeName(type) != nullptr;
}

bool IsMemoFieldType(char type)
{
    switch (type) {
    case 'G': case 'M': case 'P': case 'g': case 'm': case 'p':
        return true;
    default:
        return false;
    }
}

bool IsStorageFieldType(char type)
{
    return type == 'S' || type == 's';
}

bool IsFileSystemFieldType(char type)
{
    return type == 'W' || type == 'Y' || type == 'Z';
}

bool IsDecimalFieldType(char type)
{
    return type == 'F' || type == 'N' || type == 'f' || type == 'n';
}

// ---------------------------------------------------------------------------
// Writing header and descriptors

// The table's registry entry is taken around every write of the file.
namespace {
struct EntryHold {
    TABLEOBJECT *table;
    explicit EntryHold(TABLEOBJECT *t) : table(t) { TakeTableEntry(t, kResourceExclusive); }
    ~EntryHold() { GiveTableEntry(table); }
};
} // namespace

// The file stays exclusively held from the read of the disk's counts to the
// write of the larger ones: no other table object of this or another process
// writes the header in between (that write would lose its count).
namespace {
// The header image just written under the hold is the file's header now.
void NoteHeaderWritten(TABLEOBJECT *table)
{
    std::memcpy(table->stored_header, table->header, static_cast<size_t>(table->HeaderSize()));
    table->header_known_of = table->file;
    table->header_serial = QRV_HeldSerial(table->file);
    table->header_pending = 0;
}

struct FileHold {
    TABLEOBJECT *table;
    bool held;
    explicit FileHold(TABLEOBJECT *t) : table(t), held(LockTableFile(t)) {}
    ~FileHold()
    {
        if (held)
            UnlockTableFile(table);
    }
};

// Whether the image's bytes are still those this object last read from or
// wrote to its stream.
bool HeaderAsKnown(const TABLEOBJECT *table)
{
    return table->header_known_of == table->file &&
           std::memcmp(table->header, table->stored_header, static_cast<size_t>(table->HeaderSize())) == 0;
}

// Where the new header differs from the one the file holds, when it differs
// only in bytes no index depends on: the date and the deleted count (the
// deletion marks themselves are written to the records). *from == *to when
// nothing differs. False for a change of the record count, the lengths or
// the type, which must move the file's time: an index's currency is judged
// by it.
bool OnlyUnindexedBytesDiffer(const uint8_t *disk, const uint8_t *image, int32_t size, int32_t *from, int32_t *to)
{
    static_assert(kHdrType < kHdrYear && kHdrDay < kHdrDeletedCount);
    constexpr int kAfterDate = kHdrDay + 1;
    constexpr int kAfterDeleted = kHdrDeletedCount + 4;
    const auto same = [&](int start, int end) {
        return end <= start || std::memcmp(disk + start, image + start, static_cast<size_t>(end - start)) == 0;
    };
    if (size < kAfterDeleted || !same(0, kHdrYear) || !same(kAfterDate, kHdrDeletedCount) ||
        !same(kAfterDeleted, size))
        return false;
    *from = same(kHdrYear, kAfterDate) ? kHdrDeletedCount : kHdrYear;
    *to = !same(kHdrDeletedCount, kAfterDeleted) ? kAfterDeleted : *from == kHdrYear ? kAfterDate : *from;
    return true;
}

// Writes the header image at the start of the file in one positioned write;
// the stream's position does not move. With keep_disk_counts the larger
// record count and header length the disk holds are taken first, and an
// image that is still the one this object last read or wrote is not written
// at all: it holds nothing of this object's own, and writing it back could
// only undo another writer's change.
bool WriteHeaderImage(TABLEOBJECT *table, bool keep_disk_counts)
{
    if (table == nullptr || table->file == nullptr)
        return false;
    // The header must not count records a batch still holds back.
    if (!FlushGatheredRecords(table))
        return false;
    StampHeaderDate(table->header);
    if (keep_disk_counts && HeaderAsKnown(table)) {
        table->header_pending = 0;
        return true;
    }
    EntryHold hold(table);
    FileHold file_hold(table);
    if (!file_hold.held)
        return false;
    int32_t size = table->HeaderSize();
    // Another table object on the same file may have appended since this one
    // read the header: never write back a smaller count than the disk holds.
    // Under a hold that has kept its number since stored_header was last the
    // disk's, it still is.
    int32_t got = !keep_disk_counts        ? 0
                  : DiskHeaderKnown(table) ? size
                                           : QRV_ReadAt(table->file, 0, table->stored_header, size);
    if (got > 0) {
        std::memset(table->stored_header + got, 0, static_cast<size_t>(size - got));
        int64_t disk_count = HeaderRecordCount(table->stored_header);
        if (disk_count > table->RecordCount())
            table->SetRecordCount(disk_count);
        if (table->IsExtended()) {
            int32_t disk_length = static_cast<int32_t>(LoadLE32(table->stored_header + kHdrHeaderLength));
            if (disk_length > table->HeaderLength())
                SetHeaderHeaderLength(table->header, disk_length);
        } else {
            uint16_t disk_length = LoadLE16(table->stored_header + kHdrHeaderLength);
            if (disk_length > table->HeaderLength())
                SetHeaderHeaderLength(table->header, disk_length);
        }
    }
    table->header_known_of = nullptr;
    // Only what differs from the disk's image goes, and that without a
    // system call while the head is written often.
    int32_t from = 0, to = 0;
    if (got == size && OnlyUnindexedBytesDiffer(table->stored_header, table->header, size, &from, &to)) {
        if (to > from && WriteOwnHeader(table, from, table->header + from, to - from) != to - from)
            return false;
    } else if (WriteOwnAt(table, 0, table->header, size) != size) {
        return false;
    }
    NoteHeaderWritten(table);
    return true;
}

} // namespace

bool WriteTableHeader(TABLEOBJECT *table)
{
    return WriteHeaderImage(table, true);
}

bool TableHeaderWriteIsEmpty(TABLEOBJECT *table)
{
    if (table == nullptr || table->file == nullptr || table->gathered_size != 0 || table->pending_first != 0)
        return false;
    // Dated as WriteTableHeader would date it first.
    StampHeaderDate(table->header);
    return HeaderAsKnown(table);
}

bool WriteTableHeaderExact(TABLEOBJECT *table)
{
    return WriteHeaderImage(table, false);
}

bool WriteWholeHead(TABLEOBJECT *table)
{
    if (table == nullptr || table->file == nullptr || !FlushGatheredRecords(table))
        return false;
    StampHeaderDate(table->header);
    ForgetDescriptorImages(table);
    const size_t header_size = static_cast<size_t>(table->HeaderSize());
    const size_t descriptor_size = static_cast<size_t>(table->DescriptorSize());
    size_t count = 0;
    for (const FIELDINFO *f = table->fields; f != nullptr; f = f->next)
        ++count;
    std::vector<uint8_t> head(header_size + count * descriptor_size + 1);
    std::memcpy(head.data(), table->header, header_size);
    uint8_t *at = head.data() + header_size;
    for (const FIELDINFO *f = table->fields; f != nullptr; f = f->next, at += descriptor_size)
        EncodeFieldDescriptor(f, table->Type(), at);
    *at = kDescriptorTerminator;
    const auto length = static_cast<int64_t>(head.size());
    {
        EntryHold hold(table);
        FileHold file_hold(table);
        if (!file_hold.held)
            return false;
        table->header_known_of = nullptr;
        if (WriteOwnAt(table, 0, head.data(), length) != length)
            return false;
        NoteHeaderWritten(table);
    }
    return QRV_SeekFile(table->file, length, 0) == length;
}

bool WriteFieldDescriptors(TABLEOBJECT *table)
{
    if (table == nullptr || table->file == nullptr)
        return false;
    int32_t size = table->DescriptorSize();
    int32_t count = 0;
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next)
        ++count;
    // Descriptors that are still the bytes this object read or wrote hold
    // nothing of its own: nothing is read, locked or written. Each is encoded
    // in turn into one descriptor's room, the usual case at every close.
    if (count > 0 && table->descriptors_known_of == table->file && table->descriptor_images != nullptr &&
        table->descriptor_images_size == static_cast<int64_t>(size) * count) {
        alignas(8) uint8_t room[kExtendedDescriptorSize > kPlainDescriptorSize ? kExtendedDescriptorSize
                                                                               : kPlainDescriptorSize];
        const uint8_t *kept = table->descriptor_images;
        bool same = size <= static_cast<int32_t>(sizeof room);
        for (FIELDINFO *f = table->fields; same && f != nullptr; f = f->next, kept += size)
            same = DescriptorHolds(f, table->Type(), kept, room);
        if (same)
            return true;
    }
    std::vector<uint8_t> images(static_cast<size_t>(size) * static_cast<size_t>(count));
    uint8_t *next_image = images.data();
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next, next_image += size)
        EncodeFieldDescriptor(f, table->Type(), next_image);
    EntryHold hold(table);
    // Another table object on the file may have written a larger longest
    // value since this one read the descriptors: it only grows, so the larger
    // one is kept, read and written while no other object can write.
    FileHold file_hold(table);
    if (!file_hold.held)
        return false;
    int64_t start = table->HeaderSize();
    // The descriptors are read in one piece, and only those whose bytes
    // change are written.
    std::vector<uint8_t> on_disk(images.size());
    int32_t got = count > 0 ? QRV_ReadAt(table->file, start, on_disk.data(), static_cast<int32_t>(on_disk.size())) : 0;
    if (got < 0)
        got = 0;
    FIELDINFO disk;
    int32_t at = 0;
    // A run of neighbouring descriptors that change goes in one write.
    int32_t run_from = 0;
    int32_t run_bytes = 0;
    auto write_run = [&] {
        const bool written =
            run_bytes == 0 || WriteOwnAt(table, start + run_from, images.data() + run_from, run_bytes) == run_bytes;
        run_bytes = 0;
        return written;
    };
    ForgetDescriptorImages(table);
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next, at += size) {
        const uint8_t *old = on_disk.data() + at;
        uint8_t *image = images.data() + at;
        bool read = got >= at + size;
        if (read && old[0] != kDescriptorTerminator) {
            std::memset(static_cast<void *>(&disk), 0, sizeof disk);
            DecodeFieldDescriptor(old, table->Type(), &disk);
            if (disk.longest_value > f->longest_value) {
                f->longest_value = disk.longest_value;
                EncodeFieldDescriptor(f, table->Type(), image);
            }
        }
        if (read && std::memcmp(image, old, static_cast<size_t>(size)) == 0) {
            if (!write_run())
                return false;
            continue;
        }
        if (run_bytes == 0)
            run_from = at;
        run_bytes += size;
    }
    if (!write_run())
        return false;
    KeepDescriptorImages(table, images.data(), static_cast<int64_t>(images.size()));
    return true;
}
