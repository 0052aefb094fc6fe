#include "index/key_insert.h"

#include <cstring>
#include <vector>

#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "index/index_object.h"
#include "index/key_compare.h"
#include "index/key_search.h"
#include "index/navigation.h"
#include "index/page_cache.h"
#include "store/table_object.h"

namespace {

constexpr int kMaxDepth = 64;

struct PathStep {
    int64_t offset;  // a directory node on the way down
    int64_t slot;    // the entry whose child was taken
};

int64_t CountOf(INDEXOBJECT *index, const NODEPAGE *node)
{
    return NodeEntryCount(index, node->page);
}

bool IsLeaf(const NODEPAGE *node)
{
    return NodeKind(node->page) == kLeafNode;
}

// The first key field of a key text, terminated.
void KeyValue(INDEXOBJECT *index, const uint8_t *entry, char *out)
{
    int64_t length = index->KeyLength();
    std::memcpy(out, entry, static_cast<size_t>(length));
    out[length] = '\0';
}

// Puts the entry at slot (0..count) into a page of count entries that has
// room for one more.
void PutEntryAt(uint8_t *page, int64_t count, int64_t slot, const uint8_t *entry, size_t length)
{
    uint8_t *entries = page + kNodeHeaderSize;
    std::memmove(entries + static_cast<size_t>(slot + 1) * length, entries + static_cast<size_t>(slot) * length,
                 static_cast<size_t>(count - slot) * length);
    std::memcpy(entries + static_cast<size_t>(slot) * length, entry, length);
    SetNodeCount(page, count + 1);
}

// Puts the entry at slot into the node. When the node was full, its count + 1
// entries are shared out: the node keeps the first half and the rest go to
// moved (*moved_count of them), and true is returned. An entry added behind
// the last one of the last node of its level (keys arriving in rising order)
// leaves the node full and moves only itself, so that such runs fill their
// nodes instead of leaving each half empty.
bool PlaceEntry(INDEXOBJECT *index, NODEPAGE *node, int64_t slot, const uint8_t *entry, uint8_t *moved,
                int64_t *moved_count)
{
    int64_t count = CountOf(index, node);
    int64_t capacity = index->NodeCapacity();
    size_t length = static_cast<size_t>(index->EntryLength());
    if (slot < 0)
        slot = 0;
    if (slot > count)
        slot = count;
    uint8_t *entries = node->Entries();
    *moved_count = 0;
    if (count + 1 <= capacity) {
        PutEntryAt(node->page, count, slot, entry, length);
        return false;
    }
    std::vector<uint8_t> all((static_cast<size_t>(count) + 1) * length);
    std::memcpy(all.data(), entries, static_cast<size_t>(slot) * length);
    std::memcpy(all.data() + static_cast<size_t>(slot) * length, entry, length);
    std::memcpy(all.data() + static_cast<size_t>(slot + 1) * length, entries + static_cast<size_t>(slot) * length,
                static_cast<size_t>(count - slot) * length);
    bool rising = slot == count && NodeNext(node->page) == kNoLink;
    int64_t kept = rising ? capacity : (count + 1 + 1) / 2;
    std::memset(entries, 0, static_cast<size_t>(capacity) * length);
    std::memcpy(entries, all.data(), static_cast<size_t>(kept) * length);
    *moved_count = count + 1 - kept;
    std::memcpy(moved, all.data() + static_cast<size_t>(kept) * length, static_cast<size_t>(*moved_count) * length);
    SetNodeCount(node->page, kept);
    return true;
}

// The offset in its page of entry i (or of the end of entry i - 1).
int32_t EntryStart(int64_t i, int64_t entry_length)
{
    return static_cast<int32_t>(kNodeHeaderSize + i * entry_length);
}

// The order of entry i of a node page against a probe, compared in place.
int CompareAtPage(INDEXOBJECT *index, const uint8_t *page, int64_t i, const KEYPROBE *probe)
{
    const uint8_t *entry = NodeEntry(page, index->EntryLength(), i);
    return entry != nullptr ? CompareEntryToProbe(index, entry, probe) : 1;
}

// The first of a node page's count entries above the probe (count when
// none is), as halving all of them finds it; *last_order is the last
// entry's order against the probe. A key at or beyond the last entry, as
// rising keys (counters) always are, takes that one comparison.
int64_t FirstAbove(INDEXOBJECT *index, const uint8_t *page, int64_t count, const KEYPROBE *probe, int *last_order)
{
    *last_order = 0;
    if (count < 1)
        return 0;
    *last_order = CompareAtPage(index, page, count - 1, probe);
    if (*last_order <= 0)
        return count;
    // The last entry is above the probe: the first one above it is among
    // the others, or is the last.
    return FirstPickedInPage(page, index->EntryLength(), count - 1,
                             [&](int64_t i) { return CompareAtPage(index, page, i, probe) > 0; });
}

int CompareAt(INDEXOBJECT *index, const NODEPAGE *node, int64_t i, const KEYPROBE *probe)
{
    return CompareAtPage(index, node->page, i, probe);
}

// The entries a split moved, into a new node made by NewNode.
void FillMoved(INDEXOBJECT *index, NODEPAGE *node, const uint8_t *moved, int64_t moved_count)
{
    std::memcpy(node->Entries(), moved, static_cast<size_t>(moved_count * index->EntryLength()));
    SetNodeCount(node->page, moved_count);
}

// Takes the entry at slot out of a page of count entries: those behind it
// move up, the last place is cleared.
void TakeEntryAt(uint8_t *page, int64_t count, int64_t slot, size_t length)
{
    uint8_t *entries = page + kNodeHeaderSize;
    std::memmove(entries + static_cast<size_t>(slot) * length, entries + static_cast<size_t>(slot + 1) * length,
                 static_cast<size_t>(count - slot - 1) * length);
    std::memset(entries + static_cast<size_t>(count - 1) * length, 0, length);
    SetNodeCount(page, count - 1);
}

void RemoveAt(INDEXOBJECT *index, NODEPAGE *node, int64_t slot)
{
    TakeEntryAt(node->page, CountOf(index, node), slot, static_cast<size_t>(index->EntryLength()));
}

bool SetParentOf(INDEXOBJECT *index, int64_t child, int64_t parent)
{
    uint8_t header[kNodeHeaderSize];
    if (!ReadNodeHeader(index, child, header))
        return false;
    SetNodeParent(header, parent);
    return WriteNodeHeader(index, child, header);
}

void Copy(NODEPAGE *to, const NODEPAGE *from)
{
    std::memcpy(to->page, from->page, kIndexPageSize);
    to->owner = from->owner;
}

// The key text of a node's last entry followed by a tail pointing at it.
void BoundEntry(INDEXOBJECT *index, const NODEPAGE *node, uint8_t *out)
{
    int64_t key_length = index->KeyLength();
    int64_t count = CountOf(index, node);
    std::memset(out, 0, static_cast<size_t>(index->EntryLength()));
    if (count > 0)
        std::memcpy(out, NodeEntry(node->page, index->EntryLength(), count - 1), static_cast<size_t>(key_length));
    SetEntryTail(out, key_length, NodeOwn(node->page));
}

// Links right after left on their level (left is written by the caller).
bool LinkAfter(INDEXOBJECT *index, NODEPAGE *left, NODEPAGE *right)
{
    int64_t next = NodeNext(left->page);
    SetNodePrevious(right->page, NodeOwn(left->page));
    SetNodeNext(right->page, next);
    if (next != kNoLink) {
        uint8_t header[kNodeHeaderSize];
        if (!ReadNodeHeader(index, next, header))
            return false;
        SetNodePrevious(header, NodeOwn(right->page));
        if (!WriteNodeHeader(index, next, header))
            return false;
    }
    SetNodeNext(left->page, NodeOwn(right->page));
    return true;
}

// Carries a split upwards: left (split, already written) and right (new,
// written) replace left's entry in the parent by two entries.
bool CarryUp(INDEXOBJECT *index, PathStep *path, int depth, NODEPAGE *left, NODEPAGE *right)
{
    int64_t key_length = index->KeyLength();
    int64_t entry_length = index->EntryLength();
    uint8_t entry[kMaxEntryLength];
    std::vector<uint8_t> moved(static_cast<size_t>(kNodeEntryRoom));
    int64_t moved_count = 0;
    for (;;) {
        if (depth == 0) {
            NODEPAGE root;
            if (!NewNode(index, kRootNode, nullptr, &root))
                return false;
            BoundEntry(index, left, NodeEntry(root.page, entry_length, 0));
            BoundEntry(index, right, NodeEntry(root.page, entry_length, 1));
            SetNodeCount(root.page, 2);
            if (!WriteNodeAt(index, &root))
                return false;
            if (NodeKind(left->page) == kRootNode) {
                uint8_t header[kNodeHeaderSize];
                if (!ReadNodeHeader(index, NodeOwn(left->page), header))
                    return false;
                SetNodeKind(header, kDirectoryNode);
                if (!WriteNodeHeader(index, NodeOwn(left->page), header))
                    return false;
            }
            if (!SetParentOf(index, NodeOwn(left->page), NodeOwn(root.page)) ||
                !SetParentOf(index, NodeOwn(right->page), NodeOwn(root.page)))
                return false;
            SetIdxRoot(index->header, NodeOwn(root.page));
            return WriteIndexHeader(index);
        }
        PathStep step = path[--depth];
        if (!LoadNodeAt(index, step.offset))
            return false;
        NODEPAGE *parent = &index->current_node;
        if (step.slot >= CountOf(index, parent) ||
            EntryPointer(NodeEntry(parent->page, entry_length, step.slot), key_length) != NodeOwn(left->page))
            return false;
        // The old entry's bound now belongs to the right-hand node; the left
        // one gets its own last key in front of it.
        SetEntryPointer(NodeEntry(parent->page, entry_length, step.slot), key_length, NodeOwn(right->page));
        BoundEntry(index, left, entry);
        if (!PlaceEntry(index, parent, step.slot, entry, moved.data(), &moved_count)) {
            if (!WriteNodeAt(index, parent))
                return false;
            return SetParentOf(index, NodeOwn(right->page), NodeOwn(parent->page));
        }
        NODEPAGE split_off;
        if (!NewNode(index, kDirectoryNode, nullptr, &split_off))
            return false;
        FillMoved(index, &split_off, moved.data(), moved_count);
        SetNodeParent(split_off.page, NodeParent(parent->page));
        if (!LinkAfter(index, parent, &split_off) || !WriteNodeAt(index, parent) || !WriteNodeAt(index, &split_off))
            return false;
        // The new child stays under the parent unless it moved with the
        // entries that now belong to the new node.
        if (!SetParentOf(index, NodeOwn(right->page), NodeOwn(parent->page)))
            return false;
        for (int64_t i = 0; i < moved_count; ++i) {
            int64_t child = EntryPointer(moved.data() + i * entry_length, key_length);
            if (!SetParentOf(index, child, NodeOwn(split_off.page)))
                return false;
        }
        Copy(left, parent);
        Copy(right, &split_off);
    }
}

// A full leaf whose neighbour under the same parent has room shares its
// entries and the new one with that neighbour instead of splitting: no page
// is added, and a bulk-built index (every leaf full) grows by about half as
// many pages under random inserts as by splits alone. The left one of the
// two nodes gets its new last key as its bound in the parent; the right
// one's bound stays. *shifted tells whether it was done; false on a failed
// read or write.
bool ShiftIntoSibling(INDEXOBJECT *index, const PathStep &step, NODEPAGE *leaf, int64_t slot, const uint8_t *entry,
                      bool *shifted)
{
    *shifted = false;
    int64_t key_length = index->KeyLength();
    int64_t entry_length = index->EntryLength();
    int64_t capacity = index->NodeCapacity();
    if (!LoadNodeAt(index, step.offset))
        return false;
    NODEPAGE parent;
    Copy(&parent, &index->current_node);
    int64_t parent_count = CountOf(index, &parent);
    if (step.slot >= parent_count ||
        EntryPointer(NodeEntry(parent.page, entry_length, step.slot), key_length) != NodeOwn(leaf->page))
        return true;
    // The neighbour with the most room, if it has room for two.
    int64_t side = -1;
    int64_t room = 1;
    NODEPAGE sibling;
    for (int64_t at : {step.slot - 1, step.slot + 1}) {
        if (at < 0 || at >= parent_count)
            continue;
        const uint8_t *page = PeekIndexPage(index, EntryPointer(NodeEntry(parent.page, entry_length, at), key_length));
        if (page == nullptr)
            return false;
        if (NodeKind(page) != kLeafNode)
            continue;
        int64_t free = capacity - NodeEntryCount(index, page);
        if (free > room) {
            room = free;
            side = at;
            std::memcpy(sibling.page, page, kIndexPageSize);
        }
    }
    if (side < 0)
        return true;
    sibling.owner = leaf->owner;
    NODEPAGE *left = side < step.slot ? &sibling : leaf;
    NODEPAGE *right = side < step.slot ? leaf : &sibling;
    int64_t left_slot = side < step.slot ? step.slot - 1 : step.slot;
    // Both nodes' entries in key order with the new one at its place.
    int64_t left_count = CountOf(index, left);
    int64_t right_count = CountOf(index, right);
    int64_t total = left_count + right_count + 1;
    size_t length = static_cast<size_t>(entry_length);
    std::vector<uint8_t> all(static_cast<size_t>(total) * length);
    int64_t at = left == leaf ? slot : left_count + slot;
    std::vector<uint8_t> both(static_cast<size_t>(total - 1) * length);
    std::memcpy(both.data(), left->Entries(), static_cast<size_t>(left_count) * length);
    std::memcpy(both.data() + static_cast<size_t>(left_count) * length, right->Entries(),
                static_cast<size_t>(right_count) * length);
    std::memcpy(all.data(), both.data(), static_cast<size_t>(at) * length);
    std::memcpy(all.data() + static_cast<size_t>(at) * length, entry, length);
    std::memcpy(all.data() + static_cast<size_t>(at + 1) * length, both.data() + static_cast<size_t>(at) * length,
                static_cast<size_t>(total - 1 - at) * length);
    int64_t kept = total / 2;
    std::memset(left->Entries(), 0, static_cast<size_t>(kNodeEntryRoom));
    std::memset(right->Entries(), 0, static_cast<size_t>(kNodeEntryRoom));
    std::memcpy(left->Entries(), all.data(), static_cast<size_t>(kept) * length);
    std::memcpy(right->Entries(), all.data() + static_cast<size_t>(kept) * length,
                static_cast<size_t>(total - kept) * length);
    SetNodeCount(left->page, kept);
    SetNodeCount(right->page, total - kept);
    std::memcpy(NodeEntry(parent.page, entry_length, left_slot), NodeEntry(left->page, entry_length, kept - 1),
                static_cast<size_t>(key_length));
    if (!WriteNodeAt(index, left) || !WriteNodeAt(index, right) || !WriteNodeAt(index, &parent))
        return false;
    *shifted = true;
    return true;
}

// Moves a path cursor to the next leaf in key order; false at the end.
bool AdvanceLeaf(INDEXOBJECT *index, PathStep *path, int *depth)
{
    while (*depth > 0) {
        PathStep &step = path[*depth - 1];
        if (!LoadNodeAt(index, step.offset))
            return false;
        if (step.slot + 1 < CountOf(index, &index->current_node)) {
            step.slot++;
            if (!LoadNodeAt(index, EntryPointerAt(index, step.slot)))
                return false;
            while (!IsLeaf(&index->current_node)) {
                if (*depth >= kMaxDepth || CountOf(index, &index->current_node) < 1)
                    return false;
                path[(*depth)++] = PathStep{NodeOwn(index->current_node.page), 0};
                if (!LoadNodeAt(index, EntryPointerAt(index, 0)))
                    return false;
            }
            return true;
        }
        --*depth;
    }
    return false;
}

// Descends from the root recording the path: at each node the first entry
// that pick accepts, or the last one. The directory nodes are read where
// the held pages keep them; only the leaf, which the removal changes, is
// loaded as the current node.
template <class Pick>
bool DescendWithPath(INDEXOBJECT *index, PathStep *path, int *depth, Pick pick)
{
    *depth = 0;
    if (index == nullptr || index->file == nullptr)
        return false;
    index->current_key = 0;
    index->key_pending = 0;
    const int64_t entry_length = index->EntryLength();
    const int64_t key_length = index->KeyLength();
    int64_t offset = index->RootOffset();
    for (;;) {
        const uint8_t *page = PeekIndexPage(index, offset);
        if (page == nullptr)
            return false;
        if (NodeKind(page) == kLeafNode)
            break;
        int64_t count = NodeEntryCount(index, page);
        if (count < 1 || *depth >= kMaxDepth)
            return false;
        int64_t chosen = FirstPicked(count, [&](int64_t i) {
            const uint8_t *entry = NodeEntry(page, entry_length, i);
            if (entry == nullptr) {
                index->key_text[0] = '\0';
            } else {
                std::memcpy(index->key_text, entry, static_cast<size_t>(key_length));
                index->key_text[key_length] = '\0';
            }
            return pick(index->key_text);
        });
        if (chosen >= count)
            chosen = count - 1;
        path[(*depth)++] = PathStep{NodeOwn(page), chosen};
        const uint8_t *entry = NodeEntry(page, entry_length, chosen);
        offset = entry != nullptr ? EntryPointer(entry, key_length) : 0;
        if (offset < kIndexPageSize || offset % kIndexPageSize != 0)
            return false;
    }
    return LoadNodeAt(index, offset);
}

// Removes the entry at slot of the current leaf; a leaf left empty leaves
// the tree when its parent keeps another child.
bool RemoveWithPath(INDEXOBJECT *index, PathStep *path, int depth, int64_t slot)
{
    // The current node is the leaf: changed where it is, it is what the
    // search stands on afterwards; only its header is wanted once the
    // parent's load takes its place.
    NODEPAGE *leaf = &index->current_node;
    RemoveAt(index, leaf, slot);
    SetIdxKeyCount(index->header, index->KeyCount() - 1);
    if (!WriteNodeAt(index, leaf) || !WriteIndexHeader(index))
        return false;
    index->current_slot = slot;
    if (CountOf(index, leaf) > 0 || depth == 0)
        return true;
    uint8_t header[kNodeHeaderSize];
    std::memcpy(header, leaf->page, kNodeHeaderSize);
    PathStep step = path[depth - 1];
    if (!LoadNodeAt(index, step.offset))
        return false;
    NODEPAGE *parent = &index->current_node;
    int64_t entry_length = index->EntryLength();
    if (CountOf(index, parent) < 2 ||
        EntryPointer(NodeEntry(parent->page, entry_length, step.slot), index->KeyLength()) != NodeOwn(header))
        return true;
    RemoveAt(index, parent, step.slot);
    if (!WriteNodeAt(index, parent))
        return false;
    if (!UnlinkNode(index, header))
        return false;
    SetIdxLeafCount(index->header, index->LeafCount() - 1);
    return FreeNodePage(index, header);
}

enum LeafVerdict { kPass, kTake, kEnd };

// Descends along pick, then walks the leaves in key order asking judge of
// each entry: pass it, remove it (then done), or stop looking.
template <class Pick, class Judge>
bool RemoveFound(INDEXOBJECT *index, Pick pick, Judge judge, bool *found)
{
    PathStep path[kMaxDepth];
    int depth = 0;
    if (!DescendWithPath(index, path, &depth, pick))
        return false;
    // In the first leaf the entries before the first that pick accepts lie
    // below what is looked for.
    int64_t start = FirstPicked(CountOf(index, &index->current_node),
                                [&](int64_t i) { return pick(EntryKeyTextAt(index, i)); });
    for (;;) {
        int64_t count = CountOf(index, &index->current_node);
        for (int64_t i = start; i < count; ++i) {
            LeafVerdict verdict = judge(i);
            if (verdict == kEnd)
                return true;
            if (verdict == kTake) {
                if (found != nullptr)
                    *found = true;
                return RemoveWithPath(index, path, depth, i);
            }
        }
        if (!AdvanceLeaf(index, path, &depth))
            return true;
        start = 0;
    }
}

}  // namespace

