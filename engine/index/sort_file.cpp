#include "index/sort_file.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/engine_log.h"
#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "index/index_object.h"
#include "index/key_compare.h"
#include "index/key_fold.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/table_object.h"

static_assert(sizeof(VELQUOR_OBJECT::sort_entry_buffer) == kSortPageSize, "window 1 is one sort page");
static_assert(sizeof(VELQUOR_OBJECT::index_build_buffer) == kSortPageSize, "window 2 is one sort page");

void InitSortWork(VELQUOR_OBJECT *obj, SortWork *work)
{
    std::memset(work, 0, sizeof *work);
    work->owner = obj;
    if (obj != nullptr) {
        work->w1.memory = obj->sort_entry_buffer;
        work->w2.memory = obj->index_build_buffer;
    }
    EmptySortWindows(work);
}

void EmptySortWindows(SortWork *work)
{
    work->w1.first = work->w1.last = -1;
    work->w2.first = work->w2.last = -1;
    work->w1.changed = work->w2.changed = 0;
    work->node_first = work->node_last = -1;
}

// ---------------------------------------------------------------------------
// Key checks and sizes

bool CheckKeyField(VELQUOR_OBJECT *obj, const char *name, char type, int64_t width)
{
    // An index holds only the keys that its opening can compare: one built
    // over another type would refuse every later opening, and no insert
    // would reach it.
    if (CompareKindForType(type) < 0) {
        StoreMessageAlways(obj, name, "Index can't be generated for this field type.");
        return false;
    }
    if (width > 255 || width < 1) {
        if (obj != nullptr) {
            std::snprintf(obj->message, sizeof obj->message, "Field length of '%s' is too long to create index", name);
            StoreMessageAlways(obj, "", obj->message);
        }
        return false;
    }
    return true;
}

bool PrepareForListAndIndex(TABLEOBJECT *table, KEYINFO *keys, int32_t *field_count, int64_t first, int64_t last,
                            int64_t *entry_length, int64_t *entries_per_page, int64_t *pages, int mode)
{
    VELQUOR_OBJECT *obj = table != nullptr ? table->owner : nullptr;
    static const char kAccepted[] = "CDEFLNQRSTVWYZcdflnstv";
    int32_t count = 0;
    int64_t key_bytes = 0;
    for (KEYINFO *key = keys; key != nullptr; key = key->next) {
        if (mode == 1) {
            if (!CheckKeyField(obj, key->name, key->type, key->width))
                return false;
        } else if (key->type == '\0' || std::strchr(kAccepted, key->type) == nullptr || key->width > 255 ||
                   key->width < 1) {
            return false;
        }
        key_bytes += key->width;
        ++count;
    }
    if (mode == 0 || mode == 1) {
        int64_t limit = (mode == 1 ? 2048 : 120) - count;
        if (key_bytes > limit || count > kMaxKeyFields) {
            if (obj != nullptr) {
                std::snprintf(obj->message, sizeof obj->message,
                              "%s\n%s\n%s\nTotal length is %" PRId64 "\nLength must be less than %d",
                              mode == 1 ? "PrepareForListAndIndex: Key length too QINT64"
                                        : "PrepareForListAndIndex: Sort order field length too QINT64",
                              "OR",
                              mode == 1 ? "Too many keys specified for indexing."
                                        : "Too many fields specified for list sort order.",
                              key_bytes, static_cast<int>(limit));
                StoreMessageAlways(obj, kTitleStore, obj->message);
            }
            return false;
        }
    }
    if (count == 0)
        return false;
    int64_t length = key_bytes + count + kEntryTailSize;
    if (field_count != nullptr)
        *field_count = count;
    if (entry_length != nullptr)
        *entry_length = length;
    int64_t per_page = kSortPageSize / length;
    if (entries_per_page != nullptr)
        *entries_per_page = per_page;
    if (pages != nullptr)
        *pages = (last - first + 1) / per_page + 1;
    return true;
}

