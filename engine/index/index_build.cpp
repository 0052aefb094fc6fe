#include "index/index_build.h"

#include <cinttypes>
#include <cstring>

#include "core/object_heap.h"
#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "index/index_for.h"
#include "index/index_object.h"
#include "index/key_compare.h"
#include "index/sort_file.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_read.h"
#include "store/table_object.h"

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

bool SetNextOnDisk(FILE *file, int64_t offset, int64_t next)
{
    uint8_t field[8];
    StoreLE64(field, static_cast<uint64_t>(next));
    if (QRV_SeekFile(file, offset + kNhNext, 0) != offset + kNhNext)
        return false;
    return QRV_WriteChunked(file, field, 8) == 8;
}

uint8_t *WindowPage(SortWork *work, int64_t page)
{
    return reinterpret_cast<uint8_t *>(work->w2.memory) + page * kIndexPageSize;
}

// Node header of a leaf assembled in window 2. Leaves lie at 32768, 49152 ...
// in key order, each linked to its neighbours.
bool FinishLeafPage(uint8_t *page, INDEXOBJECT *index, int64_t count, bool last)
{
    if (page == nullptr)
        return false;
    uint8_t *h = index->header;
    SetIdxLeafCount(h, IdxLeafCount(h) + 1);
    SetNodeMark(page);
    SetNodeKind(page, kLeafNode);
    SetNodeCount(page, count);
    SetNodePrevious(page, kNoLink);
    SetNodeNext(page, kNoLink);
    SetNodeParent(page, 0);
    if (index->build_first_node) {
        SetNodeOwn(page, kFirstLeafOffset);
        if (!last)
            SetNodeNext(page, kFirstLeafOffset + kIndexPageSize);
        index->build_cursor = kFirstLeafOffset;
        index->build_first_node = 0;
    } else {
        SetNodePrevious(page, index->build_cursor);
        SetNodeOwn(page, kFirstLeafOffset + kIndexPageSize * (IdxLeafCount(h) - 1));
        if (!last)
            SetNodeNext(page, index->build_cursor + 2 * kIndexPageSize);
        index->build_cursor += kIndexPageSize;
    }
    return true;
}

// Node header of a directory node assembled in window 2; the first node of
// a level lies where the level started (the end of the file).
bool FinishDirectoryPage(uint8_t *page, INDEXOBJECT *index, int64_t count, bool last)
{
    if (page == nullptr)
        return false;
    SetNodeMark(page);
    SetNodeKind(page, kDirectoryNode);
    SetNodeCount(page, count);
    SetNodePrevious(page, kNoLink);
    SetNodeNext(page, kNoLink);
    SetNodeParent(page, 0);
    if (index->build_first_node) {
        SetNodeOwn(page, index->build_cursor);
        if (!last)
            SetNodeNext(page, index->build_cursor + kIndexPageSize);
        index->build_first_node = 0;
    } else {
        SetNodePrevious(page, index->build_cursor);
        SetNodeOwn(page, index->build_cursor + kIndexPageSize);
        if (!last)
            SetNodeNext(page, index->build_cursor + 2 * kIndexPageSize);
        index->build_cursor += kIndexPageSize;
    }
    return true;
}

