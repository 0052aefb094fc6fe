// The shells as a user runs them, each a process of its own with its input
// and output on pipes: what a command file's exit status says, and how an
// interrupt at the prompt ends the shell.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell_cmdfile.h"
#include "temp_home.h"

extern char **environ;

namespace {

class ShellProcess {
public:
    ShellProcess(const char *binary, std::vector<std::string> args)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        args.insert(args.begin(), binary);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, binary, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~ShellProcess()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (in_ >= 0)
            close(in_);
        if (out_ >= 0)
            close(out_);
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    void Send(const std::string &text)
    {
        ASSERT_EQ(write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // Reads what the shell writes until text appears after position from;
    // the position just after it, or npos when the shell ends first or 60 s
    // pass (a hang, not a measure of speed).
    size_t WaitFor(const std::string &text, size_t from = 0)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            size_t at = seen_.find(text, from);
            if (at != std::string::npos)
                return at + text.size();
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count())))
                return std::string::npos;
        }
    }

    // Reads to the end of the shell's output and waits for it: its wait
    // status.
    int Finish()
    {
        if (in_ >= 0) {
            close(in_);
            in_ = -1;
        }
        while (ReadSome(60000)) {
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        exited_ = true;
        return status;
    }

    const std::string &seen() const { return seen_; }

private:
    bool ReadSome(int timeout_ms)
    {
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return false;
        char buffer[4096];
        ssize_t got = read(out_, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        seen_.append(buffer, static_cast<size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool exited_ = false;
    std::string seen_;
};

struct Shell {
    const char *name;
    const char *binary;
};
const Shell kShells[] = {{"pallisk", CORVADB_PALLISK}, {"tremmory", CORVADB_TREMMORY}};

// A command file's run, whole: its exit code and what it printed.
int RunCommandFileThrough(const Shell &shell, const TempHome &home, const std::string &file, std::string *out)
{
    ShellProcess run(shell.binary, {"-dbhome", home.path(), "-cmd", home.sub(file)});
    EXPECT_TRUE(run.started());
    int status = run.Finish();
    *out = run.seen();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A line too long for the command-file buffer is not run: the statement on it
// has not done its work, and the exit status says that something failed, as
// it does for a statement that ran and failed.
TEST(ShellProcessTest, ACommandFileLineThatIsNotRunFailsTheRun)
{
    const std::string too_long = "select '" + std::string(kCommandLineSize, 'x') + "';";
    for (const Shell &shell : kShells) {
        SCOPED_TRACE(shell.name);
        TempHome home;
        home.mkdir("db");
        home.write("good.sql", "help commit;\n");
        home.write("long.sql", "help commit;\n" + too_long + "\nhelp rollback;\n");
        std::string out;
        EXPECT_EQ(RunCommandFileThrough(shell, home, "good.sql", &out), 0) << out;
        EXPECT_EQ(RunCommandFileThrough(shell, home, "long.sql", &out), 1) << out;
        EXPECT_NE(out.find("Command file line 2 is longer than 4095 characters - not run."), std::string::npos) << out;
        EXPECT_NE(out.find("ROLLBACK ;"), std::string::npos) << out;  // the lines after it still run
    }
}

// An interrupt while the shell waits at its prompt ends it as quit does:
// what the session had pending is committed, and a later session finds it
// with nothing left to roll back.
TEST(ShellProcessTest, AnInterruptAtThePromptCommitsWhatIsPending)
{
    for (const Shell &shell : kShells) {
        SCOPED_TRACE(shell.name);
        TempHome home;
        home.mkdir("db");
        ShellProcess first(shell.binary, {"-dbhome", home.path()});
        ASSERT_TRUE(first.started());
        size_t at = first.WaitFor("zOrq>");
        ASSERT_NE(at, std::string::npos) << first.seen();
        first.Send("create table fruit (id int, name char(8)); commit; insert into fruit values (9, 'fig');\n");
        at = first.WaitFor("zOrq>", at);
        ASSERT_NE(at, std::string::npos) << first.seen();
        ASSERT_EQ(kill(first.pid(), SIGINT), 0);
        at = first.WaitFor("Changes in 1 tables have been committed.", at);
        EXPECT_NE(at, std::string::npos) << first.seen();
        int status = first.Finish();
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);

        home.write("check.sql", "rollback;\nselect id, name from fruit;\n");
        std::string out;
        EXPECT_EQ(RunCommandFileThrough(shell, home, "check.sql", &out), 0) << out;
        EXPECT_NE(out.find("Nothing to rollback!!"), std::string::npos) << out;
        EXPECT_NE(out.find(" fig "), std::string::npos) << out;
        EXPECT_NE(out.find("1 Records retrieved"), std::string::npos) << out;
    }
}

}  // namespace
