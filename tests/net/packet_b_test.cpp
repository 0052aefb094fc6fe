/*
 * Exercises a simpler message protocol in which the sender waits for no answers: a message is cut
 * into fixed-size packets of at most 400 data bytes, and the reader takes them only in serial
 * order. SentPackets captures what the sender writes, Receive feeds the reader packets with fields
 * set by hand, and the round trip joins the two halves. Short messages fit into the socket's
 * buffers, so there one thread can write first and read afterwards.
 */
#include "net/packet_b.h"

#include "loopback_pair.h"
#include "raw_packets.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

constexpr int32_t kWaitMs = 5000;

// The raw fields of every packet a message of n bytes goes out as.
std::vector<CommPacket> SentPackets(int32_t n)
{
    LoopbackPair pair;
    std::vector<uint8_t> message = NoiseBytes(n);
    EXPECT_EQ(SendCommPacket(nullptr, pair.client, message.data(), n, kCommRequest, kWaitMs), WireStatus::kOk);
    // Closing ends the loop below: packets already sent can still be read, and after them
    // WireRecvExact fails at once instead of waiting out kWaitMs.
    pair.CloseClient();
    std::vector<CommPacket> packets;
    uint8_t bytes[kCommPacketSize];
    while (WireRecvExact(pair.server, bytes, kCommPacketSize, kWaitMs) == WireStatus::kOk) {
        CommPacket p;
        DecodeCommPacket(bytes, &p);
        packets.push_back(p);
    }
    return packets;
}

TEST(PacketB, MessagesAreCutIntoNumberedPacketsOf400Bytes)
{
    // An empty message goes out as no packet at all and still counts as sent. 401 bytes give
    // packets of 400 and 1, and 1200 bytes give three full ones without an empty fourth.
    struct Case {
        int32_t length;
        std::vector<int32_t> data_lengths;
    } cases[] = {
        {0, {}},
        {1, {1}},
        {400, {400}},
        {401, {400, 1}},
        {1200, {400, 400, 400}},
    };
    for (const Case &c : cases) {
        std::vector<CommPacket> packets = SentPackets(c.length);
        ASSERT_EQ(packets.size(), c.data_lengths.size()) << c.length;
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].command, kCommRequest);
            EXPECT_EQ(packets[i].serial, static_cast<int32_t>(i));
            EXPECT_EQ(packets[i].last, i + 1 == packets.size() ? 1 : 0);
            EXPECT_EQ(packets[i].total_length, c.length);
            EXPECT_EQ(packets[i].compressed, 0);
            EXPECT_EQ(packets[i].data_length, c.data_lengths[i]);
        }
    }
}