bool ReadNodeHeader(INDEXOBJECT *index, int64_t offset, uint8_t *header)
{
    if (index == nullptr || index->file == nullptr || header == nullptr || offset < kIndexPageSize)
        return false;
    const uint8_t *page = PeekIndexPage(index, offset);
    if (page == nullptr)
        return false;
    std::memcpy(header, page, kNodeHeaderSize);
    return true;
}

bool WriteNodeHeader(INDEXOBJECT *index, int64_t offset, const uint8_t *header)
{
    if (index == nullptr || index->file == nullptr || header == nullptr || offset < kIndexPageSize)
        return false;
    uint8_t *page = ChangeIndexPage(index, offset, 0, kNodeHeaderSize);
    if (page == nullptr)
        return false;
    std::memcpy(page, header, kNodeHeaderSize);
    return true;
}

bool WriteNodeAt(INDEXOBJECT *index, const NODEPAGE *node)
{
    if (NodeOwn(node->page) < kIndexPageSize)
        return false;
    return PutIndexPage(index, node->page);
}

bool WriteIndexHeader(INDEXOBJECT *index)
{
    if (index == nullptr || index->file == nullptr)
        return false;
    // Written with the changed pages, once per key operation.
    SetIdxEndOfFile(index->header, IndexFileEnd(index));
    MarkIndexHeaderChanged(index);
    return true;
}

