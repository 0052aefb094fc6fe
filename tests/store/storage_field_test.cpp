#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "store/open_table.h"
#include "store/storage_field.h"
#include "store/table_file.h"
#include "store_fixture.h"

namespace {

constexpr int64_t kHeader = kStorageHeaderSize;
constexpr int64_t kEntry = kStorageEntrySize;
constexpr int64_t kBlock = kStorageBlockSize;
constexpr int64_t kData = kStorageBlockDataSize;

std::string Pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + seed * 7 + i / 4048) & 0xFF);
    return s;
}

uint64_t Le64At(const std::string &bytes, size_t at)
{
    return LoadLE64(reinterpret_cast<const uint8_t *>(bytes.data()) + at);
}

// A table "DOCS" with a storage field, in the "table" directory of a home
// that is the thread's current directory, as a session's database is.
class StorageFieldTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        CwdGetDir(saved_dir, sizeof saved_dir);
        ASSERT_EQ(CwdChangeDir(home.path().c_str()), 0);
        TableSpec spec;
        spec.fields = {{"NAME", 'C', 10}, {"DATA", 'S', 255}};
        spec.end_mark = false;
        Write("table/DOCS", BuildTableFile(spec));
    }
    void TearDown() override
    {
        if (table != nullptr)
            CloseDf(table);
        CwdChangeDir(saved_dir);
        StoreTest::TearDown();
    }

    // Opens the table and gives it a new storage file.
    StorageFile *Create()
    {
        table = OpenDf(obj, "table/DOCS");
        EXPECT_NE(table, nullptr);
        return table != nullptr ? CreateStorageFile(obj, table) : nullptr;
    }
    void Reopen()
    {
        ASSERT_TRUE(CloseDf(table));
        table = OpenDf(obj, "table/DOCS");
        ASSERT_NE(table, nullptr);
    }
    int32_t Put(const std::string &key, const std::string &value, int mode, int64_t offset = 0)
    {
        return WriteStorageValue(table, "DATA", key.c_str(), offset, static_cast<int64_t>(value.size()),
                                 value.data(), mode);
    }
    // The whole value, read in one request.
    std::string Get(const std::string &key, int64_t offset = 0, int64_t length = -1)
    {
        StorageEntry e{};
        if (!FindStorageEntry(table, "DATA", key.c_str(), &e))
            return "<missing>";
        if (length < 0)
            length = e.value_length + 100;  // more than there is
        std::string out(static_cast<size_t>(length), '\0');
        int32_t n = ReadStorageValue(table, "DATA", key.c_str(), offset, length, out.data(), 0);
        out.resize(static_cast<size_t>(n));
        return out;
    }
    StorageEntry Entry(const std::string &key)
    {
        StorageEntry e{};
        EXPECT_EQ(FindStorageEntry(table, "DATA", key.c_str(), &e), 1) << key;
        return e;
    }
    // Bytes used of each block of the value's chain, in order.
    std::vector<int32_t> ChainUse(const std::string &key)
    {
        std::vector<int32_t> used;
        StorageEntry e = Entry(key);
        for (int64_t b = e.first_block; b != 0 && used.size() < 1000;) {
            StorageBlockHeader h{};
            if (ReadBlockHeader(table->storage_file, b, &h) == 0)
                break;
            used.push_back(h.bytes_used);
            b = h.next;
        }
        return used;
    }
    int64_t StgSize() const { return QRV_FileSize("table/DOCS.stg"); }

    char saved_dir[kThreadDirSize] = {};
    TABLEOBJECT *table = nullptr;
};

TEST_F(StorageFieldTest, NewFileHasHeaderOnlyAndOpensWithTheTable)
{
    StorageFile *sf = Create();
    ASSERT_NE(sf, nullptr);
    EXPECT_EQ(table->storage_file, sf);
    std::string bytes = home.read("table/DOCS.stg");
    ASSERT_EQ(bytes.size(), static_cast<size_t>(kHeader));
    EXPECT_EQ(bytes.substr(0, 16), std::string("Quorvane\0\0\0\0\0\0\0\0", 16));
    EXPECT_STREQ(bytes.c_str() + 16, "table/DOCS");
    EXPECT_EQ(Le64At(bytes, 280), 2824u);
    EXPECT_EQ(Le64At(bytes, 288), 4096u);
    EXPECT_EQ(Le64At(bytes, 2216), 0u);

    Reopen();
    EXPECT_NE(table->storage_file, nullptr);

    // A table without a storage field never looks for the file.
    TableSpec plain;
    plain.fields = {{"NAME", 'C', 10}};
    Write("table/PLAIN", BuildTableFile(plain));
    TABLEOBJECT *other = OpenDf(obj, "table/PLAIN");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->storage_file, nullptr);
    CloseDf(other);
}

