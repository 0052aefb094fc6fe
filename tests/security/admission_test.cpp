// The admission check and the database and system locks.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "core/platform/change_page.h"
#include "core/platform/files.h"
#include "admission_fixture.h"
#include "password_checks.h"
#include "security/admission.h"
#include "security/db_locks.h"

namespace {

TEST_F(AdmissionTest, OnlyLoggedInSessionsAreAdmitted)
{
    EXPECT_EQ(CheckStatementAllowed(olga_), 1);
    VELQUOR_OBJECT *o = NewObject();
    o->user_name[0] = '\0';
    EXPECT_EQ(CheckStatementAllowed(o), 0);
    EXPECT_EQ(Status(o), "You are not logged in !!!!");
    // A name without a password (HELP leaves one) is no login.
    CopyText(o->user_name, sizeof o->user_name, "olga");
    o->password[0] = '\0';
    EXPECT_EQ(CheckStatementAllowed(o), 0);
    EXPECT_EQ(Status(o), "You are not logged in !!!!");
    // The host's own identity is.
    EXPECT_EQ(SetOwnerAccess(o), 1);
    EXPECT_EQ(CheckStatementAllowed(o), 1);
}

TEST_F(AdmissionTest, PrivilegeTestsNeedALoginOfThisDatabase)
{
    for (VELQUOR_OBJECT *o : {olga_, adam_, root_})
        EXPECT_TRUE(RequireLoggedIn(o));
    // A letter without a login is no privilege.
    VELQUOR_OBJECT *o = NewObject();
    o->user_name[0] = '\0';
    o->password[0] = '\0';
    o->privilege = 'S';
    o->status_text[0] = '\0';
    EXPECT_FALSE(RequireLoggedIn(o));
    EXPECT_EQ(Status(o), "You are not logged in !!!!");
    // Nor is a login of another database, unless it is a superuser's.
    CopyText(adam_->user_database, sizeof adam_->user_database, "sales");
    EXPECT_FALSE(RequireLoggedIn(adam_));
    EXPECT_EQ(Status(adam_), "You are not logged in !!!!");
    CopyText(adam_->user_database, sizeof adam_->user_database, " Default ");
    EXPECT_TRUE(RequireLoggedIn(adam_));
    CopyText(root_->user_database, sizeof root_->user_database, "");
    EXPECT_TRUE(RequireLoggedIn(root_));
}

TEST_F(AdmissionTest, SystemLockKeepsEverybodyButSuperusersOut)
{
    SetSystemLockFlag(true);
    EXPECT_EQ(IsSystemLocked(olga_), 1);
    for (VELQUOR_OBJECT *o : {olga_, adam_}) {
        EXPECT_EQ(CheckStatementAllowed(o), 0);
        EXPECT_EQ(Status(o), "System level lock in place. No transanction allowed.");
    }
    EXPECT_EQ(CheckStatementAllowed(root_), 1);
    SetSystemLockFlag(false);
    EXPECT_EQ(CheckStatementAllowed(olga_), 1);
}

TEST_F(AdmissionTest, DatabaseLockByWhom)
{
    struct Case {
        const char *locked_by;
        int olga;
        int adam;
    };
    const Case cases[] = {{"", 1, 1}, {"system", 0, 0}, {"adam", 0, 1}, {"ADAM", 0, 1}, {"olga", 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locked_by);
        SetDatabaseLockFlag("default", c.locked_by);
        EXPECT_EQ(CheckStatementAllowed(olga_), c.olga);
        EXPECT_EQ(CheckStatementAllowed(adam_), c.adam);
        EXPECT_EQ(CheckStatementAllowed(root_), 1);
        if (c.olga == 0) {
            EXPECT_EQ(Status(olga_), "Database locked. No transanction allowed.");
        }
    }
}

TEST_F(AdmissionTest, VerificationFileMustMatchTheSession)
{
    const std::string vf = "db/default/user/olga/olga.vf";
    const std::string good = home_.read(vf);
    const std::string stored = olga_->password;  // the row's value since the login
    ASSERT_TRUE(IsSaltedFormOf(stored, "secret1")) << stored;
    EXPECT_EQ(good, stored + "\nuser\n");
    home_.write(vf, stored + "\nAdmin\n");
    EXPECT_EQ(CheckStatementAllowed(olga_), 0);
    EXPECT_EQ(Status(olga_), "User login information mismatch.!!");
    home_.write(vf, Stored("other") + "\nuser\n");
    EXPECT_EQ(CheckStatementAllowed(olga_), 0);
    EXPECT_EQ(Status(olga_), "User login information mismatch.!!");
    home_.write(vf, stored + "\n");
    EXPECT_EQ(CheckStatementAllowed(olga_), 0);
    EXPECT_EQ(Status(olga_), "User login information mismatch.!!");
    // Another stored value of the same password is another value.
    home_.write(vf, Stored("secret1") + "\nuser\n");
    EXPECT_EQ(CheckStatementAllowed(olga_), 0);
    EXPECT_EQ(Status(olga_), "User login information mismatch.!!");
    home_.write(vf, stored + "\nUSER\n");  // groups compare without case
    EXPECT_EQ(CheckStatementAllowed(olga_), 1);

    // A missing verification file and a foreign database refuse silently.
    ASSERT_EQ(QRV_RemoveFile(home_.sub(vf).c_str()), 0);
    olga_->status_text[0] = '\0';
    EXPECT_EQ(CheckStatementAllowed(olga_), 0);
    EXPECT_EQ(Status(olga_), "");
    home_.write(vf, good);
    CopyText(olga_->user_database, sizeof olga_->user_database, "sales");
    EXPECT_EQ(CheckStatementAllowed(olga_), 0);
    EXPECT_EQ(Status(olga_), "");
    CopyText(olga_->user_database, sizeof olga_->user_database, " DEFAULT ");
    EXPECT_EQ(CheckStatementAllowed(olga_), 1);

    // No rights table: mismatch.
    ASSERT_EQ(QRV_RemoveFile(home_.sub("db/default/user/olga/olga.rht").c_str()), 0);
    EXPECT_EQ(CheckStatementAllowed(olga_), 0);
    EXPECT_EQ(Status(olga_), "User login information mismatch.!!");
}

// The check keeps what it read from the lock tables and the login files
// while they are unchanged: a change by anyone is seen by the very next
// check, also once the files have settled and their contents are kept.
TEST_F(AdmissionTest, KeptReadsSeeEveryChangeAtOnce)
{
    const std::string vf = "db/default/user/olga/olga.vf";
    const std::string good = home_.read(vf);
    const std::string mismatch = "User login information mismatch.!!";
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(CheckStatementAllowed(olga_), 1);
    ASSERT_EQ(CheckStatementAllowed(olga_), 1);
    const std::string stored = olga_->password;

    struct Step {
        const char *what;
        std::function<void()> change;
        const char *status;  // olga refused with it; NULL: admitted
    };
    const Step steps[] = {
        {"system lock", [&] { SetSystemLockFlag(true); }, "System level lock in place. No transanction allowed."},
        {"system unlock", [&] { SetSystemLockFlag(false); }, nullptr},
        {"database lock", [&] { SetDatabaseLockFlag("default", "adam"); }, "Database locked. No transanction allowed."},
        {"database unlock", [&] { SetDatabaseLockFlag("default", ""); }, nullptr},
        {"group changed", [&] { home_.write(vf, stored + "\nAdmin\n"); }, mismatch.c_str()},
        {"group back", [&] { home_.write(vf, good); }, nullptr},
        {"password changed", [&] { home_.write(vf, Stored("other") + "\nuser\n"); }, mismatch.c_str()},
        {"password back", [&] { home_.write(vf, good); }, nullptr},
        {"rights table gone",
         [&] { ASSERT_EQ(QRV_RemoveFile(home_.sub("db/default/user/olga/olga.rht").c_str()), 0); }, mismatch.c_str()},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        olga_->status_text[0] = '\0';
        EXPECT_EQ(CheckStatementAllowed(olga_), step.status == nullptr ? 1 : 0);
        if (step.status != nullptr) {
            EXPECT_EQ(Status(olga_), step.status);
        }
    }
}

// A kept admission stands on the marks of its files where it found them:
// another process's change between two checks is seen by the next, and so
// is a change made after another home's page was mapped (the kept places
// then vouch for nothing and the files are read again).
TEST_F(AdmissionTest, KeptAdmissionSeesAnotherProcessAndANewPage)
{
    const std::string vf = "db/default/user/olga/olga.vf";
    const std::string good = home_.read(vf);
    const std::string mismatch = "User login information mismatch.!!";
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const auto in_child = [](const std::function<void()> &change) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            change();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    };
    const auto expect = [&](const char *status) {
        olga_->status_text[0] = '\0';
        EXPECT_EQ(CheckStatementAllowed(olga_), status == nullptr ? 1 : 0);
        if (status != nullptr) {
            EXPECT_EQ(Status(olga_), status);
        }
    };
    expect(nullptr);
    expect(nullptr);
    in_child([&] { SetSystemLockFlag(true); });
    expect("System level lock in place. No transanction allowed.");
    in_child([&] { SetSystemLockFlag(false); });
    expect(nullptr);
    expect(nullptr);

