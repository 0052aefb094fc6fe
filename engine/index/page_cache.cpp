#include "index/page_cache.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/byte_order.h"
#include "core/object_heap.h"
#include "core/platform/change_page.h"
#include "core/platform/file_stamp.h"
#include "core/platform/file_times.h"
#include "core/platform/files.h"
#include "core/platform/fork_guard.h"
#include "core/platform/head_map.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "index/index_file.h"
#include "index/index_object.h"
#include "index/kept_index_object.h"
#include "index/page_check.h"

namespace {

std::atomic<int64_t> g_write_cache_memory{kDefaultIndexWriteCacheMemory};

// Statements get numbers unique in the process (an index object may pass
// from one thread to another between statements); index header writes of
// the process are counted.
std::atomic<uint64_t> g_statement_numbers{0};
std::atomic<uint64_t> g_index_writes{0};
std::atomic<uint64_t> g_unlocked_searches{0};
std::atomic<uint64_t> g_header_reads{0};
std::atomic<uint64_t> g_page_reads{0};
// The thread's statement number and depth, in one variable: each look at a
// thread's own variable of a shared library is a call, and every search
// reads both.
struct IndexStatement {
    uint64_t number = 0;
    int depth = 0;
};
thread_local IndexStatement t_statement;

bool SnapshotTrusted(const INDEXOBJECT *index)
{
    const IndexStatement &statement = t_statement;
    return statement.depth > 0 && index->checked_statement == statement.number &&
           index->checked_writes == g_index_writes.load();
}

// Takes the lock for the running search and brings the header up to date;
// a changed header drops the held pages and marks the search moved.
bool LockForSearch(INDEXOBJECT *index)
{
    if (LockIndexFile(index, true) != 0)
        return false;
    index->search_locked = 1;
    // Changes of this object not yet written are its own tree.
    if (index->header_changed)
        return true;
    uint8_t before[kHeaderChangingBytes];
    std::memcpy(before, index->header, sizeof before);
    if (!RefreshIndexHeader(index))
        return false;
    if (std::memcmp(before, index->header, sizeof before) != 0)
        index->search_moved = 1;
    NoteIndexHeaderChecked(index);
    return true;
}

int32_t WriteLimitSlots()
{
    int64_t slots = g_write_cache_memory.load() / kIndexPageSize;
    return static_cast<int32_t>(std::clamp<int64_t>(slots, kPageCacheSlots, kMostPageCacheSlots));
}

// Pages come from the process's heap, not the owner's: a closing index hands
// some of them over to the trees the process keeps (KeepIndexTree), and an
// opening takes them back, without copying.
uint8_t *NewPage()
{
    return static_cast<uint8_t *>(std::malloc(kIndexPageSize));
}

int32_t BucketOf(const PAGECACHE *cache, int64_t offset)
{
    return static_cast<int32_t>((offset / kIndexPageSize) & cache->bucket_mask);
}

// A cache of room for the larger of the two limits; its pages come one by
// one as they are first needed. An index is opened for every statement and
// mostly holds a few pages: only the bucket heads are set here (a bucket per
// slot), and a slot is set when it is first handed out (Claim), so that the
// opening does not pay for the room of the write limit.
PAGECACHE *MakeCache(INDEXOBJECT *index, int32_t limit, int32_t write_limit)
{
    int32_t capacity = std::max(limit, write_limit);
    int32_t buckets = 1;
    while (buckets < capacity)
        buckets *= 2;
    // The slots start on their own alignment: fewer than two bucket heads
    // (a cache of one page) leave the end of the heads off it.
    constexpr size_t kSlotAlign = alignof(PAGECACHESLOT);
    const size_t slots_at = (sizeof(PAGECACHE) + sizeof(int32_t) * static_cast<size_t>(buckets) + kSlotAlign - 1) /
                            kSlotAlign * kSlotAlign;
    size_t bytes = slots_at + sizeof(PAGECACHESLOT) * static_cast<size_t>(capacity);
    auto *block = static_cast<uint8_t *>(QRV_ObjectMalloc(index->owner, 0, bytes));
    if (block == nullptr)
        return nullptr;
    auto *cache = reinterpret_cast<PAGECACHE *>(block);
    cache->limit = limit;
    cache->write_limit = write_limit;
    cache->capacity = capacity;
    cache->used = 0;
    cache->hand = 0;
    cache->dirty = 0;
    cache->dirty_low = 0;
    cache->dirty_high = -1;
    cache->bucket_mask = buckets - 1;
    cache->buckets = reinterpret_cast<int32_t *>(block + sizeof(PAGECACHE));
    cache->slots = reinterpret_cast<PAGECACHESLOT *>(block + slots_at);
    // Every byte of -1 is the int32_t -1: an empty bucket.
    std::memset(cache->buckets, 0xFF, sizeof(int32_t) * static_cast<size_t>(buckets));
    index->pages = cache;
    return cache;
}

PAGECACHE *CacheOf(INDEXOBJECT *index)
{
    if (index->pages != nullptr)
        return index->pages;
    return MakeCache(index, kPageCacheSlots, WriteLimitSlots());
}

PAGECACHESLOT *Find(PAGECACHE *cache, int64_t offset)
{
    for (int32_t i = cache->buckets[BucketOf(cache, offset)]; i >= 0; i = cache->slots[i].next)
        if (cache->slots[i].offset == offset)
            return &cache->slots[i];
    return nullptr;
}

void Unhook(PAGECACHE *cache, int32_t at)
{
    PAGECACHESLOT &slot = cache->slots[at];
    int32_t *link = &cache->buckets[BucketOf(cache, slot.offset)];
    while (*link >= 0 && *link != at)
        link = &cache->slots[*link].next;
    if (*link == at)
        *link = slot.next;
    slot.next = -1;
    slot.offset = 0;
    if (slot.dirty)
        --cache->dirty;
    slot.dirty = 0;
}

// Notes the bytes [from, to) of the slot's page changed; the rest of a page
// that was clean is still the file's. The changes are kept as at most two
// stretches (the widest unchanged gap between them noted), the two nearest
// merged when a third comes.
void NoteChanged(PAGECACHE *cache, PAGECACHESLOT &slot, int32_t from, int32_t to)
{
    if (from >= to)
        return;
    if (!slot.dirty) {
        slot.changed_from = from;
        slot.changed_to = to;
        slot.same_from = slot.same_to = 0;
        slot.dirty = 1;
        const auto at = static_cast<int32_t>(&slot - cache->slots);
        if (cache->dirty == 0) {
            cache->dirty_low = at;
            cache->dirty_high = at;
        } else {
            cache->dirty_low = std::min(cache->dirty_low, at);
            cache->dirty_high = std::max(cache->dirty_high, at);
        }
        ++cache->dirty;
        return;
    }
    std::pair<int32_t, int32_t> parts[3];
    int n = 0;
    if (slot.same_from < slot.same_to) {
        parts[n++] = {slot.changed_from, slot.same_from};
        parts[n++] = {slot.same_to, slot.changed_to};
    } else {
        parts[n++] = {slot.changed_from, slot.changed_to};
    }
    parts[n++] = {from, to};
    std::sort(parts, parts + n);
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        if (kept > 0 && parts[i].first <= parts[kept - 1].second)
            parts[kept - 1].second = std::max(parts[kept - 1].second, parts[i].second);
        else
            parts[kept++] = parts[i];
    }
    if (kept == 3) {
        // The narrower gap closes.
        const int at = parts[1].first - parts[0].second <= parts[2].first - parts[1].second ? 0 : 1;
        parts[at].second = parts[at + 1].second;
        if (at == 0)
            parts[1] = parts[2];
        kept = 2;
    }
    slot.changed_from = parts[0].first;
    slot.changed_to = parts[kept - 1].second;
    slot.same_from = kept == 2 ? parts[0].second : 0;
    slot.same_to = kept == 2 ? parts[1].first : 0;
}

