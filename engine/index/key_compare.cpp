#include "index/key_compare.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "index/index_object.h"
#include "index/key_insert.h"
#include "index/key_search.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/table_object.h"

// ---------------------------------------------------------------------------
// Positional access

bool ReadNodePage(INDEXOBJECT *index)
{
    if (index == nullptr || index->file == nullptr)
        return false;
    return LoadCurrentNode(index);
}

namespace {

int64_t LeafEntries(INDEXOBJECT *index, const uint8_t *page)
{
    return NodeEntryCount(index, page);
}

bool StampHolds(const INDEXOBJECT *index)
{
    return index->layout_keys == index->KeyCount() && index->layout_leaves == index->LeafCount() &&
           index->layout_root == index->RootOffset() && index->layout_end == index->EndOfFile();
}

void Stamp(INDEXOBJECT *index)
{
    index->layout_keys = index->KeyCount();
    index->layout_leaves = index->LeafCount();
    index->layout_root = index->RootOffset();
    index->layout_end = index->EndOfFile();
}

// Entries in every bulk-built leaf but the last.
int64_t BulkFill(INDEXOBJECT *index)
{
    return BulkLeafFill(index->NodeCapacity());
}

// A fresh bulk load fills every leaf but the last to the same count, so its
// header counts fit the arithmetic; each leaf reached is checked again on load.
bool HeaderFitsBulk(INDEXOBJECT *index)
{
    int64_t keys = index->KeyCount();
    int64_t leaves = index->LeafCount();
    int64_t capacity = BulkFill(index);
    if (keys < 1 || capacity < 1 || leaves < 1)
        return false;
    if (leaves != (keys - 1) / capacity + 1)
        return false;
    return leaves > 1 || index->RootOffset() == kRootOffset;
}

// The layout the key numbers are taken from. Once changed, an object stays
// on the leaf chain: a header that happens to fit again proves nothing.
uint8_t Layout(INDEXOBJECT *index)
{
    if (index->key_layout != kKeyLayoutUnknown && StampHolds(index))
        return index->key_layout;
    if (index->key_layout != kKeyLayoutChanged)
        index->key_layout = HeaderFitsBulk(index) ? kKeyLayoutBulk : kKeyLayoutChanged;
    index->walk_leaf = 0;
    Stamp(index);
    return index->key_layout;
}

// The current node is leaf z exactly as the bulk load lays it out.
bool IsBulkLeaf(INDEXOBJECT *index, int64_t z)
{
    const uint8_t *page = CurrentNodePage(index);
    int64_t leaves = index->LeafCount();
    int64_t capacity = BulkFill(index);
    int64_t offset = leaves <= 1 ? kRootOffset : kFirstLeafOffset + kIndexPageSize * z;
    int64_t expected = z + 1 < leaves ? capacity : index->KeyCount() - capacity * (leaves - 1);
    if (NodeMark(page) != kPageMark || NodeKind(page) != kLeafNode || NodeOwn(page) != offset ||
        NodeCount(page) != expected)
        return false;
    if (leaves <= 1)
        return true;
    return NodePrevious(page) == (z == 0 ? kNoLink : offset - kIndexPageSize) &&
           NodeNext(page) == (z + 1 == leaves ? kNoLink : offset + kIndexPageSize);
}

bool IsChainLeaf(INDEXOBJECT *index, int64_t offset)
{
    const uint8_t *page = CurrentNodePage(index);
    return NodeMark(page) == kPageMark && NodeKind(page) == kLeafNode && NodeOwn(page) == offset;
}

void Remember(INDEXOBJECT *index, int64_t first_key)
{
    index->walk_leaf = NodeOwn(CurrentNodePage(index));
    index->walk_first_key = first_key;
    index->walk_count = LeafEntries(index, CurrentNodePage(index));
}

// The first (or last) leaf in key order, reached from the root along the
// first (last) entries; after inserts and deletes neither need lie where
// the bulk load put it.
bool DescendToEdge(INDEXOBJECT *index, bool last)
{
    if (!GoToIndexRoot(index))
        return false;
    for (int depth = 0; NodeKind(CurrentNodePage(index)) != kLeafNode; ++depth) {
        int64_t count = LeafEntries(index, CurrentNodePage(index));
        if (count < 1 || depth >= 64 || NodeMark(CurrentNodePage(index)) != kPageMark)
            return false;
        int64_t child = EntryPointerAt(index, last ? count - 1 : 0);
        if (!LoadNodeAt(index, child))
            return false;
    }
    return IsChainLeaf(index, index->current_node_offset);
}

// From the current leaf, whose first key is number first, along the sibling
// links to the leaf that holds key n; remembers it. A chain that breaks or
// runs longer than the file has pages fails.
bool WalkFrom(INDEXOBJECT *index, int64_t first, int64_t n)
{
    int64_t guard = index->EndOfFile() / kIndexPageSize + 2;
    int64_t count = LeafEntries(index, CurrentNodePage(index));
    while (n < first || n >= first + count) {
        if (--guard < 0)
            return false;
        const uint8_t *page = CurrentNodePage(index);
        int64_t own = NodeOwn(page);
        int64_t to = n >= first + count ? NodeNext(page) : NodePrevious(page);
        if (to == kNoLink || to == own || !LoadNodeAt(index, to) || !IsChainLeaf(index, to))
            return false;
        if (n >= first + count) {
            first += count;
            count = LeafEntries(index, CurrentNodePage(index));
        } else {
            count = LeafEntries(index, CurrentNodePage(index));
            first -= count;
        }
    }
    Remember(index, first);
    return true;
}

// Makes the leaf holding key n current, starting from whichever is nearest:
// the remembered leaf, the first leaf or the last one.
bool WalkTo(INDEXOBJECT *index, int64_t n)
{
    int64_t keys = index->KeyCount();
    int64_t from_start = n - 1;
    int64_t from_end = keys - n;
    if (index->walk_leaf != 0) {
        int64_t low = index->walk_first_key;
        int64_t high = low + index->walk_count - 1;
        int64_t near = n < low ? low - n : (n > high ? n - high : 0);
        if (near <= from_start && near <= from_end) {
            int64_t leaf = index->walk_leaf;
            bool loaded = (index->current_node_offset == leaf && IsChainLeaf(index, leaf)) ||
                          (LoadNodeAt(index, leaf) && IsChainLeaf(index, leaf));
            if (loaded && WalkFrom(index, index->walk_first_key, n))
                return true;
        }
    }
    index->walk_leaf = 0;
    if (from_end < from_start && DescendToEdge(index, true) &&
        WalkFrom(index, keys - LeafEntries(index, CurrentNodePage(index)) + 1, n))
        return true;
    index->walk_leaf = 0;
    return DescendToEdge(index, false) && WalkFrom(index, 1, n);
}

// The key number of the first entry of a leaf (given by its node header),
// counted along the previous links when it is not the remembered leaf or the
// one after it.
int64_t FirstKeyOfLeaf(INDEXOBJECT *index, const uint8_t *leaf)
{
    int64_t own = NodeOwn(leaf);
    if (index->walk_leaf != 0 && index->walk_leaf == own)
        return index->walk_first_key;
    if (index->walk_leaf != 0 && NodePrevious(leaf) == index->walk_leaf)
        return index->walk_first_key + index->walk_count;
    int64_t before = 0;
    int64_t guard = index->EndOfFile() / kIndexPageSize + 2;
    uint8_t header[kNodeHeaderSize];
    for (int64_t at = NodePrevious(leaf); at != kNoLink && at != own; at = NodePrevious(header)) {
        if (--guard < 0 || !ReadNodeHeader(index, at, header) || NodeKind(header) != kLeafNode)
            return 0;
        before += LeafEntries(index, header);
    }
    return before + 1;
}

}  // namespace

