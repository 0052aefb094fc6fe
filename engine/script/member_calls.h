// Member access and member calls at run time: the type behind an object
// operand, the member lookup with its access checks, and the call of a member
// function with the object as the current object.
#pragma once
#include <cstdint>

#include "script/expr_eval.h"

// The struct, class or union type of an object operand; null after a message.
StructRecord *RUN_MemberObjectType(ScriptContext *ctx, const Operand &obj);

// Looks the member up in type (through its bases) and makes the access
// checks of a data member (check_reference: also the private/protected check
// for a reference object); null after a message. *offset receives where the
// part declaring the member starts in the object.
const LookupResult *RUN_FindMember(ScriptContext *ctx, StructRecord *type, const Operand &obj,
                                   const ExprNode *name_node, bool data_access, LookupResult *found,
                                   int32_t *offset);

// A member call: obj is the object operand, call the FUNCTION_CALL node,
// marker its argument marker and op DOT or POINTER. True when the call ran
// without error; result then holds an `int` function's value (else cleared).
bool RUN_CallMember(ScriptContext *ctx, const Operand &obj, const ExprNode *call, const ExprNode *marker,
                    int32_t op, Operand *result);
