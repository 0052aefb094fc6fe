// The open index (`INDEXOBJECT`): one index file attached to one open table,
// with its header image, its current node and the node pages it holds
// (page_cache.h; an open index no longer reads the whole file into memory). Also the node page
// record, the cache entry, the positional view `NDX`, and the operations that
// open, find, attach and close indexes.
//
// Every record here lives in the heap of the statement object that opened the
// table and is trivially destructible. Page contents are reached through the
// accessors of index_file.h; the node page record exposes its header and its
// entries as offsets computed on use, so a copied record stays valid.
#pragma once
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "core/platform/paths.h"
#include "index/index_file.h"

struct VELQUOR_OBJECT;
struct UserSlot;
struct TABLEOBJECT;
struct KEYINFO;
struct POSTFIXLINK;
struct PAGECACHE;

constexpr int32_t kIndexNameSize = 256;
constexpr int32_t kIndexKeyTextSize = 16384;

// One node page in memory: the current node of an index, or a page being
// assembled by the build or the insert operation.
struct NODEPAGE {
    uint8_t page[kIndexPageSize];
    VELQUOR_OBJECT *owner;

    uint8_t *Header() { return page; }
    const uint8_t *Header() const { return page; }
    uint8_t *Entries() { return page + kNodeHeaderSize; }
    const uint8_t *Entries() const { return page + kNodeHeaderSize; }
};

// A copy of one node, chained along one descent (the previous entry holds the
// parent's node). Node loads no longer make them: the held pages of
// page_cache.h serve every descent; the chain stays for its callers.
struct NODECACHEENTRY {
    NODEPAGE node;
    NODECACHEENTRY *next;
    NODECACHEENTRY *prev;
    int32_t position;  // within the node; 0 when made
    VELQUOR_OBJECT *owner;
};

