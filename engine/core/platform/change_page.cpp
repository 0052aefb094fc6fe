#include "core/platform/change_page.h"
#include "core/platform/head_map.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/platform/files.h"
#include "core/platform/fork_guard.h"
#include "core/platform/paths.h"

namespace {

constexpr const char *kPageName = "qvgchange";
// Two counters (begun, ended) of eight bytes per slot: 4,096 slots, 64 KB.
// Two files on one slot only cost each other a look at the file.
constexpr uint32_t kSlots = 4096;
constexpr size_t kCounterBytes = kSlots * 2 * sizeof(uint64_t);
// Behind the counters, the cells of the waiting exclusive takers, per slot:
// two files on one slot only cost each other's shared takers the turnstile
// while one of them has a waiter. A page made before the cells existed grows
// to take them (the bytes it gains read as zero: nobody waits).
constexpr size_t kCellBytes = kSlots * kQRV_WaitCells * sizeof(uint64_t);
// Behind the cells, the count of set cells on the whole page (the word
// QRV_WaitCellsCount hands out), in a line of its own. A page made before it
// existed grows to take it the same way.
constexpr size_t kCountAt = kCounterBytes + kCellBytes;
constexpr size_t kPageBytes = kCountAt + 64;

struct Page {
    std::string root;  // folded, without a trailing '/'
    std::atomic<uint64_t> *counters;
    // Added to every mark read from the page: a mark of one mapping never
    // equals one of another, so nothing vouched for on a page is vouched
    // for again on the page of a home made anew at the same path.
    uint64_t bias = 0;
    // The page file mapped, to tell when the home's file is another.
    dev_t device = 0;
    ino_t inode = 0;
    // The home was deleted and made again: its names fall on the new home's
    // page, and this one (still mapped: references to it may be held) on
    // none. Set under g_mutex.
    bool retired = false;
};
// Between the marks of two mappings: no slot counts this far.
constexpr int kBiasShift = 52;

struct SlotRef {
    Page *page;
    uint32_t slot;
};

std::mutex g_mutex;
// Nothing is ever taken under it.
const bool g_mutex_guarded = QRV_GuardAcrossFork(g_mutex);
// Pages stay mapped for the life of the process: references to them are
// handed out without the mutex.
std::vector<Page *> *g_pages = new std::vector<Page *>;
std::atomic<size_t> g_page_count{0};
// What this process knows of each descriptor number, indexed by the number
// (asked at every read and write: no search). A number the wrappers opened
// holds its canonical path, kept whether or not a page holds it yet, with its
// slots as last found: they are found again only when a page has been mapped
// since (pages are only ever added). The caller holds g_mutex.
struct DescriptorFile {
    bool open = false;  // the wrappers opened the number and it names a file
    std::string path;
    // Of path: a search by name over every number (QRV_ChangedAfter, at each
    // statement that changes a table) compares the paths only where it fits.
    size_t path_hash = 0;
    size_t pages = 0;
    std::vector<SlotRef> slots;
    // Changes this process began through the number (QRV_ChangeView). They
    // only grow, across a close and a reuse of the number too: a view never
    // finds its count again after a change it did not count.
    uint64_t own = 0;
    // When the number's last change began, on one clock of the process; 0:
    // none since it was opened.
    uint64_t last_change = 0;
    // Changes begun by stdio writes not yet flushed.
    uint64_t pending = 0;
};
std::vector<DescriptorFile> *g_descriptors = new std::vector<DescriptorFile>;
uint64_t g_change_clock = 0;

// What a view and the end of a change need of a descriptor, readable with
// no lock: asked some twenty times a statement, a lock each time cost more
// than the rest of the look. Written only under g_mutex, whenever the
// descriptor's entry above changes, behind a sequence that is odd while a
// write is under way; a reader that finds it odd or moved asks under the
// lock instead. Chunks are made on demand and never freed.
struct QuickDescriptor {
    std::atomic<uint64_t> sequence{0};
    std::atomic<Page *> page{nullptr};  // innermost slot's page; NULL: none
    std::atomic<uint32_t> slot{0};
    std::atomic<uint32_t> slot_count{0};  // pages holding the file
    std::atomic<size_t> pages{0};         // pages mapped when the slots were found
    std::atomic<uint64_t> own{0};
};
constexpr size_t kQuickChunk = 256;
constexpr size_t kQuickChunks = 4096;  // descriptors below 1,048,576
std::atomic<QuickDescriptor *> g_quick[kQuickChunks] = {};

QuickDescriptor *QuickOf(int fd)
{
    const size_t at = static_cast<size_t>(fd);
    if (fd < 0 || at / kQuickChunk >= kQuickChunks)
        return nullptr;
    QuickDescriptor *chunk = g_quick[at / kQuickChunk].load(std::memory_order_acquire);
    return chunk != nullptr ? chunk + at % kQuickChunk : nullptr;
}

// The caller holds g_mutex.
void PublishLocked(int fd, const DescriptorFile &file)
{
    const size_t at = static_cast<size_t>(fd);
    if (fd < 0 || at / kQuickChunk >= kQuickChunks)
        return;
    QuickDescriptor *chunk = g_quick[at / kQuickChunk].load(std::memory_order_acquire);
    if (chunk == nullptr) {
        chunk = new QuickDescriptor[kQuickChunk];
        g_quick[at / kQuickChunk].store(chunk, std::memory_order_release);
    }
    QuickDescriptor &quick = chunk[at % kQuickChunk];
    const uint64_t sequence = quick.sequence.load(std::memory_order_relaxed);
    quick.sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    const bool found = file.open && file.pages == g_pages->size();
    quick.page.store(found && !file.slots.empty() ? file.slots.front().page : nullptr, std::memory_order_relaxed);
    quick.slot.store(found && !file.slots.empty() ? file.slots.front().slot : 0, std::memory_order_relaxed);
    quick.slot_count.store(found ? static_cast<uint32_t>(file.slots.size()) : 0, std::memory_order_relaxed);
    // Never a page count: a descriptor not open or not yet looked at is
    // asked under the lock.
    quick.pages.store(found ? file.pages : 0, std::memory_order_relaxed);
    quick.own.store(file.own, std::memory_order_relaxed);
    quick.sequence.store(sequence + 2, std::memory_order_release);
}

// A consistent copy of the descriptor's quick entry, when there is one whose
// slots are those of the pages mapped now.
struct QuickCopy {
    SlotRef slot{nullptr, 0};
    uint32_t slot_count = 0;
    uint64_t own = 0;
};
bool ReadQuick(int fd, QuickCopy *copy)
{
    const QuickDescriptor *quick = QuickOf(fd);
    if (quick == nullptr)
        return false;
    const uint64_t before = quick->sequence.load(std::memory_order_acquire);
    copy->slot.page = quick->page.load(std::memory_order_relaxed);
    copy->slot.slot = quick->slot.load(std::memory_order_relaxed);
    copy->slot_count = quick->slot_count.load(std::memory_order_relaxed);
    const size_t pages = quick->pages.load(std::memory_order_relaxed);
    copy->own = quick->own.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    const uint64_t after = quick->sequence.load(std::memory_order_relaxed);
    return before == after && (before & 1) == 0 && pages != 0 &&
           pages == g_page_count.load(std::memory_order_acquire);
}

DescriptorFile &DescriptorLocked(int fd)
{
    const size_t at = static_cast<size_t>(fd);
    if (at >= g_descriptors->size())
        g_descriptors->resize(std::max(at + 1, g_descriptors->size() * 2));
    return (*g_descriptors)[at];
}

// Added by a spoiled change: no slot moves this far between two looks.
constexpr uint64_t kSpoiled = uint64_t{1} << 40;

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The absolute, folded form of a path with "//", "/./" and "x/.." taken out,
// so that every spelling the wrappers accept for one file gives one text.
std::string Canonical(const char *absolute)
{
    // Built in place: a part is appended folded, ".." cuts the last one off.
    std::string out;
    out.reserve(std::strlen(absolute));
    const char *p = absolute;
    while (*p != '\0') {
        while (*p == '/')
            ++p;
        const char *start = p;
        while (*p != '\0' && *p != '/')
            ++p;
        const size_t length = static_cast<size_t>(p - start);
        if (length == 0 || (length == 1 && start[0] == '.'))
            continue;
        if (length == 2 && start[0] == '.' && start[1] == '.') {
            size_t last = out.rfind('/');
            out.resize(last == std::string::npos ? 0 : last);
            continue;
        }
        out += '/';
        for (const char *c = start; c != p; ++c)
            out += Fold(*c);
    }
    return out.empty() ? "/" : out;
}

std::string CanonicalName(const char *name)
{
    char full[kPathBufferSize];
    CwdResolvePath(name, full, sizeof full);
    return Canonical(full);
}

// A session's journal directory ("s<process>-<number>", below its user's
// journal directory) has a name of its own in every process, and its files
// are written at every change the session makes. On a slot shared with a
// table, an index, a catalog or a rights file they would make that file look
// changed at each of the session's statements, for as long as the session
// lives, and which session that befalls would be a matter of its process
// number. So the files below such a directory fall on slots of their own, the
// last kSessionSlots of the page, and share them only with each other. The
// rule reads nothing but the path, so every process finds the same slot.
constexpr uint32_t kSessionSlots = 512;
static_assert(kSessionSlots < kSlots, "slots remain for the other files");

bool IsSessionDirName(const char *part, size_t length)
{
    size_t i = 1;
    auto digits = [&] {
        const size_t from = i;
        while (i < length && part[i] >= '0' && part[i] <= '9')
            ++i;
        return i > from;
    };
    if (length < 4 || part[0] != 's' || !digits() || i >= length || part[i] != '-')
        return false;
    ++i;
    return digits() && i == length;
}

uint32_t SlotOf(const char *below, size_t length)
{
    // FNV-1a over the path below the home; each component ended by a '/' is
    // looked at on the way for a session's directory (more path after it).
    uint64_t h = 1469598103934665603ull;
    bool in_session_dir = false;
    size_t start = 0;
    for (size_t i = 0; i < length; ++i) {
        h ^= static_cast<unsigned char>(below[i]);
        h *= 1099511628211ull;
        if (below[i] == '/') {
            in_session_dir = in_session_dir || IsSessionDirName(below + start, i - start);
            start = i + 1;
        }
    }
    if (in_session_dir)
        return kSlots - kSessionSlots + static_cast<uint32_t>(h % kSessionSlots);
    return static_cast<uint32_t>(h % (kSlots - kSessionSlots));
}

// The slots of a canonical path: one per mapped home that holds it, the
// innermost home first. The caller holds g_mutex.
std::vector<SlotRef> SlotsOfLocked(const std::string &path)
{
    std::vector<SlotRef> refs;
    for (Page *page : *g_pages) {
        const std::string &root = page->root;
        if (page->retired)
            continue;
        if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/')
            continue;
        const size_t below = root.size() + 1;
        SlotRef ref{page, SlotOf(path.data() + below, path.size() - below)};
        if (refs.empty() || root.size() > refs.front().page->root.size())
            refs.insert(refs.begin(), ref);
        else
            refs.push_back(ref);
    }
    return refs;
}

std::vector<SlotRef> SlotsOf(const std::string &path)
{
    if (g_page_count.load(std::memory_order_acquire) == 0)
        return {};
    std::lock_guard<std::mutex> guard(g_mutex);
    return SlotsOfLocked(path);
}

std::atomic<uint64_t> &Begun(const SlotRef &ref) { return ref.page->counters[ref.slot * 2]; }
std::atomic<uint64_t> &Ended(const SlotRef &ref) { return ref.page->counters[ref.slot * 2 + 1]; }

// The slot's mark: nonzero while no change of it is under way.
uint64_t SlotMark(const SlotRef &ref)
{
    // Ended before begun: equal, no change was under way when begun was read.
    uint64_t ended = Ended(ref).load(std::memory_order_seq_cst);
    uint64_t begun = Begun(ref).load(std::memory_order_seq_cst);
    return begun == ended ? begun + 1 + ref.page->bias : 0;
}

void BeginAll(const std::vector<SlotRef> &refs)
{
    for (const SlotRef &ref : refs)
        Begun(ref).fetch_add(1, std::memory_order_seq_cst);
}

void EndAll(const std::vector<SlotRef> &refs)
{
    for (const SlotRef &ref : refs)
        Ended(ref).fetch_add(1, std::memory_order_seq_cst);
}

} // namespace

