// The provider frame codec: header limits in both directions, TLV writer and
// reader bounds, and a fuzz loop that feeds damaged frames to the decoders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ai/provider_frames.h"

namespace {

// These tests check the frame codec byte by byte, first the fixed 28-byte header and then the
// typed items of the payload. Header and Encoded build a good frame, which the tests then cut,
// extend or overwrite one place at a time, so that a refusal has one known cause. The writer tests
// fill small buffers to their edge, and the reader tests walk what a writer produced. The last
// test joins both halves: it builds one good frame, damages it at random and runs both decoders
// over the result. Results are told apart by code: -6 for bad arguments, -9 for bad bytes, -4 for
// the end of the items.
AIP_FrameHeader Header(uint32_t payload = 0)
{
    return {AIP_FRAME_VERSION, AIP_MSG_EMBED, payload, 42, AIP_FLAG_REQUEST};
}

// The check is an EXPECT because an ASSERT returns without a value and so cannot stand in a
// function that returns one.
std::vector<uint8_t> Encoded(const AIP_FrameHeader &h)
{
    std::vector<uint8_t> out(AIP_FRAME_HEADER_SIZE);
    AIP_Status st;
    EXPECT_EQ(aip_frame_encode(&h, out.data(), out.size(), &st), 0);
    return out;
}

} // namespace

TEST(ProviderFrames, HeaderLayoutIsLittleEndianAtFixedOffsets)
{
    // Nearly every byte of the payload length and request id is different, so a swapped or shifted
    // byte shows up. The length 0x00ABCDEF must appear at offset 8 as EF CD AB 00.
    AIP_FrameHeader h = {1, AIP_MSG_GENERATE, 0x00ABCDEF, 0x1122334455667788ull, AIP_FLAG_REQUEST};
    std::vector<uint8_t> b = Encoded(h);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "PIAI");
    const uint8_t expected[28] = {'P', 'I', 'A', 'I', 1,    0,    4,    0,    0xEF, 0xCD, 0xAB, 0, 0x88, 0x77,
                                  0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 8, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(b.data(), expected, 28), 0);
    AIP_FrameHeader back;
    AIP_Status st;
    ASSERT_EQ(aip_frame_decode(b.data(), b.size(), &back, &st), 0);
    EXPECT_EQ(back.message_type, AIP_MSG_GENERATE);
    EXPECT_EQ(back.payload_length, 0x00ABCDEFu);
    EXPECT_EQ(back.request_id, 0x1122334455667788ull);
    EXPECT_EQ(back.flags, AIP_FLAG_REQUEST);
}

TEST(ProviderFrames, EncodeRefusesEveryInvalidField)
{
    // The size is what the encoder is told about its buffer, which lets a row claim 27 bytes while
    // the real array keeps 28.
    struct Case {
        const char *what;
        AIP_FrameHeader h;
        size_t size;
        int result;
    };
    // Limits are tested from both sides. A payload of 16777188 plus the 28-byte header is exactly
    // 16 MiB and passes, one byte more fails. Flags 15 sets the four low bits, 16 is the first bit
    // above them.
    const Case cases[] = {
        {"largest payload", Header(16777188), 28, 0},
        {"payload one too many", Header(16777189), 28, -6},
        {"version 2", {2, AIP_MSG_EMBED, 0, 42, 8}, 28, -6},
        {"type 0", {1, 0, 0, 42, 8}, 28, -6},
        {"type 7", {1, 7, 0, 42, 8}, 28, -6},
        {"request id 0", {1, AIP_MSG_HELLO, 0, 0, 8}, 28, -6},
        {"flags 15", {1, AIP_MSG_HELLO, 0, 1, 15}, 28, 0},
        {"flags 16", {1, AIP_MSG_HELLO, 0, 1, 16}, 28, -6},
        {"buffer of 27", Header(), 27, -6},
    };
    for (const Case &c : cases) {
        uint8_t out[28];
        AIP_Status st;
        EXPECT_EQ(aip_frame_encode(&c.h, out, c.size, &st), c.result) << c.what;
        if (c.result != 0) {
            EXPECT_EQ(st.code, AIP_PROTOCOL) << c.what;
            EXPECT_STREQ(st.message, "invalid provider frame") << c.what;
        }
    }
    AIP_Status st;
    EXPECT_EQ(aip_frame_encode(nullptr, nullptr, 28, &st), -6);
}

