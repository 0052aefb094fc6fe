// A local instance that connects to a database on another host: it becomes a
// client of that host's server until DISCONNECT, statements run there as
// they would locally, a call waiting for a silent server can be cancelled,
// and deleting a client ends its sessions on the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "corvadb.h"
#include "core/instance.h"
#include "core/platform/socket.h"
#include "core/statement.h"
#include "exec/modes.h"
#include "statements/router.h"
#include "exec/sql_script.h"
#include "instance_helpers.h"
#include "net/net_socket.h"
#include "net/remote_exec.h"
#include "net/session_tokens.h"
#include "net/wire_link.h"
#include "security/database_list.h"
#include "served_instance.h"

namespace {

constexpr int32_t kConnect = 25;
constexpr int32_t kDisconnect = 26;
constexpr int32_t kLogin = 32;
constexpr int32_t kUse = 76;
constexpr int32_t kCreateDatabase = 20;
constexpr const char *kAdminLogin = "login quorvane,tolvibe;";

uint32_t LoopbackPeer()
{
    return QRV_htonl(0x7F000001);
}

// True while the server still takes the token as a live session.
bool TokenAlive(const std::string &token)
{
    SessionIdentity identity{};
    return LookupSessionToken(LoopbackPeer(), token.c_str(), &identity);
}

// A server whose home holds the database sales, and a local instance whose
// host table places sales (and ghost, which the server lacks) on that server.
class RemoteDatabaseTest : public testing::Test {
protected:
    void SetUp() override
    {
        VELQUOR_OBJECT *owner = NewVelquorObject(server_.inst());
        SetOwnerAccess(owner);
        ASSERT_EQ(ExecStatement(owner, "create database sales;"), kCreateDatabase) << owner->status_text;
        ASSERT_EQ(ExecStatement(owner, "create superuser root1, rootpw12;"), 43) << owner->status_text;
        FreeVelquorObject(owner);
        port_ = std::to_string(server_.Start());

        obj_ = NewVelquorObject(local_.inst);
        ASSERT_EQ(AddDatabaseHost(obj_, "sales", "srv1", "127.0.0.1", port_.c_str()), 1);
        ASSERT_EQ(AddDatabaseHost(obj_, "ghost", "srv1", "127.0.0.1", port_.c_str()), 1);
    }
    void TearDown() override
    {
        if (obj_ != nullptr)
            FreeVelquorObject(obj_);
        server_.Stop();
    }

