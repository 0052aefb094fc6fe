// Bounded text copies and the name comparisons every subsystem uses.
// Case folding is ASCII only: names never depend on the locale.
#pragma once
#include <cstddef>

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
