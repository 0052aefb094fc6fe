// ZAP TABLE (who may empty which table, and when), PACK TABLE's wait, RUN (login, forms, the script
// runner's statement object) and SERVER (the address and port it sets).
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "../security/login_fixture.h"
#include "exec/run_statement.h"
#include "exec/sql_script.h"

namespace {


class ShortStatementTest : public LoginTest {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        AddUser("anna", "annapw1", "O");
        AddUser("bert", "bertpw1", "O");
        AddUser("adam", "adampw1", "A", "Admin");
        AddUserRow(obj_, "root", Stored("rootpw1"), "S", "system");
        anna_ = LoggedIn("anna", "annapw1");
        ASSERT_NE(Exec(anna_, "create table t (a char(5));"), 0) << Status(anna_);
        Fill();
    }

    // Appends two records through the table layer instead of an INSERT by a user. It does not
    // empty the table first, so callers that need exactly two records call it only when the count
    // is 0.
    void Fill()
    {
        Enter(obj_);
        TABLEOBJECT *t = OpenTable(obj_, "table/t");
        ASSERT_NE(t, nullptr);
        for (const char *v : {"x", "y"}) {
            SetRecordField(t->records, "a", v);
            ASSERT_TRUE(AddCurrentRecord(t));
        }
        CloseDf(t);
    }
    // Counts on the fixture's own object, so the rights of the user under test play no part. User
    // tables are named with the "table/" prefix, system tables such as qvggrp without it.
    int64_t Count(const std::string &path)
    {
        Enter(obj_);
        return GetTableRecordCountByName(obj_, path.c_str());
    }

    // Owner of table t, which SetUp creates under this login. The tests rely on that ownership
    // when bert is refused and anna is not.
    VELQUOR_OBJECT *anna_ = nullptr;
};

TEST_F(ShortStatementTest, ZapIsForOwnersManagersAdministratorsAndSuperusers)
{
    struct Case {
        const char *user;
        const char *password;
        const char *statement;
        const char *status;
        const char *table;  // emptied, or left as it was
    };
    // Rows run in order on the same database. The root row really empties qvggrp and nothing
    // refills it, so it has to stay behind the rows that expect records there; t is refilled by
    // the loop.
    const Case cases[] = {
        {"bert", "bertpw1", "zap table t;", "Zap table permision denied", "table/t"},
        {"bert", "bertpw1", "zap table qvgaccss;", "Zap table permision denied", "qvgaccss"},
        {"anna", "annapw1", "zap table qvggrp;", "Zap table permision denied", "qvggrp"},
        {"anna", "annapw1", "zap t;", "Keyword 'TABLE' expected.", "table/t"},
        {"anna", "annapw1", "zap table 5;", "Table name expected.", "table/t"},
        {"anna", "annapw1", "zap table '../default/qvggrp';", "Table name expected.", "qvggrp"},
        {"anna", "annapw1", "zap table nosuch;", "Table 'nosuch' not found!!!", "table/t"},
        {"anna", "annapw1", "zap table t;", "Zap command successful.", "table/t"},
        {"adam", "adampw1", "zap table qvgaccss;", "Zap table permision denied", "qvgaccss"},
        {"adam", "adampw1", "zap table t;", "Zap command successful.", "table/t"},
        {"root", "rootpw1", "zap table qvggrp;", "Zap command successful.", "qvggrp"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.user) + ": " + c.statement);
        // An earlier row may have emptied t. Without records the check that before is above 0
        // would stop the test, and a refused ZAP could not be told from one that worked.
        if (Count("table/t") == 0)
            Fill();
        VELQUOR_OBJECT *o = LoggedIn(c.user, c.password);
        int64_t before = Count(c.table);
        ASSERT_GT(before, 0);
        // The expected status also decides the other two expectations: a nonzero statement type
        // and an empty table on success, 0 and an unchanged count on refusal.
        bool zapped = std::string(c.status) == "Zap command successful.";
        int32_t type = Exec(o, c.statement);
        EXPECT_EQ(Status(o), c.status);
        EXPECT_EQ(type != 0, zapped);
        EXPECT_EQ(Count(c.table), zapped ? 0 : before);
    }
}

