// A served statement lives no longer than its client, nor past the server's
// time limit: an ordinary user who sends a join of every triple of rows of
// three tables and goes away, or who waits for it, holds the server's CPU
// (and, on the polling agent, every other client) for seconds at most.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "core/statement.h"
#include "instance_helpers.h"
#include "served_instance.h"
#include "test_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Minutes of work on the server: every triple of rows of three tables.
const std::string kLongJoin = LongJoin(3);
constexpr int kBigRows = 400;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class StatementLifeTest : public testing::TestWithParam<Agent> {
protected:
    // The join's tables, filled on the server's home, and its user, an
    // ordinary one.
    void Fill()
    {
        ASSERT_NO_FATAL_FAILURE(FillJoinTables(server_.inst(), 3, kBigRows));
        // The server's own sockets, before any client came.
        served_sockets_ = CountOpenSockets();
        token_ = LoginToken(server_, "clerk", "clerkpw1");
        ASSERT_FALSE(token_.empty());
    }

    ThreadDirGuard dir_guard_;
    TestServer server_{GetParam()};
    std::string token_;
    int served_sockets_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Agents, StatementLifeTest, testing::Values(Agent::kConnectQueue, Agent::kPolling),
                         [](const testing::TestParamInfo<Agent> &info) { return AgentName(info.param); });

TEST_P(StatementLifeTest, AStatementEndsWithItsClient)
{
    Fill();
    const int before = served_sockets_;
    for (int round = 0; round < 2; ++round) {
        {
            RawConnection gone(server_.port(), server_.protocol());
            ASSERT_TRUE(gone.SendMessage(EncodeRequest(RequestSpec{kLongJoin, 1, "", token_})));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        // The server's end of the connection closes once the statement has
        // stopped; it would stay open for as long as the join ran.
        Clock::time_point start = Clock::now();
        while (CountOpenSockets() > before && SecondsSince(start) < 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_LE(CountOpenSockets(), before) << "round " << round;
        // An honest client is answered at once, on the polling agent's one
        // thread too.
        start = Clock::now();
        ReplySet r = Request(server_, RequestSpec{"select count(*) from big;", 1, "", token_});
        EXPECT_EQ(r.last().ReturnCode, 1) << r.status;
        EXPECT_LT(SecondsSince(start), 1.0) << "round " << round;
    }
}

TEST_P(StatementLifeTest, AStatementStopsAtTheServersTimeLimit)
{
    Fill();
    server_.inst()->statement_time_limit = 1;
    RawConnection waiting(server_.port(), server_.protocol());
    ASSERT_TRUE(waiting.SendMessage(EncodeRequest(RequestSpec{kLongJoin, 1, "", token_})));
    Clock::time_point start = Clock::now();
    ReplySet r = ReadReplies(&waiting, 5000);
    ASSERT_TRUE(r.final_reply) << "no answer within " << SecondsSince(start) << " s";
    EXPECT_LT(SecondsSince(start), 3.0);
    EXPECT_EQ(r.last().ReturnCode, 0);
    EXPECT_EQ(r.status, "Statement stopped: it ran past the server's time limit (1 s).");
    // The limit is the statement's, not the session's: what is quick still
    // runs, on the same connection too.
    RequestSpec quick{"select count(*) from big;", 1, "", token_};
    if (server_.agent() == Agent::kPolling) {
        // The polling agent ends a connection with its answer.
        r = Request(server_, quick);
    } else {
        ASSERT_TRUE(waiting.SendMessage(EncodeRequest(quick)));
        r = ReadReplies(&waiting, 5000);
    }
    EXPECT_EQ(r.last().ReturnCode, 1) << r.status;
}

} // namespace
