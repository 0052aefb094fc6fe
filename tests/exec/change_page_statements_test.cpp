// Each kind of change one process makes is seen by the next statement of
// another process that had read the same things before, though that process
// keeps what it read while the home's change page shows nothing moved:
// uncommitted INSERT, UPDATE and DELETE, PACK, ALTER, ZAP, DROP with a new
// table of the same name, another user's pending changes (the lock table) and
// a REVOKE (the rights file).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/platform/change_page.h"
#include "index/index_object.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "other_process.h"
#include "select_fixture.h"
#include "index_age.h"

namespace {

class ChangePageStatementsTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
    }

    OtherProcess::Run RunIn(VELQUOR_OBJECT *o)
    {
        return [this, o](const std::string &text) {
            if (Exec(o, text) != 0)
                return true;
            std::fprintf(stderr, "%s: %s\n", text.c_str(), Status(o).c_str());
            return false;
        };
    }
};

struct Step {
    std::vector<std::string> statements;  // run by the other process
    const char *select;                   // then run here
    Rows expected;
};

TEST_F(ChangePageStatementsTest, EveryKindOfTableChangeOfAnotherProcessIsSeenByTheNextStatement)
{
    ASSERT_NE(Exec("create table t (id long primary key, who char(4));"), 0) << Status();
    ASSERT_NE(Exec("insert into t values (1, 'p');"), 0) << Status();
    ASSERT_NE(Exec("insert into t values (2, 'q');"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    const std::vector<Step> steps = {
        {{"insert into t values (3, 'r');"}, "select id, who from t;", {{"1", "p"}, {"2", "q"}, {"3", "r"}}},
        {{"update t set who = 'z' where id = 1;"}, "select id, who from t;", {{"1", "z"}, {"2", "q"}, {"3", "r"}}},
        {{"delete from t where id = 2;", "commit;"}, "select id, who from t;", {{"1", "z"}, {"3", "r"}}},
        {{"pack table t;"}, "select id, who from t;", {{"1", "z"}, {"3", "r"}}},
        {{"alter table t add (extra char(5));", "update t set extra = 'x' where id = 3;", "commit;"},
         "select id, extra from t;",
         {{"1", ""}, {"3", "x"}}},
        {{"zap table t;"}, "select id from t;", {}},
        {{"drop table t;", "create table t (id long primary key, note char(8));", "insert into t values (9, 'new');",
          "commit;"},
         "select id, note from t;",
         {{"9", "new"}}},
    };
    std::vector<std::vector<std::string>> batches;
    for (const Step &step : steps)
        batches.push_back(step.statements);
    OtherProcess other(batches, RunIn(Session()));
    for (const Step &step : steps) {
        // Read before: what this process keeps must not hide the change.
        ASSERT_EQ(Exec("select * from t;"), 1) << Status();
        ASSERT_EQ(Exec("select * from t;"), 1) << Status();
        ASSERT_TRUE(other.Next()) << step.statements.front();
        EXPECT_EQ(Select(step.select), step.expected) << step.statements.front();
    }
    EXPECT_TRUE(other.End());
}

TEST_F(ChangePageStatementsTest, LocksAndRightsChangedByAnotherProcessHoldAtTheNextStatement)
{
    ASSERT_NE(Exec("create table s (id long, v char(4));"), 0) << Status();
    ASSERT_NE(Exec("set table permission s (allwrite = y);"), 0) << Status();
    ASSERT_NE(Exec("insert into s values (1, 'x');"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    AddUser("anna", "annapw1", "O");
    VELQUOR_OBJECT *anna = Session("anna,annapw1");
    VELQUOR_OBJECT *owner = Session();
    // Anna and the owner each in a process of their own.
    OtherProcess annas({{"insert into s values (2, 'a');"}, {"commit;"}, {"insert into s values (3, 'c');"}},
                       RunIn(anna));
    OtherProcess owners({{"revoke insert into s from anna;"}}, RunIn(owner));

    // The lock table read here before anna's pending change ...
    ASSERT_EQ(Exec("update s set v = 'y' where id = 1;"), 2) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    ASSERT_TRUE(annas.Next());
    // ... holds it off here at once.
    EXPECT_EQ(Exec("alter table s add (extra char(5));"), 0);
    EXPECT_EQ(Status(), "Table is locked.");
    ASSERT_TRUE(annas.Next());
    EXPECT_NE(Exec("alter table s add (extra char(5));"), 0) << Status();

    // The rights anna's process read before the revoke do not let her insert.
    ASSERT_TRUE(owners.Next());
    EXPECT_FALSE(annas.Next());
    EXPECT_EQ(Select("select id, v from s;"), (Rows{{"1", "y"}, {"2", "a"}}));
    EXPECT_TRUE(owners.End());
    EXPECT_TRUE(annas.End());
}

// What this process knows of the sessions listed beside its own is kept
// between statements: a session another process of the same user begins
// meanwhile, and what its pending changes hold, are seen by the next
// statement (the user's lock rows, which the two share, do not tell them).
TEST_F(ChangePageStatementsTest, AnotherProcessesNewSessionIsSeenByTheNextStatement)
{
    ASSERT_NE(Exec("create table k (id long primary key, v char(4));"), 0) << Status();
    for (const char *text : {"insert into k values (1, 'a');", "insert into k values (2, 'b');",
                             "insert into k values (3, 'c');", "insert into k values (4, 'd');", "commit;"})
        ASSERT_NE(Exec(text), 0) << text << ": " << Status();
    OtherProcess mine({{"delete from k where id = 2;"},
                       {"update k set id = 7 where id = 3;"},
                       {"update k set v = 'x' where id = 4;"},
                       {"rollback;"}},
                      RunIn(Session()));

    // Changes here while no other session is listed.
    ASSERT_NE(Exec("insert into k values (5, 'e');"), 0) << Status();
    ASSERT_NE(Exec("update k set v = 'f' where id = 1;"), 0) << Status();
    ASSERT_NE(Exec("delete from k where id = 5;"), 0) << Status();

    ASSERT_TRUE(mine.Next());
    EXPECT_EQ(Exec("insert into k values (2, 'y');"), 0);
    EXPECT_EQ(Status(), "Primary key value:'2' already exist in the table");
    ASSERT_TRUE(mine.Next());
    EXPECT_EQ(Exec("update k set id = 3 where id = 1;"), 0);
    EXPECT_EQ(Status(), "Primary key value:'3' already exist in the table");
    ASSERT_TRUE(mine.Next());
    EXPECT_EQ(Exec("update k set v = 'z' where id = 4;"), 0);
    EXPECT_EQ(Status(), "Table may be locked try later.");

    // Rolled back there: the record is free again, and so is the key the
    // change gave.
    ASSERT_TRUE(mine.Next());
    EXPECT_NE(Exec("update k set v = 'z' where id = 4;"), 0) << Status();
    EXPECT_NE(Exec("insert into k values (7, 'g');"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    EXPECT_EQ(Select("select id, v from k;"), (Rows{{"1", "f"}, {"2", "b"}, {"3", "c"}, {"4", "z"}, {"7", "g"}}));
    EXPECT_TRUE(mine.End());
}

// A session's statements stand on its last admission while nothing it was
// read from moved; a lock, a password change or a dropped login of another
// process turns its next statement away, and the lifted lock lets the one
// after it in.
TEST_F(ChangePageStatementsTest, AnotherProcessesLoginAndLockChangesTurnTheNextStatementAway)
{
    ASSERT_NE(Exec("create table s (id long, v char(4));"), 0) << Status();
    ASSERT_NE(Exec("set table permission s (allwrite = y);"), 0) << Status();
    ASSERT_NE(Exec("insert into s values (1, 'x');"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    AddUser("anna", "annapw1", "O");
    AddUser("boss", "bosspw1", "S");
    VELQUOR_OBJECT *anna = Session("anna,annapw1");
    VELQUOR_OBJECT *owner = Session("boss,bosspw1");
    const std::string database = anna->database_name;
    struct Case {
        VELQUOR_OBJECT *by;     // the other process's session
        std::string change;     // run there
        const char *status;     // of anna's next statements here
        std::string undo;       // then run there ("": none), and anna gets in again
    };
    const std::vector<Case> cases = {
        {owner, "lock top level;", "System level lock in place. No transanction allowed.", "unlock top level;"},
        {owner, "lock database " + database + ";", "Database locked. No transanction allowed.",
         "unlock database " + database + ";"},
        {anna, "change password annapw2;", "User login information mismatch.!!", ""},
    };
    for (const Case &c : cases) {
        // Admitted twice before: the second stands on the first.
        ASSERT_EQ(Exec(anna, "select id from s;"), kTypeSelect) << Status(anna);
        ASSERT_EQ(Exec(anna, "select id from s;"), kTypeSelect) << Status(anna);
        ASSERT_TRUE(InChild(c.by, {c.change})) << c.change;
        EXPECT_EQ(Exec(anna, "select id from s;"), 0) << c.change;
        EXPECT_EQ(Status(anna), c.status) << c.change;
        EXPECT_EQ(Exec(anna, "select id from s;"), 0) << c.change;
        if (c.undo.empty())
            continue;
        ASSERT_TRUE(InChild(c.by, {c.undo})) << c.undo;
        EXPECT_EQ(Exec(anna, "select id from s;"), kTypeSelect) << c.undo << ": " << Status(anna);
    }
    // Logged in again with the new password, then dropped by the owner.
    ASSERT_EQ(Exec(anna, "login anna,annapw2;"), 32) << Status(anna);
    ASSERT_EQ(Exec(anna, "select id from s;"), kTypeSelect) << Status(anna);
    ASSERT_EQ(Exec(anna, "select id from s;"), kTypeSelect) << Status(anna);
    ASSERT_TRUE(InChild(owner, {"drop user anna;"}));
    EXPECT_EQ(Exec(anna, "select id from s;"), 0);
}

// Rights an ordinary user's statements were admitted by, taken away or given
// back by another process, hold at her very next statement, whichever
// session of her process asked before and for whichever table.
TEST_F(ChangePageStatementsTest, RightsChangedByAnotherProcessHoldAtTheNextStatementOfEverySession)
{
    for (const char *table : {"r1", "r2"}) {
        const std::string name = table;
        ASSERT_NE(Exec("create table " + name + " (id long, v char(4));"), 0) << Status();
        ASSERT_NE(Exec("set table permission " + name + " (allread = y, allwrite = y);"), 0) << Status();
        ASSERT_NE(Exec("insert into " + name + " values (1, 'x');"), 0) << Status();
        ASSERT_NE(Exec("commit;"), 0) << Status();
    }
    AddUser("anna", "annapw1", "O");
    VELQUOR_OBJECT *first = Session("anna,annapw1");
    VELQUOR_OBJECT *second = Session("anna,annapw1");
    VELQUOR_OBJECT *owner = Session();
    struct Step {
        const char *change;  // by the owner's process
        const char *probe;   // then by each of anna's sessions here
        bool allowed;
    };
    const std::vector<Step> steps = {
        {"revoke select * from r2 from anna;", "select id from r2 where id = 1;", false},
        {"grant select * from r2 to anna;", "select id from r2 where id = 1;", true},
        {"revoke select v from r1 from anna;", "select v from r1 where id = 1;", false},
        {"grant select v from r1 to anna;", "select v from r1 where id = 1;", true},
        {"revoke update x set ALL from r1 from anna;", "update r1 set v = 'u' where id = 1;", false},
        {"grant update x set ALL from r1 to anna;", "update r1 set v = 'w' where id = 1;", true},
    };
    for (const Step &step : steps) {
        // Both sessions read the rights of both tables before the change.
        for (VELQUOR_OBJECT *o : {first, second})
            for (const char *read : {"select id from r1 where id = 1;", "select id from r2 where id = 1;"})
                (void)Exec(o, read);
        ASSERT_TRUE(InChild(owner, {step.change})) << step.change;
        for (VELQUOR_OBJECT *o : {first, second}) {
            const int32_t type = Exec(o, step.probe);
            if (step.allowed)
                EXPECT_NE(type, 0) << step.change << ": " << Status(o);
            else
                EXPECT_EQ(type, 0) << step.change;
        }
    }
    EXPECT_NE(Exec(first, "commit;"), 0) << Status(first);
}

// This process keeps what it learnt of a table, its index and its journal
// across its own writes; each change of another process between two of its
// statements is still found by the next one: no record is written over, no
// count lost, no key missed.
TEST_F(ChangePageStatementsTest, OwnWritesKeepNothingPastAnotherProcessesChange)
{
    ASSERT_NE(Exec("create table w (id long primary key, who char(4));"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    struct Turn {
        std::vector<std::string> here;   // before the other process's turn
        std::vector<std::string> there;  // the other process
    };
    const std::vector<Turn> turns = {
        // Committed, so that the other process may delete a record this one
        // wrote: a record of a pending change is not another session's.
        {{"insert into w values (1, 'a');", "insert into w values (2, 'a');", "commit;"},
         {"insert into w values (101, 'b');"}},
        {{"insert into w values (3, 'a');", "update w set who = 'x' where id = 1;"},
         {"update w set who = 'y' where id = 101;", "insert into w values (102, 'b');",
          "delete from w where id = 2;"}},
        {{"delete from w where id = 3;", "insert into w values (4, 'a');"},
         {"insert into w values (103, 'b');", "commit;"}},
        {{"insert into w values (5, 'a');", "commit;"}, {"pack table w;"}},
        {{"insert into w values (6, 'a');", "commit;"},
         {"alter table w add (extra char(3));", "insert into w values (104, 'b', 'e');", "commit;"}},
        {{"insert into w values (7, 'a', 'g');", "update w set extra = 'h' where id = 7;", "commit;"},
         {"zap table w;", "insert into w values (105, 'b', 'z');", "commit;"}},
        {{"insert into w values (8, 'a', 'k');", "commit;"},
         {"drop table w;", "create table w (id long primary key, who char(4), extra char(3));",
          "insert into w values (106, 'b', 'd');", "commit;"}},
    };
    std::vector<std::vector<std::string>> batches;
    for (const Turn &turn : turns)
        batches.push_back(turn.there);
    OtherProcess other(batches, RunIn(Session()));
    for (const Turn &turn : turns) {
        for (const std::string &text : turn.here)
            ASSERT_NE(Exec(text), 0) << text << ": " << Status();
        ASSERT_TRUE(other.Next()) << turn.there.front();
    }
    // A last write here into the table made again, then every row through a
    // scan and every key through the index.
    ASSERT_NE(Exec("insert into w values (9, 'a', 'l');"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    EXPECT_EQ(Select("select id, who, extra from w;"), (Rows{{"106", "b", "d"}, {"9", "a", "l"}}));
    EXPECT_EQ(Select("select who from w where id = 106;"), (Rows{{"b"}}));
    EXPECT_EQ(Select("select who from w where id = 9;"), (Rows{{"a"}}));
    EXPECT_TRUE(other.End());
}

TEST_F(ChangePageStatementsTest, InterleavedInsertsOfTwoProcessesLoseNoRow)
{
    ASSERT_NE(Exec("create table v (id long primary key, n long);"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    // A second table whose file shares the first one's slot: its writes
    // move the mark this process keeps for v.
    const std::string v_file = home_.path() + "/db/default/table/v";
    std::string sharer;
    for (int i = 0; i < 200000 && sharer.empty(); ++i) {
        std::string name = "s" + std::to_string(i);
        if (QRV_ChangeSlot((home_.path() + "/db/default/table/" + name).c_str()) == QRV_ChangeSlot(v_file.c_str()))
            sharer = name;
    }
    ASSERT_FALSE(sharer.empty());
    ASSERT_NE(Exec("create table " + sharer + " (id long primary key);"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    constexpr int kTurns = 12;
    std::vector<std::vector<std::string>> batches;
    for (int i = 0; i < kTurns; ++i) {
        std::string id = std::to_string(1000 + i);
        if (i % 3 == 0)
            batches.push_back({"insert into " + sharer + " values (" + id + ");"});
        else
            batches.push_back({"insert into v values (" + id + ", " + std::to_string(i) + ");"});
    }
    OtherProcess other(batches, RunIn(Session()));
    Rows expected;
    for (int i = 0; i < kTurns; ++i) {
        ASSERT_NE(Exec("insert into v values (" + std::to_string(i + 1) + ", " + std::to_string(i) + ");"), 0)
            << Status();
        ASSERT_TRUE(other.Next());
        expected.push_back({std::to_string(i + 1)});
        if (i % 3 != 0)
            expected.push_back({std::to_string(1000 + i)});
    }
    ASSERT_NE(Exec("commit;"), 0) << Status();
    EXPECT_EQ(Select("select id from v;"), expected);
    for (const std::vector<std::string> &row : expected)
        EXPECT_EQ(Select("select id from v where id = " + row.front() + ";"), (Rows{row}));
    EXPECT_TRUE(other.End());
}

// Every change leaves each index of the table no older than the table's
// file (an opening rebuilds an older one), whether the statement changed
// the index last, or changed the table after it.
TEST_F(ChangePageStatementsTest, EachChangeLeavesTheIndexNoOlderThanItsTable)
{
    namespace fs = std::filesystem;
    ASSERT_NE(Exec("create table x (id long primary key, who char(4));"), 0) << Status();
    ASSERT_NE(Exec("insert into x values (1, 'a');"), 0) << Status();
    const fs::path table = fs::path(home_.path()) / "db" / "default" / "table" / "x";
    fs::path index;
    for (const fs::directory_entry &entry : fs::directory_iterator(fs::path(home_.path()) / "db" / "default" / "index"))
        if (entry.path().filename().string().rfind("x_", 0) == 0)
            index = entry.path();
    ASSERT_FALSE(index.empty());
    const char *changes[] = {
        "insert into x values (2, 'b');", "update x set who = 'c' where id = 2;",
        "update x set id = 3 where id = 2;", "delete from x where id = 1;", "insert into x values (4, 'd');",
        "commit;", "insert into x values (5, 'e');", "rollback;",
    };
    for (const char *change : changes) {
        // Both set back, the index the newer: only what the statement does
        // can make it the older.
        const fs::file_time_type now = fs::last_write_time(table);
        fs::last_write_time(table, now - std::chrono::hours(2));
        fs::last_write_time(index, now - std::chrono::hours(1));
        ASSERT_NE(Exec(change), 0) << change << ": " << Status();
        EXPECT_FALSE(IndexOlderThanItsTable(index, table)) << change;
    }
    EXPECT_EQ(Select("select id, who from x where id = 3;"), (Rows{{"3", "c"}}));
    EXPECT_EQ(Select("select id from x;"), (Rows{{"3"}, {"4"}}));
}

// A statement that changes no record may still write the table's header
// (the count a committed run of INSERTs left lagging), with the table's
// indexes open or not (a scan of the whole table opens none, nor does a
// statement refused): that write must leave the indexes as current as they
// were, or the next statement would rebuild every index of the table from
// all its records.
TEST_F(ChangePageStatementsTest, AStatementThatChangesNothingLeavesTheIndexNoOlderThanItsTable)
{
    namespace fs = std::filesystem;
    const fs::path db = fs::path(home_.path()) / "db" / "default";
    const struct {
        const char *statement;
        bool succeeds;
    } nothing[] = {
        {"delete from y where id = 99;", true},     {"update y set who = 'z' where id = 99;", true},
        {"delete from y where who = 'none';", true}, {"select * from y;", true},
        {"select who from y where who > 'a';", true}, {"lock table y;", false},
    };
    for (const auto &[statement, succeeds] : nothing) {
        SCOPED_TRACE(statement);
        ASSERT_NE(Exec("create table y (id long primary key, who char(4));"), 0) << Status();
        for (int i = 1; i <= 50; ++i)
            ASSERT_NE(Exec("insert into y values (" + std::to_string(i) + ", 'a');"), 0) << Status();
        ASSERT_NE(Exec("commit;"), 0) << Status();
        const fs::path table = db / "table" / "y";
        fs::path index;
        for (const fs::directory_entry &entry : fs::directory_iterator(db / "index"))
            if (entry.path().filename().string().rfind("y_", 0) == 0)
                index = entry.path();
        ASSERT_FALSE(index.empty());
        ASSERT_FALSE(IndexOlderThanItsTable(index, table));
        EXPECT_EQ(Exec(statement) != 0, succeeds) << Status();
        EXPECT_FALSE(IndexOlderThanItsTable(index, table));
        EXPECT_EQ(Select("select id from y where id = 7;"), (Rows{{"7"}}));
        EXPECT_EQ(Select("select id from y where id > 48;"), (Rows{{"49"}, {"50"}}));
        ASSERT_NE(Exec("commit;"), 0) << Status();
        ASSERT_NE(Exec("drop table y;"), 0) << Status();
    }
}

// The other side of the same: an index left older than its table by a
// writer that added a record without its key stays older across that
// writer's header write and a later statement that changes nothing, so
// that the next statement reading through it builds it again and finds the
// record.
TEST_F(ChangePageStatementsTest, AnIndexLeftOlderByAWriterWithoutTheKeysStaysOlder)
{
    namespace fs = std::filesystem;
    const fs::path db = fs::path(home_.path()) / "db" / "default";
    const std::string table_path = (db / "table" / "y").string();
    for (const char *statement : {"select * from y;", "select who from y where who > 'a';"}) {
        SCOPED_TRACE(statement);
        ASSERT_NE(Exec("create table y (id long primary key, who char(4));"), 0) << Status();
        for (int i = 1; i <= 50; ++i)
            ASSERT_NE(Exec("insert into y values (" + std::to_string(i) + ", 'a');"), 0) << Status();
        ASSERT_NE(Exec("commit;"), 0) << Status();
        fs::path index;
        for (const fs::directory_entry &entry : fs::directory_iterator(db / "index"))
            if (entry.path().filename().string().rfind("y_", 0) == 0)
                index = entry.path();
        ASSERT_FALSE(index.empty());
        // The index's time set back first, so that the record added next
        // leaves it older by more than the file clock's tick; the writer's
        // own close writes the header after its record.
        fs::last_write_time(index, fs::last_write_time(index) - std::chrono::hours(1));
        TABLEOBJECT *raw = OpenDf(Session(), table_path.c_str());
        ASSERT_NE(raw, nullptr);
        IndexUpkeepOff(raw);
        ASSERT_EQ(SetRecordField(raw->records, "ID", "77"), 1);
        ASSERT_EQ(SetRecordField(raw->records, "WHO", "raw"), 1);
        ASSERT_EQ(AddCurrentRecord(raw), 1);
        CloseDf(raw);
        ASSERT_TRUE(IndexOlderThanItsTable(index, table_path));
        ASSERT_NE(Exec(statement), 0) << Status();
        EXPECT_TRUE(IndexOlderThanItsTable(index, table_path));
        EXPECT_EQ(Select("select id, who from y where id = 77;"), (Rows{{"77", "raw"}}));
        EXPECT_FALSE(IndexOlderThanItsTable(index, table_path));
        ASSERT_NE(Exec("commit;"), 0) << Status();
        ASSERT_NE(Exec("drop table y;"), 0) << Status();
    }
}

// The same for tables of a few indexes and of many: every index of the
// table, whether the statement wrote it or not, is left no older than the
// table's file.
TEST_F(ChangePageStatementsTest, EachChangeLeavesEveryIndexNoOlderThanItsTable)
{
    namespace fs = std::filesystem;
    const fs::path db = fs::path(home_.path()) / "db" / "default";
    for (int extra : {0, 3, 6}) {
        SCOPED_TRACE(extra);
        const std::string name = "m" + std::to_string(extra);
        ASSERT_NE(Exec("create table " + name + " (id long primary key, a long, b long, c long, d long, e long, f long);"), 0)
            << Status();
        const char *fields[] = {"a", "b", "c", "d", "e", "f"};
        for (int i = 0; i < extra; ++i)
            ASSERT_NE(Exec(std::string("create index ") + name + "_" + fields[i] + " on " + name + " (" + fields[i] + ");"), 0)
                << Status();
        ASSERT_NE(Exec("insert into " + name + " values (1, 1, 1, 1, 1, 1, 1);"), 0) << Status();
        const fs::path table = db / "table" / name;
        std::vector<fs::path> indexes;
        for (const fs::directory_entry &entry : fs::directory_iterator(db / "index"))
            if (entry.path().filename().string().rfind(name + "_", 0) == 0)
                indexes.push_back(entry.path());
        ASSERT_EQ(indexes.size(), static_cast<size_t>(extra) + 1);
        const std::string changes[] = {
            "insert into " + name + " values (2, 2, 2, 2, 2, 2, 2);",
            "update " + name + " set a = 7 where id = 2;",
            "update " + name + " set id = 3 where id = 2;",
            "delete from " + name + " where id = 1;",
            "commit;",
            "delete from " + name + " where id = 3;",
            "rollback;",
        };
        for (const std::string &change : changes) {
            const fs::file_time_type now = fs::last_write_time(table);
            fs::last_write_time(table, now - std::chrono::hours(2));
            for (const fs::path &index : indexes)
                fs::last_write_time(index, now - std::chrono::hours(1));
            ASSERT_NE(Exec(change), 0) << change << ": " << Status();
            for (const fs::path &index : indexes)
                EXPECT_FALSE(IndexOlderThanItsTable(index, table)) << change << " " << index;
        }
        EXPECT_EQ(Select("select id, a from " + name + ";"), (Rows{{"3", "7"}}));
    }
}

} // namespace
