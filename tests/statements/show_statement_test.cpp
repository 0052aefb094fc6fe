// SHOW: every form's answer is the statement's status text; no rows.
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <string>

#include "core/platform/files.h"
#include "core/platform/text.h"
#include "../exec/exec_fixture.h"
#include "statements/show_statement.h"

namespace {

// ExecStatement returns the statement's type code on success and 0 on refusal, so these values
// also tell which statement ran.
constexpr int32_t kTypeShow = 41;
constexpr int32_t kTypeLogin = 32;

class ShowTest : public ExecTest {
protected:
    void SetUp() override
    {
        // Removed before the fixture starts, so that a value exported by the calling shell cannot
        // reach the start.
        unsetenv("CORVADB_ADMIN_PASSWORD");
        ExecTest::SetUp();
        Start();
    }
    // A failed ASSERT leaves just this helper: the calling test goes on without a login, and its
    // later failures follow from that.
    void Login() { ASSERT_EQ(ExecStatement(obj_, "login quorvane,tolvibe;"), kTypeLogin) << Status(); }
    int32_t Exec(const std::string &text) { return ExecStatement(obj_, text.c_str()); }
    // Calls the handler itself, past the router (for instance modes the
    // router would send elsewhere, and first words it would not route here).
    int Direct(const std::string &text)
    {
        // The handler takes its statement from the object, not from an argument. It returns 1 or
        // 0, not the type code that Exec returns.
        CopyText(obj_->StatementText, sizeof obj_->StatementText, text.c_str());
        return ShowStatement(obj_);
    }
};

// True when text has pattern's shape: '9' stands for any digit, every other
// character for itself.
bool HasShape(const std::string &text, const std::string &pattern)
{
    // Equal lengths are needed first: the loop indexes pattern with text's positions.
    if (text.size() != pattern.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // The cast matters because isdigit is undefined for a negative char value.
        bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        // The conditional covers both comparisons: under a '9' a non-digit fails, elsewhere a
        // differing character does. With "99:99:99:00", "12:30:45:00" passes and "12:30:45:07"
        // fails at its last character.
        if (pattern[i] == '9' ? !digit : text[i] != pattern[i])
            return false;
    }
    return true;
}

struct ShowCase {
    const char *text;
    bool ok;
    const char *status;  // "" for a status computed by the test
};

TEST_F(ShowTest, EachFormAnswersItsFact)
{
    Login();
    // The column reported for an unexpected word is that of its last letter, counted from 1: in
    // "show version extra;" the word fills columns 14 to 18, hence '18'. For a missing ';' it is
    // one past the end: "show version" has 12 characters, hence '13'.
    const ShowCase cases[] = {
        {"show version;", true, "Version: 1.1"},
        {"SHOW VERSION ;", true, "Version: 1.1"},
        {"show version", false, "Missing ';' or Unexpected end of command around column '13'"},
        {"show database;", true, "default"},
        {"Show Mode;", true, "No Network Mode"},
        {"show user;", true, "quorvane"},
        {"show user account summary;", true, "Max user capacity: 100000000 ,Used: 1 ,Available: 99999999"},
        {"show version extra;", false, "Unexpected symbol: 'extra' around column '18'"},
        {"show database extra;", false, "Unexpected symbol: 'extra' around column '19'"},
        {"show user extra;", false, "Unexpected symbol: 'extra' around column '15'"},
        {"show mode mode;", false, "Unexpected symbol: 'mode' around column '14'"},
        {"show colors;", false, "Unrecognized command"},
        {"show;", false, "Unrecognized command"},
        {"show user account;", false, "Unrecognized command"},
        {"show user account summary now;", false, "Unexpected symbol: 'now' around column '29'"},
    };
    for (const ShowCase &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Exec(c.text), c.ok ? kTypeShow : 0);
        EXPECT_EQ(Status(), c.status);
        // SHOW leaves no current query behind, whether it succeeds or is refused.
        EXPECT_EQ(obj_->CurrentQuery, nullptr);
    }
    // The home differs from run to run, so the answer is compared with the object's own field; the
    // last check keeps two empty strings from passing as equal.
    EXPECT_EQ(Exec("show home;"), kTypeShow);
    EXPECT_EQ(Status(), obj_->home_dir);
    EXPECT_NE(Status(), "");
}

