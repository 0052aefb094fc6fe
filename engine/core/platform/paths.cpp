#include "core/platform/paths.h"

#include "core/platform/path_watch.h"

#include "core/platform/case_variant.h"
#include "core/platform/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// Empty until the thread first needs it; a thread started later does not
// inherit the directory of the thread that started it.
thread_local char t_dir[kThreadDirSize];

// The thread directory, taken from the process on first use. When the
// process's directory cannot be read it stays empty and the next use retries.
char *ThreadDir()
{
    if (t_dir[0] == '\0' && getcwd(t_dir, sizeof t_dir) == nullptr)
        t_dir[0] = '\0';
    return t_dir;
}

// Names from outside may be written with '\'.
void BackslashesToSlashes(char *text)
{
    while ((text = strchr(text, '\\')) != nullptr)
        *text++ = '/';
}

// The texts one after another into out, cut to size - 1 and ended as
// snprintf("%s%s%s") would; the length of the whole text. Paths are joined
// for nearly every file a statement touches: no format is parsed for that.
size_t Concat(char *out, size_t size, const char *a, const char *b, const char *c)
{
    size_t at = 0;
    size_t whole = 0;
    for (const char *part : {a, b, c}) {
        size_t n = strlen(part);
        whole += n;
        if (size > 0 && at < size - 1) {
            size_t take = n < size - 1 - at ? n : size - 1 - at;
            memcpy(out + at, part, take);
            at += take;
        }
    }
    if (size > 0)
        out[at] = '\0';
    return whole;
}

// Writes the absolute form of name into out (cut to size - 1, size > 0).
// Returns the length of the whole text so a caller can tell a cut, or -1 when
// the name is relative and the thread has no directory to join it to. Only the
// name's own '\' are turned round: the thread directory is already a Linux
// path, which may hold a '\' of its own.
long Compose(const char *name, char *out, size_t size)
{
    if (IsAbsolutePath(name)) {
        size_t n = strlen(name);
        CopyText(out, size, name);
        BackslashesToSlashes(out);
        return static_cast<long>(n);
    }
    const char *dir = ThreadDir();
    size_t dlen = strlen(dir);
    // At the root the separator is already there: "/" + "x" is "/x", not "//x".
    const char *sep = (dlen > 0 && dir[dlen - 1] == '/') ? "" : "/";
    size_t n = Concat(out, size, dir, sep, name);
    size_t name_at = dlen + strlen(sep);
    size_t written = n < size ? n : size - 1;
    if (size > 0)
        BackslashesToSlashes(out + (name_at < written ? name_at : written));
    if (dlen == 0)
        return -1;
    return static_cast<long>(n);
}

// Purely textual normalisation of an absolute path: drops empty and "."
// parts and lets ".." remove the part before it (never above the root).
bool NormalizePath(const char *in, char *out, size_t size)
{
    if (in[0] != '/' || size < 2)
        return false;
    size_t len = 0;
    out[0] = '\0';
    const char *p = in;
    while (*p != '\0') {
        while (*p == '/')
            ++p;
        if (*p == '\0')
            break;
        const char *e = p;
        while (*e != '\0' && *e != '/')
            ++e;
        size_t clen = static_cast<size_t>(e - p);
        if (clen == 1 && p[0] == '.') {
            // nothing
        } else if (clen == 2 && p[0] == '.' && p[1] == '.') {
            while (len > 0 && out[len - 1] != '/')
                --len;
            if (len > 0)
                --len;
            out[len] = '\0';
        } else {
            if (len + 1 + clen >= size)
                return false;
            out[len++] = '/';
            memcpy(out + len, p, clen);
            len += clen;
            out[len] = '\0';
        }
        p = e;
    }
    if (len == 0) {
        out[0] = '/';
        out[1] = '\0';
    }
    return true;
}

// Looks for an entry of dir whose name equals the clen bytes at comp without
// regard to ASCII case. Several variants (possible on Linux) give the smallest
// in byte order, so the choice does not depend on the directory's order.
bool FindCaseVariantIn(DIR *d, const char *comp, size_t clen, char *match, size_t size)
{
    bool found = false;
    while (struct dirent *ent = readdir(d)) {
        const char *n = ent->d_name;
        if (strcmp(n, ".") == 0 || strcmp(n, "..") == 0)
            continue;
        if (strlen(n) != clen || QRV_StrNICmp(n, comp, clen) != 0)
            continue;
        if (clen >= size)
            continue;
        if (!found || strcmp(n, match) < 0) {
            CopyText(match, size, n);
            found = true;
        }
    }
    closedir(d);
    return found;
}