TEST(ProviderFrames, DecodeChecksHeaderAndTotalLength)
{
    // 100 payload bytes behind the 28-byte header make 128, the one full length this header
    // allows.
    std::vector<uint8_t> frame = Encoded(Header(100));
    frame.resize(128, 0xAB);
    AIP_FrameHeader h;
    AIP_Status st;
    // The header alone is accepted although it announces 100 bytes, so a caller can decode it
    // first and learn how much to read next.
    EXPECT_EQ(aip_frame_decode(frame.data(), 28, &h, &st), 0) << "header alone";
    EXPECT_EQ(aip_frame_decode(frame.data(), 128, &h, &st), 0);
    // One byte short, one byte over, and 29, which is neither a bare header nor a whole frame.
    for (size_t count : {127u, 129u, 29u}) {
        std::vector<uint8_t> copy = frame;
        copy.resize(count, 0);
        EXPECT_EQ(aip_frame_decode(copy.data(), count, &h, &st), -9) << count;
        EXPECT_STREQ(st.message, "provider frame payload length mismatch");
    }
    EXPECT_EQ(aip_frame_decode(frame.data(), 27, &h, &st), -9);
    EXPECT_STREQ(st.message, "truncated provider frame header");

    struct Damage {
        size_t offset;
        uint8_t value;
        const char *message;
    };
    // Each row spoils a single byte. Offset 4 is the version, 6 the type, 20 the flags, and 24 to
    // 27 must be zero. A 1 at offset 11 is the top byte of the payload length: 100 becomes
    // 16777316, above the limit of 16777188.
    const Damage damages[] = {
        {0, 'X', "provider frame magic mismatch"},      {4, 2, "provider frame validation failed"},
        {6, 0, "provider frame validation failed"},     {6, 7, "provider frame validation failed"},
        {20, 16, "provider frame validation failed"},   {24, 1, "provider frame validation failed"},
        {27, 0x80, "provider frame validation failed"}, {11, 1, "provider frame validation failed"},
    };
    for (const Damage &d : damages) {
        std::vector<uint8_t> copy = frame;
        copy[d.offset] = d.value;
        // Only the header is passed, so the total length is right and the refusal must come from
        // the damaged byte.
        EXPECT_EQ(aip_frame_decode(copy.data(), 28, &h, &st), -9) << d.offset;
        EXPECT_EQ(st.code, AIP_PROTOCOL);
        EXPECT_STREQ(st.message, d.message) << d.offset;
    }
    // Request id 0 on the wire.
    std::vector<uint8_t> zero = frame;
    // The request id fills bytes 12 to 19.
    std::memset(zero.data() + 12, 0, 8);
    EXPECT_EQ(aip_frame_decode(zero.data(), 28, &h, &st), -9);
}

TEST(ProviderFrames, LargestFrameDecodes)
{
    std::vector<uint8_t> frame = Encoded(Header(AIP_FRAME_MAX_PAYLOAD));
    // 16 MiB is the 28-byte header plus the largest payload, so the length check is met exactly.
    frame.resize(16u * 1024u * 1024u, 0);
    AIP_FrameHeader h;
    AIP_Status st;
    EXPECT_EQ(aip_frame_decode(frame.data(), frame.size(), &h, &st), 0);
    EXPECT_EQ(h.payload_length, AIP_FRAME_MAX_PAYLOAD);
}

