// Key insertion and deletion: a randomised run of recalls and deletes carried
// into an open index by the record writers, checked after every step against
// an ordered model and the tree's own invariants, and at the end against a
// fresh bulk build of the same table. Plus the single cases of splits, new
// roots and the free list.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "core/platform/head_map.h"
#include "index/key_compare.h"
#include "index/key_insert.h"
#include "index/key_search.h"
#include "index/key_upkeep.h"
#include "index/navigation.h"
#include "index/page_cache.h"
#include "index_fixture.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_list.h"
#include "store/record_read.h"
#include "index_age.h"

namespace {

std::string Fold(std::string s)
{
    size_t b = s.find_first_not_of(' ');
    size_t e = s.find_last_not_of(' ');
    s = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct Entry {
    std::string key;  // first key field, trimmed
    int64_t record;
    bool operator==(const Entry &o) const { return Fold(key) == Fold(o.key) && record == o.record; }
};

// Reads a whole index file and checks its tree: marks, own offsets, counts,
// every key under a directory entry not above that entry's key and not below
// the one before, leaves chained in key order both ways. The leaf entries in
// key order.
class TreeCheck {
public:
    TreeCheck(const std::string &bytes) : b_(bytes)
    {
        key_length_ = static_cast<int64_t>(static_cast<int16_t>(Le(b_, 72, 2)));
        entry_length_ = key_length_ + 16;
        capacity_ = static_cast<int64_t>(Le(b_, 32, 8));
    }

    std::vector<Entry> Walk()
    {
        int64_t root = static_cast<int64_t>(Le(b_, 8, 8));
        EXPECT_EQ(static_cast<int64_t>(Le(b_, 16, 8)), static_cast<int64_t>(b_.size())) << "end of file";
        leaves_.clear();
        nodes.clear();
        std::vector<Entry> out;
        Node(root, nullptr, nullptr, out, 0, true);
        // Sibling chain equals the leaves in tree order.
        for (size_t i = 0; i < leaves_.size(); ++i) {
            int64_t next = static_cast<int64_t>(Le(b_, static_cast<size_t>(leaves_[i]) + 24, 8));
            int64_t prev = static_cast<int64_t>(Le(b_, static_cast<size_t>(leaves_[i]) + 16, 8));
            EXPECT_EQ(next, i + 1 < leaves_.size() ? leaves_[i + 1] : 4294967295LL) << "next of leaf " << i;
            EXPECT_EQ(prev, i > 0 ? leaves_[i - 1] : 4294967295LL) << "previous of leaf " << i;
        }
        EXPECT_EQ(static_cast<int64_t>(Le(b_, 40, 8)), static_cast<int64_t>(out.size())) << "key count";
        EXPECT_EQ(static_cast<int64_t>(Le(b_, 24, 8)), static_cast<int64_t>(leaves_.size())) << "leaf count";
        return out;
    }

    size_t Leaves() const { return leaves_.size(); }
    int depth = 0;
    // Every node reached: its offset, entry count and next sibling, the root
    // flagged.
    struct Seen {
        int64_t at, count, next;
        bool root;
    };
    std::vector<Seen> nodes;

private:
    std::string KeyAt(int64_t node, int64_t i) const
    {
        return std::string(b_.c_str() + node + 72 + i * entry_length_);
    }

    void Node(int64_t at, const std::string *low, const std::string *high, std::vector<Entry> &out, int level,
              bool root)
    {
        ASSERT_LT(level, 20);
        ASSERT_EQ(at % 16384, 0);
        ASSERT_LE(at + 16384, static_cast<int64_t>(b_.size()));
        depth = std::max(depth, level + 1);
        size_t p = static_cast<size_t>(at);
        EXPECT_EQ(Le(b_, p, 2), 0xDDDDu);
        EXPECT_EQ(static_cast<int64_t>(Le(b_, p + 32, 8)), at) << "own offset";
        int64_t count = static_cast<int64_t>(Le(b_, p + 8, 8));
        ASSERT_LE(count, capacity_);
        nodes.push_back(Seen{at, count, static_cast<int64_t>(Le(b_, p + 24, 8)), root});
        uint8_t kind = static_cast<uint8_t>(b_[p + 2]);
        if (kind == 0xAA) {
            leaves_.push_back(at);
            for (int64_t i = 0; i < count; ++i) {
                std::string k = KeyAt(at, i);
                if (low != nullptr) {
                    EXPECT_GE(Fold(k), Fold(*low)) << "key below its lower bound";
                }
                if (high != nullptr) {
                    EXPECT_LE(Fold(k), Fold(*high)) << "key above its bound";
                }
                out.push_back(Entry{Fold(k), static_cast<int64_t>(Le(b_, p + 72 + i * entry_length_ + key_length_, 8))});
            }
            return;
        }
        EXPECT_EQ(kind, root ? 0xAC : 0xAB);
        ASSERT_GE(count, 1);
        std::string before = low != nullptr ? *low : std::string();
        for (int64_t i = 0; i < count; ++i) {
            std::string sep = KeyAt(at, i);
            if (high != nullptr) {
                EXPECT_LE(Fold(sep), Fold(*high));
            }
            int64_t child = static_cast<int64_t>(Le(b_, p + 72 + i * entry_length_ + key_length_, 8));
            Node(child, i > 0 || low != nullptr ? &before : nullptr, &sep, out, level + 1, false);
            before = sep;
        }
    }

    const std::string &b_;
    int64_t key_length_, entry_length_, capacity_;
    std::vector<int64_t> leaves_;
};

class KeyInsertTest : public IndexTest {
protected:
    // Three text fields of 255: 20 entries a node, so a few hundred keys
    // make a tree of three levels.
    TABLEOBJECT *WideTable(const std::vector<std::string> &keys, const std::string &states)
    {
        std::vector<std::vector<std::string>> rows;
        for (size_t i = 0; i < keys.size(); ++i)
            rows.push_back({keys[i], std::string("second ").append(std::to_string(i)), "third"});
        return MakeTable("wide.dbf", {{"NAME", 'C', 255}, {"PAD", 'C', 255}, {"MORE", 'C', 255}}, rows, states);
    }

    std::vector<Entry> TreeOf(INDEXOBJECT *index, const std::string &file, TreeCheck **keep = nullptr)
    {
        std::fflush(index->file);
        bytes_ = Bytes(file);
        TreeCheck check(bytes_);
        std::vector<Entry> entries = check.Walk();
        depth_ = check.depth;
        nodes_ = check.nodes;
        return entries;
    }

    // The names delta, alpha and charlie with names.ndx built over them and
    // open; NULL when any of it failed.
    INDEXOBJECT *ThreeNamesIndexed(TABLEOBJECT **table)
    {
        *table = MakeNames({"delta", "alpha", "charlie"});
        if (*table == nullptr || Build(*table, {"NAME"}, "names.ndx") != 3)
            return nullptr;
        return OpenIndex(*table, "names.ndx");
    }

    std::string bytes_;
    int depth_ = 0;
    std::vector<TreeCheck::Seen> nodes_;
};

TEST_F(KeyInsertTest, RandomRecallsAndDeletesFollowTheModelAndAFreshBuild)
{
    std::mt19937 random(20240611);
    const char *syllables[] = {"ab", "AB", "ba", "c", "Ca", "d", "zz", "m", "Mo", "x"};
    const int kRecords = 800;
    std::vector<std::string> keys;
    for (int i = 0; i < kRecords; ++i) {
        if (i < 120) {
            // A rising run beyond every key: one new leaf per key.
            char text[16];
            std::snprintf(text, sizeof text, "zzz%04d", i);
            keys.push_back(text);
        } else {
            keys.push_back(std::string(syllables[random() % 10]) + syllables[random() % 10]);
        }
    }
    TABLEOBJECT *table = WideTable(keys, std::string(kRecords, '*'));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(Build(table, {"NAME", "PAD", "MORE"}, "wide.ndx"), 0);
    INDEXOBJECT *index = OpenIndex(table, "wide.ndx");
    ASSERT_NE(index, nullptr);
    ASSERT_EQ(index->KeysPerNode(), 20);
    // Three pages held: changed pages are pushed out and read back within
    // single key operations (splits, removals, moved bounds).
    ASSERT_TRUE(SetIndexPageLimit(index, 3));

    std::vector<Entry> model;
    std::vector<bool> live(kRecords + 1, false);
    auto recall = [&](int64_t n) {
        ASSERT_NE(table->GoToEx(n), nullptr);
        ASSERT_EQ(RecallRecord(table), 1);
        Entry e{Fold(keys[static_cast<size_t>(n - 1)]), n};
        auto at = std::upper_bound(model.begin(), model.end(), e,
                                   [](const Entry &a, const Entry &b) { return Fold(a.key) < Fold(b.key); });
        model.insert(at, e);
        live[static_cast<size_t>(n)] = true;
    };
    auto remove = [&](int64_t n) {
        ASSERT_NE(table->GoToEx(n), nullptr);
        ASSERT_EQ(DeleteRecord(table), 1);
        model.erase(std::find_if(model.begin(), model.end(), [&](const Entry &e) { return e.record == n; }));
        live[static_cast<size_t>(n)] = false;
    };

    auto update = [&](int64_t n, const std::string &key) {
        ASSERT_NE(table->GoToEx(n), nullptr);
        ASSERT_EQ(UpdateRecordField(table, "NAME", key.c_str()), 1);
        keys[static_cast<size_t>(n - 1)] = key;
        if (!live[static_cast<size_t>(n)])
            return;
        model.erase(std::find_if(model.begin(), model.end(), [&](const Entry &e) { return e.record == n; }));
        Entry e{Fold(key), n};
        auto at = std::upper_bound(model.begin(), model.end(), e,
                                   [](const Entry &a, const Entry &b) { return Fold(a.key) < Fold(b.key); });
        model.insert(at, e);
    };

    int steps = 0;
    for (int64_t n = 1; n <= 120; ++n) {
        recall(n);
        ++steps;
        ASSERT_EQ(TreeOf(index, "wide.ndx"), model) << "after rising recall " << n;
    }
    for (int i = 0; i < 1400; ++i) {
        int64_t n = 1 + static_cast<int64_t>(random() % kRecords);
        if (random() % 4 == 0)
            update(n, std::string(syllables[random() % 10]) + syllables[random() % 10] + syllables[random() % 10]);
        else if (live[static_cast<size_t>(n)] && random() % 3 == 0)
            remove(n);
        else if (!live[static_cast<size_t>(n)])
            recall(n);
        else
            continue;
        ++steps;
        ASSERT_EQ(TreeOf(index, "wide.ndx"), model) << "after step " << steps << " on record " << n;
        ASSERT_NE(index, nullptr);
    }
    EXPECT_GE(depth_, 3) << "a root over directory nodes over leaves";
    // Every key answers the equal search with its records, in model order.
    for (const char *probe : {"abab", "ABBA", "c", "zz", "zzz0042", "mom", "nothing"}) {
        std::vector<int64_t> expected;
        for (const Entry &e : model)
            if (e.key == Fold(probe))
                expected.push_back(e.record);
        ASSERT_TRUE(RewindIndex(table, index));
        std::vector<int64_t> got;
        for (int64_t r; (r = SeekKeyEqual(index, probe)) != 0;)
            got.push_back(r);
        EXPECT_EQ(got, expected) << probe;
    }

    // Every entry is found by the equal search of its key, and the key
    // number the search leaves (worked out only when asked for) is the
    // entry's position in key order.
    for (size_t i = 0; i < model.size(); ++i) {
        if (i > 0 && model[i - 1].key == model[i].key)
            continue;
        ASSERT_TRUE(RewindIndex(table, index));
        for (size_t j = i; j < model.size() && model[j].key == model[i].key; ++j) {
            ASSERT_EQ(SeekKeyEqual(index, model[i].key.c_str()), model[j].record) << model[i].key;
            EXPECT_EQ(GetIndexKeyPosition(table, index), static_cast<int64_t>(j + 1)) << model[i].key;
        }
    }

    // A fresh bulk build of the table as it now stands holds the same keys
    // in the same order (equal keys in any order of their records).
    ASSERT_EQ(Build(table, {"NAME", "PAD", "MORE"}, "fresh.ndx"), static_cast<int64_t>(model.size()));
    std::string fresh_bytes = Bytes("fresh.ndx");
    TreeCheck fresh(fresh_bytes);
    std::vector<Entry> built = fresh.Walk();
    ASSERT_EQ(built.size(), model.size());
    std::multimap<std::string, int64_t> a, b;
    for (size_t i = 0; i < model.size(); ++i) {
        EXPECT_EQ(built[i].key, model[i].key) << "position " << i;
        a.emplace(model[i].key, model[i].record);
        b.emplace(built[i].key, built[i].record);
    }
    std::vector<std::pair<std::string, int64_t>> sa(a.begin(), a.end()), sb(b.begin(), b.end());
    std::sort(sa.begin(), sa.end());
    std::sort(sb.begin(), sb.end());
    EXPECT_EQ(sa, sb);
}

TEST_F(KeyInsertTest, SingleLeafSplitsIntoTwoLeavesUnderANewRoot)
{
    std::vector<std::string> keys;
    for (int i = 0; i < 21; ++i)
        keys.push_back(std::string(1, static_cast<char>('a' + i)));
    TABLEOBJECT *table = WideTable(keys, std::string(21, '*'));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(Build(table, {"NAME", "PAD", "MORE"}, "wide.ndx"), 0);
    INDEXOBJECT *index = OpenIndex(table, "wide.ndx");
    ASSERT_NE(index, nullptr);
    for (int64_t n = 1; n <= 20; ++n)
        ASSERT_TRUE(AddKey(table, &index, n));
    std::vector<Entry> tree = TreeOf(index, "wide.ndx");
    EXPECT_EQ(tree.size(), 20u);
    EXPECT_EQ(Le(bytes_, 8, 8), 16384u) << "a full single leaf is still the root";
    EXPECT_EQ(bytes_.size(), 32768u);

    ASSERT_TRUE(AddKey(table, &index, 21));
    tree = TreeOf(index, "wide.ndx");
    ASSERT_EQ(tree.size(), 21u);
    EXPECT_EQ(tree.back().key, "u");
    EXPECT_EQ(Le(bytes_, 24, 8), 2u) << "two leaves";
    int64_t root = static_cast<int64_t>(Le(bytes_, 8, 8));
    EXPECT_NE(root, 16384);
    EXPECT_EQ(static_cast<uint8_t>(bytes_[static_cast<size_t>(root) + 2]), 0xAC);
    EXPECT_EQ(Le(bytes_, static_cast<size_t>(root) + 8, 8), 2u);
    EXPECT_EQ(Le(bytes_, 16384 + 8, 8), 20u) << "keys beyond the last leave the last leaf full";

    // Adding the same record again finds its entry and adds nothing.
    ASSERT_TRUE(AddKey(table, &index, 21));
    EXPECT_EQ(index->KeyCount(), 21);
}

// Inserts write only the bytes they change of a page. After every insert,
// at the start, in the middle and at the end of leaves, through leaf and
// root splits, every page the index holds is byte for byte the file's page
// and the file's tree holds exactly the keys inserted; at the end a fresh
// build of the same records holds them in the same order.
TEST_F(KeyInsertTest, PartlyWrittenPagesLeaveTheFileEqualToTheTreeInMemory)
{
    const int kBuilt = 10;
    const int kRecords = 600;
    std::mt19937 random(7321);
    std::vector<std::string> keys;
    for (int i = 0; i < kBuilt; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "m%03d", i * 30);
        keys.push_back(text);
    }
    // Falling keys go in front of the first leaf's first entry, rising ones
    // behind the last leaf's last, the rest between existing keys.
    for (int i = kBuilt; i < kRecords; ++i) {
        char text[16];
        switch (i % 3) {
        case 0: std::snprintf(text, sizeof text, "a%04d", kRecords - i); break;
        case 1: std::snprintf(text, sizeof text, "z%04d", i); break;
        default: std::snprintf(text, sizeof text, "m%03d%02d", static_cast<int>(random() % 300), i % 100); break;
        }
        keys.push_back(text);
    }
    TABLEOBJECT *table = WideTable(keys, std::string(kBuilt, ' ') + std::string(kRecords - kBuilt, '*'));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(Build(table, {"NAME", "PAD", "MORE"}, "wide.ndx"), kBuilt);
    INDEXOBJECT *index = OpenIndex(table, "wide.ndx");
    ASSERT_NE(index, nullptr);
    ASSERT_EQ(index->KeysPerNode(), 20);

    std::vector<Entry> model;
    for (int i = 0; i < kBuilt; ++i)
        model.push_back(Entry{Fold(keys[static_cast<size_t>(i)]), i + 1});
    std::sort(model.begin(), model.end(), [](const Entry &a, const Entry &b) { return a.key < b.key; });
    std::vector<int64_t> order;
    for (int64_t n = kBuilt + 1; n <= kRecords; ++n)
        order.push_back(n);
    std::shuffle(order.begin(), order.end(), random);
    int64_t roots = 0;
    int64_t last_root = index->RootOffset();
    const uint64_t stores = QRV_HeadMapStores();
    for (int64_t n : order) {
        ASSERT_NE(table->GoToEx(n), nullptr);
        ASSERT_EQ(RecallRecord(table), 1);
        Entry e{Fold(keys[static_cast<size_t>(n - 1)]), n};
        model.insert(std::upper_bound(model.begin(), model.end(), e,
                                      [](const Entry &a, const Entry &b) { return a.key < b.key; }),
                     e);
        ASSERT_EQ(TreeOf(index, "wide.ndx"), model) << "after record " << n;
        ASSERT_EQ(bytes_.compare(0, kHeaderChangingBytes,
                                 std::string(reinterpret_cast<const char *>(index->header), kHeaderChangingBytes)),
                  0)
            << "header after record " << n;
        for (int64_t at = kIndexPageSize; at + kIndexPageSize <= static_cast<int64_t>(bytes_.size());
             at += kIndexPageSize) {
            if (!IndexPageHeld(index, at))
                continue;
            const uint8_t *held = PeekIndexPage(index, at);
            ASSERT_NE(held, nullptr);
            ASSERT_EQ(bytes_.compare(static_cast<size_t>(at), kIndexPageSize,
                                     std::string(reinterpret_cast<const char *>(held), kIndexPageSize)),
                      0)
                << "page " << at << " after record " << n;
        }
        if (index->RootOffset() != last_root) {
            ++roots;
            last_root = index->RootOffset();
        }
    }
    EXPECT_GE(depth_, 3) << "a root over directory nodes over leaves";
    EXPECT_GE(roots, 2) << "the root split more than once";
    // The pages changed again soon went into the file by stores through its
    // mapping, leaving out what lay between their changes: the comparisons
    // above hold for that road too.
    EXPECT_GE(QRV_HeadMapStores() - stores, static_cast<uint64_t>(kRecords / 2));

    ASSERT_EQ(Build(table, {"NAME", "PAD", "MORE"}, "fresh.ndx"), kRecords);
    std::string fresh_bytes = Bytes("fresh.ndx");
    TreeCheck fresh(fresh_bytes);
    std::vector<Entry> built = fresh.Walk();
    ASSERT_EQ(built.size(), model.size());
    for (size_t i = 0; i < model.size(); ++i)
        EXPECT_EQ(built[i].key, model[i].key) << "position " << i;
}

TEST_F(KeyInsertTest, FreedPagesAreReusedMostRecentFirstUntilClose)
{
    std::vector<std::string> keys;
    for (int i = 0; i < 60; ++i) {
        char text[8];
        std::snprintf(text, sizeof text, "k%03d", i);
        keys.push_back(text);
    }
    TABLEOBJECT *table = WideTable(keys, std::string(60, '*'));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(Build(table, {"NAME", "PAD", "MORE"}, "wide.ndx"), 0);
    INDEXOBJECT *index = OpenIndex(table, "wide.ndx");
    ASSERT_NE(index, nullptr);
    for (int64_t n = 1; n <= 60; ++n)
        ASSERT_TRUE(AddKey(table, &index, n));
    // Rising keys: leaf 1 full, then one leaf per key.
    TreeOf(index, "wide.ndx");
    int64_t size = static_cast<int64_t>(bytes_.size());

    // Rising keys fill each leaf before the next: 1-20, 21-40, 41-60.
    // Emptying the last two leaves frees their pages, the second last last.
    for (int64_t n = 60; n >= 21; --n)
        ASSERT_TRUE(DeleteKey(table, &index, n));
    std::vector<Entry> tree = TreeOf(index, "wide.ndx");
    EXPECT_EQ(tree.size(), 20u);
    EXPECT_EQ(Le(bytes_, 24, 8), 1u) << "one leaf left";
    uint32_t head = index->free_head;
    EXPECT_NE(head, 0u);

    uint8_t *page = PopFreePage(index);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(NodeOwn(page), static_cast<int64_t>(head)) << "the page freed last comes first";
    EXPECT_NE(index->free_head, head);
    EXPECT_NE(index->free_head, 0u) << "the other freed page is next";
    ASSERT_TRUE(FreeNodePage(index, page));
    EXPECT_EQ(index->free_head, head);

    // New keys take the freed pages; the file does not grow.
    for (int64_t n = 21; n <= 60; ++n)
        ASSERT_TRUE(AddKey(table, &index, n));
    tree = TreeOf(index, "wide.ndx");
    EXPECT_EQ(tree.size(), 60u);
    EXPECT_EQ(static_cast<int64_t>(bytes_.size()), size);
    EXPECT_EQ(index->free_head, 0u);

    // After a close the list is forgotten and new pages are appended.
    for (int64_t n = 60; n >= 41; --n)
        ASSERT_TRUE(DeleteKey(table, &index, n));
    EXPECT_NE(index->free_head, 0u);
    CloseIndex(table, &index);
    index = OpenIndex(table, "wide.ndx");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->free_head, 0u);
    for (int64_t n = 41; n <= 60; ++n)
        ASSERT_TRUE(AddKey(table, &index, n));
    EXPECT_EQ(TreeOf(index, "wide.ndx").size(), 60u);
    EXPECT_EQ(static_cast<int64_t>(bytes_.size()), size + 16384);
}

