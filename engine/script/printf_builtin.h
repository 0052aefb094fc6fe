// printf, the one built-in function of DROX: builds text lines from a format
// string and its arguments and sends every finished line to the run's message
// output (the display and the user log). The format is scanned with the
// script lexer, token by token: `%` conversions, `\n`, `\r` and `\t` are
// tokens, everything else is copied with the blanks before it.
#pragma once
#include <cstdint>

#include "script/expr_eval.h"

// One entry of the built-in table; the table ends with an entry whose name
// is empty.
struct BuiltinEntry {
    const char *Name;
    const char *ReturnType;
    int32_t Reserved1;  // 0
    int32_t Reserved2;  // -1
    void *Function;     // not called through
    int32_t Number;     // 1: printf
    int32_t Reserved3;  // 0
};

// The table of the built-ins: printf only.
const BuiltinEntry *BuiltinTable();

// The entry of that name (case-sensitive), or null.
const BuiltinEntry *FindBuiltin(const BuiltinEntry *table, const char *name);

// Runs printf with the evaluated arguments (the format first); 1.
int RUN_Printf(ScriptContext *ctx, const BuiltinEntry *entry, const Operand *args, int32_t count);

// Sends one output line; 0.
int RUN_WriteLine(ScriptContext *ctx, const char *text);
