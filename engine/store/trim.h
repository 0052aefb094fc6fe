// Trimming of blanks (the space character only; tabs and line ends are not
// blanks). AllTrim is the most called helper of the engine.
#pragma once

// Cuts trailing spaces in place; returns text. NULL gives NULL.
char *RTrim(char *text);
// Pointer to the first non-space; the text is unchanged. NULL gives NULL.
char *LTrim(char *text);
// RTrim, then a pointer past the leading spaces (they stay in the buffer).
char *AllTrim(char *text);
// Trims both sides and moves the result to the start of the buffer.
char *TrimInPlace(char *text);
