#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/statement.h"
#include "exec/sql_script.h"
#include "home_fixture.h"
#include "host_rows.h"

namespace {

// What the run handed its output callback, in order; read on the run's
// thread only.
std::vector<std::string> g_output;
std::atomic<int> g_idle_calls{0};
std::atomic<int> g_statements{0};

void Collect(UserSlot *, const char *text)
{
    g_output.emplace_back(text);
    if (std::string(text).rfind("describe", 0) == 0)
        ++g_statements;
}

void CountIdle(VELQUOR_OBJECT *)
{
    ++g_idle_calls;
    std::this_thread::yield();
}

class SqlScriptTest : public StartedHomeTest {
protected:
    void SetUp() override
    {
        StartedHomeTest::SetUp();
        g_output.clear();
        g_idle_calls = 0;
        g_statements = 0;
        ASSERT_NE(ExecStatement(obj(), "login quorvane,tolvibe;"), 0) << Status();
    }
    int RunScript(const std::string &text, ScriptIdleCallback idle = nullptr, const char *output = nullptr)
    {
        home_.write("script.sql", text);
        return LoadSqlScript(obj(), home_.sub("script.sql").c_str(), output, 0, 0, 0, Collect, idle);
    }
    // The statements the run passed to its callback before running them.
    std::vector<std::string> Statements() const
    {
        std::vector<std::string> out;
        for (const std::string &line : g_output)
            if (line.rfind("describe", 0) == 0 || line.rfind("select", 0) == 0)
                out.push_back(line);
        return out;
    }
};

TEST_F(SqlScriptTest, LoopsCountStatementsRunInsideThem)
{
    struct Case {
        const char *script;
        int result;
        std::vector<std::string> statements;
    } cases[] = {
        {"loop 3;\ndescribe a;\nendloop;\n", 1, {"describe a;", "describe a;", "describe a;"}},
        // The count falls to 2 and 1 in the first pass and to 0 in the second.
        {"loop 3;\ndescribe a;\ndescribe b;\nendloop;\ndescribe c;\n", 1,
         {"describe a;", "describe b;", "describe a;", "describe b;", "describe c;"}},
        {"LOOP 0;\ndescribe a;\nENDLOOP;\n", 1, {"describe a;"}},
        {"endloop;\ndescribe a;\n", 0, {}},
        {"loop 2;\ndescribe a;\nloop 2;\ndescribe b;\n", 0, {"describe a;"}},
    };
    for (const Case &c : cases) {
        g_output.clear();
        EXPECT_EQ(RunScript(c.script), c.result) << c.script;
        EXPECT_EQ(Statements(), c.statements) << c.script;
    }
}

TEST_F(SqlScriptTest, LinesJoinCommentsAreSkippedAndAnUnfinishedStatementIsNotRun)
{
    struct Case {
        const char *script;
        int result;
        std::vector<std::string> statements;
    } cases[] = {
        // A continuation line keeps its leading blanks: they are the separator.
        {"select *\n  from t;\n", 1, {"select *  from t;"}},
        {"select *\nfrom t;\n", 1, {"select *from t;"}},
        {"// describe a;\n\n   \n  // describe b;\ndescribe c;   \r\n", 1, {"describe c;"}},
        {"describe a;\ndescribe b\n", 0, {"describe a;"}},
        {"describe a; ;\n;\n", 1, {"describe a; ;"}},
    };
    for (const Case &c : cases) {
        g_output.clear();
        EXPECT_EQ(RunScript(c.script), c.result) << c.script;
        EXPECT_EQ(Statements(), c.statements) << c.script;
    }
}

TEST_F(SqlScriptTest, RowsPrintAsATableAndTheOutputFileGetsStatementsAndStatus)
{
    ASSERT_NE(ExecStatement(obj(), "create table t (id long);"), 0) << Status();
    std::string out = home_.sub("script.out");
    ASSERT_EQ(RunScript("describe t;\ndescribe nosuch;\n", nullptr, out.c_str()), 1);
    // Statement, border, header, border, one row, closing border, status.
    std::string all;
    for (const std::string &line : g_output)
        all += line + "\n";
    ASSERT_GE(g_output.size(), 7u) << all;
    EXPECT_EQ(g_output[0], "describe t;");
    EXPECT_EQ(g_output[1].substr(0, 2), "+-");
    EXPECT_EQ(g_output[2].substr(0, 2), "| ");
    EXPECT_EQ(g_output[4].rfind("| ID ", 0), 0u) << all;
    EXPECT_EQ(g_output[5].substr(0, 2), "+-");
    EXPECT_EQ(g_output[6], "1 Records retrieved");
    std::string file = home_.read("script.out");
    EXPECT_EQ(file.rfind("describe t;\n", 0), 0u) << file;
    EXPECT_NE(file.find("\ndescribe nosuch;\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("+-"), std::string::npos) << file;
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 4) << file;
}

// Rows that went into a table are not printed, and no closing border stands
// alone after the statement.
TEST_F(SqlScriptTest, RowsSelectedIntoATablePrintNoBorder)
{
    ASSERT_NE(ExecStatement(obj(), "create table t (id long);"), 0) << Status();
    ASSERT_NE(ExecStatement(obj(), "insert into t values (1);"), 0) << Status();
    ASSERT_EQ(RunScript("select id from t into u;\n"), 1);
    EXPECT_EQ(g_output, (std::vector<std::string>{"select id from t into u;", "1 Records retrieved"}));
}

TEST_F(SqlScriptTest, RefusesWhatItCannotRun)
{
    EXPECT_EQ(LoadSqlScript(obj(), "", nullptr, 0, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(LoadSqlScript(obj(), "missing.sql", nullptr, 0, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(Status(), "Cannot open file 'missing.sql'");
    // A line past the statement buffer is refused whole, not run in pieces.
    EXPECT_EQ(RunScript("describe " + std::string(kScriptBufferSize, 'x') + ";\ndescribe a;\n"), 0);
    EXPECT_EQ(Status(), "Script line 1 is longer than 327679 characters.");
    EXPECT_TRUE(Statements().empty());
    // So is a statement that many lines make too long.
    std::string lines;
    for (int i = 0; i < 6; ++i)
        lines += std::string(0x10000, 'y') + "\n";
    EXPECT_EQ(RunScript("describe\n" + lines + ";\n"), 0);
    EXPECT_EQ(Status(), "Script statement ending on line 6 is longer than 327679 characters.");
    // With stop-on-failure the first failing statement ends the run.
    home_.write("fail.sql", "describe a;\ndescribe b;\n");
    g_output.clear();
    EXPECT_EQ(LoadSqlScript(obj(), home_.sub("fail.sql").c_str(), nullptr, 1, 0, 0, Collect, nullptr), 0);
    EXPECT_EQ(Statements(), std::vector<std::string>{"describe a;"});
}

TEST_F(SqlScriptTest, QuitFromAnotherThreadEndsAnEndlessLoop)
{
    std::thread other([this] {
        while (g_statements < 5)
            std::this_thread::yield();
        QuitSqlScript(inst());
    });
    EXPECT_EQ(RunScript("loop;\ndescribe a;\nendloop;\n"), 1);
    other.join();
    EXPECT_GE(g_statements.load(), 5);
}

TEST_F(SqlScriptTest, PausedRunWaitsUntilStarted)
{
    // The run waits before its first statement until another thread starts it.
    std::thread starter([this] {
        while (g_idle_calls < 3)
            std::this_thread::yield();
        StartSqlScript(inst());
    });
    EXPECT_EQ(RunScript("describe a;\n", CountIdle), 1);
    starter.join();
    EXPECT_EQ(Statements(), std::vector<std::string>{"describe a;"});

    // Single-step: after each statement the run waits until stepping is
    // switched off; the second statement is not reached before.
    g_output.clear();
    g_idle_calls = 0;
    g_statements = 0;
    EnableSingleStepSqlScript(inst());
    std::thread stepper([this] {
        while (g_idle_calls < 3)
            std::this_thread::yield();
        StartSqlScript(inst());
        while (g_statements < 1 || g_idle_calls < 10)
            std::this_thread::yield();
        EXPECT_EQ(g_statements.load(), 1);
        DisableSingleStepSqlScript(inst());
    });
    EXPECT_EQ(RunScript("describe a;\ndescribe b;\n", CountIdle), 1);
    stepper.join();
    EXPECT_EQ(Statements(), (std::vector<std::string>{"describe a;", "describe b;"}));
}

TEST_F(SqlScriptTest, RunCommandScriptEndsAScriptThatRunsItself)
{
    home_.write(Db("storedproc/self.sql"), "describe a;\nrun command script 'self.sql';\n");
    QueryRowCallback row_callback = inst()->row_callback;
    // The deepest RUN is refused; the scripts above it go on to their ends.
    EXPECT_NE(ExecStatement(obj(), "run command script 'self.sql';"), 0) << Status();
    EXPECT_EQ(Status(), "RUN COMMAND SCRIPT: scripts nested deeper than 8 levels.");
    // The host's row printer is back in place.
    EXPECT_EQ(inst()->row_callback, row_callback);
}

// The pause, step and quit flags are the host's run's: a script a statement
// runs leaves them as it found them (a host run paused stays paused), is not
// stopped by a quit left from an earlier host run, and ends on a quit asked
// for while it runs.
TEST_F(SqlScriptTest, RunCommandScriptLeavesTheHostsFlags)
{
    home_.write(Db("storedproc/two.sql"), "describe a;\ndescribe b;\n");
    QuitSqlScript(inst());
    StopSqlScript(inst());
    EnableSingleStepSqlScript(inst());
    // Its last statement ran (there is no table b): it was neither quit nor
    // held.
    ExecStatement(obj(), "run command script 'two.sql';");
    EXPECT_NE(Status().find("'b'"), std::string::npos) << Status();
    EXPECT_EQ(inst()->script_quit, 1);
    EXPECT_EQ(inst()->script_pause, 1);
    EXPECT_EQ(inst()->script_single_step, 1);
    DisableSingleStepSqlScript(inst());
    StartSqlScript(inst());

    // An endless loop of a statement's script ends on a quit asked for now.
    home_.write(Db("storedproc/endless.sql"), "loop;\ndescribe a;\nendloop;\n");
    std::atomic<bool> done{false};
    std::thread quitter([this, &done] {
        while (!done) {
            QuitSqlScript(inst());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    EXPECT_NE(ExecStatement(obj(), "run command script 'endless.sql';"), 0) << Status();
    done = true;
    quitter.join();
}

void HostOutput(UserSlot *, const char *) {}

// A script that a statement runs prints its rows through its own thread: the
// host's row callback and script output stay the instance's, and other
// threads' SELECTs meanwhile give their rows to the host.
TEST_F(SqlScriptTest, RunCommandScriptsOnOtherThreadsLeaveTheHostsCallbacks)
{
    ASSERT_NE(ExecStatement(obj(), "create table t (id long);"), 0) << Status();
    ASSERT_NE(ExecStatement(obj(), "insert into t values (1);"), 0) << Status();
    ASSERT_NE(ExecStatement(obj(), "commit;"), 0) << Status();
    home_.write(Db("storedproc/rows.sql"), "select id from t;\nselect id from t where id = 1;\n");
    inst()->row_callback = CountHostRow;
    inst()->script_output = HostOutput;
    const BesideTwoSessions run = SelectsBesideTwoSessions(
        obj(), "select id from t;", 200, 40, [](int, int) { return std::string("run command script 'rows.sql';"); }, 0);
    EXPECT_EQ(run.failed[0], "");
    EXPECT_EQ(run.failed[1], "");
    EXPECT_EQ(run.missed, 0) << "selects whose row the host's callback did not see";
    EXPECT_EQ(inst()->row_callback, CountHostRow);
    EXPECT_EQ(inst()->script_output, HostOutput);
    inst()->row_callback = nullptr;
    inst()->script_output = nullptr;
}

TEST(IsStatementUnfinished, LooksAtTheLastCharacterThatIsNoLineEndOrBlank)
{
    struct Case {
        const char *text;
        int unfinished;
    } cases[] = {
        {"select 1;", 0}, {"select 1; \r\n", 0}, {"select 1", 1}, {"a;b", 1}, {"", 0}, {"  \r\n", 0}, {nullptr, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsStatementUnfinished(c.text), c.unfinished) << (c.text ? c.text : "NULL");
}

}  // namespace
