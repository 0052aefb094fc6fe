// LIST on a started home: which rows and columns each form lists, and the
// refusals of its parser and admission check.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/text.h"
#include "core/trim.h"
#include "exec/list_statement.h"
#include "exec/statement_handlers.h"
#include "exec_fixture.h"
#include "store/field_list.h"
#include "store/record_list.h"

namespace {

// ExecStatement answers a successful statement with its type number. Comparing with the number,
// not just with nonzero, also catches a LIST that was taken for another kind of statement.
constexpr int32_t kTypeList = 44;
constexpr int32_t kTypeLogin = 32;

// Exec goes through ExecStatement, while Direct calls the LIST handler itself, so a refusal seen
// through Direct is the handler's own. Column and HasColumn read obj_->CurrentQuery and therefore
// speak of the last statement run on obj_.
class ListTest : public ExecTest {
protected:
    void SetUp() override
    {
        // Cleared before the instance starts, so that a value inherited from the environment of
        // whoever runs the tests plays no part in it.
        unsetenv("CORVADB_ADMIN_PASSWORD");
        ExecTest::SetUp();
        Start();
    }
    void Login() { ASSERT_EQ(Exec("login quorvane,tolvibe;"), kTypeLogin) << obj_->status_text; }
    int32_t Exec(const std::string &text) { return ExecStatement(obj_, text.c_str()); }
    int Direct(const std::string &text)
    {
        // ListStatement gets no text argument: it works on the text held in the object, which has
        // to be in place before the call.
        CopyText(obj_->StatementText, sizeof obj_->StatementText, text.c_str());
        return ListStatement(obj_);
    }
    // The trimmed values of one column over every row of the current result.
    std::vector<std::string> Column(const char *name)
    {
        std::vector<std::string> values;
        QUERYRESULT *query = obj_->CurrentQuery;
        // No current result gives an empty vector, just as a result without rows does, so the
        // callers check the statement's return value first.
        if (query == nullptr)
            return values;
        // Rows are numbered from 1, and RowCount itself is the last one.
        for (int64_t n = 1; n <= query->RowCount; ++n) {
            QUERYITEMSLIST *row = LoadChunkRow(query, n);
            EXPECT_NE(row, nullptr);
            // EXPECT_NE records the failure but does not leave the function, so the loop has to
            // stop before the null row is read.
            if (row == nullptr)
                break;
            char buffer[600];
            CopyText(buffer, sizeof buffer, GetRecordField(row, name));
            values.push_back(AllTrim(buffer));
        }
        return values;
    }
    bool HasColumn(const char *name)
    {
        // False both for a column that is absent and for no result at all: an EXPECT_FALSE on it
        // means something only after the LIST is known to have succeeded.
        return obj_->CurrentQuery != nullptr && findfield(obj_->CurrentQuery->RecList, name) != nullptr;
    }
};

// No Login here. Each refusal returns 0 and leaves its message in status_text.
TEST_F(ListTest, EveryFormButTeamNeedsALogin)
{
    EXPECT_EQ(Direct("list database;"), 0);
    EXPECT_STREQ(obj_->status_text, "You are not logged in !!!!");
    EXPECT_EQ(Direct("list table;"), 0);
    EXPECT_STREQ(obj_->status_text, "You are not logged in !!!!");
    EXPECT_EQ(Direct("list user all;"), 0);
    EXPECT_STREQ(obj_->status_text, "You are not logged in !!!!");
}

TEST_F(ListTest, TableHidesPermissionColumnsUnlessAttributes)
{
    Login();
    ASSERT_EQ(Exec("list table;"), kTypeList) << obj_->status_text;
    // Looked for among the names rather than compared with a full list, so other tables in the
    // catalogue do not matter.
    std::vector<std::string> names = Column("tablename");
    EXPECT_NE(std::find(names.begin(), names.end(), "systable"), names.end());
    EXPECT_FALSE(HasColumn("groupread"));
    EXPECT_FALSE(HasColumn("version"));

    ASSERT_EQ(Exec("list table attributes;"), kTypeList) << obj_->status_text;
    EXPECT_TRUE(HasColumn("groupread"));
    EXPECT_TRUE(HasColumn("allrevoke"));
}

TEST_F(ListTest, UsersNeverShowThePassword)
{
    Login();
    ASSERT_NE(Exec("add user bob,secret1,o;"), 0) << obj_->status_text;
    ASSERT_EQ(Exec("list user all;"), kTypeList) << obj_->status_text;
    EXPECT_FALSE(HasColumn("pwd"));
    std::vector<std::string> ids = Column("userid");
    EXPECT_NE(std::find(ids.begin(), ids.end(), "bob"), ids.end());
    ASSERT_EQ(Exec("list user bob;"), kTypeList) << obj_->status_text;
    // Comparing the whole vector also proves that naming one user leaves out the others, such as
    // the administrator logged in here.
    EXPECT_EQ(Column("userid"), std::vector<std::string>{"bob"});
}

TEST_F(ListTest, LocksFilterByTableAndType)
{
    Login();
    ASSERT_NE(Exec("lock table qvgaccss tablelock;"), 0) << obj_->status_text;
    ASSERT_EQ(Exec("list lock all;"), kTypeList) << obj_->status_text;
    EXPECT_EQ(Column("tablename"), std::vector<std::string>{"qvgaccss"});
    ASSERT_EQ(Exec("list lock qvgaccss;"), kTypeList);
    EXPECT_EQ(obj_->ResultRowCount, 1);
    // A table without locks is no error: the statement still returns the LIST type, with a count
    // of 0 and the usual message.
    ASSERT_EQ(Exec("list lock systable;"), kTypeList);
    EXPECT_EQ(obj_->ResultRowCount, 0);
    EXPECT_STREQ(obj_->status_text, "0 Records retrieved");
}

// The index files of a database live in its index directory: each form
// lists the indexes that exist there and keeps their catalogue rows.
TEST_F(ListTest, IndexFormsListTheDatabasesIndexes)
{
    Login();
    ASSERT_NE(Exec("create table emp (id long, name char(8));"), 0) << obj_->status_text;
    ASSERT_NE(Exec("create index emp_id on emp (id);"), 0) << obj_->status_text;
    ASSERT_NE(Exec("create index emp_name on emp (name);"), 0) << obj_->status_text;
    const std::vector<std::string> both{"emp_id", "emp_name"};
    // The condition on indexname narrows two rows to one, and "on" picks the index it names, but
    // "info emp_id" is expected to give both indexes. The first form is run again at the end to
    // show that the listings in between took nothing away.
    const std::pair<const char *, std::vector<std::string>> cases[] = {
        {"list index key emp;", both},
        {"list index key all;", both},
        {"list index key emp where indexname = 'emp_name';", {"emp_name"}},
        {"list index on emp_id;", {"emp_id"}},
        {"list index info emp_id;", both},
        {"list index key emp;", both},
    };
    for (const auto &[text, names] : cases) {
        SCOPED_TRACE(text);
        ASSERT_EQ(Exec(text), kTypeList) << obj_->status_text;
        EXPECT_EQ(Column("indexname"), names);
        EXPECT_EQ(obj_->ResultRowCount, static_cast<int32_t>(names.size()));
    }
}

TEST_F(ListTest, HostListsTheHostTable)
{
    Login();
    // The text has no closing semicolon and is accepted all the same.
    ASSERT_EQ(Exec("list host"), kTypeList) << obj_->status_text;
    EXPECT_STREQ(obj_->status_text, "0 Records retrieved");
}

// Where a listing keeps its rows follows its own statement: another thread's
// LIST of another kind, on the same instance meanwhile, does not send the
// listing of databases after a user's dump directory (which the database
// home, where that listing runs, does not have).
TEST_F(ListTest, ListingsOfTwoKindsOnTwoThreadsBothSucceed)
{
    Login();
    // A second object on the same instance, with its own login, so the two threads share the
    // instance but not a statement object.
    VELQUOR_OBJECT *other = NewVelquorObject(inst_);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(ExecStatement(other, "login quorvane,tolvibe;"), kTypeLogin) << other->status_text;
    std::atomic<bool> done{false};
    std::string failed_other;
    // The thread only notes its failure in a string. The main thread reads that string after join,
    // so it needs no lock; only the stop flag is atomic.
    std::thread users([&] {
        while (!done && failed_other.empty())
            if (ExecStatement(other, "list user all;") != kTypeList)
                failed_other = other->status_text;
    });
    std::string failed;
    // Stops at the first failure and keeps the round with the message. An ASSERT here would return
    // with the thread still joinable, and destroying it then ends the whole program.
    for (int i = 0; i < 300 && failed.empty(); ++i)
        if (Exec("list database;") != kTypeList)
            failed = std::to_string(i) + ": " + obj_->status_text;
    // Set before join, since a user listing that never fails loops until it sees the flag. The
    // other object is freed only after join because the thread uses it until then.
    done = true;
    users.join();
    FreeVelquorObject(other);
    EXPECT_EQ(failed, "");
    EXPECT_EQ(failed_other, "");
}

TEST_F(ListTest, BackgroundCommandsOfAnOrdinaryUserAreHisOwnWithoutHisIdentity)
{
    Login();
    ASSERT_NE(Exec("add user bob,secret1,o;"), 0) << obj_->status_text;
    ASSERT_NE(Exec("add background command nightly, 60, 'pack table t;';"), 0) << obj_->status_text;
    // The same object changes user, so the next command added belongs to bob and the earlier one
    // to the administrator.
    ASSERT_EQ(Exec("login bob,secret1;"), kTypeLogin) << obj_->status_text;
    ASSERT_NE(Exec("add background command mine, 30, 'select * from t;';"), 0) << obj_->status_text;

    ASSERT_EQ(Exec("list background command;"), kTypeList) << obj_->status_text;
    EXPECT_EQ(Column("name"), std::vector<std::string>{"mine"});
    for (const char *hidden : {"username", "password", "userpwr"})
        EXPECT_FALSE(HasColumn(hidden)) << hidden;

    // The administrator is an ordinary user here; a superuser sees every row.
    Login();
    ASSERT_EQ(Exec("list background command;"), kTypeList) << obj_->status_text;
    EXPECT_EQ(Column("name"), std::vector<std::string>{"nightly"});
    ASSERT_NE(Exec("create superuser root1, rootpw12;"), 0) << obj_->status_text;
    ASSERT_EQ(Exec("login root1,rootpw12;"), kTypeLogin) << obj_->status_text;
    // The expectations below hold only for a superuser, so the privilege is checked first.
    ASSERT_EQ(obj_->privilege, 'S');
    ASSERT_EQ(Exec("list background command;"), kTypeList) << obj_->status_text;
    // Both rows come in the order they were added, and the username column, hidden from bob above,
    // is there. The outer parentheses keep the commas in the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(Column("name"), (std::vector<std::string>{"nightly", "mine"}));
    EXPECT_EQ(Column("username"), (std::vector<std::string>{"quorvane", "bob"}));
}

TEST_F(ListTest, LoggedUsersShowOnlyNameStampGroupAndDatabase)
{
    Login();
    ASSERT_NE(Exec("add user bob,secret1,o;"), 0) << obj_->status_text;
    ASSERT_NE(Exec("add user eve,secret2,o;"), 0) << obj_->status_text;
    ASSERT_EQ(Exec("login bob,secret1;"), kTypeLogin) << obj_->status_text;
    ASSERT_EQ(Exec("list logged users;"), kTypeList) << obj_->status_text;
    // eve exists but never logged in, and the administrator's login on this object was replaced by
    // bob's, so one row remains.
    EXPECT_EQ(Column("userid"), std::vector<std::string>{"bob"});
    for (const char *shown : {"userid", "logindate", "logintime", "group", "dbname"})
        EXPECT_TRUE(HasColumn(shown)) << shown;
    for (const char *hidden : {"pwd", "loggedin", "logincount", "pwr", "firstname"})
        EXPECT_FALSE(HasColumn(hidden)) << hidden;
}

TEST_F(ListTest, ParserRefusals)
{
    Login();
    struct Case {
        const char *text;
        const char *message;
    };
    // Near misses of accepted forms: a quoted 'bob' is refused where a bare bob is accepted, as
    // are "commands" for "command" and "user" for "users". Table emp is never created in this
    // test, so these refusals do not depend on it.
    const Case cases[] = {
        {"list foo;", "Error in list command"},
        {"list table x;", "Syntax error:'x'"},
        {"list lock emp where locktype = add;", "Missing locktype name (add/alter/delete/update/table/read)"},
        {"list lock ;", "Missing table name."},
        {"list lock emp where kind = 'add';", "Missing keyword 'locktype'"},
        {"list index by emp;", "Missing keyword ON or Key or Info"},
        {"list index key emp where indexname 'x';", "Missing '='"},
        {"list user 'bob';", "Keyword 'ALL' or a user name expected."},
        {"list privilege ;", "Missing user name."},
        {"list group where owner = x;", "Missing keyword groupname or managername"},
        {"list background commands;", "Missing keyword 'command'"},
        {"list logged user;", "Keyword 'users' expected."},
        {"list primary relations t;", "Keyword 'relation' expected."},
        {"list foreign relation ;", "Missing table name."},
    };
    for (const Case &c : cases) {
        // EXPECT with the text attached lets the remaining cases run after a mismatch and tells
        // which one failed.
        EXPECT_EQ(Direct(c.text), 0) << c.text;
        EXPECT_STREQ(obj_->status_text, c.message) << c.text;
    }
}

} // namespace
