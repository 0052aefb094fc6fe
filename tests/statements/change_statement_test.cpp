// The CHANGE statement's user variants, through the dispatcher on a started
// home.
#include <string>

#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "../security/login_fixture.h"
#include "../security/password_checks.h"
#include "security/admission.h"

namespace {

constexpr int32_t kTypeChange = 37;

class ChangeTest : public LoginTest {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        AddUserRow(obj_, "root", Stored("rootpw1"), "S", "system");
        AddUser("bob", "bobpw12", "O", "user");
        AddUser("mia", "miapw12", "M", "user");
    }
};

struct Case {
    const char *text;
    const char *status;
};

TEST_F(ChangeTest, SyntaxRefusals)
{
    LoginAs("root", "rootpw1");
    const Case cases[] = {
        {"change colour bob;",
         "Keyword 'password' or 'user' or 'manager' or 'administrator' or 'group' or 'superuser' expected."},
        {"change user bob o;", "Missing keyword 'privilege'"},
        {"change user privilege bob x;", "Missing user privilege 'O' or 'M' or 'A'"},
        {"change manager 'bob' mia;", "Missing user name"},
        {"change administrator ;", "Missing administrator name"},
        {"change administrator quorvane ;", "Missing new administrator name"},
        {"change administrator quorvane adm2 ;", "Missing new administrator password"},
        {"change superuser ;", "Missing new superuser name"},
        {"change superuser boss ;", "Missing new superuser password"},
        {"change group bob 'sales';", "Missing new group name"},
        {"change group bob sales", "Missing ';' or Unexpected end of command around column '23'"},
        // What follows a password may be the rest of it: never shown.
        {"change password newpass-word;", "Unexpected symbol: '****' around column '24'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Exec(c.text), 0);
        EXPECT_EQ(Status(), c.status);
    }
    // The login upgraded the row; no refusal changed it after that.
    EXPECT_TRUE(IsSaltedFormOf(UserField(obj_, "root", "pwd"), "rootpw1"));
    EXPECT_EQ(UserField(obj_, "root", "pwd"), std::string(obj_->password));
}

TEST_F(ChangeTest, OwnPassword)
{
    EXPECT_EQ(Exec("change password newpass1;"), 0);  // nobody logged in
    EXPECT_EQ(Status(), "You are not logged in !!!!");

    LoginAs("bob", "bobpw12");
    EXPECT_EQ(Exec("change password abcde;"), 0);
    EXPECT_EQ(Status(), "Password must be at least 6 characters long.");
    EXPECT_EQ(Exec("change password " + std::string(33, 'p') + ";"), 0);
    EXPECT_EQ(Status(), "Password cannot exceed 24 characters.");

    const std::string password(30, 'q');
    EXPECT_EQ(Exec("change password " + password + ";"), kTypeChange) << Status();
    EXPECT_EQ(Status(), "Change command successful");
    const std::string stored = UserField(obj_, "bob", "pwd");
    EXPECT_TRUE(IsSaltedFormOf(stored, password)) << stored;
    EXPECT_EQ(UserField(obj_, "bob", "pwr"), "O");
    EXPECT_EQ(UserField(obj_, "bob", "group"), "user");
    EXPECT_EQ(std::string(obj_->password), stored);
    EXPECT_EQ(ReadFile("user/bob/bob.vf"), stored + "\nuser\n");
    // The session and statement objects made after it are still admitted.
    EXPECT_EQ(CheckStatementAllowed(obj_), 1) << Status();
    EXPECT_EQ(CheckStatementAllowed(NewObject()), 1);
    EXPECT_EQ(Exec("login bob,bobpw12;"), 0);
    LoginAs("bob", password);

    // A login without a row of its own has no password here to change.
    VELQUOR_OBJECT *owner = NewObject();
    ASSERT_EQ(SetOwnerAccess(owner), 1);
    EXPECT_EQ(Exec(owner, "change password newpass1;"), 0);
    EXPECT_EQ(Status(owner), "User 'system'  not found.");
}

// CHANGE PASSWORD rewrites the access row, then the verification file. A
// process killed between the two left the new password in the row and the
// old one in the file: every statement of the user was then refused
// ("User login information mismatch.!!") whichever password she gave. The
// file the change meant to write waits beside the old one, and the next
// login with the row's password puts it in place.
TEST_F(ChangeTest, AChangeCutBeforeTheVerificationFileIsFinishedByTheNextLogin)
{
    LoginAs("bob", "bobpw12");
    const std::string before = ReadFile("user/bob/bob.vf");
    ASSERT_EQ(Exec("change password bobpw34;"), kTypeChange) << Status();
    const std::string after = ReadFile("user/bob/bob.vf");
    EXPECT_EQ(ReadFile("user/bob/bob.vf.new"), "<missing>");
    // As the kill left it: the row changed, the file not.
    Enter(obj_);
    const auto write = [](const char *path, const std::string &text) {
        FILE *fp = CwdOpenFile(path, "wb");
        ASSERT_NE(fp, nullptr);
        ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), fp), text.size());
        std::fclose(fp);
    };
    write("user/bob/bob.vf", before);
    write("user/bob/bob.vf.new", after);

    EXPECT_EQ(Exec("login bob,bobpw12;"), 0);
    LoginAs("bob", "bobpw34");
    EXPECT_EQ(CheckStatementAllowed(obj_), 1) << Status();
    EXPECT_EQ(ReadFile("user/bob/bob.vf"), UserField(obj_, "bob", "pwd") + "\nuser\n");
    EXPECT_EQ(ReadFile("user/bob/bob.vf.new"), "<missing>");
    // A session still holding the old password is refused, as after a
    // change that went through.
    VELQUOR_OBJECT *old = NewObject();
    CopyText(old->user_name, sizeof old->user_name, "bob");
    CopyText(old->password, sizeof old->password, before.substr(0, before.find('\n')).c_str());
    CopyText(old->login_group, sizeof old->login_group, "user");
    CopyText(old->user_database, sizeof old->user_database, "default");
    old->privilege = 'O';
    EXPECT_EQ(CheckStatementAllowed(old), 0);

    // A change cut short before the row leaves a file that is not taken.
    write("user/bob/bob.vf", before);
    write("user/bob/bob.vf.new", before);
    LoginAs("bob", "bobpw34");
    EXPECT_EQ(CheckStatementAllowed(obj_), 0);
    EXPECT_EQ(ReadFile("user/bob/bob.vf.new"), "<missing>");
}

