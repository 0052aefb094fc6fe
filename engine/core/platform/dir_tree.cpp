#include "core/platform/dir_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/platform/change_page.h"
#include "core/platform/paths.h"

namespace {

// Empties the directory open as dir_fd (which this takes over and closes).
// Each entry is examined without following links; sub-directories are opened
// relative to their parent with O_NOFOLLOW, so a link swapped in meanwhile is
// refused rather than followed.
bool EmptyDirectory(int dir_fd, const std::string &dir_path, int depth)
{
    DIR *d = fdopendir(dir_fd);
    if (d == nullptr) {
        close(dir_fd);
        return false;
    }
    bool ok = true;
    while (struct dirent *ent = readdir(d)) {
        const char *name = ent->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st;
        if (fstatat(dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            int child = openat(dirfd(d), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0 || depth > 256) {
                if (child >= 0)
                    close(child);
                ok = false;
                continue;
            }
            const std::string sub = dir_path + "/" + name;
            if (!EmptyDirectory(child, sub, depth + 1))
                ok = false;
            // So is a removed directory: one kept as there stops being so.
            QRV_ChangeBegun(sub.c_str());
            if (unlinkat(dirfd(d), name, AT_REMOVEDIR) != 0)
                ok = false;
            QRV_ChangeEnded(sub.c_str());
        } else {
            // A removed file is a change that the home's change page counts.
            const std::string file = dir_path + "/" + name;
            QRV_ChangeBegun(file.c_str());
            if (unlinkat(dirfd(d), name, 0) != 0)
                ok = false;
            QRV_ChangeEnded(file.c_str());
        }
    }
    closedir(d);
    return ok;
}

} // namespace

int QRV_RemoveDirTree(const char *name)
{
    char path[kPathBufferSize];
    if (name == nullptr || ResolveOnDisk(name, path, sizeof path, false) != 0)
        return 0;
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    EmptyDirectory(fd, path, 0);
    QRV_ChangeBegun(path);
    int removed = rmdir(path) == 0 ? 1 : 0;
    QRV_ChangeEnded(path);
    return removed;
}
