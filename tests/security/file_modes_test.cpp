// Everything the engine makes under a database home is its user's alone:
// files 0600, directories 0700, whatever the process's umask lets through, so
// no other account of the host reads a table, a rights file or a journal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "login_fixture.h"

namespace {

constexpr int32_t kTypeLogin = 32;

class FileModesTest : public LoginTest {
protected:
    // The widest umask: the modes the test sees are the engine's own choice.
    void SetUp() override
    {
        saved_umask_ = ::umask(0);
        LoginTest::SetUp();
    }
    void TearDown() override
    {
        LoginTest::TearDown();
        ::umask(saved_umask_);
    }

    // Every entry below db (the home's db directory, which the test made
    // itself, left out) whose permission bits are not the owner's alone.
    std::vector<std::string> WiderThanOwner() const
    {
        namespace fs = std::filesystem;
        std::vector<std::string> wide;
        for (const fs::directory_entry &e : fs::recursive_directory_iterator(home_.sub("db"))) {
            struct stat st;
            if (::lstat(e.path().c_str(), &st) != 0 || S_ISLNK(st.st_mode))
                continue;
            mode_t expected = S_ISDIR(st.st_mode) ? 0700 : 0600;
            if ((st.st_mode & 07777) != expected)
                wide.push_back(e.path().string().substr(home_.path().size()) + " " +
                               std::to_string(st.st_mode & 07777));
        }
        return wide;
    }

    mode_t saved_umask_ = 0;
};

TEST_F(FileModesTest, TablesRightsFilesAndDatabaseDirectoriesAreTheOwnersAlone)
{
    AddUser("clerk", "clerkpw1", "O");
    AddUserRow(obj_, "root", Stored("rootpw1"), "S", "system");
    VELQUOR_OBJECT *clerk = NewObject();
    ASSERT_EQ(Exec(clerk, "login clerk,clerkpw1;"), kTypeLogin) << Status(clerk);
    for (const char *text : {"create table notes (id long primary key, body storage, t char(10));",
                             "create view v as select id from notes;"})
        EXPECT_GT(Exec(clerk, text), 0) << text << ": " << Status(clerk);
    ASSERT_EQ(Exec(obj_, "login root,rootpw1;"), kTypeLogin) << Status();
    for (const char *text : {"create index nt on notes (t);", "insert into notes (id, t) values (1, 'x');",
                             "commit;", "create database sales;", "add user bob,bobpw123,o;"})
        EXPECT_GT(Exec(obj_, text), 0) << text << ": " << Status();

    ASSERT_TRUE(home_.exists("db/default/table"));
    ASSERT_TRUE(home_.exists("db/default/user/clerk/clerk.rht"));
    ASSERT_TRUE(home_.exists("db/sales"));
    EXPECT_EQ(WiderThanOwner(), std::vector<std::string>{});
}

}  // namespace
