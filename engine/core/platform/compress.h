// Block compression for network messages (zlib).
#pragma once
#include <cstdint>

// The most a block may inflate to: the engine's standard large buffer.
constexpr int32_t QRV_UNCOMPRESS_LIMIT = 0x50000;

// Compresses len bytes of src into dst, which holds capacity bytes, at zlib's
// default level. Answers the compressed length, or -1 on any failure: a
// destination too small for the result, a negative length or capacity, a
// NULL buffer.
int32_t QRV_CompressBlock(void *dst, int32_t capacity, const void *src, int32_t len);

// Inflates len bytes of src into dst. The second argument is not used: dst
// must hold QRV_UNCOMPRESS_LIMIT (0x50000) bytes, and a block that would
// inflate to more is refused. Answers the inflated length, or -1 on any
// failure (corrupt or truncated data, too large a result, a negative length,
// a NULL buffer).
int32_t QRV_UncompressBlock(void *dst, int32_t ignored, const void *src, int32_t len);
