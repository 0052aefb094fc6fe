// Bounded text copies, the name comparisons every subsystem uses and the
// reading of numbers from text. Case folding is ASCII only and numbers are
// read in the C locale: neither depends on the process's locale.
#pragma once
#include <cstddef>
#include <cstdint>

// Copies src into dst of the given size, cut to size - 1 bytes and always
// terminated. Returns dst. A NULL src gives the empty text; size 0 does nothing.
char *CopyText(char *dst, size_t size, const char *src);

// Appends src to the text in dst without passing size - 1 bytes.
char *AppendText(char *dst, size_t size, const char *src);

// Table, field, file and keyword names: compared without regard to case.
int QRV_StrICmp(const char *a, const char *b);
// User names, passwords and lock owners: compared exactly.
int QRV_StrCmp(const char *a, const char *b);
// Case-insensitive compare of at most n characters (key prefix search).
int QRV_StrNICmp(const char *a, const char *b, size_t n);

int QRV_ToUpper(int c);
int QRV_ToLower(int c);

// The decimal integer at the start of a text as the C library's base-10
// conversion reads it: blanks (spaces, tabs), a sign, digits; anything else
// ends it. Held at the ends of the 64-bit range instead of overflowing; 0
// when there are no digits.
int64_t ReadDecimalInteger(const char *text);
// The decimal number at the start of a text: blanks, a sign, digits, a point,
// digits, an exponent. Hexadecimal, "inf" and "nan" are not numbers: they
// read as 0, as does a text without digits.
double ReadDecimalNumber(const char *text);
