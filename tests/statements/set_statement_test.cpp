/*
 * Runs SET statements through a logged-in session and checks three results of each: the number
 * Exec returns, the status text, and the state the statement should or should not have changed.
 * Switches are checked in the fields of the instance slot inst_, while table, user and database
 * forms are read back from their catalog rows. Since inst_ and obj_ are shared by all statements
 * of a test, the tests set a known starting value or take a copy of a row before they run the
 * statement. Refusals matter as much as successes: a bad word, a surplus word or a lacking
 * privilege must return 0 and leave the state as it was.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "../security/login_fixture.h"
#include "catalog/systable_rows.h"
#include "security/database_list.h"
#include "statements/access/user_admin.h"
#include "statements/set_statement.h"

namespace {

// Returned by Exec for a SET statement that succeeds, whichever form it has; a failed one returns
// 0.
constexpr int32_t kTypeSet = 42;

// Adds the two kinds of login the tests compare, an administrator and an ordinary user, and a way
// to read a table's catalog row. Both logins act on the fixture's single session, so a later login
// replaces the earlier one.
class SetStatementTest : public LoginTest {
protected:
    void LoginAdmin() { LoginAs("quorvane", "tolvibe"); }
    // Creates olga and then logs her in, so a test that only needs her to exist calls AddUser
    // itself and keeps the administrator's session.
    void LoginOrdinary()
    {
        AddUser("olga", "olgapw1", "O");
        LoginAs("olga", "olgapw1");
    }
    // Returns a copy, which lets a test hold the row from before a statement and compare it with
    // the row after. A lookup that finds nothing fails the expectation and returns the zeroed
    // entry.
    SysTableEntry Row(const std::string &table)
    {
        SysTableEntry entry{};
        EXPECT_GT(GetSysTableEntry(obj_, table.c_str(), &entry), 0);
        return entry;
    }
    // Removes trailing blanks only, so a padded field such as "sales   " compares equal to
    // "sales", while blanks at the front or inside still count.
    static std::string Trim(const char *text)
    {
        std::string s = text;
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }
};

// One statement with the instance field it works on. The pointer to member lets a single loop set
// and check a different field for each row.
struct SwitchCase {
    const char *text;
    uint8_t UserSlot::*field;
    uint8_t before;
    uint8_t after;
    const char *message;
};

TEST_F(SetStatementTest, SwitchFormsChangeTheirInstanceField)
{
    // Three rows expect success without a change: "set debug maybe" and "set cursor mode maybe"
    // leave a 1 standing, and "set server lights on" leaves a 0. The field messages_disabled runs
    // against the word typed: "set message on" takes it from 1 to 0, and off takes it from 0 to 1.
    const SwitchCase cases[] = {
        {"set debug on;", &UserSlot::DebugMode, 0, 1, "Set debug mode command successful."},
        {"SET DEBUG OFF;", &UserSlot::DebugMode, 1, 0, "Set debug mode command successful."},
        {"set debug maybe;", &UserSlot::DebugMode, 1, 1, "Set debug mode command successful."},
        {"set server display on;", &UserSlot::display_on, 0, 1, "Set server display command successful."},
        {"set server display off;", &UserSlot::display_on, 1, 0, "Set server display command successful."},
        {"set server lights on;", &UserSlot::display_on, 0, 0, "Set server display command successful."},
        {"set cursor mode on;", &UserSlot::CursorMode, 0, 1, "Set cursor mode command successful."},
        {"set cursor mode off;", &UserSlot::CursorMode, 1, 0, "Set cursor mode command successful."},
        {"set cursor mode maybe;", &UserSlot::CursorMode, 1, 1, "Set cursor mode command successful."},
        {"set distributed on;", &UserSlot::distributed_mode, 0, 1, "Set distributed command successful."},
        {"set distributed off;", &UserSlot::distributed_mode, 1, 0, "Set distributed command successful."},
        {"set compression on;", &UserSlot::compression, 0, 1, "Set compression command successful."},
        {"set compression OFF;", &UserSlot::compression, 1, 0, "Set compression command successful."},
        {"set encryption on;", &UserSlot::encryption, 0, 1, "Set encryption command successful."},
        {"set monitor off;", &UserSlot::monitor_on, 1, 0, "Set monitor command successful."},
        {"set monitor on;", &UserSlot::monitor_on, 0, 1, "Set monitor command successful."},
        {"set monitor output logfile;", &UserSlot::monitor_destination, 0, 1, "Set monitor command successful."},
        {"set monitor output screen;", &UserSlot::monitor_destination, 1, 0, "Set monitor command successful."},
        {"set error off;", &UserSlot::storage_messages, 1, 0, "Set error command successful."},
        {"set message on;", &UserSlot::messages_disabled, 1, 0, "Set message command successful."},
        {"set message off;", &UserSlot::messages_disabled, 0, 1, "Set message command successful."},
        {"set commdebug on;", &UserSlot::comm_debug, 0, 1, "Set message command successful."},
        {"set memdebug on;", &UserSlot::mem_debug, 0, 1, "Set message command successful."},
        {"set memdebug off;", &UserSlot::mem_debug, 1, 0, "Set message command successful."},
    };
    LoginAdmin();
    for (const SwitchCase &c : cases) {
        SCOPED_TRACE(c.text);
        // The starting value is written straight into the slot, so a row does not depend on what
        // the row before it left behind.
        inst_->*c.field = c.before;
        EXPECT_EQ(Exec(c.text), kTypeSet) << Status();
        EXPECT_EQ(inst_->*c.field, c.after);
        EXPECT_EQ(Status(), c.message);
    }
}

TEST_F(SetStatementTest, WrongWordsFailAndChangeNothing)
{
    struct Case {
        const char *text;
        const char *message;
    };
    // The four log file sizes cover zero, a negative number, a word, and 99999999999, which is
    // beyond the largest 32-bit signed value, 2147483647. The dbhome message quotes everything
    // after the keyword, with the leading blank and the closing semicolon, so that form takes the
    // raw rest of the statement and not a parsed word.
    const Case cases[] = {
        {"set cursor on;", "Missing keyword 'MODE'."},
        {"set compression maybe;", "Missing keyword 'on' or 'off'."},
        {"set monitor maybe;", "Missing keyword 'on' or 'off' or 'output'."},
        {"set monitor output printer;", "Missing keyword 'screen' or 'logfile'."},
        {"set logfilesize 0;", "Invalid log file size."},
        {"set logfilesize -5;", "Invalid log file size."},
        {"set logfilesize abc;", "Invalid log file size."},
        {"set logfilesize 99999999999;", "Invalid log file size."},
        {"set error maybe;", "Missing keyword 'on/off' !!"},
        {"set message maybe;", "Missing keyword 'on/off' !!"},
        {"set commdebug maybe;", "Missing keyword 'on/off' !!"},
        {"set user name olga;", "Missing keyword 'info' !!"},
        {"set table colour t;", "Missing keyword 'permission' or 'groupname' or owner."},
        {"set database default address ip = 1;", "Missing database name or keyword 'info'"},
        {"set database default info host = 1;", "Missing keyword 'ip' or 'port'."},
        {"set database default info ip 1;", "Missing keyword '='."},
        {"set foo;", "Set type not recognized"},
        {"set dbhome c:\\data;", "' c:\\data;' is not a valid Velquor Database Home."},
    };
    LoginAdmin();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The fields checked below start at 0, the opposite of what an "on" would store, so a
        // value written before the error was found would show.
        inst_->compression = 0;
        inst_->monitor_on = 0;
        inst_->monitor_destination = 0;
        inst_->comm_debug = 0;
        EXPECT_EQ(Exec(c.text), 0);
        EXPECT_EQ(Status(), c.message);
        EXPECT_EQ(inst_->compression, 0);
        EXPECT_EQ(inst_->monitor_on, 0);
        EXPECT_EQ(inst_->monitor_destination, 0);
        EXPECT_EQ(inst_->comm_debug, 0);
        // Not reset in the loop, so a size stored by one bad statement would also fail the cases
        // after it. The starting value is 1.
        EXPECT_EQ(inst_->log_file_size, 1);
    }
}

// Each text begins as a valid switch and ends with a word too many. The value must be stored only
// after the end of the statement has been checked; storing it while parsing would leave the switch
// changed by a statement that returned 0.
TEST_F(SetStatementTest, NoSwitchChangesBeforeTheEndCheck)
{
    LoginAdmin();
    // The last text carries three monitor names, where a later test shows that two are accepted,
    // so the third is the surplus word.
    const char *texts[] = {"set debug on extra;", "set compression on extra;", "set monitor output logfile x;",
                           "set cursor mode on x;", "set logfilesize 5 x;", "set monitor on for a b c;"};
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Exec(text), 0);
        EXPECT_EQ(inst_->DebugMode, 0);
        EXPECT_EQ(inst_->compression, 0);
        EXPECT_EQ(inst_->monitor_destination, 0);
        EXPECT_EQ(inst_->monitor_on, 0);
        EXPECT_EQ(inst_->CursorMode, 0);
        EXPECT_EQ(inst_->log_file_size, 1);
        // The monitor names are held back as well: "a" must not have reached the first slot when
        // "c" makes the statement fail.
        EXPECT_STREQ(inst_->monitor_words[0], "");
    }
}

TEST_F(SetStatementTest, DebugAndDisplayNeedSuperuserOrAdministrator)
{
    LoginOrdinary();
    const char *refused = "You need the privilege of the superuser or a database administrator";
    EXPECT_EQ(Exec("set debug on;"), 0);
    EXPECT_EQ(Status(), refused);
    EXPECT_EQ(inst_->DebugMode, 0);
    EXPECT_EQ(Exec("set server display on;"), 0);
    EXPECT_EQ(Status(), refused);
    EXPECT_EQ(inst_->display_on, 0);
    // Turning them off needs no privilege.
    inst_->DebugMode = 1;
    // The test put the 1 in the slot itself, since olga is refused when she tries to turn debug
    // mode on.
    EXPECT_EQ(Exec("set debug off;"), kTypeSet) << Status();
    EXPECT_EQ(inst_->DebugMode, 0);
}

TEST_F(SetStatementTest, PersonalNeedsALoginAndSaysNothing)
{
    // An empty user name is what makes the session count as not logged in.
    obj_->user_name[0] = '\0';
    EXPECT_EQ(Exec("set personal on;"), 0);
    EXPECT_EQ(Status(), "You are not logged in !!!!");
    EXPECT_EQ(inst_->personal_mode, 0);
    // Every other admitted form refuses a session without a login too.
    EXPECT_EQ(Exec("set compression on;"), 0);
    EXPECT_EQ(inst_->compression, 0);
    // The wording is left open for this form; it must just say something.
    EXPECT_NE(Status(), "");
    LoginOrdinary();
    // The refusal above left its text behind. Clearing it first means the empty status checked
    // below shows that the successful statement wrote nothing.
    obj_->status_text[0] = '\0';
    EXPECT_EQ(Exec("set personal on;"), kTypeSet) << Status();
    EXPECT_EQ(inst_->personal_mode, 1);
    EXPECT_EQ(Status(), "");
    EXPECT_EQ(Exec("set personal off;"), kTypeSet);
    EXPECT_EQ(inst_->personal_mode, 0);
}

TEST_F(SetStatementTest, MonitorNamesAndLogFileSize)
{
    LoginAdmin();
    // The names after FOR go into the slots in the order typed, and the same statement turns the
    // monitor on.
    EXPECT_EQ(Exec("set monitor on for alpha beta;"), kTypeSet) << Status();
    EXPECT_EQ(inst_->monitor_on, 1);
    EXPECT_STREQ(inst_->monitor_words[0], "alpha");
    EXPECT_STREQ(inst_->monitor_words[1], "beta");
    EXPECT_EQ(Exec("set logfilesize 2048;"), kTypeSet) << Status();
    // Starts at 1, so the 2048 can only have come from the statement.
    EXPECT_EQ(inst_->log_file_size, 2048);
    EXPECT_EQ(Status(), "Set logfilesize command successful.");
}

TEST_F(SetStatementTest, MessageSwitchDecidesWhetherReportsAreShown)
{
    LoginAdmin();
    EXPECT_EQ(Exec("set message on;"), kTypeSet);
    EXPECT_EQ(IsLocalClientMode(inst_), 1);
    EXPECT_EQ(inst_->messages_disabled, 0);
    EXPECT_EQ(Exec("set message off;"), kTypeSet);
    EXPECT_EQ(inst_->messages_disabled, 1);
}

TEST_F(SetStatementTest, TablePermissionsGroupAndOwner)
{
    LoginAdmin();
    Enter(obj_);
    // The row is put into the system table directly, so the test needs no CREATE TABLE; the SET
    // TABLE forms work on this row.
    ASSERT_TRUE(AddSysTableRow(obj_, "parts"));
    SysTableEntry before = Row("parts");

    EXPECT_EQ(Exec("set table permission parts (groupread = y, allwrite = N);"), kTypeSet) << Status();
    EXPECT_EQ(Status(), "Set table command successful.");
    SysTableEntry after = Row("parts");
    // The letter is stored in the case it was typed in: y stays small and N stays a capital.
    // Anything that reads these fields has to accept both.
    EXPECT_EQ(Trim(after.groupread), "y");
    EXPECT_EQ(Trim(after.allwrite), "N");
    // A permission the list does not name keeps its old value.
    EXPECT_STREQ(after.alldrop, before.alldrop);

    // A bad item fails the whole list: the earlier item is not written.
    EXPECT_EQ(Exec("set table permission parts (allread = n, groupread = x);"), 0);
    EXPECT_EQ(Status(), "Missing 'y' or 'n' ");
    // The item allread = n is valid and comes first, but groupread = x stops the statement. The
    // items must be collected and written together, or allread would already have changed here.
    EXPECT_STREQ(Row("parts").allread, after.allread);

    // The next four statements each break one part of the list in turn: the permission name, the
    // opening bracket, the equals sign and the closing bracket. Each has its own message.
    EXPECT_EQ(Exec("set table permission parts (foo = y);"), 0);
    EXPECT_EQ(Status(), "foo is not a valid table permission");
    EXPECT_EQ(Exec("set table permission parts groupread = y);"), 0);
    EXPECT_EQ(Status(), "Missing (");
    EXPECT_EQ(Exec("set table permission parts (groupread y);"), 0);
    EXPECT_EQ(Status(), "Missing =");
    EXPECT_EQ(Exec("set table permission parts (groupread = y;"), 0);
    EXPECT_EQ(Status(), "Missing )");

    SysTableEntry kept = Row("parts");
    // Both names are accepted and the statement succeeds, yet the row stays the same.
    EXPECT_EQ(Exec("set table permission parts (groupdelete = y, alldelete = n);"), kTypeSet) << Status();
    SysTableEntry same = Row("parts");
    // Comparing the whole entry also covers fields this test does not name.
    EXPECT_EQ(std::memcmp(&kept, &same, sizeof kept), 0);

    EXPECT_EQ(Exec("set table group parts sales;"), kTypeSet) << Status();
    EXPECT_EQ(Trim(Row("parts").group), "sales");
    EXPECT_EQ(Exec("set table owner parts olga;"), kTypeSet) << Status();
    EXPECT_EQ(Trim(Row("parts").owner), "olga");
    // Setting the owner must not disturb the group written just before.
    EXPECT_EQ(Trim(Row("parts").group), "sales");
}

TEST_F(SetStatementTest, TableThatIsNotThereIsRefused)
{
    LoginAdmin();
    Enter(obj_);
    // The table first is there as a witness: a change that landed on the wrong row would show up
    // in it.
    ASSERT_TRUE(AddSysTableRow(obj_, "first"));
    ASSERT_TRUE(AddSysTableRow(obj_, "second"));
    SysTableEntry first = Row("first");
    EXPECT_EQ(Exec("set table group nosuch sales;"), 0);
    EXPECT_EQ(Status(), "Table 'nosuch' not found.");
    // With debug mode on every name is let through by the lookup: the row
    // written must still be the named table's own.
    inst_->DebugMode = 1;
    // The lookup no longer refuses the name here, but the statement must still fail because there
    // is no row to write.
    EXPECT_EQ(Exec("set table group nosuch sales;"), 0);
    EXPECT_EQ(Exec("set table group second sales;"), kTypeSet) << Status();
    inst_->DebugMode = 0;
    EXPECT_EQ(Trim(Row("second").group), "sales");
    SysTableEntry first_after = Row("first");
    // The copy was taken before the three statements, so equality shows that none of them touched
    // this row.
    EXPECT_EQ(std::memcmp(&first, &first_after, sizeof first), 0);
}

TEST_F(SetStatementTest, TableChangesNeedTheOwnerOrManager)
{
    LoginAdmin();
    Enter(obj_);
    ASSERT_TRUE(AddSysTableRow(obj_, "parts"));
    SysTableEntry before = Row("parts");
    // Logs in on the same session, so from here the administrator's rights are gone until
    // LoginAdmin runs again.
    LoginOrdinary();
    EXPECT_EQ(Exec("set table group parts sales;"), 0);
    EXPECT_EQ(Status(), "Authorization failure.");
    // The row is read back as administrator, which keeps olga's rights out of the check of its
    // contents.
    LoginAdmin();
    EXPECT_STREQ(Row("parts").group, before.group);
}

TEST_F(SetStatementTest, UserInfo)
{
    LoginAdmin();
    AddUser("olga", "olgapw1", "O");
    // Values may be plain words, like Berg, or quoted, which 'room 4' uses because it contains a
    // blank.
    EXPECT_EQ(Exec("set user info olga (firstname = 'Olga', lastname = Berg, contactinfo = 'room 4');"), kTypeSet)
        << Status();
    EXPECT_EQ(Status(), "Set user info command successful.");
    UserInfoRecord info{};
    ASSERT_EQ(ReadUserInfo(obj_, "olga", &info), 1);
    EXPECT_EQ(Trim(info.first_name), "Olga");
    EXPECT_EQ(Trim(info.last_name), "Berg");
    EXPECT_EQ(Trim(info.contact), "room 4");

    struct Case {
        const char *text;
        const char *message;
    };
    const Case cases[] = {
        {"set user info nobody (firstname = a);", "User 'nobody' could not be found !!"},
        {"set user info olga firstname = a);", "Missing '(' "},
        {"set user info olga (age = 3);", "Invalid user info option 'age' !!"},
        {"set user info olga (firstname a);", "Missing '='"},
        {"set user info olga (firstname = a;", "Missing ')' "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Exec(c.text), 0);
        EXPECT_EQ(Status(), c.message);
    }
    ASSERT_EQ(ReadUserInfo(obj_, "olga", &info), 1);
    // The last bad statement has the complete item firstname = a before its missing bracket, so
    // "Olga" still being there shows that nothing is written until the list has been closed.
    EXPECT_EQ(Trim(info.first_name), "Olga");
}

TEST_F(SetStatementTest, DatabaseAddressGoesToTheDatabaseList)
{
    MakeDatabase("sales");
    ASSERT_EQ(SetOwnerAccess(obj_), 1);  // the superuser may change any database's
    EXPECT_EQ(Exec("set database sales info ip = '10.0.0.7';"), kTypeSet) << Status();
    EXPECT_EQ(Status(), "Set table command successful.");
    char ip[kNameSize] = "", port[kNameSize] = "", dropped[kNameSize] = "";
    int deleted = 0;
    // A result above 0 means the entry was found and the buffers can be read.
    ASSERT_GT(FindDatabaseEntry(obj_, "sales", ip, port, dropped, &deleted), 0);
    EXPECT_STREQ(ip, "10.0.0.7");
    // Even the superuser gets 0 when the database has no entry, so the statement does not add one.
    EXPECT_EQ(Exec("set database nosuch info port = 7;"), 0);
}

TEST_F(SetStatementTest, DatabaseAddressIsForItsOwnAdministratorOrTheSuperuser)
{
    MakeDatabase("sales");
    LoginAdmin();  // the administrator of "default"
    EXPECT_EQ(Exec("set database default info port = '7000';"), kTypeSet) << Status();
    // Another database and one that does not exist get the same answer,
    // before anything is looked up.
    for (const char *name : {"sales", "nosuch"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Exec(std::string("set database ") + name + " info ip = '10.9.9.9';"), 0);
        EXPECT_EQ(Status(), "You need the privilege of the superuser or a database administrator");
    }
    char ip[kNameSize] = "";
    // The outputs this check has no use for are passed as null.
    ASSERT_GT(FindDatabaseEntry(obj_, "sales", ip, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(ip, "");

    LoginOrdinary();
    // Here the database is the one the administrator was allowed to change above, so the refusal
    // comes from olga's lack of privilege and not from the database named.
    EXPECT_EQ(Exec("set database default info ip = '10.9.9.9';"), 0);
    EXPECT_EQ(Status(), "You need the privilege of the superuser or a database administrator");
}

// Needs no session or instance, so it is a plain TEST without the login fixture.
TEST(SetDatabaseHome, NoTextIsAHome)
{
    // The argument has the shape that SET DBHOME quotes in its error message, with the blank in
    // front and the semicolon behind.
    EXPECT_EQ(IsValidDatabaseHome(" /tmp;"), 0);
    EXPECT_EQ(IsValidDatabaseHome(""), 0);
}

}  // namespace
