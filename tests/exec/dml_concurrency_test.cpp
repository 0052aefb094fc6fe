// Sessions inserting into one table at the same time, in threads and in
// processes: every statement succeeds, every row lands in a slot of its own,
// auto-increment keys are never drawn twice, and a key typed by hand in two
// processes at once is taken by one of them only. ALTER TABLE, PACK, ZAP,
// DROP TABLE and DELETE TABLE meet other users' pending changes: they are
// refused until those are settled, and while they work, the changes wait.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "child_process.h"
#include "core/platform/large_memory.h"
#include "exec/journal_sessions.h"
#include "exec/transactions.h"
#include "security/lock_table.h"
#include "store/open_table.h"
#include "store/table_lock.h"
#include "random_row_changes.h"
#include "select_fixture.h"

namespace {

constexpr int kTypeInsert = 10;
constexpr int kTypeUpdate = 2;
constexpr int kTypeCommit = 21;
constexpr int kTypeRollback = 22;
constexpr int kTypeAlter = 9;
constexpr int kTypeDrop = 4;
constexpr int kTypeDeleteTable = 12;
constexpr int kTypePack = 24;
constexpr int kTypeZap = 45;
constexpr int kRowsEach = 40;

class DmlConcurrencyTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        ASSERT_NE(Exec("create table c (id int primary key auto_increment, who char(8), k number(5));"), 0)
            << Status();
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    }


    // Forks count children one by one beside a thread running busy() over
    // and over; each child inserts a row tagged 'f' and commits through a
    // session of its own. None may hang or fail, and every row is there.
    void ExpectChildrenWriteAndCommitBeside(const std::function<void()> &busy, int count)
    {
        VELQUOR_OBJECT *writer = Session();
        const ForkedChildren seen = ForkChildrenBesideBusyThread(busy, count, 20000, [&](int i) {
            if (Exec(writer, "insert into c (who, k) values ('f', " + std::to_string(i) + ");") != kTypeInsert) {
                std::fprintf(stderr, "child %d insert: %s\n", i, Status(writer).c_str());
                return false;
            }
            if (Exec(writer, "commit;") != kTypeCommit) {
                std::fprintf(stderr, "child %d commit: %s\n", i, Status(writer).c_str());
                return false;
            }
            return true;
        });
        EXPECT_EQ(seen.hung, 0) << "children that never ended";
        EXPECT_EQ(seen.failed, 0);
        EXPECT_EQ(Select("select k from c where who = 'f';").size(), static_cast<size_t>(count - seen.hung - seen.failed));
    }

    // Inserts kRowsEach rows tagged who, then commits; the first failure's
    // status, or "".
    std::string InsertRows(VELQUOR_OBJECT *o, const std::string &who)
    {
        for (int i = 0; i < kRowsEach; ++i) {
            std::string text = "insert into c (who, k) values ('" + who + "', " + std::to_string(i) + ");";
            if (Exec(o, text) != kTypeInsert)
                return who + " row " + std::to_string(i) + ": " + Status(o);
        }
        if (Exec(o, "commit;") != kTypeCommit)
            return who + " commit: " + Status(o);
        return "";
    }

    // Every writer's rows are there once each and the keys are distinct.
    void ExpectAllRows(const std::vector<std::string> &writers)
    {
        Rows rows = Select("select id, who, k from c;");
        ASSERT_EQ(rows.size(), writers.size() * kRowsEach);
        std::set<std::string> ids;
        std::set<std::string> tagged;
        for (const auto &row : rows) {
            ids.insert(row[0]);
            tagged.insert(row[1] + "/" + row[2]);
        }
        EXPECT_EQ(ids.size(), rows.size()) << "an auto-increment key was drawn twice";
        for (const std::string &who : writers)
            for (int i = 0; i < kRowsEach; ++i)
                EXPECT_EQ(tagged.count(who + "/" + std::to_string(i)), 1u) << who << " row " << i;
    }
};

