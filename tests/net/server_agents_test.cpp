// Both server agents against raw clients: what a request gets back, who it
// runs as, and what happens to a connection that sends something broken,
// goes silent or goes away, while the server keeps serving everyone else.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <dirent.h>
#include <sys/resource.h>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/display.h"
#include "core/platform/compress.h"
#include "core/statement.h"
#include "instance_helpers.h"
#include "net/polling_agent.h"
#include "net/server_agent.h"
#include "raw_packets.h"
#include "security/database_list.h"
#include "test_server.h"

namespace {

constexpr const char *kNotLoggedIn = "You are not logged in !!!!";

// Runs every statement under the token; the final replies' return codes.
std::vector<int32_t> RunAs(const TestServer &server, const std::string &token,
                           const std::vector<std::pair<std::string, int32_t>> &statements)
{
    std::vector<int32_t> codes;
    for (const auto &[text, code] : statements) {
        RequestSpec spec;
        spec.text = text;
        spec.code = code;
        spec.password = token;
        ReplySet r = Request(server, spec);
        codes.push_back(r.final_reply ? r.last().ReturnCode : -1);
    }
    return codes;
}

// Reads until the server closes the connection or timeout_ms pass without a
// byte. True when it closed having sent no reply: nothing under protocol B,
// only acknowledgement-kind packets under protocol A.
bool ClosedWithoutReply(RawConnection *c, WireProtocol protocol, int32_t timeout_ms = kClientWaitMs)
{
    std::vector<uint8_t> got;
    for (;;) {
        uint8_t bytes[2048];
        int32_t n = 0;
        WireStatus st = WireRecvSome(c->socket(), bytes, sizeof bytes, timeout_ms, &n);
        if (st == WireStatus::kTimedOut)
            return false;
        if (st != WireStatus::kOk)
            break;
        got.insert(got.end(), bytes, bytes + n);
    }
    if (protocol == WireProtocol::kB)
        return got.empty();
    if (got.size() % kPacketAHeaderSize != 0)
        return false;
    for (size_t at = 0; at < got.size(); at += kPacketAHeaderSize) {
        PacketAHeader h;
        DecodePacketAHeader(got.data() + at, &h);
        if (h.payload_length != 0 || (h.type != COMM_ACK && h.type != COMM_RETRANSMIT))
            return false;
    }
    return true;
}

int CountOpenDescriptors()
{
    int n = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    while (readdir(dir) != nullptr)
        ++n;
    closedir(dir);
    return n;
}

class AgentTest : public testing::TestWithParam<Agent> {
protected:
    ThreadDirGuard dir_guard_;
};

INSTANTIATE_TEST_SUITE_P(Agents, AgentTest, testing::Values(Agent::kConnectQueue, Agent::kPolling),
                         [](const testing::TestParamInfo<Agent> &info) { return AgentName(info.param); });

TEST_P(AgentTest, SelectAnswersWithDescriptorsRowsAndAFinalReplyInOrder)
{
    TestServer server(GetParam());
    std::string token = LoginToken(server, "quorvane", "tolvibe");
    ASSERT_EQ(token.size(), 64u);
    EXPECT_EQ(RunAs(server, token,
                    {{"create table gears (id long, name char(6));", 6},
                     {"insert into gears (id, name) values (1, 'spur');", 10},
                     {"insert into gears (id, name) values (2, 'helix');", 10},
                     {"insert into gears (id, name) values (3, 'worm');", 10}}),
              (std::vector<int32_t>{6, 10, 10, 10}));

    RequestSpec select;
    select.text = "select name from gears;";
    select.code = 1;
    select.password = token;
    ReplySet r = Request(server, select);
    ASSERT_TRUE(r.final_reply);
    ASSERT_EQ(r.headers.size(), 5u);
    for (size_t i = 0; i < r.headers.size(); ++i) {
        EXPECT_EQ(r.headers[i].PacketNo, static_cast<int64_t>(i + 1));
        EXPECT_EQ(r.headers[i].command_code, 1);
        EXPECT_EQ(r.headers[i].last, i + 1 == r.headers.size() ? 1 : 0);
    }
    EXPECT_EQ(r.headers[0].column_count, 1);
    EXPECT_EQ(r.headers[0].data_length, kWireColumnSize);
    EXPECT_EQ(r.last().ReturnCode, 1);
    EXPECT_EQ(r.last().message_type, SERVICE_SQL_COMMAND_REPLY_DONE);

    // A compressed request is understood, and a request marked as no work is
    // dropped without a reply.
    select.compression = 1;
    EXPECT_EQ(Request(server, select).headers.size(), 5u);
    select.no_work = 1;
    RawConnection c(server.port(), server.protocol());
    ASSERT_TRUE(c.SendMessage(EncodeRequest(select)));
    if (GetParam() == Agent::kPolling) {
        EXPECT_TRUE(ClosedWithoutReply(&c, server.protocol()));
    } else {
        // The connect-queue agent keeps the connection for its next request.
        RequestSpec logout;
        logout.text = "select id from gears where id = 2;";
        logout.code = 1;
        logout.password = token;
        ASSERT_TRUE(c.SendMessage(EncodeRequest(logout)));
        ReplySet next = ReadReplies(&c);
        EXPECT_EQ(next.headers.size(), 3u);
        EXPECT_EQ(next.headers.front().PacketNo, 1);
    }
}

// Two logins of one user are two sessions, each with its own transaction,
// also where one statement object serves every session (the polling agent).
TEST_P(AgentTest, TwoLoginsOfOneUserKeepATransactionEach)
{
    TestServer server(GetParam());
    std::string a = LoginToken(server, "quorvane", "tolvibe");
    std::string b = LoginToken(server, "quorvane", "tolvibe");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    auto status = [&](const std::string &token, const char *text) {
        RequestSpec spec{text, 0, "", token};
        return Request(server, spec).status;
    };
    EXPECT_EQ(RunAs(server, a,
                    {{"create table parts (id long primary key);", 6},
                     {"commit;", 21},
                     {"insert into parts (id) values (1);", 10}}),
              (std::vector<int32_t>{6, 21, 10}));
    EXPECT_EQ(RunAs(server, b, {{"insert into parts (id) values (2);", 10}}), std::vector<int32_t>{10});
    EXPECT_EQ(status(b, "rollback;"), "1 Records rolled back in 1 tables.");
    EXPECT_EQ(status(a, "commit;"), "Changes in 1 tables have been committed.");
    // Client a's row, and only it, is kept.
    RequestSpec select{"select id from parts;", 1, "", b};
    EXPECT_EQ(Request(server, select).last().row_count, 1);
}

TEST_P(AgentTest, IdentityAndSwitchesComeOnlyFromTheRequestsOwnSession)
{
    TestServer server(GetParam());
    // A header that claims to be the superuser is not believed, with or
    // without the right password beside it.
    for (const char *password : {"garbage", "tolvibe", ""}) {
        RequestSpec spec{"create table evil (a char(2));", 6, "quorvane", password, 'S'};
        ReplySet r = Request(server, spec);
        EXPECT_EQ(r.status, kNotLoggedIn) << password;
        EXPECT_EQ(r.last().ReturnCode, 0) << password;
    }

    std::string admin = LoginToken(server, "quorvane", "tolvibe");
    ASSERT_FALSE(admin.empty());
    EXPECT_EQ(RunAs(server, admin, {{"add user olga,secret1,o;", 35}}), (std::vector<int32_t>{35}));
    std::string olga = LoginToken(server, "olga", "secret1");
    ASSERT_FALSE(olga.empty());
    ASSERT_NE(olga, admin);

    // Requests of the two sessions alternate on the one serving statement
    // object: each runs as its own user, and a request with no session after
    // the superuser's runs as nobody.
    EXPECT_EQ(RunAs(server, olga, {{"add user eve,secret2,o;", 35}}), (std::vector<int32_t>{0}));
    EXPECT_EQ(RunAs(server, admin, {{"add user eve,secret2,o;", 35}}), (std::vector<int32_t>{35}));
    EXPECT_EQ(RunAs(server, olga, {{"drop user eve;", 36}}), (std::vector<int32_t>{0}));
    RequestSpec anonymous{"drop user eve;", 36, "quorvane", "", 'S'};
    EXPECT_EQ(Request(server, anonymous).status, kNotLoggedIn);

    // Debug and trace switches a request carries end with it, for a
    // superuser's request as for anyone else's.
    for (const std::string &token : {admin, olga}) {
        RequestSpec spec{"select * from systable;", 1, "", token};
        spec.debug = 1;
        spec.comm_trace = 1;
        EXPECT_TRUE(Request(server, spec).final_reply);
        EXPECT_EQ(server.inst()->DebugMode, 0);
        EXPECT_EQ(server.inst()->comm_debug, 0);
    }

    // LOGOUT ends the session: its token is refused from then on, the other
    // session goes on.
    EXPECT_EQ(RunAs(server, olga, {{"logout;", 33}}), (std::vector<int32_t>{33}));
    RequestSpec after{"drop user eve;", 36, "olga", olga, 'S'};
    EXPECT_EQ(Request(server, after).status, kNotLoggedIn);
    EXPECT_EQ(RunAs(server, admin, {{"drop user eve;", 36}}), (std::vector<int32_t>{36}));
}

// An ordinary user's one request holding ten thousand nested FROM
// sub-selects (under the request size limit) is refused with its message;
// the server goes on serving her and others.
TEST_P(AgentTest, AnOrdinaryUsersDeeplyNestedSelectIsRefusedAndTheServerGoesOn)
{
    TestServer server(GetParam());
    std::string admin = LoginToken(server, "quorvane", "tolvibe");
    ASSERT_FALSE(admin.empty());
    ASSERT_EQ(RunAs(server, admin,
                    {{"create table cogs (id long);", 6}, {"insert into cogs (id) values (7);", 10}, {"commit;", 21},
                     {"add user olga,secret1,o;", 35}}),
              (std::vector<int32_t>{6, 10, 21, 35}));
    std::string olga = LoginToken(server, "olga", "secret1");
    ASSERT_FALSE(olga.empty());

    std::string text = "select * from ";
    for (int i = 0; i < 10000; ++i)
        text += "(select * from ";
    text += "cogs";
    text += std::string(10000, ')') + ";";
    ASSERT_LT(text.size(), static_cast<size_t>(kWireMaxData));
    ReplySet deep = Request(server, RequestSpec{text, 1, "", olga});
    EXPECT_TRUE(deep.final_reply);
    EXPECT_EQ(deep.status, "Factor: Expression nested too deeply");

    RequestSpec select{"select id from cogs;", 1, "", olga};
    EXPECT_EQ(Request(server, select).last().row_count, 1);
    EXPECT_EQ(RunAs(server, admin, {{"select id from cogs;", 1}}), (std::vector<int32_t>{1}));
}

// What a final reply tells beside its outcome: the sender's count of
// messages, the client's connection, the session's last inserted record,
// the switches that held for the request, and in cursor mode the handles
// and row count of the result the server kept.
TEST_P(AgentTest, FinalRepliesCarryCountersSwitchesAndCursorHandles)
{
    TestServer server(GetParam());
    std::string admin = LoginToken(server, "quorvane", "tolvibe");
    ASSERT_FALSE(admin.empty());
    EXPECT_EQ(RunAs(server, admin,
                    {{"create table cogs (id long, name char(6));", 6},
                     {"add user olga,secret1,o;", 35},
                     {"create superuser root1, rootpw12;", 43}}),
              (std::vector<int32_t>{6, 35, 43}));
    std::string olga = LoginToken(server, "olga", "secret1");
    std::string root = LoginToken(server, "root1", "rootpw12");
    ASSERT_FALSE(olga.empty());
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(RunAs(server, root, {{"create table roots (id long);", 6}}), (std::vector<int32_t>{6}));

    struct Case {
        const char *text;
        int32_t code;
        const std::string *token;
        uint8_t switches;  // debug, trace, memory debug, compression, encryption all set, or none
        uint8_t cursor_mode;
        int64_t inserted;   // the session's last inserted record after it
        size_t replies;     // descriptors, rows and the final reply
        int64_t row_count;
        uint8_t debug_echo; // debug and trace hold for a superuser only
    };
    const Case cases[] = {
        // An insert answers with the row it inserted.
        {"insert into cogs (id, name) values (1, 'a');", 10, &admin, 1, 0, 1, 3, 1, 0},
        {"insert into cogs (id, name) values (2, 'b');", 10, &admin, 0, 0, 2, 3, 1, 0},
        {"insert into roots (id) values (5);", 10, &root, 1, 0, 1, 3, 1, 1},
        // Each session has its own last insert, which goes on through
        // statements that insert nothing.
        {"select * from cogs;", 1, &admin, 0, 0, 2, 4, 2, 0},
        {"select * from cogs;", 1, &olga, 1, 0, 0, 4, 2, 0},
        // Cursor mode: the descriptors, no rows, and the result's count.
        {"select * from roots;", 1, &root, 1, 1, 1, 2, 1, 1},
        {"describe cogs;", 40, &admin, 0, 1, 2, 2, 2, 0},
    };
    int64_t sequence = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        RequestSpec spec{c.text, c.code, "", *c.token};
        spec.debug = spec.comm_trace = spec.mem_debug = spec.compression = spec.encryption = c.switches;
        spec.cursor_mode = c.cursor_mode;
        ReplySet r = Request(server, spec);
        ASSERT_TRUE(r.final_reply);
        ASSERT_EQ(r.headers.size(), c.replies) << r.status;
        const WireHeader &done = r.last();
        EXPECT_EQ(done.ReturnCode, c.code);
        for (const WireHeader &h : r.headers) {
            EXPECT_GT(h.sender_sequence, sequence);  // the server's own count, never restarted
            sequence = h.sender_sequence;
            EXPECT_GT(h.client_connection, 0);
            EXPECT_EQ(h.cursor_mode, c.cursor_mode);
            EXPECT_EQ(h.debug, c.debug_echo);
        }
        EXPECT_EQ(done.inserted_record, c.inserted);
        EXPECT_EQ(done.row_count, c.row_count);
        EXPECT_EQ(done.comm_trace, c.debug_echo);
        EXPECT_EQ(done.mem_debug, c.switches);
        EXPECT_EQ(done.compression, c.switches);
        EXPECT_EQ(done.encryption, c.switches);
        EXPECT_EQ(done.cursor_handle1 != 0 && done.cursor_handle2 != 0, c.cursor_mode != 0);
        // They held for the request only.
        UserSlot *inst = server.inst();
        EXPECT_EQ(inst->DebugMode | inst->comm_debug | inst->mem_debug | inst->compression | inst->encryption |
                      inst->CursorMode,
                  0);
    }
}

