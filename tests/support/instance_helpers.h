// Helpers shared by the engine tests: the thread directory put back at the
// end, an instance that is deleted with its holder, and a display sink that
// keeps what it was given.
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
    ThreadDirGuard(const ThreadDirGuard &) = delete;
    ThreadDirGuard &operator=(const ThreadDirGuard &) = delete;

private:
    char saved_[kThreadDirSize];
};

struct InstanceDeleter {
    void operator()(UserSlot *inst) const { DeleteInstance(inst); }
};

// Installed as the display sink while it lives.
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
