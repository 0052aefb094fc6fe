// What the declaration parsers (file scope, functions, locals, dimensions)
// share among themselves.
#pragma once
#include <cstdint>

#include "script/script_records.h"

bool IsSignedTypeToken(int32_t t);
bool IsUnsignedKeywordToken(int32_t t);
bool IsDeclaratorStart(const ScriptContext *ctx);
// Whether the current token may follow `friend ... operator`.
bool IsFriendOperatorToken(const ScriptContext *ctx);
// Reads the leading '*'s of a declarator: the pointer level.
int32_t CountStars(ScriptContext *ctx);
// Whether the current token may begin an initialiser's element.
bool IsInitializerElementStart(const ScriptContext *ctx);
// Whether a declarator of this type may carry a bit-field width.
bool IsBitFieldType(int32_t type);
// The width after a bit field's ':' (current token: the ':'); the token after
// the width is left current. The width is not kept: the variable is a plain
// one of its type. False after the message.
bool DECL_ReadBitFieldWidth(ScriptContext *ctx, int32_t type);

// One file-scope declarator (current token: its first token). *done is set
// when it parsed a whole function definition.
int FILE_ParseDeclarator(ScriptContext *ctx, uint16_t flags, ScopeRecord *scope, int32_t type, int *done,
                         StructRecord *st, EnumRecord *en, int typedef_flag);
int ParseTypedefOfTypedef(ScriptContext *ctx);
// Evaluates a constant expression list now and folds its value into the
// list's first node; true with the 32-bit value when it is a number.
bool FoldConstant(ScriptContext *ctx, RecordLink<ExprNode> *head, int32_t *value);
// A struct, class or union declaration (current token: the keyword).
int CLASS_ParseDecl(ScriptContext *ctx, int typedef_flag, ScopeRecord *scope, uint16_t flags);
// A parameter whose type is a struct type (current token: the keyword).
int CLASS_ParseStructParameter(ScriptContext *ctx, int32_t kind, ScopeRecord *scope, ScopeRecord *params);
// The same from the type's name on (a class named without its keyword).
int CLASS_ParseNamedStructParameter(ScriptContext *ctx, int32_t kind, ScopeRecord *scope, ScopeRecord *params);
