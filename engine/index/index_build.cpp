#include "index/index_build.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <new>
#include <vector>

#include "core/byte_order.h"
#include "core/object_heap.h"
#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "index/index_for.h"
#include "index/index_object.h"
#include "index/page_cache.h"
#include "index/sort_file.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_read.h"
#include "store/table_object.h"
#include "store/table_restructure.h"

namespace {

// Writes a whole page at an offset; true when it all arrived there.
bool WritePageAt(FILE *file, int64_t offset, const uint8_t *page)
{
    if (QRV_SeekFile(file, offset, 0) != offset)
        return false;
    return QRV_WriteChunked(file, page, kIndexPageSize) == kIndexPageSize;
}

bool WriteHeader(INDEXOBJECT *index)
{
    return WritePageAt(index->file, 0, index->header);
}

int64_t FileEnd(FILE *file)
{
    return QRV_SeekFile(file, 0, 2);
}

void ReportAlways(INDEXOBJECT *index, const char *title, const char *text)
{
    StoreMessageAlways(index->owner, title, text);
}

// Sets the parent field of the node at offset, leaving the rest of it alone.
bool SetParentOnDisk(FILE *file, int64_t offset, int64_t parent)
{
    uint8_t field[8];
    StoreLE64(field, static_cast<uint64_t>(parent));
    if (QRV_SeekFile(file, offset + kNhParent, 0) != offset + kNhParent)
        return false;
    return QRV_WriteChunked(file, field, 8) == 8;
}

// Copies the record's field bytes into a key slot of width + 1: leading
// blanks skipped, NUL behind the value and in the slot's last byte.
void PutKeyField(char *slot, const char *field, int64_t width)
{
    std::memset(slot, 0, static_cast<size_t>(width) + 1);
    int64_t skip = 0;
    while (skip < width && field[skip] == ' ')
        ++skip;
    std::memcpy(slot, field + skip, static_cast<size_t>(width - skip));
}

// Builds the sort-file entry of record n from its image; false when a key
// field does not lie inside the record.
bool BuildEntry(char *entry, const char *image, int64_t record_length, KEYINFO *keys, int64_t key_length, int64_t n)
{
    int64_t offset = 0;
    for (KEYINFO *key = keys; key != nullptr; key = key->next) {
        if (key->record_offset < 1 || key->width < 0 || key->record_offset + key->width > record_length ||
            offset + key->width + 1 > key_length)
            return false;
        PutKeyField(entry + offset, image + key->record_offset, key->width);
        offset += key->width + 1;
    }
    std::memset(entry + offset, 0, static_cast<size_t>(key_length - offset));
    SetEntryTail(reinterpret_cast<uint8_t *>(entry), key_length, n);
    return true;
}

// Reads record n by the filter: into the record list (with a FOR marker) or
// as the raw image. The image, or NULL for a record the read refuses.
const char *ReadForBuild(TABLEOBJECT *table, int64_t n, int filter, bool into_list)
{
    if (into_list) {
        recordinfo *list = filter == 0   ? GetAbsRecord(table, n)
                           : filter == 1 ? ReadRecordFullBuffer(table, n)
                                         : GetDelRecord(table, n);
        return list != nullptr ? table->record_buffer : nullptr;
    }
    return filter == 0 ? ReadForIndexBoth(table, n) : filter == 1 ? ReadForIndex(table, n) : ReadForIndexDeleted(table, n);
}

// The table's index-build callback, with the record list filled for it.
bool RunBuildCallback(TABLEOBJECT *table, const char *image, bool list_filled)
{
    if (table->index_build_callback == nullptr)
        return true;
    if (list_filled || table->record_buffer == nullptr)
        return table->index_build_callback() != 0;
    int64_t length = table->RecordLength();
    char *saved = static_cast<char *>(QRV_ObjectMalloc(table->owner, 0, static_cast<size_t>(length) + 1));
    if (saved == nullptr)
        return false;
    std::memcpy(saved, table->record_buffer, static_cast<size_t>(length) + 1);
    if (image != table->record_buffer)
        std::memcpy(table->record_buffer, image, static_cast<size_t>(length));
    MakeRecordinfo(table);
    bool go_on = table->index_build_callback() != 0;
    std::memcpy(table->record_buffer, saved, static_cast<size_t>(length) + 1);
    QRV_ObjectFree(table->owner, saved);
    return go_on;
}

// Lays the sorted entries into the index file: leaves filled to
// BulkLeafFill one after another from page 2, linked both ways (a single leaf becomes the root at
// page 1), then the directory levels bottom-up, each appended to the file,
// until one level fits the root at page 1. Pages are assembled in window 2
// and written in runs; a node learns its parent once the level above is
// laid, by an 8-byte write into its header.
class BulkLoad {
public:
    BulkLoad(INDEXOBJECT *index, SortWork *work)
        : index_(index), file_(index->file), window_(reinterpret_cast<uint8_t *>(work->w2.memory)),
          k_(index->KeysPerNode()), fill_(BulkLeafFill(k_)), length_(index->EntryLength()),
          key_length_(index->KeyLength())
    {
    }

