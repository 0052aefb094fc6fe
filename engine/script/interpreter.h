// The DROX interpreter: runs main from the statement tree the compiler left
// in the pools, with user-function calls, frames on the data stack and the
// statements' completion (break, continue, return) handed up to the
// statement that acts on it. RUN_Main is declared with the compiler's entries.
//
// The data stack is kDataStackSlots 32-bit slots at the top of script memory
// (script_arena.h), growing downwards from the top slot. A call frame holds,
// from high to low: the caller's return-value register, the caller's frame
// index, the arguments (first argument highest), then the locals below the
// new frame index. Parameters and locals are addressed relative to the frame
// index of the running call, so every activation of a recursive function has
// its own.
#pragma once
#include <cstdint>

#include "script/expr_eval.h"

// Calls the user function named by a FUNCTION_CALL node with the evaluated
// arguments; result receives an `int` function's value as a number and is
// cleared (kind 0) for any other type. False when a run-time error stopped it.
bool RUN_CallFunction(ScriptContext *ctx, const ExprNode *call, FunctionRecord *callee, const Operand *args,
                      int32_t count, Operand *result);

// 1 when the function takes that many arguments (a single plain `void`
// parameter means none).
int FunctionAcceptsCount(const FunctionRecord *fn, int32_t count);

// Script address of a variable's storage in the running call: a frame slot
// for locals and parameters placed on the data stack, a member's place in the
// current object, otherwise its static storage.
ScriptAddr VariableAddress(const ScriptContext *ctx, const VariableRecord *var);
