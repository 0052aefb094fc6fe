/*
 * Statement files are read relative to the current directory; wiping zeroes the bytes first
 * because clear() alone leaves them in memory.
 */
#include "bio/bio_files.h"

#include "bio/bio_types.h"
#include "core/platform/contained_file.h"

RegularFileRead bio_read_statement_file(const char *path, size_t max_bytes, std::vector<uint8_t> *out)
{
    return ReadContainedFile(".", path, max_bytes, out);
}

void bio_wipe_buffer(std::vector<uint8_t> *bytes)
{
    bio_wipe(bytes->data(), bytes->size());
    bytes->clear();
}
