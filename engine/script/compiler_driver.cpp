// The compiler driver: the file-scope loop, the diagnostics every part of the
// compiler reports through, the resynchronisation after an unexpected token
// and the hand-over to the interpreter.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/display.h"
#include "core/platform/text.h"
#include "script/declarations_internal.h"
#include "script/preprocessor.h"
#include "script/program_image.h"
#include "script/script_compiler.h"

// Runs a compile from its first file-scope token to the final totals, then either runs the program
// or writes its image. ResetCompile clears the state kept in the ScriptContext;
// FILE_ParseDeclarations then loops, handing the current token to DispatchFileScope, which picks a
// parser by it, so a token must already be current when the loop starts. Errors and warnings pass
// through ReportLine, whose counts later decide whether the program may run. After an unexpected
// token, ERR_SkipTo drops input until a token of the zero-ended sets here turns up.
const int32_t kDeclarationStartSet[] = {
    TK_typedef, TK_struct, TK_class,  TK_union, TK_enum,    TK_INT16,    TK_UINT16,   TK_INT32,
    TK_UINT32,  TK_IDENTIFIER, TK_INT64, TK_UINT64, TK_float, TK_double, TK_longdouble, TK_char,
    TK_static,  TK_unsigned, TK_long,  TK_int,    TK_short,  TK_void,     TK_const,    TK_volatile,
    TK_register, TK_SEMICOLON, TK_POUND, TK_extern, TK_UCHAR, TK_dollar, TK_inline, 0};

// Adds to the declaration starters the tokens that open a statement or expression, but leaves out
// `$` and `inline`. A token missing from a set is reported and dropped when ERR_SkipTo
// resynchronises on that set, so a new statement keyword needs an entry.
const int32_t kStatementStartSet[] = {
    TK_typedef, TK_struct,    TK_class,  TK_union,    TK_enum,       TK_INT16,    TK_UINT16,     TK_INT32,
    TK_UINT32,  TK_IDENTIFIER, TK_INT64, TK_UINT64,   TK_float,      TK_double,   TK_longdouble, TK_char,
    TK_static,  TK_unsigned,  TK_long,   TK_int,      TK_short,      TK_void,     TK_const,      TK_volatile,
    TK_register, TK_POUND,    TK_if,     TK_while,    TK_do,         TK_for,      TK_switch,     TK_LSECONDBRACKET,
    TK_LPAREN,  TK_STAR,      TK_PLUS_PLUS, TK_MINUS_MINUS, TK_SEMICOLON, TK_extern, TK_UCHAR, 0};

// DeclarationStartSet lacks some type keywords and `function`/`subroutine`:
// resynchronising on it after a complete declaration would report a
// following declaration led by one of those as unexpected symbols. This set
// adds them.
const int32_t kFileResyncSet[] = {TK_INT8, TK_INT4, TK_INT128, TK_INT256, TK_UINT8, TK_UINT4, TK_UINT128,
                                  TK_UINT256, TK_auto, TK_function, TK_subroutine, 0};

// Passing this set to ERR_SkipTo makes the end of the file an accepted stop, so error 38 is not
// raised there.
const int32_t kEndOfFileSet[] = {TK_END_OF_FILE, 0};
const int32_t kRightBraceSet[] = {TK_RSECONDBRACKET, 0};
const int32_t kDeclaratorStartSet[] = {TK_STAR, TK_IDENTIFIER, TK_LPAREN, 0};

// ---- Message output ----

int SCRIPT_WriteLine(ScriptContext *ctx, const char *text)
{
    // The two outputs are independent: a line goes to both when both are set, and is lost without
    // notice when neither is.
    if (ctx->LineSink != nullptr)
        ctx->LineSink(ctx->LineSinkCookie, text);
    if (ctx->Output != nullptr)
        DisplayMessage(ctx->Output, text);
    return 0;
}

// ---- Diagnostics ----

