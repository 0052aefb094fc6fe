// The bytes of a built index and the header checks of an open.
#include <functional>

#include "index_fixture.h"
#include "index/index_file.h"

namespace {

// Expected page images, laid out from the offsets of the file format alone.
std::string ExpectedHeader(int64_t root, int64_t eof, int64_t leaves, int64_t per_node, int64_t keys,
                           int64_t key_fields, int16_t key_length, uint8_t filter, const std::vector<std::string> &names)
{
    // Bytes that are not set below stay zero, so comparing a whole page also checks that the other
    // header fields are zero. Layout has to blank the change count first, since a built file never
    // has zero there.
    std::string h(16384, '\0');
    PutLe(h, 8, 8, static_cast<uint64_t>(root));
    PutLe(h, 16, 8, static_cast<uint64_t>(eof));
    PutLe(h, 24, 8, static_cast<uint64_t>(leaves));
    PutLe(h, 32, 8, static_cast<uint64_t>(per_node));
    PutLe(h, 40, 8, static_cast<uint64_t>(keys));
    PutLe(h, 48, 8, static_cast<uint64_t>(key_fields));
    PutLe(h, 72, 2, static_cast<uint16_t>(key_length));
    h[74] = static_cast<char>(filter);
    PutLe(h, 88, 8, 16384);
    // Name slots are 219 bytes apart from offset 96, so the second name starts at 315 and the
    // third at 534.
    for (size_t i = 0; i < names.size(); ++i)
        h.replace(96 + i * 219, names[i].size(), names[i]);
    return h;
}

TEST_F(IndexTest, SmallIndexIsLaidOutByteForByte)
{
    TABLEOBJECT *t = MakeNames({"bob", "  alice", "Carol", "dave"});
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(Build(t, {"NAME"}, "people.ndx"), 4);
    std::string file = Bytes("people.ndx");
    // One header page and one node page of 16384 bytes each.
    ASSERT_EQ(file.size(), 32768u);

    EXPECT_NE(Le(file, 0, 8), 0u) << "a built file counts its changes from a number of its own";
    // The key length 11 is the field width 10 plus a NUL. An entry adds 16 bytes to that, and the
    // 16312 bytes behind the node's 72-byte head hold 604 entries of 27 bytes.
    EXPECT_EQ(Layout(file).substr(0, 16384), ExpectedHeader(16384, 32768, 1, 604, 4, 1, 11, 1, {"NAME"}));

    std::string node(16384, '\0');
    node[0] = '\xDD';
    node[1] = '\xDD';
    node[2] = '\xAA';
    PutLe(node, 8, 8, 4);
    PutLe(node, 16, 8, 0xFFFFFFFFu);  // no link: the low half only
    PutLe(node, 24, 8, 0xFFFFFFFFu);
    PutLe(node, 32, 8, 16384);
    // Leading blanks gone, trailing ones kept, a NUL behind and at the slot's end.
    const char *keys[] = {"alice   ", "bob       ", "Carol     ", "dave      "};
    // The order ignores case: Carol sorts between bob and dave, though a plain byte comparison
    // would put the capital first. The numbers are the records' positions in the table, so alice,
    // entered second, comes first with 2.
    const int64_t records[] = {2, 1, 3, 4};
    for (int i = 0; i < 4; ++i) {
        // Entries start at offset 72 and take 27 bytes: 11 for the key, 8 for the record number
        // and 8 that stay zero here.
        size_t at = 72 + static_cast<size_t>(i) * 27;
        node.replace(at, std::strlen(keys[i]), keys[i]);
        PutLe(node, at + 11, 8, static_cast<uint64_t>(records[i]));
    }
    EXPECT_EQ(file.substr(16384), node);
}

TEST_F(IndexTest, HeaderHoldsGeometryOfSeveralKeyFieldsRangeAndFilter)
{
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 30; ++i)
        rows.push_back({"city" + std::to_string(i % 3), std::to_string(i), "x"});
    TABLEOBJECT *t = MakeTable("places.dbf", {{"CITY", 'C', 20}, {"CODE", 'N', 8}, {"MARK", 'C', 1}}, rows);
    ASSERT_NE(t, nullptr);
    // The range 10 to 20 includes both ends, which makes 11 records. The index is unique, but CODE
    // differs in each row, so no key is dropped.
    ASSERT_EQ(Build(t, {"CITY", "CODE", "MARK"}, "places.ndx", 0, 1, 10, 20), 11);
    std::string file = Bytes("places.ndx");
    EXPECT_EQ(Le(file, 32, 8), 339u);  // 16312 / (32 + 16)
    EXPECT_EQ(Le(file, 48, 8), 3u);
    // The field widths 20, 8 and 1 add up to 29, and each of the three key fields takes one byte
    // more.
    EXPECT_EQ(Le(file, 72, 2), 32u);   // 29 + 3
    EXPECT_EQ(Le(file, 56, 8), 10u);
    EXPECT_EQ(Le(file, 64, 8), 20u);
    EXPECT_EQ(file[74], 0);
    EXPECT_EQ(file[75], 1);
    EXPECT_EQ(std::string(file.c_str() + 96), "CITY");
    EXPECT_EQ(std::string(file.c_str() + 315), "CODE");
    EXPECT_EQ(std::string(file.c_str() + 534), "MARK");
}

