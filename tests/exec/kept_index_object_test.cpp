// The index objects a session keeps between its statements
// (index/kept_index_object.h) serve its next statement without a look at the
// index file, and only while nothing but the session's own writes changed
// it: every other change (another process's rows or rebuild, a new index
// under the same name, a packed, altered or emptied table, this session's own
// rebuild, another session of this process) makes the next opening look at
// the file again, and the rows found through the index stay those of a full
// scan throughout.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "exec/query_result.h"
#include "index/index_object.h"
#include "index/kept_index_object.h"
#include "index/page_cache.h"
#include "other_process.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "select_fixture.h"
#include "index_age.h"

namespace {

constexpr int32_t kTypeCommit = 21;

// Lookups through the index, each compared with the same query as a full scan.
const char *const kLookups[] = {
    "select id from t where id >= 15;",
    "select id, who from t where id = 3;",
    "select id, who from t where id = 60;",
    "select id, who from t where id between 4 and 8;",
};

class KeptIndexObjectTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        ASSERT_NE(Exec("create table t (id long primary key, who char(4));"), 0) << Status();
        for (int id = 1; id <= 20; ++id)
            ASSERT_NE(Exec("insert into t values (" + std::to_string(id) + ", 'w" + std::to_string(id % 3) + "');"),
                      0)
                << Status();
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    }

    Rows Scanned(const std::string &text)
    {
        obj_->slot->plain_scans = 1;
        Rows rows = Select(text);
        obj_->slot->plain_scans = 0;
        return rows;
    }

    // The file of t's index (the fixture's table has one).
    std::filesystem::path IndexFileOfT() const
    {
        namespace fs = std::filesystem;
        for (const fs::directory_entry &entry : fs::directory_iterator(fs::path(home_.path()) / "db" / "default" / "index"))
            if (entry.path().filename().string().rfind("t_", 0) == 0)
                return entry.path();
        return {};
    }

    // Whether the first lookup took a kept object, and whether it read an
    // index header; every lookup gives the full scan's rows.
    struct Probe {
        bool reused;
        bool header_read;
    };
    Probe Lookups(const std::string &what)
    {
        uint64_t reuses = KeptIndexObjectReuses();
        uint64_t reads = IndexHeaderReads();
        Rows first = Select(kLookups[0]);
        EXPECT_NE(obj_->CurrentQuery == nullptr ? "" : std::string(obj_->CurrentQuery->IndexName), "") << what;
        Probe probe{KeptIndexObjectReuses() != reuses, IndexHeaderReads() != reads};
        EXPECT_EQ(first, Scanned(kLookups[0])) << what;
        for (const char *text : kLookups)
            EXPECT_EQ(Select(text), Scanned(text)) << what << ": " << text;
        return probe;
    }
};

TEST_F(KeptIndexObjectTest, AnUnchangedIndexIsTakenBackWithoutReadingItsHeader)
{
    Lookups("first");
    EXPECT_GT(KeptIndexObjectCount(obj_), 0) << "the closing index was not kept";
    Probe probe = Lookups("again");
    EXPECT_TRUE(probe.reused);
    EXPECT_FALSE(probe.header_read);

    // The session's own INSERTs in a transaction write the index through the
    // kept object: the next one still takes it, and finds the keys added.
    ASSERT_NE(Exec("insert into t values (60, 'a');"), 0) << Status();
    uint64_t reuses = KeptIndexObjectReuses();
    uint64_t reads = IndexHeaderReads();
    ASSERT_NE(Exec("insert into t values (61, 'b');"), 0) << Status();
    EXPECT_GT(KeptIndexObjectReuses(), reuses);
    EXPECT_EQ(IndexHeaderReads(), reads);
    EXPECT_EQ(Exec("insert into t values (60, 'c');"), 0) << "a key added by the last statement was missed";
    probe = Lookups("after own inserts");
    EXPECT_TRUE(probe.reused);
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
}