namespace {

// One error or warning line: counted, formatted into its own buffer (cut at
// the buffer's end) and sent.
int ReportLine(ScriptContext *ctx, bool error, const char *file, int32_t number, int32_t line, const char *text)
{
    // What the readers say while they unwind from a stopped compile (a
    // missing '}' at the forced end) is no news to the user.
    if (ctx->CompileStopped)
        return 0;
    // Errors and warnings have separate buffers, so the last error text survives later warnings.
    // The text passed in must not lie in the buffer chosen here, since snprintf does not allow
    // source and target to overlap.
    char *buffer = error ? ctx->ErrorMessage : ctx->WarningMessage;
    if (error)
        ctx->ErrorCount++;
    else
        ctx->WarningCount++;
    std::snprintf(buffer, kMessageBufferSize, error ? "<%s(%ld)>: Error %ld: %s" : "<%s(%ld)>: Warning %ld: %s",
                  file ? file : "", static_cast<long>(line), static_cast<long>(number), text ? text : "");
    SCRIPT_WriteLine(ctx, buffer);
    return 0;
}

// The same at the current file and line, the text formatted into the
// general message buffer first.
int ReportHere(ScriptContext *ctx, bool error, int32_t number, const char *format, va_list args)
{
    // Formatting goes to a local array first, so an argument may itself point into GeneralMessage.
    // GeneralMessage is updated even when the compile has stopped and ReportLine drops the line.
    char text[kMessageBufferSize];
    std::vsnprintf(text, sizeof text, format, args);
    CopyText(ctx->GeneralMessage, sizeof ctx->GeneralMessage, text);
    return ReportLine(ctx, error, ctx->FileName, number, ctx->LineNumber, text);
}

} // namespace

// Takes finished text and prints it through %s, so a percent sign in it is harmless. ERR_Error, by
// contrast, treats its text as a printf format.
int ERR_Report(ScriptContext *ctx, const char *file, int32_t number, int32_t line, const char *text)
{
    return ReportLine(ctx, true, file, number, line, text);
}

int ERR_Warn(ScriptContext *ctx, const char *file, int32_t number, int32_t line, const char *text)
{
    return ReportLine(ctx, false, file, number, line, text);
}

// Forces the end-of-file token so that loops testing for it finish. Report the cause before
// calling this: later reports are neither shown nor counted, and with an ErrorCount of zero the
// driver would go on to run the program.
void ERR_StopCompile(ScriptContext *ctx)
{
    ctx->CompileStopped = 1;
    ctx->Token = TK_END_OF_FILE;
    ctx->TokenText[0] = '\0';
}

int ERR_Totals(ScriptContext *ctx)
{
    // Overwrites the last warning text, and goes straight to SCRIPT_WriteLine so that the totals
    // appear even after a stopped compile.
    std::snprintf(ctx->WarningMessage, sizeof ctx->WarningMessage, "Total errors:%d, Total warnings:%d ",
                  static_cast<int>(ctx->ErrorCount), static_cast<int>(ctx->WarningCount));
    SCRIPT_WriteLine(ctx, ctx->WarningMessage);
    return 1;
}

int ERR_Error(ScriptContext *ctx, int32_t number, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = ReportHere(ctx, true, number, format, args);
    va_end(args);
    return result;
}

int ERR_Warning(ScriptContext *ctx, int32_t number, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = ReportHere(ctx, false, number, format, args);
    va_end(args);
    return result;
}

void ERR_DuplicateDeclaration(ScriptContext *ctx, const LookupResult &found)
{
    // The name can come back null, and a null pointer must not reach %s.
    const char *name = SYM_LookupName(found);
    if (found.InParameters)
        ERR_Error(ctx, ctx->DefaultError, "Local variable name conflicts with function parameter name '%s'",
                  name ? name : "");
    else
        ERR_Error(ctx, ctx->DefaultError, "Duplicate declaration '%s'", name ? name : "");
}

// The zero that ends a set is tested before the comparison, so a token of value 0 never matches. A
// null set matches nothing, which lets callers of ERR_SkipTo leave sets out.
bool TokenInSet(const ScriptContext *ctx, const int32_t *set)
{
    if (set == nullptr)
        return false;
    for (const int32_t *t = set; *t != 0; ++t) {
        if (*t == ctx->Token)
            return true;
    }
    return false;
}

static bool InAnySet(const ScriptContext *ctx, const int32_t *s1, const int32_t *s2, const int32_t *s3)
{
    return TokenInSet(ctx, s1) || TokenInSet(ctx, s2) || TokenInSet(ctx, s3);
}

