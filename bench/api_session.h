// What the benchmarks that run SQL texts through the C API share: a session
// on a home of its own, logged in, and the count of system calls a child run
// of the benchmark program makes (under strace -f -c).
#pragma once
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "corvadb.h"

namespace bench {

struct ApiSession {
    std::filesystem::path home;
    UserSlot *inst = nullptr;
    VELQUOR_OBJECT *obj = nullptr;

    // prefix names the home below the temporary directory; tag tells apart
    // the homes of one process.
    bool Start(const char *prefix, const char *tag)
    {
        namespace fs = std::filesystem;
        home = fs::temp_directory_path() / (std::string(prefix) + tag + std::to_string(getpid()));
        fs::remove_all(home);
        fs::create_directories(home / "db");
        inst = ZORQ_CreateVelquorInstance();
        if (inst != nullptr)
            ZORQ_NoNetworkMode(inst);
        bool ok = inst != nullptr && ZORQ_StartVelquor(inst, home.string().c_str(), "", "") == inst;
        obj = ok ? ZORQ_NewObject(inst) : nullptr;
        return obj != nullptr && ZORQ_Exec(obj, "login quorvane,tolvibe;") != 0;
    }
    bool Exec(const std::string &text, std::string *error)
    {
        if (ZORQ_Exec(obj, text.c_str()) != 0)
            return true;
        *error = "corvadb refused \"" + text + "\": " + ZORQ_Status(obj);
        return false;
    }
    ApiSession() = default;
    ApiSession(const ApiSession &) = delete;
    ApiSession &operator=(const ApiSession &) = delete;
    ~ApiSession()
    {
        if (obj != nullptr)
            ZORQ_FreeObject(obj);
        if (inst != nullptr)
            ZORQ_DeleteInstance(inst);
        if (!home.empty())
            std::filesystem::remove_all(home);
    }
};

// The "total" calls strace -f -c counted for `self <arguments>`; -1 when it
// could not be run.
inline int64_t CountedCalls(const char *self, const std::string &arguments)
{
    namespace fs = std::filesystem;
    fs::path out = fs::temp_directory_path() / ("corvadb-bench-strace-" + std::to_string(getpid()));
    std::string command =
        "strace -f -c -o '" + out.string() + "' '" + self + "' " + arguments + " >/dev/null 2>&1";
    int status = std::system(command.c_str());
    std::ifstream in(out);
    std::string line, last;
    while (std::getline(in, line))
        if (line.find(" total") != std::string::npos)
            last = line;
    fs::remove(out);
    if (status != 0 || last.empty())
        return -1;
    // "100.00 seconds [usecs/call] calls [errors] total": the calls are the
    // count after the seconds (and usecs/call, when strace prints it).
    std::istringstream fields(last);
    std::vector<std::string> words;
    std::string word;
    while (fields >> word)
        words.push_back(word);
    // words: percent, seconds, usecs/call, calls, [errors], "total"
    if (words.size() < 5)
        return -1;
    return std::strtoll(words[3].c_str(), nullptr, 10);
}

// Whether strace can be run here.
inline bool HaveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

}  // namespace bench