// An UPDATE or DELETE that leaves the keys alone still keeps the index no
// older than its table, through the kept object's own stream: the next
// statement takes the object back without reading the header, and the
// index still answers as the file.
TEST_F(KeptIndexObjectTest, ChangesThatLeaveTheKeysAloneKeepTheObject)
{
    const char *const changes[] = {
        "update t set who = 'u1' where id = 4;",
        "update t set who = 'u2' where id = 9;",
        "delete from t where id = 12;",
        "update t set who = 'u3' where id = 4;",
    };
    ASSERT_NE(Exec(changes[0]), 0) << Status();
    for (const char *change : changes) {
        uint64_t reuses = KeptIndexObjectReuses();
        uint64_t reads = IndexHeaderReads();
        ASSERT_NE(Exec(change), 0) << change << ": " << Status();
        EXPECT_GT(KeptIndexObjectReuses(), reuses) << change;
        EXPECT_EQ(IndexHeaderReads(), reads) << change;
    }
    Probe probe = Lookups("after changes that left the keys alone");
    EXPECT_TRUE(probe.reused);
    EXPECT_FALSE(probe.header_read);
    EXPECT_EQ(Select("select id, who from t where id = 4;"), (Rows{{"4", "u3"}}));
    EXPECT_EQ(Select("select id from t where id = 12;"), Rows{});
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
}

TEST_F(KeptIndexObjectTest, AKeptTreeOfManyPagesKeepsItsRootAndAnswersAsTheFile)
{
    // Wide keys: some thirty leaves, more pages than a kept object holds
    // under the lowest bound on kept pages.
    struct LowBound {
        LowBound() { SetKeptIndexMemory(1); }
        ~LowBound() { SetKeptIndexMemory(0); }
    } low_bound;
    ASSERT_NE(Exec("create table w (name char(200) primary key, n long);"), 0) << Status();
    auto key = [](int n) { return "k" + std::to_string(n * 7919 % 2003); };
    for (int n = 0; n < 2000; ++n)
        ASSERT_NE(Exec("insert into w values ('" + key(n) + "', " + std::to_string(n) + ");"), 0) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    for (int n = 0; n < 2000; n += 97) {
        std::string text = "select name, n from w where name = '" + key(n) + "';";
        Rows found = Select(text);
        EXPECT_EQ(found, (Rows{{key(n), std::to_string(n)}})) << text;
        EXPECT_EQ(found, Scanned(text)) << text;
    }
    uint64_t reuses = KeptIndexObjectReuses();
    uint64_t reads = IndexHeaderReads();
    EXPECT_EQ(Select("select n from w where name = '" + key(1999) + "';"), (Rows{{"1999"}}));
    EXPECT_GT(KeptIndexObjectReuses(), reuses);
    EXPECT_EQ(IndexHeaderReads(), reads);
    // Keys added through the kept tree land where a full scan finds them.
    ASSERT_NE(Exec("insert into w values ('a-first', -1);"), 0) << Status();
    ASSERT_NE(Exec("insert into w values ('zz-last', -2);"), 0) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    for (const char *text : {"select n from w where name = 'a-first';", "select n from w where name = 'zz-last';",
                             "select name from w where name >= 'k998';"})
        EXPECT_EQ(Select(text), Scanned(text)) << text;
    EXPECT_EQ(Exec("insert into w values ('zz-last', 5);"), 0) << "a key added through the kept tree was missed";
}

enum class By { OtherProcess, ThisSession, OtherSession };

struct Change {
    const char *what;
    By by;
    std::vector<std::string> statements;
};

// The other process's changes among changes, one batch each, run in a child
// by a session of its own when the test asks for the next.
class KeptIndexChangesTest : public KeptIndexObjectTest {
protected:
    OtherProcess ChangesOfAnotherProcess(const std::vector<Change> &changes)
    {
        std::vector<std::vector<std::string>> batches;
        for (const Change &change : changes)
            if (change.by == By::OtherProcess)
                batches.push_back(change.statements);
        VELQUOR_OBJECT *elsewhere = Session();
        return OtherProcess(batches, [this, elsewhere](const std::string &text) {
            if (Exec(elsewhere, text) != 0)
                return true;
            std::fprintf(stderr, "%s: %s\n", text.c_str(), Status(elsewhere).c_str());
            return false;
        });
    }
};

