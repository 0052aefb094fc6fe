#include "index/page_cache.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/object_heap.h"
#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "index/index_file.h"
#include "index/index_object.h"

namespace {

int32_t BucketOf(int64_t offset)
{
    return static_cast<int32_t>((offset / kIndexPageSize) & (kPageCacheBuckets - 1));
}

PAGECACHE *CacheOf(INDEXOBJECT *index)
{
    if (index->pages != nullptr)
        return index->pages;
    auto *cache = static_cast<PAGECACHE *>(QRV_ObjectMalloc(index->owner, 1, sizeof(PAGECACHE)));
    if (cache == nullptr)
        return nullptr;
    for (int32_t &b : cache->buckets)
        b = -1;
    cache->limit = kPageCacheSlots;
    index->pages = cache;
    return cache;
}

PAGECACHESLOT *Find(PAGECACHE *cache, int64_t offset)
{
    for (int32_t i = cache->buckets[BucketOf(offset)]; i >= 0; i = cache->slots[i].next)
        if (cache->slots[i].offset == offset)
            return &cache->slots[i];
    return nullptr;
}

void Unhook(PAGECACHE *cache, int32_t at)
{
    PAGECACHESLOT &slot = cache->slots[at];
    int32_t *link = &cache->buckets[BucketOf(slot.offset)];
    while (*link >= 0 && *link != at)
        link = &cache->slots[*link].next;
    if (*link == at)
        *link = slot.next;
    slot.next = -1;
    slot.offset = 0;
    slot.dirty = 0;
}

bool WriteSlot(INDEXOBJECT *index, PAGECACHESLOT &slot)
{
    if (!slot.dirty)
        return true;
    if (QRV_WriteAt(index->file, slot.offset, slot.page, kIndexPageSize) != kIndexPageSize)
        return false;
    slot.dirty = 0;
    return true;
}

// A slot for a page not held: a new one while the cache grows, afterwards
// the first one the clock finds unreferenced (a changed page is written
// before its slot is reused).
PAGECACHESLOT *Claim(INDEXOBJECT *index, PAGECACHE *cache, int64_t offset)
{
    int32_t at = -1;
    if (cache->used < cache->limit) {
        at = cache->used;
        PAGECACHESLOT &slot = cache->slots[at];
        slot.page = static_cast<uint8_t *>(QRV_ObjectMalloc(index->owner, 0, kIndexPageSize));
        if (slot.page == nullptr)
            return nullptr;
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
    }
    PAGECACHESLOT &slot = cache->slots[at];
    slot.offset = offset;
    slot.dirty = 0;
    slot.referenced = 1;
    int32_t &head = cache->buckets[BucketOf(offset)];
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
    slot = Claim(index, cache, offset);
    if (slot == nullptr)
        return nullptr;
    if (read && QRV_ReadAt(index->file, offset, slot->page, kIndexPageSize) != kIndexPageSize) {
        Unhook(cache, static_cast<int32_t>(slot - cache->slots));
        return nullptr;
    }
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
    PAGECACHESLOT *slot = Held(index, offset, true);
    if (slot == nullptr)
        return nullptr;
    slot->dirty = 1;
    return slot->page;
}

bool PutIndexPage(INDEXOBJECT *index, const uint8_t *page)
{
    if (page == nullptr)
        return false;
    PAGECACHESLOT *slot = Held(index, NodeOwn(page), false);
    if (slot == nullptr)
        return false;
    if (slot->page != page)
        std::memcpy(slot->page, page, kIndexPageSize);
    slot->dirty = 1;
    int64_t end = NodeOwn(page) + kIndexPageSize;
    if (end > index->file_end)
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
        int64_t end = QRV_SeekFile(index->file, 0, 2);
        index->file_end = end > 0 ? end : 0;
    }
    return index->file_end;
}

bool FlushIndexPages(INDEXOBJECT *index)
{
    if (index == nullptr || index->file == nullptr)
        return false;
    bool ok = true;
    PAGECACHE *cache = index->pages;
    if (cache != nullptr)
        for (int32_t i = 0; i < cache->used; ++i)
            if (cache->slots[i].offset != 0 && !WriteSlot(index, cache->slots[i]))
                ok = false;
    if (!index->header_changed)
        return ok;
    // The header last: a reader that sees the new count finds the pages.
    StoreLE64(index->header + kIhChangeCount, LoadLE64(index->header + kIhChangeCount) + 1);
    SetIdxEndOfFile(index->header, IndexFileEnd(index));
    if (QRV_WriteAt(index->file, 0, index->header, kHeaderChangingBytes) != kHeaderChangingBytes)
        return false;
    index->header_changed = 0;
    return ok;
}

void DropIndexPages(INDEXOBJECT *index)
{
    if (index == nullptr || index->pages == nullptr)
        return;
    PAGECACHE *cache = index->pages;
    for (int32_t i = 0; i < cache->used; ++i) {
        cache->slots[i].offset = 0;
        cache->slots[i].dirty = 0;
        cache->slots[i].next = -1;
        cache->slots[i].referenced = 0;
    }
    for (int32_t &b : cache->buckets)
        b = -1;
    cache->hand = 0;
    index->file_end = 0;
}

void ReleaseIndexPages(INDEXOBJECT *index)
{
    if (index == nullptr || index->pages == nullptr)
        return;
    PAGECACHE *cache = index->pages;
    for (int32_t i = 0; i < cache->used; ++i)
        QRV_ObjectFree(index->owner, cache->slots[i].page);
    QRV_ObjectFree(index->owner, cache);
    index->pages = nullptr;
    index->file_end = 0;
}

bool RefreshIndexHeader(INDEXOBJECT *index)
{
    if (index == nullptr || index->file == nullptr)
        return false;
    uint8_t now[kHeaderChangingBytes];
    if (QRV_ReadAt(index->file, 0, now, kHeaderChangingBytes) != kHeaderChangingBytes)
        return false;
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
    PAGECACHE *cache = CacheOf(index);
    if (cache == nullptr)
        return false;
    cache->limit = limit;
    return ok;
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
