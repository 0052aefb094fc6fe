// Display lines: the one function through which the engine shows trace,
// progress and result lines. Where the lines end up is a sink the host
// installs; the display queue and window build on the same interface.
#pragma once

struct UserSlot;

// Receiver of display lines. The process has one display, as it has one
// display window.
class DisplaySink {
public:
    virtual ~DisplaySink() = default;
    // Takes one line (without a line end); the result is what DisplayMessage
    // returns for it.
    virtual int AppendLine(const char *text) = 0;
};

// Installs the process's display sink (NULL removes it); returns the previous one.
DisplaySink *SetDisplaySink(DisplaySink *sink);
DisplaySink *GetDisplaySink();

// Sets the display to its start state; an installed sink stays. Instance
// creation calls it once per process.
void InitDisplaySlots();

// Writes text to the instance's user log when that log is open and logging is
// on; then, with the display off, returns 1; with it on, returns 0 when no
// sink is installed, else the sink's result.
int DisplayMessage(UserSlot *inst, const char *text);

// Display switch of an instance: 0 for NULL, else 1.
int ServerDisplayOn(UserSlot *inst);
int ServerDisplayOff(UserSlot *inst);