bool AppendPages(FILE *file, SortWork *work, int64_t pages)
{
    if (pages <= 0)
        return true;
    int64_t end = FileEnd(file);
    if (end < 0)
        return false;
    int32_t bytes = static_cast<int32_t>(pages * kIndexPageSize);
    return QRV_WriteChunked(file, work->w2.memory, bytes) == bytes;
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

// Gathering, sort and bulk load. The number gathered, or -1 after a failure.
int64_t GatherSortLoad(TABLEOBJECT *table, INDEXOBJECT *index, int64_t first, int64_t last, KEYINFO *keys,
                       POSTFIXLINK *for_link, int filter, int64_t entry_length, int64_t entries_per_page,
                       const char *for_marker)
{
    VELQUOR_OBJECT *obj = table->owner;
    char path[kIndexNameSize];
    FILE *sort_file = nullptr;
    if (MakeUserDumpPath(obj, path, sizeof path, kSortFileName))
        sort_file = QRV_OpenDataFile(path, QRV_O_CREAT | QRV_O_TRUNC | QRV_O_RDWR | QRV_O_BINARY, QRV_S_IWRITE);
    if (sort_file == nullptr) {
        StoreMessageAlways(obj, path, "Can't open temporary file.");
        return -1;
    }
    int64_t key_length = entry_length - kEntryTailSize;
    int64_t e = entries_per_page;
    if (entry_length < kEntryTailSize + 1 || entry_length > kMaxEntryLength || e < 1 || e * entry_length > kSortPageSize) {
        QRV_CloseFile(sort_file);
        return -1;
    }
    SortWork work;
    InitSortWork(obj, &work);
    char *window = work.w2.memory;
    int64_t gathered = 0;
    int64_t in_window = 0;
    bool failed = false;
    bool into_list = for_marker != nullptr;
    int64_t record_length = table->RecordLength();
    for (int64_t n = first; n <= last && !failed; n++) {
        if (filter < 0 || filter > 2) {
            StoreMessageAlways(obj, kTitleStore, "CreateIndexEvalStack2: Unrecognized flag");
            failed = true;
            break;
        }
        const char *image = ReadForBuild(table, n, filter, into_list);
        if (image == nullptr)
            continue;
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
        if (!BuildEntry(window + in_window * entry_length, image, record_length, keys, key_length, n)) {
            failed = true;
            break;
        }
        ++in_window;
        if (in_window == e) {
            int32_t bytes = static_cast<int32_t>(in_window * entry_length);
            if (QRV_WriteChunked(sort_file, window, bytes) != bytes)
                failed = true;
            in_window = 0;
        }
        ++gathered;
    }
    if (!failed && in_window > 0) {
        int32_t bytes = static_cast<int32_t>(in_window * entry_length);
        if (QRV_WriteChunked(sort_file, window, bytes) != bytes)
            failed = true;
    }
    EmptySortWindows(&work);
    work.entry_count = gathered;
    if (!failed && gathered > 1 &&
        !QuickSortKeyFile(&work, 0, gathered - 1, e, entry_length, keys, sort_file, gathered))
        failed = true;
    if (!failed) {
        EmptySortWindows(&work);
        if (!WriteNodes(&work, sort_file, index, e))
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
    int64_t n = GatherSortLoad(table, index, first, last, keys, for_link, filter, entry_length, *entries_per_page,
                               for_marker);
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
    index->file = QRV_OpenDataFile(name, QRV_O_CREAT | QRV_O_TRUNC | QRV_O_RDWR | QRV_O_BINARY, QRV_S_IWRITE);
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
                                  filter, entry_length, entries_per_page, for_text);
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
        return 0;
    }
    index->FreeFileBuf();
    table->window_on = 0;

    uint8_t *h = index->header;
    int64_t first = IdxRangeFirst(h) != 0 ? IdxRangeFirst(h) : 1;
    int64_t last = IdxRangeLast(h) != 0 ? IdxRangeLast(h) : table->RecordCount();
    int filter = IdxFilter(h);
    SetIdxLeafCount(h, 0);
    SetIdxKeyCount(h, 0);
    index->current_key = 0;
    index->current_slot = 0;
    index->current_node_offset = 0;

    char name[kIndexNameSize];
    CopyText(name, sizeof name, index->file_name);
    if (table->RecordCount() == 0) {
        StoreMessage(obj, kTitleStore, "No Record Found");
        CloseIndex(table, address);
        CwdRemoveFile(name);
        return 0;
    }

    QRV_CloseFile(index->file);
    index->file = QRV_OpenDataFile(name, QRV_O_CREAT | QRV_O_TRUNC | QRV_O_RDWR | QRV_O_BINARY, QRV_S_IWRITE);
    if (index->file != nullptr) {
        QRV_CloseFile(index->file);
        index->file = QRV_OpenDataFile(name, QRV_O_RDWR | QRV_O_BINARY, QRV_S_IWRITE);
    }
    if (index->file == nullptr) {
        StoreMessageAlways(obj, name, "Can't create index file.");
        CloseIndex(table, address);
        return 0;
    }
    if (!WriteHeader(index) || !WritePageAt(index->file, kRootOffset, index->header) || !CreateEmpty(index)) {
        CloseIndex(table, address);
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

    int64_t gathered = CreateIndexEvalStack2(table, index, first, last, index->keys, index->for_condition, filter,
                                             entry_length, &entries_per_page,
                                             index->for_condition != nullptr ? "" : nullptr);
    if (gathered == 0) {
        CreateEmpty(index);
        return 0;
    }
    GoToIndexRoot(index);
    return gathered;
}

// ---------------------------------------------------------------------------
// Bulk load

int64_t NextParentOffset(INDEXOBJECT *index)
{
    return index->build_first_node ? index->build_cursor : index->build_cursor + kIndexPageSize;
}

bool WriteRootOrLeaf(INDEXOBJECT *index, FILE *file, int64_t count, uint8_t kind)
{
    if (count == 0)
        return false;
    uint8_t *page = index->current_node.page;
    SetNodeMark(page);
    SetNodeKind(page, kind);
    SetNodeCount(page, count);
    SetNodePrevious(page, kNoLink);
    SetNodeNext(page, kNoLink);
    SetNodeParent(page, 0);
    if (kind == kLeafNode)
        SetIdxLeafCount(index->header, IdxLeafCount(index->header) + 1);
    int64_t own = QRV_TellFile(file);
    SetNodeOwn(page, own);
    if (own < 0 || QRV_WriteChunked(file, page, kIndexPageSize) != kIndexPageSize)
        return false;
    index->build_first_node = 0;
    return true;
}

bool WriteEmptyRoot(INDEXOBJECT *index, FILE *file, int64_t count, uint8_t kind)
{
    if (count > 0)
        return false;
    uint8_t *page = index->current_node.page;
    SetNodeMark(page);
    SetNodeKind(page, kind);
    SetNodeCount(page, 0);
    SetNodePrevious(page, kNoLink);
    SetNodeNext(page, kNoLink);
    SetNodeParent(page, 0);
    if (kind == kLeafNode)
        SetIdxLeafCount(index->header, IdxLeafCount(index->header) + 1);
    int64_t own = QRV_TellFile(file);
    SetNodeOwn(page, own);
    if (own < 0 || QRV_WriteChunked(file, page, kIndexPageSize) != kIndexPageSize)
        return false;
    index->build_first_node = 0;
    return true;
}

bool WriteNodes(SortWork *work, FILE *sort_file, INDEXOBJECT *index, int64_t entries_per_page)
{
    FILE *file = index->file;
    int64_t k = index->KeysPerNode();
    int64_t length = index->EntryLength();
    if (k < 1 || k > KeysPerNodeFor(length))
        return false;
    int64_t count = work->entry_count;
    index->build_cursor = kRootOffset;
    work->w1.first = work->w1.last = -1;
    bool first_leaf = true;
    index->build_first_node = 1;
    InitNodePage(&index->current_node);
    char previous[kMaxEntryLength];
    bool have_previous = false;

    if (QRV_SeekFile(file, kFirstLeafOffset, 0) != kFirstLeafOffset) {
        ReportAlways(index, kTitleStore, "WriteNodes: seek error 1");
        return false;
    }
    bool unique = IdxUnique(index->header) != 0;
    int64_t in_window = 0;   // entries placed in window 2
    int64_t slot = 0;        // entries in the leaf being filled
    int64_t written = 0;
    // The last finished full leaf links forwards until it is known that no
    // further key follows it (a unique index can drop every later entry).
    int64_t open_leaf_page = -1;
    int64_t open_leaf_offset = -1;
    for (int64_t t = 0; t < count; t++) {
        char *entry = GetSortFileEntry(work, sort_file, t, length, entries_per_page, count);
        if (entry == nullptr)
            return false;
        if (unique) {
            if (have_previous && IsKeyEqual(entry, previous, index->keys))
                continue;
            std::memcpy(previous, entry, length);
            have_previous = true;
        }
        int64_t page_no = in_window / k;
        uint8_t *page = WindowPage(work, page_no);
        if (slot == 0)
            std::memset(page, 0, kIndexPageSize);
        std::memcpy(NodeEntry(page, length, slot), entry, length);
        if (first_leaf)
            std::memcpy(NodeEntry(index->current_node.page, length, slot), entry, length);
        open_leaf_page = -1;
        open_leaf_offset = -1;
        ++slot;
        ++in_window;
        if (slot == k) {
            bool last = t == count - 1;
            if (!FinishLeafPage(page, index, k, last)) {
                ReportAlways(index, kTitleStore, "WriteNodes: Update index node fails 1");
                return false;
            }
            if (!last) {
                open_leaf_page = page_no;
                open_leaf_offset = NodeOwn(page);
            }
            first_leaf = false;
            slot = 0;
        }
        if (in_window == kPagesPerWindow * k) {
            if (QRV_WriteChunked(file, work->w2.memory, static_cast<int32_t>(kSortPageSize)) != kSortPageSize) {
                ReportAlways(index, kTitleStore, "WriteNodes: write error 1");
                return false;
            }
            in_window = 0;
            open_leaf_page = -1;
        }
        ++written;
    }
    if (slot > 0) {
        if (!FinishLeafPage(WindowPage(work, in_window / k), index, slot, true)) {
            ReportAlways(index, kTitleStore, "WriteNodes: Update index node fails 2");
            return false;
        }
    } else if (open_leaf_offset >= 0) {
        // The leaf that ended full turned out to be the last one.
        if (open_leaf_page >= 0)
            SetNodeNext(WindowPage(work, open_leaf_page), kNoLink);
        else if (!SetNextOnDisk(file, open_leaf_offset, kNoLink) || FileEnd(file) < 0)
            return false;
    }
    SetIdxKeyCount(index->header, written);

    if (written > k) {
        if (in_window > 0) {
            int64_t pages = (in_window - 1) / k + 1;
            if (!AppendPages(file, work, pages)) {
                ReportAlways(index, kTitleStore, "WriteNodes: write error 1");
                return false;
            }
        }
        return WriteDirectoryAll(work, index);
    }

    index->build_cursor = kRootOffset;
    index->build_first_node = 1;
    if (QRV_SeekFile(file, kRootOffset, 0) != kRootOffset) {
        ReportAlways(index, kTitleStore, "WriteNodes: seek error 2");
        return false;
    }
    bool ok = count > 0 ? WriteRootOrLeaf(index, file, written > 0 ? written : k, kLeafNode)
                        : WriteEmptyRoot(index, file, 0, kLeafNode);
    if (!ok) {
        ReportAlways(index, kTitleStore, "WriteNodes: write index node fails");
        return false;
    }
    uint8_t *h = index->header;
    SetIdxRoot(h, kRootOffset);
    SetIdxEndOfFile(h, FileEnd(file));
    SetIdxLeafCount(h, 1);
    SetIdxFirstLeaf(h, kRootOffset);
    if (!WriteHeader(index)) {
        ReportAlways(index, kTitleStore, "WriteNodes: write error 1");
        return false;
    }
    return true;
}

int64_t ReadIndexNodeThroughWindow(SortWork *work, FILE *file, int64_t offset, uint8_t *node_page)
{
    VELQUOR_OBJECT *obj = work->owner;
    auto *memory = reinterpret_cast<uint8_t *>(work->w1.memory);
    if (work->node_first >= 0 && offset >= work->node_first && offset <= work->node_last) {
        std::memcpy(node_page, memory + (offset - work->node_first), kIndexPageSize);
        return offset + kIndexPageSize;
    }
    work->node_first = work->node_last = -1;
    if (QRV_SeekFile(file, offset, 0) < offset || offset < 0) {
        if (obj != nullptr) {
            std::snprintf(obj->message, sizeof obj->message, "nodeoffset=%" PRId64, offset);
            StoreMessageAlways(obj, obj->message, "Read Index fails 1");
        }
        return 0;
    }
    int32_t got = QRV_ReadChunked(file, memory, static_cast<int32_t>(kSortPageSize));
    if (got < kIndexPageSize) {
        if (obj != nullptr) {
            std::snprintf(obj->message, sizeof obj->message, "size=%u", static_cast<unsigned>(got < 0 ? 0 : got));
            StoreMessageAlways(obj, obj->message, "Read Index fails 2");
        }
        return 0;
    }
    work->node_first = offset;
    work->node_last = offset + (got / kIndexPageSize) * kIndexPageSize - kIndexPageSize;
    std::memcpy(node_page, memory, kIndexPageSize);
    return offset + kIndexPageSize;
}

namespace {

// One directory level (or, with follow_links false, the pages counted from
// the first leaf) over the children starting at s.
bool BuildDirectory(SortWork *work, INDEXOBJECT *index, bool follow_links)
{
    VELQUOR_OBJECT *obj = index->owner;
    FILE *file = index->file;
    int64_t k = index->KeysPerNode();
    int64_t length = index->EntryLength();
    int64_t key_length = index->KeyLength();
    if (k < 1 || k > KeysPerNodeFor(length))
        return false;
    NODEPAGE *child = AllocNodePage(obj);
    if (child == nullptr)
        return false;
    work->w1.first = work->w1.last = -1;
    work->node_first = work->node_last = -1;
    int64_t s = kFirstLeafOffset;
    int64_t level_nodes = IdxLeafCount(index->header);
    int64_t i = 0;
    int64_t j = 0;
    bool ok = true;
    for (int level = 1; ok; level++) {
        int64_t level_start = FileEnd(file);
        index->build_cursor = level_start;
        index->build_first_node = 1;
        i = 0;
        j = 0;
        int64_t placed = 0;   // parents in window 2 not yet written (k of the steps)
        int64_t l = 0;        // children placed in window 2
        int32_t reads = 0;
        int64_t o = s;
        int64_t last_page = 0;
        int64_t counted = 0;
        for (;;) {
            ++reads;
            if (ReadIndexNodeThroughWindow(work, file, o, child->page) == 0) {
                if (obj != nullptr) {
                    std::snprintf(obj->message, sizeof obj->message,
                                  "%s layer %d  readcount=%d nodeoffset=%" PRId64 " \n total key=%" PRId64
                                  " limit=%d length=%d",
                                  index->file_name, level, reads, o, index->KeyCount(), static_cast<int>(k),
                                  static_cast<int>(length));
                    StoreMessageAlways(obj, "Write Directory fails 1", obj->message);
                }
                ok = false;
                break;
            }
            int64_t child_count = NodeCount(child->page);
            const uint8_t *last_entry =
                child_count >= 1 && child_count <= k ? NodeEntry(child->page, length, child_count - 1) : nullptr;
            last_page = l / k;
            uint8_t *page = WindowPage(work, last_page);
            if (i == 0)
                std::memset(page, 0, kIndexPageSize);
            uint8_t *slot = NodeEntry(page, length, i);
            if (last_entry != nullptr)
                std::memcpy(slot, last_entry, static_cast<size_t>(key_length));
            SetEntryTail(slot, key_length, o);

            SetNodeParent(child->page, NextParentOffset(index));
            if (QRV_SeekFile(file, o, 0) != o) {
                if (obj != nullptr) {
                    std::snprintf(obj->message, sizeof obj->message, "nodeoffset=%" PRId64, o);
                    StoreMessageAlways(obj, obj->message, "write parent offset  fails 1");
                }
                ok = false;
                break;
            }
            int32_t wrote = QRV_WriteChunked(file, child->page, kIndexPageSize);
            if (wrote != kIndexPageSize) {
                if (obj != nullptr) {
                    std::snprintf(obj->message, sizeof obj->message, "size=%u",
                                  static_cast<unsigned>(wrote < 0 ? 0 : wrote));
                    StoreMessageAlways(obj, obj->message, "write parent offset  fails 2");
                }
                ok = false;
                break;
            }
            ++i;
            ++l;
            ++counted;
            if (follow_links)
                o = NodeNext(child->page);
            else
                o = counted < level_nodes ? o + kIndexPageSize : kNoLink;
            if (i == k) {
                FinishDirectoryPage(page, index, k, o == kNoLink);
                ++j;
                ++placed;
                i = 0;
            }
            if (placed == kPagesPerWindow) {
                if (!AppendPages(file, work, kPagesPerWindow)) {
                    StoreMessageAlways(obj, kTitleStore, "Write Directory fails 2");
                    ok = false;
                    break;
                }
                std::memcpy(index->current_node.page, WindowPage(work, last_page), kIndexPageSize);
                placed = 0;
                l = 0;
            }
            if (o == kNoLink)
                break;
            // A damaged chain must not send the level round for ever.
            if (counted > (int64_t{1} << 40)) {
                ok = false;
                break;
            }
        }
        if (!ok)
            break;
        if (l > 0)
            std::memcpy(index->current_node.page, WindowPage(work, last_page), kIndexPageSize);
        if (j == 0 || (j == 1 && i == 0))
            break;
        if (l > 0) {
            if (i > 0)
                FinishDirectoryPage(WindowPage(work, last_page), index, i, true);
            if (!AppendPages(file, work, last_page + 1)) {
                StoreMessageAlways(obj, kTitleStore, "Write Directory fails 2");
                ok = false;
                break;
            }
        }
        s = level_start;
        level_nodes = j + (i > 0 ? 1 : 0);
    }
    FreeNodePageRecord(child);
    if (!ok)
        return false;

    if (QRV_SeekFile(file, kRootOffset, 0) != kRootOffset) {
        StoreMessageAlways(obj, kTitleStore, "Write Directory fails 5");
        return false;
    }
    index->build_cursor = kRootOffset;
    index->build_first_node = 1;
    SetIdxFirstLeaf(index->header, kFirstLeafOffset);
    int64_t root_count = j == 1 ? k : i;
    if (!WriteRootOrLeaf(index, file, root_count, kRootNode)) {
        StoreMessageAlways(obj, kTitleStore, "Write Directory fails 6");
        return false;
    }
    SetIdxRoot(index->header, kRootOffset);
    for (int64_t e = 0; e < root_count; e++) {
        const uint8_t *entry = NodeEntry(index->current_node.page, length, e);
        if (entry == nullptr || !SetParentOnDisk(file, EntryPointer(entry, key_length), kRootOffset)) {
            StoreMessageAlways(obj, kTitleStore, "Write Directory fails 6");
            return false;
        }
    }
    SetIdxEndOfFile(index->header, FileEnd(file));
    if (!WriteHeader(index)) {
        StoreMessageAlways(obj, kTitleStore, "WriteDirectoryAll:Writing header fails: less than buffer");
        return false;
    }
    return true;
}

} // namespace

bool WriteDirectoryAll(SortWork *work, INDEXOBJECT *index)
{
    return BuildDirectory(work, index, true);
}

bool WriteDirectoryFromFirstLeaf(SortWork *work, INDEXOBJECT *index)
{
    return BuildDirectory(work, index, false);
}

bool CreateEmpty(INDEXOBJECT *index)
{
    if (index == nullptr || index->file == nullptr)
        return false;
    uint8_t *page = index->current_node.page;
    std::memset(page, 0, kIndexPageSize);
    SetNodePrevious(page, kNoLink);
    SetNodeNext(page, kNoLink);
    uint8_t *h = index->header;
    SetIdxLeafCount(h, 0);
    SetIdxKeyCount(h, 0);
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
