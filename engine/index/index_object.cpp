#include "index/index_object.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "core/dates.h"
#include "core/instance.h"
#include "core/object_heap.h"
#include "core/platform/change_page.h"
#include "core/platform/file_lock.h"
#include "core/platform/file_times.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/trim.h"
#include "index/key_compare.h"
#include "core/statement.h"
#include "index/index_build.h"
#include "index/index_for.h"
#include "index/kept_index_object.h"
#include "index/key_upkeep.h"
#include "index/page_cache.h"
#include "store/field_list.h"
#include "store/record_append.h"
#include "store/table_object.h"

int32_t CompareKindForType(char type)
{
    // Texts compare as the texts they are: an index over them that no
    // opening accepted was never given a key. A storage field's bytes stand
    // for data kept elsewhere, not for a value to key.
    switch (type) {
    case 'C': case 'E': case 'R': case 'T': case 'V': case 'W': case 'Y': case 'Z': case 'c': case 't': case 'v':
        return kCompareText;
    case 'D': case 'F': case 'N': case 'Q': case 'd': case 'f': case 'n':
        return kCompareNumeric;
    default:
        return -1;
    }
}

// ---------------------------------------------------------------------------
// Objects

INDEXOBJECT *AllocIndexObject(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr)
        return nullptr;
    auto *index = static_cast<INDEXOBJECT *>(QRV_ObjectMalloc(obj, 0, sizeof(INDEXOBJECT)));
    if (index == nullptr)
        return nullptr;
    // Zero but for the two key texts (read only up to their NUL, written
    // before use) and the current node (made below): half the record.
    static_assert(std::is_standard_layout_v<INDEXOBJECT> &&
                      offsetof(INDEXOBJECT, last_found_key) < offsetof(INDEXOBJECT, file) &&
                      offsetof(INDEXOBJECT, file) < offsetof(INDEXOBJECT, key_text) &&
                      offsetof(INDEXOBJECT, key_text) < offsetof(INDEXOBJECT, current_slot) &&
                      offsetof(INDEXOBJECT, current_slot) < offsetof(INDEXOBJECT, current_node),
                  "the ranges below follow the record's order");
    constexpr size_t kNode = offsetof(INDEXOBJECT, current_node);
    QRV_ZeroAllBut(index, sizeof(INDEXOBJECT),
                   {{offsetof(INDEXOBJECT, last_found_key) + 1, offsetof(INDEXOBJECT, file)},
                    {offsetof(INDEXOBJECT, key_text) + 1, offsetof(INDEXOBJECT, current_slot)},
                    {kNode, kNode + sizeof(NODEPAGE)}});
    index->owner = obj;
    index->current_node.owner = obj;
    InitNodePage(&index->current_node);
    return index;
}

void FreeIndexObject(INDEXOBJECT *index)
{
    if (index != nullptr)
        QRV_ObjectFree(index->owner, index);
}

void ResetIndexObject(INDEXOBJECT *index)
{
    if (index == nullptr)
        return;
    ForgetCurrentNode(index);
    ClearNodePage(&index->current_node);
    std::memset(index->header, 0, sizeof index->header);
    index->file_name[0] = '\0';
    index->directory[0] = '\0';
    ResetIndexWork(index);
    index->whole_file_mode = 0;
    index->current_node_offset = 0;
    index->compare_kind = 0;
    index->file_known = 0;
    index->file_modified_ns = 0;
    index->facts_stale = 0;
    index->table_answer_known = 0;
}

void ResetIndexWork(INDEXOBJECT *index)
{
    index->last_found_key[0] = '\0';
    index->key_text[0] = '\0';
    index->current_key = 0;
    index->current_slot = 0;
    index->free_head = 0;
    std::memset(index->free_page_header, 0, sizeof index->free_page_header);
    index->beyond_last = 0;
    index->build_cursor = 0;
    index->build_first_node = 0;
    // The object may be opened on another file, or its file changed by its
    // own writes: its layout is judged anew.
    index->key_layout = kKeyLayoutUnknown;
    index->layout_keys = 0;
    index->layout_leaves = 0;
    index->layout_root = 0;
    index->layout_end = 0;
    index->walk_leaf = 0;
    index->walk_first_key = 0;
    index->walk_count = 0;
    index->key_pending = 0;
    index->pending_leaf = 0;
    index->pending_slot = 0;
    index->size_seen = 0;
    index->checked_statement = 0;
    index->checked_writes = 0;
    index->key_work_held = 0;
    index->key_work_spans = 0;
    index->written_for_other = 0;
    index->search_frame = 0;
    index->search_locked = 0;
    index->search_moved = 0;
}

