/*
 * Carries one message over a connection as a run of numbered packets, each answered by a small
 * control packet, compressing the message first when that makes it shorter. The sender cuts the
 * message up, notes the answers per packet and returns once each packet is acknowledged or the
 * peer reports the message done. The receiver puts each payload at the place its packet number
 * gives, so order does not matter, and asks again for a gap when the last packet comes in.
 * Progress lives in the PacketACall, which lets the stepwise receive stop between packets and
 * resume. Sending and receiving keep separate fields there.
 */
#include "net/packet_a.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/display.h"
#include "core/instance.h"
#include "core/platform/clock.h"
#include "core/platform/compress.h"
#include "net/net_socket.h"
#include "net/wire_bytes.h"

namespace {

template <typename... Args>
void Trace(const PacketACall *call, const char *format, Args... args)
{
    // A call without an instance stays silent. Longer lines are cut to fit the 256-byte text.
    if (call->inst == nullptr || call->inst->comm_debug == 0)
        return;
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    DisplayMessage(call->inst, text);
}

// Only a server instance obeys the stop flag. A client instance, or a call without one, runs on
// until its timeouts or the socket end it.
bool Stopping(const PacketACall *call)
{
    return call->inst != nullptr && call->inst->server_mode != 0 &&
           __atomic_load_n(&call->inst->stop_flag, __ATOMIC_ACQUIRE) != 0;
}

// qvgxmitbufno grows by one: the instance's counter, which every connection
// of the instance shares, or the call's own on a call without an instance.
int64_t NextBufferNo(PacketACall *call)
{
    // The shared counter grows under the lock in net_socket.cpp, so two connections of one
    // instance cannot draw the same number.
    call->xmit_no = call->inst != nullptr ? NextMessageBufferNo(call->inst) : call->xmit_no + 1;
    return call->xmit_no;
}

// Rounds up: one byte more than two full payloads gives 3 packets, exactly two full payloads give
// 2.
int64_t PacketCount(int64_t length)
{
    return (length + kPacketAPayload - 1) / kPacketAPayload;
}

// An acknowledgement-kind packet: no payload, count 1, last flag set.
WireStatus SendControl(PacketACall *call, uint8_t type, int64_t buffer_no, int64_t packet_no)
{
    PacketAHeader h{};
    h.type = type;
    // GetAckPacket drops an answer whose last flag is 0, whose count is not 1 or whose payload
    // length is not 0.
    h.last = 1;
    h.buffer_no = buffer_no;
    h.buffer_no_again = buffer_no;
    // This names the data packet being answered, not a position within the answer, so it may well
    // exceed the packet count of 1.
    h.packet_no = packet_no;
    h.packet_count = 1;
    uint8_t bytes[kPacketAHeaderSize];
    EncodePacketAHeader(h, bytes);
    return WireSendAll(call->socket, bytes, kPacketAHeaderSize, kPacketATimeoutReplyMs);
}

// Checks a data packet against the layout and, after the first, against the
// first packet of its message. The room is what the message may fill.
bool ValidDataPacket(const PacketACall *call, const PacketAHeader &h, int32_t room)
{
    if (h.type != COMM_DATA || (h.flags & ~kPacketACompressed) != 0 || h.buffer_no != h.buffer_no_again)
        return false;
    // The packet number later indexes the received table and sets the copy offset, so its range is
    // settled here before any use.
    if (h.packet_count < 1 || h.packet_count > kPacketAMaxPackets || h.packet_no < 0 ||
        h.packet_no >= h.packet_count || h.payload_length < 0 || h.payload_length > kPacketAPayload)
        return false;
    int64_t sent_length = h.plain_length;
    if ((h.flags & kPacketACompressed) != 0) {
        // Inflating goes through a buffer of the largest block zlib may fill.
        if (h.plain_length < 1 || h.plain_length > std::min(room, QRV_UNCOMPRESS_LIMIT) ||
            h.compressed_length < 1 || h.compressed_length > kPacketAMaxPackets * kPacketAPayload)
            return false;
        // Packets are cut from the bytes that travel, so the count and payload checks below use
        // the compressed length for a compressed message.
        sent_length = h.compressed_length;
    } else if (h.plain_length < 1 || h.plain_length > room || h.compressed_length != 0) {
        return false;
    }
    if (PacketCount(sent_length) != h.packet_count)
        return false;
    // Every packet but the last must be full. For two full payloads and 5 bytes the count is 3:
    // packets 0 and 1 are full and packet 2 carries 5. With this, a payload copied to packet
    // number times payload size cannot pass the end of the message.
    int64_t expected_payload =
        h.packet_no < h.packet_count - 1 ? kPacketAPayload : sent_length - (h.packet_count - 1) * kPacketAPayload;
    if (h.payload_length != expected_payload || (h.last != 0) != (h.packet_no == h.packet_count - 1))
        return false;
    // The target buffer was sized and checked from the first packet, so a later packet may not
    // change the message number, flags, lengths or count.
    if (call->started) {
        const PacketAHeader &f = call->first;
        if (h.buffer_no != f.buffer_no || h.flags != f.flags || h.plain_length != f.plain_length ||
            h.compressed_length != f.compressed_length || h.packet_count != f.packet_count)
            return false;
    }
    return true;
}

// The message is whole: inflate it when it came compressed. Its length, or
// -1 when the inflated bytes are not what the packets announced.
int32_t FinishMessage(PacketACall *call, uint8_t *buffer)
{
    const PacketAHeader &f = call->first;
    if ((f.flags & kPacketACompressed) == 0)
        return f.plain_length;
    std::vector<uint8_t> plain(QRV_UNCOMPRESS_LIMIT);
    int32_t n = QRV_UncompressBlock(plain.data(), QRV_UNCOMPRESS_LIMIT, call->compressed.data(), f.compressed_length);
    // The announced length was checked against the caller's room, so copying only on an exact
    // match keeps within the buffer, which is left untouched on a mismatch.
    if (n != f.plain_length)
        return -1;
    std::memcpy(buffer, plain.data(), static_cast<size_t>(n));
    return n;
}

}  // namespace

