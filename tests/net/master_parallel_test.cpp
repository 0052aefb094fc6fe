// A server master and parallel servers in one process on 127.0.0.1, each on
// a thread of its own and all on one home: clients' requests are handed to a
// parallel server and its replies relayed, registration needs the shared
// secret, and a reply reaches only the call the master forwarded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvadb.h"
#include "core/instance.h"
#include "core/platform/socket.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "exec/modes.h"
#include "instance_helpers.h"
#include "net/master_server.h"
#include "net/net_socket.h"
#include "net/parallel_auth.h"
#include "net/parallel_server.h"
#include "net/wire_bytes.h"
#include "net/wire_link.h"
#include "served_instance.h"

namespace {

constexpr const char *kSecret = "correct horse battery staple";
constexpr uint32_t kLoopback = 0x7F000001;

// An instance started on an existing home (the master's), to serve next to it.
UserSlot *StartOnHome(const std::string &home)
{
    UserSlot *inst = CreateVelquorInstance();
    inst->local_mode = 1;
    if (StartVelquor(inst, home.c_str(), nullptr, nullptr) != inst)
        ADD_FAILURE() << inst->status_text;
    return inst;
}

// Waits (in steps, with no time limit of its own) until done() holds or
// the tries run out; the result of done().
template <typename F>
bool WaitFor(F done, int tries = 3000)
{
    for (int i = 0; i < tries; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

class MasterTest : public testing::Test {
protected:
    void SetUp() override
    {
        master_ = std::make_unique<StartedInstance>();
        UserSlot *m = master_->inst;
        ZORQ_SetServerMode(m);
        ZORQ_SetServerMasterMode(m);
        CopyText(m->parallel_secret, sizeof m->parallel_secret, kSecret);
        CopyText(m->current_host, sizeof m->current_host, "master");
        QRV_SetServerAddress(m, QRV_htonl(kLoopback), 0);
        ZORQ_StartServer(m);
        bool polling = polling_;
        agents_.emplace_back([m, polling] {
            EXPECT_EQ(polling ? ZORQ_StartQuorvaneNetworkAgent(m, "master")
                              : ZORQ_StartQuorvaneNetworkAgentConnectQ(m, "master"),
                      1);
        });
        ASSERT_TRUE(WaitFor([m] {
            return __atomic_load_n(&m->listening_socket, __ATOMIC_ACQUIRE) != 0 &&
                   __atomic_load_n(&m->parallel_port, __ATOMIC_ACQUIRE) != 0;
        }));
        QrvSocketAddress bound{};
        ASSERT_EQ(QRV_SocketLocalAddress(m->listening_socket, &bound), 0);
        port_ = QRV_ntohs(bound.port);
        parallel_port_ = static_cast<int32_t>(m->parallel_port);

        client_ = std::make_unique<StartedInstance>();
        NetworkMode(client_->inst);
        QRV_SetServerAddress(client_->inst, QRV_htonl(kLoopback), port_);
    }
    void TearDown() override
    {
        for (UserSlot *p : parallels_)
            ZORQ_StopServer(p);
        ZORQ_StopServer(master_->inst);
        for (std::thread &t : agents_)
            t.join();
        for (UserSlot *p : parallels_)
            DeleteInstance(p);
        client_.reset();
        master_.reset();
    }

    // A parallel server of this engine under the name, run by the agent
    // export with neither master switch.
    void StartParallel(const char *name, const char *secret)
    {
        UserSlot *p = StartOnHome(master_->home.path());
        ZORQ_SetServerMode(p);
        CopyText(p->parallel_secret, sizeof p->parallel_secret, secret);
        CopyText(p->current_host, sizeof p->current_host, name);
        QRV_SetServerAddress(p, QRV_htonl(kLoopback), port_);
        p->parallel_port = parallel_port_;
        ZORQ_StartServer(p);
        parallels_.push_back(p);
        bool polling = polling_;
        agents_.emplace_back([p, name, polling] {
            if (polling)
                ZORQ_StartQuorvaneNetworkAgent(p, name);
            else
                ZORQ_StartQuorvaneNetworkAgentConnectQ(p, name);
        });
    }

    // Parallel servers p1 and p2, and a statement object of the client logged
    // in once a parallel server has registered and said it is ready (the
    // master then hands it the requests it does not serve itself); NULL
    // when that did not come.
    VELQUOR_OBJECT *ClientOfTwoParallelServers()
    {
        StartParallel("p1", kSecret);
        StartParallel("p2", kSecret);
        VELQUOR_OBJECT *remote = NewVelquorObject(client_->inst);
        bool served = RunStatement(remote, "login quorvane,tolvibe;").type == 32 && WaitFor([&] {
            RunStatement(remote, "show host;");
            return std::strcmp(remote->status_text, "master") != 0;
        });
        if (!served) {
            ADD_FAILURE() << remote->status_text;
            FreeVelquorObject(remote);
            return nullptr;
        }
        return remote;
    }

    // A raw conversation with the master's parallel-server socket.
    WireLink Dial()
    {
        int32_t s = QRV_SocketCreateTcp();
        QrvSocketAddress address{QRV_AF_INET, QRV_htons(static_cast<uint16_t>(parallel_port_)), QRV_htonl(kLoopback)};
        EXPECT_EQ(QRV_SocketConnect(s, &address), 0);
        WireLink link;
        InitWireLink(&link, WireProtocol::kA, s, nullptr, false);
        opened_.push_back(s);
        return link;
    }

    // One dialogue message from a parallel server of the given name.
    bool Send(WireLink *link, uint8_t type, const char *name, const WireHeader *base = nullptr,
              const char *data = "")
    {
        WireHeader h = base != nullptr ? *base : WireHeader{};
        h.sender_kind = kWireFromServer;
        h.message_type = type;
        WireSetText(h.sender_name, sizeof h.sender_name, name);
        h.data_length = static_cast<int32_t>(std::strlen(data));
        h.last = 1;
        int32_t n = EncodeWireMessage(h, data, buffer_.data(), kWireBufferSize);
        return SendWireMessage(link, buffer_.data(), n, 10000) == WireStatus::kOk;
    }

    WireStatus Receive(WireLink *link, WireHeader *h)
    {
        int32_t length = 0;
        return ReceiveWireMessage(link, buffer_.data(), kWireBufferSize, 30000, h, &length);
    }

    // The master and its parallel servers run by the polling agent instead.
    bool polling_ = false;
    std::unique_ptr<StartedInstance> master_;
    std::unique_ptr<StartedInstance> client_;
    std::vector<UserSlot *> parallels_;
    std::vector<std::thread> agents_;
    std::vector<int32_t> opened_;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kWireBufferSize);
    int32_t port_ = 0;
    int32_t parallel_port_ = 0;
    ThreadDirGuard dir_guard_;

public:
    ~MasterTest() override
    {
        for (int32_t s : opened_)
            QRV_SocketClose(s);
    }
};

TEST_F(MasterTest, ParallelServersServeClientsWithTheLocalOutcome)
{
    VELQUOR_OBJECT *remote = ClientOfTwoParallelServers();
    ASSERT_NE(remote, nullptr);
    EXPECT_TRUE(std::strcmp(remote->status_text, "p1") == 0 || std::strcmp(remote->status_text, "p2") == 0)
        << remote->status_text;

    const char *script[] = {
        "create table parts (id long primary key, name char(8), price number(7,2));",
        "insert into parts (id, name, price) values (1, 'bolt', 0.25);",
        "insert into parts (id, name, price) values (2, 'nut', 0.1);",
        "select * from parts;",
        "select name from parts where id = 2;",
        "select * from parts where id > 7;",
        "describe parts;",
        "insert into parts (id, name, price) values (1, 'dup', 1);",
        "drop table parts;",
        "select * from parts;",
    };
    StartedInstance local;
    VELQUOR_OBJECT *here = NewVelquorObject(local.inst);
    RunStatement(here, "login quorvane,tolvibe;");
    for (const char *text : script) {
        Outcome expected = RunStatement(here, text);
        Outcome got = RunStatement(remote, text);
        EXPECT_EQ(got, expected) << text;
    }
    // The session stays the master's: its token was never handed on.
    EXPECT_EQ(RunStatement(remote, "logout;").type, 33);
    EXPECT_EQ(RunStatement(remote, "create table t (a char(2));").status, "You are not logged in !!!!");
    FreeVelquorObject(here);
    FreeVelquorObject(remote);
}

// A transaction is the client's wherever its statements are served: what a
// COMMIT reports committed stays, and a ROLLBACK finds nothing of it left,
// also while another client's long statement keeps a parallel server busy.
TEST_F(MasterTest, AClientsTransactionStaysWholeBesideParallelServers)
{
    // Seconds of work for another client: every triple of rows of three tables.
    VELQUOR_OBJECT *filler = NewVelquorObject(master_->inst);
    ASSERT_EQ(RunStatement(filler, "login quorvane,tolvibe;").type, 32);
    for (const char *table : {"big", "big2", "big3"}) {
        ASSERT_EQ(RunStatement(filler, (std::string("create table ") + table + " (id long);").c_str()).type, 6);
        for (int i = 0; i < 200; ++i)
            RunStatement(filler, (std::string("insert into ") + table + " (id) values (" + std::to_string(i) + ");").c_str());
    }
    RunStatement(filler, "commit;");
    RunStatement(filler, "logout;");
    FreeVelquorObject(filler);
    VELQUOR_OBJECT *remote = ClientOfTwoParallelServers();
    ASSERT_NE(remote, nullptr);
    ASSERT_EQ(RunStatement(remote, "create table parts (id long primary key);").type, 6);
    RunStatement(remote, "commit;");

    StartedInstance other;
    NetworkMode(other.inst);
    QRV_SetServerAddress(other.inst, QRV_htonl(kLoopback), port_);
    VELQUOR_OBJECT *busy = NewVelquorObject(other.inst);
    ASSERT_EQ(RunStatement(busy, "login quorvane,tolvibe;").type, 32);
    // The statements of each step run while the other client's long SELECT
    // keeps the first parallel server busy, then the step's last one after it.
    auto beside_long_select = [&](const std::vector<std::string> &during, const char *after) {
        std::thread spinner([&] {
            RunStatement(busy, "select count(*) from big, big2, big3 where big.id + big2.id + big3.id = -1;");
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        std::vector<Outcome> outcomes;
        for (const std::string &text : during)
            outcomes.push_back(RunStatement(remote, text.c_str()));
        spinner.join();
        outcomes.push_back(RunStatement(remote, after));
        return outcomes;
    };
    std::vector<Outcome> inserted = beside_long_select(
        {"insert into parts (id) values (1);", "insert into parts (id) values (2);", "insert into parts (id) values (3);"},
        "commit;");
    for (size_t i = 0; i + 1 < inserted.size(); ++i)
        EXPECT_EQ(inserted[i].type, 10) << inserted[i].status;
    EXPECT_EQ(inserted.back().status, "Changes in 1 tables have been committed.");
    std::vector<Outcome> after = beside_long_select({"rollback;", "rollback;"}, "rollback;");
    for (const Outcome &o : after)
        EXPECT_EQ(o.status, "Nothing to rollback!!");
    EXPECT_EQ(RunStatement(remote, "select id from parts;").rows.size(), 3u);
    RunStatement(remote, "logout;");
    RunStatement(busy, "logout;");
    FreeVelquorObject(busy);
    FreeVelquorObject(remote);
}

class PollingMasterTest : public MasterTest {
protected:
    PollingMasterTest() { polling_ = true; }
};

// The polling agent's master hands a client's protocol A request to a
// parallel server and relays its replies; every outcome is the local one.
TEST_F(PollingMasterTest, ParallelServersServeClientsWithTheLocalOutcome)
{
    StartParallel("p1", kSecret);
    StartParallel("p2", kSecret);
    std::string token = LoginToken(port_, WireProtocol::kA, "quorvane", "tolvibe");
    ASSERT_FALSE(token.empty());
    auto ask = [&](const char *text, int32_t code) {
        RequestSpec spec(text, code, "quorvane", token);
        return Request(port_, WireProtocol::kA, spec);
    };
    // A parallel server that has just answered is busy until its ready
    // message reaches the master: the host that answered is looked at once.
    std::string host;
    ASSERT_TRUE(WaitFor([&] {
        ReplySet r = ask("show host;", 0);
        host = r.status;
        return r.final_reply && r.status != "master";
    }));
    EXPECT_TRUE(host == "p1" || host == "p2") << host;

    struct Step {
        const char *text;
        int32_t code;
    };
    const Step script[] = {
        {"create table parts (id long primary key, name char(8));", 0},
        {"insert into parts (id, name) values (1, 'bolt');", 0},
        {"insert into parts (id, name) values (2, 'nut');", 0},
        {"select * from parts;", 0},
        {"select name from parts where id = 2;", 0},
        {"insert into parts (id, name) values (1, 'dup');", 0},
        {"drop table parts;", 0},
        {"select * from parts;", 0},
    };
    StartedInstance local;
    VELQUOR_OBJECT *here = NewVelquorObject(local.inst);
    RunStatement(here, "login quorvane,tolvibe;");
    for (const Step &step : script) {
        Outcome expected = RunStatement(here, step.text);
        ReplySet got = ask(step.text, expected.type);
        ASSERT_TRUE(got.final_reply) << step.text;
        EXPECT_EQ(got.last().ReturnCode, expected.type) << step.text;
        EXPECT_EQ(got.status, expected.status) << step.text;
        // The column descriptors and the rows came before the final reply.
        if (!expected.columns.empty()) {
            EXPECT_GT(got.headers.size(), 1u) << step.text;
        }
    }
    FreeVelquorObject(here);
}

// What the master relays it numbers by its own counters (the protocol A
// buffer number and the sender sequence), which go on from the messages it
// sent itself; the request's reply count is the parallel server's.
TEST_F(PollingMasterTest, RelayedRepliesGoOnWithTheMastersCounters)
{
    StartParallel("p1", kSecret);
    std::string token = LoginToken(port_, WireProtocol::kA, "quorvane", "tolvibe");
    ASSERT_FALSE(token.empty());
    int64_t buffer_no = 0;
    int64_t sequence = 0;
    std::string host;
    ASSERT_TRUE(WaitFor([&] {
        RawConnection c(port_, WireProtocol::kA);
        if (!c.SendMessage(EncodeRequest(RequestSpec("show host;", 0, "quorvane", token))))
            return false;
        ReplySet r = ReadReplies(&c);
        if (!r.final_reply)
            return false;
        host = r.status;
        EXPECT_GT(c.link()->call.received_buffer_no, buffer_no) << host;
        EXPECT_GT(r.last().sender_sequence, sequence) << host;
        EXPECT_EQ(r.last().PacketNo, 1) << host;
        buffer_no = c.link()->call.received_buffer_no;
        sequence = r.last().sender_sequence;
        return host != "master";
    }));
    EXPECT_EQ(host, "p1");
}

TEST_F(MasterTest, RegistrationNeedsTheSharedSecret)
{
    std::vector<uint8_t> buffer(kWireBufferSize);
    WireLink wrong = Dial();
    EXPECT_EQ(RegisterWithMaster(nullptr, &wrong, "intruder", "not the secret", &buffer), SERVICE_REGISTER_REFUSED);

    // A proof made for another nonce or another name does not pass either:
    // answer the challenge with a proof under the right secret for "other".
    WireLink replayed = Dial();
    ASSERT_TRUE(Send(&replayed, SERVICE_REGISTER, "mallory"));
    WireHeader challenge{};
    ASSERT_EQ(Receive(&replayed, &challenge), WireStatus::kOk);
    ASSERT_EQ(challenge.message_type, SERVICE_REGISTER_CHALLENGE);
    char proof[kParallelProofSize];
    std::string nonce(reinterpret_cast<char *>(buffer_.data()) + kWireHeaderSize, kParallelNonceSize - 1);
    ParallelProof(kSecret, "register", nonce.c_str(), "other", proof);
    ASSERT_TRUE(Send(&replayed, SERVICE_REGISTER, "mallory", nullptr, proof));
    WireHeader answer{};
    ASSERT_EQ(Receive(&replayed, &answer), WireStatus::kOk);
    EXPECT_EQ(answer.message_type, SERVICE_REGISTER_REFUSED);

    // Five servers fill the table; a sixth finds no free entry; a second
    // registration under a taken name is refused and cancels the first.
    std::vector<WireLink> links;
    for (int i = 1; i <= kParallelServerSlots; ++i) {
        links.push_back(Dial());
        std::string name = "s" + std::to_string(i);
        EXPECT_EQ(RegisterWithMaster(nullptr, &links.back(), name.c_str(), kSecret, &buffer), SERVICE_REGISTER_GRANTED)
            << name;
    }
    WireLink sixth = Dial();
    EXPECT_EQ(RegisterWithMaster(nullptr, &sixth, "s6", kSecret, &buffer), SERVICE_REGISTER_REFUSED);
    WireLink again = Dial();
    EXPECT_EQ(RegisterWithMaster(nullptr, &again, "S1", kSecret, &buffer), SERVICE_REGISTER_REFUSED);
    WireHeader closed{};
    EXPECT_EQ(Receive(&links[0], &closed), WireStatus::kClosed);
    // Its entry is free for a new registration.
    WireLink fresh = Dial();
    EXPECT_EQ(RegisterWithMaster(nullptr, &fresh, "s7", kSecret, &buffer), SERVICE_REGISTER_GRANTED);
}

TEST_F(MasterTest, ParallelServerWithoutSecretDoesNotStart)
{
    UserSlot *p = StartOnHome(master_->home.path());
    ZORQ_SetServerMode(p);
    QRV_SetServerAddress(p, QRV_htonl(kLoopback), port_);
    p->parallel_port = parallel_port_;
    ZORQ_StartServer(p);
    EXPECT_EQ(ZORQ_StartQuorvaneNetworkAgentConnectQ(p, "nosecret"), 0);
    EXPECT_STREQ(p->status_text, "Parallel server cannot register: no parallel-server secret is configured.");
    DeleteInstance(p);
}

TEST_F(MasterTest, InfoRequestsAnswerThePorts)
{
    // With no resource-controller port, the parallel-server port stands in.
    struct Case {
        uint8_t request;
        uint8_t answer;
    } cases[] = {{SERVICE_INFO_REQUEST, SERVICE_INFO_REPLY},
                 {SERVICE_RESOURCE_INFO_REQUEST, SERVICE_RESOURCE_INFO_REPLY}};
    for (const Case &c : cases) {
        WireLink link = Dial();
        ASSERT_TRUE(Send(&link, c.request, "asker"));
        WireHeader h{};
        ASSERT_EQ(Receive(&link, &h), WireStatus::kOk);
        EXPECT_EQ(h.message_type, c.answer);
        EXPECT_EQ(h.sender_kind, kWireFromMaster);
        EXPECT_EQ(h.port, parallel_port_);
    }
}

TEST_F(MasterTest, ReplyReachesOnlyTheCallTheMasterForwarded)
{
    std::vector<uint8_t> buffer(kWireBufferSize);
    WireLink fake = Dial();
    ASSERT_EQ(RegisterWithMaster(nullptr, &fake, "fake", kSecret, &buffer), SERVICE_REGISTER_GRANTED);
    // Replies for nothing forwarded are refused before the fake is ready.
    WireHeader stray{};
    stray.relay_handle = 1;
    stray.client_connection = 5;
    ASSERT_TRUE(Send(&fake, SERVICE_SQL_COMMAND_REPLY_DONE, "fake", &stray, "stray"));
    ASSERT_TRUE(Send(&fake, SERVICE_READY, "fake"));

    VELQUOR_OBJECT *remote = NewVelquorObject(client_->inst);
    ASSERT_EQ(RunStatement(remote, "login quorvane,tolvibe;").type, 32) << remote->status_text;
    Outcome got;
    std::thread asking([&] { got = RunStatement(remote, "select * from anything;"); });

    WireHeader forwarded{};
    ASSERT_EQ(Receive(&fake, &forwarded), WireStatus::kOk);
    EXPECT_EQ(forwarded.message_type, SERVICE_SQL_COMMAND);
    EXPECT_EQ(forwarded.sender_kind, kWireFromMaster);
    EXPECT_NE(forwarded.relay_handle, 0);
    // The parallel server learns who the session is, never its token.
    EXPECT_STREQ(forwarded.user_name, "quorvane");
    EXPECT_STRNE(forwarded.password, remote->password);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer_.data()) + kWireHeaderSize,
                          static_cast<size_t>(forwarded.data_length)),
              "select * from anything;");

    // A reply under another handle (naming the same client connection) is
    // refused; the one under the forwarded handle reaches the client.
    WireHeader reply = forwarded;
    reply.ReturnCode = 1;
    reply.relay_handle = forwarded.relay_handle + 1;
    ASSERT_TRUE(Send(&fake, SERVICE_SQL_COMMAND_REPLY_DONE, "fake", &reply, "forged"));
    reply.relay_handle = forwarded.relay_handle;
    ASSERT_TRUE(Send(&fake, SERVICE_SQL_COMMAND_REPLY_DONE, "fake", &reply, "genuine"));
    asking.join();
    EXPECT_EQ(got.status, "genuine");
    EXPECT_EQ(got.type, 1);
    FreeVelquorObject(remote);
}

TEST_F(MasterTest, BrokenDialogueClosesOnlyItsOwnConnection)
{
    std::vector<uint8_t> buffer(kWireBufferSize);
    WireLink kept = Dial();
    ASSERT_EQ(RegisterWithMaster(nullptr, &kept, "kept", kSecret, &buffer), SERVICE_REGISTER_GRANTED);

    // Bytes of no packet, a packet announcing more packets than a message
    // may have, and a whole message whose header data length lies.
    std::vector<uint8_t> garbage(1400, 0xEE);
    uint8_t too_many[kPacketAHeaderSize + 8];
    PacketAHeader p{};
    p.plain_length = 8;
    p.packet_count = 0x7fffffff;
    p.payload_length = 8;
    p.last = 1;
    EncodePacketAHeader(p, too_many);
    WireHeader lying{};
    lying.sender_kind = kWireFromServer;
    lying.message_type = SERVICE_REGISTER;
    uint8_t lie[kWireHeaderSize + 4] = {};
    EncodeWireHeader(lying, lie);
    WirePut(lie, 136, 401, 4);
    for (int round = 0; round < 3; ++round) {
        WireLink link = Dial();
        if (round == 0)
            QRV_SocketSend(link.call.socket, garbage.data(), static_cast<int32_t>(garbage.size()));
        else if (round == 1)
            QRV_SocketSend(link.call.socket, too_many, static_cast<int32_t>(sizeof too_many));
        else
            SendFullRequest(&link.call, lie, static_cast<int32_t>(sizeof lie), 10000);
        WireHeader h{};
        EXPECT_EQ(Receive(&link, &h), WireStatus::kClosed) << round;
    }
    // The registered server and the socket go on: it still gets answers,
    // and a new server still registers.
    ASSERT_TRUE(Send(&kept, SERVICE_INFO_REQUEST, "kept"));
    WireHeader info{};
    ASSERT_EQ(Receive(&kept, &info), WireStatus::kOk);
    EXPECT_EQ(info.message_type, SERVICE_INFO_REPLY);
    WireLink next = Dial();
    EXPECT_EQ(RegisterWithMaster(nullptr, &next, "next", kSecret, &buffer), SERVICE_REGISTER_GRANTED);
}

TEST(ResourceController, TakesMessagesUntilStopped)
{
    ThreadDirGuard guard;
    StartedInstance controller;
    UserSlot *inst = controller.inst;
    ZORQ_SetServerMode(inst);
    ZORQ_SetMutexMasterMode(inst);
    QRV_SetServerAddress(inst, QRV_htonl(kLoopback), 0);
    ZORQ_StartServer(inst);
    int result = -1;
    std::thread agent([&] { result = ZORQ_StartQuorvaneNetworkAgentConnectQ(inst, "rc"); });
    ASSERT_TRUE(WaitFor([inst] { return __atomic_load_n(&inst->listening_socket, __ATOMIC_ACQUIRE) != 0; }));
    QrvSocketAddress bound{};
    ASSERT_EQ(QRV_SocketLocalAddress(inst->listening_socket, &bound), 0);
    int32_t s = QRV_SocketCreateTcp();
    ASSERT_EQ(QRV_SocketConnect(s, &bound), 0);
    WireLink link;
    InitWireLink(&link, WireProtocol::kA, s, nullptr, false);
    // A resource message is taken in (acknowledged) and nothing answers it.
    WireHeader h{};
    h.sender_kind = kWireFromServer;
    h.message_type = SERVICE_RESOURCE_FIRST;
    h.last = 1;
    std::vector<uint8_t> buffer(kWireBufferSize);
    int32_t n = EncodeWireMessage(h, "", buffer.data(), kWireBufferSize);
    EXPECT_EQ(SendWireMessage(&link, buffer.data(), n, 10000), WireStatus::kOk);
    ZORQ_StopServer(inst);
    agent.join();
    EXPECT_EQ(result, 1);
    QRV_SocketClose(s);
}

TEST_F(MasterTest, DatabaseOfAnotherHostGetsAFinalFailureReply)
{
    VELQUOR_OBJECT *admin = NewVelquorObject(master_->inst);
    RunStatement(admin, "login quorvane,tolvibe;");
    RunStatement(admin, "create superuser boss, bosspass1;");
    ASSERT_EQ(RunStatement(admin, "login boss,bosspass1;").type, 32) << admin->status_text;
    ASSERT_GT(RunStatement(admin, "add database books ('10.2.2.2', '6000');").type, 0) << admin->status_text;
    FreeVelquorObject(admin);

    // The request names a database this server does not hold: it answers at
    // once rather than leaving the client waiting.
    VELQUOR_OBJECT *remote = NewVelquorObject(client_->inst);
    CopyText(remote->database_name, sizeof remote->database_name, "books");
    Outcome got = RunStatement(remote, "login quorvane,tolvibe;");
    EXPECT_EQ(got.type, 0);
    EXPECT_EQ(got.status, "Database Connect error.");
    EXPECT_EQ(remote->error_code, -1);
    FreeVelquorObject(remote);
}

TEST(MasterPrograms, ResourceControllerAndSlavesStartFromTheProgramDirectory)
{
    ThreadDirGuard guard;
    StartedInstance master;
    TempHome programs;
    UserSlot *m = master.inst;
    CopyText(m->start_dir, sizeof m->start_dir, programs.path().c_str());
    // Each program leaves a mark that it ran, named after itself.
    auto write_program = [&](const char *name) {
        programs.write(name, "#!/bin/sh\n: > \"$0.ran\"\n");
        std::filesystem::permissions(programs.sub(name), std::filesystem::perms::owner_all);
    };
    auto ran = [&](const char *name) { return programs.exists(std::string(name) + ".ran"); };
    ZORQ_SetServerMode(m);
    ZORQ_SetServerMasterMode(m);
    QRV_SetServerAddress(m, QRV_htonl(kLoopback), 0);
    ZORQ_StartServer(m);
    EXPECT_EQ(SlaveProgramsPresent(m), 0);

    // Slaves without the resource controller: the master does not start.
    write_program("Slave2.exe");
    EXPECT_EQ(SlaveProgramsPresent(m), 1);
    EXPECT_EQ(ZORQ_StartQuorvaneNetworkAgentConnectQ(m, "master"), 0);
    EXPECT_FALSE(ran("Slave2.exe"));

    write_program("mutex.exe");
    write_program("Slave5.exe");
    int result = -1;
    std::thread agent([&] { result = ZORQ_StartQuorvaneNetworkAgentConnectQ(m, "master"); });
    EXPECT_TRUE(WaitFor([&] { return ran("mutex.exe") && ran("Slave2.exe") && ran("Slave5.exe"); }));
    EXPECT_FALSE(ran("Slave1.exe"));
    ZORQ_StopServer(m);
    agent.join();
    EXPECT_EQ(result, 1);
}

TEST(ParallelServerStart, PortsComeFromTheMastersInfoReplies)
{
    // A master stand-in on the server port answers the two info requests,
    // each on a connection of its own, with the given kind, type and port.
    struct Answer {
        uint8_t kind;
        uint8_t type;
        int32_t port;
    };
    struct Case {
        Answer info;
        Answer resource;
        int started;
    } cases[] = {
        {{kWireFromMaster, SERVICE_INFO_REPLY, 7101}, {kWireFromMaster, SERVICE_RESOURCE_INFO_REPLY, 7102}, 1},
        {{kWireFromMaster, SERVICE_INFO_REPLY, 7101}, {kWireFromMaster, SERVICE_RESOURCE_INFO_REPLY, 0}, 0},
        {{kWireFromMaster, SERVICE_INFO_REPLY, 7101}, {kWireFromMaster, SERVICE_INFO_REPLY, 7102}, 0},
        {{kWireFromServer, SERVICE_INFO_REPLY, 7101}, {kWireFromMaster, SERVICE_RESOURCE_INFO_REPLY, 7102}, 0},
    };
    ThreadDirGuard guard;
    StartedInstance parallel;
    UserSlot *p = parallel.inst;
    ZORQ_SetServerMode(p);
    ZORQ_StartServer(p);
    for (const Case &c : cases) {
        int32_t listening = QRV_SocketCreateTcp();
        QrvSocketAddress address{QRV_AF_INET, 0, QRV_htonl(kLoopback)};
        ASSERT_EQ(QRV_SocketBind(listening, &address, true), 0);
        ASSERT_EQ(QRV_SocketListen(listening, 2), 0);
        ASSERT_EQ(QRV_SocketLocalAddress(listening, &address), 0);
        std::thread stand_in([&] {
            std::vector<uint8_t> buffer(kWireBufferSize);
            for (const Answer *a : {&c.info, &c.resource}) {
                // An asker refused by the first answer does not come back.
                if (a == &c.resource && (c.info.kind != kWireFromMaster || c.info.type != SERVICE_INFO_REPLY))
                    break;
                int32_t s = QRV_SocketAccept(listening, nullptr);
                WireLink link;
                InitWireLink(&link, WireProtocol::kA, s, nullptr, true);
                WireHeader h{};
                int32_t length = 0;
                if (ReceiveWireMessage(&link, buffer.data(), kWireBufferSize, 30000, &h, &length) == WireStatus::kOk) {
                    WireHeader reply{};
                    reply.sender_kind = a->kind;
                    reply.message_type = a->type;
                    reply.port = a->port;
                    reply.last = 1;
                    int32_t n = EncodeWireMessage(reply, "", buffer.data(), kWireBufferSize);
                    SendWireMessage(&link, buffer.data(), n, 30000);
                    // The asker closes the conversation.
                    uint8_t byte;
                    QRV_SocketRecv(s, &byte, 1);
                }
                QRV_SocketClose(s);
            }
        });
        QRV_SetServerAddress(p, QRV_htonl(kLoopback), QRV_ntohs(address.port));
        p->parallel_port = p->mutex_port = 0;
        VELQUOR_OBJECT *obj = NewVelquorObject(p);
        EXPECT_EQ(InitParallelServerNetwork(obj, "p"), c.started) << c.resource.port;
        FreeVelquorObject(obj);
        stand_in.join();
        QRV_SocketClose(listening);
        if (c.started == 1) {
            EXPECT_EQ(p->parallel_port, 7101);
            EXPECT_EQ(p->mutex_port, 7102);
        } else {
            EXPECT_EQ(p->parallel_port, 0);
        }
    }
}

} // namespace

