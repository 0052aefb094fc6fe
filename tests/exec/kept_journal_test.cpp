// A session's journal stays open from one statement of its transaction to the
// next. What happens in between is still seen: other statement objects of the
// session (on threads of this process) append to the same journal and one
// ROLLBACK undoes every row; a COMMIT or ROLLBACK of the session ends the
// transaction, and the next change starts a journal of its own; a child
// process is a session of its own and never writes through what its parent
// kept open.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/files.h"
#include "core/platform/path_watch.h"
#include "select_fixture.h"

namespace {

constexpr int32_t kTypeInsert = 10;
constexpr int32_t kTypeCommit = 21;
constexpr int32_t kTypeRollback = 22;

class KeptJournalTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        ASSERT_NE(Exec("create table t (id long primary key, who char(4));"), 0) << Status();
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    }


    static std::string InsertText(int id, const std::string &who)
    {
        return "insert into t values (" + std::to_string(id) + ", '" + who + "');";
    }

    // Inserts ids first..last through o; the first failure's status, or "".
    std::string InsertRange(VELQUOR_OBJECT *o, int first, int last, const std::string &who)
    {
        for (int id = first; id <= last; ++id)
            if (Exec(o, InsertText(id, who)) != kTypeInsert)
                return who + " " + std::to_string(id) + ": " + Status(o);
        return "";
    }

    std::vector<std::string> Ids()
    {
        std::vector<std::string> ids;
        for (const auto &row : Select("select id from t;"))
            ids.push_back(row[0]);
        return ids;
    }

    std::string Db(const std::string &rel) { return home_.path() + "/db/default/" + rel; }
    // The file of the session's journal directory below the user's, or "".
    std::string SessionJournal(const std::string &file)
    {
        for (const auto &entry : std::filesystem::directory_iterator(Db("user/quorvane")))
            if (entry.is_directory() && std::filesystem::exists(entry.path() / file))
                return (entry.path() / file).string();
        return "";
    }
};

TEST_F(KeptJournalTest, TwoSessionsOnThreadsShareTheTransaction)
{
    VELQUOR_OBJECT *a = Session();
    VELQUOR_OBJECT *b = Session();
    for (const char *end : {"rollback;", "commit;"}) {
        std::string failed_a, failed_b;
        std::thread ta([&] { failed_a = InsertRange(a, 1, 30, "a"); });
        std::thread tb([&] { failed_b = InsertRange(b, 101, 130, "b"); });
        ta.join();
        tb.join();
        ASSERT_EQ(failed_a, "");
        ASSERT_EQ(failed_b, "");
        // The journal both appended to is ended by either session, once.
        if (std::string(end) == "rollback;") {
            ASSERT_EQ(Exec(a, end), kTypeRollback) << Status(a);
            EXPECT_EQ(Status(a), "60 Records rolled back in 1 tables.");
            EXPECT_EQ(Ids(), std::vector<std::string>{});
        } else {
            ASSERT_EQ(Exec(b, end), kTypeCommit) << Status(b);
            ASSERT_EQ(Exec(a, "rollback;"), kTypeRollback) << Status(a);
            EXPECT_EQ(Status(a), "Nothing to rollback!!");
            EXPECT_EQ(Ids().size(), 60u);
        }
    }
}