// Writes the fixed layout into kPacketAHeaderSize bytes. The magic is written regardless of
// h.magic, so senders can start from a zeroed header, and the gaps at bytes 5-7, 16-23 and 56-63
// go out as zero. The offsets must stay in step with DecodePacketAHeader and with the direct read
// of byte 48 in ReceivePacketAStep.
void EncodePacketAHeader(const PacketAHeader &h, uint8_t *out)
{
    std::memset(out, 0, kPacketAHeaderSize);
    out[0] = 'Q';
    out[1] = 'V';
    out[2] = h.flags;
    out[3] = h.type;
    out[4] = h.last;
    WirePut(out, 8, static_cast<uint32_t>(h.plain_length), 4);
    WirePut(out, 12, static_cast<uint32_t>(h.compressed_length), 4);
    WirePut(out, 24, static_cast<uint64_t>(h.buffer_no), 8);
    WirePut(out, 32, static_cast<uint64_t>(h.packet_no), 8);
    WirePut(out, 40, static_cast<uint64_t>(h.packet_count), 8);
    WirePut(out, 48, static_cast<uint64_t>(h.payload_length), 8);
    WirePut(out, 64, static_cast<uint64_t>(h.buffer_no_again), 8);
}

// Copies the fields out without judging them: lengths and numbers may be negative or too large, so
// the callers check the magic and the ranges before using them.
void DecodePacketAHeader(const uint8_t *in, PacketAHeader *h)
{
    h->magic[0] = static_cast<char>(in[0]);
    h->magic[1] = static_cast<char>(in[1]);
    h->flags = in[2];
    h->type = in[3];
    h->last = in[4];
    h->plain_length = WireGet32(in, 8);
    h->compressed_length = WireGet32(in, 12);
    h->buffer_no = WireGet64(in, 24);
    h->packet_no = WireGet64(in, 32);
    h->packet_count = WireGet64(in, 40);
    h->payload_length = WireGet64(in, 48);
    h->buffer_no_again = WireGet64(in, 64);
}

// Forgets the message being assembled but leaves call->packet and call->held alone, since bytes
// already read there may belong to the next message.
void ResetPacketAReceive(PacketACall *call)
{
    std::memset(call->received, 0, sizeof call->received);
    call->started = false;
    call->last_seen = false;
    call->first = PacketAHeader{};
    call->compressed.clear();
    call->compressed.shrink_to_fit();
}

