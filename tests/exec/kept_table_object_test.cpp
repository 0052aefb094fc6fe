// A statement object keeps the table objects of its last statements whole
// (header, fields, record list and buffers) and takes one up again at its
// next opening of the table without reading the file: only while nothing but
// its own writes changed the file. Any other writer (another process, another
// statement object of this process) or a rewrite, drop or new table of the
// same name makes the next opening read the file, and no statement sees what
// the kept object held before.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/platform/files.h"
#include "select_fixture.h"
#include "store/open_table.h"
#include "store/table_file.h"
#include "store/table_lock.h"

namespace {

class KeptTableObjectTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
    }

    // The table t with ids 1 to 3, committed, and read twice: the second
    // read takes the object the first one kept.
    // The longest value the descriptor of the table's second field holds on
    // file, or -1.
    int32_t SecondFieldLongestOnFile(const std::string &table)
    {
        std::ifstream in(home_.path() + "/db/default/table/" + table, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto *image = reinterpret_cast<const uint8_t *>(bytes.data());
        if (bytes.size() < static_cast<size_t>(kExtendedHeaderSize))
            return -1;
        const uint8_t type = image[kHdrType];
        const size_t at = static_cast<size_t>(HeaderSizeOf(type) + DescriptorSizeOf(type));
        if (bytes.size() < at + static_cast<size_t>(DescriptorSizeOf(type)))
            return -1;
        FIELDINFO field{};
        DecodeFieldDescriptor(image + at, type, &field);
        return field.longest_value;
    }

    void MakeReadTable()
    {
        MakeWhoTable("long", 3);
        ASSERT_EQ(Select("select id from t;").size(), 3u);
        ASSERT_TRUE(ReusedWithin("select id, who from t;", {{"1", "w1"}, {"2", "w2"}, {"3", "w3"}}))
            << "the later reads took no kept object";
    }

    // A statement object of its own, logged in, that the test frees while
    // it still keeps table objects.
    VELQUOR_OBJECT *OwnSession()
    {
        VELQUOR_OBJECT *o = NewVelquorObject(inst_);
        EXPECT_NE(o, nullptr);
        EXPECT_EQ(Exec(o, "login quorvane,tolvibe;"), 32) << Status(o);
        return o;
    }

    // The rows of the SELECT, and whether one of its openings took a kept
    // object.
    Rows SelectCountingReuse(const std::string &text, bool *reused)
    {
        uint64_t before = KeptTableReuses();
        Rows rows = Select(text);
        *reused = KeptTableReuses() != before;
        return rows;
    }

    // Whether one of a few reads, each with the expected rows, took a kept
    // object. A single read may miss it for a cause that lies outside the
    // table: a file of another name that shares the table's slot on the
    // change page (journals are named after the process) moves the table's
    // mark too, and the table is then opened from its file.
    bool ReusedWithin(const std::string &text, const Rows &expected, int reads = 3)
    {
        bool any = false;
        for (int i = 0; i < reads && !any; ++i) {
            bool reused = false;
            EXPECT_EQ(SelectCountingReuse(text, &reused), expected) << text;
            any = reused;
        }
        return any;
    }

    // Rows of a SELECT run by another statement object.
    Rows SelectBy(VELQUOR_OBJECT *o, const std::string &text)
    {
        EXPECT_EQ(Exec(o, text), kTypeSelect) << text << ": " << o->status_text;
        return ResultOf(o);
    }
};

