/*
 * Packs a byte block into one complete zlib stream and unpacks it again, each in a single call
 * with no state kept between.
 */
#include "core/platform/compress.h"

#include <zlib.h>

int32_t QRV_CompressBlock(void *dst, int32_t capacity, const void *src, int32_t len)
{
    if (dst == nullptr || capacity < 0 || len < 0 || (src == nullptr && len > 0))
        return -1;
    // Stands in for a NULL source with len 0; the stream made from no bytes is itself not empty.
    static const Bytef empty[1] = {0};
    uLongf outLen = static_cast<uLongf>(capacity);
    int rc = compress(static_cast<Bytef *>(dst), &outLen,
                      src != nullptr ? static_cast<const Bytef *>(src) : empty,
                      static_cast<uLong>(len));
    if (rc != Z_OK || outLen > static_cast<uLongf>(capacity))
        return -1;
    return static_cast<int32_t>(outLen);
}

int32_t QRV_UncompressBlock(void *dst, int32_t ignored, const void *src, int32_t len)
{
    if (dst == nullptr || src == nullptr || len < 0)
        return -1;
    // Goes in as the room zlib may fill and comes back as the bytes written; 0 is a valid result.
    uLongf outLen = static_cast<uLongf>(QRV_UNCOMPRESS_LIMIT);
    int rc = uncompress(static_cast<Bytef *>(dst), &outLen,
                        static_cast<const Bytef *>(src), static_cast<uLong>(len));
    if (rc != Z_OK || outLen > static_cast<uLongf>(QRV_UNCOMPRESS_LIMIT))
        return -1;
    return static_cast<int32_t>(outLen);
}
