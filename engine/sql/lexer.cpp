/*
 * Cuts SQL text into tokens, one per call, and leaves code, text, skipped blanks and the new
 * position in the statement object's locals, the state every reader shares. A public reader calls
 * Scan with a word rule; Scan skips blanks and picks a scanner by the class of the next byte, and
 * the rule decides which keyword table a word is looked up in. The scanners end in Finish, which
 * moves the position, so SetTokenInput must come before the first read. A word or quoted text too
 * long for its buffer comes out as NOTOKEN instead of being cut silently. Slots taken by "=[n]"
 * and "!=[n]" last until ResetPartialEqualSlots.
 */
#include "sql/lexer.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"

namespace {

// How a reader turns a word into a code.
enum class WordRule { Statement, Sql, List, Plain, Function, Login };

// The longest n of "=[n]" and "!=[n]": its digits go through a 256-byte work
// area.
constexpr int kMaxPartialDigits = 255;

// Appends into a fixed buffer and remembers when something did not fit, so
// the caller can refuse the token instead of writing past the buffer.
struct TextSink {
    char *buf;
    // Counts the terminator too, so at most cap - 1 characters are stored; it must be at least 1.
    size_t cap;
    size_t len = 0;
    bool overflow = false;

    void Put(char c)
    {
        // Keeps one byte free for Finish: with cap 4, the character at len 2 still goes in (3 <
        // 4), the one at len 3 does not.
        if (len + 1 < cap)
            buf[len++] = c;
        else
            overflow = true;
    }
    // As Put for each character, in one copy: what does not fit is left out
    // and marks the overflow.
    void PutRange(const char *from, const char *to)
    {
        if (to <= from)
            return;
        size_t n = static_cast<size_t>(to - from);
        // Cannot wrap below zero, because neither Put nor PutRange lets len grow past cap - 1.
        const size_t room = cap - 1 - len;
        if (n > room) {
            n = room;
            overflow = true;
        }
        std::memcpy(buf + len, from, n);
        len += n;
    }
    void Finish() { buf[len] = '\0'; }
};

inline uint8_t ClassOf(char c)
{
    // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
    return CharClass[static_cast<unsigned char>(c)];
}

inline bool IsDigit(char c)
{
    return ClassOf(c) == kClassDigit;
}

inline bool IsWordChar(char c)
{
    uint8_t k = ClassOf(c);
    return k == kClassLetter || k == kClassDigit || k == kClassUnderscore;
}

// The terminator is consumed only by ENDOFSTRING and by an unterminated quoted
// text, so a position just behind a NUL means the text is used up and the
// next read must not look further.
bool InputUsedUp(const LEXLOCALS &lx)
{
    // Without an input the readers behave as at the end of the text.
    if (lx.TokenPos == nullptr || lx.TokenStart == nullptr)
        return true;
    // The first test keeps the look back from reading the byte in front of the text. An empty text
    // is therefore not used up yet: its first read goes to ScanOperator, which consumes the NUL
    // and gives ENDOFSTRING.
    return lx.TokenPos > lx.TokenStart && lx.TokenPos[-1] == '\0';
}

// The common end of a scan: pos is the first unread byte, and CurChar becomes the last byte
// consumed. After the '+' of "a+b", pos points at 'b' and CurChar is '+'.
TOKENCODE Finish(LEXLOCALS &lx, TOKENCODE code, const char *pos)
{
    lx.Token = code;
    lx.TokenPos = pos;
    lx.CurChar = pos > lx.TokenStart ? pos[-1] : '\0';
    return code;
}

// Copies the whole word into TokenText first, because the keyword lookups are handed only obj and
// must find the word there. A word that does not fit is passed over completely and never looked
// up.
TOKENCODE ScanWord(VELQUOR_OBJECT *obj, WordRule rule, const char *p)
{
    LEXLOCALS &lx = obj->locals;
    TextSink text{lx.TokenText, sizeof lx.TokenText};
    const char *start = p;
    while (IsWordChar(*p))
        ++p;
    text.PutRange(start, p);
    text.Finish();
    if (text.overflow)
        return Finish(lx, NOTOKEN, p);

    // Set before the lookup and read back after the switch, so a word that the lookup leaves alone
    // comes out as IDENTIFIER.
    lx.Token = IDENTIFIER;
    switch (rule) {
    case WordRule::Statement:
        LookupStatementKeyword(obj);
        break;
    case WordRule::Sql:
    case WordRule::Login:
        LookupSqlKeyword(obj);
        break;
    case WordRule::List:
        LookupListKeyword(obj);
        break;
    case WordRule::Plain:
        break;
    case WordRule::Function: {
        // Only blanks may stand between a function's name and its '('; the
        // '(' itself stays unread.
        const char *look = p;
        while (*look == ' ')
            ++look;
        // Without a '(' FuncName is not touched and still holds the name of an earlier function.
        if (*look == '(') {
            lx.Token = USERFUNC;
            CopyText(lx.FuncName, sizeof lx.FuncName, lx.TokenText);
        }
        break;
    }
    }
    // The position is the end of the word, not look: the blanks and the '(' belong to the next
    // read.
    return Finish(lx, lx.Token, p);
}

// No sign and no exponent: those are separate tokens to the parsers.
TOKENCODE ScanNumber(LEXLOCALS &lx, const char *p)
{
    TextSink text{lx.TokenText, sizeof lx.TokenText};
    const char *start = p;
    while (IsDigit(*p))
        ++p;
    // A point joins the number only when a digit follows: "12.5" is one NUMBER, while "12.a" gives
    // NUMBER 12, then a DOT, then the word. Testing p[1] stays inside the text since *p is not the
    // NUL here.
    if (*p == '.' && IsDigit(p[1])) {
        ++p;
        while (IsDigit(*p))
            ++p;
    }
    text.PutRange(start, p);
    text.Finish();
    return Finish(lx, text.overflow ? NOTOKEN : NUMBER, p);
}

// Reads a quoted text without its quotes. Between single quotes a doubled quote stands for one, so
// 'it''s' gives it's; between double quotes \" stands for a quote, and a doubled quote ends the
// text at the first one. The loop alternates between plain runs and the special character that
// ended a run.
TOKENCODE ScanQuoted(VELQUOR_OBJECT *obj, const char *p)
{
    LEXLOCALS &lx = obj->locals;
    TextSink text{lx.TokenText, sizeof lx.TokenText};
    const char quote = *p;
    const char *q = p + 1;
    for (;;) {
        // The run of characters that stand for themselves, copied at once.
        const char *run = q;
        // A backslash stops the run only between double quotes; in a single-quoted text it is an
        // ordinary character.
        while (*q != '\0' && *q != quote && (quote == '\'' || *q != '\\'))
            ++q;
        text.PutRange(run, q);
        char c = *q;
        if (c == '\0') {
            text.Finish();
            ReportMessage(obj, nullptr, "GetOthers: NULL character in string constant", kTitleStore,
                          kMsgInfo);
            // Steps behind the NUL, which InputUsedUp recognises, so the next read gives
            // ENDOFSTRING and does not run past the text.
            return Finish(lx, NOTOKEN, q + 1);
        }
        if (quote == '\'') {
            if (c == '\'') {
                if (q[1] == '\'') {
                    text.Put('\'');
                    q += 2;
                    continue;
                }
                ++q;
                break;
            }
        } else {
            if (c == '\\' && q[1] == '"') {
                text.Put('"');
                q += 2;
                continue;
            }
            if (c == '"') {
                ++q;
                break;
            }
        }
        // Reached only by a backslash in a double-quoted text that no quote follows; it stands for
        // itself.
        text.Put(c);
        ++q;
    }
    text.Finish();
    return Finish(lx, text.overflow ? NOTOKEN : STRING, q);
}

// "=[n]" or "!=[n]" from p (its first character) with the digits starting at
// digits. Each form takes the statement's next slot of its kind.
TOKENCODE ScanPartialCompare(LEXLOCALS &lx, const char *p, const char *digits, int ndigits,
                             bool negated)
{
    const char *end = digits + ndigits + 1;  // behind the ']'
    TextSink text{lx.TokenText, sizeof lx.TokenText};
    text.PutRange(p, end);
    text.Finish();
    if (ndigits > kMaxPartialDigits || text.overflow)
        return Finish(lx, NOTOKEN, end);

    // The counter is the index of the last slot taken, -1 when none is. The range test comes
    // before the increment, so a statement with too many compares gets NOTOKEN and no length is
    // written behind the array.
    int32_t &count = negated ? lx.NotPartialEqualCount : lx.PartialEqualCount;
    if (count < -1 || count >= kPartialEqualSlots - 1)
        return Finish(lx, NOTOKEN, end);

    char work[kMaxPartialDigits + 1];
    for (int i = 0; i < ndigits; ++i)
        work[i] = digits[i];
    work[ndigits] = '\0';
    int64_t n = std::strtoll(work, nullptr, 10);  // saturates on overflow

    // The slot number is added to the base code, which needs the codes of each kind to be
    // consecutive. After a reset, "=[3]" moves the count from -1 to 0, stores 3 in
    // PartialEqualLen[0] and returns PARTIALEQUAL_0; a following "=[5]" returns the next code.
    ++count;
    if (negated) {
        lx.NotPartialEqualLen[count] = n;
        return Finish(lx, static_cast<TOKENCODE>(NOT_PARTIALEQUAL_0 + count), end);
    }
    lx.PartialEqualLen[count] = n;
    return Finish(lx, static_cast<TOKENCODE>(PARTIALEQUAL_0 + count), end);
}

int CountDigits(const char *p)
{
    int n = 0;
    while (IsDigit(p[n]))
        ++n;
    return n;
}

// Tries the longer operators before their one-character beginnings. Looking at p[1] is allowed
// because the NUL has its own case first, and each further byte is read only after the one before
// it matched.
TOKENCODE ScanOperator(VELQUOR_OBJECT *obj, const char *p)
{
    LEXLOCALS &lx = obj->locals;
    // Copies the operator's own characters as the token text and moves behind them. With NOTOKEN
    // this still consumes a character, so a caller that reads on after an unknown one does not get
    // stuck on it.
    auto take = [&lx, p](int length, TOKENCODE code) {
        TextSink text{lx.TokenText, sizeof lx.TokenText};
        text.PutRange(p, p + length);
        text.Finish();
        return Finish(lx, code, p + length);
    };

    switch (*p) {
    case '\0':
        // Consumes the terminator; InputUsedUp depends on that to answer every later read.
        return Finish(lx, ENDOFSTRING, p + 1);
    case '(':
        return take(1, LPAREN);
    case ')':
        return take(1, RPAREN);
    case '*':
        return take(1, STAR);
    case '/':
        return take(1, SLASH);
    case '%':
        return take(1, MOD);
    case '+':
        return take(1, PLUS);
    case '-':
        return p[1] == '>' ? take(2, POINTER) : take(1, MINUS);
    case ',':
        return take(1, COMMA);
    case ';':
        return take(1, SEMICOLON);
    case ':':
        return take(1, COLON);
    case '@':
        return take(1, ATSIGN);
    case '[':
        return take(1, LBRACKET);
    case ']':
        return take(1, RBRACKET);
    case '\\':
        return take(1, BACKSLASH);
    case '&':
        return p[1] == '&' ? take(2, AND) : take(1, NOTOKEN);
    case '|':
        return p[1] == '|' ? take(2, OR) : take(1, NOTOKEN);
    case '<':
        if (p[1] == '=')
            return take(2, LESSTHANEQUAL);
        if (p[1] == '>')
            return take(2, NOTEQUAL);
        return take(1, LESSTHAN);
    case '>':
        return p[1] == '=' ? take(2, GREATERTHANEQUAL) : take(1, GREATERTHAN);
    case '=':
        if (p[1] == '=')
            return take(2, EQ);
        if (p[1] == '[') {
            int n = CountDigits(p + 2);
            // The index stays within the text, as CountDigits stops at the NUL at the latest.
            // "=[12]" is one token; "=[x]" gives EQ for the '=' alone, and the '[' is read next as
            // LBRACKET. A '=' with neither '=' nor '[' behind it is ASSIGN.
            if (n > 0 && p[2 + n] == ']')
                return ScanPartialCompare(lx, p, p + 2, n, false);
            return take(1, EQ);
        }
        return take(1, ASSIGN);
    case '!':
        if (p[1] != '=')
            return take(1, NOT);
        if (p[2] == '[') {
            int n = CountDigits(p + 3);
            if (n > 0 && p[3 + n] == ']')
                return ScanPartialCompare(lx, p, p + 3, n, true);
        }
        return take(2, NOTEQUAL);
    case '.': {
        if (!IsDigit(p[1]))
            return take(1, DOT);
        // ".5" becomes a NUMBER with the text ".5", its point included.
        const char *q = p + 1;
        while (IsDigit(*q))
            ++q;
        // ".5.3": the '.' is read back as a DOT on its own.
        if (*q == '.')
            return take(1, DOT);
        return take(static_cast<int>(q - p), NUMBER);
    }
    case '\'':
    case '"':
        return ScanQuoted(obj, p);
    default:
        return take(1, NOTOKEN);
    }
}

TOKENCODE Scan(VELQUOR_OBJECT *obj, WordRule rule)
{
    LEXLOCALS &lx = obj->locals;
    // Cleared before anything else, so that ENDOFSTRING and a blank run that is too long do not
    // show the previous token's text.
    lx.TokenText[0] = '\0';
    lx.LeadingBlanks[0] = '\0';
    if (InputUsedUp(lx)) {
        lx.Token = ENDOFSTRING;
        lx.CurChar = '\0';
        return ENDOFSTRING;
    }

    const char *p = lx.TokenPos;
    TextSink blanks{lx.LeadingBlanks, sizeof lx.LeadingBlanks};
    while (*p == ' ' || *p == '\t')
        blanks.Put(*p++);
    blanks.Finish();
    if (blanks.overflow)
        return Finish(lx, NOTOKEN, p);  // the token itself stays unread

    uint8_t k = ClassOf(*p);
    // Under the Login rule "7abc" is one word; under the others it is NUMBER 7 followed by the
    // word abc.
    if (k == kClassLetter || k == kClassUnderscore || (k == kClassDigit && rule == WordRule::Login))
        return ScanWord(obj, rule, p);
    if (k == kClassDigit)
        return ScanNumber(lx, p);
    return ScanOperator(obj, p);
}

// Relaxed order is enough: the flag stands alone and publishes no other data.
std::atomic<bool> g_always_look_ahead{false};

}  // namespace

