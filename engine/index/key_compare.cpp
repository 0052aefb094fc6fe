#include "index/key_compare.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "index/index_object.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/table_object.h"
#include "store/trim.h"

// ---------------------------------------------------------------------------
// Positional access

bool ReadNodePage(INDEXOBJECT *index)
{
    if (index == nullptr || index->file == nullptr)
        return false;
    if (index->whole_file_mode && index->file_image != nullptr) {
        int64_t offset = index->current_node_offset;
        if (offset < 0 || offset > index->file_image_size - kIndexPageSize)
            return false;
        std::memcpy(index->current_node.page, index->file_image + offset, kIndexPageSize);
        return true;
    }
    return QRV_ReadChunked(index->file, index->current_node.page, kIndexPageSize) == kIndexPageSize;
}

bool NDX::LoadLeaf(INDEXOBJECT *index, int64_t z)
{
    if (index == nullptr)
        return false;
    VELQUOR_OBJECT *obj = index->owner;
    if (z < 0) {
        StoreMessageAlways(obj, kTitleStore, "NDX::LoadLeaf:Leaf no less than 1");
        return false;
    }
    int64_t leaves = index->LeafCount();
    if (z >= leaves) {
        if (obj != nullptr) {
            std::snprintf(obj->message, sizeof obj->message,
                          "Total Leaf=%" PRId64 "  Requested Leaf=%" PRId64 " Caps=%d TotalKey=%" PRId64, leaves, z,
                          static_cast<int>(index->KeysPerNode()), index->KeyCount());
            StoreMessageAlways(obj, "NDX::LoadLeaf:Leaf no greater than leaf count", obj->message);
        }
        return false;
    }
    int64_t offset = leaves <= 1 ? kRootOffset : kFirstLeafOffset + kIndexPageSize * z;
    if (NodeOwn(index->current_node.page) == offset && index->current_node_offset == offset)
        return true;
    if (QRV_SeekFile(index->file, offset, 0) != offset)
        return false;
    index->current_node_offset = offset;
    return ReadNodePage(index);
}

int64_t NDX::GoTo(INDEXOBJECT *index, int64_t n)
{
    if (index == nullptr)
        return 0;
    VELQUOR_OBJECT *obj = index->owner;
    if (n < 1) {
        StoreMessage(obj, kTitleStore, "NDX::GoTo: Record no is less than 1");
        return 0;
    }
    if (n > index->KeyCount()) {
        StoreMessage(obj, kTitleStore, "NDX::GoTo:Record no is greater than total key");
        return 0;
    }
    int64_t capacity = index->NodeCapacity();
    if (capacity < 1 || !NDX::LoadLeaf(index, (n - 1) / capacity)) {
        StoreMessage(obj, kTitleStore, "NDX::GoTo:Can't load leaf");
        return 0;
    }
    index->current_key = n;
    index->current_slot = n % capacity == 0 ? capacity : n % capacity;
    return EntryPointerAt(index, (n - 1) % capacity);
}

int64_t GoToPreviousKey(INDEXOBJECT *index)
{
    if (index == nullptr)
        return 0;
    for (int64_t k = index->current_key - 1; k >= 1; k--) {
        int64_t record = NDX::GoTo(index, k);
        if (index->current_key != k)
            return 0;
        if (record != 0)
            return record;
    }
    return 0;
}

int64_t GoToNextKey(INDEXOBJECT *index)
{
    if (index == nullptr)
        return 0;
    int64_t count = index->KeyCount();
    for (int64_t k = index->current_key + 1; k <= count; k++) {
        int64_t record = NDX::GoTo(index, k);
        if (index->current_key != k)
            return 0;
        if (record != 0)
            return record;
    }
    return 0;
}

int64_t GoToFromSlot(INDEXOBJECT *index, int64_t n)
{
    if (index == nullptr)
        return 0;
    return NDX::GoTo(index, index->current_slot + n);
}