TEST_F(KeyInsertTest, UpdatedKeysMoveAndFilteredRecordsStayOut)
{
    TABLEOBJECT *table = nullptr;
    INDEXOBJECT *index = ThreeNamesIndexed(&table);
    ASSERT_NE(index, nullptr);

    // A rewrite of record 1's key through the record writer moves its entry.
    ASSERT_NE(table->GoToEx(1), nullptr);
    ASSERT_EQ(UpdateRecordField(table, "NAME", "bravo"), 1);
    std::vector<Entry> tree = TreeOf(index, "names.ndx");
    std::vector<Entry> expected = {{"alpha", 2}, {"bravo", 1}, {"charlie", 3}};
    EXPECT_EQ(tree, expected);

    // Deleting a record takes it out of an index of live records; recalling
    // brings it back.
    ASSERT_NE(table->GoToEx(3), nullptr);
    ASSERT_EQ(DeleteRecord(table), 1);
    expected = {{"alpha", 2}, {"bravo", 1}};
    EXPECT_EQ(TreeOf(index, "names.ndx"), expected);
    ASSERT_NE(table->GoToEx(3), nullptr);
    ASSERT_EQ(RecallRecord(table), 1);
    expected = {{"alpha", 2}, {"bravo", 1}, {"charlie", 3}};
    EXPECT_EQ(TreeOf(index, "names.ndx"), expected);

    // A record whose key is not in the index: DeleteKey changes nothing.
    ASSERT_TRUE(RemoveRecordKey(index, "zulu", 9, nullptr));
    EXPECT_EQ(index->KeyCount(), 3);
}

