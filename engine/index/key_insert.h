// B+tree surgery beneath the record writers' key maintenance: inserting an
// entry into its leaf, splitting a full node in half into a new right-hand
// node (keys beyond the last of a level fill their node first), carrying the
// split upwards (a new root when the old one splits), the free list of node
// pages, and removing an entry.
//
// Directory entries bound their child from above: every key below an entry's
// child is not above the entry's key, and not below the key of the entry
// before it. The bulk build writes the last key of each child; inserts keep
// the bounds (a separator is raised when a key beyond it is added, a split
// gives the left node its new last key), and deletes leave them valid.
#pragma once
#include <cstdint>

struct INDEXOBJECT;
struct TABLEOBJECT;
struct NODEPAGE;

// Every change below lands in the index's held pages (page_cache.h); the
// caller writes them with FlushIndexPages when its work is done (the key
// maintenance of key_upkeep.h does, under the file's lock).
//
// Entry: key length bytes of key text, the record number, 8 zero bytes.
bool InsertKey(INDEXOBJECT *index, const uint8_t *entry);
bool InsertFirstKey(INDEXOBJECT *index, const uint8_t *entry);
// Removes the entry of record n whose first key field equals value; true
// when it was removed (*found), or was not there. False on a write failure.
bool RemoveRecordKey(INDEXOBJECT *index, const char *value, int64_t n, bool *found);
// The same removal by the walk along the leaves from a descent that loads
// each leaf as the current node: the road RemoveRecordKey takes for what the
// leaf the key leads to cannot settle alone (the key's entries running on
// into the next leaf, a leaf that the removal empties). Same results.
bool RemoveRecordKeyByWalk(INDEXOBJECT *index, const char *value, int64_t n, bool *found);
// Removes the entry of record n whatever key it carries (a scan of every
// leaf): the road for a record whose key changed. True unless a write failed.
bool RemoveRecordAnywhere(INDEXOBJECT *index, int64_t n, bool *found);
// Removes the entry at the 1-based position in the current slot of the
// current node (a leaf), as SeekKeyEqual or NDX::GoTo left it; no tidying.
bool RemoveKeyEntry(INDEXOBJECT *index);
// The entry at the table's current key position of the index.
bool DeleteKeyAtPosition(TABLEOBJECT *table, INDEXOBJECT **index);

// Node headers in place, and the free list.
bool ReadNodeHeader(INDEXOBJECT *index, int64_t offset, uint8_t *header);
bool WriteNodeHeader(INDEXOBJECT *index, int64_t offset, const uint8_t *header);
// The header of the page taken from the free list (the most recently freed),
// or NULL when the list is empty.
uint8_t *PopFreePage(INDEXOBJECT *index);
bool FreeNodePage(INDEXOBJECT *index, uint8_t *node_header);
bool UnlinkNode(INDEXOBJECT *index, const uint8_t *node_header);
// A new node of the kind written at a free or appended page; the header page
// is rewritten. first_entry may be NULL (a root fills its own entries).
bool NewNode(INDEXOBJECT *index, uint8_t kind, const uint8_t *first_entry, NODEPAGE *out);
bool WriteIndexHeader(INDEXOBJECT *index);
bool WriteNodeAt(INDEXOBJECT *index, const NODEPAGE *node);
