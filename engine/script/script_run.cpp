// One script run: make a context, load the file into its source store,
// compile, run main when the compile reported no error, free everything.
#include "script/script_run.h"

#include <cstdlib>
#include <cstring>

#include "catalog/database_dirs.h"
#include "core/platform/contained_file.h"
#include "core/instance.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "script/member_calls.h"
#include "script/preprocessor.h"
#include "script/script_compiler.h"
#include "script/source_store.h"
#include "security/admission.h"
#include "security/database_home.h"

namespace {

// The full path of a script of the session's database, or false after a
// message when the name is refused or the path does not fit.
bool ResolveScriptPath(VELQUOR_OBJECT *obj, const char *name, char *path, size_t size)
{
    char clean[kFileNameSize];
    if (!CleanContainedName(name, clean, sizeof clean)) {
        ReportFormatted(obj, kTitleSql, kMsgError,
                        "RUN DROX: '%s' is not a script name of this database (a relative name without '..').",
                        name ? name : "");
        return false;
    }
    if (obj->database_dir[0] == '\0' && !GoToDatabaseDir(obj))
        return false;
    char directory[kFileNameSize];
    if (!JoinPath(directory, sizeof directory, obj->database_dir, kScriptDirectory) ||
        !JoinPath(path, size, directory, clean)) {
        ReportFormatted(obj, kTitleSql, kMsgError, "RUN DROX: the path of script '%s' is too long.", clean);
        return false;
    }
    return true;
}

void InitContext(ScriptContext *ctx)
{
    std::memset(static_cast<void *>(ctx), 0, sizeof *ctx);
    for (int pool = 0; pool < POOL_COUNT; ++pool)
        ctx->PoolLast[pool] = -1;
    ctx->PoolLast[POOL_MACRO_TOKENS] = 0;
    ctx->DeclIndexA = -1;
    ctx->DeclIndexB = -1;
    ctx->CaptureLevel[0] = ctx->CaptureLevel[1] = -1;
    ctx->StatementState[0] = 1;
    ctx->MacroLevel = -1;
    ctx->IncludeDepth = -1;
    ctx->ConditionDepth = -1;
    ctx->FrameNumber = -1;
    ctx->CurrentModuleIndex = -1;
    ctx->RunMode = 2;
    ctx->LineCapacity = kSourceLineCapacity;
    ctx->LineWidth = kSourceLineWidth;
    ctx->StoreModule = -1;
    ctx->StackIndex = kDataStackSlots - 1;
    ctx->ThisObject = -1;
    ctx->Scan = ctx->LineBuffer;
    ctx->StepBudget = kDefaultDroxStepLimit;
    SYM_InitScope(&ctx->FileScope);
}

} // namespace

ScriptContext *NewScriptContext()
{
    ScriptContext *ctx = static_cast<ScriptContext *>(std::malloc(sizeof(ScriptContext)));
    if (ctx == nullptr)
        return nullptr;
    InitContext(ctx);
    return ctx;
}

ScriptContext *ResetScriptContext(ScriptContext *ctx)
{
    if (ctx == nullptr)
        return nullptr;
    InitContext(ctx);
    return ctx;
}

void SetScriptOutput(ScriptContext *ctx, UserSlot *handle)
{
    if (ctx)
        ctx->Output = handle;
}

void SetScriptRunMode(ScriptContext *ctx)
{
    if (ctx == nullptr)
        return;
    ctx->RunAfterCompile = 1;
    ctx->RunMode = 2;
}

void FreeScriptContext(ScriptContext *ctx)
{
    if (ctx == nullptr)
        return;
    for (int32_t i = 0; i < kSourceModuleSlots; ++i) {
        SourceModule &m = ctx->Modules[i];
        if (m.Text != nullptr || m.Lines != nullptr) {
            if (m.File)
                std::fclose(m.File);
            std::free(m.Text);
            std::free(m.Lines);
            m = SourceModule{};
        }
    }
    PRE_Free(ctx);
    RUN_FreeObjectNotes(ctx);
    SYM_FreePools(ctx);
    std::free(ctx);
}

int32_t RunSourceModule(ScriptContext *ctx, int32_t module)
{
    if (ctx == nullptr || module < 0)
        return 0;
    ctx->CurrentModuleIndex = module;
    CopyText(ctx->FileName, sizeof ctx->FileName, SourceModuleName(ctx, module));
    ctx->RunAfterCompile = 1;
    return CompileSourceModule(ctx, module);
}

