#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/tree_delete.h"
#include "temp_home.h"

namespace fs = std::filesystem;

TEST(TreeDelete, RemovesReadOnlyFileThreeLevelsDown)
{
    TempHome home;
    home.write("db/a/b/c/deep.dat", "x");
    home.write("db/top.dat", "y");
    ASSERT_EQ(chmod(home.sub("db/a/b/c/deep.dat").c_str(), 0444), 0);
    EXPECT_EQ(DeleteTree(home.sub("db").c_str()), 1);
    EXPECT_FALSE(home.exists("db"));
}

TEST(TreeDelete, MissingPathOrFileGivesZero)
{
    TempHome home;
    home.write("plain.dat", "x");
    EXPECT_EQ(DeleteTree(home.sub("nothing-here").c_str()), 0);
    EXPECT_EQ(DeleteTree(home.sub("plain.dat").c_str()), 0);
    EXPECT_TRUE(home.exists("plain.dat"));
    EXPECT_EQ(DeleteTree(nullptr), 0);
    EXPECT_EQ(DeleteTree(""), 0);
}

// A link inside the tree must go as a link: the file and the directory it
// points at, outside the tree, keep everything they hold.
TEST(TreeDelete, SymlinksAreRemovedNotFollowed)
{
    TempHome home;
    home.write("outside/keep.dat", "precious");
    home.write("outside/dir/inner.dat", "also");
    home.write("db/sub/own.dat", "x");
    fs::create_symlink(home.sub("outside/keep.dat"), home.sub("db/sub/link-file"));
    fs::create_directory_symlink(home.sub("outside/dir"), home.sub("db/link-dir"));

    EXPECT_EQ(DeleteTree(home.sub("db").c_str()), 1);
    EXPECT_FALSE(home.exists("db"));
    EXPECT_EQ(home.read("outside/keep.dat"), "precious");
    EXPECT_EQ(home.read("outside/dir/inner.dat"), "also");
}

// No rights are handed out on the way: an entry the process may not remove
// stays with its directories, the result says so, and modes are untouched.
TEST(TreeDelete, UndeletableEntryKeepsItsDirectories)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root may delete anything";
    TempHome home;
    home.write("db/locked/kept.dat", "x");
    home.write("db/free.dat", "y");
    ASSERT_EQ(chmod(home.sub("db/locked").c_str(), 0555), 0);

    EXPECT_EQ(DeleteTree(home.sub("db").c_str()), 0);
    EXPECT_TRUE(home.exists("db/locked/kept.dat"));
    EXPECT_FALSE(home.exists("db/free.dat"));
    struct stat st;
    ASSERT_EQ(stat(home.sub("db/locked").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0555u);
    EXPECT_EQ(TakeOwnership(home.sub("db/locked").c_str()), 0);
    EXPECT_EQ(GrantAccess(home.sub("db/locked").c_str(), "everyone", 0x10000000u), 0);
    ASSERT_EQ(stat(home.sub("db/locked").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0555u);
    chmod(home.sub("db/locked").c_str(), 0755);  // let the fixture clean up
}
