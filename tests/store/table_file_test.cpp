#include <gtest/gtest.h>

#include <string>

#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_read.h"
#include "store/table_file.h"
#include "store/table_object.h"
#include "enum_poke.h"
#include "store_fixture.h"

namespace {

uint8_t At(const std::string &bytes, size_t i)
{
    return static_cast<uint8_t>(bytes.at(i));
}

TableSpec OneCharField(uint8_t type)
{
    TableSpec spec;
    spec.type = type;
    spec.fields = {{"NAME", 'C', 10}};
    spec.records = {Image(spec, ' ', {"alpha"}), Image(spec, '*', {"beta"}), Image(spec, ' ', {"ga"})};
    return spec;
}

// Bytes of the plain file checked against the layout by hand, offset by offset.
TEST(TableFileLayout, PlainOneCharFieldThreeRecordsIs107Bytes)
{
    std::string f = BuildTableFile(OneCharField(kPlainTableType));
    ASSERT_EQ(f.size(), 107u);
    EXPECT_EQ(At(f, 0), 0x03);
    EXPECT_EQ(At(f, 1), 126);  // 2026 - 1900
    // record count 3, 64-bit little-endian
    EXPECT_EQ(At(f, 8), 3);
    for (int i = 9; i < 16; ++i)
        EXPECT_EQ(At(f, i), 0) << i;
    // header length 73 = 40 + 32 + 1, 16 bits, then two zero bytes
    EXPECT_EQ(At(f, 16), 73);
    EXPECT_EQ(At(f, 17), 0);
    EXPECT_EQ(At(f, 18), 0);
    EXPECT_EQ(At(f, 19), 0);
    // record length 11
    EXPECT_EQ(At(f, 20), 11);
    EXPECT_EQ(At(f, 21), 0);
    // descriptor at 40: name, NUL, type 'C' at 51, offset 1 at 52, width 10 at 56
    EXPECT_EQ(f.substr(40, 5), std::string("NAME\0", 5));
    EXPECT_EQ(At(f, 51), 'C');
    EXPECT_EQ(At(f, 52), 1);
    EXPECT_EQ(At(f, 56), 10);
    EXPECT_EQ(At(f, 72), 0x0D);
    // records from 73, blank-padded text, state byte first
    EXPECT_EQ(f.substr(73, 11), " alpha     ");
    EXPECT_EQ(f.substr(84, 11), "*beta      ");
    EXPECT_EQ(f.substr(95, 11), " ga        ");  // two letters padded with blanks
    EXPECT_EQ(At(f, 106), 0x1A);
}

TEST(TableFileLayout, ExtendedOneCharFieldHasHeaderLength3593)
{
    std::string f = BuildTableFile(OneCharField(kExtendedTableType));
    ASSERT_EQ(f.size(), 3593u + 33 + 1);
    EXPECT_EQ(At(f, 0), 'G');
    // header length 3593 = 0x0E09, 32-bit signed
    EXPECT_EQ(At(f, 16), 0x09);
    EXPECT_EQ(At(f, 17), 0x0E);
    EXPECT_EQ(At(f, 18), 0);
    EXPECT_EQ(At(f, 19), 0);
    EXPECT_EQ(At(f, 20), 11);
    // descriptor at 520: name, type at +219, offset at +220, width at +224
    EXPECT_EQ(f.substr(520, 4), "NAME");
    EXPECT_EQ(At(f, 520 + 219), 'C');
    EXPECT_EQ(At(f, 520 + 220), 1);
    EXPECT_EQ(At(f, 520 + 224), 10);
    EXPECT_EQ(At(f, 3592), 0x0D);
    EXPECT_EQ(f.substr(3593, 11), " alpha     ");
    EXPECT_EQ(At(f, f.size() - 1), 0x1A);
}

TEST(TableFileLayout, HeaderFieldsAreLittleEndianAtTheirOffsets)
{
    uint8_t image[kExtendedHeaderSize];
    TableHeaderFields h{};
    h.type = kExtendedTableType;
    h.record_count = 0x0102030405060708LL;
    h.header_length = 0x11223344;
    h.record_length = 0xA1B2C3D4u;
    h.deleted_count = -2;
    EncodeTableHeader(h, image);
    const uint8_t count[] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(0, std::memcmp(image + 8, count, 8));
    const uint8_t hl[] = {0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(0, std::memcmp(image + 16, hl, 4));
    const uint8_t rl[] = {0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_EQ(0, std::memcmp(image + 20, rl, 4));
    const uint8_t del[] = {0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(image + 24, del, 4));
    for (int i = 28; i < kExtendedHeaderSize; ++i)
        ASSERT_EQ(image[i], 0) << i;

    TableHeaderFields back = DecodeTableHeader(image);
    EXPECT_EQ(back.record_count, h.record_count);
    EXPECT_EQ(back.header_length, h.header_length);
    EXPECT_EQ(back.record_length, h.record_length);
    EXPECT_EQ(back.deleted_count, -2);

    // A plain header keeps its length in 16 bits: 65535 reads back unsigned.
    h.type = kPlainTableType;
    h.header_length = 0xFFFF;
    EncodeTableHeader(h, image);
    EXPECT_EQ(image[16], 0xFF);
    EXPECT_EQ(image[17], 0xFF);
    EXPECT_EQ(image[18], 0);
    EXPECT_EQ(DecodeTableHeader(image).header_length, 65535);
}

TEST(TableFileLayout, FieldNamesAreCutAtTheKindsLimit)
{
    FIELDINFO f{};
    std::string long_name(219, 'n');
    long_name[217] = 'y';  // the 218th character
    long_name[218] = 'z';  // the 219th
    CopyText(f.name, sizeof f.name, long_name.c_str());
    f.type = 'C';
    f.width = 5;
    uint8_t image[kExtendedDescriptorSize];

    EncodeFieldDescriptor(&f, kExtendedTableType, image);
    EXPECT_EQ(image[217], 'y');
    EXPECT_EQ(image[218], 0);
    FIELDINFO back{};
    DecodeFieldDescriptor(image, kExtendedTableType, &back);
    EXPECT_EQ(std::string(back.name), long_name.substr(0, 218));

    // A file whose name field carries 219 characters without a terminator
    // still yields only 218.
    image[218] = 'z';
    DecodeFieldDescriptor(image, kExtendedTableType, &back);
    EXPECT_EQ(std::strlen(back.name), 218u);

    EncodeFieldDescriptor(&f, kPlainTableType, image);
    EXPECT_EQ(image[10], 0);  // ten characters and the terminator
    DecodeFieldDescriptor(image, kPlainTableType, &back);
    EXPECT_EQ(std::string(back.name), long_name.substr(0, 10));
}

TEST(TableFileLayout, ExtendedDescriptorCarriesEveryAttribute)
{
    FIELDINFO f{};
    CopyText(f.name, sizeof f.name, "PRICE");
    f.type = 'N';
    f.record_offset = 7;
    f.width = 300000;
    f.decimals = 2;
    f.notnull = 'y';
    f.keytype = 'f';
    f.autoinc = 'y';
    f.lastincval = 41;
    f.longest_value = 70000;
    f.unique = 1;
    f.foreign_key_flags = 0x10 | 0x80;
    f.International_Language = 1;
    f.enum_count = 2;
    CopyText(f.defaultvalue, sizeof f.defaultvalue, "0.00");
    CopyText(f.parent, sizeof f.parent, "parent text");
    CopyText(f.reference_tablename, sizeof f.reference_tablename, "items");
    char enum_block[kEnumBlockSize] = "lo\0hi\0";
    f.enum_values.Set(enum_block);

    uint8_t image[kExtendedDescriptorSize];
    EncodeFieldDescriptor(&f, kExtendedTableType, image);
    EXPECT_EQ(LoadLE32(image + 224), 300000u);
    EXPECT_EQ(image[228], 2);
    EXPECT_EQ(image[229], 'y');
    EXPECT_EQ(image[230], 'f');
    EXPECT_EQ(LoadLE32(image + 236), 70000u);
    EXPECT_EQ(image[241], 0x90);
    EXPECT_EQ(LoadLE16(image + 250), 2);
    EXPECT_STREQ(reinterpret_cast<char *>(image + 252), "0.00");
    EXPECT_STREQ(reinterpret_cast<char *>(image + 508), "parent text");
    EXPECT_STREQ(reinterpret_cast<char *>(image + 764), "items");
    EXPECT_EQ(0, std::memcmp(image + 1020, "lo\0hi\0", 6));

    FIELDINFO back{};
    DecodeFieldDescriptor(image, kExtendedTableType, &back);
    EXPECT_EQ(back.width, 300000);
    EXPECT_EQ(back.record_offset, 7u);
    EXPECT_EQ(back.lastincval, 41u);
    EXPECT_EQ(back.longest_value, 70000);
    EXPECT_EQ(back.foreign_key_flags, 0x90);
    EXPECT_EQ(back.enum_count, 2);
    EXPECT_STREQ(back.reference_tablename, "items");
    EXPECT_STREQ(back.parent, "parent text");
    EXPECT_STREQ(back.enum_values.data() + 3, "hi");

    // The plain descriptor holds only the plain attributes; width in one byte.
    f.width = 200;
    EncodeFieldDescriptor(&f, kPlainTableType, image);
    EXPECT_EQ(image[16], 200);
    EXPECT_EQ(LoadLE16(image + 30), 0xFFFF);  // longest value clamped to 16 bits
    back = FIELDINFO{};
    DecodeFieldDescriptor(image, kPlainTableType, &back);
    EXPECT_EQ(back.width, 200);
    EXPECT_EQ(back.keytype, 'f');
    EXPECT_EQ(back.foreign_key_flags, 0);
}

TEST(TableFileLayout, FieldTypeLetters)
{
    EXPECT_STREQ(FieldTypeName('C'), "char");
    EXPECT_STREQ(FieldTypeName('n'), "number");
    EXPECT_STREQ(FieldTypeName('Q'), "time");
    EXPECT_STREQ(FieldTypeName('X'), "transaction");
    EXPECT_EQ(FieldTypeName('M'), nullptr);
    EXPECT_EQ(FieldTypeName('G'), nullptr);
    EXPECT_TRUE(IsMemoFieldType('g'));
    EXPECT_FALSE(IsMemoFieldType('C'));
    EXPECT_TRUE(IsDecimalFieldType('f'));
    EXPECT_FALSE(IsDecimalFieldType('C'));
}

using TableFileTest = StoreTest;

// The golden files open and read back as they were written.
TEST_F(TableFileTest, GoldenFilesOpenAndReadBack)
{
    for (uint8_t type : {kPlainTableType, kExtendedTableType}) {
        std::string path = Write("gold.dbf", BuildTableFile(OneCharField(type)));
        TABLEOBJECT *t = OpenDf(obj, path.c_str());
        ASSERT_NE(t, nullptr) << int(type);
        EXPECT_EQ(t->RecordCount(), 3);
        EXPECT_EQ(t->RecordLength(), 11);
        EXPECT_EQ(t->HeaderLength(), type == kPlainTableType ? 73 : 3593);
        EXPECT_EQ(t->name_limit, type == kPlainTableType ? 10 : 218);
        EXPECT_EQ(GetTableFieldCount(t), 1);
        EXPECT_STREQ(GetTableFieldName(t, 0), "NAME");
        EXPECT_EQ(GetTableFieldName(t, 1), nullptr);
        EXPECT_EQ(GetTableFieldLength(t, 1), 0);
        recordinfo *r = GetAbsRecord(t, 2);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->value, "beta      ");
        EXPECT_EQ(r->deleted, 1);
        // A deleted record keeps its values; the live reader refuses it.
        EXPECT_EQ(ReadRecordFullBuffer(t, 2), nullptr);
        EXPECT_TRUE(CloseDf(t));
        // Reading does not change a byte.
        EXPECT_EQ(home.read("gold.dbf"), BuildTableFile(OneCharField(type)));
    }
}

TEST_F(TableFileTest, ExtendedAttributesAreOnlyOfferedForExtendedTables)
{
    TableSpec spec;
    spec.fields = {{"A", 'C', 3}};
    TABLEOBJECT *plain = OpenDf(obj, Write("p.dbf", BuildTableFile(spec)).c_str());
    spec.type = kExtendedTableType;
    TABLEOBJECT *ext = OpenDf(obj, Write("x.dbf", BuildTableFile(spec)).c_str());
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(GetTableFieldDefaultValue(plain, 0), nullptr);
    EXPECT_EQ(GetTableFieldParent(plain, 0), nullptr);
    EXPECT_EQ(GetTableFieldEnumValues(plain, 0), nullptr);
    EXPECT_EQ(GetTableFieldEnumCount(plain, 0), 0);
    EXPECT_NE(GetTableFieldDefaultValue(ext, 0), nullptr);
    EXPECT_EQ(GetMaxRecordLength(plain), 65468);
    EXPECT_EQ(GetMaxRecordLength(ext), 327612);
    CloseDf(plain);
    CloseDf(ext);
}

TEST_F(TableFileTest, WriteTableHeaderKeepsTheLargerCountOnDisk)
{
    TableSpec spec;
    spec.fields = {{"A", 'C', 3}};
    for (int i = 0; i < 10; ++i)
        spec.records.push_back(Image(spec, ' ', {std::to_string(i)}));
    std::string path = Write("t.dbf", BuildTableFile(spec));
    TABLEOBJECT *t = OpenDf(obj, path.c_str());
    ASSERT_NE(t, nullptr);
    t->SetRecordCount(8);
    ASSERT_TRUE(WriteTableHeader(t));
    EXPECT_EQ(t->RecordCount(), 10);
    EXPECT_EQ(DecodeTableHeader(reinterpret_cast<const uint8_t *>(home.read("t.dbf").data())).record_count, 10);
    CloseDf(t);
}

// A close writes back only what its own object changed: another object's
// appends, deletions and longer values written meanwhile survive the close of
// an object that changed nothing in the header or the descriptors, and an
// object's own changes reach the file, merged with the other's.
TEST_F(TableFileTest, CloseKeepsAnotherObjectsHeaderAndDescriptorChanges)
{
    TableSpec spec;
    spec.fields = {{"NAME", 'C', 10}};
    for (int i = 1; i <= 3; ++i)
        spec.records.push_back(Image(spec, ' ', {std::string("r").append(std::to_string(i))}));
    auto header = [&] { return DecodeTableHeader(reinterpret_cast<const uint8_t *>(home.read("t.dbf").data())); };
    // Longest value of NAME as the file's descriptor holds it.
    auto longest = [&] {
        FIELDINFO f{};
        std::string bytes = home.read("t.dbf");
        DecodeFieldDescriptor(reinterpret_cast<const uint8_t *>(bytes.data()) + kPlainHeaderSize, kPlainTableType, &f);
        return f.longest_value;
    };
    struct Case {
        const char *what;
        const char *own_value;  // appended by the closing object first; NULL: nothing
        int64_t count;
        int32_t deleted;
        int32_t longest;
    };
    const Case cases[] = {
        {"unchanged object", nullptr, 4, 1, 9},
        {"object that appended a short value", "abc", 5, 1, 9},
        {"object that appended the longest value", "abcdefghij", 5, 1, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Dated today, as every header write dates it: a close that only
        // dates the header anew changes nothing.
        std::string bytes = BuildTableFile(spec);
        StampHeaderDate(reinterpret_cast<uint8_t *>(bytes.data()));
        std::string path = Write("t.dbf", bytes);
        TABLEOBJECT *mine = OpenDf(obj, path.c_str());
        ASSERT_NE(mine, nullptr);
        if (c.own_value != nullptr) {
            std::string text = Image(spec, ' ', {c.own_value}).substr(1);
            ASSERT_EQ(AddRecordNoTranslation(mine, text.c_str()), 1);
            ASSERT_TRUE(FlushTableHeader(mine));
        }
        // Another object appends a long value, deletes a record and closes.
        TABLEOBJECT *other = OpenDf(obj, path.c_str());
        ASSERT_NE(other, nullptr);
        std::string text = Image(spec, ' ', {"123456789"}).substr(1);
        ASSERT_EQ(AddRecordNoTranslation(other, text.c_str()), 1);
        ASSERT_NE(GetAbsRecord(other, 1), nullptr);
        ASSERT_EQ(DeleteRecord(other), 1);
        ASSERT_TRUE(CloseDf(other));
        EXPECT_EQ(longest(), 9);
        // Closed as after an update in place.
        mine->dirty = 1;
        ASSERT_TRUE(CloseDf(mine));
        TableHeaderFields h = header();
        EXPECT_EQ(h.record_count, c.count);
        EXPECT_EQ(h.deleted_count, c.deleted);
        EXPECT_EQ(longest(), c.longest);
        TABLEOBJECT *again = OpenDf(obj, path.c_str());
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(GetRecordCount(again), c.count);
        CloseDf(again);
    }
}

// A close finds which descriptors its object changed one field at a time:
// whichever fields of an extended table got a longer value (one, neighbours
// written in one piece, or two apart), their descriptors reach the file and
// the others stay as they were.
TEST_F(TableFileTest, CloseWritesTheLongerValueOfWhicheverFieldGotIt)
{
    TableSpec spec;
    spec.type = kExtendedTableType;
    spec.fields = {{"A", 'C', 8}, {"B", 'C', 8}, {"C", 'C', 8}};
    spec.records.push_back(Image(spec, ' ', {"a", "b", "c"}));
    auto longest = [&](int field) {
        FIELDINFO f{};
        std::string bytes = home.read("t.dbf");
        DecodeFieldDescriptor(reinterpret_cast<const uint8_t *>(bytes.data()) + kExtendedHeaderSize +
                                  static_cast<size_t>(field) * kExtendedDescriptorSize,
                              kExtendedTableType, &f);
        return f.longest_value;
    };
    // Each set of fields, as the bits of `changed`.
    for (int changed = 1; changed < 8; ++changed) {
        SCOPED_TRACE(changed);
        std::string path = Write("t.dbf", BuildTableFile(spec));
        int32_t before[3];
        for (int i = 0; i < 3; ++i)
            before[i] = longest(i);
        TABLEOBJECT *t = OpenDf(obj, path.c_str());
        ASSERT_NE(t, nullptr);
        std::vector<std::string> values = {"", "", ""};
        for (int i = 0; i < 3; ++i)
            if ((changed & (1 << i)) != 0)
                values[static_cast<size_t>(i)] = std::string("longest").substr(0, static_cast<size_t>(5 + i));
        std::string text = Image(spec, ' ', values).substr(1);
        ASSERT_EQ(AddRecordNoTranslation(t, text.c_str()), 1);
        ASSERT_TRUE(CloseDf(t));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(longest(i), (changed & (1 << i)) != 0 ? 5 + i : before[i]) << "field " << i;
    }
    // The enum block, the descriptor's tail, is compared too.
    std::string path = Write("t.dbf", BuildTableFile(spec));
    TABLEOBJECT *t = OpenDf(obj, path.c_str());
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->fields->next, nullptr);
    FIELDINFO *last = t->fields->next->next;
    ASSERT_NE(last, nullptr);
    PokeEnumByte(last->enum_values, kEnumBlockSize - 1, 'z');
    std::string text = Image(spec, ' ', {"", "", ""}).substr(1);
    ASSERT_EQ(AddRecordNoTranslation(t, text.c_str()), 1);
    ASSERT_TRUE(CloseDf(t));
    FIELDINFO back{};
    std::string bytes = home.read("t.dbf");
    DecodeFieldDescriptor(reinterpret_cast<const uint8_t *>(bytes.data()) + kExtendedHeaderSize +
                              2 * static_cast<size_t>(kExtendedDescriptorSize),
                          kExtendedTableType, &back);
    EXPECT_EQ(back.enum_values.data()[kEnumBlockSize - 1], 'z');
}

// The descriptors are read whatever the header length claims of them: a list
// whose terminator comes before the header length, and a table whose file
// ends right after the terminator (no records, no end mark).
TEST_F(TableFileTest, DescriptorListEndsAtItsTerminator)
{
    TableSpec spec;
    spec.fields = {{"A", 'C', 4}, {"B", 'C', 6}};
    struct Case {
        const char *what;
        std::string bytes;
        bool opens;
        int fields;
    };
    std::vector<Case> cases;
    spec.end_mark = false;
    cases.push_back({"no records, no end mark", BuildTableFile(spec), true, 2});
    spec.end_mark = true;
    spec.records = {Image(spec, ' ', {"x", "y"})};
    cases.push_back({"one record", BuildTableFile(spec), true, 2});
    {
        // More descriptors than the opening reads with the header.
        TableSpec wide;
        wide.type = kExtendedTableType;
        wide.fields = {{"A", 'C', 4}, {"B", 'C', 6}};
        for (int i = 0; i < 12; ++i)
            wide.fields.push_back({std::string("W").append(std::to_string(i)), 'C', 2});
        wide.records = {Image(wide, ' ', {"x", "y"})};
        cases.push_back({"fourteen extended fields", BuildTableFile(wide), true, 14});
    }
    {
        // The first descriptor's place holds the terminator: no fields, and
        // the record length 11 then fits no field list.
        std::string b = BuildTableFile(spec);
        b[kPlainHeaderSize] = static_cast<char>(kDescriptorTerminator);
        cases.push_back({"terminator first", b, false, 0});
    }
    {
        // A descriptor cut short by the file's end.
        std::string b = BuildTableFile(spec).substr(0, kPlainHeaderSize + kPlainDescriptorSize + 10);
        SetHeaderHeaderLength(reinterpret_cast<uint8_t *>(b.data()), kPlainHeaderSize + 1);
        b[kPlainHeaderSize] = 'A';
        cases.push_back({"descriptor cut by the end", b, false, 0});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = Write("d.dbf", c.bytes);
        TABLEOBJECT *t = OpenDf(obj, path.c_str());
        EXPECT_EQ(t != nullptr, c.opens);
        if (t == nullptr)
            continue;
        EXPECT_EQ(GetTableFieldCount(t), c.fields);
        EXPECT_STREQ(GetTableFieldName(t, 1), "B");
        CloseDf(t);
        EXPECT_EQ(home.read("d.dbf"), c.bytes);  // nothing changed, nothing written
    }
}

} // namespace
