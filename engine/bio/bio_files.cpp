#include "bio/bio_files.h"

#include <cstring>

#include "bio/bio_types.h"
#include "core/platform/paths.h"

bool bio_is_contained_path(const char *path)
{
    if (path == nullptr || path[0] == '\0' || IsAbsolutePath(path))
        return false;
    const char *part = path;
    for (const char *p = path;; ++p) {
        if (*p == '/' || *p == '\\' || *p == '\0') {
            if (p - part == 2 && part[0] == '.' && part[1] == '.')
                return false;
            if (*p == '\0')
                break;
            part = p + 1;
        }
    }
    return true;
}

RegularFileRead bio_read_statement_file(const char *path, size_t max_bytes, std::vector<uint8_t> *out)
{
    out->clear();
    if (!bio_is_contained_path(path))
        return RegularFileRead::Missing;
    return QRV_ReadRegularFile(path, max_bytes, out);
}

void bio_wipe_buffer(std::vector<uint8_t> *bytes)
{
    bio_wipe(bytes->data(), bytes->size());
    bytes->clear();
}
