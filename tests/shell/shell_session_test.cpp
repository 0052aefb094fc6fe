// The statement runner behind the shells' prompt and command files, on a
// started engine: what reaches the display for each statement.
#include "shell_main.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/display.h"
#include "core/instance.h"
#include "core/platform/paths.h"
#include "core/statement.h"
#include "exec/modes.h"
#include "exec/startup.h"
#include "instance_helpers.h"
#include "temp_home.h"

namespace {

// Each test gets a new engine started on its own temporary home. Run passes a line to the
// statement runner, session_ carries the shell's state between calls, and the tests read what was
// displayed from sink_.lines.
class ShellSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home_.mkdir("db");
        // Must come first: it zeroes the whole session, so a field set earlier would be lost.
        std::memset(&session_, 0, sizeof session_);
        session_.kind = ShellKind::Pallisk;
        // The session borrows this string's buffer through output_line, so output_ must not be
        // resized or reassigned while the session is in use.
        output_.assign(kShellOutputSize, '\0');
        session_.output_line = output_.data();
        session_.inst = CreateVelquorInstance();
        ASSERT_NE(session_.inst, nullptr);
        NoNetworkMode(session_.inst);
        DisableMessage(session_.inst);
        ServerDisplayOn(session_.inst);
        ASSERT_NE(StartVelquor(session_.inst, home_.path().c_str(), "", ""), nullptr);
        session_.obj = NewVelquorObject(session_.inst);
        ASSERT_NE(session_.obj, nullptr);
        // The call hands back the session that was registered before, which TearDown puts back.
        previous_ = SetPrintingSession(&session_);
    }
    // The printing session is put back first, so that no pointer to this fixture's session_ stays
    // registered once the engine and the fixture are gone.
    void TearDown() override
    {
        SetPrintingSession(previous_);
        DeleteInstance(session_.inst);
    }

    // RunShellCommand takes a writable buffer, so the literal is copied first. A result of 0 does
    // not tell an empty line from a failed statement; the tests look at sink_.lines for that.
    int32_t Run(const char *line)
    {
        std::string copy = line;
        return RunShellCommand(&session_, copy.data());
    }

    // Members are destroyed in reverse order, so the home, declared first, outlives the directory
    // guard and the sink.
    TempHome home_;
    ThreadDirGuard dir_guard_;
    CapturingSink sink_;
    ShellSession session_;
    std::string output_;
    ShellSession *previous_ = nullptr;
};

TEST_F(ShellSessionTest, EmptyLineDoesNothing)
{
    EXPECT_EQ(Run("   "), 0);
    EXPECT_TRUE(sink_.lines.empty());
}

TEST_F(ShellSessionTest, FailedStatementShowsItsStatus)
{
    EXPECT_EQ(Run("  frobnicate;  "), 0);
    EXPECT_EQ(sink_.lines, std::vector<std::string>{"Unrecognized  command: frobnicate"});
}

// The returned number is not the row count: the statement returns 69 while 122 rows are printed
// and counted in row_counter.
TEST_F(ShellSessionTest, ListingStatementPrintsATable)
{
    SetOwnerAccess(session_.obj);
    ASSERT_EQ(Run("help select;"), 69) << session_.obj->status_text;
    // Rule, header, rule, 122 rows, closing rule, status.
    ASSERT_EQ(sink_.lines.size(), 3u + 122u + 2u);
    const std::string &rule = sink_.lines[0];
    // Keeps front() and back() below from being called on an empty string.
    ASSERT_GE(rule.size(), 4u);
    EXPECT_EQ(rule.front(), '+');
    EXPECT_EQ(rule.back(), '+');
    // The first character after the opening plus that is not a dash must be the last one, so the
    // rule has no inner plus and the table has a single column.
    EXPECT_EQ(rule.find_first_not_of('-', 1), rule.size() - 1);
    EXPECT_EQ(sink_.lines[1].substr(0, 9), "| select ");
    // A header line has one character more than its rule because of the blank after its closing
    // bar: "+----+" is 6 long and "| id | " is 7.
    EXPECT_EQ(sink_.lines[1].size(), rule.size() + 1);  // ends with " | "
    EXPECT_EQ(sink_.lines[2], rule);
    EXPECT_EQ(sink_.lines[3].substr(0, 8), "| SELECT");
    EXPECT_EQ(sink_.lines[125], rule);
    EXPECT_EQ(sink_.lines[126], "122 Records retrieved");
    EXPECT_EQ(session_.row_counter, 122);
}

