// The calling thread's current directory and the resolution of file names
// against it. The engine never changes the process's directory: every thread
// keeps its own, so sessions of different databases can work side by side.
#pragma once
#include <cstddef>
#include <cstdio>

#include <sys/stat.h>

// Room of the thread directory: 1023 characters and the terminator.
constexpr int kThreadDirSize = 1024;
// Room of every buffer a name is resolved into before it reaches the system.
constexpr size_t kPathBufferSize = 1024;

// Copies the thread directory (taken from the process at first use) into
// buffer, cut to size - 1 characters. With a NULL buffer or a size of 0 or
// less it returns the thread's own directory text instead.
char *CwdGetDir(char *buffer, int size);
char *QRV_GetCurrentDir(char *buffer, int size);

// True for a name that starts with '/' or '\'. Drive letters are not special.
bool IsAbsolutePath(const char *name);

// Writes the absolute form of name into buffer (cut to size - 1 characters)
// and returns buffer. A relative name, the empty one included, is joined to the
// thread directory with '/'; every '\' of the name becomes '/'. Nothing else is
// normalised. A NULL name gives the empty text.
char *CwdResolvePath(const char *name, char *buffer, int size);

// Writes dir, '/' and name into out (cut to size - 1 characters). False when
// the path was cut: a cut path would name another file.
bool JoinPath(char *out, size_t size, const char *dir, const char *name);

// Moves the thread directory: ".." goes one level up (the root stays the
// root); other names are joined to the thread directory, stripped of trailing
// white space and normalised ("." and ".." parts, doubled separators). Only an
// existing directory is accepted; its on-disk spelling is kept.
// 0, or -1 with the thread directory unchanged.
int CwdChangeDir(const char *name);
// CwdChangeDir for a directory entered again and again (the database
// directory at each statement): once found, it is kept watched
// (path_watch.h) and entered again on the watch's word while nothing on its
// way moved, with the look made only when something may have.
int CwdChangeDirWatched(const char *name);
// Enters again, on the watch's word alone, the directory CwdChangeDirWatched
// last entered and vouched for, named by exactly the absolute text it
// vouched (nothing is composed or normalised). 0, or -1 with the thread
// directory unchanged when the text is another or something on its way may
// have moved (the caller then changes directory the usual way).
int CwdReenterWatched(const char *path);

// While one lives with `absent` set, a file made on this thread under the
// name (resolved as CwdResolvePath resolves it) takes that spelling without
// the look for a name that differs from it in case only: its maker has just
// found none (QRV_FileExists) in a directory where nobody else makes files
// meanwhile. Its directory is still looked at as spelt. Without `absent` it
// does nothing. Scopes nest; the innermost holds.
class KnownAbsentName {
public:
    KnownAbsentName(const char *name, bool absent);
    ~KnownAbsentName();
    KnownAbsentName(const KnownAbsentName &) = delete;
    KnownAbsentName &operator=(const KnownAbsentName &) = delete;

private:
    bool active_;
    const char *outer_;
    char path_[kPathBufferSize];
};

// Creates the named directory, for its owner only (mode 0700). 0 or -1.
int QRV_MakeDir(const char *name);
// The named directory exists afterwards: made by this call, or found made,
// however near the moment another process made it. 0 or -1.
int QRV_EnsureDir(const char *name);

// There are no drives: always -1.
int QRV_ChangeDrive(int drive);

// The text after the last '\' or '/', or the whole text. NULL gives NULL.
const char *ExtractFileName(const char *path);

// Removes trailing blanks, tabs, carriage returns and line feeds in place.
char *TrimTrailingSpace(char *text);

// The one place that maps an engine name onto the disk. Resolves name against
// the thread directory and then finds it without regard to ASCII case: the
// exact name first, on a miss each component is looked up in its directory.
// With for_create the last component may be missing (it is kept as given,
// unless a case-variant exists, whose spelling is reused); every parent must
// exist. Writes the on-disk path into out. 0, or -1 with errno set (ENOENT,
// ENAMETOOLONG for a name that does not fit, EINVAL for a NULL name).
int ResolveOnDisk(const char *name, char *out, size_t size, bool for_create);

// stat() of what ResolveOnDisk finds for name (without for_create), with the
// on-disk path in out. The exact name is tried with one stat() first: when it
// answers, the walk would have kept that very path, so only a miss pays for
// the walk. 0, or -1 with errno set.
int StatOnDisk(const char *name, char *out, size_t size, struct stat *st);

// open() of what ResolveOnDisk finds for name (without for_create); flags
// must not hold O_CREAT. The exact name is tried first, as in StatOnDisk.
// The descriptor, or -1 with errno set.
int OpenOnDisk(const char *name, int flags);
// The same as a stream, for the modes that create nothing ("r", "r+"): the
// stream is made by the open itself, which spares the look at the
// descriptor's flags a stream made on a descriptor takes. NULL with errno set.
FILE *OpenStreamOnDisk(const char *name, const char *mode);
