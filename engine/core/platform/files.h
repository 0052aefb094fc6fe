// File wrappers: every name goes through the thread directory and the
// case-insensitive resolver (paths.h) before it reaches the system. Table,
// index, storage and sort files are streams opened through the data-file layer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Open flags callers pass to QRV_OpenDataFile (the values of the low-level
// open of the run-time library the engine was first written for). Only create
// and truncate change what happens.
constexpr int QRV_O_BINARY = 0x8000;
constexpr int QRV_O_RDWR = 0x0002;
constexpr int QRV_O_CREAT = 0x0100;
constexpr int QRV_O_TRUNC = 0x0200;
// Permission value "write allowed"; QRV_FILE_MODE_ALL carries it too.
constexpr int QRV_S_IWRITE = 0x0080;
constexpr int QRV_FILE_MODE_ALL = 511;

// No single read or write hands the stream more than this many bytes.
constexpr int32_t kChunkSize = 65000;

// Streams: mode texts as for fopen ("r", "w+", "rb", "r+b", "w+b", "a" ...).
// Modes "w" and "a" create (mode 0600, the owner's alone), reusing the spelling of
// an existing case-variant. A directory is never opened as a stream.
FILE *CwdOpenFile(const char *name, const char *mode);
// Deletes a file (not a directory). 0 or -1.
int CwdRemoveFile(const char *name);
int QRV_RemoveFile(const char *name);
// Renames a file or directory. Fails (-1) when the new name already exists,
// as a case-variant too, unless it is the old file itself. 0 or -1.
int CwdRenameFile(const char *old_name, const char *new_name);
int QRV_RenameFile(const char *old_name, const char *new_name);
// Gives the file of old_name a second name, new_name (a hard link). Fails (-1)
// when new_name already exists. 0 or -1.
int CwdLinkFile(const char *old_name, const char *new_name);
// Whether both names name one file (the same device and inode).
bool CwdSameFile(const char *a, const char *b);
// With the write bit (QRV_S_IWRITE) the file becomes owner-writable, without
// it read-only. 0 or -1.
int CwdSetFileMode(const char *name, int permission);
// Takes every right of group and others from a file or directory, keeping the
// owner's (so a file made 0644 becomes 0600, a directory 0755 becomes 0700).
// A symbolic link is refused, never followed. 0 or -1.
int QRV_RestrictToOwner(const char *name);

// Data files. With QRV_O_CREAT or QRV_O_TRUNC the file is created or emptied
// ("w+b") and made writable; otherwise it must exist ("r+b"). Returns the
// stream or NULL; counts each successful open.
FILE *QRV_OpenDataFile(const char *name, int flags, int permission);
// Closes and counts the close; NULL gives 0 and counts nothing. 0 or -1.
int QRV_CloseFile(FILE *fp);
// Reads up to count bytes in pieces of kChunkSize, stopping at the first short
// piece. A NULL stream prints "Return point 0 Fp == NULL" and gives 0.
int32_t QRV_ReadChunked(FILE *fp, void *buffer, int32_t count);
// Writes count bytes in pieces of kChunkSize and flushes. A short piece
// returns the total at once; a failed flush gives 0, since nothing is known to
// have reached the system.
int32_t QRV_WriteChunked(FILE *fp, const void *buffer, int32_t count);
// Writes count bytes at offset through the stream's descriptor in one
// positioned write (repeated only for what a short write left), without
// moving the stream's position. The stream must hold no unwritten output (an
// unbuffered stream never does). The bytes written, count on success.
int64_t QRV_WriteAt(FILE *fp, const void *buffer, int64_t count, int64_t offset);
// The size of the stream's file as the system knows it now, or -1.
int64_t QRV_StreamSize(FILE *fp);
// The sizes QRV_StreamSize asked of the system since the process started:
// what shows that a path which should know a file's end asks nothing.
int64_t QRV_StreamSizeCount();
// origin: 0 start, 1 current position, 2 end. The new position, or -1.
int64_t QRV_SeekFile(FILE *fp, int64_t offset, int origin);
// The position, or -1.
int64_t QRV_TellFile(FILE *fp);
// 64-bit seek (0 or -1) and tell (position or -1).
int QRV_Seek64(FILE *fp, int64_t offset, int origin);
int64_t QRV_Tell64(FILE *fp);

