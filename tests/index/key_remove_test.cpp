// The removal of one record's entry by its key: the leaf the key leads to
// is changed where the held page has it, and whatever that leaf cannot
// settle alone takes the walk along the leaves. Both roads, run side by side
// on two copies of one index, must give the same answers, leave the same
// current node and position, mark the same bytes of the page for writing
// and leave the same file.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/head_map.h"
#include "index/key_insert.h"
#include "index/key_search.h"
#include "index/navigation.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "index_fixture.h"

namespace {

class KeyRemoveTest : public IndexTest {
protected:
    struct Removal {
        std::string value;  // as the record writers pass it
        int64_t record;
    };
    struct Case {
        const char *name;
        std::vector<FieldSpec> fields;
        std::vector<std::string> values;  // one record each, in order
        // Removals named by leaf and slot of the built tree (-1: the last
        // slot), or given outright.
        std::vector<std::pair<int, int>> at;
        std::vector<Removal> given;
        // Every other removal on the first copy follows a seek of its value
        // there, which notes the descent the removal then starts from.
        bool seek_first = false;
    };

    // The leaves of the tree in key order: (key text up to its NUL, record).
    static std::vector<std::vector<std::pair<std::string, int64_t>>> Leaves(INDEXOBJECT *index)
    {
        std::vector<std::vector<std::pair<std::string, int64_t>>> leaves;
        int64_t offset = IdxFirstLeaf(index->header);
        for (int guard = 0; offset != kNoLink && offset > 0 && guard < 10000; ++guard) {
            const uint8_t *page = PeekIndexPage(index, offset);
            if (page == nullptr)
                break;
            std::vector<std::pair<std::string, int64_t>> leaf;
            for (int64_t i = 0; i < NodeEntryCount(index, page); ++i) {
                const uint8_t *entry = NodeEntry(page, index->EntryLength(), i);
                std::string key(reinterpret_cast<const char *>(entry),
                                strnlen(reinterpret_cast<const char *>(entry), static_cast<size_t>(index->KeyLength())));
                leaf.emplace_back(key, EntryPointer(entry, index->KeyLength()));
            }
            leaves.push_back(leaf);
            offset = NodeNext(page);
        }
        return leaves;
    }

    static std::pair<int32_t, int32_t> ChangedSpan(const INDEXOBJECT *index, int64_t offset)
    {
        const PAGECACHE *cache = index->pages;
        for (int32_t i = 0; cache != nullptr && i < cache->used; ++i)
            if (cache->slots[i].offset == offset && cache->slots[i].dirty)
                return {cache->slots[i].changed_from, cache->slots[i].changed_to};
        return {0, 0};
    }

    // Both copies written out: whether fast.ndx and walk.ndx hold the same
    // bytes.
    testing::AssertionResult SameFiles(INDEXOBJECT *fast, INDEXOBJECT *walk)
    {
        if (!FlushIndexPages(fast) || !FlushIndexPages(walk))
            return testing::AssertionFailure() << "a flush failed";
        std::fflush(fast->file);
        std::fflush(walk->file);
        if (Layout(Bytes("fast.ndx")) != Layout(Bytes("walk.ndx")))
            return testing::AssertionFailure() << "the files differ";
        return testing::AssertionSuccess();
    }

    void Run(const Case &c)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<std::string>> rows;
        for (const std::string &v : c.values)
            rows.push_back({v});
        TABLEOBJECT *fast_table = MakeTable("fast.dbf", c.fields, rows);
        TABLEOBJECT *walk_table = MakeTable("walk.dbf", c.fields, rows);
        ASSERT_NE(fast_table, nullptr);
        ASSERT_NE(walk_table, nullptr);
        ASSERT_EQ(Build(fast_table, {c.fields[0].name}, "fast.ndx"), static_cast<int64_t>(c.values.size()));
        ASSERT_EQ(Build(walk_table, {c.fields[0].name}, "walk.ndx"), static_cast<int64_t>(c.values.size()));
        INDEXOBJECT *fast = OpenIndex(fast_table, "fast.ndx");
        INDEXOBJECT *walk = OpenIndex(walk_table, "walk.ndx");
        ASSERT_NE(fast, nullptr);
        ASSERT_NE(walk, nullptr);

