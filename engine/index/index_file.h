// The bytes of an index file: a header page and node pages of 16384 bytes,
// every field encoded little-endian at a fixed offset. Nothing here touches a
// file; the accessors read and write page images in memory, and each one that
// is handed a slot number checks that the slot lies inside the page.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

// Geometry.
constexpr int32_t kIndexPageSize = 16384;
constexpr int32_t kNodeHeaderSize = 72;
constexpr int32_t kNodeEntryRoom = kIndexPageSize - kNodeHeaderSize;  // 16312
constexpr int64_t kRootOffset = 16384;        // page 1: the root as the bulk build writes it
constexpr int64_t kFirstLeafOffset = 32768;   // page 2: the first leaf of a multi-leaf index
constexpr int32_t kEntryTailSize = 16;        // pointer, flag word, reserved
constexpr int32_t kMaxKeyFields = 48;
constexpr int32_t kKeyNameSlotSize = 219;
constexpr int32_t kMaxKeyNameLength = kKeyNameSlotSize - 1;
constexpr int32_t kMaxKeyLength = 2048;
constexpr int32_t kMaxEntryLength = kMaxKeyLength + kEntryTailSize;  // 2064
constexpr int32_t kForTextSize = 3999;
// The sibling link that means "none": 0xFFFFFFFF in the low half only.
constexpr int64_t kNoLink = 4294967295LL;

// Node kinds and the page mark.
constexpr uint16_t kPageMark = 0xDDDD;
constexpr uint8_t kLeafNode = 0xAA;
constexpr uint8_t kDirectoryNode = 0xAB;
constexpr uint8_t kRootNode = 0xAC;

// Header page offsets. The first eight bytes (reserved in files of other
// writers, who leave them zero) count the changes the key maintenance made,
// so that other readers of the file learn of them from the header alone.
constexpr int kIhChangeCount = 0;
constexpr int kIhRoot = 8;
constexpr int kIhEndOfFile = 16;
constexpr int kIhLeafCount = 24;
constexpr int kIhKeysPerNode = 32;
constexpr int kIhKeyCount = 40;
constexpr int kIhKeyFieldCount = 48;
constexpr int kIhRangeFirst = 56;
constexpr int kIhRangeLast = 64;
constexpr int kIhKeyLength = 72;   // int16
constexpr int kIhFilter = 74;
constexpr int kIhUnique = 75;
constexpr int kIhForFlag = 77;
// Reserved bytes 78-87 (left zero by other writers, unread by them): the
// time through which this engine's key maintenance kept the index current
// with its table, and a check of it (see IdxKeptCurrentThrough).
constexpr int kIhKeptCurrentCheck = 78;  // uint16
constexpr int kIhKeptCurrentThrough = 80;
constexpr int kIhFirstLeaf = 88;
constexpr int kIhKeyNames = 96;    // 48 slots of 219 bytes
constexpr int kIhForText = 12385;  // 3999 bytes, NUL-terminated
static_assert(kIhKeyNames + kMaxKeyFields * kKeyNameSlotSize == 10608, "key names end at 10608");
static_assert(kIhForText + kForTextSize == kIndexPageSize, "the FOR text ends the header page");

// Node header offsets.
constexpr int kNhMark = 0;         // uint16
constexpr int kNhKind = 2;
constexpr int kNhCount = 8;
constexpr int kNhPrevious = 16;
constexpr int kNhNext = 24;
constexpr int kNhOwn = 32;
constexpr int kNhParent = 40;
static_assert(kNhParent + 8 + 24 == kNodeHeaderSize, "the node header is 72 bytes");

// The key count a build writes first and replaces by the real one with its
// last header write: a file that still has it was never finished.
constexpr int64_t kUnfinishedKeyCount = -1;

// Record filters of an index (header byte 74).
constexpr uint8_t kFilterAll = 0;
constexpr uint8_t kFilterActive = 1;
constexpr uint8_t kFilterDeleted = 2;