int32_t CompileSourceModule(ScriptContext *ctx, int32_t module)
{
    int32_t result = CompileSourceModuleRecords(ctx, module);
    if (result)
        SYM_FreePools(ctx);
    return result;
}

namespace {

// Announces the module and makes its first line the one the lexer reads.
bool StartModuleLines(ScriptContext *ctx, int32_t module)
{
    CopyText(ctx->GeneralMessage, sizeof ctx->GeneralMessage, "Compiling:");
    AppendText(ctx->GeneralMessage, sizeof ctx->GeneralMessage, ctx->FileName);
    SCRIPT_WriteLine(ctx, ctx->GeneralMessage);
    ctx->CurrentModule = GetSourceModule(ctx, module);
    if (ctx->CurrentModule == nullptr)
        return false;
    ctx->CurrentLine = ctx->CurrentModule->FirstLine;
    if (ctx->CurrentLine == nullptr)
        return false;
    ctx->StoreLineCounter = 1;
    ctx->LineNumber = 1;
    ctx->SourceKind = 1;
    CopyText(ctx->LineBuffer, sizeof ctx->LineBuffer, ctx->CurrentLine->Text);
    ctx->Scan = ctx->LineBuffer;
    return true;
}

} // namespace

int32_t CompileSourceModuleRecords(ScriptContext *ctx, int32_t module)
{
    if (!StartModuleLines(ctx, module))
        return 0;
    LEX_InitCharClasses(ctx);
    if (!SYM_AllocatePools(ctx))
        return 0;
    SYM_InitScope(&ctx->FileScope);
    ResetCompile(ctx);
    LEX_NextToken(ctx);
    FILE_ParseDeclarations(ctx);
    return 1;
}

int32_t IncludeSourceModule(ScriptContext *ctx, int32_t module)
{
    ctx->CurrentModuleIndex = module;
    CopyText(ctx->FileName, sizeof ctx->FileName, SourceModuleName(ctx, module));
    if (!StartModuleLines(ctx, module))
        return 0;
    LEX_NextToken(ctx);
    return 1;
}

namespace {

// Load (a file, or text held in memory), compile, run, free.
int32_t RunScript(VELQUOR_OBJECT *obj, const char *path, const char *shown_name, const char *text)
{
    ScriptContext *ctx = NewScriptContext();
    if (ctx == nullptr)
        return 0;
    SetScriptOutput(ctx, obj->slot);
    SetScriptRunMode(ctx);
    ctx->Statement = obj;
    if (obj->slot != nullptr && obj->slot->drox_step_limit > 0)
        ctx->StepBudget = obj->slot->drox_step_limit;
    // A cancel asked for before this statement belongs to the one before.
    __atomic_store_n(&obj->CancelRequested, 0, __ATOMIC_RELEASE);
    ctx->CancelFlag = &obj->CancelRequested;
    // #include files are read from the database's script directory only.
    if (obj->database_dir[0] != '\0' &&
        !JoinPath(ctx->ScriptDirectory, sizeof ctx->ScriptDirectory, obj->database_dir, kScriptDirectory))
        ctx->ScriptDirectory[0] = '\0';
    int32_t module = path ? LoadSourceFile(ctx, path) : LoadSourceBuffer(ctx, text);
    if (module < 0) {
        FreeScriptContext(ctx);
        return 0;
    }
    // Messages name the script as the user wrote it, not by its full path.
    if (shown_name)
        CopyText(ctx->Modules[module].Name, sizeof ctx->Modules[module].Name, shown_name);
    int32_t result = RunSourceModule(ctx, module);
    if (path)
        CloseSourceFile(ctx, path);
    FreeScriptContext(ctx);
    return result;
}

} // namespace

int32_t RUN_SrcFile(VELQUOR_OBJECT *obj, const char *file_name)
{
    if (obj == nullptr)
        return 0;
    // A script does what its statements do: only for a logged-in user, and
    // only with the scripts of the session's own database.
    if (!RequireLoggedIn(obj))
        return 0;
    char path[kFileNameSize];
    if (!ResolveScriptPath(obj, file_name, path, sizeof path))
        return 0;
    return RunScript(obj, path, file_name, nullptr);
}

int32_t RUN_SrcBuffer(VELQUOR_OBJECT *obj, const char *text)
{
    if (obj == nullptr || !RequireLoggedIn(obj))
        return 0;
    return RunScript(obj, nullptr, nullptr, text);
}
