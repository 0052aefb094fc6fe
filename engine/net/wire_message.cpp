/*
 * Translates headers, columns and whole messages between structures and their fixed-offset wire
 * form, and checks what a peer sent. A received message passes DecodeWireHeader first, which ties
 * the data length to the bytes that came; DecodeWireColumns and CheckWireRow then rely on that
 * length. WireRowLength is the shared rule for row size, used both to accept a set of columns and
 * to test each row against them. The encode and decode functions must keep the same offsets.
 */
#include "net/wire_message.h"

#include <cstring>

#include "net/wire_bytes.h"

namespace {

// A slot on the wire: bytes up to the first NUL, at most width - 1 of them so
// the terminator always fits (a peer may fill the slot to its last byte).
void PutText(uint8_t *out, int32_t offset, const char *text, int32_t width)
{
    int32_t n = static_cast<int32_t>(strnlen(text, static_cast<size_t>(width - 1)));
    std::memcpy(out + offset, text, static_cast<size_t>(n));
    // Clearing the rest of the slot keeps whatever stood behind the NUL in the caller's array off
    // the wire.
    std::memset(out + offset + n, 0, static_cast<size_t>(width - n));
}

void GetText(const uint8_t *in, int32_t offset, char *text, int32_t width)
{
    const char *slot = reinterpret_cast<const char *>(in + offset);
    // A 32-byte slot filled to its last byte yields 31 characters and a NUL.
    int32_t n = static_cast<int32_t>(strnlen(slot, static_cast<size_t>(width - 1)));
    std::memcpy(text, slot, static_cast<size_t>(n));
    std::memset(text + n, 0, static_cast<size_t>(width - n));
}

// The slot's width is the array's size, so resizing a text field of WireHeader changes the
// protocol: password, 300 bytes at 284, ends exactly where QvgMgrName starts at 584.
template <size_t N>
void PutSlot(uint8_t *out, int32_t offset, const char (&text)[N])
{
    PutText(out, offset, text, static_cast<int32_t>(N));
}

template <size_t N>
void GetSlot(const uint8_t *in, int32_t offset, char (&text)[N])
{
    GetText(in, offset, text, static_cast<int32_t>(N));
}

}  // namespace

void WireSetText(char *slot, int32_t width, const char *text)
{
    // NULL gives an all-zero slot. The width must be at least 1, as width - 1 is turned into an
    // unsigned size.
    if (text == nullptr)
        text = "";
    int32_t n = static_cast<int32_t>(strnlen(text, static_cast<size_t>(width - 1)));
    std::memcpy(slot, text, static_cast<size_t>(n));
    std::memset(slot + n, 0, static_cast<size_t>(width - n));
}

void EncodeWireHeader(const WireHeader &h, uint8_t *out)
{
    // Clearing first is what makes the gaps zero, such as bytes 60 to 87 between port and no_work.
    std::memset(out, 0, kWireHeaderSize);
    out[1] = h.sender_kind;
    out[2] = h.message_type;
    PutSlot(out, 8, h.sender_name);
    // Signed values go out as their two's complement bits: -1 becomes four FF bytes, which
    // WireGet32 turns back into -1.
    WirePut(out, 40, static_cast<uint32_t>(h.client_connection), 4);
    WirePut(out, 48, static_cast<uint64_t>(h.relay_handle), 8);
    WirePut(out, 56, static_cast<uint32_t>(h.port), 4);
    out[88] = h.no_work;
    out[89] = h.last;
    WirePut(out, 104, h.descriptor_counter, 2);
    WirePut(out, 106, h.column_count, 2);
    WirePut(out, 116, static_cast<uint32_t>(h.ReturnCode), 4);
    WirePut(out, 120, static_cast<uint32_t>(h.error_code), 4);
    WirePut(out, 128, static_cast<uint32_t>(h.command_code), 4);
    WirePut(out, 136, static_cast<uint32_t>(h.data_length), 4);
    WirePut(out, 144, static_cast<uint64_t>(h.inserted_record), 8);
    WirePut(out, 152, static_cast<uint64_t>(h.PacketNo), 8);
    WirePut(out, 160, static_cast<uint64_t>(h.sender_sequence), 8);
    WirePut(out, 208, static_cast<uint64_t>(h.cursor_handle1), 8);
    WirePut(out, 216, static_cast<uint64_t>(h.cursor_handle2), 8);
    WirePut(out, 224, static_cast<uint64_t>(h.row_count), 8);
    out[240] = static_cast<uint8_t>(h.privilege);
    out[241] = h.debug;
    out[242] = h.mem_debug;
    out[243] = h.comm_trace;
    out[244] = h.compression;
    out[245] = h.encryption;
    out[246] = h.cursor_mode;
    PutSlot(out, 252, h.user_name);
    PutSlot(out, 284, h.password);
    PutSlot(out, 584, h.QvgMgrName);
    PutSlot(out, 616, h.database);
    PutSlot(out, 648, h.QvgGroupName);
    PutSlot(out, 680, h.QvgUserDbName);
    WirePut(out, 872, static_cast<uint32_t>(h.QvgUserNo), 4);
}

