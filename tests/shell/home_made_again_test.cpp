// A database home deleted and made again at the same path while a session
// of this process works in it: the session's next statements work in the new
// home, as another process sees it (or are refused), never in the deleted
// files it had open.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/instance.h"
#include "core/platform/paths.h"
#include "core/statement.h"
#include "exec/modes.h"
#include "exec/startup.h"
#include "instance_helpers.h"
#include "temp_home.h"

extern char **environ;

namespace {

// A run of pallisk, a process of its own, on the home: what it printed.
std::string RunPallisk(const TempHome &home, const std::string &commands)
{
    home.write("other.sql", commands);
    const std::string out = home.sub("other.out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {"pallisk", "-dbhome", home.path(), "-cmd", home.sub("other.sql")};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, CORVADB_PALLISK, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return "not started";
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(HomeMadeAgainTest, ASessionWorksInTheNewHomeNotInTheDeletedFiles)
{
    TempHome home;
    home.mkdir("db");
    ThreadDirGuard dir_guard;
    UserSlot *inst = CreateVelquorInstance();
    ASSERT_NE(inst, nullptr);
    NoNetworkMode(inst);
    DisableMessage(inst);
    ASSERT_EQ(StartVelquor(inst, home.path().c_str(), nullptr, nullptr), inst);
    VELQUOR_OBJECT *o = NewVelquorObject(inst);
    auto exec = [o](const std::string &text) { return ExecStatement(o, text.c_str()); };
    ASSERT_EQ(exec("login quorvane,tolvibe;"), 32) << o->status_text;
    ASSERT_NE(exec("create table t (id long primary key, v char(4));"), 0) << o->status_text;
    ASSERT_NE(exec("commit;"), 0) << o->status_text;
    ASSERT_NE(exec("insert into t values (1, 'old');"), 0) << o->status_text;
    ASSERT_NE(exec("commit;"), 0) << o->status_text;
    ASSERT_NE(exec("select id from t;"), 0) << o->status_text;

    // Deleted, and made again by another process with a table of the name.
    std::filesystem::remove_all(home.sub("db"));
    home.mkdir("db");
    const std::string made = RunPallisk(home, "create table t (id long primary key, v char(4));\ncommit;\n");
    ASSERT_NE(made.find("Command file finished."), std::string::npos) << made;

    // The session's login was one of the deleted home: its statement is
    // refused, where it went into the deleted files and was lost.
    EXPECT_EQ(exec("insert into t values (2, 'new');"), 0);
    EXPECT_STREQ(o->status_text, "User login information mismatch.!!");
    // Logged in to the new home, its row goes into the new table, where the
    // other process finds it and refuses its key to anyone else.
    ASSERT_EQ(exec("login quorvane,tolvibe;"), 32) << o->status_text;
    EXPECT_NE(exec("insert into t values (2, 'new');"), 0) << o->status_text;
    EXPECT_NE(exec("commit;"), 0) << o->status_text;
    const std::string seen = RunPallisk(home, "select id, v from t;\ninsert into t values (2, 'dup');\n");
    EXPECT_NE(seen.find("new"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("old"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Primary key value:'2' already exist in the table"), std::string::npos) << seen;

    FreeVelquorObject(o);
    DeleteInstance(inst);
}

}  // namespace