// A good two-page index, then one damage at a time: the open refuses it
// with the header check's report and "Index is not OK".
struct HeaderDamage {
    // The damage function changes a copy of the good file's bytes in place; title and message are
    // the report that the header check must give for it.
    const char *what;
    std::function<void(std::string &)> damage;
    const char *title;
    const char *message;
};

TEST_F(IndexTest, OpenRefusesDamagedHeaders)
{
    // Each case breaks one rule. The grown file is 49152 bytes long while its header still says
    // 32768, and 0x8000 read as a signed 16-bit key length is -32768.
    const HeaderDamage cases[] = {
        {"short file", [](std::string &f) { f.resize(16000); }, "QUORVANE DBMS", "Index has Invalid Header size "},
        {"grown behind its header", [](std::string &f) { f.append(16384, '\0'); }, "",
         "Index has Invalid End of File pointer"},
        {"key length 0", [](std::string &f) { PutLe(f, 72, 2, 0); }, "QUORVANE DBMS", "Index has Invalid Key Length"},
        {"negative key length", [](std::string &f) { PutLe(f, 72, 2, 0x8000); }, "QUORVANE DBMS",
         "Index has Invalid Key Length"},
        {"blank key name", [](std::string &f) { f.replace(96, 4, "    "); }, "QUORVANE DBMS",
         "Index has Blank Key name"},
    };
    TABLEOBJECT *t = MakeNames({"bob", "alice"});
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(Build(t, {"NAME"}, "good.ndx"), 2);
    const std::string good = Bytes("good.ndx");
    for (const HeaderDamage &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that damages do not add up and hide which check refused
        // the file.
        std::string bad = good;
        c.damage(bad);
        home.write("bad.ndx", bad);
        CapturedMessages().clear();
        EXPECT_EQ(OpenIndex(t, "bad.ndx"), nullptr);
        EXPECT_TRUE(SawTitled(c.title, c.message));
        EXPECT_TRUE(SawTitled("Index is not OK", "people.dbf"));
        // A refused index must not stay in the table's list.
        EXPECT_EQ(t->indexes, nullptr);
    }
}

TEST_F(IndexTest, EndOfFileMismatchLeavesBothValuesInTheMessageBuffer)
{
    TABLEOBJECT *t = MakeNames({"bob", "alice"});
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(Build(t, {"NAME"}, "good.ndx"), 2);
    std::string bytes = Bytes("good.ndx");
    bytes.append(16384, '\0');
    home.write("grown.ndx", bytes);
    EXPECT_EQ(OpenIndex(t, "grown.ndx"), nullptr);
    // In hexadecimal, C000 is the real length of 49152 bytes after the added page, and 8000 is the
    // 32768 that the header records.
    EXPECT_STREQ(obj->message, "pos=0000C000 eof=00008000\n");
}

