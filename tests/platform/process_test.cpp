/*
 * Checks QRV_RunProgram by starting small system tools and looking at what they leave behind: an
 * exit status, a created file, a copied input. A started program is reaped through ExitOf, while
 * starts that must fail are checked for their answer and for the pid they hand back. Files go into
 * a TempHome made per test, and Entries shows exactly what a program created there. The last test
 * covers QRV_Sleep, whose answer is 1 even for zero and negative times.
 */
#include "core/platform/process.h"

#include "temp_home.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Exit status of a started program, or -1 when it did not end normally.
int ExitOf(int pid)
{
    int status = 0;
    // This wait also reaps the child, so ExitOf works once per pid; a second call finds no such
    // child and gives -1.
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Names come in readdir order, unsorted. A directory that can't be opened gives an empty list,
// just like an empty one.
std::vector<std::string> Entries(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    closedir(d);
    return names;
}

} // namespace

TEST(Process, StartsAProgramAndGivesItsPid)
{
    int pid = 0;
    EXPECT_EQ(QRV_RunProgram("/bin/true", nullptr, &pid), QRV_RUN_STARTED);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(ExitOf(pid), 0);

    // The list includes argv[0], the program's own name, and ends with a null pointer.
    const char *const args[] = {"false", nullptr};
    ASSERT_EQ(QRV_RunProgram("/bin/false", args, &pid), QRV_RUN_STARTED);
    EXPECT_EQ(ExitOf(pid), 1);

    // Without a pid the engine collects the exit itself.
    EXPECT_EQ(QRV_RunProgram("/bin/true", nullptr), QRV_RUN_STARTED);
}

TEST(Process, FailuresAnswerBelow32)
{
    TempHome home;
    home.write("plain.txt", "not a program");
    struct Case {
        const char *what;
        std::string path;
        int expected;
    } cases[] = {
        {"missing", home.sub("no-such-program"), QRV_RUN_NOT_FOUND},
        {"missing directory", home.sub("nodir/prog"), QRV_RUN_NOT_FOUND},
        {"relative", "bin/true", QRV_RUN_FAILED},
        {"bare name", "true", QRV_RUN_FAILED},
        {"empty", "", QRV_RUN_FAILED},
        {"directory", home.path(), QRV_RUN_FAILED},
        {"not executable", home.sub("plain.txt"), QRV_RUN_FAILED},
    };
    for (const auto &c : cases) {
        // Starting from -7 shows that a failed start itself sets the pid to 0.
        int pid = -7;
        EXPECT_EQ(QRV_RunProgram(c.path.c_str(), nullptr, &pid), c.expected) << c.what;
        EXPECT_EQ(pid, 0) << c.what;
    }
    EXPECT_EQ(QRV_RunProgram(nullptr, nullptr), QRV_RUN_FAILED);
}

TEST(Process, ArgumentsReachTheProgramLiterally)
{
    TempHome home;
    // A shell would split or expand this name; one file with exactly these characters shows that
    // none was involved.
    std::string target = home.sub("a b;c $(x) `y` *");
    const char *const args[] = {"touch", target.c_str(), nullptr};
    int pid = 0;
    ASSERT_EQ(QRV_RunProgram("/usr/bin/touch", args, &pid), QRV_RUN_STARTED);
    ASSERT_EQ(ExitOf(pid), 0);
    EXPECT_EQ(Entries(home.path()), std::vector<std::string>{"a b;c $(x) `y` *"});
}

TEST(Process, ProgramGetsNoStdinAndNoOtherDescriptors)
{
    TempHome home;
    home.write("secret.txt", "secret");

    // Our standard input holds data; the program must see /dev/null instead.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    ASSERT_EQ(write(pipeFds[1], "leak", 4), 4);
    close(pipeFds[1]);
    int savedStdin = dup(0);
    ASSERT_GE(savedStdin, 0);
    ASSERT_EQ(dup2(pipeFds[0], 0), 0);
    close(pipeFds[0]);

    std::string out = home.sub("stdin-copy");
    const char *const copyStdin[] = {"cp", "/dev/stdin", out.c_str(), nullptr};
    int pid = 0;
    int started = QRV_RunProgram("/usr/bin/cp", copyStdin, &pid);
    // Nothing is asserted until standard input is restored, since a failing ASSERT returns from
    // the test and would leave the pipe in place for later tests.
    int status = started == QRV_RUN_STARTED ? ExitOf(pid) : -1;
    dup2(savedStdin, 0);
    close(savedStdin);
    ASSERT_EQ(started, QRV_RUN_STARTED);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(home.exists("stdin-copy"));
    EXPECT_EQ(home.read("stdin-copy"), "");

    // A descriptor this process holds open (no close-on-exec) is not passed on.
    int fd = open(home.sub("secret.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 3);
    // The started program resolves /proc/self to itself, so cp can open this path only if it
    // inherited the descriptor.
    std::string inherited = "/proc/self/fd/" + std::to_string(fd);
    std::string leak = home.sub("fd-copy");
    const char *const copyFd[] = {"cp", inherited.c_str(), leak.c_str(), nullptr};
    started = QRV_RunProgram("/usr/bin/cp", copyFd, &pid);
    close(fd);
    ASSERT_EQ(started, QRV_RUN_STARTED);
    EXPECT_NE(ExitOf(pid), 0);
    EXPECT_FALSE(home.exists("fd-copy"));
}

TEST(Process, SleepAlwaysAnswersOne)
{
    for (int64_t ms : {int64_t{0}, int64_t{-1}, int64_t{-100000}, int64_t{1}})
        EXPECT_EQ(QRV_Sleep(ms), 1) << ms;
}
