// Rights as an ordinary user meets them: the operations an administrator
// withdraws from her stay withdrawn until they are given back, and the tables
// she made are hers to set and to fill. The user is made with ADD USER and
// every statement of hers runs in her own logged-in session.
#include <string>

#include "login_fixture.h"

namespace {

constexpr int32_t kTypeLogin = 32;
constexpr int32_t kTypeGrant = 27;
constexpr int32_t kTypeRevoke = 28;

class WithdrawnRightsTest : public LoginTest {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), kTypeLogin) << Status();
        ASSERT_NE(Exec("add user olga,olgapw12,o;"), 0) << Status();
        olga_ = LoggedIn("olga,olgapw12");
        ASSERT_NE(olga_, nullptr);
    }

    // A new session logged in with the text after LOGIN; NULL when refused.
    VELQUOR_OBJECT *LoggedIn(const std::string &login)
    {
        VELQUOR_OBJECT *o = NewObject();
        return Exec(o, "login " + login + ";") == kTypeLogin ? o : nullptr;
    }

    int32_t AsOlga(const std::string &text) { return Exec(olga_, text); }
    std::string OlgaStatus() const { return Status(olga_); }

    VELQUOR_OBJECT *olga_ = nullptr;
};

TEST_F(WithdrawnRightsTest, DeleteTableWithdrawnKeepsHerDroppedTable)
{
    for (const char *name : {"notes", "memos"})
        ASSERT_NE(AsOlga(std::string("create table ") + name + " (a char(5));"), 0) << OlgaStatus();
    ASSERT_EQ(Exec("revoke delete table notes from olga;"), kTypeRevoke) << Status();
    ASSERT_EQ(Exec("revoke delete table memos from olga;"), kTypeRevoke) << Status();
    ASSERT_EQ(Exec("grant delete table memos to olga;"), kTypeGrant) << Status();
    for (const char *name : {"notes", "memos"})
        ASSERT_NE(AsOlga(std::string("drop table ") + name + ";"), 0) << OlgaStatus();

    EXPECT_EQ(AsOlga("delete table notes;"), 0);
    EXPECT_EQ(OlgaStatus(), "Table delete permision denied");
    // The right given back is hers again.
    EXPECT_NE(AsOlga("delete table memos;"), 0) << OlgaStatus();
    // The refused table is still there for whoever may remove it.
    EXPECT_NE(Exec("delete table notes;"), 0) << Status();
}

TEST_F(WithdrawnRightsTest, ChangeWithdrawnRefusesHerPasswordChange)
{
    ASSERT_EQ(Exec("revoke change from olga;"), kTypeRevoke) << Status();
    EXPECT_EQ(AsOlga("change password newpass9;"), 0);
    EXPECT_EQ(OlgaStatus(), "Change permission denied");
    EXPECT_NE(LoggedIn("olga,olgapw12"), nullptr);
    EXPECT_EQ(LoggedIn("olga,newpass9"), nullptr);

    ASSERT_EQ(Exec("grant change user privilege from olga;"), kTypeGrant) << Status();
    EXPECT_NE(AsOlga("change password newpass9;"), 0) << OlgaStatus();
    EXPECT_NE(LoggedIn("olga,newpass9"), nullptr);
}

TEST_F(WithdrawnRightsTest, LoginWithdrawnRefusesHerLogin)
{
    ASSERT_EQ(Exec("revoke login from olga;"), kTypeRevoke) << Status();
    VELQUOR_OBJECT *o = NewObject();
    EXPECT_EQ(Exec(o, "login olga,olgapw12;"), 0);
    EXPECT_EQ(Status(o), "Login permission denied");
    EXPECT_STREQ(o->user_name, "");
    // A wrong password still says no more than that the login failed.
    EXPECT_EQ(Exec(o, "login olga,wrongpw1;"), 0);
    EXPECT_EQ(Status(o), "Login failed.");

    ASSERT_EQ(Exec("grant login from olga;"), kTypeGrant) << Status();
    EXPECT_EQ(Exec(o, "login olga,olgapw12;"), kTypeLogin) << Status(o);
}

TEST_F(WithdrawnRightsTest, CreateTableWithdrawnRefusesEveryWayOfMakingATable)
{
    ASSERT_NE(AsOlga("create table src (a char(5));"), 0) << OlgaStatus();
    ASSERT_NE(AsOlga("insert into src values ('x');"), 0) << OlgaStatus();
    ASSERT_EQ(Exec("revoke create table from olga;"), kTypeRevoke) << Status();
    for (const char *text : {"create table made (a char(5));", "create table made as select * from src;",
                             "select * from src into made;", "select a from src into temp made;"}) {
        EXPECT_EQ(AsOlga(text), 0) << text;
        EXPECT_EQ(OlgaStatus(), "Create table permision denied") << text;
        EXPECT_EQ(Exec("select * from made;"), 0) << text << ": the table was made";
    }
    ASSERT_EQ(Exec("grant create table from olga;"), kTypeGrant) << Status();
    EXPECT_NE(AsOlga("select * from src into made;"), 0) << OlgaStatus();
    EXPECT_NE(Exec("select * from made;"), 0) << Status();
}

TEST_F(WithdrawnRightsTest, HerOwnTableIsHersToSetAndUpload)
{
    ASSERT_NE(AsOlga("create table docs (k char(8), doc storage);"), 0) << OlgaStatus();
    // Her table's group is none of her session's: a new table takes the
    // group of the catalogue's first row, and an administrator may move it.
    ASSERT_NE(Exec("set table group docs sales;"), 0) << Status();
    EXPECT_NE(AsOlga("set table permission docs (allread = y);"), 0) << OlgaStatus();
    EXPECT_EQ(OlgaStatus(), "Set table command successful.");
    home_.write("db/default/blob/olga/doc.bin", "hello");
    EXPECT_NE(AsOlga("upload binary to table docs fieldname = doc value = k1 filename = doc.bin;"), 0)
        << OlgaStatus();
    EXPECT_NE(AsOlga("create index docs_k on docs (k);"), 0) << OlgaStatus();

    // Another ordinary user's table is not hers.
    ASSERT_NE(Exec("add user ivan,ivanpw12,o;"), 0) << Status();
    VELQUOR_OBJECT *ivan = LoggedIn("ivan,ivanpw12");
    ASSERT_NE(ivan, nullptr);
    EXPECT_EQ(Exec(ivan, "set table permission docs (allread = n);"), 0);
    EXPECT_EQ(Status(ivan), "Authorization failure.");
}

}  // namespace
