#include "index/index_file.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/platform/change_page.h"
#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "index/index_object.h"
#include "index/page_cache.h"
#include "store/table_file.h"
#include "store/table_object.h"

namespace {

void Put64(uint8_t *p, int at, int64_t v)
{
    StoreLE64(p + at, static_cast<uint64_t>(v));
}

} // namespace

void SetIdxRoot(uint8_t *h, int64_t v) { Put64(h, kIhRoot, v); }
void SetIdxEndOfFile(uint8_t *h, int64_t v) { Put64(h, kIhEndOfFile, v); }
void SetIdxLeafCount(uint8_t *h, int64_t v) { Put64(h, kIhLeafCount, v); }
void SetIdxKeysPerNode(uint8_t *h, int64_t v) { Put64(h, kIhKeysPerNode, v); }
void SetIdxKeyCount(uint8_t *h, int64_t v) { Put64(h, kIhKeyCount, v); }
void SetIdxKeyFieldCount(uint8_t *h, int64_t v) { Put64(h, kIhKeyFieldCount, v); }
void SetIdxRangeFirst(uint8_t *h, int64_t v) { Put64(h, kIhRangeFirst, v); }
void SetIdxRangeLast(uint8_t *h, int64_t v) { Put64(h, kIhRangeLast, v); }
void SetIdxKeyLength(uint8_t *h, int16_t v) { StoreLE16(h + kIhKeyLength, static_cast<uint16_t>(v)); }
void SetIdxFilter(uint8_t *h, uint8_t v) { h[kIhFilter] = v; }
void SetIdxUnique(uint8_t *h, uint8_t v) { h[kIhUnique] = v; }
void SetIdxForFlag(uint8_t *h, uint8_t v) { h[kIhForFlag] = v; }
void SetIdxFirstLeaf(uint8_t *h, int64_t v) { Put64(h, kIhFirstLeaf, v); }

namespace {

// A fold of the time that zero bytes (a file of another writer, or one
// built before any key work) do not pass.
uint16_t KeptCurrentCheck(int64_t ns)
{
    const auto v = static_cast<uint64_t>(ns);
    return static_cast<uint16_t>((v ^ (v >> 16) ^ (v >> 32) ^ (v >> 48)) ^ 0xC0DAu);
}

} // namespace

int64_t IdxKeptCurrentThrough(const uint8_t *h)
{
    const int64_t ns = index_bytes::Get64(h, kIhKeptCurrentThrough);
    const uint16_t check = index_bytes::LoadLittle<uint16_t>(h + kIhKeptCurrentCheck);
    return ns > 0 && check == KeptCurrentCheck(ns) ? ns : 0;
}

void SetIdxKeptCurrentThrough(uint8_t *h, int64_t ns)
{
    StoreLE16(h + kIhKeptCurrentCheck, KeptCurrentCheck(ns));
    Put64(h, kIhKeptCurrentThrough, ns);
}

const char *IdxKeyFieldName(const uint8_t *h, int i)
{
    if (i < 0 || i >= kMaxKeyFields)
        return nullptr;
    // A slot of a foreign file may lack its NUL; the last byte of a slot is
    // only ever read as its terminator.
    return reinterpret_cast<const char *>(h + kIhKeyNames + i * kKeyNameSlotSize);
}

bool SetIdxKeyFieldName(uint8_t *h, int i, const char *name)
{
    if (i < 0 || i >= kMaxKeyFields)
        return false;
    char *slot = reinterpret_cast<char *>(h + kIhKeyNames + i * kKeyNameSlotSize);
    std::memset(slot, 0, kKeyNameSlotSize);
    CopyText(slot, kKeyNameSlotSize, name);
    return true;
}

const char *IdxForText(const uint8_t *h)
{
    return reinterpret_cast<const char *>(h + kIhForText);
}

bool SetIdxForText(uint8_t *h, const char *text)
{
    char *slot = reinterpret_cast<char *>(h + kIhForText);
    std::memset(slot, 0, kForTextSize);
    if (text == nullptr)
        return true;
    if (std::strlen(text) >= static_cast<size_t>(kForTextSize))
        return false;
    CopyText(slot, kForTextSize, text);
    return true;
}

int64_t BulkLeafFill(int64_t capacity)
{
    return capacity < 8 ? capacity : capacity - capacity / 8;
}