    bool Run(EntrySorter &sorter)
    {
        if (k_ < 1 || k_ > KeysPerNodeFor(length_) || length_ != key_length_ + kEntryTailSize)
            return Fail("WriteNodes: Update index node fails 1");
        bool unique = IdxUnique(index_->header) != 0;
        int64_t folded_length = sorter.folded_length();
        std::vector<uint8_t> previous(static_cast<size_t>(folded_length) + 1);
        bool have_previous = false;
        window_offset_ = kFirstLeafOffset;
        const uint8_t *folded = nullptr;
        while (const char *entry = sorter.Next(&folded)) {
            if (unique) {
                // Equal keys come out in record order: the first one stays.
                if (have_previous && std::memcmp(folded, previous.data(), static_cast<size_t>(folded_length)) == 0)
                    continue;
                std::memcpy(previous.data(), folded, static_cast<size_t>(folded_length));
                have_previous = true;
            }
            if (!Place(entry))
                return false;
        }
        if (sorter.failed())
            return false;
        uint8_t *h = index_->header;
        SetIdxKeyCount(h, written_);
        if (leaves_ <= 1)
            return WriteSingleLeaf();
        if (!CloseLeaf(true) || !Flush())
            return false;
        SetIdxLeafCount(h, leaves_);
        SetIdxFirstLeaf(h, kFirstLeafOffset);
        end_ = kFirstLeafOffset + leaves_ * kIndexPageSize;
        while (static_cast<int64_t>(separators_.size()) / length_ > k_)
            if (!LayDirectoryLevel())
                return false;
        return WriteRoot();
    }

private:
    bool Fail(const char *text)
    {
        StoreMessageAlways(index_->owner, kTitleStore, text);
        return false;
    }

    bool Place(const char *entry)
    {
        if (slot_ == fill_) {
            // Another entry follows the filled leaf: it links on.
            if (!CloseLeaf(false))
                return false;
            slot_ = 0;
        }
        if (slot_ == 0) {
            if ((leaf_ = NewPage()) == nullptr)
                return false;
            ++leaves_;
        }
        std::memcpy(NodeEntry(leaf_, length_, slot_), entry, static_cast<size_t>(length_));
        ++slot_;
        ++written_;
        return true;
    }

    // A zeroed page of the window, after writing out a full window.
    uint8_t *NewPage()
    {
        if (window_pages_ == kPagesPerWindow && !Flush())
            return nullptr;
        uint8_t *page = window_ + window_pages_ * kIndexPageSize;
        std::memset(page, 0, kIndexPageSize);
        ++window_pages_;
        return page;
    }

    bool Flush()
    {
        if (window_pages_ == 0)
            return true;
        int32_t bytes = static_cast<int32_t>(window_pages_ * kIndexPageSize);
        if (QRV_SeekFile(file_, window_offset_, 0) != window_offset_ ||
            QRV_WriteChunked(file_, window_, bytes) != bytes)
            return Fail("WriteNodes: write error 1");
        window_offset_ += bytes;
        window_pages_ = 0;
        return true;
    }