uint8_t *PopFreePage(INDEXOBJECT *index)
{
    if (index == nullptr || index->free_head == 0 || index->free_head == 0xFFFFFFFFu)
        return nullptr;
    if (!ReadNodeHeader(index, index->free_head, index->free_page_header))
        return nullptr;
    index->free_head = static_cast<uint32_t>(NodeNext(index->free_page_header) & 0xFFFFFFFF);
    if (!WriteIndexHeader(index))
        return nullptr;
    return index->free_page_header;
}

bool FreeNodePage(INDEXOBJECT *index, uint8_t *node_header)
{
    if (index == nullptr || node_header == nullptr)
        return false;
    SetNodeNext(node_header, index->free_head);
    if (!WriteNodeHeader(index, NodeOwn(node_header), node_header))
        return false;
    index->free_head = static_cast<uint32_t>(NodeOwn(node_header) & 0xFFFFFFFF);
    return WriteIndexHeader(index);
}

bool UnlinkNode(INDEXOBJECT *index, const uint8_t *node_header)
{
    uint8_t header[kNodeHeaderSize];
    int64_t previous = NodePrevious(node_header);
    int64_t next = NodeNext(node_header);
    if (previous != kNoLink) {
        if (!ReadNodeHeader(index, previous, header))
            return false;
        SetNodeNext(header, next);
        if (!WriteNodeHeader(index, previous, header))
            return false;
    }
    if (next != kNoLink) {
        if (!ReadNodeHeader(index, next, header))
            return false;
        SetNodePrevious(header, previous);
        if (!WriteNodeHeader(index, next, header))
            return false;
    }
    return true;
}

