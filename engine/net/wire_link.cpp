/*
 * Puts one message interface over the two packet protocols: the link's protocol picks the
 * transport call, and the status comes back in the same form either way. InitWireLink must run
 * first, since it sets the socket and the pair of commands the later calls use. Both receive forms
 * end in DecodeReceived, so no message is handed on before its header has been checked against the
 * byte count.
 */
#include "net/wire_link.h"

#include <algorithm>

void InitWireLink(WireLink *link, WireProtocol protocol, int32_t s, UserSlot *inst, bool server_side)
{
    link->protocol = protocol;
    link->call.socket = s;
    link->call.inst = inst;
    link->send_command = server_side ? kCommReply : kCommRequest;
    link->receive_command = server_side ? kCommRequest : kCommReply;
}

WireStatus SendWireMessage(WireLink *link, const uint8_t *message, int32_t length, int32_t idle_timeout_ms)
{
    // A message is at least a bare 880-byte header, even when it carries no data.
    if (length < kWireHeaderSize || length > kWireBufferSize)
        return WireStatus::kFailed;
    if (link->protocol == WireProtocol::kA)
        return SendFullRequest(&link->call, message, length, idle_timeout_ms);
    return SendCommPacket(link->call.inst, link->call.socket, message, length, link->send_command,
                           idle_timeout_ms);
}

namespace {

// Passes a transport failure through without touching the header. The length is set only on
// success, so the 0 the callers stored first stands for every failure.
WireStatus DecodeReceived(WireStatus st, const uint8_t *buffer, int32_t n, WireHeader *header, int32_t *length)
{
    if (st != WireStatus::kOk)
        return st;
    st = DecodeWireHeader(buffer, n, header);
    if (st != WireStatus::kOk)
        return st;
    *length = n;
    return WireStatus::kOk;
}

}  // namespace

WireStatus ReceiveWireMessage(WireLink *link, uint8_t *buffer, int32_t room, int32_t idle_timeout_ms,
                              WireHeader *header, int32_t *length)
{
    *length = 0;
    room = std::min(room, kWireBufferSize);
    int32_t n = 0;
    WireStatus st = link->protocol == WireProtocol::kA
                        ? ReceiveFullRequest(&link->call, buffer, room, idle_timeout_ms, &n)
                        : ReadCommMessage(link->call.inst, link->call.socket, buffer, room, link->receive_command,
                                          idle_timeout_ms, &n);
    return DecodeReceived(st, buffer, n, header, length);
}

WireStatus ReceiveWireMessage(WireLink *link, std::vector<uint8_t> *buffer, int32_t idle_timeout_ms,
                              WireHeader *header, int32_t *length)
{
    if (link->protocol == WireProtocol::kA) {
        // Protocol A fills a fixed room, so the vector gets its full size beforehand.
        buffer->resize(kWireBufferSize);
        return ReceiveWireMessage(link, buffer->data(), kWireBufferSize, idle_timeout_ms, header, length);
    }
    *length = 0;
    int32_t n = 0;
    WireStatus st = ReadCommMessage(link->call.inst, link->call.socket, buffer, kWireBufferSize,
                                    link->receive_command, idle_timeout_ms, &n);
    // The pointer is taken only now, after the read: growing the vector may have moved its
    // storage.
    return DecodeReceived(st, buffer->data(), n, header, length);
}
