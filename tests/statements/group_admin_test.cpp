// ADD GROUP, DROP GROUP and the CHANGE GROUP NAME / MANAGER forms: who may
// run them, the rows they write, and their messages.
#include <cstdio>
#include <string>

#include "../security/login_fixture.h"
#include "security/group_table.h"
#include "sql/lexer.h"
#include "sql/tokens.h"
#include "statements/access/group_admin.h"

namespace {

constexpr int32_t kTypeLogin = 32;
constexpr int32_t kTypeAddGroup = 53;
constexpr int32_t kTypeDropGroup = 54;

class GroupAdminTest : public LoginTest {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        AddUser("ada", "pw1", "A", "Admin");
        AddUser("lower", "pw2", "a", "Admin");
        AddUser("mona", "pw3", "M", "user");
    }
    VELQUOR_OBJECT *Session(const std::string &user, const std::string &password)
    {
        VELQUOR_OBJECT *o = NewObject();
        EXPECT_EQ(Exec(o, "login " + user + "," + password + ";"), kTypeLogin) << Status(o);
        return o;
    }
    // Runs a CHANGE GROUP form the way the CHANGE statement hands it over:
    // the lexer just behind NAME or MANAGER.
    int Change(VELQUOR_OBJECT *o, const std::string &text, bool name)
    {
        ClearStatementStatus(o);
        CopyText(o->StatementText, sizeof o->StatementText, text.c_str());
        Enter(o);
        InitCharClass();
        SetTokenInput(o, o->StatementText);
        for (int k = 0; k < 3; ++k)
            GetPlainToken(o);
        return name ? ChangeGroupName(o) : ChangeGroupManager(o);
    }
    std::string GroupField(VELQUOR_OBJECT *o, const std::string &group, int which)
    {
        Enter(o);
        char manager[kNameSize] = "", owner[kNameSize] = "";
        if (FindGroup(o, group.c_str(), manager, owner, nullptr, nullptr, nullptr) == 0)
            return "<none>";
        std::string v = which == 0 ? manager : owner;
        return v.substr(0, v.find_last_not_of(' ') + 1);
    }
};

TEST_F(GroupAdminTest, AddGroupWritesOwnerAndRefusesDuplicates)
{
    VELQUOR_OBJECT *q = Session("quorvane", "tolvibe");
    EXPECT_EQ(Exec(q, "add group sales, bob;"), kTypeAddGroup) << Status(q);
    EXPECT_EQ(Status(q), "Group addition successful.");
    EXPECT_EQ(GroupField(q, "sales", 0), "bob");
    EXPECT_EQ(GroupField(q, "sales", 1), "quorvane");
    EXPECT_EQ(Exec(q, "add group SALES, bob;"), 0);
    EXPECT_EQ(Status(q), "Group already exist");
}

TEST_F(GroupAdminTest, AddGroupSyntaxAndPrivilege)
{
    VELQUOR_OBJECT *q = Session("quorvane", "tolvibe");
    const struct {
        const char *text;
        const char *status;
    } cases[] = {
        {"add group g1 bob;", "',' Expected"},
        {"add group g1, 'bob';", "Group Manager name expected"},
        {"add group g1, bob", "Missing ';' or Unexpected end of command around column '18'"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Exec(q, c.text), 0) << c.text;
        EXPECT_EQ(Status(q), c.status) << c.text;
    }
    // Only upper-case S or A may add a group.
    VELQUOR_OBJECT *low = Session("lower", "pw2");
    EXPECT_EQ(Exec(low, "add group g2, bob;"), 0);
    EXPECT_EQ(Status(low), "Authorization failure. Must be the superuser or a database administrator ");
    VELQUOR_OBJECT *m = Session("mona", "pw3");
    EXPECT_EQ(Exec(m, "add group g2, bob;"), 0);
    EXPECT_EQ(GroupField(q, "g2", 0), "<none>");
}

TEST_F(GroupAdminTest, DropGroupRules)
{
    VELQUOR_OBJECT *q = Session("quorvane", "tolvibe");
    VELQUOR_OBJECT *ada = Session("ada", "pw1");
    ASSERT_EQ(Exec(q, "add group g3, bob;"), kTypeAddGroup);
    ASSERT_EQ(Exec(ada, "add group g4, bob;"), kTypeAddGroup);
    ASSERT_EQ(Exec(q, "add group g5, bob;"), kTypeAddGroup);

    EXPECT_EQ(Exec(q, "drop group user;"), 0);
    EXPECT_EQ(Status(q), "Group 'admin' and group 'user' cannot be dropped");
    EXPECT_EQ(Exec(q, "drop group ADMIN;"), 0);
    EXPECT_EQ(Status(q), "Group 'admin' and group 'user' cannot be dropped");
    // Only the first four live groups are seen.
    EXPECT_EQ(Exec(q, "drop group g5;"), 0);
    EXPECT_EQ(Status(q), "Group 'g5'  not found.");
    // An administrator who does not own the group is refused; the owner may.
    EXPECT_EQ(Exec(ada, "drop group g3;"), 0);
    EXPECT_EQ(Status(ada), "Authorization failure.");
    // A lower-case administrator letter is admitted to the group-rights test.
    VELQUOR_OBJECT *low = Session("lower", "pw2");
    EXPECT_EQ(Exec(low, "drop group g4;"), 0);
    EXPECT_EQ(Status(low), "Authorization failure.");
    EXPECT_EQ(Exec(ada, "drop group g4;"), kTypeDropGroup) << Status(ada);
    EXPECT_EQ(Status(ada), "Drop group successful.");
    EXPECT_EQ(GroupField(q, "g4", 0), "<none>");
}

