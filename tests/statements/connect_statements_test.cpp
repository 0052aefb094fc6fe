// CONNECT, USE and DISCONNECT through the dispatcher on a started home.
#include <string>

#include "../security/login_fixture.h"
#include "security/admission.h"
#include "security/database_list.h"
#include "statements/access/connect_statements.h"

namespace {

constexpr int32_t kTypeConnect = 25;
constexpr int32_t kTypeDisconnect = 26;
constexpr int32_t kTypeUse = 76;
constexpr int32_t kTypeCreateDatabase = 20;
constexpr int32_t kTypeDropDatabase = 60;
constexpr int32_t kTypeRecoverDatabase = 73;

class ConnectStatementsTest : public LoginTest {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        AddUserRow(obj_, "root", Stored("rootpw"), "S", "system");
        AddUser("olga", "secret1", "O");
        root_ = LoggedIn("root", "rootpw");
        ASSERT_EQ(Exec(root_, "create database sales;"), kTypeCreateDatabase) << Status(root_);
    }
    VELQUOR_OBJECT *root_ = nullptr;
};

TEST_F(ConnectStatementsTest, ConnectMovesTheSession)
{
    ASSERT_EQ(Exec(root_, "connect sales;"), kTypeConnect) << Status(root_);
    EXPECT_EQ(Status(root_), "Connected to database  'sales'.");
    EXPECT_STREQ(root_->database_name, "sales");
    EXPECT_STREQ(root_->user_name, "root");  // a superuser stays logged in
    EXPECT_EQ(Exec(root_, "connect sales;"), kTypeConnect);
    EXPECT_EQ(Status(root_), "Connected to database  'sales'");

    // An ordinary user moves too, and is logged out on the way.
    VELQUOR_OBJECT *olga = LoggedIn("olga", "secret1");
    ASSERT_EQ(Exec(olga, "use sales;"), kTypeUse) << Status(olga);
    EXPECT_EQ(Status(olga), "Connected to database  'sales'. You must login to access this database.");
    EXPECT_STREQ(olga->database_name, "sales");
    EXPECT_STREQ(olga->user_name, "");
    EXPECT_EQ(Exec(olga, "create database other;"), 0);
    EXPECT_EQ(Status(olga), "You are not logged in !!!!");
}

TEST_F(ConnectStatementsTest, RefusalsLeaveTheSessionWhereItWas)
{
    struct Case {
        const char *text;
        const char *status;
    };
    const Case cases[] = {
        {"connect 'sales';", "Database name expected"},
        {"use 'sales';", "Database name expected"},
        {"connect sales @srv1;", "blank space before '@'"},
        {"connect sales@ srv1;", "blank space after '@'"},
        {"connect sales", "Missing ';' or Unexpected end of command around column '14'"},
        {"connect nothere;", "Database nothere not found"},
        {"connect nothere@srv1;", "Database nothere not found in the host table"},
        {"use ../default;", "Database name expected"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Exec(root_, c.text), 0) << c.text;
        EXPECT_EQ(Status(root_), c.status) << c.text;
        EXPECT_STREQ(root_->database_name, "default") << c.text;
    }
}

TEST_F(ConnectStatementsTest, DroppedDatabaseRefusedUntilRecovered)
{
    ASSERT_EQ(Exec(root_, "drop database sales;"), kTypeDropDatabase);
    EXPECT_EQ(Exec(root_, "connect sales;"), 0);
    EXPECT_EQ(Status(root_), "Database sales has been dropped. Could not connect to the database.");
    ASSERT_EQ(Exec(root_, "recover database sales;"), kTypeRecoverDatabase);
    EXPECT_EQ(Exec(root_, "connect sales;"), kTypeConnect) << Status(root_);
}

TEST_F(ConnectStatementsTest, HostFormFollowsTheHostTableRow)
{
    // Without a server name the blank host of a locally created database
    // means this instance, whatever host word was typed.
    ASSERT_EQ(Exec(root_, "use sales@anyname;"), kTypeUse) << Status(root_);
    EXPECT_STREQ(root_->database_name, "sales");
    EXPECT_STREQ(inst_->current_host, "");  // the row's host name replaced the typed word
    ASSERT_EQ(Exec(root_, "connect default@x;"), 0);  // "default" has no host row
    EXPECT_EQ(Status(root_), "Database default not found in the host table");

    // With a server name the same row goes to the remote connect, which
    // finds no server address in it and changes nothing.
    CopyText(inst_->server_name, sizeof inst_->server_name, "srv9");
    ASSERT_EQ(Exec(root_, "connect default;"), kTypeConnect);
    EXPECT_EQ(Exec(root_, "use sales@anyname;"), 0);
    EXPECT_EQ(Status(root_), "Database sales: host table address '' port '' is not valid");
    EXPECT_EQ(inst_->local_mode, 1);
    EXPECT_STREQ(root_->user_name, "root");
    EXPECT_STREQ(root_->database_name, "default");
    // Without a host form the database is local all the same.
    EXPECT_EQ(Exec(root_, "connect sales;"), kTypeConnect) << Status(root_);
}

