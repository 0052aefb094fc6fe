// An exclusive lock on a whole data file, held around the read-modify-write
// of its header and the choice of the slot a new record goes into. Two table
// objects on one file (two threads of this process, or two processes on one
// home) each have their own stream; without this lock both could read the
// same record count and write their records into the same slot.
//
// Inside the process the lock is a mutex keyed by the file's identity (device
// and inode), so every stream of the file meets in it whatever name opened
// it. Between processes it is an open-file-description lock on the file's
// first byte, which the byte-range record locks (they start at the header
// length) never touch.
#pragma once
#include <cstdio>

// lock true: waits until the calling thread holds the file exclusively, then
// drops whatever the stream had read ahead, so that what follows reads the
// file as it is now. The same thread may lock again (through this or another
// stream of the same file); each lock is balanced by one unlock.
// lock false: gives one level back; the last one releases the file.
// 0 on success, -1 on failure (NULL stream, the file cannot be identified, a
// system error, or an unlock by a thread that holds nothing).
int QRV_LockFileExclusive(FILE *fp, bool lock);

// Drops what the stream has buffered (pending output is written first), so
// that the next read comes from the file: another stream of the same file may
// have written since. 0 or -1.
int QRV_RefreshStream(FILE *fp);
