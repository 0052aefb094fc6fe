/*
 * Sends and receives messages across loopback sockets, with the test playing one side by hand
 * where the exchange itself is examined. A message leaves as numbered packets of at most 1328
 * payload bytes, and the receiver answers with acknowledgements or with requests to send a packet
 * again. SendFullRequest waits for those answers, so tests that answer it run it in a second
 * thread and read its status only after joining. Where a failure or a time-out is expected, one
 * thread is enough, because the bytes that decide the result are already on the socket or never
 * come.
 */
#include "net/packet_a.h"

#include "core/platform/compress.h"

#include "loopback_pair.h"
#include "raw_packets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int32_t kWaitMs = 5000;

struct RawPacket {
    PacketAHeader header{};
    std::vector<uint8_t> payload;
};

// Reads one packet the way a peer of this engine would see it.
bool ReadRaw(int32_t s, RawPacket *p)
{
    // Two reads are needed because only the header tells how many payload bytes follow. A false
    // result covers a time-out, a closed peer and a length out of range alike.
    uint8_t head[kPacketAHeaderSize];
    if (WireRecvExact(s, head, kPacketAHeaderSize, kWaitMs) != WireStatus::kOk)
        return false;
    DecodePacketAHeader(head, &p->header);
    // The length comes off the wire as a signed number, so both ends are checked before the cast
    // to size_t; -1 would otherwise ask for a huge resize.
    if (p->header.payload_length < 0 || p->header.payload_length > kPacketAPayload)
        return false;
    p->payload.resize(static_cast<size_t>(p->header.payload_length));
    return p->payload.empty() ||
           WireRecvExact(s, p->payload.data(), static_cast<int32_t>(p->payload.size()), kWaitMs) == WireStatus::kOk;
}

// The defaults describe an acknowledgement the sender accepts: count 1, no payload, last flag set.
// Overriding one of them gives a packet it must drop. ASSERT_EQ requires a void function, and when
// it fails it ends only this helper, not the calling test.
void SendControlRaw(int32_t s, uint8_t type, int64_t buffer_no, int64_t packet_no, int64_t count = 1,
                    int64_t payload = 0, uint8_t last = 1)
{
    PacketAHeader h{};
    h.type = type;
    h.last = last;
    h.buffer_no = buffer_no;
    h.buffer_no_again = buffer_no;
    h.packet_no = packet_no;
    h.packet_count = count;
    h.payload_length = payload;
    uint8_t bytes[kPacketAHeaderSize];
    EncodePacketAHeader(h, bytes);
    ASSERT_EQ(WireSendAll(s, bytes, kPacketAHeaderSize, kWaitMs), WireStatus::kOk);
}

// Sends message through a call in another thread while this thread reads
// every packet and acknowledges it.
std::vector<RawPacket> CaptureSend(const std::vector<uint8_t> &message, bool compress)
{
    LoopbackPair pair;
    PacketACall call;
    call.socket = pair.client;
    call.compress = compress;
    WireStatus sent = WireStatus::kFailed;
    // The lambda writes sent from the other thread, so it may be read only after join.
    std::thread sender([&] {
        sent = SendFullRequest(&call, message.data(), static_cast<int32_t>(message.size()), kWaitMs);
    });
    std::vector<RawPacket> packets;
    RawPacket p;
    // Each packet is acknowledged before its last flag is looked at, because the sender also waits
    // for the final acknowledgement. If a read fails the loop ends too, and join then waits for
    // the sender to give up.
    while (ReadRaw(pair.server, &p)) {
        packets.push_back(p);
        SendControlRaw(pair.server, COMM_ACK, p.header.buffer_no, p.header.packet_no);
        if (p.header.last != 0)
            break;
    }
    sender.join();
    EXPECT_EQ(sent, WireStatus::kOk);
    EXPECT_EQ(call.xmit_no, 2);  // once before the message, once after its last acknowledgement
    return packets;
}

