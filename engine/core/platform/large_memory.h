// Large working memory (the sorts of index builds): address space reserved
// at once and backed only where it is touched, in huge pages where the system
// offers them. On a virtual machine the first touch of each 4 KB page can
// cost tens of microseconds, more than the sort that fills it.
#pragma once
#include <cstddef>

struct LargeMemory {
    void *data = nullptr;   // aligned start of the usable bytes; zero-filled
    void *base = nullptr;   // the mapping, for its release
    size_t mapped = 0;
};

// Reserves bytes; false (nothing reserved) when the system refuses.
bool QRV_ReserveLarge(LargeMemory *memory, size_t bytes);
// Gives the memory back; an empty record is left alone.
void QRV_ReleaseLarge(LargeMemory *memory);

// Asks the system to back the whole pages inside [data, data + bytes) now, in
// one call, rather than one fault per page as they are first written. Advice
// only: where the system cannot (an older kernel) the pages fault as usual.
void QRV_PrefaultMemory(void *data, size_t bytes);

// Zero-filled memory of its own mapping, in small pages backed only where
// touched: for a large object made and dropped often, which from the general
// heap would be cleared whole at every making. A few mappings given back are
// kept and handed out again, cleared, with the pages already touched. NULL
// when the system refuses.
void *QRV_MapZeroed(size_t bytes);
// Gives back what QRV_MapZeroed gave for the same size; NULL is left alone.
void QRV_UnmapZeroed(void *data, size_t bytes);
