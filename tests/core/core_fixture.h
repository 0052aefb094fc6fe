// Helpers shared by the engine-instance tests: an instance that is deleted
// with the test, the thread directory put back afterwards, and a display sink
// that keeps what it was given.
#pragma once
#include <string>
#include <vector>

#include "core/display.h"
#include "core/instance.h"
#include "core/platform/paths.h"
#include "core/statement.h"

// Keeps the thread directory of the test and restores it at the end, so a
// start that moved into a removed temporary home does not leak into the next test.
class ThreadDirGuard {
public:
    ThreadDirGuard() { CwdGetDir(saved_, sizeof saved_); }
    ~ThreadDirGuard() { CwdChangeDir(saved_); }

private:
    char saved_[kThreadDirSize];
};

struct InstanceDeleter {
    void operator()(UserSlot *inst) const { DeleteInstance(inst); }
};

class CapturingSink : public DisplaySink {
public:
    CapturingSink() { previous_ = SetDisplaySink(this); }
    ~CapturingSink() override { SetDisplaySink(previous_); }
    int AppendLine(const char *text) override
    {
        lines.emplace_back(text);
        return 1;
    }
    std::vector<std::string> lines;

private:
    DisplaySink *previous_;
};
