// The source store: named modules of numbered lines inside the ScriptContext,
// read line by line by the compiler, stepped back for look-ahead.
#pragma once
#include <cstdint>

#include "script/script_records.h"

int32_t ClaimSourceModule(ScriptContext *ctx);
void ReleaseSourceModule(ScriptContext *ctx, const void *owner_key, const char *name);
int32_t FindSourceModule(ScriptContext *ctx, const char *name);
int32_t FindSourceModuleByKey(ScriptContext *ctx, const void *owner_key);
SourceModule *SourceModuleOfKey(ScriptContext *ctx, const void *owner_key);
SourceModule *GetSourceModule(ScriptContext *ctx, int32_t index);
const char *SourceModuleName(ScriptContext *ctx, int32_t index);
void ClearSourceStore(ScriptContext *ctx);
const char *SourceIncludeDirectory(ScriptContext *ctx, int32_t n);

// A file: slot index or -1 (nothing is reported).
int32_t LoadSourceFile(ScriptContext *ctx, const char *file_name);
int32_t LoadSourceBuffer(ScriptContext *ctx, const char *text);
void CloseSourceFile(ScriptContext *ctx, const void *owner_key);

SourceLine *AppendSourceLine(ScriptContext *ctx, SourceModule *module, const char *text);
SourceLine *InsertSourceLine(ScriptContext *ctx, SourceModule *module, SourceLine *after, const char *text);
SourceLine *NextSourceLine(SourceModule *module, const SourceLine *line);
SourceLine *PrevSourceLine(SourceModule *module, const SourceLine *line);
SourceLine *SourceLineAt(SourceModule *module, int32_t n);
int32_t SourceLineIndex(const SourceModule *module, const SourceLine *line);
int32_t FreeSourceLineSlot(const SourceModule *module);
int32_t CountSourceLines(const SourceModule *module);