TEST_F(ChangeTest, SuperuserPasswordChangeSucceeds)
{
    LoginAs("root", "rootpw1");
    EXPECT_EQ(Exec("change password rootpw2;"), kTypeChange) << Status();
    LoginAs("root", "rootpw2");
}

TEST_F(ChangeTest, UserPrivilege)
{
    LoginAs("quorvane", "tolvibe");
    EXPECT_EQ(Exec("change user privilege bob a;"), 0);
    EXPECT_EQ(Status(), "Authorization failure. Must be the superuser");
    EXPECT_EQ(Exec("change user privilege nobody m;"), 0);
    EXPECT_EQ(Status(), "User 'nobody'  not found.");
    EXPECT_EQ(Exec("change user privilege bob m;"), kTypeChange) << Status();
    EXPECT_EQ(UserField(obj_, "bob", "pwr"), "m");

    LoginAs("mia", "miapw12");
    EXPECT_EQ(Exec("change user privilege bob o;"), 0);
    EXPECT_EQ(Status(), "Authorization failure. Must be the superuser or a database administrator");

    LoginAs("root", "rootpw1");
    // The name is written as typed: the row now answers only to BOB.
    EXPECT_EQ(Exec("change user privilege BOB a;"), kTypeChange) << Status();
    EXPECT_EQ(UserField(obj_, "BOB", "pwr"), "a");
    EXPECT_EQ(UserField(obj_, "BOB", "pwd"), Stored("bobpw12"));
    EXPECT_EQ(Exec("login bob,bobpw12;"), 0);
    LoginAs("BOB", "bobpw12");
}