namespace {

// The names of homes this thread has found mapped, as given, with the thread
// directory they were given in: asked at every statement, a mapped home is
// known again without folding its name (a page stays mapped for the life of
// the process).
thread_local bool t_attached_gone = false;
struct AttachedHomes {
    std::string dir;
    std::vector<std::string> names;
    ~AttachedHomes() { t_attached_gone = true; }
};
thread_local AttachedHomes t_attached;
constexpr size_t kMostAttachedNames = 16;

bool AttachedHere(const char *root)
{
    if (t_attached_gone)
        return false;
    const char *dir = CwdGetDir(nullptr, 0);
    if (t_attached.dir != dir) {
        t_attached.names.clear();
        t_attached.dir = dir;
    }
    return std::find(t_attached.names.begin(), t_attached.names.end(), root) != t_attached.names.end();
}

bool NoteAttachedHere(const char *root)
{
    if (t_attached_gone)
        return true;
    if (t_attached.names.size() >= kMostAttachedNames)
        t_attached.names.clear();
    t_attached.names.emplace_back(root);
    return true;
}

} // namespace

namespace {

// Maps the page file of the home (made when missing). With replace, a page
// mapped for the home whose file is no longer the home's (the home was
// deleted and made again at its path) is retired for the new file's;
// without, a page mapped for the home serves as it is.
bool MapChangePage(const char *root, const std::string &folded, bool replace)
{
    char dir[kPathBufferSize];
    char path[kPathBufferSize];
    CwdResolvePath(root, dir, sizeof dir);
    if (ResolveOnDisk(dir, path, sizeof path, false) != 0 || !JoinPath(dir, sizeof dir, path, kPageName))
        return false;
    int fd = open(dir, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok && replace) {
        std::lock_guard<std::mutex> guard(g_mutex);
        for (Page *page : *g_pages)
            if (!page->retired && page->root == folded && page->device == st.st_dev && page->inode == st.st_ino) {
                close(fd);
                return true;
            }
    }
    // Every page of the file gets its room on the disk now (a smaller page
    // is extended, its new bytes reading as zero): a store into a page the
    // file system has yet to find room for is a bus error when the disk is
    // full, the death of the process in the middle of any statement.
    ok = ok && posix_fallocate(fd, 0, kPageBytes) == 0;
    void *map = ok ? mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    // The mapping outlives the descriptor: no descriptor is kept per home.
    close(fd);
    if (map == MAP_FAILED)
        return false;
    std::lock_guard<std::mutex> guard(g_mutex);
    for (Page *page : *g_pages) {
        if (page->retired || page->root != folded)
            continue;
        if (!replace || (page->device == st.st_dev && page->inode == st.st_ino)) {
            munmap(map, kPageBytes);
            return true;
        }
        page->retired = true;
    }
    Page *page = new Page{folded, static_cast<std::atomic<uint64_t> *>(map)};
    page->bias = static_cast<uint64_t>(g_pages->size()) << kBiasShift;
    page->device = st.st_dev;
    page->inode = st.st_ino;
    g_pages->push_back(page);
    // Every slot found before is looked for again (the count moved).
    g_page_count.store(g_pages->size(), std::memory_order_release);
    return true;
}

} // namespace

