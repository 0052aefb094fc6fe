/*
 * Cuts a message into fixed 496-byte packets for a socket and rebuilds it on the other side,
 * refusing a packet sequence that does not fit together. Sending fills a CommPacket per slice,
 * encodes it and writes it out; receiving decodes each packet and checks it against a running
 * serial and byte count before its data is placed. Both read variants share one template and
 * differ only in where the bytes go. No state outlives a call and a packet does not say which
 * message it belongs to, so one message must be finished on a socket before the next starts.
 */
#include "net/packet_b.h"

#include <algorithm>
#include <cstring>

#include "core/display.h"
#include "net/wire_bytes.h"

namespace {

void Show(UserSlot *inst, const char *text)
{
    if (inst != nullptr)
        DisplayMessage(inst, text);
}

}  // namespace

void EncodeCommPacket(const CommPacket &p, uint8_t *out)
{
    // The fields leave gaps at bytes 8, 20 and 28 to 91, and a short packet leaves a tail.
    // Clearing first keeps leftovers of the caller's buffer, such as the previous packet's data,
    // off the wire.
    std::memset(out, 0, kCommPacketSize);
    WirePut(out, 0, static_cast<uint32_t>(p.command), 4);
    WirePut(out, 4, static_cast<uint32_t>(p.serial), 4);
    WirePut(out, 12, static_cast<uint32_t>(p.last), 4);
    WirePut(out, 16, static_cast<uint32_t>(p.total_length), 4);
    WirePut(out, 24, static_cast<uint32_t>(p.compressed), 4);
    WirePut(out, 92, static_cast<uint32_t>(p.data_length), 4);
    // Only the copy is clamped: a data_length of 500 is written as 500 but brings 400 bytes, so
    // neither array is overrun.
    int32_t n = std::clamp(p.data_length, 0, kCommPacketData);
    std::memcpy(out + 96, p.data, static_cast<size_t>(n));
}

void DecodeCommPacket(const uint8_t *in, CommPacket *p)
{
    p->command = WireGet32(in, 0);
    p->serial = WireGet32(in, 4);
    p->last = WireGet32(in, 12);
    p->total_length = WireGet32(in, 16);
    p->compressed = WireGet32(in, 24);
    p->data_length = WireGet32(in, 92);
    int32_t n = std::clamp(p->data_length, 0, kCommPacketData);
    std::memcpy(p->data, in + 96, static_cast<size_t>(n));
    // The caller decodes into the same struct repeatedly; clearing the tail keeps an earlier
    // packet's bytes from showing behind a shorter one.
    std::memset(p->data + n, 0, static_cast<size_t>(kCommPacketData - n));
}

WireStatus SendCommPacket(UserSlot *inst, int32_t s, const uint8_t *message, int32_t length, int32_t command,
                           int32_t idle_timeout_ms)
{
    if (length < 0 || (length > 0 && message == nullptr))
        return WireStatus::kFailed;
    CommPacket packet{};
    uint8_t bytes[kCommPacketSize];
    packet.command = command;
    packet.total_length = length;
    // 1000 bytes go out as serials 0, 1, 2 with 400, 400 and 200 bytes, the last flag set where
    // 800 + 200 reaches the length. Exactly 400 bytes make one packet, with no empty one after it.
    for (int32_t offset = 0, serial = 0; offset < length; offset += kCommPacketData, ++serial) {
        packet.serial = serial;
        packet.data_length = std::min(kCommPacketData, length - offset);
        packet.last = offset + packet.data_length == length ? 1 : 0;
        std::memcpy(packet.data, message + offset, static_cast<size_t>(packet.data_length));
        EncodeCommPacket(packet, bytes);
        // The full 496 bytes go out even for one data byte, because the receiver reads fixed-size
        // packets. After a failure the peer may hold part of the message, so a new message on this
        // socket would break its serial order.
        WireStatus st = WireSendAll(s, bytes, kCommPacketSize, idle_timeout_ms);
        if (st != WireStatus::kOk) {
            Show(inst, "Cannot send data to remote host");
            return st;
        }
    }
    return WireStatus::kOk;
}

namespace {

// Receives one message; place(held, n) gives where the next n bytes go
// behind the held ones, or NULL when there is no room for them.
template <typename Place>
WireStatus ReadCommMessageInto(UserSlot *inst, int32_t s, int32_t room, int32_t expected_command,
                               int32_t idle_timeout_ms, int32_t *length, Place place)
{
    *length = 0;
    uint8_t bytes[kCommPacketSize];
    CommPacket packet;
    // held is both the count so far and the next write position, so packets need not be full: 100
    // bytes followed by 400 are placed at 0 and 100.
    int32_t held = 0;
    int32_t total = -1;
    for (int32_t serial = 0;; ++serial) {
        WireStatus st = WireRecvExact(s, bytes, kCommPacketSize, idle_timeout_ms);
        if (st != WireStatus::kOk)
            return st;
        DecodeCommPacket(bytes, &packet);
        if (packet.command != expected_command) {
            Show(inst, "COMMAND_INVALID");
            return WireStatus::kMalformed;
        }
        if (packet.serial != serial) {
            Show(inst, "Packet serial number mismatch");
            return WireStatus::kMalformed;
        }
        if (serial == 0)
            total = packet.total_length;
        // The total must stay the same from packet to packet and fit the
        // buffer; each packet brings 1..400 bytes that stay within it.
        if (packet.total_length != total || total < 1 || total > room || packet.data_length < 1 ||
            packet.data_length > kCommPacketData || packet.data_length > total - held)
            return WireStatus::kMalformed;
        // Reached only after the total was checked against room and this packet against the bytes
        // still due, so a growing buffer is never asked to exceed room.
        uint8_t *target = place(held, packet.data_length);
        if (target == nullptr)
            return WireStatus::kFailed;
        std::memcpy(target, packet.data, static_cast<size_t>(packet.data_length));
        held += packet.data_length;
        if (packet.last != 0) {
            if (held != total)
                return WireStatus::kMalformed;
            *length = total;
            return WireStatus::kOk;
        }
        // Refusing now avoids waiting for another packet, which could only fail the length check
        // with no bytes left to bring.
        if (held == total)
            return WireStatus::kMalformed;  // all bytes in and still no last packet
    }
}

}  // namespace

WireStatus ReadCommMessage(UserSlot *inst, int32_t s, uint8_t *buffer, int32_t room, int32_t expected_command,
                           int32_t idle_timeout_ms, int32_t *length)
{
    return ReadCommMessageInto(inst, s, room, expected_command, idle_timeout_ms, length,
                               [buffer](int32_t held, int32_t) { return buffer + held; });
}

WireStatus ReadCommMessage(UserSlot *inst, int32_t s, std::vector<uint8_t> *buffer, int32_t room,
                           int32_t expected_command, int32_t idle_timeout_ms, int32_t *length)
{
    return ReadCommMessageInto(inst, s, room, expected_command, idle_timeout_ms, length,
                               [buffer](int32_t held, int32_t n) {
                                   size_t end = static_cast<size_t>(held) + static_cast<size_t>(n);
                                   // Packets of 400, 400 and 200 bytes grow an empty vector to
                                   // 400, 800 and 1000. A larger one keeps its size, so the
                                   // message ends at *length, not at size(). The pointer is taken
                                   // after resizing, which may move the storage.
                                   if (buffer->size() < end)
                                       buffer->resize(end);
                                   return buffer->data() + held;
                               });
}