// A record rewritten with a changed key: its old entry is found by searching for
// its old key (among equal keys of other records), not by reading every leaf
// from the first: the first leaf is blanked on disk while the keys change, and
// an update that read it would miss the old entry.
TEST_F(KeyInsertTest, AChangedKeyIsFoundBySearchNotByAScanOfEveryLeaf)
{
    std::vector<std::string> names;
    std::vector<Entry> model;
    for (int i = 0; i < 8000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "k%04d", i % 4000);  // every key twice
        names.push_back(name);
        model.push_back(Entry{name, i + 1});
    }
    TABLEOBJECT *table = MakeNames(names);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(Build(table, {"NAME"}, "names.ndx"), 8000);
    INDEXOBJECT *index = OpenIndex(table, "names.ndx");
    ASSERT_NE(index, nullptr);
    ASSERT_GT(index->LeafCount(), 10);
    const long first_leaf = 32768;
    std::string saved = Bytes("names.ndx").substr(first_leaf, 16384);
    auto put_first_leaf = [&](const std::string &bytes) {
        FILE *f = std::fopen(home.sub("names.ndx").c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fseek(f, first_leaf, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    };
    DropIndexPages(index);
    put_first_leaf(std::string(saved.size(), '\0'));
    for (int record : {3990, 7999}) {  // keys near the end, each beside its twin
        SCOPED_TRACE(record);
        ASSERT_NE(table->GoToEx(record), nullptr);
        std::string moved = std::string("m").append(std::to_string(record));
        ASSERT_EQ(SetRecordField(table->records, "NAME", moved.c_str()), 1);
        ASSERT_EQ(SaveCurrentRecord(table), 1);
        model[static_cast<size_t>(record - 1)].key = moved;
    }
    put_first_leaf(saved);
    std::sort(model.begin(), model.end(), [](const Entry &a, const Entry &b) {
        return a.key != b.key ? a.key < b.key : a.record < b.record;
    });
    EXPECT_EQ(TreeOf(index, "names.ndx"), model);
}

// Random keys added to a bulk-built index: a full leaf shares its entries
// with a neighbour that has room, or else splits in half, as directory nodes
// do; so every node but the last of its level stays at least half full, and
// the file holds no page outside the tree. With a page limit of two the held
// pages are written out and read back throughout the splits.
TEST_F(KeyInsertTest, RandomInsertsKeepNodesAtLeastHalfFull)
{
    for (int32_t limit : {kPageCacheSlots, 2}) {
        SCOPED_TRACE(limit);
        std::mt19937 random(7 + limit);
        const int kRecords = 1200;
        const int kBuilt = 400;
        std::vector<std::string> keys;
        for (int i = 0; i < kRecords; ++i)
            keys.push_back(std::string("k").append(std::to_string(100000 + random() % 900000)));
        std::string states = std::string(kBuilt, ' ') + std::string(kRecords - kBuilt, '*');
        TABLEOBJECT *table = WideTable(keys, states);
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(Build(table, {"NAME", "PAD", "MORE"}, "wide.ndx"), kBuilt);
        INDEXOBJECT *index = OpenIndex(table, "wide.ndx");
        ASSERT_NE(index, nullptr);
        ASSERT_TRUE(SetIndexPageLimit(index, limit));
        std::vector<int64_t> order;
        for (int64_t n = kBuilt + 1; n <= kRecords; ++n)
            order.push_back(n);
        std::shuffle(order.begin(), order.end(), random);
        for (int64_t n : order) {
            ASSERT_NE(table->GoToEx(n), nullptr);
            ASSERT_EQ(RecallRecord(table), 1) << n;
            ASSERT_NE(index, nullptr);
        }
        EXPECT_LE(HeldIndexPages(index), limit);

        std::vector<Entry> model;
        for (int64_t n = 1; n <= kRecords; ++n)
            model.push_back(Entry{Fold(keys[static_cast<size_t>(n - 1)]), n});
        std::vector<Entry> tree = TreeOf(index, "wide.ndx");
        ASSERT_EQ(tree.size(), model.size());
        std::stable_sort(model.begin(), model.end(), [](const Entry &a, const Entry &b) { return a.key < b.key; });
        std::set<int64_t> records;
        for (size_t i = 0; i < tree.size(); ++i) {
            EXPECT_EQ(tree[i].key, model[i].key) << i;
            records.insert(tree[i].record);
        }
        EXPECT_EQ(records.size(), model.size());
        EXPECT_GE(depth_, 3) << "directory nodes split as well";
        for (const TreeCheck::Seen &node : nodes_)
            if (!node.root && node.next != 4294967295LL) {
                EXPECT_GE(node.count, 10) << "node at " << node.at;
            }
        EXPECT_EQ(static_cast<int64_t>(bytes_.size()), 16384 * (1 + static_cast<int64_t>(nodes_.size())))
            << "every page of the file is in the tree";
        // Every key is found again by the equal search.
        for (size_t i = 0; i < model.size(); i += 37) {
            ASSERT_TRUE(RewindIndex(table, index));
            bool seen = false;
            for (int64_t r; (r = SeekKeyEqual(index, model[i].key.c_str())) != 0;)
                seen = seen || r == model[i].record;
            EXPECT_TRUE(seen) << model[i].key;
        }
        CloseIndex(table, &index);
        CloseDf(table);
        tables.clear();
    }
}

// Two objects on one index file (two sessions): keys one adds or removes are
// found, or no longer found, by the other's next search, whose held pages
// are then stale.
TEST_F(KeyInsertTest, ChangesThroughOneObjectAreSeenByAnother)
{
    TABLEOBJECT *mine = MakeNames({"delta", "alpha", "charlie"});
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(Build(mine, {"NAME"}, "names.ndx"), 3);
    INDEXOBJECT *seen = OpenIndex(mine, "names.ndx");
    ASSERT_NE(seen, nullptr);
    VELQUOR_OBJECT *second = NewVelquorObject(inst);
    ASSERT_NE(second, nullptr);
    TABLEOBJECT *theirs = OpenDf(second, "people.dbf");
    ASSERT_NE(theirs, nullptr);
    INDEXOBJECT *writer = OpenIndex(theirs, "names.ndx");
    ASSERT_NE(writer, nullptr);

    ASSERT_TRUE(RewindIndex(mine, seen));
    EXPECT_EQ(SeekKeyEqual(seen, "bravo"), 0);
    ASSERT_EQ(SetRecordField(theirs->records, "NAME", "bravo"), 1);
    ASSERT_EQ(AddCurrentRecord(theirs), 1);
    ASSERT_TRUE(RewindIndex(mine, seen));
    EXPECT_EQ(SeekKeyEqual(seen, "bravo"), 4);

    ASSERT_NE(mine->GoToEx(2), nullptr);
    ASSERT_EQ(DeleteRecord(mine), 1);
    ASSERT_TRUE(RewindIndex(theirs, writer));
    EXPECT_EQ(SeekKeyEqual(writer, "alpha"), 0);
    EXPECT_EQ(writer->KeyCount(), 3);
    CloseDf(theirs);
}

// Two processes appending records to one indexed table at the same time,
// each record's key work on its own or in statements of 25 appends (each of
// which holds the table and its index to its end): the index ends with one
// entry for every record, none lost, and neither process waits for ever on
// the other's holds.
class TwoWritersTest : public KeyInsertTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoWritersTest, TwoProcessesAddingKeysLoseNone)
{
    const bool in_statements = GetParam();
    const int kEach = 300;
    TABLEOBJECT *mine = MakeNames({"start"});
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(Build(mine, {"NAME"}, "names.ndx"), 1);
    ASSERT_NE(OpenIndex(mine, "names.ndx"), nullptr);
    auto append = [&](TABLEOBJECT *t, const char *who, unsigned seed) {
        std::mt19937 random(seed);
        std::vector<int> order(kEach);
        for (int i = 0; i < kEach; ++i)
            order[static_cast<size_t>(i)] = i;
        std::shuffle(order.begin(), order.end(), random);
        int done = 0;
        for (int i : order) {
            if (in_statements && done % 25 == 0)
                BeginStatementKeyWork();
            std::string name = who + std::to_string(1000 + i);
            if (SetRecordField(t->records, "NAME", name.c_str()) != 1 || AddCurrentRecord(t) != 1)
                return false;
            if (in_statements && ++done % 25 == 0)
                EndStatementKeyWork(t->owner);
        }
        return true;
    };
    int ready[2];
    int go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        VELQUOR_OBJECT *other = NewVelquorObject(inst);
        TABLEOBJECT *t = other != nullptr ? OpenDf(other, "people.dbf") : nullptr;
        bool ok = t != nullptr && OpenIndex(t, "names.ndx") != nullptr;
        char byte = 1;
        ok = write(ready[1], &byte, 1) == 1 && read(go[0], &byte, 1) == 1 && ok;
        ok = ok && append(t, "b", 2) && CloseDf(t);
        _exit(ok ? 0 : 1);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(write(go[1], &byte, 1), 1);
    bool ok = append(mine, "a", 1);
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        close(fd);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    CloseDf(mine);
    tables.clear();