bool QRV_AttachChangePage(const char *root)
{
    if (root == nullptr || root[0] == '\0')
        return false;
    if (AttachedHere(root))
        return true;
    std::string folded = CanonicalName(root);
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        for (Page *page : *g_pages)
            if (!page->retired && page->root == folded)
                return NoteAttachedHere(root);
    }
    return MapChangePage(root, folded, false) && NoteAttachedHere(root);
}

size_t QRV_ChangePagesMapped()
{
    return g_page_count.load(std::memory_order_acquire);
}

bool QRV_ReattachChangePage(const char *root)
{
    if (root == nullptr || root[0] == '\0')
        return false;
    return MapChangePage(root, CanonicalName(root), true) && NoteAttachedHere(root);
}

namespace {

// A statement asks for the marks of the same few files many times, and
// resolving, folding and hashing a name costs far more than reading two
// counters. The slot a name falls on depends only on its text, the thread
// directory (for a relative name) and the pages mapped, which are only ever
// added: each thread keeps what it found, dropped whole when its directory or
// the number of pages moves. Only the way to the slot is kept, never a mark.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct KnownName {
    std::string canonical;
    SlotRef slot{nullptr, 0};  // page NULL: the name is below no mapped home
};

// The thread's kept names, reached through a plain variable: asked several
// times a statement, and each look at a thread's own variable of a shared
// library is a call (a variable with a destructor costs one more for its
// guard). gone is set when the kept names are destroyed at the thread's
// end: a file closed by a later destructor of the thread still finds its
// slot, uncached. Plain, so it outlives every destructor of the thread.
struct KnownSlots;
struct KnownAt {
    KnownSlots *slots = nullptr;
    bool gone = false;
};
thread_local KnownAt t_known;

