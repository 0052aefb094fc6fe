// The SQL lexer: one token per call, read from the text SetTokenInput named
// into the statement object's `locals` (code, text, blanks skipped before it).
// Seven readers share one scanner and differ only in what a word becomes.
#pragma once
#include <cstdint>

#include "sql/tokens.h"

struct VELQUOR_OBJECT;

// Points the lexer at a text, which must stay in place while it is read. The
// partial-compare slots are left alone: they belong to the statement.
void SetTokenInput(VELQUOR_OBJECT *obj, const char *text);

// Bytes from the start of the input to just behind the current token (the
// terminator counts once ENDOFSTRING was read).
int32_t GetTokenColumn(VELQUOR_OBJECT *obj);

// The readers. Each returns the code it also leaves in locals.Token. Once the
// end of the text was read (ENDOFSTRING, or an unterminated quoted text) every
// further read gives ENDOFSTRING again without moving.
TOKENCODE GetStatementToken(VELQUOR_OBJECT *obj);  // words by StatementKeywords
TOKENCODE GetSqlToken(VELQUOR_OBJECT *obj);        // words by SqlKeywords
TOKENCODE GetListToken(VELQUOR_OBJECT *obj);       // words by ListKeywords
TOKENCODE GetPlainToken(VELQUOR_OBJECT *obj);      // every word IDENTIFIER
TOKENCODE GetValueToken(VELQUOR_OBJECT *obj);      // every word IDENTIFIER
TOKENCODE GetFunctionToken(VELQUOR_OBJECT *obj);   // a word before '(' is USERFUNC
TOKENCODE GetLoginToken(VELQUOR_OBJECT *obj);      // SqlKeywords; a digit may begin a word

// 1 when locals.Token is in one of the sets (each may be null); otherwise 0
// after reporting the end of the command or the unexpected symbol with its
// column. Reads no token.
int ExpectToken(VELQUOR_OBJECT *obj, const TOKENCODE *set1, const TOKENCODE *set2,
                const TOKENCODE *set3);

// Whether the token after the current one may be a DOT, or reading it with
// GetFunctionToken may leave more behind than a step back to the current one
// undoes (a report, a function name, a partial-compare slot). The readers of
// qualified names look one token ahead only then: after most names an
// operator or a blank and a word follows, and reading it twice would cost
// more than the name itself.
bool NextTokenNeedsLook(VELQUOR_OBJECT *obj);
// Makes NextTokenNeedsLook answer true always, so that tests can compare the
// readers with and without the shortcut.
void SetAlwaysLookAhead(bool on);

// True for the characters that end a raw word: NUL, LF, CR, blank, ',', ';'.
int IsRawWordEnd(char c);

// Skips blanks and tabs, then copies the text up to the next raw-word end into
// locals.TokenText and leaves the position on that character; locals.Token is
// not changed. Returns 1, or 0 with an empty text when the word does not fit
// the token buffer (it is passed over all the same).
int ReadRawWord(VELQUOR_OBJECT *obj);

// The n of the "=[n]" or "!=[n]" that gave the code (PARTIALEQUAL_k,
// NOT_PARTIALEQUAL_k); 0 for any other code. Lengths beyond the 32-bit range
// give the largest 32-bit value.
int32_t GetPartialEqualLength(VELQUOR_OBJECT *obj, int32_t code);

// Frees every partial-compare slot; the dispatcher calls it before each
// statement.
void ResetPartialEqualSlots(VELQUOR_OBJECT *obj);
