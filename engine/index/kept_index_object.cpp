#include "index/kept_index_object.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/heap.h"
#include "core/object_heap.h"
#include "core/platform/change_page.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "index/index_for.h"
#include "index/index_object.h"
#include "index/page_cache.h"
#include "store/field_list.h"
#include "store/table_object.h"

namespace {

// A session that works many tables keeps its last few indexes, each with
// its root and the pages it used last, within the process's bound on kept
// pages (page_cache.h).
constexpr int32_t kMostKeptObjects = 12;

std::atomic<uint64_t> g_reuses{0};
// Kept streams of this process: the count restarts in a forked child, whose
// sessions' lists still name the parent's objects.
std::atomic<uint64_t> g_streams_fork{0};
std::atomic<int32_t> g_streams{0};

void CountStream(const INDEXOBJECT *index, int32_t delta)
{
    uint64_t fork = QRV_ForkGeneration();
    uint64_t seen = g_streams_fork.load();
    if (seen != fork && g_streams_fork.compare_exchange_strong(seen, fork))
        g_streams.store(0);
    if (index->kept_fork == fork)
        g_streams.fetch_add(delta);
}

// A parent's object in a forked child: its stream shares the parent's open
// file description, and so its locks, and is neither used nor closed here.
void Abandon(INDEXOBJECT *index)
{
    index->file = nullptr;
    ReleaseIndexPages(index);
    FreeIndexObject(index);
}

// What a kept object of this process holds leaves the count of kept pages
// when it is taken back or let go.
void Uncount(INDEXOBJECT *index)
{
    CountStream(index, -1);
    if (index->kept_fork == QRV_ForkGeneration())
        CountKeptIndexPages(-IndexPageMemory(index));
}

void LetGo(INDEXOBJECT *index)
{
    Uncount(index);
    if (index->kept_fork != QRV_ForkGeneration())
        Abandon(index);
    else
        DisposeIndexObject(index);
}

// The pages a closing index may keep: all it holds while the process's bound
// allows; past it, the trees the process keeps and then the session's own
// older objects give back theirs, least recently used first.
int32_t KeptPagesFor(VELQUOR_OBJECT *obj, INDEXOBJECT *index)
{
    int32_t wanted = IndexPageMemory(index);
    int32_t room = KeptIndexPageRoom(wanted);
    if (room < wanted) {
        INDEXOBJECT *older[kMostKeptObjects];
        int32_t count = 0;
        for (INDEXOBJECT *kept = obj->kept_indexes; kept != nullptr && count < kMostKeptObjects; kept = kept->next)
            older[count++] = kept;
        while (room < wanted && count > 0) {
            INDEXOBJECT *oldest = older[--count];
            int32_t before = IndexPageMemory(oldest);
            if (oldest->kept_fork != QRV_ForkGeneration() || before <= kKeptPagesAtLeast ||
                !PrepareKeptIndexPages(oldest, kKeptPagesAtLeast))
                continue;
            CountKeptIndexPages(IndexPageMemory(oldest) - before);
            room = KeptIndexPageRoom(wanted);
        }
        // An index larger than the room goes back to a little less than
        // it, so that the pages its next statements read do not make every
        // keeping sort out its pages again.
        if (room < wanted)
            room -= room / 8;
    }
    return std::max(room, kKeptPagesAtLeast);
}

// The object and its page table together, under one hold of the heap: both
// or neither.
bool SetLifetime(INDEXOBJECT *index, int32_t lifetime)
{
    void *const blocks[2] = {index, index->pages};
    return QRV_ObjectSetLifetime(index->owner, blocks, index->pages != nullptr ? 2 : 1, lifetime);
}

// The state of one statement's work on the index, as a new object has it.
void ResetForOpening(INDEXOBJECT *index)
{
    ResetIndexWork(index);
    index->node_cache = nullptr;
    index->current_cache = nullptr;
    index->table = nullptr;
    index->next = nullptr;
    index->prev = nullptr;
    index->keys = nullptr;
    index->for_condition = nullptr;
    index->facts_stale = 1;
    index->file_end = index->EndOfFile();
}

// Whether the kept object's resolved names are those of the names given in
// the directory given (table_name NULL: the file's name alone): the same
// names resolved in the same directory. False says nothing; the resolved
// names are compared then.
bool SameKeptNames(const INDEXOBJECT *index, const char *name, const char *table_name, const char *dir)
{
    return index->kept_path[0] != '\0' && std::strcmp(index->kept_name, name) == 0 &&
           (table_name == nullptr || std::strcmp(index->kept_table_name, table_name) == 0) &&
           std::strcmp(index->kept_dir, dir) == 0;
}

// The resolved names of the file and of its table, composed only when the
// names or the directory changed since they were last.
void ResolveKeptNames(INDEXOBJECT *index, const TABLEOBJECT *table)
{
    const char *dir = CwdGetDir(nullptr, 0);
    if (SameKeptNames(index, index->file_name, table->file_name, dir))
        return;
    CwdResolvePath(index->file_name, index->kept_path, sizeof index->kept_path);
    CwdResolvePath(table->file_name, index->kept_table, sizeof index->kept_table);
    CopyText(index->kept_name, sizeof index->kept_name, index->file_name);
    CopyText(index->kept_table_name, sizeof index->kept_table_name, table->file_name);
    CopyText(index->kept_dir, sizeof index->kept_dir, dir);
}

} // namespace