TEST_F(StorageFieldTest, TenThousandBytesFillThreeBlocks)
{
    ASSERT_NE(Create(), nullptr);
    std::string value = Pattern(10000, 1);
    EXPECT_EQ(Put("photo", value, kStorageNewValue), 1904);
    EXPECT_EQ(StgSize(), kHeader + kEntry + 3 * kBlock);
    EXPECT_EQ(ChainUse("photo"), (std::vector<int32_t>{4048, 4048, 1904}));
    StorageEntry e = Entry("photo");
    EXPECT_EQ(e.value_length, 10000);
    EXPECT_EQ(e.own, kHeader);
    EXPECT_EQ(e.first_block, kHeader + kEntry);
    EXPECT_EQ(e.last_block, kHeader + kEntry + 2 * kBlock);

    // Across the first block boundary: 8 bytes from one block, 92 from the next.
    EXPECT_EQ(Get("photo", 4040, 100), value.substr(4040, 100));
    EXPECT_EQ(Get("photo", 9990, 100), value.substr(9990));
    EXPECT_EQ(Get("photo", 10000, 100), "");
    EXPECT_EQ(Get("photo"), value);

    // Field name and key compare without regard to case.
    std::string buf(10, '\0');
    EXPECT_EQ(ReadStorageValue(table, "data", "PHOTO", 0, 10, buf.data(), 0), 10);
    EXPECT_EQ(buf, value.substr(0, 10));
}

TEST_F(StorageFieldTest, LargeAndEmptyValuesSurviveReopening)
{
    ASSERT_NE(Create(), nullptr);
    // Written in one request, and in pieces: a first piece, then pieces at
    // the write position, then appends.
    std::string big = Pattern(200000, 2);
    EXPECT_GT(Put("big", big, kStorageNewValue), 0);
    std::string pieces = Pattern(150001, 3);
    EXPECT_GT(Put("pieces", pieces.substr(0, 70000), kStorageNewValue), 0);
    EXPECT_GT(Put("pieces", pieces.substr(70000, 66000), kStorageAtWritePosition), 0);
    EXPECT_GT(Put("pieces", pieces.substr(136000), kStorageAppend), 0);
    EXPECT_EQ(Put("empty", "", kStorageNewValue), 0);  // nothing written is answered 0

    Reopen();
    ASSERT_NE(table->storage_file, nullptr);
    EXPECT_EQ(Get("big"), big);
    EXPECT_EQ(Entry("big").value_length, 200000);
    EXPECT_EQ(Get("pieces"), pieces);
    EXPECT_EQ(Entry("pieces").value_length, 150001);
    EXPECT_EQ(Get("empty"), "");
    EXPECT_EQ(Entry("empty").value_length, 0);
    EXPECT_EQ(StgSize(), Le64At(home.read("table/DOCS.stg"), 280)) << "recorded size follows the file";
}