// Makes at most one read and reports through *got whether a usable answer is complete. A timeout,
// a partial header and a rejected header all give kOk with *got false, so the sender just carries
// on. A partial header stays in ack_in for the next call.
WireStatus GetAckPacket(PacketACall *call, int32_t wait_ms, PacketAHeader *ack, bool *got)
{
    *got = false;
    // Reading no more than the rest of one header means nothing behind it is
    // ever taken in.
    int32_t n = 0;
    WireStatus st = WireRecvSome(call->socket, call->ack_in + call->ack_held, kPacketAHeaderSize - call->ack_held,
                                 wait_ms, &n);
    if (st == WireStatus::kTimedOut)
        return WireStatus::kOk;
    if (st != WireStatus::kOk)
        return st;
    call->ack_held += n;
    if (call->ack_held < kPacketAHeaderSize)
        return WireStatus::kOk;
    // Cleared before the checks, so a rejected header is dropped whole and the next read starts a
    // new one.
    call->ack_held = 0;
    DecodePacketAHeader(call->ack_in, ack);
    if (ack->magic[0] != 'Q' || ack->magic[1] != 'V') {
        Trace(call, "GetAckPacket: Wrong Header Magic!!");
        return WireStatus::kOk;
    }
    if (ack->packet_count != 1) {
        Trace(call, ack->packet_count == 0 ? "GetAckPacket: Total_number_of_pkt==0" : "GetAckPacket: Total pkt !=1!!");
        return WireStatus::kOk;
    }
    if (ack->last == 0) {
        Trace(call, "GetAckPacket: not a lastpacket!!");
        return WireStatus::kOk;
    }
    if (ack->payload_length != 0) {
        Trace(call, "GetAckPacket: datalen > 0!!");
        return WireStatus::kOk;
    }
    *got = true;
    return WireStatus::kOk;
}