TEST(ProviderFrames, WriterBounds)
{
    uint8_t buffer[16];
    // The writer starts with 8 of 16 bytes used. An item needs 8 bytes for its own header, so even
    // a one-byte value does not fit, while an empty one fills the buffer exactly.
    AIP_TlvWriter w = {buffer, sizeof buffer, 8};
    AIP_Status st;
    EXPECT_EQ(aip_tlv_put(&w, 1, AIP_KIND_TEXT, "x", 1, &st), -6);
    EXPECT_STREQ(st.message, "provider TLV exceeds payload bounds");
    // A refused item must leave the used count alone, or the payload would end in a half-written
    // item.
    EXPECT_EQ(w.used, 8u);
    EXPECT_EQ(aip_tlv_put(&w, 1, AIP_KIND_TEXT, nullptr, 0, &st), 0) << "length 0 needs no value";
    EXPECT_EQ(w.used, 16u);

    AIP_TlvWriter fresh = {buffer, sizeof buffer, 0};
    // The 12 bytes of this item would fit in 16, so the refusals here are about the arguments and
    // not about space.
    EXPECT_EQ(aip_tlv_put(&fresh, 0, AIP_KIND_U32, "abcd", 4, &st), -6) << "type 0";
    EXPECT_EQ(aip_tlv_put(&fresh, 1, 0, "abcd", 4, &st), -6) << "kind 0";
    EXPECT_EQ(aip_tlv_put(&fresh, 1, 6, "abcd", 4, &st), -6) << "kind 6";
    EXPECT_EQ(aip_tlv_put(&fresh, 1, AIP_KIND_U32, nullptr, 4, &st), -6) << "missing value";
    EXPECT_EQ(aip_tlv_put(nullptr, 1, AIP_KIND_U32, "abcd", 4, &st), -6);
    EXPECT_EQ(fresh.used, 0u);
    EXPECT_EQ(aip_tlv_put(&fresh, 1, AIP_KIND_RAW, "abcdefgh", 8, &st), 0) << "exactly full";
    EXPECT_EQ(fresh.used, 16u);

    float values[4097] = {};
    // There is room for 4097 floats, so refusing that many shows the limit of 4096 on the count
    // itself.
    std::vector<uint8_t> big(8 + 4 * 4097);
    AIP_TlvWriter fw = {big.data(), big.size(), 0};
    EXPECT_EQ(aip_tlv_put_f32_array(&fw, AIP_TLV_EMBEDDING, values, 0, &st), -6);
    EXPECT_STREQ(st.message, "invalid float array");
    EXPECT_EQ(aip_tlv_put_f32_array(&fw, AIP_TLV_EMBEDDING, values, 4097, &st), -6);
    EXPECT_EQ(aip_tlv_put_f32_array(&fw, AIP_TLV_EMBEDDING, values, 4096, &st), 0);
}

TEST(ProviderFrames, ReaderWalksItemsAndRefusesDamage)
{
    uint8_t buffer[128];
    AIP_TlvWriter w = {buffer, sizeof buffer, 0};
    AIP_Status st;
    // These values are exact in binary, so they can be compared with plain equality after the
    // round trip.
    const float floats[3] = {1.5f, -2.0f, 0.25f};
    ASSERT_EQ(aip_tlv_put_u32(&w, AIP_TLV_COUNT, 7, &st), 0);
    ASSERT_EQ(aip_tlv_put_u64(&w, AIP_TLV_CANCEL_REQUEST_ID, 0x0102030405060708ull, &st), 0);
    ASSERT_EQ(aip_tlv_put_text(&w, AIP_TLV_USER_TEXT, "hi", &st), 0);
    ASSERT_EQ(aip_tlv_put_f32_array(&w, AIP_TLV_EMBEDDING, floats, 3, &st), 0);

    // The reader gets only the bytes written, not the whole buffer; otherwise it would go on into
    // uninitialised memory.
    AIP_TlvReader r = {buffer, w.used, 0};
    uint16_t type, kind;
    const uint8_t *value;
    uint32_t n, u32;
    uint64_t u64;
    ASSERT_EQ(aip_tlv_next(&r, &type, &kind, &value, &n, &st), 0);
    EXPECT_EQ(aip_tlv_get_u32(value, n, &u32), 0);
    EXPECT_EQ(u32, 7u);
    EXPECT_EQ(aip_tlv_get_u64(value, n, &u64), -6) << "a u32 is not 8 bytes";
    ASSERT_EQ(aip_tlv_next(&r, &type, &kind, &value, &n, &st), 0);
    EXPECT_EQ(aip_tlv_get_u64(value, n, &u64), 0);
    EXPECT_EQ(u64, 0x0102030405060708ull);
    ASSERT_EQ(aip_tlv_next(&r, &type, &kind, &value, &n, &st), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(value), n), "hi");
    ASSERT_EQ(aip_tlv_next(&r, &type, &kind, &value, &n, &st), 0);
    float out[3];
    // The 99 is a marker: a refused read has to set the count to 0, so that a caller who ignores
    // the code does not use old floats.
    uint32_t count = 99;
    EXPECT_EQ(aip_tlv_get_f32_array(value, n, out, 2, &count), -6);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(aip_tlv_get_f32_array(value, n, out, 3, &count), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(out[1], -2.0f);
    EXPECT_EQ(aip_tlv_get_f32_array(value, 6, out, 3, &count), -6) << "not a multiple of 4";

    // Reaching the end is no error, so it returns -4 and leaves the status alone. The marker
    // message proves that.
    aip_status_set(&st, 5, 1, "untouched");
    EXPECT_EQ(aip_tlv_next(&r, &type, &kind, &value, &n, &st), -4);
    EXPECT_STREQ(st.message, "untouched");

    // A position behind the length is a caller's mistake and gives -6, whereas five bytes where a
    // header needs eight are bad data and give -9.
    AIP_TlvReader beyond = {buffer, 4, 5};
    EXPECT_EQ(aip_tlv_next(&beyond, &type, &kind, &value, &n, &st), -6);
    EXPECT_STREQ(st.message, "invalid provider TLV reader");
    AIP_TlvReader five = {buffer, 5, 0};
    EXPECT_EQ(aip_tlv_next(&five, &type, &kind, &value, &n, &st), -9);
    EXPECT_STREQ(st.message, "truncated provider TLV header");

    struct Bad {
        uint16_t type, kind;
        uint32_t length;
    };
    // Type 0, kind 0, kind 6, and last an item that announces one value byte although the data
    // ends with its header.
    for (Bad b : {Bad{0, 3, 0}, Bad{1, 0, 0}, Bad{1, 6, 0}, Bad{1, 2, 1}}) {
        uint8_t item[8];
        aip_le_put16(item, b.type);
        aip_le_put16(item + 2, b.kind);
        aip_le_put32(item + 4, b.length);
        AIP_TlvReader br = {item, sizeof item, 0};
        EXPECT_EQ(aip_tlv_next(&br, &type, &kind, &value, &n, &st), -9) << b.type << "/" << b.kind;
        EXPECT_STREQ(st.message, "invalid provider TLV");
        // The reader stays in front of the bad item.
        EXPECT_EQ(br.position, 0u);
    }
}

