// Files named in biometric and image statements. Such a name comes from SQL
// text, so it may only name a regular file below the session's database
// directory (the shared rule of files named in statements), read whole within
// a size budget.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/platform/files.h"

// Reads the file below the thread directory (the database directory while a
// statement runs); a refused name reads as Missing.
RegularFileRead bio_read_statement_file(const char *path, size_t max_bytes, std::vector<uint8_t> *out);
// Zeroes the bytes and empties the buffer.
void bio_wipe_buffer(std::vector<uint8_t> *bytes);
