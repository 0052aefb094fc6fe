// CREATE, INCLUDE, ADD, DROP, RECOVER and DELETE DATABASE and the host
// statements, through the dispatcher on a started home.
#include <map>
#include <string>
#include <vector>

#include "core/platform/files.h"
#include "../security/login_fixture.h"
#include "security/database_list.h"
#include "security/login.h"
#include "security/row_access.h"
#include "sql/lexer.h"
#include "statements/access/database_statements.h"

namespace {

// The types ExecStatement returns for these statements. A refusal gives 0 instead, so a test can
// see from the number that the intended statement ran.
constexpr int32_t kTypeCreateDatabase = 20;
constexpr int32_t kTypeAddDatabase = 59;
constexpr int32_t kTypeDropDatabase = 60;
constexpr int32_t kTypeAddHost = 61;
constexpr int32_t kTypeRecoverDatabase = 73;
constexpr int32_t kTypeRecoverHost = 74;
constexpr int32_t kTypeDeleteDatabase = 75;

using Row = std::map<std::string, std::string>;

// Works with two sessions, root_ with the letter S and olga_ with the letter O, and reads the
// results from the dblist and hostname tables of the database home.
class DatabaseStatementsTest : public LoginTest {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        // Both user rows have to be written before the logins that use them.
        AddUserRow(obj_, "root", Stored("rootpw"), "S", "system");
        AddUser("olga", "secret1", "O");
        root_ = LoggedIn("root", "rootpw");
        olga_ = LoggedIn("olga", "secret1");
    }

    // The database-list row CREATE DATABASE and INCLUDE DATABASE write for a
    // database of this home without options.
    static Row NewListRow(const std::string &name)
    {
        // Compared as a whole with a row from RowsOf, so its keys have to be the same as the
        // dblist fields listed there. A field added in one place alone would make each such
        // comparison fail.
        return Row{{"dbname", name},      {"dropped", ""},       {"ip", ""},
                   {"port", ""},          {"storagetype", "N"},  {"containersize", "0"},
                   {"autoextend", "F"}};
    }

    // Every row of a database-home table (deleted ones too, marked by the
    // key "#deleted"), its fields trimmed.
    std::vector<Row> HomeRows(const std::string &table, const std::vector<std::string> &fields)
    {
        std::vector<Row> rows;
        TABLEOBJECT *t = OpenTable(obj_, (std::string(obj_->database_root) + "/" + table).c_str());
        // A function that returns a value can't use ASSERT, so a table that doesn't open is
        // recorded as a failure here and the loop condition keeps the null pointer from being
        // used.
        EXPECT_NE(t, nullptr);
        for (int64_t n = 1; t != nullptr && n <= t->RecordCount(); ++n) {
            recordinfo *r = ReadAnyRow(t, n);
            Row row;
            // The key is present only on deleted rows, so tests ask for it with count(). Such rows
            // keep their place in the list, and a name registered again is found at index 1, after
            // the old row.
            if (!IsLiveRow(r))
                row.emplace("#deleted", "y");
            for (const std::string &f : fields) {
                // Starts out empty for each field, so text of the previous field can't be carried
                // over.
                char text[kNameSize] = "";
                CopyTrimmedField(r, f.c_str(), text, sizeof text);
                row[f] = text;
            }
            rows.push_back(row);
        }
        if (t != nullptr)
            CloseDf(t);
        return rows;
    }
    // The rows of one name (dbname of dblist, databasename or hostname of
    // hostname).
    std::vector<Row> RowsOf(const std::string &table, const std::string &key, const std::string &name)
    {
        std::vector<Row> out;
        // The key argument has to be one of the fields chosen here, since at() below throws for a
        // name that is not in the row.
        const std::vector<std::string> fields =
            table == "dblist"
                ? std::vector<std::string>{"dbname", "dropped", "ip", "port", "storagetype", "containersize",
                                           "autoextend"}
                : std::vector<std::string>{"databasename", "hostname", "ip", "port", "dropped"};
        for (const Row &r : HomeRows(table, fields)) {
            if (r.at(key) == name)
                out.push_back(r);
        }
        return out;
    }
    // True for directories alone; plain files are checked with FileThere. A database is thus
    // looked for with one and its tables with the other.
    bool Exists(const std::string &relative) { return QRV_IsDirectory((home_.path() + "/db/" + relative).c_str()); }
    bool FileThere(const std::string &relative) { return FileExists((home_.path() + "/db/" + relative).c_str()); }

