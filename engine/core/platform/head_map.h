// Parts of a data file mapped shared into the process: the first page, for
// the header its holder rewrites at every statement, and a few windows
// further in, for pages rewritten statement after statement (an index's
// leaf taking one key after another). A store into a mapped page is in the
// file as a positioned write would put it (both go to the one page cache of
// the file): every reader sees it at once, and a process killed after the
// store loses nothing. It costs no system call, where the write costs one.
//
// Two things a write does that a store does not are left to the caller: the
// store does not move the file's modification time (so a change that must
// move it goes through QRV_WriteAt), and a store past the end of the file
// faults (so only bytes the file is known to hold are stored).
#pragma once
#include <cstdint>
#include <cstdio>

// Bytes of the head mapped: the page a file's header lies in.
constexpr int64_t kQRV_HeadBytes = 4096;

// Writes count bytes at offset of the stream's file (opened through the
// file wrappers, which let a number's mapping go whenever they open or close
// it), where offset + count lies inside the head and inside what the file
// holds now under the lock the caller holds (a header it read or wrote
// there), so that nobody can have shortened it. Through the mapping when the
// descriptor's head was written so not long ago: a page written again soon
// is still mapped writable, while a first store into a page costs a fault
// dearer than the write it saves, so a head written rarely goes by
// QRV_WriteAt. The bytes go in machine words, each whole: a process killed
// in the middle leaves every word old or new. Counted as a change of the
// file as every write is, but the modification time stays. count on
// success, else what QRV_WriteAt gave.
int32_t QRV_WriteHeadInPlace(FILE *fp, int64_t offset, const void *buffer, int32_t count);

// Bytes of a window: a range stored in place lies inside one, at a multiple
// of it from the file's start.
constexpr int64_t kQRV_MapWindowBytes = 65536;

// As QRV_WriteHeadInPlace, for a range anywhere in the file that lies inside
// one window, under the same terms: the caller holds the file's lock and
// knows the file holds every byte of the range (it read or wrote them there
// under that lock, and nobody shortens the file without it). The bytes
// [same_from, same_to) of the buffer may be the file's already (an empty
// stretch: none): a store leaves them out and stores what follows them before
// what precedes them, so that a count ahead of what it counts moves last; a
// write takes the whole. *stored tells which way it went: a store leaves the
// modification time where it was (but now and then), so a caller that must
// move it writes something after. Many bytes to store (a node whose entries
// all move) go by the write, which costs less then. held_to, when past the
// range: the range and the bytes after it up to there are a room the caller
// fills one row after another (a journal's), which the file holds under the
// same lock: the pages of the window up to there are made writable together
// with the range's, in one call rather than one for each page as the stores
// reach it, and the range is stored whole, with no look at the filler it
// replaces.
int32_t QRV_WriteInPlace(FILE *fp, int64_t offset, const void *buffer, int32_t count, int32_t same_from,
                         int32_t same_to, bool *stored, int64_t held_to = 0);

// Lets the descriptor's mappings go: at a close, and when the number comes to
// name another file.
void QRV_DropHeadMap(int fd);

// Writes that went through a mapping since the process started.
uint64_t QRV_HeadMapStores();
