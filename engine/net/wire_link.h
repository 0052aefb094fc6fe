// One connected socket carrying whole network messages by either packet
// protocol: what the server agents, the remote client and the master
// dialogue send and receive through.
#pragma once
#include <cstdint>
#include <vector>

#include "net/packet_a.h"
#include "net/packet_b.h"
#include "net/wire_message.h"

enum class WireProtocol {
    kA,  // acknowledged packets: master dialogue, polling agent
    kB,  // fixed 496-byte packets: remote client and connect-queue agent
};

struct WireLink {
    WireProtocol protocol = WireProtocol::kB;
    // The socket, trace instance and compression switch live in the call
    // record, which protocol B uses for its socket and instance only.
    PacketACall call;
    // Protocol B's packet command for what this end sends and expects:
    // a client sends requests (1) and expects replies (2), a server the other
    // way round.
    int32_t send_command = kCommRequest;
    int32_t receive_command = kCommReply;
};

// Sets up a link on a connected socket. inst may be NULL (no trace lines).
void InitWireLink(WireLink *link, WireProtocol protocol, int32_t s, UserSlot *inst, bool server_side);

// Sends one message of length bytes (880-byte header and data).
WireStatus SendWireMessage(WireLink *link, const uint8_t *message, int32_t length, int32_t idle_timeout_ms);

// Receives one message into buffer (room bytes, at most 880 + 0x50000 are
// used) and decodes its header, whose data length must account for exactly
// the bytes that came. kOk with *header and *length, else the status of
// what failed; after kMalformed the connection is to be dropped.
WireStatus ReceiveWireMessage(WireLink *link, uint8_t *buffer, int32_t room, int32_t idle_timeout_ms,
                              WireHeader *header, int32_t *length);
// The same into a buffer that grows with the bytes that come (protocol B; a
// protocol A message is taken into a whole message buffer).
WireStatus ReceiveWireMessage(WireLink *link, std::vector<uint8_t> *buffer, int32_t idle_timeout_ms,
                              WireHeader *header, int32_t *length);