// The first byte in which the pages differ and the one after the last; both
// kIndexPageSize when they are equal. Whole blocks are compared first, so a
// change near one end of a page costs little more than the change itself.
void DifferingBytes(const uint8_t *a, const uint8_t *b, int32_t *from, int32_t *to)
{
    constexpr int32_t kSteps[] = {1024, 64, 1};
    int32_t low = 0;
    for (int32_t step : kSteps)
        while (low + step <= kIndexPageSize && std::memcmp(a + low, b + low, static_cast<size_t>(step)) == 0)
            low += step;
    int32_t high = kIndexPageSize;
    for (int32_t step : kSteps)
        while (high - step >= low &&
               std::memcmp(a + high - step, b + high - step, static_cast<size_t>(step)) == 0)
            high -= step;
    *from = low;
    *to = high > low ? high : low;
}

// Writes the slot's changed bytes, through the file's mapping where that
// costs less (the file's time then stays; the header's written after them
// says what the key work covered).
bool WriteSlot(INDEXOBJECT *index, PAGECACHESLOT &slot)
{
    if (!slot.dirty)
        return true;
    const int32_t from = std::clamp<int32_t>(slot.changed_from, 0, kIndexPageSize);
    const int32_t to = std::clamp<int32_t>(slot.changed_to, from, kIndexPageSize);
    const int32_t put =
        slot.in_file ? QRV_WriteInPlace(index->file, slot.offset + from, slot.page + from, to - from,
                                        slot.same_from - from, slot.same_to - from, nullptr)
                     : QRV_WriteAt(index->file, slot.offset + from, slot.page + from, to - from);
    if (put != to - from)
        return false;
    if (to == kIndexPageSize)
        slot.in_file = 1;
    slot.dirty = 0;
    --index->pages->dirty;
    return true;
}