TEST_F(StorageFieldTest, RewritesReuseFreedBlocksBeforeGrowing)
{
    ASSERT_NE(Create(), nullptr);
    std::string a = Pattern(10000, 4);
    std::string b = Pattern(5000, 5);
    ASSERT_EQ(Put("a", a, kStorageNewValue), 1904);
    ASSERT_EQ(Put("b", b, kStorageNewValue), 952);
    int64_t first_of_a = Entry("a").first_block;
    int64_t size = StgSize();

    // Shorter: a's three blocks go to the free list, the first comes back.
    std::string shorter = Pattern(100, 6);
    EXPECT_EQ(Put("A", shorter, kStorageNewValue), 100);
    EXPECT_EQ(Entry("a").first_block, first_of_a);
    EXPECT_EQ(Get("a"), shorter);
    EXPECT_EQ(StgSize(), size);

    // The two blocks still free serve the next value; only then does the file grow.
    std::string c = Pattern(8096, 7);
    EXPECT_EQ(Put("c", c, kStorageNewValue), 4048);
    EXPECT_EQ(StgSize(), size + kEntry);
    std::string longer = Pattern(30000, 8);
    EXPECT_GT(Put("a", longer, kStorageNewValue), 0);
    EXPECT_EQ(StgSize(), size + kEntry + 7 * kBlock);

    Reopen();
    EXPECT_EQ(Get("a"), longer);
    EXPECT_EQ(Get("b"), b);
    EXPECT_EQ(Get("c"), c);
}

TEST_F(StorageFieldTest, WritesAtAnOffsetOverwriteInPlace)
{
    ASSERT_NE(Create(), nullptr);
    std::string value = Pattern(9000, 9);
    ASSERT_GT(Put("k", value, kStorageNewValue), 0);

    // Inside the first block: the bytes after the write stay.
    EXPECT_EQ(Put("k", "XXXXXXXXXX", kStorageAtOffset, 100), 10);
    value.replace(100, 10, "XXXXXXXXXX");
    EXPECT_EQ(Get("k"), value);
    EXPECT_EQ(Entry("k").value_length, 9000);

    // Across a block boundary: still in place.
    std::string across = Pattern(200, 15);
    EXPECT_GT(Put("k", across, kStorageAtOffset, 8000), 0);
    value.replace(8000, 200, across);
    EXPECT_EQ(Get("k"), value);
    EXPECT_EQ(ChainUse("k"), (std::vector<int32_t>{4048, 4048, 904}));

    // Past the end: the value grows by the excess.
    std::string tail = Pattern(200, 10);
    EXPECT_GT(Put("k", tail, kStorageAtOffset, 8900), 0);
    value.replace(8900, 100, tail);
    EXPECT_EQ(Get("k"), value);
    EXPECT_EQ(Entry("k").value_length, 9100);

    // The write position is left after the offset write: bit 16 goes on there.
    EXPECT_GT(Put("k", "YY", kStorageAtOffset, 5000), 0);
    EXPECT_GT(Put("k", "ZZ", kStorageAtWritePosition), 0);
    value.replace(5000, 4, "YYZZ");
    EXPECT_EQ(Get("k"), value);

    // Bits 1 and 16 together write the data once.
    EXPECT_GT(Put("k", "QQ", kStorageAtOffset | kStorageAtWritePosition, 0), 0);
    value.replace(0, 2, "QQ");
    EXPECT_EQ(Get("k"), value);
    EXPECT_EQ(Entry("k").value_length, 9100);

    // Beyond the end is refused; at the end it appends.
    EXPECT_EQ(Put("k", "no", kStorageAtOffset, 9101), 0);
    EXPECT_EQ(Put("k", "end", kStorageAtOffset, 9100), 3);
    value += "end";
    EXPECT_EQ(Get("k"), value);

    // At an exact block boundary a new block is linked behind the last.
    std::string full = Pattern(static_cast<size_t>(kData), 11);
    ASSERT_EQ(Put("edge", full, kStorageNewValue), kData);
    EXPECT_EQ(Put("edge", "next", kStorageAtOffset, kData), 4);
    EXPECT_EQ(ChainUse("edge"), (std::vector<int32_t>{4048, 4}));
    EXPECT_EQ(Get("edge"), full + "next");

    // A value without a block gets one; no mode bit writes nothing.
    EXPECT_EQ(Put("fresh", "abc", kStorageAppend), 3);
    EXPECT_EQ(Get("fresh"), "abc");
    EXPECT_EQ(Put("fresh", "abc", 0), 0);
    EXPECT_EQ(Get("fresh"), "abc");
}