    static void SetHeader(uint8_t *page, uint8_t kind, int64_t count, int64_t own, int64_t previous, int64_t next)
    {
        SetNodeMark(page);
        SetNodeKind(page, kind);
        SetNodeCount(page, count);
        SetNodePrevious(page, previous);
        SetNodeNext(page, next);
        SetNodeParent(page, 0);
        SetNodeOwn(page, own);
    }

    // The directory entry of a node: its last key and its offset.
    bool AddSeparator(const uint8_t *node, int64_t count, int64_t own)
    {
        size_t at = separators_.size();
        try {
            separators_.resize(at + static_cast<size_t>(length_));
        } catch (const std::bad_alloc &) {
            return Fail("WriteNodes: out of memory");
        }
        std::memcpy(separators_.data() + at, NodeEntry(node, length_, count - 1), static_cast<size_t>(key_length_));
        SetEntryTail(separators_.data() + at, key_length_, own);
        return true;
    }

    bool CloseLeaf(bool last)
    {
        int64_t z = leaves_ - 1;
        int64_t own = kFirstLeafOffset + z * kIndexPageSize;
        SetHeader(leaf_, kLeafNode, slot_, own, z == 0 ? kNoLink : own - kIndexPageSize,
                  last ? kNoLink : own + kIndexPageSize);
        return AddSeparator(leaf_, slot_, own);
    }

    bool WriteSingleLeaf()
    {
        CurrentNodeWrites writes(index_);
        uint8_t *page = index_->current_node.page;
        std::memset(page, 0, kIndexPageSize);
        if (written_ > 0)
            std::memcpy(page, leaf_, kIndexPageSize);
        SetHeader(page, kLeafNode, written_, kRootOffset, kNoLink, kNoLink);
        uint8_t *h = index_->header;
        SetIdxLeafCount(h, 1);
        SetIdxFirstLeaf(h, kRootOffset);
        SetIdxRoot(h, kRootOffset);
        SetIdxEndOfFile(h, kFirstLeafOffset);
        if (!WritePageAt(file_, kRootOffset, page) || !WriteHeader(index_))
            return Fail("WriteNodes: write index node fails");
        return true;
    }

    // Sets the parent of every child named in entries first..first+count-1
    // of the separators.
    bool AdoptChildren(const std::vector<uint8_t> &children, int64_t first, int64_t count, int64_t parent)
    {
        for (int64_t c = first; c < first + count; ++c) {
            int64_t child = EntryPointer(children.data() + c * length_, key_length_);
            if (!SetParentOnDisk(file_, child, parent))
                return Fail("Write Directory fails 2");
        }
        return true;
    }

    // One directory level over the nodes in separators_, appended to the
    // file; separators_ then names the new level's nodes.
    bool LayDirectoryLevel()
    {
        std::vector<uint8_t> children;
        children.swap(separators_);
        int64_t n = static_cast<int64_t>(children.size()) / length_;
        int64_t nodes = (n + k_ - 1) / k_;
        int64_t start = end_;
        window_offset_ = start;
        for (int64_t j = 0; j < nodes; ++j) {
            uint8_t *page = NewPage();
            if (page == nullptr)
                return false;
            int64_t count = std::min(k_, n - j * k_);
            int64_t own = start + j * kIndexPageSize;
            std::memcpy(NodeEntry(page, length_, 0), children.data() + j * k_ * length_,
                        static_cast<size_t>(count * length_));
            SetHeader(page, kDirectoryNode, count, own, j == 0 ? kNoLink : own - kIndexPageSize,
                      j + 1 == nodes ? kNoLink : own + kIndexPageSize);
            if (!AddSeparator(page, count, own))
                return false;
        }
        if (!Flush())
            return false;
        for (int64_t j = 0; j < nodes; ++j)
            if (!AdoptChildren(children, j * k_, std::min(k_, n - j * k_), start + j * kIndexPageSize))
                return false;
        end_ = start + nodes * kIndexPageSize;
        return true;
    }

