#include "core/platform/file_times.h"

#include <sys/stat.h>

#include <ctime>

#include "core/platform/paths.h"

namespace {

int64_t Nanos(const struct timespec &t)
{
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

bool QRV_ReadStreamFacts(FILE *fp, QRV_StreamFacts *facts)
{
    if (fp == nullptr || facts == nullptr || fileno(fp) < 0)
        return false;
    struct stat st;
    if (fstat(fileno(fp), &st) != 0)
        return false;
    facts->device = static_cast<unsigned long long>(st.st_dev);
    facts->inode = static_cast<unsigned long long>(st.st_ino);
    facts->size = static_cast<int64_t>(st.st_size);
    facts->modified_ns = Nanos(st.st_mtim);
    return true;
}

bool QRV_FileModifiedNs(const char *name, int64_t *modified_ns)
{
    if (name == nullptr || modified_ns == nullptr)
        return false;
    char disk[kPathBufferSize];
    struct stat st;
    if (StatOnDisk(name, disk, sizeof disk, &st) != 0)
        return false;
    *modified_ns = Nanos(st.st_mtim);
    return true;
}

int64_t QRV_FileClockNowNs()
{
    // The fine clock: a file dated finer than the clock's tick (as the
    // system does for a file whose time was asked since its last change)
    // still gets a time at or before this one.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return Nanos(now);
}