bool FindCaseVariant(const char *dir, const char *comp, size_t clen, char *match, size_t size)
{
    DIR *d = opendir(dir);
    return d != nullptr && FindCaseVariantIn(d, comp, clen, match, size);
}

// Where the last '/' of an absolute path stands when the path is plain (no
// empty, "." or ".." component and no '/' at its end), so that its parent
// is the text before it as the walk would spell it; 0 when it is not.
int LastComponentOfPlainPath(const char *full, size_t flen)
{
    if (flen < 2 || full[0] != '/' || full[flen - 1] == '/')
        return 0;
    int last = 0;
    for (size_t i = 0; i < flen; ++i) {
        if (full[i] != '/')
            continue;
        const char *c = full + i + 1;
        const size_t clen = std::strcspn(c, "/");
        if (clen == 0 || (clen == 1 && c[0] == '.') || (clen == 2 && c[0] == '.' && c[1] == '.'))
            return 0;
        last = static_cast<int>(i);
    }
    return last;
}

// The absolute path of the innermost KnownAbsentName of this thread, or NULL.
thread_local const char *t_known_absent = nullptr;

// The on-disk walk of ResolveOnDisk over an absolute path.
int ResolveAbsolute(const char *full, char *out, size_t size, bool for_create)
{
    size_t flen = strlen(full);
    struct stat st;
    if (lstat(full, &st) == 0) {
        if (flen >= size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        CopyText(out, size, full);
        return 0;
    }
    // A missing last component below a directory that is there as spelt (a
    // file about to be made, or asked for and absent) leaves nothing to find
    // but that component: the walk below would keep every directory as it
    // stands. Only a plain path is taken so; any other goes the whole walk.
    const int at_last = LastComponentOfPlainPath(full, flen);
    if (at_last > 0) {
        char parent[kPathBufferSize];
        std::memcpy(parent, full, static_cast<size_t>(at_last));
        parent[at_last] = '\0';
        if (lstat(at_last > 1 ? parent : "/", &st) == 0) {
            const char *leaf = full + at_last + 1;
            char match[256];
            // A maker that has just found no variant needs no second look.
            const bool known_absent = for_create && t_known_absent != nullptr && strcmp(full, t_known_absent) == 0;
            if (!known_absent && FindCaseVariant(at_last > 1 ? parent : "/", leaf,
                                                 flen - static_cast<size_t>(at_last) - 1, match, sizeof match)) {
                // Same length as the component, so it fits where it stood.
                if (flen >= size) {
                    errno = ENAMETOOLONG;
                    return -1;
                }
                CopyText(out, size, full);
                std::memcpy(out + at_last + 1, match, flen - static_cast<size_t>(at_last) - 1);
                return 0;
            }
            if (!for_create) {
                errno = ENOENT;
                return -1;
            }
            if (flen >= size) {
                errno = ENAMETOOLONG;
                return -1;
            }
            CopyText(out, size, full);
            return 0;
        }
    }

    char cur[kPathBufferSize];
    size_t len = 0;
    cur[0] = '\0';
    const char *p = full;
    while (true) {
        while (*p == '/')
            ++p;
        if (*p == '\0')
            break;
        const char *e = p;
        while (*e != '\0' && *e != '/')
            ++e;
        size_t clen = static_cast<size_t>(e - p);
        const char *q = e;
        while (*q == '/')
            ++q;
        bool last = (*q == '\0');

        if (len + 1 + clen >= sizeof cur) {
            errno = ENAMETOOLONG;
            return -1;
        }
        cur[len] = '/';
        memcpy(cur + len + 1, p, clen);
        size_t next = len + 1 + clen;
        cur[next] = '\0';

        bool dots = (clen == 1 && p[0] == '.') || (clen == 2 && p[0] == '.' && p[1] == '.');
        if (!dots && lstat(cur, &st) != 0) {
            char match[256];
            cur[len] = '\0';
            bool found = FindCaseVariant(len > 0 ? cur : "/", p, clen, match, sizeof match);
            cur[len] = '/';
            if (found) {
                // Same length as the component, so it fits where it stood.
                memcpy(cur + len + 1, match, clen);
            } else if (!(last && for_create)) {
                errno = ENOENT;
                return -1;
            }
        }
        len = next;
        p = e;
    }
    if (len == 0) {
        cur[0] = '/';
        cur[1] = '\0';
        len = 1;
    } else if (flen > 1 && full[flen - 1] == '/') {
        if (len + 1 >= sizeof cur) {
            errno = ENAMETOOLONG;
            return -1;
        }
        cur[len++] = '/';
        cur[len] = '\0';
    }
    if (len >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    CopyText(out, size, cur);
    return 0;
}

// StatOnDisk over an absolute path. A path stat() reaches is one lstat()
// reaches, which ResolveAbsolute keeps as it stands.
int StatAbsolute(const char *full, char *out, size_t size, struct stat *st)
{
    if (stat(full, st) == 0) {
        if (strlen(full) >= size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        CopyText(out, size, full);
        return 0;
    }
    if (ResolveAbsolute(full, out, size, false) != 0)
        return -1;
    return stat(out, st);
}

} // namespace

char *CwdGetDir(char *buffer, int size)
{
    char *dir = ThreadDir();
    if (buffer == nullptr || size <= 0)
        return dir;
    return CopyText(buffer, static_cast<size_t>(size), dir);
}

char *QRV_GetCurrentDir(char *buffer, int size)
{
    return CwdGetDir(buffer, size);
}

bool IsAbsolutePath(const char *name)
{
    return name != nullptr && (name[0] == '/' || name[0] == '\\');
}

char *CwdResolvePath(const char *name, char *buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return buffer;
    if (name == nullptr) {
        buffer[0] = '\0';
        return buffer;
    }
    Compose(name, buffer, static_cast<size_t>(size));
    buffer[size - 1] = '\0';
    return buffer;
}

bool JoinPath(char *out, size_t size, const char *dir, const char *name)
{
    return Concat(out, size, dir, "/", name) < size;
}

bool FindCaseVariantAt(int dir_fd, const char *name, char *match, size_t size)
{
    // The directory stream takes the descriptor it is given: a copy of it.
    int copy = name != nullptr ? fcntl(dir_fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (copy < 0)
        return false;
    DIR *d = fdopendir(copy);
    if (d == nullptr) {
        close(copy);
        return false;
    }
    rewinddir(d);
    return FindCaseVariantIn(d, name, strlen(name), match, size);
}

namespace {

// The absolute form of name in full; false with errno set when there is none
// or it does not fit.
bool ComposeFull(const char *name, char (&full)[kPathBufferSize])
{
    long n = Compose(name, full, sizeof full);
    if (n < 0) {
        errno = ENOENT;
        return false;
    }
    if (static_cast<size_t>(n) >= sizeof full) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

}  // namespace

int ResolveOnDisk(const char *name, char *out, size_t size, bool for_create)
{
    if (name == nullptr || out == nullptr || size == 0) {
        errno = EINVAL;
        return -1;
    }
    char full[kPathBufferSize];
    if (!ComposeFull(name, full))
        return -1;
    return ResolveAbsolute(full, out, size, for_create);
}

int StatOnDisk(const char *name, char *out, size_t size, struct stat *st)
{
    if (name == nullptr || out == nullptr || size == 0 || st == nullptr) {
        errno = EINVAL;
        return -1;
    }
    char full[kPathBufferSize];
    if (!ComposeFull(name, full))
        return -1;
    return StatAbsolute(full, out, size, st);
}

namespace {

// Opens the exact name first, and only when that fails what the walk finds:
// an open that finds the path found one lstat() reaches, which the walk keeps
// as it stands; any failure takes the walk's way, as before. open returns
// what failed() tells from success.
template <typename Handle, typename Open>
Handle OpenExactThenResolved(const char *name, Handle failed, Open open)
{
    char full[kPathBufferSize];
    if (!ComposeFull(name, full))
        return failed;
    Handle opened = open(full);
    if (opened != failed)
        return opened;
    char path[kPathBufferSize];
    if (ResolveAbsolute(full, path, sizeof path, false) != 0)
        return failed;
    return open(path);
}

}  // namespace

int OpenOnDisk(const char *name, int flags)
{
    if (name == nullptr || (flags & O_CREAT) != 0) {
        errno = EINVAL;
        return -1;
    }
    return OpenExactThenResolved(name, -1, [flags](const char *path) { return open(path, flags); });
}

FILE *OpenStreamOnDisk(const char *name, const char *mode)
{
    if (name == nullptr || mode == nullptr || (mode[0] != 'r')) {
        errno = EINVAL;
        return nullptr;
    }
    return OpenExactThenResolved(name, static_cast<FILE *>(nullptr),
                                 [mode](const char *path) { return std::fopen(path, mode); });
}

namespace {

// The directory this thread last entered on a watch's word: its text (as the
// disk spells it) and the watch generation that vouches it is still there.
struct WatchedDir {
    char path[kThreadDirSize] = "";
    uint64_t generation = 0;
    bool unwatchable = false;  // its watches could not be armed: looked at only
};

thread_local WatchedDir t_watched_dir;

int ChangeDir(const char *name, bool watched)
{
    if (name == nullptr || name[0] == '\0')
        return -1;
    char *dir = ThreadDir();
    char text[kPathBufferSize];
    if (strcmp(name, "..") == 0) {
        CopyText(text, sizeof text, dir);
        char *last = strrchr(text, '/');
        if (last == text)
            text[1] = '\0';
        else if (last != nullptr)
            *last = '\0';
    } else {
        // A name that does not fit is refused rather than cut: the cut text
        // could name some other, existing directory.
        long n = Compose(name, text, sizeof text);
        if (n < 0 || static_cast<size_t>(n) >= sizeof text)
            return -1;
    }
    TrimTrailingSpace(text);
    char full[kPathBufferSize];
    if (NormalizePath(text, full, sizeof full) && full[0] != '\0')
        CopyText(text, sizeof text, full);
    TrimTrailingSpace(text);
    if (text[0] != '/')
        return -1;

    if (watched && t_watched_dir.generation != 0 && strcmp(t_watched_dir.path, text) == 0 &&
        QRV_PathWatchHolds(t_watched_dir.generation, false)) {
        CopyText(dir, kThreadDirSize, text);
        return 0;
    }
    // Armed before the look: what moves after it is in the queue. A text
    // whose watches could not be armed (a link on its way) is not tried again
    // at every statement.
    const bool tried = watched && !(t_watched_dir.unwatchable && strcmp(t_watched_dir.path, text) == 0);
    const uint64_t generation = tried ? QRV_ArmPathWatch(text, true) : 0;
    char disk[kPathBufferSize];
    struct stat st;
    if (StatAbsolute(text, disk, sizeof disk, &st) != 0 || !S_ISDIR(st.st_mode))
        return -1;
    if (strlen(disk) >= static_cast<size_t>(kThreadDirSize))
        return -1;
    CopyText(dir, kThreadDirSize, disk);
    // Only a directory found under the very text watched is vouched for: a
    // spelling found by another case names what the text does not.
    if (tried && strcmp(disk, text) == 0) {
        CopyText(t_watched_dir.path, sizeof t_watched_dir.path, text);
        t_watched_dir.generation = generation;
        t_watched_dir.unwatchable = generation == 0;
    }
    return 0;
}

}  // namespace

int CwdChangeDir(const char *name)
{
    return ChangeDir(name, false);
}

int CwdChangeDirWatched(const char *name)
{
    return ChangeDir(name, true);
}

int CwdReenterWatched(const char *path)
{
    // Only the very text the watch vouches for: any other spelling of it
    // would first be composed and normalised, which is CwdChangeDirWatched's.
    if (path == nullptr || t_watched_dir.generation == 0 || strcmp(t_watched_dir.path, path) != 0 ||
        !QRV_PathWatchHolds(t_watched_dir.generation, false))
        return -1;
    CopyText(ThreadDir(), kThreadDirSize, path);
    return 0;
}

KnownAbsentName::KnownAbsentName(const char *name, bool absent)
    : active_(absent && name != nullptr), outer_(t_known_absent), path_()
{
    if (!active_)
        return;
    CwdResolvePath(name, path_, sizeof path_);
    t_known_absent = path_;
}

KnownAbsentName::~KnownAbsentName()
{
    if (active_)
        t_known_absent = outer_;
}

int QRV_MakeDir(const char *name)
{
    char path[kPathBufferSize];
    if (ResolveOnDisk(name, path, sizeof path, true) != 0)
        return -1;
    return mkdir(path, 0700) == 0 ? 0 : -1;
}

int QRV_EnsureDir(const char *name)
{
    char path[kPathBufferSize];
    if (ResolveOnDisk(name, path, sizeof path, true) != 0)
        return -1;
    // The look and the make are one step: whoever made it first, this
    // process or another one of the same user, the directory is there.
    if (mkdir(path, 0700) == 0)
        return 0;
    struct stat st;
    return errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

int QRV_ChangeDrive(int drive)
{
    return -1;
}

char *TrimTrailingSpace(char *text)
{
    if (text == nullptr)
        return text;
    size_t len = strlen(text);
    while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\t' || text[len - 1] == '\r' ||
                       text[len - 1] == '\n'))
        --len;
    text[len] = '\0';
    return text;
}

const char *ExtractFileName(const char *path)
{
    if (path == nullptr)
        return nullptr;
    // Found from the end by the library's scans: a statement names its
    // table by a full path several times over.
    const char *slash = strrchr(path, '/');
    const char *from = slash != nullptr ? slash + 1 : path;
    const char *backslash = strrchr(from, '\\');
    return backslash != nullptr ? backslash + 1 : from;
}
