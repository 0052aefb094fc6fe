// Started instances and a server run by either agent on 127.0.0.1 and a port
// the system picks, on a thread of its own until the holder goes; and a raw
// client that speaks the agent's packet protocol.
#pragma once
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "corvadb.h"
#include "core/instance.h"
#include "core/platform/paths.h"
#include "core/platform/socket.h"
#include "exec/startup.h"
#include "net/net_socket.h"
#include "net/wire_link.h"
#include "temp_home.h"

// An instance started in local mode on its own home with a db directory.
struct StartedInstance {
    TempHome home;
    UserSlot *inst = nullptr;
    StartedInstance()
    {
        home.mkdir("db");
        CwdChangeDir(home.path().c_str());
        inst = CreateVelquorInstance();
        inst->local_mode = 1;
        if (StartVelquor(inst, home.path().c_str(), nullptr, nullptr) != inst)
            ADD_FAILURE() << inst->status_text;
    }
    ~StartedInstance()
    {
        if (inst != nullptr)
            DeleteInstance(inst);
    }
    StartedInstance(const StartedInstance &) = delete;
    StartedInstance &operator=(const StartedInstance &) = delete;
};

enum class Agent {
    kConnectQueue,  // protocol B, one server thread
    kPolling,       // protocol A, served on the agent's own thread
};

// The process's open sockets alone: a connection's end, whatever files the
// engine keeps open between statements meanwhile.
inline int CountOpenSockets()
{
    int n = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    while (dirent *entry = readdir(dir)) {
        char link[64];
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t got = readlink(path.c_str(), link, sizeof link - 1);
        if (got > 0 && std::string_view(link, static_cast<size_t>(got)).starts_with("socket:"))
            ++n;
    }
    closedir(dir);
    return n;
}

inline const char *AgentName(Agent agent)
{
    return agent == Agent::kPolling ? "Polling" : "ConnectQueue";
}

// A server master in server mode, served by the given agent.
class TestServer {
public:
    explicit TestServer(Agent agent) : agent_(agent)
    {
        UserSlot *s = instance_.inst;
        ZORQ_SetServerMode(s);
        s->server_master_mode = 1;
        QRV_SetServerAddress(s, QRV_htonl(0x7F000001), 0);
        ZORQ_StartServer(s);
        thread_ = std::thread([this, s] {
            int r = agent_ == Agent::kPolling ? ZORQ_StartQuorvaneNetworkAgent(s, "test")
                                              : ZORQ_StartQuorvaneNetworkAgentConnectQ(s, "test");
            __atomic_store_n(&result_, r, __ATOMIC_RELEASE);
        });
        while (__atomic_load_n(&s->listening_socket, __ATOMIC_ACQUIRE) == 0 &&
               __atomic_load_n(&result_, __ATOMIC_ACQUIRE) == -1)
            std::this_thread::yield();
        QrvSocketAddress bound{};
        if (QRV_SocketLocalAddress(__atomic_load_n(&s->listening_socket, __ATOMIC_ACQUIRE), &bound) != 0)
            ADD_FAILURE() << "the agent did not listen";
        port_ = QRV_ntohs(bound.port);
    }
    ~TestServer()
    {
        ZORQ_StopServer(instance_.inst);
        thread_.join();
        EXPECT_EQ(result_, 1);
    }
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    UserSlot *inst() const { return instance_.inst; }
    const std::string &home() const { return instance_.home.path(); }
    int32_t port() const { return port_; }
    Agent agent() const { return agent_; }
    WireProtocol protocol() const { return agent_ == Agent::kPolling ? WireProtocol::kA : WireProtocol::kB; }

private:
    Agent agent_;
    StartedInstance instance_;
    std::thread thread_;
    int result_ = -1;
    int32_t port_ = 0;
};

// How long a test client waits for the server to take or answer a request:
// far beyond what a served request needs, also under load in a sanitizer
// build, so that a client gives up only on a server that dropped it.
constexpr int32_t kClientWaitMs = 60000;

// A connection to 127.0.0.1:port, closed when it goes; from another loopback
// address (host order, e.g. 0x7F000002) when from is given, as a client of
// another host would come.
class RawConnection {
public:
    RawConnection(int32_t port, WireProtocol protocol, uint32_t from = 0)
    {
        s_ = QRV_SocketCreateTcp();
        QrvSocketAddress source{QRV_AF_INET, 0, QRV_htonl(from)};
        if (from != 0 && QRV_SocketBind(s_, &source, false) != 0)
            ADD_FAILURE() << "could not bind to " << std::hex << from;
        QrvSocketAddress address{QRV_AF_INET, QRV_htons(static_cast<uint16_t>(port)), QRV_htonl(0x7F000001)};
        if (QRV_SocketConnect(s_, &address) != 0)
            ADD_FAILURE() << "no connection to port " << port;
        InitWireLink(&link_, protocol, s_, nullptr, false);
    }
    ~RawConnection() { Close(); }
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    void Close()
    {
        if (s_ > 0)
            QRV_SocketClose(s_);
        s_ = 0;
    }
    int32_t socket() const { return s_; }
    WireLink *link() { return &link_; }
    bool SendBytes(const std::vector<uint8_t> &bytes)
    {
        return WireSendAll(s_, bytes.data(), static_cast<int32_t>(bytes.size()), 5000) == WireStatus::kOk;
    }
    // Sends bytes as one message by the link's protocol, whatever they hold.
    bool SendMessage(const std::vector<uint8_t> &message)
    {
        int32_t n = static_cast<int32_t>(message.size());
        WireStatus st = link_.protocol == WireProtocol::kA
                            ? SendFullRequest(&link_.call, message.data(), n, kClientWaitMs)
                            : SendCommPacket(nullptr, s_, message.data(), n, kCommRequest, kClientWaitMs);
        return st == WireStatus::kOk;
    }
    // No more bytes from this end; the server reads the connection as closed.
    void EndSending() { shutdown(s_, SHUT_WR); }

private:
    int32_t s_ = 0;
    WireLink link_;
};

