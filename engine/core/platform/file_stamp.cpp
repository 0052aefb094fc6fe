/*
 * Turns a file name into the identity, size and nanosecond times by which a kept copy is judged,
 * using one clock reading and one stat of a regular file.
 */
#include "core/platform/file_stamp.h"

#include <sys/stat.h>
#include <time.h>

#include "core/platform/paths.h"

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

int64_t Nanos(const struct timespec &t)
{
    return static_cast<int64_t>(t.tv_sec) * kNanosPerSecond + t.tv_nsec;
}

} // namespace

bool ReadFileStamp(const char *name, FileStamp *stamp)
{
    if (name == nullptr || stamp == nullptr)
        return false;
    // The clock is read before the file: a change the stat sees lies before
    // "now", never after it.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    char disk[kPathBufferSize];
    struct stat st;
    if (StatOnDisk(name, disk, sizeof disk, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    stamp->device = static_cast<uint64_t>(st.st_dev);
    stamp->inode = static_cast<uint64_t>(st.st_ino);
    stamp->size = static_cast<int64_t>(st.st_size);
    stamp->modified_ns = Nanos(st.st_mtim);
    stamp->changed_ns = Nanos(st.st_ctim);
    // The later time decides, since a chmod moves only the change time. A last change at 10.2 s is
    // unsettled at 11.1 s (0.9 s old) and settled at 11.2 s.
    int64_t latest = stamp->modified_ns > stamp->changed_ns ? stamp->modified_ns : stamp->changed_ns;
    stamp->settled = Nanos(now) - latest >= kNanosPerSecond;
    return true;
}