TEST_F(GroupAdminTest, ChangeGroupNameAndManager)
{
    VELQUOR_OBJECT *q = Session("quorvane", "tolvibe");
    VELQUOR_OBJECT *ada = Session("ada", "pw1");
    VELQUOR_OBJECT *m = Session("mona", "pw3");
    ASSERT_EQ(Exec(ada, "add group g3, bob;"), kTypeAddGroup);

    EXPECT_EQ(Change(m, "change group name g3 g9;", true), 0);
    EXPECT_EQ(Status(m), "Authorization failure");
    VELQUOR_OBJECT *low = Session("lower", "pw2");
    EXPECT_EQ(Change(low, "change group name g3 g9;", true), 0);
    EXPECT_EQ(Status(low), "Authorization failure.");
    EXPECT_EQ(Change(ada, "change group name g3 g9;", true), 1);
    EXPECT_EQ(Status(ada), "Renaming successful");
    EXPECT_EQ(GroupField(q, "g9", 1), "ada");

    // Only the superuser, who may act on every group, is told nothing of a
    // missing one; see RefusedSessionCannotTellWhichGroupsExist.
    VELQUOR_OBJECT *owner = NewObject();
    ASSERT_EQ(SetOwnerAccess(owner), 1);
    EXPECT_EQ(Change(owner, "change group manager nosuch carl;", false), 0);
    EXPECT_EQ(Status(owner), "");
    EXPECT_EQ(Change(m, "change group manager g9 carl;", false), 0);
    EXPECT_EQ(Status(m), "Authorization failure.");
    EXPECT_EQ(Change(ada, "change group manager g9 carl;", false), 1);
    EXPECT_EQ(GroupField(q, "g9", 0), "carl");
    EXPECT_EQ(Change(ada, "change group manager g9;", false), 0);
    EXPECT_EQ(Status(ada), "Missing new manager name");
}

// A session that may not act on a group gets the same answer whether the
// group exists or not, and nothing changes.
TEST_F(GroupAdminTest, RefusedSessionCannotTellWhichGroupsExist)
{
    VELQUOR_OBJECT *ada = Session("ada", "pw1");
    ASSERT_EQ(Exec(ada, "add group g3, bob;"), kTypeAddGroup);
    AddUser("otto", "pw4", "O", "user");
    struct Case {
        const char *user;
        const char *password;
        const char *form;    // %s: the group
        bool name;           // CHANGE GROUP NAME (else MANAGER); unused for DROP
        bool drop;
        const char *status;
    };
    const Case cases[] = {
        {"mona", "pw3", "drop group %s;", false, true,
         "Authorization failure. Must be the superuser or a database administrator "},
        {"otto", "pw4", "drop group %s;", false, true,
         "Authorization failure. Must be the superuser or a database administrator "},
        {"mona", "pw3", "change group name %s g9;", true, false, "Authorization failure"},
        {"otto", "pw4", "change group name %s g9;", true, false, "Authorization failure"},
        // No letter is asked here, only ownership of the group.
        {"mona", "pw3", "change group manager %s carl;", false, false, "Authorization failure."},
        {"quorvane", "tolvibe", "change group manager %s carl;", false, false, "Authorization failure."},
    };
    for (const Case &c : cases) {
        VELQUOR_OBJECT *o = Session(c.user, c.password);
        for (const char *group : {"g3", "nosuch", "user"}) {
            char text[128];
            std::snprintf(text, sizeof text, c.form, group);
            SCOPED_TRACE(std::string(c.user) + ": " + text);
            if (c.drop) {
                EXPECT_EQ(Exec(o, text), 0);
            } else {
                EXPECT_EQ(Change(o, text, c.name), 0);
            }
            EXPECT_EQ(Status(o), c.status);
        }
    }
    EXPECT_EQ(GroupField(ada, "g3", 0), "bob");
    EXPECT_EQ(GroupField(ada, "g3", 1), "ada");
    EXPECT_EQ(GroupField(ada, "g9", 0), "<none>");
}

} // namespace