bool KeepIndexObject(TABLEOBJECT *table, INDEXOBJECT *index)
{
    VELQUOR_OBJECT *obj = index != nullptr ? index->owner : nullptr;
    if (obj == nullptr || obj->heap == nullptr || table == nullptr || index->table != table ||
        index->file == nullptr || !index->file_known || index->key_work_held || index->search_frame ||
        index->search_locked || index->header_changed || index->page_write_failed || index->file_image != nullptr ||
        index->whole_file_mode)
        return false;
    // Its next opening starts at the root: the node it stands on now is of
    // no further use.
    ForgetCurrentNode(index);
    // Only an object whose header is still the file's can stand for it
    // later; its held pages are the file's as long as its header is.
    if (!IndexHeaderStillRead(index) || !PrepareKeptIndexPages(index, KeptPagesFor(obj, index)) ||
        !SetLifetime(index, VESH_LIFETIME_KEEP))
        return false;
    CountKeptIndexPages(IndexPageMemory(index));
    ReleaseIndexFor(&index->for_condition);
    FreeKeyList(&index->keys);
    FreeNodeCache(index);
    ResolveKeptNames(index, table);
    index->kept_fork = QRV_ForkGeneration();
    index->table = nullptr;
    index->prev = nullptr;
    index->next = obj->kept_indexes;
    obj->kept_indexes = index;
    CountStream(index, 1);
    int32_t kept = 0;
    for (INDEXOBJECT **link = &obj->kept_indexes; *link != nullptr;) {
        if (++kept <= kMostKeptObjects) {
            link = &(*link)->next;
            continue;
        }
        INDEXOBJECT *oldest = *link;
        *link = oldest->next;
        LetGo(oldest);
    }
    return true;
}

INDEXOBJECT *TakeKeptIndexObject(TABLEOBJECT *table, const char *name)
{
    VELQUOR_OBJECT *obj = table != nullptr ? table->owner : nullptr;
    if (obj == nullptr || obj->kept_indexes == nullptr || name == nullptr)
        return nullptr;
    // The paths are resolved only for an object kept under other names or
    // in another directory, and the table's only once an index of that name
    // is kept.
    const char *dir = CwdGetDir(nullptr, 0);
    char path[kPathBufferSize];
    path[0] = '\0';
    char table_path[kPathBufferSize];
    table_path[0] = '\0';
    INDEXOBJECT **link = &obj->kept_indexes;
    for (; *link != nullptr; link = &(*link)->next) {
        if (SameKeptNames(*link, name, table->file_name, dir))
            break;
        if (path[0] == '\0')
            CwdResolvePath(name, path, sizeof path);
        if (std::strcmp((*link)->kept_path, path) != 0)
            continue;
        if (table_path[0] == '\0')
            CwdResolvePath(table->file_name, table_path, sizeof table_path);
        if (std::strcmp((*link)->kept_table, table_path) == 0)
            break;
    }
    INDEXOBJECT *index = *link;
    if (index == nullptr)
        return nullptr;
    *link = index->next;
    index->next = nullptr;
    // Anything but this object's own writes since it read its header (another
    // process's or session's key work, a rebuild, a removal, a file made anew
    // at the name) and the ordinary opening looks at the file again.
    if (index->kept_fork != QRV_ForkGeneration() || !IndexHeaderStillRead(index) ||
        !IndexPageHeld(index, index->RootOffset()) || !SetLifetime(index, VESH_LIFETIME_STATEMENT)) {
        LetGo(index);
        return nullptr;
    }
    Uncount(index);
    ResetForOpening(index);
    if (!GoToIndexRoot(index)) {
        DisposeIndexObject(index);
        return nullptr;
    }
    // As an opening that has just read the header under the file's lock: a
    // writer halfway through the file would have left its slot changing.
    NoteIndexHeaderChecked(index);
    g_reuses.fetch_add(1, std::memory_order_relaxed);
    return index;
}

