// What tells whether a file has changed since it was last read: its identity,
// size and change times. A cache built from a file's contents keeps the stamp
// taken before the read and trusts its copy only while the file's stamp is
// still the same.
//
// Timestamps advance in clock ticks, so a write in the tick of a read can
// leave the stamp unchanged. A stamp therefore counts as settled only when the
// file's last change lies a full second before the moment the stamp was
// taken: only the contents of a settled file may be kept.
#pragma once
#include <cstdint>

struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    bool settled = false;  // last change a second or more before the stamp

    bool operator==(const FileStamp &other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               modified_ns == other.modified_ns && changed_ns == other.changed_ns;
    }
};

// The stamp of the file the name resolves to (as every file wrapper resolves
// names). false when there is no such file.
bool ReadFileStamp(const char *name, FileStamp *stamp);
