// The bytes of a table file: header, field descriptors, terminator, records
// and end mark, in the plain (0x03) and the extended ('G') kind. Everything is
// encoded field by field, little-endian, at fixed offsets; no structure is
// ever copied to or from the disk as a whole.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/byte_order.h"

struct FIELDINFO;
struct TABLEOBJECT;

// Kinds of table file, told apart by the first byte.
constexpr uint8_t kPlainTableType = 0x03;
constexpr uint8_t kExtendedTableType = 0x47;  // 'G'
// Type bytes of files that carry memo data: recognised and refused.
constexpr uint8_t kMemoTableType83 = 0x83;
constexpr uint8_t kMemoTableType8B = 0x8B;
constexpr uint8_t kMemoTableTypeF5 = 0xF5;

constexpr int32_t kPlainHeaderSize = 40;
constexpr int32_t kExtendedHeaderSize = 520;
constexpr int32_t kPlainDescriptorSize = 32;
constexpr int32_t kExtendedDescriptorSize = 3072;
constexpr int32_t kPlainNameLimit = 10;
constexpr int32_t kExtendedNameLimit = 218;

constexpr uint8_t kDescriptorTerminator = 0x0D;
constexpr uint8_t kEndMark = 0x1A;

// State byte of a record.
constexpr char kRecordLive = ' ';
constexpr char kRecordDeleted = '*';
constexpr char kRecordRemoved = 'r';

// Longest record (state byte excluded from the bound, see ComputeRecordLength).
constexpr int32_t kMaxPlainRecordLength = 65468;
constexpr int32_t kMaxExtendedRecordLength = 327612;
// Read window of a table object and the buffered reader's buffer.
constexpr int32_t kReadWindowSize = 65536;
constexpr int32_t kBufferedReaderSize = 0x50000;

// Header offsets (both kinds).
constexpr int kHdrType = 0;
constexpr int kHdrYear = 1;
constexpr int kHdrMonth = 2;
constexpr int kHdrDay = 3;
constexpr int kHdrRecordCount = 8;
constexpr int kHdrHeaderLength = 16;
constexpr int kHdrRecordLength = 20;
constexpr int kHdrDeletedCount = 24;

// Plain descriptor offsets (32 bytes).
constexpr int kPdName = 0;          // 11 bytes
constexpr int kPdNameSize = 11;
constexpr int kPdType = 11;
constexpr int kPdOffset = 12;       // int32
constexpr int kPdWidth = 16;        // uint8
constexpr int kPdDecimals = 17;
constexpr int kPdNotNull = 18;
constexpr int kPdKeyType = 19;
constexpr int kPdAutoInc = 20;
constexpr int kPdLastIncVal = 24;   // uint32
// The largest auto-increment counter a descriptor keeps (both kinds hold 32
// bits): a counter past it would come back from the file cut, and hand out
// values it gave before.
constexpr uint64_t kMostLastIncVal = 0xFFFFFFFFu;
constexpr int kPdUnique = 29;
constexpr int kPdLongest = 30;      // uint16

// Extended descriptor offsets (3072 bytes).
constexpr int kXdName = 0;          // 219 bytes
constexpr int kXdNameSize = 219;
constexpr int kXdType = 219;
constexpr int kXdOffset = 220;      // int32
constexpr int kXdWidth = 224;       // int32
constexpr int kXdDecimals = 228;
constexpr int kXdNotNull = 229;
constexpr int kXdKeyType = 230;
constexpr int kXdAutoInc = 231;
constexpr int kXdLastIncVal = 232;  // uint32
constexpr int kXdLongest = 236;     // uint32
constexpr int kXdUnique = 240;
constexpr int kXdForeignKeyFlags = 241;
constexpr int kXdInternational = 242;
constexpr int kXdEnumCount = 250;   // uint16
constexpr int kXdDefault = 252;     // 256 bytes
constexpr int kXdParent = 508;      // 256 bytes
constexpr int kXdReference = 764;   // 256 bytes
constexpr int kXdEnum = 1020;       // 2052 bytes
constexpr int kAttributeTextSize = 256;
constexpr int kEnumBlockSize = 2052;

static_assert(kPdLongest + 2 == kPlainDescriptorSize, "plain descriptor is 32 bytes");
static_assert(kXdEnum + kEnumBlockSize == kExtendedDescriptorSize, "extended descriptor is 3072 bytes");
static_assert(kXdName + kXdNameSize == kXdType && kPdName + kPdNameSize == kPdType, "names end at the type");
static_assert(kXdDefault + kAttributeTextSize == kXdParent && kXdParent + kAttributeTextSize == kXdReference &&
                  kXdReference + kAttributeTextSize == kXdEnum,
              "extended texts lie back to back");

