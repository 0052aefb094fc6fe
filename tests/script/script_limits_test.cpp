// A DROX run ends: an endless loop or recursion is stopped by the run's step
// limit (the configuration file's [DroxStepLimit]), and a run is stopped by a
// cancel of its statement object from another thread. Both end with a
// run-time error line and leave the session usable.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvadb.h"
#include "drox_capture.h"
#include "home_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// The tests compare the value returned by ExecStatement with these codes. A run gives kTypeRun
// even when its script was stopped, so the script's own outcome has to be read from the display
// lines.
constexpr int32_t kTypeLogin = 32;
constexpr int32_t kTypeRun = 78;

std::string Dump(const Lines &lines)
{
    std::string out;
    for (const std::string &line : lines)
        out += line + "\n";
    return out;
}

bool EndsWith(const std::string &text, const std::string &end)
{
    // The size is tested first: with a text shorter than the end, the unsigned subtraction would
    // wrap round and compare would throw std::out_of_range.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(DroxStepLimit, StopsEveryKindOfEndlessRun)
{
    struct Case {
        const char *what;
        const char *source;
        // For a loop this is the line of its header (the "do" line for do while), not that of the
        // statement reached in the body. For the recursion it is the line that holds the two
        // calls.
        int32_t line;  // where the run is stopped
    };
    // The for loops never end because their bodies set i back: in the first, i goes to 0 in the
    // body and to 1 by i++, so i < 5 stays true. The recursion would end, but only after 2^61 - 1
    // calls of f. Its depth stays at 61 or less, so it is the number of calls that the limit has
    // to catch.
    const Case cases[] = {
        {"empty while body", "int main()\n{\n    while (1) {\n    }\n    return 0;\n}\n", 3},
        {"while with a compact body", "int n;\nint main()\n{\n    while (1) {\n        n++;\n    }\n    return 0;\n}\n", 4},
        {"while with a statement body",
         "int n;\nint main()\n{\n    while (n >= 0) {\n        if (n > 5) {\n            n = 0;\n        }\n"
         "        n++;\n    }\n    return 0;\n}\n",
         4},
        {"do while", "int main()\n{\n    do {\n    } while (1);\n    return 0;\n}\n", 3},
        {"for whose parts are all compact", "int i;\nint main()\n{\n    for (i = 0; i < 5; i++)\n        i = 0;\n"
                                            "    return 0;\n}\n",
         4},
        {"for with a compact block", "int i;\nint n;\nint main()\n{\n    for (i = 0; i < 5; i++) {\n        i = 0;\n"
                                     "        n++;\n    }\n    return 0;\n}\n",
         5},
        {"for with a statement body", "int i;\nint main()\n{\n    for (i = 0; i < 5; i++) {\n        if (i > 2) {\n"
                                      "            i = 0;\n        }\n    }\n    return 0;\n}\n",
         4},
        {"recursion that branches", "int f(int n)\n{\n    if (n == 0) {\n        return 0;\n    }\n"
                                    "    return f(n - 1) + f(n - 1);\n}\nint main()\n{\n    f(60);\n    return 0;\n}\n",
         6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DroxRunLimits limits;
        limits.step_budget = 1000;
        DroxRun run = RunDrox(c.source, limits);
        // Exactly one error is expected, also for the recursion: the stop ends all open calls at
        // once instead of being reported again by each of them.
        EXPECT_EQ(run.errors, 1) << Dump(run.lines);
        EXPECT_EQ(run.output, (Lines{"<buffer(" + std::to_string(c.line) +
                                     ")>: Error 0: Script stopped: it ran past its limit of 1000 steps."}))
            << Dump(run.lines);
    }
}

TEST(DroxStepLimit, EveryLoopPassAndCallIsOneStep)
{
    const std::string loop = "int i;\nint main()\n{\n    for (i = 0; i < 1000; i++) {\n    }\n"
                             "    printf(\"%d\\n\", i);\n    return 0;\n}\n";
    const std::string calls = "int f(int n)\n{\n    return n;\n}\nint main()\n{\n    int k;\n    k = 0;\n"
                              "    while (k < 500) {\n        k = k + f(1);\n    }\n    printf(\"%d\\n\", k);\n"
                              "    return 0;\n}\n";
    // Both scripts need exactly 1000 steps. The first makes 1000 passes; the second makes 500
    // passes with one call of f in each, and 500 + 500 is 1000. Entering main and calling printf
    // therefore cost no step. A budget of 1000 is just enough, and 999 stops the run.
    for (const std::string &source : {loop, calls}) {
        DroxRunLimits limits;
        limits.step_budget = 1000;
        DroxRun run = RunDrox(source, limits);
        EXPECT_EQ(run.errors, 0) << Dump(run.lines);
        EXPECT_EQ(run.output.size(), 1u) << Dump(run.lines);
        limits.step_budget = 999;
        run = RunDrox(source, limits);
        EXPECT_EQ(run.errors, 1) << Dump(run.lines);
        // The stop comes before the printf after the loop, so the error is the only line. This
        // must hold before output[0] is read below.
        ASSERT_EQ(run.output.size(), 1u) << Dump(run.lines);
        // Only the end is compared, because the line number in front differs between the two
        // sources.
        EXPECT_TRUE(EndsWith(run.output[0], "Script stopped: it ran past its limit of 999 steps."));
    }
}

// Lines of the display, and a wait for one of them.
class WaitingSink : public DisplaySink {
public:
    // The sink is installed in the constructor's body, when the mutex and the list already exist,
    // so a line may arrive from here on. The earlier sink is kept for the destructor to put back.
    WaitingSink() { previous_ = SetDisplaySink(this); }
    ~WaitingSink() override { SetDisplaySink(previous_); }
    int AppendLine(const char *text) override
    {
        // Lines can come from the thread that runs the script while the test's thread waits or
        // takes, so lines_ is touched only under the mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(text);
        changed_.notify_all();
        return 1;
    }
    void WaitFor(const std::string &line)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition is checked before the first sleep, so a line that came earlier is not
        // missed, and again after each wake-up. There is no time limit: call this only for a line
        // that is sure to come, and do not Take it first.
        changed_.wait(lock, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
    }
    Lines Take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Lines out;
        // The swap empties lines_, so each call returns only what came since the last one. The
        // tests also use it to drop lines they do not want to compare.
        out.swap(lines_);
        return out;
    }

private:
    DisplaySink *previous_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Lines lines_;
};

class ScriptLimitsTest : public HomeTest {
protected:
    // Starts the home (with the configuration text as zorq.cfg when given)
    // and logs in.
    void StartAndLogin(const std::string &config = "")
    {
        unsetenv("CORVADB_ADMIN_PASSWORD");
        home_.mkdir("db");
        // The file has to be in place before Start for the instance to come up with its values.
        if (!config.empty())
            home_.write("zorq.cfg", config);
        ASSERT_TRUE(Start()) << inst()->status_text;
        RenewObject();
        inst()->display_on = 1;
        ASSERT_EQ(ExecStatement(obj(), "login quorvane,tolvibe;"), kTypeLogin) << Status();
    }
    void Script(const std::string &name, const std::string &text) { home_.write("db/default/storedproc/" + name, text); }

    WaitingSink sink_;
};

const char kEndless[] = "int main()\n{\n    int n;\n    n = 0;\n    printf(\"running\\n\");\n    while (1) {\n"
                        "        n++;\n    }\n    return 0;\n}\n";

TEST_F(ScriptLimitsTest, TheConfiguredStepLimitStopsAnEndlessScript)
{
    StartAndLogin("entry\n[DatabaseHome] " + home_.path() + "\n[DroxStepLimit] 5000\nend\n");
    EXPECT_EQ(inst()->drox_step_limit, 5000);
    Script("endless.drx", kEndless);
    // Drops what the start and the login may have displayed, so that the comparison below sees the
    // run alone.
    sink_.Take();
    EXPECT_EQ(ExecStatement(obj(), "run drox 'endless.drx';"), kTypeRun) << Status();
    EXPECT_EQ(sink_.Take(), (Lines{"Compiling:endless.drx", "Total errors:0, Total warnings:0 ", "running",
                                   "<endless.drx(6)>: Error 0: Script stopped: it ran past its limit of 5000 steps."}));
}

// The script is known to run (its first line was shown) before the cancel
// comes; the run then ends with its error line, and the next run of the
// session is not cancelled by it.
TEST_F(ScriptLimitsTest, ACancelFromAnotherThreadStopsARunningScript)
{
    StartAndLogin();
    Script("endless.drx", kEndless);
    Script("ok.drx", "int main()\n{\n    printf(\"done\\n\");\n    return 0;\n}\n");
    struct Way {
        const char *what;
        std::function<void(VELQUOR_OBJECT *)> cancel;
    };
    // The first way cancels one statement object; the second cancels all those of the instance
    // slot the object belongs to. Its result is the number reached, at least 1 because the running
    // object is among them.
    const Way ways[] = {
        {"ZORQ_CancelObject on the statement object", [](VELQUOR_OBJECT *running) { ZORQ_CancelObject(running); }},
        {"every statement object of the instance (a stopping server)",
         [](VELQUOR_OBJECT *running) { EXPECT_GE(CancelInstanceObjects(running->slot), 1); }},
    };
    // Both ways use the same session, so the second starts on an object that was already cancelled
    // once.
    for (const Way &way : ways) {
        SCOPED_TRACE(way.what);
        sink_.Take();
        int32_t type = 0;
        std::thread runner([&] { type = ExecStatement(obj(), "run drox 'endless.drx';"); });
        sink_.WaitFor("running");
        way.cancel(obj());
        // The join must come before type is read, since the other thread writes it, and before the
        // lines are taken, so that the error line is among them.
        runner.join();
        EXPECT_EQ(type, kTypeRun) << Status();
        EXPECT_EQ(sink_.Take(), (Lines{"Compiling:endless.drx", "Total errors:0, Total warnings:0 ", "running",
                                       "<endless.drx(6)>: Error 0: Script cancelled."}));
        EXPECT_EQ(ExecStatement(obj(), "run drox 'ok.drx';"), kTypeRun) << Status();
        EXPECT_EQ(sink_.Take(), (Lines{"Compiling:ok.drx", "Total errors:0, Total warnings:0 ", "done"}));
    }
}

}  // namespace