namespace {

// A registered parallel server told to stop while it serves a request, its
// master gone meanwhile, ends as after any stop: with 1.
TEST(ParallelServerStop, StopWhileServingEndsWithOne)
{
    ThreadDirGuard guard;
    int32_t listening = QRV_SocketCreateTcp();
    QrvSocketAddress address{QRV_AF_INET, 0, QRV_htonl(kLoopback)};
    ASSERT_EQ(QRV_SocketBind(listening, &address, true), 0);
    ASSERT_EQ(QRV_SocketListen(listening, 1), 0);
    ASSERT_EQ(QRV_SocketLocalAddress(listening, &address), 0);
    int32_t port = QRV_ntohs(address.port);

    StartedInstance parallel;
    UserSlot *p = parallel.inst;
    ZORQ_SetServerMode(p);
    CopyText(p->parallel_secret, sizeof p->parallel_secret, kSecret);
    QRV_SetServerAddress(p, QRV_htonl(kLoopback), port);
    p->parallel_port = port;
    ZORQ_StartServer(p);
    int result = -1;
    std::thread agent([&] { result = ZORQ_StartQuorvaneNetworkAgentConnectQ(p, "p1"); });

    // The master's side of the registration, then one request.
    int32_t s = QRV_SocketAccept(listening, nullptr);
    ASSERT_GT(s, 0);
    WireLink link;
    InitWireLink(&link, WireProtocol::kA, s, nullptr, true);
    std::vector<uint8_t> buffer(kWireBufferSize);
    auto receive = [&](uint8_t type) {
        WireHeader h{};
        int32_t length = 0;
        EXPECT_EQ(ReceiveWireMessage(&link, buffer.data(), kWireBufferSize, 30000, &h, &length), WireStatus::kOk);
        EXPECT_EQ(h.message_type, type);
    };
    auto send = [&](uint8_t type, const std::string &data) {
        WireHeader h{};
        h.sender_kind = kWireFromMaster;
        h.message_type = type;
        h.last = 1;
        h.data_length = static_cast<int32_t>(data.size());
        int32_t n = EncodeWireMessage(h, data.data(), buffer.data(), kWireBufferSize);
        EXPECT_EQ(SendWireMessage(&link, buffer.data(), n, 30000), WireStatus::kOk);
    };
    std::string nonce(kParallelNonceSize - 1, 'a');
    receive(SERVICE_REGISTER);
    send(SERVICE_REGISTER_CHALLENGE, nonce);
    receive(SERVICE_REGISTER);
    char grant[kParallelProofSize];
    ParallelProof(kSecret, "granted", nonce.c_str(), "p1", grant);
    send(SERVICE_REGISTER_GRANTED, std::string(grant, kParallelProofSize - 1));
    receive(SERVICE_READY);
    send(SERVICE_SQL_COMMAND, "show host;");
    // The first bytes of its reply: it now waits for the acknowledgement
    // that never comes, and the stop comes instead.
    char byte;
    ASSERT_EQ(QRV_SocketRecv(s, &byte, 1), 1);
    ZORQ_StopServer(p);
    QRV_SocketClose(s);
    agent.join();
    EXPECT_EQ(result, 1);
    QRV_SocketClose(listening);
}

} // namespace