    std::string bytes = Bytes("names.ndx");
    TreeCheck check(bytes);
    std::vector<Entry> tree = check.Walk();
    ASSERT_EQ(tree.size(), static_cast<size_t>(1 + 2 * kEach));
    TABLEOBJECT *table = OpenDf(obj, "people.dbf");
    ASSERT_NE(table, nullptr);
    tables.push_back(table);
    std::set<int64_t> records;
    for (const Entry &e : tree) {
        ASSERT_NE(table->GoToEx(e.record), nullptr);
        EXPECT_EQ(Fold(GetRecordField(table->records, "NAME")), e.key) << e.record;
        records.insert(e.record);
    }
    EXPECT_EQ(records.size(), tree.size()) << "no record twice";
}

INSTANTIATE_TEST_SUITE_P(PerRecordAndPerStatement, TwoWritersTest, ::testing::Bool());

// 700 appends of names (some equal) after the three of MakeNames, into the
// model as well.
void AppendBatchNames(TABLEOBJECT *table, std::vector<Entry> *model)
{
    for (int i = 0; i < 700; ++i) {
        std::string name = std::string("n").append(std::to_string((i * 7919) % 1000));
        ASSERT_EQ(SetRecordField(table->records, "NAME", name.c_str()), 1);
        ASSERT_EQ(AddCurrentRecord(table), 1);
        model->push_back(Entry{name, 4 + i});
    }
}