// tremmory shows the rows of a view that holds a set operation once, and
// for rows that went into a table neither rows nor a closing rule.
TEST_F(ShellSessionTest, TremmoryPrintsSetOperationViewsAndIntoByTheirRows)
{
    // SetUp made this a pallisk session; the kind is switched before any statement runs.
    session_.kind = ShellKind::Tremmory;
    SetOwnerAccess(session_.obj);
    for (const char *text : {"create table t (a char(3));", "create table u (a char(3));",
                             "insert into t values ('x');", "insert into u values ('y');",
                             "create view both as select a from t union select a from u;"})
        ASSERT_NE(Run(text), 0) << text << ": " << session_.obj->status_text;
    // Drops what the preparing statements displayed, so the comparison below sees the SELECT
    // alone.
    sink_.lines.clear();
    // The view's SELECT returns 1 although two rows are shown and counted, so the result must not
    // be read as a number of rows.
    ASSERT_EQ(Run("select * from both;"), 1) << session_.obj->status_text;
    // Five dashes are the char(3) width plus one blank on each side.
    const std::string rule = "+-----+";
    EXPECT_EQ(sink_.lines, (std::vector<std::string>{rule, "| A   | ", rule, "| x   | ", "| y   | ", rule,
                                                     "2 Records retrieved"}));
    sink_.lines.clear();
    // INTO after a set operation is refused, hence the 0. The 42 in the message is the offset just
    // past the word: 'into' starts at offset 38 and is four letters long.
    ASSERT_EQ(Run("select a from t union select a from u into w;"), 0);
    ASSERT_EQ(Run("select a from t into w;"), 1) << session_.obj->status_text;
    EXPECT_EQ(sink_.lines, (std::vector<std::string>{"Unexpected symbol: 'into' around column '42'",
                                                     "1 Records retrieved"}));
}

TEST_F(ShellSessionTest, LoginNamesMustBeWords)
{
    // Nothing is run for names LOGIN could not read as names.
    EXPECT_FALSE(ShellLogin(&session_, "bob;drop", "pw"));
    // A blank within the password is refused just as the semicolon in the name is, before a
    // statement is built that could show anything.
    EXPECT_FALSE(ShellLogin(&session_, "bob", "p w"));
    EXPECT_TRUE(sink_.lines.empty());
    EXPECT_EQ(session_.obj->user_name[0], '\0');

    // A LOGIN is run; what it shows never holds the password.
    EXPECT_TRUE(ShellLogin(&session_, "bob", "s3cret_pw"));
    ASSERT_EQ(sink_.lines.size(), 1u);
    EXPECT_EQ(sink_.lines[0].find("s3cret_pw"), std::string::npos);
}

// The built-in identity needs both arguments to be null; the next test shows that one alone is
// refused. It is taken silently and recorded in both the session's object and the instance's
// last_user.
TEST_F(ShellSessionTest, WithoutUserAndPasswordTheBuiltInIdentityIsUsed)
{
    EXPECT_TRUE(ShellLogin(&session_, nullptr, nullptr));
    EXPECT_STREQ(session_.obj->user_name, BuiltInSystemUser());
    EXPECT_EQ(session_.obj->privilege, 'S');
    EXPECT_STREQ(session_.inst->last_user, BuiltInSystemUser());
    EXPECT_TRUE(sink_.lines.empty());
}

TEST_F(ShellSessionTest, UnusableCredentialsLeaveTheSessionNotLoggedIn)
{
    // The cases hold pointers into these two strings, so they must stay alive and unchanged until
    // the loop ends.
    std::string long_name(300, 'u'), long_password(300, 'p');
    struct Case {
        const char *user;
        const char *password;
    };
    const Case cases[] = {
        {"bob", nullptr},
        {nullptr, "s3cret_pw"},
        {long_name.c_str(), long_password.c_str()},
    };
    for (const Case &c : cases) {
        // A std::string cannot be built from a null pointer, hence "(none)"; eight characters keep
        // the 300-letter name out of the trace.
        SCOPED_TRACE(std::string(c.user != nullptr ? c.user : "(none)").substr(0, 8));
        sink_.lines.clear();
        EXPECT_FALSE(ShellLogin(&session_, c.user, c.password));
        EXPECT_EQ(session_.obj->user_name[0], '\0');
        EXPECT_EQ(session_.obj->privilege, 0);
        EXPECT_EQ(session_.inst->last_user[0], '\0');
        // A statement that needs a login is refused.
        EXPECT_EQ(Run("describe qvgaccss;"), 0);
        EXPECT_EQ(sink_.lines, std::vector<std::string>{"You are not logged in !!!!"});
    }
}