struct KnownSlots {
    std::string dir;
    size_t pages = 0;
    std::unordered_map<std::string, KnownName, NameHash, std::equal_to<>> names;
    ~KnownSlots()
    {
        t_known.gone = true;
        t_known.slots = nullptr;
    }
};

// Bounds the memory of a thread that names many files; refilled as asked.
constexpr size_t kMostKnownNames = 512;

KnownName Look(const char *name)
{
    KnownName made{CanonicalName(name), SlotRef{nullptr, 0}};
    std::vector<SlotRef> refs = SlotsOf(made.canonical);
    if (!refs.empty())
        made.slot = refs.front();
    return made;
}

// The canonical form of name and its innermost slot; in spare at the
// thread's very end.
const KnownName &Known(const char *name, KnownName *spare)
{
    KnownAt &at = t_known;
    if (at.gone) {
        *spare = Look(name);
        return *spare;
    }
    if (at.slots == nullptr) {
        thread_local KnownSlots slots;
        at.slots = &slots;
    }
    KnownSlots &known = *at.slots;
    const size_t pages = g_page_count.load(std::memory_order_acquire);
    const char *dir = CwdGetDir(nullptr, 0);
    if (known.pages != pages || known.dir != dir || known.names.size() >= kMostKnownNames) {
        known.names.clear();
        known.dir = dir;
        known.pages = pages;
    }
    const std::string_view text(name);
    auto found = known.names.find(text);
    if (found != known.names.end())
        return found->second;
    return known.names.emplace(std::string(text), Look(name)).first->second;
}

