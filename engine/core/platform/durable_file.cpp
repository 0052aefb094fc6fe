#include "core/platform/durable_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/platform/paths.h"
#include "core/platform/text.h"

int QRV_TryLockFile(const char *name, bool *held)
{
    if (held != nullptr)
        *held = false;
    char path[kPathBufferSize];
    if (ResolveOnDisk(name, path, sizeof path, true) != 0)
        return -1;
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    // An open-file-description lock belongs to this open only, so two opens in
    // one process exclude each other as two processes do.
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) {
        // The lock counts only while the name still leads to the file locked:
        // a lock file removed (and made anew) after this open found the file
        // guards nothing. Held by the one who replaced it, then.
        struct stat own, named;
        if (fstat(fd, &own) == 0 && stat(path, &named) == 0 && own.st_dev == named.st_dev &&
            own.st_ino == named.st_ino)
            return fd;
        close(fd);
        if (held != nullptr)
            *held = true;
        errno = EAGAIN;
        return -1;
    }
    int e = errno;
    close(fd);
    if (held != nullptr)
        *held = (e == EAGAIN || e == EACCES || e == EWOULDBLOCK);
    errno = e;
    return -1;
}

void QRV_CloseLockFile(int handle)
{
    if (handle >= 0)
        close(handle);
}

int QRV_SyncDirectoryOf(const char *name)
{
    char path[kPathBufferSize];
    if (ResolveOnDisk(name, path, sizeof path, true) != 0)
        return -1;
    char *last = std::strrchr(path, '/');
    if (last == nullptr)
        return -1;
    last[last == path ? 1 : 0] = '\0';
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int rc = fsync(fd);
    if (rc != 0 && errno == EINVAL)
        rc = 0;
    close(fd);
    return rc == 0 ? 0 : -1;
}

void QRV_ExitAtOnce(int code)
{
    _exit(code);
}

const uint8_t *QRV_MapFileForRead(int fd, size_t length)
{
    if (fd < 0 || length == 0)
        return nullptr;
    void *view = mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (view == MAP_FAILED)
        return nullptr;
    return static_cast<const uint8_t *>(view);
}

void QRV_UnmapFile(const uint8_t *view, size_t length)
{
    if (view != nullptr && length > 0)
        munmap(const_cast<uint8_t *>(view), length);
}