        std::vector<Removal> removals = c.given;
        auto leaves = Leaves(fast);
        for (auto [leaf, slot] : c.at) {
            ASSERT_LT(static_cast<size_t>(leaf), leaves.size());
            const auto &entries = leaves[static_cast<size_t>(leaf)];
            ASSERT_FALSE(entries.empty());
            size_t i = slot < 0 ? entries.size() - 1 : static_cast<size_t>(slot);
            ASSERT_LT(i, entries.size());
            removals.push_back({entries[i].first, entries[i].second});
        }
        size_t done = 0;
        for (const Removal &r : removals) {
            SCOPED_TRACE("'" + r.value + "' of record " + std::to_string(r.record));
            if (c.seek_first && done++ % 2 == 0) {
                ASSERT_TRUE(RewindIndex(fast_table, fast));
                SeekKeyEqual(fast, r.value.c_str());
            }
            bool fast_found = true;
            bool walk_found = true;
            const bool fast_ok = RemoveRecordKey(fast, r.value.c_str(), r.record, &fast_found);
            const bool walk_ok = RemoveRecordKeyByWalk(walk, r.value.c_str(), r.record, &walk_found);
            EXPECT_EQ(fast_ok, walk_ok);
            EXPECT_EQ(fast_found, walk_found);
            EXPECT_EQ(fast->KeyCount(), walk->KeyCount());
            EXPECT_EQ(fast->LeafCount(), walk->LeafCount());
            EXPECT_EQ(fast->current_slot, walk->current_slot);
            EXPECT_EQ(fast->current_node_offset, walk->current_node_offset);
            EXPECT_EQ(fast->current_key, walk->current_key);
            EXPECT_EQ(std::memcmp(CurrentNodePage(fast), CurrentNodePage(walk), kIndexPageSize), 0);
            EXPECT_EQ(ChangedSpan(fast, fast->current_node_offset), ChangedSpan(walk, walk->current_node_offset));
            ASSERT_TRUE(SameFiles(fast, walk));
        }
        EXPECT_EQ(Leaves(fast), Leaves(walk));
        CloseDf(fast_table);
        CloseDf(walk_table);
        tables.clear();
        for (const char *file : {"fast.dbf", "walk.dbf", "fast.ndx", "walk.ndx"})
            std::remove(home.sub(file).c_str());
    }
};

std::vector<std::string> Numbered(int count, int width, const char *format, int step = 1)
{
    std::vector<std::string> values;
    for (int i = 0; i < count; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, format, width, (i * step) % 100000);
        values.push_back(text);
    }
    return values;
}

TEST_F(KeyRemoveTest, RemovalInTheLeafMatchesTheWalkAlongTheLeaves)
{
    // Signed and decimal numbers with their blanks, text in mixed case, a
    // key of 200 bytes, and one key held by every record (its entries fill
    // several leaves).
    std::vector<std::string> signed_numbers;
    for (int i = 0; i < 3000; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "%10.2f", (i % 2 != 0 ? -1 : 1) * (i * 7.25 - 100));
        signed_numbers.push_back(text);
    }
    std::vector<std::string> mixed_case;
    for (int i = 0; i < 2500; ++i)
        mixed_case.push_back((i % 3 == 0 ? "Key" : "kEY") + std::to_string(100000 + i * 37 % 2500));
    std::vector<std::string> long_keys;
    for (int i = 0; i < 400; ++i)
        long_keys.push_back(std::string(150, 'x') + "Tail" + std::to_string(1000 + i));
    const std::vector<Case> cases = {
        {"whole numbers at the edges of leaves", {{"ID", 'N', 10}}, Numbered(3000, 10, "%*d"),
         {{0, 0}, {0, -1}, {1, 0}, {1, -1}, {2, 5}, {3, -1}},
         {{"1500", 1501}, {" 2999 ", 3000}, {"-0", 1}, {"2999.0", 3000}, {"77", 5}, {"12345", 1}}},
        {"signed decimals with blanks", {{"AMOUNT", 'N', 10, 2}}, signed_numbers,
         {{0, 0}, {1, -1}, {0, 3}},
         {{"  -7.25", 2}, {"-21.750", 4}, {"-100", 1}, {"-93.75", 2}, {"not a number", 7}, {" 14.50", 17}}},
        {"text without regard to case", {{"NAME", 'C', 12}}, mixed_case, {{0, 0}, {1, -1}, {2, 1}},
         {{"KEY100037", 2}, {"  key100074 ", 3}, {"kEY100111", 1}, {"zzz", 9}, {"", 4}, {"KEY1", 1}}},
        {"keys of two hundred bytes", {{"LONGNAME", 'C', 200}}, long_keys, {{0, 0}, {0, -1}, {1, 0}},
         {{std::string(150, 'X') + "TAIL1200", 201}, {std::string(150, 'x') + "tail1399 ", 400}}},
        {"one key over several leaves", {{"NAME", 'C', 20}}, std::vector<std::string>(3000, "same"),
         {{0, 0}, {0, -1}, {1, 0}, {1, 7}, {2, -1}},
         {{"SAME", 2999}, {"same", 5000}, {"other", 3}}},
        {"the only entry of a leaf, and of the tree", {{"NAME", 'C', 10}}, {"solo"},
         {}, {{"solo", 2}, {"solo", 1}, {"solo", 1}}},
    };
    for (const Case &c : cases)
        Run(c);
}