SlotRef InnermostSlot(const char *name)
{
    KnownName spare;
    return Known(name, &spare).slot;
}

} // namespace

uint64_t QRV_ChangeMark(const char *name)
{
    if (name == nullptr || g_page_count.load(std::memory_order_acquire) == 0)
        return 0;
    const SlotRef ref = InnermostSlot(name);
    return ref.page == nullptr ? 0 : SlotMark(ref);
}

QRV_MarkPlace QRV_FindMarkPlace(const char *name)
{
    QRV_MarkPlace place{nullptr, 0, 0};
    // Counted before the look: a page mapped during it leaves the place
    // behind the count, vouching for nothing (never for a stale slot).
    const size_t pages = g_page_count.load(std::memory_order_acquire);
    if (name == nullptr || pages == 0)
        return place;
    const SlotRef ref = InnermostSlot(name);
    place.page = ref.page;
    place.slot = ref.slot;
    place.pages = pages;
    return place;
}

uint64_t QRV_PlaceMark(const QRV_MarkPlace &place)
{
    if (place.page == nullptr || place.pages != g_page_count.load(std::memory_order_acquire))
        return 0;
    // The page stays mapped for the life of the process.
    return SlotMark(SlotRef{static_cast<Page *>(const_cast<void *>(place.page)), place.slot});
}

int32_t QRV_ChangeSlot(const char *name)
{
    if (name == nullptr || g_page_count.load(std::memory_order_acquire) == 0)
        return -1;
    const SlotRef ref = InnermostSlot(name);
    return ref.page == nullptr ? -1 : static_cast<int32_t>(ref.slot);
}

void QRV_ChangeBegun(const char *name)
{
    if (name != nullptr && g_page_count.load(std::memory_order_acquire) != 0)
        BeginAll(SlotsOf(CanonicalName(name)));
}

void QRV_ChangeEnded(const char *name)
{
    if (name != nullptr && g_page_count.load(std::memory_order_acquire) != 0)
        EndAll(SlotsOf(CanonicalName(name)));
}