bool NewNode(INDEXOBJECT *index, uint8_t kind, const uint8_t *first_entry, NODEPAGE *out)
{
    CurrentNodeWrites writes(index);
    if (index == nullptr || out == nullptr)
        return false;
    std::memset(out->page, 0, kIndexPageSize);
    out->owner = index->owner;
    int64_t own;
    uint8_t *reused = PopFreePage(index);
    if (reused != nullptr) {
        own = NodeOwn(reused);
    } else {
        own = IndexFileEnd(index);
        if (own < kIndexPageSize)
            return false;
        // A file whose size is not whole pages gets its new page behind the
        // last whole one's end, never over a part of one.
        if (own % kIndexPageSize != 0)
            own += kIndexPageSize - own % kIndexPageSize;
    }
    SetNodeMark(out->page);
    SetNodeKind(out->page, kind);
    SetNodePrevious(out->page, kNoLink);
    SetNodeNext(out->page, kNoLink);
    SetNodeOwn(out->page, own);
    SetNodeParent(out->page, 0);
    SetNodeCount(out->page, 0);
    if (first_entry != nullptr && kind != kRootNode) {
        std::memcpy(out->Entries(), first_entry, static_cast<size_t>(index->EntryLength()));
        SetNodeCount(out->page, 1);
    }
    if (!WriteNodeAt(index, out))
        return false;
    if (kind == kLeafNode)
        SetIdxLeafCount(index->header, index->LeafCount() + 1);
    return WriteIndexHeader(index);
}