struct INDEXOBJECT {
    char file_name[kIndexNameSize];
    char directory[kIndexNameSize];
    char last_found_key[kIndexKeyTextSize];  // the key the key search matched last
    FILE *file;
    uint8_t header[kIndexPageSize];
    int64_t current_key;                     // 1-based key number; 0 at the root
    char key_text[kIndexKeyTextSize];        // EntryKeyTextAt's buffer
    int64_t current_slot;
    NODEPAGE current_node;
    uint32_t free_head;                      // free-list head; 0 or 0xFFFFFFFF: empty
    uint8_t free_page_header[kNodeHeaderSize];
    KEYINFO *keys;
    POSTFIXLINK *for_condition;
    NODECACHEENTRY *node_cache;              // oldest first
    NODECACHEENTRY *current_cache;
    uint8_t beyond_last;
    TABLEOBJECT *table;
    INDEXOBJECT *next;
    INDEXOBJECT *prev;
    uint8_t *file_image;                     // whole file, or NULL
    int64_t file_image_size;                 // bytes of the image that hold the file
    uint8_t whole_file_mode;
    int64_t current_node_offset;
    int64_t build_cursor;                    // node placed last by the bulk load
    uint8_t build_first_node;
    VELQUOR_OBJECT *owner;
    int32_t compare_kind;                    // kCompareText or kCompareNumeric
    // Positional access. key_layout tells whether key numbers still follow
    // from the bulk load's leaf arithmetic (kKeyLayout* in key_compare.h);
    // the layout_* fields are the header values it was judged on. walk_leaf
    // (0: none) is the leaf last reached by key number, walk_first_key the
    // key number of its first entry and walk_count its entries.
    uint8_t key_layout;
    int64_t layout_keys;
    int64_t layout_leaves;
    int64_t layout_root;
    int64_t layout_end;
    int64_t walk_leaf;
    int64_t walk_first_key;
    int64_t walk_count;
    // A search leaves the key number to be worked out when positional access
    // asks for it (key_pending: the number of slot pending_slot of the leaf
    // at pending_leaf, 0-based).
    uint8_t key_pending;
    // The current node as last copied from a held page: its offset (0: none,
    // or changed since) and the held pages' change count then. While the
    // count stands and no key work writes the node, copying the page again
    // would give the same bytes.
    int64_t node_image_of;
    uint64_t node_image_changes;
    uint64_t page_changes;   // raised by every change of the held pages
    int32_t node_writes;     // key work that may write the current node, running
    int64_t pending_leaf;
    int64_t pending_slot;
    // Node pages held between key operations (page_cache.h), the end of the
    // file with the pages appended since the header was written, and whether
    // the header's changing fields wait to be written.
    PAGECACHE *pages;
    int64_t file_end;
    uint8_t header_changed;
    // A page of this object could not be written (a full disk): the file's
    // pages may lie apart from any header, so every header it writes from
    // then on says the index was never finished, and the next opening
    // anywhere builds it again from its table.
    uint8_t page_write_failed;
    uint8_t key_work_held;                   // the key maintenance holds the file's lock
    uint8_t key_work_spans;                  // ... across many records (a batch, a statement)
    uint8_t written_for_other;               // ... and wrote its pages for another stream
    // What one question to the system told of the file (at the opening,
    // before its lock, or at a full header check): its identity, so that
    // locks of the file ask the system nothing more about it (file_known: 0
    // until learnt, and again whenever the stream is replaced), its
    // modification time, which the older-than-its-table test uses, and its
    // size, which the next full header check may take for the size under the
    // lock (size_seen) when the header names it.
    uint64_t file_device;
    uint64_t file_inode;
    uint8_t file_known;
    int64_t file_modified_ns;
    int64_t file_size_seen;
    uint8_t size_seen;
    // The change page's view (QRV_ChangeView) of `file` taken before the
    // header was last read (header_view_mark 0: none): while it holds, only
    // this object's own writes, which wrote its header image, moved the
    // file, so the header's changing bytes are still the file's.
    int32_t header_view_fd;
    uint64_t header_view_mark;
    uint64_t header_view_own;
    // Searches outside key maintenance (page_cache.h): the statement of this
    // thread in which the header image was last found to be the file's under
    // the lock, and this process's count of index writes then; and the state
    // of the search running now (its frame, whether it holds the lock, and
    // whether the tree was found changed under it).
    uint64_t checked_statement;
    uint64_t checked_writes;
    uint8_t search_frame;
    uint8_t search_locked;
    uint8_t search_moved;
    // Kept by its session between statements (kept_index_object.h): the
    // resolved names of the file and of its table it is found by, and the
    // process generation that kept it. facts_stale: the file_* facts above
    // date from an earlier statement (the file may have been written since).
    char kept_path[kPathBufferSize];
    char kept_table[kPathBufferSize];
    // The names those were resolved from and the directory they were
    // resolved in: while all three are the same, so are the resolved names,
    // and they are not composed again.
    char kept_name[kIndexNameSize];
    char kept_table_name[kPathBufferSize];
    char kept_dir[kThreadDirSize];
    uint64_t kept_fork;
    uint8_t facts_stale;
    // The last answer of the older-than-its-table test (table_answer_known:
    // 0 none), and the change page's view of the table's file taken before
    // the table was asked: while nothing but this process moved the table's
    // slot, and the index changed after the table did, the answer stands.
    uint8_t table_answer_known;
    int8_t table_answer;
    int32_t table_view_fd;
    uint64_t table_view_mark;
    uint64_t table_view_own;
    // Noted just before the table's close writes the table: this process
    // wrote the index after its last change of the table (KeepIndexesNotOlder).
    uint8_t not_older_before_write;
    // Where the last descent of a seek to the first key not below a probe
    // led (descent_leaf 0: none): the leaf, the first slot there not below
    // the probe, and the probe's fold; and the held pages' change count and
    // the header's changing bytes then. While both are the same, the tree
    // is the one that descent read, and a removal of the same key starts at
    // that leaf and slot instead of descending again (key_insert.h).
    int64_t descent_leaf;
    int64_t descent_slot;
    uint64_t descent_page_changes;
    uint8_t descent_header[96];
    int32_t descent_kind;
    int32_t descent_length;
    int64_t descent_key_length;
    uint8_t descent_folded[kMaxKeyLength + 1];
    // The current node's bytes while they are a held page's, read in place
    // (a search copies no page); NULL while current_node holds them. Every
    // change of the held pages' memory first copies them into current_node
    // (SettleCurrentNode), so the node reads as it was loaded either way.
    const uint8_t *node_view;

    // Header fields, read from and written to the header image.
    int64_t RootOffset() const { return IdxRoot(header); }
    int64_t EndOfFile() const { return IdxEndOfFile(header); }
    int64_t LeafCount() const { return IdxLeafCount(header); }
    int64_t KeysPerNode() const { return IdxKeysPerNode(header); }
    int64_t KeyCount() const { return IdxKeyCount(header); }
    int64_t KeyFieldCount() const { return IdxKeyFieldCount(header); }
    int64_t KeyLength() const { return IdxKeyLength(header); }
    int64_t EntryLength() const { return IdxEntryLength(header); }
    // Keys per node, never more than a page holds.
    int64_t NodeCapacity() const { return IdxNodeCapacity(header); }