TEST(PacketB, PacketLayoutIsByteExact)
{
    CommPacket p{};
    p.command = kCommReply;
    p.serial = 7;
    p.last = 1;
    p.total_length = 0x01020304;
    p.data_length = 3;
    p.data[0] = 'a';
    p.data[1] = 'b';
    p.data[2] = 'c';
    p.data[3] = 'z';  // beyond the data length: not sent
    uint8_t bytes[kCommPacketSize];
    EncodeCommPacket(p, bytes);
    struct Field {
        int32_t offset;
        int32_t width;
        uint64_t value;
    } fields[] = {{0, 4, 2}, {4, 4, 7}, {8, 4, 0}, {12, 4, 1}, {16, 4, 0x01020304}, {20, 4, 0},
                  {24, 4, 0}, {92, 4, 3}, {96, 1, 'a'}, {97, 1, 'b'}, {98, 1, 'c'}, {99, 1, 0}};
    for (const Field &f : fields)
        EXPECT_EQ(WireGet(bytes, f.offset, f.width), f.value) << "offset " << f.offset;
    // The table stops at offset 27 and goes on at 92; the 64 bytes between must go out as zero.
    for (int32_t i = 28; i < 92; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
}

TEST(PacketB, RoundTripsOverLoopback)
{
    // The largest size, 328560 bytes, takes 822 packets, the final one with 160 bytes, and fills
    // the reader's buffer exactly. That much may not fit into the socket's buffers, hence the
    // sending thread.
    for (int32_t n : {1, 399, 400, 401, 5000, 880 + 0x50000}) {
        LoopbackPair pair;
        std::vector<uint8_t> message = NoiseBytes(n, static_cast<uint32_t>(n));
        WireStatus sent = WireStatus::kFailed;
        std::thread sender([&] {
            sent = SendCommPacket(nullptr, pair.client, message.data(), n, kCommReply, kWaitMs);
        });
        std::vector<uint8_t> buffer(880 + 0x50000);
        int32_t length = 0;
        EXPECT_EQ(ReadCommMessage(nullptr, pair.server, buffer.data(), static_cast<int32_t>(buffer.size()), kCommReply,
                                  kWaitMs, &length),
                  WireStatus::kOk)
            << n;
        sender.join();
        EXPECT_EQ(sent, WireStatus::kOk);
        ASSERT_EQ(length, n);
        buffer.resize(static_cast<size_t>(n));
        EXPECT_EQ(buffer, message) << n;
    }
}

// Packets a broken peer sends: {command, serial, last, total, data length}.
using RawPacket = RawCommPacket;

WireStatus Receive(const std::vector<RawPacket> &raw, int32_t room, bool close_after, int32_t wait_ms = kWaitMs,
                   int32_t truncate_last_by = 0)
{
    LoopbackPair pair;
    std::vector<uint8_t> bytes = CommPacketBytes(raw);
    // This cuts the end off the stream: with 100 bytes removed, 396 bytes of a single 496-byte
    // packet arrive.
    bytes.resize(bytes.size() - static_cast<size_t>(truncate_last_by));
    EXPECT_EQ(WireSendAll(pair.client, bytes.data(), static_cast<int32_t>(bytes.size()), kWaitMs), WireStatus::kOk);
    if (close_after)
        pair.CloseClient();
    std::vector<uint8_t> buffer(static_cast<size_t>(room));
    // It starts at -1 so that the 0 expected after a failure must come from ReadCommMessage.
    int32_t length = -1;
    WireStatus st = ReadCommMessage(nullptr, pair.server, buffer.data(), room, kCommRequest, wait_ms, &length);
    if (st != WireStatus::kOk) {
        EXPECT_EQ(length, 0);
    }
    return st;
}

TEST(PacketB, BrokenPacketsFailTheMessage)
{
    // The reader gets 900 bytes of room, so a total of 1000 is too long. Where the total changes,
    // the 100 bytes of the second packet are just what the first total of 500 leaves after 400, so
    // only the new total of 800 is wrong. Data beyond the total means 400 + 2 = 402 bytes against
    // 401.
    struct Case {
        const char *what;
        std::vector<RawPacket> packets;
        WireStatus expected;
    } cases[] = {
        {"good two-packet message", {{1, 0, 0, 401, 400}, {1, 1, 1, 401, 1}}, WireStatus::kOk},
        {"serial 1 first", {{1, 1, 1, 10, 10}}, WireStatus::kMalformed},
        {"serial repeated", {{1, 0, 0, 800, 400}, {1, 0, 1, 800, 400}}, WireStatus::kMalformed},
        {"reply where a request is expected", {{2, 0, 1, 10, 10}}, WireStatus::kMalformed},
        {"data length 0", {{1, 0, 1, 10, 0}}, WireStatus::kMalformed},
        {"data length 401", {{1, 0, 1, 401, 401}}, WireStatus::kMalformed},
        {"data length 0x7fffffff", {{1, 0, 1, 10, 0x7fffffff}}, WireStatus::kMalformed},
        {"data length negative", {{1, 0, 1, 10, -5}}, WireStatus::kMalformed},
        {"total 0", {{1, 0, 1, 0, 10}}, WireStatus::kMalformed},
        {"total 0x7fffffff", {{1, 0, 0, 0x7fffffff, 400}}, WireStatus::kMalformed},
        {"total beyond the buffer", {{1, 0, 0, 1000, 400}}, WireStatus::kMalformed},
        {"total changes", {{1, 0, 0, 500, 400}, {1, 1, 1, 800, 100}}, WireStatus::kMalformed},
        {"data beyond the total", {{1, 0, 0, 401, 400}, {1, 1, 1, 401, 2}}, WireStatus::kMalformed},
        {"last packet short of the total", {{1, 0, 1, 500, 400}}, WireStatus::kMalformed},
        {"total reached without a last flag", {{1, 0, 0, 400, 400}, {1, 1, 1, 400, 1}}, WireStatus::kMalformed},
        {"peer closes before the last packet", {{1, 0, 0, 800, 400}}, WireStatus::kClosed},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Receive(c.packets, 900, true), c.expected) << c.what;
}

TEST(PacketB, TruncatedPacketReadsAsClosedOrTimedOut)
{
    // The peer closes in the middle of a packet.
    EXPECT_EQ(Receive({{1, 0, 1, 10, 10}}, 900, true, kWaitMs, 100), WireStatus::kClosed);
    // The peer stays connected but silent: the idle time-out ends the read.
    EXPECT_EQ(Receive({{1, 0, 1, 10, 10}}, 900, false, 50, 100), WireStatus::kTimedOut);
    // Here not even a part of a packet arrives, and an open but silent connection still counts as
    // a time-out, not as a close.
    EXPECT_EQ(Receive({}, 900, false, 50), WireStatus::kTimedOut);
}

}  // namespace