int64_t SetKeyNumberFromSlot(INDEXOBJECT *index, int64_t slot)
{
    if (index == nullptr)
        return 0;
    int64_t number;
    if (index->LeafCount() == 1)
        number = slot + 1;
    else
        number = (NodeOwn(index->current_node.page) - kFirstLeafOffset) / kIndexPageSize * index->KeysPerNode() +
                 slot + 1;
    if (number < 1) {
        if (index->owner != nullptr)
            std::snprintf(index->owner->message, sizeof index->owner->message, "KeyCount=%" PRId64,
                          index->current_key);
        return 0;
    }
    index->current_key = number;
    return number;
}

uint8_t LeafKind(INDEXOBJECT *) { return kLeafNode; }
uint8_t DirectoryKind(INDEXOBJECT *) { return kDirectoryNode; }
uint8_t RootKind(INDEXOBJECT *) { return kRootNode; }

int64_t GetIndexRecordCount(TABLEOBJECT *table, INDEXOBJECT *index)
{
    if (index == nullptr || table == nullptr)
        return 0;
    if (ReloadTableHeader(table) < 0) {
        StoreMessage(table->owner, kTitleStore,
                     "GetRecordCount(INDEX): Table structure has been changed.\nClose the table and reopen it.");
        return 0;
    }
    int64_t position = QRV_TellFile(index->file);
    if (!CheckIndexHeader(index, false)) {
        StoreMessage(table->owner, kTitleStore,
                     "GetRecordCount(INDEX): Index structure has been changed.\nClose the table and reopen it.");
        return 0;
    }
    QRV_SeekFile(index->file, position, 0);
    return index->KeyCount();
}

int64_t GetIndexKeyPosition(TABLEOBJECT *, INDEXOBJECT *index)
{
    return index != nullptr ? index->current_key : 0;
}

bool EmptyIndex(TABLEOBJECT *table, INDEXOBJECT *index)
{
    if (index == nullptr)
        return true;
    int64_t position = QRV_TellFile(index->file);
    if (!CheckIndexHeader(index, true)) {
        StoreMessageAlways(index->owner, kTitleStore,
                           "EmptyIndex(INDEX): Index structure has been changed.\nClose the table and reopen it.");
        return false;
    }
    QRV_SeekFile(index->file, position, 0);
    return GetIndexRecordCount(table, index) == 0;
}

bool EmptyIndexByName(TABLEOBJECT *table, const char *name)
{
    return EmptyIndex(table, FindOpenIndex(table, name));
}

// ---------------------------------------------------------------------------
// Key comparison

KeyClass KeyClassForType(char type)
{
    switch (type) {
    case 'C': case 'E': case 'R': case 'S': case 'T': case 'V': case 'W': case 'Y': case 'Z':
    case 'c': case 's': case 't': case 'v':
        return KeyClass::Text;
    case 'D': case 'F': case 'N': case 'Q': case 'd': case 'f': case 'n':
        return KeyClass::Numeric;
    default:
        return KeyClass::None;
    }
}

double KeyTextToNumber(const char *text)
{
    return text != nullptr ? ReadDecimalNumber(text) : 0.0;
}

