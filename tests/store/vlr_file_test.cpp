/*
 * Exercises a file store of variable-length records through its API and through the raw bytes on
 * disk. A 128-byte header holds the end of data, record count, next id and the offsets of the
 * first and last record; the records form a chain by file offset, and a side file maps ids to
 * offsets. Helpers turn strings into field values and back, and walk the chain, so a test can
 * compare contents, order and position. Many tests close and reopen the store, because opening
 * rebuilds the free list and checks the index against the chain. Others damage chosen bytes and
 * expect a refusal.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "store/vlr_file.h"
#include "store/vlr_switch.h"
#include "temp_home.h"

namespace {

// Starts at the highest byte, at + 7, and shifts down to the lowest, so the result does not depend
// on the byte order of the machine. The cast to uint8_t matters: where char is signed, a byte such
// as 0x80 would otherwise be widened as a negative number and set the upper bits.
uint64_t Le64(const std::string &b, size_t at)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
}

// The four-byte form, used for record sizes, the flag word and the field count.
uint32_t Le32(const std::string &b, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
}

// The reverse of Le64, lowest byte first. It overwrites in place and does not grow the string, so
// the eight bytes from at must already exist.
void PutLe64(std::string &b, size_t at, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b[at + i] = static_cast<char>(v >> (8 * i));
}

// The reverse of Le32, with the same need for existing bytes.
void PutLe32(std::string &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(v >> (8 * i));
}

// A record of one or more fields: std::nullopt-like NULL marked by "\x01NULL".
const std::string kNull = std::string("\x01NULL", 5);

// The values point into the strings of fields and copy nothing, so fields has to outlive the call.
// A field equal to kNull gets the null flag; an empty string does not. The result is the new id,
// or 0 when the store refuses the record.
uint64_t Insert(VlrStore *s, const std::vector<std::string> &fields)
{
    std::vector<VlrFieldValue> v;
    for (const auto &f : fields)
        v.push_back(VlrFieldValue{f.data(), static_cast<int64_t>(f.size()), f == kNull ? 1 : 0});
    return vlr_insert_fields(s, v.data(), static_cast<uint32_t>(v.size()));
}

// Converts like Insert but keeps the id. The result is 1 when the record was replaced and 0 when
// the id is not in the store.
int32_t Update(VlrStore *s, uint64_t id, const std::vector<std::string> &fields)
{
    std::vector<VlrFieldValue> v;
    for (const auto &f : fields)
        v.push_back(VlrFieldValue{f.data(), static_cast<int64_t>(f.size()), f == kNull ? 1 : 0});
    return vlr_update_fields(s, id, v.data(), static_cast<uint32_t>(v.size()));
}

// Turns NULL back into kNull, so rows can be compared with what Insert was given. The null test
// must come before p is used, since p is null for such a field.
std::vector<std::string> Fields(const VlrRecordBuilder &b)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < b.field_count; ++i) {
        int64_t len = -1;
        const uint8_t *p = vlr_rec_field(&b, i, &len);
        if (vlr_rec_is_null(&b, i))
            out.push_back(kNull);
        else
            out.emplace_back(reinterpret_cast<const char *>(p), static_cast<size_t>(len));
    }
    return out;
}

// An empty vector means the record could not be read. That cannot be mistaken for a record, as the
// stores here have at least one field and an empty field still gives one element.
std::vector<std::string> Get(VlrStore *s, uint64_t id)
{
    // Zeroed so that the free below works on defined contents even when vlr_get fails.
    VlrRecordBuilder b{};
    std::vector<std::string> out;
    if (vlr_get(s, id, &b))
        out = Fields(b);
    vlr_rec_free(&b);
    return out;
}

// Ids and first fields in chain order, through vlr_foreach.
std::vector<std::pair<uint64_t, std::string>> Chain(VlrStore *s)
{
    std::vector<std::pair<uint64_t, std::string>> out;
    // The callback captures nothing and so converts to a plain function pointer; the output vector
    // reaches it through the user argument. Returning 1 asks for the next record.
    int32_t n = vlr_foreach(
        s,
        [](VlrRecordBuilder *r, void *user) -> int32_t {
            auto *o = static_cast<std::vector<std::pair<uint64_t, std::string>> *>(user);
            int64_t len = 0;
            const uint8_t *p = vlr_rec_field(r, 0, &len);
            o->emplace_back(r->id, p ? std::string(reinterpret_cast<const char *>(p), len) : kNull);
            return 1;
        },
        &out);
    // vlr_foreach returns the number of records visited, or -1 for a record that does not read, so
    // a broken walk fails here too.
    EXPECT_EQ(n, static_cast<int32_t>(out.size()));
    return out;
}

// Looks straight into the index in memory. 0 means not found and cannot be a real place, because
// the header takes the first 128 bytes.
int64_t OffsetOf(VlrStore *s, uint64_t id)
{
    for (int64_t i = 0; i < s->index_count; ++i)
        if (s->index[i].id == id)
            return s->index[i].offset;
    return 0;
}

// path is for the store functions and rel for the TempHome helpers; both name the same file. home
// must be declared before path, whose initial value is taken from it.
class VlrFileTest : public ::testing::Test {
protected:
    TempHome home;
    std::string path = home.sub("orders.vlr");
    std::string rel = "orders.vlr";
};

TEST_F(VlrFileTest, NewFileHeaderAndMagicTest)
{
    VlrStore *s = vlr_create(path.c_str(), 3, 7);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(vlr_close(s), 1);
    std::string b = home.read(rel);
    ASSERT_EQ(b.size(), 128u);
    EXPECT_EQ(b.substr(0, 4), "VLR1");
    EXPECT_EQ(static_cast<uint8_t>(b[4]), 86);
    EXPECT_EQ(static_cast<uint8_t>(b[5]), 7);
    // The field count given to vlr_create; the 7 given as its third argument is the byte at 5.
    EXPECT_EQ(Le32(b, 8), 3u);
    // The end of data equals the header size while there are no records. The count at 32 and the
    // first and last offsets at 56 and 64 are 0, and the next id at 48 starts at 1.
    EXPECT_EQ(Le64(b, 24), 128u);
    EXPECT_EQ(Le64(b, 32), 0u);
    EXPECT_EQ(Le64(b, 48), 1u);
    EXPECT_EQ(Le64(b, 56), 0u);
    EXPECT_EQ(Le64(b, 64), 0u);
    EXPECT_EQ(b.substr(72), std::string(56, '\0'));
    EXPECT_FALSE(home.exists("orders.vlr.vlx"));  // nothing indexed, nothing written

    EXPECT_EQ(vlr_file_is_vlr(path.c_str()), 1);
    EXPECT_EQ(VlrFileExists(path.c_str()), 1);
    home.write("short.vlr", "VLR");
    // Long enough to be tested, but it carries the magic of the index file, not of the store.
    home.write("other.vlr", "VLX1xxxx");
    EXPECT_EQ(vlr_file_is_vlr(home.sub("short.vlr").c_str()), 0);
    EXPECT_EQ(vlr_file_is_vlr(home.sub("other.vlr").c_str()), 0);
    EXPECT_EQ(vlr_file_is_vlr(home.sub("missing.vlr").c_str()), 0);
    EXPECT_EQ(VlrFileExists(nullptr), 0);
    // Takes the table name without its extension. The file must also have the right magic:
    // short.vlr exists and still gives 0.
    EXPECT_EQ(vlr_table_has_vlr(nullptr, home.sub("orders").c_str()), 1);
    EXPECT_EQ(vlr_table_has_vlr(nullptr, home.sub("short").c_str()), 0);
    EXPECT_EQ(vlr_table_has_vlr(nullptr, home.sub("ORDERS").c_str()), 1);  // names ignore case
}

TEST_F(VlrFileTest, FirstInsertLayoutTest)
{
    VlrStore *s = vlr_create(path.c_str(), 2, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Insert(s, {"abc", kNull}), 1u);
    EXPECT_EQ(OffsetOf(s, 1), 128);
    EXPECT_EQ(vlr_close(s), 1);
    std::string b = home.read(rel);
    // 128 bytes of header, then one record of 30: 24 bytes of record header and 6 of payload.
    ASSERT_EQ(b.size(), 158u);
    EXPECT_EQ(Le32(b, 128), 30u);        // size
    EXPECT_EQ(Le32(b, 132), 0u);         // flag word
    EXPECT_EQ(Le64(b, 136), 1u);         // id
    EXPECT_EQ(Le64(b, 144), 0u);         // next
    // Tag 0, length 3, the text, then tag 1 alone for the NULL field. The literal is split because
    // a, b and c are hex digits and would be read as part of the \x03 escape; the length of 6 is
    // given because the string begins with a zero byte.
    EXPECT_EQ(b.substr(152), std::string("\x00\x03" "abc\x01", 6));
    EXPECT_EQ(Le64(b, 24), 158u);
    EXPECT_EQ(Le64(b, 32), 1u);
    // Next id 2; the first and last offsets both name the single record.
    EXPECT_EQ(Le64(b, 48), 2u);
    EXPECT_EQ(Le64(b, 56), 128u);
    EXPECT_EQ(Le64(b, 64), 128u);
    std::string x = home.read("orders.vlr.vlx");
    // 16 bytes of magic and count, then 16 for each entry, the id followed by the offset.
    ASSERT_EQ(x.size(), 32u);
    EXPECT_EQ(x.substr(0, 8), std::string("VLX1\0\0\0\0", 8));
    EXPECT_EQ(Le64(x, 8), 1u);
    EXPECT_EQ(Le64(x, 16), 1u);
    EXPECT_EQ(Le64(x, 24), 128u);
}

// Each byte holds seven bits, lowest group first, and its top bit says that more follow. 300 is 2
// * 128 + 44, so the first byte is 44 with the top bit set, 0xAC, and the second is 2. The values
// around 128 and at 16384 are where the length grows by a byte.
TEST(VlrLeb128Test, EncodingTableTest)
{
    struct Case {
        uint64_t value;
        std::string bytes;
    } cases[] = {
        {0, std::string("\x00", 1)}, {127, "\x7f"}, {128, "\x80\x01"}, {200, "\xc8\x01"},
        {300, "\xac\x02"}, {16384, std::string("\x80\x80\x01", 3)},
    };
    for (const auto &c : cases) {
        // Ten bytes are the most a 64-bit value can need at seven bits a byte.
        uint8_t out[10];
        int32_t n = vlr_leb128_encode(c.value, out);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), c.bytes) << c.value;
    }
    // A 200-byte field goes in as tag 0, C8 01 and its bytes, and reads back.
    VlrRecordBuilder b{};
    ASSERT_EQ(vlr_rec_begin(&b, 1), 1);
    std::string v(200, 'q');
    ASSERT_EQ(vlr_rec_add(&b, 0, v.data(), 200), 1);
    // One tag byte, two length bytes and 200 of data.
    ASSERT_EQ(b.length, 203);
    EXPECT_EQ(b.payload[0], 0);
    EXPECT_EQ(b.payload[1], 0xC8);
    EXPECT_EQ(b.payload[2], 0x01);
    EXPECT_EQ(vlr_rec_field_length(&b, 0), 200);
    vlr_rec_free(&b);
}

TEST(VlrBuilderTest, FieldOrderAndAccessTest)
{
    VlrRecordBuilder b{};
    ASSERT_EQ(vlr_rec_begin(&b, 3), 1);
    // The index passed must be that of the next field. A refused call changes nothing, as field 0
    // can still be added below.
    EXPECT_EQ(vlr_rec_add(&b, 1, "x", 1), 0);  // not the next field
    EXPECT_EQ(vlr_rec_add_null(&b, 2), 0);
    EXPECT_EQ(vlr_rec_add(&b, 0, "", 0), 1);  // empty, not NULL
    EXPECT_EQ(vlr_rec_add_null(&b, 1), 1);
    std::string big(5000, 'z');  // grows the payload past its 64 bytes
    EXPECT_EQ(vlr_rec_add(&b, 2, big.data(), 5000), 1);
    EXPECT_EQ(vlr_rec_add(&b, 3, "x", 1), 0);  // past the count

    int64_t len = -1;
    // An empty field gives a pointer with length 0, a NULL field gives no pointer with length 0.
    // The pointer or vlr_rec_is_null tells them apart, the length does not.
    EXPECT_NE(vlr_rec_field(&b, 0, &len), nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(vlr_rec_is_null(&b, 0), 0);
    EXPECT_EQ(vlr_rec_field(&b, 1, &len), nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(vlr_rec_is_null(&b, 1), 1);
    EXPECT_EQ(vlr_rec_field_length(&b, 2), 5000);
    EXPECT_EQ(std::memcmp(vlr_rec_field(&b, 2, &len), big.data(), 5000), 0);
    // An index past the count reads as NULL instead of failing.
    EXPECT_EQ(vlr_rec_field(&b, 3, &len), nullptr);
    EXPECT_EQ(vlr_rec_is_null(&b, 3), 1);
    EXPECT_EQ(vlr_rec_field_length(&b, 3), 0);
    vlr_rec_free(&b);
    EXPECT_EQ(b.payload, nullptr);
    // After the free the builder has no fields, so even index 0 counts as NULL.
    EXPECT_EQ(vlr_rec_is_null(&b, 0), 1);
}

TEST_F(VlrFileTest, RoundTripAndReopenTest)
{
    VlrStore *s = vlr_create(path.c_str(), 3, 0);
    ASSERT_NE(s, nullptr);
    // The rows cover what a text-based format would lose: empty against NULL, a zero byte and 0xFF
    // inside a value, and a length of 300 that needs two bytes.
    std::vector<std::vector<std::string>> rows = {
        {"alpha", "", kNull},
        {kNull, kNull, kNull},
        {std::string(300, 'b'), std::string("\0\x01\xff", 3), "z"},
        {"d", "e", "f"},
    };
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(Insert(s, rows[i]), i + 1);
    // A refused insert uses up no id: after these two failures the next good insert further down
    // still gets 5.
    EXPECT_EQ(Insert(s, {"too", "few"}), 0u);  // field count differs from the store's
    VlrRecordBuilder partial{};
    vlr_rec_begin(&partial, 3);
    vlr_rec_add(&partial, 0, "x", 1);
    EXPECT_EQ(vlr_insert(s, &partial), 0u);  // not every field added
    vlr_rec_free(&partial);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(Get(s, i + 1), rows[i]);
    EXPECT_TRUE(Get(s, 0).empty());
    EXPECT_TRUE(Get(s, 99).empty());
    EXPECT_EQ(vlx_count(s), 4);
    ASSERT_EQ(vlr_close(s), 1);

    s = vlr_open(path.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->index_changed, 0);  // the saved index agreed with the chain
    EXPECT_EQ(s->field_count, 3u);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(Get(s, i + 1), rows[i]);
    // 4 is the highest id, so an id taken from the largest record present would come out as 4
    // again; the next one comes from the header instead.
    ASSERT_EQ(vlr_delete(s, 4), 1);
    EXPECT_EQ(Insert(s, {"n", "e", "w"}), 5u);  // ids are never reused
    EXPECT_TRUE(Get(s, 4).empty());
    EXPECT_EQ(vlr_delete(s, 4), 0);
    EXPECT_EQ(Update(s, 4, {"a", "b", "c"}), 0);
    ASSERT_EQ(vlr_close(s), 1);
    s = vlr_open(path.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Get(s, 5), (std::vector<std::string>{"n", "e", "w"}));
    EXPECT_EQ(vlx_count(s), 4);
    EXPECT_EQ(vlr_close(s), 1);
}

// Each three-letter record takes 29 bytes: 24 of header, a tag, a length byte and the text.
TEST_F(VlrFileTest, DeleteMiddleLinksAndReusesSpaceTest)
{
    VlrStore *s = vlr_create(path.c_str(), 1, 0);
    ASSERT_NE(s, nullptr);
    Insert(s, {"one"});
    Insert(s, {"two"});
    Insert(s, {"six"});
    int64_t second = OffsetOf(s, 2);
    ASSERT_EQ(vlr_delete(s, 2), 1);
    EXPECT_EQ(Chain(s), (std::vector<std::pair<uint64_t, std::string>>{{1, "one"}, {3, "six"}}));
    // Read while the store is still open: the changed link must already be in the file.
    std::string b = home.read(rel);
    EXPECT_EQ(Le64(b, 128 + 16), static_cast<uint64_t>(OffsetOf(s, 3)));  // first links to third
    int64_t extents = 0, free_bytes = 0, count = 0;
    vlr_stats(s, nullptr, nullptr, &free_bytes, &count, &extents, nullptr);
    EXPECT_EQ(free_bytes, 29);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(extents, 1);

    // A smaller record goes to the start of the freed space.
    uint64_t id = Insert(s, {"t"});
    EXPECT_EQ(OffsetOf(s, id), second);
    vlr_stats(s, nullptr, nullptr, &free_bytes, nullptr, &extents, nullptr);
    // "t" takes 27 of the 29 free bytes, and the remaining 2 stay a free extent.
    EXPECT_EQ(free_bytes, 2);
    // The new record lies in the middle of the file but at the end of the chain. The chain keeps
    // the order of insertion, not of position.
    EXPECT_EQ(Chain(s).back(), (std::pair<uint64_t, std::string>{4, "t"}));

    // Deleting the first and the last keeps the chain sound.
    ASSERT_EQ(vlr_delete(s, 1), 1);
    ASSERT_EQ(vlr_delete(s, 4), 1);
    EXPECT_EQ(Chain(s), (std::vector<std::pair<uint64_t, std::string>>{{3, "six"}}));
    // With one record left both ends of the chain must name it, so the deletes have to move the
    // first and the last offset.
    EXPECT_EQ(s->first_record, s->last_record);
    ASSERT_EQ(vlr_close(s), 1);
    s = vlr_open(path.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Chain(s), (std::vector<std::pair<uint64_t, std::string>>{{3, "six"}}));
    ASSERT_EQ(vlr_delete(s, 3), 1);
    // 0 stands for no record, and both offsets must return to it when the store becomes empty. The
    // next insert then starts a new chain, with id 5.
    EXPECT_EQ(s->first_record, 0);
    EXPECT_EQ(s->last_record, 0);
    EXPECT_EQ(Insert(s, {"again"}), 5u);
    EXPECT_EQ(vlr_close(s), 1);
}

TEST_F(VlrFileTest, UpdateMovesOrStaysTest)
{
    VlrStore *s = vlr_create(path.c_str(), 1, 0);
    ASSERT_NE(s, nullptr);
    Insert(s, {"aaaa"});
    Insert(s, {"bbbb"});
    Insert(s, {"cccc"});
    int64_t old = OffsetOf(s, 2);
    // The record grows from 30 to 45 bytes and cannot stay. The records before and after it must
    // be relinked, so its place in the chain does not change.
    ASSERT_EQ(Update(s, 2, {"a much longer value"}), 1);
    EXPECT_NE(OffsetOf(s, 2), old);
    EXPECT_EQ(Chain(s), (std::vector<std::pair<uint64_t, std::string>>{
                            {1, "aaaa"}, {2, "a much longer value"}, {3, "cccc"}}));
    int64_t free_bytes = 0, extents = 0;
    vlr_stats(s, nullptr, nullptr, &free_bytes, nullptr, &extents, nullptr);
    EXPECT_EQ(free_bytes, 30);
    EXPECT_EQ(extents, 1);

    // The last record moved keeps being the last.
    ASSERT_EQ(Update(s, 3, {std::string(100, 'c')}), 1);
    // If the header still named the old place, the next insert would link itself to freed space.
    EXPECT_EQ(s->last_record, OffsetOf(s, 3));
    EXPECT_EQ(Insert(s, {"dd"}), 4u);  // fits the freed extent of record 2
    EXPECT_EQ(OffsetOf(s, 4), old);

    // Shorter: stays, frees its tail.
    int64_t at = OffsetOf(s, 1);
    vlr_stats(s, nullptr, nullptr, &free_bytes, nullptr, nullptr, nullptr);
    ASSERT_EQ(Update(s, 1, {"a"}), 1);
    EXPECT_EQ(OffsetOf(s, 1), at);
    int64_t after = 0;
    vlr_stats(s, nullptr, nullptr, &after, nullptr, nullptr, nullptr);
    // Three characters fewer leave three bytes free at the end of the old place.
    EXPECT_EQ(after - free_bytes, 3);
    EXPECT_EQ(Get(s, 1), std::vector<std::string>{"a"});
    ASSERT_EQ(vlr_close(s), 1);

    s = vlr_open(path.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Chain(s), (std::vector<std::pair<uint64_t, std::string>>{
                            {1, "a"}, {2, "a much longer value"}, {3, std::string(100, 'c')}, {4, "dd"}}));
    int64_t reopened = 0;
    vlr_stats(s, nullptr, nullptr, &reopened, nullptr, nullptr, nullptr);
    // Free space is not stored as a list; opening takes it from the bytes that lie between the
    // records of the chain.
    EXPECT_EQ(reopened, after);  // the free list found again from the gaps
    EXPECT_EQ(vlr_close(s), 1);
}

// Runs the same ten records below and above the limit. Deleting 2 of them leaves a fifth or less
// of the file free and nothing moves; deleting 5 passes 0.3 and the file is packed.
TEST_F(VlrFileTest, CompactIfNeededTest)
{
    // Records of 100 bytes: 24 header + tag + one length byte + 74 bytes.
    struct Case {
        int deletes;
        bool compacts;
    } cases[] = {{2, false}, {5, true}};
    for (const auto &c : cases) {
        // The second pass creates the store over the file left by the first and must start from
        // nothing.
        VlrStore *s = vlr_create(path.c_str(), 1, 0);
        ASSERT_NE(s, nullptr);
        for (int i = 0; i < 10; ++i)
            Insert(s, {std::string(73, 'a') + static_cast<char>('0' + i)});
        // Removes ids 2, 4, 6 and so on, which puts holes between live records. With 5 deletes the
        // last one is id 10, at the end of the file.
        for (int i = 0; i < c.deletes; ++i)
            ASSERT_EQ(vlr_delete(s, 2 + 2 * i), 1);
        int64_t end = 0;
        double ratio = 0;
        vlr_stats(s, &end, nullptr, nullptr, nullptr, nullptr, &ratio);
        // 128 + 10 * 100. Deletes do not pull the end back, not even that of the last record.
        ASSERT_EQ(end, 1128);
        auto before = Chain(s);
        // Returns 1 whether or not it compacted, so the end of data is used below to tell which
        // happened.
        ASSERT_EQ(vlr_compact_if_needed(s), 1);
        int64_t after_end = 0, free_bytes = -1, extents = -1, live = 0;
        vlr_stats(s, &after_end, &live, &free_bytes, nullptr, &extents, nullptr);
        EXPECT_EQ(Chain(s), before);
        if (c.compacts) {
            EXPECT_GE(ratio, 0.3);
            EXPECT_EQ(after_end, 128 + 100 * (10 - c.deletes));
            EXPECT_EQ(free_bytes, 0);
            EXPECT_EQ(extents, 0);
            EXPECT_EQ(live, 100 * (10 - c.deletes));
        } else {
            EXPECT_LT(ratio, 0.3);
            EXPECT_EQ(after_end, 1128);
        }
        // Reading by id shows that the index was moved along with the records; the chain alone
        // would not.
        for (const auto &r : before)
            EXPECT_EQ(Get(s, r.first), std::vector<std::string>{r.second});
        uint64_t id = Insert(s, {"tail"});
        // Compacting does not number the records again, and the next id carries on from 10.
        EXPECT_EQ(id, 11u);
        ASSERT_EQ(vlr_close(s), 1);
        std::string b = home.read(rel);
        // The file itself must be cut to the end of data. With 5 deletes that is 628 plus 30 for
        // the new record, well short of the former 1128.
        EXPECT_EQ(static_cast<int64_t>(b.size()), static_cast<int64_t>(Le64(b, 24)));
        s = vlr_open(path.c_str());
        ASSERT_NE(s, nullptr);
        before.emplace_back(11, "tail");
        EXPECT_EQ(Chain(s), before);
        EXPECT_EQ(vlr_close(s), 1);
    }
}

TEST_F(VlrFileTest, CompactAfterMovesKeepsChainOrderTest)
{
    VlrStore *s = vlr_create(path.c_str(), 1, 0);
    ASSERT_NE(s, nullptr);
    for (const char *v : {"p", "q", "r", "s"})
        Insert(s, {v});
    // Record 1 is now first in the chain and last in the file. Its 40 bytes will not fit in the 27
    // it left at 128, so copying records down one by one in chain order within the same file would
    // write over record 2 before it was read.
    ASSERT_EQ(Update(s, 1, {"p-grown-longer"}), 1);  // first record now lies last
    ASSERT_EQ(vlr_delete(s, 3), 1);
    auto before = Chain(s);
    ASSERT_EQ(vlr_compact(s), 1);
    EXPECT_EQ(Chain(s), before);
    // The packed file follows the chain, which brings record 1 back to the front.
    EXPECT_EQ(OffsetOf(s, 1), 128);
    EXPECT_EQ(vlr_close(s), 1);
}

TEST_F(VlrFileTest, IndexFileMissingOrStaleTest)
{
    VlrStore *s = vlr_create(path.c_str(), 1, 0);
    ASSERT_NE(s, nullptr);
    Insert(s, {"first"});
    Insert(s, {"second"});
    ASSERT_EQ(vlr_close(s), 1);
    // This copy maps id 1 to 128 and id 2 to 159. After the changes below there are again two
    // records, but id 1 has moved, id 2 is gone and 128 holds id 3. A comparison of counts alone
    // would accept it and return the wrong record.
    std::string stale = home.read("orders.vlr.vlx");

    s = vlr_open(path.c_str());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(Update(s, 1, {"first, now moved elsewhere"}), 1);
    ASSERT_EQ(vlr_delete(s, 2), 1);
    EXPECT_EQ(Insert(s, {"x"}), 3u);
    EXPECT_EQ(OffsetOf(s, 3), 128);  // the space record 1 left
    ASSERT_EQ(vlr_close(s), 1);

    // As many entries as there are records, but naming old places: the
    // index is made again from the chain.
    home.write("orders.vlr.vlx", stale);
    s = vlr_open(path.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Get(s, 1), std::vector<std::string>{"first, now moved elsewhere"});
    EXPECT_TRUE(Get(s, 2).empty());
    EXPECT_EQ(Get(s, 3), std::vector<std::string>{"x"});
    ASSERT_EQ(vlr_close(s), 1);

    ASSERT_EQ(std::remove(home.sub("orders.vlr.vlx").c_str()), 0);
    s = vlr_open(path.c_str());
    ASSERT_NE(s, nullptr);
    // Without the side file the index comes from walking the chain, and the close writes it out
    // again.
    EXPECT_EQ(vlx_count(s), 2);
    EXPECT_EQ(Get(s, 3), std::vector<std::string>{"x"});
    ASSERT_EQ(vlr_close(s), 1);
    EXPECT_TRUE(home.exists("orders.vlr.vlx"));

    // An index file with an absurd count is ignored, not allocated.
    std::string bad = home.read("orders.vlr.vlx");
    // The count stands at byte 8. Multiplied by 16 bytes an entry this one would overflow 64 bits,
    // so it has to be checked against the file before it is used.
    PutLe64(bad, 8, 0x7fffffffffffffffULL);
    home.write("orders.vlr.vlx", bad);
    s = vlr_open(path.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(vlx_count(s), 2);
    EXPECT_EQ(vlr_close(s), 1);

    // A new store over an old name starts with an empty index.
    s = vlr_create(path.c_str(), 1, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(vlx_count(s), 0);
    EXPECT_TRUE(Get(s, 1).empty());
    ASSERT_EQ(vlr_close(s), 1);
    // The old index file is replaced by an empty one. This differs from a store with no earlier
    // index, where none is written.
    EXPECT_EQ(Le64(home.read("orders.vlr.vlx"), 8), 0u);
}

TEST_F(VlrFileTest, ChangesSurviveAMissingCloseTest)
{
    VlrStore *s = vlr_create(path.c_str(), 2, 0);
    ASSERT_NE(s, nullptr);
    Insert(s, {"kept", kNull});
    Insert(s, {"gone", "x"});
    Insert(s, {"also", "kept"});
    ASSERT_EQ(vlr_delete(s, 2), 1);
    // The file as it stands now, as if the process ended here.
    home.write("copy.vlr", home.read(rel));
    ASSERT_EQ(vlr_close(s), 1);
    // The copy has no index file beside it, so opening has to rely on the chain and the header as
    // they were written by each change.
    VlrStore *c = vlr_open(home.sub("copy.vlr").c_str());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Chain(c), (std::vector<std::pair<uint64_t, std::string>>{{1, "kept"}, {3, "also"}}));
    // The next id was in the file before the close too, so 4 follows and the deleted 2 is not
    // given out again.
    EXPECT_EQ(Insert(c, {"next", "id"}), 4u);
    EXPECT_EQ(vlr_close(c), 1);
}

TEST_F(VlrFileTest, DamagedFilesRefusedTest)
{
    VlrStore *s = vlr_create(path.c_str(), 1, 0);
    ASSERT_NE(s, nullptr);
    Insert(s, {"aaa"});  // 29 bytes at 128
    Insert(s, {"bbb"});  // at 157
    Insert(s, {"ccc"});  // at 186, end 215
    ASSERT_EQ(vlr_close(s), 1);
    const std::string good = home.read(rel);
    const std::string index = home.read("orders.vlr.vlx");

    // Each entry changes one thing in a good file of three records. In the header the end of data
    // is at 24, the count at 32, the next id at 48, the first record at 56 and the last at 64. In
    // a record the size is at 0, the id at 8 and the next offset at 16. For example, size 40 makes
    // the record at 128 reach to 168, over the one at 157.
    struct Case {
        const char *what;
        std::function<void(std::string &)> damage;
    } cases[] = {
        {"magic", [](std::string &b) { b[3] = '2'; }},
        {"short header", [](std::string &b) { b.resize(100); }},
        {"end past the file", [](std::string &b) { PutLe64(b, 24, 4096); }},
        {"end inside the header", [](std::string &b) { PutLe64(b, 24, 64); }},
        {"first inside the header", [](std::string &b) { PutLe64(b, 56, 8); }},
        {"loop", [](std::string &b) { PutLe64(b, 157 + 16, 128); }},
        {"record size below 24", [](std::string &b) { PutLe32(b, 157, 10); }},
        {"record past the end", [](std::string &b) { PutLe32(b, 186, 4000); }},
        {"overlapping records", [](std::string &b) { PutLe32(b, 128, 40); }},
        {"last disagrees", [](std::string &b) { PutLe64(b, 64, 157); }},
        {"count disagrees", [](std::string &b) { PutLe64(b, 32, 7); }},
        {"duplicate id", [](std::string &b) { PutLe64(b, 157 + 8, 1); }},
        {"id at or past next id", [](std::string &b) { PutLe64(b, 48, 3); }},
        {"empty file", [](std::string &b) { b.clear(); }},
    };
    for (const auto &c : cases) {
        // Starts again from the good bytes, and the index is put back as well, so each case has
        // one fault. The intact index must not be enough to get a damaged file opened.
        std::string b = good;
        c.damage(b);
        home.write(rel, b);
        home.write("orders.vlr.vlx", index);
        VlrStore *d = vlr_open(path.c_str());
        EXPECT_EQ(d, nullptr) << c.what;
        // Frees a store that was opened against expectation, so the remaining cases can still run.
        if (d != nullptr)
            vlr_close(d);
    }
    EXPECT_EQ(vlr_open(home.sub("missing.vlr").c_str()), nullptr);

    // A payload whose length runs past the record: opens, but the record
    // does not read and iteration says so.
    std::string b = good;
    // Byte 24 of the record is the field's tag and the next its length: 127 is claimed where 3
    // bytes follow.
    b[128 + 24 + 1] = 0x7f;
    home.write(rel, b);
    // Opening checks the chain and not the payloads, so the damage shows up when the record is
    // read, and record 2 is unaffected.
    s = vlr_open(path.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(Get(s, 1).empty());
    EXPECT_EQ(Get(s, 2), std::vector<std::string>{"bbb"});
    EXPECT_EQ(vlr_foreach(s, nullptr, nullptr), -1);
    EXPECT_EQ(vlr_close(s), 1);
}

TEST_F(VlrFileTest, IteratorAndForeachStopTest)
{
    VlrStore *s = vlr_create(path.c_str(), 1, 0);
    ASSERT_NE(s, nullptr);
    for (const char *v : {"a", "b", "c", "d"})
        Insert(s, {v});
    vlr_delete(s, 2);
    VlrIterator *it = vlr_iter_new(s);
    ASSERT_NE(it, nullptr);
    VlrRecordBuilder b{};
    std::string seen;
    // One builder serves the whole walk and is freed once after it.
    while (vlr_iter_next(it, &b) == 1)
        seen += Fields(b)[0];
    EXPECT_EQ(seen, "acd");
    // Asking again after the end gives 0 again.
    EXPECT_EQ(vlr_iter_next(it, &b), 0);
    EXPECT_EQ(vlr_iter_free(it), 1);
    vlr_rec_free(&b);

    int calls = 0;
    // The callback returns 0 on its second call. The record it stopped at is counted, so the
    // result is 2 and not 1.
    int32_t n = vlr_foreach(
        s, [](VlrRecordBuilder *, void *u) -> int32_t { return ++*static_cast<int *>(u) < 2 ? 1 : 0; }, &calls);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(calls, 2);
    // Without a callback the records are just counted: four inserted, one deleted.
    EXPECT_EQ(vlr_foreach(s, nullptr, nullptr), 3);
    EXPECT_EQ(vlr_close(s), 1);
}

TEST(VlrSwitchTest, SwitchAndStatementTextTest)
{
    // Nonzero values are stored as 1, and the call returns the stored value. The test leaves the
    // switch off.
    EXPECT_EQ(VlrSetEnabled(5), 1);
    EXPECT_EQ(VlrGetEnabled(), 1);
    EXPECT_EQ(VlrSetEnabled(0), 0);
    EXPECT_EQ(VlrGetEnabled(), 0);

    EXPECT_EQ(vlr_statement_has_recordformat("create table t (a char(10)) (RecordFormat vlr)"), 1);
    EXPECT_EQ(vlr_statement_has_recordformat("create table t (a char(10))"), 0);
    EXPECT_EQ(vlr_statement_has_recordformat(nullptr), 0);

    struct Word {
        const char *text;
        // The word ends at a blank or at an opening parenthesis, even with no blank before it.
        // Quotes hold a name with blanks together and are not part of the result; a text without a
        // third word gives an empty string.
        const char *word;
    } words[] = {
        {"CREATE TABLE t (a char(10))", "t"},
        {"CREATE\tTABLE   orders(a char(10))", "orders"},
        {"CREATE TABLE 'my table' (a int)", "my table"},
        {"CREATE TABLE \"q\"(a int)", "q"},
        {"CREATE TABLE", ""},
        {"", ""},
    };
    for (const auto &w : words) {
        char out[256];
        EXPECT_STREQ(vlr_third_word(w.text, out, sizeof out), w.word) << w.text;
    }
    std::string longname = "CREATE TABLE " + std::string(400, 'n');
    char out[300];
    // The name is cut at 255 characters although the buffer would hold 299.
    EXPECT_EQ(std::strlen(vlr_third_word(longname.c_str(), out, sizeof out)), 255u);

    struct Strip {
        const char *text;
        int32_t result;
        // The text after the call. Removing the clause also takes the white space before it and
        // leaves exactly one semicolon, whether that stood before the clause, after it or nowhere.
        // Without parentheses it is no clause and the text stays as it was; a clause on its own
        // leaves nothing, not even a semicolon.
        const char *after;
    } strips[] = {
        {"CREATE TABLE t (a char(10)) (RECORDFORMAT vlr)", 1, "CREATE TABLE t (a char(10));"},
        {"CREATE TABLE t (a char(10)) \r\n\t(recordformat vlr);", 1, "CREATE TABLE t (a char(10));"},
        {"CREATE TABLE t (a char(10)); (recordformat vlr)", 1, "CREATE TABLE t (a char(10));"},
        {"CREATE TABLE t RECORDFORMAT vlr", 0, "CREATE TABLE t RECORDFORMAT vlr"},
        {"(recordformat)", 1, ""},
    };
    for (const auto &s : strips) {
        // A writable copy is needed because the clause is cut out in place, and a semicolon may be
        // added.
        char text[128];
        std::snprintf(text, sizeof text, "%s", s.text);
        EXPECT_EQ(vlr_strip_recordformat(text), s.result) << s.text;
        EXPECT_STREQ(text, s.after) << s.text;
    }
}

}  // namespace