// A slot for a page not held: a new one while the cache grows, afterwards
// the first one the clock finds unreferenced (a changed page is written
// before its slot is reused). Key work that spans records may grow the
// cache to its write limit.
PAGECACHESLOT *Claim(INDEXOBJECT *index, PAGECACHE *cache, int64_t offset, uint8_t *given = nullptr)
{
    // The slot's page may be written over or freed: a current node read in
    // place is copied out first.
    SettleCurrentNode(index);
    int32_t at = -1;
    int32_t limit = index->key_work_spans ? cache->write_limit : cache->limit;
    if (cache->used < limit) {
        at = cache->used;
        PAGECACHESLOT &slot = cache->slots[at];
        slot.page = given != nullptr ? given : NewPage();
        if (slot.page == nullptr)
            return nullptr;
        given = nullptr;
        ++cache->used;
    } else {
        for (int32_t turns = 0; turns < 2 * cache->used + 1; ++turns) {
            int32_t i = cache->hand;
            cache->hand = (cache->hand + 1) % cache->used;
            PAGECACHESLOT &slot = cache->slots[i];
            if (slot.referenced && slot.offset != 0) {
                slot.referenced = 0;
                continue;
            }
            at = i;
            break;
        }
        if (at < 0)
            return nullptr;
        PAGECACHESLOT &slot = cache->slots[at];
        if (slot.offset != 0) {
            if (!WriteSlot(index, slot))
                return nullptr;
            Unhook(cache, at);
        }
        if (given != nullptr) {
            std::free(cache->slots[at].page);
            cache->slots[at].page = given;
        }
    }
    PAGECACHESLOT &slot = cache->slots[at];
    ++index->page_changes;
    slot.offset = offset;
    slot.dirty = 0;
    slot.referenced = 1;
    slot.in_file = 0;
    int32_t &head = cache->buckets[BucketOf(cache, offset)];
    slot.next = head;
    head = at;
    return &slot;
}

PAGECACHESLOT *Held(INDEXOBJECT *index, int64_t offset, bool read)
{
    if (index == nullptr || index->file == nullptr || offset < kIndexPageSize || offset % kIndexPageSize != 0)
        return nullptr;
    PAGECACHE *cache = CacheOf(index);
    if (cache == nullptr)
        return nullptr;
    PAGECACHESLOT *slot = Find(cache, offset);
    if (slot != nullptr) {
        slot->referenced = 1;
        return slot;
    }
    // A search that finds its page not held reads the file under the lock,
    // and only while the file still holds the tree it has been reading.
    if (read && index->search_frame && !index->search_locked && !index->key_work_held &&
        (!LockForSearch(index) || index->search_moved))
        return nullptr;
    slot = Claim(index, cache, offset);
    if (slot == nullptr)
        return nullptr;
    if (!read)
        return slot;
    g_page_reads.fetch_add(1, std::memory_order_relaxed);
    if (QRV_ReadAt(index->file, offset, slot->page, kIndexPageSize) != kIndexPageSize ||
        !NodePageSound(index, offset, slot->page)) {
        Unhook(cache, static_cast<int32_t>(slot - cache->slots));
        return nullptr;
    }
    slot->in_file = 1;
    return slot;
}

} // namespace

const uint8_t *PeekIndexPage(INDEXOBJECT *index, int64_t offset)
{
    PAGECACHESLOT *slot = Held(index, offset, true);
    return slot != nullptr ? slot->page : nullptr;
}

uint8_t *ChangeIndexPage(INDEXOBJECT *index, int64_t offset)
{
    // Written through the pointer anywhere.
    return ChangeIndexPage(index, offset, 0, kIndexPageSize);
}

namespace {

// The held page at offset, brought in when not held, about to be changed in
// the bytes [from, to); NULL as PeekIndexPage gives it.
PAGECACHESLOT *SlotToChange(INDEXOBJECT *index, int64_t offset, int32_t from, int32_t to)
{
    PAGECACHESLOT *slot = Held(index, offset, true);
    if (slot == nullptr)
        return nullptr;
    SettleCurrentNode(index);
    ++index->page_changes;
    NoteChanged(index->pages, *slot, std::clamp<int32_t>(from, 0, kIndexPageSize), std::clamp<int32_t>(to, 0, kIndexPageSize));
    return slot;
}

} // namespace

uint8_t *ChangeIndexPage(INDEXOBJECT *index, int64_t offset, int32_t from, int32_t to)
{
    PAGECACHESLOT *slot = SlotToChange(index, offset, from, to);
    return slot != nullptr ? slot->page : nullptr;
}

uint8_t *ChangeNodeEntries(INDEXOBJECT *index, int64_t offset, int32_t entries_from, int32_t entries_to)
{
    PAGECACHESLOT *slot = SlotToChange(index, offset, kNhCount, kNhCount + 8);
    if (slot == nullptr)
        return nullptr;
    NoteChanged(index->pages, *slot, std::clamp<int32_t>(entries_from, 0, kIndexPageSize),
                std::clamp<int32_t>(entries_to, 0, kIndexPageSize));
    return slot->page;
}

bool PutIndexPage(INDEXOBJECT *index, const uint8_t *page)
{
    if (page == nullptr)
        return false;
    // A page held is the file's page but for its changed bytes: only what
    // the new image changes of it is taken and written. A page not held is
    // taken whole (its slot's bytes are not the file's).
    const bool held = IndexPageHeld(index, NodeOwn(page));
    PAGECACHESLOT *slot = Held(index, NodeOwn(page), false);
    if (slot == nullptr)
        return false;
    SettleCurrentNode(index);
    int32_t from = 0;
    int32_t to = kIndexPageSize;
    if (held && slot->page != page)
        DifferingBytes(slot->page, page, &from, &to);
    if (slot->page != page)
        std::memcpy(slot->page + from, page + from, static_cast<size_t>(to - from));
    ++index->page_changes;
    NoteChanged(index->pages, *slot, from, to);
    // An end not known (the held pages were dropped) is asked of the file
    // first: a page put somewhere inside it is no measure of where it ends.
    int64_t end = NodeOwn(page) + kIndexPageSize;
    if (end > IndexFileEnd(index))
        index->file_end = end;
    return true;
}

