// The DROX preprocessor, part one: the directive dispatcher, #define and
// #undef, macro calls with arguments, and the expansion stack that feeds the
// lexer with tokens of macro bodies and arguments.
#include "script/preprocessor.h"

#include <cstdlib>
#include <cstring>

#include "core/platform/text.h"
#include "script/script_compiler.h"

namespace {

// Every heap block of the preprocessor (macro copies, argument lists and
// their tokens) is chained to the state and freed with it.
struct HeapBlock {
    HeapBlock *Next;
    alignas(std::max_align_t) unsigned char Bytes[1];
};

void *HeapAlloc(ScriptContext *ctx, size_t size)
{
    PreprocessorState *pre = PRE_State(ctx);
    if (pre == nullptr)
        return nullptr;
    void *raw = std::calloc(1, offsetof(HeapBlock, Bytes) + size);
    if (raw == nullptr)
        return nullptr;
    HeapBlock *block = static_cast<HeapBlock *>(raw);
    block->Next = static_cast<HeapBlock *>(pre->HeapBlocks);
    pre->HeapBlocks = block;
    return block->Bytes;
}

struct DirectiveName {
    const char *Name;
    int32_t Code;
};

const DirectiveName kDirectives[] = {
    {"PREPROCESS_define", TK_PREPROCESS_define}, {"PREPROCESS_undef", TK_PREPROCESS_undef},
    {"PREPROCESS_ifndef", TK_PREPROCESS_ifndef}, {"PREPROCESS_ifdef", TK_PREPROCESS_ifdef},
    {"PREPROCESS_endif", TK_PREPROCESS_endif},   {"PREPROCESS_else", TK_PREPROCESS_else},
    {"PREPROCESS_elif", TK_PREPROCESS_elif},     {"PREPROCESS_if", TK_PREPROCESS_if},
    {"PREPROCESS_include", TK_PREPROCESS_include}, {"PREPROCESS_line", TK_PREPROCESS_line},
    {"", 0},
};

void Deliver(ScriptContext *ctx, const MacroToken *token)
{
    CopyText(ctx->TokenText, sizeof ctx->TokenText, token->Text ? token->Text : "");
    ctx->Token = token->Token;
}

// The token after a directive: directives that follow are left to the
// caller's loop (LEX_NextToken or the file-scope loop), so a run of directive
// lines never nests calls.
void NextAfterDirective(ScriptContext *ctx)
{
    LEX_NextTokenNoDirective(ctx);
}

// The end of a #define line: the next line's first token. A directive is a
// line of its own wherever it stands, so what follows is left to the parser
// that met it (inside a function body a statement, at file scope a
// declaration, where the file-scope loop resynchronises on anything else).
int CompleteDefinition(ScriptContext *ctx)
{
    LEX_ReadLine(ctx);
    NextAfterDirective(ctx);
    return 1;
}

} // namespace

// ---- State ----

PreprocessorState *PRE_State(ScriptContext *ctx)
{
    if (ctx->Pre == nullptr)
        ctx->Pre = static_cast<PreprocessorState *>(std::calloc(1, sizeof(PreprocessorState)));
    return ctx->Pre;
}

void PRE_Free(ScriptContext *ctx)
{
    PreprocessorState *pre = ctx->Pre;
    if (pre == nullptr)
        return;
    for (int32_t i = 0; i <= ctx->IncludeDepth && i < kIncludeStackDepth; ++i) {
        if (pre->Includes[i].File != nullptr)
            std::fclose(pre->Includes[i].File);
    }
    if (ctx->IncludeDepth >= 0 && ctx->SourceKind == 0 && ctx->IncludeFile != nullptr) {
        std::fclose(ctx->IncludeFile);
        ctx->IncludeFile = nullptr;
    }
    ctx->IncludeDepth = -1;
    HeapBlock *block = static_cast<HeapBlock *>(pre->HeapBlocks);
    while (block != nullptr) {
        HeapBlock *next = block->Next;
        std::free(block);
        block = next;
    }
    std::free(pre);
    ctx->Pre = nullptr;
}

void PRE_Reset(ScriptContext *ctx)
{
    ctx->MacroLevel = -1;
    ctx->FrameNumber = 0;
    ctx->ConditionDepth = -1;
}

// ---- Directives ----

