// Background commands: ADD writes the row with the session's identity, the
// SET statement's pool never finds a command, and the walk hands every live
// row's command to the host under the row's identity.
#include <string>
#include <vector>

#include "login_fixture.h"
#include "security/background_commands.h"

namespace {

// Exec answers a statement that succeeded with its type number and a refused one with 0, so the
// tests compare with these numbers and not with 1.
constexpr int32_t kTypeLogin = 32;
constexpr int32_t kTypeAdd = 70;

// Collect gets nothing but the command text, so what it gathers has to go into a global. It
// outlives a test, which is why SetUp empties it.
std::vector<std::string> g_seen;

void Collect(const char *command)
{
    std::string text(command);
    // For a text of blanks only, find_last_not_of gives npos and npos + 1 wraps to 0, so the whole
    // text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    g_seen.push_back(text);
}

class BackgroundCommandTest : public LoginTest {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        g_seen.clear();
        // The 'O' given here is what the tests later expect as userpwr in the stored row and as
        // the runner's privilege after a walk.
        AddUser("anna", "annapw", "O", "sales");
        ASSERT_EQ(Exec(obj_, "login anna,annapw;"), kTypeLogin) << Status();
    }

    // The trimmed fields of the live autotbl rows.
    std::vector<std::string> Column(const std::string &field)
    {
        std::vector<std::string> values;
        TABLEOBJECT *t = OpenHomeTable(obj_, "autotbl");
        // ASSERT_NE cannot be used in a function that returns a value, so a failed open is only
        // recorded here, and the loop and CloseDf test t again.
        EXPECT_NE(t, nullptr);
        for (int64_t n = 1; t != nullptr && n <= t->RecordCount(); ++n) {
            recordinfo *r = ReadAnyRow(t, n);
            // RecordCount also counts rows that are no longer live, so they are skipped here and
            // the result may be shorter than the count.
            if (!IsLiveRow(r))
                continue;
            char text[400];
            CopyTrimmedField(r, field.c_str(), text, sizeof text);
            values.push_back(text);
        }
        if (t != nullptr)
            CloseDf(t);
        return values;
    }
};

TEST_F(BackgroundCommandTest, AddStoresTheCommandWithTheSessionIdentity)
{
    EXPECT_EQ(Exec("ADD BACKGROUND COMMAND nightly, 60, 'select * from orders;';"), kTypeAdd) << Status();
    EXPECT_EQ(Status(), "Add bacground command is successful.");
    const std::pair<const char *, std::string> expected[] = {
        {"name", "nightly"},          {"execinterval", "60"},  {"execintervalunit", "minute"},
        {"enabled", "y"},             {"locked", "n"},         {"transmitoutputflag", "n"},
        {"username", "anna"},         {"userpwr", "O"},        {"databasename", "default"},
        {"command", "select * from orders;"},
        {"password", std::string(obj_->password).substr(0, 32)},  // the session's stored value
    };
    for (const auto &e : expected) {
        std::vector<std::string> values = Column(e.first);
        // An assertion and not an expectation, because values[0] below needs exactly one row.
        ASSERT_EQ(values.size(), 1u) << e.first;
        EXPECT_EQ(values[0], e.second) << e.first;
    }
}

TEST_F(BackgroundCommandTest, RefusalsLeaveTheTableAlone)
{
    ASSERT_EQ(Exec("add background command nightly, 60, 'pack table orders;';"), kTypeAdd) << Status();
    struct Case {
        const char *text;
        const char *status;
    };
    // The first two cases show that names are compared without case, while the message repeats the
    // name as typed. The two drop cases name a wrong keyword or no command, so the stored row must
    // survive them.
    const Case cases[] = {
        {"add background command nightly, 5, 'x';",
         "Bacground command 'nightly' already exist!! Try another command name."},
        {"add background command NIGHTLY, 5, 'x';",
         "Bacground command 'NIGHTLY' already exist!! Try another command name."},
        {"add background command other, sixty, 'x';", "Time interval expected"},
        {"add background command other, 60, x;", "Background command string expected"},
        {"add background command other 60, 'x';", "',' expected!!"},
        {"add background command other, 60 'x';", "',' expected!!"},
        {"add background job other, 60, 'x';", "Missing keyword 'command'"},
        {"drop background job nightly;", "Unknown keyword 'job'!!"},
        {"drop background command ;", "Missing Background command name."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Exec(c.text), 0) << c.text;
        EXPECT_EQ(Status(), c.status) << c.text;
    }
    // The function is called directly on the statement text. The command is in autotbl, yet it is
    // reported missing, because the search goes to the pool and not to the table.
    CopyText(obj_->StatementText, sizeof obj_->StatementText, "set background command attributes nightly (enabled = n);");
    EXPECT_EQ(SetBackgroundCommandAttributes(obj_), 0);
    EXPECT_EQ(Status(), "Background command 'nightly' not found in the background command pool.");
    EXPECT_EQ(Column("name"), std::vector<std::string>{"nightly"});
}

