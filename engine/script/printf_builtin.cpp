/*
 * Looks up built-in functions by name and runs the script's printf. RUN_Printf copies the format
 * and lets the lexer cut it into tokens, so the context's scan state is overwritten and printf can
 * run only once compiling has ended. Text, blanks and converted arguments collect in an
 * OutputLine, which goes out through RUN_WriteLine at each newline escape and once more at the end
 * if anything is left.
 */
#include "script/printf_builtin.h"

#include <cstdio>
#include <cstring>

#include "core/platform/text.h"
#include "script/script_arena.h"

namespace {

// The row with the empty name ends the table: FindBuiltin has no count and stops there, so new
// rows go above it.
const BuiltinEntry kBuiltins[] = {
    {"printf", "void", 0, -1, nullptr, 1, 0},
    {"", "", 0, -1, nullptr, 0, 0},
};

// The line being built: cut at its buffer, never overrun.
class OutputLine {
public:
    void Append(const char *text)
    {
        // One byte stays reserved for the terminator, so text_ is a valid string after each call;
        // what does not fit is dropped silently.
        while (*text != 0 && length_ + 1 < sizeof text_) {
            text_[length_++] = *text++;
        }
        text_[length_] = 0;
    }
    // An empty line is sent too, so two newline escapes in a row give a blank line.
    void Send(ScriptContext *ctx)
    {
        RUN_WriteLine(ctx, text_);
        Clear();
    }
    void Clear()
    {
        length_ = 0;
        text_[0] = 0;
    }
    bool Empty() const { return length_ == 0; }

private:
    char text_[kMessageBufferSize] = {};
    size_t length_ = 0;
};

bool HasBlanks(const ScriptContext *ctx) { return ctx->Blanks[0] != 0; }

}  // namespace

const BuiltinEntry *BuiltinTable() { return kBuiltins; }

const BuiltinEntry *FindBuiltin(const BuiltinEntry *table, const char *name)
{
    if (table == nullptr || name == nullptr) {
        return nullptr;
    }
    for (const BuiltinEntry *e = table; e->Name[0] != 0; e++) {
        if (std::strcmp(e->Name, name) == 0) {
            return e;
        }
    }
    return nullptr;
}

int RUN_WriteLine(ScriptContext *ctx, const char *text) { return SCRIPT_WriteLine(ctx, text); }

// Each path returns 1, so the result does not tell a failed printf from a finished one.
int RUN_Printf(ScriptContext *ctx, const BuiltinEntry *entry, const Operand *args, int32_t count)
{
    if (entry == nullptr || entry->Number != 1 || count < 1) {
        return 1;
    }
    // A format that is not a string literal has no text of its own.
    if (args[0].kind != TK_STRING || args[0].text == nullptr) {
        return 1;
    }
    // The lexer scans the format in place; the compile is over, so its state
    // is free. Its own copy keeps the scan inside bounded bytes.
    char format[kLineBufferSize];
    CopyText(format, sizeof format, args[0].text);
    LEX_InitCharClasses(ctx);
    ctx->Scan = format;
    LEX_NextTokenSimpleExpand(ctx);
    OutputLine line;
    // args[0] is the format, so the first conversion takes args[1].
    int32_t next = 1;
    while (ctx->Token != TK_ENDOFSTRING && ctx->Token != TK_END_OF_FILE) {
        // The lexer keeps blanks apart from the token text; without this "a b" would print as
        // "ab".
        line.Append(ctx->Blanks);
        // The percent sign reaches this loop as the TK_DIV token.
        if (ctx->Token == TK_DIV) {
            LEX_NextTokenSimpleExpand(ctx);
            if (HasBlanks(ctx) || ctx->Token == TK_ENDOFSTRING) {
                line.Append("%");
                // The token after the sign is still current and is handled by the next pass, so
                // "100% done" prints unchanged.
                continue;
            }
            if (ctx->Token == TK_NUMBER || ctx->Token == TK_REAL_NUMBER) {
                // A width: read over, not applied; without a conversion
                // after it, it is text.
                char width[kScriptTokenTextSize];
                CopyText(width, sizeof width, ctx->TokenText);
                LEX_NextTokenSimpleExpand(ctx);
                if (HasBlanks(ctx) || ctx->Token == TK_ENDOFSTRING) {
                    line.Append(width);
                    continue;
                }
            }
            char conversion = ctx->TokenText[0];
            bool haveArgument = next < count;
            switch (conversion) {
            case 'd':
                if (haveArgument) {
                    // The longest 32-bit value, -2147483648, needs 11 characters and the
                    // terminator.
                    char number[16];
                    std::snprintf(number, sizeof number, "%d", OperandValue(ctx, args[next]));
                    line.Append(number);
                }
                // Counted even when the argument is missing; haveArgument guards each read of
                // args.
                next++;
                break;
            case 's':
                if (haveArgument) {
                    const Operand &a = args[next];
                    if (a.kind == TK_STRING && a.text != nullptr) {
                        line.Append(a.text);
                    } else if (a.fromReference || a.kind == TK_ADDRESS_OF_A_TYPE || a.mode == 1) {
                        // A script address: the text must lie in script memory.
                        const char *text = ScriptText(&ctx->Memory, static_cast<ScriptAddr>(a.value));
                        if (text == nullptr) {
                            RunError(ctx, a.node != nullptr ? a.node->Line : 0,
                                     "Invalid string address in printf.");
                            // The unfinished line is discarded, while lines already sent stay
                            // written.
                            return 1;
                        }
                        line.Append(text);
                    }
                }
                next++;
                break;
            case 'x': case 'X': case 'u': case 'l': case 'f': case 'g':
                // The argument is passed over without output, so with 7 and 9 a format "%x %d"
                // still gives 9 to the %d.
                next++;
                break;
            default:
                break;
            }
        } else if (ctx->Token == TK_BACKSLASH) {
            LEX_NextTokenSimpleExpand(ctx);
            if (HasBlanks(ctx) || ctx->Token == TK_ENDOFSTRING) {
                line.Append("\\");
                continue;
            }
            char escape = ctx->TokenText[0];
            if (escape == 'n') {
                line.Send(ctx);
                // The lexer joins the escape letter to the word after it: "\nabc" arrives as
                // "nabc", and "abc" starts the new line.
                line.Append(ctx->TokenText + 1);
            } else if (escape == 'r') {
                line.Send(ctx);
            } else if (escape == 't') {
                line.Append("    ");
                line.Append(ctx->TokenText + 1);
            } else {
                line.Append(ctx->TokenText);  // an ordinary token, whole
            }
        } else {
            line.Append(ctx->TokenText);
        }
        LEX_NextTokenSimpleExpand(ctx);
    }
    // A format ending in a newline escape has already sent its line, so no extra blank one
    // follows.
    if (!line.Empty()) {
        line.Send(ctx);
    }
    return 1;
}