bool MakeUserDumpPath(VELQUOR_OBJECT *obj, char *buffer, size_t size, const char *file_name)
{
    if (obj == nullptr || buffer == nullptr || size == 0)
        return false;
    buffer[0] = '\0';
    const char *user = UserDirectoryName(obj);
    // Work done before anyone has logged in (the index rebuilds a rewrite
    // that died left for the next entry into the database) is the engine's
    // own: its files go where a superuser's would.
    if (user[0] == '\0')
        user = "system";
    if (!IsSafeTableName(user))
        return false;
    QRV_CreateUserDumpDir(obj->slot, user, 0);
    int n = std::snprintf(buffer, size, "user/%s/dump/%s", user, file_name);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

FILE *OpenUserSortFile(VELQUOR_OBJECT *obj, char *buffer, size_t size)
{
    // Two sorts of one user (other processes, other sessions) at once would
    // empty and overwrite each other's runs in one file: each holds its file
    // under a lock that fails at once for another holder, and one that finds
    // its file held takes the next number. The file is made without being
    // emptied and emptied only once held, so no holder loses a byte.
    constexpr int kMostSortFiles = 64;
    std::string first;
    for (int n = 1; n <= kMostSortFiles; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "xxxxxxxx.%03d", n);
        if (!MakeUserDumpPath(obj, buffer, size, name))
            break;
        if (n == 1)
            first = buffer;
        FILE *made = CwdOpenFile(buffer, "ab");
        if (made == nullptr)
            break;
        std::fclose(made);
        FILE *file = QRV_OpenDataFile(buffer, QRV_O_RDWR | QRV_O_BINARY, 0);
        if (file == nullptr)
            break;
        const int fd = QRV_FileDescriptor(file);
        if (QRV_LockFileRegion(fd, 2, 1) == 0) {
            if (QRV_ChangeSize(fd, 0) == 0)
                return file;
            QRV_CloseFile(file);
            break;
        }
        QRV_CloseFile(file);
    }
    if (!first.empty())
        CopyText(buffer, size, first.c_str());
    return nullptr;
}

// ---------------------------------------------------------------------------
// Sorting by folded keys

namespace {

std::atomic<int64_t> g_sort_memory{kDefaultSortMemory};

// Spilled runs are written through a buffer of about this size, and read
// back in pieces of at most kRunReadBytes.
constexpr int64_t kSpillBytes = int64_t{256} << 10;
constexpr int64_t kRunReadBytes = int64_t{64} << 20;

void PutBigEndian64(uint8_t *out, uint64_t v)
{
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<uint8_t>(v & 0xFF);
        v >>= 8;
    }
}

uint64_t Prefix(const uint8_t *folded, int64_t length)
{
    uint64_t p = 0;
    for (int64_t i = 0; i < 8; ++i)
        p = (p << 8) | (i < length ? folded[i] : 0);
    return p;
}

} // namespace

void SetSortMemory(int64_t bytes)
{
    g_sort_memory = bytes > 0 ? bytes : kDefaultSortMemory;
}

int64_t SortMemory()
{
    return g_sort_memory;
}

bool EntrySorter::Fail(const char *text)
{
    if (!failed_)
        StoreMessageAlways(owner_, kTitleStore, text);
    failed_ = true;
    return false;
}

bool EntrySorter::Start(VELQUOR_OBJECT *owner, KEYINFO *keys, int64_t entry_length, FILE *file, int64_t expected)
{
    owner_ = owner;
    keys_ = keys;
    file_ = file;
    entry_length_ = entry_length;
    kept_length_ = entry_length - 8;
    folded_length_ = FoldedEntryLength(keys);
    rest_length_ = std::max<int64_t>(0, folded_length_ - 8);
    record_length_ = folded_length_ + 8 + kept_length_;
    if (entry_length < 9 || entry_length > kMaxEntryLength || file == nullptr)
        return Fail("EntrySorter: bad entry length");
    try {
        out_.assign(static_cast<size_t>(entry_length_), '\0');
        fold_.assign(static_cast<size_t>(folded_length_) + 1, 0);
    } catch (const std::bad_alloc &) {
        return Fail("EntrySorter: out of memory");
    }
    // The first 8 folded bytes live in the item only.
    int64_t per_entry = static_cast<int64_t>(sizeof(Item)) + rest_length_ + kept_length_;
    capacity_ = std::clamp<int64_t>(SortMemory() / per_entry, 2, int64_t{1} << 31);
    capacity_ = std::min(capacity_, std::max<int64_t>(expected, 2));
    // Reserved, the spill buffer costs nothing until a run is written.
    spill_records_ = std::max<int64_t>(1, kSpillBytes / record_length_);
    // Items first: their alignment holds, the byte arrays need none.
    size_t bytes = static_cast<size_t>(capacity_ * per_entry + spill_records_ * record_length_);
    if (!QRV_ReserveLarge(&memory_, bytes))
        return Fail("EntrySorter: out of memory");
    items_ = static_cast<Item *>(memory_.data);
    folded_ = reinterpret_cast<uint8_t *>(items_ + capacity_);
    entries_ = reinterpret_cast<char *>(folded_ + capacity_ * rest_length_);
    spill_ = reinterpret_cast<uint8_t *>(entries_ + capacity_ * kept_length_);
    return true;
}

