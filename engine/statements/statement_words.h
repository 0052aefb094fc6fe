// The words every statement handler reads the same way: a handler is handed
// the statement whole and reads it again from its first word, compares a
// word as text without regard to case, and ends on ';' or the end of the
// text.
#pragma once

#include "sql/tokens.h"

struct VELQUOR_OBJECT;

// Reads the statement again from its first word, which must be `first`;
// false after "Unexpected command: <word>".
bool StartStatement(VELQUOR_OBJECT *obj, TOKENCODE first);
// The current token's text is the word (ASCII case ignored).
bool TokenIs(VELQUOR_OBJECT *obj, const char *word);
// Reads the next token, which must end the statement; false after the
// lexer's report.
bool ExpectEnd(VELQUOR_OBJECT *obj);