    bool WriteRoot()
    {
        CurrentNodeWrites writes(index_);
        int64_t n = static_cast<int64_t>(separators_.size()) / length_;
        uint8_t *page = index_->current_node.page;
        std::memset(page, 0, kIndexPageSize);
        std::memcpy(NodeEntry(page, length_, 0), separators_.data(), static_cast<size_t>(n * length_));
        SetHeader(page, kRootNode, n, kRootOffset, kNoLink, kNoLink);
        if (!WritePageAt(file_, kRootOffset, page))
            return Fail("Write Directory fails 6");
        if (!AdoptChildren(separators_, 0, n, kRootOffset))
            return false;
        uint8_t *h = index_->header;
        SetIdxRoot(h, kRootOffset);
        SetIdxEndOfFile(h, end_);
        if (!WriteHeader(index_))
            return Fail("WriteDirectoryAll:Writing header fails: less than buffer");
        return true;
    }

    INDEXOBJECT *index_;
    FILE *file_;
    uint8_t *window_;
    int64_t k_;
    int64_t fill_;  // entries per leaf but the last
    int64_t length_;
    int64_t key_length_;
    int64_t window_pages_ = 0;
    int64_t window_offset_ = 0;   // file offset of the window's first page
    uint8_t *leaf_ = nullptr;     // the leaf being filled
    int64_t slot_ = 0;            // its entries
    int64_t leaves_ = 0;
    int64_t written_ = 0;
    int64_t end_ = 0;             // end of the pages laid so far
    std::vector<uint8_t> separators_;
};

// Gathering, sort and bulk load. The number gathered, or -1 after a failure.
int64_t GatherSortLoad(TABLEOBJECT *table, INDEXOBJECT *index, int64_t first, int64_t last, KEYINFO *keys,
                       POSTFIXLINK *for_link, int filter, int64_t entry_length, const char *for_marker)
{
    VELQUOR_OBJECT *obj = table->owner;
    char path[kIndexNameSize];
    FILE *sort_file = nullptr;
    path[0] = '\0';
    sort_file = OpenUserSortFile(obj, path, sizeof path);
    if (sort_file == nullptr) {
        StoreMessageAlways(obj, path, "Can't open temporary file.");
        return -1;
    }
    int64_t key_length = entry_length - kEntryTailSize;
    if (entry_length < kEntryTailSize + 1 || entry_length > kMaxEntryLength) {
        QRV_CloseFile(sort_file);
        return -1;
    }
    EntrySorter sorter;
    bool failed = !sorter.Start(obj, keys, entry_length, sort_file, last - first + 1);
    char entry[kMaxEntryLength];
    int64_t gathered = 0;
    bool into_list = for_marker != nullptr;
    int64_t record_length = table->RecordLength();
    for (int64_t n = first; n <= last && !failed; n++) {
        if (filter < 0 || filter > 2) {
            StoreMessageAlways(obj, kTitleStore, "CreateIndexEvalStack2: Unrecognized flag");
            failed = true;
            break;
        }
        const char *image = ReadForBuild(table, n, filter, into_list);
        if (image == nullptr) {
            // A record the filter refuses is left out; one that cannot be
            // read at all fails the build, which would otherwise lose its key.
            if (n < 1 || n > table->RecordCount() || ReadRec(table, n, 0) != nullptr)
                continue;
            StoreMessageAlways(obj, kTitleStore, "CreateIndexEvalStack2: Can't read the table");
            failed = true;
            break;
        }
        if (!RunBuildCallback(table, image, into_list)) {
            failed = true;
            break;
        }
        if (into_list) {
            int met = EvaluateIndexFor(table, for_link);
            if (met < 0) {
                StoreMessageAlways(obj, kTitleStore, "CreateIndexEvalStack2: Can't create index");
                failed = true;
                break;
            }
            if (met == 0)
                continue;
        }
        if (!BuildEntry(entry, image, record_length, keys, key_length, n) || !sorter.Add(entry)) {
            failed = true;
            break;
        }
        ++gathered;
    }
    if (!failed && !sorter.Finish())
        failed = true;
    if (!failed) {
        SortWork work;
        InitSortWork(obj, &work);
        BulkLoad load(index, &work);
        if (!load.Run(sorter))
            failed = true;
    }
    QRV_CloseFile(sort_file);
    return failed ? -1 : gathered;
}

} // namespace

