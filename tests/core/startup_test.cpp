/*
 * Checks starting and stopping an instance, and the directories and logs that go with it. The mode
 * flags set before the start decide what it needs: a local start requires a db directory below the
 * home, a server reads its configuration from the current directory, and a client needs neither. A
 * local start ends with the thread inside the default database's directory. That directory belongs
 * to the thread and relative paths depend on it, so tests set it through CwdChangeDir and many
 * check it again afterwards.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/engine_log.h"
#include "core/instance.h"
#include "core/platform/paths.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/startup.h"
#include "instance_helpers.h"
#include "rival_directories.h"
#include "temp_home.h"

namespace {

class StartupTest : public testing::Test {
protected:
    void SetUp() override
    {
        inst_.reset(CreateVelquorInstance());
        ASSERT_NE(inst_, nullptr);
    }
    UserSlot *inst() { return inst_.get(); }
    // Passes no server address or port. The test must set its mode flag first, because the start
    // reads it.
    UserSlot *Start() { return StartVelquor(inst(), home_.path().c_str(), nullptr, nullptr); }
    std::string ThreadDir() { return CwdGetDir(nullptr, 0); }

    // Members are destroyed in reverse order, so the instance goes first and closes its log while
    // the home still exists. The directory guard goes last.
    ThreadDirGuard dir_guard_;
    TempHome home_;
    std::unique_ptr<UserSlot, InstanceDeleter> inst_;
};

TEST_F(StartupTest, LocalStartWithoutDatabaseRootFails)
{
    // Without this flag the start would be a client's, which succeeds without a database root.
    inst()->local_mode = 1;
    EXPECT_EQ(Start(), nullptr);
    EXPECT_EQ(inst()->started, 0);
    // For a home of /tmp/h the text names '/tmp/h/db'.
    std::string expected = "Can't find database root directory '" + home_.path() + "/db'";
    EXPECT_EQ(std::string(inst()->status_text), expected);
    EXPECT_EQ(inst()->objects, nullptr);  // the temporary object is gone
    EXPECT_FALSE(home_.exists("client.log"));

    // With messages on and the console flag set, the line reaches standard output.
    inst()->messages_disabled = 0;
    // Both settings are needed: messages are off in a new instance, and without the console flag
    // the text would go to a message box.
    inst()->console_flag = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Start(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "QUORVANE RDBMS: " + expected + ".\n");

    // Once the root is there the start succeeds, and the failure is no
    // longer the instance's word.
    home_.mkdir("db");
    // The console flag is still set, so whatever this start prints is caught and thrown away.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Start(), inst());
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(GetInstanceStat(inst()), "");
    EXPECT_EQ(inst()->message_code, 0);
}

TEST_F(StartupTest, RelativeHomeBecomesAbsolute)
{
    // The start moves the thread into the database root: a home kept relative
    // would then name a directory below it.
    home_.mkdir("data/db");
    // The relative name is resolved against the thread's directory, so that has to be the
    // temporary home before the start.
    ASSERT_EQ(CwdChangeDir(home_.path().c_str()), 0);
    inst()->local_mode = 1;
    ASSERT_EQ(StartVelquor(inst(), "data", nullptr, nullptr), inst()) << inst()->status_text;
    // Had the name stayed "data", it would mean db/default/data once the start has moved the
    // thread.
    EXPECT_EQ(std::string(inst()->home_dir), home_.path() + "/data");
    EXPECT_EQ(std::string(inst()->database_root), home_.path() + "/data/db");
    EXPECT_TRUE(home_.exists("data/db/default/systable.dbf") || home_.exists("data/db/default"));
}

TEST_F(StartupTest, LocalStartPreparesTheHome)
{
    home_.mkdir("db");
    inst()->local_mode = 1;
    ASSERT_EQ(Start(), inst());
    EXPECT_EQ(inst()->started, 1);
    // This name later forms the last part of the dump directories, as in dump/local.
    EXPECT_STREQ(inst()->server_dir_name, "local");
    EXPECT_STREQ(inst()->last_database, "default");
    EXPECT_EQ(std::string(inst()->home_dir), home_.path());
    EXPECT_EQ(std::string(inst()->database_root), home_.path() + "/db");
    EXPECT_EQ(std::string(inst()->last_database_dir), home_.path() + "/db/default");
    // The start leaves the thread in the database's directory, so relative paths used afterwards
    // are taken from there.
    EXPECT_EQ(ThreadDir(), home_.path() + "/db/default");
    EXPECT_EQ(inst()->objects, nullptr);

    for (const char *sub : {"table", "index", "user", "storedproc", "filesystem", "blob", "temp"})
        EXPECT_TRUE(std::filesystem::is_directory(home_.sub(std::string("db/default/") + sub))) << sub;
    EXPECT_EQ(home_.read("db/default/temp/quorvane.tmp"), "Quorvane tmp file\n");
    EXPECT_TRUE(home_.exists("client.log"));
    EXPECT_FALSE(home_.exists("server.log"));
    EXPECT_NE(inst()->engine_log, nullptr);
}

TEST_F(StartupTest, SecondStartKeepsTheLogOpen)
{
    home_.mkdir("db");
    inst()->local_mode = 1;
    ASSERT_EQ(Start(), inst());
    FILE *log = inst()->engine_log;
    ASSERT_NE(log, nullptr);
    // Serves as a marker. Opening the log anew empties it, so the text survives only if the second
    // start keeps the open stream.
    std::fputs("written after the first start\n", log);
    std::fflush(log);

    ASSERT_EQ(Start(), inst());
    EXPECT_EQ(inst()->engine_log, log);
    EXPECT_EQ(home_.read("client.log"), "written after the first start\n");

    // After a stop the next start opens the log anew (emptied).
    EXPECT_EQ(StopVelquor(inst()), 1);
    // A stop returns the instance to the state where the next start does its full work.
    EXPECT_EQ(inst()->started, 0);
    ASSERT_EQ(Start(), inst());
    EXPECT_EQ(home_.read("client.log"), "");
}

TEST_F(StartupTest, MissingTempDirectoryIsRemade)
{
    home_.mkdir("db");
    inst()->local_mode = 1;
    ASSERT_EQ(Start(), inst());
    StopVelquor(inst());
    // Removes the marker file along with the directory, so the start has to make both again.
    std::filesystem::remove_all(home_.sub("db/default/temp"));
    ASSERT_EQ(Start(), inst());
    EXPECT_EQ(home_.read("db/default/temp/quorvane.tmp"), "Quorvane tmp file\n");

    // An existing marker is left as it is.
    StopVelquor(inst());
    // Different contents make a rewrite visible: if the start wrote the marker again, its standard
    // text would be back.
    home_.write("db/default/temp/quorvane.tmp", "changed\n");
    ASSERT_EQ(Start(), inst());
    EXPECT_EQ(home_.read("db/default/temp/quorvane.tmp"), "changed\n");
}

TEST_F(StartupTest, ServerModeWritesServerLog)
{
    home_.mkdir("db");
    // A server needs its configuration: it is read from the directory the
    // start runs in.
    home_.write("quorvane.cfg", "entry\n[DatabaseHome] " + home_.path() +
                                    "\n[ServerPortNo] 7000\n[ServerName] srv\nend\n");
    // The configuration was written into the home, so the thread must be there when the start
    // looks for it.
    ASSERT_EQ(CwdChangeDir(home_.path().c_str()), 0);
    inst()->server_mode = 1;
    ASSERT_EQ(Start(), inst());
    EXPECT_TRUE(home_.exists("server.log"));
    EXPECT_FALSE(home_.exists("client.log"));
}

TEST_F(StartupTest, ClientStartNeedsNoDatabaseRoot)
{
    // Neither mode flag is set, which makes this a client start. The test runs no server, and the
    // start still has to succeed.
    ASSERT_EQ(StartVelquor(inst(), home_.path().c_str(), "127.0.0.1", "7000"), inst());
    EXPECT_EQ(inst()->started, 1);
    EXPECT_STREQ(inst()->server_address_text, "127.0.0.1");
    EXPECT_STREQ(inst()->server_port_text, "7000");
    EXPECT_TRUE(home_.exists("client.log"));
    // The client does not create the database root either.
    EXPECT_FALSE(home_.exists("db"));
}

TEST_F(StartupTest, StopAndNullCases)
{
    EXPECT_EQ(StartVelquor(nullptr, "/x", nullptr, nullptr), nullptr);
    // Stop on a never-started instance changes nothing.
    EXPECT_EQ(StopVelquor(inst()), 1);
    EXPECT_EQ(inst()->started, 0);
    // No log is opened or left behind by stopping something that was not running.
    EXPECT_EQ(inst()->engine_log, nullptr);
    EXPECT_EQ(StopVelquor(nullptr), 1);
}

TEST_F(StartupTest, SuperuserIdentityIsCopiedTrimmed)
{
    home_.mkdir("db");
    inst()->local_mode = 1;
    // The start trims these fields in place, so the blanks have to be there beforehand.
    std::snprintf(inst()->superuser_name, sizeof inst()->superuser_name, "  root ");
    std::snprintf(inst()->superuser_password, sizeof inst()->superuser_password, " pw  ");
    ASSERT_EQ(Start(), inst());
    EXPECT_STREQ(inst()->superuser_name, "root");
    EXPECT_STREQ(inst()->superuser_password, "pw");
}

// Per-user work directories, made below the thread's (database) directory.
TEST_F(StartupTest, UserDumpAndCursorDirectories)
{
    ASSERT_EQ(CwdChangeDir(home_.path().c_str()), 0);
    // No start runs in this test, so the name that a local start would fill in is set by hand. It
    // is the last part of the dump path.
    std::snprintf(inst()->server_dir_name, sizeof inst()->server_dir_name, "local");
    // The functions below change directory while they work. Comparing with this value shows that
    // they come back, on failure as well as on success.
    const std::string here = ThreadDir();

    // Without the user's directory nothing is made.
    EXPECT_EQ(QRV_CreateUserDumpDir(inst(), "ann", 0), 0);
    EXPECT_FALSE(home_.exists("user"));
    home_.mkdir("user");
    // The parent directory now exists but ann's does not. With the create flag at 0 a missing user
    // is refused rather than made.
    EXPECT_EQ(QRV_CreateUserDumpDir(inst(), "ann", 0), 0);
    EXPECT_FALSE(home_.exists("user/ann"));
    EXPECT_EQ(ThreadDir(), here);

    // An existing user gets dump/local, and the thread stays where it was.
    home_.mkdir("user/ann");
    EXPECT_EQ(QRV_CreateUserDumpDir(inst(), "ann", 0), 1);
    EXPECT_TRUE(std::filesystem::is_directory(home_.sub("user/ann/dump/local")));
    EXPECT_EQ(ThreadDir(), here);
    EXPECT_EQ(QRV_CreateUserDumpDir(inst(), "ann", 0), 1);
    // Found under another spelling of the user, and made again once gone.
    EXPECT_EQ(QRV_CreateUserDumpDir(inst(), "ANN", 0), 1);
    EXPECT_FALSE(home_.exists("user/ANN"));
    // Removes the last level alone and leaves dump in place, so the next call has to complete a
    // partly existing path.
    std::filesystem::remove(home_.sub("user/ann/dump/local"));
    EXPECT_EQ(QRV_CreateUserDumpDir(inst(), "ann", 0), 1);
    EXPECT_TRUE(std::filesystem::is_directory(home_.sub("user/ann/dump/local")));
    EXPECT_EQ(ThreadDir(), here);

    // The create flag works in the directory that holds the user directories.
    ASSERT_EQ(CwdChangeDir("user"), 0);
    // With the flag set, bob is taken relative to the current directory, giving user/bob. With it
    // clear, the calls above found user/ann from one level higher.
    EXPECT_EQ(QRV_CreateUserDumpDir(inst(), "bob", 1), 1);
    EXPECT_TRUE(std::filesystem::is_directory(home_.sub("user/bob/dump/local")));
    ASSERT_EQ(CwdChangeDir(".."), 0);

    // Names that would leave their directory are refused.
    for (const char *bad : {"..", "../x", "a/b", ".hidden", ""})
        EXPECT_EQ(QRV_CreateUserDumpDir(inst(), bad, 1), 0) << bad;

    // The instance's own dump directory sits directly below the current directory, with no user
    // part.
    EXPECT_EQ(QRV_CreateDumpDir(inst()), 1);
    EXPECT_TRUE(std::filesystem::is_directory(home_.sub("dump/local")));
    EXPECT_EQ(ThreadDir(), here);

    VELQUOR_OBJECT *obj = NewVelquorObject(inst());
    ASSERT_NE(obj, nullptr);
    // The cursor function takes the user from the object. carl has no directory, so the first call
    // is refused; ann has one.
    std::snprintf(obj->user_name, sizeof obj->user_name, "carl");
    EXPECT_EQ(QRV_CreateUserCursorDir(obj), 0);
    std::snprintf(obj->user_name, sizeof obj->user_name, "ann");
    EXPECT_EQ(QRV_CreateUserCursorDir(obj), 1);
    EXPECT_TRUE(std::filesystem::is_directory(home_.sub("user/ann/cursor")));
    EXPECT_EQ(ThreadDir(), here);
}

// Two processes of one user needing the same work directory at once: the
// one that finds it made by the other a moment after looking for it goes on
// in it instead of failing.
TEST_F(StartupTest, WorkDirectoriesMadeMeanwhileByAnotherProcessAreUsed)
{
    ASSERT_EQ(CwdChangeDir(home_.path().c_str()), 0);
    std::snprintf(inst()->server_dir_name, sizeof inst()->server_dir_name, "local");
    home_.mkdir("user");
    // ann exists and bob does not, so the table covers both an existing user and one made by the
    // create flag.
    home_.mkdir("user/ann");
    const std::string here = ThreadDir();
    VELQUOR_OBJECT *obj = NewVelquorObject(inst());
    ASSERT_NE(obj, nullptr);
    std::snprintf(obj->user_name, sizeof obj->user_name, "ann");

    struct Case {
        const char *what;
        std::function<int()> make;
        const char *made;
    };
    const std::vector<Case> cases = {
        {"user dump directory", [&] { return QRV_CreateUserDumpDir(inst(), "ann", 0); }, "user/ann/dump/local"},
        {"new user's dump directory",
         [&] {
             // Brings the thread back when the lambda returns. Otherwise it would stay in user,
             // and the directory check and the relative paths of the following cases would go
             // wrong.
             ThreadDirGuard back;
             // A failed change of directory gives 0, which fails the case instead of making bob in
             // the wrong place.
             return CwdChangeDir("user") == 0 ? QRV_CreateUserDumpDir(inst(), "bob", 1) : 0;
         },
         "user/bob/dump/local"},
        {"user cursor directory", [&] { return QRV_CreateUserCursorDir(obj); }, "user/ann/cursor"},
        {"instance dump directory", [&] { return QRV_CreateDumpDir(inst()); }, "dump/local"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so its count covers that case alone.
        RivalDirectories rival(home_.path().c_str());
        EXPECT_EQ(c.make(), 1);
        // Shows that the rival really made a directory during the call. Without this check the
        // case could pass with no collision at all.
        EXPECT_GT(rival.Made(), 0);
        EXPECT_TRUE(std::filesystem::is_directory(home_.sub(c.made)));
        EXPECT_EQ(ThreadDir(), here);
    }
    FreeVelquorObject(obj);
}

TEST_F(StartupTest, ChangeDirRecordsBeforeAndAfter)
{
    home_.mkdir("db");
    ASSERT_EQ(CwdChangeDir(home_.path().c_str()), 0);
    VELQUOR_OBJECT *obj = NewVelquorObject(inst());
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(QRV_ChangeDir(obj, "db"), 0);
    EXPECT_EQ(std::string(inst()->dir_before_change), home_.path());
    EXPECT_EQ(std::string(inst()->dir_after_change), home_.path() + "/db");
    // A failed change still records, with the directory unchanged.
    EXPECT_EQ(QRV_ChangeDir(obj, "missing"), -1);
    // Both fields now name db: the first is refreshed from the current directory on each call and
    // does not keep the home from the earlier one.
    EXPECT_EQ(std::string(inst()->dir_before_change), home_.path() + "/db");
    EXPECT_EQ(std::string(inst()->dir_after_change), home_.path() + "/db");
}

TEST_F(StartupTest, EngineLogCanBeDeleted)
{
    home_.mkdir("db");
    inst()->local_mode = 1;
    ASSERT_EQ(Start(), inst());
    VELQUOR_OBJECT *obj = NewVelquorObject(inst());
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(DeleteEngineLog(obj), 1);
    // The pointer has to be cleared along with the file, since deleting the instance later would
    // otherwise close the same stream twice.
    EXPECT_EQ(inst()->engine_log, nullptr);
    EXPECT_FALSE(home_.exists("client.log"));
    // Without an object there is nothing to close and the answer is 0, unlike StopVelquor, which
    // returns 1 for null.
    EXPECT_EQ(CloseEngineLog(nullptr), 0);
}

} // namespace