TEST_F(KeptIndexChangesTest, EveryChangeButTheSessionsOwnWritesMakesTheOpeningLookAgain)
{
    const std::vector<Change> changes = {
        {"insert", By::OtherProcess, {"insert into t values (60, 'x');"}},
        {"key update", By::OtherProcess, {"update t set id = 62 where id = 60;", "commit;"}},
        {"delete", By::OtherProcess, {"delete from t where id = 4;", "commit;"}},
        {"reindex", By::OtherProcess, {"reindex t_ID;"}},
        {"new index under the name",
         By::OtherProcess,
         {"drop index t_ID on t;", "delete index t_ID;", "create index t_ID on t (id);"}},
        {"pack", By::OtherProcess, {"pack table t;"}},
        {"alter", By::OtherProcess, {"alter table t add (extra char(5));", "commit;"}},
        {"zap", By::OtherProcess,
         {"zap table t;", "insert into t (id, who) values (3, 'z');", "insert into t (id, who) values (60, 'y');", "commit;"}},
        {"own reindex", By::ThisSession, {"reindex t_ID;"}},
        {"own new index under the name", By::ThisSession, {"drop index t_ID on t;", "delete index t_ID;", "create index t_ID on t (id);"}},
        {"another session's insert", By::OtherSession, {"insert into t (id, who) values (75, 'v');", "commit;"}},
        {"another session's delete", By::OtherSession, {"delete from t where id = 3;", "commit;"}},
    };
    VELQUOR_OBJECT *neighbour = Session();
    OtherProcess other = ChangesOfAnotherProcess(changes);
    for (const Change &change : changes) {
        Lookups(std::string("before ") + change.what);
        ASSERT_TRUE(Lookups(std::string("kept before ") + change.what).reused) << change.what;
        if (change.by == By::OtherProcess) {
            ASSERT_TRUE(other.Next()) << change.what;
        } else {
            for (const std::string &text : change.statements)
                ASSERT_NE(Exec(change.by == By::ThisSession ? obj_ : neighbour, text), 0) << text << ": " << Status();
        }
        EXPECT_FALSE(Lookups(change.what).reused) << change.what << ": a kept object outlived the change";
        EXPECT_TRUE(Lookups(std::string("kept after ") + change.what).reused) << change.what;
    }
    EXPECT_TRUE(other.End());
}