int PRE_LookupDirective(ScriptContext *ctx)
{
    char name[kScriptTokenTextSize + 16];
    CopyText(name, sizeof name, "PREPROCESS_");
    AppendText(name, sizeof name, ctx->TokenText);
    for (const DirectiveName *d = kDirectives; d->Name[0] != '\0'; ++d) {
        if (std::strcmp(d->Name, name) == 0) {
            ctx->Token = d->Code;
            return 1;
        }
    }
    return 0;
}

int PRE_ParseDirective(ScriptContext *ctx)
{
    if (ctx->Token != TK_POUND)
        return ERR_Error(ctx, 0, "'#' Expected");
    int32_t line = ctx->LineNumber;
    LEX_GetToken(ctx);
    if (ctx->LineNumber != line || !PRE_LookupDirective(ctx))
        return ERR_Error(ctx, 0, "Syntax error followed by '#'");
    switch (ctx->Token) {
    case TK_PREPROCESS_define:
        return PRE_ParseDefine(ctx);
    case TK_PREPROCESS_undef:
        return PRE_ParseUndef(ctx);
    case TK_PREPROCESS_include:
        return PRE_ParseInclude(ctx);
    case TK_PREPROCESS_endif:
        PRE_ParseEndif(ctx);
        return 1;
    case TK_PREPROCESS_else:
        PRE_ParseElse(ctx);
        return 1;
    case TK_PREPROCESS_elif:
        PRE_ParseElif(ctx);
        return 1;
    case TK_PREPROCESS_ifndef:
    case TK_PREPROCESS_ifdef:
    case TK_PREPROCESS_if:
        PRE_ParseConditional(ctx, ctx->Token);
        return 1;
    default:
        // #line is not supported: its word stays current and the parsers
        // reject it as an unexpected symbol.
        return 1;
    }
}

int PRE_ParseDefine(ScriptContext *ctx)
{
    LEX_GetToken(ctx);
    if (ctx->Token != TK_IDENTIFIER) {
        if (LEX_IsReservedWord(ctx->TokenText))
            ERR_Error(ctx, 0, "Misuse of reserved words.");
        else
            ERR_Error(ctx, 0, "identifier expected");
        ERR_SkipTo(ctx, kDeclarationStartSet, kEndOfFileSet, kFileResyncSet);
        return 0;
    }
    char name[kScriptTokenTextSize];
    CopyText(name, sizeof name, ctx->TokenText);
    if (MacroRecord *old = SYM_FindMacro(ctx, name)) {
        // The record keeps no defining file: the warning names the file of
        // the new definition.
        ERR_Warning(ctx, 0, "'%s' already defined in file '%s'", name, ctx->FileName);
        SYM_UndefineMacro(old);
    }
    MacroRecord *macro = SYM_AddMacro(ctx, name);
    if (macro == nullptr) {
        // The pool reported itself full: drop the rest of the line.
        return CompleteDefinition(ctx);
    }

    // NAME( with no blank before the parenthesis starts a parameter list.
    // The parenthesis must be on the definition's own line: a definition
    // without a body never takes the next line's parenthesis.
    LexPosition saved;
    LEX_SavePosition(ctx, &saved);
    LEX_ScanToken(ctx);  // raw: a comment after the name never reads the next line
    if (ctx->Token == TK_LPAREN && ctx->Blanks[0] == '\0') {
        SYM_SetMacroHasParameters(macro, 1);
        LEX_GetToken(ctx);
        while (ctx->Token == TK_IDENTIFIER) {
            SYM_AddMacroParameter(ctx, macro, ctx->TokenText);
            LEX_GetToken(ctx);
            if (ctx->Token == TK_COMMA) {
                LEX_GetToken(ctx);
                if (ctx->Token != TK_IDENTIFIER && ctx->Token != TK_RPAREN) {
                    ERR_Error(ctx, 60, "Error in macro formal parameter declaration.");
                    break;
                }
            } else if (ctx->Token != TK_RPAREN) {
                ERR_Error(ctx, 60, "Error in macro formal parameter declaration.");
                break;
            }
        }
        if (ctx->Token != TK_RPAREN)
            ERR_Error(ctx, 61, "Missing ')' in macro formal parameter declaration.");
    } else {
        LEX_RestorePosition(ctx, &saved);
    }
    // The first body token may itself name a macro: its expansion's first
    // token starts the body and the rest is delivered after the line.
    if (!PRE_NextMacroToken(ctx)) {
        LEX_ScanToken(ctx);
        if (ctx->Token == TK_IDENTIFIER && std::strcmp(ctx->TokenText, name) != 0)
            PRE_ExpandMacro(ctx);
    }

    while (true) {
        switch (ctx->Token) {
        case TK_ENDOFSTRING:
        case TK_SINGLELINECOMMENT:
            return CompleteDefinition(ctx);
        case TK_BLOCKCOMMENTBEGIN:
            if (!LEX_SkipBlockComment(ctx))
                return 0;
            continue;
        case TK_BACKSLASH:
            LEX_ReadLine(ctx);
            LEX_ScanToken(ctx);
            continue;
        case TK_END_OF_FILE:
            ERR_Error(ctx, 0, "Unexpected end of file.");
            return 0;
        default:
            break;
        }
        if (std::strcmp(ctx->TokenText, name) == 0) {
            ERR_Error(ctx, 0, "Misuse of defined name.");
            return 0;
        }
        SYM_AddMacroBodyToken(ctx, macro, ctx->TokenText, ctx->Token);
        LEX_ScanToken(ctx);
    }
}

