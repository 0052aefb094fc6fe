/*
 * Runs two WireLink ends against each other over a loopback socket pair. One test plays a whole
 * SELECT exchange, under protocol B and under protocol A with and without compression; the other
 * sends packets that are too short or whose data length is wrong, and expects the receiver to
 * refuse them. A received message lies in the buffer header first, with its data from offset
 * kWireHeaderSize on. The order of the replies matters to the client: the columns decoded from the
 * first are what the row after it is checked against.
 */
#include "net/wire_link.h"

#include "loopback_pair.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int32_t kWaitMs = 5000;

// Takes h by value, so the length set here stays out of the caller's header and one reply header
// can serve three messages of different sizes. The length comes from data itself, which keeps
// header and bytes in agreement.
std::vector<uint8_t> Message(WireHeader h, const std::string &data)
{
    h.data_length = static_cast<int32_t>(data.size());
    std::vector<uint8_t> out(kWireHeaderSize + data.size());
    EXPECT_EQ(EncodeWireMessage(h, data.data(), out.data(), static_cast<int32_t>(out.size())),
              static_cast<int32_t>(out.size()));
    return out;
}

// A request answered by a descriptor message, one row and the final reply,
// as a server agent answers a SELECT.
TEST(WireLink, RequestAndReplySequenceOverEitherProtocol)
{
    // Compression is tried under protocol A alone. Its flag sits in the link's call part, and both
    // ends get the same value before any byte moves.
    struct Case {
        WireProtocol protocol;
        bool compress;
    } cases[] = {{WireProtocol::kB, false}, {WireProtocol::kA, false}, {WireProtocol::kA, true}};
    for (const Case &c : cases) {
        LoopbackPair pair;
        WireLink client;
        WireLink server;
        InitWireLink(&client, c.protocol, pair.client, nullptr, false);
        InitWireLink(&server, c.protocol, pair.server, nullptr, true);
        client.call.compress = c.compress;
        server.call.compress = c.compress;

        // Each end waits for the other's messages, so the server side runs on a thread of its own.
        std::thread agent([&] {
            std::vector<uint8_t> buffer(kWireBufferSize);
            WireHeader request;
            int32_t length = 0;
            ASSERT_EQ(ReceiveWireMessage(&server, buffer.data(), kWireBufferSize, kWaitMs, &request, &length),
                      WireStatus::kOk);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer.data()) + kWireHeaderSize,
                                  static_cast<size_t>(request.data_length)),
                      "SELECT ID, NAME FROM T");
            WireHeader reply{};
            reply.sender_kind = kWireFromServer;
            reply.message_type = SERVICE_SQL_COMMAND_REPLY;
            reply.command_code = request.command_code;
            reply.ReturnCode = 1;
            reply.PacketNo = 1;
            reply.column_count = 2;
            WireColumn columns[2] = {};
            WireSetText(columns[0].name, sizeof columns[0].name, "ID");
            columns[0].type = 'N';
            columns[0].width = 5;
            WireSetText(columns[1].name, sizeof columns[1].name, "NAME");
            columns[1].type = 'C';
            columns[1].width = 10;
            // The descriptors lie back to back. Their total length has to equal column_count times
            // kWireColumnSize, or the client's DecodeWireColumns refuses the message.
            std::string descriptors(2 * kWireColumnSize, '\0');
            EncodeWireColumn(columns[0], reinterpret_cast<uint8_t *>(descriptors.data()));
            EncodeWireColumn(columns[1], reinterpret_cast<uint8_t *>(descriptors.data()) + kWireColumnSize);
            std::vector<uint8_t> m = Message(reply, descriptors);
            ASSERT_EQ(SendWireMessage(&server, m.data(), static_cast<int32_t>(m.size()), kWaitMs), WireStatus::kOk);
            // A row carries no descriptors, so the count goes back to 0. Its 16 bytes are a blank
            // state byte, ID right-aligned in 5 and NAME filled with blanks to 10.
            reply.column_count = 0;
            reply.PacketNo = 2;
            m = Message(reply, "     1alice     ");
            ASSERT_EQ(SendWireMessage(&server, m.data(), static_cast<int32_t>(m.size()), kWaitMs), WireStatus::kOk);
            // The two replies before this one went out with last at 0; setting it ends the
            // sequence. ReturnCode changes from 1 to 4 as well, so the client's check proves that
            // the final reply's own value arrived.
            reply.message_type = SERVICE_SQL_COMMAND_REPLY_DONE;
            reply.last = 1;
            reply.PacketNo = 3;
            reply.ReturnCode = 4;
            reply.row_count = 1;
            m = Message(reply, "1 row selected");
            ASSERT_EQ(SendWireMessage(&server, m.data(), static_cast<int32_t>(m.size()), kWaitMs), WireStatus::kOk);
        });

        WireHeader request{};
        request.sender_kind = kWireFromClient;
        WireSetText(request.sender_name, sizeof request.sender_name, "client");
        request.command_code = 1;
        request.last = 1;
        request.PacketNo = 1;
        WireSetText(request.user_name, sizeof request.user_name, "ALICE");
        std::vector<uint8_t> m = Message(request, "SELECT ID, NAME FROM T");
        ASSERT_EQ(SendWireMessage(&client, m.data(), static_cast<int32_t>(m.size()), kWaitMs), WireStatus::kOk);

        std::vector<uint8_t> buffer(kWireBufferSize);
        WireHeader h;
        int32_t length = 0;
        ASSERT_EQ(ReceiveWireMessage(&client, buffer.data(), kWireBufferSize, kWaitMs, &h, &length), WireStatus::kOk);
        EXPECT_EQ(h.message_type, SERVICE_SQL_COMMAND_REPLY);
        // Room for four though two arrive: the number given to DecodeWireColumns is an upper
        // limit, not the expected count.
        WireColumn columns[4];
        ASSERT_EQ(DecodeWireColumns(h, buffer.data() + kWireHeaderSize, columns, 4), WireStatus::kOk);
        EXPECT_STREQ(columns[1].name, "NAME");
        ASSERT_EQ(ReceiveWireMessage(&client, buffer.data(), kWireBufferSize, kWaitMs, &h, &length), WireStatus::kOk);
        EXPECT_EQ(h.PacketNo, 2);
        // The decoded widths give 1 + 5 + 10 = 16, the row's data length. The columns are held
        // apart from buffer, which the second receive has overwritten by now.
        EXPECT_EQ(CheckWireRow(h, buffer.data() + kWireHeaderSize, columns, 2), WireStatus::kOk);
        ASSERT_EQ(ReceiveWireMessage(&client, buffer.data(), kWireBufferSize, kWaitMs, &h, &length), WireStatus::kOk);
        EXPECT_EQ(h.message_type, SERVICE_SQL_COMMAND_REPLY_DONE);
        EXPECT_EQ(h.last, 1);
        EXPECT_EQ(h.command_code, 1);
        EXPECT_EQ(h.ReturnCode, 4);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer.data()) + kWireHeaderSize, 14), "1 row selected");
        // The thread uses this round's links and sockets by reference, so it has to finish before
        // they go at the end of the loop body.
        agent.join();
    }
}