// A statement that keeps no change gives its journal up, unless another
// statement of the session has the journal open: one thread's refused
// INSERTs and UPDATEs that find nothing, beside the other's INSERTs, leave
// every row of the other in the journal, and ROLLBACK undoes them all.
TEST_F(KeptJournalTest, AStatementKeepingNothingLeavesTheOtherThreadsJournalWhole)
{
    VELQUOR_OBJECT *a = Session();
    VELQUOR_OBJECT *b = Session();
    for (int round = 0; round < 8 && !HasFailure(); ++round) {
        ASSERT_EQ(Exec(a, InsertText(1000, "seed")), kTypeInsert) << Status(a);
        ASSERT_EQ(Exec(a, "commit;"), kTypeCommit) << Status(a);
        std::string failed;
        std::thread ta([&] { failed = InsertRange(a, 1, 200, "a"); });
        std::thread tb([&] {
            for (int i = 0; i < 200; ++i) {
                Exec(b, i % 2 != 0 ? InsertText(1000, "dup") : "update t set who = 'no' where id = 5000;");
            }
        });
        ta.join();
        tb.join();
        ASSERT_EQ(failed, "");
        ASSERT_EQ(Exec(b, "rollback;"), kTypeRollback) << Status(b);
        EXPECT_EQ(Status(b), "200 Records rolled back in 1 tables.");
        EXPECT_EQ(Ids(), std::vector<std::string>{"1000"});
        ASSERT_NE(Exec(a, "delete from t where id = 1000;"), 0) << Status(a);
        ASSERT_EQ(Exec(a, "commit;"), kTypeCommit) << Status(a);
    }
}

// Another process is a session of its own, also through a statement object
// of this one: the rows it commits between this session's statements stay
// out of this session's journal, and those it leaves pending when it ends
// are undone before this session's next statement.
TEST_F(KeptJournalTest, RowsOfAnotherProcessBetweenStatementsAreItsOwn)
{
    VELQUOR_OBJECT *other = Session();
    ASSERT_EQ(Exec(InsertText(1, "p")), kTypeInsert) << Status();
    ASSERT_TRUE(InChild(other, {InsertText(2, "c"), InsertText(3, "c"), "commit;"}));
    ASSERT_EQ(Exec(InsertText(4, "p")), kTypeInsert) << Status();
    // A child through this very session: what the parent keeps open is not
    // the child's to write through.
    ASSERT_TRUE(InChild(obj_, {InsertText(5, "c"), "commit;"}));
    ASSERT_EQ(Exec(InsertText(6, "p")), kTypeInsert) << Status();
    EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    ASSERT_EQ(Exec("rollback;"), kTypeRollback) << Status();
    EXPECT_EQ(Status(), "3 Records rolled back in 1 tables.");
    EXPECT_EQ(Ids(), (std::vector<std::string>{"2", "3", "5"}));

    ASSERT_EQ(Exec(InsertText(7, "p")), kTypeInsert) << Status();
    ASSERT_TRUE(InChild(other, {InsertText(8, "c")}));
    ASSERT_EQ(Exec(InsertText(9, "p")), kTypeInsert) << Status();
    EXPECT_EQ(Ids(), (std::vector<std::string>{"2", "3", "5", "7", "9"}));
    ASSERT_EQ(Exec("rollback;"), kTypeRollback) << Status();
    EXPECT_EQ(Status(), "2 Records rolled back in 1 tables.");
    EXPECT_EQ(Ids(), (std::vector<std::string>{"2", "3", "5"}));
}

TEST_F(KeptJournalTest, ACommitInAnotherProcessLeavesTheKeptJournal)
{
    VELQUOR_OBJECT *other = Session();
    ASSERT_EQ(InsertRange(obj_, 1, 2, "p"), "");
    ASSERT_TRUE(InChild(other, {"commit;"}));
    ASSERT_EQ(InsertRange(obj_, 3, 4, "p"), "");
    ASSERT_EQ(Exec("rollback;"), kTypeRollback) << Status();
    EXPECT_EQ(Status(), "4 Records rolled back in 1 tables.");
    EXPECT_EQ(Ids(), std::vector<std::string>{});
}

TEST_F(KeptJournalTest, ARollbackOfAnotherSessionHereEndsTheKeptJournal)
{
    VELQUOR_OBJECT *a = Session();
    VELQUOR_OBJECT *b = Session();
    ASSERT_EQ(InsertRange(a, 1, 2, "a"), "");
    ASSERT_EQ(Exec(b, "rollback;"), kTypeRollback) << Status(b);
    EXPECT_EQ(Status(b), "2 Records rolled back in 1 tables.");
    ASSERT_EQ(InsertRange(a, 3, 3, "a"), "");
    ASSERT_EQ(Exec(a, "rollback;"), kTypeRollback) << Status(a);
    EXPECT_EQ(Status(a), "1 Records rolled back in 1 tables.");
    ASSERT_EQ(InsertRange(a, 4, 4, "a"), "");
    ASSERT_EQ(Exec(b, "commit;"), kTypeCommit) << Status(b);
    EXPECT_EQ(Ids(), std::vector<std::string>{"4"});
}

