// The temporary sort file of index builds and sorted lists, and the two page
// windows through which it is filled, sorted in place and read back. The
// windows use the statement object's two 131072-byte bulk buffers (window 1:
// sort_entry_buffer, window 2: index_build_buffer); their bounds live in a
// SortWork record of the caller, so one build at a time runs per statement
// object.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "index/index_file.h"

struct VELQUOR_OBJECT;
struct TABLEOBJECT;
struct KEYINFO;

constexpr int64_t kSortPageSize = 0x20000;
constexpr int64_t kPagesPerWindow = kSortPageSize / kIndexPageSize;  // 8
constexpr const char *kSortFileName = "xxxxxxxx.001";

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
    char pivot[kMaxEntryLength];
    char swap[kMaxEntryLength];
    int64_t entry_count;
    // Node-read window of the bulk load: file offsets of the first and last
    // index page held in window 1's memory; -1 when empty.
    int64_t node_first;
    int64_t node_last;
};

// Points the windows at obj's buffers and marks everything empty.
void InitSortWork(VELQUOR_OBJECT *obj, SortWork *work);
void EmptySortWindows(SortWork *work);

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

// Windows (E = entries per window, L = entry length).
char *GetSortFileEntry(SortWork *work, FILE *file, int64_t n, int64_t entry_length, int64_t entries_per_window,
                       int64_t entry_count);
bool ReadSortEntry(SortWork *work, FILE *file, char *buffer, int64_t n, int64_t entry_length);
char *SortWindow1At(SortWork *work, int64_t n, int64_t entries_per_window, int64_t entry_length, FILE *file,
                    int64_t entry_count);
char *SortWindow2At(SortWork *work, int64_t n, int64_t entries_per_window, int64_t entry_length, FILE *file);
bool FlushSortWindow1(SortWork *work, FILE *file, int64_t entry_length);
bool FlushSortWindow2(SortWork *work, FILE *file, int64_t entry_length);
void MarkSortWindowChanged(SortWork *work, int window);

// Sorts entries first..last of the sort file in place; flushes both windows.
// False when a window could not be read or written.
bool QuickSortKeyFile(SortWork *work, int64_t first, int64_t last, int64_t entries_per_window, int64_t entry_length,
                      KEYINFO *keys, FILE *file, int64_t entry_count);