// Sends the packets in order and looks for one answer after each, then waits for the
// acknowledgements still due. An answer may move the position back, which returns the loop to
// sending. The idle timeout counts from the last answer to this message, not from the start.
WireStatus SendFullRequest(PacketACall *call, const uint8_t *message, int32_t length, int32_t idle_timeout_ms)
{
    std::memset(call->acked, 0, sizeof call->acked);
    call->ack_held = 0;
    if (length < 1 || length > kWireBufferSize || message == nullptr) {
        Trace(call, "Nothing to transmit");
        return WireStatus::kFailed;
    }
    PacketAHeader h{};
    h.plain_length = length;
    const uint8_t *source = message;
    int32_t sent_length = length;
    // Only a block the receiver can inflate in one piece is compressed.
    if (call->compress && length <= QRV_UNCOMPRESS_LIMIT) {
        call->deflated.resize(static_cast<size_t>(length) + 32);
        int32_t n = QRV_CompressBlock(call->deflated.data(), length + 32, message, length);
        // Output that is no shorter is thrown away: 1000 bytes deflated to 600 travel as 600 with
        // both lengths in the header, but 1000 deflated to 1000 go plain with a compressed length
        // of 0, as ValidDataPacket demands.
        if (n >= 1 && n < length) {
            source = call->deflated.data();
            sent_length = n;
            h.flags = kPacketACompressed;
            h.compressed_length = n;
        }
    }
    int64_t count = PacketCount(sent_length);
    h.buffer_no = NextBufferNo(call);
    h.buffer_no_again = h.buffer_no;
    h.packet_count = count;
    Trace(call, "SendFullRequest: Total packets to transmit=%d ", static_cast<int>(count));

    uint8_t bytes[kPacketASize];
    int64_t next = 0;
    int64_t since = QRV_TickCount();
    auto all_acked = [&] {
        for (int64_t i = 0; i < count; ++i)
            if (call->acked[i] == 0)
                return false;
        return true;
    };
    // Answers kOk to go on, anything else to end the send with it; *done
    // when the peer said the message is through.
    auto handle = [&](const PacketAHeader &ack, bool *done) {
        if (ack.buffer_no != h.buffer_no || ack.packet_no < 0 || ack.packet_no >= count)
            return WireStatus::kOk;  // an answer to another message
        // Restarted only after the number check above, so answers to another message do not
        // prolong the wait.
        since = QRV_TickCount();
        switch (ack.type) {
        // The peer wants the whole message again: no earlier acknowledgement counts and sending
        // restarts at packet 0.
        case COMM_RESYNC:
            std::memset(call->acked, 0, sizeof call->acked);
            next = 0;
            break;
        case COMM_RETRANSMIT:
            call->acked[ack.packet_no] = 0;
            next = ack.packet_no;
            break;
        // Ends the send either way, but it is a success only if each packet was acknowledged
        // before.
        case COMM_DONE:
            *done = true;
            return all_acked() ? WireStatus::kOk : WireStatus::kFailed;
        case COMM_ACK:
            call->acked[ack.packet_no] = 1;
            break;
        default:
            break;
        }
        return WireStatus::kOk;
    };

    for (;;) {
        if (Stopping(call))
            return WireStatus::kFailed;
        // A peer that keeps asking for the message again never lets it end.
        if (WireDeadlinePassed()) {
            Trace(call, "SendFullRequest: Receiver ACK timeout");
            return WireStatus::kTimedOut;
        }
        bool done = false;
        PacketAHeader ack;
        bool got = false;
        if (next < count) {
            h.packet_no = next;
            h.last = next == count - 1 ? 1 : 0;
            h.payload_length = next < count - 1 ? kPacketAPayload : sent_length - (count - 1) * kPacketAPayload;
            EncodePacketAHeader(h, bytes);
            std::memcpy(bytes + kPacketAHeaderSize, source + next * kPacketAPayload,
                        static_cast<size_t>(h.payload_length));
            WireStatus st =
                WireSendAll(call->socket, bytes, kPacketAHeaderSize + static_cast<int32_t>(h.payload_length),
                            idle_timeout_ms);
            if (st != WireStatus::kOk) {
                Trace(call, "SendFullRequest:Send Failed: transmitno=%d pktlen=%d\n", static_cast<int>(next),
                      static_cast<int>(h.payload_length));
                return st;
            }
            // Packets the peer already has are not sent again after a
            // retransmit request.
            do
                ++next;
            while (next < count && call->acked[next] != 0);
            // A wait of 0 only picks up an answer that is already there, so sending is not held up
            // by a round trip per packet.
            st = GetAckPacket(call, 0, &ack, &got);
            if (st != WireStatus::kOk)
                return st;
        } else {
            if (all_acked())
                break;
            int32_t left = WireWaitLeft(since, idle_timeout_ms);
            if (left == 0) {
                Trace(call, "SendFullRequest: Receiver ACK timeout");
                return WireStatus::kTimedOut;
            }
            WireStatus st = GetAckPacket(call, left, &ack, &got);
            if (st != WireStatus::kOk)
                return st;
        }
        if (got) {
            WireStatus st = handle(ack, &done);
            if (done || st != WireStatus::kOk)
                return st;
        }
    }
    // Ending by acknowledgements uses up a second number: after a message sent as 7 the counter
    // stands at 8.
    NextBufferNo(call);
    Trace(call, "SendFullRequest: Transmit Successful");
    return WireStatus::kOk;
}

