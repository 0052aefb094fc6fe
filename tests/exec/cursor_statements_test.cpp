// Cursors: CREATE CURSOR keeps a SELECT's rows as a table in the user's
// cursor directory; OPEN, CLOSE and GET CURSOR read it back; DELETE CURSOR
// removes it. Names that would lead out of the directory are refused by
// every statement, and the reading statements need a login.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/platform/files.h"
#include "exec/cursor_statements.h"
#include "select_fixture.h"
#include "store/open_table.h"

namespace {

// Runs the cursor statements through Exec and checks the return value, the status text and the
// table files left on disk. Exec gives the statement's type number, one of the constants below, on
// success and 0 on a refusal. The fixture's session works as quorvane, so its cursors are tables
// under user/quorvane/cursor, and Records opens them directly to see what a statement really left
// there. The expected counts rest on the sample tables: emp holds 4 records, 3 of them with age
// over 30, and dept holds 2.
constexpr int32_t kTypeGetCursor = 52;
constexpr int32_t kTypeCreateCursor = 63;
constexpr int32_t kTypeDeleteCursor = 64;
constexpr int32_t kTypeOpenCursor = 67;
constexpr int32_t kTypeCloseCursor = 68;

class CursorTest : public SampleTablesFixture {
protected:
    // Record count of a table file under the database directory; -1 when it
    // does not open.
    int64_t Records(const std::string &path)
    {
        Enter(obj_);
        // Opens the file without going through a statement, so the count can also be taken after a
        // logout.
        TABLEOBJECT *t = OpenTableFile(obj_, path.c_str());
        if (t == nullptr)
            return -1;
        int64_t n = t->RecordCount();
        CloseDf(t);
        return n;
    }
};

TEST_F(CursorTest, LifecycleKeepsTheRowsUntilDelete)
{
    ASSERT_EQ(Exec("create cursor c as select name [who], age from emp where age > 30;"), kTypeCreateCursor)
        << Status();
    EXPECT_EQ(Status(), "Cursor creation successful.");
    EXPECT_EQ(obj_->CurrentQuery, nullptr);
    EXPECT_EQ(Records("user/quorvane/cursor/c"), 3);
    // The directory's own table gains no record when a cursor is created.
    EXPECT_EQ(Records("user/quorvane/cursor/syscursor"), 0);
    // This SELECT would give 4 rows, so the count of 3 below shows that the refused statement did
    // not overwrite the cursor.
    EXPECT_EQ(Exec("create cursor c as select name from emp;"), 0);
    EXPECT_EQ(Status(), "Cursor 'c' already exists. Select another name.");
    EXPECT_EQ(Records("user/quorvane/cursor/c"), 3);

    // The rows outlive the statement object that made them.
    VELQUOR_OBJECT *other = NewObject();
    // 32 is the type number of LOGIN.
    ASSERT_EQ(Exec(other, "login quorvane,tolvibe;"), 32);
    EXPECT_EQ(Exec(other, "open cursor c;"), kTypeOpenCursor) << other->status_text;
    ASSERT_EQ(Exec(other, "get cursor c row 2;"), kTypeGetCursor) << other->status_text;
    ASSERT_NE(other->CurrentQuery, nullptr);
    EXPECT_EQ(other->CurrentQuery->RowCount, 1);
    QUERYITEMSLIST *row = GetQueryRow(other->CurrentQuery, 1);
    ASSERT_NE(row, nullptr);
    // The column goes by its alias from the CREATE, and the value keeps the field's padding: "bob"
    // and five blanks.
    EXPECT_STREQ(GetItemString(row, "who"), "bob     ");
    // Rows count from 1 to 3, so 4 is the first number past the end; a word in place of the number
    // gets the same message.
    EXPECT_EQ(Exec(other, "get cursor c row 4;"), 0);
    EXPECT_EQ(std::string(other->status_text), "Invalid cursor row number '4'");
    EXPECT_EQ(Exec(other, "get cursor c row x;"), 0);
    EXPECT_EQ(std::string(other->status_text), "Invalid cursor row number 'x'");
    EXPECT_EQ(Exec(other, "close cursor c;"), kTypeCloseCursor) << other->status_text;

    // A quoted name and a bare one mean the same cursor.
    EXPECT_EQ(Exec("delete cursor 'c';"), kTypeDeleteCursor) << Status();
    EXPECT_EQ(Status(), "Cursor delete successful");
    EXPECT_EQ(Records("user/quorvane/cursor/c"), -1);
    EXPECT_EQ(Exec("delete cursor c;"), 0);
    EXPECT_EQ(Status(), "Cursor 'c' not found!!!");
    EXPECT_EQ(Exec("open cursor c;"), 0);
    EXPECT_EQ(Status(), "Could not open cursor 'c' ");
}

TEST_F(CursorTest, FailedCursorLeavesNoTable)
{
    // The column in a message is that of the refused word's last letter: "order" fills columns 41
    // to 45, and "name" after "group by " ends at 53.
    const std::pair<const char *, const char *> cases[] = {
        {"create cursor c as select nosuch from emp;", "Field 'nosuch' not found"},
        {"create cursor c as select name from emp group name;", "Missing Keyword: 'BY'."},
        {"create cursor c as select name from emp group by name;", "Unexpected symbol: 'name' around column '53'"},
        {"create cursor c as select name from emp order by name;", "Unexpected symbol: 'order' around column '45'"},
        {"create cursor c as select name from emp union select name from emp;",
         "Unexpected symbol: 'union' around column '45'"},
        {"create cursor c as select name from emp into t;", "Statement INTO is not allowed in create cursor statement"},
        {"create cursor c select name from emp;", "Missing Keyword: 'AS'."},
        {"create cursor c as name from emp;", "Missing Keyword: 'SELECT'."},
        {"create cursor ;", "cursor name expected."},
    };
    for (const auto &[text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Exec(text), 0);
        EXPECT_EQ(Status(), message);
        // The cases share the name c, so a table left by one would also make the next fail as
        // already existing.
        EXPECT_EQ(Records("user/quorvane/cursor/c"), -1);
    }
}

// The first name climbs three levels from user/quorvane/cursor to the database directory and down
// to table/emp. The count at the end shows that no DELETE CURSOR got there.
TEST_F(CursorTest, NamesThatLeaveTheDirectoryAreRefused)
{
    // A table file the names below would reach.
    const char *const names[] = {"'../../../table/emp'", "'../c'", "'a/b'", "'a\\b'", "'a:b'", "'..'", "'.c'"};
    for (const char *name : names) {
        const std::string n = name;
        // Strips the quotes, because the message puts its own around the name.
        const std::string bare = n.substr(1, n.size() - 2);
        const std::string refused = "Cursor name '" + bare + "' cannot name a file.";
        for (const std::string &text :
             {"create cursor " + n + " as select name from emp;", "open cursor " + n + ";",
              "close cursor " + n + ";", "get cursor " + n + " row 1;", "delete cursor " + n + ";"}) {
            SCOPED_TRACE(text);
            EXPECT_EQ(Exec(text), 0);
            EXPECT_EQ(Status(), refused);
        }
    }
    EXPECT_EQ(Records("table/emp"), 4);
}

TEST_F(CursorTest, SuperuserCursorsLiveUnderSystemAndNamesAreCut)
{
    // The privilege alone moves the cursors to user/system; the session is still quorvane's.
    obj_->privilege = 'S';
    const std::string long_name(70, 'k');
    // The name has 70 letters and the file keeps the first 64. CREATE CURSOR accepts the longer
    // name without an error.
    ASSERT_EQ(Exec("create cursor " + long_name + " as select dno from dept;"), kTypeCreateCursor) << Status();
    EXPECT_EQ(Records("user/system/cursor/" + long_name.substr(0, 64)), 2);
    EXPECT_EQ(Records("user/quorvane/cursor/" + long_name.substr(0, 64)), -1);
    Enter(obj_);
    EXPECT_TRUE(CursorFileExists(obj_, long_name.substr(0, 64).c_str()));
    // The directory's own table is no cursor.
    EXPECT_EQ(Exec("delete cursor syscursor;"), 0);
    EXPECT_EQ(Status(), "Cursor 'syscursor' not found!!!");
}

TEST_F(CursorTest, ReadingStatementsNeedALogin)
{
    ASSERT_EQ(Exec("create cursor c as select name from emp;"), kTypeCreateCursor) << Status();
    ASSERT_EQ(Exec("logout;"), 33) << Status();
    for (const char *text : {"open cursor c;", "close cursor c;", "get cursor c row 1;", "delete cursor c;",
                             "create cursor d as select name from emp;"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Exec(text), 0);
        EXPECT_EQ(Status(), "You are not logged in !!!!");
    }
    // The refused DELETE CURSOR left the table whole, with all 4 names.
    EXPECT_EQ(Records("user/quorvane/cursor/c"), 4);
}

}  // namespace