// A request message: the statement text with the given code, identity texts
// and switches as a client would set them.
struct RequestSpec {
    RequestSpec(std::string text_ = {}, int32_t code_ = 0, std::string user_ = {}, std::string password_ = {},
                char privilege_ = 0)
        : text(std::move(text_)), code(code_), user(std::move(user_)), password(std::move(password_)),
          privilege(privilege_)
    {
    }
    std::string text;
    int32_t code = 0;
    std::string user;
    std::string password;  // the session token
    char privilege = 0;
    std::string database;
    uint8_t debug = 0;
    uint8_t comm_trace = 0;
    uint8_t compression = 0;
    uint8_t mem_debug = 0;
    uint8_t encryption = 0;
    uint8_t cursor_mode = 0;
    uint8_t no_work = 0;
};

inline std::vector<uint8_t> EncodeRequest(const RequestSpec &spec)
{
    WireHeader h{};
    h.sender_kind = kWireFromClient;
    WireSetText(h.sender_name, sizeof h.sender_name, "client");
    h.command_code = spec.code;
    h.last = 1;
    h.no_work = spec.no_work;
    h.PacketNo = 1;
    h.sender_sequence = 1;
    h.data_length = static_cast<int32_t>(spec.text.size());
    h.privilege = spec.privilege;
    h.debug = spec.debug;
    h.comm_trace = spec.comm_trace;
    h.compression = spec.compression;
    h.mem_debug = spec.mem_debug;
    h.encryption = spec.encryption;
    h.cursor_mode = spec.cursor_mode;
    WireSetText(h.user_name, sizeof h.user_name, spec.user.c_str());
    WireSetText(h.password, sizeof h.password, spec.password.c_str());
    WireSetText(h.database, sizeof h.database, spec.database.c_str());
    std::vector<uint8_t> out(static_cast<size_t>(kWireHeaderSize) + spec.text.size());
    EncodeWireMessage(h, spec.text.data(), out.data(), static_cast<int32_t>(out.size()));
    return out;
}

// What came back for one request.
struct ReplySet {
    std::vector<WireHeader> headers;  // every reply, the final one last
    std::string status;               // the final reply's text
    bool final_reply = false;
    WireHeader last() const { return headers.empty() ? WireHeader{} : headers.back(); }
};

// Reads replies until the final one or a failed read (the server closed).
inline ReplySet ReadReplies(RawConnection *c, int32_t timeout_ms = kClientWaitMs)
{
    ReplySet r;
    std::vector<uint8_t> buffer(kWireBufferSize);
    for (;;) {
        WireHeader h;
        int32_t length = 0;
        if (ReceiveWireMessage(c->link(), buffer.data(), kWireBufferSize, timeout_ms, &h, &length) != WireStatus::kOk)
            return r;
        r.headers.push_back(h);
        if (h.last == 1) {
            r.final_reply = true;
            r.status.assign(reinterpret_cast<const char *>(buffer.data()) + kWireHeaderSize,
                            static_cast<size_t>(h.data_length));
            return r;
        }
    }
}

// One request on a connection of its own to 127.0.0.1:port.
inline ReplySet Request(int32_t port, WireProtocol protocol, const RequestSpec &spec, uint32_t from = 0)
{
    RawConnection c(port, protocol, from);
    if (!c.SendMessage(EncodeRequest(spec)))
        return ReplySet{};
    return ReadReplies(&c);
}

inline ReplySet Request(const TestServer &server, const RequestSpec &spec, uint32_t from = 0)
{
    return Request(server.port(), server.protocol(), spec, from);
}

// A LOGIN through the server: the session token, or "" when refused.
inline std::string LoginToken(int32_t port, WireProtocol protocol, const char *user, const char *password)
{
    RequestSpec spec;
    spec.text = std::string("login ") + user + "," + password + ";";
    spec.code = 32;
    ReplySet r = Request(port, protocol, spec);
    return r.final_reply && r.last().ReturnCode == 32 ? std::string(r.last().password) : std::string();
}

inline std::string LoginToken(const TestServer &server, const char *user, const char *password)
{
    return LoginToken(server.port(), server.protocol(), user, password);
}