TEST_F(ConnectStatementsTest, DisconnectEndsTheLoginInDefault)
{
    VELQUOR_OBJECT *olga = LoggedIn("olga", "secret1");
    std::string stored = olga->password;

    ASSERT_EQ(Exec(root_, "connect sales;"), kTypeConnect);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(Exec(root_, "disconnect;"), kTypeDisconnect) << Status(root_);
        EXPECT_EQ(Status(root_), "Disconnected. Current database is 'default'!");
        EXPECT_STREQ(root_->database_name, "default");
        ExpectNoIdentity(root_);
    }
    // The second DISCONNECT kept the empty identity of the first.
    EXPECT_STREQ(root_->previous_user, "");

    ASSERT_EQ(Exec(olga, "disconnect;"), kTypeDisconnect);
    EXPECT_STREQ(olga->previous_user, "olga");
    EXPECT_EQ(std::string(olga->previous_password), stored);
    ExpectNoIdentity(olga);
    EXPECT_EQ(Exec(olga, "create database other;"), 0);
    EXPECT_EQ(Status(olga), "You are not logged in !!!!");

    EXPECT_EQ(Exec(olga, "disconnect now;"), 0);
    EXPECT_EQ(Status(olga), "Unexpected symbol: 'now' around column '14'");
}

// An administrator of another database who disconnects lands in "default"
// with no login: none of the statements that test a privilege letter runs.
TEST_F(ConnectStatementsTest, DisconnectedAdministratorHasNoPrivilegeInDefault)
{
    VELQUOR_OBJECT *mgr = NewObject();
    ASSERT_EQ(Exec(mgr, "connect sales;"), kTypeConnect) << Status(mgr);
    ASSERT_EQ(Exec(mgr, "login quorvane,tolvibe;"), kTypeLogin) << Status(mgr);  // the administrator of sales
    ASSERT_EQ(mgr->privilege, 'A');
    ASSERT_EQ(Exec(mgr, "disconnect;"), kTypeDisconnect);
    ExpectNoIdentity(mgr);
    ExpectPrivilegedStatementsRefused(mgr);
    // Nor does a statement object made now start with that login.
    VELQUOR_OBJECT *next = NewObject();
    ExpectNoIdentity(next);
    ExpectPrivilegedStatementsRefused(next);
}

// A login of another database, even while it lasts, is no login in "default".
TEST_F(ConnectStatementsTest, LoginOfAnotherDatabaseIsNoneInDefault)
{
    VELQUOR_OBJECT *mgr = NewObject();
    ASSERT_EQ(Exec(mgr, "connect sales;"), kTypeConnect) << Status(mgr);
    ASSERT_EQ(Exec(mgr, "login quorvane,tolvibe;"), kTypeLogin) << Status(mgr);
    // A new object starts in "default" with the instance's last login, the
    // administrator of sales.
    VELQUOR_OBJECT *next = NewObject();
    ASSERT_STREQ(next->database_name, "default");
    ASSERT_EQ(next->privilege, 'A');
    ExpectPrivilegedStatementsRefused(next);
}

TEST_F(ConnectStatementsTest, ReconnectNeedsThePreviousIdentity)
{
    VELQUOR_OBJECT *olga = LoggedIn("olga", "secret1");
    std::string stored = olga->password;
    EXPECT_EQ(ReconnectSession(olga, "", ""), 0);  // nothing kept yet
    EXPECT_EQ(Status(olga), "Connect failed !!!!");
    ASSERT_EQ(DisconnectSession(olga), 1);
    EXPECT_EQ(ReconnectSession(olga, "olga", stored.c_str()), 0);  // a stored value is no password
    EXPECT_EQ(ReconnectSession(olga, "olga", "secret2"), 0);
    EXPECT_EQ(ReconnectSession(olga, "anna", "secret1"), 0);
    EXPECT_STREQ(olga->user_name, "");
    EXPECT_EQ(ReconnectSession(olga, " OLGA ", "secret1"), 1);
    EXPECT_STREQ(olga->user_name, "olga");
    EXPECT_EQ(std::string(olga->password), stored);
    EXPECT_EQ(olga->privilege, 'O');
    EXPECT_EQ(CheckStatementAllowed(olga), 1) << Status(olga);

    // Back in "default" a reconnect is a login there: a user of another
    // database is not let in.
    ASSERT_EQ(Exec(root_, "connect sales;"), kTypeConnect) << Status(root_);
    ASSERT_EQ(Exec(root_, "add user clerk,clerkpw1,o;"), 35) << Status(root_);
    VELQUOR_OBJECT *clerk = NewObject();
    ASSERT_EQ(Exec(clerk, "connect sales;"), kTypeConnect) << Status(clerk);
    ASSERT_EQ(Exec(clerk, "login clerk,clerkpw1;"), kTypeLogin) << Status(clerk);
    ASSERT_EQ(DisconnectSession(clerk), 1);
    EXPECT_EQ(ReconnectSession(clerk, "clerk", "clerkpw1"), 0);
    ExpectNoIdentity(clerk);
}

} // namespace