NODEPAGE *AllocNodePage(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr)
        return nullptr;
    auto *node = static_cast<NODEPAGE *>(QRV_ObjectMalloc(obj, 1, sizeof(NODEPAGE)));
    if (node == nullptr)
        return nullptr;
    node->owner = obj;
    return InitNodePage(node);
}

void FreeNodePageRecord(NODEPAGE *node)
{
    if (node != nullptr)
        QRV_ObjectFree(node->owner, node);
}

NODEPAGE *InitNodePage(NODEPAGE *node)
{
    if (node == nullptr)
        return nullptr;
    std::memset(node->page, 0, sizeof node->page);
    SetNodeMark(node->page);
    return node;
}

void ClearNodePage(NODEPAGE *node)
{
    InitNodePage(node);
}

bool INDEXOBJECT::AllocFileBuf(int64_t size)
{
    FreeFileBuf();
    size_t bytes = size < 16 ? 17 : static_cast<size_t>(size) + 2;
    file_image = static_cast<uint8_t *>(QRV_ObjectMalloc(owner, 1, bytes));
    if (file_image == nullptr) {
        StoreMessageAlways(owner, "INDEXOBJECT::AllocFileBuf", "Can't alloc file buf");
        return false;
    }
    return true;
}

bool INDEXOBJECT::FreeFileBuf()
{
    // Whoever gives up the image is about to work the file directly (the
    // rebuild rewrites it): held pages go out first and are forgotten.
    if (pages != nullptr) {
        if (file != nullptr)
            FlushIndexPages(this);
        DropIndexPages(this);
    }
    file_end = 0;
    if (file_image != nullptr)
        QRV_ObjectFree(owner, file_image);
    file_image = nullptr;
    file_image_size = 0;
    whole_file_mode = 0;
    return true;
}

// ---------------------------------------------------------------------------
// Nodes and entries

bool GoToIndexRoot(INDEXOBJECT *index)
{
    if (index == nullptr || index->file == nullptr)
        return false;
    index->current_node_offset = index->RootOffset();
    index->current_key = 0;
    index->key_pending = 0;
    return LoadCurrentNode(index);
}

bool LoadCurrentNode(INDEXOBJECT *index)
{
    if (index == nullptr || index->file == nullptr)
        return false;
    // Nodes come from the held pages; the cache of one operation's nodes
    // that the record writers' mark asked for is that page cache now.
    int64_t offset = index->current_node_offset;
    if (index->node_writes == 0 && index->node_image_of == offset &&
        index->node_image_changes == index->page_changes) {
        index->current_slot = 0;
        return true;
    }
    const uint8_t *page = PeekIndexPage(index, offset);
    if (page == nullptr)
        return false;
    index->current_slot = 0;
    // A page handed out for change may still be written through its
    // pointer, and key work changes pages under its node: both copy it.
    if (index->node_writes == 0 && !IndexPageChanged(index, offset)) {
        index->node_view = page;
        index->node_image_of = offset;
    } else {
        index->node_view = nullptr;
        std::memcpy(index->current_node.page, page, kIndexPageSize);
        index->node_image_of = 0;
    }
    index->node_image_changes = index->page_changes;
    return true;
}

void SettleCurrentNode(INDEXOBJECT *index)
{
    if (index == nullptr || index->node_view == nullptr)
        return;
    std::memcpy(index->current_node.page, index->node_view, kIndexPageSize);
    index->node_view = nullptr;
}

void ForgetCurrentNode(INDEXOBJECT *index)
{
    if (index == nullptr)
        return;
    index->node_view = nullptr;
    index->node_image_of = 0;
}

int64_t EntryPointerAt(INDEXOBJECT *index, int64_t i)
{
    const uint8_t *entry = NodeEntry(CurrentNodePage(index), index->EntryLength(), i);
    return entry != nullptr ? EntryPointer(entry, index->KeyLength()) : 0;
}

char *EntryKeyTextAt(INDEXOBJECT *index, int64_t i)
{
    index->key_text[0] = '\0';
    const uint8_t *entry = NodeEntry(CurrentNodePage(index), index->EntryLength(), i);
    if (entry == nullptr)
        return index->key_text;
    int64_t key_length = index->KeyLength();
    std::memcpy(index->key_text, entry, static_cast<size_t>(key_length));
    index->key_text[key_length] = '\0';
    return index->key_text;
}

