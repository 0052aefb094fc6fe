// The switches a request carries are its own. An ordinary user whose
// request asks for cursor mode, or runs a script, holds up no other client:
// a LOGIN is answered at once however long that statement runs. And each
// request gets what its own switches ask for, whatever another asked for.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/statement.h"
#include "instance_helpers.h"
#include "served_instance.h"
#include "test_server.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

class RequestSwitchesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Four tables whose every quadruple of rows is far more work than
        // a test waits for.
        ASSERT_NO_FATAL_FAILURE(FillJoinTables(server_.inst(), 4, kRows));
        WriteForeverScript(server_.home());
        port_ = server_.Start();
        clerk_ = LoginToken(port_, WireProtocol::kB, "clerk", "clerkpw1");
        ASSERT_FALSE(clerk_.empty());
    }

    ReplySet Ask(const RequestSpec &spec) { return Request(port_, WireProtocol::kB, spec); }

    static constexpr int kRows = 100;
    ThreadDirGuard dir_guard_;
    RunningServer server_;
    int32_t port_ = 0;
    std::string clerk_;
};

TEST_F(RequestSwitchesTest, ALongStatementWithSwitchesOfItsOwnHoldsUpNoLogin)
{
    struct Case {
        const char *what;
        std::string text;
        uint8_t cursor_mode;
    };
    const Case cases[] = {
        {"a join in cursor mode", LongJoin(4), 1},
        {"an endless script", "run drox 'forever.drx';", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RawConnection attacker(port_, WireProtocol::kB);
        RequestSpec attack{c.text, 1, "", clerk_};
        attack.cursor_mode = c.cursor_mode;
        ASSERT_TRUE(attacker.SendMessage(EncodeRequest(attack)));
        // Long enough for the statement to be running.
        std::this_thread::sleep_for(milliseconds(500));

        auto start = steady_clock::now();
        RawConnection honest(port_, WireProtocol::kB);
        ASSERT_TRUE(honest.SendMessage(EncodeRequest(RequestSpec{"login quorvane,tolvibe;", 32})));
        ReplySet login = ReadReplies(&honest, 5000);
        auto waited = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
        EXPECT_TRUE(login.final_reply);
        EXPECT_EQ(login.last().ReturnCode, 32) << login.status;
        EXPECT_EQ(login.last().cursor_mode, 0);
        EXPECT_LT(waited, 1000);

        // The long statement was still running: it is the server's to end.
        ReplySet still = ReadReplies(&attacker, 100);
        EXPECT_FALSE(still.final_reply);
        CancelInstanceObjects(server_.inst());
        ReplySet ended = ReadReplies(&attacker);
        EXPECT_TRUE(ended.final_reply);
    }
}

TEST_F(RequestSwitchesTest, EachRequestGetsWhatItsOwnSwitchesAskFor)
{
    RequestSpec rows{"select * from big where id < 3;", 1, "", clerk_};
    RequestSpec cursor = rows;
    cursor.cursor_mode = 1;
    // In cursor mode the descriptors and the final reply only; else a reply
    // per row between them.
    ReplySet kept = Ask(cursor);
    ASSERT_TRUE(kept.final_reply) << kept.status;
    EXPECT_EQ(kept.headers.size(), 2u);
    EXPECT_EQ(kept.last().cursor_mode, 1);
    EXPECT_EQ(kept.last().row_count, 3);
    ReplySet sent = Ask(rows);
    ASSERT_TRUE(sent.final_reply) << sent.status;
    EXPECT_EQ(sent.headers.size(), 5u);
    EXPECT_EQ(sent.last().cursor_mode, 0);

    // A SET holds for its own request, and its reply says so; the next
    // request is served by its own switches again.
    ReplySet set = Ask(RequestSpec{"set cursor mode on;", 0, "", clerk_});
    ASSERT_GT(set.last().ReturnCode, 0) << set.status;
    EXPECT_EQ(set.last().cursor_mode, 1);
    EXPECT_EQ(Ask(rows).headers.size(), 5u);
}

} // namespace