namespace {

// -1, 0 or 1 for field slots a and b of one key field; text slots compared
// after their leading blanks when skip_blanks is set.
int CompareField(const KEYINFO *key, char *a, char *b, bool skip_blanks)
{
    switch (KeyClassForType(key->type)) {
    case KeyClass::Text: {
        const char *x = skip_blanks ? LTrim(a) : a;
        const char *y = skip_blanks ? LTrim(b) : b;
        int r = QRV_StrICmp(x, y);
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    case KeyClass::Numeric: {
        double x = KeyTextToNumber(AllTrim(a));
        double y = KeyTextToNumber(AllTrim(b));
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case KeyClass::None:
        break;
    }
    return 0;
}

// The first field that orders a and b apart decides.
int CompareEntries(char *a, char *b, KEYINFO *keys, bool skip_blanks)
{
    int64_t offset = 0;
    for (KEYINFO *key = keys; key != nullptr; key = key->next) {
        int r = CompareField(key, a + offset, b + offset, skip_blanks);
        if (r != 0)
            return r;
        offset += key->width + 1;
    }
    return 0;
}

} // namespace

bool IsKeyEqual(char *a, char *b, KEYINFO *keys)
{
    return CompareEntries(a, b, keys, false) == 0;
}

bool IsKeyLess(char *a, char *b, KEYINFO *keys)
{
    return CompareEntries(a, b, keys, true) < 0;
}

bool IsKeyGreater(char *a, char *b, KEYINFO *keys)
{
    return CompareEntries(a, b, keys, false) > 0;
}

// ---------------------------------------------------------------------------
// Paged sorts in memory

namespace {

char *PagedEntry(char **pages, int64_t offset, int64_t i, int64_t entries_per_page, int64_t entry_length)
{
    return pages[i / entries_per_page] + offset + (i % entries_per_page) * entry_length;
}

constexpr int kRangeStackSize = 100;

} // namespace

bool IsKeyLessAt(char *a, char **pages, int64_t i, KEYINFO *keys, int64_t entries_per_page, int64_t entry_length,
                 char **out)
{
    char *entry = PagedEntry(pages, 0, i, entries_per_page, entry_length);
    if (out != nullptr)
        *out = entry;
    return IsKeyLess(a, entry, keys);
}

void InsertionSortPaged(char **pages, int64_t offset, KEYINFO *keys, int64_t entries_per_page, int64_t entry_length,
                        int64_t first, int64_t last)
{
    if (entry_length < 1 || entry_length > kMaxEntryLength || entries_per_page < 1)
        return;
    char held[kMaxEntryLength];
    for (int64_t i = first + 1; i <= last; i++) {
        std::memcpy(held, PagedEntry(pages, offset, i, entries_per_page, entry_length), entry_length);
        int64_t j = i - 1;
        while (j >= first) {
            char *entry = PagedEntry(pages, offset, j, entries_per_page, entry_length);
            if (!IsKeyGreater(entry, held, keys))
                break;
            std::memcpy(PagedEntry(pages, offset, j + 1, entries_per_page, entry_length), entry, entry_length);
            --j;
        }
        std::memcpy(PagedEntry(pages, offset, j + 1, entries_per_page, entry_length), held, entry_length);
    }
}

void PartitionPaged(char **pages, int64_t offset, int64_t a, int64_t b, int64_t entries_per_page, KEYINFO *keys,
                    int64_t entry_length, int64_t *lower, int64_t *upper)
{
    char pivot[kMaxEntryLength];
    char swap[kMaxEntryLength];
    std::memcpy(pivot, PagedEntry(pages, offset, (a + b) / 2, entries_per_page, entry_length), entry_length);
    int64_t i = a;
    int64_t j = b;
    do {
        while (IsKeyLess(PagedEntry(pages, offset, i, entries_per_page, entry_length), pivot, keys))
            ++i;
        while (IsKeyGreater(PagedEntry(pages, offset, j, entries_per_page, entry_length), pivot, keys))
            --j;
        if (i <= j) {
            if (i < j) {
                char *x = PagedEntry(pages, offset, i, entries_per_page, entry_length);
                char *y = PagedEntry(pages, offset, j, entries_per_page, entry_length);
                std::memcpy(swap, x, entry_length);
                std::memcpy(x, y, entry_length);
                std::memcpy(y, swap, entry_length);
            }
            ++i;
            --j;
        }
    } while (j >= i);
    *lower = i;
    *upper = j;
}

bool QuickSortPaged(char **pages, int64_t offset, int64_t first, int64_t last, int64_t entries_per_page,
                    KEYINFO *keys, int64_t entry_length)
{
    if (entry_length < 1 || entry_length > kMaxEntryLength || entries_per_page < 1)
        return false;
    int64_t low[kRangeStackSize];
    int64_t high[kRangeStackSize];
    int depth = 0;
    low[depth] = first;
    high[depth] = last;
    ++depth;
    while (depth > 0) {
        --depth;
        int64_t l = low[depth];
        int64_t r = high[depth];
        while (l < r) {
            int64_t i;
            int64_t j;
            PartitionPaged(pages, offset, l, r, entries_per_page, keys, entry_length, &i, &j);
            // The larger part waits on the stack, the smaller goes on: the
            // stack never grows past the logarithm of the entry count.
            if (depth >= kRangeStackSize)
                return false;
            if (j - l > r - i) {
                low[depth] = l;
                high[depth] = j;
                ++depth;
                l = i;
            } else {
                low[depth] = i;
                high[depth] = r;
                ++depth;
                r = j;
            }
        }
    }
    return true;
}