uint32_t EntryFlagWordAt(INDEXOBJECT *index, int64_t i)
{
    const uint8_t *entry = NodeEntry(CurrentNodePage(index), index->EntryLength(), i);
    return entry != nullptr ? EntryFlagWord(entry, index->KeyLength()) : 0;
}

bool EntryTailAt(INDEXOBJECT *index, int64_t i, uint8_t *target)
{
    if (target == nullptr)
        return false;
    const uint8_t *entry = NodeEntry(CurrentNodePage(index), index->EntryLength(), i);
    if (entry == nullptr) {
        std::memset(target, 0, kEntryTailSize);
        return true;
    }
    std::memcpy(target, entry + index->KeyLength(), kEntryTailSize);
    return true;
}

char *NodeEntryKeyText(INDEXOBJECT *index, NODEPAGE *node, char *buffer, int64_t i)
{
    if (buffer == nullptr)
        return nullptr;
    buffer[0] = '\0';
    if (index == nullptr || node == nullptr)
        return buffer;
    // An entry that lies inside the page has a key shorter than the buffer.
    const uint8_t *entry = NodeEntry(node->page, index->EntryLength(), i);
    if (entry == nullptr)
        return buffer;
    int64_t key_length = index->KeyLength();
    std::memcpy(buffer, entry, static_cast<size_t>(key_length));
    buffer[key_length] = '\0';
    return buffer;
}

const char *FirstKeyFieldName(INDEXOBJECT *index)
{
    return IdxKeyFieldName(index->header, 0);
}

NODECACHEENTRY *AppendNodeCacheEntry(INDEXOBJECT *index)
{
    if (index == nullptr)
        return nullptr;
    auto *entry = static_cast<NODECACHEENTRY *>(QRV_ObjectMalloc(index->owner, 1, sizeof(NODECACHEENTRY)));
    if (entry == nullptr)
        return nullptr;
    entry->owner = index->owner;
    entry->node.owner = index->owner;
    NODECACHEENTRY *tail = index->node_cache;
    while (tail != nullptr && tail->next != nullptr)
        tail = tail->next;
    if (tail == nullptr)
        index->node_cache = entry;
    else {
        tail->next = entry;
        entry->prev = tail;
    }
    return entry;
}

void FreeNodeCache(INDEXOBJECT *index)
{
    if (index == nullptr)
        return;
    NODECACHEENTRY *entry = index->node_cache;
    while (entry != nullptr) {
        NODECACHEENTRY *next = entry->next;
        QRV_ObjectFree(entry->owner, entry);
        entry = next;
    }
    index->node_cache = nullptr;
    index->current_cache = nullptr;
}

// ---------------------------------------------------------------------------
// Opening