void SetNodeMark(uint8_t *p) { StoreLE16(p + kNhMark, kPageMark); }
void SetNodeKind(uint8_t *p, uint8_t kind) { p[kNhKind] = kind; }
void SetNodeCount(uint8_t *p, int64_t v) { Put64(p, kNhCount, v); }
void SetNodePrevious(uint8_t *p, int64_t v) { Put64(p, kNhPrevious, v); }
void SetNodeNext(uint8_t *p, int64_t v) { Put64(p, kNhNext, v); }
void SetNodeOwn(uint8_t *p, int64_t v) { Put64(p, kNhOwn, v); }
void SetNodeParent(uint8_t *p, int64_t v) { Put64(p, kNhParent, v); }

void SetEntryPointer(uint8_t *entry, int64_t key_length, int64_t v)
{
    StoreLE64(entry + key_length, static_cast<uint64_t>(v));
}

void SetEntryTail(uint8_t *entry, int64_t key_length, int64_t pointer)
{
    SetEntryPointer(entry, key_length, pointer);
    std::memset(entry + key_length + 8, 0, 8);
}

namespace {

void IndexReport(INDEXOBJECT *index, const char *title, const char *text)
{
    StoreMessage(index->owner, title, text);
}

} // namespace

bool CheckIndexHeader(INDEXOBJECT *index, bool full_check, bool unfinished_ok)
{
    if (index == nullptr || index->file == nullptr)
        return false;
    // Changes still held in memory (a batch of key work) are written first:
    // the header read back must not undo them.
    if (index->header_changed)
        FlushIndexPages(index);
    uint8_t before[kHeaderChangingBytes];
    std::memcpy(before, index->header, sizeof before);
    // A positioned read: the stream's position is neither used nor moved.
    QRV_ChangeView view = IndexFileView(index);
    if (QRV_ReadAt(index->file, 0, index->header, kIndexPageSize) != kIndexPageSize) {
        NoteIndexHeaderRead(index, QRV_ChangeView{});
        IndexReport(index, kTitleStore, "Index has Invalid Header size ");
        return false;
    }
    NoteIndexHeaderRead(index, view);
    // Pages held from before another writer's change are stale now.
    if (std::memcmp(before, index->header, sizeof before) != 0) {
        index->header_changed = 0;
        DropIndexPages(index);
        index->file_end = IdxEndOfFile(index->header);
    }
    // Texts of a foreign file may lack their NUL: each is cut at the end of
    // its slot, where a well-formed file holds zero anyway.
    for (int i = 0; i < kMaxKeyFields; i++)
        index->header[kIhKeyNames + (i + 1) * kKeyNameSlotSize - 1] = 0;
    index->header[kIndexPageSize - 1] = 0;
    if (!full_check)
        return true;
    int64_t stored = IdxEndOfFile(index->header);
    // The size the opening saw just before it took the lock stands for the
    // size now when the header names it: every writer of the file leaves,
    // before its lock goes, a header that names the size it left. Any other
    // header is measured against the file once more.
    int64_t position = -1;
    if (index->size_seen && index->file_size_seen == stored)
        position = stored;
    else if (LearnIndexFile(index))
        position = index->file_size_seen;
    index->size_seen = 0;
    if (position != stored && !(unfinished_ok && IdxKeyCount(index->header) < 0)) {
        VELQUOR_OBJECT *obj = index->owner;
        if (obj != nullptr)
            std::snprintf(obj->message, sizeof obj->message, "pos=%08" PRIX64 " eof=%08" PRIX64 "\n",
                          static_cast<uint64_t>(position), static_cast<uint64_t>(stored));
        IndexReport(index, "", "Index has Invalid End of File pointer");
        return false;
    }
    if (IdxKeyLength(index->header) < 1) {
        IndexReport(index, kTitleStore, "Index has Invalid Key Length");
        return false;
    }
    const char *name = IdxKeyFieldName(index->header, 0);
    bool blank = true;
    for (int i = 0; i < kKeyNameSlotSize - 1 && name[i] != '\0'; i++) {
        if (name[i] != ' ') {
            blank = false;
            break;
        }
    }
    if (blank) {
        IndexReport(index, kTitleStore, "Index has Blank Key name");
        return false;
    }
    return true;
}