bool InsertFirstKey(INDEXOBJECT *index, const uint8_t *entry)
{
    CurrentNodeWrites writes(index);
    if (index == nullptr || entry == nullptr)
        return false;
    ForgetKeyLayout(index);
    NODEPAGE *node = &index->current_node;
    std::memset(node->page, 0, kIndexPageSize);
    SetNodeMark(node->page);
    SetNodeKind(node->page, kLeafNode);
    SetNodePrevious(node->page, kNoLink);
    SetNodeNext(node->page, kNoLink);
    SetNodeOwn(node->page, kRootOffset);
    SetNodeCount(node->page, 1);
    std::memcpy(node->Entries(), entry, static_cast<size_t>(index->EntryLength()));
    index->current_slot = 0;
    index->current_node_offset = kRootOffset;
    SetIdxLeafCount(index->header, 1);
    SetIdxKeyCount(index->header, 1);
    SetIdxFirstLeaf(index->header, kRootOffset);
    SetIdxRoot(index->header, kRootOffset);
    return WriteNodeAt(index, node) && WriteIndexHeader(index);
}

namespace {
bool InsertInTree(INDEXOBJECT *index, const uint8_t *entry);
}  // namespace

bool InsertKey(INDEXOBJECT *index, const uint8_t *entry)
{
    if (index == nullptr || index->file == nullptr || entry == nullptr || index->EntryLength() < 1 ||
        index->EntryLength() > kMaxEntryLength || index->NodeCapacity() < 1)
        return false;
    // The insert descends through the held pages in place and leaves the
    // node it changed as the current one: the node stood on before is of no
    // further use, and is not copied out.
    ForgetCurrentNode(index);
    CurrentNodeWrites writes(index);
    ForgetKeyLayout(index);
    return index->LeafCount() == 0 ? InsertFirstKey(index, entry) : InsertInTree(index, entry);
}

