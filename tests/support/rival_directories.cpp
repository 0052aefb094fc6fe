#include "rival_directories.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<const char *> g_below{nullptr};
std::atomic<int> g_made{0};

int MakeDirectory(const char *path, mode_t mode)
{
    return static_cast<int>(syscall(SYS_mkdirat, AT_FDCWD, path, mode));
}

} // namespace

// Every mkdir of a binary that uses RivalDirectories comes here (the
// executable's definition is the one the engine's calls bind to); unarmed it
// is the system call alone.
extern "C" int mkdir(const char *path, mode_t mode)
{
    const char *below = g_below.load();
    if (below != nullptr && std::strstr(path, below) != nullptr &&
        MakeDirectory(path, mode) == 0)
        ++g_made;
    return MakeDirectory(path, mode);
}

RivalDirectories::RivalDirectories(const char *below)
{
    g_made = 0;
    g_below = below;
}

RivalDirectories::~RivalDirectories()
{
    g_below = nullptr;
}

int RivalDirectories::Made() const
{
    return g_made.load();
}
