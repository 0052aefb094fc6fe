/*
 * Pins down the byte layout of wire headers and column descriptors and the checks made when they
 * are read. Encoders write into buffers filled with 0xEE, so that a byte they skip shows up, and
 * the results are compared with tables of offset, width and value. Decoding is then proved by
 * encoding the decoded struct again and comparing bytes. The remaining tests feed in lengths,
 * counts, widths and texts at and just past their limits. The data length at offset 136 recurs
 * throughout, as a message is accepted only when that length agrees with its real size.
 */
#include "net/wire_message.h"

#include "loopback_pair.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A header with every field set to a value of its own.
WireHeader FullHeader()
{
    // The values are picked to expose mistakes: 0x0203 and 0x0102030405060708 show a wrong byte
    // order, -1, -2 and -7 a lost sign, and 0x7fffffff01 and 123456789012 a field cut to 32 bits.
    // A data_length of 5 matches the five data bytes that the tests using this header supply.
    WireHeader h{};
    h.sender_kind = kWireFromMaster;
    h.message_type = SERVICE_SQL_COMMAND_REPLY_DONE;
    WireSetText(h.sender_name, sizeof h.sender_name, "server-east");
    h.client_connection = -1;
    h.relay_handle = 0x1122334455667788;
    h.port = 4711;
    h.no_work = 1;
    h.last = 1;
    h.descriptor_counter = 0x0203;
    h.column_count = 0x0405;
    h.ReturnCode = 17;
    h.error_code = -2;
    h.command_code = 84;
    h.data_length = 5;
    h.inserted_record = 0x0102030405060708;
    h.PacketNo = 3;
    h.sender_sequence = 0x7fffffff01;
    h.cursor_handle1 = 0x0a0b0c0d;
    h.cursor_handle2 = -7;
    h.row_count = 123456789012;
    h.privilege = 'S';
    h.debug = 1;
    h.mem_debug = 2;
    h.comm_trace = 3;
    h.compression = 4;
    h.encryption = 5;
    h.cursor_mode = 6;
    WireSetText(h.user_name, sizeof h.user_name, "ALICE");
    WireSetText(h.password, sizeof h.password, "stored-form");
    WireSetText(h.QvgMgrName, sizeof h.QvgMgrName, "MGR");
    WireSetText(h.database, sizeof h.database, "SALES");
    WireSetText(h.QvgGroupName, sizeof h.QvgGroupName, "GROUP1");
    WireSetText(h.QvgUserDbName, sizeof h.QvgUserDbName, "USERDB");
    h.QvgUserNo = 0x01020304;
    return h;
}

struct Field {
    int32_t offset;
    int32_t width;
    uint64_t value;  // integers little-endian
};

// width is the whole slot, terminator and padding included.
struct TextField {
    int32_t offset;
    int32_t width;
    const char *text;
};