namespace {

bool InsertInTree(INDEXOBJECT *index, const uint8_t *entry)
{
    char value[kMaxEntryLength + 1];
    KeyValue(index, entry, value);
    KEYPROBE probe;
    if (!MakeKeyProbe(index, value, &probe))
        return false;
    int64_t key_length = index->KeyLength();
    int64_t entry_length = index->EntryLength();

    // The descent reads the held pages in place; only a node that changes
    // is touched, and the leaf is copied into the current node at the end.
    PathStep path[kMaxDepth];
    int depth = 0;
    index->current_key = 0;
    index->key_pending = 0;
    index->beyond_last = 0;
    int64_t offset = index->RootOffset();
    const uint8_t *page = PeekIndexPage(index, offset);
    if (page == nullptr)
        return false;
    while (NodeKind(page) != kLeafNode) {
        int64_t count = NodeEntryCount(index, page);
        if (count < 1 || depth >= kMaxDepth)
            return false;
        int last_order = 0;
        int64_t chosen = FirstAbove(index, page, count, &probe, &last_order);
        if (chosen >= count) {
            // Beyond every bound of this node: the last child takes the key,
            // and its bound is raised to cover it.
            chosen = count - 1;
            if (NodeKind(page) == kRootNode)
                index->beyond_last = 1;
            if (last_order < 0) {
                // Only the bound's key text changes.
                const int32_t at = EntryStart(chosen, entry_length);
                uint8_t *changed = ChangeIndexPage(index, offset, at, at + static_cast<int32_t>(key_length));
                if (changed == nullptr)
                    return false;
                std::memcpy(NodeEntry(changed, entry_length, chosen), entry, static_cast<size_t>(key_length));
                page = changed;
            }
        }
        path[depth++] = PathStep{offset, chosen};
        const uint8_t *entry = NodeEntry(page, entry_length, chosen);
        offset = entry != nullptr ? EntryPointer(entry, key_length) : 0;
        if (offset < kIndexPageSize || offset % kIndexPageSize != 0)
            return false;
        page = PeekIndexPage(index, offset);
        if (page == nullptr)
            return false;
        ReadAheadNode(index, page);
    }
    int64_t count = NodeEntryCount(index, page);
    int last_order = 0;
    int64_t slot = FirstAbove(index, page, count, &probe, &last_order);
    bool rising = slot == count && NodeNext(page) == kNoLink;
    if (count < index->NodeCapacity()) {
        // Room in the leaf: the entry goes into the held page itself. The
        // count and the entries from the slot on change, nothing else.
        uint8_t *changed =
            ChangeNodeEntries(index, offset, EntryStart(slot, entry_length), EntryStart(count + 1, entry_length));
        if (changed == nullptr)
            return false;
        PutEntryAt(changed, count, slot, entry, static_cast<size_t>(entry_length));
        // The leaf is the current node afterwards, read where it is held
        // (every later change of the held pages copies it out first).
        index->node_view = changed;
        index->current_node_offset = offset;
        index->current_slot = slot;
        SetIdxKeyCount(index->header, index->KeyCount() + 1);
        return WriteIndexHeader(index);
    }
    NODEPAGE leaf;
    std::memcpy(leaf.page, page, kIndexPageSize);
    leaf.owner = index->owner;
    if (!rising && depth > 0) {
        bool shifted = false;
        if (!ShiftIntoSibling(index, path[depth - 1], &leaf, slot, entry, &shifted))
            return false;
        if (shifted) {
            SetIdxKeyCount(index->header, index->KeyCount() + 1);
            return WriteIndexHeader(index);
        }
    }
    std::vector<uint8_t> moved(static_cast<size_t>(kNodeEntryRoom));
    int64_t moved_count = 0;
    bool split = PlaceEntry(index, &leaf, slot, entry, moved.data(), &moved_count);
    SetIdxKeyCount(index->header, index->KeyCount() + 1);
    if (!split) {
        Copy(&index->current_node, &leaf);
        index->current_slot = slot;
        return WriteNodeAt(index, &leaf) && WriteIndexHeader(index);
    }
    NODEPAGE right;
    if (!NewNode(index, kLeafNode, nullptr, &right))
        return false;
    FillMoved(index, &right, moved.data(), moved_count);
    SetNodeParent(right.page, NodeParent(leaf.page));
    if (!LinkAfter(index, &leaf, &right) || !WriteNodeAt(index, &leaf) || !WriteNodeAt(index, &right))
        return false;
    return CarryUp(index, path, depth, &leaf, &right);
}

}  // namespace