// A tree of several levels whose root and leaves change under the node the
// kept object holds from its last lookup: by another process (splitting that
// leaf and the root), by this session's own inserts into that leaf, by a
// rebuild. Every lookup after each change gives the full scan's rows.
TEST_F(KeptIndexChangesTest, ATreeChangedUnderTheHeldNodeIsSearchedAsTheFile)
{
    // Wide keys: a root over some ten leaves.
    ASSERT_NE(Exec("create table w (name char(200) primary key, n long);"), 0) << Status();
    auto key = [](int n) { return "k" + std::to_string(1000 + n * 7 % 701); };
    for (int n = 0; n < 700; ++n)
        ASSERT_NE(Exec("insert into w values ('" + key(n) + "', " + std::to_string(n) + ");"), 0) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    // Enough keys next to k1350 to split its leaf, and the root above it.
    auto crowd = [](const char *stem, int count) {
        std::vector<std::string> statements;
        for (int i = 0; i < count; ++i)
            statements.push_back(std::string("insert into w values ('k1350") + stem + std::to_string(100 + i) +
                                 "', " + std::to_string(5000 + i) + ");");
        statements.push_back("commit;");
        return statements;
    };
    const std::vector<Change> changes = {
        {"another process splits the held leaf", By::OtherProcess, crowd("a", 160)},
        {"own inserts into the held leaf", By::ThisSession, crowd("b", 160)},
        {"another process deletes from the held leaf",
         By::OtherProcess,
         {"delete from w where name like 'k1350a1%';", "commit;"}},
        {"own reindex", By::ThisSession, {"reindex w_NAME;"}},
        {"another process's reindex", By::OtherProcess, {"reindex w_NAME;"}},
    };
    const std::vector<std::string> lookups = {
        "select name, n from w where name = 'k1350';",   "select name, n from w where name = 'k1350a150';",
        "select name, n from w where name = 'k1350b250';", "select name, n from w where name = 'k1001';",
        "select name, n from w where name = 'k1700';",   "select name from w where name between 'k1349' and 'k1351';",
    };
    auto look = [&](const std::string &what) {
        for (const std::string &text : lookups) {
            EXPECT_EQ(Select(text), Scanned(text)) << what << ": " << text;
            // The last lookup leaves the node of k1350 held.
            EXPECT_EQ(Select(lookups[0]), (Rows{{"k1350", "50"}})) << what;
            EXPECT_NE(obj_->CurrentQuery == nullptr ? "" : std::string(obj_->CurrentQuery->IndexName), "") << what;
        }
    };
    OtherProcess other = ChangesOfAnotherProcess(changes);
    for (const Change &change : changes) {
        look(std::string("before ") + change.what);
        if (change.by == By::OtherProcess) {
            ASSERT_TRUE(other.Next()) << change.what;
        } else {
            for (const std::string &text : change.statements)
                ASSERT_NE(Exec(text), 0) << text << ": " << Status();
        }
        look(change.what);
    }
    EXPECT_TRUE(other.End());
    EXPECT_EQ(Select("select n from w where name = 'k1350a150';"), Rows{});
    EXPECT_EQ(Select("select n from w where name = 'k1350a250';"), (Rows{{"5150"}}));
    EXPECT_EQ(Select("select n from w where name = 'k1350b250';"), (Rows{{"5150"}}));
}

// The answer that a kept index is no older than its table goes with the
// object from statement to statement while only the session's own writes
// moved the table. A writer that adds a record without the table's keys
// (another session of this process, another process) leaves the index
// older: the next statement builds it again and finds the record.
TEST_F(KeptIndexObjectTest, AnIndexLeftOlderByAWriterWithoutTheKeysIsBuiltAgain)
{
    namespace fs = std::filesystem;
    const std::string table_path = home_.path() + "/db/default/table/t";
    const fs::path index_path = IndexFileOfT();
    ASSERT_FALSE(index_path.empty());
    // A record added without its key, the index's time then set back.
    auto append_without_keys = [&](VELQUOR_OBJECT *o, int id) {
        TABLEOBJECT *table = OpenDf(o, table_path.c_str());
        if (table == nullptr)
            return false;
        IndexUpkeepOff(table);
        bool added = SetRecordField(table->records, "ID", std::to_string(id).c_str()) == 1 &&
                     SetRecordField(table->records, "WHO", "raw") == 1 && AddCurrentRecord(table) == 1;
        CloseDf(table);
        fs::last_write_time(index_path, fs::last_write_time(table_path) - std::chrono::hours(1));
        return added;
    };
    VELQUOR_OBJECT *neighbour = Session();
    for (int round = 0; round < 2; ++round) {
        const bool by_process = round == 1;
        const int id = 90 + round;
        for (const char *change : {"update t set who = 'u1' where id = 4;", "update t set who = 'u2' where id = 4;",
                                   "delete from t where id = 12;", "update t set who = 'u3' where id = 5;"}) {
            uint64_t reuses = KeptIndexObjectReuses();
            ASSERT_NE(Exec(change), 0) << change << ": " << Status();
            EXPECT_GT(KeptIndexObjectReuses(), reuses) << change;
        }
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
        if (by_process) {
            pid_t child = fork();
            if (child == 0)
                _exit(append_without_keys(neighbour, id) ? 0 : 1);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        } else {
            ASSERT_TRUE(append_without_keys(neighbour, id));
        }
        const std::string lookup = "select id, who from t where id = " + std::to_string(id) + ";";
        EXPECT_EQ(Select(lookup), (Rows{{std::to_string(id), "raw"}})) << (by_process ? "process" : "session");
        EXPECT_NE(std::string(obj_->CurrentQuery != nullptr ? obj_->CurrentQuery->IndexName : ""), "");
        EXPECT_EQ(Select(lookup), Scanned(lookup));
        ASSERT_NE(Exec("delete from t where id = 12;"), 0) << Status();
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
        ASSERT_NE(Exec("insert into t values (12, 'w0');"), 0) << Status();
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    }
}