TEST_F(ShowTest, RefusedBeforeLoginAndForAnotherFirstWord)
{
    // With both fields empty the session counts as not logged in.
    CopyText(obj_->user_name, sizeof obj_->user_name, "");
    CopyText(obj_->password, sizeof obj_->password, "");
    EXPECT_EQ(Exec("show version;"), 0);
    EXPECT_EQ(Status(), "You are not logged in !!!!");
    Login();
    EXPECT_EQ(Direct("list version;"), 0);
    EXPECT_EQ(Status(), "Unrecognized command");
}

TEST_F(ShowTest, UserNamesTheSuperuserByPrivilege)
{
    Login();
    const struct {
        char letter;
        const char *status;
    } cases[] = {{'S', "Superuser"}, {'s', "Superuser"}, {'A', "quorvane"}, {'m', "quorvane"}};
    for (const auto &c : cases) {
        // Changed on the session after login, which shows that the answer follows the session's
        // current letter; 'A' and 'm' get the login name.
        obj_->privilege = c.letter;
        EXPECT_EQ(Direct("show user;"), 1);
        EXPECT_EQ(Status(), c.status) << c.letter;
    }
}

TEST_F(ShowTest, ModeFollowsTheInstance)
{
    Login();
    inst_->local_mode = 0;
    EXPECT_EQ(Direct("show mode;"), 1);
    EXPECT_EQ(Status(), "Server Mode");
    inst_->local_mode = 1;
    EXPECT_EQ(Direct("show mode;"), 1);
    EXPECT_EQ(Status(), "No Network Mode");
}

TEST_F(ShowTest, HostDefaultsToLocalHostAndKeepsIt)
{
    Login();
    // An empty host and one of blanks alone both count as unset.
    const char *unset[] = {"", "   "};
    for (const char *host : unset) {
        CopyText(inst_->current_host, sizeof inst_->current_host, host);
        // A refused HOST form changes nothing.
        EXPECT_EQ(Exec("show host now;"), 0);
        EXPECT_STREQ(inst_->current_host, host);
        EXPECT_EQ(Exec("show host;"), kTypeShow);
        EXPECT_EQ(Status(), "LocalHost");
        // SHOW HOST also stores the default in the instance. That is why the refused form runs
        // first, while the field still holds the unset value.
        EXPECT_STREQ(inst_->current_host, "LocalHost");
    }
    CopyText(inst_->current_host, sizeof inst_->current_host, "orchard");
    EXPECT_EQ(Exec("show host;"), kTypeShow);
    EXPECT_EQ(Status(), "orchard");
}

TEST_F(ShowTest, DateAndTimeUseTheStatusFormats)
{
    Login();
    EXPECT_EQ(Exec("show date;"), kTypeShow);
    // The clock moves between the statement and the check, so the shape is compared and not the
    // value.
    EXPECT_TRUE(HasShape(Status(), "9999-99-99")) << Status();
    EXPECT_EQ(Exec("show time;"), kTypeShow);
    EXPECT_TRUE(HasShape(Status(), "99:99:99:00")) << Status();
    EXPECT_EQ(Exec("show date now;"), 0);
    EXPECT_EQ(Exec("show time now;"), 0);
}

TEST_F(ShowTest, FileHandleCountsTheDataFileLayer)
{
    Login();
    // ASSERT macros need a function returning void, so the counts come back through pointers. A
    // failure leaves the lambda alone, with the counters possibly still 0.
    auto counts = [&](int *opened, int *closed) {
        ASSERT_EQ(Exec("show filehandle;"), kTypeShow);
        ASSERT_EQ(std::sscanf(obj_->status_text, "file_open_count=%d , file_close_count=%d", opened, closed), 2)
            << Status();
    };
    int o1 = 0, c1 = 0, o2 = 0, c2 = 0, o3 = 0, c3 = 0;
    counts(&o1, &c1);
    counts(&o2, &c2);  // what one SHOW itself opens and closes
    FILE *f = QRV_OpenDataFile(home_.sub("counted.dat").c_str(), QRV_O_CREAT | QRV_O_RDWR, 0);
    ASSERT_NE(f, nullptr);
    QRV_CloseFile(f);
    counts(&o3, &c3);
    // The difference between two SHOWs includes what a SHOW itself opens, so that cost is measured
    // first. If the counts were 10, 13 and 17, one SHOW costs 3 and 17 - 13 = 3 + 1 accounts for
    // the extra file.
    EXPECT_EQ(o3 - o2, (o2 - o1) + 1);
    EXPECT_EQ(c3 - c2, (c2 - c1) + 1);
}

} // namespace