// Keys added one record at a time change the same leaf again and again: the
// changes after the first go into the file by stores through its mapping,
// header and leaf, and the file is the tree in memory after every record. A
// store does not date the file: the header's time that the keys were kept
// current through must still pass the table's, or every other session would
// take the index for out of date.
TEST_F(KeyInsertTest, KeysAddedOneByOneAreStoredInPlaceAndTheIndexIsNeverOlderThanItsTable)
{
    TABLEOBJECT *table = nullptr;
    INDEXOBJECT *index = ThreeNamesIndexed(&table);
    ASSERT_NE(index, nullptr);
    std::vector<Entry> model = {{"alpha", 2}, {"charlie", 3}, {"delta", 1}};
    const uint64_t stores = QRV_HeadMapStores();
    const int kRecords = 200;
    for (int i = 0; i < kRecords; ++i) {
        // Mostly rising keys (behind the last entry), every fifth one in
        // front of entries that move up.
        char name[16];
        std::snprintf(name, sizeof name, i % 5 == 4 ? "b%04d" : "k%04d", i);
        ASSERT_EQ(SetRecordField(table->records, "NAME", name), 1);
        ASSERT_EQ(AddCurrentRecord(table), 1);
        model.push_back(Entry{name, 4 + i});
        ASSERT_FALSE(IndexOlderThanItsTable(home.sub("names.ndx"), home.sub("people.dbf"))) << "after record " << 4 + i;
        if (i % 20 == 19 || i == kRecords - 1) {
            std::vector<Entry> sorted = model;
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const Entry &a, const Entry &b) { return a.key < b.key; });
            ASSERT_EQ(TreeOf(index, "names.ndx"), sorted) << "after record " << 4 + i;
        }
    }
    EXPECT_GE(QRV_HeadMapStores() - stores, static_cast<uint64_t>(kRecords))
        << "the leaf's and the header's changes went through the mapping";
}