    VELQUOR_OBJECT *root_ = nullptr;
    VELQUOR_OBJECT *olga_ = nullptr;
};

// Checks the directory, the two list rows and the session itself after one CREATE DATABASE.
TEST_F(DatabaseStatementsTest, CreateDatabaseMakesDirectoryTablesAndRows)
{
    ASSERT_EQ(Exec(root_, "create database sales;"), kTypeCreateDatabase) << Status(root_);
    EXPECT_EQ(Status(root_), "New database 'sales' has been created successfully.");
    // Making the new database must not move the session into it.
    EXPECT_STREQ(root_->database_name, "default");
    EXPECT_TRUE(FileThere("sales/systable"));
    EXPECT_TRUE(FileThere("sales/qvgaccss"));
    EXPECT_TRUE(FileThere("sales/temp/quorvane.tmp"));
    EXPECT_TRUE(Exists("sales/user"));

    std::vector<Row> list = RowsOf("dblist", "dbname", "sales");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], NewListRow("sales"));
    std::vector<Row> hosts = RowsOf("hostname", "databasename", "sales");
    ASSERT_EQ(hosts.size(), 1u);
    // The host row carries the database name and leaves its other fields empty.
    EXPECT_EQ(hosts[0], (Row{{"databasename", "sales"}, {"hostname", ""}, {"ip", ""}, {"port", ""}, {"dropped", ""}}));

    // The session is still in its own database for the next statement.
    EXPECT_EQ(Exec(root_, "create database sales;"), 0);
    // Both lists now hold the name, and the refusal mentions the host table, so that one is
    // checked first.
    EXPECT_EQ(Status(root_), "Database 'sales' already has an entry in the host table.");
}

// A CREATE DATABASE cut short (the process killed while it made the system
// tables) left a directory without the marker its creation writes last, and
// with no row in dblist or the host table: the name was refused for good
// ("Can't create directory"), and ADD DATABASE took a database with system
// tables missing. CREATE makes such a directory anew; one that holds a
// user's table, or that is a finished database, it still leaves alone.
TEST_F(DatabaseStatementsTest, CreateDatabaseOverAnUnfinishedCreationMakesItAnew)
{
    // Builds by hand what a stopped creation leaves: some directories and a damaged table, without
    // the marker temp/quorvane.tmp.
    const std::string db = home_.path() + "/db/";
    for (const char *dir : {"shop", "shop/user", "shop/table", "shop/index", "shop/user/quorvane"})
        ASSERT_TRUE(QRV_MakeDir((db + dir).c_str()) == 0) << dir;
    home_.write("db/shop/qvgaccss", "half a table");
    ASSERT_EQ(Exec(root_, "create database shop;"), kTypeCreateDatabase) << Status(root_);
    EXPECT_TRUE(FileThere("shop/temp/quorvane.tmp"));
    EXPECT_TRUE(FileThere("shop/qvglock"));
    // A new session connects, logs in and makes a table. That would fail if the damaged qvgaccss
    // or missing system tables had been kept.
    VELQUOR_OBJECT *o = NewObject();
    EXPECT_NE(Exec(o, "connect shop;"), 0) << Status(o);
    EXPECT_EQ(Exec(o, "login quorvane,tolvibe;"), kTypeLogin) << Status(o);
    EXPECT_NE(Exec(o, "create table f (a long);"), 0) << Status(o);

    // A directory with a user's table is no cut-short creation.
    for (const char *dir : {"mine", "mine/table"})
        ASSERT_TRUE(QRV_MakeDir((db + dir).c_str()) == 0) << dir;
    // One file under table/ is enough to make the directory count as somebody's data. The
    // statement then has to fail and leave the file in place.
    home_.write("db/mine/table/kept", "a user's table");
    EXPECT_EQ(Exec(root_, "create database mine;"), 0);
    EXPECT_EQ(Status(root_), "Can't create directory: 'mine'");
    EXPECT_TRUE(FileThere("mine/table/kept"));
}