TEST_F(DmlConcurrencyTest, SameUserInsertsFromTwoThreads)
{
    VELQUOR_OBJECT *a = Session();
    VELQUOR_OBJECT *b = Session();
    std::string failed_a, failed_b;
    std::thread ta([&] { failed_a = InsertRows(a, "a"); });
    std::thread tb([&] { failed_b = InsertRows(b, "b"); });
    ta.join();
    tb.join();
    EXPECT_EQ(failed_a, "");
    EXPECT_EQ(failed_b, "");
    ExpectAllRows({"a", "b"});
}

// A journal is always made extended (it holds whole records); making one on
// one thread leaves the mode of the tables other threads make, and the
// instance's own setting, as the host set them.
TEST_F(DmlConcurrencyTest, JournalsMadeOnOneThreadLeaveOtherThreadsTablesPlain)
{
    ClearExtendedTableMode(inst_);
    ASSERT_NE(Exec("create table w1 (id long, a char(200), b char(200));"), 0) << Status();
    ASSERT_NE(Exec("create table w2 (id long, a char(200), b char(200));"), 0) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    auto changing = [&](VELQUOR_OBJECT *o, const std::string &table) {
        for (int i = 0; i < 60; ++i) {
            // Each transaction's first change makes the table's journal anew.
            if (Exec(o, "insert into " + table + " values (" + std::to_string(i) + ", 'x', 'y');") != kTypeInsert)
                return table + " insert " + std::to_string(i) + ": " + Status(o);
            if (Exec(o, "rollback;") != kTypeRollback)
                return table + " rollback: " + Status(o);
        }
        return std::string();
    };
    VELQUOR_OBJECT *a = Session();
    VELQUOR_OBJECT *b = Session();
    std::string failed_a, failed_b;
    std::thread ta([&] { failed_a = changing(a, "w1"); });
    std::thread tb([&] { failed_b = changing(b, "w2"); });
    std::vector<std::string> extended;
    for (int i = 0; i < 60; ++i) {
        const std::string name = "p" + std::to_string(i);
        ASSERT_NE(Exec("create table " + name + " (x char(10));"), 0) << Status();
        Enter(obj_);
        TABLEOBJECT *t = OpenTable(obj_, ("table/" + name).c_str());
        ASSERT_NE(t, nullptr) << name;
        if (t->IsExtended())
            extended.push_back(name);
        CloseDf(t);
    }
    ta.join();
    tb.join();
    EXPECT_EQ(failed_a, "");
    EXPECT_EQ(failed_b, "");
    EXPECT_TRUE(extended.empty()) << extended.size() << " tables made extended, e.g. " << extended[0];
    EXPECT_EQ(IsExtendedTableMode(obj_), 0);
}