// Peeks with a local pointer and changes nothing in locals. Its tests mirror Scan, ScanWord and
// ScanOperator, so a change to what those report or store has to be repeated here.
bool NextTokenNeedsLook(VELQUOR_OBJECT *obj)
{
    if (g_always_look_ahead.load(std::memory_order_relaxed))
        return true;
    const LEXLOCALS &lx = obj->locals;
    if (InputUsedUp(lx))
        return true;
    const char *p = lx.TokenPos;
    size_t blanks = 0;
    while (*p == ' ' || *p == '\t') {
        ++p;
        ++blanks;
    }
    // The same limit at which Scan gives NOTOKEN: a buffer of s bytes holds s - 1 blanks.
    if (blanks >= sizeof lx.LeadingBlanks)
        return true;
    switch (*p) {
    case '.':
    case '\'':
    case '"':
        return true;
    case '=':
        // May be a partial compare, which would take a slot that stepping back does not return.
        return p[1] == '[';
    case '!':
        return p[1] == '=' && p[2] == '[';
    default:
        break;
    }
    uint8_t k = ClassOf(*p);
    if (k != kClassLetter && k != kClassUnderscore)
        return false;
    // A word before '(' would leave its name in FuncName.
    while (IsWordChar(*p))
        ++p;
    // Skips blanks but no tabs, exactly as ScanWord does when it looks for the '('.
    while (*p == ' ')
        ++p;
    return *p == '(';
}