// A rebuild empties the index file and writes it anew. A process killed
// in between leaves a file newer than its table that holds no tree yet: the
// next opening must build it again, not take it for an empty index (into
// which the killed session's recovery would put back only its own keys).
TEST_F(KeptIndexObjectTest, ARebuildCutShortByAKilledProcessIsBuiltAgain)
{
    namespace fs = std::filesystem;
    const std::string table_path = home_.path() + "/db/default/table/t";
    const fs::path index_path = IndexFileOfT();
    ASSERT_FALSE(index_path.empty());
    // Enough records that the rebuild is still running when it is stopped.
    constexpr int kRecords = 300000;
    {
        TABLEOBJECT *table = OpenDf(obj_, table_path.c_str());
        ASSERT_NE(table, nullptr);
        IndexUpkeepOff(table);
        char text[32];
        for (int id = 21; id <= kRecords; ++id) {
            std::snprintf(text, sizeof text, "%20d%-4s", id, "bulk");
            ASSERT_EQ(AddRecordNoTranslation(table, text), 1);
        }
        CloseDf(table);
    }
    ASSERT_EQ(Select("select id, who from t where id = 7;"), (Rows{{"7", "w1"}}));
    const std::string probe = "select id, who from t where id = " + std::to_string(kRecords - 3) + ";";
    const Rows wanted{{std::to_string(kRecords - 3), "bulk"}};
    bool cut_short = false;
    for (int attempt = 0; attempt < 5 && !cut_short; ++attempt) {
        // The child deletes a record (its session's recovery puts the key
        // back into the index), then makes the index older than its table:
        // its next lookup rebuilds it.
        const auto full_size = fs::file_size(index_path);
        VELQUOR_OBJECT *child_obj = Session();
        pid_t child = fork();
        if (child == 0) {
            if (Exec(child_obj, "delete from t where id = 7;") == 0)
                _exit(1);
            MakeIndexOlderThanItsTable(index_path, table_path);
            ReleaseKeptIndexObjects(child_obj);
            Exec(child_obj, "select id from t where id = 5;");
            _exit(0);
        }
        // Killed once the rebuild has emptied the file and written its header
        // and empty root, before it is done.
        while (true) {
            std::error_code error;
            const auto size = fs::file_size(index_path, error);
            if (!error && size >= 2 * 16384 && size < full_size) {
                kill(child, SIGKILL);
                cut_short = true;
                break;
            }
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == child) {
                child = -1;
                break;
            }
        }
        if (child > 0)
            waitpid(child, nullptr, 0);
        // Asked by another process first (it has no object of its own kept),
        // then by this session.
        pid_t asker = fork();
        if (asker == 0)
            _exit(Select(probe) == wanted ? 0 : 1);
        int asked = 0;
        ASSERT_EQ(waitpid(asker, &asked, 0), asker);
        EXPECT_TRUE(WIFEXITED(asked) && WEXITSTATUS(asked) == 0) << "attempt " << attempt;
        EXPECT_EQ(Select(probe), wanted) << "attempt " << attempt;
        EXPECT_EQ(Select("select id, who from t where id = 7;"), (Rows{{"7", "w1"}}));
    }
    EXPECT_TRUE(cut_short) << "the rebuild never ran long enough to be stopped";
}

