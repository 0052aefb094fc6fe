// What the declaration parsers (file scope, functions, locals, dimensions)
// share among themselves.
#pragma once
#include <cstdint>

#include "script/script_records.h"

bool IsSignedTypeToken(int32_t t);
bool IsUnsignedKeywordToken(int32_t t);
bool IsDeclaratorStart(const ScriptContext *ctx);
// Reads the leading '*'s of a declarator: the pointer level.
int32_t CountStars(ScriptContext *ctx);

// One file-scope declarator (current token: its first token). *done is set
// when it parsed a whole function definition.
int FILE_ParseDeclarator(ScriptContext *ctx, uint16_t flags, ScopeRecord *scope, int32_t type, int *done,
                         StructRecord *st, EnumRecord *en, int typedef_flag);
int ParseTypedefOfTypedef(ScriptContext *ctx);
// Evaluates a constant expression list now and folds its value into the
// list's first node; true with the 32-bit value when it is a number.
bool FoldConstant(ScriptContext *ctx, RecordLink<ExprNode> *head, int32_t *value);
// Reports a struct, class or union declaration and skips to its end.
int SkipStructDeclaration(ScriptContext *ctx);