// Stops on a token of any of the sets without consuming it. Answers 0 only when the input had
// already ended on entry and no set accepts that; running into the end while skipping still
// answers 1.
int ERR_SkipTo(ScriptContext *ctx, const int32_t *set1, const int32_t *set2, const int32_t *set3)
{
    if (!InAnySet(ctx, set1, set2, set3) && ctx->Token == TK_END_OF_FILE) {
        ERR_Report(ctx, ctx->FileName, 38, ctx->LineNumber, "Unexpected end-of-file..");
        return 0;
    }
    while (!InAnySet(ctx, set1, set2, set3) && ctx->Token != TK_END_OF_FILE) {
        // The end of a source line is not a wrong symbol: the next line is read and the skip goes
        // on without a report.
        if (ctx->Token == TK_ENDOFSTRING) {
            LEX_ReadLine(ctx);
            LEX_GetToken(ctx);
            continue;
        }
        // Every dropped token is a separate error: with `) ) int` and the declaration set, two
        // errors are counted and `int` stays current. The error limit is not tested here, so one
        // long skip can pass it.
        char text[kMessageBufferSize];
        CopyText(text, sizeof text, "Unexpected symbol: '");
        AppendText(text, sizeof text, ctx->TokenText);
        AppendText(text, sizeof text, "'");
        ERR_Report(ctx, ctx->FileName, 39, ctx->LineNumber, text);
        LEX_NextToken(ctx);
    }
    return 1;
}

// ---- Driver ----

void ResetCompile(ScriptContext *ctx)
{
    // These values must not carry over: a CompileStopped left set would silence and uncount every
    // report of the next compile, and an ErrorCount left above 100 would end it before its first
    // construct.
    SYM_InitScope(&ctx->FileScope);
    SYM_ResetPools(ctx);
    ctx->DefaultError = 0;
    ctx->DefaultWarning = 0;
    ctx->EndOfSource = 0;
    ctx->ErrorCount = 0;
    ctx->WarningCount = 0;
    ctx->CompileStopped = 0;
    ctx->ConditionDepth = -1;
    PRE_Reset(ctx);
    ctx->DeclIndexA = -1;
    ctx->DeclIndexB = -1;
    ctx->FrameNumber = 0;
    std::memset(ctx->FrameArea, 0, sizeof ctx->FrameArea);
}

namespace {

// One file-scope construct, dispatched on its first token. Answers false
// when the compile must end at once (an unterminated block comment).
bool DispatchFileScope(ScriptContext *ctx)
{
    int32_t t = ctx->Token;
    // The type tokens are tested by predicate ahead of the switch, so a token either predicate
    // accepts never reaches a case below.
    if (IsSignedTypeToken(t)) {
        FILE_ParseTypeDeclarations(ctx, kStoragePlain, 0);
        return true;
    }
    if (IsUnsignedKeywordToken(t)) {
        FILE_ParseUnsignedIntegerDeclarations(ctx, 0);
        return true;
    }
    switch (t) {
    case TK_IDENTIFIER:
        FILE_ParseTypeNameDeclaration(ctx, 0);
        break;
    case TK_typedef:
        FILE_ParseTypedef(ctx);
        break;
    case TK_union:
    case TK_struct:
    case TK_class:
        CLASS_ParseDecl(ctx, 0, &ctx->FileScope, 0);
        break;
    case TK_enum:
        FILE_ParseEnum(ctx, &ctx->FileScope, 0, 0);
        break;
    case TK_unsigned:
        FILE_ParseUnsignedDeclarations(ctx, kStorageUnsigned);
        break;
    case TK_short:
        FILE_ParseShortDeclarations(ctx, kStorageShort);
        break;
    case TK_void:
        FILE_ParseVoidDeclarations(ctx, 0);
        break;
    case TK_static:
        FILE_ParseStatic(ctx, kStorageStatic);
        break;
    case TK_const:
        FILE_ParseConst(ctx, kStorageConst);
        break;
    case TK_volatile:
        FILE_ParseVolatile(ctx, kStorageVolatile);
        break;
    case TK_register:
        FILE_ParseRegister(ctx, kStorageRegister);
        break;
    case TK_auto:
        FILE_ParseAuto(ctx, kStorageAuto);
        break;
    case TK_extern:
        FILE_ParseExtern(ctx);
        break;
    case TK_inline:
        FILE_ParseInline(ctx);
        break;
    case TK_dollar: {
        // `$name` only when the name follows on the same line with no blank.
        int32_t line = ctx->LineNumber;
        // Blanks is read after the step to the next token, so it tells what stood between `$` and
        // the name. For `$ x` one error is reported; ERR_SkipTo then stops at once on `x`, an
        // identifier, which is dispatched next as a type name.
        LEX_NextToken(ctx);
        if (ctx->LineNumber != line || ctx->Blanks[0] != '\0') {
            ERR_Report(ctx, ctx->FileName, 39, ctx->LineNumber, "Unexpected symbol: '$'");
            ERR_SkipTo(ctx, kDeclarationStartSet, kEndOfFileSet, kFileResyncSet);
        } else {
            FILE_ParseDollarVariable(ctx);
        }
        break;
    }
    case TK_function:
    case TK_subroutine:
        FILE_ParseFunctionKeyword(ctx);
        break;
    case TK_POUND:
        PRE_ParseDirective(ctx);
        break;
    case TK_SINGLELINECOMMENT:
        LEX_SkipLineComment(ctx);
        break;
    case TK_BLOCKCOMMENTBEGIN:
        if (!LEX_SkipBlockComment(ctx))
            return false;
        break;
    case TK_ENDOFSTRING:
        LEX_ReadLine(ctx);
        LEX_NextToken(ctx);
        break;
    case TK_END_OF_FILE:
        break;
    case TK_SEMICOLON:
        // Takes a lone semicolon, then checks what follows. End of file is in the sets, so a
        // semicolon that closes the source raises no error.
        LEX_NextToken(ctx);
        ERR_SkipTo(ctx, kDeclarationStartSet, kEndOfFileSet, kFileResyncSet);
        break;
    default:
        ERR_SkipTo(ctx, kDeclarationStartSet, kEndOfFileSet, kFileResyncSet);
        break;
    }
    return true;
}

} // namespace