bool RemoveRecordKeyByWalk(INDEXOBJECT *index, const char *value, int64_t n, bool *found)
{
    CurrentNodeWrites writes(index);
    if (found != nullptr)
        *found = false;
    if (index == nullptr || index->file == nullptr || value == nullptr)
        return false;
    ForgetKeyLayout(index);
    if (index->KeyCount() < 1)
        return true;
    KEYPROBE probe;
    if (!MakeKeyProbe(index, value, &probe))
        return false;
    return RemoveFound(index, [&](const char *key) { return CompareKeyToValue(index, key, value) >= 0; },
                          [&](int64_t i) {
                              int c = CompareAt(index, &index->current_node, i, &probe);
                              return c < 0 ? kPass : (c > 0 ? kEnd : (EntryPointerAt(index, i) == n ? kTake : kPass));
                          },
                          found);
}

namespace {

// What the removal of the entry at slot of a page of count entries changes
// of it, as PutIndexPage would find the bytes that differ: from the first
// differing byte of the count to one past the last differing byte of the
// entries that move up and of the last one, which is cleared. False when no
// byte of the entries differs (a page no real tree holds).
bool RemovalSpan(const uint8_t *page, int64_t count, int64_t slot, int64_t length, int32_t *from, int32_t *to)
{
    uint8_t header[kNodeHeaderSize];
    std::memcpy(header, page, sizeof header);
    SetNodeCount(header, count - 1);
    int32_t first = kNhCount;
    while (first < kNhCount + 8 && header[first] == page[first])
        ++first;
    if (first == kNhCount + 8)
        return false;
    const uint8_t *entries = page + kNodeHeaderSize;
    const int64_t last_start = (count - 1) * length;
    for (int64_t p = count * length - 1; p >= slot * length; --p) {
        const uint8_t now = p >= last_start ? 0 : entries[p + length];
        if (now != entries[p]) {
            *from = first;
            *to = kNodeHeaderSize + static_cast<int32_t>(p + 1);
            return true;
        }
    }
    return false;
}

}  // namespace

