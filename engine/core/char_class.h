// The byte classes the lexer scans by, shared with the other readers of
// names and numbers (definition files of the text import).
#pragma once
#include <cstdint>

// Byte classes, indexed by the unsigned byte value.
constexpr uint8_t kClassOther = 0;
constexpr uint8_t kClassLetter = 1;
constexpr uint8_t kClassDigit = 2;
constexpr uint8_t kClassDelete = 3;
constexpr uint8_t kClassUnderscore = 4;
constexpr uint8_t kClassDollar = 5;
extern const uint8_t CharClass[256];
// The table is built when the program loads, so it is the same for every
// thread; callers still call this before they scan. Returns 1.
int InitCharClass();
