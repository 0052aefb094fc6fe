// The engine's network client against a server that answers wrongly or goes
// away: the statement fails with a message, the client closes its
// connection, and nothing waits for a reply that will not come.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/platform/text.h"
#include "core/statement.h"
#include "exec/modes.h"
#include "instance_helpers.h"
#include "test_server.h"

namespace {

// A reply message of the server's: header fields as given, data as given.
std::vector<uint8_t> ReplyMessage(bool last, int64_t packet_no, uint16_t columns, const std::vector<uint8_t> &data,
                                  int32_t return_code = 1)
{
    WireHeader h{};
    h.sender_kind = kWireFromMaster;
    h.message_type = last ? SERVICE_SQL_COMMAND_REPLY_DONE : SERVICE_SQL_COMMAND_REPLY;
    h.command_code = 1;
    h.last = last ? 1 : 0;
    h.PacketNo = packet_no;
    h.column_count = columns;
    h.ReturnCode = return_code;
    h.data_length = static_cast<int32_t>(data.size());
    std::vector<uint8_t> out(static_cast<size_t>(kWireHeaderSize) + data.size());
    EncodeWireMessage(h, data.data(), out.data(), static_cast<int32_t>(out.size()));
    return out;
}

// One column "A", character, width 4.
std::vector<uint8_t> OneColumn()
{
    WireColumn c{};
    CopyText(c.name, sizeof c.name, "A");
    c.type = 'C';
    c.width = 4;
    c.output_length = 4;
    std::vector<uint8_t> data(kWireColumnSize);
    EncodeWireColumn(c, data.data());
    return data;
}

std::vector<uint8_t> Text(const std::string &s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// A listener on 127.0.0.1 that takes one connection, reads one request,
// sends the given replies and then waits for the client to close.
class FakeServer {
public:
    explicit FakeServer(std::vector<std::vector<uint8_t>> replies) : replies_(std::move(replies))
    {
        listening_ = QRV_SocketCreateTcp();
        QrvSocketAddress address{QRV_AF_INET, 0, QRV_htonl(0x7F000001)};
        if (QRV_SocketBind(listening_, &address, true) != 0 || QRV_SocketListen(listening_, 1) != 0 ||
            QRV_SocketLocalAddress(listening_, &address) != 0)
            ADD_FAILURE() << "no listener";
        port_ = QRV_ntohs(address.port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeServer()
    {
        Finish();
        QRV_SocketClose(listening_);
    }
    int32_t port() const { return port_; }
    // Waits for the server's side to end: true when the client closed its
    // connection after the replies.
    bool Finish()
    {
        if (thread_.joinable())
            thread_.join();
        return client_closed_;
    }
    // The command code of the request that came (after Finish).
    int32_t request_code()
    {
        Finish();
        return request_code_;
    }

private:
    void Serve()
    {
        int32_t s = QRV_SocketAccept(listening_, nullptr);
        if (s < 0)
            return;
        std::vector<uint8_t> buffer(kWireBufferSize);
        int32_t length = 0;
        if (ReadCommMessage(nullptr, s, buffer.data(), kWireBufferSize, kCommRequest, 10000, &length) ==
            WireStatus::kOk) {
            WireHeader h;
            if (DecodeWireHeader(buffer.data(), length, &h) == WireStatus::kOk)
                request_code_ = h.command_code;
            for (const std::vector<uint8_t> &m : replies_)
                SendCommPacket(nullptr, s, m.data(), static_cast<int32_t>(m.size()), kCommReply, 10000);
            // A reply list that ends early stands for a server gone away.
            if (replies_.empty() || !replies_.back().empty()) {
                uint8_t byte;
                int32_t n = 0;
                client_closed_ = WireRecvSome(s, &byte, 1, 20000, &n) == WireStatus::kClosed;
            }
        }
        QRV_SocketClose(s);
    }

    std::vector<std::vector<uint8_t>> replies_;
    int32_t listening_ = -1;
    int32_t port_ = 0;
    std::thread thread_;
    bool client_closed_ = false;
    int32_t request_code_ = -1;
};

TEST(RemoteClientReplies, BrokenOrMissingRepliesFailTheStatementAndCloseTheConnection)
{
    ThreadDirGuard dir_guard;
    StartedInstance client;
    NetworkMode(client.inst);

    std::vector<uint8_t> two_columns_short = OneColumn();
    two_columns_short.push_back(0);  // 281 bytes announced as two descriptors
    std::vector<uint8_t> bad_length_final = ReplyMessage(true, 2, 0, Text("done"));
    bad_length_final[136] = 9;  // a data length the message does not have

    struct Case {
        const char *what;
        std::vector<std::vector<uint8_t>> replies;
        const char *status;
    } cases[] = {
        {"descriptor count x 280 is not the data length", {ReplyMessage(false, 1, 2, two_columns_short)},
         "Communication error for the client program"},
        {"descriptor count 0 with data", {ReplyMessage(false, 1, 0, OneColumn())},
         "Communication error for the client program"},
        {"row longer than its columns",
         {ReplyMessage(false, 1, 1, OneColumn()), ReplyMessage(false, 2, 0, Text(" abcdef"))},
         "Communication error for the client program"},
        {"row with an unknown state byte",
         {ReplyMessage(false, 1, 1, OneColumn()), ReplyMessage(false, 2, 0, Text("?abcd"))},
         "Communication error for the client program"},
        {"final reply whose header disagrees with its length",
         {ReplyMessage(false, 1, 1, OneColumn()), bad_length_final}, "Communication error for the client program"},
        {"server goes away after the descriptors", {ReplyMessage(false, 1, 1, OneColumn()), {}},
         "Communication error for the client program"},
        {"server goes away without a reply", {{}}, "Receive communication error"},
    };
    for (const Case &c : cases) {
        FakeServer server(c.replies);
        QRV_SetServerAddress(client.inst, QRV_htonl(0x7F000001), server.port());
        VELQUOR_OBJECT *obj = NewVelquorObject(client.inst);
        EXPECT_EQ(ExecStatement(obj, "select a from t;"), 0) << c.what;
        EXPECT_STREQ(obj->status_text, c.status) << c.what;
        FreeVelquorObject(obj);
        if (!c.replies.back().empty()) {
            EXPECT_TRUE(server.Finish()) << c.what << ": the client kept its connection";
        }
        EXPECT_EQ(server.request_code(), 1) << c.what;
    }
}

} // namespace