void MarkIndexHeaderChanged(INDEXOBJECT *index)
{
    if (index != nullptr)
        index->header_changed = 1;
}

int64_t IndexFileEnd(INDEXOBJECT *index)
{
    if (index->file_end <= 0) {
        int64_t end = QRV_StreamSize(index->file);
        index->file_end = end > 0 ? end : 0;
    }
    return index->file_end;
}

bool FlushIndexPages(INDEXOBJECT *index)
{
    if (index == nullptr || index->file == nullptr)
        return false;
    bool ok = true;
    bool wrote = false;
    PAGECACHE *cache = index->pages;
    // Most closings find nothing changed: the held pages are not looked over.
    if (cache != nullptr && cache->dirty > 0)
        for (int32_t i = std::max(cache->dirty_low, 0); i < cache->used && i <= cache->dirty_high; ++i) {
            PAGECACHESLOT &slot = cache->slots[i];
            if (slot.offset == 0 || !slot.dirty)
                continue;
            if (WriteSlot(index, slot))
                wrote = true;
            else
                ok = false;
        }
    // Every page written raises the count, so that no holder of the old
    // page takes it for the file's.
    if (wrote)
        index->header_changed = 1;
    if (!ok)
        index->page_write_failed = 1;
    if (index->page_write_failed) {
        SetIdxKeyCount(index->header, kUnfinishedKeyCount);
        index->header_changed = 1;
    }
    if (!index->header_changed)
        return ok;
    // The header last: a reader that sees the new count finds the pages.
    StoreLE64(index->header + kIhChangeCount, LoadLE64(index->header + kIhChangeCount) + 1);
    SetIdxEndOfFile(index->header, IndexFileEnd(index));
    ++g_index_writes;
    // The header says when the key work was last current with the table:
    // every change of the table so far is dated at or before now. The file's
    // own time is not moved for it (a write to do so costs a system call at
    // every statement): an index is older than its table only when the
    // table's time passes both (CompareTableWithIndex).
    SetIdxKeptCurrentThrough(index->header, QRV_FileClockNowNs());
    const int32_t put = QRV_WriteHeadInPlace(index->file, 0, index->header, kHeaderChangingBytes);
    if (put != kHeaderChangingBytes)
        return false;
    index->header_changed = 0;
    if (index->key_work_held)
        NoteIndexHeaderChecked(index);
    return ok && !index->page_write_failed;
}

void DropIndexPages(INDEXOBJECT *index)
{
    SettleCurrentNode(index);
    if (index == nullptr || index->pages == nullptr)
        return;
    PAGECACHE *cache = index->pages;
    ++index->page_changes;
    // A bucket that heads a chain heads it with a held slot of its own
    // offset: the buckets of the held slots are all there is to empty, unless
    // so many are held that emptying them all is as quick.
    bool every_bucket = cache->used > (cache->bucket_mask + 1) / 4;
    for (int32_t i = 0; i < cache->used; ++i) {
        PAGECACHESLOT &slot = cache->slots[i];
        if (!every_bucket && slot.offset != 0)
            cache->buckets[BucketOf(cache, slot.offset)] = -1;
        slot.offset = 0;
        slot.dirty = 0;
        slot.next = -1;
        slot.referenced = 0;
    }
    cache->dirty = 0;
    if (every_bucket)
        std::memset(cache->buckets, 0xFF, sizeof(int32_t) * static_cast<size_t>(cache->bucket_mask + 1));
    cache->hand = 0;
    index->file_end = 0;
}

void ReleaseIndexPages(INDEXOBJECT *index)
{
    SettleCurrentNode(index);
    if (index == nullptr || index->pages == nullptr)
        return;
    PAGECACHE *cache = index->pages;
    ++index->page_changes;
    for (int32_t i = 0; i < cache->used; ++i)
        std::free(cache->slots[i].page);
    QRV_ObjectFree(index->owner, cache);
    index->pages = nullptr;
    index->file_end = 0;
}

QRV_ChangeView IndexFileView(const INDEXOBJECT *index)
{
    return QRV_DescriptorView(index != nullptr && index->file != nullptr ? fileno(index->file) : -1);
}

void NoteIndexHeaderRead(INDEXOBJECT *index, const QRV_ChangeView &view)
{
    g_header_reads.fetch_add(1, std::memory_order_relaxed);
    index->header_view_fd = view.fd;
    index->header_view_mark = view.mark;
    index->header_view_own = view.own;
}

void ForgetIndexHeaderRead(INDEXOBJECT *index)
{
    if (index != nullptr)
        index->header_view_mark = 0;
}