// Little-endian fields read in place. Every node search reads a handful of
// them per node, so they are inline here rather than calls into the byte
// order module; the values are the same as LoadLE16/32/64 give.
namespace index_bytes {
template <class T>
inline T LoadLittle(const uint8_t *p)
{
    if constexpr (std::endian::native == std::endian::little) {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    } else {
        T v = 0;
        for (size_t i = 0; i < sizeof v; ++i)
            v = static_cast<T>(v | static_cast<T>(static_cast<T>(p[i]) << (8 * i)));
        return v;
    }
}
inline int64_t Get64(const uint8_t *p, int at)
{
    return static_cast<int64_t>(LoadLittle<uint64_t>(p + at));
}
}  // namespace index_bytes

// Keys per node for an entry length; 0 for a length outside 1..16312.
inline int64_t KeysPerNodeFor(int64_t entry_length)
{
    if (entry_length < 1 || entry_length > kNodeEntryRoom)
        return 0;
    return kNodeEntryRoom / entry_length;
}

// Header page fields (image of kIndexPageSize bytes).
inline int64_t IdxRoot(const uint8_t *h) { return index_bytes::Get64(h, kIhRoot); }
void SetIdxRoot(uint8_t *h, int64_t v);
inline int64_t IdxEndOfFile(const uint8_t *h) { return index_bytes::Get64(h, kIhEndOfFile); }
void SetIdxEndOfFile(uint8_t *h, int64_t v);
inline int64_t IdxLeafCount(const uint8_t *h) { return index_bytes::Get64(h, kIhLeafCount); }
void SetIdxLeafCount(uint8_t *h, int64_t v);
inline int64_t IdxKeysPerNode(const uint8_t *h) { return index_bytes::Get64(h, kIhKeysPerNode); }
void SetIdxKeysPerNode(uint8_t *h, int64_t v);
inline int64_t IdxKeyCount(const uint8_t *h) { return index_bytes::Get64(h, kIhKeyCount); }
void SetIdxKeyCount(uint8_t *h, int64_t v);
inline int64_t IdxKeyFieldCount(const uint8_t *h) { return index_bytes::Get64(h, kIhKeyFieldCount); }
void SetIdxKeyFieldCount(uint8_t *h, int64_t v);
inline int64_t IdxRangeFirst(const uint8_t *h) { return index_bytes::Get64(h, kIhRangeFirst); }
void SetIdxRangeFirst(uint8_t *h, int64_t v);
inline int64_t IdxRangeLast(const uint8_t *h) { return index_bytes::Get64(h, kIhRangeLast); }
void SetIdxRangeLast(uint8_t *h, int64_t v);
inline int16_t IdxKeyLength(const uint8_t *h) { return static_cast<int16_t>(index_bytes::LoadLittle<uint16_t>(h + kIhKeyLength)); }
void SetIdxKeyLength(uint8_t *h, int16_t v);
inline uint8_t IdxFilter(const uint8_t *h) { return h[kIhFilter]; }
void SetIdxFilter(uint8_t *h, uint8_t v);
inline uint8_t IdxUnique(const uint8_t *h) { return h[kIhUnique]; }
void SetIdxUnique(uint8_t *h, uint8_t v);
inline uint8_t IdxForFlag(const uint8_t *h) { return h[kIhForFlag]; }
void SetIdxForFlag(uint8_t *h, uint8_t v);
// The time (nanoseconds since the epoch, the clock file times are taken
// from) at which the key maintenance last wrote the header: every change of
// the table dated at or before it has its keys in the index. Key work that
// goes into the file through its mapping leaves the file's own time behind
// its table's, so an index is older than its table only when the table's
// time is later than both. 0 when the header holds none (or bytes that are
// not one: the check must fit the time).
int64_t IdxKeptCurrentThrough(const uint8_t *h);
void SetIdxKeptCurrentThrough(uint8_t *h, int64_t ns);
inline int64_t IdxFirstLeaf(const uint8_t *h) { return index_bytes::Get64(h, kIhFirstLeaf); }
void SetIdxFirstLeaf(uint8_t *h, int64_t v);
// Key-field name slot i (from 0): a pointer to its 219 bytes; NULL outside
// 0..47. The setter cuts the name at 218 characters and zeroes the rest.
const char *IdxKeyFieldName(const uint8_t *h, int i);
bool SetIdxKeyFieldName(uint8_t *h, int i, const char *name);
// The FOR text (always terminated inside its 3999 bytes) and its setter,
// which refuses a text that does not fit (false) and then leaves it empty.
const char *IdxForText(const uint8_t *h);
bool SetIdxForText(uint8_t *h, const char *text);
// Entry length of an index: the key length plus 16; 0 when the key length
// read from the header is below 1.
inline int64_t IdxEntryLength(const uint8_t *h)
{
    int16_t key_length = IdxKeyLength(h);
    return key_length < 1 ? 0 : key_length + kEntryTailSize;
}
// The number of entries a node may hold for this header: keys per node, cut
// to what physically fits a page for the header's entry length (a damaged
// header never sends a reader past the page).
inline int64_t IdxNodeCapacity(const uint8_t *h)
{
    int64_t fits = KeysPerNodeFor(IdxEntryLength(h));
    int64_t stated = IdxKeysPerNode(h);
    if (stated < 0)
        return 0;
    return stated < fits ? stated : fits;
}
// The entries the bulk build puts in each leaf but the last: an eighth of a
// node left free, so that keys inserted later mostly find room in their leaf
// or its neighbours instead of adding pages. Key numbers of a freshly built
// index follow from it.
int64_t BulkLeafFill(int64_t capacity);

