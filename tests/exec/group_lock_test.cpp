// LOCK GROUP and UNLOCK GROUP: who may set and clear a group's locked flag,
// what the row holds afterwards, and the statement's syntax refusals.
#include <gtest/gtest.h>

#include <string>

#include "../security/login_fixture.h"

namespace {


// Gives the tests one group, sales, with users in matched pairs: mark has mona's user type and
// alex has adam's, but neither is tied to the group. A refusal of mark or alex therefore shows
// that the type alone is not enough.
class GroupLockTest : public LoginTest {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        AddUser("olga", "olgapw1", "O");
        AddUser("mona", "monapw1", "M");
        AddUser("mark", "markpw1", "M");
        AddUser("adam", "adampw1", "A", "Admin");
        AddUser("alex", "alexpw1", "A", "Admin");
        AddUserRow(obj_, "root", Stored("rootpw1"), "S", "system");
        // adam owns the group, mona manages it.
        VELQUOR_OBJECT *adam = LoggedIn("adam", "adampw1");
        Enter(adam);
        ASSERT_EQ(AddGroupRow(adam, "sales", "mona"), 1);
    }


    // locked and lockedby of the group's row, trimmed.
    std::string Flags(const std::string &group = "sales")
    {
        // The row is read through obj_, not the session under test, so that session's status text
        // is not involved. Enter comes before the direct call, as it does for adam in SetUp.
        Enter(obj_);
        char manager[kNameSize], owner[kNameSize], lockedby[kNameSize], allowadmin[kNameSize];
        char locked = 0;
        if (FindGroup(obj_, group.c_str(), manager, owner, &locked, lockedby, allowadmin) == 0)
            return "<no group>";
        std::string by = lockedby;
        // The empty test must come first, since back() on an empty string is undefined. An
        // all-blank field trims to nothing, so an unlocked group reads "N/".
        while (!by.empty() && by.back() == ' ')
            by.pop_back();
        return std::string(1, locked) + "/" + by;
    }
};

// The cases share one row and run in order, each starting from the flags the one before it left.
// Root's lock leaves "Y/system", the refusals of mark and alex must keep it, and mona's unlock
// then gives "N/". Moving a case changes what the later ones should expect.
TEST_F(GroupLockTest, WhoMayLockAndUnlock)
{
    struct Case {
        const char *user;
        const char *password;
        const char *statement;
        bool ok;
        const char *status;
        // Read from sales even when the statement names nosuch, so those cases also show that
        // sales was left alone.
        const char *flags;  // afterwards
    };
    // The wording depends on who asks: olga and mark get the privilege message, alex the
    // authorization one. For a missing group, lock reports a privilege failure but unlock says it
    // was not found.
    const Case cases[] = {
        {"olga", "olgapw1", "lock group sales;", false, "You have no privilege to lock the group.", "N/"},
        {"olga", "olgapw1", "unlock group sales;", false, "You have no privilege to unlock the group lock.", "N/"},
        {"mark", "markpw1", "lock group sales;", false, "You have no privilege to lock the group.", "N/"},
        {"alex", "alexpw1", "lock group sales;", false, "Authorization failure.", "N/"},
        {"root", "rootpw1", "lock group nosuch;", false, "You have no privilege to lock the group.", "N/"},
        {"root", "rootpw1", "unlock group nosuch;", false, "Group not found.", "N/"},
        {"root", "rootpw1", "lock group sales;", true, "Lock group successful.", "Y/system"},
        {"mark", "markpw1", "unlock group sales;", false, "You have no privilege to unlock the group lock.",
         "Y/system"},
        {"alex", "alexpw1", "unlock group sales;", false, "Authorization failure.", "Y/system"},
        // Who locked it does not matter to the manager's unlock.
        {"mona", "monapw1", "unlock group SALES;", true, "Unlock group successful.", "N/"},
        {"mona", "monapw1", "lock group sales;", true, "Lock group successful.", "Y/mona"},
        {"adam", "adampw1", "unlock group sales;", true, "Unlock group successful.", "N/"},
        {"adam", "adampw1", "lock group sales;", true, "Lock group successful.", "Y/adam"},
        {"root", "rootpw1", "unlock group sales;", true, "Unlock group successful.", "N/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.user) + ": " + c.statement);
        VELQUOR_OBJECT *o = LoggedIn(c.user, c.password);
        int32_t type = Exec(o, c.statement);
        // Exec gives 0 for a refused statement and a nonzero type otherwise, so only zero or not
        // is compared.
        EXPECT_EQ(type != 0, c.ok);
        EXPECT_EQ(Status(o), c.status);
        EXPECT_EQ(Flags(), c.flags);
    }
}

TEST_F(GroupLockTest, SyntaxRefusals)
{
    // Root may lock groups, so a refusal here comes from the statement's form, not from a missing
    // privilege.
    VELQUOR_OBJECT *root = LoggedIn("root", "rootpw1");
    const std::pair<const char *, const char *> cases[] = {
        {"lock group;", "Group name expected."},
        {"unlock group 5;", "Group name expected."},
    };
    for (const auto &[statement, status] : cases) {
        SCOPED_TRACE(statement);
        EXPECT_EQ(Exec(root, statement), 0);
        EXPECT_EQ(Status(root), status);
    }
    // The built-in group "user" is a name like any other.
    EXPECT_NE(Exec(root, "lock group user;"), 0) << Status(root);
    EXPECT_EQ(Flags("user"), "Y/system");
    // Clears the flag again, so that "N/" for both groups below proves the two-name statement
    // locked neither.
    EXPECT_NE(Exec(root, "unlock group user;"), 0) << Status(root);
    // A second name fails at the end-of-statement test and changes nothing.
    EXPECT_EQ(Exec(root, "lock group sales user;"), 0);
    EXPECT_NE(Status(root), "Lock group successful.");
    EXPECT_EQ(Flags(), "N/");
    EXPECT_EQ(Flags("user"), "N/");
    // Without a login nothing is read at all.
    VELQUOR_OBJECT *stranger = NewObject();
    // An empty user name is what makes this object count as not logged in.
    stranger->user_name[0] = '\0';
    EXPECT_EQ(Exec(stranger, "lock group sales;"), 0);
    EXPECT_EQ(Status(stranger), "You are not logged in !!!!");
}

} // namespace
