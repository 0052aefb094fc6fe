// Protocol B: a message cut into packets of exactly 496 bytes, each with up
// to 400 data bytes, a serial number and a last flag; no acknowledgement and
// no compression. Spoken between the remote client and the connect-queue
// agent's connection threads.
#pragma once
#include <cstdint>
#include <vector>

#include "net/wire_io.h"

struct UserSlot;

constexpr int32_t kCommPacketSize = 496;
constexpr int32_t kCommPacketData = 400;

// Packet commands.
constexpr int32_t kCommRequest = 1;
constexpr int32_t kCommReply = 2;

struct CommPacket {
    int32_t command;
    int32_t serial;
    int32_t last;
    int32_t total_length;
    int32_t compressed;
    int32_t data_length;
    uint8_t data[kCommPacketData];
};

// Fixed offsets, little-endian; reserved bytes and data beyond data_length
// are written as zero.
void EncodeCommPacket(const CommPacket &packet, uint8_t *out);
// Reads the fields; data_length is clamped to 0..400 for the copy only, the
// field keeps what the peer sent so the receiver can refuse it.
void DecodeCommPacket(const uint8_t *in, CommPacket *packet);

// Sends a message of length bytes as packets with the given command. A
// message of length 0 sends nothing. The time-out bounds each wait for the
// socket to take more. On failure "Cannot send data to remote host" goes to
// inst's display (when inst is not NULL).
WireStatus SendCommPacket(UserSlot *inst, int32_t s, const uint8_t *message, int32_t length, int32_t command,
                           int32_t idle_timeout_ms);

// Receives one message into buffer (room bytes). Every packet must carry the
// expected command, serials 0, 1, 2 ... in order, data lengths 1..400 and the
// same total length, which must fit room; the last packet must complete the
// total exactly. Anything else is kMalformed ("COMMAND_INVALID" or "Packet
// serial number mismatch" on inst's display for those two) and the connection
// should be dropped. *length gets the message's length on kOk.
WireStatus ReadCommMessage(UserSlot *inst, int32_t s, uint8_t *buffer, int32_t room, int32_t expected_command,
                           int32_t idle_timeout_ms, int32_t *length);
// The same into a buffer that grows as the packets come, so that a peer gets
// no more memory than it sent bytes; it is never shrunk.
WireStatus ReadCommMessage(UserSlot *inst, int32_t s, std::vector<uint8_t> *buffer, int32_t room,
                           int32_t expected_command, int32_t idle_timeout_ms, int32_t *length);
