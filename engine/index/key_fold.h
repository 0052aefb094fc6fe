// Keys folded once into a byte form that memcmp orders exactly as the index
// compares them, so sorts and node searches compare with memcmp instead of
// trimming, case-folding and parsing numbers at every comparison.
//
// Two folds exist, one per comparison of the index:
// - FoldEntry folds the key slots of an entry over its key list and orders
//   as IsKeyLess / IsKeyEqual / IsKeyGreater do (the bulk build's order):
//   field by field, text without regard to case after the leading blanks,
//   numbers by value, fields of other types ignored. Entries as the build
//   and key upkeep lay them out carry no leading blanks, on which the three
//   comparisons agree.
// - FoldKeyValue folds one key text or probe value as CompareKeyToValue sees
//   it (seeks and key insertion): blanks cut on both sides, then text without
//   regard to case, or the number the text stands for.
#pragma once
#include <cstdint>

struct KEYINFO;

// A folded number: 8 bytes, most significant first.
constexpr int64_t kFoldedNumberSize = 8;

// Bytes FoldEntry writes for a key list: width + 1 for each text field,
// kFoldedNumberSize for each numeric field, nothing for other fields.
int64_t FoldedEntryLength(const KEYINFO *keys);

// Folds the key slots of entry into out (FoldedEntryLength bytes). Equal
// folds for equal keys; the memcmp order of two folds is the order of the
// entries. A slot is read no further than its width + 1 bytes.
void FoldEntry(const char *entry, const KEYINFO *keys, uint8_t *out);

// A double in 8 bytes that memcmp orders by value; -0 folds as 0.
void FoldNumber(double value, uint8_t *out);
// The number a FoldNumber fold stands for (0 for -0): comparing two numbers
// orders them as memcmp orders their folds.
double UnfoldNumber(const uint8_t *folded);

// Folds a key text (kCompareText) or the number it stands for
// (kCompareNumeric) as CompareKeyToValue compares it. Text folds to its
// trimmed bytes in lower case and a closing 0; numbers to
// kFoldedNumberSize bytes. The bytes written; -1 when out (size bytes) has
// no room, or for a NULL text.
int64_t FoldKeyValue(const char *text, int32_t compare_kind, uint8_t *out, int64_t size);

// Orders two folds of possibly different lengths: memcmp over the shorter,
// then the shorter first. -1, 0 or 1.
int CompareFolded(const uint8_t *a, int64_t a_length, const uint8_t *b, int64_t b_length);
