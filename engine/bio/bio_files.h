// Files named in biometric and image statements. Such a name comes from SQL
// text, so it may only name a file below the session's database directory:
// no absolute path and no ".." part; and only a regular file is read, whole,
// within a size budget.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/platform/files.h"

// True for a non-empty relative path without a ".." component ('/' and '\'
// both separate components).
bool bio_is_contained_path(const char *path);
// Reads the file when the path is contained; a refused path reads as Missing.
RegularFileRead bio_read_statement_file(const char *path, size_t max_bytes, std::vector<uint8_t> *out);
// Zeroes the bytes and empties the buffer.
void bio_wipe_buffer(std::vector<uint8_t> *bytes);