TEST(PacketA, HeaderLayoutIsByteExact)
{
    PacketAHeader h{};
    h.flags = 1;
    h.type = COMM_DATA;
    h.last = 1;
    h.plain_length = 5000;
    h.compressed_length = 321;
    h.buffer_no = 0x0102030405060708;
    h.buffer_no_again = 0x0102030405060708;
    h.packet_no = 0;
    h.packet_count = 1;
    h.payload_length = 321;
    uint8_t bytes[kPacketAHeaderSize];
    // The filler is not zero, so a byte the encoder leaves unwritten shows up as 0xEE where the
    // table expects 0, for example at offsets 5 to 7. The table's fields follow each other without
    // a gap up to offset 72.
    std::memset(bytes, 0xEE, sizeof bytes);
    EncodePacketAHeader(h, bytes);
    struct Field {
        int32_t offset;
        int32_t width;
        uint64_t value;
    } fields[] = {
        {0, 1, 'Q'}, {1, 1, 'V'}, {2, 1, 1},   {3, 1, 0},    {4, 1, 1},
        {5, 3, 0},   {8, 4, 5000}, {12, 4, 321}, {16, 8, 0}, {24, 8, 0x0102030405060708},
        {32, 8, 0},  {40, 8, 1},  {48, 8, 321}, {56, 8, 0},  {64, 8, 0x0102030405060708},
    };
    for (const Field &f : fields)
        EXPECT_EQ(WireGet(bytes, f.offset, f.width), f.value) << "offset " << f.offset;
    PacketAHeader back{};
    DecodePacketAHeader(bytes, &back);
    uint8_t again[kPacketAHeaderSize];
    EncodePacketAHeader(back, again);
    EXPECT_EQ(std::memcmp(bytes, again, sizeof bytes), 0);
}

// The sizes lie around the 1328-byte limit. 1329 bytes need a second packet for one byte, while 3
// * 1328 = 3984 bytes fill three packets and must not be followed by an empty fourth.
TEST(PacketA, MessagesAreCutAtPacketBoundaries)
{
    struct Case {
        int32_t length;
        std::vector<int64_t> payloads;
    } cases[] = {
        {1, {1}},
        {1328, {1328}},
        {1329, {1328, 1}},
        {3 * 1328, {1328, 1328, 1328}},
    };
    for (const Case &c : cases) {
        std::vector<RawPacket> packets = CaptureSend(NoiseBytes(c.length), false);
        // This has to stop the test, since the loop below indexes the expected payloads by packet
        // and would run past their end if too many packets came.
        ASSERT_EQ(packets.size(), c.payloads.size()) << c.length;
        for (size_t i = 0; i < packets.size(); ++i) {
            const PacketAHeader &h = packets[i].header;
            EXPECT_EQ(std::string(h.magic, 2), "QV");
            EXPECT_EQ(h.flags, 0);
            EXPECT_EQ(h.type, COMM_DATA);
            EXPECT_EQ(h.packet_no, static_cast<int64_t>(i));
            EXPECT_EQ(h.packet_count, static_cast<int64_t>(c.payloads.size()));
            EXPECT_EQ(h.payload_length, c.payloads[i]);
            EXPECT_EQ(h.last, i + 1 == packets.size() ? 1 : 0);
            // The length of the whole message is repeated in each packet, so a receiver learns the
            // total from whichever packet arrives first.
            EXPECT_EQ(h.plain_length, c.length);
            EXPECT_EQ(h.compressed_length, 0);
            EXPECT_EQ(h.buffer_no, 1);
            EXPECT_EQ(h.buffer_no_again, 1);
        }
    }
}

TEST(PacketA, CompressionOnlyWhenItMakesTheMessageShorter)
{
    std::vector<uint8_t> text(20000);
    // The literal has 22 characters before its terminating zero, so i % 22 repeats the text
    // without taking in the zero byte.
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<uint8_t>("SELECT * FROM ORDERS; "[i % 22]);
    std::vector<RawPacket> packets = CaptureSend(text, true);
    ASSERT_FALSE(packets.empty());
    const PacketAHeader &h = packets[0].header;
    EXPECT_EQ(h.flags, kPacketACompressed);
    EXPECT_EQ(h.plain_length, 20000);
    EXPECT_GT(h.compressed_length, 0);
    // Uncompressed, 20000 bytes would take 16 packets (15 * 1328 = 19920, then 80 more). The
    // compressed form fits into one, while plain_length still gives the size after inflating.
    EXPECT_LT(h.compressed_length, 1328);
    EXPECT_EQ(h.payload_length, h.compressed_length);
    EXPECT_EQ(packets.size(), 1u);

    // Noise does not shrink, so the sender falls back to the plain form although compression is
    // on: 1328 + 1328 + 344 = 3000 bytes, with flags and compressed_length both 0.
    packets = CaptureSend(NoiseBytes(3000), true);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].header.flags, 0);
    EXPECT_EQ(packets[0].header.compressed_length, 0);
}

