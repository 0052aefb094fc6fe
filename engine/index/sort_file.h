// The one sort of the engine's index keys (EntrySorter, below), which index
// builds and sorted lists share, with its temporary sort file; and the
// two page windows of the statement object's 131072-byte bulk buffers
// (window 1: sort_entry_buffer, window 2: index_build_buffer) through which
// the bulk load lays its nodes. Their bounds live in a SortWork record of the
// caller, so one build at a time runs per statement object.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/platform/large_memory.h"
#include "index/index_file.h"

struct VELQUOR_OBJECT;
struct TABLEOBJECT;
struct KEYINFO;

constexpr int64_t kSortPageSize = 0x20000;
constexpr int64_t kPagesPerWindow = kSortPageSize / kIndexPageSize;  // 8

struct SortWindow {
    char *memory;     // kSortPageSize bytes
    int64_t first;    // entry numbers held; -1 when empty
    int64_t last;
    uint8_t changed;
};

struct SortWork {
    VELQUOR_OBJECT *owner;
    SortWindow w1;
    SortWindow w2;
    // Node-read window of the bulk load: file offsets of the first and last
    // index page held in window 1's memory; -1 when empty.
    int64_t node_first;
    int64_t node_last;
};

// Points the windows at obj's buffers and marks everything empty.
void InitSortWork(VELQUOR_OBJECT *obj, SortWork *work);
void EmptySortWindows(SortWork *work);

// Whether an index can key the field of that type letter and width: 1, or 0
// after "Index can't be generated for this field type." or "Field length of
// '%s' is too long to create index".
bool CheckKeyField(VELQUOR_OBJECT *obj, const char *name, char type, int64_t width);

// Key checks and sort sizing shared by index builds (mode 1) and list sorts
// (mode 0): field count, entry length L, entries per sort page E and pages.
// False (reported in index mode) for an unsuitable key; an empty key list
// gives false without a report.
bool PrepareForListAndIndex(TABLEOBJECT *table, KEYINFO *keys, int32_t *field_count, int64_t first, int64_t last,
                            int64_t *entry_length, int64_t *entries_per_page, int64_t *pages, int mode);
// "user/<user directory>/dump/<file name>" into buffer (size bytes), after
// making sure the dump directory exists; false when the user directory name
// is not a safe path component or the path does not fit.
bool MakeUserDumpPath(VELQUOR_OBJECT *obj, char *buffer, size_t size, const char *file_name);
// The session user's sort file, empty, held for this sort alone until it is
// closed; its path in buffer (on failure the path of the first name tried).
// NULL when none could be had.
FILE *OpenUserSortFile(VELQUOR_OBJECT *obj, char *buffer, size_t size);

// ---------------------------------------------------------------------------
// Index builds sort their entries by folded keys (key_fold.h) in memory while
// they fit the sort memory; beyond it, sorted runs go to the sort file one
// after another and are merged from there. The memory is reserved for the
// entries expected and backed only as it fills; each entry is held as
// compactly as its order allows, since fresh memory costs a page fault per
// page on its first touch (tens of microseconds on a virtual machine).

constexpr int64_t kDefaultSortMemory = int64_t{256} << 20;
// The bytes one sort may hold in memory; 0 restores the default. Process-wide.
void SetSortMemory(int64_t bytes);
int64_t SortMemory();

// Entries sorted by their folded keys; entries with equal keys come out in
// the order they were added. An entry's last 8 bytes (the flag word and the
// reserved bytes of a new entry) are zero: they are not kept, and come back
// zero. Failures are reported to the owner; after one, Add and Finish answer
// false and Next answers NULL.
class EntrySorter {
public:
    EntrySorter() = default;
    EntrySorter(const EntrySorter &) = delete;
    EntrySorter &operator=(const EntrySorter &) = delete;
    ~EntrySorter() { QRV_ReleaseLarge(&memory_); }

    // file: the sort file, empty, that runs spill into. expected: how many
    // entries the caller adds at most (more than that spill a run early).
    bool Start(VELQUOR_OBJECT *owner, KEYINFO *keys, int64_t entry_length, FILE *file, int64_t expected);
    bool Add(const char *entry);
    // Ends the adding and sorts what is held; Next then yields the entries.
    bool Finish();
    // The next entry in key order, with its folded key in *folded; NULL at
    // the end and after a failure.
    const char *Next(const uint8_t **folded);

    bool failed() const { return failed_; }
    int64_t count() const { return total_; }
    int64_t runs() const { return static_cast<int64_t>(runs_.size()); }
    int64_t folded_length() const { return folded_length_; }
    int64_t entry_length() const { return entry_length_; }

private:
#pragma pack(push, 4)
    struct Item {
        uint64_t prefix;  // the first 8 folded bytes, most significant first
        uint32_t at;      // position in the chunk
    };
#pragma pack(pop)
    struct Run {
        int64_t offset;   // of its next unread record in the sort file
        int64_t left;     // records not yet read into its buffer
        uint8_t *buffer;
        int64_t room;     // records the buffer holds
        int64_t held;     // records in the buffer
        int64_t next;     // the buffer's next record
    };

    bool Fail(const char *text);
    // The whole folded key of an item's entry into out.
    void JoinFolded(const Item &item, uint8_t *out) const;
    void SortChunk();
    bool SpillChunk();
    bool Refill(Run &run);
    bool RunAfter(int64_t a, int64_t b) const;
    const uint8_t *RunHead(int64_t r) const;

    VELQUOR_OBJECT *owner_ = nullptr;
    KEYINFO *keys_ = nullptr;
    FILE *file_ = nullptr;
    int64_t entry_length_ = 0;
    int64_t folded_length_ = 0;
    int64_t rest_length_ = 0;     // folded bytes beyond an item's prefix
    int64_t kept_length_ = 0;     // bytes kept of an entry
    int64_t record_length_ = 0;   // of a spilled record: folded key, sequence, kept entry
    int64_t capacity_ = 0;        // entries one chunk holds
    int64_t held_ = 0;            // entries in the chunk
    int64_t total_ = 0;
    int64_t spilled_end_ = 0;     // end of the runs in the sort file
    int64_t next_item_ = 0;
    bool failed_ = false;
    bool merging_ = false;
    // One reservation: the chunk (items, folded keys, entries) and the
    // buffer spilled runs are written through. The merge reads the runs
    // back through the chunk's bytes, or through run_memory_ when there are
    // too many runs for them.
    LargeMemory memory_;
    Item *items_ = nullptr;
    uint8_t *folded_ = nullptr;   // per entry its folded bytes beyond the prefix
    char *entries_ = nullptr;
    uint8_t *spill_ = nullptr;
    int64_t spill_records_ = 0;
    std::vector<uint8_t> run_memory_;
    std::vector<Run> runs_;
    std::vector<int64_t> heap_;
    std::vector<uint8_t> current_;   // the merge's current record
    std::vector<char> out_;          // the entry Next gives
    std::vector<uint8_t> fold_;      // a whole folded key: Add's, and the one Next gives
};
