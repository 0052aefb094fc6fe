// A host that deletes its instance expects the files its statements kept
// open between statements closed with it: tables, index trees, their
// mapped heads and the user's journal lock file. What outlived the instance kept its home's lock words
// watched, and every later instance of the process paid for it.
#include "corvadb.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The process's descriptors and shared mappings that name a file below dir.
std::vector<std::string> OpenBelow(const std::string &dir)
{
    std::vector<std::string> found;
    for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (!error && target.rfind(dir, 0) == 0)
            found.push_back("descriptor " + target);
    }
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(dir) != std::string::npos)
            found.push_back("mapping " + line.substr(line.find(dir)));
    return found;
}

TEST(InstanceReleaseTest, ADeletedInstanceLeavesNoFileOfItsDatabaseOpen)
{
    const fs::path home = fs::temp_directory_path() / ("corvadb-instance-release-" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home / "db");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        UserSlot *inst = ZORQ_CreateVelquorInstance();
        ASSERT_NE(inst, nullptr);
        ZORQ_NoNetworkMode(inst);
        ASSERT_EQ(ZORQ_StartVelquor(inst, home.string().c_str(), "", ""), inst);
        VELQUOR_OBJECT *obj = ZORQ_NewObject(inst);
        ASSERT_NE(obj, nullptr);
        ASSERT_NE(ZORQ_Exec(obj, "login quorvane,tolvibe;"), 0) << ZORQ_Status(obj);
        if (round == 0) {
            ASSERT_NE(ZORQ_Exec(obj, "create table kept (id long primary key, name char(10));"), 0)
                << ZORQ_Status(obj);
        }
        // Enough statements on the table for its file, its index tree and
        // their heads to be kept between them.
        for (int i = 1; i <= 20; ++i) {
            const int id = round * 100 + i;
            const std::string insert = "insert into kept values (" + std::to_string(id) + ", 'n');";
            ASSERT_NE(ZORQ_Exec(obj, insert.c_str()), 0) << ZORQ_Status(obj);
            const std::string update = "update kept set name = 'm' where id = " + std::to_string(id) + ";";
            ASSERT_NE(ZORQ_Exec(obj, update.c_str()), 0) << ZORQ_Status(obj);
        }
        ASSERT_NE(ZORQ_Exec(obj, "commit;"), 0) << ZORQ_Status(obj);
        ZORQ_FreeObject(obj);
        ZORQ_DeleteInstance(inst);
        const std::string db = fs::canonical(home / "db").string();
        // The database's tables, index trees and the user's journal files.
        EXPECT_EQ(OpenBelow(fs::canonical(home / "db").string() + "/default/"), std::vector<std::string>{});
    }
    fs::remove_all(home);
}

} // namespace
