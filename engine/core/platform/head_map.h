// The first page of a data file mapped shared into the process, for the
// header its holder rewrites at every statement. A store into the page is in
// the file as a positioned write would put it (both go to the one page cache
// of the file): every reader sees it at once, and a process killed after the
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

// Lets the descriptor's mapping go: at a close, and when the number comes to
// name another file.
void QRV_DropHeadMap(int fd);

// Head writes that went through a mapping since the process started.
uint64_t QRV_HeadMapStores();