TEST(WireLink, MessagesWhoseHeaderDisagreesWithTheirLengthAreRefused)
{
    // data_length has 64 bits so that the table can hold 0xffffffff; put into the header's 4
    // bytes, it reads back as -1.
    struct Case {
        const char *what;
        int32_t length;
        int64_t data_length;
    } cases[] = {
        {"shorter than a header", 100, 0},
        {"data length 0x7fffffff", kWireHeaderSize, 0x7fffffff},
        {"data length beyond the bytes", kWireHeaderSize + 10, 11},
        {"data length negative", kWireHeaderSize + 10, 0xffffffff},
    };
    for (const Case &c : cases) {
        LoopbackPair pair;
        std::vector<uint8_t> m(static_cast<size_t>(c.length), 0);
        // The 100-byte message ends before offset 136, where the data length belongs, so writing
        // it would run past the vector. That message stays all zeros.
        if (c.length >= kWireHeaderSize)
            WirePut(m.data(), 136, static_cast<uint64_t>(c.data_length), 4);
        // The bytes go out without passing the message encoder, so the header may claim any
        // length. Sending and receiving share one thread here: the packet waits in the socket
        // until it is read.
        ASSERT_EQ(SendCommPacket(nullptr, pair.client, m.data(), c.length, kCommRequest, kWaitMs), WireStatus::kOk);
        WireLink server;
        InitWireLink(&server, WireProtocol::kB, pair.server, nullptr, true);
        std::vector<uint8_t> buffer(kWireBufferSize);
        WireHeader h;
        // Starts at -1, so the 0 expected after the refusal can only have been written by the
        // receive.
        int32_t length = -1;
        EXPECT_EQ(ReceiveWireMessage(&server, buffer.data(), kWireBufferSize, kWaitMs, &h, &length),
                  WireStatus::kMalformed)
            << c.what;
        EXPECT_EQ(length, 0);
    }
}

}  // namespace
