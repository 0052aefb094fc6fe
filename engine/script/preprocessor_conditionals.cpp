// The DROX preprocessor, part two: #ifdef, #ifndef, #if, #elif, #else and
// #endif over one condition stack per source level, and #include from the
// source store or from the database's script directory.
#include <cstdlib>
#include <cstring>

#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "script/preprocessor.h"
#include "script/script_compiler.h"
#include "script/script_run.h"
#include "script/source_store.h"

namespace {

ConditionEntry *Stack(ScriptContext *ctx)
{
    PreprocessorState *pre = PRE_State(ctx);
    if (pre == nullptr)
        return nullptr;
    int32_t n = ctx->FrameNumber;
    if (n < 0 || n > kIncludeStackDepth)
        n = 0;
    return pre->Conditions[n];
}

ConditionEntry *Top(ScriptContext *ctx)
{
    ConditionEntry *stack = Stack(ctx);
    if (stack == nullptr || ctx->ConditionDepth < 0 || ctx->ConditionDepth >= kConditionStackDepth)
        return nullptr;
    return &stack[ctx->ConditionDepth];
}

bool OpensConditional(int32_t code)
{
    return code == TK_PREPROCESS_ifdef || code == TK_PREPROCESS_ifndef || code == TK_PREPROCESS_if;
}

// The next line's first token, the directive that follows left to the caller.
void NextLine(ScriptContext *ctx)
{
    LEX_ReadLine(ctx);
    LEX_NextTokenNoDirective(ctx);
}

// Skips inactive lines up to the #else, #elif or #endif that belongs to the
// open conditional; that directive is left current ('#') for the dispatcher.
// Nested conditionals met on the way are tracked with state -1. Answers 1 when
// stopped at a directive, 0 at the end of the source (or of the include file,
// whose open conditionals the lexer reports before the including file goes on).
// Skipped lines are not macro-expanded: a call in code that is not compiled
// must not report anything.
int SkipLines(ScriptContext *ctx)
{
    int32_t include_depth = ctx->IncludeDepth;
    while (ctx->Token != TK_END_OF_FILE) {
        LEX_ReadLine(ctx);
        LEX_GetToken(ctx);
        while (ctx->Token == TK_ENDOFSTRING && ctx->IncludeDepth == include_depth) {
            LEX_ReadLine(ctx);
            LEX_GetToken(ctx);
        }
        if (ctx->IncludeDepth != include_depth) {
            // The include file ended inside the skip: the including file
            // goes on with its own conditions.
            LEX_NextTokenNoDirective(ctx);
            return 0;
        }
        if (ctx->Token != TK_POUND)
            continue;
        LexPosition saved;
        LEX_SavePosition(ctx, &saved);
        int32_t line = ctx->LineNumber;
        LEX_GetToken(ctx);
        if (ctx->LineNumber != line || !PRE_LookupDirective(ctx)) {
            ERR_Error(ctx, 0, "Syntax error followed by '#'");
            continue;
        }
        int32_t code = ctx->Token;
        if (OpensConditional(code)) {
            PRE_PushCondition(ctx, code, "", 0);
            if (ConditionEntry *top = Top(ctx))
                top->State = -1;
            continue;
        }
        if (code != TK_PREPROCESS_endif && code != TK_PREPROCESS_else && code != TK_PREPROCESS_elif)
            continue;
        ConditionEntry *top = Top(ctx);
        if (top != nullptr && top->State == -1) {
            if (code == TK_PREPROCESS_endif)
                --ctx->ConditionDepth;
            continue;
        }
        LEX_RestorePosition(ctx, &saved);
        ctx->Token = TK_POUND;
        return 1;
    }
    return 0;
}

// Reads a directive's operand: it must stand on the directive's line.
bool ReadOperand(ScriptContext *ctx)
{
    int32_t line = ctx->LineNumber;
    LEX_GetToken(ctx);
    return ctx->LineNumber == line && ctx->Token != TK_ENDOFSTRING && ctx->Token != TK_END_OF_FILE;
}

// After a directive that failed: the rest of its line is dropped.
int DropLine(ScriptContext *ctx)
{
    NextLine(ctx);
    return 0;
}

// An include name names a file below the script directory: relative, no
// "." or ".." component, no control characters. Backslashes are separators.
bool CleanIncludeName(const char *name, char *out, size_t size)
{
    if (name == nullptr || name[0] == '\0' || std::strlen(name) >= size)
        return false;
    size_t n = 0;
    for (const char *p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < ' ' || c == 127)
            return false;
        out[n++] = c == '\\' ? '/' : static_cast<char>(c);
    }
    out[n] = '\0';
    if (out[0] == '/' || std::strchr(out, ':') != nullptr)
        return false;
    const char *start = out;
    while (true) {
        const char *slash = std::strchr(start, '/');
        size_t len = slash ? static_cast<size_t>(slash - start) : std::strlen(start);
        if (len == 0 || (len == 1 && start[0] == '.') || (len == 2 && start[0] == '.' && start[1] == '.'))
            return false;
        if (slash == nullptr)
            return true;
        start = slash + 1;
    }
}

