#include "core/platform/contained_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/platform/case_variant.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"

namespace {

// The longest component a directory entry can have, and its terminator.
constexpr size_t kComponentSize = 256;

// Opens the entry name of the directory dir_fd, spelt as given or, when
// there is none so spelt, as its case-variant on disk.
int OpenEntry(int dir_fd, const char *name, int flags)
{
    int fd = openat(dir_fd, name, flags);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    char match[kComponentSize];
    if (!FindCaseVariantAt(dir_fd, name, match, sizeof match)) {
        errno = ENOENT;
        return -1;
    }
    return openat(dir_fd, match, flags);
}

// Opens the directory that holds the last component of the clean name below
// dir and points *leaf at that component. Every directory on the way, dir
// itself among them, is entered without following a link: a link put in
// dir's place would lead the names below it anywhere. The descriptor, or -1
// with errno set.
int OpenParentDir(const char *dir, char *clean, const char **leaf)
{
    char base[kPathBufferSize];
    if (dir == nullptr || ResolveOnDisk(dir, base, sizeof base, false) != 0)
        return -1;
    int fd = open(base, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    char *part = clean;
    while (fd >= 0) {
        char *slash = std::strchr(part, '/');
        if (slash == nullptr) {
            *leaf = part;
            return fd;
        }
        *slash = '\0';
        int next = OpenEntry(fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int e = errno;
        *slash = '/';
        close(fd);
        errno = e;
        fd = next;
        part = slash + 1;
    }
    return -1;
}

// Opens the regular file name below dir with the flags (O_RDONLY or
// O_WRONLY; with create a missing file is made). Opened without blocking and
// without following a link, so that neither a FIFO nor a link put in the
// file's place is ever used; the descriptor blocks again once it is known to
// be a regular file. A regular file with a second name is refused too: that
// name may be anywhere on the file system, a file of the engine's own that
// the directory must not hand out.
int OpenContainedFile(const char *dir, const char *name, int flags, bool create)
{
    char clean[kPathBufferSize];
    if (!CleanContainedName(name, clean, sizeof clean)) {
        errno = EACCES;
        return -1;
    }
    const char *leaf = nullptr;
    int parent = OpenParentDir(dir, clean, &leaf);
    if (parent < 0)
        return -1;
    const int open_flags = flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = OpenEntry(parent, leaf, open_flags);
    if (fd < 0 && errno == ENOENT && create)
        fd = openat(parent, leaf, open_flags | O_CREAT | O_EXCL, 0600);
    int e = errno;
    close(parent);
    if (fd < 0) {
        errno = e;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1 ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

} // namespace

RegularFileRead QRV_ReadRegularDescriptor(int fd, size_t max_bytes, std::vector<uint8_t> *out)
{
    if (out == nullptr)
        return RegularFileRead::Failed;
    out->clear();
    struct stat st;
    RegularFileRead result = RegularFileRead::Done;
    if (fstat(fd, &st) != 0)
        result = RegularFileRead::Failed;
    else if (!S_ISREG(st.st_mode))
        result = RegularFileRead::NotRegular;
    else if (st.st_size <= 0)
        result = RegularFileRead::Empty;
    else if (static_cast<uint64_t>(st.st_size) > max_bytes)
        result = RegularFileRead::TooLarge;
    if (result == RegularFileRead::Done) {
        out->resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < out->size()) {
            ssize_t r = read(fd, out->data() + got, out->size() - got);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += static_cast<size_t>(r);
        }
        // A file that shrank under us is read as it now stands.
        out->resize(got);
        if (got == 0)
            result = RegularFileRead::Empty;
    }
    if (result != RegularFileRead::Done)
        out->clear();
    return result;
}

bool CleanContainedName(const char *name, char *out, size_t size)
{
    if (name == nullptr || name[0] == '\0' || out == nullptr || std::strlen(name) >= size)
        return false;
    size_t n = 0;
    for (const char *p = name; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < ' ' || c == 127)
            return false;
        out[n++] = c == '\\' ? '/' : static_cast<char>(c);
    }
    out[n] = '\0';
    if (out[0] == '/')
        return false;
    for (const char *start = out;;) {
        const char *slash = std::strchr(start, '/');
        size_t len = slash != nullptr ? static_cast<size_t>(slash - start) : std::strlen(start);
        if (len == 0 || len >= kComponentSize || (len == 1 && start[0] == '.') ||
            (len == 2 && start[0] == '.' && start[1] == '.'))
            return false;
        if (slash == nullptr)
            return true;
        start = slash + 1;
    }
}

FILE *OpenContainedStream(const char *dir, const char *name)
{
    int fd = OpenContainedFile(dir, name, O_RDONLY, false);
    if (fd < 0)
        return nullptr;
    FILE *fp = fdopen(fd, "r");
    if (fp == nullptr) {
        int e = errno;
        close(fd);
        errno = e;
    }
    return fp;
}

RegularFileRead ReadContainedFile(const char *dir, const char *name, size_t max_bytes, std::vector<uint8_t> *out,
                                  int64_t *file_size)
{
    if (file_size != nullptr)
        *file_size = -1;
    if (out == nullptr)
        return RegularFileRead::Failed;
    out->clear();
    int fd = OpenContainedFile(dir, name, O_RDONLY, false);
    if (fd < 0)
        return errno == ELOOP || errno == EINVAL ? RegularFileRead::NotRegular : RegularFileRead::Missing;
    struct stat st;
    if (file_size != nullptr && fstat(fd, &st) == 0)
        *file_size = static_cast<int64_t>(st.st_size);
    RegularFileRead result = QRV_ReadRegularDescriptor(fd, max_bytes, out);
    close(fd);
    return result;
}

int64_t WriteContainedFile(const char *dir, const char *name, const void *bytes, size_t count)
{
    if (bytes == nullptr && count > 0)
        return -1;
    char clean[kPathBufferSize];
    if (!CleanContainedName(name, clean, sizeof clean)) {
        errno = EACCES;
        return -1;
    }
    const char *leaf = nullptr;
    int parent = OpenParentDir(dir, clean, &leaf);
    if (parent < 0)
        return -1;
    auto refuse = [parent](int e) {
        close(parent);
        errno = e;
        return int64_t{-1};
    };
    // The entry as spelt, or its case-variant on disk: only a regular file
    // is replaced.
    char target[kComponentSize];
    CopyText(target, sizeof target, leaf);
    struct stat st;
    bool exists = fstatat(parent, target, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno == ENOENT && FindCaseVariantAt(parent, leaf, target, sizeof target))
        exists = fstatat(parent, target, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return refuse(errno);
    if (exists && !S_ISREG(st.st_mode))
        return refuse(EINVAL);
    // The bytes go to a new file beside it, which takes the name only once
    // they are all written: a write cut short (a full disk) leaves the file
    // that was there as it was, and no part of the new one.
    static std::atomic<unsigned> serial{0};
    char staging[64];
    std::snprintf(staging, sizeof staging, ".written.%ld.%u", static_cast<long>(getpid()), serial.fetch_add(1));
    int fd = openat(parent, staging, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return refuse(errno);
    // A file replaced keeps its permissions; a new one is its owner's only.
    if (exists)
        fchmod(fd, st.st_mode & 0777);
    const char *p = static_cast<const char *>(bytes);
    size_t done = 0;
    while (done < count) {
        ssize_t put = write(fd, p + done, count - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        done += static_cast<size_t>(put);
    }
    // A close that fails may have lost what was written.
    bool whole = done == count;
    if (close(fd) != 0) {
        whole = false;
        done = 0;
    }
    if (whole && renameat(parent, staging, parent, target) == 0) {
        close(parent);
        return static_cast<int64_t>(done);
    }
    const int e = errno;
    unlinkat(parent, staging, 0);
    if (whole)
        return refuse(e);
    close(parent);
    return static_cast<int64_t>(done);
}

bool MakeContainedDirectory(const char *dir, const char *name)
{
    char clean[kPathBufferSize];
    if (!CleanContainedName(name, clean, sizeof clean)) {
        errno = EACCES;
        return false;
    }
    const char *leaf = nullptr;
    int parent = OpenParentDir(dir, clean, &leaf);
    if (parent < 0)
        return false;
    const int dir_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = OpenEntry(parent, leaf, dir_flags);
    // Another session may make it between the look and the mkdir.
    if (fd < 0 && errno == ENOENT && (mkdirat(parent, leaf, 0700) == 0 || errno == EEXIST))
        fd = OpenEntry(parent, leaf, dir_flags);
    const int e = errno;
    close(parent);
    if (fd < 0) {
        errno = e;
        return false;
    }
    close(fd);
    return true;
}
