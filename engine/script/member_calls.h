// Member access and member calls at run time: the type behind an object
// operand, the member lookup with its access checks, and the call of a member
// function with the object as the current object.
#pragma once
#include <cstdint>

#include "script/expr_eval.h"

// The struct, class or union a variable is declared with (through typedefs),
// whatever its pointer levels; null for any other type.
StructRecord *RUN_DeclaredClass(const VariableRecord *var);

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

// Whether `obj.name(...)` / `obj->name(...)` calls through a data member
// holding a function's address rather than a member function. Reports nothing:
// the member access that follows makes the checks.
bool RUN_IsFunctionPointerMember(const Operand &obj, const char *name);

// Where the members of class cls lie in the current object (the object a
// member call runs on, whose class is the one the call knew best).
ScriptAddr RUN_ThisPart(const ScriptContext *ctx, const StructRecord *cls);
// The function that runs for a call of fn: for a virtual member function,
// the override of the current object's class.
FunctionRecord *RUN_Dispatch(const ScriptContext *ctx, FunctionRecord *fn);

// The variables that hold objects of a class are noted while they live, so
// that a virtual call through a pointer finds the class of the object the
// pointer holds: the file scope's when main starts (for a program that has
// virtual functions at all), a call's locals and the objects it takes by
// value when its frame is set up.
void RUN_NoteStaticObjects(ScriptContext *ctx);
void RUN_NoteFrameObjects(ScriptContext *ctx, const FunctionRecord *fn);
// Forgets the noted objects that lay in the data-stack slots a returning call
// gave back.
void RUN_ForgetReleasedObjects(ScriptContext *ctx);
void RUN_FreeObjectNotes(ScriptContext *ctx);
