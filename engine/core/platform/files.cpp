/*
 * Opens, reads, writes, locks, renames, replaces and lists files on disk for callers that mostly
 * pass names still to be resolved: ResolveOnDisk or StatOnDisk finds the real path first, and the
 * system call then works on that. Steps that change what a name or an open file holds are
 * bracketed by a begun and an ended call, by name while there is no descriptor and by descriptor
 * afterwards. A data write that falls short leaves its error in a per-thread variable for
 * QRV_LastWriteError. Chunked transfers use the stream and its position, while the positional ones
 * go to the descriptor and leave the stream's buffer alone.
 */
#include "core/platform/files.h"

#include "core/platform/change_page.h"
#include "core/platform/contained_file.h"
#include "core/platform/file_lock.h"
#include "core/platform/head_map.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

// The 64-bit offsets taken here are cast to off_t before each seek, pread and pwrite; a 32-bit
// off_t would cut off positions from 2 GiB up.
static_assert(sizeof(off_t) == 8, "64-bit file offsets are required");

namespace {

// Atomic so that concurrent opens do not race; the figures only feed a listing.
std::atomic<int> g_open_count{0};
std::atomic<int> g_close_count{0};
// One hook for all threads of the process; null means that nobody is told.
std::atomic<QRV_ChunkObserver> g_chunk_observer{nullptr};

// What the engine makes is its user's alone: no other account reads a table, a
// rights file or a journal.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kReadOnlyFileMode = 0400;
// Mode 1 of region locking: the first try and this many more, a second apart.
constexpr int kLockRetries = 10;

// One mode in two forms: flags for open() when the file may be made, and a short text for the
// stream. create decides which of the two ways CwdOpenFile takes.
struct OpenMode {
    int flags;
    bool create;
    char stream_mode[3];
};

// Translates a run-time mode text into open flags. Letters other than '+' and
// 'x' ('b', 't' and the like) change nothing on Linux.
bool ParseMode(const char *mode, OpenMode &om)
{
    // The search starts behind the first letter, or at the terminator of an empty text, so it
    // stays inside the string. "r+b" gives O_RDWR and the stream mode "r+"; "wb" gives O_WRONLY
    // with creation and the stream mode "w".
    bool plus = strchr(mode + (mode[0] ? 1 : 0), '+') != nullptr;
    bool excl = strchr(mode, 'x') != nullptr;
    om.stream_mode[0] = mode[0];
    om.stream_mode[1] = plus ? '+' : '\0';
    om.stream_mode[2] = '\0';
    switch (mode[0]) {
    case 'r':
        om.flags = plus ? O_RDWR : O_RDONLY;
        om.create = false;
        // 'x' demands that the file be new, which an open that creates nothing cannot promise, so
        // "rx" is refused.
        return !excl;
    case 'w':
        om.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | (excl ? O_EXCL : 0);
        om.create = true;
        return true;
    case 'a':
        // No O_TRUNC here: what the file holds stays, and O_APPEND moves each write to the end the
        // file has at that moment.
        om.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND | (excl ? O_EXCL : 0);
        om.create = true;
        return true;
    default:
        return false;
    }
}

// The system's error of the thread's last write that fell short.
thread_local int t_write_error = 0;

// EIO takes the place of an errno of 0, so that 0 in the variable keeps meaning that no failure
// has been noted since it was last cleared.
void NoteWriteError(int error)
{
    t_write_error = error != 0 ? error : EIO;
}

void Observe(bool writing, size_t requested, size_t done)
{
    // Loaded once into a local: were the global read again for the call, another thread could have
    // set it to null after the test.
    QRV_ChunkObserver hook = g_chunk_observer.load(std::memory_order_relaxed);
    if (hook != nullptr)
        hook(writing, static_cast<int32_t>(requested), static_cast<int32_t>(done));
}

int SeekOrigin(int origin)
{
    switch (origin) {
    case 0:
        return SEEK_SET;
    case 1:
        return SEEK_CUR;
    case 2:
        return SEEK_END;
    default:
        return -1;
    }
}

void SleepOneSecond()
{
    struct timespec ts = {1, 0};
    // An interrupted nanosleep puts the time left into ts, so the loop sleeps only the rest: a
    // signal after 0.3 s leaves 0.7 s, not a new full second.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Syncs the directory holding path so a rename into it survives a crash.
int SyncParentDir(const char *path)
{
    char dir[kPathBufferSize];
    CopyText(dir, sizeof dir, path);
    char *last = strrchr(dir, '/');
    if (last == nullptr)
        return -1;
    // "/a/b" becomes "/a". In "/b" the only slash is the root itself and must stay, or the
    // directory name would be empty.
    if (last == dir)
        last[1] = '\0';
    else
        *last = '\0';
    int fd = open(dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return -1;
    int rc = fsync(fd);
    // Some file systems cannot sync a directory; that is no failure of ours.
    if (rc != 0 && errno == EINVAL)
        rc = 0;
    close(fd);
    return rc == 0 ? 0 : -1;
}

bool WriteAll(int fd, const char *p, size_t len)
{
    // write may take fewer bytes than offered: if 4 of 10 go out, p moves on by 4 and the next
    // round offers 6. An interrupted call is repeated, and on any other error errno is still the
    // write's own when the caller gets false.
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            NoteWriteError(errno);
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

FILE *CwdOpenFile(const char *name, const char *mode)
{
    OpenMode om;
    if (name == nullptr || mode == nullptr || !ParseMode(mode, om)) {
        errno = EINVAL;
        return nullptr;
    }
    if (!om.create) {
        FILE *fp = OpenStreamOnDisk(name, om.stream_mode);
        if (fp != nullptr) {
            // The system hands out descriptor numbers again after a close, so what is kept under
            // this one may belong to an earlier file; it goes before the new path is noted.
            QRV_DropHeadMap(fileno(fp));
            QRV_NoteDescriptorPath(fileno(fp), name);
        }
        // A directory opened for writing is refused by the open itself
        // (EISDIR); only a read-only open can reach one and needs the look.
        struct stat st;
        if (fp != nullptr && (om.flags & O_ACCMODE) == O_RDONLY &&
            (fstat(fileno(fp), &st) != 0 || S_ISDIR(st.st_mode))) {
            fclose(fp);
            errno = EISDIR;
            return nullptr;
        }
        return fp;
    }
    char path[kPathBufferSize];
    // Names about to be made are resolved with true as the last argument, here and for the new
    // side of a rename, link or replace; names expected to exist are resolved with false.
    if (ResolveOnDisk(name, path, sizeof path, true) != 0)
        return nullptr;
    // Made or emptied: a change of the file as much as a write.
    QRV_ChangeBegun(name);
    // open rather than fopen, which would create with 0666 less the umask. The mode counts only
    // for a file made here; one that exists keeps its permission bits.
    int fd = open(path, om.flags, kFileMode);
    if (fd >= 0) {
        QRV_DropHeadMap(fd);
        QRV_NoteDescriptorPath(fd, name);
    }
    QRV_ChangeEnded(name);
    if (fd < 0)
        return nullptr;
    FILE *fp = fdopen(fd, om.stream_mode);
    if (fp == nullptr) {
        // close may overwrite errno, and the caller should see why fdopen failed. The file has
        // been made or emptied by now and stays so.
        int e = errno;
        close(fd);
        errno = e;
    }
    return fp;
}

// Removes the name only: a stream that has the file open can go on using it until it is closed. A
// name that does not resolve fails before a change is announced.
int CwdRemoveFile(const char *name)
{
    char path[kPathBufferSize];
    if (ResolveOnDisk(name, path, sizeof path, false) != 0)
        return -1;
    QRV_ChangeBegun(name);
    int rc = unlink(path) == 0 ? 0 : -1;
    QRV_ChangeEnded(name);
    return rc;
}

bool QRV_TouchFile(const char *name)
{
    if (name == nullptr)
        return false;
    // The name as written first: when it answers, the resolver would have
    // kept that very path, so only a miss pays for its directory walk.
    char path[kPathBufferSize];
    CwdResolvePath(name, path, static_cast<int>(sizeof path));
    QRV_ChangeBegun(name);
    // A path that fills the buffer might have been cut off and name something else, so it is left
    // to the resolver below. Null times set both the access and the modification time to now.
    bool touched = path[0] == '/' && strlen(path) + 1 < sizeof path && utimensat(AT_FDCWD, path, nullptr, 0) == 0;
    if (!touched && ResolveOnDisk(name, path, sizeof path, false) == 0)
        touched = utimensat(AT_FDCWD, path, nullptr, 0) == 0;
    QRV_ChangeEnded(name);
    return touched;
}

// Works through the descriptor, so the right file gets the new times even if its name has
// meanwhile been given to another.
bool QRV_TouchStream(FILE *fp)
{
    const int fd = fp != nullptr ? fileno(fp) : -1;
    if (fd < 0)
        return false;
    QRV_DescriptorChangeBegun(fd);
    bool touched = futimens(fd, nullptr) == 0;
    QRV_DescriptorChangeEnded(fd);
    return touched;
}

bool QRV_SetStreamModifiedNs(FILE *fp, int64_t modified_ns)
{
    const int fd = fp != nullptr ? fileno(fp) : -1;
    if (fd < 0 || modified_ns < 0)
        return false;
    struct timespec times[2];
    // UTIME_OMIT leaves the access time as it is. For the other, 1500000000 ns splits into 1 s and
    // 500000000 ns; negative times were refused above because the remainder would be negative too,
    // which futimens does not accept.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(modified_ns / 1000000000);
    times[1].tv_nsec = static_cast<long>(modified_ns % 1000000000);
    QRV_DescriptorChangeBegun(fd);
    bool set = futimens(fd, times) == 0;
    QRV_DescriptorChangeEnded(fd);
    return set;
}

int QRV_RemoveFile(const char *name)
{
    return CwdRemoveFile(name);
}

namespace {

// Has several returns, so the begun and ended calls sit in CwdRenameFile around it, where both
// changes are ended whichever return is taken.
int RenameResolved(const char *old_name, const char *new_name);

} // namespace

int CwdRenameFile(const char *old_name, const char *new_name)
{
    // Both names change: one loses its file, the other gets it.
    QRV_ChangeBegun(old_name);
    QRV_ChangeBegun(new_name);
    int rc = RenameResolved(old_name, new_name);
    QRV_ChangeEnded(new_name);
    QRV_ChangeEnded(old_name);
    return rc;
}

namespace {

int RenameResolved(const char *old_name, const char *new_name)
{
    char from[kPathBufferSize];
    char to[kPathBufferSize];
    if (ResolveOnDisk(old_name, from, sizeof from, false) != 0)
        return -1;
    if (ResolveOnDisk(new_name, to, sizeof to, true) != 0)
        return -1;
    // A new name that only differs in case finds the old file itself.
    if (strcmp(from, to) == 0)
        return 0;
    // Never replace an existing file: a rename onto a taken name fails.
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    // These two errors mean that the file system or the kernel does not know the no-replace flag.
    // Others, such as EEXIST for a taken name, are the final answer.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // The file system cannot refuse a replace by itself.
    struct stat st;
    // lstat, so that a symbolic link whose target is gone still counts as a taken name.
    if (lstat(to, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(from, to) == 0 ? 0 : -1;
}

} // namespace

int QRV_RenameFile(const char *old_name, const char *new_name)
{
    return CwdRenameFile(old_name, new_name);
}

// Only the new name is announced as changed, since the old one keeps naming the same contents. A
// new name that is already taken makes linkat fail instead of being replaced.
int CwdLinkFile(const char *old_name, const char *new_name)
{
    char from[kPathBufferSize];
    char to[kPathBufferSize];
    if (ResolveOnDisk(old_name, from, sizeof from, false) != 0 || ResolveOnDisk(new_name, to, sizeof to, true) != 0)
        return -1;
    QRV_ChangeBegun(new_name);
    int rc = linkat(AT_FDCWD, from, AT_FDCWD, to, 0) == 0 ? 0 : -1;
    QRV_ChangeEnded(new_name);
    return rc;
}

// Compares device and inode instead of the text, so two hard links, or a symbolic link and its
// target, are the same file. A name that cannot be resolved or looked up gives false.
bool CwdSameFile(const char *a, const char *b)
{
    char first[kPathBufferSize];
    char second[kPathBufferSize];
    struct stat one;
    struct stat two;
    return ResolveOnDisk(a, first, sizeof first, false) == 0 && ResolveOnDisk(b, second, sizeof second, false) == 0 &&
           stat(first, &one) == 0 && stat(second, &two) == 0 && one.st_dev == two.st_dev && one.st_ino == two.st_ino;
}

int CwdSetFileMode(const char *name, int permission)
{
    char path[kPathBufferSize];
    if (ResolveOnDisk(name, path, sizeof path, false) != 0)
        return -1;
    struct stat st;
    if (stat(path, &st) != 0)
        return -1;
    // Setting adds the write bit for the owner alone, clearing takes it from everyone: 0444
    // becomes 0644 with QRV_S_IWRITE, and 0640 becomes 0440 without it.
    mode_t mode = st.st_mode & 07777;
    if (permission & QRV_S_IWRITE)
        mode |= S_IWUSR;
    else
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    return chmod(path, mode) == 0 ? 0 : -1;
}

int QRV_RestrictToOwner(const char *name)
{
    char path[kPathBufferSize];
    if (name == nullptr || ResolveOnDisk(name, path, sizeof path, false) != 0)
        return -1;
    // Through a descriptor opened without following a link, so a link put in
    // the file's place cannot pass the change on to its target.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    int rc = fstat(fd, &st);
    mode_t mode = st.st_mode & S_IRWXU;
    // 0640 becomes 0600 and 0755 becomes 0700; set-ID and sticky bits go as well. A file that is
    // already so is left alone, since even a chmod that alters nothing would move its change time.
    if (rc == 0 && (st.st_mode & 07777) != mode)
        rc = fchmod(fd, mode);
    close(fd);
    return rc == 0 ? 0 : -1;
}

// Either flag opens with "w+b", which empties a file that exists; with neither, the file must be
// there already. The stream belongs to the caller, who gives it back through QRV_CloseFile.
FILE *QRV_OpenDataFile(const char *name, int flags, int permission)
{
    FILE *fp;
    if (flags & (QRV_O_CREAT | QRV_O_TRUNC)) {
        fp = CwdOpenFile(name, "w+b");
        // Owner-writable, as CwdSetFileMode with the write bit makes a file:
        // through the descriptor opened (no look at the name again), and
        // only when the bit is missing (a file made here has it). A failure
        // keeps the open.
        struct stat st;
        if (fp != nullptr && fstat(fileno(fp), &st) == 0 && (st.st_mode & S_IWUSR) == 0)
            fchmod(fileno(fp), (st.st_mode & 07777) | S_IWUSR);
    } else {
        fp = CwdOpenFile(name, "r+b");
    }
    if (fp != nullptr)
        g_open_count.fetch_add(1, std::memory_order_relaxed);
    return fp;
}

int QRV_CloseFile(FILE *fp)
{
    if (fp == nullptr)
        return 0;
    // These calls go by descriptor number and so must come before fclose: once it is free, another
    // thread's open may get the same number, and the clean-up would hit that file.
    QRV_DropHeadMap(fileno(fp));
    QRV_ForgetDescriptor(fileno(fp));
    QRV_EndKeptFileLock(fileno(fp));
    int rc = fclose(fp);
    g_close_count.fetch_add(1, std::memory_order_relaxed);
    return rc == 0 ? 0 : -1;
}

int32_t QRV_ReadChunked(FILE *fp, void *buffer, int32_t count)
{
    if (fp == nullptr) {
        fputs("Return point 0 Fp == NULL\n", stdout);
        fflush(stdout);
        return 0;
    }
    if (buffer == nullptr || count <= 0)
        return 0;
    char *p = static_cast<char *>(buffer);
    int32_t total = 0;
    // Two and a half chunks take three reads. A short piece ends the loop, and the count returned
    // does not tell the end of the file from a read error.
    while (total < count) {
        size_t piece = static_cast<size_t>(std::min(count - total, kChunkSize));
        size_t got = fread(p + total, 1, piece, fp);
        Observe(false, piece, got);
        total += static_cast<int32_t>(got);
        if (got < piece)
            break;
    }
    return total;
}

int32_t QRV_WriteChunked(FILE *fp, const void *buffer, int32_t count)
{
    if (fp == nullptr || count < 0 || (buffer == nullptr && count > 0))
        return 0;
    const char *p = static_cast<const char *>(buffer);
    int32_t total = 0;
    const int fd = fileno(fp);
    QRV_DescriptorChangeBegun(fd);
    bool flushed = true;
    while (total < count) {
        size_t piece = static_cast<size_t>(std::min(count - total, kChunkSize));
        // fwrite counts bytes the stream has accepted, some of which may still sit in its buffer;
        // only the flush after the loop shows whether the system took them.
        size_t put = fwrite(p + total, 1, piece, fp);
        if (put < piece)
            NoteWriteError(errno);
        Observe(true, piece, put);
        total += static_cast<int32_t>(put);
        if (put < piece)
            break;
    }
    // Buffered bytes that cannot be flushed (a full disk) are lost: never
    // report them as written, and drop them, or the stream's next flush (at
    // any later seek) would put them in the file after all, wherever the
    // file's end has gone since.
    if (fflush(fp) != 0) {
        NoteWriteError(errno);
        flushed = false;
        __fpurge(fp);
        // Dropping the buffer leaves the stream's error flag set; it is cleared so that a later
        // ferror speaks of later work.
        clearerr(fp);
    }
    // Reported before the change is ended, so that the failure belongs to this change.
    if (!flushed || total != count)
        QRV_DescriptorChangeSpoiled(fd);
    QRV_DescriptorChangeEnded(fd);
    // Earlier pieces may have reached the file, but how many is not known here, so none are
    // claimed.
    if (!flushed)
        return 0;
    return total;
}

// Mind the overload further down, which takes the offset before the buffer: that one returns -1 on
// a system error, this one reports a failure only as a count smaller than asked. Neither moves the
// stream's position or writes out what it has buffered.
int64_t QRV_WriteAt(FILE *fp, const void *buffer, int64_t count, int64_t offset)
{
    if (fp == nullptr || count < 0 || offset < 0 || (buffer == nullptr && count > 0))
        return 0;
    int fd = fileno(fp);
    if (fd < 0)
        return 0;
    const char *p = static_cast<const char *>(buffer);
    int64_t total = 0;
    QRV_DescriptorChangeBegun(fd);
    // Its destructor ends the change when the function returns, hence after any spoiled call
    // below.
    struct Ender {
        int fd;
        ~Ender() { QRV_DescriptorChangeEnded(fd); }
    } ender{fd};
    while (total < count) {
        ssize_t put = pwrite(fd, p + total, static_cast<size_t>(count - total), static_cast<off_t>(offset + total));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            // A pwrite that returns 0 sets no errno, so a full disk is noted in its place.
            NoteWriteError(put < 0 ? errno : ENOSPC);
            break;
        }
        total += put;
    }
    if (total != count)
        QRV_DescriptorChangeSpoiled(fd);
    Observe(true, count, total);
    return total;
}

namespace {
// Counts calls of QRV_StreamSize, including those that fail.
std::atomic<int64_t> g_stream_sizes{0};
}

int64_t QRV_StreamSizeCount()
{
    return g_stream_sizes.load(std::memory_order_relaxed);
}

// Sees the file and not the stream's buffer: with 400 bytes on file and 100 more not yet flushed,
// the answer is 400.
int64_t QRV_StreamSize(FILE *fp)
{
    g_stream_sizes.fetch_add(1, std::memory_order_relaxed);
    struct stat st;
    if (fp == nullptr || fileno(fp) < 0 || fstat(fileno(fp), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

int QRV_Seek64(FILE *fp, int64_t offset, int origin)
{
    int whence = SeekOrigin(origin);
    if (fp == nullptr || whence < 0) {
        errno = EINVAL;
        return -1;
    }
    return fseeko(fp, static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

int64_t QRV_Tell64(FILE *fp)
{
    if (fp == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int64_t>(ftello(fp));
}

int64_t QRV_SeekFile(FILE *fp, int64_t offset, int origin)
{
    if (fp == nullptr || QRV_Seek64(fp, offset, origin) != 0)
        return -1;
    // A seek from the start that succeeded is at offset; asking the stream
    // would cost another system call.
    if (SeekOrigin(origin) == SEEK_SET)
        return offset;
    return QRV_Tell64(fp);
}

int64_t QRV_TellFile(FILE *fp)
{
    return QRV_Tell64(fp);
}

// Reads on until count bytes are there or the file ends: 200 bytes asked at offset 900 of a
// 1000-byte file give 100, then 0, and 100 is returned. An error gives -1 even when earlier rounds
// had filled part of the buffer.
int32_t QRV_ReadAt(FILE *fp, int64_t offset, void *buffer, int32_t count)
{
    if (fp == nullptr || buffer == nullptr || offset < 0 || count < 0)
        return -1;
    int fd = fileno(fp);
    int32_t done = 0;
    while (done < count) {
        ssize_t got = pread(fd, static_cast<char *>(buffer) + done, static_cast<size_t>(count - done),
                            static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<int32_t>(got);
    }
    Observe(false, static_cast<size_t>(count), static_cast<size_t>(done));
    return done;
}

// Unlike QRV_ReadAt it stops after the first pread that is not interrupted. That saves the extra
// call at the end of a file, but a short count alone does not prove that the end was reached.
int32_t QRV_ReadAtOnce(FILE *fp, int64_t offset, void *buffer, int32_t count)
{
    if (fp == nullptr || buffer == nullptr || offset < 0 || count < 0)
        return -1;
    int fd = fileno(fp);
    ssize_t got;
    do {
        got = pread(fd, buffer, static_cast<size_t>(count), static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return -1;
    Observe(false, static_cast<size_t>(count), static_cast<size_t>(got));
    return static_cast<int32_t>(got);
}

int32_t QRV_WriteAt(FILE *fp, int64_t offset, const void *buffer, int32_t count)
{
    if (fp == nullptr || buffer == nullptr || offset < 0 || count < 0)
        return -1;
    int fd = fileno(fp);
    int32_t done = 0;
    QRV_DescriptorChangeBegun(fd);
    struct Ender {
        int fd;
        ~Ender() { QRV_DescriptorChangeEnded(fd); }
    } ender{fd};
    while (done < count) {
        ssize_t put = pwrite(fd, static_cast<const char *>(buffer) + done, static_cast<size_t>(count - done),
                             static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            NoteWriteError(put < 0 ? errno : ENOSPC);
            QRV_DescriptorChangeSpoiled(fd);
            Observe(true, static_cast<size_t>(count), static_cast<size_t>(done));
            // A system error gives -1 although the first done bytes may already be on file; a
            // pwrite that took nothing gives the count so far.
            return put < 0 ? -1 : done;
        }
        done += static_cast<int32_t>(put);
    }
    Observe(true, static_cast<size_t>(count), static_cast<size_t>(done));
    return done;
}

// Locks count bytes from the descriptor's current position, so the caller seeks first and must be
// at the same place to unlock. Mode 0 unlocks, 2 and 4 try once, 1 and 3 keep trying. The lock is
// exclusive in each locking mode and therefore needs a descriptor open for writing.
int QRV_LockFileRegion(int fd, int mode, int32_t count)
{
    if (fd < 0 || count <= 0) {
        errno = EINVAL;
        return -1;
    }
    off_t start = lseek(fd, 0, SEEK_CUR);
    if (start < 0)
        return -1;
    struct flock fl;
    // Open-file-description locks require l_pid to be 0; the system refuses the call otherwise.
    memset(&fl, 0, sizeof fl);
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = count;
    switch (mode) {
    case 0:
        fl.l_type = F_UNLCK;
        return fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : -1;
    case 2:
    case 4:
        fl.l_type = F_WRLCK;
        return fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : -1;
    case 1:
    case 3:
        fl.l_type = F_WRLCK;
        for (int attempt = 0;; ++attempt) {
            if (fcntl(fd, F_OFD_SETLK, &fl) == 0)
                return 0;
            // EAGAIN and EACCES mean that someone else holds the region; other errors end the wait
            // at once. Attempts 0 to 10 make eleven tries with ten sleeps between them, about ten
            // seconds in all.
            if ((errno != EAGAIN && errno != EACCES) || attempt >= kLockRetries)
                return -1;
            SleepOneSecond();
        }
    default:
        errno = EINVAL;
        return -1;
    }
}

int QRV_FileDescriptor(FILE *fp) { return fp != nullptr ? fileno(fp) : -1; }

// Shrinking cuts off the tail, and growing adds bytes that read as zero. The descriptor's position
// does not move and may end up beyond the new end.
int QRV_ChangeSize(int fd, int64_t size)
{
    if (fd < 0 || size < 0) {
        errno = EINVAL;
        return -1;
    }
    // A new size is no copy's business: whoever kept the file's bytes reads
    // them again.
    QRV_DescriptorChangeSpoiled(fd);
    QRV_DescriptorChangeBegun(fd);
    int rc = ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : -1;
    QRV_DescriptorChangeEnded(fd);
    return rc;
}

// The path is not resolved as in CwdOpenFile: it goes to open as given, with backslashes turned
// into slashes. The descriptor returned is the caller's to close.
int QRV_CreateFileHandle(const char *path, int attribute)
{
    if (path == nullptr || path[0] == '\0') {
        errno = EINVAL;
        return -1;
    }
    char p[kPathBufferSize];
    if (strlen(path) >= sizeof p) {
        errno = ENAMETOOLONG;
        return -1;
    }
    CopyText(p, sizeof p, path);
    for (char *c = p; *c != '\0'; ++c) {
        if (*c == '\\')
            *c = '/';
    }
    // The mode governs later opens only, so a file made read-only can still be written through the
    // descriptor returned here.
    mode_t mode = (attribute & 1) ? kReadOnlyFileMode : kFileMode;
    QRV_ChangeBegun(p);
    int fd = open(p, O_RDWR | O_CREAT | O_TRUNC, mode);
    if (fd >= 0) {
        QRV_DropHeadMap(fd);
        QRV_NoteDescriptorPath(fd, p);
    }
    QRV_ChangeEnded(p);
    return fd;
}

// Counts successful opens through QRV_OpenDataFile, whereas the close count moves for each
// non-null stream given to QRV_CloseFile, whoever opened it.
int QRV_DataFileOpenCount()
{
    return g_open_count.load(std::memory_order_relaxed);
}

int QRV_DataFileCloseCount()
{
    return g_close_count.load(std::memory_order_relaxed);
}

bool QRV_FileExists(const char *name)
{
    char path[kPathBufferSize];
    struct stat st;
    return StatOnDisk(name, path, sizeof path, &st) == 0;
}

// Only the directory part is resolved; the last component is looked up exactly as written, so a
// file whose name differs in case is not found.
bool QRV_ExactFileExists(const char *name)
{
    if (name == nullptr)
        return false;
    const char *leaf = ExtractFileName(name);
    if (leaf == nullptr || *leaf == '\0')
        return false;
    char dir[kPathBufferSize];
    size_t dir_length = static_cast<size_t>(leaf - name);
    // "a/b" has a length of 2 here and is cut to "a"; "/b" has 1 and keeps its slash as the root;
    // a bare "b" has 0 and is looked up in ".".
    if (dir_length > 1)
        --dir_length;  // the separator before the last component
    if (dir_length >= sizeof dir)
        return false;
    std::memcpy(dir, name, dir_length);
    dir[dir_length] = '\0';
    char path[kPathBufferSize];
    if (ResolveOnDisk(dir_length > 0 ? dir : ".", path, sizeof path, false) != 0)
        return false;
    size_t used = std::strlen(path);
    int n = snprintf(path + used, sizeof path - used, "/%s", leaf);
    struct stat st;
    return n > 0 && static_cast<size_t>(n) < sizeof path - used && lstat(path, &st) == 0;
}

// Takes only an absolute path and does not resolve it. A symbolic link counts by itself, whether
// or not its target exists.
bool QRV_DiskPathExists(const char *path)
{
    struct stat st;
    return path != nullptr && path[0] == '/' && lstat(path, &st) == 0;
}

bool QRV_IsDirectory(const char *name)
{
    char path[kPathBufferSize];
    struct stat st;
    return StatOnDisk(name, path, sizeof path, &st) == 0 && S_ISDIR(st.st_mode);
}

// An empty file gives 0, so -1 is left for a missing name or a directory.
int64_t QRV_FileSize(const char *name)
{
    char path[kPathBufferSize];
    struct stat st;
    if (StatOnDisk(name, path, sizeof path, &st) != 0 || S_ISDIR(st.st_mode))
        return -1;
    return static_cast<int64_t>(st.st_size);
}

int QRV_ReplaceFileAtomic(const char *target, const void *bytes, size_t len)
{
    return QRV_ReplaceFileAtomicVia(target, ".tmp", bytes, len);
}

// The new contents go whole into a file beside the target, are synced, and only then take its
// name, so a reader finds either the old file or the new one. The temporary name follows from
// target and suffix alone: replacements of one target with the same suffix must not overlap.
int QRV_ReplaceFileAtomicVia(const char *target, const char *temp_suffix, const void *bytes, size_t len)
{
    if (target == nullptr || temp_suffix == nullptr || temp_suffix[0] == '\0' || (bytes == nullptr && len > 0)) {
        errno = EINVAL;
        return -1;
    }
    char path[kPathBufferSize];
    if (ResolveOnDisk(target, path, sizeof path, true) != 0)
        return -1;
    size_t plen = strlen(path);
    if (plen == 0 || path[plen - 1] == '/') {
        errno = EISDIR;
        return -1;
    }
    char tmp[kPathBufferSize];
    int n = snprintf(tmp, sizeof tmp, "%s%s", path, temp_suffix);
    if (n < 0 || static_cast<size_t>(n) >= sizeof tmp) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // A file made here gets owner-only permissions; the bits of the file it replaces are not
    // carried over.
    int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC, kFileMode);
    if (fd < 0)
        return -1;
    // The sync has to come before the rename, or a crash could leave the name on a file whose
    // bytes never reached the disk.
    bool ok = WriteAll(fd, static_cast<const char *>(bytes), len) && fsync(fd) == 0;
    if (close(fd) != 0)
        ok = false;
    QRV_ChangeBegun(path);
    if (!ok || rename(tmp, path) != 0) {
        int e = errno;
        QRV_ChangeEnded(path);
        unlink(tmp);
        errno = e;
        return -1;
    }
    QRV_ChangeEnded(path);
    // The rename is done by now: -1 from here means only that the directory could not be synced,
    // and the target already has its new contents.
    return SyncParentDir(path);
}

RegularFileRead QRV_ReadRegularFile(const char *name, size_t max_bytes, std::vector<uint8_t> *out)
{
    if (out == nullptr)
        return RegularFileRead::Failed;
    out->clear();
    char path[kPathBufferSize];
    if (name == nullptr || ResolveOnDisk(name, path, sizeof path, false) != 0)
        return RegularFileRead::Missing;
    // Not blocking on the open: a FIFO or a device must not hold the
    // statement up before the type check refuses it.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    // With O_NOFOLLOW a symbolic link as the last component fails with ELOOP and is told apart;
    // the remaining open errors count as Missing.
    if (fd < 0)
        return errno == ELOOP ? RegularFileRead::NotRegular : RegularFileRead::Missing;
    RegularFileRead result = QRV_ReadRegularDescriptor(fd, max_bytes, out);
    close(fd);
    return result;
}

int QRV_ListDirectory(const char *name, std::vector<std::string> &names)
{
    names.clear();
    char path[kPathBufferSize];
    if (ResolveOnDisk(name, path, sizeof path, false) != 0)
        return -1;
    DIR *d = opendir(path);
    if (d == nullptr)
        return -1;
    while (struct dirent *ent = readdir(d)) {
        if (strcmp(ent->d_name, ".") == 0 || strcmp(ent->d_name, "..") == 0)
            continue;
        names.emplace_back(ent->d_name);
    }
    closedir(d);
    // readdir gives names in the file system's own order; sorting by bytes makes the listing
    // repeatable, with capitals before small letters.
    std::sort(names.begin(), names.end());
    return 0;
}

// Returns the previous observer so that a caller can put it back. Another thread may still be
// inside the old one when this returns.
QRV_ChunkObserver QRV_SetChunkObserver(QRV_ChunkObserver observer)
{
    return g_chunk_observer.exchange(observer);
}

// size must be at least 1, as a terminator is written in each case. "ab\r\ncd" gives "ab", then
// "cd", then End; a carriage return without a newline after it stays in the line. With a size of
// 4, "abc" fits and "abcd" is TooLong.
TextLineRead QRV_ReadTextLine(FILE *in, char *line, size_t size)
{
    size_t used = 0;
    bool read_any = false;
    bool too_long = false;
    int c;
    while ((c = std::getc(in)) != EOF) {
        read_any = true;
        if (c == '\n')
            break;
        if (c == '\r') {
            int next = std::getc(in);
            if (next == '\n')
                break;
            if (next != EOF)
                std::ungetc(next, in);
        }
        // Past the buffer the rest of the line is only skipped: a piece of a
        // line run on its own could be a statement nobody wrote.
        if (used + 1 < size)
            line[used++] = static_cast<char>(c);
        else
            too_long = true;
    }
    if (too_long) {
        line[0] = '\0';
        return TextLineRead::TooLong;
    }
    line[used] = '\0';
    return read_any ? TextLineRead::Line : TextLineRead::End;
}

// A later successful write does not reset the value, so a caller that wants to know about one
// write calls QRV_ForgetWriteError before it, on the same thread.
int QRV_LastWriteError()
{
    return t_write_error;
}

void QRV_ForgetWriteError()
{
    t_write_error = 0;
}
