// Display lines: the one function through which the engine shows trace,
// progress and result lines, and the display window that can act as a shell.
//
// Where the lines end up is the host's DisplaySink. A console host (the
// shells) installs a sink and switches the display on: every line goes
// straight to it. A host that opens a display window (CreateShellWindow,
// CreateServerDisplayWindow) gets the display queue, the history and the line
// editor of core/display_queue.h in between; the sink is then told what the
// window would show.
#pragma once
#include <cstdint>

struct UserSlot;
struct DisplaySlot;

// Presentation of the display. Only AppendLine must be given.
class DisplaySink {
public:
    virtual ~DisplaySink() = default;
    // Takes one line (without a line end). Without a display window the
    // result is what DisplayMessage returns for the line.
    virtual int AppendLine(const char *text) = 0;
    // Every line of the display window was removed.
    virtual void Clear() {}
    // A prompt line was written and waits for input.
    virtual void Prompt(const char *prompt) {}
    // The line being edited changed: its text (length characters, not
    // terminated) and the caret position in it.
    virtual void InputChanged(const char *line, int32_t length, int32_t caret) {}
};

// Installs the process's display sink (NULL removes it); returns the previous one.
DisplaySink *SetDisplaySink(DisplaySink *sink);
DisplaySink *GetDisplaySink();

// Sets the display slot to its start state (free, no window, no history);
// an installed sink stays. Instance creation calls it once per process.
void InitDisplaySlots();

// Writes text to the instance's user log when that log is open and logging is
// on; then, with the display off, returns 1. With it on: an instance with a
// display owner appends the line to the owner's display window
// (AppendDisplayLine: 0 when that window is not open); an instance without one
// hands the line to the sink, whose result it returns, and returns 0 when no
// sink is installed.
int DisplayMessage(UserSlot *inst, const char *text);

// Display switch of an instance: 0 for NULL, else 1.
int ServerDisplayOn(UserSlot *inst);
int ServerDisplayOff(UserSlot *inst);
// Does nothing; 0.
int CloseServerWindow(UserSlot *inst);

// Attach a display queue to the host's window under the "CircularQ" mutex and
// pass it the message that created it (normally the initialisation message);
// the instance becomes its own display owner. 1, or 0 when no queue could be
// made. The first also turns shell mode on.
int CreateShellWindow(UserSlot *inst, void *window, uint32_t message, uint32_t first, uint32_t second);
int CreateServerDisplayWindow(UserSlot *inst, void *window, uint32_t message, uint32_t first, uint32_t second);
// Passes one window message to the display window procedure; 0.
int ProcessServerDisplayWindowMessage(void *window, uint32_t message, uint32_t first, uint32_t second);

// The display slot of an instance (by its display queue id), or NULL.
DisplaySlot *InstanceDisplaySlot(UserSlot *inst);
// Shell mode of the instance's slot: the slot, or NULL without one.
DisplaySlot *EnableShellMode(UserSlot *inst);
void DisableShellMode(UserSlot *inst);
// 0 without a slot, else 1.
int SetShellExecFunction(UserSlot *inst, int (*callback)(const char *command));
// 0 without a slot or for a prompt of more than 31 characters (the old one
// stays), else 1.
int SetShellPrompt(UserSlot *inst, const char *text);
// Writes the prompt line into the display window; 0 without a slot.
int ShowShellPrompt(UserSlot *inst);
// The ready flag of the instance's slot.
int IsDisplayWindowOpen(UserSlot *inst);
// Showing and hiding the window is the host's: both do nothing and return 0.
int QRV_ShowDisplayWindow();
int QRV_HideDisplayWindow();
