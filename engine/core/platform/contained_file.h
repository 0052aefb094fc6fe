// Files named in statement text. Such a name comes from a user, so it reaches
// nothing but a file below the directory the engine chose for it (the
// database directory, or one of its script or transfer directories): the name
// is relative, each of its components a plain name (not empty, "." or ".."),
// without control characters ('\' separates like '/'); each component is
// looked up in the directory before it (without regard to case, as every
// engine name) and no symbolic link is followed on the way, not even in the
// directory's own place; and only a regular file is read or written, and
// read only while it has no other name (a hard link).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/platform/files.h"

// QRV_ReadRegularFile (files.h) on an open descriptor, which stays open:
// the whole regular file from its position, when it holds 1 to max_bytes
// bytes.
RegularFileRead QRV_ReadRegularDescriptor(int fd, size_t max_bytes, std::vector<uint8_t> *out);

// Writes the name into out with every '\' turned into '/'. False for a NULL
// or empty name, one that does not fit, an absolute one, one with a control
// character, or one with an empty, "." or ".." component.
bool CleanContainedName(const char *name, char *out, size_t size);

// Opens the regular file name below dir (an absolute directory, or one
// relative to the thread directory) for reading. NULL with errno set: EACCES
// for a refused name, EINVAL for something other than a regular file or for
// one with more than one link, ELOOP (or ENOTDIR) for a symbolic link,
// ENOENT for a missing file.
FILE *OpenContainedStream(const char *dir, const char *name);

// Reads the whole regular file name below dir when it holds 1 to max_bytes
// bytes. A refused name reads as Missing, a symbolic link and a file with
// more than one link as NotRegular.
// file_size, when given, receives the size of a regular file found (-1
// otherwise), so that a caller can say how large a refused file is.
RegularFileRead ReadContainedFile(const char *dir, const char *name, size_t max_bytes, std::vector<uint8_t> *out,
                                  int64_t *file_size = nullptr);

// Writes count bytes as the regular file name below dir: a new file (made for
// its owner only) that replaces the one of that name once every byte is in
// it. The directories on the way must exist. -1 when the file is not made (a
// refused name, a link, a directory or other non-regular file in its place, a
// missing directory); count when it was; otherwise, when the write was cut
// short, the bytes that could be written, and the file that was there (or
// none) stays as it was.
int64_t WriteContainedFile(const char *dir, const char *name, const void *bytes, size_t count);

// Makes the directory name below dir (for its owner only) unless a directory
// of that name, in any case, is there already. The directories on the way
// must exist. True when the directory is there afterwards; false (errno set)
// for a refused name, or a link or anything else in its place.
bool MakeContainedDirectory(const char *dir, const char *name);
