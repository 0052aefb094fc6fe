// Classes beyond their data members: base lists with the inheritance
// ambiguity check, member functions, constructors and destructors (in the
// body and defined outside it as Class::name), the abstract-class checks,
// and the member lookup through bases with its visibility codes that the
// run time uses for member access and member calls.
#pragma once
#include <cstdint>

#include "script/script_records.h"

// Visibility codes the lookup through bases answers besides a member's own
// access code.
constexpr int32_t kVisibilityProtectedBase = 3;
constexpr int32_t kVisibilityNone = 5;
// Inheritance codes of a base entry.
constexpr int32_t kInheritPrivate = 1;
constexpr int32_t kInheritPublic = 2;
constexpr int32_t kInheritProtected = 3;

// Looks a member up in st and then through its bases: 1 with the lookup result
// and the effective visibility, 0 when no type on the way declares it.
int FindClassMember(const StructRecord *st, const char *name, int32_t *visibility, LookupResult *found);
// The lookup of a plain name inside a member function of st: st's own
// members, then each base's (through its bases). *accessible tells whether
// st's member functions may use what was found: not when it is private to
// the base that declares it or hidden inside a base by private inheritance
// there; *owner receives the type that declares it.
int CLASS_FindMemberFromInside(const StructRecord *st, const char *name, LookupResult *found, bool *accessible,
                               const StructRecord **owner);
// The same, also answering where the part of an st object that holds the
// member starts (the offset of the base that declares it; 0 for st's own).
// Base sizes must be known (StructSize(st)).
int CLASS_FindMemberAt(const StructRecord *st, const char *name, int32_t *visibility, LookupResult *found,
                       int32_t *offset);
// Where the part of a derived object that holds base starts: 1 with the
// offset (0 for derived itself; the first of repeated bases), 0 when base is
// not derived or one of its bases. Base sizes must be known (StructSize).
int CLASS_BaseOffset(const StructRecord *derived, const StructRecord *base, int32_t *offset);
// Whether a member function is virtual: declared so, or taking the place of
// a virtual function of the same parameters in a base.
bool CLASS_IsVirtual(const FunctionRecord *fn);
// The function that runs for a call of the virtual member fn on an object of
// class actual: the same-parameter function of the class nearest to actual on
// the way to fn's class; fn itself when actual does not derive from that class.
FunctionRecord *CLASS_FinalOverrider(const StructRecord *actual, FunctionRecord *fn);
// 1 when st is in the function's friend class list.
int IsFriendOf(const FunctionRecord *fn, const StructRecord *st);

// Appends base to derived's base list after reporting every data member of the
// new base that an earlier base already carries.
void CLASS_AddBase(ScriptContext *ctx, StructRecord *derived, StructRecord *base, int32_t inheritance);
// Reports each pure virtual function of st's own members.
void CLASS_CheckAbstract(ScriptContext *ctx, const StructRecord *st);
// At the close of a body: reports each pure virtual function of a base that
// the type does not define with the same parameters.
void CLASS_CheckBasePureVirtuals(ScriptContext *ctx, StructRecord *st);
// The member "this" of a type: a member variable of token `this` linked to it,
// which takes no room in the layout.
void CLASS_AddThis(ScriptContext *ctx, StructRecord *st);

// A member function after its name (current token: its '('): parameters, an
// earlier declaration, prototype, `= 0` or body. *done is set after a body
// (its '}' consumed); otherwise the token that ends the member stays current.
int CLASS_ParseMemberFunction(ScriptContext *ctx, StructRecord *st, FunctionRecord *fn, int friend_flag,
                              int *done);
// A constructor (current token: the type's name) or a destructor (current
// token: the name after '~'); ends on the token after the declaration.
int CLASS_ParseConstructor(ScriptContext *ctx, StructRecord *st, int destructor);
// `Class::name` outside the class (current token: the first ':' of "::").
// kind 1 a member function or constructor, 2 a destructor; the return type
// token is that of the declaration's head. Always answers 0 when it went wrong
// and 1 after a definition.
int CLASS_DefineMember(ScriptContext *ctx, ScopeRecord *scope, const char *class_name, int32_t return_token,
                       int kind);
