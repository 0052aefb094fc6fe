/*
 * Checks how the local shells read their command line and how they run a command file. For the
 * command line, Parse builds an argument vector, hands it to ParseShellArgs and then
 * ShellPreflight, and returns the options with the exit code and the printed text. For command
 * files, RunFile passes RunCommandFile a callback that only collects the statements, so the tests
 * see exactly what would have been run. In both cases the output goes to a temporary file that is
 * rewound and read back. The rules for single lines are also tested directly through
 * CommandFileStatement and ReadShellLine.
 */
#include "shell_args.h"
#include "shell_cmdfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/paths.h"
#include "temp_home.h"

namespace {

// The options hold pointers into args, so they are good only as long as this object lives. Moving
// it hands over the vector and leaves the strings at their addresses.
struct ParsedArgs {
    int code;         // what ShellPreflight answered
    std::string out;  // what it printed
    ShellOptions options;
    // The arguments the options point into.
    std::unique_ptr<std::vector<std::string>> args;
};

ParsedArgs Parse(ShellKind kind, std::vector<std::string> args)
{
    ParsedArgs run;
    run.args = std::make_unique<std::vector<std::string>>(std::move(args));
    // The program name takes the first place, as in main. It must go in before any pointer is
    // taken, since inserting moves the strings.
    run.args->insert(run.args->begin(), "shell");
    std::vector<char *> argv;
    for (std::string &a : *run.args)
        argv.push_back(a.data());
    // The closing null pointer is not counted: for {"-x"} the parser gets a count of 2 and three
    // pointers.
    argv.push_back(nullptr);
    ParseShellArgs(static_cast<int>(run.args->size()), argv.data(), &run.options);
    FILE *out = std::tmpfile();
    run.code = ShellPreflight(run.options, kind, out);
    std::rewind(out);
    char buffer[4096];
    // Output beyond 4096 bytes would be cut off here, so the texts compared must stay shorter.
    size_t n = std::fread(buffer, 1, sizeof buffer, out);
    std::fclose(out);
    run.out.assign(buffer, n);
    return run;
}

// Compared in full, so any change to the help text has to be made here as well.
const char *const kPalliskUsage =
    "usage: pallisk [options]\n"
    "       local shell - the engine runs in this process\n"
    "  -dbhome <dir>  database home directory\n"
    "  -u <user>      user name\n"
    "  -pwd <pass>    password (-p also accepted)\n"
    "  -cmd <file>    read and execute commands from <file>\n"
    "  -version       print the version and exit\n"
    "  -?             this help\n"
    "exit status: 0; 1 when the engine does not start, the command file cannot\n"
    "be opened or one of its statements fails; 2 for a wrong argument\n";

struct ArgCase {
    std::vector<std::string> args;
    int code;
    std::string out;
};

TEST(ShellArgsTest, ExitCodesAndPrintedLines)
{
    const std::string notice =
        "pallisk: -ip/-port ignored - this tool runs the engine in-process, not over a network\n";
    // Code -1 means that the shell goes on to start; 0 and 2 are exit statuses. The rows also fix
    // some precedence: -version wins even after unknown arguments, only the first unknown argument
    // is reported, an option lacking its value counts as unknown, and so does a second home
    // directory.
    const ArgCase cases[] = {
        {{"/VERSION"}, 0, "Velquor AI 1.25 - pallisk\n"},
        {{"--version"}, 0, "Velquor AI 1.25 - pallisk\n"},
        {{"-x"}, 2, "pallisk: unknown argument '-x'\npallisk: 'pallisk -?' lists the options\n"},
        {{"-?"}, 0, kPalliskUsage},
        {{"/Help"}, 0, kPalliskUsage},
        {{"-dbhome"}, 2, "pallisk: unknown argument '-dbhome'\npallisk: 'pallisk -?' lists the options\n"},
        {{"home1", "home2"}, 2, "pallisk: unknown argument 'home2'\npallisk: 'pallisk -?' lists the options\n"},
        {{"-x", "-y", "-version"}, 0, "Velquor AI 1.25 - pallisk\n"},
        {{"-ip", "1.2.3.4", "-dbhome", "d"}, -1, notice},
        {{"-port", "99"}, -1, notice},
        {{"/srv/zorq"}, -1, ""},
        {{}, -1, ""},
    };
    for (const ArgCase &c : cases) {
        ParsedArgs run = Parse(ShellKind::Pallisk, c.args);
        std::string label = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(run.code, c.code) << label;
        EXPECT_EQ(run.out, c.out) << label;
    }
}

TEST(ShellArgsTest, TremmoryNamesItself)
{
    EXPECT_EQ(Parse(ShellKind::Tremmory, {"-version"}).out, "Velquor AI 1.25 - tremmory\n");
    EXPECT_EQ(Parse(ShellKind::Tremmory, {"-q"}).out, "tremmory: unknown argument '-q'\ntremmory: 'tremmory -?' lists the options\n");
    // The option -s takes a value and brings the same notice as -ip and -port.
    EXPECT_EQ(Parse(ShellKind::Tremmory, {"-s", "h"}).out,
              "tremmory: -ip/-port ignored - this tool runs the engine in-process, not over a network\n");
    // The first line is 26 characters long with its line feed; the rest of the help is not
    // compared.
    EXPECT_EQ(Parse(ShellKind::Tremmory, {"-help"}).out.substr(0, 26), "usage: tremmory [options]\n");
}

TEST(ShellArgsTest, OptionValues)
{
    // Option names are matched in either case, while their values are kept as typed.
    ParsedArgs run = Parse(ShellKind::Pallisk, {"-ip", "1.2.3.4", "-DBHOME", "d", "-U", "bob", "-p", "secret"});
    EXPECT_STREQ(run.options.home, "d");
    EXPECT_STREQ(run.options.server_address, "1.2.3.4");
    EXPECT_STREQ(run.options.user, "bob");
    EXPECT_STREQ(run.options.password, "secret");
    EXPECT_EQ(run.options.command_file, nullptr);

    // An absolute path is a home directory, not an option; "/h" is the option.
    EXPECT_STREQ(Parse(ShellKind::Pallisk, {"/tmp/zorq home"}).options.home, "/tmp/zorq home");
    // The result of Parse is a temporary that lasts until the comparison is done, so the pointer
    // into its arguments still holds.
    EXPECT_STREQ(Parse(ShellKind::Pallisk, {"/h", "/data"}).options.home, "/data");
    // Here "ann" is taken as the value of -user, which leaves "/data" as the only bare argument.
    EXPECT_STREQ(Parse(ShellKind::Pallisk, {"-user", "ann", "/data"}).options.home, "/data");
    // A value may itself start with '-'.
    EXPECT_STREQ(Parse(ShellKind::Pallisk, {"-pwd", "-x-"}).options.password, "-x-");
}

TEST(ShellArgsTest, CommandFileBecomesItsFullPath)
{
    char dir[kThreadDirSize];
    CwdGetDir(dir, sizeof dir);
    // The path as typed stays in command_file, while command_path gets the current directory in
    // front and has its "." and ".." parts and doubled slashes resolved.
    ParsedArgs run = Parse(ShellKind::Pallisk, {"-cmd", "sub/../run.sql"});
    EXPECT_STREQ(run.options.command_file, "sub/../run.sql");
    EXPECT_EQ(std::string(run.options.command_path), std::string(dir) + "/run.sql");
    EXPECT_STREQ(Parse(ShellKind::Pallisk, {"-f", "/a/./b//c.sql"}).options.command_path, "/a/b/c.sql");
    // A path that does not fit is kept as given.
    std::string longName(600, 'x');
    // One byte of the buffer goes to the closing NUL, so at most kCommandPathSize - 1 of the 600
    // letters remain, without the current directory in front.
    EXPECT_EQ(std::string(Parse(ShellKind::Pallisk, {"-cmd", longName}).options.command_path),
              longName.substr(0, kCommandPathSize - 1));
}

TEST(CommandFileTest, SkipRules)
{
    struct Case {
        const char *line;
        const char *statement;  // NULL: skipped
    };
    // Blanks before a statement and the line end after it are dropped. Comment marks count only at
    // the start of the line, so the trailing one stays in the statement, and a single dash starts
    // no comment.
    const Case cases[] = {
        {"select * from t;\n", "select * from t;"},
        {"  \tselect 1;\r\n", "select 1;"},
        {"  # comment\n", nullptr},
        {"-- comment\n", nullptr},
        {"   --comment\r\n", nullptr},
        {"\n", nullptr},
        {"\r\n", nullptr},
        {"  \t \n", nullptr},
        {"-1;\n", "-1;"},
        {"quit\n", "quit"},
        {"help; -- trailing\n", "help; -- trailing"},
    };
    for (const Case &c : cases) {
        // The function takes a writable buffer, so the literal is copied first; the copy must
        // outlive the checks on the returned pointer.
        std::string copy = c.line;
        const char *statement = CommandFileStatement(copy.data());
        if (c.statement == nullptr)
            EXPECT_EQ(statement, nullptr) << c.line;
        else
            EXPECT_STREQ(statement, c.statement) << c.line;
    }
}

// Reports success for every statement, so when RunCommandFile returns false in these tests the
// cause is the file or one of its lines, not a failed statement.
int Collect(void *context, char *statement)
{
    static_cast<std::vector<std::string> *>(context)->emplace_back(statement);
    return 1;
}

// Returns what was printed. Statements are added to ran without clearing it, so a caller that
// wants only this run's statements passes an empty vector.
std::string RunFile(const char *path, std::vector<std::string> &ran, bool &finished)
{
    FILE *out = std::tmpfile();
    finished = RunCommandFile(path, Collect, &ran, out);
    std::rewind(out);
    char buffer[4096];
    size_t n = std::fread(buffer, 1, sizeof buffer, out);
    std::fclose(out);
    return std::string(buffer, n);
}

TEST(CommandFileTest, RunsEveryStatementLine)
{
    TempHome home;
    home.write("run.sql", "  # a comment\r\n--another\r\n\r\n   select 1;\r\nquit\r\nlast line;");
    std::string path = home.sub("run.sql");
    std::vector<std::string> ran;
    bool finished = false;
    std::string out = RunFile(path.c_str(), ran, finished);
    EXPECT_TRUE(finished);
    EXPECT_EQ(out, "Running command file: " + path + "\nCommand file finished.\n");
    // "quit" reaches the callback like any other statement, and the last line is run although it
    // has no line end.
    EXPECT_EQ(ran, (std::vector<std::string>{"select 1;", "quit", "last line;"}));
}

TEST(CommandFileTest, ALineLongerThanTheBufferIsNotRunAtAll)
{
    // The last byte of the line buffer is for the closing NUL, which leaves the 4095 characters
    // named in the messages.
    const size_t room = kCommandLineSize - 1;
    // Past column 4095 a string literal carries a second statement: run in
    // pieces, the piece after the cut would be a statement of its own.
    std::string smuggled = std::string("select '").append(room - 8, 'a').append("drop user bob;'");
    std::string fits = std::string(room, 'f');
    std::string body = "select 1;\n" + smuggled + "\n" + fits + "\r\n" + std::string(room + 1, 'g') + "\r\n" +
                       std::string("-- ").append(room, '-') + "\nselect 2;\n" + std::string(room, 'h');
    TempHome home;
    home.write("long.sql", body);
    std::string path = home.sub("long.sql");
    std::vector<std::string> ran;
    bool finished = false;
    std::string out = RunFile(path.c_str(), ran, finished);
    EXPECT_FALSE(finished);  // read to its end, but not every line was run
    EXPECT_EQ(out, "Running command file: " + path +
                       "\nCommand file line 2 is longer than 4095 characters - not run.\n"
                       "Command file line 4 is longer than 4095 characters - not run.\n"
                       "Command file line 5 is longer than 4095 characters - not run.\n"
                       "Command file finished.\n");
    // A line of exactly 4095 characters fits, with or without its line end.
    EXPECT_EQ(ran, (std::vector<std::string>{"select 1;", fits, "select 2;", std::string(room, 'h')}));
}

TEST(CommandFileTest, ReadShellLineEndsAtLineFeedOrCarriageReturnLineFeed)
{
    struct Case {
        std::string input;
        std::vector<std::string> lines;  // "<too long>" for a refused line
    };
    // An empty file has no line, while a lone line feed makes one empty line. A carriage return is
    // dropped only right before a line feed; elsewhere, even at the end of the file, it belongs to
    // the text.
    const Case cases[] = {
        {"", {}},
        {"\n", {""}},
        {"ab\r\ncd\n", {"ab", "cd"}},
        {"a\rb\n", {"a\rb"}},
        {"abc\r", {"abc\r"}},
        {"abcd\nabcde\nabcdef", {"abcd", "<too long>", "<too long>"}},
        // Text after a NUL byte ends with its line, never running on its own.
        {std::string("a\0b\ncd\n", 7), {"a", "cd"}},
    };
    for (const Case &c : cases) {
        FILE *in = std::tmpfile();
        // Written by length, since one input holds a NUL byte that a string function would stop
        // at.
        std::fwrite(c.input.data(), 1, c.input.size(), in);
        std::rewind(in);
        std::vector<std::string> lines;
        // Room for four characters and the NUL, so "abcd" fits and "abcde" is refused.
        char line[5];
        ShellLineRead read;
        // A refused line must be consumed to its end, or its remainder would turn up as an extra
        // entry in lines.
        while ((read = ReadShellLine(in, line, sizeof line)) != ShellLineRead::End) {
            lines.emplace_back(read == ShellLineRead::TooLong ? "<too long>" : line);
        }
        std::fclose(in);
        EXPECT_EQ(lines, c.lines) << c.input;
    }
}

TEST(CommandFileTest, MissingFileFails)
{
    TempHome home;
    std::vector<std::string> ran;
    // Starts as true, so that the false expected below can only come from the run.
    bool finished = true;
    std::string path = home.sub("none.sql");
    EXPECT_EQ(RunFile(path.c_str(), ran, finished),
              "Running command file: " + path + "\nCommand file failed - could not open it.\n");
    EXPECT_FALSE(finished);
    EXPECT_EQ(RunFile("", ran, finished), "Running command file: \nCommand file failed - could not open it.\n");
    EXPECT_TRUE(ran.empty());
}

} // namespace