TEST(WireMessage, HeaderFieldsSitAtTheirOffsetsAndNothingElseIsWritten)
{
    WireHeader h = FullHeader();
    // The encoder must overwrite all of this filling, reserved bytes too; an 0xEE left behind
    // fails one of the checks below.
    std::vector<uint8_t> bytes(kWireHeaderSize, 0xEE);
    EncodeWireHeader(h, bytes.data());

    // Negative numbers appear as their two's complement in the field's width: error_code -2 is
    // 0xfffffffe in 4 bytes, while cursor_handle2 -7 fills 8.
    const Field fields[] = {
        {1, 1, 3},
        {2, 1, 9},
        {40, 4, 0xffffffff},
        {48, 8, 0x1122334455667788},
        {56, 4, 4711},
        {88, 1, 1},
        {89, 1, 1},
        {104, 2, 0x0203},
        {106, 2, 0x0405},
        {116, 4, 17},
        {120, 4, 0xfffffffe},
        {128, 4, 84},
        {136, 4, 5},
        {144, 8, 0x0102030405060708},
        {152, 8, 3},
        {160, 8, 0x7fffffff01},
        {208, 8, 0x0a0b0c0d},
        {216, 8, static_cast<uint64_t>(-7)},
        {224, 8, 123456789012},
        {240, 1, 'S'},
        {241, 1, 1},
        {242, 1, 2},
        {243, 1, 3},
        {244, 1, 4},
        {245, 1, 5},
        {246, 1, 6},
        {872, 4, 0x01020304},
    };
    const TextField texts[] = {
        {8, 32, "server-east"}, {252, 32, "ALICE"}, {284, 300, "stored-form"}, {584, 32, "MGR"},
        {616, 32, "SALES"},     {648, 32, "GROUP1"}, {680, 192, "USERDB"},
    };
    // Marks the bytes that belong to a listed field. What stays unmarked, such as byte 0 and bytes
    // 3 to 7, is reserved and must be zero. A field added to the header therefore needs a table
    // entry, or its bytes are reported as reserved once it holds a nonzero value.
    std::vector<bool> named(kWireHeaderSize, false);
    for (const Field &f : fields) {
        EXPECT_EQ(WireGet(bytes.data(), f.offset, f.width), f.value) << "offset " << f.offset;
        for (int32_t i = 0; i < f.width; ++i)
            named[f.offset + i] = true;
    }
    for (const TextField &t : texts) {
        std::string slot(reinterpret_cast<const char *>(bytes.data() + t.offset), t.width);
        EXPECT_EQ(std::string(slot.c_str()), t.text) << "offset " << t.offset;
        // Comparing through c_str() stops at the first NUL, so the rest of the slot is checked
        // separately: for "ALICE", bytes 5 to 31 must all be NUL.
        EXPECT_EQ(slot.find_first_not_of('\0', std::strlen(t.text)), std::string::npos) << "slot " << t.offset;
        for (int32_t i = 0; i < t.width; ++i)
            named[t.offset + i] = true;
    }
    for (int32_t i = 0; i < kWireHeaderSize; ++i) {
        if (!named[i]) {
            EXPECT_EQ(bytes[i], 0) << "reserved byte " << i;
        }
    }

    // Decoding gives the same header back: encoding it again is byte-exact.
    std::vector<uint8_t> message(bytes);
    // The header claims 5 data bytes, and decoding refuses a message of any other size. What the
    // bytes hold plays no part.
    message.resize(kWireHeaderSize + 5, 'x');
    WireHeader back;
    ASSERT_EQ(DecodeWireHeader(message.data(), static_cast<int32_t>(message.size()), &back), WireStatus::kOk);
    std::vector<uint8_t> again(kWireHeaderSize);
    EncodeWireHeader(back, again.data());
    EXPECT_EQ(again, bytes);
}

TEST(WireMessage, LongSessionTextsAreCutToTheirSlot)
{
    // The slot keeps its last byte for the terminator, so 100 characters become 31 in a slot of
    // 32. A null text gives an empty string.
    WireHeader h{};
    std::string long_name(100, 'N');
    WireSetText(h.user_name, sizeof h.user_name, long_name.c_str());
    EXPECT_EQ(std::string(h.user_name), std::string(31, 'N'));
    WireSetText(h.database, sizeof h.database, nullptr);
    EXPECT_EQ(h.database[0], '\0');
}

TEST(WireMessage, TextSlotsWithoutTerminatorAreReadWithinTheSlot)
{
    // A peer fills every text slot to its last byte.
    std::vector<uint8_t> message(kWireHeaderSize, 'A');
    // Left as 'A' bytes, the data length would be 0x41414141 and the message refused before its
    // texts could be looked at.
    WirePut(message.data(), 136, 0, 4);
    WireHeader h;
    ASSERT_EQ(DecodeWireHeader(message.data(), kWireHeaderSize, &h), WireStatus::kOk);
    // Each text loses its last byte to the terminator: 32 becomes 31, 300 becomes 299 and 192
    // becomes 191.
    EXPECT_EQ(std::string(h.sender_name), std::string(31, 'A'));
    EXPECT_EQ(std::string(h.user_name), std::string(31, 'A'));
    EXPECT_EQ(std::string(h.password), std::string(299, 'A'));
    EXPECT_EQ(std::string(h.QvgUserDbName), std::string(191, 'A'));
    EXPECT_EQ(std::string(h.QvgGroupName), std::string(31, 'A'));
}

