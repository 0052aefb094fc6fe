// Positional access over an open index (key number to record number, `NDX`
// in index_object.h) and the comparison of two key entries
// field by field, with the paged in-memory sorts built on it.
//
// Key entries are laid out per key field as a slot of width + 1 bytes holding
// NUL-terminated text, in the order of a KEYINFO chain. Text fields compare
// without regard to case; numeric fields by value (numbers read in the C
// locale; hex, "inf" and "nan" are not numbers); other types take no part.
#pragma once
#include <cstdint>

struct INDEXOBJECT;
struct TABLEOBJECT;
struct KEYINFO;

// Positional access.
// key_layout of an index object: not judged yet, the bulk load's layout, or
// changed since (keys are then numbered along the leaf chain).
constexpr uint8_t kKeyLayoutUnknown = 0;
constexpr uint8_t kKeyLayoutBulk = 1;
constexpr uint8_t kKeyLayoutChanged = 2;
// Called before a key is added or removed: the index and every other object
// of the same table open on the same file stop trusting the leaf arithmetic
// and forget their remembered leaf.
void ForgetKeyLayout(INDEXOBJECT *index);
bool ReadNodePage(INDEXOBJECT *index);
int64_t GoToPreviousKey(INDEXOBJECT *index);
int64_t GoToNextKey(INDEXOBJECT *index);
int64_t GoToFromSlot(INDEXOBJECT *index, int64_t n);
int64_t SetKeyNumberFromSlot(INDEXOBJECT *index, int64_t slot);
// What a search calls instead: the key number of a slot of the current leaf
// is worked out only when positional access asks for it (CurrentKeyNumber),
// since once the bulk layout has changed it costs a walk along the leaves.
void NoteKeyFromSlot(INDEXOBJECT *index, int64_t slot);
// The current key number, worked out now when a search left it pending.
int64_t CurrentKeyNumber(INDEXOBJECT *index);
uint8_t LeafKind(INDEXOBJECT *index);
uint8_t DirectoryKind(INDEXOBJECT *index);
uint8_t RootKind(INDEXOBJECT *index);
bool EmptyIndex(TABLEOBJECT *table, INDEXOBJECT *index);
// The index's key count after the table header and the index header were
// re-read and found unchanged; 0 otherwise (reported) and for a NULL index.
int64_t GetIndexRecordCount(TABLEOBJECT *table, INDEXOBJECT *index);
// The index's current key number; 0 for a NULL index.
int64_t GetIndexKeyPosition(TABLEOBJECT *table, INDEXOBJECT *index);
// The record number at the index's current key number, read again through
// NDX::GoTo (which reports a number out of range); 0 for a NULL index.
int64_t RegotoIndexPosition(TABLEOBJECT *table, INDEXOBJECT *index);
bool EmptyIndexByName(TABLEOBJECT *table, const char *name);

// Comparison classes by type letter.
enum class KeyClass { Text, Numeric, None };
KeyClass KeyClassForType(char type);

// The number a key text stands for: leading blanks skipped, then the longest
// decimal number (sign, digits, point, exponent); 0 when the text does not
// start with one, and for NULL. Hex prefixes, "inf" and "nan" give 0.
double KeyTextToNumber(const char *text);

// Field-by-field comparison of two entries over a key list. The numeric
// comparison cuts the trailing blanks of the compared slots in place.
bool IsKeyEqual(char *a, char *b, KEYINFO *keys);
bool IsKeyLess(char *a, char *b, KEYINFO *keys);
bool IsKeyGreater(char *a, char *b, KEYINFO *keys);