// ZAP and PACK wait for other users' pending changes to the table like any
// writer: emptied or packed under them, the table would get their
// before-images back at their ROLLBACK, over other records.
TEST_F(ShortStatementTest, ZapAndPackWaitForOtherUsersPendingChanges)
{
    VELQUOR_OBJECT *root = LoggedIn("root", "rootpw1");
    VELQUOR_OBJECT *adam = LoggedIn("adam", "adampw1");
    // Opens t, which belongs to anna, to the updates adam makes below.
    ASSERT_NE(Exec(root, "set table permission t (allwrite = y);"), 0) << Status(root);
    for (const char *statement : {"zap table t;", "pack table t;"}) {
        SCOPED_TRACE(statement);
        // The first round ends with an empty table, so the PACK round starts from fresh x and y
        // records.
        if (Count("table/t") == 0)
            Fill();
        // The delete stays uncommitted, which makes anna the other user whose change is pending.
        ASSERT_NE(Exec(anna_, "delete from t where a = 'x';"), 0) << Status(anna_);
        EXPECT_EQ(Exec(root, statement), 0);
        EXPECT_EQ(Status(root), "Table is locked.");
        // The count still includes the record whose delete is pending, so 2 means that nothing was
        // removed.
        EXPECT_EQ(Count("table/t"), 2);

        // The user's own pending changes hold it off as well, until settled.
        EXPECT_EQ(Exec(adam, "update t set a = 'w' where a = 'y';"), 0);
        EXPECT_EQ(Status(adam), "Table may be locked try later.");
        // Settling anna's delete frees the table: the same update by adam that was refused above
        // now succeeds.
        ASSERT_NE(Exec(anna_, "commit;"), 0) << Status(anna_);
        ASSERT_NE(Exec(adam, "update t set a = 'w' where a = 'y';"), 0) << Status(adam);
        EXPECT_EQ(Exec(adam, statement), 0);
        EXPECT_EQ(Status(adam), "The table has changes not yet committed: COMMIT or ROLLBACK them first.");
        ASSERT_NE(Exec(adam, "commit;"), 0) << Status(adam);
        EXPECT_NE(Exec(adam, statement), 0) << Status(adam);
        // ZAP leaves nothing. PACK drops only the record x deleted by anna and keeps the one adam
        // changed from y to w, so 1 remains.
        EXPECT_EQ(Count("table/t"), std::string(statement) == "zap table t;" ? 0 : 1);

        // Without pending changes it leaves no lock behind.
        EXPECT_NE(Exec(root, statement), 0) << Status(root);
        // Another user's write straight after root's statement would be refused if that statement
        // still held the table.
        EXPECT_NE(Exec(anna_, "update t set a = 'v';"), 0) << Status(anna_);
        ASSERT_NE(Exec(anna_, "commit;"), 0) << Status(anna_);
    }
}

// The runner is a plain function with no room for test state, so what it was called with is kept
// here for the test to read.
VELQUOR_OBJECT *g_script_object = nullptr;
std::string g_script_user;
std::string g_script_file;

int RecordingRunner(VELQUOR_OBJECT *script, const char *file)
{
    g_script_object = script;
    // The name is copied during the call, so the test later compares only the address of the
    // script object and never reads through it.
    g_script_user = script->user_name;
    g_script_file = file;
    return 1;
}

TEST_F(ShortStatementTest, RunNeedsALoginAndKnowsItsForms)
{
    VELQUOR_OBJECT *stranger = NewObject();
    // An empty user name is what makes a session count as not logged in.
    stranger->user_name[0] = '\0';
    EXPECT_EQ(Exec(stranger, "run command script s.sql;"), 0);
    EXPECT_EQ(Status(stranger), "You are not logged in !!!!");

    const std::pair<const char *, const char *> refused[] = {
        {"run foo;", "Run command syntax error."},
        {"run command x;", "Missing keyword 'script'"},
        // A program file that is not there fails without a message.
        {"run drox prog", ""},
        {"run command script 'any.sql';", "Cannot open file 'any.sql'"},
    };
    for (const auto &[statement, status] : refused) {
        SCOPED_TRACE(statement);
        EXPECT_EQ(Exec(anna_, statement), 0);
        EXPECT_EQ(Status(anna_), status);
    }

    // The script runs as the RUN session on a statement object of its own.
    SetCommandScriptRunner(RecordingRunner);
    // Text behind the script name does not make the statement fail.
    EXPECT_NE(Exec(anna_, "run command script 'setup.sql' whatever follows"), 0);
    // The setter takes no session, so the recording runner is replaced at once; scripts run
    // afterwards need the one that reads files.
    SetCommandScriptRunner(RunCommandScriptFile);
    EXPECT_EQ(g_script_file, "setup.sql");
    EXPECT_EQ(g_script_user, "anna");
    EXPECT_NE(g_script_object, anna_);
}