namespace {

enum class OpenKind { Plain, Select, SelectStrict };

// Reports that depend on the storage-message switch, and those that OpenIndex
// always makes but the select opens only with the switch on.
void Report(VELQUOR_OBJECT *obj, const char *title, const char *text)
{
    StoreMessage(obj, title, text);
}

void ReportFor(OpenKind kind, VELQUOR_OBJECT *obj, const char *title, const char *text)
{
    if (kind == OpenKind::Plain)
        StoreMessageAlways(obj, title, text);
    else
        StoreMessage(obj, title, text);
}

void DropUnattached(INDEXOBJECT *index)
{
    ForgetCurrentNode(index);
    ReleaseIndexPages(index);
    if (index->file != nullptr)
        QRV_CloseFile(index->file);
    index->file = nullptr;
    index->FreeFileBuf();
    FreeIndexObject(index);
}

// The room the key list needs in a key text, checked against the header's
// key length: a list that reaches past the stored key would send every
// comparison beyond its entry.
// Whether the stored key length holds key fields of these widths in all
// (each with its terminator, unless the file has none).
bool KeyLengthHolds(const INDEXOBJECT *index, int64_t widths, int64_t fields)
{
    int64_t key_length = index->KeyLength();
    if (key_length < 1 || key_length > kMaxKeyLength)
        return false;
    return widths + (index->KeyFieldCount() == 0 ? 0 : fields) <= key_length;
}

bool KeyListFits(INDEXOBJECT *index)
{
    int64_t widths = 0;
    int64_t fields = 0;
    for (KEYINFO *key = index->keys; key != nullptr; key = key->next, ++fields)
        widths += key->width;
    return KeyLengthHolds(index, widths, fields);
}

// The table's time against the index's: its file's, or the later one its
// header names. A header's time still to come was never written by key work
// (or the clock has been set back since): it vouches for nothing.
int TableAgainstIndex(int64_t table_ns, int64_t index_ns, const uint8_t *header)
{
    if (table_ns == index_ns)
        return 0;
    if (table_ns < index_ns)
        return -1;
    const int64_t kept = IdxKeptCurrentThrough(header);
    return table_ns <= kept && kept <= QRV_FileClockNowNs() ? 0 : 1;
}

// CompareFileTimes (table, index): 1 when the table's file is newer than the
// index, -2 when the table's file cannot be found. The index's time is the
// one the opening learnt of its stream, so only the table's file is asked.
int CompareTableWithIndex(TABLEOBJECT *table, INDEXOBJECT *index)
{
    // A build cut short is as out of date as an index older than its table.
    if (IdxKeyCount(index->header) < 0)
        return 1;
    int answer = 0;
    if (KeptTableAnswer(table, index, &answer))
        return answer;
    // A kept object's time is of an earlier statement: its file is asked again.
    if (index->facts_stale) {
        index->facts_stale = 0;
        if (!LearnIndexFile(index))
            index->file_known = 0;
    }
    if (!index->file_known)
        return CompareTableWithIndexFile(table->file_name, index->file_name, index->header);
    // The table's view before its time is asked: a change after that moves it.
    QRV_ChangeView view = QRV_DescriptorView(table->file != nullptr ? fileno(table->file) : -1);
    int64_t table_ns = 0;
    if (!QRV_FileModifiedNs(table->file_name, &table_ns))
        return -2;
    answer = TableAgainstIndex(table_ns, index->file_modified_ns, index->header);
    NoteTableAnswer(index, answer, view.fd, view.mark, view.own);
    return answer;
}

INDEXOBJECT *FinishOpening(TABLEOBJECT *table, INDEXOBJECT *index, const char *name, OpenKind kind);

// Closes an index the opening refused: its stream is not kept, so that no
// later opening meets the file through it.
void CloseRefused(INDEXOBJECT **index)
{
    (*index)->file_known = 0;
    CloseIndex(nullptr, index);
}

// The opening from the tree the process kept: the header page as the file
// holds it now is the kept one, and the root is among the kept pages.
bool OpenKeptTree(INDEXOBJECT *index)
{
    ForgetCurrentNode(index);
    uint8_t *header = index->current_node.page;
    QRV_ChangeView view = IndexFileView(index);
    if (QRV_ReadAt(index->file, 0, header, kIndexPageSize) != kIndexPageSize || !AdoptKeptIndexTree(index, header))
        return false;
    NoteIndexHeaderRead(index, view);
    if (!GoToIndexRoot(index)) {
        DropIndexPages(index);
        return false;
    }
    NoteIndexHeaderChecked(index);
    return true;
}

// The header's first key field in the table, and the compare kind it gives.
// False after the report (the index is left to the caller).
bool TakeKeyField(TABLEOBJECT *table, INDEXOBJECT *index, const char *name, OpenKind kind)
{
    VELQUOR_OBJECT *obj = table->owner;
    FIELDINFO *first = FindFieldInfo(table->fields, FirstKeyFieldName(index));
    if (first == nullptr) {
        StoreMessageAlways(obj, "Key not found", name);
        return false;
    }
    index->compare_kind = CompareKindForType(first->type);
    if (index->compare_kind < 0 || (kind == OpenKind::SelectStrict && first->type == 'R')) {
        Report(obj, kTitleStore, "Index is not valid for this field type.");
        return false;
    }
    // Pages are read with the stored key length: one too short for the first
    // key field alone would make every page look damaged.
    if (!KeyLengthHolds(index, first->width, 1)) {
        Report(obj, kTitleStore, "Index has Invalid Key Length");
        Report(obj, "Index is not OK", table->file_name);
        return false;
    }
    return true;
}

// Whether an opening of this kind builds again an index found out of date.
void EmptyUnwrittenIndex(INDEXOBJECT *index);

bool OpeningRebuilds(const TABLEOBJECT *table, OpenKind kind)
{
    bool no_rebuild = kind == OpenKind::Plain && table->no_rebuild;
    return !no_rebuild && table->index_rebuild;
}

// unopened: the caller has found no index open on the name.
INDEXOBJECT *OpenIndexAs(TABLEOBJECT *table, const char *name, OpenKind kind, bool unopened = false)
{
    if (table == nullptr || name == nullptr)
        return nullptr;
    VELQUOR_OBJECT *obj = table->owner;
    if (kind != OpenKind::Plain && table->RecordCount() < 1) {
        Report(obj, table->file_name, "OpenIndex: No Record Found");
        return nullptr;
    }
    if (kind == OpenKind::Plain && !unopened) {
        INDEXOBJECT *open = FindOpenIndex(table, name);
        if (open != nullptr) {
            Report(obj, name, "OpenIndex:This index is already open");
            return open;
        }
    }
    // This session's own object of the file, kept whole since its last
    // statement, serves while nothing but its own writes moved the file.
    if (INDEXOBJECT *reused = TakeKeptIndexObject(table, name); reused != nullptr) {
        EndOtherStatementHold(table);
        if (!TakeKeyField(table, reused, name, kind)) {
            DropUnattached(reused);
            return nullptr;
        }
        return FinishOpening(table, reused, name, kind);
    }
    // The stream the process kept of the file serves while the path still
    // names that file: one stat instead of an open and a stat.
    QRV_StreamFacts kept_facts;
    FILE *file = TakeKeptIndexFile(name, &kept_facts);
    bool kept = file != nullptr;
    if (!kept)
        file = QRV_OpenDataFile(name, QRV_O_RDWR | QRV_O_BINARY, QRV_S_IWRITE);
    if (file == nullptr) {
        Report(obj, name, "OpenIndex: cant open file");
        return nullptr;
    }
    INDEXOBJECT *index = AllocIndexObject(obj);
    if (index == nullptr) {
        QRV_CloseFile(file);
        Report(obj, "allocation error", name);
        return nullptr;
    }
    index->file = file;
    // Header and root are read while the file is held: another session's key
    // work or rebuild is never met halfway (a file grown by pages whose
    // header is not written yet, or one emptied for a rebuild). A statement
    // of this thread that holds another table gives that hold back first.
    EndOtherStatementHold(table);
    // What the file is (for its lock), when it was written last and how
    // large it is come from one question before the lock. A time taken
    // before another session's rebuild only makes the rebuild rule look
    // again, under both locks; the size serves the header check below only
    // when the header names it.
    if (kept) {
        index->file_device = kept_facts.device;
        index->file_inode = kept_facts.inode;
        index->file_modified_ns = kept_facts.modified_ns;
        index->file_size_seen = kept_facts.size;
        index->file_known = 1;
        index->size_seen = 1;
    } else {
        index->size_seen = LearnIndexFile(index) ? 1 : 0;
    }
    // The tree this process kept of the file serves while the file's header
    // is still the kept one: a header read is all the opening asks then.
    // Another writer's change shows in the header; the lock is not needed
    // for a read whose answer is only compared.
    if (index->size_seen && OpenKeptTree(index)) {
        if (!TakeKeyField(table, index, name, kind)) {
            DropUnattached(index);
            return nullptr;
        }
        return FinishOpening(table, index, name, kind);
    }
    bool held = LockIndexFile(index, true) == 0;
    auto let_go = [&] {
        if (held)
            LockIndexFile(index, false);
        held = false;
    };
    // A build cut short (a process killed while it emptied the file) may
    // leave a header that names another size than the file's, or no root:
    // an opening that builds it again needs no more than its header.
    const bool rebuilds = OpeningRebuilds(table, kind);
    bool checked = held && CheckIndexHeader(index, true, rebuilds);
    // Under the lock no writer is between its pages and its header: a header
    // that does not name the file's size was left so by a writer killed
    // there. The recovery of its session builds every index anew; the tree
    // goes, marked unfinished, for the build to fill.
    if (!checked && held && table->recovering_killed && rebuilds) {
        EmptyUnwrittenIndex(index);
        checked = CheckIndexHeader(index, true, true);
    }
    if (!checked) {
        let_go();
        DropUnattached(index);
        Report(obj, "Index is not OK", table->file_name);
        return nullptr;
    }
    if (!TakeKeyField(table, index, name, kind)) {
        let_go();
        DropUnattached(index);
        return nullptr;
    }
    index->file_end = index->EndOfFile();
    // Named before its first page is read: a damaged root is reported by it.
    CopyText(index->file_name, sizeof index->file_name, name);
    bool rooted = GoToIndexRoot(index);
    NoteIndexHeaderChecked(index);
    let_go();
    if (!rooted && !(rebuilds && IdxKeyCount(index->header) < 0)) {
        DropUnattached(index);
        ReportFor(kind, obj, "Can't go to root", name);
        return nullptr;
    }
    return FinishOpening(table, index, name, kind);
}

INDEXOBJECT *FinishOpening(TABLEOBJECT *table, INDEXOBJECT *index, const char *name, OpenKind kind)
{
    VELQUOR_OBJECT *obj = table->owner;
    CopyText(index->file_name, sizeof index->file_name, name);

    int64_t stated = index->KeyFieldCount();
    int64_t names = stated == 0 ? 1 : (stated > kMaxKeyFields ? kMaxKeyFields : stated);
    for (int i = 0; i < names; i++) {
        const char *key_name = IdxKeyFieldName(index->header, i);
        if (SelectKeyField(table->fields, key_name) == 0) {
            UnselectAllKeyFields(table->fields);
            if (obj != nullptr) {
                CopyText(obj->message, sizeof obj->message, "OpenIndex: Error: Field Not Found: ");
                AppendText(obj->message, sizeof obj->message, key_name);
                ReportFor(kind, obj, " ", obj->message);
            }
            CloseRefused(&index);
            return nullptr;
        }
    }
    index->keys = CreateKeyList(table->fields);
    if (!KeyListFits(index)) {
        Report(obj, kTitleStore, "Index has Invalid Key Length");
        Report(obj, "Index is not OK", table->file_name);
        CloseRefused(&index);
        return nullptr;
    }

    const char *for_text = IdxForText(index->header);
    bool compile = kind == OpenKind::SelectStrict ? for_text[0] != '\0' : IdxForFlag(index->header) == 1;
    if (compile && !CompileIndexFor(table, for_text, &index->for_condition)) {
        CloseRefused(&index);
        return nullptr;
    }

    int newer = CompareTableWithIndex(table, index);
    if (newer == -2)
        return AttachIndex(table, index);
    if (OpeningRebuilds(table, kind) && newer > 0) {
        // The rebuild works on an attached index: a failure that closes it
        // then also unlinks it from the table.
        AttachIndex(table, index);
        return RebuildOlderIndex(table, &index);
    }
    SetIndexDirectory(index);
    return AttachIndex(table, index);
}

// The text after the last '\' or '/' of the name's first kIndexNameSize - 1
// bytes, without the blanks around it: where it starts, and its length. Read
// in place: every statement's search of the open indexes reads each name.
const char *FileNamePart(const char *name, size_t *length)
{
    size_t end = strnlen(name, kIndexNameSize - 1);
    while (end > 0 && name[end - 1] == ' ')
        --end;
    // The last separator, looked for from the end: a path's directories
    // are passed over unread.
    size_t start = end;
    while (start > 0 && name[start - 1] != '/' && name[start - 1] != '\\')
        --start;
    while (start < end && name[start] == ' ')
        ++start;
    *length = end - start;
    return name + start;
}

bool SameFoldedSpan(const char *a, const char *b, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x != y && QRV_ToLower(x) != QRV_ToLower(y))
            return false;
    }
    return true;
}

} // namespace