TEST(PacketA, RoundTripsOverLoopback)
{
    std::vector<uint8_t> zeros(0x50000, 0);
    std::vector<uint8_t> repeated(kWireBufferSize);
    for (size_t i = 0; i < repeated.size(); ++i)
        repeated[i] = static_cast<uint8_t>('a' + i % 7);
    struct Case {
        std::vector<uint8_t> message;
        bool compress;
    } cases[] = {
        {NoiseBytes(1), false},       {NoiseBytes(1329), false},        {NoiseBytes(kWireBufferSize), false},
        {NoiseBytes(70000), true},    {zeros, true},                    {repeated, true},
    };
    for (const Case &c : cases) {
        LoopbackPair pair;
        PacketACall out;
        out.socket = pair.client;
        out.compress = c.compress;
        PacketACall in;
        in.socket = pair.server;
        WireStatus sent = WireStatus::kFailed;
        // The sender needs its own thread, because SendFullRequest waits for acknowledgements that
        // the receiver on this thread has yet to send.
        std::thread sender([&] {
            sent = SendFullRequest(&out, c.message.data(), static_cast<int32_t>(c.message.size()), kWaitMs);
        });
        std::vector<uint8_t> buffer(kWireBufferSize);
        int32_t length = 0;
        EXPECT_EQ(ReceiveFullRequest(&in, buffer.data(), kWireBufferSize, kWaitMs, &length), WireStatus::kOk);
        sender.join();
        EXPECT_EQ(sent, WireStatus::kOk) << c.message.size();
        ASSERT_EQ(length, static_cast<int32_t>(c.message.size()));
        buffer.resize(static_cast<size_t>(length));
        EXPECT_TRUE(buffer == c.message) << c.message.size();
    }
}

TEST(PacketA, ReceiverAsksAgainForAMissingPacketAndCopiesDuplicatesOnce)
{
    LoopbackPair pair;
    std::vector<uint8_t> message = NoiseBytes(1329);
    PacketACall in;
    in.socket = pair.server;
    std::vector<uint8_t> buffer(kWireBufferSize);
    int32_t length = 0;
    WireStatus received = WireStatus::kFailed;
    std::thread receiver(
        [&] { received = ReceiveFullRequest(&in, buffer.data(), kWireBufferSize, kWaitMs, &length); });

    // Packet 0 holds the first 1328 bytes and packet 1 the single byte at offset 1328. Sending
    // packet 1 first leaves packet 0 as the gap the receiver has to ask for.
    std::vector<uint8_t> last = DataPacket(DataHeader(1329, 1, 2, 1), message.data() + 1328, 1);
    // The header equals that of the genuine last packet and only the byte differs, so overwriting
    // the first copy would leave an X at the end of the message.
    std::vector<uint8_t> junk_last = DataPacket(DataHeader(1329, 1, 2, 1), reinterpret_cast<const uint8_t *>("X"), 1);
    std::vector<uint8_t> first = DataPacket(DataHeader(1329, 0, 2, 1328), message.data(), 1328);
    RawPacket answer;
    ASSERT_EQ(WireSendAll(pair.client, last.data(), static_cast<int32_t>(last.size()), kWaitMs), WireStatus::kOk);
    // Each copy of the last packet is acknowledged and answered with a
    // request for the lowest missing packet; only the first copy is kept.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(ReadRaw(pair.client, &answer));
        EXPECT_EQ(answer.header.type, COMM_ACK);
        EXPECT_EQ(answer.header.packet_no, 1);
        EXPECT_EQ(answer.header.buffer_no, 5);
        EXPECT_EQ(answer.header.packet_count, 1);
        EXPECT_EQ(answer.header.last, 1);
        EXPECT_EQ(answer.header.payload_length, 0);
        ASSERT_TRUE(ReadRaw(pair.client, &answer));
        EXPECT_EQ(answer.header.type, COMM_RETRANSMIT);
        EXPECT_EQ(answer.header.packet_no, 0);
        // The duplicate goes out only after both answers to the first copy were read, so the
        // answers seen in round 1 belong to the duplicate.
        if (round == 0) {
            ASSERT_EQ(WireSendAll(pair.client, junk_last.data(), static_cast<int32_t>(junk_last.size()), kWaitMs),
                      WireStatus::kOk);
        }
    }
    ASSERT_EQ(WireSendAll(pair.client, first.data(), static_cast<int32_t>(first.size()), kWaitMs), WireStatus::kOk);
    ASSERT_TRUE(ReadRaw(pair.client, &answer));
    EXPECT_EQ(answer.header.type, COMM_ACK);
    EXPECT_EQ(answer.header.packet_no, 0);
    receiver.join();
    EXPECT_EQ(received, WireStatus::kOk);
    ASSERT_EQ(length, 1329);
    buffer.resize(1329);
    EXPECT_TRUE(buffer == message);
}