// Looks at the stored form of the options: storagetype C or N, the size in bytes, and autoextend T
// or F.
TEST_F(DatabaseStatementsTest, CreateDatabaseOptionsAndAddress)
{
    struct Case {
        const char *name;
        const char *clauses;
        Row dblist;  // storagetype, containersize, autoextend, ip, port
    };
    // dbsize is given in units of 1048576 bytes, so 10 is stored as 10485760. The leading digits
    // count: "12abc" is read as 12 and gives 12582912, while "abc" gives 0. Commas between options
    // may be left out, as in c2.
    const Case cases[] = {
        {"c1", "container = yes, dbsize = 10, autoextend = on",
         {{"storagetype", "C"}, {"containersize", "10485760"}, {"autoextend", "T"}, {"ip", ""}, {"port", ""}}},
        {"c2", "container = 1x dbsize = 12abc autoextend = 1x",
         {{"storagetype", "C"}, {"containersize", "12582912"}, {"autoextend", "T"}, {"ip", ""}, {"port", ""}}},
        {"c3", "CONTAINER = TRUE, autoextend = TRUE",
         {{"storagetype", "C"}, {"containersize", "0"}, {"autoextend", "T"}, {"ip", ""}, {"port", ""}}},
        // The last of a repeated option wins; other words are false.
        {"c4", "container = yes, container = no, dbsize = 1, dbsize = 2, autoextend = off",
         {{"storagetype", "N"}, {"containersize", "2097152"}, {"autoextend", "F"}, {"ip", ""}, {"port", ""}}},
        {"c5", "dbsize = abc",
         {{"storagetype", "N"}, {"containersize", "0"}, {"autoextend", "F"}, {"ip", ""}, {"port", ""}}},
        {"c6", "('10.0.0.5', '5000') dbsize = 1",
         {{"storagetype", "N"}, {"containersize", "1048576"}, {"autoextend", "F"}, {"ip", "10.0.0.5"},
          {"port", "5000"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.clauses);
        // A fatal check, because the rows read below would be missing if the database had not been
        // made.
        ASSERT_EQ(Exec(root_, std::string("create database ") + c.name + " " + c.clauses + ";"),
                  kTypeCreateDatabase)
            << Status(root_);
        std::vector<Row> list = RowsOf("dblist", "dbname", c.name);
        ASSERT_EQ(list.size(), 1u);
        // Compares just the fields that the case names; dbname was already used to find the row.
        for (const auto &[field, value] : c.dblist)
            EXPECT_EQ(list[0].at(field), value) << field;
        // The host-table row never carries the address.
        std::vector<Row> hosts = RowsOf("hostname", "databasename", c.name);
        ASSERT_EQ(hosts.size(), 1u);
        EXPECT_EQ(hosts[0].at("ip"), "");
        EXPECT_EQ(hosts[0].at("port"), "");
    }
}

TEST_F(DatabaseStatementsTest, SyntaxErrorsChangeNothing)
{
    struct Case {
        const char *text;
        const char *status;
    };
    // A database takes its port as a quoted string and a host takes it as a bare number, so each
    // form is refused in the other place. Columns count from 1 to the end of the unexpected word:
    // "extra" fills 33 to 37. For the missing ';' it is the place after the last character, 15 +
    // 1.
    const Case cases[] = {
        {"create database 12;", "Database name expected."},
        {"create database '../escape';", "Database name expected."},
        {"create database x ('1.2.3.4' '5');", "Missing ','"},
        {"create database x (1, '5');", "Server Ip address string for this database was expected."},
        {"create database x ('1.2.3.4', 5);", "Server Ip address string for this database was expected."},
        {"create database x ('1.2.3.4', '5';", "Missing ')'."},
        {"create database x container yes;", "Expected '=' after CREATE DATABASE option 'container'."},
        {"create database x size = 3;", "Unknown CREATE DATABASE option 'size'. Expected container/dbsize/autoextend."},
        {"create database x dbsize = 99999999999999999999;",
         "CREATE DATABASE option 'dbsize' value '99999999999999999999' is too large."},
        {"add database x ('1.2.3.4', '5') extra;", "Unexpected symbol: 'extra' around column '37'"},
        {"add host h1 '1.2.3.4', 80;", "Missing ','"},
        {"add host h1, 1, 80;", "Ip address for this host was expected."},
        {"add host h1, '1.2.3.4' 80;", "Missing ','"},
        {"add host h1, '1.2.3.4', '80';", "Port number for this host was expected."},
        {"drop database x", "Missing ';' or Unexpected end of command around column '16'"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Exec(root_, c.text), 0) << c.text;
        EXPECT_EQ(Status(root_), c.status) << c.text;
    }
    // Checked once for all the cases, which share the names x and h1. A single one that got past
    // its syntax error would show up here.
    EXPECT_FALSE(Exists("x"));
    EXPECT_FALSE(Exists("escape"));
    EXPECT_TRUE(RowsOf("dblist", "dbname", "x").empty());
    EXPECT_TRUE(RowsOf("hostname", "hostname", "h1").empty());
}

TEST_F(DatabaseStatementsTest, OnlySuperusersRunThem)
{
    // quorvane, the built-in administrator, has the letter A.
    VELQUOR_OBJECT *admin = LoggedIn("quorvane", "tolvibe");
    struct Case {
        const char *text;
        const char *status;
    };
    // Several of these name things that don't exist, such as host h1. The expected answer is still
    // the missing right, so that is decided before the name is looked up.
    const Case cases[] = {
        {"create database sales;", "Create database permision denied. Must be a super user."},
        {"add database sales;", "Add database permision denied. Must be a superuser."},
        {"drop database default;", "Drop database permision denied. Must be a superuser."},
        {"recover database default;", "Recover database permision denied. Must be a superuser."},
        {"delete database default;", "Delete database permision denied. Must be a superuser."},
        {"add host h1, '1.2.3.4', 80;", "Add host permision denied. Must be a superuser."},
        {"delete host h1;", "Delete host permision denied. Must be a superuser."},
        {"recover host h1;", "Recover host permision denied. Must be a superuser."},
    };
    for (VELQUOR_OBJECT *o : {admin, olga_}) {
        for (const Case &c : cases) {
            EXPECT_EQ(Exec(o, c.text), 0) << c.text;
            EXPECT_EQ(Status(o), c.status) << c.text;
        }
    }
    EXPECT_FALSE(Exists("sales"));
    // DROP DATABASE default was among the refused statements, so its row must still be unmarked.
    EXPECT_EQ(RowsOf("dblist", "dbname", "default")[0].at("dropped"), "");
    // CREATE runs the admission check first.
    VELQUOR_OBJECT *nobody = NewObject();
    // Without a login the message is a different one, which shows that the login is checked before
    // the superuser right.
    ClearSessionLogin(nobody);
    EXPECT_EQ(Exec(nobody, "create database sales;"), 0);
    EXPECT_EQ(Status(nobody), "You are not logged in !!!!");
}

// Follows one database through its states, and each step needs the one before it. DROP marks the
// rows, RECOVER unmarks them, DELETE needs the mark and removes the rows, and the directory stays
// throughout.
TEST_F(DatabaseStatementsTest, DropRecoverDeleteAndIncludeAgain)
{
    ASSERT_EQ(Exec(root_, "create database sales;"), kTypeCreateDatabase) << Status(root_);

    EXPECT_EQ(Exec(root_, "delete database sales;"), 0);
    EXPECT_EQ(Status(root_), "Database 'sales'  has not been dropped yet.");

    ASSERT_EQ(Exec(root_, "drop database sales;"), kTypeDropDatabase) << Status(root_);
    EXPECT_EQ(Status(root_), "Database 'sales' has been dropped. For recovery reason new database 'sales' cannot be "
                             "created without deleting it manually");
    EXPECT_EQ(RowsOf("dblist", "dbname", "sales")[0].at("dropped"), "y");
    EXPECT_EQ(RowsOf("hostname", "databasename", "sales")[0].at("dropped"), "y");
    EXPECT_TRUE(Exists("sales"));
    // The dropped database's host row still stands in the way.
    EXPECT_EQ(Exec(root_, "create database sales;"), 0);
    EXPECT_EQ(Status(root_), "Database 'sales' already has an entry in the host table.");

    ASSERT_EQ(Exec(root_, "recover database sales;"), kTypeRecoverDatabase) << Status(root_);
    EXPECT_EQ(Status(root_), "Database 'sales'  has been recovered.");
    // The two tables use different letters for a recovered row, "N" in dblist and "n" in hostname.
    // A new row has an empty field instead, so code that reads the mark has to accept all of
    // these.
    EXPECT_EQ(RowsOf("dblist", "dbname", "sales")[0].at("dropped"), "N");
    EXPECT_EQ(RowsOf("hostname", "databasename", "sales")[0].at("dropped"), "n");

    ASSERT_EQ(Exec(root_, "drop database sales;"), kTypeDropDatabase);
    ASSERT_EQ(Exec(root_, "delete database sales;"), kTypeDeleteDatabase) << Status(root_);
    EXPECT_EQ(Status(root_), "Database 'sales'  has been deleted from system tables only. You must backup the "
                             "database and remove it manually.");
    std::vector<Row> list = RowsOf("dblist", "dbname", "sales");
    ASSERT_EQ(list.size(), 1u);
    // The deleted row is still there to be read, and the statements below must nevertheless treat
    // the name as unknown.
    EXPECT_EQ(list[0].count("#deleted"), 1u);
    EXPECT_TRUE(Exists("sales"));
    for (const char *text : {"drop database sales;", "recover database sales;"}) {
        EXPECT_EQ(Exec(root_, text), 0);
        EXPECT_EQ(Status(root_), "Database 'sales'  has no entry in the database.");
    }
    EXPECT_EQ(Exec(root_, "delete database sales;"), 0);
    EXPECT_EQ(Status(root_), "Database 'sales'  has no entry in the system table.");

    // The directory is still there: CREATE cannot make it, INCLUDE registers it.
    EXPECT_EQ(Exec(root_, "create database sales;"), 0);
    EXPECT_EQ(Status(root_), "Can't create directory: 'sales'");
    EXPECT_TRUE(FileThere("sales/systable"));  // the failed CREATE left the old directory alone

    // Calls IncludeDatabaseStatement directly and so has to prepare the session itself: the text
    // goes into StatementText, the session goes to its database directory, and two tokens are
    // read. Called this way the function returns 1 for success, not a statement type.
    const char *include = "include database sales;";
    CopyText(root_->StatementText, sizeof root_->StatementText, include);
    ASSERT_TRUE(GoToDatabaseDir(root_));
    SetTokenInput(root_, root_->StatementText);
    GetStatementToken(root_);
    GetSqlToken(root_);
    ASSERT_EQ(IncludeDatabaseStatement(root_), 1) << Status(root_);
    EXPECT_EQ(Status(root_), "Database 'sales' has been included in system files");
    list = RowsOf("dblist", "dbname", "sales");
    // Index 0 is the row removed by DELETE, and index 1 is the one INCLUDE has just added. The
    // host table has an old and a new row in the same way.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1], NewListRow("sales"));
    EXPECT_EQ(RowsOf("hostname", "databasename", "sales").size(), 2u);
}

TEST_F(DatabaseStatementsTest, IncludeDatabaseNeedsTheMarkerAndAddsOnlyWhatIsMissing)
{
    // Does the preparation for a direct call on the given session and returns the result. The text
    // is copied into the session first, because the tokens are read from that buffer and not from
    // the local string.
    auto include = [&](VELQUOR_OBJECT *o, const std::string &rest) {
        std::string text = "include database " + rest;
        CopyText(o->StatementText, sizeof o->StatementText, text.c_str());
        EXPECT_TRUE(GoToDatabaseDir(o));
        SetTokenInput(o, o->StatementText);
        GetStatementToken(o);
        GetSqlToken(o);
        return IncludeDatabaseStatement(o);
    };
    // A directory alone is not enough; without the marker file it is refused as no valid database.
    home_.mkdir("db/plain");
    EXPECT_EQ(include(root_, "plain;"), 0);
    EXPECT_EQ(Status(root_), "Database 'plain' is corrupted or not a valid database");
    EXPECT_EQ(include(olga_, "plain;"), 0);
    EXPECT_EQ(Status(olga_), "Include database permision denied. Must be a super user.");
    EXPECT_EQ(include(root_, "'pl/ain';"), 0);
    EXPECT_EQ(Status(root_), "Database name expected.");

    // A database whose directory is complete but whose host row is missing.
    VELQUOR_OBJECT *books = MakeDatabase("books");
    ASSERT_TRUE(GoToDatabaseDir(books));
    ASSERT_TRUE(EnsureMarkerFile(books));
    ASSERT_EQ(include(root_, "books ('10.1.1.1', '7000');"), 1) << Status(root_);
    std::vector<Row> list = RowsOf("dblist", "dbname", "books");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].at("ip"), "");  // the existing row was left alone
    EXPECT_EQ(RowsOf("hostname", "databasename", "books").size(), 1u);
    // Running it again succeeds and changes nothing, so both counts stay at 1.
    ASSERT_EQ(include(root_, "books;"), 1);
    EXPECT_EQ(RowsOf("dblist", "dbname", "books").size(), 1u);
    EXPECT_EQ(RowsOf("hostname", "databasename", "books").size(), 1u);
}

