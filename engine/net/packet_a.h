// Protocol A: a message cut into packets of a 72-byte header and up to 1328
// payload bytes, every packet acknowledged, the whole message optionally
// zlib-compressed. Spoken between a master and its parallel servers and by
// the polling agent.
#pragma once
#include <cstdint>
#include <vector>

#include "net/wire_io.h"
#include "net/wire_message.h"

struct UserSlot;

constexpr int32_t kPacketAHeaderSize = 72;
constexpr int32_t kPacketAPayload = 1328;
constexpr int32_t kPacketASize = kPacketAHeaderSize + kPacketAPayload;  // 1400
// A whole message buffer (880 + 0x50000 bytes) takes this many packets; a
// peer announcing more is refused.
constexpr int32_t kPacketAMaxPackets = (kWireBufferSize + kPacketAPayload - 1) / kPacketAPayload;  // 248

// Packet types.
constexpr uint8_t COMM_DATA = 0;
constexpr uint8_t COMM_RESYNC = 1;
constexpr uint8_t COMM_RETRANSMIT = 2;
constexpr uint8_t COMM_DONE = 4;
constexpr uint8_t COMM_ACK = 8;
// Flag bit 0: the message is zlib-compressed.
constexpr uint8_t kPacketACompressed = 1;

// Idle time-outs: a parallel server talking to its master, and every reply,
// forwarded request and registration answer.
constexpr int32_t kPacketATimeoutParallelMs = 10 * 60 * 1000;
constexpr int32_t kPacketATimeoutReplyMs = 2 * 60 * 1000;

struct PacketAHeader {
    char magic[2];  // "QV"
    uint8_t flags;
    uint8_t type;
    uint8_t last;
    int32_t plain_length;
    int32_t compressed_length;
    int64_t buffer_no;
    int64_t packet_no;
    int64_t packet_count;  // Total_number_of_pkt
    int64_t payload_length;
    int64_t buffer_no_again;
};

void EncodePacketAHeader(const PacketAHeader &header, uint8_t *out);
void DecodePacketAHeader(const uint8_t *in, PacketAHeader *header);

// The state of one conversation (the call record): its socket, the message
// counter its sends number their packets with, the receive and
// acknowledgement maps and the bytes of a packet still coming in.
struct PacketACall {
    int32_t socket = 0;
    // Trace lines and the server stop flag come from here; may be NULL.
    UserSlot *inst = nullptr;
    // Compress the messages this call sends (the request's switch).
    bool compress = false;
    // qvgxmitbufno as this call last took it: it grows by one before and
    // after every message sent. With an instance the counter is the
    // instance's, so no new connection starts it again.
    int64_t xmit_no = 0;

    // Receive side.
    uint8_t received[kPacketAMaxPackets] = {};
    uint8_t packet[kPacketASize] = {};
    int32_t held = 0;  // qvgrcvbuf_count
    int64_t bytes_in = 0;  // every byte received, to tell a moving peer from a silent one
    bool started = false;
    bool last_seen = false;
    PacketAHeader first{};
    std::vector<uint8_t> compressed;
    // The sender's buffer number of the last whole message received.
    int64_t received_buffer_no = 0;

    // Send side.
    uint8_t acked[kPacketAMaxPackets] = {};
    uint8_t ack_in[kPacketAHeaderSize] = {};
    int32_t ack_held = 0;
    std::vector<uint8_t> deflated;
};

// Sends one message and waits until the peer acknowledged every packet; the
// time-out counts from the last packet that came back. kOk, or kTimedOut,
// kClosed, kFailed. A message that compresses to no fewer bytes goes plain.
WireStatus SendFullRequest(PacketACall *call, const uint8_t *message, int32_t length, int32_t idle_timeout_ms);

// One receive step: one receive attempt waiting up to wait_ms (0: none),
// then at most one packet taken in and acknowledged. *length is set to the
// message's length once it is complete in buffer (room bytes), else 0.
// kMalformed for a packet that breaks the layout or disagrees with the
// message's earlier packets: the connection is to be dropped.
WireStatus ReceivePacketAStep(PacketACall *call, uint8_t *buffer, int32_t room, int32_t wait_ms, int32_t *length);

// Forgets a partly received message (bytes already held stay).
void ResetPacketAReceive(PacketACall *call);

// Receives one whole message, waiting at most idle_timeout_ms between
// packets. kOk with *length, or the failing step's status.
WireStatus ReceiveFullRequest(PacketACall *call, uint8_t *buffer, int32_t room, int32_t idle_timeout_ms,
                              int32_t *length);

// One attempt (waiting up to wait_ms) to read an acknowledgement-kind packet:
// kOk with *got set when one came whole and valid; an invalid one is dropped
// (*got false). kClosed or kFailed on the connection.
WireStatus GetAckPacket(PacketACall *call, int32_t wait_ms, PacketAHeader *ack, bool *got);
