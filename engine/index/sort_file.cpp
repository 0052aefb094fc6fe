#include "index/sort_file.h"

#include <cinttypes>
#include <cstring>

#include "core/engine_log.h"
#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "index/key_compare.h"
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

bool PrepareForListAndIndex(TABLEOBJECT *table, KEYINFO *keys, int32_t *field_count, int64_t first, int64_t last,
                            int64_t *entry_length, int64_t *entries_per_page, int64_t *pages, int mode)
{
    VELQUOR_OBJECT *obj = table != nullptr ? table->owner : nullptr;
    static const char kAccepted[] = "CDEFLNQRSTVWYZcdflnstv";
    int32_t count = 0;
    int64_t key_bytes = 0;
    for (KEYINFO *key = keys; key != nullptr; key = key->next) {
        if (key->type == '\0' || std::strchr(kAccepted, key->type) == nullptr) {
            if (mode == 1)
                StoreMessageAlways(obj, key->name, "Index can't be generated for this field type.");
            return false;
        }
        if (key->width > 255 || key->width < 1) {
            if (mode == 1 && obj != nullptr) {
                std::snprintf(obj->message, sizeof obj->message, "Field length of '%s' is too long to create index",
                              key->name);
                StoreMessageAlways(obj, "", obj->message);
            }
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

// ---------------------------------------------------------------------------
// Windows

namespace {

bool Holds(const SortWindow &w, int64_t n)
{
    return w.first >= 0 && n >= w.first && n <= w.last;
}

char *At(SortWindow &w, int64_t n, int64_t entry_length)
{
    return w.memory + (n - w.first) * entry_length;
}

bool Flush(SortWindow &w, FILE *file, int64_t entry_length)
{
    w.changed = 0;
    if (w.first < 0 || w.last < w.first)
        return true;
    int64_t bytes = (w.last - w.first + 1) * entry_length;
    if (QRV_SeekFile(file, w.first * entry_length, 0) != w.first * entry_length)
        return false;
    return QRV_WriteChunked(file, w.memory, static_cast<int32_t>(bytes)) == bytes;
}

// Reads entries first..last into the window; false (window empty) on a
// short read.
bool Fill(SortWindow &w, FILE *file, int64_t first, int64_t last, int64_t entry_length)
{
    w.first = w.last = -1;
    w.changed = 0;
    int64_t bytes = (last - first + 1) * entry_length;
    if (bytes <= 0 || bytes > kSortPageSize)
        return false;
    if (QRV_SeekFile(file, first * entry_length, 0) != first * entry_length)
        return false;
    if (QRV_ReadChunked(file, w.memory, static_cast<int32_t>(bytes)) != bytes)
        return false;
    w.first = first;
    w.last = last;
    return true;
}

int64_t WindowEntries(int64_t entries_per_window, int64_t entry_length)
{
    int64_t fit = entry_length > 0 ? kSortPageSize / entry_length : 0;
    return entries_per_window < fit ? entries_per_window : fit;
}

} // namespace

char *GetSortFileEntry(SortWork *work, FILE *file, int64_t n, int64_t entry_length, int64_t entries_per_window,
                       int64_t entry_count)
{
    if (Holds(work->w1, n))
        return At(work->w1, n, entry_length);
    int64_t e = WindowEntries(entries_per_window, entry_length);
    int64_t count = entry_count - n < e ? entry_count - n : e;
    if (n < 0 || count < 1 || !Fill(work->w1, file, n, n + count - 1, entry_length))
        return nullptr;
    return work->w1.memory;
}

bool ReadSortEntry(SortWork *work, FILE *file, char *buffer, int64_t n, int64_t entry_length)
{
    if (Holds(work->w1, n)) {
        std::memcpy(buffer, At(work->w1, n, entry_length), entry_length);
        return true;
    }
    if (Holds(work->w2, n)) {
        std::memcpy(buffer, At(work->w2, n, entry_length), entry_length);
        return true;
    }
    if (QRV_SeekFile(file, n * entry_length, 0) != n * entry_length)
        return false;
    return QRV_ReadChunked(file, buffer, static_cast<int32_t>(entry_length)) == entry_length;
}

char *SortWindow1At(SortWork *work, int64_t n, int64_t entries_per_window, int64_t entry_length, FILE *file,
                    int64_t entry_count)
{
    if (Holds(work->w1, n))
        return At(work->w1, n, entry_length);
    if (Holds(work->w2, n))
        return At(work->w2, n, entry_length);
    if (!Flush(work->w1, file, entry_length))
        return nullptr;
    int64_t e = WindowEntries(entries_per_window, entry_length);
    int64_t last = n + e - 1;
    // Window 1 never reaches into window 2: the two are flushed separately
    // and an entry held twice would be written back stale.
    if (work->w2.first >= 0 && n < work->w2.first && last >= work->w2.first)
        last = work->w2.first - 1;
    if (last > entry_count - 1)
        last = entry_count - 1;
    if (n < 0 || last < n || !Fill(work->w1, file, n, last, entry_length))
        return nullptr;
    return work->w1.memory;
}

char *SortWindow2At(SortWork *work, int64_t n, int64_t entries_per_window, int64_t entry_length, FILE *file)
{
    if (Holds(work->w1, n))
        return At(work->w1, n, entry_length);
    if (Holds(work->w2, n))
        return At(work->w2, n, entry_length);
    if (!Flush(work->w2, file, entry_length))
        return nullptr;
    int64_t e = WindowEntries(entries_per_window, entry_length);
    int64_t first;
    if (work->w1.first < 0 || work->w1.first > n) {
        int64_t m = e < n + 1 ? e : n + 1;
        first = n - m + 1;
    } else {
        first = work->w1.last + 1;
        if (n - first + 1 > e)
            first = n - e + 1;
    }
    if (n < 0 || first > n || !Fill(work->w2, file, first, n, entry_length))
        return nullptr;
    return At(work->w2, n, entry_length);
}

bool FlushSortWindow1(SortWork *work, FILE *file, int64_t entry_length)
{
    return Flush(work->w1, file, entry_length);
}

bool FlushSortWindow2(SortWork *work, FILE *file, int64_t entry_length)
{
    return Flush(work->w2, file, entry_length);
}

void MarkSortWindowChanged(SortWork *work, int window)
{
    if (window == 1)
        work->w1.changed = 1;
    else if (window == 2)
        work->w2.changed = 1;
}

// ---------------------------------------------------------------------------
// Quicksort through the two windows

namespace {

constexpr int kRangeStackSize = 100;

struct SortRun {
    SortWork *work;
    FILE *file;
    int64_t e;
    int64_t length;
    KEYINFO *keys;
    int64_t count;
};

// Partition of l..r around a copy of the middle entry; false on an I/O
// failure of the windows.
bool Partition(SortRun &run, int64_t l, int64_t r, int64_t *upper_start, int64_t *lower_end)
{
    SortWork *work = run.work;
    if (!ReadSortEntry(work, run.file, work->pivot, (l + r) / 2, run.length))
        return false;
    int64_t a = l;
    int64_t b = r;
    do {
        char *x;
        while ((x = SortWindow1At(work, a, run.e, run.length, run.file, run.count)) != nullptr &&
               IsKeyLess(x, work->pivot, run.keys))
            ++a;
        if (x == nullptr)
            return false;
        char *y;
        while ((y = SortWindow2At(work, b, run.e, run.length, run.file)) != nullptr &&
               IsKeyGreater(y, work->pivot, run.keys))
            --b;
        if (y == nullptr)
            return false;
        if (a <= b) {
            if (a < b) {
                MarkSortWindowChanged(work, 1);
                // Each side is fetched again right before it is written: a
                // fetch may refill a window (flushing it first), which moves
                // what an older address pointed at.
                char other[kMaxEntryLength];
                if ((x = SortWindow1At(work, a, run.e, run.length, run.file, run.count)) == nullptr)
                    return false;
                std::memcpy(work->swap, x, run.length);
                if ((y = SortWindow2At(work, b, run.e, run.length, run.file)) == nullptr)
                    return false;
                std::memcpy(other, y, run.length);
                if ((x = SortWindow1At(work, a, run.e, run.length, run.file, run.count)) == nullptr)
                    return false;
                std::memcpy(x, other, run.length);
                if ((y = SortWindow2At(work, b, run.e, run.length, run.file)) == nullptr)
                    return false;
                std::memcpy(y, work->swap, run.length);
            }
            ++a;
            --b;
        }
    } while (b >= a);
    *upper_start = a;
    *lower_end = b;
    return true;
}

} // namespace

bool QuickSortKeyFile(SortWork *work, int64_t first, int64_t last, int64_t entries_per_window, int64_t entry_length,
                      KEYINFO *keys, FILE *file, int64_t entry_count)
{
    if (entry_length < 1 || entry_length > kMaxEntryLength)
        return false;
    SortRun run{work, file, WindowEntries(entries_per_window, entry_length), entry_length, keys, entry_count};
    if (run.e < 1)
        return false;
    int64_t low[kRangeStackSize];
    int64_t high[kRangeStackSize];
    int depth = 0;
    bool ok = true;
    low[depth] = first;
    high[depth] = last;
    ++depth;
    while (ok && depth > 0) {
        --depth;
        int64_t l = low[depth];
        int64_t r = high[depth];
        while (l < r) {
            int64_t i;
            int64_t j;
            if (!Partition(run, l, r, &i, &j) || depth >= kRangeStackSize) {
                ok = false;
                break;
            }
            if (j - l > r - i) {
                low[depth] = l;
                high[depth] = j;
                ++depth;
                l = i;
            } else {
                low[depth] = i;
                high[depth] = r;
                ++depth;
                r = j;
            }
        }
    }
    bool flushed1 = FlushSortWindow1(work, file, entry_length);
    bool flushed2 = FlushSortWindow2(work, file, entry_length);
    return ok && flushed1 && flushed2;
}