// The prompt's input: what reaches the display, and what the prompt printed.
std::string RunPromptOn(ShellSession *session, const std::string &input)
{
    // Temporary files serve as the prompt's streams. Each is rewound between writing and reading,
    // since both share one file position. Statement results go to the sink, so the returned text
    // holds only prompts and the prompt's own messages.
    FILE *in = std::tmpfile();
    FILE *out = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    std::rewind(in);
    EXPECT_EQ(RunPrompt(session, in, out), 0);
    std::string printed;
    std::rewind(out);
    // c is an int so that EOF stays distinct from every byte value.
    for (int c; (c = std::fgetc(out)) != EOF;)
        printed.push_back(static_cast<char>(c));
    std::fclose(in);
    std::fclose(out);
    return printed;
}

// The opening "help '" and its filler come to kShellInputSize - 1 characters, so "help foo;"
// begins exactly where a full buffer would end. A reader that took the remainder as a new line
// would run it.
TEST_F(ShellSessionTest, PromptRefusesALineLongerThanItsBufferAndGoesOn)
{
    // Past the buffer the typed line carries a statement of its own; none of
    // the line may run.
    std::string too_long = std::string("help '").append(kShellInputSize - 7, 'a').append("help foo;'");
    // Exactly kShellInputSize - 1 characters, the longest line that is still accepted.
    std::string fits = std::string("help ").append(kShellInputSize - 1 - 5, 'b');
    std::string printed = RunPromptOn(&session_, "help one;\n" + too_long + "\r\n" + fits + "\nhelp two;\nQuit\nhelp three;\n");
    // Five prompts for five lines read: one, the refused line, the long one that fits, two and
    // Quit. The line after Quit gets no prompt.
    EXPECT_EQ(printed, "zOrq>zOrq>pallisk: line longer than 327679 characters - not run\nzOrq>zOrq>zOrq>");
    ASSERT_EQ(sink_.lines.size(), 3u);
    EXPECT_EQ(sink_.lines[0], "Help on 'one' not found!!");
    EXPECT_EQ(sink_.lines[1].substr(0, 14), "Help on 'bbbbb");
    EXPECT_EQ(sink_.lines[2], "Help on 'two' not found!!");

    // The end of the input ends the prompt as quit does.
    sink_.lines.clear();
    // The last line has no newline and still runs; the second prompt is the one that meets the end
    // of the input.
    EXPECT_EQ(RunPromptOn(&session_, "help four;"), "zOrq>zOrq>");
    EXPECT_EQ(sink_.lines, std::vector<std::string>{"Help on 'four' not found!!"});
}

TEST_F(ShellSessionTest, PromptRunsEveryStatementOfALineUntilQuitOrExit)
{
    std::string printed = RunPromptOn(&session_, "help one; help two;\nhelp three; quit; help four;\nhelp five;\n");
    // Two prompts for three lines: quit in the middle of the second line drops the statement after
    // it and the whole third line.
    EXPECT_EQ(printed, "zOrq>zOrq>");
    EXPECT_EQ(sink_.lines, (std::vector<std::string>{"Help on 'one' not found!!", "Help on 'two' not found!!",
                                                     "Help on 'three' not found!!"}));

    for (const char *leave : {"exit\n", "exit;\n", "QUIT;\n", "  quit  \n"}) {
        sink_.lines.clear();
        EXPECT_EQ(RunPromptOn(&session_, std::string(leave) + "help six;\n"), "zOrq>") << leave;
        EXPECT_TRUE(sink_.lines.empty()) << leave;
    }
}

// A whole run of tremmory in this process (its stream keeps its buffering):
// what it printed, and its exit code.
struct ShellRun {
    int code;
    std::string out;
};

// Writes the commands to run.sql in the home and calls ShellMain in this process, with the
// caller's arguments placed between -dbhome and -cmd.
ShellRun RunShell(const TempHome &home, std::vector<std::string> args, const std::string &commands)
{
    home.write("run.sql", commands);
    args.insert(args.begin(), {"tremmory", "-dbhome", home.path()});
    args.insert(args.end(), {"-cmd", home.sub("run.sql")});
    // argv points into the strings of args, so args must be complete before this and stay
    // unchanged until ShellMain returns. The closing null is not counted in argc.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    int code = ShellMain(static_cast<int>(args.size()), argv.data(), ShellKind::Tremmory);
    // Pushes out text still buffered in stdout before the capture is read.
    std::fflush(stdout);
    return {code, testing::internal::GetCapturedStdout()};
}

// The result tables and other temporary files under the home.
std::vector<std::string> TemporaryFiles(const TempHome &home)
{
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(home.path())) {
        std::string name = entry.path().filename().string();
        // rfind with position 0 matches only at the start of the name, so a name with "qrv_"
        // further in is not taken.
        if (name.rfind("qrv_", 0) == 0)
            found.push_back(entry.path().string());
    }
    return found;
}