uint64_t IndexHeaderReads()
{
    return g_header_reads.load(std::memory_order_relaxed);
}

uint64_t IndexPageReads()
{
    return g_page_reads.load(std::memory_order_relaxed);
}

uint64_t IndexWritesSoFar()
{
    return g_index_writes.load();
}

bool IndexHeaderStillRead(INDEXOBJECT *index)
{
    if (index == nullptr || index->file == nullptr || index->header_view_mark == 0 ||
        index->header_view_fd != fileno(index->file))
        return false;
    QRV_ChangeView view;
    view.fd = index->header_view_fd;
    view.mark = index->header_view_mark;
    view.own = index->header_view_own;
    if (QRV_ViewHolds(view))
        return true;
    index->header_view_mark = 0;
    return false;
}

bool RefreshIndexHeader(INDEXOBJECT *index)
{
    if (index == nullptr || index->file == nullptr)
        return false;
    // Nothing but this object's own writes since its last read: the read
    // would find what the header image holds.
    if (!index->header_changed && IndexHeaderStillRead(index))
        return true;
    QRV_ChangeView view = IndexFileView(index);
    uint8_t now[kHeaderChangingBytes];
    if (QRV_ReadAt(index->file, 0, now, kHeaderChangingBytes) != kHeaderChangingBytes)
        return false;
    NoteIndexHeaderRead(index, view);
    if (std::memcmp(now, index->header, kHeaderChangingBytes) == 0)
        return true;
    std::memcpy(index->header, now, kHeaderChangingBytes);
    index->header_changed = 0;
    DropIndexPages(index);
    return true;
}

bool SetIndexPageLimit(INDEXOBJECT *index, int32_t limit)
{
    if (index == nullptr || limit < 1 || limit > kPageCacheSlots)
        return false;
    bool ok = index->file == nullptr || FlushIndexPages(index);
    int64_t end = index->file_end;
    ReleaseIndexPages(index);
    index->file_end = end;
    return MakeCache(index, limit, limit) != nullptr && ok;
}

bool TrimIndexPages(INDEXOBJECT *index)
{
    if (index == nullptr || index->pages == nullptr || index->pages->used <= index->pages->limit)
        return true;
    // Pages are freed: a current node read in place is copied out first.
    SettleCurrentNode(index);
    PAGECACHE *cache = index->pages;
    ++index->page_changes;
    // A page that cannot be written stays held (and changed).
    for (int32_t i = cache->limit; i < cache->used; ++i)
        if (cache->slots[i].offset != 0 && !WriteSlot(index, cache->slots[i]))
            return false;
    for (int32_t i = cache->limit; i < cache->used; ++i) {
        PAGECACHESLOT &slot = cache->slots[i];
        if (slot.offset != 0)
            Unhook(cache, i);
        std::free(slot.page);
        slot.page = nullptr;
    }
    cache->used = cache->limit;
    cache->hand = 0;
    return true;
}

void SetIndexWriteCacheMemory(int64_t bytes)
{
    g_write_cache_memory = bytes > 0 ? bytes : kDefaultIndexWriteCacheMemory;
}

int64_t IndexWriteCacheMemory()
{
    return g_write_cache_memory;
}

int32_t HeldIndexPages(const INDEXOBJECT *index)
{
    if (index == nullptr || index->pages == nullptr)
        return 0;
    int32_t held = 0;
    for (int32_t i = 0; i < index->pages->used; ++i)
        if (index->pages->slots[i].offset != 0)
            ++held;
    return held;
}

bool IndexPageHeld(const INDEXOBJECT *index, int64_t offset)
{
    return index != nullptr && index->pages != nullptr && Find(index->pages, offset) != nullptr;
}

bool IndexPageChanged(const INDEXOBJECT *index, int64_t offset)
{
    const PAGECACHESLOT *slot = index != nullptr && index->pages != nullptr ? Find(index->pages, offset) : nullptr;
    return slot != nullptr && slot->dirty != 0;
}

namespace {

// Takes at most `most` pages out of the index's cache, the root first, then
// the pages the clock saw used last; the cache is left empty, its other
// pages given back.
std::vector<std::pair<int64_t, uint8_t *>> TakeCachePages(INDEXOBJECT *index, int32_t most)
{
    PAGECACHE *cache = index->pages;
    std::vector<std::pair<int64_t, uint8_t *>> taken;
    taken.reserve(static_cast<size_t>(std::min(most, cache->used)));
    auto take = [&](PAGECACHESLOT &slot) {
        if (slot.offset == 0 || slot.page == nullptr || taken.size() >= static_cast<size_t>(most))
            return;
        taken.emplace_back(slot.offset, slot.page);
        slot.page = nullptr;
    };
    if (PAGECACHESLOT *root = Find(cache, index->RootOffset()))
        take(*root);
    for (int pass = 0; pass < 2; ++pass)
        for (int32_t i = 0; i < cache->used; ++i)
            if ((cache->slots[i].referenced != 0) == (pass == 0))
                take(cache->slots[i]);
    DropIndexPages(index);
    for (int32_t i = 0; i < cache->used; ++i) {
        std::free(cache->slots[i].page);
        cache->slots[i].page = nullptr;
    }
    cache->used = 0;
    return taken;
}

} // namespace

