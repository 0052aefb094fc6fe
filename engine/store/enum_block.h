// The enum values of a field: a block of kEnumBlockSize bytes of NUL-separated
// texts (an extended descriptor's last part), most often all zero.
//
// Field descriptors and record nodes are copied, cleared and compared byte for
// byte all through the engine (a kept table's lists at every statement), and
// the block was two thirds of each. They now hold a pointer to one immutable
// block per distinct content, kept for the life of the process, and none for
// an all-zero block: a byte copy of a descriptor copies its values, a cleared
// descriptor has none, and two descriptors compare equal byte for byte exactly
// when their values do.
#pragma once

#include <cstddef>

#include "store/table_file.h"

class EnumBlock {
public:
    // The block's kEnumBlockSize bytes (a block of zeros when it has none).
    const char *data() const;
    // No value in it: every byte zero.
    bool empty() const { return block_ == nullptr; }
    // Takes the kEnumBlockSize bytes at bytes.
    void Set(const void *bytes);
    void Clear() { block_ = nullptr; }

    bool operator==(const EnumBlock &other) const { return block_ == other.block_; }

private:
    // NULL or a block interned by Set; never a block of zeros.
    const char *block_;
};