TEST(WireMessage, DataLengthMustMatchTheMessage)
{
    // Sizes must agree exactly, so one byte too few and one too many are both refused. With
    // kWireMaxData + 1 the two sizes do agree, and the refusal comes from the upper limit alone.
    struct Case {
        int64_t data_length;
        int32_t message_length;
        WireStatus expected;
    } cases[] = {
        {0, kWireHeaderSize, WireStatus::kOk},
        {10, kWireHeaderSize + 10, WireStatus::kOk},
        {kWireMaxData, kWireBufferSize, WireStatus::kOk},
        {10, kWireHeaderSize + 9, WireStatus::kMalformed},
        {10, kWireHeaderSize + 11, WireStatus::kMalformed},
        {kWireMaxData + 1, kWireBufferSize + 1, WireStatus::kMalformed},
        {0x7fffffff, kWireBufferSize, WireStatus::kMalformed},
        {0xffffffff, kWireHeaderSize, WireStatus::kMalformed},  // -1
        {0, kWireHeaderSize - 1, WireStatus::kMalformed},       // truncated header
    };
    // One zeroed buffer, big enough for the largest case, serves them all; the decoder learns the
    // message's size only from the length passed with it.
    std::vector<uint8_t> message(kWireBufferSize + 1, 0);
    for (const Case &c : cases) {
        WirePut(message.data(), 136, static_cast<uint64_t>(c.data_length), 4);
        WireHeader h;
        EXPECT_EQ(DecodeWireHeader(message.data(), c.message_length, &h), c.expected)
            << c.data_length << " in " << c.message_length;
    }
}

TEST(WireMessage, EncodedMessageRefusesDataThatDoesNotFit)
{
    WireHeader h = FullHeader();
    std::vector<uint8_t> out(kWireHeaderSize + 5);
    EXPECT_EQ(EncodeWireMessage(h, "hello", out.data(), static_cast<int32_t>(out.size())), kWireHeaderSize + 5);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data()) + kWireHeaderSize, 5), "hello");
    // One byte short of header plus data: the result is -1 instead of a cut message.
    EXPECT_EQ(EncodeWireMessage(h, "hello", out.data(), kWireHeaderSize + 4), -1);
    h.data_length = kWireMaxData + 1;
    // Has room for the whole oversized message, so the -1 below is owed to the limit on
    // data_length and not to a lack of space.
    std::vector<uint8_t> big(kWireBufferSize + 1);
    EXPECT_EQ(EncodeWireMessage(h, big.data(), big.data(), static_cast<int32_t>(big.size())), -1);
}

// output_length is width + 1 so that the two neighbouring integers differ and a swap would be
// noticed: a width of 12 gives 13 at offset 264 and 12 at 268.
WireColumn Column(const char *name, char type, int32_t width)
{
    WireColumn c{};
    WireSetText(c.name, sizeof c.name, name);
    c.type = type;
    c.decimals = 2;
    c.attributes[0] = 'a';
    c.attributes[1] = 'b';
    c.attributes[2] = 'c';
    c.attributes[3] = 'd';
    c.output_length = width + 1;
    c.width = width;
    c.item_attributes = 0x0807060504030201;
    return c;
}

TEST(WireMessage, ColumnDescriptorLayoutAndRoundTrip)
{
    WireColumn c = Column("PRICE", 'N', 12);
    uint8_t bytes[kWireColumnSize];
    std::memset(bytes, 0xEE, sizeof bytes);
    EncodeWireColumn(c, bytes);
    EXPECT_STREQ(reinterpret_cast<const char *>(bytes), "PRICE");
    // The last byte of the 256-byte name slot: zero here means the padding reaches the slot's end.
    EXPECT_EQ(bytes[255], 0);
    const Field fields[] = {
        {256, 1, 'N'}, {257, 1, 2}, {258, 1, 'a'}, {259, 1, 'b'}, {260, 1, 'c'}, {261, 1, 'd'},
        {262, 2, 0},   {264, 4, 13}, {268, 4, 12}, {272, 8, 0x0807060504030201},
    };
    for (const Field &f : fields)
        EXPECT_EQ(WireGet(bytes, f.offset, f.width), f.value) << "offset " << f.offset;

    WireColumn back{};
    DecodeWireColumn(bytes, &back);
    // Wire bytes are compared rather than the structs, which covers every encoded field at once
    // and keeps struct padding out of it.
    uint8_t again[kWireColumnSize];
    EncodeWireColumn(back, again);
    EXPECT_EQ(std::memcmp(bytes, again, kWireColumnSize), 0);

    // A name slot filled to its end is read as 255 characters.
    std::memset(bytes, 'Z', 256);
    DecodeWireColumn(bytes, &back);
    EXPECT_EQ(std::string(back.name), std::string(255, 'Z'));
}