int PRE_ParseUndef(ScriptContext *ctx)
{
    int32_t line = ctx->LineNumber;
    LEX_GetToken(ctx);
    if (ctx->Token != TK_IDENTIFIER || ctx->LineNumber != line) {
        ERR_Report(ctx, ctx->FileName, 0, ctx->LineNumber, "Syntax error followed by '#undef' statement.");
        return 0;
    }
    MacroRecord *macro = SYM_FindMacro(ctx, ctx->TokenText);
    NextAfterDirective(ctx);
    SYM_UndefineMacro(macro);
    return 1;
}

// ---- Macro copies and arguments ----

MacroRecord *SYM_NewMacroCopy(ScriptContext *ctx, const MacroRecord *macro)
{
    MacroRecord *copy = static_cast<MacroRecord *>(HeapAlloc(ctx, sizeof(MacroRecord)));
    if (copy == nullptr)
        return nullptr;
    *copy = *macro;
    copy->Flags = 2;
    // The copy shares the body; its formal parameters are its own, so each
    // expansion binds its own arguments.
    copy->Parameters = MacroTokenList{-1, 0, nullptr, nullptr};
    for (const MacroToken *p = macro->Parameters.First; p; p = p->Next) {
        MacroToken *t = static_cast<MacroToken *>(HeapAlloc(ctx, sizeof(MacroToken)));
        if (t == nullptr)
            return copy;
        *t = *p;
        t->Next = nullptr;
        t->Arguments = nullptr;
        t->BoundCopy = nullptr;
        if (copy->Parameters.First == nullptr)
            copy->Parameters.First = t;
        else
            copy->Parameters.Last->Next = t;
        copy->Parameters.Last = t;
        copy->Parameters.Count++;
    }
    return copy;
}

MacroToken *SYM_FindMacroParameter(MacroRecord *copy, const char *name)
{
    for (MacroToken *p = copy ? copy->Parameters.First : nullptr; p; p = p->Next) {
        if (p->Text && std::strcmp(p->Text, name) == 0)
            return p;
    }
    return nullptr;
}

MacroToken *SYM_AddMacroArgumentToken(ScriptContext *ctx, MacroToken *parameter, const char *text, int32_t token)
{
    if (parameter->Arguments == nullptr) {
        parameter->Arguments = static_cast<MacroArgList *>(HeapAlloc(ctx, sizeof(MacroArgList)));
        if (parameter->Arguments == nullptr)
            return nullptr;
    }
    int32_t offset = SYM_InternName(ctx, text);
    MacroToken *t = static_cast<MacroToken *>(HeapAlloc(ctx, sizeof(MacroToken)));
    if (t == nullptr || offset < 0)
        return nullptr;
    t->Token = static_cast<int16_t>(token);
    t->TextOffset = offset;
    t->Text = ctx->Image.Names + offset;
    MacroArgList *list = parameter->Arguments;
    if (list->First == nullptr)
        list->First = t;
    else
        list->Last->Next = t;
    list->Last = t;
    list->Count++;
    return t;
}

void SYM_BindMacroArgument(MacroToken *argument, MacroRecord *copy)
{
    if (argument == nullptr)
        return;
    argument->MacroName = 1;
    argument->BoundCopy = copy;
}

// ---- Expansion ----

