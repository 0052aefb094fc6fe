// Network clients logged in as one user: each LOGIN is a session of its own
// on the server, with a transaction of its own, as two processes of the user
// have locally.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/instance.h"
#include "core/platform/paths.h"
#include "core/platform/socket.h"
#include "core/statement.h"
#include "exec/journal_sessions.h"
#include "exec/modes.h"
#include "exec/statement_types.h"
#include "instance_helpers.h"
#include "net/net_socket.h"
#include "security/session_quota.h"
#include "served_instance.h"

namespace {

class SameUserClientsTest : public testing::Test {
protected:
    void SetUp() override
    {
        port_ = server_.Start();
        for (auto &client : clients_) {
            client.inst = std::make_unique<StartedInstance>();
            NetworkMode(client.inst->inst);
            QRV_SetServerAddress(client.inst->inst, QRV_htonl(0x7F000001), port_);
            client.obj = NewVelquorObject(client.inst->inst);
        }
        ASSERT_EQ(Run(0, "login quorvane,tolvibe;").type, 32);
        ASSERT_EQ(Run(0, "create table t (id long primary key, v char(4));").type, 6);
        Run(0, "commit;");
        ASSERT_EQ(Run(1, "login quorvane,tolvibe;").type, 32);
    }
    void TearDown() override
    {
        for (auto &client : clients_)
            FreeVelquorObject(client.obj);
        server_.Stop();
        for (auto &client : clients_)
            client.inst.reset();
    }

    Outcome Run(int client, const std::string &text) { return RunStatement(clients_[client].obj, text.c_str()); }
    // The rows of a one-column SELECT, each trimmed.
    std::vector<std::string> Values(int client, const std::string &select)
    {
        std::vector<std::string> values;
        for (const std::string &row : Run(client, select).rows) {
            std::string value = row.substr(0, row.find('|'));
            values.push_back(value.substr(0, value.find_last_not_of(' ') + 1));
        }
        return values;
    }
    std::vector<std::string> Ids(int client) { return Values(client, "select id from t order by id;"); }
    // The server's rows of its session list that name a session.
    size_t ListedSessions()
    {
        std::vector<ListedSession> listed;
        EXPECT_TRUE(ListSessions((server_.home() + "/db/default").c_str(), &listed));
        return listed.size();
    }

    struct Client {
        std::unique_ptr<StartedInstance> inst;
        VELQUOR_OBJECT *obj = nullptr;
    };
    ThreadDirGuard dir_guard_;
    RunningServer server_;
    Client clients_[3];
    int32_t port_ = 0;
};

TEST_F(SameUserClientsTest, EachClientCommitsAndRollsBackItsOwnChangesOnly)
{
    ASSERT_EQ(Run(0, "insert into t (id, v) values (1, 'a');").type, 10);
    ASSERT_EQ(Run(1, "insert into t (id, v) values (2, 'b');").type, 10);
    Outcome rolled = Run(1, "rollback;");
    EXPECT_EQ(rolled.status, "1 Records rolled back in 1 tables.");
    Outcome committed = Run(0, "commit;");
    EXPECT_EQ(committed.status, "Changes in 1 tables have been committed.");
    EXPECT_EQ(Ids(1), std::vector<std::string>{"1"});

    // Nor does a client's UPDATE and DELETE go with the other's end.
    ASSERT_EQ(Run(0, "update t set v = 'x' where id = 1;").type, STATEMENT_UPDATE);
    ASSERT_EQ(Run(1, "insert into t (id, v) values (3, 'c');").type, 10);
    EXPECT_EQ(Run(1, "commit;").status, "Changes in 1 tables have been committed.");
    EXPECT_EQ(Run(0, "rollback;").status, "1 Records rolled back in 1 tables.");
    EXPECT_EQ(Values(1, "select v from t where id = 1;"), std::vector<std::string>{"a"});
    EXPECT_EQ(Ids(0), (std::vector<std::string>{"1", "3"}));
}

TEST_F(SameUserClientsTest, AnotherLoginOrLogoutOfTheUserLeavesAClientsPendingChangesToIt)
{
    ASSERT_EQ(Run(0, "insert into t (id, v) values (1, 'a');").type, 10);
    // A third login of the user, and its logout, commit nothing of client 0.
    ASSERT_EQ(Run(1, "login quorvane,tolvibe;").type, 32);
    ASSERT_EQ(Run(1, "insert into t (id, v) values (2, 'b');").type, 10);
    ASSERT_EQ(Run(1, "logout;").type, 33);
    EXPECT_EQ(Run(0, "rollback;").status, "1 Records rolled back in 1 tables.");
    // The logout committed its own session's row.
    EXPECT_EQ(Ids(0), std::vector<std::string>{"2"});
}

TEST_F(SameUserClientsTest, ALoggedOutSessionGivesUpItsPlaceInTheSessionList)
{
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(Run(1, "login quorvane,tolvibe;").type, 32);
        ASSERT_EQ(Run(1, "insert into t (id, v) values (" + std::to_string(10 + i) + ", 'n');").type, 10);
        ASSERT_EQ(Run(1, "logout;").type, 33);
    }
    EXPECT_EQ(Ids(0).size(), 12u);
    EXPECT_LE(ListedSessions(), 2u);
}

TEST_F(SameUserClientsTest, ASessionThatGivesWayToANewerLoginOfTheUserEndsAsALogoutWould)
{
    // A user of this test alone: the server's token table is the process's,
    // and earlier tests' sessions of quorvane would count against her.
    ASSERT_NE(Run(0, "add user carla,carlapw1,o;").type, 0);
    ASSERT_EQ(Run(0, "login carla,carlapw1;").type, 32);
    ASSERT_EQ(Run(0, "create table u (id long);").type, 6);
    Run(0, "commit;");
    ASSERT_EQ(Run(0, "insert into u (id) values (5);").type, 10);
    ASSERT_EQ(Run(1, "login carla,carlapw1;").type, 32);
    SetSessionsPerUser(2);
    // Client 1's token is used later than client 0's: client 0's gives way
    // to client 2's.
    Run(1, "select id from u;");
    ASSERT_EQ(Run(2, "login carla,carlapw1;").type, 32);
    SetSessionsPerUser(0);
    EXPECT_EQ(Run(0, "rollback;").status, "You are not logged in !!!!");
    // Its change was committed with its end, not left for another session
    // of the user to roll back.
    EXPECT_EQ(Run(1, "rollback;").status, "Nothing to rollback!!");
    EXPECT_EQ(Values(1, "select id from u;"), std::vector<std::string>{"5"});
}

} // namespace