void ForgetKeyLayout(INDEXOBJECT *index)
{
    if (index == nullptr)
        return;
    index->key_layout = kKeyLayoutChanged;
    index->walk_leaf = 0;
    if (index->table == nullptr)
        return;
    for (INDEXOBJECT *other = index->table->indexes; other != nullptr; other = other->next) {
        if (other != index && std::strcmp(other->file_name, index->file_name) == 0) {
            other->key_layout = kKeyLayoutChanged;
            other->walk_leaf = 0;
        }
    }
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
    if (NodeOwn(CurrentNodePage(index)) == offset && index->current_node_offset == offset)
        return true;
    index->current_node_offset = offset;
    return ReadNodePage(index);
}

int64_t NDX::GoTo(INDEXOBJECT *index, int64_t n)
{
    if (index == nullptr)
        return 0;
    index->key_pending = 0;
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
    if (capacity < 1) {
        StoreMessage(obj, kTitleStore, "NDX::GoTo:Can't load leaf");
        return 0;
    }
    if (Layout(index) == kKeyLayoutBulk) {
        capacity = BulkFill(index);
        int64_t z = (n - 1) / capacity;
        if (NDX::LoadLeaf(index, z) && IsBulkLeaf(index, z)) {
            Remember(index, z * capacity + 1);
            index->current_key = n;
            index->current_slot = n - z * capacity;
            return EntryPointerAt(index, n - 1 - z * capacity);
        }
        // Not the bulk layout after all (changed while closed, or by
        // another writer): number the keys along the chain from now on.
        index->key_layout = kKeyLayoutChanged;
        index->walk_leaf = 0;
    }
    if (!WalkTo(index, n)) {
        index->walk_leaf = 0;
        StoreMessage(obj, kTitleStore, "NDX::GoTo:Can't load leaf");
        return 0;
    }
    int64_t slot = n - index->walk_first_key;
    index->current_key = n;
    index->current_slot = slot + 1;
    return EntryPointerAt(index, slot);
}