    TempHome other;
    other.mkdir("inner");
    ASSERT_TRUE(QRV_AttachChangePage(other.sub("inner").c_str()));
    expect(nullptr);
    in_child([&] { home_.write(vf, Stored("other") + "\nuser\n"); });
    expect(mismatch.c_str());
    in_child([&] { home_.write(vf, good); });
    expect(nullptr);
    expect(nullptr);
}

// The lock tables are moved away as the engine moves files, so that every
// process's change page counts it.
TEST_F(AdmissionTest, MissingLockTablesCountAsLocked)
{
    ASSERT_EQ(QRV_RenameFile(home_.sub("db/sysdb").c_str(), home_.sub("db/sysdb.away").c_str()), 0);
    EXPECT_EQ(CheckStatementAllowed(olga_), 0);
    EXPECT_EQ(Status(olga_), "System level lock in place. No transanction allowed.");
    EXPECT_EQ(CheckStatementAllowed(root_), 1);
    ASSERT_EQ(QRV_RenameFile(home_.sub("db/sysdb.away").c_str(), home_.sub("db/sysdb").c_str()), 0);
    ASSERT_EQ(QRV_RenameFile(home_.sub("db/dblist").c_str(), home_.sub("db/dblist.away").c_str()), 0);
    EXPECT_EQ(IsDatabaseLocked(olga_), 1);
    EXPECT_EQ(Status(olga_), "Error opening database lock file.");
    ASSERT_EQ(QRV_RenameFile(home_.sub("db/dblist.away").c_str(), home_.sub("db/dblist").c_str()), 0);
}

} // namespace