namespace {

// The object the statement object keeps of the file name resolves to; NULL
// when none of this process is kept.
INDEXOBJECT *KeptObjectNamed(VELQUOR_OBJECT *obj, const char *name)
{
    if (obj == nullptr || obj->kept_indexes == nullptr || name == nullptr)
        return nullptr;
    const char *dir = CwdGetDir(nullptr, 0);
    char path[kPathBufferSize];
    path[0] = '\0';
    for (INDEXOBJECT *index = obj->kept_indexes; index != nullptr; index = index->next) {
        if (!SameKeptNames(index, name, nullptr, dir)) {
            if (path[0] == '\0')
                CwdResolvePath(name, path, sizeof path);
            if (std::strcmp(index->kept_path, path) != 0)
                continue;
        }
        if (index->kept_fork == QRV_ForkGeneration())
            return index;
    }
    return nullptr;
}

// The table file's view now, when the kept answer may be carried to it:
// every change of the table since the answer's view was this process's own
// through the table's descriptor (so the statement that has just left the
// index no older than the table made them all). mark 0: not carried.
QRV_ChangeView CarriedTableView(const INDEXOBJECT *index)
{
    QRV_ChangeView then;
    then.fd = index->table_view_fd;
    then.mark = index->table_view_mark;
    then.own = index->table_view_own;
    if (!index->table_answer_known || then.mark == 0)
        return QRV_ChangeView{};
    QRV_ChangeView now = QRV_DescriptorView(then.fd);
    // The descriptor may have been closed with its table object and given
    // to another file since: it must still be on the slot of the table's
    // name.
    if (now.mark == 0 || !QRV_ViewHolds(then) || QRV_ChangeMark(index->kept_table) != now.mark)
        return QRV_ChangeView{};
    return now;
}

void CarryTableAnswer(INDEXOBJECT *index, const QRV_ChangeView &now)
{
    if (now.mark == 0)
        return;
    index->table_view_mark = now.mark;
    index->table_view_own = now.own;
}

} // namespace

bool TouchKeptIndexObject(VELQUOR_OBJECT *obj, const char *name)
{
    INDEXOBJECT *index = KeptObjectNamed(obj, name);
    if (index == nullptr)
        return false;
    // Taken before the touch: the table changes it vouches for all came
    // before it, and the index's time is now no older than the table's.
    const QRV_ChangeView table_now = CarriedTableView(index);
    if (!QRV_TouchStream(index->file))
        return false;
    CarryTableAnswer(index, table_now);
    return true;
}

void NoteKeptIndexNotOlder(VELQUOR_OBJECT *obj, const char *name)
{
    if (INDEXOBJECT *index = KeptObjectNamed(obj, name))
        CarryTableAnswer(index, CarriedTableView(index));
}

void ReleaseKeptIndexObjects(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr)
        return;
    while (INDEXOBJECT *index = obj->kept_indexes) {
        obj->kept_indexes = index->next;
        LetGo(index);
    }
}

int32_t KeptIndexObjectCount(const VELQUOR_OBJECT *obj)
{
    int32_t count = 0;
    for (const INDEXOBJECT *index = obj != nullptr ? obj->kept_indexes : nullptr; index != nullptr;
         index = index->next)
        ++count;
    return count;
}

uint64_t KeptIndexObjectReuses()
{
    return g_reuses.load(std::memory_order_relaxed);
}

int32_t KeptIndexObjectStreams()
{
    return g_streams_fork.load() == QRV_ForkGeneration() ? g_streams.load() : 0;
}

bool KeptTableAnswer(const TABLEOBJECT *table, const INDEXOBJECT *index, int *answer)
{
    if (!index->table_answer_known || table->file == nullptr || fileno(table->file) != index->table_view_fd)
        return false;
    QRV_ChangeView then;
    then.fd = index->table_view_fd;
    then.mark = index->table_view_mark;
    then.own = index->table_view_own;
    QRV_ChangeView now = QRV_DescriptorView(then.fd);
    if (now.mark == 0)
        return false;
    // The table moved by this process's own writes only: its time may have
    // passed the index's unless the index was changed after it.
    bool untouched = now.mark == then.mark && now.own == then.own;
    if (!untouched && !(QRV_ViewHolds(then) && QRV_ChangedAfter(index->file_name, table->file_name)))
        return false;
    *answer = index->table_answer;
    return true;
}

void NoteTableAnswer(INDEXOBJECT *index, int answer, int32_t view_fd, uint64_t view_mark, uint64_t view_own)
{
    // Only an index not older than its table is opened as it is; the other
    // answers lead to a rebuild or a missing table and are asked again.
    index->table_answer_known = view_mark != 0 && answer <= 0 && answer != -2 ? 1 : 0;
    index->table_answer = static_cast<int8_t>(answer);
    index->table_view_fd = view_fd;
    index->table_view_mark = view_mark;
    index->table_view_own = view_own;
}