    ThreadDirGuard dir_guard_;
    RunningServer server_;
    StartedInstance local_;
    VELQUOR_OBJECT *obj_ = nullptr;
    std::string port_;
};

TEST_F(RemoteDatabaseTest, StatementsRunOnTheOtherHostUntilDisconnect)
{
    // The same statements on an instance that holds sales itself.
    StartedInstance reference;
    VELQUOR_OBJECT *ref = NewVelquorObject(reference.inst);
    SetOwnerAccess(ref);
    ASSERT_EQ(ExecStatement(ref, "create database sales;"), kCreateDatabase) << ref->status_text;
    ASSERT_EQ(ExecStatement(ref, "logout;"), 33);
    ASSERT_EQ(ExecStatement(ref, "connect sales;"), kConnect) << ref->status_text;

    ASSERT_EQ(ExecStatement(obj_, kAdminLogin), kLogin);
    ASSERT_EQ(ExecStatement(obj_, "connect sales@anyword;"), kConnect) << obj_->status_text;
    EXPECT_STREQ(obj_->status_text, "Connected to database  'sales'. You must login to access this database.");
    EXPECT_STREQ(obj_->database_name, "sales");
    EXPECT_STREQ(obj_->user_name, "");  // this instance's login ended on leaving
    EXPECT_EQ(local_.inst->local_mode, 0);

    const char *script[] = {
        "select * from systable;",  // refused: no login yet
        kAdminLogin,
        "create table parts (id long primary key, name char(8), price number(7,2));",
        "insert into parts (id, name, price) values (1, 'bolt', 0.25);",
        "insert into parts (id, name, price) values (2, 'nut', 0.1);",
        "select * from parts;",
        "select name from parts where id = 2;",
        "select * from parts where id > 7;",
        "insert into parts (id, name, price) values (1, 'dup', 1);",
        "describe parts;",
    };
    for (const char *text : script) {
        Outcome expected = RunStatement(ref, text);
        EXPECT_EQ(RunStatement(obj_, text), expected) << text;
    }
    std::string token = obj_->password;
    EXPECT_TRUE(TokenAlive(token));
    // The table is the server's, in its sales: this instance has no sales.
    VELQUOR_OBJECT *on_server = NewVelquorObject(server_.inst());
    SetOwnerAccess(on_server);
    ASSERT_EQ(ExecStatement(on_server, "connect sales;"), kConnect);
    EXPECT_EQ(ExecStatement(on_server, "select * from parts;"), 1) << on_server->status_text;
    EXPECT_EQ(on_server->ResultRowCount, 2);
    FreeVelquorObject(on_server);

    // DISCONNECT ends the session on the server and this instance is local
    // again, in "default" without a login, as a local DISCONNECT leaves it.
    Outcome expected = RunStatement(ref, "disconnect;");
    EXPECT_EQ(RunStatement(obj_, "disconnect;"), expected);
    EXPECT_EQ(expected.type, kDisconnect);
    EXPECT_FALSE(TokenAlive(token));
    EXPECT_EQ(local_.inst->local_mode, 1);
    EXPECT_EQ(local_.inst->remote_database, 0);
    EXPECT_STREQ(obj_->database_name, "default");
    EXPECT_STREQ(obj_->user_name, "");
    EXPECT_STREQ(obj_->password, "");
    // Local statements again: sales is not a database of this instance.
    EXPECT_EQ(ExecStatement(obj_, "connect sales;"), 0);
    EXPECT_STREQ(obj_->status_text, "Database sales not found");
    EXPECT_EQ(ExecStatement(obj_, kAdminLogin), kLogin) << obj_->status_text;
    FreeVelquorObject(ref);
}

std::vector<std::string> g_script_lines;

void CollectScriptLine(UserSlot *, const char *text)
{
    g_script_lines.emplace_back(text);
}

// The shell's script run prints the rows of a database on another host as
// it prints a local database's: its row printer reads each row as it comes.
TEST_F(RemoteDatabaseTest, AScriptPrintsTheRowsOfTheOtherHostAsLocally)
{
    StartedInstance reference;
    VELQUOR_OBJECT *ref = NewVelquorObject(reference.inst);
    SetOwnerAccess(ref);
    ASSERT_EQ(ExecStatement(ref, "create database sales;"), kCreateDatabase) << ref->status_text;
    ASSERT_EQ(ExecStatement(ref, "logout;"), 33);
    ASSERT_EQ(ExecStatement(ref, "connect sales;"), kConnect) << ref->status_text;
    ASSERT_EQ(ExecStatement(obj_, kAdminLogin), kLogin);
    ASSERT_EQ(ExecStatement(obj_, "connect sales@anyword;"), kConnect) << obj_->status_text;

    std::string path = local_.home.sub("rows.sql");
    local_.home.write("rows.sql", "login quorvane,tolvibe;\n"
                                  "create table parts (id long primary key, name char(8));\n"
                                  "insert into parts (id, name) values (1, 'bolt');\n"
                                  "insert into parts (id, name) values (2, 'nut');\n"
                                  "select * from parts;\n"
                                  "select name from parts where id = 2;\n"
                                  "select * from parts where id > 7;\n"
                                  "describe parts;\n");
    std::vector<std::string> printed[2];
    VELQUOR_OBJECT *objs[2] = {ref, obj_};
    for (int i = 0; i < 2; ++i) {
        g_script_lines.clear();
        EXPECT_EQ(LoadSqlScript(objs[i], path.c_str(), nullptr, 1, 1, 0, CollectScriptLine, nullptr), 1)
            << objs[i]->status_text;
        printed[i] = g_script_lines;
    }
    EXPECT_EQ(printed[1], printed[0]);
    EXPECT_NE(std::find(printed[0].begin(), printed[0].end(), "2 Records retrieved"), printed[0].end());
    FreeVelquorObject(ref);
}

TEST_F(RemoteDatabaseTest, UseNamesTheHostAndOrdinaryUsersLogOutFirst)
{
    ASSERT_EQ(ExecStatement(obj_, "use sales@whatever;"), kUse) << obj_->status_text;
    EXPECT_STREQ(local_.inst->current_host, "srv1");
    // The server takes every host form as another host and does not turn
    // client itself: the request gets a failure reply.
    EXPECT_EQ(ExecStatement(obj_, "connect sales@srv1;"), 0);
    EXPECT_STREQ(obj_->status_text, "Database sales is on another host and is not served here");
    EXPECT_EQ(server_.inst()->server_mode, 1);
    ASSERT_EQ(ExecStatement(obj_, "login root1,rootpw12;"), kLogin) << obj_->status_text;
    ASSERT_EQ(ExecStatement(obj_, "add user olga, secret1, o;"), 35) << obj_->status_text;

    // A superuser keeps its session across a CONNECT on the server.
    std::string admin_token = obj_->password;
    ASSERT_EQ(ExecStatement(obj_, "connect default;"), kConnect) << obj_->status_text;
    EXPECT_STREQ(obj_->user_name, "root1");
    EXPECT_TRUE(TokenAlive(admin_token));
    ASSERT_EQ(ExecStatement(obj_, "connect sales;"), kConnect) << obj_->status_text;

    // An ordinary user's session ends on the server before the CONNECT.
    ASSERT_EQ(ExecStatement(obj_, "login olga,secret1;"), kLogin) << obj_->status_text;
    EXPECT_FALSE(TokenAlive(admin_token));  // the LOGIN logged the superuser out first
    std::string olga_token = obj_->password;
    ASSERT_EQ(ExecStatement(obj_, "connect default;"), kConnect) << obj_->status_text;
    EXPECT_STREQ(obj_->status_text, "Connected to database  'default'. You must login to access this database.");
    EXPECT_STREQ(obj_->database_name, "default");
    EXPECT_STREQ(obj_->user_name, "");
    EXPECT_FALSE(TokenAlive(olga_token));
    EXPECT_EQ(ExecStatement(obj_, "disconnect;"), kDisconnect) << obj_->status_text;
    EXPECT_EQ(local_.inst->local_mode, 1);
}

TEST_F(RemoteDatabaseTest, FailedRemoteConnectLeavesTheInstanceLocal)
{
    ASSERT_EQ(ExecStatement(obj_, kAdminLogin), kLogin);
    struct Case {
        const char *what;
        const char *ip;
        const char *port;
        const char *status;
    };
    const Case cases[] = {
        {"the server lacks it", "127.0.0.1", nullptr, "Database ghost not found"},
        {"a part above 255", "127.0.0.256", nullptr, "Database ghost: host table address '127.0.0.256' port '%p' is not valid"},
        {"no port", "127.0.0.1", "", "Database ghost: host table address '127.0.0.1' port '' is not valid"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string port = c.port != nullptr ? c.port : port_;
        ASSERT_EQ(DeleteDatabaseHost(obj_, "ghost"), 1);
        ASSERT_EQ(AddDatabaseHost(obj_, "ghost", "srv1", c.ip, port.c_str()), 1);
        EXPECT_EQ(ExecStatement(obj_, "connect ghost@srv1;"), 0);
        std::string expected = c.status;
        size_t at = expected.find("%p");
        if (at != std::string::npos)
            expected.replace(at, 2, port);
        EXPECT_EQ(std::string(obj_->status_text), expected);
        EXPECT_EQ(local_.inst->local_mode, 1);
        EXPECT_EQ(local_.inst->remote_database, 0);
        EXPECT_EQ(local_.inst->server_port, 0);
        EXPECT_STREQ(obj_->database_name, "default");
        ASSERT_EQ(ExecStatement(obj_, kAdminLogin), kLogin) << obj_->status_text;
    }
}

TEST_F(RemoteDatabaseTest, DeletingAClientEndsItsSessionsOnTheServer)
{
    // A local instance connected to sales, and an instance that is a client
    // from its start, each with a session on the server.
    StartedInstance other;
    UserSlot *connected = local_.inst;
    ASSERT_EQ(ExecStatement(obj_, "connect sales@srv1;"), kConnect) << obj_->status_text;
    ASSERT_EQ(ExecStatement(obj_, kAdminLogin), kLogin) << obj_->status_text;
    std::string first = obj_->password;

    NetworkMode(other.inst);
    QRV_SetServerAddress(other.inst, QRV_htonl(0x7F000001), std::stoi(port_));
    VELQUOR_OBJECT *client = NewVelquorObject(other.inst);
    ASSERT_EQ(ExecStatement(client, kAdminLogin), kLogin) << client->status_text;
    std::string second = client->password;
    ASSERT_TRUE(TokenAlive(first));
    ASSERT_TRUE(TokenAlive(second));

    obj_ = nullptr;  // goes with its instance
    local_.inst = nullptr;
    ZORQ_DeleteInstance(connected);
    EXPECT_FALSE(TokenAlive(first));
    EXPECT_TRUE(TokenAlive(second));
    // The engine's own deletion, as the shells use it, does the same.
    other.inst = nullptr;
    DeleteInstance(client->slot);
    EXPECT_FALSE(TokenAlive(second));
}

TEST_F(RemoteDatabaseTest, DisconnectReturnsHomeWhenTheServerIsGone)
{
    // The address the instance had before is what it has again after.
    QRV_SetServerAddress(local_.inst, QRV_htonl(0x0A010203), 7777);
    ASSERT_EQ(ExecStatement(obj_, "connect sales@srv1;"), kConnect) << obj_->status_text;
    EXPECT_EQ(QRV_GetServerAddressRecord(local_.inst).address, QRV_htonl(0x7F000001));
    ASSERT_EQ(ExecStatement(obj_, "login root1,rootpw12;"), kLogin) << obj_->status_text;
    server_.Stop();
    EXPECT_EQ(ExecStatement(obj_, "disconnect;"), kDisconnect);
    EXPECT_STREQ(obj_->status_text, "Disconnected. Current database is 'default'!");
    EXPECT_EQ(local_.inst->local_mode, 1);
    EXPECT_STREQ(obj_->user_name, "");
    EXPECT_STREQ(obj_->password, "");
    EXPECT_EQ(local_.inst->server_address, 0x0A010203);
    EXPECT_EQ(local_.inst->server_port, 7777);
    EXPECT_EQ(QRV_GetServerAddressRecord(local_.inst).address, QRV_htonl(0x0A010203));
}

// An instance that is a client from its start: DISCONNECT ends the session
// on the server and leaves the client where a local run leaves a session.
TEST_F(RemoteDatabaseTest, ClientDisconnectMatchesALocalRun)
{
    StartedInstance reference;
    StartedInstance client;
    NetworkMode(client.inst);
    QRV_SetServerAddress(client.inst, QRV_htonl(0x7F000001), std::stoi(port_));
    VELQUOR_OBJECT *ref = NewVelquorObject(reference.inst);
    VELQUOR_OBJECT *remote = NewVelquorObject(client.inst);
    std::string token;
    for (const char *text : {"disconnect;", kAdminLogin, "disconnect;", "select * from systable;", "disconnect;"}) {
        SCOPED_TRACE(text);
        if (remote->password[0] != '\0')
            token = remote->password;
        Outcome expected = RunStatement(ref, text);
        EXPECT_EQ(RunStatement(remote, text), expected);
        EXPECT_STREQ(remote->database_name, ref->database_name);
        EXPECT_STREQ(remote->user_name, ref->user_name);
    }
    EXPECT_FALSE(token.empty());
    EXPECT_FALSE(TokenAlive(token));
    FreeVelquorObject(ref);
    FreeVelquorObject(remote);
}

// A client started from its configuration file, or from the start's own
// address and port when there is no file, sends to that server.
TEST_F(RemoteDatabaseTest, ClientStartAttachesTheConfiguredServer)
{
    for (bool with_file : {true, false}) {
        SCOPED_TRACE(with_file ? "configuration file" : "start arguments");
        TempHome home;
        if (with_file)
            home.write("zorq.cfg", "entry\n[DatabaseHome] " + home.path() +
                                       "\n[ServerIpAddress] 127.0.0.1\n[ServerPortNo] " + port_ + "\nend\n");
        CwdChangeDir(home.path().c_str());
        UserSlot *inst = CreateVelquorInstance();
        NetworkMode(inst);
        ASSERT_EQ(ZORQ_StartVelquor(inst, home.path().c_str(), with_file ? "10.9.9.9" : "127.0.0.1",
                                    with_file ? "1" : port_.c_str()),
                  inst)
            << inst->status_text;
        VELQUOR_OBJECT *obj = NewVelquorObject(inst);
        EXPECT_EQ(ExecStatement(obj, "login root1,rootpw12;"), kLogin) << obj->status_text;
        EXPECT_EQ(ExecStatement(obj, "connect sales;"), kConnect) << obj->status_text;
        EXPECT_STREQ(obj->database_name, "sales");
        ZORQ_DeleteInstance(inst);
    }
}

// A listener that accepts and never answers.
class SilentServer {
public:
    SilentServer()
    {
        listening_ = QRV_SocketCreateTcp();
        QrvSocketAddress address{QRV_AF_INET, 0, QRV_htonl(0x7F000001)};
        EXPECT_EQ(QRV_SocketBind(listening_, &address, true), 0);
        EXPECT_EQ(QRV_SocketListen(listening_, 4), 0);
        EXPECT_EQ(QRV_SocketLocalAddress(listening_, &address), 0);
        port_ = QRV_ntohs(address.port);
    }
    ~SilentServer()
    {
        for (int32_t s : accepted_)
            QRV_SocketClose(s);
        QRV_SocketClose(listening_);
    }
    int32_t port() const { return port_; }
    // Waits for the next connection and its first bytes.
    void AwaitRequest()
    {
        QrvSocketAddress peer{};
        int32_t s = QRV_SocketAccept(listening_, &peer);
        ASSERT_GE(s, 0);
        accepted_.push_back(s);
        char byte;
        ASSERT_EQ(QRV_SocketRecv(s, &byte, 1), 1);
    }
    // Reads the next connection's whole request and closes it unanswered.
    WireHeader TakeRequest(std::string *text)
    {
        WireHeader h{};
        h.command_code = -1;
        // A statement the client refuses never connects: no hang for that.
        if (QRV_SocketWaitReadable(listening_, 30000) != 1)
            return h;
        QrvSocketAddress peer{};
        int32_t s = QRV_SocketAccept(listening_, &peer);
        if (s < 0)
            return h;
        WireLink link;
        InitWireLink(&link, WireProtocol::kB, s, nullptr, true);
        std::vector<uint8_t> buffer(kWireBufferSize);
        int32_t length = 0;
        if (ReceiveWireMessage(&link, buffer.data(), kWireBufferSize, 30000, &h, &length) == WireStatus::kOk)
            text->assign(reinterpret_cast<char *>(buffer.data()) + kWireHeaderSize,
                         static_cast<size_t>(h.data_length));
        QRV_SocketClose(s);
        return h;
    }

private:
    int32_t listening_ = -1;
    int32_t port_ = 0;
    std::vector<int32_t> accepted_;
};

TEST(RemoteCallCancel, CancelEndsACallToASilentServer)
{
    ThreadDirGuard dir_guard;
    SilentServer silent;
    StartedInstance client;
    NetworkMode(client.inst);
    QRV_SetServerAddress(client.inst, QRV_htonl(0x7F000001), silent.port());
    VELQUOR_OBJECT *obj = NewVelquorObject(client.inst);

    // Nothing runs yet: a cancel is harmless.
    EXPECT_EQ(ZORQ_CancelObject(obj), 1);
    for (const char *text : {"select * from parts;", "login quorvane,tolvibe;"}) {
        SCOPED_TRACE(text);
        std::atomic<int32_t> result{-1};
        std::thread call([&] { result = ExecStatement(obj, text); });
        silent.AwaitRequest();
        EXPECT_EQ(ZORQ_CancelObject(obj), 1);
        call.join();
        EXPECT_EQ(result, 0);
        std::string status = obj->status_text;
        EXPECT_TRUE(status == "Receive communication error" || status == "Send communication error") << status;
    }
    FreeVelquorObject(obj);
}

TEST(RemoteCommandCodes, EachStatementGoesWithItsCode)
{
    ThreadDirGuard dir_guard;
    SilentServer silent;
    StartedInstance client;
    NetworkMode(client.inst);
    QRV_SetServerAddress(client.inst, QRV_htonl(0x7F000001), silent.port());
    VELQUOR_OBJECT *obj = NewVelquorObject(client.inst);
    struct Case {
        const char *text;
        int32_t code;
    } cases[] = {
        {"select * from parts;", 1},       {"create database x;", 20},     {"CREATE SUPERUSER a, b;", 43},
        {"upload parts;", 46},             {"writestorage parts;", 46},    {"download parts;", 47},
        {"readstorage parts;", 51},        {"open parts;", 65},            {"run stored report;", 78},
        {"drop index parts.id;", 19},      {"use default;", 76},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string sent;
        std::thread call([&] { EXPECT_EQ(ExecStatement(obj, c.text), 0); });
        WireHeader request = silent.TakeRequest(&sent);
        call.join();
        EXPECT_EQ(request.command_code, c.code);
        EXPECT_EQ(sent, c.text);
        EXPECT_EQ(request.sender_kind, kWireFromClient);
    }
    FreeVelquorObject(obj);
}

} // namespace