// Users on threads of one instance change one keyed table at once, each its
// own rows, and commit or roll back by turns: after every COMMIT and ROLLBACK
// each finds exactly the rows its own changes left, by the key and by a scan
// of the table. A change the other users' pending work refuses changes
// nothing.
TEST_F(DmlConcurrencyTest, UsersOnThreadsEachFindTheirOwnRowsAfterEveryCommitAndRollback)
{
    ASSERT_NE(Exec("create table m (id long primary key, v number(6));"), 0) << Status();
    ASSERT_NE(Exec("create index m_v on m (v);"), 0) << Status();
    ASSERT_NE(Exec("set table permission m (allwrite = y);"), 0) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    constexpr int kUsers = 4;
    std::vector<VELQUOR_OBJECT *> sessions;
    for (int k = 0; k < kUsers; ++k) {
        AddUser("u" + std::to_string(k), "secret1", "O");
        sessions.push_back(Session("u" + std::to_string(k) + ",secret1"));
    }
    using Model = std::map<long, long>;
    auto rows_of = [this](VELQUOR_OBJECT *o, const std::string &text, long low, long high) {
        Model found;
        if (Exec(o, text) != kTypeSelect)
            return Model{{-1, -1}};
        for (const auto &row : ResultOf(o)) {
            long id = std::stol(row[0]);
            if (id > low && id < high)
                found[id] = std::stol(row[1]);
        }
        return found;
    };
    auto working = [&](int k) -> std::string {
        VELQUOR_OBJECT *o = sessions[k];
        std::mt19937 random(static_cast<unsigned>(k + 1));
        const long low = k * 100000L, high = low + 100000L;
        long next = low + 1;
        Model committed, now;
        for (int round = 0; round < 60; ++round) {
            RandomRowChanges(random, 1000, &next, &now, [&](const std::string &text) { return Exec(o, text); });
            if (random() % 3 == 0) {
                if (Exec(o, "rollback;") != kTypeRollback)
                    return "rollback: " + Status(o);
                now = committed;
            } else {
                if (Exec(o, "commit;") != kTypeCommit)
                    return "commit: " + Status(o);
                committed = now;
            }
            const std::string range = " where id > " + std::to_string(low) + " and id < " + std::to_string(high);
            if (rows_of(o, "select id, v from m" + range + ";", low, high) != now ||
                rows_of(o, "select id, v from m;", low, high) != now)
                return "round " + std::to_string(round) + ": the rows differ from the session's own changes";
        }
        return std::string();
    };
    std::vector<std::string> failed(kUsers);
    std::vector<std::thread> threads;
    for (int k = 0; k < kUsers; ++k)
        threads.emplace_back([&, k] { failed[k] = working(k); });
    for (std::thread &t : threads)
        t.join();
    for (int k = 0; k < kUsers; ++k)
        EXPECT_EQ(failed[k], "") << "u" << k;
}