TEST_F(ChangeTest, ManagerAndGroup)
{
    LoginAs("mia", "miapw12");
    EXPECT_EQ(Exec("change manager bob mia;"), 0);
    EXPECT_EQ(Status(), "Authorization failure. Must be the superuser or administrator");
    EXPECT_EQ(Exec("change group bob sales;"), 0);
    EXPECT_EQ(Status(), "Authorization failure. Must be the superuser or a database administrator");

    LoginAs("quorvane", "tolvibe");
    const Case refusals[] = {
        {"change manager root mia;", "Superuser's manager cannot be changed"},
        {"change manager quorvane mia;", "Administrator's manager cannot be changed"},
        {"change manager nobody mia;", "User 'nobody'  not found."},
        {"change group nobody sales;", "User 'nobody'  not found."},
    };
    for (const Case &c : refusals) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Exec(c.text), 0);
        EXPECT_EQ(Status(), c.status);
    }
    EXPECT_EQ(Exec("change manager bob mia;"), kTypeChange) << Status();
    EXPECT_EQ(UserField(obj_, "bob", "mgrname"), "mia");
    EXPECT_EQ(Exec("change group bob sales;"), kTypeChange) << Status();
    EXPECT_EQ(UserField(obj_, "bob", "group"), "sales");
    // Both keep the rest of the row.
    EXPECT_EQ(UserField(obj_, "bob", "mgrname"), "mia");
    EXPECT_EQ(UserField(obj_, "bob", "pwd"), Stored("bobpw12"));
    EXPECT_EQ(UserField(obj_, "bob", "pwr"), "O");
}

TEST_F(ChangeTest, AdministratorIsReplaced)
{
    LoginAs("quorvane", "tolvibe");
    EXPECT_EQ(Exec("change administrator quorvane adm2 adm2pass;"), 0);
    EXPECT_EQ(Status(), "You have no privilege to change the database administrator.");

    LoginAs("root", "rootpw1");
    const Case refusals[] = {
        {"change administrator nobody adm2 adm2pass;", "User 'nobody'  not found."},
        {"change administrator bob adm2 adm2pass;", "User 'bob'  is not an administrator."},
        // A new name that cannot be added keeps the old administrator.
        {"change administrator quorvane mia adm2pass;", "User 'mia' already exists!!"},
        {"change administrator quorvane MIA adm2pass;", "User 'MIA' already exists!!"},
        {"change administrator quorvane system adm2pass;",
         "'system' cannot be a user. Please choose another username."},
    };
    for (const Case &c : refusals) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Exec(c.text), 0);
        EXPECT_EQ(Status(), c.status);
    }
    EXPECT_EQ(UserField(obj_, "quorvane", "pwr"), "A");

    EXPECT_EQ(Exec("change administrator quorvane adm2 adm2pass;"), kTypeChange) << Status();
    EXPECT_EQ(UserField(obj_, "quorvane", "userid"), "<no row>");
    EXPECT_FALSE(QRV_IsDirectory("user/quorvane"));
    EXPECT_EQ(UserField(obj_, "adm2", "pwr"), "A");
    EXPECT_EQ(UserField(obj_, "adm2", "mgrname"), "root");
    EXPECT_TRUE(IsSaltedFormOf(UserField(obj_, "adm2", "pwd"), "adm2pass"));
    LoginAs("adm2", "adm2pass");
    EXPECT_EQ(CheckStatementAllowed(obj_), 1);
}

TEST_F(ChangeTest, SuperuserIsRenamedOnlyInDefault)
{
    VELQUOR_OBJECT *sales = MakeDatabase("sales");
    ASSERT_EQ(Exec(sales, "login root,rootpw1;"), kTypeLogin) << Status(sales);
    EXPECT_EQ(Exec(sales, "change superuser boss bosspw1;"), 0);
    EXPECT_EQ(Status(sales), "Please connect to default database.");

    LoginAs("quorvane", "tolvibe");
    EXPECT_EQ(Exec("change superuser boss bosspw1;"), 0);
    EXPECT_EQ(Status(), "You have no privilege to change the superuser");

    LoginAs("root", "rootpw1");
    EXPECT_EQ(Exec("change superuser boss short;"), 0);
    EXPECT_EQ(Status(), "Password must be at least 6 characters long.");
    // Another user's name, in any case, is not the superuser's to take.
    EXPECT_EQ(Exec("change superuser Bob bosspw1;"), 0);
    EXPECT_EQ(Status(), "User 'Bob' already exists!!");
    EXPECT_EQ(Exec("change superuser boss bosspw1;"), kTypeChange) << Status();
    EXPECT_EQ(UserField(obj_, "boss", "pwr"), "S");
    EXPECT_TRUE(IsSaltedFormOf(UserField(obj_, "boss", "pwd"), "bosspw1"));
    EXPECT_EQ(Exec("login root,rootpw1;"), 0);
    LoginAs("boss", "bosspw1");
    EXPECT_EQ(obj_->privilege, 'S');
}

} // namespace