// ADD DATABASE needs an existing directory and a name without a live dblist row. The steps on
// books build on each other.
TEST_F(DatabaseStatementsTest, AddDatabaseRegistersExistingDirectoriesOnly)
{
    EXPECT_EQ(Exec(root_, "add database ghost;"), 0);
    EXPECT_EQ(Status(root_), "Database 'ghost' does not exist.");
    EXPECT_EQ(Exec(root_, "add database default;"), 0);
    EXPECT_EQ(Status(root_), "Database 'default' already has an entry in the database.");

    MakeDatabase("books");
    ASSERT_EQ(Exec(root_, "drop database books;"), kTypeDropDatabase) << Status(root_);
    ASSERT_EQ(Exec(root_, "delete database books;"), 0);  // no host row: fails after deleting the dblist row
    EXPECT_TRUE(RowsOf("dblist", "dbname", "books")[0].count("#deleted"));

    ASSERT_EQ(Exec(root_, "add database books ('10.2.2.2', '6000');"), kTypeAddDatabase) << Status(root_);
    EXPECT_EQ(Status(root_), "Database 'books' has been added.");
    std::vector<Row> list = RowsOf("dblist", "dbname", "books");
    // The deleted row doesn't stand in the way of ADD, which appends a new one. Here the address
    // is stored, in contrast to INCLUDE over an existing row.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].at("ip"), "10.2.2.2");
    EXPECT_EQ(list[1].at("port"), "6000");
    EXPECT_EQ(list[1].at("storagetype"), "N");
    // ADD writes no host row, and the next step relies on that.
    EXPECT_TRUE(RowsOf("hostname", "databasename", "books").empty());

    // A dropped database without a host row is refused by the database list.
    ASSERT_EQ(Exec(root_, "drop database books;"), kTypeDropDatabase);
    EXPECT_EQ(Exec(root_, "create database books;"), 0);
    // In the other tests the host table refuses the name first. With no host row, the mark in the
    // database list has to do it, so CREATE needs both checks.
    EXPECT_EQ(Status(root_), "Database 'books' already has an entry in the database list.");
}

