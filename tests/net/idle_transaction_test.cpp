// A network client's pending changes hold other users out only while the
// client uses its session: an ordinary user who inserts without COMMIT and
// vanishes locks the table, and shows her row, only until the server's idle
// transaction limit has passed; then her change is rolled back, and her
// session, should she come back, is told so once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/statement.h"
#include "instance_helpers.h"
#include "served_instance.h"
#include "test_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kLimitSeconds = 2;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class IdleTransactionTest : public testing::TestWithParam<Agent> {
protected:
    void SetUp() override
    {
        VELQUOR_OBJECT *obj = NewVelquorObject(server_.inst());
        ASSERT_EQ(RunStatement(obj, "login quorvane,tolvibe;").type, 32);
        ASSERT_EQ(RunStatement(obj, "create table ledger (id long);").type, 6);
        RunStatement(obj, "commit;");
        ASSERT_NE(RunStatement(obj, "add user clerk,clerkpw1,o;").type, 0);
        ASSERT_NE(RunStatement(obj, "add user teller,tellerpw1,o;").type, 0);
        RunStatement(obj, "logout;");
        FreeVelquorObject(obj);
        server_.inst()->idle_transaction_limit = kLimitSeconds;
        clerk_ = LoginToken(server_, "clerk", "clerkpw1");
        teller_ = LoginToken(server_, "teller", "tellerpw1");
        ASSERT_FALSE(clerk_.empty());
        ASSERT_FALSE(teller_.empty());
    }

    ReplySet Ask(const std::string &token, const std::string &text)
    {
        return Request(server_, RequestSpec{text, 1, "", token});
    }

    ThreadDirGuard dir_guard_;
    TestServer server_{GetParam()};
    std::string clerk_;
    std::string teller_;
};

INSTANTIATE_TEST_SUITE_P(Agents, IdleTransactionTest, testing::Values(Agent::kConnectQueue, Agent::kPolling),
                         [](const testing::TestParamInfo<Agent> &info) { return AgentName(info.param); });

TEST_P(IdleTransactionTest, AVanishedClientsPendingInsertIsRolledBackAfterTheLimit)
{
    {
        RawConnection vanishing(server_.port(), server_.protocol());
        ASSERT_TRUE(vanishing.SendMessage(EncodeRequest(RequestSpec{"insert into ledger (id) values (1);", 10, "",
                                                                    clerk_})));
        ReplySet inserted = ReadReplies(&vanishing);
        ASSERT_EQ(inserted.last().ReturnCode, 10) << inserted.status;
    }
    const Clock::time_point gone = Clock::now();

    // Within the limit her statement lock holds the table.
    ReplySet held = Ask(teller_, "insert into ledger (id) values (2);");
    ASSERT_LT(SecondsSince(gone), kLimitSeconds) << "the machine is too slow for this test";
    EXPECT_EQ(held.last().ReturnCode, 0);
    EXPECT_EQ(held.status, "Table lock related failure.");

    // Past it the server has taken her change back, and the lock with it.
    ReplySet after;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        after = Ask(teller_, "insert into ledger (id) values (2);");
    } while (after.last().ReturnCode != 10 && SecondsSince(gone) < 20);
    EXPECT_EQ(after.last().ReturnCode, 10) << after.status;
    ASSERT_EQ(Ask(teller_, "commit;").last().ReturnCode, 21);
    // Her row is read by nobody, and no commit of anyone's keeps it.
    ReplySet hers = Ask(teller_, "select * from ledger where id = 1;");
    EXPECT_EQ(hers.last().ReturnCode, 1) << hers.status;
    EXPECT_EQ(hers.last().row_count, 0);
    EXPECT_EQ(Ask(teller_, "select * from ledger;").last().row_count, 1);

    // She comes back: her first request is told, and not run, so that no
    // COMMIT answers as if her transaction were whole; her session goes on.
    ReplySet told = Ask(clerk_, "commit;");
    EXPECT_EQ(told.last().ReturnCode, 0);
    EXPECT_EQ(told.last().error_code, -1);
    EXPECT_EQ(told.status, "Pending changes rolled back: the session left them untouched for 2 seconds. "
                           "The statement was not run.");
    ReplySet again = Ask(clerk_, "commit;");
    EXPECT_EQ(again.last().ReturnCode, 21) << again.status;
    EXPECT_EQ(again.status, "Nothing to commit!!");
    EXPECT_EQ(Ask(clerk_, "select * from ledger;").last().row_count, 1);
}

TEST_P(IdleTransactionTest, ASessionInUseKeepsItsPendingChanges)
{
    // A client that comes back within the limit, again and again, keeps its
    // transaction for as long as it works, well past the limit in all.
    ASSERT_EQ(Ask(clerk_, "insert into ledger (id) values (1);").last().ReturnCode, 10);
    const Clock::time_point start = Clock::now();
    while (SecondsSince(start) < 2.5 * kLimitSeconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ReplySet r = Ask(clerk_, "select * from ledger;");
        ASSERT_EQ(r.last().ReturnCode, 1) << r.status;
        EXPECT_EQ(r.last().row_count, 1);
    }
    ReplySet committed = Ask(clerk_, "commit;");
    EXPECT_EQ(committed.status, "Changes in 1 tables have been committed.");
    // An idle session with nothing pending is told nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 * kLimitSeconds + 500));
    ReplySet later = Ask(clerk_, "select * from ledger;");
    EXPECT_EQ(later.last().ReturnCode, 1) << later.status;
    EXPECT_EQ(later.last().row_count, 1);
}

} // namespace
