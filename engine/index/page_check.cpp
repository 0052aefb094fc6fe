#include "index/page_check.h"

#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "index/index_file.h"
#include "index/index_object.h"
#include "index/key_search.h"
#include "index/page_cache.h"

namespace {

thread_local char t_damaged[kIndexNameSize];

// A link to another node: a whole page behind the header page and before
// the end of the file.
bool InsideFile(int64_t offset, int64_t end)
{
    return offset >= kIndexPageSize && offset % kIndexPageSize == 0 && offset < end;
}

// An earlier build of an index over no records left its root page zero but
// for the sibling links; it holds nothing and points nowhere.
bool EmptyRootOfOldBuild(const INDEXOBJECT *index, int64_t offset, const uint8_t *page)
{
    return offset == kRootOffset && offset == index->RootOffset() && index->KeyCount() <= 0 && NodeMark(page) == 0 &&
           NodeKind(page) == 0 && NodeCount(page) == 0;
}

bool Sound(INDEXOBJECT *index, int64_t offset, const uint8_t *page, int64_t end)
{
    if (EmptyRootOfOldBuild(index, offset, page))
        return true;
    const uint8_t kind = NodeKind(page);
    const int64_t count = NodeCount(page);
    if (NodeMark(page) != kPageMark || (kind != kLeafNode && kind != kDirectoryNode && kind != kRootNode) ||
        NodeOwn(page) != offset || count < 0 || count > index->NodeCapacity() || (kind != kLeafNode && count < 1))
        return false;
    // A page on the free list links the next free one, 0 at the list's end.
    const int64_t previous = NodePrevious(page);
    const int64_t next = NodeNext(page);
    if ((previous != kNoLink && !InsideFile(previous, end)) ||
        (next != kNoLink && !InsideFile(next, end) && !(next == 0 && count == 0 && kind == kLeafNode)))
        return false;
    if (kind != kLeafNode) {
        const int64_t key_length = index->KeyLength();
        const int64_t entry_length = index->EntryLength();
        for (int64_t i = 0; i < count; ++i) {
            const uint8_t *entry = NodeEntry(page, entry_length, i);
            if (entry == nullptr || !InsideFile(EntryPointer(entry, key_length), end))
                return false;
        }
    }
    return NodeKeysInOrder(index, page, count);
}

}  // namespace

bool NodePageSound(INDEXOBJECT *index, int64_t offset, const uint8_t *page)
{
    if (Sound(index, offset, page, IndexFileEnd(index)))
        return true;
    // The end known here may lag behind another writer's pages: the file
    // itself is asked before the page is called damaged.
    const int64_t size = QRV_StreamSize(index->file);
    if (size > IndexFileEnd(index) && Sound(index, offset, page, size))
        return true;
    CopyText(t_damaged, sizeof t_damaged, ExtractFileName(index->file_name));
    if (t_damaged[0] == '\0')
        CopyText(t_damaged, sizeof t_damaged, "?");
    return false;
}

const char *DamagedIndexName()
{
    return t_damaged[0] != '\0' ? t_damaged : nullptr;
}

void ForgetIndexDamage()
{
    t_damaged[0] = '\0';
}

bool ReportIndexDamage(VELQUOR_OBJECT *obj)
{
    const char *name = DamagedIndexName();
    if (name == nullptr)
        return false;
    ReportFormatted(obj, kTitleSql, kMsgError, "Index '%s' is damaged; REINDEX %s repairs it.", name, name);
    return true;
}
