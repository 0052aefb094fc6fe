/*
 * Turns frame headers and payload items into bytes and back. A sender fills a payload through the
 * aip_tlv_put functions, which advance the writer's used count, and encodes a header with the
 * resulting length. A receiver decodes the header, then walks the payload with aip_tlv_next and
 * hands each value to the getter for its kind. A refused item leaves the writer or reader where it
 * was.
 */
#include "ai/provider_frames.h"

#include <cstring>

namespace {

int Fail(AIP_Status *status, const char *message, int result)
{
    aip_status_set(status, AIP_PROTOCOL, 0, message);
    return result;
}

} // namespace

// 0x1234 becomes the bytes 34 12 on a machine of any byte order, as the shifts work on the value
// and not on its layout in memory.
void aip_le_put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void aip_le_put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void aip_le_put64(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t aip_le_get16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Builds the value from the last byte down, each turn moving the earlier ones up by 8 bits: 1C 01
// 00 00 gives 0, 0, 1 and then 0x11C, which is 284.
uint32_t aip_le_get32(const uint8_t *p)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

uint64_t aip_le_get64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

int aip_frame_encode(const AIP_FrameHeader *header, uint8_t *out, size_t size, AIP_Status *status)
{
    // A flags value of 16 or more would have a bit outside the four defined ones. The payload
    // itself is not looked at; the caller sends it after these bytes.
    if (header == nullptr || out == nullptr || size < AIP_FRAME_HEADER_SIZE || header->version != AIP_FRAME_VERSION ||
        header->message_type < AIP_MSG_HELLO || header->message_type > AIP_MSG_SHUTDOWN ||
        header->payload_length > AIP_FRAME_MAX_PAYLOAD || header->request_id == 0 || header->flags >= 16)
        return Fail(status, "invalid provider frame", -6);
    std::memset(out, 0, AIP_FRAME_HEADER_SIZE);
    aip_le_put32(out, AIP_FRAME_MAGIC);
    aip_le_put16(out + 4, header->version);
    aip_le_put16(out + 6, header->message_type);
    aip_le_put32(out + 8, header->payload_length);
    aip_le_put64(out + 12, header->request_id);
    aip_le_put32(out + 20, header->flags);
    aip_le_put32(out + 24, 0);
    aip_status_set(status, AIP_OK, 0, nullptr);
    return 0;
}

int aip_frame_decode(const uint8_t *bytes, size_t count, AIP_FrameHeader *header, AIP_Status *status)
{
    if (bytes == nullptr || header == nullptr || count < AIP_FRAME_HEADER_SIZE)
        return Fail(status, "truncated provider frame header", -9);
    // From here on a failure changes header: it is zeroed when the magic differs and holds the
    // received fields when a later check fails. Its content counts only after a result of 0.
    std::memset(header, 0, sizeof *header);
    if (aip_le_get32(bytes) != AIP_FRAME_MAGIC)
        return Fail(status, "provider frame magic mismatch", -9);
    header->version = aip_le_get16(bytes + 4);
    header->message_type = aip_le_get16(bytes + 6);
    header->payload_length = aip_le_get32(bytes + 8);
    header->request_id = aip_le_get64(bytes + 12);
    header->flags = aip_le_get32(bytes + 20);
    uint32_t reserved = aip_le_get32(bytes + 24);
    // The length is bounded here, before a caller uses it to read the payload.
    if (header->version != AIP_FRAME_VERSION || header->message_type < AIP_MSG_HELLO ||
        header->message_type > AIP_MSG_SHUTDOWN || header->payload_length > AIP_FRAME_MAX_PAYLOAD ||
        header->request_id == 0 || header->flags >= 16 || reserved != 0)
        return Fail(status, "provider frame validation failed", -9);
    // With exactly 28 bytes the payload is still to come, so its length is not compared. With 40
    // bytes payload_length must be 12.
    if (count > AIP_FRAME_HEADER_SIZE && count != AIP_FRAME_HEADER_SIZE + header->payload_length)
        return Fail(status, "provider frame payload length mismatch", -9);
    aip_status_set(status, AIP_OK, 0, nullptr);
    return 0;
}

int aip_tlv_put(AIP_TlvWriter *writer, uint16_t type, uint16_t kind, const void *value, uint32_t length,
                AIP_Status *status)
{
    // used is compared with capacity first, as the subtraction would wrap otherwise. In a buffer
    // of 16 bytes one 4-byte value takes 12, and a second is refused because only 4 remain.
    if (writer == nullptr || writer->buffer == nullptr || type == 0 || kind < AIP_KIND_RAW ||
        kind > AIP_KIND_F32_ARRAY || (value == nullptr && length != 0) || writer->used > writer->capacity ||
        AIP_TLV_HEADER_SIZE + static_cast<size_t>(length) > writer->capacity - writer->used)
        return Fail(status, "provider TLV exceeds payload bounds", -6);
    uint8_t *p = writer->buffer + writer->used;
    aip_le_put16(p, type);
    aip_le_put16(p + 2, kind);
    aip_le_put32(p + 4, length);
    // A null value is allowed with length 0, but memcpy must not be given a null pointer even for
    // zero bytes.
    if (length != 0)
        std::memcpy(p + AIP_TLV_HEADER_SIZE, value, length);
    writer->used += AIP_TLV_HEADER_SIZE + length;
    aip_status_set(status, AIP_OK, 0, nullptr);
    return 0;
}

int aip_tlv_put_u32(AIP_TlvWriter *writer, uint16_t type, uint32_t value, AIP_Status *status)
{
    uint8_t bytes[4];
    aip_le_put32(bytes, value);
    return aip_tlv_put(writer, type, AIP_KIND_U32, bytes, 4, status);
}

int aip_tlv_put_u64(AIP_TlvWriter *writer, uint16_t type, uint64_t value, AIP_Status *status)
{
    uint8_t bytes[8];
    aip_le_put64(bytes, value);
    return aip_tlv_put(writer, type, AIP_KIND_U64, bytes, 8, status);
}

int aip_tlv_put_text(AIP_TlvWriter *writer, uint16_t type, const char *text, AIP_Status *status)
{
    // A null text becomes an empty item. The length is bounded before the cast below, which would
    // cut a larger one to 32 bits.
    size_t length = text != nullptr ? std::strlen(text) : 0;
    if (length > AIP_FRAME_MAX_PAYLOAD)
        return Fail(status, "provider TLV exceeds payload bounds", -6);
    return aip_tlv_put(writer, type, AIP_KIND_TEXT, text, static_cast<uint32_t>(length), status);
}

int aip_tlv_put_f32_array(AIP_TlvWriter *writer, uint16_t type, const float *values, uint32_t count,
                          AIP_Status *status)
{
    // At most 4096 values make 16384 bytes, so count * 4 stays well within 32 bits.
    if (values == nullptr || count < 1 || count > 4096)
        return Fail(status, "invalid float array", -6);
    // Bounds first, so a refused item leaves the writer as it was.
    if (writer == nullptr || writer->buffer == nullptr || type == 0 || writer->used > writer->capacity ||
        AIP_TLV_HEADER_SIZE + 4 * static_cast<size_t>(count) > writer->capacity - writer->used)
        return Fail(status, "provider TLV exceeds payload bounds", -6);
    uint8_t *p = writer->buffer + writer->used;
    aip_le_put16(p, type);
    aip_le_put16(p + 2, AIP_KIND_F32_ARRAY);
    aip_le_put32(p + 4, count * 4);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t bits;
        // Copies the bit pattern, so a value arrives unchanged, NaN included, without reading a
        // float through an integer pointer.
        std::memcpy(&bits, &values[i], 4);
        aip_le_put32(p + AIP_TLV_HEADER_SIZE + 4 * i, bits);
    }
    writer->used += AIP_TLV_HEADER_SIZE + 4 * static_cast<size_t>(count);
    aip_status_set(status, AIP_OK, 0, nullptr);
    return 0;
}