// A batch of appends keeps the index's changed pages in memory: the file is
// untouched until the batch ends, and then holds every key.
TEST_F(KeyInsertTest, ABatchWritesTheIndexOnceAtItsEnd)
{
    TABLEOBJECT *table = nullptr;
    INDEXOBJECT *index = ThreeNamesIndexed(&table);
    ASSERT_NE(index, nullptr);
    std::string before = Bytes("names.ndx");
    ASSERT_TRUE(HoldIndexesForBatch(table));
    std::vector<Entry> model = {{"alpha", 2}, {"charlie", 3}, {"delta", 1}};
    ASSERT_NO_FATAL_FAILURE(AppendBatchNames(table, &model));
    EXPECT_EQ(Bytes("names.ndx"), before) << "nothing written during the batch";
    ASSERT_TRUE(RewindIndex(table, index));
    EXPECT_EQ(SeekKeyEqual(index, "n919"), 5) << "the batch's own searches see its keys";
    // A header check during the batch writes what is held before it reads.
    EXPECT_EQ(GetIndexRecordCount(table, index), 703);
    ASSERT_TRUE(ReleaseIndexesAfterBatch(table));
    std::sort(model.begin(), model.end(), [](const Entry &a, const Entry &b) { return a.key < b.key; });
    EXPECT_EQ(TreeOf(index, "names.ndx"), model);
}