inline bool IsExtendedType(uint8_t type) { return type == kExtendedTableType; }
inline int32_t HeaderSizeOf(uint8_t type) { return IsExtendedType(type) ? kExtendedHeaderSize : kPlainHeaderSize; }
inline int32_t DescriptorSizeOf(uint8_t type)
{
    return IsExtendedType(type) ? kExtendedDescriptorSize : kPlainDescriptorSize;
}
inline int32_t NameLimitOf(uint8_t type) { return IsExtendedType(type) ? kExtendedNameLimit : kPlainNameLimit; }

// Header length of a table of n fields: fixed header, descriptors, terminator.
int64_t HeaderLengthFor(uint8_t type, int64_t field_count);

// The header fields in decoded form.
struct TableHeaderFields {
    uint8_t type;
    uint8_t year;   // years since 1900
    uint8_t month;  // 1..12
    uint8_t day;    // 1..31
    int64_t record_count;
    int32_t header_length;  // 16 bits unsigned in a plain file
    uint32_t record_length;
    int32_t deleted_count;
};

// Reads the fields of a header image (40 or 520 bytes, by its type byte).
TableHeaderFields DecodeTableHeader(const uint8_t *image);
// Writes every field into image (40 or 520 bytes by fields.type); the reserved
// bytes become zero.
void EncodeTableHeader(const TableHeaderFields &fields, uint8_t *image);

// Header fields read and changed in place in a header image.
int64_t HeaderRecordCount(const uint8_t *image);
void SetHeaderRecordCount(uint8_t *image, int64_t count);
int32_t HeaderHeaderLength(const uint8_t *image);
void SetHeaderHeaderLength(uint8_t *image, int32_t length);
uint32_t HeaderRecordLength(const uint8_t *image);
void SetHeaderRecordLength(uint8_t *image, uint32_t length);
int32_t HeaderDeletedCount(const uint8_t *image);
void SetHeaderDeletedCount(uint8_t *image, int32_t count);
// Stores the local date of now (year - 1900, month, day).
void StampHeaderDate(uint8_t *image);

// Fills a FIELDINFO from a descriptor image of the given table type: the name
// cut to the kind's limit, and every attribute that kind holds. The node's
// owner, links, data pointer and selection number are left alone.
void DecodeFieldDescriptor(const uint8_t *image, uint8_t table_type, FIELDINFO *field);
// Writes a descriptor image (32 or 3072 bytes, zero first) from a FIELDINFO.
void EncodeFieldDescriptor(const FIELDINFO *field, uint8_t table_type, uint8_t *image);
// Whether the descriptor image holds field as EncodeFieldDescriptor would
// write it; room (one descriptor's size) takes the encoding.
bool DescriptorHolds(const FIELDINFO *field, uint8_t table_type, const uint8_t *image, uint8_t *room);

// The field type letters a table file may hold, and their families.
bool IsKnownFieldType(char type);
bool IsMemoFieldType(char type);       // 'G', 'M', 'P' and their lower-case forms
bool IsStorageFieldType(char type);    // 'S', 's'
bool IsFileSystemFieldType(char type); // 'W', 'Y', 'Z'
bool IsDecimalFieldType(char type);    // 'F', 'N', 'f', 'n'
// The word listings use for a type letter ("char", "date" ...), NULL when unknown.
const char *FieldTypeName(char type);

// Writes the table's header image to the file: date stamped, the larger of
// the record counts and header lengths on disk and in memory kept (another
// table object may have appended), the stream's position untouched. An image
// that is still the one this object last read from or wrote to its stream is
// not written (nothing in it is this object's change). True on success.
bool WriteTableHeader(TABLEOBJECT *table);
// Whether WriteTableHeader would write nothing now: no record held back to
// write first, and the header, dated as it would date it, still the image
// this object last read or wrote.
bool TableHeaderWriteIsEmpty(TABLEOBJECT *table);
// Writes the header image exactly as it is, without the larger-count rule:
// for the repair, which must be able to lower a count. True on success.
bool WriteTableHeaderExact(TABLEOBJECT *table);
// Writes the header image exactly as it is, every field's descriptor and the
// terminator after them, in one write from the file's start, and leaves the
// stream after the terminator: the head of a table whose file was emptied
// (WriteAllFields). True on success.
bool WriteWholeHead(TABLEOBJECT *table);
// Writes one descriptor per FIELDINFO from the header size on, those whose
// bytes differ from the file's; nothing at all when every descriptor is still
// what this object last read or wrote. The stream's position is untouched.
// True on success.
bool WriteFieldDescriptors(TABLEOBJECT *table);
