// Background commands: ADD writes the row with the session's identity, the
// SET statement's pool never finds a command, and the walk hands every live
// row's command to the host under the row's identity.
#include <cstdio>
#include <string>
#include <vector>

#include "catalog/catalog_rows.h"
#include "../security/login_fixture.h"
#include "security/admission.h"
#include "statements/access/background_commands.h"

namespace {

// Follows background commands from the ADD statement that stores them in autotbl to the walk that
// hands them to a callback. The fixture logs in as anna, so the rows added through obj_ carry her
// identity, and Column reads the stored fields back. RunBackgroundCommands works on a separate
// session, which takes on the identity of the row being run. The callbacks receive only the
// command text, so they report through file-level variables that have to be reset before use.
constexpr int32_t kTypeLogin = 32;
constexpr int32_t kTypeAdd = 70;

// Commands received by Collect, in call order. It outlives a single test, so SetUp empties it.
std::vector<std::string> g_seen;

void Collect(const char *command)
{
    std::string text(command);
    // Trailing blanks are cut so that the text compares equal to the command as typed. For a text
    // of blanks alone, find_last_not_of gives npos, npos + 1 wraps to 0, and the whole string is
    // erased.
    text.erase(text.find_last_not_of(' ') + 1);
    g_seen.push_back(text);
}

class BackgroundCommandTest : public LoginTest {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        g_seen.clear();
        AddUser("anna", "annapw", "O", "sales");
        ASSERT_EQ(Exec(obj_, "login anna,annapw;"), kTypeLogin) << Status();
    }