namespace {

// The slots of the file under fd; NULL for a descriptor the wrappers did not
// open. The caller holds g_mutex; the pages behind the slots stay mapped.
const std::vector<SlotRef> *DescriptorSlotsLocked(int fd)
{
    if (static_cast<size_t>(fd) >= g_descriptors->size())
        return nullptr;
    DescriptorFile &file = (*g_descriptors)[static_cast<size_t>(fd)];
    if (!file.open)
        return nullptr;
    const size_t pages = g_pages->size();
    if (file.pages != pages) {
        file.slots = SlotsOfLocked(file.path);
        file.pages = pages;
        PublishLocked(fd, file);
    }
    return &file.slots;
}

void BeginAllOf(const std::vector<SlotRef> *slots)
{
    if (slots != nullptr)
        BeginAll(*slots);
}

void EndAllOf(const std::vector<SlotRef> *slots)
{
    if (slots != nullptr)
        EndAll(*slots);
}

} // namespace

void QRV_DescriptorChangeBegun(int fd)
{
    if (fd < 0 || g_page_count.load(std::memory_order_acquire) == 0)
        return;
    // Counted before the slot moves: a view taken in between finds the count
    // ahead of the slot, never behind it.
    std::lock_guard<std::mutex> guard(g_mutex);
    DescriptorFile &file = DescriptorLocked(fd);
    ++file.own;
    file.last_change = ++g_change_clock;
    const std::vector<SlotRef> *slots = DescriptorSlotsLocked(fd);
    PublishLocked(fd, file);
    BeginAllOf(slots);
}

void QRV_DescriptorChangeSpoiled(int fd)
{
    if (fd < 0)
        return;
    std::lock_guard<std::mutex> guard(g_mutex);
    DescriptorFile &file = DescriptorLocked(fd);
    file.own += kSpoiled;
    PublishLocked(fd, file);
}

QRV_ChangeView QRV_DescriptorView(int fd)
{
    QRV_ChangeView view;
    view.fd = fd;
    if (fd < 0 || g_page_count.load(std::memory_order_acquire) == 0)
        return view;
    SlotRef ref{nullptr, 0};
    QuickCopy quick;
    if (ReadQuick(fd, &quick)) {
        if (quick.slot.page == nullptr)
            return view;
        ref = quick.slot;
        view.own = quick.own;
    } else {
        std::lock_guard<std::mutex> guard(g_mutex);
        const std::vector<SlotRef> *slots = DescriptorSlotsLocked(fd);
        if (slots == nullptr || slots->empty())
            return view;
        ref = slots->front();
        view.own = (*g_descriptors)[static_cast<size_t>(fd)].own;
    }
    // The count before the slot: a change of this descriptor begun between
    // the two reads shows as a slot behind the count, which breaks the view
    // (or leaves the slot changing).
    uint64_t ended = Ended(ref).load(std::memory_order_seq_cst);
    uint64_t begun = Begun(ref).load(std::memory_order_seq_cst);
    view.mark = begun == ended ? begun + 1 + ref.page->bias : 0;
    return view;
}

bool QRV_ViewHolds(const QRV_ChangeView &view)
{
    if (view.mark == 0 || view.fd < 0)
        return false;
    return QRV_ViewHoldsAt(view, QRV_DescriptorView(view.fd));
}

bool QRV_ViewHoldsAt(const QRV_ChangeView &view, const QRV_ChangeView &now)
{
    return view.mark != 0 && view.fd >= 0 && now.fd == view.fd && now.mark != 0 && now.mark >= view.mark &&
           now.own >= view.own && now.mark - view.mark == now.own - view.own;
}

