// The DROX preprocessor: directives met in the token stream, macros expanded
// through an expansion stack that feeds the lexer, conditionals with one
// condition stack per source level, and #include from the source store or the
// script directory. Its state hangs off the ScriptContext (PreprocessorState),
// made on first use and freed with the context.
#pragma once
#include <cstdint>
#include <cstdio>

#include "script/script_records.h"

constexpr int32_t kMacroStackDepth = 32;
constexpr int32_t kConditionStackDepth = 100;
constexpr int32_t kIncludeStackDepth = 100;

struct MacroStackEntry {
    int32_t Kind;              // 0 a macro body, 1 the argument of a formal parameter
    MacroToken *Current;       // next token to deliver, null when exhausted
    MacroRecord *Macro;        // kind 0
    MacroArgList *Arguments;   // kind 1
};

struct ConditionEntry {
    int16_t Code;   // TK_PREPROCESS_ifndef, _ifdef, _if, _elif, _else
    int16_t State;  // 1 active, 0 inactive, -1 met while skipping lines
};

// The saved state of an including source.
struct IncludeEntry {
    char FileName[kFileNameSize];
    uint8_t SourceKind;
    uint8_t EndOfSource;
    uint8_t InComment;          // the #include line ended inside a block comment
    FILE *File;                 // an including file on disk stays open meanwhile
    SourceModule *Module;
    SourceLine *Line;
    int32_t ModuleIndex;
    int32_t StoreLineCounter;
    int32_t LineNumber;
    int16_t ConditionDepth;
    int16_t ConditionStack;
};

struct PreprocessorState {
    MacroStackEntry Macros[kMacroStackDepth];
    // Stack 0 is the main file's; an include at depth d uses stack d + 1.
    ConditionEntry Conditions[kIncludeStackDepth + 1][kConditionStackDepth];
    IncludeEntry Includes[kIncludeStackDepth];
    void *HeapBlocks;           // macro copies and argument lists of the compile
};

// The state, made on first use (null only when memory is short).
PreprocessorState *PRE_State(ScriptContext *ctx);
// Closes include files and frees the state and the heap blocks.
void PRE_Free(ScriptContext *ctx);
// Compile-start reset: condition stack 0 empty, no expansion, no include.
void PRE_Reset(ScriptContext *ctx);

int PRE_ParseDirective(ScriptContext *ctx);
int PRE_LookupDirective(ScriptContext *ctx);
int PRE_ParseDefine(ScriptContext *ctx);
int PRE_ParseUndef(ScriptContext *ctx);
// Expands the current identifier when it names a macro. 0 when the expansion
// delivered no token (an empty body: the caller reads on), else 1 (the
// current token is the expansion's first, or the token as it stood).
int PRE_ExpandMacro(ScriptContext *ctx);
MacroRecord *PRE_ParseMacroCall(ScriptContext *ctx, MacroRecord *macro);
int PRE_PushMacro(ScriptContext *ctx, MacroRecord *macro);
int PRE_PushArgument(ScriptContext *ctx, MacroArgList *arguments);
void PRE_PopMacro(ScriptContext *ctx);
int PRE_NextMacroToken(ScriptContext *ctx);

// Macro pool helpers over heap copies.
MacroRecord *SYM_NewMacroCopy(ScriptContext *ctx, const MacroRecord *macro);
MacroToken *SYM_FindMacroParameter(MacroRecord *copy, const char *name);
MacroToken *SYM_AddMacroArgumentToken(ScriptContext *ctx, MacroToken *parameter, const char *text, int32_t token);
void SYM_BindMacroArgument(MacroToken *argument, MacroRecord *copy);

// Conditionals and #include.
int PRE_ParseConditional(ScriptContext *ctx, int32_t code);
int PRE_ParseElif(ScriptContext *ctx);
int PRE_ParseElse(ScriptContext *ctx);
int PRE_ParseEndif(ScriptContext *ctx);
int PRE_ParseInclude(ScriptContext *ctx);
int PRE_PushCondition(ScriptContext *ctx, int32_t code, const char *operand, int32_t operand_token);
int PRE_ConditionActive(ScriptContext *ctx, int32_t depth);
int32_t PRE_MacroValue(ScriptContext *ctx, const char *name);
int PRE_PushInclude(ScriptContext *ctx);
int PRE_OpenInclude(ScriptContext *ctx, const char *name);
void PRE_PopInclude(ScriptContext *ctx);
// At the end mark of an included source: the including source comes back
// with an empty line buffer, so the next scan ends the #include line and the
// reader goes on with the line after it. Answers the in-comment flag of the
// #include line (the including file then continues inside a comment).
int PRE_EndOfInclude(ScriptContext *ctx);
