// A stray write of one byte into a field's or node's enum block, as a
// statement scribbling on its lists would make it.
#pragma once

#include <cstddef>
#include <cstring>

#include "store/enum_block.h"

inline void PokeEnumByte(EnumBlock &block, size_t at, char value)
{
    char bytes[kEnumBlockSize];
    std::memcpy(bytes, block.data(), sizeof bytes);
    bytes[at] = value;
    block.Set(bytes);
}