INDEXOBJECT *OpenIndex(TABLEOBJECT *table, const char *name)
{
    return OpenIndexAs(table, name, OpenKind::Plain);
}

INDEXOBJECT *OpenUnopenedIndex(TABLEOBJECT *table, const char *name)
{
    return OpenIndexAs(table, name, OpenKind::Plain, true);
}

INDEXOBJECT *OpenIndexForSelect(TABLEOBJECT *table, const char *name)
{
    return OpenIndexAs(table, name, OpenKind::Select);
}

INDEXOBJECT *OpenIndexForSelectStrict(TABLEOBJECT *table, const char *name)
{
    return OpenIndexAs(table, name, OpenKind::SelectStrict);
}

int CompareTableWithIndexFile(const char *table_name, const char *index_name, const uint8_t *header)
{
    int64_t table_ns = 0;
    int64_t index_ns = 0;
    if (!QRV_FileModifiedNs(table_name, &table_ns))
        return -2;
    if (!QRV_FileModifiedNs(index_name, &index_ns))
        return -3;
    return TableAgainstIndex(table_ns, index_ns, header);
}

bool LearnIndexFile(INDEXOBJECT *index)
{
    QRV_StreamFacts facts;
    if (index == nullptr || !QRV_ReadStreamFacts(index->file, &facts))
        return false;
    index->file_device = facts.device;
    index->file_inode = facts.inode;
    index->file_modified_ns = facts.modified_ns;
    index->file_size_seen = facts.size;
    index->file_known = 1;
    return true;
}