TEST_F(KeptIndexObjectTest, AForkedChildNeverTakesItsParentsObjects)
{
    Lookups("first");
    ASSERT_TRUE(Lookups("kept").reused);
    pid_t child = fork();
    if (child == 0) {
        uint64_t reuses = KeptIndexObjectReuses();
        // The parent's object is left alone; the child's own is kept and taken.
        bool own = Exec("select id from t where id = 3;") == 1 && KeptIndexObjectReuses() == reuses &&
                   Exec("insert into t values (70, 'c');") != 0 && Exec("commit;") == kTypeCommit &&
                   Exec("select id from t where id = 70;") == 1 && obj_->CurrentQuery != nullptr &&
                   obj_->CurrentQuery->RowCount == 1 && KeptIndexObjectReuses() > reuses;
        _exit(own ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The key the child added is found here.
    EXPECT_FALSE(Lookups("after the child").reused);
    EXPECT_EQ(Select("select id from t where id = 70;"), (Rows{{"70"}}));
    EXPECT_EQ(Exec("insert into t values (70, 'd');"), 0);
}

// Another database's table and index go by the same relative names: an
// object kept in one database's directory is never taken in the other's,
// and each answers from its own files, whichever was kept last.
TEST_F(KeptIndexObjectTest, AnObjectKeptInOneDatabaseIsNotTakenInAnother)
{
    // A superuser's session, which may make a database and work in either.
    AddUserRow(obj_, "root", Stored("rootpw"), "S", "system");
    obj_ = Session("root,rootpw");
    Lookups("first");
    ASSERT_GT(KeptIndexObjectCount(obj_), 0);
    const std::string first = obj_->database_name;
    ASSERT_NE(Exec("create database other;"), 0) << Status();
    CopyText(obj_->database_name, sizeof obj_->database_name, "other");
    ASSERT_NE(Exec("create table t (id long primary key, who char(4));"), 0) << Status();
    for (int id = 1; id <= 5; ++id)
        ASSERT_NE(Exec("insert into t values (" + std::to_string(id) + ", 'o" + std::to_string(id) + "');"), 0)
            << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    for (int round = 0; round < 2; ++round) {
        CopyText(obj_->database_name, sizeof obj_->database_name, "other");
        EXPECT_EQ(Select("select id, who from t where id = 3;"), (Rows{{"3", "o3"}})) << round;
        EXPECT_EQ(Select("select id from t where id = 12;"), Rows{}) << round;
        ASSERT_NE(Exec("update t set who = 'p' where id = 2;"), 0) << Status();
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
        EXPECT_EQ(Select("select id, who from t where id = 2;"), (Rows{{"2", "p"}})) << round;
        CopyText(obj_->database_name, sizeof obj_->database_name, first.c_str());
        EXPECT_EQ(Select("select id, who from t where id = 12;"), (Rows{{"12", "w0"}})) << round;
        EXPECT_EQ(Select("select id, who from t where id = 2;"), (Rows{{"2", "w2"}})) << round;
        Lookups("back in the first database");
    }
}

TEST_F(KeptIndexObjectTest, ASessionKeepsOnlyAFewObjects)
{
    for (int n = 0; n < 16; ++n) {
        std::string name = "k" + std::to_string(n);
        ASSERT_NE(Exec("create table " + name + " (id long primary key);"), 0) << Status();
        ASSERT_NE(Exec("insert into " + name + " values (" + std::to_string(n) + ");"), 0) << Status();
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
        EXPECT_EQ(Select("select id from " + name + " where id = " + std::to_string(n) + ";"),
                  (Rows{{std::to_string(n)}}));
    }
    EXPECT_GT(KeptIndexObjectCount(obj_), 0);
    EXPECT_LE(KeptIndexObjectCount(obj_), 12);
    EXPECT_EQ(Select("select id from k15 where id = 15;"), (Rows{{"15"}}));
    EXPECT_EQ(Select("select id from k0 where id = 0;"), (Rows{{"0"}}));
}

} // namespace