// ---------------------------------------------------------------------------
// Entry points

int64_t CreateIndexEvalStack2(TABLEOBJECT *table, INDEXOBJECT *index, int64_t first, int64_t last, KEYINFO *keys,
                              POSTFIXLINK *for_link, int filter, int64_t entry_length, int64_t *entries_per_page,
                              const char *for_marker)
{
    if (table == nullptr || index == nullptr || entries_per_page == nullptr)
        return 0;
    int64_t n = GatherSortLoad(table, index, first, last, keys, for_link, filter, entry_length, for_marker);
    return n < 0 ? 0 : n;
}

int64_t CreateIndex(TABLEOBJECT *table, KEYINFO **keys, int64_t first, int64_t last, const char *name,
                    POSTFIXLINK **for_link, int filter, int unique, const char *for_text, int index_creation)
{
    (void)index_creation;
    if (keys == nullptr)
        return -1;
    if (table == nullptr || name == nullptr) {
        FreeKeyList(keys);
        return -1;
    }
    VELQUOR_OBJECT *obj = table->owner;
    int64_t records = table->RecordCount();
    if (records == 0)
        first = last = 0;
    int64_t entry_count = last - first + 1;

    int32_t field_count = 0;
    int64_t entry_length = 0;
    int64_t entries_per_page = 0;
    int64_t pages = 0;
    if (!PrepareForListAndIndex(table, *keys, &field_count, first, last, &entry_length, &entries_per_page, &pages,
                                1)) {
        FreeKeyList(keys);
        return -1;
    }
    if (INDEXOBJECT *open = FindOpenIndex(table, name); open != nullptr)
        CloseIndex(table, &open);

    INDEXOBJECT *index = AllocIndexObject(obj);
    if (index == nullptr) {
        StoreMessageAlways(obj, kTitleStore, "Index header allocation error");
        FreeKeyList(keys);
        return -1;
    }
    // What the process kept of the file before is of a tree about to go.
    ForgetKeptIndexFile(name);
    index->file = QRV_OpenDataFile(name, QRV_O_CREAT | QRV_O_TRUNC | QRV_O_RDWR | QRV_O_BINARY, QRV_S_IWRITE);
    index->file_known = 0;
    if (index->file == nullptr) {
        StoreMessageAlways(obj, name, "Can't create index file.");
        FreeIndexObject(index);
        CwdRemoveFile(name);
        FreeKeyList(keys);
        return -1;
    }
    CopyText(index->file_name, sizeof index->file_name, name);
    index->table = table;
    index->keys = *keys;
    *keys = nullptr;

    uint8_t *h = index->header;
    // A file built anew counts its changes from a number of its own: a
    // process that kept pages of an earlier file of the same identity never
    // takes them for this one's (page_cache.h).
    StoreLE64(h + kIhChangeCount, FreshIndexChangeCount());
    bool written = WriteHeader(index) && WritePageAt(index->file, kRootOffset, index->header);
    SetIdxKeysPerNode(h, KeysPerNodeFor(entry_length));
    SetIdxRoot(h, kRootOffset);
    SetIdxKeyLength(h, static_cast<int16_t>(entry_length - kEntryTailSize));
    SetIdxKeyFieldCount(h, field_count);
    SetIdxFilter(h, static_cast<uint8_t>(filter));
    SetIdxUnique(h, unique ? 1 : 0);
    if (records == entry_count) {
        SetIdxRangeFirst(h, 0);
        SetIdxRangeLast(h, 0);
    } else {
        SetIdxRangeFirst(h, first);
        SetIdxRangeLast(h, last);
    }
    int slot = 0;
    for (KEYINFO *key = index->keys; key != nullptr && slot < kMaxKeyFields; key = key->next)
        SetIdxKeyFieldName(h, slot++, key->name);
    if (index->keys != nullptr)
        index->compare_kind = CompareKindForType(index->keys->type) == kCompareNumeric ? kCompareNumeric : kCompareText;
    if (for_text != nullptr && for_text[0] != '\0') {
        SetIdxForFlag(h, 1);
        SetIdxForText(h, for_text);
    }

    int64_t gathered = -1;
    if (!written)
        StoreMessageAlways(obj, name, "Can't create index file.");
    else
        gathered = GatherSortLoad(table, index, first, last, index->keys, for_link != nullptr ? *for_link : nullptr,
                                  filter, entry_length, for_text);
    CloseIndex(nullptr, &index);
    return gathered;
}