int LockIndexFile(INDEXOBJECT *index, bool lock)
{
    if (index == nullptr || index->file == nullptr)
        return -1;
    if (!lock || !index->file_known)
        return QRV_LockFileExclusive(index->file, lock);
    QRV_FileIdentity identity{index->file_device, index->file_inode};
    return QRV_LockFileExclusiveKnown(index->file, identity);
}

int LockIndexFileForChange(INDEXOBJECT *index)
{
    if (index == nullptr || index->file == nullptr)
        return -1;
    if (!index->file_known)
        return QRV_LockFileExclusive(index->file, true);
    QRV_FileIdentity identity{index->file_device, index->file_inode};
    return QRV_LockFileExclusiveLingering(index->file, identity);
}

// ---------------------------------------------------------------------------
// The table's chain

INDEXOBJECT *AttachIndex(TABLEOBJECT *table, INDEXOBJECT *index)
{
    if (index == nullptr || table == nullptr)
        return nullptr;
    index->table = table;
    if (table->indexes == nullptr) {
        table->indexes = index;
        index->prev = nullptr;
    } else {
        INDEXOBJECT *tail = table->indexes;
        while (tail->next != nullptr)
            tail = tail->next;
        if (tail != index) {
            tail->next = index;
            index->prev = tail;
        }
    }
    index->next = nullptr;
    if (index->owner != nullptr)
        index->owner->dot_index = index;
    return index;
}

