#include "drox_capture.h"

#include <cstring>

#include "script/script_run.h"
#include "script/source_store.h"

namespace {

void Keep(void *cookie, const char *line) { static_cast<std::vector<std::string> *>(cookie)->emplace_back(line); }

}  // namespace

DroxRun RunDrox(const std::string &source)
{
    DroxRun run;
    ScriptContext *ctx = NewScriptContext();
    if (ctx == nullptr) {
        return run;
    }
    SetScriptRunMode(ctx);
    ctx->LineSink = Keep;
    ctx->LineSinkCookie = &run.lines;
    int32_t module = LoadSourceBuffer(ctx, source.c_str());
    if (module >= 0) {
        run.result = RunSourceModule(ctx, module);
        ReleaseSourceModule(ctx, source.c_str(), "buffer");
    }
    run.errors = ctx->ErrorCount;
    run.warnings = ctx->WarningCount;
    FreeScriptContext(ctx);
    bool afterTotals = false;
    for (const std::string &line : run.lines) {
        if (afterTotals) {
            run.output.push_back(line);
        } else if (line.rfind("Total errors:", 0) == 0) {
            afterTotals = true;
        }
    }
    return run;
}
