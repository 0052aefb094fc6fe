// LOGIN, LOGOUT and the password upgrade, through the dispatcher.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../security/login_fixture.h"
#include "../security/password_checks.h"
#include "exec/startup.h"
#include "security/admission.h"
#include "statements/access/login_statements.h"

namespace {

// These tests send LOGIN and LOGOUT to the dispatcher and check each place where a login leaves
// its state: the session object, the user's row in the access table, the instance's last login,
// and the user's verification file. New session objects copy the instance's last login, so a login
// or logout in one session decides how later objects start. CheckStatementAllowed then shows
// whether the resulting session may run statements. Passwords stored in older forms are upgraded
// by a successful login, which changes both the row and the value the session carries.
constexpr int32_t kTypeLogin = 32;
constexpr int32_t kTypeLogout = 33;

TEST_F(LoginTest, BuiltInAdministratorLogsInAndIsStamped)
{
    EXPECT_EQ(Exec("login quorvane,tolvibe;"), kTypeLogin);
    EXPECT_EQ(Status(), "Login successful.");
    EXPECT_STREQ(obj_->user_name, "quorvane");
    // The session carries the row's stored value, never the password.
    EXPECT_EQ(std::string(obj_->password), UserField(obj_, "quorvane", "pwd"));
    EXPECT_TRUE(IsSaltedFormOf(obj_->password, "tolvibe")) << obj_->password;
    EXPECT_EQ(obj_->privilege, 'A');
    EXPECT_STREQ(obj_->login_group, "Admin");
    EXPECT_STREQ(obj_->user_database, "default");
    EXPECT_EQ(obj_->user_number, 1);
    EXPECT_EQ(UserField(obj_, "quorvane", "logincount"), "1");
    EXPECT_EQ(UserField(obj_, "quorvane", "loggedin"), "y");
    // The instance keeps the login: a new object starts logged in as quorvane.
    VELQUOR_OBJECT *next = NewObject();
    // The copy is a full login, not just a name: the new object has the privilege and is admitted
    // without a LOGIN of its own.
    EXPECT_STREQ(next->user_name, "quorvane");
    EXPECT_EQ(next->privilege, 'A');
    EXPECT_EQ(CheckStatementAllowed(next), 1);
}

// A login, accepted or refused, writes nothing of its own to standard
// output: not in a shell, not on a server's console.
TEST_F(LoginTest, LoginWritesNothingToStandardOutput)
{
    AddUser("anna", "annapw", "O", "sales");
    for (const char *text : {"login quorvane,tolvibe;", "login anna,annapw;", "login anna,wrong;"}) {
        SCOPED_TRACE(text);
        testing::internal::CaptureStdout();
        Exec(text);
        // Text still waiting in the stdio buffer is pushed out here, so that it counts against the
        // statement that printed it.
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

TEST_F(LoginTest, RefusedLoginsEndThePreviousLogin)
{
    struct Case {
        const char *text;
        const char *status;
    };
    // Columns count from 1 and point at the last character of the unexpected symbol. In the case
    // with a hyphen, "login " takes 6 columns, the name 8, the comma column 15 and the first three
    // letters 16 to 18, so the hyphen is at 19. In the case with a space, the second word fills
    // columns 20 to 23, which gives 23. The case without a semicolon is 22 characters long and
    // reports the column after its end.
    const Case cases[] = {
        {"login Quorvane,tolvibe;", "Login failed."},  // user names compare exactly
        {"login quorvane,Tolvibe;", "Login failed."},
        {"login quorvane,wrong;", "Login failed."},
        {"login nobody,tolvibe;", "Login failed."},
        {"login quorvane,select;", "Password expected"},  // a keyword is no password
        {"login ,tolvibe;", "Username expected"},
        {"login quorvane tolvibe;", "',' Expected"},
        // What follows the password may be part of it: it is not shown.
        {"login quorvane,tol-vibe;", "Unexpected symbol: '****' around column '19'"},
        {"login quorvane,tol vibe;", "Unexpected symbol: '****' around column '23'"},
        {"login quorvane,tolvibe", "Missing ';' or Unexpected end of command around column '23'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Each round logs in first, so that there is an identity to lose. Even a statement refused
        // for its syntax must end it, both in the session and in the user's row.
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), kTypeLogin);
        EXPECT_EQ(Exec(c.text), 0);
        EXPECT_EQ(Status(), c.status);
        // Whoever typed it is not the user who was logged in before.
        ExpectNoIdentity(obj_);
        EXPECT_EQ(UserField(obj_, "quorvane", "loggedin"), "n");
        EXPECT_STREQ(inst_->last_user, "");
        ExpectNoIdentity(NewObject());
    }
    // Only the accepted login of each round is counted: with ten cases the count is 10, and the
    // refused logins add nothing.
    EXPECT_EQ(UserField(obj_, "quorvane", "logincount"), std::to_string(std::size(cases)));
}

TEST_F(LoginTest, AfterAFailedLoginNoPrivilegedStatementRuns)
{
    ASSERT_EQ(Exec("login quorvane,tolvibe;"), kTypeLogin);
    EXPECT_EQ(Exec("login quorvane,wrong;"), 0);
    ExpectPrivilegedStatementsRefused(obj_);
}

TEST_F(LoginTest, AfterLogoutNoPrivilegedStatementRuns)
{
    ASSERT_EQ(Exec("login quorvane,tolvibe;"), kTypeLogin);
    ASSERT_EQ(Exec("logout;"), kTypeLogout);
    ExpectPrivilegedStatementsRefused(obj_);
    // A new object must be refused too, as it would otherwise bring the ended login back through
    // the instance.
    ExpectPrivilegedStatementsRefused(NewObject());
}

TEST_F(LoginTest, NamesAndPasswordsAreCutAt32Characters)
{
    const std::string name(32, 'n');
    const std::string password(32, 'p');
    AddUser(name, password, "O");
    // The name is typed with 35 characters and the password below with 36. Both match because
    // everything past the 32nd is dropped before the comparison. The last login, one character
    // short, shows that a shorter password does not pass as a partial match.
    EXPECT_EQ(Exec("login " + name + "xyz," + password + ";"), kTypeLogin) << Status();
    EXPECT_EQ(std::string(obj_->user_name), name);
    EXPECT_EQ(Exec("login " + name + "," + password + "tail;"), kTypeLogin) << Status();
    EXPECT_EQ(Exec("login " + name + "," + password.substr(1) + ";"), 0);
    EXPECT_EQ(Status(), "Login failed.");
}

TEST_F(LoginTest, DefaultSuperuserLogsInElsewhereWithoutStamp)
{
    // obj_ works in the default database, so that is where this row is stored, while the login
    // below comes from a session of another database.
    AddUserRow(obj_, "root", Stored("rootpw"), "S", "system");
    VELQUOR_OBJECT *sales = MakeDatabase("sales");
    EXPECT_EQ(Exec(sales, "login root,rootpw;"), kTypeLogin) << Status(sales);
    EXPECT_EQ(sales->privilege, 'S');
    EXPECT_EQ(sales->user_number, 1);
    EXPECT_STREQ(sales->user_database, "");
    EXPECT_STREQ(sales->login_group, "system");
    // An empty logincount shows that the login left the row unstamped, in contrast to a login
    // within the default database, which counts.
    EXPECT_EQ(UserField(obj_, "root", "logincount"), "");
    // The database's own access table is not needed: quorvane of sales is
    // not root, and a wrong password of root is refused.
    EXPECT_EQ(Exec(sales, "login root,other;"), 0);
    EXPECT_EQ(Status(sales), "Login failed.");
}

TEST_F(LoginTest, LocksRefuseLoginsOfOrdinaryUsersOnly)
{
    AddUser("olga", "secret1", "O");
    AddUserRow(obj_, "root", Stored("rootpw"), "S", "system");
    SetSystemLockFlag(true);
    VELQUOR_OBJECT *fresh = NewObject();
    EXPECT_EQ(Exec(fresh, "login olga,secret1;"), 0);
    EXPECT_EQ(Status(fresh), "System level lock in place. No login allowed.");
    EXPECT_STREQ(fresh->user_name, "");
    EXPECT_EQ(fresh->privilege, 0);
    EXPECT_EQ(UserField(obj_, "olga", "loggedin"), "n");  // stamped in, then out
    // The count is 1 although the login was refused: the row is stamped before the lock is
    // checked, and the refusal only takes back the loggedin mark.
    EXPECT_EQ(UserField(obj_, "olga", "logincount"), "1");
    // The refused user is not left in the instance for later objects.
    EXPECT_STREQ(inst_->last_user, "");
    EXPECT_STREQ(NewObject()->user_name, "");
    // The system lock is still set here, and the superuser gets in regardless.
    EXPECT_EQ(Exec(fresh, "login root,rootpw;"), kTypeLogin);
    EXPECT_EQ(Status(fresh), "Login successful.");

    SetSystemLockFlag(false);
    SetDatabaseLockFlag("default", "system");
    // This object takes over the superuser's login from the instance, so the refused login below
    // has an identity to end. The object `fresh` holds its own copy of the same login and keeps
    // it.
    VELQUOR_OBJECT *other = NewObject();
    EXPECT_STREQ(other->user_name, "root");
    EXPECT_EQ(Exec(other, "login olga,secret1;"), 0);
    EXPECT_EQ(Status(other), "Database locked. No login allowed for this user.");
    ExpectNoIdentity(other);
    // The login it ended was the instance's last one: that has ended too.
    EXPECT_STREQ(inst_->last_user, "");
    EXPECT_STREQ(fresh->user_name, "root");  // another session of root is left alone
    // An administrator's own lock lets him in.
    SetDatabaseLockFlag("default", "quorvane");
    // The second argument of the lock names who holds it. The administrator matches that name and
    // is let in, while the ordinary user is still refused.
    EXPECT_EQ(Exec(other, "login quorvane,tolvibe;"), kTypeLogin);
    EXPECT_EQ(Exec(other, "login olga,secret1;"), 0);
}

TEST_F(LoginTest, LogoutEndsTheSessionAndItsInstanceLogin)
{
    // Logging out without having logged in is accepted and reports success.
    EXPECT_EQ(Exec("logout;"), kTypeLogout);
    EXPECT_EQ(Status(), "Logout successful.");
    ASSERT_EQ(Exec("login quorvane,tolvibe;"), kTypeLogin);
    EXPECT_EQ(Exec("logout;"), kTypeLogout);
    ExpectNoIdentity(obj_);
    EXPECT_EQ(UserField(obj_, "quorvane", "loggedin"), "n");
    EXPECT_EQ(CheckStatementAllowed(obj_), 0);
    EXPECT_EQ(Status(), "You are not logged in !!!!");
    // A statement object made after the logout does not start with it.
    EXPECT_STREQ(inst_->last_user, "");
    EXPECT_STREQ(inst_->last_password, "");
    EXPECT_EQ(inst_->last_privilege, 0);
    ExpectNoIdentity(NewObject());
    EXPECT_EQ(Exec("logout extra;"), 0);

    // The logout of a session whose login is no longer the instance's last
    // leaves the last one alone.
    AddUser("olga", "secret1", "O");
    // The administrator logs in on `first`, then the other user logs in on obj_ and becomes the
    // instance's last login. When `first` logs out, the instance names someone else, so its stored
    // login must stay.
    VELQUOR_OBJECT *first = NewObject();
    ASSERT_EQ(Exec(first, "login quorvane,tolvibe;"), kTypeLogin);
    ASSERT_EQ(Exec("login olga,secret1;"), kTypeLogin);
    ASSERT_EQ(Exec(first, "logout;"), kTypeLogout);
    EXPECT_STREQ(inst_->last_user, "olga");
    EXPECT_STREQ(NewObject()->user_name, "olga");
}

// A statement object made on one thread while another logs in and out takes
// the instance's login whole: never one user's name with another's privilege
// or password.
TEST_F(LoginTest, NewObjectsTakeAWholeLoginWhileAnotherThreadLogsIn)
{
    AddUser("olga", "secret1", "O");
    // What a complete login looks like in a session, including the stored password value, taken
    // for each of the two users.
    struct Login {
        std::string user;
        std::string password;
        char privilege;
        int32_t number;
    };
    // Both logins run once before the second thread starts. The first login of a user can upgrade
    // the stored password and so change the value, while later ones leave it alone; values taken
    // now therefore stay valid during the switching.
    std::vector<Login> logins;
    for (const char *text : {"login quorvane,tolvibe;", "login olga,secret1;"}) {
        ASSERT_EQ(Exec(text), kTypeLogin) << text;
        logins.push_back({obj_->user_name, obj_->password, obj_->privilege, obj_->user_number});
    }
    // If both users had the same privilege, a mix of one name with the other's privilege would go
    // unnoticed.
    ASSERT_NE(logins[0].privilege, logins[1].privilege);

    VELQUOR_OBJECT *other = NewObject();
    std::atomic<bool> done{false};
    // This thread works on a session object of its own, so the instance is what it shares with the
    // loop below. A logout in every seventh round adds the empty login to the states that new
    // objects can meet.
    std::thread switching([&] {
        for (int i = 0; i < 600; ++i) {
            Exec(other, i % 2 == 0 ? "login quorvane,tolvibe;" : "login olga,secret1;");
            if (i % 7 == 0)
                Exec(other, "logout;");
        }
        done = true;
    });
    int made = 0;
    std::vector<std::string> torn;
    while (!done) {
        VELQUOR_OBJECT *o = NewVelquorObject(inst_);
        ASSERT_NE(o, nullptr);
        ++made;
        // An object is whole when all four fields are empty, as after a logout, or when all four
        // match the same recorded login. A match on some fields only counts as torn.
        bool whole = o->user_name[0] == '\0' && o->password[0] == '\0' && o->privilege == 0 && o->user_number == 0;
        for (const Login &l : logins)
            whole = whole || (l.user == o->user_name && l.password == o->password && l.privilege == o->privilege &&
                              l.number == o->user_number);
        // At most five samples are kept, enough for the failure message.
        if (!whole && torn.size() < 5)
            torn.push_back(std::string(o->user_name) + "/" + o->privilege + "/" + std::to_string(o->user_number));
        FreeVelquorObject(o);
    }
    switching.join();
    // Without at least one object made during the switching, the check for torn logins would pass
    // without having tested anything.
    EXPECT_GT(made, 0);
    // The streamed text is evaluated only when the check fails, so torn[0] is not read while the
    // vector is empty.
    EXPECT_TRUE(torn.empty()) << torn.size() << " torn logins, e.g. " << torn[0];
}

TEST_F(LoginTest, LogoutOfADeletedUserStillClearsTheSession)
{
    AddUser("olga", "secret1", "O");
    ASSERT_EQ(Exec("login olga,secret1;"), kTypeLogin);
    // The row goes away while its user is logged in, which leaves the logout nothing to mark. It
    // must still succeed and clear the session.
    ASSERT_EQ(DeleteUser(obj_, "olga", FindUserAccess(obj_, "olga", nullptr, nullptr, nullptr, nullptr, nullptr)), 1);
    EXPECT_EQ(Exec("logout;"), kTypeLogout);
    EXPECT_STREQ(obj_->user_name, "");
}

TEST_F(LoginTest, MissingRightsTableRefusesTheLogin)
{
    AddUser("olga", "secret1", "O");
    // The password is right, but without the rights file the login fails, with the same message a
    // wrong password gives.
    ASSERT_EQ(std::remove(home_.sub("db/default/user/olga/olga.rht").c_str()), 0);
    EXPECT_EQ(Exec("login olga,secret1;"), 0);
    EXPECT_EQ(Status(), "Login failed.");
    EXPECT_STREQ(obj_->user_name, "");
}

TEST_F(LoginTest, OlderPasswordFormsLogInAndAreUpgraded)
{
    // Two older forms are covered: the first user's row gets a legacy hash written directly, the
    // second has the form that AddUser stores. Both must end up in the salted form.
    char legacy[kLegacyPasswordSize];
    legacy_password_hash("oldpass", legacy);
    AddUserRow(obj_, "olga", legacy, "O", "user");
    AddUser("ulla", "unsalted1", "O");  // the unsalted tagged SHA-256
    struct Case {
        const char *user;
        const char *password;
    };
    for (const Case c : {Case{"olga", "oldpass"}, Case{"ulla", "unsalted1"}}) {
        SCOPED_TRACE(c.user);
        // The stored value is kept so that the refused login below can be shown to leave the row
        // untouched.
        const std::string before = UserField(obj_, c.user, "pwd");
        // A wrong password upgrades nothing.
        EXPECT_EQ(Exec(std::string("login ") + c.user + ",wrongpw;"), 0);
        EXPECT_EQ(UserField(obj_, c.user, "pwd"), before);

        // The variable is set for this login only. The upgrade report on standard error gives the
        // number of rows changed, which must be 1 here and 0 at the next login.
        setenv("ZORQ_PWDMIG_DIAG", "1", 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Exec(std::string("login ") + c.user + "," + c.password + ";"), kTypeLogin) << Status();
        std::string diag = testing::internal::GetCapturedStderr();
        unsetenv("ZORQ_PWDMIG_DIAG");
        EXPECT_NE(diag.find(std::string("[pwdmig] upgraded 1 record(s) to SHA-256 for user '") + c.user + "'"),
                  std::string::npos)
            << diag;
        // The row is read again after the login, because the session must carry the upgraded value
        // and not the one it was first checked against.
        const std::string stored = UserField(obj_, c.user, "pwd");
        EXPECT_TRUE(IsSaltedFormOf(stored, c.password)) << stored;
        EXPECT_EQ(std::string(obj_->password), stored);
        // The verification file follows the row, so statements are admitted.
        EXPECT_EQ(home_.read(std::string("db/default/user/") + c.user + "/" + c.user + ".vf"), stored + "\nuser\n");
        EXPECT_EQ(CheckStatementAllowed(obj_), 1) << Status();

        // Once upgraded, a row is left as it is.
        setenv("ZORQ_PWDMIG_DIAG", "1", 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Exec(std::string("login ") + c.user + "," + c.password + ";"), kTypeLogin) << Status();
        diag = testing::internal::GetCapturedStderr();
        unsetenv("ZORQ_PWDMIG_DIAG");
        EXPECT_NE(diag.find("[pwdmig] upgraded 0 record(s)"), std::string::npos) << diag;
        EXPECT_EQ(UserField(obj_, c.user, "pwd"), stored);
    }
}

TEST_F(LoginTest, DefaultSuperuserInAnOlderFormIsUpgradedFromElsewhere)
{
    char legacy[kLegacyPasswordSize];
    legacy_password_hash("rootpw", legacy);
    AddUserRow(obj_, "root", legacy, "S", "system");
    // The session belongs to another database, but the row to upgrade lies in the default one and
    // is therefore read back through obj_.
    VELQUOR_OBJECT *sales = MakeDatabase("sales");
    EXPECT_EQ(Exec(sales, "login root,rootpw;"), kTypeLogin) << Status(sales);
    EXPECT_EQ(sales->privilege, 'S');
    const std::string stored = UserField(obj_, "root", "pwd");
    EXPECT_TRUE(IsSaltedFormOf(stored, "rootpw")) << stored;
    EXPECT_EQ(std::string(sales->password), stored);
    // The second login has to match the upgraded form, which shows that the new value can be used
    // and not merely that it was written.
    EXPECT_EQ(Exec(sales, "login root,rootpw;"), kTypeLogin) << Status(sales);
}

TEST_F(LoginTest, VerificationFileBehindItsRowIsBroughtUpToDate)
{
    // A row upgraded while its verification file could not follow.
    AddUser("olga", "secret1", "O");
    // This first login upgrades the row, so the stored value has to be read after it. It is copied
    // into a string because the next login fills the session's field again.
    ASSERT_EQ(Exec("login olga,secret1;"), kTypeLogin);
    const std::string stored = obj_->password;
    // The file now holds another form of the same password. That still proves the user, so the
    // login replaces it with the row's value.
    home_.write("db/default/user/olga/olga.vf", Stored("secret1") + "\nuser\n");
    ASSERT_EQ(Exec("login olga,secret1;"), kTypeLogin);
    EXPECT_EQ(home_.read("db/default/user/olga/olga.vf"), stored + "\nuser\n");
    // A file that holds another password is not the login's to rewrite.
    home_.write("db/default/user/olga/olga.vf", Stored("another") + "\nuser\n");
    // The login itself succeeds, since it goes by the row. The file disagrees with it, however, so
    // no statement is admitted afterwards.
    ASSERT_EQ(Exec("login olga,secret1;"), kTypeLogin);
    EXPECT_EQ(home_.read("db/default/user/olga/olga.vf"), Stored("another") + "\nuser\n");
    EXPECT_EQ(CheckStatementAllowed(obj_), 0);
}

TEST_F(LoginTest, LoginTightensFilesOfAnOlderHome)
{
    AddUser("olga", "secret1", "O");
    namespace fs = std::filesystem;
    // The files start at mode 0644 and the directory at 0755. After the login they must be 0600
    // and 0700. The modes are loosened only after AddUser has created the files.
    const fs::perms open_file = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read;
    const fs::perms open_dir = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;
    for (const char *path : {"db/default/qvgaccss", "db/default/user/olga/olga.vf"})
        fs::permissions(home_.sub(path), open_file);
    fs::permissions(home_.sub("db/default/user/olga"), open_dir);
    ASSERT_EQ(Exec("login olga,secret1;"), kTypeLogin) << Status();
    // The mask keeps the owner, group and other bits, so special mode bits do not affect the
    // comparison.
    auto mode = [&](const char *path) { return fs::status(home_.sub(path)).permissions() & fs::perms::all; };
    EXPECT_EQ(mode("db/default/qvgaccss"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(mode("db/default/user/olga/olga.vf"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(mode("db/default/user/olga"), fs::perms::owner_all);
}

TEST_F(LoginTest, HelpLeavesNoIdentityThatAdmits)
{
    VELQUOR_OBJECT *fresh = NewObject();
    ASSERT_STREQ(fresh->user_name, "");
    // The result of the statement is not checked; what counts is that the session is as
    // unauthenticated after it as before.
    Exec(fresh, "help;");
    EXPECT_EQ(CheckStatementAllowed(fresh), 0);
    EXPECT_EQ(Status(fresh), "You are not logged in !!!!");
    // A LOGIN after it is an ordinary first login.
    EXPECT_EQ(Exec(fresh, "login quorvane,tolvibe;"), kTypeLogin);
    EXPECT_EQ(CheckStatementAllowed(fresh), 1);
}

TEST_F(LoginTest, StatementsRunAfterTheLoginOnly)
{
    // As a shell runs "login %s,%s;" and then its command file.
    EXPECT_EQ(Exec("login quorvane,wrong;"), 0);
    EXPECT_EQ(Status(), "Login failed.");
    EXPECT_EQ(Exec("lock database default;"), 0);
    EXPECT_EQ(Status(), "You are not logged in !!!!");
    EXPECT_EQ(Exec("login quorvane,tolvibe;"), kTypeLogin);
    // 38 and 39 are the type numbers these two statements return when they succeed, just as
    // kTypeLogin is for a login. The same lock statement returns 0 before the login and after the
    // logout.
    EXPECT_EQ(Exec("lock database default;"), 38) << Status();
    EXPECT_EQ(Exec("unlock database default;"), 39) << Status();
    EXPECT_EQ(Exec("logout;"), kTypeLogout);
    EXPECT_EQ(Exec("lock database default;"), 0);
    EXPECT_EQ(Status(), "You are not logged in !!!!");
}

TEST_F(LoginTest, AdministratorPasswordComesFromTheSetting)
{
    // A home created while the setting names another password.
    TempHome other;
    other.mkdir("db");
    // The setting has to be in place before StartVelquor, which sets up the new home with it. It
    // is removed straight afterwards, and the login below still goes by the value used at the
    // start. The separate home and instance keep the fixture's own administrator out of this.
    setenv("CORVADB_ADMIN_PASSWORD", "fromsetting", 1);
    UserSlot *inst = CreateVelquorInstance();
    NoNetworkMode(inst);
    ASSERT_EQ(StartVelquor(inst, other.path().c_str(), nullptr, nullptr), inst);
    unsetenv("CORVADB_ADMIN_PASSWORD");
    VELQUOR_OBJECT *o = NewVelquorObject(inst);
    EXPECT_EQ(ExecStatement(o, "login quorvane,tolvibe;"), 0);
    EXPECT_EQ(ExecStatement(o, "login quorvane,fromsetting;"), kTypeLogin) << o->status_text;
    // The object belongs to this instance, so it is freed before the instance is deleted.
    FreeVelquorObject(o);
    DeleteInstance(inst);
}

TEST_F(LoginTest, RemoteAlwaysFails)
{
    // Called directly on the session instead of through the dispatcher; 0 is the same value a
    // refused statement returns.
    EXPECT_EQ(RemoteStatement(obj_), 0);
}

} // namespace
