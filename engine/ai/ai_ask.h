// ASK AI: a question answered from the rows of an AI table's source table.
// The question is embedded with the AI table's own provider, the nearest
// vectors lead to the source rows the session may read, their text fields
// become a bounded, neutralised context, and a generator provider answers
// from it. The result holds the answer and the sources used.
#pragma once
#include <cstddef>
#include <cstdint>

struct VELQUOR_OBJECT;
struct recordinfo;

int ai_ask(VELQUOR_OBJECT *obj, const char *text);

// Appends text to the context (length bytes used of size): a carriage
// return is dropped, a line feed starts a new "DATA: " line, square brackets
// become parentheses, and control characters other than tab become blanks,
// so no source text can end or forge the context's markers. Stops, setting
// *truncated, at the first piece that would not fit with a terminator.
void ai_sanitize_source(char *context, size_t size, size_t *length, const char *text, bool *truncated);
