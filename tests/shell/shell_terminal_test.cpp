// pallisk at a real terminal (a pseudo-terminal): earlier lines come back
// with the up arrow, Ctrl-C cancels a long statement without ending the
// shell, and at the prompt ends it as quit does.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_home.h"

namespace {

class Terminal {
public:
    explicit Terminal(const std::string &home)
    {
        // Wide enough that no typed line wraps.
        winsize size{};
        size.ws_row = 50;
        size.ws_col = 500;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            setenv("TERM", "xterm", 1);
            execl(CORVADB_PALLISK, "pallisk", "-dbhome", home.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~Terminal()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            close(master_);
    }

    bool started() const { return pid_ > 0 && master_ >= 0; }

    void Send(const std::string &keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

    // The processor time the shell has used, in clock ticks; -1 when it
    // cannot be read.
    long CpuTicks() const
    {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t close = text.rfind(')');
        if (close == std::string::npos)
            return -1;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        long utime = -1, stime = -1;
        // After the name: state is field 3, utime 14 and stime 15.
        for (int n = 3; n <= 15 && fields >> field; ++n) {
            if (n == 14)
                utime = std::stol(field);
            if (n == 15)
                stime = std::stol(field);
        }
        return utime < 0 || stime < 0 ? -1 : utime + stime;
    }

    // Reads what the shell writes until text appears after position from;
    // the position just after it, or npos when the shell ends or 60 s pass
    // first (a hang, not a measure of speed).
    size_t WaitFor(const std::string &text, size_t from = 0)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            size_t at = seen_.find(text, from);
            if (at != std::string::npos)
                return at + text.size();
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::string::npos;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[4096];
            ssize_t got = read(master_, buffer, sizeof buffer);
            if (got <= 0)
                return std::string::npos;
            seen_.append(buffer, static_cast<size_t>(got));
        }
    }