bool EntrySorter::Add(const char *entry)
{
    if (failed_)
        return false;
    if (held_ == capacity_ && !SpillChunk())
        return false;
    uint8_t *folded = fold_.data();
    FoldEntry(entry, keys_, folded);
    if (rest_length_ > 0)
        std::memcpy(folded_ + held_ * rest_length_, folded + 8, static_cast<size_t>(rest_length_));
    std::memcpy(entries_ + held_ * kept_length_, entry, static_cast<size_t>(kept_length_));
    items_[held_] = Item{Prefix(folded, folded_length_), static_cast<uint32_t>(held_)};
    ++held_;
    ++total_;
    return true;
}

namespace {

// Ranges shorter than this are left to the comparison sort.
constexpr int64_t kRadixFrom = 64;

// Sorts items by the byte of their prefix at depth (0 the most significant)
// in place, then each bucket by the next byte; short ranges, and ranges whose
// prefixes are used up, by the full comparison. Items of equal prefix end in
// one range, where the full comparison orders them.
template <class Item, class Less>
void RadixSort(Item *first, Item *last, int depth, const Less &less)
{
    if (last - first < kRadixFrom || depth == 8) {
        std::sort(first, last, less);
        return;
    }
    int shift = 56 - 8 * depth;
    auto digit = [shift](const Item &item) { return static_cast<int>((item.prefix >> shift) & 0xFF); };
    int64_t count[256] = {};
    for (Item *p = first; p < last; ++p)
        ++count[digit(*p)];
    Item *head[256];
    Item *tail[256];
    Item *at = first;
    for (int b = 0; b < 256; ++b) {
        head[b] = at;
        at += count[b];
        tail[b] = at;
    }
    // Each item goes straight to its bucket, displacing the one there.
    for (int b = 0; b < 256; ++b) {
        while (head[b] < tail[b]) {
            Item item = *head[b];
            int d = digit(item);
            while (d != b) {
                std::swap(item, *head[d]++);
                d = digit(item);
            }
            *head[b]++ = item;
        }
    }
    Item *start = first;
    for (int b = 0; b < 256; ++b) {
        Item *end = start + count[b];
        if (end - start > 1)
            RadixSort(start, end, depth + 1, less);
        start = end;
    }
}

} // namespace

void EntrySorter::SortChunk()
{
    const uint8_t *folded = folded_;
    int64_t rest = rest_length_;
    RadixSort(items_, items_ + held_, 0, [folded, rest](const Item &a, const Item &b) {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        if (rest > 0) {
            int r = std::memcmp(folded + a.at * rest, folded + b.at * rest, static_cast<size_t>(rest));
            if (r != 0)
                return r < 0;
        }
        return a.at < b.at;
    });
}

void EntrySorter::JoinFolded(const Item &item, uint8_t *out) const
{
    for (int64_t i = 0; i < 8 && i < folded_length_; ++i)
        out[i] = static_cast<uint8_t>(item.prefix >> (56 - 8 * i));
    if (rest_length_ > 0)
        std::memcpy(out + 8, folded_ + int64_t{item.at} * rest_length_, static_cast<size_t>(rest_length_));
}

// Writes the chunk, sorted, as the next run of the sort file: per entry its
// folded key, its sequence number among all entries and the entry.
bool EntrySorter::SpillChunk()
{
    SortChunk();
    int64_t base = total_ - held_;
    try {
        runs_.push_back(Run{spilled_end_, held_, nullptr, 0, 0, 0});
    } catch (const std::bad_alloc &) {
        return Fail("EntrySorter: out of memory");
    }
    if (QRV_SeekFile(file_, spilled_end_, 0) != spilled_end_)
        return Fail("EntrySorter: Can't write the sort file");
    int64_t placed = 0;
    for (int64_t i = 0; i < held_; ++i) {
        int64_t at = items_[i].at;
        uint8_t *record = spill_ + placed * record_length_;
        JoinFolded(items_[i], record);
        PutBigEndian64(record + folded_length_, static_cast<uint64_t>(base + at));
        std::memcpy(record + folded_length_ + 8, entries_ + at * kept_length_, static_cast<size_t>(kept_length_));
        if (++placed == spill_records_ || i + 1 == held_) {
            int32_t bytes = static_cast<int32_t>(placed * record_length_);
            if (QRV_WriteChunked(file_, spill_, bytes) != bytes)
                return Fail("EntrySorter: Can't write the sort file");
            placed = 0;
        }
    }
    spilled_end_ += held_ * record_length_;
    held_ = 0;
    return true;
}