// The table's write lock is the batch road of the appenders: the index files
// are held from the first keyed append to the unlock, each record's key comes
// from the image just appended (the gathered records are not written to read
// it back), and after the unlock another object's appends keep the index
// current as before.
TEST_F(KeyInsertTest, ATableWriteBatchHoldsItsIndexesUntilTheUnlock)
{
    TABLEOBJECT *table = nullptr;
    INDEXOBJECT *index = ThreeNamesIndexed(&table);
    ASSERT_NE(index, nullptr);
    std::string index_before = Bytes("names.ndx");
    std::string table_before = Bytes("people.dbf");
    ASSERT_TRUE(LockTableWrite(table));
    std::vector<Entry> model = {{"alpha", 2}, {"charlie", 3}, {"delta", 1}};
    ASSERT_NO_FATAL_FAILURE(AppendBatchNames(table, &model));
    EXPECT_EQ(Bytes("names.ndx"), index_before) << "index pages wait for the unlock";
    EXPECT_EQ(Bytes("people.dbf").size(), table_before.size()) << "records gathered, not read back";
    ASSERT_TRUE(UnlockTableWrite(table));
    EXPECT_EQ(table->batch_keys_held, 0);

    VELQUOR_OBJECT *second = NewVelquorObject(inst);
    ASSERT_NE(second, nullptr);
    TABLEOBJECT *theirs = OpenDf(second, "people.dbf");
    ASSERT_NE(theirs, nullptr);
    ASSERT_NE(OpenIndex(theirs, "names.ndx"), nullptr);
    ASSERT_EQ(SetRecordField(theirs->records, "NAME", "zulu"), 1);
    ASSERT_EQ(AddCurrentRecord(theirs), 1);
    model.push_back(Entry{"zulu", 704});
    CloseDf(theirs);
    std::sort(model.begin(), model.end(), [](const Entry &a, const Entry &b) { return a.key < b.key; });
    EXPECT_EQ(TreeOf(index, "names.ndx"), model);
}

// A batch holds its index's changed pages; another table object of the same
// file in the same thread that changes keys meanwhile finds them on the
// file first, and the batch then carries on from that object's changes: no
// key of either is lost.
TEST_F(KeyInsertTest, AnotherObjectOfTheThreadWorksOnTopOfABatchsHeldPages)
{
    TABLEOBJECT *table = nullptr;
    INDEXOBJECT *index = ThreeNamesIndexed(&table);
    ASSERT_NE(index, nullptr);
    VELQUOR_OBJECT *second = NewVelquorObject(inst);
    ASSERT_NE(second, nullptr);
    TABLEOBJECT *theirs = OpenDf(second, "people.dbf");
    ASSERT_NE(theirs, nullptr);
    ASSERT_NE(OpenIndex(theirs, "names.ndx"), nullptr);
    std::vector<Entry> model = {{"alpha", 2}, {"charlie", 3}, {"delta", 1}};
    ASSERT_TRUE(LockTableWrite(table));
    int64_t next = 4;
    for (int round = 0; round < 30; ++round) {
        for (TABLEOBJECT *t : {table, theirs}) {
            std::string name = (t == table ? "m" : "t") + std::to_string((round * 7919) % 1000);
            ASSERT_EQ(SetRecordField(t->records, "NAME", name.c_str()), 1);
            ASSERT_EQ(AddCurrentRecord(t), 1) << round;
            model.push_back(Entry{name, next++});
        }
    }
    ASSERT_TRUE(UnlockTableWrite(table));
    CloseDf(theirs);
    std::sort(model.begin(), model.end(), [](const Entry &a, const Entry &b) { return a.key < b.key; });
    EXPECT_EQ(TreeOf(index, "names.ndx"), model);
}