// Positioned reads and writes on the descriptor under a stream, for files
// worked in whole pages: the stream's position and buffer are not used (a
// stream that also reads such a file must be refreshed before it does).
// Bytes read or written (a read stops short only at the end of the file), or
// -1 on a system error.
int32_t QRV_ReadAt(FILE *fp, int64_t offset, void *buffer, int32_t count);
// QRV_ReadAt in one positioned read (repeated only when interrupted before
// anything was read): a result short of count means the file ended there as
// the read found it, which spares the second read that would only say so.
int32_t QRV_ReadAtOnce(FILE *fp, int64_t offset, void *buffer, int32_t count);
int32_t QRV_WriteAt(FILE *fp, int64_t offset, const void *buffer, int32_t count);

// Locks or unlocks count bytes from the descriptor's current position. Modes:
// 0 unlock; 1 and 3 lock, retrying once a second for about ten seconds; 2 and 4
// lock or fail at once. The locks belong to the open file (not the process),
// are exclusive and advisory. 0 or -1.
int QRV_LockFileRegion(int fd, int mode, int32_t count);
// The descriptor under a stream (for region locks and reports), or -1.
int QRV_FileDescriptor(FILE *fp);
// Sets the size of an open file. 0 or -1.
int QRV_ChangeSize(int fd, int64_t size);
// Creates or empties a file and returns its descriptor, or -1. The path is not
// resolved against the thread directory (only '\' becomes '/'); attribute bit
// 1 makes a newly created file read-only.
int QRV_CreateFileHandle(const char *path, int attribute);

// Text lines of the files people write (command files, scripts).
enum class TextLineRead { Line, TooLong, End };
// Reads one line of at most size - 1 characters into line (size > 0), without
// its line feed (and without a carriage return before it). A longer line is
// read to its end and dropped whole, never handed out in pieces: TooLong, line
// empty. End when the input ends before anything is read. The last line of an
// input needs no line feed.
TextLineRead QRV_ReadTextLine(FILE *in, char *line, size_t size);

// Successful data-file opens and closes since the process started (SHOW
// FILEHANDLE).
int QRV_DataFileOpenCount();
int QRV_DataFileCloseCount();

bool QRV_FileExists(const char *name);
// Whether the name's last component exists spelt exactly so (its directory
// still resolves without regard to case): for names the engine itself makes in
// one spelling, where the directory scan of a case-insensitive miss is waste.
bool QRV_ExactFileExists(const char *name);
// Whether an absolute path spelt as the disk spells every directory on it
// (as a resolver handed it out) reaches something: one look, no resolving.
bool QRV_DiskPathExists(const char *path);
// Sets the file's modification time to now; false when it cannot.
bool QRV_TouchFile(const char *name);
// The same through an open stream's descriptor: counted on the change page
// as a change made through that descriptor, so what its holder knows of the
// file (its views) still holds afterwards. false for NULL or a failure.
bool QRV_TouchStream(FILE *fp);
// Sets the stream's file's modification time back to modified_ns (nanoseconds
// since the epoch), its access time kept; counted as QRV_TouchStream. false
// for NULL or a failure.
bool QRV_SetStreamModifiedNs(FILE *fp, int64_t modified_ns);
bool QRV_IsDirectory(const char *name);
// Size of a file; -1 when it is missing or a directory.
int64_t QRV_FileSize(const char *name);
// Writes "<target>.tmp", syncs it, renames it over target and syncs the
// directory, so target holds either the old or the new bytes. 0 or -1.
int QRV_ReplaceFileAtomic(const char *target, const void *bytes, size_t len);
// The same through "<target><temp_suffix>", for writers that may race on one
// target and so must not share a temporary name.
int QRV_ReplaceFileAtomicVia(const char *target, const char *temp_suffix, const void *bytes, size_t len);
// Reads a whole regular file (a symbolic link, directory, FIFO or device is
// refused without being read) that holds 1 to max_bytes bytes.
enum class RegularFileRead { Done, Missing, NotRegular, Empty, TooLarge, Failed };
RegularFileRead QRV_ReadRegularFile(const char *name, size_t max_bytes, std::vector<uint8_t> *out);
// Replaces names with the entries of the directory (no "." or ".."), in byte
// order. 0 or -1.
int QRV_ListDirectory(const char *name, std::vector<std::string> &names);

// The system's error (errno) of the calling thread's last write through the
// wrappers that fell short (a full disk: ENOSPC), 0 when none did since
// QRV_ForgetWriteError: a statement that fails on a write says why.
int QRV_LastWriteError();
void QRV_ForgetWriteError();

// Test hook: called after every piece a chunked read or write hands the
// stream and after every positioned read or write, with the piece's size and
// what came back. Returns the previous hook.
using QRV_ChunkObserver = void (*)(bool writing, int32_t requested, int32_t done);
QRV_ChunkObserver QRV_SetChunkObserver(QRV_ChunkObserver observer);