// Handles at most one packet per call and reads at most once, not at all when a whole packet is
// already held. *length stays 0 with kOk while the message is incomplete; a finished one has at
// least 1 byte, so the two cannot be confused. The caller must pass the same buffer until then,
// because plain payloads are written straight into it.
WireStatus ReceivePacketAStep(PacketACall *call, uint8_t *buffer, int32_t room, int32_t wait_ms, int32_t *length)
{
    *length = 0;
    room = std::min(room, kWireBufferSize);
    auto whole = [&] {
        if (call->held < kPacketAHeaderSize)
            return false;
        int64_t payload = WireGet64(call->packet, 48);
        // An impossible payload length counts as whole, so ValidDataPacket rejects it at once
        // instead of the call waiting for bytes that could never fit.
        return payload < 0 || payload > kPacketAPayload || call->held >= kPacketAHeaderSize + payload;
    };
    if (!whole()) {
        int32_t n = 0;
        WireStatus st = WireRecvSome(call->socket, call->packet + call->held, kPacketASize - call->held, wait_ms, &n);
        if (st == WireStatus::kTimedOut)
            return WireStatus::kOk;
        if (st != WireStatus::kOk)
            return st;
        call->held += n;
        call->bytes_in += n;
        Trace(call, "ReceiveFullRequest:remotecall->qvgrcvbuf_count=%d", static_cast<int>(call->held));
        if (!whole())
            return WireStatus::kOk;
    }
    PacketAHeader h;
    DecodePacketAHeader(call->packet, &h);
    if (h.magic[0] != 'Q' || h.magic[1] != 'V') {
        Trace(call, "Wrong Header Magic!!");
        return WireStatus::kMalformed;
    }
    if (h.packet_count == 0) {
        Trace(call, "Total_number_of_pkt==0");
        return WireStatus::kMalformed;
    }
    if (!ValidDataPacket(call, h, room))
        return WireStatus::kMalformed;
    if (!call->started) {
        call->started = true;
        call->first = h;
        if ((h.flags & kPacketACompressed) != 0)
            call->compressed.assign(static_cast<size_t>(h.compressed_length), 0);
    }
    int64_t n = h.packet_no;
    // A packet sent again is not copied twice, yet it is acknowledged below all the same, because
    // the sender waits for that answer.
    if (call->received[n] == 0) {
        uint8_t *target = (h.flags & kPacketACompressed) != 0 ? call->compressed.data() : buffer;
        std::memcpy(target + n * kPacketAPayload, call->packet + kPacketAHeaderSize,
                    static_cast<size_t>(h.payload_length));
        call->received[n] = 1;
    }
    Trace(call, "ReceiveFullRequest:Sending ACK");
    WireStatus st = SendControl(call, COMM_ACK, h.buffer_no, n);
    if (st != WireStatus::kOk)
        return st;
    // Bytes behind this packet belong to the next one.
    int32_t used = kPacketAHeaderSize + static_cast<int32_t>(h.payload_length);
    // The two ranges may overlap, which memmove allows and memcpy does not.
    std::memmove(call->packet, call->packet + used, static_cast<size_t>(call->held - used));
    call->held -= used;

    if (h.last != 0)
        call->last_seen = true;
    if (!call->last_seen)
        return WireStatus::kOk;
    // Once the last packet was seen, a message is whole as soon as every
    // packet is in, a retransmitted one included.
    int64_t missing = -1;
    for (int64_t i = 0; i < h.packet_count && missing < 0; ++i)
        if (call->received[i] == 0)
            missing = i;
    if (missing >= 0) {
        // Only the last packet triggers a request, and only for the first gap. With 4 packets and
        // 1 and 2 missing, packet 3 asks for 1; the sender goes back to 1 and then sends 2 as
        // well, since it has no acknowledgement for it.
        if (h.last != 0)
            return SendControl(call, COMM_RETRANSMIT, h.buffer_no, missing);
        return WireStatus::kOk;
    }
    int32_t complete = FinishMessage(call, buffer);
    // Must come before the reset, which clears the first header; FinishMessage likewise needs that
    // header and the compressed bytes.
    call->received_buffer_no = call->first.buffer_no;
    ResetPacketAReceive(call);
    if (complete < 0)
        return WireStatus::kMalformed;
    *length = complete;
    return WireStatus::kOk;
}

// Repeats the step until a message is whole, starting from a clean assembly state and dropping a
// half-built message on a timeout or error.
WireStatus ReceiveFullRequest(PacketACall *call, uint8_t *buffer, int32_t room, int32_t idle_timeout_ms,
                              int32_t *length)
{
    ResetPacketAReceive(call);
    *length = 0;
    int64_t since = QRV_TickCount();
    for (;;) {
        if (Stopping(call))
            return WireStatus::kFailed;
        int32_t left = WireWaitLeft(since, idle_timeout_ms);
        if (left == 0) {
            ResetPacketAReceive(call);
            return WireStatus::kTimedOut;
        }
        int64_t bytes_before = call->bytes_in;
        WireStatus st = ReceivePacketAStep(call, buffer, room, left, length);
        if (st != WireStatus::kOk) {
            ResetPacketAReceive(call);
            return st;
        }
        if (*length > 0)
            return WireStatus::kOk;
        // Any bytes received restart the clock, even part of a packet, so the timeout limits
        // silence and not the length of the whole transfer.
        if (call->bytes_in != bytes_before)
            since = QRV_TickCount();
    }
}