TEST_F(DmlConcurrencyTest, SameUserInsertsFromTwoProcesses)
{
    VELQUOR_OBJECT *a = Session();
    VELQUOR_OBJECT *b = Session();
    std::vector<pid_t> children;
    for (auto [o, who] : {std::pair{a, "a"}, std::pair{b, "b"}}) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string failed = InsertRows(o, who);
            if (!failed.empty())
                std::fprintf(stderr, "%s\n", failed.c_str());
            _exit(failed.empty() ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    ExpectAllRows({"a", "b"});
}

// A program that forks while one of its threads runs statements that change
// nothing (each gives up the journal it opened): every child writes and
// commits, never waiting on what the thread held at the fork.
TEST_F(DmlConcurrencyTest, AChildForkedWhileAnotherThreadGivesUpItsJournalWritesAndCommits)
{
    SKIP_FORK_BESIDE_ALLOCATING_THREAD_WHEN_SANITIZED();
    VELQUOR_OBJECT *idle = Session();
    ExpectChildrenWriteAndCommitBeside([&] { Exec(idle, "delete from c where id = -7;"); }, 40);
}

// A program that forks while one of its threads makes its session and ends
// it over and over (a change claims the session's row and directory, the
// end lets them go): every child makes a session of its own, never waiting
// on what the thread held at the fork.
TEST_F(DmlConcurrencyTest, AChildForkedWhileAnotherThreadMakesAndEndsItsSessionMakesItsOwn)
{
    SKIP_FORK_BESIDE_ALLOCATING_THREAD_WHEN_SANITIZED();
    VELQUOR_OBJECT *busy = Session();
    int round = 0;
    ExpectChildrenWriteAndCommitBeside(
        [&] {
            Exec(busy, "insert into c (who, k) values ('t', " + std::to_string(round++) + ");");
            EndSession(busy);
        },
        60);
}

// A child forked while another thread is inside one of the engine's
// process-wide lists (table holds, kept lock and data files, spare zeroed
// mappings, the sessions' list copies, the instance's statement objects)
// finds that list free.
TEST_F(DmlConcurrencyTest, AChildForkedBesideAThreadInsideAProcessWideListFindsItFree)
{
    SKIP_FORK_BESIDE_ALLOCATING_THREAD_WHEN_SANITIZED();
    const std::string db_dir = std::string(home_.path()) + "/db/default";
    struct Case {
        const char *name;
        std::function<bool()> look;
    };
    const Case cases[] = {
        {"table holds", [] { return ListedTableHolds() < 100000; }},
        {"kept lock files",
         [] {
             ForgetKeptLockFiles();
             return true;
         }},
        {"kept data files",
         [] {
             ForgetKeptDataFiles();
             return true;
         }},
        {"spare zeroed mappings",
         [] {
             constexpr size_t kBytes = 1 << 16;
             void *mapped = QRV_MapZeroed(kBytes);
             QRV_UnmapZeroed(mapped, kBytes);
             return mapped != nullptr;
         }},
        {"session list copies",
         [&] {
             std::vector<ListedSession> sessions;
             return ListSessions(db_dir.c_str(), &sessions, true);
         }},
        {"statement objects",
         [this] {
             VELQUOR_OBJECT *o = NewVelquorObject(inst_);
             if (o == nullptr)
                 return false;
             FreeVelquorObject(o);
             return true;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ForkedChildren seen =
            ForkChildrenBesideBusyThread([&] { c.look(); }, 100, 5000, [&](int) { return c.look(); });
        EXPECT_EQ(seen.hung, 0) << "children that never ended";
        EXPECT_EQ(seen.failed, 0);
    }
}

// The same beside a thread that runs every kind of change, reads and ends
// its transactions: each child reads, changes, rolls back, writes and
// commits.
TEST_F(DmlConcurrencyTest, AChildForkedBesideAThreadRunningEveryKindOfStatementRunsThemAll)
{
    SKIP_FORK_BESIDE_ALLOCATING_THREAD_WHEN_SANITIZED();
    ASSERT_NE(Exec("create table e (id int primary key auto_increment, who char(8), k number(5));"), 0) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    VELQUOR_OBJECT *busy = Session();
    VELQUOR_OBJECT *mine = Session();
    int round = 0;
    auto statements = [&] {
        const int i = round++;
        Exec(busy, "insert into c (who, k) values ('t', " + std::to_string(i) + ");");
        Exec(busy, "update c set k = k + 1 where id = " + std::to_string(i / 2 + 1) + ";");
        if (i % 3 == 0)
            Exec(busy, "delete from c where id = " + std::to_string(i / 3 + 1) + ";");
        Exec(busy, "delete from c where id = -5;");
        Exec(busy, "select count(*) from c;");
        Exec(busy, i % 5 == 0 ? "rollback;" : "commit;");
    };
    constexpr int kChildren = 60;
    const ForkedChildren seen = ForkChildrenBesideBusyThread(statements, kChildren, 20000, [&](int i) {
        return Exec(mine, "select count(*) from e;") == kTypeSelect &&
               Exec(mine, "select * from c where id = 3;") == kTypeSelect &&
               Exec(mine, "update e set k = k + 1 where id = 1;") != 0 &&
               Exec(mine, "delete from e where id = 2;") != 0 && Exec(mine, "rollback;") != 0 &&
               Exec(mine, "insert into e (who, k) values ('f', " + std::to_string(i) + ");") == kTypeInsert &&
               Exec(mine, "commit;") == kTypeCommit;
    });
    EXPECT_EQ(seen.hung, 0) << "children that never ended";
    EXPECT_EQ(seen.failed, 0);
    EXPECT_EQ(Select("select k from e;").size(), static_cast<size_t>(kChildren - seen.hung - seen.failed));
}

TEST_F(DmlConcurrencyTest, HandTypedKeyFromTwoProcessesIsTakenOnce)
{
    constexpr int kKeys = 150;
    constexpr int kWriters = 3;
    ASSERT_NE(Exec("create table d (id long primary key, who char(4));"), 0) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    std::vector<VELQUOR_OBJECT *> sessions;
    for (int w = 0; w < kWriters; ++w)
        sessions.push_back(Session());
    // Each child tries every key in the same order, so that the writers meet
    // on the same key again and again. They start together: each waits for
    // the parent to close the pipe.
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(start[1]);
            char byte;
            while (read(start[0], &byte, 1) > 0) {
            }
            VELQUOR_OBJECT *o = sessions[static_cast<size_t>(w)];
            int wrong = 0;
            for (int key = 1; key <= kKeys; ++key) {
                std::string text = "insert into d values (" + std::to_string(key) + ", 'w" + std::to_string(w) + "');";
                if (Exec(o, text) == kTypeInsert)
                    continue;
                std::string expected = "Primary key value:'" + std::to_string(key) + "' already exist in the table";
                if (Status(o) != expected) {
                    std::fprintf(stderr, "key %d: %s\n", key, Status(o).c_str());
                    wrong = 1;
                }
            }
            if (Exec(o, "commit;") != kTypeCommit)
                wrong = 1;
            _exit(wrong);
        }
        children.push_back(child);
    }
    close(start[0]);
    close(start[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "a refusal other than the duplicate-key message";
    }
    Rows rows = Select("select id from d;");
    std::multiset<std::string> ids;
    for (const auto &row : rows)
        ids.insert(row[0]);
    for (int key = 1; key <= kKeys; ++key)
        EXPECT_EQ(ids.count(std::to_string(key)), 1u) << "key " << key;
    EXPECT_EQ(rows.size(), static_cast<size_t>(kKeys));
}

struct PendingCase {
    const char *change;  // anna's change, left uncommitted
    bool row_stays;      // record 1 is live once the change is committed
};

class AlterMeetsPendingChangesTest : public DmlConcurrencyTest, public testing::WithParamInterface<PendingCase> {};

TEST_P(AlterMeetsPendingChangesTest, RefusedUntilCommitAndRollbackStillApplies)
{
    ASSERT_NE(Exec("create table s (id long, v char(4));"), 0) << Status();
    ASSERT_NE(Exec("set table permission s (allwrite = y);"), 0) << Status();
    ASSERT_EQ(Exec("insert into s values (1, 'x');"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    AddUser("anna", "annapw1", "O");
    VELQUOR_OBJECT *anna = Session("anna,annapw1");

    ASSERT_NE(Exec(anna, GetParam().change), 0) << Status(anna);
    EXPECT_EQ(Exec("alter table s add (extra char(5));"), 0);
    EXPECT_EQ(Status(), "Table is locked.");
    // anna's transaction still rolls back onto the table as it was.
    ASSERT_EQ(Exec(anna, "rollback;"), kTypeRollback) << Status(anna);
    EXPECT_EQ(Select("select id, v from s;"), (Rows{{"1", "x"}}));

    ASSERT_NE(Exec(anna, GetParam().change), 0) << Status(anna);
    ASSERT_EQ(Exec(anna, "commit;"), kTypeCommit) << Status(anna);
    ASSERT_EQ(Exec("alter table s add (extra char(5));"), kTypeAlter) << Status();
    // A record deleted before the ALTER stays deleted after it.
    EXPECT_EQ(Select("select extra from s where id = 1;"), GetParam().row_stays ? (Rows{{""}}) : Rows{});
}

INSTANTIATE_TEST_SUITE_P(Changes, AlterMeetsPendingChangesTest,
                         testing::Values(PendingCase{"insert into s values (2, 'a');", true},
                                         PendingCase{"update s set v = 'a';", true},
                                         PendingCase{"delete from s where id = 1;", false}));

// PACK renumbers the table, ZAP empties it, DROP TABLE and DELETE TABLE
// -force take it away: each meets another user's pending change as ALTER
// does, refused until the change is settled, and leaves no hold behind.
struct RemovalCase {
    const char *statement;
    int32_t type;
    bool empties;       // the table is empty afterwards
    const char *reuse;  // makes the table usable again, or nullptr
};

struct ChangeCase {
    const char *change;  // anna's change
    Rows committed;      // the table once the change is committed
};

class RemovalMeetsPendingChangesTest
    : public DmlConcurrencyTest,
      public testing::WithParamInterface<std::tuple<RemovalCase, ChangeCase>> {};

TEST_P(RemovalMeetsPendingChangesTest, RefusedUntilCommitAndRollbackStillApplies)
{
    const RemovalCase &removal = std::get<0>(GetParam());
    const ChangeCase &pending = std::get<1>(GetParam());
    const char *change = pending.change;
    ASSERT_NE(Exec("create table s (id long, v char(4));"), 0) << Status();
    ASSERT_NE(Exec("set table permission s (allwrite = y);"), 0) << Status();
    for (const char *row : {"(1, 'x')", "(2, 'y')", "(3, 'z')"})
        ASSERT_EQ(Exec(std::string("insert into s values ") + row + ";"), kTypeInsert) << Status();
    // A deleted record ahead of record 3, so that PACK moves it.
    ASSERT_NE(Exec("delete from s where id = 2;"), 0) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    AddUser("anna", "annapw1", "O");
    VELQUOR_OBJECT *anna = Session("anna,annapw1");

    ASSERT_NE(Exec(anna, change), 0) << Status(anna);
    EXPECT_EQ(Exec(removal.statement), 0);
    EXPECT_EQ(Status(), "Table is locked.");
    ASSERT_EQ(Exec(anna, "rollback;"), kTypeRollback) << Status(anna);
    EXPECT_EQ(Select("select id, v from s;"), (Rows{{"1", "x"}, {"3", "z"}}));

    ASSERT_NE(Exec(anna, change), 0) << Status(anna);
    ASSERT_EQ(Exec(anna, "commit;"), kTypeCommit) << Status(anna);
    ASSERT_EQ(Exec(removal.statement), removal.type) << Status();
    if (removal.reuse == nullptr)
        return;
    ASSERT_NE(Exec(removal.reuse), 0) << Status();
    EXPECT_EQ(Select("select id, v from s;"), removal.empties ? Rows{} : pending.committed);
    // The hold went with the statement: anna writes again.
    ASSERT_EQ(Exec(anna, "insert into s values (9, 'q');"), kTypeInsert) << Status(anna);
    ASSERT_EQ(Exec(anna, "rollback;"), kTypeRollback) << Status(anna);
}

// The user's own pending change holds the table in its layout as well: a
// rewrite, emptying or removal by that user (from any of their sessions) is
// refused until the change is committed or rolled back, and the ROLLBACK
// still restores the table.
TEST_P(RemovalMeetsPendingChangesTest, OwnPendingChangeRefusesUntilSettled)
{
    const RemovalCase &removal = std::get<0>(GetParam());
    const char *change = std::get<1>(GetParam()).change;
    ASSERT_NE(Exec("create table s (id long, v char(4));"), 0) << Status();
    for (const char *row : {"(1, 'x')", "(2, 'y')", "(3, 'z')"})
        ASSERT_EQ(Exec(std::string("insert into s values ") + row + ";"), kTypeInsert) << Status();
    ASSERT_NE(Exec("delete from s where id = 2;"), 0) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();

    ASSERT_NE(Exec(change), 0) << Status();
    for (const char *statement : {removal.statement, "alter table s add (extra char(5));"}) {
        EXPECT_EQ(Exec(statement), 0) << statement;
        EXPECT_EQ(Status(), "The table has changes not yet committed: COMMIT or ROLLBACK them first.");
    }
    ASSERT_EQ(Exec("rollback;"), kTypeRollback) << Status();
    EXPECT_EQ(Select("select id, v from s;"), (Rows{{"1", "x"}, {"3", "z"}}));
    ASSERT_EQ(Exec(removal.statement), removal.type) << Status();
}

std::string RemovalCaseName(const testing::TestParamInfo<std::tuple<RemovalCase, ChangeCase>> &info)
{
    std::string name = std::string(std::get<0>(info.param).statement) + "_" + std::get<1>(info.param).change;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Statements, RemovalMeetsPendingChangesTest,
    testing::Combine(testing::Values(RemovalCase{"pack table s;", kTypePack, false, "commit;"},
                                     RemovalCase{"zap table s;", kTypeZap, true, "commit;"},
                                     RemovalCase{"drop table s;", kTypeDrop, false, "recover table s;"},
                                     RemovalCase{"delete table -force s;", kTypeDeleteTable, true, nullptr}),
                     testing::Values(ChangeCase{"insert into s values (2, 'a');", {{"1", "x"}, {"3", "z"}, {"2", "a"}}},
                                     ChangeCase{"update s set v = 'a' where id = 3;", {{"1", "x"}, {"3", "a"}}},
                                     ChangeCase{"delete from s where id = 3;", {{"1", "x"}}})),
    RemovalCaseName);

class AlterHoldTest : public DmlConcurrencyTest {
protected:
    void SetUp() override
    {
        DmlConcurrencyTest::SetUp();
        ASSERT_NE(Exec("create table s (id long, v char(4));"), 0) << Status();
        ASSERT_NE(Exec("set table permission s (allwrite = y);"), 0) << Status();
        ASSERT_EQ(Exec("insert into s values (1, 'x');"), kTypeInsert) << Status();
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
        AddUser("anna", "annapw1", "O");
        anna = Session("anna,annapw1");
    }

    VELQUOR_OBJECT *anna = nullptr;
};

TEST_F(AlterHoldTest, ChangesOfOtherUsersWaitWhileAnAlterRewrites)
{

    // The hold an ALTER takes over its rewrite, taken here alone.
    Enter(obj_);
    const char *refusal = nullptr;
    LockEntry *held = AcquireAlterLock(obj_, "table/s", &refusal);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(AcquireAlterLock(anna, "table/s", &refusal), nullptr) << "two rewrites at once";
    EXPECT_STREQ(refusal, "Table is locked.");
    EXPECT_EQ(Exec(anna, "insert into s values (2, 'a');"), 0);
    EXPECT_EQ(Status(anna), "Table lock related failure.");
    EXPECT_EQ(Exec(anna, "update s set v = 'a';"), 0);
    EXPECT_EQ(Status(anna), "Table may be locked try later.");
    Enter(obj_);
    ASSERT_EQ(ReleaseLockRows(obj_, &held), 1);

    ASSERT_EQ(Exec(anna, "insert into s values (2, 'a');"), kTypeInsert) << Status(anna);
    ASSERT_EQ(Exec(anna, "commit;"), kTypeCommit) << Status(anna);
    EXPECT_EQ(Select("select id, v from s;"), (Rows{{"1", "x"}, {"2", "a"}}));
}

// A process that dies inside its rewrite leaves its alter row behind: the row
// holds others off while that process lives and nothing once it is gone.
TEST_F(AlterHoldTest, AnAlterRowOfADeadProcessHoldsNothingOff)
{
    int held[2];
    int go[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(held[0]);
        close(go[1]);
        Enter(obj_);
        const char *refusal = nullptr;
        char byte = AcquireAlterLock(obj_, "table/s", &refusal) != nullptr ? 'y' : 'n';
        if (write(held[1], &byte, 1) != 1)
            _exit(2);
        while (read(go[0], &byte, 1) > 0) {
        }
        _exit(0);  // dies holding: the row stays in the lock table
    }
    close(held[1]);
    close(go[0]);
    char byte = 0;
    ASSERT_EQ(read(held[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    EXPECT_EQ(Exec(anna, "update s set v = 'a';"), 0);
    EXPECT_EQ(Status(anna), "Table may be locked try later.");
    close(go[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(held[0]);

    ASSERT_EQ(Exec(anna, "update s set v = 'a';"), kTypeUpdate) << Status(anna);
    ASSERT_EQ(Exec(anna, "insert into s values (2, 'b');"), kTypeInsert) << Status(anna);
    ASSERT_EQ(Exec(anna, "commit;"), kTypeCommit) << Status(anna);
    EXPECT_EQ(Select("select id, v from s;"), (Rows{{"1", "a"}, {"2", "b"}}));
}

}  // namespace
