// What one client can do to a server's other clients, played by raw
// clients: hold a connection silent, send a request a byte at a time, take a
// reply not at all, announce messages it never sends, lie about the command
// code, move the server with a CONNECT nobody logged in for. And two clients
// at once, one running a long statement: each gets exactly the answers it
// gets alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "core/statement.h"
#include "exec/modes.h"
#include "instance_helpers.h"
#include "net/server_agent.h"
#include "raw_packets.h"
#include "served_instance.h"
#include "test_server.h"

namespace {

constexpr const char *kNotLoggedIn = "You are not logged in !!!!";

// A short whole-message deadline for one test.
struct MessageDeadline {
    explicit MessageDeadline(int32_t ms) { SetServerMessageDeadlineMs(ms); }
    ~MessageDeadline() { SetServerMessageDeadlineMs(30000); }
};

// Reads until the server closes the connection: true. False when nothing
// came for timeout_ms first.
bool ServerCloses(RawConnection *c, int32_t timeout_ms = 20000)
{
    for (;;) {
        uint8_t bytes[2048];
        int32_t n = 0;
        WireStatus st = WireRecvSome(c->socket(), bytes, sizeof bytes, timeout_ms, &n);
        if (st == WireStatus::kTimedOut)
            return false;
        if (st != WireStatus::kOk)
            return true;
    }
}

// The first bytes of a login request as the agent's packet protocol frames
// it: a packet that announces a message of total bytes.
std::vector<uint8_t> FirstPacket(WireProtocol protocol, int32_t total)
{
    if (protocol == WireProtocol::kB)
        return CommPacketBytes({{kCommRequest, 0, 0, total, kCommPacketData}});
    int64_t count = (total + kPacketAPayload - 1) / kPacketAPayload;
    std::vector<uint8_t> payload(kPacketAPayload, 0);
    return DataPacket(DataHeader(total, 0, count, kPacketAPayload), payload.data(), kPacketAPayload);
}

int64_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0;
    int64_t resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

class AttackTest : public testing::TestWithParam<Agent> {
protected:
    ThreadDirGuard dir_guard_;
};

INSTANTIATE_TEST_SUITE_P(Agents, AttackTest, testing::Values(Agent::kConnectQueue, Agent::kPolling),
                         [](const testing::TestParamInfo<Agent> &info) { return AgentName(info.param); });

TEST_P(AttackTest, ASilentConnectionHoldsUpNoOtherClient)
{
    TestServer server(GetParam());
    // Silent with the idle time-out of 30 s still to run, one not even
    // through its first packet.
    RawConnection silent(server.port(), server.protocol());
    RawConnection halfway(server.port(), server.protocol());
    ASSERT_TRUE(halfway.SendBytes(FirstPacket(server.protocol(), 2000)));
    std::string token = LoginToken(server, "quorvane", "tolvibe");
    ASSERT_FALSE(token.empty());
    RequestSpec select{"select * from systable;", 1, "", token};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Request(server, select).last().ReturnCode, 1);
}