TEST_F(StorageFieldTest, AppendsFillTheLastBlockBeforeLinkingAnother)
{
    ASSERT_NE(Create(), nullptr);
    std::string value = Pattern(4000, 12);
    ASSERT_GT(Put("k", value, kStorageNewValue), 0);
    std::string more = Pattern(100, 13);
    EXPECT_EQ(Put("k", more, kStorageAppend), 52);
    value += more;
    EXPECT_EQ(ChainUse("k"), (std::vector<int32_t>{4048, 52}));
    EXPECT_EQ(Entry("k").value_length, 4100);
    EXPECT_EQ(Get("k"), value);
}

TEST_F(StorageFieldTest, OverlongNamesAreRefusedWithBothMessages)
{
    ASSERT_NE(Create(), nullptr);
    int64_t size = StgSize();
    std::string key(256, 'k');
    CapturedMessages().clear();
    EXPECT_EQ(Put(key, "data", kStorageNewValue), 0);
    EXPECT_TRUE(SawTitled("QUORVANE RDBMS",
                          "Storage key too long for field 'DATA': 256 bytes, limit is 255. A storage column holds a "
                          "key; use UPLOAD or WRITESTORAGE for the data itself."));
    EXPECT_TRUE(SawTitled("QUORVANE RDBMS", "Could not create field info entry for fieldname 'DATA' , fieldvalue '" +
                                                key + "' in the storage for table 'DOCS'"));
    EXPECT_EQ(StgSize(), size);

    // 255 characters is the limit, not past it.
    std::string longest(255, 'k');
    EXPECT_EQ(Put(longest, "data", kStorageNewValue), 4);
    EXPECT_EQ(Get(longest), "data");
}

TEST_F(StorageFieldTest, MissingValuesAndMissingFilesFail)
{
    ASSERT_NE(Create(), nullptr);
    ASSERT_EQ(Put("k", "value", kStorageNewValue), 5);
    char buf[16];
    CapturedMessages().clear();
    EXPECT_EQ(ReadStorageValue(table, "DATA", "other", 0, sizeof buf, buf, 0), 0);
    EXPECT_TRUE(SawTitled("QUORVANE RDBMS",
                          "Either fieldname 'DATA' or fieldvalue 'other' not found in the storage for table 'DOCS'"));
    EXPECT_EQ(ReadStorageValue(nullptr, "DATA", "k", 0, sizeof buf, buf, 0), 0);
    EXPECT_EQ(WriteStorageValue(nullptr, "DATA", "k", 0, 1, "x", kStorageNewValue), 0);

    // A writer that stopped between an append and the header rewrite (killed,
    // or cut short by a full disk) left bytes past the recorded size that no
    // chain names: every value reads as before, and new ones go after them.
    ASSERT_TRUE(CloseDf(table));
    table = nullptr;
    std::string bytes = home.read("table/DOCS.stg");
    home.write("table/DOCS.stg", bytes + std::string(static_cast<size_t>(kBlock) / 3, '\0'));
    table = OpenDf(obj, "table/DOCS");
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->storage_file, nullptr);
    EXPECT_EQ(Get("k"), "value");
    EXPECT_EQ(Put("k2", "more", kStorageNewValue), 4);
    Reopen();
    EXPECT_EQ(Get("k"), "value");
    EXPECT_EQ(Get("k2"), "more");

    // A file shorter than its header records has lost bytes its chains name:
    // it is not trusted, the table opens without it and storage fails.
    ASSERT_TRUE(CloseDf(table));
    table = nullptr;
    bytes = home.read("table/DOCS.stg");
    home.write("table/DOCS.stg", bytes.substr(0, bytes.size() - 100));
    table = OpenDf(obj, "table/DOCS");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->storage_file, nullptr);
    EXPECT_EQ(OpenStorageFile(obj, table), nullptr);
    EXPECT_EQ(ReadStorageValue(table, "DATA", "k", 0, sizeof buf, buf, 0), 0);
    EXPECT_EQ(Put("k", "x", kStorageNewValue), 0);

    // No file at all: reported whatever the message switch says.
    CloseDf(table);
    table = nullptr;
    ASSERT_EQ(QRV_RemoveFile("table/DOCS.stg"), 0);
    inst->storage_messages = 0;
    table = OpenDf(obj, "table/DOCS");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->storage_file, nullptr);
    EXPECT_TRUE(SawTitled("table/DOCS.stg", "OpenStorageFile: Can't open storage file"));
}

