// A small encoder of raw packets, for tests that play a broken or reordering
// peer: any field may hold what no sender of this engine would write.
#pragma once
#include <cstdint>
#include <vector>

#include "net/packet_a.h"
#include "net/packet_b.h"

// A protocol A data packet header: packet no of count, message of plain
// bytes, payload bytes in this packet; the last flag on the last packet.
inline PacketAHeader DataHeader(int32_t plain, int64_t no, int64_t count, int64_t payload, int64_t buffer_no = 5)
{
    PacketAHeader h{};
    h.plain_length = plain;
    h.buffer_no = buffer_no;
    h.buffer_no_again = buffer_no;
    h.packet_no = no;
    h.packet_count = count;
    h.payload_length = payload;
    h.last = no == count - 1 ? 1 : 0;
    return h;
}

// The header followed by payload_bytes bytes of payload (which need not be
// what the header announces).
inline std::vector<uint8_t> DataPacket(PacketAHeader h, const uint8_t *payload, int64_t payload_bytes)
{
    std::vector<uint8_t> bytes(kPacketAHeaderSize);
    EncodePacketAHeader(h, bytes.data());
    bytes.insert(bytes.end(), payload, payload + payload_bytes);
    return bytes;
}

// The fields of one protocol B packet.
struct RawCommPacket {
    int32_t command;
    int32_t serial;
    int32_t last;
    int32_t total;
    int32_t data_length;
};

// The packets' 496-byte forms, one after another; data bytes are zero.
inline std::vector<uint8_t> CommPacketBytes(const std::vector<RawCommPacket> &raw)
{
    std::vector<uint8_t> bytes;
    for (const RawCommPacket &r : raw) {
        CommPacket p{};
        p.command = r.command;
        p.serial = r.serial;
        p.last = r.last;
        p.total_length = r.total;
        p.data_length = r.data_length;
        uint8_t one[kCommPacketSize];
        EncodeCommPacket(p, one);
        bytes.insert(bytes.end(), one, one + kCommPacketSize);
    }
    return bytes;
}
