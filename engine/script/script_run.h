// Running a DROX script: a fresh ScriptContext per run, the source file
// loaded into its store, compiled and, without errors, its main interpreted.
// Nothing of a run survives it.
#pragma once
#include <cstdint>

#include "script/script_records.h"

struct VELQUOR_OBJECT;

// The body of RUN DROX and ZORQ_RunSrcFile. 0 when the context cannot be made
// or the file cannot be loaded; else RunSourceModule's result.
int32_t RUN_SrcFile(VELQUOR_OBJECT *obj, const char *file_name);
// The same for a script held in memory (the module "buffer").
int32_t RUN_SrcBuffer(VELQUOR_OBJECT *obj, const char *text);

ScriptContext *NewScriptContext();
ScriptContext *ResetScriptContext(ScriptContext *ctx);
void SetScriptOutput(ScriptContext *ctx, UserSlot *handle);
void SetScriptRunMode(ScriptContext *ctx);
void FreeScriptContext(ScriptContext *ctx);
int32_t RunSourceModule(ScriptContext *ctx, int32_t module);
int32_t CompileSourceModule(ScriptContext *ctx, int32_t module);
// CompileSourceModule without its last step: the pools and the compiled
// records stay until FreeScriptContext (for looking at what a compile made).
int32_t CompileSourceModuleRecords(ScriptContext *ctx, int32_t module);
int32_t IncludeSourceModule(ScriptContext *ctx, int32_t module);
