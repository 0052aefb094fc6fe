// What crash-safe page files need from the system beyond plain streams: a
// lock file held without sharing, a read-only view of a file's pages, the sync
// of a directory after a rename, and ending the process on the spot.
#pragma once
#include <cstddef>
#include <cstdint>

// Opens (creating it when missing, for its owner only: mode 0600) the lock file at
// name and takes an exclusive lock on it that belongs to this open alone: a
// second open of the same file, in this process or another, cannot take it
// until the first handle is closed. Returns the handle (>= 0), or -1 with
// *held true when another open holds the lock, false for any other failure.
int QRV_TryLockFile(const char *name, bool *held);
// Closes a handle of QRV_TryLockFile, which gives its lock back. -1 does nothing.
void QRV_CloseLockFile(int handle);

// Syncs the directory that holds name, so that a rename into or out of it
// survives a crash. A file system that cannot sync a directory is no failure.
// 0 or -1.
int QRV_SyncDirectoryOf(const char *name);

// Ends the process at once with the exit code: no exit handlers run and no
// stream is flushed (what a crash would leave behind).
[[noreturn]] void QRV_ExitAtOnce(int code);

// A read-only shared view of the first length bytes of the file under the
// descriptor, its pages made present up front. Writes through the descriptor
// show in it at once. NULL on failure (or length 0).
const uint8_t *QRV_MapFileForRead(int fd, size_t length);
void QRV_UnmapFile(const uint8_t *view, size_t length);