INDEXOBJECT *FindOpenIndex(TABLEOBJECT *table, const char *name)
{
    if (table == nullptr || name == nullptr)
        return nullptr;
    size_t wanted_length = 0;
    const char *wanted = FileNamePart(name, &wanted_length);
    for (INDEXOBJECT *index = table->indexes; index != nullptr; index = index->next) {
        size_t length = 0;
        const char *part = FileNamePart(index->file_name, &length);
        if (length == wanted_length && SameFoldedSpan(part, wanted, length))
            return index;
    }
    return nullptr;
}

INDEXOBJECT *FindIndexByKeyName(TABLEOBJECT *table, const char *field_name)
{
    if (table == nullptr || field_name == nullptr)
        return nullptr;
    for (INDEXOBJECT *index = table->indexes; index != nullptr; index = index->next)
        if (QRV_StrICmp(FirstKeyFieldName(index), field_name) == 0)
            return index;
    return nullptr;
}

INDEXOBJECT *IndexByOrdinal(TABLEOBJECT *table, int64_t n)
{
    if (table == nullptr || n < 0)
        return nullptr;
    INDEXOBJECT *index = table->indexes;
    for (int64_t i = 0; index != nullptr && i < n; i++)
        index = index->next;
    return index;
}

namespace {

// A page of the index could not be written (a full disk): its pages and
// header may no longer agree, and no opening could read it, nor rebuild it.
// The file becomes an empty tree marked unfinished, in room it already has,
// so that the next opening anywhere builds it again from its table.
void EmptyUnwrittenIndex(INDEXOBJECT *index)
{
    bool locked_here = !index->key_work_held && LockIndexFile(index, true) == 0;
    if (!index->key_work_held && !locked_here)
        return;
    DropIndexPages(index);
    if (QRV_ChangeSize(QRV_FileDescriptor(index->file), kRootOffset + kIndexPageSize) == 0)
        CreateEmpty(index, kUnfinishedKeyCount);
    index->file_end = IdxEndOfFile(index->header);
    index->header_changed = 0;
    if (locked_here)
        LockIndexFile(index, false);
}

} // namespace

bool CloseIndex(TABLEOBJECT *table, INDEXOBJECT **address)
{
    if (address == nullptr || *address == nullptr)
        return true;
    INDEXOBJECT *index = *address;
    ForgetCurrentNode(index);
    FreeNodeCache(index);
    if (index->file != nullptr)
        FlushIndexPages(index);
    if (index->file != nullptr && index->page_write_failed)
        EmptyUnwrittenIndex(index);
    // A batch of key work still open on the file gives its lock back first.
    if (index->file != nullptr && index->key_work_held)
        LockIndexFile(index, false);
    index->key_work_held = 0;

    VELQUOR_OBJECT *obj = index->owner;
    bool current = obj != nullptr && obj->dot_index == index;
    INDEXOBJECT *successor = nullptr;
    if (table != nullptr && table->indexes == index) {
        table->indexes = index->next;
        if (index->next != nullptr) {
            index->next->prev = nullptr;
            successor = index->next;
        }
    } else if (index->prev != nullptr && index->next != nullptr) {
        index->prev->next = index->next;
        index->next->prev = index->prev;
        successor = index->prev;
    } else if (index->prev != nullptr) {
        index->prev->next = nullptr;
        successor = index->prev;
    } else if (index->next != nullptr) {
        index->next->prev = nullptr;
        successor = index->next;
    }
    if (current)
        obj->dot_index = successor;
    if (!KeepIndexObject(table, index))
        DisposeIndexObject(index);
    *address = nullptr;
    return true;
}

