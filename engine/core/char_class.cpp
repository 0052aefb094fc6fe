/*
 * Supplies the byte-class table used for scanning names and numbers. The table is written out as
 * literals, while BuildClassTable derives the same 256 entries from the rules; ClassTableIsRight
 * compares the two during compilation, so a mismatch stops the build and nothing is computed at
 * run time.
 */
#include "core/char_class.h"

namespace {

struct ClassTable {
    uint8_t entry[256];
};

constexpr ClassTable BuildClassTable()
{
    // Starts with all entries zero, which is kClassOther, so only the exceptions are set. Bytes
    // from 128 up stay in that class.
    ClassTable t{};
    for (int c = 'a'; c <= 'z'; ++c)
        t.entry[c] = kClassLetter;
    for (int c = 'A'; c <= 'Z'; ++c)
        t.entry[c] = kClassLetter;
    for (int c = '0'; c <= '9'; ++c)
        t.entry[c] = kClassDigit;
    t.entry[127] = kClassDelete;
    t.entry[static_cast<unsigned char>('_')] = kClassUnderscore;
    t.entry[static_cast<unsigned char>('$')] = kClassDollar;
    return t;
}

}  // namespace

// Filled at compile time: a table written at run time by whichever thread
// comes first would be a data race between statement threads.
constexpr uint8_t CharClass[256] = {
    /*   0 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  16 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  32 */ 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  48 */ 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0,
    /*  64 */ 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /*  80 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 4,
    /*  96 */ 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* 112 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 3,
    /* 128 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 144 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 160 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 176 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 192 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 208 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 224 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 240 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

namespace {

// To change a class, change both the literal table and BuildClassTable. For example, '$' is byte
// 36, the fifth entry of the row marked 32, and must be 5 in both.
constexpr bool ClassTableIsRight()
{
    constexpr ClassTable expected = BuildClassTable();
    for (int i = 0; i < 256; ++i)
        if (CharClass[i] != expected.entry[i])
            return false;
    return true;
}
static_assert(ClassTableIsRight());

}  // namespace

// Has nothing to set up, so it may be called any number of times and from any thread.
int InitCharClass()
{
    return 1;
}
