/*
 * Checks the two-stage removal of tables, views and indexes: DROP marks the catalog row and leaves
 * the file, RECOVER takes the mark back, and DELETE removes both row and file. Statements go
 * through ExecStatement on a logged-in session, against a table t that the fixture creates anew
 * for each test. The tests then compare the status text, the live catalog rows and the files on
 * disk with what they expect. Steps within a test build on each other, since a plain DELETE
 * refuses an object that was not dropped before. Further tests cover refusals, revoked rights,
 * forced deletes and a file that cannot be removed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "catalog/catalog_rows.h"
#include "catalog/index_catalog.h"
#include "catalog/systable_rows.h"
#include "catalog_fixture.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "store/open_table.h"
#include "store/table_object.h"

namespace {

// Starts each test with a logged-in session and the table t, whose primary key on id brings the
// index t_ID. The helpers read catalog and disk directly instead of through SQL, so a message that
// claims success cannot hide a wrong state.
class RemovalTest : public CatalogTest {
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so the tests may take for granted
    // that t has the row letter "n" and that IndexRows() gives "t_ID:n ".
    void SetUp() override
    {
        // The base fixture goes first because the login and the CREATE TABLE both run on the
        // session that obj() returns.
        CatalogTest::SetUp();
        ASSERT_NE(ExecStatement(obj(), "login quorvane,tolvibe;"), 0) << Status();
        ASSERT_NE(Run("create table t (id long primary key, n char(5));"), 0) << Status();
    }
    // Gives the statement's type code, or 0 when the statement was refused; the reason is then in
    // Status().
    int32_t Run(const std::string &text) { return ExecStatement(obj(), text.c_str()); }
    // Any stat failure counts as absent. A directory counts as present just like a file, which
    // DeleteIndexThatCannotRemoveItsFileFails relies on.
    bool Exists(const std::string &rel)
    {
        struct stat st;
        return ::stat((home_.path() + "/" + Db(rel)).c_str(), &st) == 0;
    }
    // The dropped letter of the table's systable row in lower case, "-" when
    // it has none.
    std::string TableRow()
    {
        char letter = 0;
        if (FindSysTableRow(obj(), "table/t", &letter) == 0)
            return "-";
        // Folding the case makes N and n equal here, while IndexRows() keeps them apart. The cast
        // to unsigned char is needed because tolower is undefined for negative char values.
        return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(letter))));
    }
    // Every qvgindex row of any state, as "indexname:dropped" in row order.
    std::string IndexRows()
    {
        bool missing = false;
        TABLEOBJECT *t = OpenExistingSystemTable(obj(), "qvgindex", &missing);
        // A qvgindex that cannot be opened gives the same empty string as one without live rows.
        if (t == nullptr)
            return "";
        std::string out;
        // Record numbers run from 1 up to and including RecordCount().
        for (int64_t n = 1; n <= t->RecordCount(); ++n) {
            // Rows that are not live are skipped, so a deleted index vanishes from the result,
            // while a dropped one stays with the letter Y.
            recordinfo *list = ReadCatalogRow(t, n);
            if (list == nullptr || !IsCatalogRowLive(list))
                continue;
            char a[256], c[8];
            // Each entry ends in a blank, also the last one, so expected strings need it too:
            // "t_ID:n ". The letter is kept as stored: n after CREATE, Y after DROP, N after
            // RECOVER.
            out += std::string(CatalogFieldTrimmed(list, "indexname", a, sizeof a)) + ":" +
                   CatalogFieldTrimmed(list, "dropped", c, sizeof c) + " ";
        }
        CloseDf(t);
        return out;
    }
};

// One step of a lifecycle and what the catalog and the disk hold after it.
struct Step {
    const char *statement;
    // Compared with the return value of Run(), so a step that must fail is written with 0 here and
    // its message in status.
    int32_t type;        // the statement's type code; 0 when refused
    // Compared as a whole. An empty string demands that the step leaves no message, as RECOVER
    // VIEW does.
    const char *status;
    const char *catalog;  // Catalog()
    const char *files;    // Files()
};

// A table, a view or an index taken through its two-stage removal: the
// object is made by setup (the table t with its key index t_ID is there for
// all three), and every step is checked against the rows and files of all
// three objects, so a step on one that touches another shows.
struct Lifecycle {
    const char *name;
    // May be empty when t and t_ID from the fixture are enough.
    const char *setup;
    // Each step starts from the state the previous one left, so steps cannot be reordered or
    // removed on their own.
    std::vector<Step> steps;
};

// RemovalTest already brings the googletest base class, so the parameter is added through
// WithParamInterface; TestWithParam would bring that base in a second time.
class LifecycleTest : public RemovalTest, public ::testing::WithParamInterface<Lifecycle> {
protected:
    // The dropped letter of a systable row in lower case, "-" when none.
    std::string Row(const char *path)
    {
        // A view is looked up under the table/ prefix as well, so "table/v" is the path of the
        // view v.
        char letter = 0;
        if (FindSysTableRow(obj(), path, &letter) == 0)
            return "-";
        return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(letter))));
    }
    // "t:<row> v:<row> | <qvgindex rows>"
    std::string Catalog() { return "t:" + Row("table/t") + " v:" + Row("table/v") + " | " + IndexRows(); }
    // Lists the existing files in a fixed order with single blanks between them and none at the
    // end. With the view gone, for example, the result is "table/t index/t_ID".
    std::string Files()
    {
        std::string out;
        for (const char *f : {"table/t", "index/t_ID", "table/v"})
            if (Exists(f))
                out.append(out.empty() ? "" : " ").append(f);
        return out;
    }
};

TEST_P(LifecycleTest, CatalogRowsAndFilesFollowEachStep)
{
    const Lifecycle &l = GetParam();
    // Lifecycles with an empty setup skip this, since an empty statement would not return the
    // nonzero code the ASSERT wants.
    if (l.setup[0] != '\0') {
        ASSERT_NE(Run(l.setup), 0) << Status();
    }
    for (const Step &s : l.steps) {
        SCOPED_TRACE(s.statement);
        // Clears the message of the step before, so that a step expecting an empty status is not
        // measured against old text: "recover view v;" follows a refused DROP VIEW.
        ClearSqlError(obj());
        // EXPECT instead of ASSERT lets the remaining steps run after a mismatch. Because steps
        // build on each other, the first reported failure is the one to look at.
        EXPECT_EQ(Run(s.statement), s.type) << Status();
        EXPECT_EQ(Status(), s.status);
        EXPECT_EQ(Catalog(), s.catalog);
        EXPECT_EQ(Files(), s.files);
    }
}

// The order of the names must match the loop in Files(), because the strings are compared as they
// stand.
constexpr const char *kAll = "table/t index/t_ID table/v";
constexpr const char *kTableOnly = "table/t index/t_ID";

// Each Lifecycle becomes a test of its own with a fresh fixture. In the table run, DROP TABLE
// turns both letters to y and Y, RECOVER TABLE resets only the table's, and RECOVER INDEX is
// needed for t_ID; the final DELETE TABLE clears both rows and both files. The view run leaves t
// and t_ID untouched throughout, and the index run ends with "table/t" alone. The generator at the
// end uses name as the test's suffix, so names must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Objects, LifecycleTest,
    ::testing::Values(
        Lifecycle{"table",
                  "",
                  {{"drop table t;", 4, "Table dropped.", "t:y v:- | t_ID:Y ", kTableOnly},
                   {"recover table t;", 3, "Table recovered successfully.", "t:n v:- | t_ID:Y ", kTableOnly},  // its index stays dropped
                   {"recover index t_ID;", 17, "Index 'index/t_ID' has been recovered successfully.", "t:n v:- | t_ID:N ", kTableOnly},
                   {"drop table t;", 4, "Table dropped.", "t:y v:- | t_ID:Y ", kTableOnly},
                   {"delete table t;", 12, "Table delete successful", "t:- v:- | ", ""}}},
        Lifecycle{"view",
                  "create view v as select n from t;",
                  {{"drop view v;", 5, "View dropped.", "t:n v:y | t_ID:n ", kAll},
                   {"select * from v;", 0, "Table 'v' has been dropped from the database", "t:n v:y | t_ID:n ", kAll},
                   {"drop view v;", 0, "View 'v' has been dropped from the database", "t:n v:y | t_ID:n ", kAll},
                   {"recover view v;", 18, "", "t:n v:n | t_ID:n ", kAll},
                   {"select * from v;", 1, "0 Records retrieved", "t:n v:n | t_ID:n ", kAll},
                   {"delete view v;", 0, "View 'table/v' has not been droped yet.", "t:n v:n | t_ID:n ", kAll},
                   {"drop view 'v';", 5, "View dropped.", "t:n v:y | t_ID:n ", kAll},
                   {"delete view v;", 13, "View delete successful", "t:n v:- | t_ID:n ", kTableOnly},
                   {"delete view v;", 0, "View 'table/v' not found!!!", "t:n v:- | t_ID:n ", kTableOnly},
                   {"recover view v;", 0, "View does not exist.", "t:n v:- | t_ID:n ", kTableOnly},
                   // The name is free again.
                   {"create view v as select id from t;", 7, "View creation successful.", "t:n v:n | t_ID:n ", kAll}}},
        Lifecycle{"index",
                  "",
                  {{"drop index t_ID on t;", 19, "Index 't_ID' has been dropped successfully.", "t:n v:- | t_ID:Y ", kTableOnly},
                   {"recover index t_ID;", 17, "Index 'index/t_ID' has been recovered successfully.", "t:n v:- | t_ID:N ", kTableOnly},
                   {"drop index 't_ID';", 19, "Index 't_ID' has been dropped successfully.", "t:n v:- | t_ID:Y ", kTableOnly},
                   {"delete index t_ID;", 14, "Index 'index/t_ID' has been deleted successfully.", "t:n v:- | ", "table/t"}}}),
    [](const ::testing::TestParamInfo<Lifecycle> &info) { return std::string(info.param.name); });

// Refusals give their exact message and change neither rows nor files.
TEST_F(RemovalTest, RefusalsReportAndChangeNothing)
{
    struct Case {
        const char *statement;
        const char *status;
    };
    // The cases cover unknown names, names used by the system, syntax errors and objects in the
    // wrong state. The column in the message for a missing semicolon lies just past the text:
    // "drop table t" has 12 characters, so 13 is reported.
    const Case cases[] = {
        {"drop table nosuch;", "Table 'nosuch' has no entry in the database"},
        {"drop table qvglock;", "Name 'qvglock' is used by the system. Select another name."},
        {"drop table 'systable.bak';", "Name 'systable.bak' is used by the system. Select another name."},
        {"drop table t", "Missing ';' or Unexpected end of command around column '13'"},
        {"drop table ;", "Table name expected."},
        {"drop table '../t';", "Table name '../t' cannot name a file."},
        {"delete table t;", "Table 't' has not been droped yet."},
        {"delete table -quick t;", "Command line option error!!"},
        {"delete table nosuch;",
         "Table 'nosuch' not found or table may be corrupted. Please use  '-force' option to delete this table!!!"},
        {"delete table qvgindex;", "Name 'qvgindex' is used by the system. Select another name."},
        {"recover table nosuch;", "Table 'nosuch' not found!!!"},
        {"recover table qvglock;", "Name 'qvglock' is used by the system. Select another name."},
        {"recover index t_ID;", "Index 't_ID' has not been  dropped."},
        {"recover index qvglock;", "Name 'qvglock' is used by the system. Select another name."},
        {"delete index t_ID;", "Index 'index/t_ID' is active. You must drop it before delete"},
        {"delete index nosuch;", "Index 'index/nosuch' has no entry in the database"},
        {"drop index nosuch;", "Index 'nosuch' has no entry in the database."},
        {"drop index t_ID on;", "Table name expected."},
        {"drop index qvglock;", "Name 'index/qvglock' is used by the system. Select another name."},
    };
    // All cases share one session and one table. Checking rows and files after each case pins a
    // change on the statement that made it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statement);
        EXPECT_EQ(Run(c.statement), 0);
        EXPECT_EQ(Status(), c.status);
        EXPECT_EQ(TableRow(), "n");
        EXPECT_EQ(IndexRows(), "t_ID:n ");
        EXPECT_TRUE(Exists("table/t"));
        EXPECT_TRUE(Exists("index/t_ID"));
    }
    // These refusals need a dropped table, so they come after the loop, which expects t to be
    // active. The drop took t_ID along, which is why DROP INDEX then finds it dropped already.
    ASSERT_NE(Run("drop table t;"), 0) << Status();
    EXPECT_EQ(Run("drop table t;"), 0);
    EXPECT_EQ(Status(), "Table 't' has been dropped from the database");
    EXPECT_EQ(Run("drop index t_ID;"), 0);
    EXPECT_EQ(Status(), "Index 't_ID' has been already dropped.");
}

// Neither an ordinary user nor a superuser drops, recovers or deletes a
// system table.
TEST_F(RemovalTest, SystemTablesAreRefusedToEveryone)
{
    ASSERT_NE(Run("add user clerk, secret1, o;"), 0) << Status();
    // A second session on the same instance lets the ordinary user and the account behind obj() be
    // tested side by side.
    VELQUOR_OBJECT *clerk = NewVelquorObject(inst());
    ASSERT_NE(clerk, nullptr);
    ASSERT_NE(ExecStatement(clerk, "login clerk,secret1;"), 0) << clerk->status_text;
    for (VELQUOR_OBJECT *o : {clerk, obj()}) {
        // One statement for each verb; the DELETE carries -force to show that the option does not
        // lift the protection.
        for (const char *statement : {"drop table systable;", "recover table qvggrp;", "delete table -force qvgaccss;"}) {
            SCOPED_TRACE(statement);
            EXPECT_EQ(ExecStatement(o, statement), 0);
            // Only the common part of the message is searched for, because the text also contains
            // the table name, which differs between the statements.
            EXPECT_NE(std::string(o->status_text).find("is used by the system"), std::string::npos) << o->status_text;
        }
    }
    FreeVelquorObject(clerk);
    // System tables lie directly in the database directory, so these paths have no table/ prefix.
    EXPECT_TRUE(Exists("systable"));
    EXPECT_TRUE(Exists("qvgaccss"));
}

// -force removes a table the catalog no longer knows, and one whose file no
// longer opens; success is reported only once the file is gone.
TEST_F(RemovalTest, ForcedDeleteNeverLeavesTheFile)
{
    // Removes just the systable row, leaving the table file and the index behind, so the forced
    // delete has to work without a catalog entry for t.
    ASSERT_TRUE(DeleteSysTableRow(obj(), "table/t"));
    EXPECT_NE(Run("delete table -force t;"), 0) << Status();
    EXPECT_EQ(Status(), "Table delete successful");
    EXPECT_FALSE(Exists("table/t"));
    // The forced delete also takes the key index with it, both its row and its file.
    EXPECT_EQ(IndexRows(), "");
    EXPECT_FALSE(Exists("index/t_ID"));

    // The new t has no primary key, so no index plays a part in the second half.
    ASSERT_NE(Run("create table t (a char(2));"), 0) << Status();
    // Dropped first, so that the plain DELETE below is not refused merely because the table is
    // still active.
    ASSERT_NE(Run("drop table t;"), 0) << Status();
    // Mode "w" truncates the existing table file, and the text written next leaves something that
    // no longer opens as a table.
    FILE *f = std::fopen((home_.path() + "/" + Db("table/t")).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not a table", f);
    std::fclose(f);
    // Without -force the damaged table is refused and its file stays; the same statement with
    // -force then removes file and row.
    EXPECT_EQ(Run("delete table t;"), 0);
    EXPECT_TRUE(Exists("table/t"));
    EXPECT_NE(Run("delete table -force t;"), 0) << Status();
    EXPECT_EQ(Status(), "Table delete successful");
    EXPECT_FALSE(Exists("table/t"));
    EXPECT_EQ(TableRow(), "-");
}

// DELETE INDEX reports success only once the file is gone: a file that stays
// is reported, not passed over, and keeps its dropped row so that the
// statement can be repeated once the obstacle is removed.
TEST_F(RemovalTest, DeleteIndexThatCannotRemoveItsFileFails)
{
    ASSERT_NE(Run("drop index t_ID;"), 0) << Status();
    const std::string index = home_.path() + "/" + Db("index/t_ID");
    // A directory with an entry in it takes the place of the index file. Neither unlink nor rmdir
    // can remove it, whatever the user's permissions, so the failure also occurs when the tests
    // run as root.
    ASSERT_EQ(std::remove(index.c_str()), 0);
    ASSERT_EQ(::mkdir(index.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((index + "/keep").c_str(), 0700), 0);
    EXPECT_EQ(Run("delete index t_ID;"), 0);
    EXPECT_EQ(Status(), "Index 'index/t_ID' could not be deleted.");
    EXPECT_TRUE(Exists("index/t_ID"));
    // The letter Y is still there, which is what allows the same DELETE INDEX to be repeated
    // below.
    EXPECT_EQ(IndexRows(), "t_ID:Y ");
    // The inner directory has to go first, because rmdir removes only empty ones.
    ASSERT_EQ(::rmdir((index + "/keep").c_str()), 0);
    ASSERT_EQ(::rmdir(index.c_str()), 0);
    // Nothing is left at the path by now, and the statement still succeeds with 14: a file that is
    // already absent counts as gone.
    EXPECT_EQ(Run("delete index t_ID;"), 14) << Status();
    EXPECT_EQ(IndexRows(), "");
}

// A name can be used again once its table was deleted.
TEST_F(RemovalTest, DeletedNameIsFreeAgain)
{
    ASSERT_NE(Run("drop table t;"), 0) << Status();
    ASSERT_NE(Run("delete table t;"), 0) << Status();
    // After DELETE there is no row left to recover, unlike after DROP.
    EXPECT_EQ(Run("recover table t;"), 0);
    EXPECT_EQ(Status(), "Table 't' not found!!!");
    // The new key index is again named t_ID. The exact match on IndexRows() below therefore also
    // shows that no row of the old index remained.
    ASSERT_NE(Run("create table t (id long primary key);"), 0) << Status();
    EXPECT_EQ(TableRow(), "n");
    EXPECT_EQ(IndexRows(), "t_ID:n ");
}

}  // namespace

namespace {

// A revoked right refuses the statement before anything changes.
TEST_F(RemovalTest, RevokedRightsRefuse)
{
    ASSERT_NE(Run("add user clerk, secret1, o;"), 0) << Status();
    // Both rights are revoked before clerk logs in, and the session opened below has to respect
    // them.
    ASSERT_NE(Run("revoke drop table t from clerk;"), 0) << Status();
    ASSERT_NE(Run("revoke reindex from clerk;"), 0) << Status();
    VELQUOR_OBJECT *clerk = NewVelquorObject(inst());
    ASSERT_NE(clerk, nullptr);
    ASSERT_NE(ExecStatement(clerk, "login clerk,secret1;"), 0) << clerk->status_text;
    EXPECT_EQ(ExecStatement(clerk, "drop table t;"), 0);
    EXPECT_STREQ(clerk->status_text, "Drop table permision denied");
    // The letter is still n, so the refused DROP did not mark the row.
    EXPECT_EQ(TableRow(), "n");
    EXPECT_EQ(ExecStatement(clerk, "reindex t_ID;"), 0);
    EXPECT_STREQ(clerk->status_text, "Reindex permision denied");
    FreeVelquorObject(clerk);
}

}  // namespace

namespace {

// A storage column gives the table a second file, s.stg, beside its own. DROP must leave that file
// in place, since the table could still be recovered, and DELETE must remove both.
TEST_F(RemovalTest, DeleteTableTakesItsStorageFile)
{
    ASSERT_NE(Run("create table s (a storage);"), 0) << Status();
    ASSERT_TRUE(Exists("table/s.stg"));
    ASSERT_NE(Run("drop table s;"), 0) << Status();
    EXPECT_TRUE(Exists("table/s.stg"));
    ASSERT_NE(Run("delete table s;"), 0) << Status();
    EXPECT_FALSE(Exists("table/s"));
    EXPECT_FALSE(Exists("table/s.stg"));
}

}  // namespace