// Random and mutated frames: the decoders must never read outside what they
// were given (the sanitizer build watches), and every item handed out lies
// inside the payload.
TEST(ProviderFrames, DecoderSurvivesDamagedInput)
{
    // The fixed seed repeats the same inputs in every run, so a failing round can be reproduced.
    std::mt19937 rng(20261214);
    uint8_t seed[256];
    // Items are written behind a gap of 28 bytes, because the header can be encoded only once the
    // payload length is known.
    AIP_TlvWriter w = {seed + 28, sizeof seed - 28, 0};
    AIP_Status st;
    aip_tlv_put_u32(&w, AIP_TLV_STATUS_CODE, 0, &st);
    aip_tlv_put_text(&w, AIP_TLV_ANSWER_TEXT, "answer text", &st);
    const float f[2] = {1, 2};
    aip_tlv_put_f32_array(&w, AIP_TLV_EMBEDDING, f, 2, &st);
    AIP_FrameHeader h = {1, AIP_MSG_GENERATE, static_cast<uint32_t>(w.used), 9, 5};
    aip_frame_encode(&h, seed, 28, &st);
    size_t seed_length = 28 + w.used;

    for (int round = 0; round < 20000; ++round) {
        // Half of the rounds keep the good length, the others take 0 to 119 bytes, which cuts the
        // frame or pads it with random bytes.
        size_t length = rng() % 2 == 0 ? seed_length : rng() % 120;
        std::vector<uint8_t> bytes(length);
        for (size_t i = 0; i < length; ++i)
            bytes[i] = i < seed_length ? seed[i] : static_cast<uint8_t>(rng());
        int flips = 1 + rng() % 4;
        for (int k = 0; k < flips && length > 0; ++k)
            bytes[rng() % length] = static_cast<uint8_t>(rng());
        AIP_FrameHeader out;
        int rc = aip_frame_decode(bytes.data(), bytes.size(), &out, &st);
        ASSERT_TRUE(rc == 0 || rc == -9);
        if (rc == 0) {
            ASSERT_TRUE(bytes.size() == 28 || bytes.size() == 28 + out.payload_length);
        }
        // Without this, length - 28 would wrap round to a huge unsigned number and send the reader
        // out of the buffer.
        if (length < 28)
            continue;
        // The items are read even when the header was refused, so header damage does not shield
        // the item reader from the test.
        AIP_TlvReader r = {bytes.data() + 28, length - 28, 0};
        uint16_t type, kind;
        const uint8_t *value;
        uint32_t n;
        while ((rc = aip_tlv_next(&r, &type, &kind, &value, &n, &st)) == 0) {
            ASSERT_LE(r.position, r.length);
            ASSERT_GE(value, bytes.data() + 28);
            ASSERT_LE(value + n, bytes.data() + length);
            // Eight floats are 32 bytes. A longer value must be refused and not written past this
            // array.
            float floats[8];
            uint32_t count;
            if (aip_tlv_get_f32_array(value, n, floats, 8, &count) == 0) {
                ASSERT_LE(count, 8u);
            }
        }
        ASSERT_TRUE(rc == -4 || rc == -9);
    }
}