    // The shell's exit code once it has ended (-1 when it did not end
    // normally).
    int Exit()
    {
        int status = 0;
        // Reads to the end of what the shell writes, so it never blocks
        // writing to the terminal.
        WaitFor(std::string(1, '\0'), seen_.size());
        waitpid(pid_, &status, 0);
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string &seen() const { return seen_; }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    bool exited_ = false;
    std::string seen_;
};

size_t Count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class ShellTerminalTest : public ::testing::Test {
protected:
    void SetUp() override { home_.mkdir("db"); }
    TempHome home_;
};

TEST_F(ShellTerminalTest, UpArrowRecallsTheLastLine)
{
    Terminal term(home_.path());
    ASSERT_TRUE(term.started());
    size_t at = term.WaitFor("zOrq>");
    ASSERT_NE(at, std::string::npos) << term.seen();
    const std::string shown = "keeps the changes made since the last COMMIT";
    term.Send("help commit;\r");
    at = term.WaitFor(shown, at);
    ASSERT_NE(at, std::string::npos) << term.seen();
    at = term.WaitFor("zOrq>", at);
    ASSERT_NE(at, std::string::npos) << term.seen();
    term.Send("\x1b[A\r");
    at = term.WaitFor(shown, at);
    ASSERT_NE(at, std::string::npos) << term.seen();
    at = term.WaitFor("zOrq>", at);
    ASSERT_NE(at, std::string::npos) << term.seen();
    term.Send("quit\r");
    EXPECT_EQ(term.Exit(), 0) << term.seen();
    EXPECT_EQ(Count(term.seen(), shown), 2u);
}

TEST_F(ShellTerminalTest, CtrlCCancelsALongStatementAndTheShellGoesOn)
{
    Terminal term(home_.path());
    ASSERT_TRUE(term.started());
    size_t at = term.WaitFor("zOrq>");
    ASSERT_NE(at, std::string::npos) << term.seen();
    // The line editor shows its prompt a moment before it takes the terminal
    // out of line mode, and in line mode the terminal keeps only the first
    // 4095 characters of a line: the rows go in lines well below that, each
    // after the prompt.
    std::vector<std::string> lines{"create table ctrlc (n int);"};
    for (int i = 1; i <= 200; ++i) {
        if (i % 50 == 1)
            lines.emplace_back();
        lines.back() += " insert into ctrlc values (" + std::to_string(i) + ");";
    }
    lines.push_back("create table ctrlc2 as select * from ctrlc; create table ctrlc3 as select * from ctrlc;");
    lines.push_back("create table ctrlc4 as select * from ctrlc; commit;");
    for (const std::string &line : lines) {
        ASSERT_LT(line.size(), 4000u);
        term.Send(line + "\r");
        at = term.WaitFor("zOrq>", at);
        ASSERT_NE(at, std::string::npos) << term.seen();
    }

    // 200^4 row combinations: this ends only when cancelled.
    const std::string endless = "select ctrlc.n from ctrlc, ctrlc2, ctrlc3, ctrlc4 where ctrlc.n + ctrlc2.n + ctrlc3.n + ctrlc4.n < 0;";
    term.Send(endless + "\r");
    at = term.WaitFor(endless, at);
    ASSERT_NE(at, std::string::npos) << term.seen();
    at = term.WaitFor("\n", at);
    ASSERT_NE(at, std::string::npos) << term.seen();
    // A Ctrl-C before the statement has begun would end the shell (nothing
    // to cancel): it goes once the shell is busy with the statement, which
    // on a loaded machine may take longer than a moment.
    const long idle = term.CpuTicks();
    ASSERT_GE(idle, 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (term.CpuTicks() < idle + 30 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    term.Send("\x03");
    at = term.WaitFor("Statement cancelled.", at);
    ASSERT_NE(at, std::string::npos) << term.seen();
    at = term.WaitFor("zOrq>", at);
    ASSERT_NE(at, std::string::npos) << term.seen();

    // A cancelled SELECT shows no result: no row of what its scan had
    // reached, no count of rows, and the cancel said once.
    const std::string count = "select count(*) from ctrlc, ctrlc2, ctrlc3, ctrlc4;";
    term.Send(count + "\r");
    at = term.WaitFor(count, at);
    ASSERT_NE(at, std::string::npos) << term.seen();
    at = term.WaitFor("\n", at);
    ASSERT_NE(at, std::string::npos) << term.seen();
    const size_t count_started = at;
    const long busy = term.CpuTicks();
    ASSERT_GE(busy, 0);
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (term.CpuTicks() < busy + 30 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    term.Send("\x03");
    at = term.WaitFor("zOrq>", at);
    ASSERT_NE(at, std::string::npos) << term.seen();
    const std::string answer = term.seen().substr(count_started, at - count_started);
    EXPECT_EQ(Count(answer, "Statement cancelled."), 1u) << answer;
    EXPECT_EQ(answer.find("Records retrieved"), std::string::npos) << answer;
    EXPECT_EQ(answer.find('|'), std::string::npos) << answer;

    term.Send("help commit;\r");
    at = term.WaitFor("keeps the changes made since the last COMMIT", at);
    ASSERT_NE(at, std::string::npos) << term.seen();
    term.Send("exit\r");
    EXPECT_EQ(term.Exit(), 0) << term.seen();
}

// Ctrl-C at the prompt ends the shell as quit does: the insert still
// pending is committed, and the next session has nothing of it to roll back.
TEST_F(ShellTerminalTest, CtrlCAtThePromptCommitsWhatIsPending)
{
    {
        Terminal term(home_.path());
        ASSERT_TRUE(term.started());
        size_t at = term.WaitFor("zOrq>");
        ASSERT_NE(at, std::string::npos) << term.seen();
        term.Send("create table fruit (id int, name char(8)); commit; insert into fruit values (9, 'fig');\r");
        at = term.WaitFor("zOrq>", at);
        ASSERT_NE(at, std::string::npos) << term.seen();
        term.Send("\x03");
        at = term.WaitFor("Changes in 1 tables have been committed.", at);
        EXPECT_NE(at, std::string::npos) << term.seen();
        EXPECT_EQ(term.Exit(), 0) << term.seen();
    }
    Terminal term(home_.path());
    ASSERT_TRUE(term.started());
    size_t at = term.WaitFor("zOrq>");
    ASSERT_NE(at, std::string::npos) << term.seen();
    term.Send("rollback; select id, name from fruit;\r");
    at = term.WaitFor("Nothing to rollback!!", at);
    EXPECT_NE(at, std::string::npos) << term.seen();
    at = term.WaitFor("1 Records retrieved", at);
    EXPECT_NE(at, std::string::npos) << term.seen();
    term.Send("quit\r");
    EXPECT_EQ(term.Exit(), 0) << term.seen();
    EXPECT_NE(term.seen().find(" fig "), std::string::npos) << term.seen();
}

}  // namespace