bool PrepareKeptIndexPages(INDEXOBJECT *index, int32_t most)
{
    SettleCurrentNode(index);
    PAGECACHE *cache = index != nullptr ? index->pages : nullptr;
    if (cache == nullptr || most < 1 || index->key_work_spans || cache->limit != kPageCacheSlots ||
        cache->write_limit != WriteLimitSlots())
        return false;
    PAGECACHESLOT *root = Find(cache, index->RootOffset());
    if (root == nullptr || cache->dirty > 0)
        return false;
    if (cache->used <= most)
        return true;
    // The kept pages take the first slots again.
    int64_t end = index->file_end;
    std::vector<std::pair<int64_t, uint8_t *>> kept = TakeCachePages(index, most);
    for (auto &[offset, page] : kept)
        Claim(index, cache, offset, page);
    index->file_end = end;
    return true;
}

void BeginIndexStatement()
{
    IndexStatement &statement = t_statement;
    if (statement.depth++ == 0)
        statement.number = ++g_statement_numbers;
}

void EndIndexStatement()
{
    IndexStatement &statement = t_statement;
    if (statement.depth > 0)
        --statement.depth;
}

void NoteIndexHeaderChecked(INDEXOBJECT *index)
{
    if (index == nullptr)
        return;
    const IndexStatement &statement = t_statement;
    index->checked_statement = statement.depth > 0 ? statement.number : 0;
    index->checked_writes = g_index_writes.load();
}