int64_t ReCreateIndexEvalStack(TABLEOBJECT *table, INDEXOBJECT **address)
{
    if (table == nullptr || address == nullptr || *address == nullptr)
        return 0;
    INDEXOBJECT *index = *address;
    VELQUOR_OBJECT *obj = table->owner;
    if (ReloadTableHeader(table) < 0) {
        StoreMessageAlways(obj, kTitleStore,
                           "ReCreateIndexEvalStack: Table structure has been changed.\nClose the table and reopen it.");
        // The tree is the one found out of date: it must not answer.
        CloseIndex(table, address);
        return 0;
    }
    index->FreeFileBuf();
    table->window_on = 0;

    uint8_t *h = index->header;
    int64_t first = IdxRangeFirst(h) != 0 ? IdxRangeFirst(h) : 1;
    int64_t last = IdxRangeLast(h) != 0 ? IdxRangeLast(h) : table->RecordCount();
    int filter = IdxFilter(h);
    SetIdxLeafCount(h, 0);
    // Until the build's last header write the file must not pass for a
    // finished index: an empty tree newer than its table would answer every
    // seek with nothing if the build stopped (a failure, the process
    // killed). The key count no finished index has says it is unfinished,
    // from the first header write of the emptied file on, and its next
    // opening builds it again. A table without records is done at once.
    const int64_t unfinished = table->RecordCount() == 0 ? 0 : kUnfinishedKeyCount;
    SetIdxKeyCount(h, unfinished);
    StoreLE64(h + kIhChangeCount, FreshIndexChangeCount());
    index->current_key = 0;
    index->current_slot = 0;
    index->current_node_offset = 0;

    char name[kIndexNameSize];
    CopyText(name, sizeof name, index->file_name);

    QRV_CloseFile(index->file);
    // A stream of its own: what was learnt of the old one's file no longer
    // holds, nor does the header read from it (the new stream may get the
    // old one's number).
    index->file_known = 0;
    ForgetIndexHeaderRead(index);
    ForgetKeptIndexFile(name);
    index->file = QRV_OpenDataFile(name, QRV_O_RDWR | QRV_O_BINARY, QRV_S_IWRITE);
    if (index->file == nullptr) {
        index->file = QRV_OpenDataFile(name, QRV_O_CREAT | QRV_O_TRUNC | QRV_O_RDWR | QRV_O_BINARY, QRV_S_IWRITE);
        if (index->file != nullptr) {
            QRV_CloseFile(index->file);
            index->file = QRV_OpenDataFile(name, QRV_O_RDWR | QRV_O_BINARY, QRV_S_IWRITE);
        }
    }
    if (index->file == nullptr) {
        StoreMessageAlways(obj, name, "Can't create index file.");
        CloseIndex(table, address);
        return 0;
    }
    // The header marked unfinished goes over the old one before the old
    // tree is cut off: emptied first, a process killed before the header
    // arrived left a file with no header, which no opening can read (nor
    // rebuild, not knowing its keys), and the key it held refused every
    // value until a REINDEX.
    CrashAtStage("index-emptying");
    bool emptied = WriteHeader(index) && QRV_ChangeSize(QRV_FileDescriptor(index->file), kRootOffset) == 0;
    CrashAtStage("index-emptied");
    if (!emptied || !WritePageAt(index->file, kRootOffset, index->header) || !CreateEmpty(index, unfinished)) {
        CloseIndex(table, address);
        return 0;
    }
    // A table without records has an empty index, open and current: the
    // file stays, so that the key tests of the next appends keep reading it.
    if (unfinished == 0) {
        GoToIndexRoot(index);
        return 0;
    }

    int32_t field_count = 0;
    int64_t entry_length = 0;
    int64_t entries_per_page = 0;
    int64_t pages = 0;
    if (!PrepareForListAndIndex(table, index->keys, &field_count, first, last, &entry_length, &entries_per_page,
                                &pages, 1)) {
        CloseIndex(table, address);
        CwdRemoveFile(name);
        return 0;
    }
    // The entries are laid out by the key list as the table now has it: the
    // header must describe that layout, whatever an earlier build recorded.
    SetIdxKeyLength(h, static_cast<int16_t>(entry_length - kEntryTailSize));
    SetIdxKeysPerNode(h, KeysPerNodeFor(entry_length));

    int64_t gathered = GatherSortLoad(table, index, first, last, index->keys, index->for_condition, filter,
                                      entry_length, index->for_condition != nullptr ? "" : nullptr);
    // A build that failed (no sort file, no room, a record not read) leaves
    // the file marked unfinished and the index closed: the opening or
    // statement fails, and the next opening builds it again. Only a build
    // that found no record to index leaves an empty index.
    if (gathered < 0 || (gathered == 0 && !CreateEmpty(index))) {
        // What the build laid down goes: the file is left an empty tree
        // marked unfinished, whose header names its size, so that the next
        // opening reads it and builds it again.
        QRV_ChangeSize(QRV_FileDescriptor(index->file), kRootOffset + kIndexPageSize);
        CreateEmpty(index, kUnfinishedKeyCount);
        CloseIndex(table, address);
        return 0;
    }
    GoToIndexRoot(index);
    return gathered;
}