std::atomic<uint32_t> *QRV_WaitCellsCount(const std::atomic<uint64_t> *cells)
{
    if (cells == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> guard(g_mutex);
    for (Page *page : *g_pages) {
        const std::atomic<uint64_t> *first = page->counters + kCounterBytes / sizeof(uint64_t);
        if (cells >= first && cells < first + kCellBytes / sizeof(uint64_t)) {
            void *word = reinterpret_cast<char *>(page->counters) + kCountAt;
            return static_cast<std::atomic<uint32_t> *>(word);
        }
    }
    return nullptr;
}

std::atomic<uint64_t> *QRV_CountedWaitCells(const std::atomic<uint32_t> *count, int *cells)
{
    std::lock_guard<std::mutex> guard(g_mutex);
    for (Page *page : *g_pages) {
        const void *word = reinterpret_cast<const char *>(page->counters) + kCountAt;
        if (word == static_cast<const void *>(count)) {
            *cells = static_cast<int>(kCellBytes / sizeof(uint64_t));
            return page->counters + kCounterBytes / sizeof(uint64_t);
        }
    }
    return nullptr;
}

std::atomic<uint64_t> *QRV_DescriptorWaitCells(int fd)
{
    if (fd < 0 || g_page_count.load(std::memory_order_acquire) == 0)
        return nullptr;
    std::lock_guard<std::mutex> guard(g_mutex);
    const std::vector<SlotRef> *slots = DescriptorSlotsLocked(fd);
    if (slots == nullptr || slots->empty())
        return nullptr;
    const SlotRef &ref = slots->front();
    return ref.page->counters + kCounterBytes / sizeof(uint64_t) + ref.slot * kQRV_WaitCells;
}

void QRV_DescriptorChangeEnded(int fd)
{
    if (fd < 0 || g_page_count.load(std::memory_order_acquire) == 0)
        return;
    QuickCopy quick;
    if (ReadQuick(fd, &quick) && quick.slot_count <= 1) {
        if (quick.slot.page != nullptr)
            Ended(quick.slot).fetch_add(1, std::memory_order_seq_cst);
        return;
    }
    std::lock_guard<std::mutex> guard(g_mutex);
    EndAllOf(DescriptorSlotsLocked(fd));
}

void QRV_NoteDescriptorPath(int fd, const char *name)
{
    if (fd < 0)
        return;
    std::string path = name != nullptr ? CanonicalName(name) : std::string();
    std::lock_guard<std::mutex> guard(g_mutex);
    DescriptorFile &file = DescriptorLocked(fd);
    // The number's last change was another file's; its own count stays.
    file.last_change = 0;
    file.open = !path.empty();
    file.path_hash = std::hash<std::string_view>{}(path);
    file.path = std::move(path);
    file.pages = 0;
    file.slots.clear();
    PublishLocked(fd, file);
}

void QRV_ForgetDescriptor(int fd) { QRV_NoteDescriptorPath(fd, nullptr); }

void QRV_StreamChangeBegun(FILE *fp)
{
    int fd = fp != nullptr ? fileno(fp) : -1;
    if (fd < 0 || g_page_count.load(std::memory_order_acquire) == 0)
        return;
    std::lock_guard<std::mutex> guard(g_mutex);
    const std::vector<SlotRef> *slots = DescriptorSlotsLocked(fd);
    if (slots == nullptr || slots->empty())
        return;
    ++(*g_descriptors)[static_cast<size_t>(fd)].pending;
    BeginAll(*slots);
}

void QRV_StreamChangesEnded(FILE *fp)
{
    int fd = fp != nullptr ? fileno(fp) : -1;
    if (fd < 0)
        return;
    std::lock_guard<std::mutex> guard(g_mutex);
    if (static_cast<size_t>(fd) >= g_descriptors->size())
        return;
    DescriptorFile &file = (*g_descriptors)[static_cast<size_t>(fd)];
    const uint64_t pending = file.pending;
    file.pending = 0;
    const std::vector<SlotRef> *slots = pending != 0 ? DescriptorSlotsLocked(fd) : nullptr;
    for (uint64_t i = 0; slots != nullptr && i < pending; ++i)
        EndAll(*slots);
}

int QRV_FlushStreamChanges(FILE *fp)
{
    int rc = std::fflush(fp);
    // A failed flush may have left bytes on their way: the changes stay open.
    if (rc == 0)
        QRV_StreamChangesEnded(fp);
    return rc;
}

int QRV_CloseStreamChanges(FILE *fp)
{
    if (fp == nullptr)
        return 0;
    bool flushed = std::fflush(fp) == 0;
    if (flushed)
        QRV_StreamChangesEnded(fp);
    QRV_DropHeadMap(fileno(fp));
    QRV_ForgetDescriptor(fileno(fp));
    int rc = std::fclose(fp);
    return flushed ? rc : EOF;
}

std::string QRV_CanonicalPath(const char *name)
{
    KnownName spare;
    return name != nullptr ? Known(name, &spare).canonical : std::string();
}

namespace {

std::mutex g_directories_mutex;
const bool g_directories_guarded = QRV_GuardAcrossFork(g_directories_mutex);
struct KeptDirectory {
    std::vector<uint64_t> marks;
    std::string disk;
};
std::unordered_map<std::string, KeptDirectory> *g_directories = new std::unordered_map<std::string, KeptDirectory>;
constexpr size_t kMostKeptDirectories = 256;

} // namespace

QRV_DirectoryMarks QRV_TakeDirectoryMarks(const char *name)
{
    QRV_DirectoryMarks taken;
    if (name == nullptr || g_page_count.load(std::memory_order_acquire) == 0)
        return taken;
    std::string path = CanonicalName(name);
    std::vector<SlotRef> own = SlotsOf(path);
    if (own.empty())
        return taken;
    // From the innermost home's root down to the directory itself.
    const std::string &root = own.front().page->root;
    std::vector<uint64_t> marks;
    for (size_t at = root.size() + 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        std::vector<SlotRef> refs = SlotsOf(path.substr(0, at));
        if (refs.empty())
            return taken;
        uint64_t ended = Ended(refs.front()).load(std::memory_order_seq_cst);
        uint64_t begun = Begun(refs.front()).load(std::memory_order_seq_cst);
        if (begun != ended)
            return taken;
        marks.push_back(begun + 1 + refs.front().page->bias);
    }
    taken.path = std::move(path);
    taken.marks = std::move(marks);
    return taken;
}

bool QRV_DirectoryKnown(const QRV_DirectoryMarks &marks, std::string *disk)
{
    if (marks.marks.empty())
        return false;
    std::lock_guard<std::mutex> guard(g_directories_mutex);
    auto found = g_directories->find(marks.path);
    if (found == g_directories->end() || found->second.marks != marks.marks)
        return false;
    if (disk != nullptr)
        *disk = found->second.disk;
    return true;
}

void QRV_KeepDirectory(const QRV_DirectoryMarks &marks, const char *disk)
{
    if (marks.marks.empty() || disk == nullptr)
        return;
    std::lock_guard<std::mutex> guard(g_directories_mutex);
    if (g_directories->size() >= kMostKeptDirectories)
        g_directories->clear();
    (*g_directories)[marks.path] = KeptDirectory{marks.marks, disk};
}

bool QRV_IsKnownDirectory(const char *name)
{
    QRV_DirectoryMarks marks = QRV_TakeDirectoryMarks(name);
    if (QRV_DirectoryKnown(marks, nullptr))
        return true;
    if (!QRV_IsDirectory(name))
        return false;
    QRV_KeepDirectory(marks, marks.path.c_str());
    return true;
}

bool QRV_ChangedAfter(const char *later, const char *earlier)
{
    if (later == nullptr || earlier == nullptr || g_page_count.load(std::memory_order_acquire) == 0)
        return false;
    // Asked for each index of a table at every statement that changes it:
    // the first form is copied (the second look may drop the thread's kept
    // names), on the stack when it fits, the second read where it is kept.
    KnownName later_spare;
    const std::string &later_known = Known(later, &later_spare).canonical;
    char later_text[512];
    std::string later_long;
    std::string_view later_path;
    if (later_known.size() < sizeof later_text) {
        std::memcpy(later_text, later_known.data(), later_known.size());
        later_path = std::string_view(later_text, later_known.size());
    } else {
        later_long = later_known;
        later_path = later_long;
    }
    KnownName earlier_spare;
    const std::string &earlier_path = Known(earlier, &earlier_spare).canonical;
    const size_t later_hash = std::hash<std::string_view>{}(later_path);
    const size_t earlier_hash = std::hash<std::string_view>{}(earlier_path);
    uint64_t later_at = 0;
    uint64_t earlier_at = 0;
    std::lock_guard<std::mutex> guard(g_mutex);
    for (const DescriptorFile &file : *g_descriptors) {
        if (!file.open)
            continue;
        if (file.path_hash == later_hash && file.path == later_path)
            later_at = std::max(later_at, file.last_change);
        else if (file.path_hash == earlier_hash && file.path == earlier_path)
            earlier_at = std::max(earlier_at, file.last_change);
    }
    return earlier_at != 0 && later_at > earlier_at;
}