// The rest of an #include line after the name: blanks, a line comment or
// block comments. A block comment left open sets the in-comment flag.
bool CheckIncludeRest(ScriptContext *ctx)
{
    const char *p = ctx->Scan;
    while (true) {
        char c = *p;
        if (c == '\0' || c == '\n' || c == '\r')
            return true;
        if (c == ' ') {
            ++p;
            continue;
        }
        if (c == '/' && p[1] == '/')
            return true;
        if (c == '/' && p[1] == '*') {
            const char *end = std::strstr(p + 2, "*/");
            if (end == nullptr) {
                ctx->InComment = 1;
                return true;
            }
            p = end + 2;
            continue;
        }
        return false;
    }
}

// The line after the #include line, inside the comment that line left open
// when the flag is set.
void ResumeAfterInclude(ScriptContext *ctx, int in_comment)
{
    LEX_ReadLine(ctx);
    while (in_comment) {
        if (char *end = std::strstr(ctx->Scan, "*/")) {
            ctx->Scan = end + 2;
            break;
        }
        if (static_cast<unsigned char>(ctx->LineBuffer[0]) == 127 || LEX_ReadLine(ctx) == 0) {
            ERR_Error(ctx, 0, "Unexpected end of file.");
            break;
        }
    }
    LEX_NextTokenNoDirective(ctx);
}

} // namespace

// ---- Conditions ----

int32_t PRE_MacroValue(ScriptContext *ctx, const char *name)
{
    MacroRecord *macro = SYM_FindMacro(ctx, name);
    if (macro == nullptr || macro->Body.First == nullptr)
        return 0;
    const MacroToken *first = macro->Body.First;
    if (first->Token == TK_NUMBER || first->Token == TK_HEXNUMBER)
        return static_cast<int32_t>(std::atol(first->Text ? first->Text : "0"));
    return 0;
}

int PRE_PushCondition(ScriptContext *ctx, int32_t code, const char *operand, int32_t operand_token)
{
    ConditionEntry *stack = Stack(ctx);
    if (stack == nullptr || ctx->ConditionDepth >= kConditionStackDepth - 1)
        return -1;
    ConditionEntry &e = stack[++ctx->ConditionDepth];
    e.Code = static_cast<int16_t>(code);
    e.State = 0;
    switch (code) {
    case TK_PREPROCESS_ifndef:
        e.State = SYM_FindMacro(ctx, operand) == nullptr ? 1 : 0;
        break;
    case TK_PREPROCESS_ifdef:
        e.State = SYM_FindMacro(ctx, operand) != nullptr ? 1 : 0;
        break;
    case TK_PREPROCESS_if:
    case TK_PREPROCESS_elif:
        // A number operand is read as a decimal number (so "0x10" counts
        // as 0, the same as a macro whose body is that number); any other
        // operand is false.
        if (operand_token == TK_IDENTIFIER)
            e.State = PRE_MacroValue(ctx, operand) != 0 ? 1 : 0;
        else if (operand_token == TK_NUMBER || operand_token == TK_HEXNUMBER)
            e.State = std::atol(operand) != 0 ? 1 : 0;
        break;
    default:
        break;
    }
    return ctx->ConditionDepth;
}

int PRE_ConditionActive(ScriptContext *ctx, int32_t depth)
{
    ConditionEntry *stack = Stack(ctx);
    if (stack == nullptr || depth < 0 || depth >= kConditionStackDepth)
        return -1;
    return stack[depth].State != 0 ? 1 : 0;
}

int PRE_ParseConditional(ScriptContext *ctx, int32_t code)
{
    if (!ReadOperand(ctx) || (code != TK_PREPROCESS_if && ctx->Token != TK_IDENTIFIER)) {
        ERR_Error(ctx, 0, "Syntax error followed by preprocessor statement.");
        return DropLine(ctx);
    }
    if (PRE_PushCondition(ctx, code, ctx->TokenText, ctx->Token) < 0) {
        ERR_Error(ctx, 0, "Conditional directives are nested too deeply (at most %d).",
                  static_cast<int>(kConditionStackDepth));
        return DropLine(ctx);
    }
    if (Top(ctx)->State == 1) {
        NextLine(ctx);
        return 1;
    }
    SkipLines(ctx);
    return 1;
}

