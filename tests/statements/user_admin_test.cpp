// ADD USER, CREATE SUPERUSER, DROP USER, the user-info operations and the
// account summary, through the dispatcher on a started home.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/trim.h"
#include "../security/login_fixture.h"
#include "../security/password_checks.h"
#include "security/admission.h"
#include "security/group_table.h"
#include "statements/access/user_admin.h"

namespace {

constexpr int32_t kTypeAddUser = 35;
constexpr int32_t kTypeDropUser = 36;
constexpr int32_t kTypeCreateSuperuser = 43;

struct Case {
    const char *text;
    const char *status;
};

class UserAdminTest : public LoginTest {
protected:
    bool Exists(const std::string &path)
    {
        Enter(obj_);
        FILE *fp = CwdOpenFile(path.c_str(), "rb");
        if (fp == nullptr)
            return false;
        std::fclose(fp);
        return true;
    }
    // Runs a statement through a handler that the dispatcher does not reach.
    int Run(int (*handler)(VELQUOR_OBJECT *), const std::string &text)
    {
        CopyText(obj_->StatementText, sizeof obj_->StatementText, text.c_str());
        return handler(obj_);
    }
};

TEST_F(UserAdminTest, AdministratorAddsAnOrdinaryUserWithFilesAndLogin)
{
    LoginAs("quorvane", "tolvibe");
    EXPECT_EQ(Exec("add user bob, secret1, o;"), kTypeAddUser) << Status();
    EXPECT_EQ(Status(), "User addition successful.");
    EXPECT_EQ(UserField(obj_, "bob", "mgrname"), "quorvane");
    EXPECT_EQ(UserField(obj_, "bob", "group"), "user");
    EXPECT_EQ(UserField(obj_, "bob", "pwr"), "o");
    EXPECT_EQ(UserField(obj_, "bob", "dbname"), "default");
    const std::string stored = UserField(obj_, "bob", "pwd");
    EXPECT_TRUE(IsSaltedFormOf(stored, "secret1")) << stored;
    EXPECT_EQ(UserField(obj_, "bob", "firstname"), "");  // a new row starts blank
    EXPECT_TRUE(Exists("user/bob/bob.rht"));
    EXPECT_TRUE(QRV_IsDirectory("user/bob/cursor"));
    EXPECT_EQ(ReadFile("user/bob/bob.vf"), stored + "\nuser\n");
    // The password never reaches the status text or the log of the statement.
    EXPECT_EQ(Status().find("secret1"), std::string::npos);

    LoginAs("bob", "secret1");
    EXPECT_EQ(CheckStatementAllowed(obj_), 1);
    EXPECT_EQ(std::string(obj_->password), stored);  // already in the salted form: kept
}

TEST_F(UserAdminTest, EqualPasswordsGiveDifferentStoredValues)
{
    LoginAs("quorvane", "tolvibe");
    ASSERT_EQ(Exec("add user bob,same_pw1,o;"), kTypeAddUser) << Status();
    ASSERT_EQ(Exec("add user carl,same_pw1,o;"), kTypeAddUser) << Status();
    const std::string bob = UserField(obj_, "bob", "pwd");
    const std::string carl = UserField(obj_, "carl", "pwd");
    EXPECT_TRUE(IsSaltedFormOf(bob, "same_pw1")) << bob;
    EXPECT_TRUE(IsSaltedFormOf(carl, "same_pw1")) << carl;
    EXPECT_NE(bob, carl);
    EXPECT_NE(bob.substr(0, 16), carl.substr(0, 16));  // the salts differ
    EXPECT_NE(ReadFile("user/bob/bob.vf").substr(0, 81), ReadFile("user/carl/carl.vf").substr(0, 81));
    LoginAs("bob", "same_pw1");
    LoginAs("carl", "same_pw1");
}

// User names are one name whatever their case, as the user directories named
// after them are: a case variant would share the directory of the other.
TEST_F(UserAdminTest, CaseVariantOfAUserIsRefused)
{
    LoginAs("quorvane", "tolvibe");
    ASSERT_EQ(Exec("add user clerk,clerkpw1,o;"), kTypeAddUser) << Status();
    const std::string vf = ReadFile("user/clerk/clerk.vf");
    const Case cases[] = {
        {"add user Clerk,otherpw1,o;", "User 'Clerk' already exists!!"},
        {"add user CLERK,clerkpw1,m;", "User 'CLERK' already exists!!"},
        {"add user QUORVANE,otherpw1,o;", "User 'QUORVANE' already exists!!"},
        {"create superuser Clerk, rootpw1;", "User 'Clerk' already exists!!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Exec(c.text), 0);
        EXPECT_EQ(Status(), c.status);
    }
    EXPECT_EQ(UserField(obj_, "Clerk", "userid"), "<no row>");
    EXPECT_EQ(UserField(obj_, "CLERK", "userid"), "<no row>");
    EXPECT_EQ(ReadFile("user/clerk/clerk.vf"), vf);  // the first user's files are untouched
    // Dropping either spelling drops the one user there is.
    EXPECT_EQ(Exec("drop user CLERK;"), kTypeDropUser) << Status();
    EXPECT_EQ(UserField(obj_, "clerk", "userid"), "<no row>");
    EXPECT_EQ(Exec("add user Clerk,otherpw1,o;"), kTypeAddUser) << Status();

    // From another database the names of "default" are taken in any case too.
    VELQUOR_OBJECT *sales = MakeDatabase("sales");
    ASSERT_EQ(Exec(sales, "login quorvane,tolvibe;"), kTypeLogin) << Status(sales);
    EXPECT_EQ(Exec(sales, "add user CLERK,otherpw1,o;"), 0);
    EXPECT_EQ(Status(sales), "User 'CLERK' already exists!!");
}

TEST_F(UserAdminTest, AddUserRefusals)
{
    LoginAs("quorvane", "tolvibe");
    AddUser("carol", "carolpw", "o");
    const Case cases[] = {
        {"add user ,secret1,o;", "New user name expected"},
        {"add user bob secret1,o;", "',' Expected"},
        {"add user bob,select,o;", "Invalid Password"},
        {"add user bob,secret1 o;", "',' Expected"},
        {"add user bob,secret1,'o';", "New user privilege expected"},
        {"add user bob,secret1,x;", "Invalid  user privilege 'x'"},
        {"add user bob,secret1,ordinary1;", "Invalid  user privilege 'ordinary'"},
        {"add user bob,secret1,o", "Missing ';' or Unexpected end of command around column '23'"},
        {"add user bob,abcde,o;", "Password must be at least 6 characters long."},
        {"add user system,secret1,o;", "'system' cannot be a user. Please choose another username."},
        {"add user bob,secret1,a;", "A database administrator can only add managers and ordinary users."},
        {"add user carol,carolpw,o;", "User 'carol' already exists!!"},
        {"add user carol,otherpw,o;", "User 'carol' already exists!!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Exec(c.text), 0);
        EXPECT_EQ(Status(), c.status);
    }
    EXPECT_EQ(UserField(obj_, "bob", "userid"), "<no row>");
    EXPECT_FALSE(QRV_IsDirectory("user/bob"));
    // The dispatcher routes by the second word: the handlers' own tests of it.
    EXPECT_EQ(Run(AddUserStatement, "add table x;"), 0);
    EXPECT_EQ(Status(), "Keyword 'USER' or 'GROUP'  expected");
    EXPECT_EQ(Run(AddUserStatement, "drop user x;"), 0);
    EXPECT_EQ(Status(), "Unexpected command: drop");
    EXPECT_EQ(Run(CreateSuperuserStatement, "create super root, rootpw1;"), 0);
    EXPECT_EQ(Status(), "Keyword 'SUPERUSER'  expected");
    EXPECT_EQ(Run(DropUserStatement, "drop table bob;"), 0);
    EXPECT_EQ(Status(), "Keyword 'USER'  expected");
    // The duplicate test compares names exactly.
    EXPECT_EQ(Exec("add user Carol2,carolpw,m;"), kTypeAddUser) << Status();
}

TEST_F(UserAdminTest, PrivilegeOfTheAddingSession)
{
    AddUser("olga", "olgapw1", "o");
    AddUser("mia", "miapw12", "M");
    ASSERT_EQ(AddGroupRow(obj_, "sales", "mia"), 1);

    LoginAs("olga", "olgapw1");
    EXPECT_EQ(Exec("add user bob,secret1,o;"), 0);
    EXPECT_EQ(Status(), "You have no privilege to add a new user.");

    LoginAs("mia", "miapw12");
    EXPECT_EQ(Exec("add user bob,secret1,m;"), 0);
    EXPECT_EQ(Status(), "A group manager can only add an ordinary user.");
    EXPECT_EQ(Exec("add user bob,secret1,O;"), kTypeAddUser) << Status();
    // The manager's own group, in the row and in the verification file.
    EXPECT_EQ(UserField(obj_, "bob", "group"), "sales");
    EXPECT_EQ(UserField(obj_, "bob", "mgrname"), "mia");
    EXPECT_EQ(UserField(obj_, "bob", "pwr"), "O");
    EXPECT_EQ(ReadFile("user/bob/bob.vf"), UserField(obj_, "bob", "pwd") + "\nsales\n");

    AddUserRow(obj_, "root", Stored("rootpw1"), "S", "system");
    LoginAs("root", "rootpw1");
    EXPECT_EQ(Exec("add user adm2,secret1,a;"), kTypeAddUser) << Status();
    EXPECT_EQ(UserField(obj_, "adm2", "mgrname"), "root");
}

TEST_F(UserAdminTest, LongPasswordIsCutTo32)
{
    LoginAs("quorvane", "tolvibe");
    const std::string password(40, 'p');
    ASSERT_EQ(Exec("add user bob," + password + ",o;"), kTypeAddUser) << Status();
    EXPECT_TRUE(IsSaltedFormOf(UserField(obj_, "bob", "pwd"), password.substr(0, 32)));
    LoginAs("bob", password);  // LOGIN cuts the same way
}

TEST_F(UserAdminTest, AddUserPacksDeletedRowsFirst)
{
    LoginAs("quorvane", "tolvibe");
    ASSERT_EQ(Exec("add user bob,secret1,o;"), kTypeAddUser);
    ASSERT_EQ(Exec("add user carl,secret1,o;"), kTypeAddUser);
    ASSERT_EQ(Exec("drop user bob;"), kTypeDropUser) << Status();
    EXPECT_EQ(Exec("add user carl,secret1,o;"), 0);
    Enter(obj_);
    TABLEOBJECT *t = OpenTable(obj_, "qvgaccss");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->RecordCount(), 2);  // quorvane and carl; bob's row packed out
    CloseDf(t);
    // The rewritten table and the backup the pack leaves are the owner's alone.
    namespace fs = std::filesystem;
    for (const char *file : {"db/default/qvgaccss", "db/default/qvgaccss.bak"}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(home_.exists(file));
        EXPECT_EQ(fs::status(home_.sub(file)).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST_F(UserAdminTest, CreateSuperuserOnceInDefault)
{
    LoginAs("quorvane", "tolvibe");
    EXPECT_EQ(Exec("create superuser root, rootpw1;"), kTypeCreateSuperuser) << Status();
    EXPECT_EQ(Status(), "Superuser creation successful. No more super user can be added in future.");
    EXPECT_EQ(UserField(obj_, "root", "pwr"), "S");
    EXPECT_EQ(UserField(obj_, "root", "mgrname"), "system");
    EXPECT_EQ(UserField(obj_, "root", "group"), "Superuser");
    EXPECT_TRUE(IsSaltedFormOf(UserField(obj_, "root", "pwd"), "rootpw1"));
    EXPECT_EQ(UserField(obj_, "root", "firstname"), "quorvane");  // the rest comes from row 1

    EXPECT_EQ(Exec("create superuser root2, rootpw2;"), 0);
    EXPECT_EQ(Status(), "Superuser already exists!!");
    EXPECT_EQ(Exec("create superuser quorvane, rootpw2;"), 0);
    EXPECT_EQ(Status(), "User 'quorvane' already exists!!");

    LoginAs("root", "rootpw1");
    EXPECT_EQ(obj_->privilege, 'S');
}

// On a home without a superuser, nobody but the home's own superuser
// identity and the administrators of "default" may make one: an ordinary
// user who could would log in as it and drop the administrator.
TEST_F(UserAdminTest, OnlyTheHomesOwnerOrAnAdministratorCreatesTheSuperuser)
{
    AddUser("olga", "olgapw1", "O");
    AddUser("mia", "miapw12", "M");
    AddUser("ali", "alipw12", "a");
    for (const char *user : {"olga", "mia"}) {
        SCOPED_TRACE(user);
        LoginAs(user, std::string(user) == "olga" ? "olgapw1" : "miapw12");
        EXPECT_EQ(Exec("create superuser evil, evilpw1;"), 0);
        EXPECT_EQ(Status(), "You have no privilege to create the superuser.");
    }
    EXPECT_EQ(UserField(obj_, "evil", "userid"), "<no row>");
    EXPECT_EQ(Exec("login evil,evilpw1;"), 0);
    EXPECT_EQ(Exec("drop user quorvane;"), 0);
    EXPECT_EQ(UserField(obj_, "quorvane", "pwr"), "A");

    // An administrator of another database is not one of "default".
    VELQUOR_OBJECT *sales = MakeDatabase("sales");
    ASSERT_EQ(Exec(sales, "login quorvane,tolvibe;"), kTypeLogin) << Status(sales);
    CopyText(sales->database_name, sizeof sales->database_name, "default");
    EXPECT_EQ(Exec(sales, "create superuser evil, evilpw1;"), 0);
    EXPECT_EQ(Status(sales), "You are not logged in !!!!");

    // An administrator of "default", whichever case his letter is in.
    LoginAs("ali", "alipw12");
    EXPECT_EQ(Exec("create superuser root, rootpw1;"), kTypeCreateSuperuser) << Status();
    EXPECT_EQ(UserField(obj_, "root", "pwr"), "S");
    // There is only ever one.
    VELQUOR_OBJECT *owner = NewObject();
    ASSERT_EQ(SetOwnerAccess(owner), 1);
    EXPECT_EQ(Exec(owner, "create superuser root2, rootpw2;"), 0);
    EXPECT_EQ(Status(owner), "Superuser already exists!!");
}

TEST_F(UserAdminTest, HomesOwnIdentityCreatesTheSuperuser)
{
    // The shells' built-in identity, a superuser's that has no row.
    VELQUOR_OBJECT *owner = NewObject();
    ASSERT_EQ(SetOwnerAccess(owner), 1);
    EXPECT_EQ(Exec(owner, "create superuser root, rootpw1;"), kTypeCreateSuperuser) << Status(owner);
    LoginAs("root", "rootpw1");
    EXPECT_EQ(obj_->privilege, 'S');
}

TEST_F(UserAdminTest, CreateSuperuserRefusals)
{
    EXPECT_EQ(Exec("create superuser root, rootpw1;"), 0);
    EXPECT_EQ(Status(), "You are not logged in !!!!");
    LoginAs("quorvane", "tolvibe");
    const Case cases[] = {
        {"create superuser 1root, rootpw1;", "Superuser name expected"},
        {"create superuser root rootpw1;", "',' Expected"},
        {"create superuser root, 'x';", "Superuser password expected"},
        {"create superuser root, short;", "password must be at least 6 characters long !!"},
        {"create superuser root, rootpw1 tail;", "Unexpected symbol: '****' around column '35'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Exec(c.text), 0);
        EXPECT_EQ(Status(), c.status);
    }
    VELQUOR_OBJECT *sales = MakeDatabase("sales");
    ASSERT_EQ(Exec(sales, "login quorvane,tolvibe;"), kTypeLogin) << Status(sales);
    EXPECT_EQ(Exec(sales, "create superuser root, rootpw1;"), 0);
    EXPECT_EQ(Status(sales), "You are not connected to default database.");
    EXPECT_EQ(UserField(obj_, "root", "userid"), "<no row>");
}

TEST_F(UserAdminTest, DropUserRules)
{
    AddUserRow(obj_, "root", Stored("rootpw1"), "S", "system");
    AddUser("mia", "miapw12", "M");
    AddUser("adm", "admpw12", "A");
    AddUser("ali", "alipw12", "a");
    AddUser("bob", "bobpw12", "O");  // manager quorvane

    LoginAs("mia", "miapw12");
    const Case cases[] = {
        {"drop user ;", "User name(to be dropped) expected"},
        {"drop user bob", "Missing ';' or Unexpected end of command around column '14'"},
        {"drop user nobody;", "User 'nobody'  not found."},
        {"drop user ROOT;", "Superuser cannot be dropped"},
        {"drop user adm;", "Authorization failure. Must be the superuser"},
        {"drop user bob;", "A manager can only drop the user created by him."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Exec(c.text), 0);
        EXPECT_EQ(Status(), c.status);
    }
    LoginAs("ali", "alipw12");
    EXPECT_EQ(Exec("drop user bob;"), 0);
    EXPECT_EQ(Status(), "Authorization failure. Must be the superuser or a database administrator or a manager ");

    LoginAs("quorvane", "tolvibe");
    EXPECT_EQ(Exec("drop user adm;"), 0);
    EXPECT_EQ(Status(), "Authorization failure. Must be the superuser");
    EXPECT_EQ(Exec("drop user BOB;"), kTypeDropUser) << Status();  // any case
    EXPECT_EQ(Status(), "Drop user successful.");
    EXPECT_EQ(UserField(obj_, "bob", "userid"), "<no row>");
    EXPECT_FALSE(QRV_IsDirectory("user/bob"));

    LoginAs("root", "rootpw1");
    EXPECT_EQ(Exec("drop user adm;"), kTypeDropUser) << Status();
    EXPECT_EQ(Exec("login adm,admpw12;"), 0);
}

// A session whose letter refuses a user statement gets the same answer for
// a user that exists and one that does not, and nothing changes.
TEST_F(UserAdminTest, RefusedSessionCannotTellWhichUsersExist)
{
    AddUserRow(obj_, "root", Stored("rootpw1"), "S", "system");
    AddUser("bob", "bobpw12", "O", "sales");
    AddUser("ali", "alipw12", "a");
    AddUser("adm", "admpw12", "A");
    struct Refusal {
        const char *user;
        const char *password;
        char letter;          // forced on the session after login; 0 keeps it
        const char *form;     // %s: the user looked for
        const char *status;   // %s: the same
    };
    const Refusal refusals[] = {
        {"bob", "bobpw12", 0, "drop user %s;",
         "Authorization failure. Must be the superuser or a database administrator or a manager "},
        {"ali", "alipw12", 0, "drop user %s;",
         "Authorization failure. Must be the superuser or a database administrator or a manager "},
        {"bob", "bobpw12", 0, "change user privilege %s m;",
         "Authorization failure. Must be the superuser or a database administrator"},
        {"bob", "bobpw12", 0, "change manager %s bob;", "Authorization failure. Must be the superuser or administrator"},
        {"ali", "alipw12", 0, "change manager %s bob;", "Authorization failure. Must be the superuser or administrator"},
        {"bob", "bobpw12", 0, "change group %s Admin;",
         "Authorization failure. Must be the superuser or a database administrator"},
        {"ali", "alipw12", 0, "change group %s Admin;",
         "Authorization failure. Must be the superuser or a database administrator"},
        {"root", "rootpw1", 's', "change administrator %s adm2 admpw123;",
         "Authorization failure. Must be the superuser"},
        // SET USER INFO reads the row only for a session that may write it.
        {"ali", "alipw12", 0, "set user info %s (firstname = Eve);", "User '%s' could not be found !!"},
    };
    for (const Refusal &r : refusals) {
        LoginAs(r.user, r.password);
        if (r.letter != 0)
            obj_->privilege = r.letter;
        for (const char *target : {"adm", "nobody"}) {
            char text[128];
            char status[160];
            std::snprintf(text, sizeof text, r.form, target);
            std::snprintf(status, sizeof status, r.status, target);
            SCOPED_TRACE(std::string(r.user) + ": " + text);
            EXPECT_EQ(Exec(text), 0);
            EXPECT_EQ(Status(), status);
        }
    }
    const std::pair<const char *, const char *> unchanged[] = {
        {"pwr", "A"}, {"mgrname", "quorvane"}, {"group", "user"}, {"firstname", ""}};
    for (const auto &u : unchanged)
        EXPECT_EQ(UserField(obj_, "adm", u.first), u.second) << u.first;
    EXPECT_EQ(UserField(obj_, "adm2", "userid"), "<no row>");
}

// A home from before user names were one name in any case may hold variants
// of one name: the statements act on the row spelt as asked, and on a
// variant only when no row is spelt so.
TEST_F(UserAdminTest, CaseVariantRowsOfAnOlderHomeAreToldApart)
{
    AddUser("Clerk", "upperpw1", "O", "user");
    AddUser("clerk", "lowerpw1", "O", "sales");
    const struct {
        const char *name;
        const char *group;
    } lookups[] = {{"Clerk", "user"}, {"clerk", "sales"}, {"CLERK", "user"}, {"cLeRk", "user"}};
    for (const auto &l : lookups) {
        SCOPED_TRACE(l.name);
        char group[kNameSize] = "";
        ASSERT_GT(FindUserAccess(obj_, l.name, nullptr, nullptr, nullptr, group, nullptr), 0);
        EXPECT_EQ(std::string(TrimInPlace(group)), l.group);
    }

    // Files are found in any case, so both rows use the one directory that
    // the first of them made.
    Enter(obj_);
    std::vector<std::string> entries;
    ASSERT_EQ(QRV_ListDirectory("user", entries), 0);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "Clerk"), 1);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "clerk"), 0);

    LoginAs("quorvane", "tolvibe");
    EXPECT_EQ(Exec("drop user clerk;"), kTypeDropUser) << Status();
    EXPECT_EQ(UserField(obj_, "clerk", "userid"), "<no row>");
    // The other spelling keeps its row and its files, and still logs in.
    EXPECT_EQ(UserField(obj_, "Clerk", "group"), "user");
    EXPECT_TRUE(Exists("user/Clerk/Clerk.rht"));
    VELQUOR_OBJECT *clerk = NewObject();
    EXPECT_EQ(Exec(clerk, "login Clerk,upperpw1;"), kTypeLogin) << Status(clerk);
    EXPECT_EQ(CheckStatementAllowed(clerk), 1) << Status(clerk);

    // The last of the spellings takes the directory with it.
    EXPECT_EQ(Exec("drop user Clerk;"), kTypeDropUser) << Status();
    EXPECT_EQ(UserField(obj_, "Clerk", "userid"), "<no row>");
    EXPECT_FALSE(QRV_IsDirectory("user/Clerk"));
}

TEST_F(UserAdminTest, UserInfoReadSetAndWrite)
{
    AddUser("bob", "bobpw12", "O", "sales");
    LoginAs("quorvane", "tolvibe");
    UserInfoRecord info{};
    EXPECT_EQ(ReadUserInfo(obj_, "nobody", &info), 0);
    EXPECT_EQ(Status(), "User 'nobody'  not found.");
    ASSERT_EQ(ReadUserInfo(obj_, "BOB", &info), 1);
    EXPECT_EQ(IsUserInfoOption("FirstName"), 1);
    EXPECT_EQ(IsUserInfoOption("userid"), 0);
    EXPECT_EQ(SetUserInfoField(&info, "FIRSTNAME", "Robert"), 1);
    EXPECT_EQ(SetUserInfoField(&info, "lastname", std::string(60, 'L').c_str()), 1);
    EXPECT_EQ(SetUserInfoField(&info, "contactinfo", "bob@example.org"), 1);
    EXPECT_EQ(SetUserInfoField(&info, "pwd", "x"), 0);
    EXPECT_EQ(WriteUserInfo(obj_, &info), 1) << Status();
    EXPECT_EQ(UserField(obj_, "bob", "firstname"), "Robert");
    EXPECT_EQ(UserField(obj_, "bob", "lastname"), std::string(34, 'L'));  // the column's width
    EXPECT_EQ(UserField(obj_, "bob", "contactinfo"), "bob@example.org");
    // Everything else is written back as it was read.
    EXPECT_EQ(UserField(obj_, "bob", "pwd"), Stored("bobpw12"));  // as the fixture wrote it
    EXPECT_EQ(UserField(obj_, "bob", "pwr"), "O");
    EXPECT_EQ(UserField(obj_, "bob", "group"), "sales");
    EXPECT_EQ(UserField(obj_, "bob", "mgrname"), "quorvane");

    LoginAs("bob", "bobpw12");
    EXPECT_EQ(WriteUserInfo(obj_, &info), 0);
    EXPECT_EQ(Status(), "Authorization failure. Must be the superuser or a database administrator");
}

TEST_F(UserAdminTest, AccountSummaryCountsLiveRows)
{
    EXPECT_EQ(Run(ShowUserAccountSummary, "show user account summary;"), 0);
    EXPECT_EQ(Status(), "You are not logged in !!!!");
    LoginAs("quorvane", "tolvibe");
    EXPECT_EQ(Run(ShowUserAccountSummary, "SHOW USER ACCOUNT SUMMARY;"), 1);
    EXPECT_EQ(Status(), "Max user capacity: 100000000 ,Used: 1 ,Available: 99999999");
    ASSERT_EQ(Exec("add user bob,secret1,o;"), kTypeAddUser);
    ASSERT_EQ(Exec("add user carl,secret1,o;"), kTypeAddUser);
    ASSERT_EQ(Exec("drop user bob;"), kTypeDropUser);
    EXPECT_EQ(Run(ShowUserAccountSummary, "show user account summary;"), 1);
    EXPECT_EQ(Status(), "Max user capacity: 100000000 ,Used: 2 ,Available: 99999998");
    EXPECT_EQ(Run(ShowUserAccountSummary, "show user accounts summary;"), 0);
    EXPECT_EQ(Status(), "Unrecognized command");
}

} // namespace