// The lock table is read and written at every change's lock and release:
// its object is kept from statement to statement as the changed table's is,
// so that a transaction's later changes open no file (its first ones open
// the journal and the lookups they keep), while a lock another user takes in
// between is still seen by the very next change.
TEST_F(KeptTableObjectTest, TheLockTableIsKeptFromStatementToStatement)
{
    MakeReadTable();
    for (const char *warm : {"update t set who = 'a1' where id = 1;", "update t set who = 'a2' where id = 2;",
                             "delete from t where id = 3;"})
        ASSERT_NE(Exec(warm), 0) << warm << ": " << Status();
    for (const char *change : {"update t set who = 'b2' where id = 2;", "insert into t values (5, 'w5');",
                               "delete from t where id = 5;", "update t set who = 'b1' where id = 1;"}) {
        const int opens = QRV_DataFileOpenCount();
        ASSERT_NE(Exec(change), 0) << change << ": " << Status();
        EXPECT_EQ(QRV_DataFileOpenCount() - opens, 0) << change;
    }
    ASSERT_NE(Exec("set table permission t (allwrite = y);"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    AddUser("anna", "annapw1", "O");
    VELQUOR_OBJECT *anna = NewVelquorObject(inst_);
    ASSERT_NE(Exec(anna, "login anna,annapw1;"), 0) << Status(anna);
    for (const char *change : {"update t set who = 'c1' where id = 1;", "update t set who = 'c2' where id = 2;"})
        ASSERT_NE(Exec(anna, change), 0) << change << ": " << Status(anna);
    ASSERT_NE(Exec("lock table t tablelock;"), 0) << Status();
    EXPECT_EQ(Exec(anna, "update t set who = 'd1' where id = 1;"), 0);
    ASSERT_NE(Exec("unlock table t;"), 0) << Status();
    ASSERT_NE(Exec(anna, "update t set who = 'e1' where id = 1;"), 0) << Status(anna);
    ASSERT_NE(Exec(anna, "commit;"), 0) << Status(anna);
    EXPECT_EQ(Select("select id, who from t;"), (Rows{{"1", "e1"}, {"2", "c2"}}));
    FreeVelquorObject(anna);
}

TEST_F(KeptTableObjectTest, OwnChangesKeepTheObjectAndShowAtTheNextStatement)
{
    MakeReadTable();
    // Each of this session's own changes goes through the kept object: the
    // next statement takes it again and sees the change, record 1 included.
    struct Case {
        const char *change;
        Rows expected;
    };
    const std::vector<Case> cases = {
        {"insert into t values (4, 'w4');", {{"1", "w1"}, {"2", "w2"}, {"3", "w3"}, {"4", "w4"}}},
        {"update t set who = 'z1' where id = 1;", {{"1", "z1"}, {"2", "w2"}, {"3", "w3"}, {"4", "w4"}}},
        {"delete from t where id = 2;", {{"1", "z1"}, {"3", "w3"}, {"4", "w4"}}},
        {"commit;", {{"1", "z1"}, {"3", "w3"}, {"4", "w4"}}},
        {"update t set who = 'y1' where id = 1;", {{"1", "y1"}, {"3", "w3"}, {"4", "w4"}}},
        {"rollback;", {{"1", "z1"}, {"3", "w3"}, {"4", "w4"}}},
    };
    for (const Case &c : cases) {
        ASSERT_NE(Exec(c.change), 0) << c.change << ": " << Status();
        bool reused = false;
        EXPECT_EQ(SelectCountingReuse("select id, who from t;", &reused), c.expected) << c.change;
        EXPECT_TRUE(ReusedWithin("select id, who from t;", c.expected)) << c.change;
    }
}

TEST_F(KeptTableObjectTest, AnyOtherWriterMakesTheNextOpeningReadTheFile)
{
    // Who changes the table between two statements of this session.
    enum class By { OtherProcess, OtherSession };
    struct Case {
        const char *what;
        By by;
        std::vector<std::string> change;
        const char *select;
        Rows expected;
    };
    const std::vector<Case> cases = {
        {"insert", By::OtherProcess, {"insert into t values (9, 'n');", "commit;"}, "select id, who from t;",
         {{"1", "w1"}, {"2", "w2"}, {"3", "w3"}, {"9", "n"}}},
        {"update of record 1", By::OtherProcess, {"update t set who = 'u' where id = 1;", "commit;"},
         "select id, who from t;", {{"1", "u"}, {"2", "w2"}, {"3", "w3"}}},
        {"delete", By::OtherProcess, {"delete from t where id = 2;", "commit;"}, "select id, who from t;",
         {{"1", "w1"}, {"3", "w3"}}},
        {"pack", By::OtherProcess, {"delete from t where id = 1;", "commit;", "pack table t;"},
         "select id, who from t;", {{"2", "w2"}, {"3", "w3"}}},
        {"alter", By::OtherProcess, {"alter table t add (extra char(3));", "update t set extra = 'e' where id = 3;",
                                     "commit;"},
         "select id, who, extra from t;", {{"1", "w1", ""}, {"2", "w2", ""}, {"3", "w3", "e"}}},
        {"zap", By::OtherProcess, {"zap table t;"}, "select id from t;", {}},
        {"drop and create", By::OtherProcess,
         {"drop table t;", "create table t (id long, note char(6));", "insert into t values (7, 'new');", "commit;"},
         "select id, note from t;", {{"7", "new"}}},
        {"insert", By::OtherSession, {"insert into t values (8, 's');"}, "select id, who from t;",
         {{"1", "w1"}, {"2", "w2"}, {"3", "w3"}, {"8", "s"}}},
        {"update of record 1", By::OtherSession, {"update t set who = 's1' where id = 1;"},
         "select id, who from t;", {{"1", "s1"}, {"2", "w2"}, {"3", "w3"}}},
        {"delete", By::OtherSession, {"delete from t where id = 3;"}, "select id, who from t;",
         {{"1", "w1"}, {"2", "w2"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.by == By::OtherProcess ? " by another process" : " by another session"));
        MakeReadTable();
        VELQUOR_OBJECT *other = OwnSession();
        if (c.by == By::OtherProcess) {
            ASSERT_TRUE(InChild(other, c.change));
        } else {
            for (const std::string &text : c.change)
                ASSERT_NE(Exec(other, text), 0) << text << ": " << Status(other);
            // Its changes are committed before the next case drops the table.
            ASSERT_NE(Exec(other, "commit;"), 0) << Status(other);
        }
        bool reused = true;
        EXPECT_EQ(SelectCountingReuse(c.select, &reused), c.expected);
        EXPECT_FALSE(reused);
        // The file read again is kept for the next statements (the first
        // opening after a rewrite elsewhere still found the old file and
        // knows too little of the new one to keep it).
        bool later = false;
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(SelectCountingReuse(c.select, &reused), c.expected);
            later = later || reused;
        }
        EXPECT_TRUE(later || c.expected.empty());
        FreeVelquorObject(other);
        ASSERT_NE(Exec("drop table t;"), 0) << Status();
        ASSERT_NE(Exec("commit;"), 0) << Status();
    }
}

TEST_F(KeptTableObjectTest, OwnRewritesAndNewTablesOfTheNameAreWhatTheNextStatementSees)
{
    struct Case {
        std::vector<std::string> change;
        const char *select;
        Rows expected;
    };
    const std::vector<Case> cases = {
        {{"delete from t where id = 1;", "commit;", "pack table t;"}, "select id, who from t;",
         {{"2", "w2"}, {"3", "w3"}}},
        {{"alter table t add (extra char(3));", "update t set extra = 'e' where id = 2;", "commit;"},
         "select id, extra from t;", {{"1", ""}, {"2", "e"}, {"3", ""}}},
        {{"zap table t;", "insert into t values (5, 'z');", "commit;"}, "select id, who from t;", {{"5", "z"}}},
        {{"drop table t;", "create table t (code char(2), id long);", "insert into t values ('c', 6);", "commit;"},
         "select code, id from t;", {{"c", "6"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.change.front());
        MakeReadTable();
        for (const std::string &text : c.change)
            ASSERT_NE(Exec(text), 0) << text << ": " << Status();
        EXPECT_EQ(Select(c.select), c.expected);
        EXPECT_EQ(Select(c.select), c.expected);
        ASSERT_NE(Exec("drop table t;"), 0) << Status();
        ASSERT_NE(Exec("commit;"), 0) << Status();
    }
}

TEST_F(KeptTableObjectTest, AChildProcessNeverTakesItsParentsKeptObject)
{
    MakeReadTable();
    // The child runs through this very statement object, whose kept object
    // it inherited: it reads the file itself and closes nothing of the
    // parent's.
    pid_t child = fork();
    if (child == 0) {
        uint64_t before = KeptTableReuses();
        bool right = Exec("select id from t;") == kTypeSelect && obj_->CurrentQuery != nullptr &&
                     obj_->CurrentQuery->RowCount == 3;
        _exit(right && KeptTableReuses() == before ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    bool reused = false;
    EXPECT_EQ(SelectCountingReuse("select id, who from t;", &reused), (Rows{{"1", "w1"}, {"2", "w2"}, {"3", "w3"}}));
    EXPECT_TRUE(reused);
    ASSERT_NE(Exec("insert into t values (4, 'p');"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    EXPECT_EQ(Select("select id from t;").size(), 4u);
}

TEST_F(KeptTableObjectTest, MoreTablesThanAreKeptAcrossTwoSessionsStayRight)
{
    // Two statement objects read more tables in turn than are kept: each
    // keeping pushes out another's object (its own first), and every table
    // still reads as written.
    constexpr int kTables = 20;
    VELQUOR_OBJECT *other = OwnSession();
    for (int i = 0; i < kTables; ++i) {
        std::string name = "m" + std::to_string(i);
        ASSERT_NE(Exec("create table " + name + " (id long);"), 0) << Status();
        ASSERT_NE(Exec("insert into " + name + " values (" + std::to_string(i) + ");"), 0) << Status();
    }
    ASSERT_NE(Exec("commit;"), 0) << Status();
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < kTables; ++i) {
            std::string name = "m" + std::to_string(i);
            // Tables of earlier rounds hold the other session's row too.
            Rows expected{{std::to_string(i)}};
            if (i < round)
                expected.push_back({"100"});
            EXPECT_EQ(Select("select id from " + name + ";"), expected) << name;
            ASSERT_EQ(Exec(other, "select id from " + name + ";"), kTypeSelect) << Status(other);
            ASSERT_NE(other->CurrentQuery, nullptr);
            EXPECT_EQ(other->CurrentQuery->RowCount, static_cast<int64_t>(expected.size())) << name;
        }
        ASSERT_NE(Exec(other, "insert into m" + std::to_string(round) + " values (100);"), 0) << Status(other);
        ASSERT_NE(Exec(other, "commit;"), 0) << Status(other);
        EXPECT_EQ(Select("select id from m" + std::to_string(round) + ";"),
                  (Rows{{std::to_string(round)}, {"100"}}));
    }
    FreeVelquorObject(other);
}


TEST_F(KeptTableObjectTest, RecordOneChangedBetweenInsertsIsReadBack)
{
    // INSERTs keep taking the kept object, whose copy of record 1 outlives
    // their own writes; record 1 changed by this session, by another session
    // of this process or by another process between two of them is what the
    // statements after them read.
    enum class By { Self, OtherSession, OtherProcess };
    struct Case {
        const char *what;
        By by;
        std::vector<std::string> change;
        const char *who;
    };
    const std::vector<Case> cases = {
        {"update", By::Self, {"update t set who = 'me' where id = 1;"}, "me"},
        {"update", By::OtherSession, {"update t set who = 'os' where id = 1;", "commit;"}, "os"},
        {"update", By::OtherProcess, {"update t set who = 'op' where id = 1;", "commit;"}, "op"},
        {"delete", By::Self, {"delete from t where id = 1;"}, nullptr},
        {"delete", By::OtherSession, {"delete from t where id = 1;", "commit;"}, nullptr},
        {"delete", By::OtherProcess, {"delete from t where id = 1;", "commit;"}, nullptr},
    };
    const char *names[] = {"by itself", "by another session", "by another process"};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + names[static_cast<int>(c.by)]);
        MakeReadTable();
        VELQUOR_OBJECT *other = OwnSession();
        for (int id = 4; id <= 5; ++id)
            ASSERT_NE(Exec("insert into t values (" + std::to_string(id) + ", 'i');"), 0) << Status();
        ASSERT_NE(Exec("commit;"), 0) << Status();
        if (c.by == By::OtherProcess) {
            ASSERT_TRUE(InChild(other, c.change));
        } else {
            VELQUOR_OBJECT *o = c.by == By::Self ? obj_ : other;
            for (const std::string &text : c.change)
                ASSERT_NE(Exec(o, text), 0) << text << ": " << Status(o);
        }
        ASSERT_NE(Exec("insert into t values (6, 'i');"), 0) << Status();
        Rows expected;
        if (c.who != nullptr)
            expected.push_back({"1", c.who});
        for (const char *id : {"2", "3"})
            expected.push_back({id, std::string("w") + id});
        for (const char *id : {"4", "5", "6"})
            expected.push_back({id, "i"});
        EXPECT_EQ(Select("select id, who from t;"), expected);
        ASSERT_NE(Exec("insert into t values (7, 'i');"), 0) << Status();
        expected.push_back({"7", "i"});
        EXPECT_EQ(Select("select id, who from t;"), expected);
        ASSERT_NE(Exec("commit;"), 0) << Status();
        EXPECT_EQ(Select("select id, who from t;"), expected);
        FreeVelquorObject(other);
        ASSERT_NE(Exec("drop table t;"), 0) << Status();
        ASSERT_NE(Exec("commit;"), 0) << Status();
    }
}

TEST_F(KeptTableObjectTest, ALongerValueOfAnUpdateThroughTheKeptObjectReachesTheFile)
{
    // Each UPDATE takes the object the statement before kept (its fields
    // copied from those decoded before): a value longer than the field's
    // longest so far must reach the field's descriptor on file at its close,
    // and a shorter one leaves it as it is.
    MakeReadTable();
    auto longest_on_file = [this]() { return SecondFieldLongestOnFile("t"); };
    struct Step {
        const char *update;
        int32_t longest;
    };
    const std::vector<Step> steps = {
        {"update t set who = 'abc' where id = 1;", 3},
        {"update t set who = 'a' where id = 2;", 3},
        {"update t set who = 'abcd' where id = 3;", 4},
        {"update t set who = 'xy' where id = 3;", 4},
    };
    for (const Step &step : steps) {
        uint64_t before = KeptTableReuses();
        ASSERT_NE(Exec(step.update), 0) << step.update << ": " << Status();
        EXPECT_GT(KeptTableReuses(), before) << step.update;
        EXPECT_EQ(longest_on_file(), step.longest) << step.update;
        ASSERT_NE(Exec("commit;"), 0) << Status();
        EXPECT_EQ(longest_on_file(), step.longest) << step.update << " committed";
    }
}

TEST_F(KeptTableObjectTest, TheLongestValueOfAnInsertReachesTheFileAcrossItsPadding)
{
    // Each INSERT's values are measured without their blanks on either
    // side, however much padding follows them in the field's width: the
    // longest so far reaches the field's descriptor on file at the close.
    ASSERT_NE(Exec("create table p (id long primary key, who char(24));"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    auto longest_on_file = [this]() { return SecondFieldLongestOnFile("p"); };
    struct Step {
        const char *who;
        int32_t longest;
    };
    const Step steps[] = {
        {"a", 1},
        {"x     y", 7},
        {"abcdefgh", 8},
        {"   abcdefghi", 9},
        {"abcdefgh        i", 17},
        {"abcdefghijklmnop", 17},
        {"abcdefghijklmnopqrstuvwx", 24},
        {"ab", 24},
    };
    int id = 0;
    for (const Step &step : steps) {
        const std::string insert = "insert into p values (" + std::to_string(++id) + ", '" + step.who + "');";
        ASSERT_NE(Exec(insert), 0) << insert << ": " << Status();
        EXPECT_EQ(longest_on_file(), step.longest) << insert;
    }
    ASSERT_NE(Exec("commit;"), 0) << Status();
}

// A rewrite that died leaves its staging file beside the table. One that
// appears while this session keeps the table object (made by another
// process, as a dead rewrite's would be) is found and removed by the next
// opening, which reads the table as it is; the openings after it take the
// kept object again.
TEST_F(KeptTableObjectTest, AStagingFileMadeWhileTheObjectWasKeptIsRemovedAtTheNextOpening)
{
    const std::string stage = home_.path() + "/db/default/table/.t.tmp";
    // What this session did last before the staging file appeared.
    const std::vector<std::string> lasts = {"select id from t;", "update t set who = 'k1' where id = 1;",
                                            "delete from t where id = 3;", "insert into t values (4, 'w4');"};
    for (const std::string &last : lasts) {
        SCOPED_TRACE(last);
        MakeReadTable();
        ASSERT_NE(Exec(last), 0) << Status();
        ASSERT_NE(Exec("commit;"), 0) << Status();
        Rows expected = Select("select id, who from t;");
        pid_t child = fork();
        if (child == 0) {
            FILE *f = QRV_OpenDataFile(stage.c_str(), QRV_O_CREAT | QRV_O_RDWR, QRV_S_IWRITE);
            bool made = f != nullptr && QRV_WriteAt(f, "x", 1, 0) == 1;
            if (f != nullptr)
                QRV_CloseFile(f);
            _exit(made ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_TRUE(std::ifstream(stage).good());
        // The table file itself did not change: the kept object may serve.
        bool reused = false;
        EXPECT_EQ(SelectCountingReuse("select id, who from t;", &reused), expected);
        EXPECT_FALSE(std::ifstream(stage).good()) << "the staging file is still there";
        bool later = false;
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(SelectCountingReuse("select id, who from t;", &reused), expected);
            later = later || reused;
        }
        EXPECT_TRUE(later);
        ASSERT_NE(Exec("drop table t;"), 0) << Status();
        ASSERT_NE(Exec("commit;"), 0) << Status();
    }
}

// The names a kept object's hold leaves for its next opening go with the
// object: whether it is pushed out by its own session's later keepings or
// its session is freed while it is kept, no hold stays listed for it.
TEST_F(KeptTableObjectTest, HoldsOfKeptObjectsGoWithTheObjects)
{
    MakeReadTable();
    constexpr int kTables = 20;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const size_t before = ListedTableHolds();
        VELQUOR_OBJECT *other = OwnSession();
        for (int i = 0; i < kTables; ++i) {
            std::string name = "h" + std::to_string(round) + "_" + std::to_string(i);
            ASSERT_NE(Exec(other, "create table " + name + " (id long);"), 0) << Status(other);
            ASSERT_NE(Exec(other, "insert into " + name + " values (" + std::to_string(i) + ");"), 0) << Status(other);
            ASSERT_NE(Exec(other, "commit;"), 0) << Status(other);
            for (int k = 0; k < 2; ++k) {
                ASSERT_EQ(Exec(other, "select id from " + name + ";"), kTypeSelect) << Status(other);
                ASSERT_NE(other->CurrentQuery, nullptr);
                EXPECT_EQ(other->CurrentQuery->RowCount, 1) << name;
            }
            // At most as many as may be kept, whatever the tables read.
            EXPECT_LE(ListedTableHolds(), before + 16) << name;
        }
        // This session's own kept object serves still.
        EXPECT_TRUE(ReusedWithin("select id, who from t;", {{"1", "w1"}, {"2", "w2"}, {"3", "w3"}}));
        FreeVelquorObject(other);
        EXPECT_EQ(ListedTableHolds(), before);
    }
}

TEST_F(KeptTableObjectTest, ATableOfManyFieldsIsKeptWholeFromStatementToStatement)
{
    // Forty fields make more blocks (the object, its buffers, each field,
    // each node and its value) than a short list holds: every one of them
    // must outlive the statement's memory, or the next statement's object
    // is not the file's.
    constexpr int kFields = 40;
    std::string create = "create table w (id long";
    for (int j = 2; j <= kFields; ++j)
        create += ", c" + std::to_string(j) + " char(3)";
    ASSERT_NE(Exec(create + ");"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    auto row = [](int id, const std::string &last) {
        std::vector<std::string> values = {std::to_string(id)};
        for (int j = 2; j < kFields; ++j)
            values.push_back(std::to_string((id * j) % 100));
        values.push_back(last);
        return values;
    };
    Rows expected;
    for (int id = 1; id <= 4; ++id) {
        std::vector<std::string> values = row(id, "n" + std::to_string(id));
        std::string insert = "insert into w values (" + values[0];
        for (size_t j = 1; j < values.size(); ++j)
            insert += ", '" + values[j] + "'";
        uint64_t before = KeptTableReuses();
        ASSERT_NE(Exec(insert + ");"), 0) << Status();
        if (id > 1) {
            EXPECT_GT(KeptTableReuses(), before) << "insert " << id;
        }
        expected.push_back(values);
        ASSERT_NE(Exec("update w set c" + std::to_string(kFields) + " = 'u' where id = 1;"), 0) << Status();
        expected[0].back() = "u";
        bool reused = false;
        EXPECT_EQ(SelectCountingReuse("select * from w;", &reused), expected) << "after insert " << id;
        EXPECT_TRUE(reused) << "after insert " << id;
    }
    ASSERT_NE(Exec("commit;"), 0) << Status();
    VELQUOR_OBJECT *other = OwnSession();
    EXPECT_EQ(SelectBy(other, "select * from w;"), expected);
    FreeVelquorObject(other);
}

TEST_F(KeptTableObjectTest, UncommittedInsertsOfAKeptObjectAreCountedByEveryReader)
{
    // INSERTs of a transaction leave the header's count behind the file's
    // records and carry it from kept object to kept object: each reader of
    // the file counts every record appended so far, before and after the
    // commit.
    MakeReadTable();
    VELQUOR_OBJECT *other = OwnSession();
    Rows expected;
    for (const char *id : {"1", "2", "3"})
        expected.push_back({id});
    for (int id = 4; id <= 8; ++id) {
        uint64_t before = KeptTableReuses();
        ASSERT_NE(Exec("insert into t values (" + std::to_string(id) + ", 'i');"), 0) << Status();
        EXPECT_GT(KeptTableReuses(), before) << "insert " << id;
        expected.push_back({std::to_string(id)});
        EXPECT_EQ(SelectBy(other, "select id from t;"), expected) << "another session, after insert " << id;
        EXPECT_EQ(Select("select id from t;"), expected) << "this session, after insert " << id;
    }
    ASSERT_NE(Exec("commit;"), 0) << Status();
    EXPECT_EQ(SelectBy(other, "select id from t;"), expected);
    EXPECT_EQ(Select("select id from t;"), expected);
    FreeVelquorObject(other);
}

} // namespace