TEST_F(StorageFieldTest, ModeEightClosesTheTable)
{
    ASSERT_NE(Create(), nullptr);
    int closes = QRV_DataFileCloseCount();
    EXPECT_EQ(Put("k", "value", kStorageNewValue | kStorageCloseTable), 5);
    EXPECT_EQ(QRV_DataFileCloseCount(), closes + 2);  // storage file and table file
    EXPECT_EQ(FindOpenTable(obj, "table/DOCS"), nullptr);
    table = OpenDf(obj, "table/DOCS");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(Get("k"), "value");
}

// Lengths and links read from a damaged file never size a copy beyond its
// room nor send a walk round in circles.
TEST_F(StorageFieldTest, DamagedFilesAreReadSafely)
{
    ASSERT_NE(Create(), nullptr);
    std::string value = Pattern(9000, 14);
    ASSERT_GT(Put("k", value, kStorageNewValue), 0);
    StorageEntry e = Entry("k");
    StorageFile *sf = table->storage_file;

    // A used count above the block's room ends the read at that block.
    StorageBlockHeader second{};
    ASSERT_EQ(ReadBlockHeader(sf, NthBlockOffset(sf, 1, &e), &second), kStorageBlockHeaderSize);
    uint8_t image[kStorageBlockHeaderSize];
    EncodeStorageBlockHeader(second, image);
    StoreLE32(image + 4, 60000);
    FILE *fp = sf->file;
    ASSERT_EQ(QRV_SeekFile(fp, second.own, 0), second.own);
    ASSERT_EQ(QRV_WriteChunked(fp, image, sizeof image), static_cast<int32_t>(sizeof image));
    std::string out(70000, '\0');
    EXPECT_EQ(ReadStorageValue(table, "DATA", "k", 0, 70000, out.data(), 0), kData);
    EXPECT_EQ(BlockDataLength(table, second.own), 0);

    // A chain that loops back on itself: the read stops.
    second.next = e.first_block;
    ASSERT_EQ(WriteBlockHeader(sf, &second), kStorageBlockHeaderSize);
    EXPECT_LE(ReadStorageValue(table, "DATA", "k", 0, 70000, out.data(), 0), 70000);
    EXPECT_LE(FreeEntryBlocks(table, &e), 100);

    // Entry texts without a terminator come back cut at 255.
    uint8_t raw[kStorageEntrySize];
    std::memset(raw, 'x', sizeof raw);
    StorageEntry d = DecodeStorageEntry(raw);
    EXPECT_EQ(std::strlen(d.field_name), 255u);
    EXPECT_EQ(std::strlen(d.key), 255u);

    // A loop in the entry chain ends the lookup.
    StorageEntry self = Entry("k");
    self.next = self.own;
    ASSERT_EQ(WriteKeyEntry(sf, &self, self.own), kStorageEntrySize);
    EXPECT_EQ(FindStorageEntry(table, "DATA", "absent", &d), 0);

    // Nothing is written over the header through a damaged offset.
    StorageBlockHeader bad{1, 0, 100, 0, 0};
    EXPECT_EQ(WriteBlockHeader(sf, &bad), 0);
    EXPECT_EQ(WriteKeyEntry(sf, &self, 100), 0);
}

TEST(StorageFieldNameTest, ExtensionReplacesWhatFollowsTheFirstDot)
{
    struct Case {
        const char *table;
        const char *storage;
    } cases[] = {
        {"table/EMP", "table/EMP.stg"},
        {"/db/x/table/emp.dbf", "table/emp.stg"},
        {"emp.a.b  ", "table/emp.stg"},
        {"a\\b\\ORDERS", "table/ORDERS.stg"},
    };
    for (const Case &c : cases) {
        TABLEOBJECT t{};
        CopyText(t.file_name, sizeof t.file_name, c.table);
        char out[kNameSize];
        ASSERT_TRUE(StorageFileName(&t, out, sizeof out)) << c.table;
        EXPECT_STREQ(out, c.storage) << c.table;
    }
    EXPECT_EQ(IsBackgroundCommandDue("20240101", "00000000", "20240101", "00000000"), 1);
}

} // namespace