// A removal that follows the seek of its key starts where that seek's
// descent led while nothing changed the tree since: on every tree above,
// with the seek before every other removal (the one after it finds the tree
// changed by the first), it leaves what the walk leaves.
TEST_F(KeyRemoveTest, RemovalAfterTheSeekOfItsKeyMatchesTheWalk)
{
    std::vector<std::string> spread = Numbered(3000, 10, "%*d", 7);
    std::vector<std::string> pairs;
    for (int i = 0; i < 2400; ++i)
        pairs.push_back("k" + std::to_string(1000 + i / 2));
    std::vector<Case> cases = {
        {"whole numbers, in and at the edges of leaves", {{"ID", 'N', 10}}, spread,
         {{0, 0}, {0, -1}, {1, 0}, {1, -1}, {2, 5}, {3, -1}, {2, 6}, {2, 7}},
         {{"70", 11}, {"70", 11}, {" 140 ", 21}, {"-0", 1}, {"99999", 3}, {"seven", 2}}},
        {"pairs of one key", {{"NAME", 'C', 12}}, pairs, {{0, -1}, {1, 0}, {1, -1}, {2, 0}},
         {{"K1262", 525}, {"k1262", 526}, {"k1263", 528}, {"k1263", 527}, {"zzz", 1}}},
        {"one key over several leaves", {{"NAME", 'C', 20}}, std::vector<std::string>(3000, "same"),
         {{0, 0}, {0, -1}, {1, 0}, {1, 7}, {2, -1}}, {{"SAME", 2999}, {"same", 5000}, {"same", 1}}},
    };
    for (Case &c : cases) {
        c.seek_first = true;
        Run(c);
    }
    std::vector<std::string> values = Numbered(1400, 8, "%*d");
    Case emptied{"emptied after seeks", {{"ID", 'N', 8}}, values, {}, {}, true};
    for (int i = 0; i < 1400; ++i) {
        int n = i % 2 == 0 ? i / 2 : 1399 - i / 2;
        emptied.given.push_back({std::to_string(n), n + 1});
    }
    Run(emptied);
}

// The seek's note stands only for the tree it read: an entry taken out
// before the key and one put in after it leave the header's counts as they
// were but move the key one slot up in its leaf, and the removal of the key
// then descends again.
TEST_F(KeyRemoveTest, ARemovalAfterTheTreeChangedSinceTheSeekDescendsAgain)
{
    const std::vector<std::string> values = Numbered(3000, 10, "%*d");
    std::vector<std::vector<std::string>> rows;
    for (const std::string &v : values)
        rows.push_back({v});
    TABLEOBJECT *fast_table = MakeTable("fast.dbf", {{"ID", 'N', 10}}, rows);
    TABLEOBJECT *walk_table = MakeTable("walk.dbf", {{"ID", 'N', 10}}, rows);
    ASSERT_NE(fast_table, nullptr);
    ASSERT_NE(walk_table, nullptr);
    ASSERT_EQ(Build(fast_table, {"ID"}, "fast.ndx"), 3000);
    ASSERT_EQ(Build(walk_table, {"ID"}, "walk.ndx"), 3000);
    INDEXOBJECT *fast = OpenIndex(fast_table, "fast.ndx");
    INDEXOBJECT *walk = OpenIndex(walk_table, "walk.ndx");
    ASSERT_NE(fast, nullptr);
    ASSERT_NE(walk, nullptr);
    ASSERT_TRUE(RewindIndex(fast_table, fast));
    ASSERT_EQ(SeekKeyEqual(fast, "1000"), 1001);
    for (INDEXOBJECT *index : {fast, walk}) {
        bool found = false;
        ASSERT_TRUE(RemoveRecordKeyByWalk(index, "999", 1000, &found));
        ASSERT_TRUE(found);
        uint8_t entry[kMaxEntryLength] = {};
        std::snprintf(reinterpret_cast<char *>(entry), 11, "%10d", 1001);
        SetEntryTail(entry, index->KeyLength(), 5000);
        ASSERT_TRUE(InsertKey(index, entry));
    }
    ASSERT_EQ(fast->KeyCount(), 3000);
    bool fast_found = false;
    bool walk_found = false;
    EXPECT_TRUE(RemoveRecordKey(fast, "1000", 1001, &fast_found));
    EXPECT_TRUE(RemoveRecordKeyByWalk(walk, "1000", 1001, &walk_found));
    EXPECT_TRUE(fast_found);
    EXPECT_TRUE(walk_found);
    EXPECT_TRUE(SameFiles(fast, walk));
    EXPECT_EQ(Leaves(fast), Leaves(walk));
}