IndexSearchFrame::IndexSearchFrame(INDEXOBJECT *index)
{
    if (index == nullptr || index->file == nullptr || index->key_work_held || index->search_frame)
        return;
    index_ = index;
    index->search_frame = 1;
    index->search_moved = 0;
    // A header not checked in this statement is checked now; the held pages
    // of a checked one serve until a page must come from the file.
    if (SnapshotTrusted(index))
        return;
    // Nothing but this object's own writes moved the file since its header
    // was read under the lock, and no change is under way now: the held
    // pages are still the file's tree, and a search among them needs no
    // lock. A page not held is read under the lock as in a checked
    // statement, after the same look at the header (Held).
    if (!index->header_changed && IndexHeaderStillRead(index)) {
        NoteIndexHeaderChecked(index);
        g_unlocked_searches.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    LockForSearch(index);
}

uint64_t UnlockedIndexSearches()
{
    return g_unlocked_searches.load(std::memory_order_relaxed);
}

IndexSearchFrame::~IndexSearchFrame()
{
    if (index_ == nullptr)
        return;
    if (index_->search_locked)
        LockIndexFile(index_, false);
    index_->search_locked = 0;
    index_->search_frame = 0;
    index_->search_moved = 0;
}

bool IndexSearchFrame::TakeMoved()
{
    if (index_ == nullptr || !index_->search_moved)
        return false;
    index_->search_moved = 0;
    return true;
}

namespace {

constexpr size_t kKeptTrees = 16;

std::atomic<int64_t> g_kept_memory{kDefaultKeptIndexMemory};
// Pages kept by this process: the count restarts in a forked child, which
// counts neither what its parent kept nor the giving back of it.
std::atomic<uint64_t> g_kept_pages_fork{0};
std::atomic<int64_t> g_kept_pages{0};

int64_t KeptPageBound()
{
    return std::max<int64_t>(g_kept_memory.load(std::memory_order_relaxed) / kIndexPageSize, kKeptPagesAtLeast);
}

int64_t KeptPagesNow()
{
    uint64_t fork = QRV_ForkGeneration();
    uint64_t seen = g_kept_pages_fork.load();
    if (seen != fork && g_kept_pages_fork.compare_exchange_strong(seen, fork))
        g_kept_pages.store(0);
    return g_kept_pages.load();
}

// One index file the process keeps between openings: its stream (unlocked,
// with the path it was opened by, so that an opening of that path can take
// it back after one stat shows the path still names the same file; holding
// it open keeps its identity from being given to another file) and the tree
// last seen in it (the header page and a few pages).
struct FreePage {
    void operator()(uint8_t *page) const { std::free(page); }
};
using KeptPage = std::unique_ptr<uint8_t, FreePage>;

struct KeptTree {
    uint64_t device = 0;
    uint64_t inode = 0;
    std::vector<uint8_t> header;  // empty: no tree kept
    std::vector<std::pair<int64_t, KeptPage>> pages;  // the root first
    uint64_t used = 0;  // for giving back the least recently used
    FILE *file = nullptr;
    std::string path;    // absolute, as CwdResolvePath gives it
    uint64_t fork = 0;   // QRV_ForkGeneration when kept
};

std::mutex g_kept_mutex;
std::vector<KeptTree> g_kept_trees;
uint64_t g_kept_clock = 0;

// The list is held across a fork, so that the child finds it whole and
// empties it. The child closes none of the streams: they share their open
// file descriptions, and so their locks, with the parent.
void HoldKeptTrees()
{
    g_kept_mutex.lock();
}

void LetGoKeptTrees()
{
    g_kept_mutex.unlock();
}

void ForgetKeptTrees()
{
    g_kept_trees.clear();
    g_kept_mutex.unlock();
}

const bool g_kept_trees_held_across_fork = QRV_HoldAcrossFork(HoldKeptTrees, LetGoKeptTrees, ForgetKeptTrees);

// The tree is kept no longer (its stream may stay).
void GiveBackTree(KeptTree &tree)
{
    if (!tree.pages.empty())
        CountKeptIndexPages(-static_cast<int64_t>(tree.pages.size()));
    tree.pages.clear();
    tree.header.clear();
}

// KeptIndexPageRoom under the kept trees' lock; `keeping` keeps its pages.
int32_t RoomFor(int32_t wanted, const KeptTree *keeping)
{
    const int64_t bound = KeptPageBound();
    for (;;) {
        int64_t room = bound - KeptPagesNow();
        if (room >= wanted)
            return wanted;
        KeptTree *oldest = nullptr;
        for (KeptTree &tree : g_kept_trees)
            if (&tree != keeping && !tree.pages.empty() && (oldest == nullptr || tree.used < oldest->used))
                oldest = &tree;
        if (oldest == nullptr)
            return static_cast<int32_t>(std::clamp<int64_t>(room, 0, wanted));
        GiveBackTree(*oldest);
    }
}

KeptTree *KeptOf(uint64_t device, uint64_t inode)
{
    for (KeptTree &tree : g_kept_trees)
        if (tree.device == device && tree.inode == inode)
            return &tree;
    return nullptr;
}

// The stream of a kept entry, taken out of it; NULL when there is none or it
// was kept by another process (a parent's: left alone).
FILE *TakeStream(KeptTree &tree)
{
    FILE *file = tree.file;
    tree.file = nullptr;
    return file != nullptr && tree.fork == QRV_ForkGeneration() ? file : nullptr;
}

} // namespace

bool KeepIndexTree(INDEXOBJECT *index, const char *path)
{
    SettleCurrentNode(index);
    if (index == nullptr || index->file == nullptr || !index->file_known || index->key_work_held ||
        index->search_locked)
        return false;
    // The tree is kept only while it is the file's as written, and with its
    // root: an opening that takes the tree finds its root among the pages.
    PAGECACHE *cache = index->pages;
    const bool tree_whole = !index->header_changed && cache != nullptr && cache->dirty == 0 &&
                            LoadLE64(index->header + kIhChangeCount) != 0 &&
                            Find(cache, index->RootOffset()) != nullptr;
    char resolved[kPathBufferSize];
    CwdResolvePath(path != nullptr ? path : index->file_name, resolved, sizeof resolved);
    std::vector<FILE *> closing;
    {
        std::lock_guard<std::mutex> guard(g_kept_mutex);
        KeptTree *tree = KeptOf(index->file_device, index->file_inode);
        if (tree == nullptr) {
            if (g_kept_trees.size() >= kKeptTrees) {
                auto oldest = std::min_element(g_kept_trees.begin(), g_kept_trees.end(),
                                               [](const KeptTree &a, const KeptTree &b) { return a.used < b.used; });
                if (FILE *file = TakeStream(*oldest))
                    closing.push_back(file);
                GiveBackTree(*oldest);
                g_kept_trees.erase(oldest);
            }
            g_kept_trees.emplace_back();
            tree = &g_kept_trees.back();
            tree->device = index->file_device;
            tree->inode = index->file_inode;
        }
        // Another path kept for the same file gives way.
        for (KeptTree &other : g_kept_trees)
            if (&other != tree && other.path == resolved)
                if (FILE *file = TakeStream(other))
                    closing.push_back(file);
        if (FILE *file = TakeStream(*tree))
            closing.push_back(file);
        GiveBackTree(*tree);
        if (tree_whole) {
            // The pages leave the cache (it is given back next).
            int32_t most = std::max(kKeptPagesAtLeast, RoomFor(IndexPageMemory(index), tree));
            for (auto &[offset, page] : TakeCachePages(index, most))
                tree->pages.emplace_back(offset, KeptPage(page));
            tree->header.assign(index->header, index->header + kIndexPageSize);
            CountKeptIndexPages(static_cast<int64_t>(tree->pages.size()));
        }
        tree->file = index->file;
        tree->path = resolved;
        tree->fork = QRV_ForkGeneration();
        tree->used = ++g_kept_clock;
    }
    for (FILE *file : closing)
        QRV_CloseFile(file);
    index->file = nullptr;
    return true;
}

FILE *TakeKeptIndexFile(const char *name, QRV_StreamFacts *facts)
{
    if (name == nullptr || facts == nullptr)
        return nullptr;
    char resolved[kPathBufferSize];
    CwdResolvePath(name, resolved, sizeof resolved);
    FILE *file = nullptr;
    uint64_t device = 0;
    uint64_t inode = 0;
    {
        std::lock_guard<std::mutex> guard(g_kept_mutex);
        for (KeptTree &tree : g_kept_trees)
            if (tree.file != nullptr && tree.path == resolved) {
                file = TakeStream(tree);
                device = tree.device;
                inode = tree.inode;
                break;
            }
    }
    if (file == nullptr)
        return nullptr;
    // The path must still name the kept file: one that was removed or
    // replaced since is another file (the kept stream holds the old one's
    // identity, so no new file can have it).
    FileStamp stamp;
    if (!ReadFileStamp(name, &stamp) || stamp.device != device || stamp.inode != inode) {
        // Once the stream is closed the old file's identity may be given
        // to another: its tree goes too.
        {
            std::lock_guard<std::mutex> guard(g_kept_mutex);
            for (auto it = g_kept_trees.begin(); it != g_kept_trees.end(); ++it)
                if (it->device == device && it->inode == inode && it->file == nullptr) {
                    GiveBackTree(*it);
                    g_kept_trees.erase(it);
                    break;
                }
        }
        QRV_CloseFile(file);
        return nullptr;
    }
    facts->device = stamp.device;
    facts->inode = stamp.inode;
    facts->size = stamp.size;
    facts->modified_ns = stamp.modified_ns;
    return file;
}

void ForgetKeptIndexFile(const char *name)
{
    if (name == nullptr)
        return;
    char resolved[kPathBufferSize];
    CwdResolvePath(name, resolved, sizeof resolved);
    std::vector<FILE *> closing;
    {
        std::lock_guard<std::mutex> guard(g_kept_mutex);
        for (auto it = g_kept_trees.begin(); it != g_kept_trees.end();) {
            if (it->path == resolved) {
                if (FILE *file = TakeStream(*it))
                    closing.push_back(file);
                GiveBackTree(*it);
                it = g_kept_trees.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (FILE *file : closing)
        QRV_CloseFile(file);
}

void ForgetKeptIndexFiles()
{
    std::vector<FILE *> closing;
    {
        std::lock_guard<std::mutex> guard(g_kept_mutex);
        for (KeptTree &tree : g_kept_trees) {
            if (FILE *file = TakeStream(tree))
                closing.push_back(file);
            GiveBackTree(tree);
        }
        g_kept_trees.clear();
    }
    for (FILE *file : closing)
        QRV_CloseFile(file);
}

int32_t KeptIndexFileCount()
{
    std::lock_guard<std::mutex> guard(g_kept_mutex);
    int32_t count = KeptIndexObjectStreams();
    for (const KeptTree &tree : g_kept_trees)
        if (tree.file != nullptr && tree.fork == QRV_ForkGeneration())
            ++count;
    return count;
}

bool AdoptKeptIndexTree(INDEXOBJECT *index, const uint8_t *header)
{
    if (index == nullptr || index->file == nullptr || !index->file_known || header == nullptr ||
        LoadLE64(header + kIhChangeCount) == 0)
        return false;
    std::lock_guard<std::mutex> guard(g_kept_mutex);
    KeptTree *tree = KeptOf(index->file_device, index->file_inode);
    if (tree == nullptr || tree->header.size() != static_cast<size_t>(kIndexPageSize) ||
        std::memcmp(tree->header.data(), header, kIndexPageSize) != 0)
        return false;
    PAGECACHE *cache = CacheOf(index);
    if (cache == nullptr)
        return false;
    DropIndexPages(index);
    std::memcpy(index->header, header, kIndexPageSize);
    index->header_changed = 0;
    // The pages pass to the index; the tree is kept no longer (the index
    // keeps it again when it closes), so that no other opening takes a
    // header without its root.
    for (auto &[offset, page] : tree->pages) {
        if (Claim(index, cache, offset, page.get()) == nullptr)
            break;
        page.release();
    }
    GiveBackTree(*tree);
    index->file_end = IdxEndOfFile(index->header);
    tree->used = ++g_kept_clock;
    return true;
}

uint64_t FreshIndexChangeCount()
{
    // The clock's nanoseconds and a count of the process's builds: a file
    // made again under an identity that is reused gets a number its former
    // self never reached by counting changes one by one from its own start.
    static std::atomic<uint64_t> builds{0};
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t count = (static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec)) << 8;
    count += (++builds & 0xFF);
    return count != 0 ? count : 1;
}

void SetKeptIndexMemory(int64_t bytes)
{
    g_kept_memory = bytes > 0 ? bytes : kDefaultKeptIndexMemory;
    // A lower bound gives back what the kept trees hold beyond it now; the
    // sessions' kept objects give back theirs at their next keeping.
    std::lock_guard<std::mutex> guard(g_kept_mutex);
    RoomFor(0, nullptr);
}

int64_t KeptIndexMemory()
{
    return g_kept_memory.load();
}

int64_t KeptIndexPages()
{
    return KeptPagesNow();
}

void CountKeptIndexPages(int64_t delta)
{
    KeptPagesNow();
    g_kept_pages.fetch_add(delta);
}

int32_t KeptIndexPageRoom(int32_t wanted)
{
    if (wanted <= 0)
        return 0;
    // Within the bound: no look at the kept trees.
    if (KeptPagesNow() + wanted <= KeptPageBound())
        return wanted;
    std::lock_guard<std::mutex> guard(g_kept_mutex);
    return RoomFor(wanted, nullptr);
}

int32_t IndexPageMemory(const INDEXOBJECT *index)
{
    return index != nullptr && index->pages != nullptr ? index->pages->used : 0;
}
