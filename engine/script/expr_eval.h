// The DROX expression evaluator: walks a postfix list once, left to right, on
// an operand stack of 32 entries, and leaves the value of the expression in a
// result. Values are 32-bit integers; every read and write of script storage
// goes through the checked access of script_arena, sized by the type of the
// storage (a `char` is read and written as one byte). RUN_Evaluate (the form
// with an ExprNode result, used by the declarations to fold constants) is
// declared with the compiler's entries.
#pragma once
#include <cstdint>

#include "script/script_compiler.h"

constexpr int32_t kOperandStackSize = 32;

// One operand-stack entry.
struct Operand {
    int32_t kind;        // TK_IDENTIFIER (a reference), TK_NUMBER, TK_HEXNUMBER, TK_REAL_NUMBER, TK_STRING,
                         // TK_ADDRESS_OF_A_TYPE, TK_this; 0 for the no-value result of a call
    uint8_t mode;        // reference: 1 address, 2 value, 3 pointer; number: 1 once made an address
    uint8_t fromReference;  // a number that was a reference's value
    int32_t levels;      // reference: pointer levels still to go through
    ScriptAddr address;  // reference: its storage
    int32_t value;       // number: its value
    int32_t valueType;   // number: type token of the value
    int32_t valueSize;   // number: bytes of the value
    VariableRecord *var;  // reference: its variable
    const char *text;    // string: its text; literal: its text
    const ExprNode *node;  // where it came from (line)
};

// Evaluates the list from first: 1 with the value in out (a reference is
// turned into a number), -1 when nothing was left (out cleared), 0 when it
// stopped on an error (while main runs).
int RUN_EvaluateOperand(ScriptContext *ctx, const ExprNode *first, Operand *out);

// The value of an expression list as a statement needs it (a condition, an
// expression statement, a return value): 1, -1 for an empty list (value 0),
// 0 when a run-time error stopped it. While main runs, a list made only of
// plain 32-bit integer variables, numbers and integer operators is turned
// once into a compact form that runs without the operand records.
int RUN_EvaluateValue(ScriptContext *ctx, const ExprNode *first, int32_t *value);

// The compact form of a list, or null when it has none (or main is not
// running); RUN_RunFastForm runs one like RUN_EvaluateValue (1 or 0).
struct FastForm;
const FastForm *RUN_FastForm(ScriptContext *ctx, const ExprNode *first);
int RUN_RunFastForm(ScriptContext *ctx, const FastForm *form, int32_t *value);
// A for loop (at line) whose condition, body and step all have compact forms,
// from its first test of the condition on: 1 when the condition ended it, 0
// after a run-time error (the step limit and a cancel among them).
int RUN_RunFastLoop(ScriptContext *ctx, const FastForm *condition, const FastForm *body, const FastForm *step,
                    int32_t line);

// Opens and closes the store of compact forms of one run of main.
void RUN_BeginFastForms();
void RUN_EndFastForms();

// The arguments of a call (marker: its argument marker, or null for none),
// evaluated left to right; false after an error.
bool RUN_EvaluateArguments(ScriptContext *ctx, const ExprNode *call, const ExprNode *marker, Operand *args,
                           int32_t *count);

// The 32-bit value an operand stands for (a reference reads its storage; 0
// after reporting when that storage is not script memory).
int32_t OperandValue(ScriptContext *ctx, const Operand &op);

// The run's limits (script_records.h, StepsLeft): a cancel is noticed within
// this many steps.
constexpr int64_t kCancelCheckSteps = 1024;

// Checks the step budget and the cancel flag: true when the run may go on,
// else false after the run-time error that ends it.
bool RUN_CheckLimits(ScriptContext *ctx, int32_t line);

// One step (a loop pass or a call) at the given line: true when the run may
// go on. Cheap enough for the tightest loop: the flag is read only now and then.
inline bool RUN_Step(ScriptContext *ctx, int32_t line)
{
    if (--ctx->StepsLeft >= 0 && ctx->StepsLeft % kCancelCheckSteps != 0)
        return true;
    return RUN_CheckLimits(ctx, line);
}

// Run-time messages: the current file, number 0, the given line.
void RunError(ScriptContext *ctx, int32_t line, const char *format, ...) __attribute__((format(printf, 3, 4)));
void RunWarning(ScriptContext *ctx, int32_t line, const char *format, ...) __attribute__((format(printf, 3, 4)));

// Byte size and signedness of the scalar a variable's element holds.
int32_t ScalarSize(const VariableRecord *var);
bool ScalarSigned(const VariableRecord *var);

// Checked storage access: false after reporting "Invalid memory access." when
// the bytes are not script storage.
bool LoadScalar(ScriptContext *ctx, ScriptAddr address, int32_t size, bool isSigned, int32_t line, int32_t *value);
bool StoreScalar(ScriptContext *ctx, ScriptAddr address, int32_t size, bool isSigned, int32_t value, int32_t line);
