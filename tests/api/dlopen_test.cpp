// The shared library loads into a process that was not linked with it
// (dlopen, as a host written in another language loads it), and runs
// statements there on the loading thread and on a thread started after the
// load: every thread's own variables of the library are reached and ended.
#include <gtest/gtest.h>

#include "corvadb.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

struct Api {
    decltype(&ZORQ_CreateVelquorInstance) create = nullptr;
    decltype(&ZORQ_NoNetworkMode) local = nullptr;
    decltype(&ZORQ_StartVelquor) start = nullptr;
    decltype(&ZORQ_NewObject) new_object = nullptr;
    decltype(&ZORQ_Exec) exec = nullptr;
    decltype(&ZORQ_Count) count = nullptr;
    decltype(&ZORQ_FreeObject) free_object = nullptr;
    decltype(&ZORQ_DeleteInstance) remove = nullptr;
};

template <typename F>
bool Find(void *lib, const char *name, F *out)
{
    *out = reinterpret_cast<F>(dlsym(lib, name));
    if (*out == nullptr)
        std::fprintf(stderr, "no %s: %s\n", name, dlerror());
    return *out != nullptr;
}

// The statements one session runs on table t of its own; the row count
// select gives at the end, -1 when a statement failed.
int64_t RunStatements(const Api &api, UserSlot *inst, const char *table)
{
    VELQUOR_OBJECT *obj = api.new_object(inst);
    if (obj == nullptr)
        return -1;
    const std::string t = table;
    const std::string statements[] = {
        "login quorvane,tolvibe;",
        "create table " + t + " (id long primary key, name char(10));",
        "insert into " + t + " values (1, 'one');",
        "insert into " + t + " values (2, 'two');",
        "insert into " + t + " values (3, 'three');",
        "update " + t + " set name = 'deux' where id = 2;",
        "delete from " + t + " where id = 1;",
        "commit;",
    };
    for (const std::string &s : statements) {
        if (!api.exec(obj, s.c_str())) {
            std::fprintf(stderr, "failed: %s\n", s.c_str());
            api.free_object(obj);
            return -1;
        }
    }
    int64_t rows = -1;
    if (api.exec(obj, ("select id from " + t + " where name = 'deux' or id = 3;").c_str()))
        rows = api.count(obj);
    api.free_object(obj);
    return rows;
}

// In the child: 0 when the library loaded and both threads' statements did
// what they should.
int LoadAndRun(const std::filesystem::path &home)
{
    void *lib = dlopen(CORVADB_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return 2;
    }
    Api api;
    if (!Find(lib, "ZORQ_CreateVelquorInstance", &api.create) || !Find(lib, "ZORQ_NoNetworkMode", &api.local) ||
        !Find(lib, "ZORQ_StartVelquor", &api.start) || !Find(lib, "ZORQ_NewObject", &api.new_object) ||
        !Find(lib, "ZORQ_Exec", &api.exec) || !Find(lib, "ZORQ_Count", &api.count) ||
        !Find(lib, "ZORQ_FreeObject", &api.free_object) || !Find(lib, "ZORQ_DeleteInstance", &api.remove))
        return 3;
    UserSlot *inst = api.create();
    if (inst == nullptr)
        return 4;
    api.local(inst);
    if (api.start(inst, home.c_str(), "", "") == nullptr)
        return 5;
    int64_t here = RunStatements(api, inst, "loaded_here");
    int64_t there = -1;
    std::thread later([&] { there = RunStatements(api, inst, "loaded_there"); });
    later.join();
    api.remove(inst);
    if (here != 2)
        return 6;
    return there == 2 ? 0 : 7;
}

TEST(DlopenTest, LibraryLoadedByDlopenRunsStatementsOnEveryThread)
{
    std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("corvadb_dlopen_" + std::to_string(getpid()));
    std::filesystem::remove_all(home);
    ASSERT_TRUE(std::filesystem::create_directories(home / "db"));
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(LoadAndRun(home));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::filesystem::remove_all(home);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
