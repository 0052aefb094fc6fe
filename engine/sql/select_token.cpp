/*
 * Turns the lexer's single tokens into the larger tokens of a select item: dotted names, row ids,
 * NULL, operator words and built-in functions. GetSelectItemToken marks the position, reads one
 * token and hands words and strings to helpers that peek past them for a dot. Everything passes
 * through obj->locals, where each read replaces the current token, so a helper copies a name part
 * before reading on. When a peeked token does not belong to the name, the lexer goes back to a
 * mark and reads the word again.
 */
#include "sql/select_token.h"

#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "sql/lexer.h"

namespace {

bool IsWord(VELQUOR_OBJECT *obj, const char *word)
{
    return IsTokenWord(obj->locals.TokenText, word);
}

// Stores the code as well as returning it, so locals.Token agrees with the reader's result after
// several tokens were folded into one.
TOKENCODE SetToken(VELQUOR_OBJECT *obj, TOKENCODE code)
{
    obj->locals.Token = code;
    return code;
}

// The dot (the current token) and the token after it, both without blanks
// before them. False (after the report) when blanks stood there; the token
// after the dot is then the current one, and *afterDot where it began.
bool ReadPastDot(VELQUOR_OBJECT *obj, TokenMark *afterDot = nullptr)
{
    if (ReportBlankBeforeToken(obj))
        return false;
    // The mark is taken between the dot and the next token, so a later reread yields the field
    // word and not the dot.
    if (afterDot != nullptr)
        *afterDot = MarkToken(obj);
    GetFunctionToken(obj);
    return !ReportBlankBeforeToken(obj);
}

// After d.: the third part, when a second dot follows.
TOKENCODE ThirdPart(VELQUOR_OBJECT *obj, TOKENCODE wordCode, TOKENCODE rowidCode, TOKENCODE starCode)
{
    if (!ReadPastDot(obj))
        return SetToken(obj, NOTOKEN);
    LEXLOCALS &lx = obj->locals;
    if (lx.Token == IDENTIFIER) {
        // The word rowid is copied too: d.t.rowid leaves d, t and rowid in the three name parts,
        // and only the code tells it from a column.
        CopyText(lx.NamePart3, sizeof lx.NamePart3, lx.TokenText);
        return SetToken(obj, IsWord(obj, "rowid") ? rowidCode : wordCode);
    }
    if (lx.Token == STAR)
        return SetToken(obj, starCode);
    return lx.Token;
}

TOKENCODE AfterIdentifier(VELQUOR_OBJECT *obj, const TokenMark &wordMark)
{
    LEXLOCALS &lx = obj->locals;
    CopyText(lx.NamePart1, sizeof lx.NamePart1, lx.TokenText);
    // When no look is needed, the lexer still stands right after the word, so there is nothing to
    // step back over.
    if (!NextTokenNeedsLook(obj))
        return SetToken(obj, IDENTIFIER);
    // The range test comes before the blank test in ReadPastDot, so "low .. high" ends the name at
    // low instead of being reported as misplaced.
    if (GetFunctionToken(obj) != DOT || IsRangeDot(obj)) {
        RereadFromMark(obj, wordMark);
        return SetToken(obj, IDENTIFIER);
    }
    TokenMark fieldMark{};
    if (!ReadPastDot(obj, &fieldMark))
        return SetToken(obj, NOTOKEN);
    switch (lx.Token) {
    case IDENTIFIER:
        CopyText(lx.NamePart2, sizeof lx.NamePart2, lx.TokenText);
        // rowid ends the name here: no second dot is looked for after t.rowid.
        if (IsWord(obj, "rowid"))
            return SetToken(obj, IDENTIFIER_DOT_RECORDNUMBER);
        if (!NextTokenNeedsLook(obj))
            return SetToken(obj, IDENTIFIER_DOT_IDENTIFIER);
        if (GetFunctionToken(obj) != DOT) {
            // Step back before the peeked token: the field word is the
            // current token again.
            RereadFromMark(obj, fieldMark);
            return SetToken(obj, IDENTIFIER_DOT_IDENTIFIER);
        }
        return ThirdPart(obj, IDENTIFIER_DOT_IDENTIFIER_DOT_IDENTIFIER, IDENTIFIER_DOT_IDENTIFIER_DOT_RECORDNUMBER,
                         IDENTIFIER_DOT_IDENTIFIER_DOT_STAR);
    case STAR:
        return SetToken(obj, IDENTIFIER_DOT_STAR);
    case STRING:
        CopyText(lx.NamePart2, sizeof lx.NamePart2, lx.TokenText);
        // A quoted second part needs a third one: d.'t' without another dot gives NOTOKEN, with no
        // message from here.
        if (GetFunctionToken(obj) != DOT)
            return SetToken(obj, NOTOKEN);
        return ThirdPart(obj, IDENTIFIER_DOT_STRING_DOT_IDENTIFIER, IDENTIFIER_DOT_STRING_DOT_RECORDNUMBER,
                         IDENTIFIER_DOT_STRING_DOT_STAR);
    default:
        // After t. and some other token, such as '(', the word alone is returned and the dot is
        // left for the next read.
        RereadFromMark(obj, wordMark);
        return SetToken(obj, IDENTIFIER);
    }
}

TOKENCODE AfterString(VELQUOR_OBJECT *obj, const TokenMark &stringMark)
{
    LEXLOCALS &lx = obj->locals;
    CopyText(lx.NamePart1, sizeof lx.NamePart1, lx.TokenText);
    if (!NextTokenNeedsLook(obj))
        return lx.Token;
    if (GetFunctionToken(obj) == DOT && !IsRangeDot(obj)) {
        if (!ReadPastDot(obj))
            return SetToken(obj, NOTOKEN);
        if (lx.Token == IDENTIFIER) {
            CopyText(lx.NamePart2, sizeof lx.NamePart2, lx.TokenText);
            return SetToken(obj, IsWord(obj, "rowid") ? STRING_DOT_RECORDNUMBER : STRING_DOT_IDENTIFIER);
        }
        if (lx.Token == STAR)
            return SetToken(obj, STRING_DOT_STAR);
    }
    // Reached with no dot, with a range dot, or with a dot followed by neither a word nor a star;
    // the string becomes the current token again.
    RereadFromMark(obj, stringMark);
    return lx.Token;
}

constexpr struct {
    const char *word;
    TOKENCODE code;
} kOperatorWords[] = {{"DIV", DIV}, {"MOD", MOD}};

}  // namespace