    // Replaces the whole-file image by size + 2 zero bytes (17 below 16);
    // reports "Can't alloc file buf" and gives false when memory is short.
    bool AllocFileBuf(int64_t size);
    // Frees the image and turns whole-file mode off; held pages are written
    // and forgotten (the file is about to be worked directly); true.
    bool FreeFileBuf();
};

static_assert(std::is_trivially_destructible_v<NODEPAGE>, "lives in the engine heap");
static_assert(std::is_trivially_destructible_v<NODECACHEENTRY>, "lives in the engine heap");
static_assert(std::is_trivially_destructible_v<INDEXOBJECT>, "lives in the engine heap");

// Compare kinds, from the first key field's type letter.
constexpr int32_t kCompareText = 0;
constexpr int32_t kCompareNumeric = 1;
// 0, 1, or -1 for a letter no index accepts.
int32_t CompareKindForType(char type);

// Objects.
INDEXOBJECT *AllocIndexObject(VELQUOR_OBJECT *obj);
void FreeIndexObject(INDEXOBJECT *index);
// Back to the state of a new object (file and lists are not released).
void ResetIndexObject(INDEXOBJECT *index);
// The part of that state one statement's work leaves behind: position,
// last key, positional layout, pending key number, the header check and the
// marks of key work and searches (no lock is given back: none may be held).
void ResetIndexWork(INDEXOBJECT *index);
NODEPAGE *AllocNodePage(VELQUOR_OBJECT *obj);
// Returns a record made by AllocNodePage to its heap. (FreeNodePage is the
// free-list operation of key deletion.)
void FreeNodePageRecord(NODEPAGE *node);
NODEPAGE *InitNodePage(NODEPAGE *node);
void ClearNodePage(NODEPAGE *node);

// Nodes and entries, on the index's current node.
bool GoToIndexRoot(INDEXOBJECT *index);
// The current node's bytes, to be read (until the next node load).
inline const uint8_t *CurrentNodePage(const INDEXOBJECT *index)
{
    return index->node_view != nullptr ? index->node_view : index->current_node.page;
}
// Makes current_node hold the node's bytes itself: before the held pages'
// memory changes, and before anything writes the current node.
void SettleCurrentNode(INDEXOBJECT *index);
// The current node stops standing for any page without being copied: for
// an object whose node is of no further use (closed or kept between
// statements) or whose node is about to be overwritten.
void ForgetCurrentNode(INDEXOBJECT *index);
// Work that may write the current node's page other than by loading it
// (key changes, builds): while it runs, and after, the node is copied from
// its held page on every load.
class CurrentNodeWrites {
public:
    explicit CurrentNodeWrites(INDEXOBJECT *index) : index_(index)
    {
        if (index_ != nullptr) {
            SettleCurrentNode(index_);
            ++index_->node_writes;
            index_->node_image_of = 0;
        }
    }
    ~CurrentNodeWrites()
    {
        if (index_ != nullptr) {
            --index_->node_writes;
            index_->node_image_of = 0;
        }
    }
    CurrentNodeWrites(const CurrentNodeWrites &) = delete;
    CurrentNodeWrites &operator=(const CurrentNodeWrites &) = delete;

private:
    INDEXOBJECT *index_;
};
// Loads the node at the current node offset into the current node, from the
// held pages (page_cache.h).
bool LoadCurrentNode(INDEXOBJECT *index);
// The entries of a node page as its count states them, never more than the
// index's node capacity.
inline int64_t NodeEntryCount(const INDEXOBJECT *index, const uint8_t *page)
{
    int64_t count = NodeCount(page);
    int64_t capacity = index->NodeCapacity();
    if (count < 0)
        return 0;
    return count > capacity ? capacity : count;
}
int64_t EntryPointerAt(INDEXOBJECT *index, int64_t i);
char *EntryKeyTextAt(INDEXOBJECT *index, int64_t i);
uint32_t EntryFlagWordAt(INDEXOBJECT *index, int64_t i);
bool EntryTailAt(INDEXOBJECT *index, int64_t i, uint8_t *target);  // 16 bytes
// buffer holds at least key length + 1 bytes.
char *NodeEntryKeyText(INDEXOBJECT *index, NODEPAGE *node, char *buffer, int64_t i);
const char *FirstKeyFieldName(INDEXOBJECT *index);
NODECACHEENTRY *AppendNodeCacheEntry(INDEXOBJECT *index);
void FreeNodeCache(INDEXOBJECT *index);

