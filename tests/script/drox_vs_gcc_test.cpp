// Differential test: generated programs in the subset where DROX and C agree
// run once through the DROX interpreter and once as C built by gcc
// (-std=c89 -w -O0 -fwrapv, every variable unsigned); their output lines must
// be the same. gcc is a test dependency.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drox_capture.h"
#include "program_generator.h"
#include "temp_home.h"

extern char **environ;

namespace {

// Starts a program (found on PATH) with its output into a file; its pid, or
// -1.
pid_t Start(const std::vector<std::string> &argv, const std::string &outputFile)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char *> args;
    for (const std::string &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Its exit status, or -1.
int Finish(pid_t pid)
{
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::string Numbered(const std::string &source)
{
    std::string out;
    int n = 1;
    for (const std::string &line : Lines(source)) {
        out += std::to_string(n++) + ": " + line + "\n";
    }
    return out;
}

std::string Joined(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &line : lines) {
        out += line + "\n";
    }
    return out;
}

constexpr uint32_t kPrograms = 30;

TEST(DroxVsGcc, GeneratedProgramsPrintTheSameLines)
{
    TempHome home;
    // gcc builds every C program at once; the DROX runs follow.
    std::vector<std::string> droxSources;
    std::vector<pid_t> builds;
    for (uint32_t seed = 1; seed <= kPrograms; seed++) {
        ProgramGenerator generator(seed);
        droxSources.push_back(generator.Program(false));
        std::string name = std::string("p").append(std::to_string(seed));
        home.write(name + ".c", generator.Program(true));
        builds.push_back(Start({"gcc", "-std=c89", "-w", "-O0", "-fwrapv", "-o", home.sub(name),
                                home.sub(name + ".c")},
                               home.sub(name + ".gcc")));
    }
    for (uint32_t seed = 1; seed <= kPrograms; seed++) {
        std::string name = std::string("p").append(std::to_string(seed));
        ASSERT_EQ(Finish(builds[seed - 1]), 0) << "gcc failed on seed " << seed << ":\n"
                                               << home.read(name + ".gcc");
    }
    for (uint32_t seed = 1; seed <= kPrograms; seed++) {
        std::string name = std::string("p").append(std::to_string(seed));
        ASSERT_EQ(Finish(Start({home.sub(name)}, home.sub(name + ".out"))), 0) << "seed " << seed;
        std::vector<std::string> expected = Lines(home.read(name + ".out"));
        const std::string &drox = droxSources[seed - 1];
        DroxRun run = RunDrox(drox);
        ASSERT_EQ(run.errors, 0) << "seed " << seed << "\n" << Joined(run.lines) << Numbered(drox);
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(run.output, expected) << "seed " << seed << "\n" << Numbered(drox);
    }
}

}  // namespace