// The test thread plays the receiver. It sends one good acknowledgement, four that must not count
// and one request to send again, all before it reads any reaction, so the packets that come back
// show which answers the sender believed.
TEST(PacketA, SenderResendsOnRequestAndIgnoresBrokenAcknowledgements)
{
    LoopbackPair pair;
    std::vector<uint8_t> message = NoiseBytes(3 * 1328);
    PacketACall out;
    out.socket = pair.client;
    WireStatus sent = WireStatus::kFailed;
    std::thread sender([&] {
        sent = SendFullRequest(&out, message.data(), static_cast<int32_t>(message.size()), kWaitMs);
    });
    RawPacket p;
    for (int64_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(ReadRaw(pair.server, &p));
        EXPECT_EQ(p.header.packet_no, i);
    }
    int64_t no = p.header.buffer_no;
    SendControlRaw(pair.server, COMM_ACK, no, 0);
    SendControlRaw(pair.server, COMM_ACK, no, 2, 2);           // count not 1: dropped
    SendControlRaw(pair.server, COMM_ACK, no, 2, 1, 0, 0);     // no last flag: dropped
    SendControlRaw(pair.server, COMM_ACK, no + 7, 2);          // another message's
    SendControlRaw(pair.server, COMM_ACK, no, 0x7fffffff);     // no such packet
    SendControlRaw(pair.server, COMM_RETRANSMIT, no, 1);
    // Packet 1 comes again and then 2, which was never acknowledged.
    ASSERT_TRUE(ReadRaw(pair.server, &p));
    EXPECT_EQ(p.header.packet_no, 1);
    EXPECT_EQ(std::memcmp(p.payload.data(), message.data() + 1328, 1328), 0);
    // Had one of the broken acknowledgements for packet 2 counted, the sender would have no reason
    // to send it again and this read would fail.
    ASSERT_TRUE(ReadRaw(pair.server, &p));
    EXPECT_EQ(p.header.packet_no, 2);
    // Packet 0 is not acknowledged a second time, so its first acknowledgement must still hold for
    // the send to end with kOk.
    SendControlRaw(pair.server, COMM_ACK, no, 1);
    SendControlRaw(pair.server, COMM_ACK, no, 2);
    sender.join();
    EXPECT_EQ(sent, WireStatus::kOk);
}

// 2000 bytes make two packets, 1328 and 672. Each block takes a new pair and a new call, so
// nothing left on a socket by one ending can affect the next.
TEST(PacketA, SenderEndsWhenAcknowledgementsStopOrThePeerGoes)
{
    std::vector<uint8_t> message = NoiseBytes(2000);
    {
        // Nobody answers: the idle time-out ends the send.
        LoopbackPair pair;
        PacketACall out;
        out.socket = pair.client;
        EXPECT_EQ(SendFullRequest(&out, message.data(), 2000, 50), WireStatus::kTimedOut);
    }
    {
        // The receiver says done before every packet was acknowledged.
        LoopbackPair pair;
        PacketACall out;
        out.socket = pair.client;
        // This is written before the send starts, so it is already waiting when the sender looks
        // for answers. 1 is the number a new call gives its first message.
        SendControlRaw(pair.server, COMM_DONE, 1, 0);
        EXPECT_EQ(SendFullRequest(&out, message.data(), 2000, kWaitMs), WireStatus::kFailed);
    }
    {
        LoopbackPair pair;
        PacketACall out;
        // The sender uses the server end here because the helper closes the client end, which is
        // then the peer that goes away.
        out.socket = pair.server;
        pair.CloseClient();
        EXPECT_EQ(SendFullRequest(&out, message.data(), 2000, kWaitMs), WireStatus::kClosed);
    }
    PacketACall out;
    EXPECT_EQ(SendFullRequest(&out, message.data(), 0, kWaitMs), WireStatus::kFailed);
}

