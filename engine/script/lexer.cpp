// The DROX lexer: one source line at a time from the context's line buffer,
// tokens numbered by the token-name table, comments skipped, look-ahead by
// saved positions.
#include <cstring>

#include "core/platform/text.h"
#include "script/preprocessor.h"
#include "script/script_compiler.h"
#include "script/source_store.h"

namespace {

// Marks the end of a source inside the line buffer. LEX_InitCharClasses gives it a class of its
// own, so it can never become part of a name or number, and both LEX_ScanToken and
// LEX_SkipBlockComment test for it directly.
constexpr unsigned char kEndMark = 127;

enum CharClass : uint8_t { kOther = 0, kLetter = 1, kDigit = 2, kEnd = 3, kUnderscore = 4 };

// The cast matters where plain char is signed: byte 0xE9 would otherwise index the table at -23
// instead of 233.
uint8_t ClassOf(const ScriptContext *ctx, char c)
{
    return ctx->CharClass[static_cast<unsigned char>(c)];
}

// Appends one character to the token text; characters past the text's room
// are dropped (the token still ends where the source says).
void AppendChar(ScriptContext *ctx, size_t *len, char c)
{
    // One byte is kept back for the terminator, which is rewritten after each character, so
    // TokenText is a valid string at every step of a scan.
    if (*len < static_cast<size_t>(kScriptTokenTextSize - 1)) {
        ctx->TokenText[*len] = c;
        ++*len;
        ctx->TokenText[*len] = '\0';
    }
}

void SetToken(ScriptContext *ctx, int32_t token)
{
    ctx->Token = token;
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Puts the end mark into the line buffer: the lexer turns it into END_OF_FILE.
void PutEndMark(ScriptContext *ctx)
{
    // The mark replaces the whole line, and Scan has to move to it, or the scanner would go on
    // from a pointer into the overwritten text. LEX_RestorePosition clears EndOfSource again when
    // it steps back to a stored line.
    ctx->LineBuffer[0] = static_cast<char>(kEndMark);
    ctx->LineBuffer[1] = '\0';
    ctx->EndOfSource = 1;
    ctx->Scan = ctx->LineBuffer;
}

} // namespace

// Has to run before the first scan, since ClassOf only reads the table filled here. Letters are
// the ASCII ones; bytes from 128 up stay kOther and come out of LEX_ScanToken as TK_NOTOKEN, one
// byte at a time.
void LEX_InitCharClasses(ScriptContext *ctx)
{
    for (int c = 0; c < 256; ++c) {
        uint8_t k = kOther;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            k = kLetter;
        else if (c >= '0' && c <= '9')
            k = kDigit;
        else if (c == kEndMark)
            k = kEnd;
        else if (c == '_')
            k = kUnderscore;
        ctx->CharClass[c] = k;
    }
}

// Token is written only when the text is a reserved word. On 0 it keeps what the caller put there,
// which is why LEX_ScanToken sets TK_IDENTIFIER before calling.
int LEX_LookupKeyword(ScriptContext *ctx)
{
    ScriptToken code = ReservedWordCode(ctx->TokenText);
    if (code == TK_NOTOKEN)
        return 0;
    ctx->Token = code;
    return 1;
}

namespace {

// After a stopped compile every read is the end of the source.
bool CompileStopped(ScriptContext *ctx)
{
    if (!ctx->CompileStopped)
        return false;
    ctx->Token = TK_END_OF_FILE;
    ctx->TokenText[0] = '\0';
    return true;
}

} // namespace

// Reads one raw token and leaves Scan on the first character after it. Comments are not skipped
// here: their openers come back as tokens for LEX_GetToken to act on, and macros are left to the
// next-token entries.
void LEX_ScanToken(ScriptContext *ctx)
{
    if (CompileStopped(ctx))
        return;
    size_t len = 0;
    ctx->TokenText[0] = '\0';
    size_t blanks = 0;
    ctx->Blanks[0] = '\0';
    if (ctx->Scan == nullptr)
        ctx->Scan = ctx->LineBuffer;
    // Leading blanks are kept in Blanks apart from the token text. Those beyond the buffer's room
    // are still stepped over, only not recorded.
    while (*ctx->Scan == ' ' || *ctx->Scan == '\t') {
        if (blanks < static_cast<size_t>(kBlankBufferSize - 1)) {
            ctx->Blanks[blanks++] = *ctx->Scan;
            ctx->Blanks[blanks] = '\0';
        }
        ++ctx->Scan;
    }
    char c = *ctx->Scan;
    ctx->CurChar = c;
    uint8_t cls = ClassOf(ctx, c);

    if (cls == kLetter || cls == kUnderscore) {
        while (true) {
            uint8_t k = ClassOf(ctx, *ctx->Scan);
            if (k != kLetter && k != kDigit && k != kUnderscore)
                break;
            AppendChar(ctx, &len, *ctx->Scan);
            ++ctx->Scan;
        }
        SetToken(ctx, TK_IDENTIFIER);
        LEX_LookupKeyword(ctx);
        return;
    }

    if (cls == kDigit) {
        AppendChar(ctx, &len, *ctx->Scan);
        ++ctx->Scan;
        if (*ctx->Scan == 'x') {
            AppendChar(ctx, &len, *ctx->Scan);
            ++ctx->Scan;
            while (IsHexDigit(*ctx->Scan)) {
                AppendChar(ctx, &len, *ctx->Scan);
                ++ctx->Scan;
            }
            // The prefix alone is no number: "0x" has length 2 and gives TK_NOTOKEN, while "0x1F"
            // has length 4 and gives TK_HEXNUMBER.
            SetToken(ctx, std::strlen(ctx->TokenText) > 2 ? TK_HEXNUMBER : TK_NOTOKEN);
            return;
        }
        while (ClassOf(ctx, *ctx->Scan) == kDigit) {
            AppendChar(ctx, &len, *ctx->Scan);
            ++ctx->Scan;
        }
        // The dot belongs to the number only when a digit follows: "3.14" is one TK_REAL_NUMBER,
        // but "3.x" gives TK_NUMBER "3" and leaves ".x" for the next scans. Exponents are not
        // read, so "1e5" splits into "1" and the identifier "e5".
        if (*ctx->Scan == '.' && ClassOf(ctx, ctx->Scan[1]) == kDigit) {
            AppendChar(ctx, &len, '.');
            ++ctx->Scan;
            while (ClassOf(ctx, *ctx->Scan) == kDigit) {
                AppendChar(ctx, &len, *ctx->Scan);
                ++ctx->Scan;
            }
            SetToken(ctx, TK_REAL_NUMBER);
            return;
        }
        SetToken(ctx, TK_NUMBER);
        return;
    }

    // Operators and the rest. The zero byte stays current, so scanning
    // again at the end of a line answers ENDOFSTRING again.
    if (c == '\0') {
        SetToken(ctx, TK_ENDOFSTRING);
        return;
    }
    if (static_cast<unsigned char>(c) == kEndMark) {
        if (ctx->IncludeDepth >= 0) {
            // The end of an included source: the including one comes back
            // and the scan goes on with the line after its #include (inside
            // the comment that line left open, if it did).
            if (PRE_EndOfInclude(ctx)) {
                ctx->InComment = 0;
                LEX_ReadLine(ctx);
                ctx->Scan = ctx->LineBuffer;
                // Handing back a comment opener makes the loop in LEX_GetToken call
                // LEX_SkipBlockComment, which continues from the start of the line just read until
                // it meets the closing mark.
                CopyText(ctx->TokenText, sizeof ctx->TokenText, "/*");
                return SetToken(ctx, TK_BLOCKCOMMENTBEGIN);
            }
            // An end of line, not an end of file: LEX_NextTokenNoDirective answers it by reading
            // the next line, which now comes from the including source.
            return SetToken(ctx, TK_ENDOFSTRING);
        }
        // The main file's open conditionals are the file-scope loop's check.
        SetToken(ctx, TK_END_OF_FILE);
        return;
    }
    // From here one character is always consumed, so even an unknown one moves the scan forward.
    // The character in next is only looked at; it stays unread unless a case takes it.
    ++ctx->Scan;
    char next = *ctx->Scan;
    AppendChar(ctx, &len, c);
    // Takes the last character of a longer operator and sets its token. The first character is
    // already in the text.
    auto two = [&](char second, int32_t token) {
        AppendChar(ctx, &len, second);
        ++ctx->Scan;
        SetToken(ctx, token);
    };
    switch (c) {
    case '\n':
    case '\r':
        // The text is cleared because the line break was appended above. Unlike the zero byte, the
        // break is stepped over, so the following scan sees what comes after it.
        ctx->TokenText[0] = '\0';
        SetToken(ctx, TK_ENDOFSTRING);
        return;
    case '!':
        if (next == '=')
            return two('=', TK_NE);
        return SetToken(ctx, TK_NOT);
    case '"': {
        // Drops the opening quote already appended, so the token text is the bare content. An
        // empty pair of quotes still gives TK_STRING, with empty text. Backslashes are copied as
        // they stand.
        len = 0;
        ctx->TokenText[0] = '\0';
        while (*ctx->Scan != '"' && *ctx->Scan != '\0' && *ctx->Scan != '\n' && *ctx->Scan != '\r') {
            AppendChar(ctx, &len, *ctx->Scan);
            ++ctx->Scan;
        }
        if (*ctx->Scan == '"') {
            ++ctx->Scan;
            return SetToken(ctx, TK_STRING);
        }
        // No closing quote on this line: Scan stays at the line's end, so the next scan reports
        // the end of the line.
        return SetToken(ctx, TK_NOTOKEN);
    }
    case '#':
        return SetToken(ctx, TK_POUND);
    case '$':
        return SetToken(ctx, TK_dollar);
    // TK_DIV and TK_DIV_EQ are the '%' operators here; division is TK_SLASH and TK_SLASH_EQ.
    case '%':
        if (next == '=')
            return two('=', TK_DIV_EQ);
        return SetToken(ctx, TK_DIV);
    case '&':
        if (next == '&')
            return two('&', TK_AND);
        if (next == '=')
            return two('=', TK_BITAND_EQ);
        return SetToken(ctx, TK_BITAND);
    // Only the quote itself is a token. A character literal is put together by the parser from the
    // tokens that follow, as ReadDeclaratorLiteral does in the local declarations.
    case '\'':
        return SetToken(ctx, TK_SINGLEQUOTE);
    case '(':
        return SetToken(ctx, TK_LPAREN);
    case ')':
        return SetToken(ctx, TK_RPAREN);
    case '*':
        if (next == '/')
            return two('/', TK_BLOCKCOMMENTEND);
        if (next == '=')
            return two('=', TK_STAR_EQ);
        return SetToken(ctx, TK_STAR);
    case '+':
        if (next == '+')
            return two('+', TK_PLUS_PLUS);
        if (next == '=')
            return two('=', TK_PLUS_EQ);
        return SetToken(ctx, TK_PLUS);
    case ',':
        return SetToken(ctx, TK_COMMA);
    case '-':
        if (next == '>')
            return two('>', TK_POINTER);
        if (next == '-')
            return two('-', TK_MINUS_MINUS);
        if (next == '=')
            return two('=', TK_MINUS_EQ);
        return SetToken(ctx, TK_MINUS);
    case '.':
        if (ClassOf(ctx, next) == kDigit) {
            // The dot is already in the text and Scan is on the first digit, so ".5" gives
            // TK_REAL_NUMBER with the text ".5".
            while (ClassOf(ctx, *ctx->Scan) == kDigit) {
                AppendChar(ctx, &len, *ctx->Scan);
                ++ctx->Scan;
            }
            return SetToken(ctx, TK_REAL_NUMBER);
        }
        return SetToken(ctx, TK_DOT);
    case '/':
        if (next == '/')
            return two('/', TK_SINGLELINECOMMENT);
        if (next == '*')
            return two('*', TK_BLOCKCOMMENTBEGIN);
        if (next == '=')
            return two('=', TK_SLASH_EQ);
        return SetToken(ctx, TK_SLASH);
    case ':':
        return SetToken(ctx, TK_COLON);
    case ';':
        return SetToken(ctx, TK_SEMICOLON);
    case '<':
        if (next == '=')
            return two('=', TK_LE);
        if (next == '<') {
            // Scan is on the second '<', so Scan[1] is the third character. For "<<=" the middle
            // '<' is appended here and two() adds the '=', which makes the text grow from "<" to
            // "<<" to "<<=".
            if (ctx->Scan[1] == '=') {
                AppendChar(ctx, &len, '<');
                ++ctx->Scan;
                return two('=', TK_LEFTSHIFT_EQ);
            }
            return two('<', TK_LEFTSHIFT);
        }
        return SetToken(ctx, TK_LT);
    case '=':
        if (next == '=')
            return two('=', TK_EQ);
        return SetToken(ctx, TK_ASSIGN);
    case '>':
        if (next == '=')
            return two('=', TK_GE);
        if (next == '>') {
            if (ctx->Scan[1] == '=') {
                AppendChar(ctx, &len, '>');
                ++ctx->Scan;
                return two('=', TK_RIGHTSHIFT_EQ);
            }
            return two('>', TK_RIGHTSHIFT);
        }
        return SetToken(ctx, TK_GT);
    case '?':
        return SetToken(ctx, TK_QUESTION_MARK);
    case '[':
        return SetToken(ctx, TK_LBRACKET);
    case ']':
        return SetToken(ctx, TK_RBRACKET);
    case '\\':
        return SetToken(ctx, TK_BACKSLASH);
    case '^':
        if (next == '=')
            return two('=', TK_HAT_EQ);
        return SetToken(ctx, TK_HAT);
    case '{':
        return SetToken(ctx, TK_LSECONDBRACKET);
    case '}':
        return SetToken(ctx, TK_RSECONDBRACKET);
    case '|':
        if (next == '|')
            return two('|', TK_OR);
        if (next == '=')
            return two('=', TK_BITOR_EQ);
        return SetToken(ctx, TK_BITOR);
    case '~':
        return SetToken(ctx, TK_TILDA);
    default:
        return SetToken(ctx, TK_NOTOKEN);
    }
}

// Both skippers finish by delivering the token after the comment. That token may open another
// comment, hence the loop.
void LEX_GetToken(ScriptContext *ctx)
{
    LEX_ScanToken(ctx);
    while (ctx->Token == TK_BLOCKCOMMENTBEGIN || ctx->Token == TK_SINGLELINECOMMENT) {
        if (ctx->Token == TK_BLOCKCOMMENTBEGIN) {
            if (!LEX_SkipBlockComment(ctx))
                return;
        } else {
            LEX_SkipLineComment(ctx);
        }
    }
}

// The rest of the line is dropped by reading the next one, so no TK_ENDOFSTRING is delivered for
// the line that held the comment.
void LEX_SkipLineComment(ScriptContext *ctx)
{
    LEX_ReadLine(ctx);
    LEX_ScanToken(ctx);
}

int LEX_SkipBlockComment(ScriptContext *ctx)
{
    while (true) {
        unsigned char c = static_cast<unsigned char>(*ctx->Scan);
        if (c == '*' && ctx->Scan[1] == '/') {
            ctx->Scan += 2;
            LEX_ScanToken(ctx);
            return 1;
        }
        if (c == kEndMark) {
            ERR_Report(ctx, ctx->FileName, ctx->DefaultError, ctx->LineNumber, "Unexpected end of file.");
            if (ctx->IncludeDepth >= 0) {
                // The comment ends with its include file; the including
                // file goes on after its #include line.
                PRE_EndOfInclude(ctx);
                ctx->InComment = 0;
                ctx->TokenText[0] = '\0';
                ctx->Token = TK_ENDOFSTRING;
                return 1;
            }
            ctx->Token = TK_END_OF_FILE;
            return 0;
        }
        if (c == '\0' || c == '\n') {
            // A failed read does not leave the loop: it has put the end mark into the buffer, and
            // the next turn finds it, reports the open comment and returns.
            if (LEX_ReadLine(ctx) == 0) {
                ctx->Token = TK_END_OF_FILE;
                if (ctx->IncludeDepth < 0)
                    LEX_CheckEndOfFile(ctx);
            }
            continue;
        }
        ++ctx->Scan;
    }
}

int LEX_CheckEndOfFile(ScriptContext *ctx)
{
    // A negative depth means no conditional is open; 0 already counts as one.
    if (ctx->ConditionDepth < 0)
        return 1;
    ERR_Report(ctx, ctx->FileName, 0, ctx->LineNumber, "Missing '#endif' or preprocessor statement mismatch.");
    ERR_Report(ctx, ctx->FileName, 0, ctx->LineNumber, "Unexpected End-of-File...");
    return 0;
}

// Every next-token entry takes a pending token of a macro expansion first
// and scans the line only when there is none; tokens an expansion delivers
// are not themselves expanded again.
void LEX_NextTokenNoDirective(ScriptContext *ctx)
{
    if (CompileStopped(ctx))
        return;
    while (true) {
        if (PRE_NextMacroToken(ctx))
            return;
        LEX_GetToken(ctx);
        // Callers never see line ends from this entry. The loop stops at the end of the main
        // source because a failed read leaves the end mark, which scans as TK_END_OF_FILE.
        while (ctx->Token == TK_ENDOFSTRING) {
            LEX_ReadLine(ctx);
            LEX_GetToken(ctx);
        }
        // An expansion that delivers nothing (an empty body) reads on.
        if (ctx->Token != TK_IDENTIFIER || PRE_ExpandMacro(ctx))
            return;
    }
}

void LEX_NextToken(ScriptContext *ctx)
{
    LEX_NextTokenNoDirective(ctx);
    // Each directive leaves the token after it; directive lines that follow
    // are run here one after the other.
    while (ctx->Token == TK_POUND)
        PRE_ParseDirective(ctx);
}

// Like LEX_NextTokenNoDirective, but TK_ENDOFSTRING goes to the caller, who can tell where the
// line ends. A comment reaching over several lines still carries the scan to a later line.
void LEX_NextTokenInLine(ScriptContext *ctx)
{
    if (CompileStopped(ctx))
        return;
    while (true) {
        if (PRE_NextMacroToken(ctx))
            return;
        LEX_GetToken(ctx);
        if (ctx->Token != TK_IDENTIFIER || PRE_ExpandMacro(ctx))
            return;
    }
}

// Makes a single attempt, without a loop. An identifier that names no macro, or whose macro cannot
// be pushed, stays the current token.
void LEX_NextTokenSimpleExpand(ScriptContext *ctx)
{
    if (CompileStopped(ctx))
        return;
    if (PRE_NextMacroToken(ctx))
        return;
    LEX_GetToken(ctx);
    if (ctx->Token != TK_IDENTIFIER)
        return;
    // The macro goes on the stack as it stands: no arguments, no copy.
    MacroRecord *macro = SYM_FindMacro(ctx, ctx->TokenText);
    if (macro != nullptr && PRE_PushMacro(ctx, macro))
        PRE_NextMacroToken(ctx);
}

// Scan is saved as a pointer into LineBuffer, not as text. TokenText is not saved, so a caller
// that needs it after going back must set it again, as the initialiser of a procedure-body local
// does with the declared name.
void LEX_SavePosition(ScriptContext *ctx, LexPosition *pos)
{
    pos->Scan = ctx->Scan;
    pos->Token = ctx->Token;
    pos->Line = ctx->LineNumber;
    pos->StoreLine = ctx->StoreLineCounter;
}

int32_t LEX_RestorePosition(ScriptContext *ctx, const LexPosition *pos)
{
    ctx->Scan = pos->Scan;
    ctx->Token = pos->Token;
    // For other source kinds only the pointer and token go back, so the saved position must lie in
    // the line still held in the buffer.
    if (ctx->SourceKind != 1)
        return 0;
    SourceLine *line = SourceLineAt(ctx->CurrentModule, pos->Line - 1);
    ctx->LineNumber = pos->Line;
    ctx->StoreLineCounter = pos->StoreLine;
    if (line == nullptr) {
        PutEndMark(ctx);
        ctx->Scan = ctx->LineBuffer;
        return 0;
    }
    // The saved Scan points into this same buffer, so it becomes valid again once the old line's
    // text is back in place.
    CopyText(ctx->LineBuffer, sizeof ctx->LineBuffer, line->Text);
    // Without this the next LEX_ReadLine would continue after the line reached by the look-ahead
    // and skip those between.
    ctx->CurrentLine = line;
    ctx->EndOfSource = 0;
    return ctx->LineNumber;
}

// Returns the new line number, or 0 at the end of the source with the end mark in the buffer.
int32_t LEX_ReadLine(ScriptContext *ctx)
{
    if (ctx->SourceKind == 1) {
        SourceLine *next = NextSourceLine(ctx->CurrentModule, ctx->CurrentLine);
        // Counted before the end is known, so the number also moves on when no line is left.
        // CurrentLine then stays on the last line.
        ctx->LineNumber++;
        ctx->StoreLineCounter++;
        if (next == nullptr) {
            PutEndMark(ctx);
            return 0;
        }
        CopyText(ctx->LineBuffer, sizeof ctx->LineBuffer, next->Text);
        ctx->CurrentLine = next;
        ctx->Scan = ctx->LineBuffer;
        return ctx->LineNumber;
    }
    ctx->LineNumber++;
    // A missing file counts as an ended one. fgets keeps the line break in the buffer, and
    // LEX_ScanToken turns it into TK_ENDOFSTRING.
    if (ctx->IncludeFile == nullptr || std::fgets(ctx->LineBuffer, kLineBufferSize, ctx->IncludeFile) == nullptr) {
        PutEndMark(ctx);
        return 0;
    }
    ctx->Scan = ctx->LineBuffer;
    return ctx->LineNumber;
}
