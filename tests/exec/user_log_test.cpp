/*
 * Checks that the user log records statements without their credentials, first on the masking
 * function alone, then on a log file written by executed statements. A test opens the log on a
 * file in its home directory, switches it on, executes and reads the file back. Opening and
 * switching are separate steps: an opened log takes no statements until it is switched on.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "core/user_log.h"
#include "exec/user_log_switches.h"
#include "home_fixture.h"

namespace {

struct MaskCase {
    const char *text;
    const char *logged;
};

// The words that are kept stay as typed, blanks and case included, and everything behind them
// goes, the semicolon too: "  LOGIN bob , s3cret ;" becomes "  LOGIN ****". Text inside quotes
// does not start a statement, and "loginx" is not "login".
const MaskCase kMaskCases[] = {
    {"login quorvane,tolvibe;", "login ****"},
    {"  LOGIN bob , s3cret ;", "  LOGIN ****"},
    {"add user bob,secret1,o;", "add user ****"},
    {"ADD   USER bob, 'pa;ss', o;", "ADD   USER ****"},
    {"create superuser boss,topsecret;", "create superuser ****"},
    {"change password newsecret;", "change ****"},
    {"connect db1 bob secret1;", "connect ****"},
    {"remote login bob secret1;", "remote ****"},
    {"select a from t; login bob,secret1;", "select a from t; login ****"},
    {"select 'x;login a,b' from t;", "select 'x;login a,b' from t;"},
    {"add group g;", "add group g;"},
    {"create table t (a c(3));", "create table t (a c(3));"},
    {"loginx;", "loginx;"},
    {"", ""},
};

TEST(UserLogMask, CredentialStatementsKeepOnlyTheirLeadingWords)
{
    for (const MaskCase &c : kMaskCases)
        EXPECT_EQ(MaskStatementSecrets(c.text), c.logged) << c.text;
}

class UserLogTest : public StartedHomeTest {
protected:
    int Exec(const char *text) { return ExecStatement(obj(), text); }
    std::string LogPath() { return home_.sub("user.log"); }
};

TEST_F(UserLogTest, SwitchesDecideWhatIsLoggedAndSecretsAreMasked)
{
    ASSERT_EQ(OpenUserLog(inst(), LogPath().c_str()), 1);
    ASSERT_NE(Exec("login quorvane,tolvibe;"), 0) << Status();  // log still off
    ASSERT_EQ(SwitchUserLogOn(inst()), 1);
    ASSERT_NE(Exec("add user bob,secret1,o;"), 0) << Status();
    ASSERT_NE(Exec("login bob,secret1;"), 0) << Status();
    ASSERT_NE(Exec("change password newsecret2;"), 0) << Status();
    ASSERT_NE(Exec("login bob,newsecret2;"), 0) << Status();
    ASSERT_EQ(SwitchUserLogOff(inst()), 1);
    Exec("login quorvane,tolvibe;");
    ASSERT_EQ(SwitchUserLogOn(inst()), 1);
    Exec("create table t (a c(3));");

    std::string log = home_.read("user.log");
    EXPECT_EQ(log.find("tolvibe"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret1"), std::string::npos) << log;
    EXPECT_EQ(log.find("newsecret2"), std::string::npos) << log;
    // The newline right after the stars shows that the masked text ends its log line.
    EXPECT_NE(log.find("add user ****\n"), std::string::npos) << log;
    EXPECT_NE(log.find("login ****\n"), std::string::npos) << log;
    EXPECT_NE(log.find("change ****\n"), std::string::npos) << log;
    EXPECT_NE(log.find("create table t (a c(3));\n"), std::string::npos) << log;
}

TEST_F(UserLogTest, LogFileIsTheOwnersAlone)
{
    ASSERT_EQ(OpenUserLog(inst(), LogPath().c_str()), 1);
    struct stat st {};
    ASSERT_EQ(stat(LogPath().c_str(), &st), 0);
    // Masking with 0777 drops the file type bits of st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UserLogTest, OpeningAgainReplacesTheLogAndFailuresAnswerZero)
{
    ASSERT_EQ(OpenUserLog(inst(), LogPath().c_str()), 1);
    ASSERT_EQ(SwitchUserLogOn(inst()), 1);
    Exec("first;");
    ASSERT_EQ(OpenUserLog(inst(), home_.sub("second.log").c_str()), 1);
    // The switch is not set again here, so it has to survive the second open.
    Exec("second;");
    EXPECT_EQ(home_.read("user.log"), "first;\n");
    EXPECT_EQ(home_.read("second.log"), "second;\n");
    EXPECT_STREQ(inst()->user_log_path, home_.sub("second.log").c_str());

    // The directory does not exist, so the file cannot be created.
    EXPECT_EQ(OpenUserLog(inst(), home_.sub("missing/dir/x.log").c_str()), 0);
    EXPECT_EQ(OpenUserLog(nullptr, LogPath().c_str()), 0);
    EXPECT_EQ(SwitchUserLogOn(nullptr), 0);
    EXPECT_EQ(SwitchUserLogOff(nullptr), 0);
}

} // namespace