bool FoldOperatorWord(VELQUOR_OBJECT *obj)
{
    if (obj->locals.Token != IDENTIFIER && obj->locals.Token != USERFUNC)
        return false;
    for (const auto &w : kOperatorWords) {
        if (IsWord(obj, w.word)) {
            SetToken(obj, w.code);
            return true;
        }
    }
    return false;
}

bool IsRangeDot(VELQUOR_OBJECT *obj)
{
    const LEXLOCALS &lx = obj->locals;
    // TokenPos already stands past the current dot, so this looks at the next unread character.
    return lx.Token == DOT && lx.TokenPos != nullptr && *lx.TokenPos == '.';
}

TokenMark MarkToken(VELQUOR_OBJECT *obj)
{
    const LEXLOCALS &lx = obj->locals;
    return {lx.TokenPos, lx.PartialEqualCount, lx.NotPartialEqualCount};
}

TOKENCODE RereadFromMark(VELQUOR_OBJECT *obj, const TokenMark &mark)
{
    LEXLOCALS &lx = obj->locals;
    lx.TokenPos = mark.pos;
    lx.PartialEqualCount = mark.partial;
    lx.NotPartialEqualCount = mark.notPartial;
    return GetFunctionToken(obj);
}

bool ReportBlankBeforeToken(VELQUOR_OBJECT *obj)
{
    if (obj->locals.LeadingBlanks[0] == '\0')
        return false;
    // The text shown is the token after the blanks: "t .f" names the dot, "t. f" names f.
    ReportFormatted(obj, kTitleSql, kMsgError, "Misplaced '%s'", obj->locals.TokenText);
    return true;
}

int MatchBuiltinFunction(VELQUOR_OBJECT *obj, const char *word)
{
    if (word == nullptr)
        return 0;
    // The table ends at an empty name. locals.Token changes only on a match that has a token code.
    for (const char *const *name = BuiltinFunctionNames; (*name)[0] != '\0'; ++name) {
        if (QRV_StrICmp(*name, word) != 0)
            continue;
        int32_t code = TokenCodeOfName(word);
        if (code < 0)
            return 0;
        obj->locals.Token = static_cast<TOKENCODE>(code);
        return 1;
    }
    return 0;
}

TOKENCODE GetSelectItemToken(VELQUOR_OBJECT *obj)
{
    LEXLOCALS &lx = obj->locals;
    TokenMark mark = MarkToken(obj);
    GetFunctionToken(obj);
    // Tested before the switch, so DIV or MOD is not taken for a table name or a function.
    if (FoldOperatorWord(obj))
        return lx.Token;
    switch (lx.Token) {
    case IDENTIFIER:
        if (IsWord(obj, "NULL"))
            return SetToken(obj, NULL_);
        if (IsWord(obj, "rowid"))
            return SetToken(obj, RECNO);
        return AfterIdentifier(obj, mark);
    case STRING:
        return AfterString(obj, mark);
    case USERFUNC:
        if (MatchBuiltinFunction(obj, lx.FuncName)) {
            // The '(' goes with the function word: the caller's next token is
            // the first one inside the parentheses.
            TOKENCODE code = lx.Token;
            GetFunctionToken(obj);
            // Reading the '(' replaced the current token, so the function's name and its saved
            // code are both put back.
            CopyText(lx.TokenText, sizeof lx.TokenText, lx.FuncName);
            return SetToken(obj, code);
        }
        return SetToken(obj, IDENTIFIER);
    default:
        return lx.Token;
    }
}