TEST_F(BackgroundCommandTest, OverlongCommandIsRefusedNotCut)
{
    // Cutting the text would store a different statement, which a later walk would hand to the
    // host. So the result must be 0 and no row may appear.
    std::string text = "add background command big, 1, '" + std::string(64001, 'x') + "';";
    EXPECT_EQ(Exec(text), 0);
    EXPECT_TRUE(Column("name").empty());
}

TEST_F(BackgroundCommandTest, PasswordAsTypedIsNeverStored)
{
    VELQUOR_OBJECT *owner = NewObject();
    ASSERT_EQ(SetOwnerAccess(owner), 1);
    ASSERT_EQ(Exec(owner, "add background command job, 1, 'pack table t;';"), kTypeAdd) << Status(owner);
    std::vector<std::string> pwd = Column("password");
    ASSERT_EQ(pwd.size(), 1u);
    EXPECT_NE(pwd[0], BuiltInSystemPassword());
    // The salted form, as far as the column holds it: a salt of its own,
    // ':', the start of the hash.
    ASSERT_EQ(pwd[0].size(), 32u);
    // The 32 characters are 16 of salt, the ':' at index 16 and the first 15 of the hash.
    EXPECT_EQ(pwd[0][16], ':');
    EXPECT_EQ(pwd[0].find_first_not_of("0123456789abcdef:"), std::string::npos) << pwd[0];
}

TEST_F(BackgroundCommandTest, WalkRunsEveryLiveRowInOrderEveryTime)
{
    VELQUOR_OBJECT *runner = NewObject();
    // An empty table is a successful walk and gives 1; a missing callback gives 0.
    EXPECT_EQ(RunBackgroundCommands(runner, Collect), 1);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(RunBackgroundCommands(runner, nullptr), 0);

    ASSERT_EQ(Exec("add background command first, 60, 'pack table a;';"), kTypeAdd) << Status();
    ASSERT_EQ(Exec("add background command second, 60, 'pack table b;';"), kTypeAdd) << Status();
    // Both rows have an interval of 60, yet the second walk follows at once and must hand over
    // both again: the walk does not wait for intervals.
    for (int call = 0; call < 2; ++call) {
        g_seen.clear();
        EXPECT_EQ(RunBackgroundCommands(runner, Collect), 1);
        EXPECT_EQ(g_seen, (std::vector<std::string>{"pack table a;", "pack table b;"}));
    }
    // The session keeps the last row's identity, in the row's database.
    EXPECT_STREQ(runner->user_name, "anna");
    EXPECT_EQ(runner->privilege, 'O');
    EXPECT_STREQ(runner->database_name, "default");
}

TEST_F(BackgroundCommandTest, FailedConnectStopsTheWalk)
{
    ASSERT_EQ(Exec("add background command first, 60, 'pack table a;';"), kTypeAdd) << Status();
    // A row whose database is gone.
    TABLEOBJECT *t = OpenHomeTable(obj_, "autotbl");
    ASSERT_NE(t, nullptr);
    // Reading row 1 fills the record buffer, which then serves as a template: fields not set
    // below, such as user and password, are taken over from the first command.
    ReadAnyRow(t, 1);
    SetRecordField(t->records, "name", "second");
    SetRecordField(t->records, "databasename", "vanished");
    SetRecordField(t->records, "command", "pack table b;");
    ASSERT_TRUE(AddCurrentRecord(t));
    // Row 1 is read again to get its valid database name back, so the third row could run if the
    // walk reached it.
    ReadAnyRow(t, 1);
    SetRecordField(t->records, "name", "third");
    SetRecordField(t->records, "command", "pack table c;");
    ASSERT_TRUE(AddCurrentRecord(t));
    CloseDf(t);

    VELQUOR_OBJECT *runner = NewObject();
    // The result is 1 although the walk stopped at the second row, so the return value does not
    // tell that commands were left out.
    EXPECT_EQ(RunBackgroundCommands(runner, Collect), 1);
    EXPECT_EQ(g_seen, std::vector<std::string>{"pack table a;"});
}

} // namespace