TEST(PacketA, BrokenPacketsFailTheConnection)
{
    // A zlib bomb: a few hundred bytes that inflate far beyond any message.
    std::vector<uint8_t> zeros(0x100000, 0);
    std::vector<uint8_t> bomb(0x10000);
    int32_t bomb_length = QRV_CompressBlock(bomb.data(), static_cast<int32_t>(bomb.size()), zeros.data(),
                                            static_cast<int32_t>(zeros.size()));
    ASSERT_GT(bomb_length, 0);
    // The bomb has to fit into one packet; a longer payload would break the packet size limit as
    // well, and the row would no longer be about inflating.
    ASSERT_LT(bomb_length, 1328);
    bomb.resize(static_cast<size_t>(bomb_length));
    // Compressed bytes whose inflated length is not what the header says.
    std::vector<uint8_t> small(300, 'q');
    std::vector<uint8_t> packed(400);
    int32_t packed_length = QRV_CompressBlock(packed.data(), 400, small.data(), 300);
    ASSERT_GT(packed_length, 0);
    packed.resize(static_cast<size_t>(packed_length));
    std::vector<uint8_t> payload = NoiseBytes(1400);

    auto compressed = [](int32_t plain, const std::vector<uint8_t> &bytes) {
        PacketAHeader h = DataHeader(plain, 0, 1, static_cast<int64_t>(bytes.size()));
        h.flags = kPacketACompressed;
        h.compressed_length = static_cast<int32_t>(bytes.size());
        return DataPacket(h, bytes.data(), static_cast<int64_t>(bytes.size()));
    };
    // Header and byte count are given separately, so a row can announce one payload length and
    // send another, as the truncated packet does with 1000 and 500.
    auto with = [&](PacketAHeader h, int64_t bytes) { return DataPacket(h, payload.data(), bytes); };
    auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    auto edit = [](auto h, auto change) {
        change(h);
        return h;
    };

    // The payload a packet must carry follows from the plain length and the packet number: 2000
    // bytes in two packets mean 1328 in packet 0, so 600 there is malformed. A later packet must
    // also agree with the first: a length of 1330 with 2 bytes in packet 1 is consistent by itself
    // but contradicts the 1329 announced before.
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        WireStatus expected;
    } cases[] = {
        {"a good one-packet message", with(DataHeader(10, 0, 1, 10), 10), WireStatus::kOk},
        {"wrong magic", edit(with(DataHeader(10, 0, 1, 10), 10), [](auto &b) { b[0] = 'X'; }),
         WireStatus::kMalformed},
        {"packet count 0", with(DataHeader(10, 0, 0, 10), 10), WireStatus::kMalformed},
        {"packet count 249", with(DataHeader(249 * 1328, 248, 249, 1328), 1328), WireStatus::kMalformed},
        {"packet count 0x7fffffff", with(DataHeader(10, 0, 0x7fffffff, 10), 10), WireStatus::kMalformed},
        {"packet number not below the count", with(DataHeader(10, 1, 1, 10), 10), WireStatus::kMalformed},
        {"packet number negative", with(DataHeader(10, -1, 1, 10), 10), WireStatus::kMalformed},
        {"payload 1329", with(DataHeader(1329, 0, 1, 1329), 1328), WireStatus::kMalformed},
        {"payload 0x7fffffff", with(DataHeader(10, 0, 1, 0x7fffffff), 10), WireStatus::kMalformed},
        {"payload not what the length leaves", with(DataHeader(10, 0, 1, 9), 9), WireStatus::kMalformed},
        {"short middle packet", with(DataHeader(2000, 0, 2, 600), 600), WireStatus::kMalformed},
        {"plain length 0", with(DataHeader(0, 0, 1, 0), 0), WireStatus::kMalformed},
        {"plain length 0x7fffffff", with(DataHeader(0x7fffffff, 0, 1, 1328), 1328), WireStatus::kMalformed},
        {"plain length beyond the buffer", with(DataHeader(2 * 1328, 0, 2, 1328), 1328), WireStatus::kMalformed},
        {"last flag on a middle packet", with(edit(DataHeader(1329, 0, 2, 1328), [](auto &h) { h.last = 1; }), 1328),
         WireStatus::kMalformed},
        {"buffer numbers disagree", with(edit(DataHeader(10, 0, 1, 10), [](auto &h) { h.buffer_no_again = 9; }), 10),
         WireStatus::kMalformed},
        {"unknown flag bit", with(edit(DataHeader(10, 0, 1, 10), [](auto &h) { h.flags = 2; }), 10),
         WireStatus::kMalformed},
        {"acknowledgement where data is expected",
         with(edit(DataHeader(10, 0, 1, 10), [](auto &h) { h.type = COMM_ACK; }), 10), WireStatus::kMalformed},
        {"second packet of another message",
         join(with(DataHeader(1329, 0, 2, 1328), 1328), with(DataHeader(1329, 1, 2, 1, 6), 1)),
         WireStatus::kMalformed},
        {"second packet with another length",
         join(with(DataHeader(1329, 0, 2, 1328), 1328), with(DataHeader(1330, 1, 2, 2), 2)),
         WireStatus::kMalformed},
        {"good compressed message", compressed(300, packed), WireStatus::kOk},
        {"compressed, inflates to another length", compressed(200, packed), WireStatus::kMalformed},
        {"zlib bomb", compressed(0x50000, bomb), WireStatus::kMalformed},
        {"compressed, plain length beyond one block", compressed(0x50001, bomb), WireStatus::kMalformed},
        {"compressed, not zlib", compressed(300, std::vector<uint8_t>(40, 0xAB)), WireStatus::kMalformed},
        {"compressed length 0",
         with(edit(DataHeader(10, 0, 1, 0), [](auto &h) { h.flags = kPacketACompressed; }), 0),
         WireStatus::kMalformed},
        {"plain message with a compressed length",
         with(edit(DataHeader(10, 0, 1, 10), [](auto &h) { h.compressed_length = 4; }), 10), WireStatus::kMalformed},
        {"truncated packet, then the peer goes", with(DataHeader(1000, 0, 1, 1000), 500), WireStatus::kClosed},
        {"nothing, then the peer goes", {}, WireStatus::kClosed},
    };
    for (const Case &c : cases) {
        LoopbackPair pair;
        ASSERT_EQ(WireSendAll(pair.client, c.bytes.data(), static_cast<int32_t>(c.bytes.size()), kWaitMs),
                  WireStatus::kOk);
        // Bytes sent before the close can still be read, so a complete packet is judged by its
        // content, and kClosed is expected only where the rest of a packet is missing.
        pair.CloseClient();
        PacketACall in;
        in.socket = pair.server;
        // The receiver has room for one plain packet only.
        std::vector<uint8_t> buffer(1500);
        // It starts at -1 so that the 0 expected after a failure must have been written by
        // ReceiveFullRequest.
        int32_t length = -1;
        EXPECT_EQ(ReceiveFullRequest(&in, buffer.data(), 1500, kWaitMs, &length), c.expected) << c.what;
        if (c.expected != WireStatus::kOk) {
            EXPECT_EQ(length, 0) << c.what;
        }
    }
}

TEST(PacketA, SilentPeerTimesOutTheReceive)
{
    LoopbackPair pair;
    // The packet announces 1000 bytes and carries 400. The client end stays open, so the receive
    // runs into its limit of 50; a cut followed by a close gives kClosed instead. The noise vector
    // is a temporary that lives until this statement ends, and DataPacket copies from it.
    std::vector<uint8_t> half = DataPacket(DataHeader(1000, 0, 1, 1000), NoiseBytes(1000).data(), 400);
    ASSERT_EQ(WireSendAll(pair.client, half.data(), static_cast<int32_t>(half.size()), kWaitMs), WireStatus::kOk);
    PacketACall in;
    in.socket = pair.server;
    std::vector<uint8_t> buffer(kWireBufferSize);
    int32_t length = 0;
    EXPECT_EQ(ReceiveFullRequest(&in, buffer.data(), kWireBufferSize, 50, &length), WireStatus::kTimedOut);
}

}  // namespace