TEST(WireMessage, DescriptorAndRowMessagesAreCheckedAgainstTheirLengths)
{
    const WireColumn columns[] = {Column("ID", 'N', 5), Column("NAME", 'C', 10)};
    // The extra byte backs the case whose data length is one more than two descriptors.
    std::vector<uint8_t> data(2 * kWireColumnSize + 1);
    EncodeWireColumn(columns[0], data.data());
    EncodeWireColumn(columns[1], data.data() + kWireColumnSize);

    // A descriptor message passes when count times kWireColumnSize equals data_length and count is
    // no more than room, the number of columns the caller can hold.
    struct Case {
        uint16_t count;
        int32_t data_length;
        int32_t room;
        WireStatus expected;
    } cases[] = {
        {2, 2 * kWireColumnSize, 2, WireStatus::kOk},
        {2, 2 * kWireColumnSize + 1, 2, WireStatus::kMalformed},
        {1, 2 * kWireColumnSize, 2, WireStatus::kMalformed},
        {3, 2 * kWireColumnSize, 3, WireStatus::kMalformed},
        {2, 2 * kWireColumnSize, 1, WireStatus::kMalformed},  // more columns than the caller holds
        {0xffff, 2 * kWireColumnSize, 2, WireStatus::kMalformed},
    };
    for (const Case &c : cases) {
        WireHeader h{};
        h.column_count = c.count;
        h.data_length = c.data_length;
        // Three entries, to match the largest room in the table.
        WireColumn out[3];
        EXPECT_EQ(DecodeWireColumns(h, data.data(), out, c.room), c.expected) << c.count << " " << c.data_length;
    }

    // A width that would make rows longer than a message, or a negative one.
    WireColumn wide[2] = {columns[0], columns[1]};
    // Added to the state byte and ID's 5, this width exceeds what an int32_t can hold. The first
    // descriptor stays valid, so the check has to reach the second one.
    wide[1].width = 0x7fffffff;
    EncodeWireColumn(wide[1], data.data() + kWireColumnSize);
    WireHeader h{};
    h.column_count = 2;
    h.data_length = 2 * kWireColumnSize;
    WireColumn out[2];
    EXPECT_EQ(DecodeWireColumns(h, data.data(), out, 2), WireStatus::kMalformed);
    wide[1].width = -1;
    EncodeWireColumn(wide[1], data.data() + kWireColumnSize);
    EXPECT_EQ(DecodeWireColumns(h, data.data(), out, 2), WireStatus::kMalformed);

    // One state byte, then the widths: 1 + 5 + 10.
    EXPECT_EQ(WireRowLength(columns, 2), 16);
    // State byte, ID blank-padded to 5, NAME to 10.
    const std::string body = "    1alice     ";
    // The body has 15 characters, 16 with its state byte. Blank, 'd' and 'r' are accepted as state
    // bytes and 'x' is not; the last two rows have a valid state byte but are 15 and 17 bytes
    // long.
    struct RowCase {
        std::string row;
        WireStatus expected;
    } rows[] = {
        {std::string(" ").append(body), WireStatus::kOk},
        {std::string("d").append(body), WireStatus::kOk},
        {std::string("r").append(body), WireStatus::kOk},
        {std::string("x").append(body), WireStatus::kMalformed},
        {std::string(" ").append(body.substr(1)), WireStatus::kMalformed},
        {std::string(" ").append(body).append(" "), WireStatus::kMalformed},
    };
    for (const RowCase &r : rows) {
        // CheckWireRow gets the row's size from data_length alone, so nothing else in the header
        // is set.
        WireHeader row{};
        row.data_length = static_cast<int32_t>(r.row.size());
        EXPECT_EQ(CheckWireRow(row, reinterpret_cast<const uint8_t *>(r.row.data()), columns, 2), r.expected)
            << "'" << r.row << "'";
    }
}

}  // namespace
