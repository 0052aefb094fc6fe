#include "net/packet_b.h"

#include <algorithm>
#include <cstring>

#include "core/display.h"

namespace {

void Put32(uint8_t *out, int32_t offset, int32_t value)
{
    uint32_t v = static_cast<uint32_t>(value);
    for (int32_t i = 0; i < 4; ++i)
        out[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

int32_t Get32(const uint8_t *in, int32_t offset)
{
    uint32_t v = 0;
    for (int32_t i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(in[offset + i]) << (8 * i);
    return static_cast<int32_t>(v);
}

void Show(UserSlot *inst, const char *text)
{
    if (inst != nullptr)
        DisplayMessage(inst, text);
}

}  // namespace

void EncodeCommPacket(const CommPacket &p, uint8_t *out)
{
    std::memset(out, 0, kCommPacketSize);
    Put32(out, 0, p.command);
    Put32(out, 4, p.serial);
    Put32(out, 12, p.last);
    Put32(out, 16, p.total_length);
    Put32(out, 24, p.compressed);
    Put32(out, 92, p.data_length);
    int32_t n = std::clamp(p.data_length, 0, kCommPacketData);
    std::memcpy(out + 96, p.data, static_cast<size_t>(n));
}

void DecodeCommPacket(const uint8_t *in, CommPacket *p)
{
    p->command = Get32(in, 0);
    p->serial = Get32(in, 4);
    p->last = Get32(in, 12);
    p->total_length = Get32(in, 16);
    p->compressed = Get32(in, 24);
    p->data_length = Get32(in, 92);
    int32_t n = std::clamp(p->data_length, 0, kCommPacketData);
    std::memcpy(p->data, in + 96, static_cast<size_t>(n));
    std::memset(p->data + n, 0, static_cast<size_t>(kCommPacketData - n));
}

WireStatus SendCommMessage(UserSlot *inst, int32_t s, const uint8_t *message, int32_t length, int32_t command,
                           int32_t idle_timeout_ms)
{
    if (length < 0 || (length > 0 && message == nullptr))
        return WireStatus::kFailed;
    CommPacket packet{};
    uint8_t bytes[kCommPacketSize];
    packet.command = command;
    packet.total_length = length;
    for (int32_t offset = 0, serial = 0; offset < length; offset += kCommPacketData, ++serial) {
        packet.serial = serial;
        packet.data_length = std::min(kCommPacketData, length - offset);
        packet.last = offset + packet.data_length == length ? 1 : 0;
        std::memcpy(packet.data, message + offset, static_cast<size_t>(packet.data_length));
        EncodeCommPacket(packet, bytes);
        WireStatus st = WireSendAll(s, bytes, kCommPacketSize, idle_timeout_ms);
        if (st != WireStatus::kOk) {
            Show(inst, "Cannot send data to remote host");
            return st;
        }
    }
    return WireStatus::kOk;
}

WireStatus ReadCommMessage(UserSlot *inst, int32_t s, uint8_t *buffer, int32_t room, int32_t expected_command,
                           int32_t idle_timeout_ms, int32_t *length)
{
    *length = 0;
    uint8_t bytes[kCommPacketSize];
    CommPacket packet;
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
        std::memcpy(buffer + held, packet.data, static_cast<size_t>(packet.data_length));
        held += packet.data_length;
        if (packet.last != 0) {
            if (held != total)
                return WireStatus::kMalformed;
            *length = total;
            return WireStatus::kOk;
        }
        if (held == total)
            return WireStatus::kMalformed;  // all bytes in and still no last packet
    }
}
