// A sign that a piece of work is under way in some process, which goes away
// with that process however it ends: an open-file-description lock on one
// byte of a file that is never replaced. Rows that announce work in a shared
// table outlive a process that dies in the middle of it; whoever finds such a
// row asks here whether its owner still lives.
//
// A slot is a byte far past any data and past the bytes the table and
// section locks use (file_lock.h); two kinds of work that hash to one slot
// only make a dead owner's row look alive, never the reverse.
#pragma once
#include <cstddef>
#include <cstdint>

struct QRV_LiveMarker;

// Holds the slot of the file (a path as given, relative to the current
// directory or absolute; made when missing) without waiting. NULL when the
// file cannot be opened or the slot is already held, by another process or by
// another holder in this one.
QRV_LiveMarker *QRV_HoldLiveMarker(const char *path, uint64_t slot);
void QRV_ReleaseLiveMarker(QRV_LiveMarker *marker);

// 1 when some holder has the slot, 0 when nobody has, -1 when it cannot be
// told (the file does not open, or the system refuses the question).
int QRV_IsLiveMarkerHeld(const char *path, uint64_t slot);
// The same for count slots at once, through one opening of the file: held[i]
// is 1 or 0 for slots[i]. 0, or -1 when it cannot be told (held[] is then
// left as it was).
int QRV_AreLiveMarkersHeld(const char *path, const uint64_t *slots, int *held, size_t count);

// The slot of a text key (case folded): a stable hash, the same in every
// process.
uint64_t QRV_LiveMarkerSlot(const char *key);