int PRE_ParseElif(ScriptContext *ctx)
{
    if (!ReadOperand(ctx) ||
        (ctx->Token != TK_IDENTIFIER && ctx->Token != TK_NUMBER && ctx->Token != TK_HEXNUMBER)) {
        ERR_Error(ctx, 0, "Syntax error followed by preprocessor statement.");
        return DropLine(ctx);
    }
    ConditionEntry *top = Top(ctx);
    if (top == nullptr || !(OpensConditional(top->Code) || top->Code == TK_PREPROCESS_elif)) {
        ERR_Error(ctx, 0, "Misuse of '#elif'.");
        return DropLine(ctx);
    }
    if (top->State == 1)
        return SkipLines(ctx);
    if (PRE_PushCondition(ctx, TK_PREPROCESS_elif, ctx->TokenText, ctx->Token) < 0) {
        ERR_Error(ctx, 0, "Conditional directives are nested too deeply (at most %d).",
                  static_cast<int>(kConditionStackDepth));
        return DropLine(ctx);
    }
    if (Top(ctx)->State == 1) {
        NextLine(ctx);
        return 1;
    }
    return SkipLines(ctx);
}

int PRE_ParseElse(ScriptContext *ctx)
{
    ConditionEntry *top = Top(ctx);
    if (top == nullptr || !(OpensConditional(top->Code) || top->Code == TK_PREPROCESS_elif)) {
        ERR_Error(ctx, 0, "Misuse of '#else'.");
        return DropLine(ctx);
    }
    if (top->State != 1) {
        if (PRE_PushCondition(ctx, TK_PREPROCESS_else, "", 0) < 0) {
            ERR_Error(ctx, 0, "Conditional directives are nested too deeply (at most %d).",
                      static_cast<int>(kConditionStackDepth));
            return DropLine(ctx);
        }
        NextLine(ctx);
        return 1;
    }
    return SkipLines(ctx);
}

int PRE_ParseEndif(ScriptContext *ctx)
{
    ConditionEntry *stack = Stack(ctx);
    if (stack == nullptr || ctx->ConditionDepth < 0 || ctx->ConditionDepth >= kConditionStackDepth) {
        ERR_Error(ctx, 0, "Misuse of '#endif'.");
        LEX_NextTokenNoDirective(ctx);
        return 0;
    }
    while (ctx->ConditionDepth >= 0) {
        int32_t code = stack[ctx->ConditionDepth].Code;
        --ctx->ConditionDepth;
        if (OpensConditional(code))
            break;
    }
    // Tokens after #endif on its line are read as ordinary tokens.
    LEX_NextTokenNoDirective(ctx);
    return 1;
}

// ---- #include ----

int PRE_ParseInclude(ScriptContext *ctx)
{
    ctx->InComment = 0;
    LEX_GetToken(ctx);
    char name[kFileNameSize];
    if (ctx->Token == TK_LT) {
        const char *close = std::strchr(ctx->Scan, '>');
        const char *line_end = ctx->Scan + std::strcspn(ctx->Scan, "\r\n");
        if (close == nullptr || close > line_end) {
            ERR_Error(ctx, 0, "Missing '>' in declaration of 'include'.");
            NextLine(ctx);
            return 1;
        }
        size_t len = static_cast<size_t>(close - ctx->Scan);
        if (len >= sizeof name)
            len = sizeof name - 1;
        std::memcpy(name, ctx->Scan, len);
        name[len] = '\0';
        ctx->Scan = const_cast<char *>(close) + 1;
    } else if (ctx->Token == TK_STRING) {
        CopyText(name, sizeof name, ctx->TokenText);
    } else {
        ERR_Error(ctx, 0, "Syntax error in declaration of 'include'.");
        return DropLine(ctx);
    }
    if (!CheckIncludeRest(ctx)) {
        ERR_Error(ctx, 0, "Invalid symbols following 'include' statement");
        return DropLine(ctx);
    }
    int in_comment = ctx->InComment;
    if (!PRE_PushInclude(ctx)) {
        ERR_Error(ctx, 0, "Include files are nested too deeply (at most %d).", static_cast<int>(kIncludeStackDepth));
        ResumeAfterInclude(ctx, in_comment);
        return 1;
    }
    if (PRE_OpenInclude(ctx, name))
        return 1;
    PRE_PopInclude(ctx);
    ResumeAfterInclude(ctx, in_comment);
    return 1;
}

