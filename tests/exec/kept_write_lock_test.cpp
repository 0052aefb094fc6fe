// A process whose statements change a table keeps the table's and its
// index's file locks between statements (no lock call per statement); another
// process's writers, readers, ALTER, PACK and DROP of the table still go
// through at once, see the keeper's last change, and the keeper sees theirs.
// A keeper killed with kill -9 keeps nobody out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "core/platform/file_lock.h"
#include "other_process.h"
#include "select_fixture.h"

namespace {

constexpr int kTypeCommit = 21;

class KeptWriteLockTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        ASSERT_NE(Exec("create table w (id int primary key, v char(8));"), 0) << Status();
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    }

    // The rows of a select through o, as "id v;id v;...".
    static std::string RowsOf(VELQUOR_OBJECT *o)
    {
        std::string text;
        QUERYRESULT *q = o->CurrentQuery;
        for (int64_t n = 1; q != nullptr && n <= q->RowCount; ++n) {
            QUERYITEMSLIST *items = GetQueryRow(q, n);
            if (items == nullptr)
                break;
            std::vector<std::string> values = TrimmedValues(items);
            for (size_t i = 0; i < values.size(); ++i)
                text += (i > 0 ? " " : "") + values[i];
            text += ";";
        }
        return text;
    }

    // A statement, or "select ...|rows": the select must find these rows.
    bool RunChecked(VELQUOR_OBJECT *o, const std::string &step)
    {
        const size_t bar = step.find('|');
        const std::string text = step.substr(0, bar);
        if (Exec(o, text) == 0) {
            std::fprintf(stderr, "%s: %s\n", text.c_str(), Status(o).c_str());
            return false;
        }
        if (bar == std::string::npos)
            return true;
        const std::string rows = RowsOf(o);
        if (rows != step.substr(bar + 1))
            std::fprintf(stderr, "%s: found %s\n", text.c_str(), rows.c_str());
        return rows == step.substr(bar + 1);
    }

    std::string Rows() { return Exec("select id, v from w order by id;") == kTypeSelect ? RowsOf(obj_) : "?"; }

    // One change of the table through the keeper; true when its lock of the
    // table was had without a call to the system.
    bool KeptAcross(const std::string &text)
    {
        const uint64_t before = QRV_KeptExclusiveLocks();
        EXPECT_NE(Exec(text), 0) << text << ": " << Status();
        return QRV_KeptExclusiveLocks() > before;
    }
};

TEST_F(KeptWriteLockTest, AnotherProcessWritesReadsAltersPacksAndDropsTheTableBetweenTheKeepersStatements)
{
    VELQUOR_OBJECT *other_session = Session();
    // Forked before the keeping starts.
    OtherProcess other(
        {
            {"insert into w values (2, 'b2');", "commit;", "select id, v from w order by id;|1 a1;2 b2;3 a3;"},
            {"update w set v = 'b1' where id = 1;", "delete from w where id = 3;", "commit;",
             "select id, v from w order by id;|1 b1;2 a2;4 a4;"},
            {"alter table w add (x char(4));", "commit;"},
            {"pack table w;", "commit;", "select id, v from w order by id;|1 b1;2 a2;4 a4;6 a6;"},
            {"drop table w;", "commit;"},
        },
        [this, other_session](const std::string &step) { return RunChecked(other_session, step); });

    ASSERT_NE(Exec("insert into w values (1, 'a1');"), 0) << Status();
    ASSERT_NE(Exec("insert into w values (3, 'a0');"), 0) << Status();
    EXPECT_TRUE(KeptAcross("update w set v = 'a3' where id = 3;")) << "the table's lock was taken again";
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();

    // The other process's insert waits for nothing but the keeper's watcher,
    // and finds the keeper's last row.
    ASSERT_TRUE(other.Next());
    EXPECT_EQ(Rows(), "1 a1;2 b2;3 a3;") << "the other process's row was not seen";
    ASSERT_NE(Exec("update w set v = 'a2' where id = 2;"), 0) << Status();
    ASSERT_NE(Exec("insert into w values (4, 'a4');"), 0) << Status();
    EXPECT_TRUE(KeptAcross("insert into w values (5, 'a5');"));
    EXPECT_TRUE(KeptAcross("delete from w where id = 5;"));
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();

    ASSERT_TRUE(other.Next());
    EXPECT_EQ(Rows(), "1 b1;2 a2;4 a4;");

    // Structure changes of the other process while the keeper keeps. The
    // keeper's first change after the other process's takes the lock back
    // from it (whether it keeps the lock at once depends on when the other
    // process's announcement ends); the next finds it kept.
    ASSERT_NE(Exec("update w set v = 'a4' where id = 4;"), 0) << Status();
    EXPECT_TRUE(KeptAcross("update w set v = 'a4' where id = 4;"));
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    ASSERT_TRUE(other.Next()) << "ALTER";
    ASSERT_NE(Exec("insert into w (id, v) values (6, 'a6');"), 0) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    ASSERT_TRUE(other.Next()) << "PACK";
    EXPECT_EQ(Rows(), "1 b1;2 a2;4 a4;6 a6;");
    ASSERT_NE(Exec("insert into w (id, v) values (7, 'a7');"), 0) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    ASSERT_TRUE(other.Next()) << "DROP";
    EXPECT_EQ(Exec("select id, v from w;"), 0) << "the dropped table is still there";
    EXPECT_TRUE(other.End());
}

TEST_F(KeptWriteLockTest, AKeeperKilledWithKillNineKeepsNobodyOut)
{
    VELQUOR_OBJECT *keeper_session = Session();
    ChildProcess keeper = StartChild([this, keeper_session](int commands, int reports) {
        bool ok = Exec(keeper_session, "insert into w values (1, 'k0');") != 0 &&
                  Exec(keeper_session, "update w set v = 'k1' where id = 1;") != 0 &&
                  Exec(keeper_session, "commit;") == kTypeCommit;
        const uint64_t before = QRV_KeptExclusiveLocks();
        ok = ok && Exec(keeper_session, "update w set v = 'k2' where id = 1;") != 0 &&
             Exec(keeper_session, "commit;") == kTypeCommit && QRV_KeptExclusiveLocks() > before;
        ReportToParent(reports, ok);
        AwaitParent(commands);
    });
    ASSERT_GT(keeper.pid, 0);
    ASSERT_EQ(keeper.Report(), 'y') << "the keeper kept no lock";
    ASSERT_EQ(kill(keeper.pid, SIGKILL), 0);
    keeper.Wait();

    ASSERT_NE(Exec("insert into w values (2, 'p2');"), 0) << Status();
    ASSERT_NE(Exec("update w set v = 'p1' where id = 1;"), 0) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    EXPECT_EQ(Rows(), "1 p1;2 p2;");
}

} // namespace