// RUN COMMAND SCRIPT runs the scripts of the database's script directory and
// no other file of the host: an absolute name, "..", a link or a directory
// runs nothing.
TEST_F(ShortStatementTest, CommandScriptsComeFromTheScriptDirectoryOnly)
{
    const std::string db = "db/default/";
    // The same script is placed in the home and in the database directory, the two places that the
    // names with ".." reach. From storedproc, "../evil.sql" is the copy in db/default and
    // "../../../evil.sql" the copy in the home, so neither refusal can be due to an absent file.
    home_.write("evil.sql", "create table pwned (a char(5));\n");
    home_.write(db + "evil.sql", "create table pwned (a char(5));\n");
    home_.mkdir(db + "storedproc/adir");
    ASSERT_EQ(::symlink(home_.sub("evil.sql").c_str(), home_.sub(db + "storedproc/link.sql").c_str()), 0);
    ASSERT_EQ(::symlink(home_.path().c_str(), home_.sub(db + "storedproc/up").c_str()), 0);
    const std::string refused = "' is not a script name of this database (a relative name without '..').";
    // Two kinds of refusal. Absolute names and names with ".." fail on the name itself, while a
    // link, a path through a linked directory and a plain directory have acceptable names and fail
    // when opened.
    const std::pair<std::string, std::string> cases[] = {
        {home_.sub("evil.sql"), "RUN COMMAND SCRIPT: '" + home_.sub("evil.sql") + refused},
        {"../evil.sql", "RUN COMMAND SCRIPT: '../evil.sql" + refused},
        {"../../../evil.sql", "RUN COMMAND SCRIPT: '../../../evil.sql" + refused},
        {"/etc/hostname", "RUN COMMAND SCRIPT: '/etc/hostname" + refused},
        {"link.sql", "Cannot open file 'link.sql'"},
        {"up/evil.sql", "Cannot open file 'up/evil.sql'"},
        {"adir", "Cannot open file 'adir'"},
    };
    for (const auto &[file, status] : cases) {
        SCOPED_TRACE(file);
        EXPECT_EQ(Exec(anna_, "run command script '" + file + "';"), 0);
        EXPECT_EQ(Status(anna_), status);
        // DESCRIBE fails only while pwned does not exist, which shows that no line of the script
        // was executed.
        EXPECT_EQ(Exec(anna_, "describe pwned;"), 0);
    }

    // A subdirectory of the script directory is allowed as long as the name stays relative.
    home_.write(db + "storedproc/sub/ok.sql", "create table made (a char(5));\n");
    EXPECT_NE(Exec(anna_, "run command script 'sub/ok.sql';"), 0) << Status(anna_);
    EXPECT_NE(Exec(anna_, "describe made;"), 0) << Status(anna_);
}

TEST_F(ShortStatementTest, ServerSetsTheTargetAddress)
{
    EXPECT_NE(Exec(anna_, "server '10.1.2.3', 5001;"), 0);
    EXPECT_EQ(Status(anna_), "Target server has been changed.");
    EXPECT_EQ(inst_->server_port, 5001);
    // The first number of the address is the highest byte: 10, 1, 2, 3 give 0A 01 02 03.
    EXPECT_EQ(inst_->server_address, 0x0A010203);
    EXPECT_STREQ(inst_->server_address_text, "10.1.2.3");

    // Host names are not looked up, only dotted addresses are taken. Ports start at 1, and 70000
    // lies beyond the 16-bit limit of 65535. The last address has 20 characters, more than the 15
    // a dotted address can need.
    const std::pair<const char *, const char *> refused[] = {
        {"server '10.1.2.4' 5002;", "Missing ','"},
        {"server 'localhost', 5002;", "Invalid server address 'localhost'"},
        {"server '10.1.2.4', 0;", "Invalid server port '0'"},
        {"server '10.1.2.4', 70000;", "Invalid server port '70000'"},
        {"server '10.100.200.300.400.5', 5002;", "Server address too long."},
    };
    for (const auto &[statement, status] : refused) {
        SCOPED_TRACE(statement);
        EXPECT_EQ(Exec(anna_, statement), 0);
        EXPECT_EQ(Status(anna_), status);
    }
    // The refused statements carried port 5002 or an invalid one, so 5001 shows that none of them
    // changed the target.
    EXPECT_EQ(inst_->server_port, 5001);
    VELQUOR_OBJECT *stranger = NewObject();
    stranger->user_name[0] = '\0';
    EXPECT_EQ(Exec(stranger, "server '10.1.2.4', 5002;"), 0);
    EXPECT_EQ(Status(stranger), "You are not logged in !!!!");
    EXPECT_EQ(inst_->server_port, 5001);
}

} // namespace
