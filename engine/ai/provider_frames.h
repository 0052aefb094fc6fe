// The frames spoken with the provider-host program: a 28-byte header ("PIAI",
// version, message type, payload length, request id, flags, a reserved word)
// followed by a payload of type-kind-length-value items. Every number is
// little-endian and moved byte by byte.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ai/provider_registry.h"

constexpr uint32_t AIP_FRAME_MAGIC = 0x49414950;
constexpr uint16_t AIP_FRAME_VERSION = 1;
constexpr size_t AIP_FRAME_HEADER_SIZE = 28;
// Largest payload: a whole frame never exceeds 16 MiB.
constexpr uint32_t AIP_FRAME_MAX_PAYLOAD = 16777188;
constexpr size_t AIP_TLV_HEADER_SIZE = 8;

// Message types, the same number in a request and its response.
constexpr uint16_t AIP_MSG_HELLO = 1;
constexpr uint16_t AIP_MSG_HEALTH = 2;
constexpr uint16_t AIP_MSG_EMBED = 3;
constexpr uint16_t AIP_MSG_GENERATE = 4;
constexpr uint16_t AIP_MSG_CANCEL = 5;
constexpr uint16_t AIP_MSG_SHUTDOWN = 6;

// Flags: every request carries REQUEST; a valid response carries RESPONSE and
// RESPONSE_DONE, an error response ERROR too.
constexpr uint32_t AIP_FLAG_RESPONSE = 1;
constexpr uint32_t AIP_FLAG_ERROR = 2;
constexpr uint32_t AIP_FLAG_RESPONSE_DONE = 4;
constexpr uint32_t AIP_FLAG_REQUEST = 8;

// Item kinds.
constexpr uint16_t AIP_KIND_RAW = 1;
constexpr uint16_t AIP_KIND_TEXT = 2;
constexpr uint16_t AIP_KIND_U32 = 3;
constexpr uint16_t AIP_KIND_U64 = 4;
constexpr uint16_t AIP_KIND_F32_ARRAY = 5;

// Item types.
constexpr uint16_t AIP_TLV_STATUS_CODE = 1;
constexpr uint16_t AIP_TLV_STATUS_MESSAGE = 2;
constexpr uint16_t AIP_TLV_PROVIDER_NAME = 3;
constexpr uint16_t AIP_TLV_PROVIDER_TYPE = 4;
constexpr uint16_t AIP_TLV_MODEL = 5;
constexpr uint16_t AIP_TLV_CREDENTIAL_ALIAS = 6;
constexpr uint16_t AIP_TLV_DIMENSION = 8;
constexpr uint16_t AIP_TLV_COUNT = 9;
constexpr uint16_t AIP_TLV_INPUT_TEXT = 10;
constexpr uint16_t AIP_TLV_EMBEDDING = 11;
constexpr uint16_t AIP_TLV_ANSWER_TEXT = 12;
constexpr uint16_t AIP_TLV_INPUT_TOKENS = 13;
constexpr uint16_t AIP_TLV_OUTPUT_TOKENS = 14;
constexpr uint16_t AIP_TLV_HEALTHY = 15;
constexpr uint16_t AIP_TLV_MAX_BATCH = 16;
constexpr uint16_t AIP_TLV_MAX_DIMENSION = 17;
constexpr uint16_t AIP_TLV_PROTOCOL_VERSION = 18;
constexpr uint16_t AIP_TLV_CANCEL_REQUEST_ID = 19;
constexpr uint16_t AIP_TLV_SYSTEM_TEXT = 20;
constexpr uint16_t AIP_TLV_USER_TEXT = 21;
constexpr uint16_t AIP_TLV_ANSWER_LIMIT = 22;
constexpr uint16_t AIP_TLV_PROVIDER_REQUEST_ID = 23;
constexpr uint16_t AIP_TLV_RETRYABLE = 24;

struct AIP_FrameHeader {
    uint16_t version;
    uint16_t message_type;
    uint32_t payload_length;
    uint64_t request_id;
    uint32_t flags;
};

struct AIP_TlvWriter {
    uint8_t *buffer;
    size_t capacity;
    size_t used;
};

struct AIP_TlvReader {
    const uint8_t *buffer;
    size_t length;
    size_t position;
};

void aip_le_put16(uint8_t *p, uint16_t v);
void aip_le_put32(uint8_t *p, uint32_t v);
void aip_le_put64(uint8_t *p, uint64_t v);
uint16_t aip_le_get16(const uint8_t *p);
uint32_t aip_le_get32(const uint8_t *p);
uint64_t aip_le_get64(const uint8_t *p);

// Writes the 28 header bytes into out (size at least 28). 0, or -6 with code 9
// "invalid provider frame".
int aip_frame_encode(const AIP_FrameHeader *header, uint8_t *out, size_t size, AIP_Status *status);
// Reads a header from count bytes: exactly 28 checks the header alone, more
// must be the whole frame. 0, or -9 with code 9.
int aip_frame_decode(const uint8_t *bytes, size_t count, AIP_FrameHeader *header, AIP_Status *status);

int aip_tlv_put(AIP_TlvWriter *writer, uint16_t type, uint16_t kind, const void *value, uint32_t length,
                AIP_Status *status);
int aip_tlv_put_u32(AIP_TlvWriter *writer, uint16_t type, uint32_t value, AIP_Status *status);
int aip_tlv_put_u64(AIP_TlvWriter *writer, uint16_t type, uint64_t value, AIP_Status *status);
// A kind 2 item of the text up to its terminator.
int aip_tlv_put_text(AIP_TlvWriter *writer, uint16_t type, const char *text, AIP_Status *status);
int aip_tlv_put_f32_array(AIP_TlvWriter *writer, uint16_t type, const float *values, uint32_t count,
                          AIP_Status *status);

// The next item: 0 and the reader advanced past it; -4 at the exact end
// (status untouched); -6 bad reader; -9 a damaged item.
int aip_tlv_next(AIP_TlvReader *reader, uint16_t *type, uint16_t *kind, const uint8_t **value, uint32_t *length,
                 AIP_Status *status);
int aip_tlv_get_u32(const uint8_t *value, uint32_t length, uint32_t *out);
int aip_tlv_get_u64(const uint8_t *value, uint32_t length, uint64_t *out);
int aip_tlv_get_f32_array(const uint8_t *value, uint32_t length, float *out, uint32_t capacity, uint32_t *count);