bool RemoveRecordKey(INDEXOBJECT *index, const char *value, int64_t n, bool *found)
{
    if (found != nullptr)
        *found = false;
    if (index == nullptr || index->file == nullptr || value == nullptr || index->KeyCount() < 1 ||
        index->EntryLength() < 1 || index->EntryLength() > kMaxEntryLength || index->NodeCapacity() < 1)
        return RemoveRecordKeyByWalk(index, value, n, found);
    KEYPROBE probe;
    if (!MakeKeyProbe(index, value, &probe))
        return RemoveRecordKeyByWalk(index, value, n, found);
    // The descent compares each entry with the probe where the held page
    // has it and copies no page: the leaf is changed in place. Whatever
    // this leaf alone cannot settle (the entries of the key running on into
    // the next leaf, a leaf left empty) takes the walk along the leaves.
    const int64_t entry_length = index->EntryLength();
    const int64_t key_length = index->KeyLength();
    // CompareAtPage with the entry length read once.
    auto order_at = [&](const uint8_t *at, int64_t i) {
        const uint8_t *entry = NodeEntry(at, entry_length, i);
        return entry != nullptr ? CompareEntryToProbe(index, entry, &probe) : 1;
    };
    int64_t offset = index->RootOffset();
    int depth = 0;
    const uint8_t *page = nullptr;
    // A seek of the same key that has just descended this very tree (the
    // statement's search for the record) found the leaf and its first slot
    // not below the key: the descent below would find them again.
    int64_t start = -1;
    int64_t noted_leaf = 0;
    int64_t noted_slot = 0;
    if (ProbeDescentHolds(index, &probe, &noted_leaf, &noted_slot) && noted_leaf != offset) {
        page = PeekIndexPage(index, noted_leaf);
        if (page != nullptr && NodeKind(page) == kLeafNode && noted_slot >= 0 &&
            noted_slot <= NodeEntryCount(index, page)) {
            offset = noted_leaf;
            depth = 1;
            start = noted_slot;
        } else {
            page = nullptr;
        }
    }
    if (page == nullptr)
        page = PeekIndexPage(index, offset);
    if (page == nullptr)
        return RemoveRecordKeyByWalk(index, value, n, found);
    while (NodeKind(page) != kLeafNode) {
        int64_t count = NodeEntryCount(index, page);
        if (count < 1 || depth >= kMaxDepth)
            return RemoveRecordKeyByWalk(index, value, n, found);
        int64_t chosen = FirstPickedInPage(page, entry_length, count,
                                           [&](int64_t i) { return order_at(page, i) >= 0; });
        if (chosen >= count)
            chosen = count - 1;
        ++depth;
        const uint8_t *entry = NodeEntry(page, entry_length, chosen);
        offset = entry != nullptr ? EntryPointer(entry, key_length) : 0;
        if (offset < kIndexPageSize || offset % kIndexPageSize != 0)
            return RemoveRecordKeyByWalk(index, value, n, found);
        page = PeekIndexPage(index, offset);
        if (page == nullptr)
            return RemoveRecordKeyByWalk(index, value, n, found);
        ReadAheadNode(index, page);
    }
    const int64_t count = NodeEntryCount(index, page);
    int64_t slot = start >= 0 ? start
                              : FirstPickedInPage(page, entry_length, count, [&](int64_t i) {
                                    return order_at(page, i) >= 0;
                                });
    bool ended = false;
    for (; slot < count; ++slot) {
        int c = order_at(page, slot);
        if (c > 0) {
            ended = true;
            break;
        }
        if (c == 0 && EntryPointer(NodeEntry(page, entry_length, slot), key_length) == n)
            break;
    }
    int32_t from = 0;
    int32_t to = 0;
    if (!ended && (slot >= count || (count == 1 && depth > 0) ||
                   !RemovalSpan(page, count, slot, entry_length, &from, &to)))
        return RemoveRecordKeyByWalk(index, value, n, found);
    // The node stood on before is of no further use: the leaf is the
    // current node afterwards, read where it is held, as the walk leaves it.
    ForgetCurrentNode(index);
    CurrentNodeWrites writes(index);
    ForgetKeyLayout(index);
    index->current_key = 0;
    index->key_pending = 0;
    index->current_node_offset = offset;
    if (ended) {
        index->node_view = page;
        index->current_slot = 0;
        return true;
    }
    uint8_t *changed = ChangeNodeEntries(index, offset, EntryStart(slot, entry_length), to);
    if (changed == nullptr)
        return false;
    TakeEntryAt(changed, count, slot, static_cast<size_t>(entry_length));
    if (found != nullptr)
        *found = true;
    SetIdxKeyCount(index->header, index->KeyCount() - 1);
    if (!WriteIndexHeader(index))
        return false;
    index->node_view = changed;
    index->current_slot = slot;
    return true;
}

bool RemoveRecordAnywhere(INDEXOBJECT *index, int64_t n, bool *found)
{
    CurrentNodeWrites writes(index);
    if (found != nullptr)
        *found = false;
    if (index == nullptr || index->file == nullptr)
        return false;
    ForgetKeyLayout(index);
    if (index->KeyCount() < 1)
        return true;
    return RemoveFound(index, [](const char *) { return true; },
                       [&](int64_t i) { return EntryPointerAt(index, i) == n ? kTake : kPass; }, found);
}

bool RemoveKeyEntry(INDEXOBJECT *index)
{
    CurrentNodeWrites writes(index);
    if (index == nullptr || index->file == nullptr)
        return false;
    NODEPAGE *node = &index->current_node;
    int64_t slot = index->current_slot - 1;
    if (!IsLeaf(node) || slot < 0 || slot >= CountOf(index, node))
        return false;
    ForgetKeyLayout(index);
    RemoveAt(index, node, slot);
    SetIdxKeyCount(index->header, index->KeyCount() - 1);
    return WriteNodeAt(index, node) && WriteIndexHeader(index);
}

bool DeleteKeyAtPosition(TABLEOBJECT *table, INDEXOBJECT **address)
{
    if (table == nullptr || address == nullptr || *address == nullptr)
        return false;
    INDEXOBJECT *index = *address;
    int64_t position = GetIndexKeyPosition(table, index);
    if (NDX::GoTo(index, position) == 0 || !RemoveKeyEntry(index) || !FlushIndexPages(index)) {
        StoreMessageAlways(table->owner, kTitleStore, "DeleteKey: unable to remove key. Closing index file.");
        CloseIndex(table, address);
        return false;
    }
    RepositionAfterDelete(table, index, position);
    return true;
}
