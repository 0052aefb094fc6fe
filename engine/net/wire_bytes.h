// Little-endian integers at fixed offsets of a wire buffer: every layout of
// the network protocols is read and written through these, never by copying
// a structure.
#pragma once
#include <cstdint>

inline void WirePut(uint8_t *out, int32_t offset, uint64_t value, int32_t width)
{
    for (int32_t i = 0; i < width; ++i)
        out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint64_t WireGet(const uint8_t *in, int32_t offset, int32_t width)
{
    uint64_t value = 0;
    for (int32_t i = 0; i < width; ++i)
        value |= static_cast<uint64_t>(in[offset + i]) << (8 * i);
    return value;
}

inline int32_t WireGet32(const uint8_t *in, int32_t offset)
{
    return static_cast<int32_t>(static_cast<uint32_t>(WireGet(in, offset, 4)));
}

inline int64_t WireGet64(const uint8_t *in, int32_t offset)
{
    return static_cast<int64_t>(WireGet(in, offset, 8));
}