TEST_P(AttackTest, ARequestSentAByteAtATimeIsCutOffAtTheMessageDeadline)
{
    MessageDeadline deadline(500);
    TestServer server(GetParam());
    RawConnection drip(server.port(), server.protocol());
    std::vector<uint8_t> request = EncodeRequest(RequestSpec{"login quorvane,tolvibe;", 32});
    std::vector<uint8_t> bytes = server.protocol() == WireProtocol::kB
                                     ? CommPacketBytes({{kCommRequest, 0, 1, static_cast<int32_t>(request.size()),
                                                         static_cast<int32_t>(request.size())}})
                                     : DataPacket(DataHeader(static_cast<int32_t>(request.size()), 0, 1,
                                                             static_cast<int64_t>(request.size())),
                                                  request.data(), static_cast<int64_t>(request.size()));
    // Far apart enough that no idle time-out of a byte ever runs out, for
    // longer than the client below waits for the server to close.
    std::atomic<bool> done{false};
    std::thread dripping([&] {
        for (size_t i = 0; i + 1 < bytes.size() && !done; ++i) {
            if (!drip.SendBytes({bytes[i]}))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    bool closed = ServerCloses(&drip, 20000);
    done = true;
    dripping.join();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(LoginToken(server, "quorvane", "tolvibe").empty());
}

TEST_P(AttackTest, ConnectionsThatAnnounceLargeMessagesGetNoMemoryForThem)
{
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
    setrlimit(RLIMIT_NOFILE, &files);
    constexpr int kConnections = 200;
    if (files.rlim_cur < 2 * kConnections + 200)
        GTEST_SKIP() << "too few file descriptors allowed";

    TestServer server(GetParam());
    ASSERT_FALSE(LoginToken(server, "quorvane", "tolvibe").empty());
    int64_t before = ResidentBytes();
    std::vector<std::unique_ptr<RawConnection>> greedy;
    for (int i = 0; i < kConnections; ++i) {
        greedy.push_back(std::make_unique<RawConnection>(server.port(), server.protocol()));
        ASSERT_TRUE(greedy.back()->SendBytes(FirstPacket(server.protocol(), kWireBufferSize)));
    }
    // The polling agent gives each queued call a step before this login's
    // connection, behind them in the queue, gets its first.
    ASSERT_FALSE(LoginToken(server, "quorvane", "tolvibe").empty());
    int64_t grown = ResidentBytes() - before;
    // Room for every announced message would be about 66 MB.
    EXPECT_LT(grown, 40 * 1024 * 1024) << grown;
}

TEST(PollingAgentAttack, AReplyNeverAcknowledgedHoldsTheAgentOnlyUntilTheMessageDeadline)
{
    ThreadDirGuard dir_guard;
    MessageDeadline deadline(500);
    TestServer server(Agent::kPolling);
    std::string token = LoginToken(server, "quorvane", "tolvibe");
    ASSERT_FALSE(token.empty());

    RawConnection stubborn(server.port(), WireProtocol::kA);
    ASSERT_TRUE(stubborn.SendMessage(EncodeRequest(RequestSpec{"select * from systable;", 1, "", token})));
    // The first packet of the first reply: its buffer number is what a
    // resend request names.
    std::vector<uint8_t> packet(kPacketASize);
    ASSERT_EQ(WireRecvExact(stubborn.socket(), packet.data(), kPacketAHeaderSize, kClientWaitMs), WireStatus::kOk);
    PacketAHeader first;
    DecodePacketAHeader(packet.data(), &first);
    ASSERT_EQ(first.type, COMM_DATA);
    // Asks for the message again and again, never acknowledging a packet,
    // for longer than the client below waits for the server to close.
    std::atomic<bool> closed{false};
    std::thread resync([&] {
        PacketAHeader again{};
        again.type = COMM_RESYNC;
        again.last = 1;
        again.buffer_no = first.buffer_no;
        again.buffer_no_again = first.buffer_no;
        again.packet_count = 1;
        uint8_t bytes[kPacketAHeaderSize];
        EncodePacketAHeader(again, bytes);
        for (int i = 0; i < 200 && !closed; ++i) {
            if (!stubborn.SendBytes(std::vector<uint8_t>(bytes, bytes + kPacketAHeaderSize)))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    closed = ServerCloses(&stubborn, 25000);
    resync.join();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(LoginToken(server, "quorvane", "tolvibe").empty());
}

// Clients without an account from another host send requests and never
// read nor acknowledge the replies, for the whole message deadline: another
// client of the polling agent is answered at once all the same, again and
// again, and the server stops without waiting for them.
TEST(PollingAgentAttack, RepliesNeverAcknowledgedHoldUpNoOtherClient)
{
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;
    ThreadDirGuard dir_guard;
    TestServer server(Agent::kPolling);
    std::string token = LoginToken(server, "quorvane", "tolvibe");
    ASSERT_FALSE(token.empty());

    std::vector<std::unique_ptr<RawConnection>> stubborn;
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        stubborn.push_back(std::make_unique<RawConnection>(server.port(), WireProtocol::kA, 0x7F000002));
        ASSERT_TRUE(stubborn.back()->SendMessage(EncodeRequest(RequestSpec{"select * from systable;", 1})));
    }
    // The first of them has its reply under way, waiting for acknowledgements.
    uint8_t header[kPacketAHeaderSize];
    ASSERT_EQ(WireRecvExact(stubborn[0]->socket(), header, sizeof header, kClientWaitMs), WireStatus::kOk);

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto start = steady_clock::now();
        ReplySet r = Request(server, RequestSpec{"select * from systable;", 1, "", token});
        auto took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
        ASSERT_TRUE(r.final_reply);
        EXPECT_NE(r.status, kNotLoggedIn);
        EXPECT_LT(took.count(), 2000);
    }
}

TEST_P(AttackTest, TheSessionBooksFollowTheStatementNotTheCommandCode)
{
    TestServer server(GetParam());
    std::string token = LoginToken(server, "quorvane", "tolvibe");
    ASSERT_FALSE(token.empty());
    // LOGOUT sent as if it were a SELECT ends the session all the same.
    ReplySet out = Request(server, RequestSpec{"logout;", 1, "", token});
    ASSERT_TRUE(out.final_reply);
    EXPECT_EQ(out.last().ReturnCode, 33);
    RequestSpec after{"select * from systable;", 1, "", token};
    EXPECT_EQ(Request(server, after).status, kNotLoggedIn);

    // LOGIN sent as if it were a SELECT starts one, and the reply says so.
    ReplySet in = Request(server, RequestSpec{"login quorvane,tolvibe;", 1});
    ASSERT_TRUE(in.final_reply);
    EXPECT_EQ(in.last().ReturnCode, 32);
    std::string fresh = in.last().password;
    ASSERT_EQ(fresh.size(), 64u);
    RequestSpec with{"select * from systable;", 1, "", fresh};
    EXPECT_EQ(Request(server, with).last().ReturnCode, 1);

    // A statement sent as a LOGIN does not run without a session.
    ReplySet sneaky = Request(server, RequestSpec{"create table sneaky (a char(2));", 32});
    EXPECT_EQ(sneaky.last().ReturnCode, 0);
    EXPECT_EQ(sneaky.status, kNotLoggedIn);
}

TEST_P(AttackTest, AConnectWithoutASessionMovesNoOtherClient)
{
    TestServer server(GetParam());
    std::string admin = LoginToken(server, "quorvane", "tolvibe");
    ASSERT_FALSE(admin.empty());
    ASSERT_EQ(Request(server, RequestSpec{"create superuser root1, rootpw12;", 43, "", admin}).last().ReturnCode, 43);
    std::string root = LoginToken(server, "root1", "rootpw12");
    ASSERT_FALSE(root.empty());
    ReplySet made = Request(server, RequestSpec{"create database annex;", 20, "", root});
    ASSERT_EQ(made.last().ReturnCode, 20) << made.status;

    ReplySet moved = Request(server, RequestSpec{"connect annex;", 25});
    ASSERT_TRUE(moved.final_reply);
    EXPECT_EQ(moved.last().ReturnCode, 25) << moved.status;
    EXPECT_STREQ(moved.last().database, "annex");
    // A LOGIN that names no database logs in where a new session starts.
    ReplySet login = Request(server, RequestSpec{"login quorvane,tolvibe;", 32});
    ASSERT_EQ(login.last().ReturnCode, 32) << login.status;
    EXPECT_STREQ(login.last().database, "default");
    // One that names it goes there.
    RequestSpec there{"login quorvane,tolvibe;", 32};
    there.database = "annex";
    EXPECT_STREQ(Request(server, there).last().database, "annex");
}

// Sixteen connections from another host guess at the administrator's
// password without pause. Each guess on hold is answered at once, never by a
// wait that others sit behind: another client's statement and the
// administrator's own LOGIN are answered as soon as without the attack. The
// guesses stay held back: the attacker's address, on hold after its last
// failure, gets no password checked by the agent that serves every
// connection on one thread.
TEST_P(AttackTest, LoginGuessesHoldUpNoOtherClientNorTheAdministrator)
{
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;
    constexpr uint32_t kAttacker = 0x7F000002;
    TestServer server(GetParam());
    std::string token = LoginToken(server, "quorvane", "tolvibe");
    ASSERT_FALSE(token.empty());

    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> guessers;
    for (int i = 0; i < 16; ++i)
        guessers.emplace_back([&] {
            while (!stop) {
                ReplySet r = Request(server, RequestSpec{"login quorvane,wrongpw;", 32}, kAttacker);
                ++(r.final_reply && r.last().ReturnCode == 0 && r.status == "Login failed." ? refused : unexpected);
            }
        });
    // Enough failures for the longest hold.
    while (refused < 8 && unexpected == 0)
        std::this_thread::sleep_for(milliseconds(10));

    auto ms_since = [](steady_clock::time_point start) {
        return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
    };
    for (int round = 0; round < 3; ++round) {
        auto start = steady_clock::now();
        ReplySet shown = Request(server, RequestSpec{"show user;", 41, "", token});
        EXPECT_LT(ms_since(start), 1000) << "show user, round " << round;
        EXPECT_EQ(shown.last().ReturnCode, 41) << shown.status;
        start = steady_clock::now();
        ReplySet login = Request(server, RequestSpec{"login quorvane,tolvibe;", 32});
        EXPECT_LT(ms_since(start), 1000) << "login, round " << round;
        EXPECT_EQ(login.last().ReturnCode, 32) << login.status;
    }
    stop = true;
    for (std::thread &t : guessers)
        t.join();
    EXPECT_EQ(unexpected, 0);

    if (server.agent() == Agent::kPolling) {
        EXPECT_EQ(Request(server, RequestSpec{"login quorvane,wrongpw;", 32}, kAttacker).status, "Login failed.");
        ReplySet right = Request(server, RequestSpec{"login quorvane,tolvibe;", 32}, kAttacker);
        EXPECT_EQ(right.last().ReturnCode, 0);
        EXPECT_EQ(right.status, "Login failed.");
    }
}

// What one hostile connection does, again and again until the test ends.
enum class Hostility {
    kFailingLogins,     // guesses at the administrator's password
    kSwitchingJoin,     // a join with switches of its own, waited for
    kDroxLoop,          // a script that never ends, waited for
    kReplyNeverTaken,   // asks, and takes no reply nor acknowledges one
    kJoinThenGone,      // a join, and the connection closed under it
    kDroxLoopThenGone,  // an endless script, and the connection closed under it
};

// Sixteen hostile connections at once, the same mix against either agent:
// an honest client's LOGIN and a one-row SELECT are each answered within a
// second all the same.
TEST_P(AttackTest, SixteenHostileConnectionsHoldUpNoHonestLoginNorSelect)
{
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;
    constexpr uint32_t kAttacker = 0x7F000002;
    constexpr uint32_t kOtherAttacker = 0x7F000003;
    // The ordinary user whose statements run long, from two hosts of her
    // own: one waits for them, one goes away under them.
    constexpr uint32_t kWaitingHost = 0x7F000004;
    constexpr uint32_t kLeavingHost = 0x7F000005;
    struct Hostile {
        Hostility what;
        int connections;
    };
    const Hostile hostiles[] = {
        {Hostility::kFailingLogins, 8}, {Hostility::kSwitchingJoin, 2}, {Hostility::kDroxLoop, 2},
        {Hostility::kReplyNeverTaken, 2}, {Hostility::kJoinThenGone, 1}, {Hostility::kDroxLoopThenGone, 1},
    };

    TestServer server(GetParam());
    ASSERT_NO_FATAL_FAILURE(FillJoinTables(server.inst(), 3, 400));
    WriteForeverScript(server.home());
    const std::string admin = LoginToken(server, "quorvane", "tolvibe");
    ASSERT_FALSE(admin.empty());
    for (const char *text : {"create table onerow (id long);", "insert into onerow (id) values (1);", "commit;"})
        ASSERT_NE(Request(server, RequestSpec{text, 1, "", admin}).last().ReturnCode, 0) << text;
    std::string clerk[2];
    for (uint32_t host : {kWaitingHost, kLeavingHost}) {
        ReplySet login = Request(server, RequestSpec{"login clerk,clerkpw1;", 32}, host);
        ASSERT_EQ(login.last().ReturnCode, 32) << login.status;
        clerk[host == kLeavingHost] = login.last().password;
    }

    std::atomic<bool> stop{false};
    auto hold_until_stopped = [&] {
        while (!stop)
            std::this_thread::sleep_for(milliseconds(20));
    };
    auto attack = [&](Hostility what) {
        RequestSpec statement{what == Hostility::kDroxLoop || what == Hostility::kDroxLoopThenGone
                                  ? std::string("run drox 'forever.drx';")
                                  : LongJoin(3),
                              1, "", clerk[what == Hostility::kJoinThenGone || what == Hostility::kDroxLoopThenGone]};
        switch (what) {
        case Hostility::kFailingLogins:
            while (!stop)
                Request(server, RequestSpec{"login quorvane,wrongpw;", 32}, kAttacker);
            break;
        case Hostility::kSwitchingJoin:
        case Hostility::kDroxLoop: {
            statement.cursor_mode = 1;
            statement.compression = 1;
            statement.mem_debug = 1;
            RawConnection c(server.port(), server.protocol(), kWaitingHost);
            c.SendMessage(EncodeRequest(statement));
            hold_until_stopped();
            break;
        }
        case Hostility::kReplyNeverTaken: {
            RawConnection c(server.port(), server.protocol(), kOtherAttacker);
            c.SendMessage(EncodeRequest(RequestSpec{"select * from systable;", 1}));
            hold_until_stopped();
            break;
        }
        case Hostility::kJoinThenGone:
        case Hostility::kDroxLoopThenGone:
            while (!stop) {
                RawConnection c(server.port(), server.protocol(), kLeavingHost);
                c.SendMessage(EncodeRequest(statement));
                std::this_thread::sleep_for(milliseconds(100));
            }
            break;
        }
    };
    std::vector<std::thread> attackers;
    for (const Hostile &h : hostiles) {
        for (int i = 0; i < h.connections; ++i)
            attackers.emplace_back(attack, h.what);
    }
    ASSERT_EQ(attackers.size(), 16u);
    // Every attack under way.
    std::this_thread::sleep_for(milliseconds(500));

    auto ms_since = [](steady_clock::time_point start) {
        return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto start = steady_clock::now();
        ReplySet login = Request(server, RequestSpec{"login quorvane,tolvibe;", 32});
        EXPECT_LT(ms_since(start), 1000) << "login";
        EXPECT_EQ(login.last().ReturnCode, 32) << login.status;
        start = steady_clock::now();
        ReplySet one = Request(server, RequestSpec{"select * from onerow;", 1, "", login.last().password});
        EXPECT_LT(ms_since(start), 1000) << "select";
        EXPECT_EQ(one.last().ReturnCode, 1) << one.status;
        EXPECT_EQ(one.last().row_count, 1);
    }
    stop = true;
    for (std::thread &t : attackers)
        t.join();
}

// Two network clients of one server, each with a statement object of its own.
class TwoClientsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The long statement's tables, filled on the server's home before it
        // serves; its client is a user of its own.
        ASSERT_NO_FATAL_FAILURE(FillJoinTables(server_.inst(), 3, kBigRows));
        port_ = server_.Start();
        for (auto &client : clients_) {
            client = std::make_unique<StartedInstance>();
            NetworkMode(client->inst);
            QRV_SetServerAddress(client->inst, QRV_htonl(0x7F000001), port_);
        }
    }
    void TearDown() override
    {
        server_.Stop();
        for (auto &client : clients_)
            client.reset();
    }

    std::vector<Outcome> Run(int client, const std::vector<std::string> &statements)
    {
        VELQUOR_OBJECT *obj = NewVelquorObject(clients_[client]->inst);
        std::vector<Outcome> outcomes;
        for (const std::string &text : statements)
            outcomes.push_back(RunStatement(obj, text.c_str()));
        FreeVelquorObject(obj);
        return outcomes;
    }

    static constexpr int kBigRows = 250;
    ThreadDirGuard dir_guard_;
    RunningServer server_;
    std::unique_ptr<StartedInstance> clients_[2];
    int32_t port_ = 0;
};

TEST_F(TwoClientsTest, EachGetsTheAnswersItGetsAloneWhileTheOthersLongStatementRuns)
{
    // Seconds of work on the server: every triple of rows of three tables.
    const std::vector<std::string> slow = {
        "login clerk,clerkpw1;",
        LongJoin(3),
        "select count(*) from big;",
        "logout;",
    };
    const std::vector<std::string> mixed = {
        "login quorvane,tolvibe;",
        "create table small (id long primary key, name char(8));",
        "insert into small (id, name) values (1, 'one');",
        "insert into small (id, name) values (2, 'two');",
        "select * from small;",
        "update small set name = 'deux' where id = 2;",
        "select name from small where id = 2;",
        "describe small;",
        "delete from small where id = 1;",
        "select id, name from small;",
        "select count(*) from big where id < 10;",
        "select * from nosuchtable;",
        "commit;",
        "drop table small;",
        "delete table small;",
        "logout;",
    };
    std::vector<Outcome> slow_alone = Run(0, slow);
    std::vector<Outcome> mixed_alone = Run(1, mixed);
    ASSERT_EQ(slow_alone[1].rows.size(), 1u) << slow_alone[1];
    ASSERT_EQ(mixed_alone[4].rows.size(), 2u);
    // Every statement but the one naming no table succeeds alone.
    for (size_t i = 0; i < mixed.size(); ++i)
        ASSERT_EQ(mixed_alone[i].type != 0, mixed[i].find("nosuch") == std::string::npos)
            << mixed[i] << ": " << mixed_alone[i];

    // The mixed workload runs again and again for as long as the long
    // statement does, so some of it always runs beside it.
    std::atomic<bool> slow_done{false};
    std::vector<Outcome> slow_together;
    std::thread first([&] {
        slow_together = Run(0, slow);
        slow_done = true;
    });
    int rounds = 0;
    do {
        std::vector<Outcome> got = Run(1, mixed);
        for (size_t i = 0; i < mixed.size(); ++i)
            EXPECT_EQ(got[i], mixed_alone[i]) << "round " << rounds << ": " << mixed[i];
        ++rounds;
    } while (!slow_done && !HasFailure());
    first.join();
    for (size_t i = 0; i < slow.size(); ++i)
        EXPECT_EQ(slow_together[i], slow_alone[i]) << slow[i];
}

} // namespace
