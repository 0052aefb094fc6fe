// Checked access to script memory. Every byte a DROX script can name lives in
// the context's ScriptMemory block and a script address is a byte offset into
// it, so a value a script computes never becomes a host address: every read
// or write through a script address goes through ScriptBytes, which refuses a
// range that is not wholly inside storage handed out so far.
//
// Layout of the block: static storage (globals, initial values, string
// copies) grows from the bottom (SYM_AllocStorage, up to Top); the data stack
// of the interpreter takes the top kDataStackSlots 32-bit slots, so locals and
// parameters have script addresses too (`&local` works like `&global`).
#pragma once
#include <cstdint>

#include "script/script_records.h"

// Script address of data stack slot 0 (the stack's slots follow it upwards),
// or 0 when the block is too small to hold the stack.
inline ScriptAddr ScriptStackBase(const ScriptMemory *memory)
{
    constexpr uint32_t kStackBytes = static_cast<uint32_t>(kDataStackSlots) * 4u;
    if (memory->Base == nullptr || memory->Capacity < kStackBytes + kScriptMemoryReserved) {
        return 0;
    }
    return memory->Capacity - kStackBytes;
}

// Host bytes of [address, address + length), or null when any byte of the
// range lies outside the static storage handed out and outside the data stack.
uint8_t *ScriptBytes(const ScriptMemory *memory, ScriptAddr address, uint32_t length);

// Script address of a host pointer into the block, or 0 when it is not in it.
ScriptAddr ScriptAddressOf(const ScriptMemory *memory, const void *host);

// The zero-terminated text at a script address, or null when the address is
// outside the storage or no zero byte follows before the end of its region.
const char *ScriptText(const ScriptMemory *memory, ScriptAddr address);

// Host address of data stack slot i (0 .. kDataStackSlots - 1), or null.
int32_t *ScriptStackSlot(const ScriptMemory *memory, int32_t slot);

// Whether static storage has grown into the data stack's room.
bool ScriptStackOverlaps(const ScriptMemory *memory);