int aip_tlv_next(AIP_TlvReader *reader, uint16_t *type, uint16_t *kind, const uint8_t **value, uint32_t *length,
                 AIP_Status *status)
{
    if (reader == nullptr || type == nullptr || kind == nullptr || value == nullptr || length == nullptr ||
        (reader->buffer == nullptr && reader->length != 0) || reader->position > reader->length)
        return Fail(status, "invalid provider TLV reader", -6);
    // The normal end of a walk, with a code of its own to tell it from damage. An empty payload
    // ends here at once, even with a null buffer.
    if (reader->position == reader->length)
        return -4;
    size_t left = reader->length - reader->position;
    if (left < AIP_TLV_HEADER_SIZE)
        return Fail(status, "truncated provider TLV header", -9);
    const uint8_t *p = reader->buffer + reader->position;
    uint16_t t = aip_le_get16(p);
    uint16_t k = aip_le_get16(p + 2);
    uint32_t n = aip_le_get32(p + 4);
    // left is at least 8 here, so the subtraction cannot wrap; with 20 bytes left a value may have
    // up to 12. An unknown type passes, which lets callers skip items they do not use.
    if (t == 0 || k == 0 || k > AIP_KIND_F32_ARRAY || n > left - AIP_TLV_HEADER_SIZE)
        return Fail(status, "invalid provider TLV", -9);
    *type = t;
    *kind = k;
    *length = n;
    *value = p + AIP_TLV_HEADER_SIZE;
    // The value handed out points into the reader's buffer and is no copy, so it lasts only as
    // long as that buffer.
    reader->position += AIP_TLV_HEADER_SIZE + n;
    return 0;
}

int aip_tlv_get_u32(const uint8_t *value, uint32_t length, uint32_t *out)
{
    // The length must match exactly. On refusal out keeps its value, so a default set by the
    // caller survives.
    if (value == nullptr || out == nullptr || length != 4)
        return -6;
    *out = aip_le_get32(value);
    return 0;
}

int aip_tlv_get_u64(const uint8_t *value, uint32_t length, uint64_t *out)
{
    if (value == nullptr || out == nullptr || length != 8)
        return -6;
    *out = aip_le_get64(value);
    return 0;
}

int aip_tlv_get_f32_array(const uint8_t *value, uint32_t length, float *out, uint32_t capacity, uint32_t *count)
{
    if (count != nullptr)
        *count = 0;
    // An empty array is refused, as is a broken length: 10 bytes are no whole number of floats,
    // and 16 need a capacity of at least 4.
    if (value == nullptr || out == nullptr || count == nullptr || length == 0 || length % 4 != 0 ||
        length / 4 > capacity)
        return -6;
    for (uint32_t i = 0; i < length / 4; ++i) {
        uint32_t bits = aip_le_get32(value + 4 * i);
        // NaN and infinity pass unchecked; a caller that cannot use them must test for them.
        std::memcpy(&out[i], &bits, 4);
    }
    *count = length / 4;
    return 0;
}