TEST(ShellRunTest, UnusableCredentialsStartTheShellNotLoggedIn)
{
    std::string long_name(300, 'u'), long_password(300, 'p');
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const Case cases[] = {
        {{"-u", "quorvane"}, "tremmory: -u and -pwd must be given together; not logged in\n"},
        {{"-pwd", "tolvibe"}, "tremmory: -u and -pwd must be given together; not logged in\n"},
        {{"-u", long_name, "-pwd", long_password}, "tremmory: -u and -pwd are too long; not logged in\n"},
    };
    for (const Case &c : cases) {
        TempHome home;
        home.mkdir("db");
        ThreadDirGuard dir_guard;
        CwdChangeDir(home.path().c_str());
        ShellRun run = RunShell(home, c.args, "describe qvgaccss;\n");
        EXPECT_EQ(run.code, 1);  // the refused DESCRIBE fails the run
        // The whole output is compared: the refused login is reported once, between the banner and
        // the command file, and the file still runs.
        EXPECT_EQ(run.out, "Velquor AI 1.25 shell (local)\n" + std::string(c.message) +
                               "Running command file: " + home.sub("run.sql") +
                               "\nYou are not logged in !!!!\nCommand file finished.\n");
    }
}

TEST(ShellRunTest, CommandFileRunsEveryStatementAndItsExitStatusTellsOfFailures)
{
    TempHome home;
    home.mkdir("db");
    ThreadDirGuard dir_guard;
    CwdChangeDir(home.path().c_str());
    ShellRun good = RunShell(home, {}, "help commit; help rollback;\n// a comment\n-- another; help zap;\n");
    EXPECT_EQ(good.code, 0) << good.out;
    EXPECT_NE(good.out.find("COMMIT ;"), std::string::npos) << good.out;
    EXPECT_NE(good.out.find("ROLLBACK ;"), std::string::npos) << good.out;
    // The help zap behind the comment mark must not run, and the next check shows that comment
    // lines are not taken for unknown commands either.
    EXPECT_EQ(good.out.find("ZAP"), std::string::npos) << good.out;
    EXPECT_EQ(good.out.find("Unrecognized"), std::string::npos) << good.out;

    // A failure does not stop the file, but the run says it failed.
    ShellRun bad = RunShell(home, {}, "help commit;\nfrobnicate; help rollback;\n");
    // The last statement succeeds, yet the code is 1: one failure anywhere in the file decides it.
    EXPECT_EQ(bad.code, 1) << bad.out;
    EXPECT_NE(bad.out.find("Unrecognized  command: frobnicate"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("ROLLBACK ;"), std::string::npos) << bad.out;
}

TEST(ShellRunTest, NoResultTableOutlivesTheRun)
{
    TempHome home;
    home.mkdir("db");
    ThreadDirGuard dir_guard;
    CwdChangeDir(home.path().c_str());
    // Each listing leaves its result until the next statement or the end.
    for (const char *last : {"help;", "describe qvgaccss;", "help select;", "list database;"}) {
        SCOPED_TRACE(last);
        ShellRun run = RunShell(home, {}, std::string("list database;\nhelp;\ndescribe qvgaccss;\n") + last + "\n");
        EXPECT_EQ(run.code, 0);
        // Shows that the last statement did produce a listing, without which finding no files
        // would prove nothing.
        EXPECT_NE(run.out.find("Records retrieved\nCommand file finished.\n"), std::string::npos) << run.out;
        EXPECT_EQ(TemporaryFiles(home), std::vector<std::string>{});
    }
}

// A run that ends with changes pending commits them and says how many
// tables' changes it committed: the next session's ROLLBACK finds nothing of
// them to undo.
TEST(ShellRunTest, TheEndOfARunCommitsWhatIsPending)
{
    TempHome home;
    home.mkdir("db");
    ThreadDirGuard dir_guard;
    CwdChangeDir(home.path().c_str());
    ShellRun first = RunShell(home, {}, "create table t (id long, who char(4));\ncommit;\n"
                                        "insert into t values (1, 'a');\ninsert into t values (2, 'b');\n");
    EXPECT_EQ(first.code, 0);
    // The count is of tables, not rows: two inserts into t make 1.
    EXPECT_NE(first.out.find("Command file finished.\nChanges in 1 tables have been committed.\n"), std::string::npos)
        << first.out;
    // A second run on the same home sees only what the first one left on disk.
    ShellRun second = RunShell(home, {}, "rollback;\nselect id from t;\n");
    EXPECT_NE(second.out.find("Nothing to rollback!!\n"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("2 Records retrieved"), std::string::npos) << second.out;
    // Nothing pending, nothing said.
    EXPECT_EQ(second.out.find("committed"), std::string::npos) << second.out;
}

} // namespace