// An index whose file looks older than its table's is built again at its
// opening, which empties the file and writes it anew. Another session's
// batch meanwhile holds the table and the index with changed pages of the
// tree as its key insertions laid it out: an opening of the index by a
// session that has the table open already waits for the batch's end, and
// then finds the index written after the table (up to date) and leaves it as
// it is. (Built at once, a fresh tree laid out otherwise would lie under the
// pages the batch writes at its end.)
TEST_F(KeyInsertTest, ARebuildAtOpeningWaitsForAnotherSessionsBatch)
{
    TABLEOBJECT *table = WideTable({"start"}, "");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(Build(table, {"NAME"}, "wide.ndx"), 1);
    INDEXOBJECT *index = OpenIndex(table, "wide.ndx");
    ASSERT_NE(index, nullptr);
    std::vector<Entry> model = {{"start", 1}};
    auto append = [&](int i) {
        std::string name = "k" + std::to_string((i * 7919) % 1000);
        ASSERT_EQ(SetRecordField(table->records, "NAME", name.c_str()), 1);
        ASSERT_EQ(AddCurrentRecord(table), 1) << i;
        model.push_back(Entry{name, i + 2});
    };
    for (int i = 0; i < 200; ++i)
        ASSERT_NO_FATAL_FAILURE(append(i));
    ASSERT_TRUE(FlushTableHeader(table));

    // The other session opens the table, then waits for the batch.
    std::atomic<int> step{0};
    bool open_ok = false;
    std::thread other([&] {
        CwdChangeDir(home.path().c_str());
        VELQUOR_OBJECT *second = NewVelquorObject(inst);
        TABLEOBJECT *theirs = second != nullptr ? OpenDf(second, "wide.dbf") : nullptr;
        step = 1;
        while (step.load() < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        open_ok = theirs != nullptr && OpenIndex(theirs, "wide.ndx") != nullptr;
        if (theirs != nullptr)
            CloseDf(theirs);
        step = 3;
    });
    while (step.load() < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(LockTableWrite(table));
    for (int i = 200; i < 240; ++i)
        ASSERT_NO_FATAL_FAILURE(append(i));
    namespace fs = std::filesystem;
    fs::path index_path = fs::path(home.path()) / "wide.ndx";
    fs::last_write_time(index_path, fs::last_write_time(index_path) - std::chrono::hours(1));
    step = 2;
    // Time for the opening to meet the batch; it must not end before it.
    for (int i = 0; i < 30 && step.load() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LT(step.load(), 3) << "the opening went on while the batch held the table";
    ASSERT_TRUE(UnlockTableWrite(table));
    other.join();
    EXPECT_TRUE(open_ok);
    std::sort(model.begin(), model.end(), [](const Entry &a, const Entry &b) { return a.key < b.key; });
    EXPECT_EQ(TreeOf(index, "wide.ndx"), model);
}

// Key work inside a statement: appends, a delete and a rewrite of a key keep
// their index pages in memory until the statement ends (the table and its
// index held from the first key change on), and then the file holds every
// key. A write to a second table ends the first table's hold first.
TEST_F(KeyInsertTest, AStatementWritesItsIndexPagesOnceAtItsEnd)
{
    TABLEOBJECT *table = nullptr;
    INDEXOBJECT *index = ThreeNamesIndexed(&table);
    ASSERT_NE(index, nullptr);
    std::string before = Bytes("names.ndx");

    BeginStatementKeyWork();
    std::vector<Entry> model = {{"alpha", 2}, {"charlie", 3}, {"delta", 1}};
    ASSERT_NO_FATAL_FAILURE(AppendBatchNames(table, &model));
    ASSERT_NE(table->GoToEx(1), nullptr);
    ASSERT_EQ(DeleteRecord(table), 1);
    ASSERT_NE(table->GoToEx(3), nullptr);
    ASSERT_EQ(SetRecordField(table->records, "NAME", "echo"), 1);
    ASSERT_EQ(SaveRecord(table, table->records), 1);
    EXPECT_EQ(table->statement_held, 1);
    EXPECT_EQ(Bytes("names.ndx"), before) << "nothing written inside the statement";
    ASSERT_TRUE(RewindIndex(table, index));
    EXPECT_EQ(SeekKeyEqual(index, "echo"), 3) << "the statement's own searches see its keys";
    EXPECT_GT(HeldIndexPages(index), 0);
    EndStatementKeyWork(obj);

    EXPECT_EQ(table->statement_held, 0);
    EXPECT_EQ(table->write_depth, 0);
    EXPECT_LE(HeldIndexPages(index), kPageCacheSlots);
    model.erase(std::remove_if(model.begin(), model.end(), [](const Entry &e) { return e.record == 1; }),
                model.end());
    for (Entry &e : model)
        if (e.record == 3)
            e.key = "echo";
    std::stable_sort(model.begin(), model.end(), [](const Entry &a, const Entry &b) { return a.key < b.key; });
    EXPECT_EQ(TreeOf(index, "names.ndx"), model);

    // Two tables in one statement: one held at a time.
    home.write("other.dbf", Bytes("people.dbf"));
    TABLEOBJECT *other = OpenDf(obj, "other.dbf");
    ASSERT_NE(other, nullptr);
    tables.push_back(other);
    ASSERT_GE(Build(other, {"NAME"}, "other.ndx"), 700);
    ASSERT_NE(OpenIndex(other, "other.ndx"), nullptr);
    BeginStatementKeyWork();
    ASSERT_EQ(SetRecordField(table->records, "NAME", "first"), 1);
    ASSERT_EQ(AddCurrentRecord(table), 1);
    EXPECT_EQ(table->statement_held, 1);
    ASSERT_EQ(SetRecordField(other->records, "NAME", "second"), 1);
    ASSERT_EQ(AddCurrentRecord(other), 1);
    EXPECT_EQ(table->statement_held, 0) << "the first table's hold ended";
    EXPECT_EQ(table->write_depth, 0);
    EXPECT_EQ(other->statement_held, 1);
    ASSERT_TRUE(RewindIndex(table, index));
    EXPECT_EQ(SeekKeyEqual(index, "first"), table->RecordCount());
    // A table without indexes: its append ends the hold as well.
    home.write("plain.dbf", Bytes("people.dbf"));
    TABLEOBJECT *plain = OpenDf(obj, "plain.dbf");
    ASSERT_NE(plain, nullptr);
    tables.push_back(plain);
    ASSERT_EQ(SetRecordField(plain->records, "NAME", "third"), 1);
    ASSERT_EQ(AddCurrentRecord(plain), 1);
    EXPECT_EQ(other->statement_held, 0);
    EXPECT_EQ(other->write_depth, 0);
    EndStatementKeyWork(obj);
}

// A process killed after a statement's end (before the next one begins)
// leaves an index that holds every key of the table: each record is found
// under its key, and the tree equals a fresh build of the table.
TEST_F(KeyInsertTest, AProcessKilledBetweenStatementsLeavesItsIndexWhole)
{
    TABLEOBJECT *table = nullptr;
    ASSERT_NE(ThreeNamesIndexed(&table), nullptr);
    CloseDf(table);
    tables.clear();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TABLEOBJECT *t = OpenDf(obj, "people.dbf");
        bool ok = t != nullptr && OpenIndex(t, "names.ndx") != nullptr;
        std::mt19937 random(99);
        for (int statement = 0; ok && statement < 8; ++statement) {
            BeginStatementKeyWork();
            for (int i = 0; ok && i < 40; ++i) {
                std::string name = std::string("k").append(std::to_string(random() % 100000));
                ok = SetRecordField(t->records, "NAME", name.c_str()) == 1 && AddCurrentRecord(t) == 1;
            }
            // A few keys go again and one changes.
            if (ok && statement % 2 == 1) {
                ok = t->GoToEx(4 + statement) != nullptr && DeleteRecord(t) == 1 &&
                     t->GoToEx(5 + statement) != nullptr && SetRecordField(t->records, "NAME", "moved") == 1 &&
                     SaveRecord(t, t->records) == 1;
            }
            EndStatementKeyWork(obj);
        }
        char byte = ok ? 1 : 0;
        if (write(ready[1], &byte, 1) != 1)
            _exit(1);
        // Killed here, its table and index still open.
        for (;;)
            pause();
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 1) << "the child's statements ran";
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(ready[0]);
    close(ready[1]);

    table = OpenDf(obj, "people.dbf");
    ASSERT_NE(table, nullptr);
    tables.push_back(table);
    ASSERT_EQ(table->RecordCount(), 3 + 8 * 40);
    INDEXOBJECT *index = OpenIndex(table, "names.ndx");
    ASSERT_NE(index, nullptr);
    for (int64_t n = 1; n <= table->RecordCount(); ++n) {
        ASSERT_NE(table->GoToEx(n), nullptr);
        bool live = table->record_buffer[0] == ' ';
        std::string name = Fold(GetRecordField(table->records, "NAME"));
        ASSERT_TRUE(RewindIndex(table, index));
        bool found = false;
        for (int64_t at = SeekKeyEqual(index, name.c_str()); at != 0 && !found; at = SeekKeyEqual(index, name.c_str()))
            found = at == n;
        EXPECT_EQ(found, live) << "record " << n << " " << name;
    }
    // A fresh build holds the same keys in the same order (equal keys in any
    // order of their records).
    std::vector<Entry> tree = TreeOf(index, "names.ndx");
    ASSERT_GT(Build(table, {"NAME"}, "fresh.ndx"), 3);
    std::string fresh_bytes = Bytes("fresh.ndx");
    std::vector<Entry> built = TreeCheck(fresh_bytes).Walk();
    ASSERT_EQ(tree.size(), built.size());
    std::vector<std::pair<std::string, int64_t>> a, b;
    for (size_t i = 0; i < tree.size(); ++i) {
        EXPECT_EQ(tree[i].key, built[i].key) << "position " << i;
        a.emplace_back(tree[i].key, tree[i].record);
        b.emplace_back(built[i].key, built[i].record);
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
}

}  // namespace
