#include "script/script_arena.h"

#include <cstring>

// End of the region (static storage or data stack) an address lies in; 0
// when it lies in neither.
static uint32_t RegionEnd(const ScriptMemory *memory, ScriptAddr address)
{
    if (memory->Base == nullptr || address < kScriptMemoryReserved) {
        return 0;
    }
    uint32_t stack = ScriptStackBase(memory);
    if (stack != 0 && address >= stack) {
        // The stack ends the block: an address past it lies in no region.
        return address < memory->Capacity ? memory->Capacity : 0;
    }
    uint32_t end = memory->Top <= memory->Capacity ? memory->Top : memory->Capacity;
    if (stack != 0 && end > stack) {
        end = stack;
    }
    return address < end ? end : 0;
}

bool ScriptStackOverlaps(const ScriptMemory *memory)
{
    return ScriptStackBase(memory) == 0 || memory->Top > ScriptStackBase(memory);
}

uint8_t *ScriptBytes(const ScriptMemory *memory, ScriptAddr address, uint32_t length)
{
    uint32_t end = RegionEnd(memory, address);
    if (end == 0 || length > end - address) {
        return nullptr;
    }
    return memory->Base + address;
}

ScriptAddr ScriptAddressOf(const ScriptMemory *memory, const void *host)
{
    if (memory->Base == nullptr || host == nullptr) {
        return 0;
    }
    uintptr_t p = reinterpret_cast<uintptr_t>(host);
    uintptr_t b = reinterpret_cast<uintptr_t>(memory->Base);
    if (p < b + kScriptMemoryReserved || p >= b + memory->Capacity) {
        return 0;
    }
    return static_cast<ScriptAddr>(p - b);
}

const char *ScriptText(const ScriptMemory *memory, ScriptAddr address)
{
    // The text must end inside the region the address lies in.
    uint32_t end = RegionEnd(memory, address);
    if (end == 0 || std::memchr(memory->Base + address, 0, end - address) == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<const char *>(memory->Base + address);
}

int32_t *ScriptStackSlot(const ScriptMemory *memory, int32_t slot)
{
    uint32_t stack = ScriptStackBase(memory);
    if (stack == 0 || slot < 0 || slot >= kDataStackSlots) {
        return nullptr;
    }
    return reinterpret_cast<int32_t *>(memory->Base + stack + static_cast<uint32_t>(slot) * 4u);
}
