// The token reader of select items, FROM lists and the argument parsers of
// the expression compilers: one token of the function-aware lexer, with
// dotted names, rowid, NULL and the built-in function names folded into
// single codes. Also the step-back that these readers (and the WHERE token
// reader) use to look one token ahead.
#pragma once
#include <cstdint>

#include "core/platform/text.h"
#include "sql/tokens.h"

struct VELQUOR_OBJECT;

// Reads the next token into locals (code, text) and fills the name parts of
// the compound forms: t.f gives IDENTIFIER_DOT_IDENTIFIER (t in NamePart1, f
// in NamePart2), 't'.f STRING_DOT_IDENTIFIER, t.* and 't'.* the STAR forms,
// t.rowid and 't'.rowid the RECORDNUMBER forms, d.t.f and d.'t'.f the
// three-part forms (the last part in NamePart3), rowid RECNO, NULL NULL_.
// AVG, SUM, MIN, MAX, COUNT, LEN, DATETOCHAR and CHARTODATE before '(' give
// their code with the '(' consumed; the operator words give their operator;
// another word before '(' is IDENTIFIER with the '(' unread. Blanks around a dot: "Misplaced '%s'" and NOTOKEN.
TOKENCODE GetSelectItemToken(VELQUOR_OBJECT *obj);

// Whether the current token's text is word, case ignored. The readers try a
// word against many folded words in turn: those whose first letter differs
// are passed over without the full comparison.
inline bool IsTokenWord(const char *text, const char *word)
{
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return fold(text[0]) == fold(word[0]) && QRV_StrICmp(text, word) == 0;
}

// The one table of the operators that are words (DIV, MOD), which every
// expression reader folds: when the current token is such a word (also
// before '('), locals.Token := its operator code and true; else false.
bool FoldOperatorWord(VELQUOR_OBJECT *obj);

// When blanks were skipped before the current token, reports "Misplaced '%s'"
// with its text and returns true.
bool ReportBlankBeforeToken(VELQUOR_OBJECT *obj);

// When word is a built-in function name (case ignored): locals.Token := its
// code, 1; else 0.
int MatchBuiltinFunction(VELQUOR_OBJECT *obj, const char *word);

// True when the current token, a DOT, is the first of the two dots of a range
// "low .. high": a word before it is a bound, not the qualifier of a name.
bool IsRangeDot(VELQUOR_OBJECT *obj);

// A place in the statement text to step back to: where the lexer stood and
// how many partial-compare slots ("=[n]") were taken, so a token read twice
// takes its slot once.
struct TokenMark {
    const char *pos;
    int32_t partial;
    int32_t notPartial;
};
TokenMark MarkToken(VELQUOR_OBJECT *obj);
// Puts the lexer back to the mark and reads the token there again with the
// function-aware reader, which restores its code, text and leading blanks.
TOKENCODE RereadFromMark(VELQUOR_OBJECT *obj, const TokenMark &mark);