void SetAlwaysLookAhead(bool on)
{
    g_always_look_ahead.store(on, std::memory_order_relaxed);
}

void SetTokenInput(VELQUOR_OBJECT *obj, const char *text)
{
    // Start and position are set together; a new start with an old position would make InputUsedUp
    // and GetTokenColumn work across two texts.
    obj->locals.TokenStart = text;
    obj->locals.TokenPos = text;
}

int32_t GetTokenColumn(VELQUOR_OBJECT *obj)
{
    const LEXLOCALS &lx = obj->locals;
    if (lx.TokenStart == nullptr || lx.TokenPos == nullptr)
        return 0;
    // In "SELECT x" the column after the first word is 6, the offset behind the token and not its
    // start.
    return static_cast<int32_t>(lx.TokenPos - lx.TokenStart);
}

TOKENCODE GetStatementToken(VELQUOR_OBJECT *obj)
{
    return Scan(obj, WordRule::Statement);
}

TOKENCODE GetSqlToken(VELQUOR_OBJECT *obj)
{
    return Scan(obj, WordRule::Sql);
}

TOKENCODE GetListToken(VELQUOR_OBJECT *obj)
{
    return Scan(obj, WordRule::List);
}

TOKENCODE GetPlainToken(VELQUOR_OBJECT *obj)
{
    return Scan(obj, WordRule::Plain);
}