bool EntrySorter::Refill(Run &run)
{
    run.held = run.next = 0;
    int64_t n = std::min(run.left, run.room);
    if (n <= 0)
        return true;
    int32_t bytes = static_cast<int32_t>(n * record_length_);
    if (QRV_SeekFile(file_, run.offset, 0) != run.offset || QRV_ReadChunked(file_, run.buffer, bytes) != bytes)
        return Fail("EntrySorter: Can't read the sort file");
    run.offset += bytes;
    run.left -= n;
    run.held = n;
    return true;
}

const uint8_t *EntrySorter::RunHead(int64_t r) const
{
    const Run &run = runs_[static_cast<size_t>(r)];
    return run.buffer + run.next * record_length_;
}

// Heap order: run a's head comes after run b's. Folded key and sequence
// number together never tie.
bool EntrySorter::RunAfter(int64_t a, int64_t b) const
{
    return std::memcmp(RunHead(a), RunHead(b), static_cast<size_t>(folded_length_ + 8)) > 0;
}

bool EntrySorter::Finish()
{
    if (failed_)
        return false;
    next_item_ = 0;
    if (runs_.empty()) {
        SortChunk();
        return true;
    }
    if (held_ > 0 && !SpillChunk())
        return false;
    // The runs are read back through the chunk's memory, already at hand,
    // shared out evenly; through memory of their own when there are too
    // many runs for a record each.
    uint8_t *memory = reinterpret_cast<uint8_t *>(items_);
    int64_t bytes = spill_ - memory;
    int64_t room = std::min(bytes / runs(), kRunReadBytes) / record_length_;
    try {
        current_.resize(static_cast<size_t>(record_length_));
        heap_.reserve(runs_.size());
        if (room < 1) {
            room = 1;
            run_memory_.resize(static_cast<size_t>(runs() * record_length_));
            memory = run_memory_.data();
        }
    } catch (const std::bad_alloc &) {
        return Fail("EntrySorter: out of memory");
    }
    for (int64_t r = 0; r < runs(); ++r) {
        Run &run = runs_[static_cast<size_t>(r)];
        run.buffer = memory + r * room * record_length_;
        run.room = room;
    }
    merging_ = true;
    auto after = [this](int64_t a, int64_t b) { return RunAfter(a, b); };
    for (int64_t r = 0; r < runs(); ++r) {
        if (!Refill(runs_[static_cast<size_t>(r)]))
            return false;
        if (runs_[static_cast<size_t>(r)].held > 0) {
            heap_.push_back(r);
            std::push_heap(heap_.begin(), heap_.end(), after);
        }
    }
    return true;
}

const char *EntrySorter::Next(const uint8_t **folded)
{
    if (failed_)
        return nullptr;
    if (!merging_) {
        if (next_item_ >= held_)
            return nullptr;
        const Item &item = items_[next_item_++];
        int64_t at = item.at;
        JoinFolded(item, fold_.data());
        if (folded != nullptr)
            *folded = fold_.data();
        std::memcpy(out_.data(), entries_ + at * kept_length_, static_cast<size_t>(kept_length_));
        return out_.data();
    }
    if (heap_.empty())
        return nullptr;
    auto after = [this](int64_t a, int64_t b) { return RunAfter(a, b); };
    std::pop_heap(heap_.begin(), heap_.end(), after);
    int64_t r = heap_.back();
    heap_.pop_back();
    Run &run = runs_[static_cast<size_t>(r)];
    std::memcpy(current_.data(), RunHead(r), static_cast<size_t>(record_length_));
    if (++run.next == run.held && !Refill(run))
        return nullptr;
    if (run.next < run.held) {
        heap_.push_back(r);
        std::push_heap(heap_.begin(), heap_.end(), after);
    }
    if (folded != nullptr)
        *folded = current_.data();
    std::memcpy(out_.data(), current_.data() + folded_length_ + 8, static_cast<size_t>(kept_length_));
    return out_.data();
}
