// Key search over one open index: each seek returns one record number per
// call, in key order, and 0 when nothing further matches. The position lives
// in the index object (current node and slot), so calling the same seek again
// with the same value yields the next match; RewindIndex starts a new search.
//
// Only the first key field takes part: a key text compares up to its first
// NUL, trimmed on both sides, text keys without regard to case and numeric
// keys by value. ResetAndSearchField is a plain scan of a table without index.
#pragma once
#include <cstdint>
#include <vector>

#include "index/index_file.h"

constexpr int32_t kKeyProbeTextSize = kMaxKeyLength + 1;

struct INDEXOBJECT;
struct TABLEOBJECT;
struct NODEPAGE;

int64_t SeekKeyEqual(INDEXOBJECT *index, const char *value);
// Every record SeekKeyEqual yields from where the index stands, in its order,
// as calling it until it gives 0 would; the value is trimmed and folded once.
void SeekEveryKeyEqual(INDEXOBJECT *index, const char *value, std::vector<int64_t> *records);
int64_t SeekKeyNotEqual(INDEXOBJECT *index, const char *value);
int64_t SeekKeyLess(INDEXOBJECT *index, const char *value);
int64_t SeekKeyLessEqual(INDEXOBJECT *index, const char *value);
int64_t SeekKeyGreater(INDEXOBJECT *index, const char *value);
int64_t SeekKeyGreaterEqual(INDEXOBJECT *index, const char *value);
int64_t SeekKeyBetween(INDEXOBJECT *index, const char *low, const char *high);
int64_t SeekKeyNotBetween(INDEXOBJECT *index, const char *low, const char *high);
int64_t SeekKeyPrefix(INDEXOBJECT *index, const char *value, int64_t n);
int64_t SeekKeyNotPrefix(INDEXOBJECT *index, const char *value, int64_t n);
int64_t SeekKeyLike(INDEXOBJECT *index, const char *pattern);
int64_t SeekKeyNotLike(INDEXOBJECT *index, const char *pattern);
// The equal keys of the leaf where a new entry of this value belongs; when it
// gives 0 the current node and slot are the insertion point: after every key
// equal to the value, before the first greater one.
int64_t SeekKeyEqualForInsert(INDEXOBJECT *index, const char *value);

// GoToIndexRoot in a search frame of its own (page_cache.h): the root of
// the tree as the file holds it, read under the index lock when not held.
bool GoToIndexRootInFrame(INDEXOBJECT *index);
// One record per distinct first-key value, in key order, from RewindIndex on.
int64_t FindUnique(INDEXOBJECT *index, const char *key_name);
// The number of keys equal to the value (from the root).
int64_t CountEqualKeys(INDEXOBJECT *index, const char *value);
// Where an entry of this value goes in the node: after the keys not above it.
// beyond := 1 when the node's last key is below the value. False for a
// numeric index and a value that is not a number text.
bool FindInsertSlot(INDEXOBJECT *index, NODEPAGE *node, const char *value, int32_t *beyond, int32_t *slot);
// Makes the first leaf in key order the current node (true at once when the
// current node is already a leaf).
bool GoToFirstLeaf(INDEXOBJECT *index);
// Blanks, '-', '.' and digits only (the empty text too); NULL is not.
bool IsNumberText(const char *text);
// The first active record from 1 whose field equals the value (numbers by
// value, texts without regard to case), or 0.
int64_t ResetAndSearchField(TABLEOBJECT *table, const char *field_name, const char *value);

// Shared with key maintenance: the order of a stored key text against a value
// (both trimmed; first key field only): negative, 0 or positive.
int CompareKeyToValue(INDEXOBJECT *index, const char *key_text, const char *value);
// The same order with the value folded once (trimmed and in lower case, or
// read as a number) and each entry compared where it lies, without a copy:
// what the node searches of seeks and key maintenance use.
struct KEYPROBE {
    int32_t compare_kind;
    int32_t length;  // folded bytes (for text, without the closing 0)
    uint8_t folded[kKeyProbeTextSize];  // FoldKeyValue's form (key_fold.h)
    double number;  // a numeric probe's fold unfolded (UnfoldNumber), read at every comparison
    int64_t key_length;  // the index's, when the probe was made
};
// False when the trimmed value does not fit the probe.
bool MakeKeyProbe(INDEXOBJECT *index, const char *value, KEYPROBE *probe);
// The current node and slot as a descent to the first key not below the
// probe has just left them (the descent's leaf and first slot), noted with
// the tree's stamp; and whether the note still stands for the tree and a
// probe: then *leaf and *slot are where the same descent would lead.
void NoteProbeDescent(INDEXOBJECT *index, const KEYPROBE *probe);
bool ProbeDescentHolds(const INDEXOBJECT *index, const KEYPROBE *probe, int64_t *leaf, int64_t *slot);
// The order of the first key field of an entry against the probe.
int CompareEntryToProbe(INDEXOBJECT *index, const uint8_t *entry, const KEYPROBE *probe);
// Whether the first count entries of a node page lie in the order the node
// searches take for granted (first key field, as CompareEntryToProbe orders
// it; equal keys side by side).
bool NodeKeysInOrder(const INDEXOBJECT *index, const uint8_t *page, int64_t count);
// Asks for the lines of a node page that a search of it reads first: the
// count, and the entries the first halvings of a full node compare. Nothing
// is read; a descent calls it as soon as it has the page.
void ReadAheadNode(const INDEXOBJECT *index, const uint8_t *page);
// Loads the node at offset into the current node; false on a short seek or read.
bool LoadNodeAt(INDEXOBJECT *index, int64_t offset);
// Moves to the leaf after the current one; false at the end of the chain.
bool GoToNextLeaf(INDEXOBJECT *index);
// The first of count node entries for which pick (monotone over entries in
// key order: false, then true) holds, found by halving; count when none does.
template <class Pick>
int64_t FirstPicked(int64_t count, Pick pick)
{
    int64_t low = 0;
    int64_t high = count;
    while (low < high) {
        int64_t middle = low + (high - low) / 2;
        if (pick(middle))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

// FirstPicked over the first count entries of a node page, pick taking an
// entry's index. While one entry is compared, the two that the next halving
// may look at are already asked for: a page the processor's cache does not
// hold (most leaves, under random keys) then waits for memory about once per
// page instead of once per step. The same entries are picked in the same
// order as FirstPicked picks them.
template <class Pick>
int64_t FirstPickedInPage(const uint8_t *page, int64_t entry_length, int64_t count, Pick pick)
{
    const uint8_t *entries = page + kNodeHeaderSize;
    const int64_t last_byte = entry_length > 0 ? entry_length - 1 : 0;
    int64_t low = 0;
    int64_t high = count;
    while (low < high) {
        int64_t middle = low + (high - low) / 2;
        const uint8_t *left = entries + (low + (middle - low) / 2) * entry_length;
        const uint8_t *right = entries + (middle + 1 + (high - middle - 1) / 2) * entry_length;
        __builtin_prefetch(left);
        __builtin_prefetch(left + last_byte);
        __builtin_prefetch(right);
        __builtin_prefetch(right + last_byte);
        if (pick(middle))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

// LIKE matching of a text against a pattern ('%' any run, '_' one character,
// letters without regard to case); a pattern without wildcards matches every
// text that begins with it.
bool LikeMatches(const char *text, const char *pattern);