void DisposeIndexObject(INDEXOBJECT *index)
{
    if (index == nullptr)
        return;
    ForgetCurrentNode(index);
    KeepIndexTree(index, nullptr);
    ReleaseIndexPages(index);
    if (index->file != nullptr)
        QRV_CloseFile(index->file);
    index->file = nullptr;
    index->FreeFileBuf();
    ReleaseIndexFor(&index->for_condition);
    FreeKeyList(&index->keys);
    FreeIndexObject(index);
}

bool CloseIndexByName(TABLEOBJECT *table, const char *name)
{
    INDEXOBJECT *index = FindOpenIndex(table, name);
    return CloseIndex(table, &index);
}

bool CloseAllIndexes(TABLEOBJECT *table)
{
    if (table == nullptr)
        return true;
    while (table->indexes != nullptr) {
        INDEXOBJECT *index = table->indexes;
        CloseIndex(table, &index);
    }
    return true;
}

namespace {

// The index is not older than its table now: this process wrote it after
// its last change of the table (asked of the change page, with no system
// call), or else the files' times say so, as an opening would find them.
bool NotOlderNow(TABLEOBJECT *table, INDEXOBJECT *index)
{
    if (QRV_ChangedAfter(index->file_name, table->file_name))
        return true;
    QRV_StreamFacts table_facts;
    QRV_StreamFacts index_facts;
    return QRV_ReadStreamFacts(table->file, &table_facts) && QRV_ReadStreamFacts(index->file, &index_facts) &&
           index_facts.modified_ns >= table_facts.modified_ns;
}

} // namespace

void KeepIndexesNotOlder(TABLEOBJECT *table, bool before)
{
    if (table == nullptr || table->file == nullptr)
        return;
    for (INDEXOBJECT *index = table->indexes; index != nullptr; index = index->next) {
        if (before) {
            // An index with changed pages not yet written is written at its
            // close, after the table's writes: it needs nothing.
            const bool unwritten = index->header_changed || (index->pages != nullptr && index->pages->dirty > 0);
            index->not_older_before_write = index->file != nullptr && !unwritten && NotOlderNow(table, index) ? 1 : 0;
            continue;
        }
        if (index->not_older_before_write && !QRV_ChangedAfter(index->file_name, table->file_name))
            QRV_TouchStream(index->file);
        index->not_older_before_write = 0;
    }
}

void SetIndexDirectory(INDEXOBJECT *index)
{
    if (index == nullptr)
        return;
    CopyText(index->directory, sizeof index->directory, index->file_name);
    for (size_t i = std::strlen(index->directory); i > 2; i--) {
        char c = index->directory[i - 1];
        if (c == '\\' || c == '/') {
            index->directory[i - 1] = '\0';
            return;
        }
    }
    CopyText(index->directory, sizeof index->directory, CwdGetDir(nullptr, 0));
}

// ---------------------------------------------------------------------------
// Switches

bool IndexUpkeepOn(TABLEOBJECT *table)
{
    if (table != nullptr)
        table->index_upkeep = 1;
    return true;
}

bool IndexUpkeepOff(TABLEOBJECT *table)
{
    if (table != nullptr)
        table->index_upkeep = 0;
    return true;
}

bool IndexRebuildOn(TABLEOBJECT *table)
{
    if (table != nullptr)
        table->index_rebuild = 1;
    return true;
}

bool IndexRebuildOff(TABLEOBJECT *table)
{
    if (table != nullptr)
        table->index_rebuild = 0;
    return true;
}

namespace {

bool ForEveryTable(UserSlot *inst, bool (*apply)(TABLEOBJECT *))
{
    if (inst == nullptr)
        return false;
    for (TABLEOBJECT *table = inst->open_tables; table != nullptr; table = table->next)
        apply(table);
    return true;
}

} // namespace

bool IndexUpkeepOnAll(UserSlot *inst) { return ForEveryTable(inst, IndexUpkeepOn); }
bool IndexUpkeepOffAll(UserSlot *inst) { return ForEveryTable(inst, IndexUpkeepOff); }
bool IndexRebuildOnAll(UserSlot *inst) { return ForEveryTable(inst, IndexRebuildOn); }
bool IndexRebuildOffAll(UserSlot *inst) { return ForEveryTable(inst, IndexRebuildOff); }
