// Trimming of blanks (the space character only; tabs and line ends are not
// blanks). AllTrim is the most called helper of the engine.
#pragma once
#include <cstddef>
#include <string>

// Cuts trailing spaces in place; returns text. NULL gives NULL.
char *RTrim(char *text);
// Pointer to the first non-space; the text is unchanged. NULL gives NULL.
char *LTrim(char *text);
// RTrim, then a pointer past the leading spaces (they stay in the buffer).
char *AllTrim(char *text);
// Trims both sides and moves the result to the start of the buffer.
char *TrimInPlace(char *text);

// Copies text without the blanks around it into out; false, with out left
// alone, when the text is NULL, holds only blanks or would be cut (a cut name
// would name another file).
bool CopyTrimmedName(const char *text, char *out, size_t size);

// Names compared without the blanks around them and without regard to ASCII
// case; neither text is changed. NULL counts as the empty text.
bool SameTrimmedName(const char *a, const char *b);

// The name as SameTrimmedName compares it: without the blanks around it, in
// ASCII lower case. NULL gives the empty text.
std::string FoldedName(const char *text);
