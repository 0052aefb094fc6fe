/*
 * Runs one script in a fresh context whose line sink, Keep, stores each line and then hands it to
 * on_line. The context points at the local Capture, so it has to be freed before RunDrox returns.
 * The counts are copied out before that, and output is split from lines afterwards.
 */
#include "drox_capture.h"

#include <cstring>

#include "script/script_run.h"
#include "script/source_store.h"

namespace {

struct Capture {
    std::vector<std::string> *lines;
    const DroxRunLimits *limits;
};

void Keep(void *cookie, const char *line)
{
    Capture *capture = static_cast<Capture *>(cookie);
    capture->lines->emplace_back(line);
    if (capture->limits->on_line)
        capture->limits->on_line(capture->lines->back());
}

}  // namespace

DroxRun RunDrox(const std::string &source, const DroxRunLimits &limits)
{
    DroxRun run;
    ScriptContext *ctx = NewScriptContext();
    if (ctx == nullptr) {
        return run;
    }
    SetScriptRunMode(ctx);
    Capture capture{&run.lines, &limits};
    ctx->LineSink = Keep;
    ctx->LineSinkCookie = &capture;
    if (limits.step_budget > 0) {
        ctx->StepBudget = limits.step_budget;
    }
    ctx->CancelFlag = limits.cancel_flag;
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
        // The totals line itself stays out of output; a run that sends none leaves output empty.
        if (afterTotals) {
            run.output.push_back(line);
        } else if (line.rfind("Total errors:", 0) == 0) {
            afterTotals = true;
        }
    }
    return run;
}