MacroRecord *PRE_ParseMacroCall(ScriptContext *ctx, MacroRecord *macro)
{
    if (!macro->FunctionLike)
        return macro;
    MacroRecord *copy = SYM_NewMacroCopy(ctx, macro);
    if (copy == nullptr)
        return macro;
    LEX_GetToken(ctx);
    if (ctx->Token != TK_LPAREN)
        ERR_Error(ctx, 62, "Missing '(' in macro call.");  // the token starts the first argument
    else
        LEX_GetToken(ctx);
    MacroToken *param = copy->Parameters.First;
    while (param != nullptr) {
        // One argument: every token up to the next ',' or ')' of the line.
        while (ctx->Token != TK_COMMA && ctx->Token != TK_RPAREN && ctx->Token != TK_ENDOFSTRING &&
               ctx->Token != TK_END_OF_FILE) {
            MacroToken *arg = SYM_AddMacroArgumentToken(ctx, param, ctx->TokenText, ctx->Token);
            if (ctx->Token == TK_IDENTIFIER) {
                if (MacroRecord *inner = SYM_FindMacro(ctx, ctx->TokenText))
                    SYM_BindMacroArgument(arg, PRE_ParseMacroCall(ctx, inner));
            }
            LEX_GetToken(ctx);
        }
        param = param->Next;
        if (ctx->Token != TK_COMMA)
            break;
        LEX_GetToken(ctx);
    }
    if (param != nullptr)
        ERR_Error(ctx, 63, "Argument count mismatch in macro call.");
    if (ctx->Token != TK_RPAREN)
        ERR_Error(ctx, 63, "Missing ')' in macro call.");
    return copy;
}

int PRE_PushMacro(ScriptContext *ctx, MacroRecord *macro)
{
    PreprocessorState *pre = PRE_State(ctx);
    if (pre == nullptr || ctx->MacroLevel >= kMacroStackDepth - 1)
        return 0;
    MacroStackEntry &e = pre->Macros[++ctx->MacroLevel];
    e = MacroStackEntry{0, macro->Body.First, macro, nullptr};
    return 1;
}

int PRE_PushArgument(ScriptContext *ctx, MacroArgList *arguments)
{
    PreprocessorState *pre = PRE_State(ctx);
    if (pre == nullptr || ctx->MacroLevel >= kMacroStackDepth - 1)
        return 0;
    MacroStackEntry &e = pre->Macros[++ctx->MacroLevel];
    e = MacroStackEntry{1, arguments->First, nullptr, arguments};
    return 1;
}

void PRE_PopMacro(ScriptContext *ctx)
{
    // Heap copies stay until the context ends (they may still be bound to
    // argument tokens of an outer call).
    if (ctx->MacroLevel >= 0)
        --ctx->MacroLevel;
}

int PRE_NextMacroToken(ScriptContext *ctx)
{
    PreprocessorState *pre = ctx->Pre;
    while (pre != nullptr && ctx->MacroLevel >= 0) {
        MacroStackEntry &e = pre->Macros[ctx->MacroLevel];
        MacroToken *token = e.Current;
        if (token == nullptr) {
            PRE_PopMacro(ctx);
            continue;
        }
        e.Current = token->Next;
        if (e.Kind == 0 && e.Macro->FunctionLike && token->Token == TK_IDENTIFIER) {
            if (MacroToken *param = SYM_FindMacroParameter(e.Macro, token->Text)) {
                // The argument's tokens replace the parameter name; an empty
                // argument stands for nothing.
                if (param->Arguments == nullptr || param->Arguments->First == nullptr)
                    continue;
                if (PRE_PushArgument(ctx, param->Arguments))
                    continue;
            }
        }
        if (e.Kind == 1 && token->BoundCopy != nullptr && PRE_PushMacro(ctx, token->BoundCopy))
            continue;
        Deliver(ctx, token);
        // Exhausted entries leave at once, so an expansion that has
        // delivered its last token no longer holds the stack.
        while (ctx->MacroLevel >= 0 && pre->Macros[ctx->MacroLevel].Current == nullptr)
            PRE_PopMacro(ctx);
        return 1;
    }
    return 0;
}

int PRE_ExpandMacro(ScriptContext *ctx)
{
    if (ctx->Token != TK_IDENTIFIER)
        return 1;
    MacroRecord *macro = SYM_FindMacro(ctx, ctx->TokenText);
    if (macro == nullptr)
        return 1;
    MacroRecord *expansion = PRE_ParseMacroCall(ctx, macro);
    // A refused push (the stack is full) leaves the name as it stands.
    if (!PRE_PushMacro(ctx, expansion))
        return 1;
    return PRE_NextMacroToken(ctx);
}