int FILE_ParseDeclarations(ScriptContext *ctx)
{
    while (true) {
        // Tested only between constructs. With 101 errors this message becomes the 102nd, and the
        // totals below count it too.
        if (ctx->ErrorCount > 100) {
            ERR_Report(ctx, ctx->FileName, ctx->DefaultError, ctx->LineNumber, "Too many errors..");
            break;
        }
        // Position, line and token are all compared after the dispatch, because the token alone
        // can repeat after real progress, as in `int a; int b;`.
        const char *scan = ctx->Scan;
        int32_t line = ctx->LineNumber;
        int32_t token = ctx->Token;
        // Leaves without printing totals, running the program or writing an image.
        if (!DispatchFileScope(ctx))
            return 0;
        // A construct that stopped on its first token without taking it would
        // be dispatched again and again: skip past the end of its statement.
        if (ctx->Token != TK_END_OF_FILE && ctx->Scan == scan && ctx->LineNumber == line && ctx->Token == token) {
            // These tokens are dropped without a report. If the construct stopped on a semicolon,
            // the loop does nothing and only that semicolon is taken.
            while (ctx->Token != TK_SEMICOLON && ctx->Token != TK_END_OF_FILE)
                LEX_NextToken(ctx);
            if (ctx->Token == TK_SEMICOLON)
                LEX_NextToken(ctx);
        }
        if (ctx->Token == TK_END_OF_FILE) {
            // Comes before the totals so that whatever it reports is still counted and can keep
            // the program from running.
            LEX_CheckEndOfFile(ctx);
            ctx->EndOfSource = 0;
            break;
        }
    }
    ERR_Totals(ctx);
    // Warnings alone do not hold the program back.
    if (ctx->ErrorCount != 0)
        return 0;
    if (ctx->RunAfterCompile) {
        // RunState is set before the interpreter starts, and the interpreter's result becomes the
        // result of the whole call.
        ctx->RunState = 1;
        return RUN_Main(ctx, ctx->RunMode, &ctx->Image);
    }
    // A compile-only run writes the program image and its listing.
    if (IMG_Write(ctx))
        IMG_WriteListing(ctx);
    // A compile-only run answers 0 whether or not the image was written, the same value as after
    // errors, so callers must look at ErrorCount to tell a failed compile.
    return 0;
}
