// What a node page brought in from an index file must look like before any
// search or key change trusts it. The checks are those that cost next to
// nothing beside the read itself: the page mark and kind, its own offset, an
// entry count the page can hold, keys in order, and child and sibling links
// that name pages inside the file. They run once per read from the file,
// never on a page already held.
//
// A page that fails them is not held; the failure is noted for the thread's
// statement (the reader only sees a page it could not have), and the
// statement, on seeing the note, fails with ReportIndexDamage's message
// before it changes anything, or takes back what it changed.
#pragma once
#include <cstdint>

struct INDEXOBJECT;
struct VELQUOR_OBJECT;

// True when the page read from offset may be used; otherwise notes the
// index as damaged and gives false.
bool NodePageSound(INDEXOBJECT *index, int64_t offset, const uint8_t *page);

// The index the thread's statement found damaged since the note was last
// forgotten: its name as REINDEX takes it, or NULL.
const char *DamagedIndexName();
// Forgets the note: as every statement of the thread starts and ends.
void ForgetIndexDamage();
// When a damaged index is noted: reports it to the statement object
// ("Index 'x' is damaged; REINDEX x repairs it.") and gives true.
bool ReportIndexDamage(VELQUOR_OBJECT *obj);