TEST_F(IndexTest, HeaderChecksAreSilentWithStorageMessagesOff)
{
    TABLEOBJECT *t = MakeNames({"bob"});
    ASSERT_NE(t, nullptr);
    home.write("tiny.ndx", std::string(100, '\0'));
    // The 100-byte file is too short for a header and is still refused; only the reports are
    // switched off.
    inst->storage_messages = 0;
    CapturedMessages().clear();
    EXPECT_EQ(OpenIndex(t, "tiny.ndx"), nullptr);
    EXPECT_TRUE(CapturedMessages().empty());
}

TEST_F(IndexTest, OnePageFileWithConsistentHeaderPassesTheCheckButHasNoRoot)
{
    TABLEOBJECT *t = MakeNames({"bob"});
    ASSERT_NE(t, nullptr);
    // The end-of-file value equals the file's real length of 16384, so the header check passes.
    // The root offset is also 16384, just past the last byte, so the open fails later, when it
    // goes to the root.
    std::string h = ExpectedHeader(16384, 16384, 1, 604, 0, 1, 11, 1, {"NAME"});
    home.write("onepage.ndx", h);
    EXPECT_EQ(OpenIndex(t, "onepage.ndx"), nullptr);
    EXPECT_TRUE(SawTitled("Can't go to root", "onepage.ndx"));
    EXPECT_FALSE(Saw("Index has Invalid Header size "));
}

TEST_F(IndexTest, KeyTextsOfAForeignFileAreCutAtTheirSlots)
{
    TABLEOBJECT *t = MakeNames({"bob"});
    ASSERT_NE(t, nullptr);
    // Every name slot and the FOR text filled to the last byte.
    std::string h = ExpectedHeader(16384, 32768, 1, 604, 0, 1, 11, 1, {});
    // The 10512 bytes filled here are exactly 48 slots of 219 bytes, with no NUL in any of them. A
    // reader that looked for a NUL without stopping at the slot's end would run on into the next
    // names.
    h.replace(96, 10608 - 96, std::string(10608 - 96, 'Q'));
    // This text runs to the last byte of the header page, since 12385 plus 3999 is 16384, so it
    // has no NUL within the page either.
    h.replace(12385, 3999, std::string(3999, 'F'));
    // The zero page brings the file to the 32768 bytes its header claims, so the open gets past
    // the length check and fails on the key names.
    home.write("foreign.ndx", h + std::string(16384, '\0'));
    EXPECT_EQ(OpenIndex(t, "foreign.ndx"), nullptr);
    EXPECT_TRUE(SawTitled("Key not found", "foreign.ndx"));
}

TEST(IndexFileLayout, KeysPerNodeFollowsTheEntryLength)
{
    EXPECT_EQ(KeysPerNodeFor(27), 604);
    EXPECT_EQ(KeysPerNodeFor(48), 339);
    // The division rounds down: 16312 / 2064 is about 7.9, and only whole entries count.
    EXPECT_EQ(KeysPerNodeFor(2064), 7);
    EXPECT_EQ(KeysPerNodeFor(0), 0);
    // An entry one byte longer than the 16312 bytes available does not fit even once.
    EXPECT_EQ(KeysPerNodeFor(16313), 0);
}

TEST(IndexFileLayout, NodeEntriesStayInsideThePage)
{
    std::vector<uint8_t> page(16384, 0);
    // Entry 603 is the last of the 604: it starts at 72 + 603 * 27 = 16353 and ends at 16380,
    // inside the page. Entry 604 would end at 16407, so it gives null.
    EXPECT_NE(NodeEntry(page.data(), 27, 603), nullptr);
    EXPECT_EQ(NodeEntry(page.data(), 27, 604), nullptr);
    EXPECT_EQ(NodeEntry(page.data(), 27, -1), nullptr);
    EXPECT_EQ(NodeEntry(page.data(), 20000, 0), nullptr);
    // A header that claims more keys per node than fit is held to the page.
    std::vector<uint8_t> h(16384, 0);
    // Key length 11 makes entries of 27 bytes, so the capacity is held to 604 whatever larger
    // count the header claims.
    SetIdxKeyLength(h.data(), 11);
    SetIdxKeysPerNode(h.data(), 100000);
    EXPECT_EQ(IdxNodeCapacity(h.data()), 604);
}

} // namespace