int64_t GoToPreviousKey(INDEXOBJECT *index)
{
    if (index == nullptr)
        return 0;
    for (int64_t k = CurrentKeyNumber(index) - 1; k >= 1; k--) {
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
    for (int64_t k = CurrentKeyNumber(index) + 1; k <= count; k++) {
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
    int64_t number = 0;
    index->key_pending = 0;
    if (Layout(index) == kKeyLayoutBulk) {
        if (index->LeafCount() == 1)
            number = slot + 1;
        else
            number = (NodeOwn(CurrentNodePage(index)) - kFirstLeafOffset) / kIndexPageSize * BulkFill(index) +
                     slot + 1;
    } else if (NodeKind(CurrentNodePage(index)) == kLeafNode) {
        int64_t first = FirstKeyOfLeaf(index, CurrentNodePage(index));
        if (first > 0) {
            Remember(index, first);
            number = first + slot;
        }
    }
    if (number < 1) {
        if (index->owner != nullptr)
            std::snprintf(index->owner->message, sizeof index->owner->message, "KeyCount=%" PRId64,
                          index->current_key);
        return 0;
    }
    index->current_key = number;
    return number;
}

void NoteKeyFromSlot(INDEXOBJECT *index, int64_t slot)
{
    if (index == nullptr)
        return;
    if (Layout(index) == kKeyLayoutBulk || NodeKind(CurrentNodePage(index)) != kLeafNode) {
        SetKeyNumberFromSlot(index, slot);
        return;
    }
    index->key_pending = 1;
    index->pending_leaf = NodeOwn(CurrentNodePage(index));
    index->pending_slot = slot;
}

int64_t CurrentKeyNumber(INDEXOBJECT *index)
{
    if (index == nullptr)
        return 0;
    if (!index->key_pending)
        return index->current_key;
    index->key_pending = 0;
    uint8_t header[kNodeHeaderSize];
    if (!ReadNodeHeader(index, index->pending_leaf, header) || NodeKind(header) != kLeafNode)
        return index->current_key;
    int64_t first = FirstKeyOfLeaf(index, header);
    if (first > 0) {
        index->walk_leaf = NodeOwn(header);
        index->walk_first_key = first;
        index->walk_count = LeafEntries(index, header);
        index->current_key = first + index->pending_slot;
    }
    return index->current_key;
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
    if (!CheckIndexHeader(index, false)) {
        StoreMessage(table->owner, kTitleStore,
                     "GetRecordCount(INDEX): Index structure has been changed.\nClose the table and reopen it.");
        return 0;
    }
    return index->KeyCount();
}

int64_t GetIndexKeyPosition(TABLEOBJECT *, INDEXOBJECT *index)
{
    return CurrentKeyNumber(index);
}

int64_t RegotoIndexPosition(TABLEOBJECT *, INDEXOBJECT *index)
{
    return index != nullptr ? NDX::GoTo(index, CurrentKeyNumber(index)) : 0;
}

bool EmptyIndex(TABLEOBJECT *table, INDEXOBJECT *index)
{
    if (index == nullptr)
        return true;
    if (!CheckIndexHeader(index, true)) {
        StoreMessageAlways(index->owner, kTitleStore,
                           "EmptyIndex(INDEX): Index structure has been changed.\nClose the table and reopen it.");
        return false;
    }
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
    if (text == nullptr)
        return 0.0;
    // The keys of whole-number fields, read at every comparison of a search:
    // up to 15 digits are exact in a double, as the general reader gives them.
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    int64_t value = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9' && digits <= 15; ++p, ++digits)
        value = value * 10 + (*p - '0');
    if (digits == 0 || digits > 15 || *p == '.' || *p == 'e' || *p == 'E')
        return ReadDecimalNumber(text);
    double number = static_cast<double>(value);
    return negative ? -number : number;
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
