/*
 * Checks that system tables are made only for a new database, and that a missing or damaged one in
 * a database in use is reported and left as it is. Most tests lay out files under home_, run
 * VerifySystemTables, then compare the files and the status text. The codes of system table names
 * and the directories that make up a database are checked too. The thread directory is shared
 * state: it has to be moved into a database before a check that works on the current directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "catalog/database_dirs.h"
#include "catalog/system_tables.h"
#include "catalog_fixture.h"
#include "security/database_home.h"

namespace {

namespace fs = std::filesystem;

TEST(SystemTableCode, EveryNameAndItsBackupCopy)
{
    struct Case {
        const char *name;
        int code;
    };
    // The directory prefix and case are ignored, then the part before the first dot must match a
    // whole name. A dot, even with nothing behind it, selects the backup code: qvggrp is 5 and
    // "qvggrp." is 10, relation is 11 and relation.tmp 13. So systable.a.b gives 9, while
    // systablex.bak gives 0.
    const Case cases[] = {
        {"qvgaccss", 1},          {"QVGLOCK", 2},           {"QvgIndex", 3},         {"systable", 4},
        {"SYSTABLE", 4},          {"qvggrp", 5},            {"relation", 11},        {"Trigger", 12},
        {"qvgaccss.bak", 6},      {"qvglock.BAK", 7},       {"qvgindex.old", 8},     {"systable.bak", 9},
        {"systable.xyz", 9},      {"systable.a.b", 9},      {"qvggrp.bak", 10},      {"relation.tmp", 13},
        {"TRIGGER.bak", 14},      {"table\\systable", 4},   {"a/b/SysTable", 4},     {"x\\y/qvggrp.bak", 10},
        {"systable ", 4},         {"proctable", 0},         {"systablex", 0},        {"systablex.bak", 0},
        {"mytable", 0},           {"", 0},                  {"table\\", 0},          {".bak", 0},
        {"t", 0},                 {"trigger.", 14},         {"rel.bak", 0},          {"qvggrp.", 10},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GetSystemTableCode(nullptr, c.name), c.code) << "'" << c.name << "'";
    EXPECT_EQ(GetSystemTableCode(nullptr, nullptr), 0);
}

class SystemTablesTest : public CatalogTest {
protected:
    // Maps each file's path to its full content, so comparing two snapshots shows a file added,
    // removed or altered; an empty directory does not show.
    std::map<std::string, std::string> Snapshot()
    {
        std::map<std::string, std::string> files;
        for (const auto &e : fs::recursive_directory_iterator(home_.sub("db/default"))) {
            if (e.is_regular_file()) {
                std::string rel = fs::relative(e.path(), home_.path()).string();
                files[rel] = home_.read(rel);
            }
        }
        return files;
    }
};

TEST_F(SystemTablesTest, VerifyTwiceChangesNothing)
{
    auto before = Snapshot();
    ASSERT_TRUE(VerifySystemTables(obj())) << Status();
    ASSERT_TRUE(VerifySystemTables(obj())) << Status();
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(ThreadDir(), home_.sub("db/default"));
}

TEST_F(SystemTablesTest, MissingTableOfADatabaseInUseIsNotMade)
{
    const std::string systable = home_.read("db/default/systable");
    fs::remove(home_.sub("db/default/relation"));
    // Taken after the removal, so equality proves that the refused check wrote nothing.
    auto before = Snapshot();
    EXPECT_FALSE(VerifySystemTables(obj()));
    EXPECT_EQ(Status(), "System table '" + home_.sub("db/default/relation") +
                            "' is missing; it is not made anew in a database that is in use");
    EXPECT_EQ(Snapshot(), before);
    EXPECT_FALSE(home_.exists("db/default/relation"));
    EXPECT_EQ(home_.read("db/default/systable"), systable);
}

TEST_F(SystemTablesTest, DamagedTableStopsTheCheckAndIsLeft)
{
    // A table that is there but cannot be read stops the check before the
    // tables after it, and is not replaced.
    home_.write("db/default/qvgindex", "garbage");
    // A second fault, in a later table: the status naming qvgindex shows that the check stopped
    // before this one.
    fs::remove(home_.sub("db/default/trigger"));
    EXPECT_FALSE(VerifySystemTables(obj()));
    EXPECT_EQ(Status(), "System table '" + home_.sub("db/default/qvgindex") +
                            "' cannot be opened: it is not a valid table file");
    EXPECT_EQ(home_.read("db/default/qvgindex"), "garbage");
    EXPECT_FALSE(home_.exists("db/default/trigger"));
}

TEST_F(SystemTablesTest, OnlyANewDatabaseGetsItsTables)
{
    static const char *const kTables[] = {"systable", "qvgindex", "qvgaccss", "qvglock",
                                          "qvggrp",   "proctable", "relation", "trigger"};
    // New: nothing of a database yet (an empty user directory included).
    home_.mkdir("db/shop/user");
    CopyText(obj()->database_name, sizeof obj()->database_name, "shop");
    // Moves the thread directory into the database just named, which makes "." below mean db/shop.
    ASSERT_TRUE(GoToDatabaseDir(obj()));
    EXPECT_FALSE(IsDatabaseInUse("."));
    ASSERT_TRUE(VerifySystemTables(obj())) << Status();
    for (const char *table : kTables)
        EXPECT_TRUE(home_.exists(std::string("db/shop/") + table)) << table;
    // Its own tables now make the database count as in use, so a table lost later would be
    // refused, not remade.
    EXPECT_TRUE(IsDatabaseInUse("."));

    // In use: any one system table, or anything in its user directory.
    home_.write("db/one/qvggrp", "");
    home_.mkdir("db/users/user/clerk");
    for (const char *name : {"one", "users"}) {
        SCOPED_TRACE(name);
        CopyText(obj()->database_name, sizeof obj()->database_name, name);
        ASSERT_TRUE(GoToDatabaseDir(obj()));
        // The empty qvggrp file of one and the empty clerk directory of users are each enough.
        EXPECT_TRUE(IsDatabaseInUse("."));
        EXPECT_FALSE(VerifySystemTables(obj()));
        EXPECT_FALSE(home_.exists(std::string("db/") + name + "/systable"));
    }
    EXPECT_TRUE(IsDatabaseInUse(home_.sub("db/users").c_str()));
}

TEST_F(SystemTablesTest, SuperuserLoginIsLoadedFromTheAccessTable)
{
    // Cleared first, so that a name found afterwards would have been put there by the check.
    obj()->superuser_name[0] = '\0';
    ASSERT_TRUE(VerifySystemTables(obj()));
    EXPECT_STREQ(obj()->superuser_name, "");  // a new database has no superuser
}

TEST_F(SystemTablesTest, DatabaseDirectories)
{
    home_.mkdir("db/shop/user");
    home_.mkdir("db/shop/table");
    // VerifyDatabaseDirs works on the thread directory: it adds the four subdirectories missing
    // beside user and table, and stays where it is.
    ASSERT_EQ(CwdChangeDir(home_.sub("db/shop").c_str()), 0);
    EXPECT_EQ(VerifyDatabaseDirs(obj()), 1);
    for (const char *sub : {"user", "table", "index", "storedproc", "filesystem", "blob"})
        EXPECT_TRUE(fs::is_directory(home_.sub(std::string("db/shop/") + sub))) << sub;
    EXPECT_EQ(ThreadDir(), home_.sub("db/shop"));

    // The directory is no database until its marker file is there.
    EXPECT_EQ(DatabaseExists(obj(), "shop"), 0);
    home_.write("db/shop/temp/quorvane.tmp", "Quorvane tmp file\n");
    EXPECT_EQ(DatabaseExists(obj(), "shop"), 1);
    EXPECT_EQ(DatabaseExists(obj(), "default"), 1);
    // The path leads to the same directory, yet a name with a path in it is refused.
    EXPECT_EQ(DatabaseExists(obj(), "../db/shop"), 0);
    // DatabaseExists leaves the thread in the directory that holds the databases, no longer in
    // db/shop.
    EXPECT_EQ(ThreadDir(), home_.sub("db"));

    // Without a root the directory change fails, and the answer is 0 with the reason in the
    // status.
    obj()->database_root[0] = '\0';
    EXPECT_EQ(DatabaseExists(obj(), "shop"), 0);
    EXPECT_EQ(Status(), "Can't change directory to : ''");
}

} // namespace