TOKENCODE GetValueToken(VELQUOR_OBJECT *obj)
{
    return Scan(obj, WordRule::Plain);
}

TOKENCODE GetFunctionToken(VELQUOR_OBJECT *obj)
{
    return Scan(obj, WordRule::Function);
}

TOKENCODE GetLoginToken(VELQUOR_OBJECT *obj)
{
    return Scan(obj, WordRule::Login);
}

int ExpectToken(VELQUOR_OBJECT *obj, const TOKENCODE *set1, const TOKENCODE *set2,
                const TOKENCODE *set3)
{
    if (IsTokenInSet(obj, set1) || IsTokenInSet(obj, set2) || IsTokenInSet(obj, set3))
        return 1;
    // At the end the token text is empty, so the message names the end of the command instead of
    // quoting a symbol.
    if (obj->locals.Token == ENDOFSTRING)
        ReportFormatted(obj, kTitleStore, kMsgError,
                        "Missing ';' or Unexpected end of command around column '%d'",
                        GetTokenColumn(obj));
    else
        ReportFormatted(obj, kTitleStore, kMsgError, "Unexpected symbol: '%s' around column '%d'",
                        obj->locals.TokenText, GetTokenColumn(obj));
    return 0;
}

int IsRawWordEnd(char c)
{
    // A tab is not among them: ReadRawWord skips tabs in front of a word but keeps one inside it.
    return c == '\0' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ';';
}