// The journal a transaction's first change makes is the one its next changes
// go on with: they open no file for it, nor ask where it ends (it learnt that
// when it was made). Taken away before the next change, it is not written to
// (the next change journals under the name again).
TEST_F(KeptJournalTest, TheJournalTheFirstChangeMakesServesTheNext)
{
    ASSERT_EQ(InsertRange(obj_, 1, 1, "p"), "");
    for (int id : {2, 3}) {
        const int opens = QRV_DataFileOpenCount();
        const int64_t sizes = QRV_StreamSizeCount();
        ASSERT_EQ(Exec(InsertText(id, "p")), kTypeInsert) << Status();
        EXPECT_EQ(QRV_DataFileOpenCount() - opens, 0) << id;
        EXPECT_EQ(QRV_StreamSizeCount() - sizes, 0) << id;
    }
    ASSERT_EQ(Exec("rollback;"), kTypeRollback) << Status();
    EXPECT_EQ(Status(), "3 Records rolled back in 1 tables.");
    EXPECT_TRUE(Ids().empty());

    ASSERT_EQ(InsertRange(obj_, 4, 4, "p"), "");
    ASSERT_TRUE(std::filesystem::remove(SessionJournal("t.trn")));
    ASSERT_EQ(InsertRange(obj_, 5, 5, "p"), "");
    ASSERT_EQ(Exec("rollback;"), kTypeRollback) << Status();
    EXPECT_EQ(Status(), "1 Records rolled back in 1 tables.");
    EXPECT_EQ(Ids(), (std::vector<std::string>{"4"}));
}

// A journal taken away behind the engine's back (no COMMIT counted) is not
// written to through the file kept open: the next change journals into the
// file the name names, which the ROLLBACK reads.
TEST_F(KeptJournalTest, AJournalReplacedBetweenStatementsIsNotWrittenTo)
{
    ASSERT_EQ(InsertRange(obj_, 1, 2, "p"), "");
    ASSERT_TRUE(std::filesystem::remove(SessionJournal("t.trn")));
    ASSERT_EQ(InsertRange(obj_, 3, 3, "p"), "");
    ASSERT_EQ(Exec("rollback;"), kTypeRollback) << Status();
    EXPECT_EQ(Status(), "1 Records rolled back in 1 tables.");
    EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2"}));
}

// However the journal's name stops naming the file kept open between two
// statements (the file or a directory on its way renamed, by this thread or
// another process, with or without watches on the way), the next change
// journals into the file the name names, which the ROLLBACK reads.
TEST_F(KeptJournalTest, AJournalsNameMovedBetweenStatementsIsFollowed)
{
    namespace fs = std::filesystem;
    auto copy_over = [](const fs::path &journal) {
        fs::path copy = journal.string() + ".copy";
        fs::copy_file(journal, copy);
        fs::rename(copy, journal);
    };
    // The directory renamed away and a copy of it put in its place.
    auto move_copy = [](const fs::path &dir) {
        fs::path away = dir.string() + ".away";
        fs::rename(dir, away);
        fs::copy(away, dir, fs::copy_options::recursive);
        fs::remove_all(away);
    };
    struct Way {
        const char *what;
        std::function<void(const fs::path &journal)> go;
        const char *rolled_back;
        std::vector<std::string> left;
    };
    const std::string all = "4 Records rolled back in 1 tables.";
    const std::vector<Way> ways = {
        {"renamed over by a copy", copy_over, all.c_str(), {}},
        {"its session directory moved", [&](const fs::path &j) { move_copy(j.parent_path()); }, all.c_str(), {}},
        {"its user's directory moved", [&](const fs::path &j) { move_copy(j.parent_path().parent_path()); },
         all.c_str(), {}},
        {"renamed over by a copy in another process",
         [&](const fs::path &j) {
             pid_t child = fork();
             if (child == 0) {
                 copy_over(j);
                 _exit(0);
             }
             int status = 0;
             waitpid(child, &status, 0);
         },
         all.c_str(), {}},
        {"renamed away", [](const fs::path &j) { fs::rename(j, j.string() + ".away"); },
         "1 Records rolled back in 1 tables.", {"1", "2", "3"}},
    };
    for (bool refused : {false, true}) {
        QRV_RefusePathWatches(refused);
        for (const Way &way : ways) {
            SCOPED_TRACE(std::string(way.what) + (refused ? ", no watch" : ""));
            // The second and third statements go on with the journal kept.
            ASSERT_EQ(InsertRange(obj_, 1, 3, "p"), "");
            const std::string journal = SessionJournal("t.trn");
            ASSERT_NE(journal, "");
            way.go(journal);
            ASSERT_EQ(InsertRange(obj_, 4, 4, "p"), "");
            ASSERT_EQ(Exec("rollback;"), kTypeRollback) << Status();
            EXPECT_EQ(Status(), way.rolled_back);
            EXPECT_EQ(Ids(), way.left);
            fs::remove(journal + ".away");
            Exec("delete from t;");
            ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
            ASSERT_EQ(Ids(), std::vector<std::string>{});
        }
    }
    QRV_RefusePathWatches(false);
}