WireStatus DecodeWireHeader(const uint8_t *in, int32_t length, WireHeader *header)
{
    // Cleared before any check, so a rejected message leaves an all-zero header rather than an
    // earlier one's fields.
    std::memset(header, 0, sizeof *header);
    if (in == nullptr || length < kWireHeaderSize)
        return WireStatus::kMalformed;
    int32_t data_length = WireGet32(in, 136);
    // Length is known to be at least 880 here, so the subtraction cannot go negative: 1160 bytes
    // received must declare exactly 280. Trailing bytes are refused just as missing ones are.
    if (data_length < 0 || data_length > kWireMaxData || length - kWireHeaderSize != data_length)
        return WireStatus::kMalformed;
    WireHeader &h = *header;
    // From here on fields are copied as the peer sent them; only the data length has been judged.
    h.sender_kind = in[1];
    h.message_type = in[2];
    GetSlot(in, 8, h.sender_name);
    h.client_connection = WireGet32(in, 40);
    h.relay_handle = WireGet64(in, 48);
    h.port = WireGet32(in, 56);
    h.no_work = in[88];
    h.last = in[89];
    h.descriptor_counter = static_cast<uint16_t>(WireGet(in, 104, 2));
    h.column_count = static_cast<uint16_t>(WireGet(in, 106, 2));
    h.ReturnCode = WireGet32(in, 116);
    h.error_code = WireGet32(in, 120);
    h.command_code = WireGet32(in, 128);
    h.data_length = data_length;
    h.inserted_record = WireGet64(in, 144);
    h.PacketNo = WireGet64(in, 152);
    h.sender_sequence = WireGet64(in, 160);
    h.cursor_handle1 = WireGet64(in, 208);
    h.cursor_handle2 = WireGet64(in, 216);
    h.row_count = WireGet64(in, 224);
    h.privilege = static_cast<char>(in[240]);
    h.debug = in[241];
    h.mem_debug = in[242];
    h.comm_trace = in[243];
    h.compression = in[244];
    h.encryption = in[245];
    h.cursor_mode = in[246];
    GetSlot(in, 252, h.user_name);
    GetSlot(in, 284, h.password);
    GetSlot(in, 584, h.QvgMgrName);
    GetSlot(in, 616, h.database);
    GetSlot(in, 648, h.QvgGroupName);
    GetSlot(in, 680, h.QvgUserDbName);
    h.QvgUserNo = WireGet32(in, 872);
    return WireStatus::kOk;
}

int32_t EncodeWireMessage(const WireHeader &header, const void *data, uint8_t *out, int32_t room)
{
    int32_t n = header.data_length;
    // The range tests come before the sum, so 880 + n cannot overflow. All of this precedes the
    // first write, and a -1 leaves out untouched.
    if (n < 0 || n > kWireMaxData || (n > 0 && data == nullptr) || room < kWireHeaderSize + n)
        return -1;
    EncodeWireHeader(header, out);
    if (n > 0)
        std::memcpy(out + kWireHeaderSize, data, static_cast<size_t>(n));
    return kWireHeaderSize + n;
}

void EncodeWireColumn(const WireColumn &c, uint8_t *out)
{
    // Bytes 262 and 263, between the attributes and output_length, belong to no field and stay
    // zero.
    std::memset(out, 0, kWireColumnSize);
    PutSlot(out, 0, c.name);
    out[256] = static_cast<uint8_t>(c.type);
    out[257] = c.decimals;
    for (int32_t i = 0; i < 4; ++i)
        out[258 + i] = c.attributes[i];
    WirePut(out, 264, static_cast<uint32_t>(c.output_length), 4);
    WirePut(out, 268, static_cast<uint32_t>(c.width), 4);
    WirePut(out, 272, static_cast<uint64_t>(c.item_attributes), 8);
}

// Reads 280 bytes without a length of its own; the caller must have made sure they are there.
void DecodeWireColumn(const uint8_t *in, WireColumn *column)
{
    WireColumn &c = *column;
    GetSlot(in, 0, c.name);
    c.type = static_cast<char>(in[256]);
    c.decimals = in[257];
    for (int32_t i = 0; i < 4; ++i)
        c.attributes[i] = in[258 + i];
    c.output_length = WireGet32(in, 264);
    c.width = WireGet32(in, 268);
    c.item_attributes = WireGet64(in, 272);
}

WireStatus DecodeWireColumns(const WireHeader &header, const uint8_t *data, WireColumn *out, int32_t room)
{
    int32_t count = header.column_count;
    // Three columns need exactly 840 data bytes. The count comes from 16 bits, so the product
    // stays within int32_t, and no columns with no data pass.
    if (count > room || count * kWireColumnSize != header.data_length)
        return WireStatus::kMalformed;
    for (int32_t i = 0; i < count; ++i) {
        // Entries are written before they are checked, so after kMalformed out may hold some
        // decoded columns.
        DecodeWireColumn(data + i * kWireColumnSize, &out[i]);
        if (out[i].output_length < 0 || out[i].output_length > kWireMaxData)
            return WireStatus::kMalformed;
    }
    // This catches negative widths and a row too long for one message, so later row checks start
    // from a usable sum.
    return WireRowLength(out, count) < 0 ? WireStatus::kMalformed : WireStatus::kOk;
}

int32_t WireRowLength(const WireColumn *columns, int32_t count)
{
    // Starts at 1 for the state byte: widths 10 and 4 give 15, and no columns give 1. The 64-bit
    // sum is tested after each addition, so huge widths from a peer cannot wrap it.
    int64_t length = 1;
    for (int32_t i = 0; i < count; ++i) {
        if (columns[i].width < 0)
            return -1;
        length += columns[i].width;
        if (length > kWireMaxData)
            return -1;
    }
    return static_cast<int32_t>(length);
}

WireStatus CheckWireRow(const WireHeader &header, const uint8_t *data, const WireColumn *columns, int32_t count)
{
    int32_t length = WireRowLength(columns, count);
    if (length < 0 || header.data_length != length)
        return WireStatus::kMalformed;
    // The length test above guarantees at least one byte, as a row length is never 0; reading the
    // state before it could run past empty data.
    uint8_t state = data[0];
    if (state != kWireRowOrdinary && state != kWireRowDeleted && state != kWireRowRemoved)
        return WireStatus::kMalformed;
    return WireStatus::kOk;
}