// Open indexes of a table.
// The attached index, or NULL after a report; a failing open leaves nothing
// behind. OpenIndex hands back an index already open on the same file-name
// part; the select opens attach a further object and refuse empty tables.
INDEXOBJECT *OpenIndex(TABLEOBJECT *table, const char *name);
// OpenIndex for a caller that has just found no index open on the name
// (FindOpenIndex): the table is not searched again.
INDEXOBJECT *OpenUnopenedIndex(TABLEOBJECT *table, const char *name);
INDEXOBJECT *OpenIndexForSelect(TABLEOBJECT *table, const char *name);
INDEXOBJECT *OpenIndexForSelectStrict(TABLEOBJECT *table, const char *name);
// The table's file against its index, as CompareFileTimes(table, index)
// answers (1: the table is the newer, -2: no table file, -3: no index file),
// where the index's time is the later of its file's and the one its header
// says its keys were kept current through (IdxKeptCurrentThrough). header:
// the index's header bytes as read under its lock.
int CompareTableWithIndexFile(const char *table_name, const char *index_name, const uint8_t *header);
// Asks the system once about the index's file: identity, modification time
// and size (index_object.h's file_* fields). false when it cannot be asked.
bool LearnIndexFile(INDEXOBJECT *index);
// Locks (true) or unlocks the index's file exclusively, as
// QRV_LockFileExclusive does; a lock of a file whose identity is known asks
// the system nothing about it. 0 or -1.
int LockIndexFile(INDEXOBJECT *index, bool lock);
// The lock of key work, which changes the file: kept between statements
// while nobody else wants it (QRV_LockFileExclusiveLingering); given back
// with LockIndexFile(index, false).
int LockIndexFileForChange(INDEXOBJECT *index);
// Appends the index to the table's chain and makes it the statement object's
// current index (VELQUOR_OBJECT::dot_index); closing the current index hands
// that role to a neighbour in the chain.
INDEXOBJECT *AttachIndex(TABLEOBJECT *table, INDEXOBJECT *index);
INDEXOBJECT *FindOpenIndex(TABLEOBJECT *table, const char *name);
INDEXOBJECT *FindIndexByKeyName(TABLEOBJECT *table, const char *field_name);
INDEXOBJECT *IndexByOrdinal(TABLEOBJECT *table, int64_t n);
// Closes the file, frees the cache, image, FOR condition and key list, unlinks
// the index (table may be NULL for one never attached), frees it and clears
// *index. Always true.
// An index whose file is still the one it read, closed by a statement,
// is kept by the statement object for its next opening instead
// (kept_index_object.h).
bool CloseIndex(TABLEOBJECT *table, INDEXOBJECT **index);
// The closing of an index not attached to any table: its file and tree go
// to the process (KeepIndexTree) as at every close, and it is freed.
void DisposeIndexObject(INDEXOBJECT *index);
bool CloseIndexByName(TABLEOBJECT *table, const char *name);
bool CloseAllIndexes(TABLEOBJECT *table);
// The table's close writes the table's header (and field descriptors), which
// records no change of a record: an open index that was not older than the
// table before those writes is left not older after them, or the next
// opening anywhere would take it for out of date and build it again. Called
// with before true ahead of the writes (notes the indexes this process wrote
// after its last change of the table) and with false after them (touches
// those the writes passed).
void KeepIndexesNotOlder(TABLEOBJECT *table, bool before);
void SetIndexDirectory(INDEXOBJECT *index);
// RebuildIndex (table, address of an index) is declared in key_upkeep.h.

// Switches of one table and of every table of the instance's open-table list.
bool IndexUpkeepOn(TABLEOBJECT *table);
bool IndexUpkeepOff(TABLEOBJECT *table);
bool IndexRebuildOn(TABLEOBJECT *table);
bool IndexRebuildOff(TABLEOBJECT *table);
bool IndexUpkeepOnAll(UserSlot *inst);
bool IndexUpkeepOffAll(UserSlot *inst);
bool IndexRebuildOnAll(UserSlot *inst);
bool IndexRebuildOffAll(UserSlot *inst);

// Positional view of an index: key number n (from 1) to record number, by
// leaf arithmetic while the leaves lie as the bulk load wrote them and along
// the leaf chain otherwise. Defined with the rest of positional access
// (key_compare.h).
struct NDX {
    // The record number at key position n, or 0; sets the current key number
    // and the current slot (1-based within the leaf).
    static int64_t GoTo(INDEXOBJECT *index, int64_t n);
    // True when leaf z (from 0) of the bulk layout is the current node
    // afterwards.
    static bool LoadLeaf(INDEXOBJECT *index, int64_t z);
};