TEST_P(AgentTest, ALoginToADatabaseNotServedHereGetsAFailureReply)
{
    TestServer server(GetParam());
    VELQUOR_OBJECT *obj = NewVelquorObject(server.inst());
    ASSERT_EQ(WriteDatabaseListRow(obj, "faraway", "10.0.0.9", "7000", 'N', nullptr, 'N'), 1);
    FreeVelquorObject(obj);
    for (const char *database : {"faraway", "nosuchdb"}) {
        RequestSpec spec{"login quorvane,tolvibe;", 32};
        spec.database = database;
        ReplySet r = Request(server, spec);
        ASSERT_TRUE(r.final_reply) << database;
        EXPECT_EQ(r.status, "Database Connect error.") << database;
        EXPECT_EQ(r.last().ReturnCode, 0) << database;
        EXPECT_EQ(r.last().error_code, -1) << database;
        EXPECT_EQ(r.last().password[0], '\0') << database;
    }
}

// What a broken client may send, by packet protocol. Each case is followed by
// the client closing its end.
struct BrokenInput {
    std::string what;
    std::vector<uint8_t> bytes;
    bool as_message;  // bytes are a message to send by the protocol, not raw packets
};

std::vector<BrokenInput> BrokenInputs(WireProtocol protocol)
{
    std::vector<BrokenInput> cases;
    // Message-level faults, carried by well-formed packets.
    RequestSpec login{"login quorvane,tolvibe;", 32};
    std::vector<uint8_t> good = EncodeRequest(login);
    auto edited = [&](auto change) {
        std::vector<uint8_t> m = good;
        change(m);
        return m;
    };
    auto put32 = [](std::vector<uint8_t> &m, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            m[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    cases.push_back({"data length 0x7fffffff in the header",
                     edited([&](auto &m) { put32(m, 136, 0x7fffffff); }), true});
    cases.push_back({"data length one short", edited([&](auto &m) { put32(m, 136, 22); }), true});
    cases.push_back({"user name slot without NUL",
                     edited([](auto &m) { std::fill(m.begin() + 252, m.begin() + 284, 'q'); }), true});
    cases.push_back({"password slot without NUL",
                     edited([](auto &m) { std::fill(m.begin() + 284, m.begin() + 584, 'A'); }), true});
    cases.push_back({"bytes behind a slot's NUL", edited([](auto &m) { m[616 + 20] = 'x'; }), true});
    cases.push_back({"a header shorter than 880 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 600), true});

    if (protocol == WireProtocol::kB) {
        cases.push_back({"packet data length 0", CommPacketBytes({{1, 0, 1, 10, 0}}), false});
        cases.push_back({"packet data length 401", CommPacketBytes({{1, 0, 1, 401, 401}}), false});
        cases.push_back({"packet data length 0x7fffffff", CommPacketBytes({{1, 0, 1, 10, 0x7fffffff}}), false});
        cases.push_back({"total length 0x7fffffff", CommPacketBytes({{1, 0, 0, 0x7fffffff, 400}}), false});
        cases.push_back({"serial 1 first", CommPacketBytes({{1, 1, 1, 10, 10}}), false});
        cases.push_back({"a reply where a request is due", CommPacketBytes({{2, 0, 1, 10, 10}}), false});
        std::vector<uint8_t> cut = CommPacketBytes({{1, 0, 1, 10, 10}});
        cut.resize(200);
        cases.push_back({"truncated packet", cut, false});
    } else {
        std::vector<uint8_t> payload(1400, 'p');
        auto packet = [&](PacketAHeader h, int64_t bytes) { return DataPacket(h, payload.data(), bytes); };
        cases.push_back({"packet count 0", packet(DataHeader(900, 0, 0, 900), 900), false});
        cases.push_back({"packet count 249", packet(DataHeader(249 * 1328, 0, 249, 1328), 1328), false});
        cases.push_back({"payload length 1329", packet(DataHeader(1329, 0, 1, 1329), 1328), false});
        cases.push_back({"payload length 0x7fffffff", packet(DataHeader(900, 0, 1, 0x7fffffff), 900), false});
        cases.push_back({"plain length 0", packet(DataHeader(0, 0, 1, 0), 0), false});
        cases.push_back({"plain length 0x7fffffff", packet(DataHeader(0x7fffffff, 0, 1, 1328), 1328), false});
        cases.push_back({"packet number not below the count", packet(DataHeader(900, 1, 1, 900), 900), false});
        std::vector<uint8_t> magic = packet(DataHeader(900, 0, 1, 900), 900);
        magic[1] = 'X';
        cases.push_back({"wrong magic", magic, false});
        // A zlib bomb: a few hundred bytes claiming a small message that
        // inflate far beyond any message buffer.
        std::vector<uint8_t> zeros(0x100000, 0);
        std::vector<uint8_t> bomb(0x10000);
        int32_t n = QRV_CompressBlock(bomb.data(), static_cast<int32_t>(bomb.size()), zeros.data(),
                                      static_cast<int32_t>(zeros.size()));
        EXPECT_GT(n, 0);
        EXPECT_LT(n, kPacketAPayload);
        PacketAHeader h = DataHeader(2000, 0, 1, n);
        h.flags = kPacketACompressed;
        h.compressed_length = n;
        cases.push_back({"zlib bomb", DataPacket(h, bomb.data(), n), false});
        cases.push_back({"truncated packet", packet(DataHeader(900, 0, 1, 900), 400), false});
    }
    return cases;
}

TEST_P(AgentTest, BrokenInputClosesThatConnectionAndTheServerServesTheNext)
{
    TestServer server(GetParam());
    for (const BrokenInput &c : BrokenInputs(server.protocol())) {
        RawConnection broken(server.port(), server.protocol());
        if (c.as_message) {
            // Sent whole, so only the message's own checks can refuse it;
            // under protocol A the server acknowledges every packet first.
            ASSERT_TRUE(broken.SendMessage(c.bytes)) << c.what;
        } else {
            ASSERT_TRUE(broken.SendBytes(c.bytes)) << c.what;
        }
        // A truncated packet is followed by its client going away, which
        // reads as closed and not as a packet still coming.
        if (c.what == "truncated packet")
            broken.EndSending();
        EXPECT_TRUE(ClosedWithoutReply(&broken, server.protocol())) << c.what;
        EXPECT_FALSE(LoginToken(server, "quorvane", "tolvibe").empty()) << "after " << c.what;
    }
}

TEST_P(AgentTest, AClientThatGoesAwayFreesTheServerAtOnce)
{
    // With the default idle time-out, a server that took a closed connection
    // for a quiet one would keep it open for 30 s: the connect-queue agent
    // on its thread, the polling agent in its queue.
    TestServer server(GetParam());
    int before = CountOpenSockets();
    for (int i = 0; i < 3; ++i) {
        RawConnection gone(server.port(), server.protocol());
        gone.Close();
    }
    RawConnection half(server.port(), server.protocol());
    std::vector<uint8_t> request = EncodeRequest(RequestSpec{"login quorvane,tolvibe;", 32});
    if (server.protocol() == WireProtocol::kB) {
        ASSERT_TRUE(half.SendBytes(std::vector<uint8_t>(request.begin(), request.begin() + 496)));
    } else {
        ASSERT_TRUE(half.SendBytes(DataPacket(DataHeader(static_cast<int32_t>(request.size()), 0, 1,
                                                         static_cast<int64_t>(request.size())),
                                              request.data(), 300)));
    }
    half.Close();
    EXPECT_FALSE(LoginToken(server, "quorvane", "tolvibe").empty());
    EXPECT_FALSE(LoginToken(server, "quorvane", "tolvibe").empty());
    // The connections' threads close them on their own time (far below the
    // idle time-out); only the last login's may stay on its way to being
    // closed.
    for (int i = 0; i < 1000 && CountOpenSockets() > before + 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LE(CountOpenSockets(), before + 1);
}

TEST_P(AgentTest, ASilentClientIsDroppedAfterTheIdleTimeOut)
{
    // A short idle time-out for this test only.
    struct IdleTimeout {
        IdleTimeout() { SetServerIdleTimeoutMs(300); }
        ~IdleTimeout() { SetServerIdleTimeoutMs(30000); }
    } idle;
    {
        TestServer server(GetParam());
        // One says nothing at all, one stops in the middle of a request.
        RawConnection silent(server.port(), server.protocol());
        RawConnection stalled(server.port(), server.protocol());
        std::vector<uint8_t> request = EncodeRequest(RequestSpec{"login quorvane,tolvibe;", 32});
        if (server.protocol() == WireProtocol::kB)
            ASSERT_TRUE(stalled.SendBytes(std::vector<uint8_t>(request.begin(), request.begin() + 700)));
        else
            ASSERT_TRUE(stalled.SendBytes(DataPacket(DataHeader(static_cast<int32_t>(request.size()), 0, 1,
                                                                static_cast<int64_t>(request.size())),
                                                     request.data(), 500)));
        EXPECT_TRUE(ClosedWithoutReply(&stalled, server.protocol()));
        EXPECT_TRUE(ClosedWithoutReply(&silent, server.protocol()));
        EXPECT_FALSE(LoginToken(server, "quorvane", "tolvibe").empty());
    }
}

TEST_P(AgentTest, ManyClientsEachGetAFinalReplyOrAClosedConnection)
{
    int baseline = CountOpenDescriptors();
    constexpr int kClients = 50;
    constexpr int kStatements = 100;
    std::atomic<int> replied{0};
    std::atomic<int> closed{0};
    std::atomic<int> wrong{0};
    {
        TestServer server(GetParam());
        std::string token = LoginToken(server, "quorvane", "tolvibe");
        ASSERT_FALSE(token.empty());
        ASSERT_EQ(RunAs(server, token,
                        {{"create table load (id long, name char(8));", 6},
                         {"insert into load (id, name) values (1, 'one');", 10}}),
                  (std::vector<int32_t>{6, 10}));
        // The polling agent serves one request per connection; the
        // connect-queue agent keeps a connection for all the requests it
        // carries.
        bool one_connection = GetParam() == Agent::kConnectQueue;
        std::vector<std::thread> clients;
        for (int t = 0; t < kClients; ++t) {
            clients.emplace_back([&, t] {
                std::unique_ptr<RawConnection> shared;
                if (one_connection)
                    shared = std::make_unique<RawConnection>(server.port(), server.protocol());
                for (int i = 0; i < kStatements; ++i) {
                    // Most requests run as nobody and must be refused; the
                    // rest run the query and get its row.
                    bool signed_in = (t + i) % 8 == 0;
                    RequestSpec spec{"select name from load where id = 1;", 1, "", signed_in ? token : ""};
                    ReplySet r;
                    if (shared != nullptr) {
                        if (shared->SendMessage(EncodeRequest(spec)))
                            r = ReadReplies(shared.get());
                    } else {
                        r = Request(server, spec);
                    }
                    if (!r.final_reply) {
                        closed += shared != nullptr ? kStatements - i : 1;
                        if (shared != nullptr)
                            break;
                    } else if (signed_in ? (r.last().ReturnCode == 1 && r.headers.size() == 3)
                                         : r.status == kNotLoggedIn) {
                        ++replied;
                    } else {
                        ++wrong;
                    }
                }
            });
        }
        for (std::thread &c : clients)
            c.join();
    }
    EXPECT_EQ(CountOpenDescriptors(), baseline);
    EXPECT_EQ(replied + closed, kClients * kStatements);
    EXPECT_EQ(wrong, 0);
    // Every connection was served in its turn or on its own thread: none
    // was dropped for load alone.
    EXPECT_EQ(closed, 0);
}

TEST(ConnectQueueAgent, AConnectionIsServedWhileAnotherHoldsItsOwn)
{
    ThreadDirGuard dir_guard;
    TestServer server(Agent::kConnectQueue);
    // The first client is served and keeps its connection.
    RawConnection first(server.port(), WireProtocol::kB);
    ASSERT_TRUE(first.SendMessage(EncodeRequest(RequestSpec{"login quorvane,tolvibe;", 32})));
    ASSERT_TRUE(ReadReplies(&first).final_reply);
    RawConnection second(server.port(), WireProtocol::kB);
    ASSERT_TRUE(second.SendMessage(EncodeRequest(RequestSpec{"login quorvane,tolvibe;", 32})));
    EXPECT_EQ(ReadReplies(&second).last().ReturnCode, 32);
    // And the first goes on on its own.
    ASSERT_TRUE(first.SendMessage(EncodeRequest(RequestSpec{"login quorvane,tolvibe;", 32})));
    EXPECT_EQ(ReadReplies(&first).last().ReturnCode, 32);
}

// Counts the polling agent's lines for accepted and dropped connections.
class AcceptCounter : public DisplaySink {
public:
    AcceptCounter() { previous_ = SetDisplaySink(this); }
    ~AcceptCounter() override { SetDisplaySink(previous_); }
    int AppendLine(const char *text) override
    {
        if (std::strstr(text, "accepted client connection") != nullptr)
            ++accepted;
        if (std::strstr(text, "Receive Error") != nullptr)
            ++dropped;
        return 1;
    }
    std::atomic<int> accepted{0};
    std::atomic<int> dropped{0};

private:
    DisplaySink *previous_;
};

TEST(PollingAgent, AFullConnectQueueClosesTheNextConnectionAtOnce)
{
    // Both ends of every queued connection live in this process.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
    setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 2 * kConnectQueueSize + 200)
        GTEST_SKIP() << "too few file descriptors allowed";

    ThreadDirGuard dir_guard;
    AcceptCounter counter;
    TestServer server(Agent::kPolling);
    ServerDisplayOn(server.inst());
    std::vector<std::unique_ptr<RawConnection>> waiting;
    for (int i = 0; i < kConnectQueueSize; ++i) {
        waiting.push_back(std::make_unique<RawConnection>(server.port(), WireProtocol::kA));
        // One at a time, so the listening backlog never overflows.
        while (counter.accepted < i + 1)
            std::this_thread::yield();
    }
    RawConnection one_more(server.port(), WireProtocol::kA);
    EXPECT_TRUE(ClosedWithoutReply(&one_more, WireProtocol::kA));
    // A record comes free when its client goes, and serves the next one.
    int dropped = counter.dropped;
    waiting.front()->Close();
    while (counter.dropped == dropped)
        std::this_thread::yield();
    EXPECT_FALSE(LoginToken(server, "quorvane", "tolvibe").empty());
}

TEST(PollingAgent, ServesOnlyAsAStartedServerMaster)
{
    ThreadDirGuard dir_guard;
    StartedInstance started;
    UserSlot *inst = started.inst;
    ZORQ_SetServerMode(inst);
    QRV_SetServerAddress(inst, QRV_htonl(0x7F000001), 0);
    // Neither master switch and no master's parallel-server port to register
    // with: no role to play.
    EXPECT_EQ(ZORQ_StartQuorvaneNetworkAgent(inst, "test"), 0);
    // The mutex-master switch: the resource controller, which sees the stop
    // flag of a new instance and ends in order.
    inst->server_master_mode = 1;
    inst->mutex_master_mode = 1;
    EXPECT_EQ(ZORQ_StartQuorvaneNetworkAgent(inst, "test"), 1);
    // Without ZORQ_StartServer the stop flag of a new instance is set: the
    // agent opens its socket, serves nothing and ends in order.
    inst->mutex_master_mode = 0;
    int before = CountOpenDescriptors();
    EXPECT_EQ(ZORQ_StartQuorvaneNetworkAgent(inst, "test"), 1);
    EXPECT_EQ(inst->listening_socket, 0);
    EXPECT_EQ(CountOpenDescriptors(), before);
}

} // namespace

// A stand-in for the master's share of the polling agent: it takes every
// message from a server side and keeps its connection.
struct FakeMaster {
    static inline std::atomic<int> starts{0};
    static inline std::atomic<int> polls{0};
    static inline std::atomic<int> stops{0};
    static inline std::atomic<int> parallel_runs{0};
    static inline std::atomic<bool> taken{false};
    static inline WireLink link;

    static int RunParallel(UserSlot *, const char *)
    {
        ++parallel_runs;
        return 7;
    }
    static bool Start(UserSlot *)
    {
        ++starts;
        return true;
    }
    static void Poll(UserSlot *) { ++polls; }
    static bool Take(UserSlot *, WireLink *from, uint32_t, const WireHeader &header, const uint8_t *, int32_t)
    {
        if ((header.sender_kind & kWireFromServer) == 0)
            return false;
        link = *from;
        taken = true;
        return true;
    }
    static void Stop(UserSlot *) { ++stops; }
};

class MasterShareTest : public testing::TestWithParam<Agent> {};

INSTANTIATE_TEST_SUITE_P(Agents, MasterShareTest, testing::Values(Agent::kConnectQueue, Agent::kPolling),
                         [](const testing::TestParamInfo<Agent> &info) { return AgentName(info.param); });

// Both agents reach the master through its share: it starts and stops with
// the agent, is polled, takes what a server side sends (keeping the
// connection), and plays the parallel server's role.
TEST_P(MasterShareTest, TheMastersShareTakesServerMessagesAndKeepsTheirConnections)
{
    ThreadDirGuard dir_guard;
    FakeMaster::starts = 0;
    FakeMaster::polls = 0;
    FakeMaster::stops = 0;
    FakeMaster::parallel_runs = 0;
    FakeMaster::taken = false;
    static const PollingAgentMaster master{FakeMaster::RunParallel, nullptr, FakeMaster::Start, FakeMaster::Poll,
                                           FakeMaster::Take, FakeMaster::Stop};
    const PollingAgentMaster *previous = SetPollingAgentMaster(&master);
    {
        TestServer server(GetParam());
        EXPECT_EQ(FakeMaster::starts, 1);

        // A parallel server's message goes to the master, whose connection
        // it now is: a reply sent on it arrives.
        RawConnection parallel(server.port(), server.protocol());
        RequestSpec hello{"hello", 0};
        std::vector<uint8_t> message = EncodeRequest(hello);
        message[1] = kWireFromServer;
        ASSERT_TRUE(parallel.SendMessage(message));
        while (!FakeMaster::taken)
            std::this_thread::yield();
        std::vector<uint8_t> answer = EncodeRequest(RequestSpec{"welcome", 0});
        std::thread reply([&] {
            EXPECT_EQ(SendWireMessage(&FakeMaster::link, answer.data(), static_cast<int32_t>(answer.size()), 10000),
                      WireStatus::kOk);
        });
        ReplySet got = ReadReplies(&parallel);
        reply.join();
        EXPECT_EQ(got.status, "welcome");
        QRV_SocketClose(FakeMaster::link.call.socket);

        // A client's request is still served by the agent.
        EXPECT_FALSE(LoginToken(server, "quorvane", "tolvibe").empty());
        EXPECT_GT(FakeMaster::polls, 0);
    }
    EXPECT_EQ(FakeMaster::stops, 1);

    // Without the server-master switch the agent is the master module's
    // parallel server.
    StartedInstance other;
    other.inst->parallel_port = 1;  // a master's, for the connect-queue agent
    EXPECT_EQ(GetParam() == Agent::kPolling ? ZORQ_StartQuorvaneNetworkAgent(other.inst, "test")
                                            : ZORQ_StartQuorvaneNetworkAgentConnectQ(other.inst, "test"),
              7);
    EXPECT_EQ(FakeMaster::parallel_runs, 1);
    SetPollingAgentMaster(previous);
}