// Statements that change nothing (an UPDATE or DELETE that matches no row,
// an INSERT refused for its key) go on with the journal kept as a change
// does, right after a COMMIT too: however the journal's name stops naming
// the file between them, the next change journals into the file it names.
TEST_F(KeptJournalTest, StatementsThatChangeNothingGoOnWithTheTransaction)
{
    namespace fs = std::filesystem;
    ASSERT_EQ(InsertRange(obj_, 1, 1, "p"), "");
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    auto change_nothing = [&] {
        for (int round = 0; round < 2; ++round) {
            EXPECT_NE(Exec("update t set who = 'x' where id = 99;"), 0) << Status();
            EXPECT_NE(Exec("delete from t where id = 99;"), 0) << Status();
            EXPECT_NE(Exec(InsertText(1, "d")), kTypeInsert);
        }
    };
    struct Way {
        const char *what;
        std::function<void()> go;
        std::vector<std::string> left;
    };
    const std::vector<Way> ways = {
        {"nothing between", [] {}, {"1"}},
        {"the journal removed", [&] { fs::remove(SessionJournal("t.trn")); }, {"1"}},
        {"another process committing rows of its own",
         [&] { ASSERT_TRUE(InChild(Session(), {InsertText(7, "c"), "commit;"})); }, {"1", "7"}},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.what);
        change_nothing();
        way.go();
        change_nothing();
        ASSERT_EQ(InsertRange(obj_, 2, 2, "p"), "");
        change_nothing();
        ASSERT_EQ(Exec("rollback;"), kTypeRollback) << Status();
        EXPECT_EQ(Status(), "1 Records rolled back in 1 tables.");
        EXPECT_EQ(Ids(), way.left);
    }
}

// An instance goes with a journal still kept open: its deletion ends the
// session, which commits what it had pending, and closes the journal.
TEST_F(KeptJournalTest, AJournalKeptAtAnInstancesEndIsCommittedWithIt)
{
    UserSlot *second = CreateVelquorInstance();
    ASSERT_NE(second, nullptr);
    NoNetworkMode(second);
    ASSERT_EQ(StartVelquor(second, home_.path().c_str(), nullptr, nullptr), second) << second->status_text;
    VELQUOR_OBJECT *o = NewVelquorObject(second);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(Exec(o, "login quorvane,tolvibe;"), 32) << Status(o);
    ASSERT_EQ(InsertRange(o, 1, 3, "s"), "");
    DeleteInstance(second);

    ASSERT_EQ(Exec("rollback;"), kTypeRollback) << Status();
    EXPECT_EQ(Status(), "Nothing to rollback!!");
    EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2", "3"}));
}

} // namespace
