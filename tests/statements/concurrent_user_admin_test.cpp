// Two processes adding users to one home at once. ADD USER packs the access
// table before it appends the new row: the packs and appends of the two
// processes must lose no row and leave a table every start can read.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/instance.h"
#include "exec/startup.h"
#include "core/statement.h"
#include "exec/modes.h"
#include "instance_helpers.h"
#include "../security/security_fixture.h"
#include "temp_home.h"

namespace {

constexpr int32_t kTypeAddUser = 35;
constexpr int kUsersEach = 10;

// One session of its own instance on the home: log in as the built-in
// administrator and add the users prefix1 .. prefix10. 0 when every start,
// login and addition succeeded; otherwise the step that failed.
int AddUsers(const std::string &home, const std::string &prefix)
{
    UserSlot *inst = CreateVelquorInstance();
    if (inst == nullptr)
        return 10;
    NoNetworkMode(inst);
    if (StartVelquor(inst, home.c_str(), nullptr, nullptr) != inst)
        return 11;
    VELQUOR_OBJECT *obj = NewVelquorObject(inst);
    if (obj == nullptr || ExecStatement(obj, "login quorvane, tolvibe;") == 0)
        return 12;
    for (int i = 1; i <= kUsersEach; ++i) {
        std::string text = "add user " + prefix + std::to_string(i) + ", secret" + std::to_string(i) + ", o;";
        if (ExecStatement(obj, text.c_str()) != kTypeAddUser ||
            std::string(obj->status_text) != "User addition successful.")
            return 20 + i;
    }
    FreeVelquorObject(obj);
    DeleteInstance(inst);
    return 0;
}

// Runs AddUsers in one child process per prefix at once and checks that the
// access table then holds the administrator and every added user once.
void RaceAddUsers(const TempHome &home, const std::vector<std::string> &prefixes)
{
    std::vector<pid_t> children;
    for (const std::string &prefix : prefixes) {
        pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0)
            _exit(AddUsers(home.path(), prefix));
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed";
    }

    DecodedTable access = DecodeExtendedTable(home.read("db/default/qvgaccss"));
    ASSERT_TRUE(access.end_mark_ok);
    std::set<std::string> users;
    for (const std::string &record : access.records) {
        if (record[0] != ' ')
            continue;
        std::string name = FieldOf(access, record, "USERID");
        name.erase(name.find_last_not_of(' ') + 1);
        EXPECT_TRUE(users.insert(name).second) << name << " twice";
    }
    std::set<std::string> expected = {"quorvane"};
    for (const std::string &prefix : prefixes)
        for (int i = 1; i <= kUsersEach; ++i)
            expected.insert(prefix + std::to_string(i));
    EXPECT_EQ(users, expected);
}

TEST(ConcurrentUserAdminTest, TwoProcessesAddingUsersAtOnceLoseNoRow)
{
    unsetenv("CORVADB_ADMIN_PASSWORD");
    ThreadDirGuard dir_guard;
    TempHome home;
    home.mkdir("db");
    // The home gets its database and system tables from one start first.
    {
        UserSlot *inst = CreateVelquorInstance();
        ASSERT_NE(inst, nullptr);
        NoNetworkMode(inst);
        ASSERT_EQ(StartVelquor(inst, home.path().c_str(), nullptr, nullptr), inst) << inst->status_text;
        DeleteInstance(inst);
    }
    RaceAddUsers(home, {"ann", "bob"});
    // And the table is one a start reads.
    EXPECT_EQ(AddUsers(home.path(), "cid"), 0);
}

// The first starts on a new home make its database list and system tables:
// starts at once must neither make them twice nor read them half made.
TEST(ConcurrentUserAdminTest, FirstStartsAtOnceOnANewHomeAllSucceed)
{
    unsetenv("CORVADB_ADMIN_PASSWORD");
    ThreadDirGuard dir_guard;
    TempHome home;
    home.mkdir("db");
    RaceAddUsers(home, {"ann", "bob", "cid"});
}

} // namespace