bool CreateEmpty(INDEXOBJECT *index, int64_t key_count)
{
    CurrentNodeWrites writes(index);
    if (index == nullptr || index->file == nullptr)
        return false;
    uint8_t *page = index->current_node.page;
    std::memset(page, 0, kIndexPageSize);
    SetNodePrevious(page, kNoLink);
    SetNodeNext(page, kNoLink);
    uint8_t *h = index->header;
    SetIdxLeafCount(h, 0);
    SetIdxKeyCount(h, key_count);
    SetIdxRoot(h, kRootOffset);
    bool ok = WriteHeader(index) && QRV_WriteChunked(index->file, page, kIndexPageSize) == kIndexPageSize;
    int64_t end = FileEnd(index->file);
    SetIdxEndOfFile(h, end);
    if (!ok || end < 0 || !WriteHeader(index)) {
        ReportAlways(index, kTitleStore, "CreateEmpty:Writing header fails.");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Clean-up

void AbandonIndexBuild(TABLEOBJECT *table, INDEXOBJECT **index, FILE *first, FILE *second, const char *name1,
                       const char *name2, const char *name3)
{
    CloseIndex(table, index);
    if (first != nullptr)
        QRV_CloseFile(first);
    if (second != nullptr)
        QRV_CloseFile(second);
    for (const char *name : {name1, name2, name3})
        if (name != nullptr)
            CwdRemoveFile(name);
}

void AbandonIndexBuild(TABLEOBJECT *table, INDEXOBJECT **index, FILE *first, FILE *second, const char *name1,
                       const char *name2)
{
    AbandonIndexBuild(table, index, first, second, name1, name2, nullptr);
}

void FillFourWordRecord(uint8_t *record, int32_t a, int32_t b, int32_t c)
{
    StoreLE32(record, static_cast<uint32_t>(a));
    StoreLE32(record + 4, static_cast<uint32_t>(b));
    StoreLE32(record + 8, static_cast<uint32_t>(c));
    StoreLE32(record + 12, 0xFFFFFFFFu);
}
