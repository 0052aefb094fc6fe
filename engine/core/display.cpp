/*
 * Sends each line of output first to the user log and then, if the instance's display is on,
 * either to a display window's queue or to the process-wide sink. Whether the instance has a
 * display owner decides between the two, and opening a window makes the instance its own owner.
 * Shell settings are reached through the slot found by the instance's display queue id, so a queue
 * has to be attached before they can take effect. The sink pointer is atomic and shared by the
 * whole process.
 */
#include "core/display.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/display_queue.h"
#include "core/instance.h"
#include "core/user_log.h"
#include "core/platform/mutex.h"
#include "core/platform/text.h"

static std::atomic<DisplaySink *> g_display_sink{nullptr};

// The swap is one atomic step and deletes neither sink: the installed one must stay alive for as
// long as lines may reach it.
DisplaySink *SetDisplaySink(DisplaySink *sink)
{
    return g_display_sink.exchange(sink);
}

DisplaySink *GetDisplaySink()
{
    return g_display_sink.load();
}

int DisplayMessage(UserSlot *inst, const char *text)
{
    if (inst == nullptr)
        return 0;
    if (text == nullptr)
        text = "";
    WriteUserLogLine(inst, text);
    if (!inst->display_on)
        return 1;
    if (inst->display_owner != nullptr)
        return AppendDisplayLine(InstanceDisplaySlot(inst->display_owner), text);
    // No display window: a console host's sink shows the line itself.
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

int CloseServerWindow(UserSlot *inst)
{
    return 0;
}

static int CreateDisplayWindow(UserSlot *inst, void *window, uint32_t message, uint32_t first, uint32_t second,
                               bool shell)
{
    if (inst == nullptr)
        return 0;
    QRV_HANDLE queue_mutex = QRV_CreateMutex(0, "CircularQ");
    if (queue_mutex == nullptr)
        return 0;
    if (!QRV_WaitForMutex(inst, queue_mutex)) {
        QRV_CloseHandle(nullptr, queue_mutex);
        return 0;
    }
    int32_t id = AttachDisplayQueue(window);
    inst->display_queue_id = id;
    QRV_ReleaseMutex(inst, queue_mutex);
    QRV_CloseHandle(nullptr, queue_mutex);
    // Checked only after the mutex is released and closed, so success and failure give it back
    // alike; on failure the negative id stays in the instance.
    if (id < 0)
        return 0;
    // Needs the queue id stored above to find the slot, and must come before the message below:
    // the banner and first prompt are written only if shell mode is already on.
    if (shell)
        EnableShellMode(inst);
    DisplayWindowProc(window, message, first, second);
    inst->display_owner = inst;
    return 1;
}

int CreateShellWindow(UserSlot *inst, void *window, uint32_t message, uint32_t first, uint32_t second)
{
    return CreateDisplayWindow(inst, window, message, first, second, true);
}

int CreateServerDisplayWindow(UserSlot *inst, void *window, uint32_t message, uint32_t first, uint32_t second)
{
    return CreateDisplayWindow(inst, window, message, first, second, false);
}

int ProcessServerDisplayWindowMessage(void *window, uint32_t message, uint32_t first, uint32_t second)
{
    DisplayWindowProc(window, message, first, second);
    return 0;
}

DisplaySlot *InstanceDisplaySlot(UserSlot *inst)
{
    return inst == nullptr ? nullptr : GetDisplaySlot(inst->display_queue_id);
}

DisplaySlot *EnableShellMode(UserSlot *inst)
{
    DisplaySlot *slot = InstanceDisplaySlot(inst);
    if (slot != nullptr)
        slot->shell_mode = 1;
    return slot;
}

void DisableShellMode(UserSlot *inst)
{
    if (DisplaySlot *slot = InstanceDisplaySlot(inst))
        slot->shell_mode = 0;
}

int SetShellExecFunction(UserSlot *inst, int (*callback)(const char *command))
{
    DisplaySlot *slot = InstanceDisplaySlot(inst);
    if (slot == nullptr)
        return 0;
    // DisplayWindowProc reads the callback under this same lock before it runs a command.
    DisplayLockGuard lock;
    slot->exec_callback = callback;
    return 1;
}

int SetShellPrompt(UserSlot *inst, const char *text)
{
    DisplaySlot *slot = InstanceDisplaySlot(inst);
    if (slot == nullptr || text == nullptr)
        return 0;
    // The scan stops at the buffer size, so a text without an early end is not read further; a
    // prompt that would not fit is refused rather than cut.
    if (strnlen(text, kShellPromptSize) > kShellPromptSize - 1)
        return 0;
    DisplayLockGuard lock;
    CopyText(slot->prompt, sizeof slot->prompt, text);
    return 1;
}

int ShowShellPrompt(UserSlot *inst)
{
    DisplaySlot *slot = InstanceDisplaySlot(inst);
    if (slot == nullptr)
        return 0;
    return WriteShellPrompt(slot);
}

int IsDisplayWindowOpen(UserSlot *inst)
{
    DisplaySlot *slot = InstanceDisplaySlot(inst);
    return slot == nullptr ? 0 : slot->ready;
}

int QRV_ShowDisplayWindow()
{
    return 0;
}

int QRV_HideDisplayWindow()
{
    return 0;
}