int ReadRawWord(VELQUOR_OBJECT *obj)
{
    LEXLOCALS &lx = obj->locals;
    lx.TokenText[0] = '\0';
    lx.LeadingBlanks[0] = '\0';
    // An empty text with 1 means nothing was left to read; 0 is kept for a word that is too long.
    if (InputUsedUp(lx))
        return 1;

    const char *p = lx.TokenPos;
    // Callers only ask whether blanks were skipped, so a run too long for the
    // buffer is kept cut.
    TextSink blanks{lx.LeadingBlanks, sizeof lx.LeadingBlanks};
    while (*p == ' ' || *p == '\t')
        blanks.Put(*p++);
    blanks.Finish();

    const char *start = p;
    while (!IsRawWordEnd(*p))
        ++p;
    TextSink text{lx.TokenText, sizeof lx.TokenText};
    text.PutRange(start, p);
    text.Finish();
    // The ending character stays unread, even the NUL, so a following reader still sees the ',' or
    // ';' or gives ENDOFSTRING itself.
    lx.TokenPos = p;
    lx.CurChar = p > lx.TokenStart ? p[-1] : '\0';
    if (text.overflow) {
        lx.TokenText[0] = '\0';
        return 0;
    }
    return 1;
}

int32_t GetPartialEqualLength(VELQUOR_OBJECT *obj, int32_t code)
{
    int64_t n;
    if (code >= PARTIALEQUAL_0 && code <= PARTIALEQUAL_15)
        n = obj->locals.PartialEqualLen[code - PARTIALEQUAL_0];
    else if (code >= NOT_PARTIALEQUAL_0 && code <= NOT_PARTIALEQUAL_15)
        n = obj->locals.NotPartialEqualLen[code - NOT_PARTIALEQUAL_0];
    else
        return 0;
    // The stored length is 64 bits wide: "=[9999999999]" gives 2147483647 here instead of a
    // wrapped number.
    if (n > INT32_MAX)
        return INT32_MAX;
    if (n < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(n);
}

void ResetPartialEqualSlots(VELQUOR_OBJECT *obj)
{
    // -1 makes the next increment land on slot 0. The stored lengths stay, but each is overwritten
    // before its code is given out again.
    obj->locals.PartialEqualCount = -1;
    obj->locals.NotPartialEqualCount = -1;
}