// Only names every database statement can reach are registered: blanks at
// either end would leave the directory and the list row apart (the row keeps
// the name trimmed), and a name longer than the 32 characters DROP, RECOVER,
// DELETE and ADD read would be cut into another.
TEST_F(DatabaseStatementsTest, NamesNoStatementCouldReachAreRefused)
{
    // One name at the limit and one a single character over it.
    const std::string name32(32, 'k');
    const std::string name33(33, 'k');
    struct Case {
        std::string text;
        std::string status;
    };
    // The quoted and the bare form of the long name are both tried, since each is its own kind of
    // token.
    const Case cases[] = {
        {"create database ' lead';", "Database name expected."},
        {"create database 'trail ';", "Database name expected."},
        {"create database ' ';", "Database name expected."},
        {"create database " + name33 + ";", "Database name is longer than 32 characters."},
        {"create database '" + name33 + "';", "Database name is longer than 32 characters."},
        {"add database ' lead';", "Database name expected."},
        {"add database " + name33 + ";", "Database name is longer than 32 characters."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Exec(root_, c.text), 0);
        EXPECT_EQ(Status(root_), c.status);
    }
    // The same name through INCLUDE, which is called directly here after the text is set up in the
    // session.
    CopyText(root_->StatementText, sizeof root_->StatementText, "include database 'trail ';");
    SetTokenInput(root_, root_->StatementText);
    GetStatementToken(root_);
    GetSqlToken(root_);
    EXPECT_EQ(IncludeDatabaseStatement(root_), 0);
    EXPECT_EQ(Status(root_), "Database name expected.");
    // Looks for the trimmed spellings as well, because a directory could have been made under
    // either form.
    for (const char *name : {" lead", "lead", "trail ", "trail", " "})
        EXPECT_FALSE(Exists(name)) << "'" << name << "'";
    EXPECT_FALSE(Exists(name33));
    EXPECT_EQ(HomeRows("dblist", {"dbname"}).size(), 1u);  // "default" alone

    // 32 characters are the most; a longer name given to DROP is not cut
    // into that database's.
    ASSERT_EQ(Exec(root_, "create database " + name32 + ";"), kTypeCreateDatabase) << Status(root_);
    EXPECT_TRUE(Exists(name32));
    // Cut to 32 characters this name would be equal to name32, and the DROP would hit the wrong
    // database. The row's empty mark below shows that it did not.
    EXPECT_EQ(Exec(root_, "drop database " + name32 + "xyz;"), 0);
    EXPECT_EQ(Status(root_), "Database '" + name32 + "xyz'  has no entry in the database.");
    EXPECT_EQ(RowsOf("dblist", "dbname", name32).at(0).at("dropped"), "");
}