// Leaves emptied one entry at a time, from the front and from the back, down
// to the last entry of the tree: each empty leaf leaves the tree as the walk
// takes it out.
TEST_F(KeyRemoveTest, LeavesEmptiedOneEntryAtATimeMatchTheWalk)
{
    std::vector<std::string> values = Numbered(1400, 8, "%*d");
    Case c{"emptied", {{"ID", 'N', 8}}, values, {}, {}};
    for (int i = 0; i < 1400; ++i) {
        int n = i % 2 == 0 ? i / 2 : 1399 - i / 2;
        c.given.push_back({std::to_string(n), n + 1});
    }
    Run(c);
}

// Another session's change makes an object drop its held pages and forget
// where the file ends. A leaf it then writes back whole lies somewhere in
// the file, not at its end: the end the header is given, and where the next
// new page goes, is still the file's own.
TEST_F(KeyRemoveTest, APageWrittenAfterAnotherSessionsChangeLeavesTheFileEndAlone)
{
    std::vector<std::string> values;
    for (int i = 0; i < 3000; ++i)
        values.push_back("name" + std::to_string(100000 + i));
    TABLEOBJECT *mine = MakeNames(values);
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(Build(mine, {"NAME"}, "names.ndx"), 3000);
    INDEXOBJECT *index = OpenIndex(mine, "names.ndx");
    ASSERT_NE(index, nullptr);
    ASSERT_GT(index->LeafCount(), 3);
    VELQUOR_OBJECT *second = NewVelquorObject(inst);
    ASSERT_NE(second, nullptr);
    TABLEOBJECT *theirs = OpenDf(second, "people.dbf");
    ASSERT_NE(theirs, nullptr);
    ASSERT_NE(OpenIndex(theirs, "names.ndx"), nullptr);
    ASSERT_EQ(SetRecordField(theirs->records, "NAME", "zzz"), 1);
    ASSERT_EQ(AddCurrentRecord(theirs), 1);
    CloseDf(theirs);
    const int64_t size = static_cast<int64_t>(Bytes("names.ndx").size());

    ASSERT_TRUE(RefreshIndexHeader(index));
    bool found = false;
    ASSERT_TRUE(RemoveRecordKeyByWalk(index, "name100000", 1, &found));
    EXPECT_TRUE(found);
    EXPECT_EQ(IndexFileEnd(index), size);
    EXPECT_EQ(index->EndOfFile(), size);
    ASSERT_TRUE(FlushIndexPages(index));
}

// A flush ends with the header stored through the file's mapped head once
// the head is written often, after written pages and alone; the file holds
// the header at once. Each one moves the time the header says the keys were
// kept current through, as the store leaves the file's own time behind.
TEST_F(KeyRemoveTest, TheHeaderIsTheFilesByStoreAfterWrittenPagesAndAlone)
{
    std::vector<std::string> values;
    for (int i = 0; i < 3000; ++i)
        values.push_back("name" + std::to_string(100000 + i));
    TABLEOBJECT *table = MakeNames(values);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(Build(table, {"NAME"}, "names.ndx"), 3000);
    INDEXOBJECT *index = OpenIndex(table, "names.ndx");
    ASSERT_NE(index, nullptr);
    auto header_on_disk = [&] { return Bytes("names.ndx").substr(0, kHeaderChangingBytes); };
    auto header_held = [&] {
        return std::string(reinterpret_cast<const char *>(index->header), kHeaderChangingBytes);
    };
    const uint64_t stores = QRV_HeadMapStores();
    for (int i = 0; i < 8; ++i) {
        bool found = false;
        ASSERT_TRUE(RemoveRecordKeyByWalk(index, ("name" + std::to_string(100000 + i * 311)).c_str(), 1 + i * 311,
                                          &found));
        ASSERT_TRUE(found);
        ASSERT_TRUE(FlushIndexPages(index));
        EXPECT_EQ(header_on_disk(), header_held()) << "after removal " << i;
    }
    EXPECT_GE(QRV_HeadMapStores(), stores + 7);

    const uint64_t before_alone = QRV_HeadMapStores();
    const int64_t kept = IdxKeptCurrentThrough(index->header);
    EXPECT_GT(kept, 0);
    index->header_changed = 1;
    ASSERT_TRUE(FlushIndexPages(index));
    EXPECT_EQ(QRV_HeadMapStores(), before_alone + 1);
    EXPECT_EQ(header_on_disk(), header_held());
    EXPECT_GE(IdxKeptCurrentThrough(index->header), kept);
}

}  // namespace