    // The trimmed fields of the live autotbl rows.
    std::vector<std::string> Column(const std::string &field)
    {
        std::vector<std::string> values;
        TABLEOBJECT *t = OpenHomeTable(obj_, "autotbl");
        // ASSERT_NE cannot be used in a function that returns a value, so a null table is only
        // recorded as a failure here. The loop condition and the check before CloseDf then keep
        // the null pointer from being used.
        EXPECT_NE(t, nullptr);
        for (int64_t n = 1; t != nullptr && n <= t->RecordCount(); ++n) {
            recordinfo *r = ReadAnyRow(t, n);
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
    // The statement supplies just the name, the interval and the command. The ADD fills in the
    // rest: the unit minute, the flags, and the user, privilege, database and password.
    const std::pair<const char *, std::string> expected[] = {
        {"name", "nightly"},          {"execinterval", "60"},  {"execintervalunit", "minute"},
        {"enabled", "y"},             {"locked", "n"},         {"transmitoutputflag", "n"},
        {"username", "anna"},         {"userpwr", "O"},        {"databasename", "default"},
        {"command", "select * from orders;"},
        {"password", obj_->password},  // the session's stored value, whole
    };
    // Checked first, so that the password comparison below is known to be against a salted value
    // and not a plain one.
    ASSERT_TRUE(IsSaltedPasswordForm(obj_->password));
    for (const auto &e : expected) {
        std::vector<std::string> values = Column(e.first);
        // Exactly one value also means exactly one live row, and it makes values[0] valid to read.
        ASSERT_EQ(values.size(), 1u) << e.first;
        EXPECT_EQ(values[0], e.second) << e.first;
    }
}

// Each command gets the next number of the table's auto_id counter, kept
// in the file: a number is never handed out twice, not even after the row
// that had it was dropped and the table packed.
TEST_F(BackgroundCommandTest, EachCommandGetsANumberOfItsOwn)
{
    for (const char *name : {"first", "second", "third"})
        ASSERT_EQ(Exec(std::string("add background command ") + name + ", 60, 'pack table a;';"), kTypeAdd) << Status();
    EXPECT_EQ(Column("auto_id"), (std::vector<std::string>{"1", "2", "3"}));
    // The row dropped is the one with the highest number. Taking the largest live auto_id plus one
    // would give 3 again, while the counter goes on to 4.
    ASSERT_NE(Exec("drop background command third;"), 0) << Status();
    ASSERT_EQ(Exec("add background command fourth, 60, 'pack table a;';"), kTypeAdd) << Status();
    EXPECT_EQ(Column("name"), (std::vector<std::string>{"first", "second", "fourth"}));
    EXPECT_EQ(Column("auto_id"), (std::vector<std::string>{"1", "2", "4"}));
}

TEST_F(BackgroundCommandTest, RefusalsLeaveTheTableAlone)
{
    ASSERT_EQ(Exec("add background command nightly, 60, 'pack table orders;';"), kTypeAdd) << Status();
    struct Case {
        const char *text;
        const char *status;
    };
    // The first two cases show that names are compared without regard to case, while the message
    // quotes the name as it was typed.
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
    // The SET function is called directly and not through Exec, so the statement text has to be
    // placed in the session beforehand.
    CopyText(obj_->StatementText, sizeof obj_->StatementText, "set background command attributes nightly (enabled = n);");
    EXPECT_EQ(SetBackgroundCommandAttributes(obj_), 0);
    EXPECT_EQ(Status(), "Background command 'nightly' not found in the background command pool.");
    EXPECT_EQ(Column("name"), std::vector<std::string>{"nightly"});
}

// A command cut to fit would later run as a different statement, so the test wants no row at all.
TEST_F(BackgroundCommandTest, OverlongCommandIsRefusedNotCut)
{
    std::string text = "add background command big, 1, '" + std::string(64001, 'x') + "';";
    EXPECT_EQ(Exec(text), 0);
    EXPECT_TRUE(Column("name").empty());
}

TEST_F(BackgroundCommandTest, PasswordAsTypedIsNeverStored)
{
    // The row is added by a second session with owner access, while Column reads it through obj_;
    // both work on the same autotbl.
    VELQUOR_OBJECT *owner = NewObject();
    ASSERT_EQ(SetOwnerAccess(owner), 1);
    ASSERT_EQ(Exec(owner, "add background command job, 1, 'pack table t;';"), kTypeAdd) << Status(owner);
    std::vector<std::string> pwd = Column("password");
    ASSERT_EQ(pwd.size(), 1u);
    EXPECT_NE(pwd[0], BuiltInSystemPassword());
    // The salted form, whole: a salt of its own, ':', the hash.
    EXPECT_TRUE(IsSaltedPasswordForm(pwd[0].c_str())) << pwd[0];
    // The salt keeps the stored text from being predictable, so it is checked by verifying the
    // password against it, not by comparing strings.
    EXPECT_EQ(VerifyPassword(BuiltInSystemPassword(), pwd[0].c_str()), 1);
}

// What a row carries must let its commands through the admission check when
// they run: a stored password cut to the column would match no verification
// file.
VELQUOR_OBJECT *g_runner = nullptr;
std::vector<int> g_admitted;

// Called during the walk, while g_runner carries the identity of the current row. The admission
// check looks at that session, so the command text is not needed, but g_runner must be set before
// the walk starts.
void CheckAdmitted(const char *)
{
    g_admitted.push_back(CheckStatementAllowed(g_runner));
}

TEST_F(BackgroundCommandTest, RowIdentityIsAdmittedWhenItsCommandRuns)
{
    ASSERT_EQ(Exec("add background command nightly, 60, 'pack table a;';"), kTypeAdd) << Status();
    g_runner = NewObject();
    g_admitted.clear();
    EXPECT_EQ(RunBackgroundCommands(g_runner, CheckAdmitted), 1);
    // A single 1 means that the callback ran once and that its statement was admitted.
    EXPECT_EQ(g_admitted, std::vector<int>{1}) << Status(g_runner);
    EXPECT_STREQ(g_runner->user_name, "anna");
    EXPECT_STREQ(g_runner->password, obj_->password);
    g_runner = nullptr;
}

// A home made while the password column held 32 characters: the salted form
// does not fit, so no row is written rather than one with a cut value.
TEST_F(BackgroundCommandTest, NarrowPasswordColumnGetsNoRow)
{
    const std::string path = std::string(obj_->database_root) + "/autotbl";
    // SystemFieldDef holds bare pointers to the names, and the table they come from is closed
    // before the new one is created, so the names are copied here.
    std::vector<std::string> names;
    std::vector<SystemFieldDef> fields;
    TABLEOBJECT *t = OpenHomeTable(obj_, "autotbl");
    ASSERT_NE(t, nullptr);
    for (FIELDINFO *f = t->fields; f != nullptr; f = f->next)
        names.push_back(f->name);
    // All names are in place before the first c_str() is taken. Adding to the vector later could
    // move the strings and leave earlier pointers dangling.
    size_t k = 0;
    for (FIELDINFO *f = t->fields; f != nullptr; f = f->next, ++k) {
        // The password column alone is changed, to 32 characters of type c; the other fields keep
        // their type, width and autoinc setting.
        bool password = QRV_StrICmp(f->name, "password") == 0;
        fields.push_back({names[k].c_str(), password ? 'c' : f->type, password ? 32 : f->width, 'y', f->autoinc,
                          nullptr});
    }
    CloseDf(t);
    ASSERT_EQ(std::remove(path.c_str()), 0);
    t = CreateSystemTable(obj_, path.c_str(), fields.data(), fields.size(), nullptr, nullptr);
    ASSERT_NE(t, nullptr) << Status();
    CloseDf(t);

    EXPECT_EQ(Exec("add background command nightly, 60, 'pack table a;';"), 0);
    EXPECT_EQ(Status(), "Table 'autotbl' : its password column is too narrow for a stored password; the "
                        "background command is not added.");
    EXPECT_TRUE(Column("name").empty());
}

TEST_F(BackgroundCommandTest, WalkRunsEveryLiveRowInOrderEveryTime)
{
    VELQUOR_OBJECT *runner = NewObject();
    // An empty table counts as a successful walk with no calls, whereas a null callback is refused
    // with 0.
    EXPECT_EQ(RunBackgroundCommands(runner, Collect), 1);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(RunBackgroundCommands(runner, nullptr), 0);

    ASSERT_EQ(Exec("add background command first, 60, 'pack table a;';"), kTypeAdd) << Status();
    ASSERT_EQ(Exec("add background command second, 60, 'pack table b;';"), kTypeAdd) << Status();
    // The second walk follows at once and still hands out both commands, so a walk neither uses up
    // rows nor waits for their interval of 60.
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
    // Row 1 is loaded as a template: the fields not set below, such as the user and password, keep
    // its valid values in the new record.
    ReadAnyRow(t, 1);
    SetRecordField(t->records, "name", "second");
    SetRecordField(t->records, "databasename", "vanished");
    SetRecordField(t->records, "command", "pack table b;");
    ASSERT_TRUE(AddCurrentRecord(t));
    // Reading row 1 again brings back its database name. Without this the third row would also
    // name the vanished database, and its absence from g_seen would not prove that the walk had
    // stopped.
    ReadAnyRow(t, 1);
    SetRecordField(t->records, "name", "third");
    SetRecordField(t->records, "command", "pack table c;");
    ASSERT_TRUE(AddCurrentRecord(t));
    CloseDf(t);

    VELQUOR_OBJECT *runner = NewObject();
    // The walk returns 1 even when it stops early, so only the commands collected show how far it
    // got.
    EXPECT_EQ(RunBackgroundCommands(runner, Collect), 1);
    EXPECT_EQ(g_seen, std::vector<std::string>{"pack table a;"});
}

} // namespace