TEST_F(DatabaseStatementsTest, HostStatements)
{
    // The port is stored as text, so 4000 reads back as "4000". The row has a host name and no
    // database name, the reverse of what CREATE DATABASE writes.
    ASSERT_EQ(Exec(root_, "add host srv1, '10.0.0.9', 4000;"), kTypeAddHost) << Status(root_);
    EXPECT_EQ(Status(root_), "Host 'srv1' has been added.");
    std::vector<Row> hosts = RowsOf("hostname", "hostname", "srv1");
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0].at("ip"), "10.0.0.9");
    EXPECT_EQ(hosts[0].at("port"), "4000");
    EXPECT_EQ(hosts[0].at("databasename"), "");

    // Host names are compared without regard to case, so SRV1 is already taken by srv1.
    EXPECT_EQ(Exec(root_, "add host SRV1, '10.0.0.8', 4001;"), 0);
    EXPECT_EQ(Status(root_), "hostname 'SRV1' already has an entry in the host table.");
    EXPECT_EQ(Exec(root_, "delete host srv1;"), 0);
    EXPECT_EQ(Status(root_), "Host 'srv1'  has not been dropped yet.");
    EXPECT_EQ(Exec(root_, "delete host srv2;"), 0);
    EXPECT_EQ(Status(root_), "Host 'srv2'  has no entry in the host table.");
    EXPECT_EQ(Exec(root_, "recover host srv2;"), 0);
    EXPECT_EQ(Status(root_), "Host 'srv2'  has no entry in the database.");
    // RECOVER also succeeds on a host that was not dropped; it writes "n" over the empty mark.
    EXPECT_EQ(Exec(root_, "recover host srv1;"), kTypeRecoverHost);
    EXPECT_EQ(Status(root_), "Host 'srv1'  has been recovered.");
    EXPECT_EQ(RowsOf("hostname", "hostname", "srv1")[0].at("dropped"), "n");

    // No statement drops a host row by its host name: mark it by hand.
    TABLEOBJECT *t = OpenTable(obj_, (std::string(obj_->database_root) + "/hostname").c_str());
    ASSERT_NE(t, nullptr);
    // Gives the row number, or 0 when there is no such host. The number found here is used to read
    // and change that row in the open table.
    int64_t row = FindHostEntry(obj_, "srv1", nullptr, nullptr, nullptr);
    ASSERT_GT(row, 0);
    recordinfo *r = ReadAnyRow(t, row);
    SetRecordField(r, "dropped", "Y");
    // The record has to be saved before the table is closed, because DELETE looks for the mark in
    // the stored row.
    ASSERT_TRUE(SaveRecord(t, r));
    CloseDf(t);
    // 62 is the type returned for DELETE HOST. The lookup below then gives 0, so the deleted row
    // is no longer found by name.
    EXPECT_EQ(Exec(root_, "delete host srv1;"), 62) << Status(root_);
    EXPECT_EQ(Status(root_), "Host 'srv1'  has been deleted.");
    EXPECT_EQ(FindHostEntry(obj_, "srv1", nullptr, nullptr, nullptr), 0);
}

TEST_F(DatabaseStatementsTest, RemoveDatabaseTreeStaysInTheHome)
{
    home_.mkdir("db/gone");
    home_.mkdir("db/gone/table");
    // Removes the directory together with its subdirectory and returns 1.
    EXPECT_EQ(RemoveDatabaseTree(root_, "gone"), 1);
    EXPECT_FALSE(Exists("gone"));
    home_.mkdir("outside");
    // A name that leads out of the database home is refused with 0. The directory outside really
    // exists, so the check below shows that it was left alone and not merely missing.
    EXPECT_EQ(RemoveDatabaseTree(root_, "../outside"), 0);
    EXPECT_TRUE(QRV_IsDirectory((home_.path() + "/outside").c_str()));
}

} // namespace