// Node page fields (image of kIndexPageSize bytes; the header is the first 72).
inline uint16_t NodeMark(const uint8_t *p) { return index_bytes::LoadLittle<uint16_t>(p + kNhMark); }
void SetNodeMark(uint8_t *p);
inline uint8_t NodeKind(const uint8_t *p) { return p[kNhKind]; }
void SetNodeKind(uint8_t *p, uint8_t kind);
inline int64_t NodeCount(const uint8_t *p) { return index_bytes::Get64(p, kNhCount); }
void SetNodeCount(uint8_t *p, int64_t v);
inline int64_t NodePrevious(const uint8_t *p) { return index_bytes::Get64(p, kNhPrevious); }
void SetNodePrevious(uint8_t *p, int64_t v);
inline int64_t NodeNext(const uint8_t *p) { return index_bytes::Get64(p, kNhNext); }
void SetNodeNext(uint8_t *p, int64_t v);
inline int64_t NodeOwn(const uint8_t *p) { return index_bytes::Get64(p, kNhOwn); }
void SetNodeOwn(uint8_t *p, int64_t v);
inline int64_t NodeParent(const uint8_t *p) { return index_bytes::Get64(p, kNhParent); }
void SetNodeParent(uint8_t *p, int64_t v);

// Entry i (from 0) of a node page for an entry length: its first byte, or
// NULL when the entry would not lie wholly inside the page.
// Inline: every comparison of a node search reaches its entry through it.
inline const uint8_t *NodeEntry(const uint8_t *p, int64_t entry_length, int64_t i)
{
    if (p == nullptr || entry_length < kEntryTailSize + 1 || i < 0 || i >= kNodeEntryRoom / entry_length)
        return nullptr;
    return p + kNodeHeaderSize + i * entry_length;
}
inline uint8_t *NodeEntry(uint8_t *p, int64_t entry_length, int64_t i)
{
    return const_cast<uint8_t *>(NodeEntry(static_cast<const uint8_t *>(p), entry_length, i));
}
// Tail of an entry (key length bytes in): pointer, flag word.
inline int64_t EntryPointer(const uint8_t *entry, int64_t key_length)
{
    return static_cast<int64_t>(index_bytes::LoadLittle<uint64_t>(entry + key_length));
}
void SetEntryPointer(uint8_t *entry, int64_t key_length, int64_t v);
inline uint32_t EntryFlagWord(const uint8_t *entry, int64_t key_length)
{
    return index_bytes::LoadLittle<uint32_t>(entry + key_length + 8);
}
void SetEntryTail(uint8_t *entry, int64_t key_length, int64_t pointer);  // pointer, then 8 zero bytes

struct INDEXOBJECT;
// Reads the header page into the index's header image and, with the full
// check, tests the end-of-file field against the file size, the key length and
// the first key-field name. Reports as the index store does; true or false.
// unfinished_ok: a header marked unfinished (a build cut short, see
// kUnfinishedKeyCount) is taken whatever size the file has, for an opening
// that builds the tree again and reads nothing of it but the header.
bool CheckIndexHeader(INDEXOBJECT *index, bool full_check, bool unfinished_ok = false);
