#include "core/display.h"

#include <atomic>
#include <cstdio>

#include "core/instance.h"

static std::atomic<DisplaySink *> g_display_sink{nullptr};

DisplaySink *SetDisplaySink(DisplaySink *sink)
{
    return g_display_sink.exchange(sink);
}

DisplaySink *GetDisplaySink()
{
    return g_display_sink.load();
}

// The display keeps no per-process state besides the host's sink, which a
// later instance creation must not take away.
void InitDisplaySlots()
{
}

int DisplayMessage(UserSlot *inst, const char *text)
{
    if (inst == nullptr)
        return 0;
    if (text == nullptr)
        text = "";
    if (inst->user_log != nullptr && inst->logging_flag) {
        std::fprintf(inst->user_log, "%s\n", text);
        std::fflush(inst->user_log);
    }
    if (!inst->display_on)
        return 1;
    DisplaySink *sink = g_display_sink.load();
    if (sink == nullptr)
        return 0;
    return sink->AppendLine(text);
}

int ServerDisplayOn(UserSlot *inst)
{
    if (inst == nullptr)
        return 0;
    inst->display_on = 1;
    return 1;
}

int ServerDisplayOff(UserSlot *inst)
{
    if (inst == nullptr)
        return 0;
    inst->display_on = 0;
    return 1;
}