int PRE_PushInclude(ScriptContext *ctx)
{
    PreprocessorState *pre = PRE_State(ctx);
    if (pre == nullptr || ctx->IncludeDepth >= kIncludeStackDepth - 1)
        return 0;
    IncludeEntry &e = pre->Includes[++ctx->IncludeDepth];
    CopyText(e.FileName, sizeof e.FileName, ctx->FileName);
    e.SourceKind = ctx->SourceKind;
    e.EndOfSource = ctx->EndOfSource;
    e.InComment = ctx->InComment;
    // An including file on disk stays open at its position (reopening it by
    // name could meet another file).
    e.File = ctx->SourceKind == 0 ? ctx->IncludeFile : nullptr;
    ctx->IncludeFile = nullptr;
    e.Module = ctx->CurrentModule;
    e.Line = ctx->CurrentLine;
    e.ModuleIndex = ctx->CurrentModuleIndex;
    e.StoreLineCounter = ctx->StoreLineCounter;
    e.LineNumber = ctx->LineNumber;
    e.ConditionDepth = ctx->ConditionDepth;
    e.ConditionStack = ctx->FrameNumber;
    return 1;
}

void PRE_PopInclude(ScriptContext *ctx)
{
    PreprocessorState *pre = ctx->Pre;
    if (pre == nullptr || ctx->IncludeDepth < 0)
        return;
    IncludeEntry &e = pre->Includes[ctx->IncludeDepth];
    if (ctx->SourceKind == 0 && ctx->IncludeFile != nullptr)
        std::fclose(ctx->IncludeFile);
    ctx->IncludeFile = e.File;
    e.File = nullptr;
    CopyText(ctx->FileName, sizeof ctx->FileName, e.FileName);
    ctx->SourceKind = e.SourceKind;
    ctx->EndOfSource = e.EndOfSource;
    ctx->InComment = e.InComment;
    ctx->CurrentModule = e.Module;
    ctx->CurrentLine = e.Line;
    ctx->CurrentModuleIndex = e.ModuleIndex;
    ctx->StoreLineCounter = e.StoreLineCounter;
    ctx->LineNumber = e.LineNumber;
    ctx->ConditionDepth = e.ConditionDepth;
    ctx->FrameNumber = e.ConditionStack;
    --ctx->IncludeDepth;
}

int PRE_OpenInclude(ScriptContext *ctx, const char *name)
{
    int32_t module = FindSourceModule(ctx, name);
    if (module >= 0 && GetSourceModule(ctx, module) != nullptr) {
        ctx->FrameNumber = static_cast<int16_t>(ctx->IncludeDepth + 1);
        ctx->ConditionDepth = -1;
        // IncludeSourceModule reads the first token; a directive there is
        // left to the caller's loop.
        return IncludeSourceModule(ctx, module);
    }
    char clean[kFileNameSize];
    char path[kFileNameSize];
    if (!CleanIncludeName(name, clean, sizeof clean)) {
        ERR_Error(ctx, 0, "Can't open: '%s' (an include names a file below the script directory).", name);
        return 0;
    }
    FILE *file = nullptr;
    if (ctx->ScriptDirectory[0] != '\0' && JoinPath(path, sizeof path, ctx->ScriptDirectory, clean))
        file = CwdOpenFile(path, "r");
    if (file == nullptr) {
        ERR_Error(ctx, 0, "Can't open: '%s'", name);
        return 0;
    }
    ctx->FrameNumber = static_cast<int16_t>(ctx->IncludeDepth + 1);
    ctx->ConditionDepth = -1;
    ctx->LineNumber = 0;
    CopyText(ctx->FileName, sizeof ctx->FileName, name);
    CopyText(ctx->GeneralMessage, sizeof ctx->GeneralMessage, "Compiling:");
    AppendText(ctx->GeneralMessage, sizeof ctx->GeneralMessage, name);
    SCRIPT_WriteLine(ctx, ctx->GeneralMessage);
    ctx->SourceKind = 0;
    ctx->IncludeFile = file;
    ctx->EndOfSource = 0;
    LEX_ReadLine(ctx);
    ctx->Scan = ctx->LineBuffer;
    LEX_NextTokenNoDirective(ctx);
    return 1;
}

int PRE_EndOfInclude(ScriptContext *ctx)
{
    LEX_CheckEndOfFile(ctx);
    PRE_PopInclude(ctx);
    ctx->LineBuffer[0] = '\0';
    ctx->Scan = ctx->LineBuffer;
    return ctx->InComment;
}
