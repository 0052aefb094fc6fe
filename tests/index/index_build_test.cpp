// Bulk builds: gathering, the windowed sort and the layout of leaves and
// directory levels, read back from the file bytes.
#include <algorithm>
#include <map>
#include <set>

#include "index_fixture.h"
#include "core/platform/files.h"
#include "index/for_condition.h"
#include "index/key_compare.h"
#include "sql/postfix_link.h"
#include "index/sort_file.h"
#include "index/key_upkeep.h"
#include "index/navigation.h"
#include <random>

namespace {

// One node fills one page of this size. The header takes the page at 0, the root the page at
// 16384, and in a tree of several leaves the first leaf starts at 32768.
constexpr int64_t kPage = 16384;
// End of a leaf chain. Links are read as 8 bytes and compared with this value, so the upper four
// bytes of an ending link must be zero, not 0xFF.
constexpr uint64_t kNone = 0xFFFFFFFFu;

// What a walk over an index file found.
struct Tree {
    // The leaf and key counts are taken from the header, and Walk holds them against the nodes it
    // visits before it hands them out.
    int64_t leaves = 0;
    int64_t keys = 0;
    int64_t root_kind = 0;
    int64_t root_count = 0;
    std::vector<int64_t> level_sizes;                 // nodes per directory level, leaves' parents first
    std::vector<std::pair<std::string, int64_t>> entries;  // key text, record, in leaf order
};

// Walks the file as the format lays it out and checks every link on the way:
// leaves contiguous from 32768 (or the one leaf at 16384), filled to
// BulkLeafFill but the last,
// linked both ways; every directory entry carries its child's last key and
// offset, and every child names its parent.
::testing::AssertionResult Walk(const std::string &f, Tree *out)
{
    // Filled locally and copied to the caller only at the end, so a failed walk leaves the
    // caller's tree as it was.
    Tree t;
    int64_t root = static_cast<int64_t>(Le(f, 8, 8));
    int64_t eof = static_cast<int64_t>(Le(f, 16, 8));
    t.leaves = static_cast<int64_t>(Le(f, 24, 8));
    int64_t k = static_cast<int64_t>(Le(f, 32, 8));
    t.keys = static_cast<int64_t>(Le(f, 40, 8));
    int64_t kl = static_cast<int64_t>(Le(f, 72, 2));
    // An entry is the key text followed by 16 bytes, of which the walk reads the first 8. A
    // 10-character field gives a key length of 11 and an entry of 27 bytes.
    int64_t l = kl + 16;
    // 16312 is the page less the 72 bytes in front of the entries. With 27-byte entries that makes
    // 16312 / 27 = 604 keys per node.
    if (root != kPage || eof != static_cast<int64_t>(f.size()) || k != 16312 / l)
        return ::testing::AssertionFailure() << "header root/eof/keys per node";
    t.root_kind = static_cast<uint8_t>(f[static_cast<size_t>(root) + 2]);
    t.root_count = static_cast<int64_t>(Le(f, static_cast<size_t>(root) + 8, 8));
    if (Le(f, static_cast<size_t>(root), 2) != 0xDDDD || Le(f, static_cast<size_t>(root) + 40, 8) != 0)
        return ::testing::AssertionFailure() << "root mark or parent";
    auto node_at = [&](int64_t off) { return static_cast<size_t>(off); };
    auto count_of = [&](int64_t off) { return static_cast<int64_t>(Le(f, node_at(off) + 8, 8)); };
    // Reads up to the first zero byte, so the stored key has to be terminated within its entry;
    // blanks that pad the key are part of the result.
    auto key_of = [&](int64_t off, int64_t i) { return std::string(f.c_str() + off + 72 + i * l); };
    // The same 8 bytes mean a record number in a leaf and the file offset of a child node in a
    // directory node.
    auto ptr_of = [&](int64_t off, int64_t i) { return static_cast<int64_t>(Le(f, node_at(off + 72 + i * l + kl), 8)); };

    // With a single leaf the root itself is that leaf. With more, the root page is a directory and
    // the leaves begin one page later.
    int64_t first = t.leaves <= 1 ? kPage : 2 * kPage;
    for (int64_t z = 0; z < t.leaves; ++z) {
        int64_t off = first + z * kPage;
        size_t at = node_at(off);
        if (Le(f, at, 2) != 0xDDDD || static_cast<uint8_t>(f[at + 2]) != 0xAA || Le(f, at + 32, 8) != static_cast<uint64_t>(off))
            return ::testing::AssertionFailure() << "leaf " << z << " header";
        int64_t c = count_of(off);
        // Only the last leaf may differ from the bulk fill, and an empty index passes with its one
        // leaf holding 0 keys. For 604 slots the fill is 529, which leaves room for later
        // insertions.
        if ((z < t.leaves - 1 && c != BulkLeafFill(k)) || c > k)
            return ::testing::AssertionFailure() << "leaf " << z << " holds " << c;
        uint64_t prev = z == 0 ? kNone : static_cast<uint64_t>(off - kPage);
        uint64_t next = z == t.leaves - 1 ? kNone : static_cast<uint64_t>(off + kPage);
        if (Le(f, at + 16, 8) != prev || Le(f, at + 24, 8) != next)
            return ::testing::AssertionFailure() << "leaf " << z << " links";
        for (int64_t i = 0; i < c; ++i)
            t.entries.push_back({key_of(off, i), ptr_of(off, i)});
    }
    // Catches a header count that disagrees with the leaves, for instance one that still includes
    // duplicates a unique build dropped.
    if (static_cast<int64_t>(t.entries.size()) != t.keys)
        return ::testing::AssertionFailure() << "key count " << t.keys << " vs " << t.entries.size();

    if (t.leaves > 1) {
        if (t.root_kind != 0xAC)
            return ::testing::AssertionFailure() << "root kind";
        // Levels from the root down; each node's entries name its children.
        std::vector<int64_t> level = {root};
        // Collects the directory levels strictly between root and leaves. Two leaves under the
        // root leave it empty; 605 leaves put one level of 2 nodes in it.
        std::vector<std::vector<int64_t>> levels;
        while (true) {
            std::vector<int64_t> children;
            for (int64_t node : level)
                for (int64_t i = 0; i < count_of(node); ++i) {
                    int64_t child = ptr_of(node, i);
                    // Checked from the parent's side: the child must point back to the very node
                    // whose entry led to it.
                    if (Le(f, node_at(child) + 40, 8) != static_cast<uint64_t>(node))
                        return ::testing::AssertionFailure() << "parent of " << child;
                    // The separator is the largest key below the entry, so a search can go into
                    // the first child whose separator is not less than the wanted key.
                    if (key_of(node, i) != key_of(child, count_of(child) - 1))
                        return ::testing::AssertionFailure() << "separator of " << child;
                    children.push_back(child);
                }
            // The first child's kind decides for the whole level, as the leaves all lie at the
            // same depth. Reaching the leaves ends the descent without recording them as a
            // directory level.
            if (static_cast<uint8_t>(f[node_at(children.front()) + 2]) == 0xAA) {
                // A directory that skips a leaf, or names one twice, shows here as a wrong number
                // of children.
                if (children.size() != static_cast<size_t>(t.leaves) || children.front() != 2 * kPage)
                    return ::testing::AssertionFailure() << "leaves under the directory";
                break;
            }
            levels.push_back(children);
            level = children;
        }
        // The levels were found from the root down; reading them backwards puts the leaves'
        // parents first.
        for (auto it = levels.rbegin(); it != levels.rend(); ++it)
            t.level_sizes.push_back(static_cast<int64_t>(it->size()));
    }
    *out = t;
    return ::testing::AssertionSuccess();
}

std::vector<std::string> Numbered(int count, int stride)
{
    std::vector<std::string> values;
    for (int i = 0; i < count; ++i) {
        char text[16];
        // When stride and count share no factor, each number below count comes up once, in
        // scattered order: count 10 and stride 7919 give 0, 9, 8, 7 and so on. Stride 1 gives
        // ascending keys. The product is formed in 64 bits because 320044 * 104729 does not fit an
        // int.
        std::snprintf(text, sizeof text, "k%08d", static_cast<int>((static_cast<int64_t>(i) * stride) % count));
        values.push_back(text);
    }
    return values;
}

// Every record once, keys in ascending order.
void ExpectSortedAndComplete(const Tree &t, const std::vector<std::string> &values)
{
    std::set<int64_t> records;
    for (size_t i = 0; i < t.entries.size(); ++i) {
        const auto &[key, record] = t.entries[i];
        ASSERT_GE(record, 1);
        ASSERT_LE(record, static_cast<int64_t>(values.size()));
        std::string value = values[static_cast<size_t>(record - 1)];
        // The expected key is the field as the table stores it, padded to 10 characters, with
        // leading blanks removed but trailing ones kept.
        value.resize(10, ' ');
        ASSERT_EQ(key, value.substr(value.find_first_not_of(' ')));
        if (i > 0) {
            // Order ignores case, and equal neighbours are allowed, so this also serves tables
            // with repeated values.
            ASSERT_LE(QRV_StrICmp(t.entries[i - 1].first.c_str(), key.c_str()), 0) << i;
        }
        // A record that stands twice in place of another counts once here, so the set comes out
        // smaller than the table.
        records.insert(record);
    }
    EXPECT_EQ(records.size(), values.size());
}

TEST_F(IndexTest, BuildGeometryByKeyCount)
{
    struct Case {
        int count;
        int64_t leaves;
        uint8_t root_kind;
        int64_t root_count;
        size_t file_size;
    };
    // The counts sit on both sides of the leaf fill of 529: 529 keys still fit one leaf, 530 need
    // two and a directory root, 1058 fill two exactly and 1059 start a third. Beyond one leaf the
    // file is 32768 bytes plus 16384 per leaf.
    const Case cases[] = {
        {0, 1, 0xAA, 0, 32768},      {1, 1, 0xAA, 1, 32768},      {10, 1, 0xAA, 10, 32768},
        {529, 1, 0xAA, 529, 32768},  {530, 2, 0xAC, 2, 65536},    {1000, 2, 0xAC, 2, 65536},
        {1058, 2, 0xAC, 2, 65536},   {1059, 3, 0xAC, 3, 81920},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<std::string> values = Numbered(c.count, 7919);
        TABLEOBJECT *t = MakeNames(values);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(Build(t, {"NAME"}, "geo.ndx"), c.count);
        std::string f = Bytes("geo.ndx");
        EXPECT_EQ(f.size(), c.file_size);
        Tree tree;
        ASSERT_TRUE(Walk(f, &tree));
        EXPECT_EQ(tree.leaves, c.leaves);
        EXPECT_EQ(tree.root_kind, c.root_kind);
        EXPECT_EQ(tree.root_count, c.root_count);
        // This header field follows the first leaf: the root page while the root is a leaf, the
        // page after it otherwise.
        EXPECT_EQ(Le(f, 88, 8), c.leaves > 1 ? 32768u : 16384u);
        ExpectSortedAndComplete(tree, values);
        // The table leaves the fixture's list before the test closes it, so the list does not keep
        // a pointer to a closed table.
        tables.pop_back();
        CloseDf(t);
    }
}

TEST_F(IndexTest, ManyLeavesGetTwoDirectoryLevels)
{
    // 605 leaves of 529 entries: one directory node of 604 entries is full.
    const int count = 529 * 605;
    std::vector<std::string> values = Numbered(count, 104729);
    TABLEOBJECT *t = MakeNames(values);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(Build(t, {"NAME"}, "big.ndx"), count);
    std::string f = Bytes("big.ndx");
    // Two pages for header and root, then 605 leaves and the 2 directory nodes between them and
    // the root.
    EXPECT_EQ(f.size(), static_cast<size_t>(32768 + 607 * kPage));
    Tree tree;
    ASSERT_TRUE(Walk(f, &tree));
    EXPECT_EQ(tree.leaves, 605);
    EXPECT_EQ(tree.root_count, 2);
    // The root is not counted, so the two levels of the test's name are the root and this one.
    EXPECT_EQ(tree.level_sizes, (std::vector<int64_t>{2}));
    // The first directory level follows the leaves: 604 entries, then 1.
    int64_t level1 = 32768 + 605 * kPage;
    // Directory nodes are packed to all 604 slots, unlike leaves, which stop at 529.
    EXPECT_EQ(Le(f, static_cast<size_t>(level1) + 8, 8), 604u);
    EXPECT_EQ(Le(f, static_cast<size_t>(level1 + kPage) + 8, 8), 1u);
    // The kind of a directory node below the root, which itself has 0xAC. Both sides are plain
    // char, so the comparison holds whether char is signed or not.
    EXPECT_EQ(f[static_cast<size_t>(level1) + 2], '\xAB');
    // Directory nodes of one level are chained like leaves, with the next node at byte 24 and the
    // previous one at byte 16.
    EXPECT_EQ(Le(f, static_cast<size_t>(level1) + 24, 8), static_cast<uint64_t>(level1 + kPage));
    EXPECT_EQ(Le(f, static_cast<size_t>(level1 + kPage) + 16, 8), static_cast<uint64_t>(level1));
    ExpectSortedAndComplete(tree, values);

    INDEXOBJECT *ix = OpenIndex(t, "big.ndx");
    ASSERT_NE(ix, nullptr);
    // Positions count from 1. 529 is the last key of the first leaf and 530 the first of the
    // second, so the step between leaves is covered as well as both ends and the middle.
    for (int64_t n : {int64_t{1}, int64_t{529}, int64_t{530}, int64_t{count / 2}, int64_t{count}})
        EXPECT_EQ(NDX::GoTo(ix, n), tree.entries[static_cast<size_t>(n - 1)].second) << n;
}

TEST_F(IndexTest, SortHandlesEveryInputOrder)
{
    auto ascending = Numbered(3000, 1);
    auto descending = ascending;
    std::reverse(descending.begin(), descending.end());
    std::vector<std::string> equal(3000, "same");
    std::vector<std::string> few;
    // Five letters in two spellings make ten texts of 300 records each, but only five different
    // keys once case is ignored.
    for (int i = 0; i < 3000; ++i)
        few.push_back(std::string(1, static_cast<char>('a' + (i * 13) % 5)) + (i % 2 ? "X" : "x"));
    for (const auto *values : {&ascending, &descending, &equal, &few}) {
        TABLEOBJECT *t = MakeNames(*values);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(Build(t, {"NAME"}, "order.ndx"), 3000);
        Tree tree;
        ASSERT_TRUE(Walk(Bytes("order.ndx"), &tree));
        ExpectSortedAndComplete(tree, *values);
        tables.pop_back();
        CloseDf(t);
    }
}

TEST_F(IndexTest, WideKeysSortThroughSmallWindows)
{
    // 217-byte entries: 604 per sort window, 75 per node.
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> values;
    for (int i = 0; i < 3000; ++i) {
        // The numbers are not padded with zeros, so key order is text order: w10 comes before w2.
        std::string v = std::string("w").append(std::to_string((i * 2477) % 3000));
        values.push_back(v);
        rows.push_back({v});
    }
    // The 200-character field gives a key length of 201 and entries of 217 bytes, and 16312 / 217
    // leaves 75 slots in a node.
    TABLEOBJECT *t = MakeTable("wide.dbf", {{"NAME", 'C', 200}}, rows);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(Build(t, {"NAME"}, "wide.ndx"), 3000);
    Tree tree;
    ASSERT_TRUE(Walk(Bytes("wide.ndx"), &tree));
    // 45 leaves of 66 hold 2970 keys, and the last one takes the remaining 30.
    EXPECT_EQ(tree.leaves, 46);  // 66 entries filled in 75 slots
    for (size_t i = 1; i < tree.entries.size(); ++i)
        ASSERT_LE(QRV_StrICmp(tree.entries[i - 1].first.c_str(), tree.entries[i].first.c_str()), 0);
}

TEST_F(IndexTest, NumericKeysOrderByValue)
{
    // As text, "10" would come before "9". The values also mix leading blanks, different spellings
    // of ten and a text that is no number, which counts as 0.
    TABLEOBJECT *t = MakeTable("nums.dbf", {{"AMOUNT", 'N', 8, 2}},
                               {{"   10.00"}, {"9"}, {" 100"}, {"-5.5"}, {"10"}, {"abc"}});
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(Build(t, {"AMOUNT"}, "nums.ndx"), 6);
    Tree tree;
    ASSERT_TRUE(Walk(Bytes("nums.ndx"), &tree));
    std::vector<int64_t> records;
    for (const auto &e : tree.entries)
        records.push_back(e.second);
    // -5.5, abc (0), 9, 10.00 and 10 (equal, either order), 100.
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0], 4);
    EXPECT_EQ(records[1], 6);
    EXPECT_EQ(records[2], 2);
    EXPECT_EQ((std::set<int64_t>{records[3], records[4]}), (std::set<int64_t>{1, 5}));
    EXPECT_EQ(records[5], 3);
}

TEST_F(IndexTest, UniqueIndexKeepsTheFirstOfEqualKeys)
{
    TABLEOBJECT *t = MakeNames({"a", "A", "b"});
    ASSERT_NE(t, nullptr);
    // The return value counts the records gathered, before duplicates are dropped; the header's
    // key count below is what the index really holds. "a" and "A" are one key, because case is
    // ignored.
    ASSERT_EQ(Build(t, {"NAME"}, "u.ndx", 1, 1), 3);  // three gathered
    std::string f = Bytes("u.ndx");
    EXPECT_EQ(Le(f, 40, 8), 2u);
    EXPECT_EQ(f[75], 1);
    Tree tree;
    ASSERT_TRUE(Walk(f, &tree));
    EXPECT_EQ(tree.entries.back().first, "b         ");
}

TEST_F(IndexTest, UniqueIndexWhoseDuplicatesFollowAFullLeafEndsItsChain)
{
    // 1058 distinct keys fill two leaves exactly; the duplicates of the
    // largest that follow must not leave the second leaf pointing on.
    std::vector<std::string> values = Numbered(1058, 1);
    for (int i = 0; i < 5; ++i)
        values.push_back(values.back());
    TABLEOBJECT *t = MakeNames(values);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(Build(t, {"NAME"}, "u2.ndx", 1, 1), 1063);
    std::string f = Bytes("u2.ndx");
    Tree tree;
    ASSERT_TRUE(Walk(f, &tree));
    EXPECT_EQ(tree.keys, 1058);
    EXPECT_EQ(tree.leaves, 2);
    // 49152 is the second leaf, and its next link sits at byte 24. A writer that links onward as
    // soon as a leaf is full would point to a third leaf that no key ever fills.
    EXPECT_EQ(Le(f, 49152 + 24, 8), kNone);

    // The same with the full leaf already written to the file (8 leaves a window).
    values = Numbered(529 * 8, 1);
    // The three extra records repeat the largest key, so they are met only after the eighth leaf
    // is full.
    for (int i = 0; i < 3; ++i)
        values.push_back(values.back());
    tables.pop_back();
    CloseDf(t);
    t = MakeNames(values);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(Build(t, {"NAME"}, "u3.ndx", 1, 1), 529 * 8 + 3);
    ASSERT_TRUE(Walk(Bytes("u3.ndx"), &tree));
    EXPECT_EQ(tree.leaves, 8);
    EXPECT_EQ(tree.keys, 529 * 8);
}

TEST_F(IndexTest, FilterAndRangeChooseTheRecords)
{
    std::vector<std::vector<std::string>> rows;
    std::string states;
    for (int i = 1; i <= 100; ++i) {
        rows.push_back({std::string("r").append(std::to_string(i))});
        // Every tenth record carries the deletion mark, which makes 10 deleted and 90 active
        // records.
        states += i % 10 == 0 ? '*' : ' ';
    }
    TABLEOBJECT *t = MakeTable("f.dbf", {{"NAME", 'C', 10}}, rows, states);
    ASSERT_NE(t, nullptr);
    struct Case {
        int filter;
        int64_t first, last;
        int64_t keys;
        uint64_t range_first, range_last;
    };
    // Filter 1 takes active records, 2 deleted ones and 0 both. Records 10 to 20 are 11, of which
    // 10 and 20 are deleted, so filter 1 leaves 9. A range that covers the whole table is stored
    // as 0 and 0.
    const Case cases[] = {{1, 1, 100, 90, 0, 0}, {0, 1, 100, 100, 0, 0}, {2, 1, 100, 10, 0, 0},
                          {0, 10, 20, 11, 10, 20}, {1, 10, 20, 9, 10, 20}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filter * 1000 + c.first);
        EXPECT_EQ(Build(t, {"NAME"}, "f.ndx", c.filter, 0, c.first, c.last), c.keys);
        std::string f = Bytes("f.ndx");
        EXPECT_EQ(Le(f, 40, 8), static_cast<uint64_t>(c.keys));
        EXPECT_EQ(Le(f, 56, 8), c.range_first);
        EXPECT_EQ(Le(f, 64, 8), c.range_last);
        EXPECT_EQ(static_cast<int>(f[74]), c.filter);
    }
}

TEST_F(IndexTest, SortFileStaysInTheUsersDumpDirectory)
{
    TABLEOBJECT *t = MakeNames({"x", "y", "z"});
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(Build(t, {"NAME"}, "s.ndx"), 3);
    // Entries that fit the sort memory never reach it.
    EXPECT_TRUE(home.exists("user/tester/dump/xxxxxxxx.001"));
    // The file is there after the build although nothing was written to it, so an empty file is
    // the sign of a sort done in memory. The merge test relies on this.
    EXPECT_EQ(Bytes("user/tester/dump/xxxxxxxx.001").size(), 0u);
}

TEST_F(IndexTest, BuildWithoutADumpDirectoryFails)
{
    TABLEOBJECT *t = MakeNames({"x"});
    ASSERT_NE(t, nullptr);
    // The user name is part of the sort file's path. The file is opened even when one key would
    // fit in memory, so a missing directory fails the build with -1.
    CopyText(obj->user_name, sizeof obj->user_name, "nobody");
    EXPECT_EQ(Build(t, {"NAME"}, "s.ndx"), -1);
    EXPECT_TRUE(SawTitled("user/nobody/dump/xxxxxxxx.001", "Can't open temporary file."));
    // A name that steps out of the user directory must give -1 as well; only the result is checked
    // here, not the message.
    CopyText(obj->user_name, sizeof obj->user_name, "../tester");
    EXPECT_EQ(Build(t, {"NAME"}, "s.ndx"), -1);
}

TEST_F(IndexTest, RebuildFollowsTheTable)
{
    TABLEOBJECT *t = MakeNames(Numbered(700, 7919));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(Build(t, {"NAME"}, "r.ndx"), 700);
    const std::string built = Layout(Bytes("r.ndx"));
    INDEXOBJECT *ix = OpenIndex(t, "r.ndx");
    ASSERT_NE(ix, nullptr);
    // The rebuild gets the address of the handle and may change it, so the pointer is tested again
    // before it is used.
    EXPECT_EQ(ReCreateIndexEvalStack(t, &ix), 700);
    ASSERT_NE(ix, nullptr);
    EXPECT_EQ(Layout(Bytes("r.ndx")), built);
    // After a rebuild the index stands on no key, with the root as its current node.
    EXPECT_EQ(ix->current_key, 0);
    EXPECT_EQ(NodeKind(CurrentNodePage(ix)), kRootNode);

    // Records 1..100 deleted: the rebuild of an active-records index drops them.
    for (int64_t n = 1; n <= 100; ++n) {
        // The image is the state byte followed by the 10-character name, 11 bytes in all. It goes
        // straight into the file, past the open table, so the rebuild has to read the records from
        // disk to see the marks.
        std::string image = " " + Numbered(700, 7919)[static_cast<size_t>(n - 1)];
        image.resize(11, ' ');
        image[0] = '*';
        FILE *fp = std::fopen(home.sub("people.dbf").c_str(), "r+b");
        ASSERT_NE(fp, nullptr);
        std::fseek(fp, static_cast<long>(t->RecordOffset(n)), SEEK_SET);
        std::fwrite(image.data(), 1, image.size(), fp);
        // Closing flushes the buffered bytes; a rebuild that ran before this could still read the
        // old marks.
        std::fclose(fp);
    }
    EXPECT_EQ(ReCreateIndexEvalStack(t, &ix), 600);
    ASSERT_NE(ix, nullptr);
    Tree tree;
    ASSERT_TRUE(Walk(Bytes("r.ndx"), &tree));
    EXPECT_EQ(tree.keys, 600);
    for (const auto &e : tree.entries)
        EXPECT_GT(e.second, 100);
}

// The file stays, empty and open: key tests of the appends that follow read
// it (a missing file would let every key through).
TEST_F(IndexTest, RebuildOfATableWithoutRecordsLeavesAnEmptyIndex)
{
    TABLEOBJECT *t = MakeNames({"x"});
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(Build(t, {"NAME"}, "gone.ndx"), 1);
    INDEXOBJECT *ix = OpenIndex(t, "gone.ndx");
    ASSERT_NE(ix, nullptr);
    // The table loses its records: header and file both (a header alone
    // behind the file's records only means appends it has not counted yet).
    t->SetRecordCount(0);
    WriteTableHeaderExact(t);
    ASSERT_EQ(QRV_ChangeSize(QRV_FileDescriptor(t->file), t->HeaderLength()), 0);
    EXPECT_EQ(ReCreateIndexEvalStack(t, &ix), 0);
    ASSERT_NE(ix, nullptr);
    // The rebuilt index is still attached to the table, so appends that follow will find it.
    EXPECT_EQ(t->indexes, ix);
    EXPECT_EQ(ix->KeyCount(), 0);
    EXPECT_TRUE(home.exists("gone.ndx"));
    // Opening it afresh shows that the file itself is a valid empty index, not just the handle in
    // memory.
    CloseIndex(t, &ix);
    ix = OpenIndex(t, "gone.ndx");
    ASSERT_NE(ix, nullptr);
    EXPECT_EQ(ix->KeyCount(), 0);
}

TEST_F(IndexTest, ANewBuildClosesTheIndexOpenOnThatFile)
{
    TABLEOBJECT *t = MakeNames({"b", "a"});
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(Build(t, {"NAME"}, "again.ndx"), 2);
    // The handle is not kept, because the next build closes it and a saved pointer would then be
    // stale.
    ASSERT_NE(OpenIndex(t, "again.ndx"), nullptr);
    ASSERT_EQ(Build(t, {"NAME"}, "again.ndx"), 2);
    EXPECT_EQ(t->indexes, nullptr);
    EXPECT_NE(OpenIndex(t, "again.ndx"), nullptr);
}

TEST_F(IndexTest, ForConditionChoosesTheRecordsAndIsStoredInTheHeader)
{
    TABLEOBJECT *t = MakeNames({"dora", "ann", "eve", "bob", "cid"});
    ASSERT_NE(t, nullptr);
    struct Case {
        const char *text;
        int64_t keys;
        const char *first_key;
    };
    // The conditions are in postfix form: the first means NAME > 'b', which drops only "ann".
    // "bob" passes because it goes on after the b. The second matches nothing and must still give
    // a valid, empty index.
    const Case cases[] = {{"NAME 'b' > ", 4, "bob       "}, {"NAME 'z' > ", 0, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        POSTFIXLINK *link = CreatePostfixLink(obj, t->records, c.text);
        ASSERT_NE(link, nullptr);
        // CreateKeyList is given only the fields, so the key field has to be selected in them
        // first.
        SelectKeyField(t->fields, "NAME");
        KEYINFO *keys = CreateKeyList(t->fields);
        EXPECT_EQ(CreateIndex(t, &keys, 1, 5, "for.ndx", &link, 1, 0, c.text, 0), c.keys);
        // The caller's link is gone before the index is opened again, so the condition used below
        // can come only from the text in the header.
        FreePostfixLink(&link);
        std::string f = Bytes("for.ndx");
        EXPECT_EQ(Le(f, 40, 8), static_cast<uint64_t>(c.keys));
        EXPECT_EQ(f[77], 1);
        // The text is read up to its zero byte, so its trailing blank has to be stored too.
        EXPECT_EQ(std::string(f.c_str() + 12385), c.text);
        Tree tree;
        ASSERT_TRUE(Walk(f, &tree));
        // The condition without matches leaves no entries, and front() on an empty vector is
        // undefined.
        if (c.keys > 0) {
            EXPECT_EQ(tree.entries.front().first, c.first_key);
        }

        INDEXOBJECT *ix = OpenIndex(t, "for.ndx");
        ASSERT_NE(ix, nullptr);
        EXPECT_NE(ix->for_condition, nullptr);
        // The rebuild keeps applying the stored condition.
        EXPECT_EQ(ReCreateIndexEvalStack(t, &ix), c.keys);
        ASSERT_NE(ix, nullptr);
        EXPECT_EQ(ix->KeyCount(), c.keys);
        CloseIndex(t, &ix);
    }
}

// Records in the order an index's leaf chain holds them.
std::vector<int64_t> RecordsInKeyOrder(TABLEOBJECT *t, INDEXOBJECT *ix)
{
    std::vector<int64_t> out;
    // The walk moves the table's current record and the index's position, so callers must not
    // count on either afterwards.
    for (recordinfo *r = t->Top(ix); r != nullptr; r = t->Next(ix))
        out.push_back(t->current_record);
    return out;
}

// Sort memory for one test; the default comes back afterwards.
struct SortMemoryGuard {
    explicit SortMemoryGuard(int64_t bytes) { SetSortMemory(bytes); }
    // Runs on an early return from a failed ASSERT too, so a small limit does not leak into later
    // tests. It sets the default, not the previous value, so guards should not be nested.
    ~SortMemoryGuard() { SetSortMemory(0); }
};

// Keys with duplicates that differ in case, trailing characters around the
// blank, and numbers that are equal by value in different spellings.
std::vector<std::string> MixedKeys(bool numeric, int count)
{
    // The fixed seeds make each run, and each call with the same arguments, return the same list.
    // The underscore lies between upper-case and lower-case letters in ASCII, so its place among
    // the keys shows which way case is folded.
    std::mt19937 random(numeric ? 41 : 43);
    // Some agree in their first eight characters, which the sort handles apart.
    const char *texts[] = {"ab",         "AB",  "aB_", "ab!",    "abcdefgh_1", "", "ABCDEFGH_2",
                           "abcdefgh_2", "abc", "ABC", "ab\x7f", "_"};
    const char *numbers[] = {"10", "10.0", "9.5", "-3", "-30", "abc", "0", "-0", "1e3", "999", "0.001", ""};
    std::vector<std::string> values;
    for (int i = 0; i < count; ++i) {
        // The 12 must stay equal to the length of both arrays; a larger number would read past
        // their ends.
        const char *base = numeric ? numbers[random() % 12] : texts[random() % 12];
        std::string v = base;
        // The added letter makes further collisions, such as "ab" with "c" against "abc". The
        // longest text is 11 characters, which fits the 14-character field.
        if (!numeric && random() % 3 == 0)
            v += static_cast<char>('a' + random() % 3);
        values.push_back(v);
    }
    return values;
}

// A bulk-built index holds what adding the keys one by one gives: the same
// records in the same order (equal keys in record order), and a unique index
// the first record of each key.
TEST_F(IndexTest, BuiltIndexEqualsKeyByKeyInsertion)
{
    struct Case {
        bool numeric;
        int unique;
    };
    for (Case c : {Case{false, 0}, Case{false, 1}, Case{true, 0}, Case{true, 1}}) {
        SCOPED_TRACE(c.numeric * 10 + c.unique);
        std::vector<std::string> values = MixedKeys(c.numeric, 1500);
        std::vector<std::vector<std::string>> rows;
        for (const std::string &v : values)
            rows.push_back({v});
        TABLEOBJECT *t = MakeTable("mixed.dbf", {{"K", c.numeric ? 'N' : 'C', c.numeric ? 6 : 14, 0}}, rows);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(Build(t, {"K"}, "bulk.ndx", 1, c.unique), 1500);
        // The range 1 to 1 gives an index holding only the first record, which AddKey then grows
        // one record at a time.
        ASSERT_EQ(Build(t, {"K"}, "step.ndx", 1, c.unique, 1, 1), 1);
        INDEXOBJECT *bulk = OpenIndex(t, "bulk.ndx");
        INDEXOBJECT *step = OpenIndex(t, "step.ndx");
        ASSERT_NE(bulk, nullptr);
        ASSERT_NE(step, nullptr);
        // Adding keeps every record; for a unique index only a key not yet
        // held is added, as the unique build keeps the first.
        std::set<std::string> held;
        // Reduces a value to what the index treats as equal: the number for numeric keys, so "10"
        // and "10.0" agree, and the lower-case text for the others.
        auto key_of = [&](int64_t n) {
            std::string v = values[static_cast<size_t>(n - 1)];
            if (c.numeric) {
                double x = KeyTextToNumber(v.c_str());
                return std::to_string(x == 0 ? 0.0 : x);  // -0 is 0
            }
            for (char &ch : v)
                ch = static_cast<char>(QRV_ToLower(static_cast<unsigned char>(ch)));
            return v;
        };
        held.insert(key_of(1));
        for (int64_t n = 2; n <= 1500; ++n) {
            // The set is touched only for unique indexes. As the records come in ascending order,
            // the first one of each key is the one added.
            if (c.unique && !held.insert(key_of(n)).second)
                continue;
            ASSERT_TRUE(AddKey(t, &step, n)) << n;
            ASSERT_NE(step, nullptr);
        }
        EXPECT_EQ(bulk->KeyCount(), c.unique ? static_cast<int64_t>(held.size()) : 1500);
        std::vector<int64_t> order = RecordsInKeyOrder(t, bulk);
        EXPECT_EQ(static_cast<int64_t>(order.size()), bulk->KeyCount());
        // Comparing record numbers rather than keys also fixes the order among equal keys, which a
        // comparison of the key texts would not show.
        EXPECT_EQ(order, RecordsInKeyOrder(t, step));
        // Positional access agrees with the walk.
        for (int64_t n : {int64_t{1}, bulk->KeyCount() / 2, bulk->KeyCount()})
            EXPECT_EQ(NDX::GoTo(bulk, n), order[static_cast<size_t>(n - 1)]) << n;
        CloseIndex(t, &bulk);
        CloseIndex(t, &step);
        tables.pop_back();
        CloseDf(t);
    }
}

// With little sort memory the entries go to the sort file in sorted runs
// that are merged: the index file comes out byte for byte as from memory.
TEST_F(IndexTest, ExternalMergeBuildsTheSameFile)
{
    struct Case {
        const char *name;
        std::vector<FieldSpec> fields;
        std::vector<std::string> keys;
        int count;
        int unique;
    };
    const Case cases[] = {
        {"text", {{"K", 'C', 14}}, {"K"}, 3000, 0},
        {"text unique", {{"K", 'C', 14}}, {"K"}, 3000, 1},
        {"numeric", {{"K", 'N', 6}}, {"K"}, 3000, 0},
        {"two fields", {{"K", 'C', 14}, {"N", 'N', 6}}, {"K", "N"}, 3000, 0},
        // 20 keys a node: three directory levels above the leaves.
        {"wide", {{"K", 'C', 255}, {"P", 'C', 255}, {"Q", 'C', 255}}, {"K", "P", "Q"}, 8100, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> texts = MixedKeys(false, c.count);
        std::vector<std::string> numbers = MixedKeys(true, c.count);
        std::vector<std::vector<std::string>> rows;
        for (int i = 0; i < c.count; ++i) {
            std::vector<std::string> row;
            for (const FieldSpec &f : c.fields)
                row.push_back(f.type == 'N' ? numbers[static_cast<size_t>(i)] : texts[static_cast<size_t>(i)]);
            rows.push_back(row);
        }
        TABLEOBJECT *t = MakeTable("merge.dbf", c.fields, rows);
        ASSERT_NE(t, nullptr);
        // Built first under the default memory, as the reference. The empty sort file checked next
        // proves that this build did not spill; otherwise two merges would be compared with each
        // other.
        ASSERT_EQ(Build(t, c.keys, "memory.ndx", 1, c.unique), c.count);
        EXPECT_EQ(Bytes("user/tester/dump/xxxxxxxx.001").size(), 0u);
        {
            // 3000 entries of some 30 bytes each far exceed 16384 bytes, so the build has to write
            // sorted runs. The block ends the limit right after the build.
            SortMemoryGuard small(16384);
            ASSERT_EQ(Build(t, c.keys, "merged.ndx", 1, c.unique), c.count);
        }
        // Without this check the test could pass with both builds sorted in memory.
        EXPECT_GT(Bytes("user/tester/dump/xxxxxxxx.001").size(), 0u);
        std::string merged = Bytes("merged.ndx");
        // Comparing inside EXPECT_TRUE keeps a failure from printing two whole index files.
        EXPECT_TRUE(Layout(merged) == Layout(Bytes("memory.ndx")));
        Tree tree;
        ASSERT_TRUE(Walk(merged, &tree));
        if (c.count == 8100) {
            // Three 255-character fields make a key length of 766 and entries of 782 bytes, hence
            // 20 slots. 8100 / 18 is 450 leaves; at 20 entries a node they need 23 parents, and
            // those need 2 nodes below the root.
            EXPECT_EQ(tree.leaves, 450);  // 18 entries filled in 20 slots
            EXPECT_EQ(tree.level_sizes, (std::vector<int64_t>{23, 2}));
        }
        // Purely numeric keys are left out because they are ordered by value, where a text
        // comparison need not hold.
        for (size_t i = 1; i < tree.entries.size() && c.fields[0].type == 'C'; ++i)
            ASSERT_LE(QRV_StrICmp(tree.entries[i - 1].first.c_str(), tree.entries[i].first.c_str()), 0) << i;
        tables.pop_back();
        CloseDf(t);
    }
}

// Another sort of the same user (another process) holds the sort file while
// a build spills: the build sorts in a file of its own, gives the index it
// gives alone, and the held file keeps every byte.
TEST_F(IndexTest, ASortFileHeldByAnotherSortIsLeftAlone)
{
    const std::vector<std::string> texts = MixedKeys(false, 3000);
    std::vector<std::vector<std::string>> rows;
    for (const std::string &text : texts)
        rows.push_back({text});
    TABLEOBJECT *t = MakeTable("held.dbf", {{"K", 'C', 14}}, rows);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(Build(t, {"K"}, "memory.ndx", 1, 0), 3000);

    const std::string held = "user/tester/dump/xxxxxxxx.001";
    const std::string runs(40000, 'r');
    // Written after the reference build, which uses the same file name, and before the holder
    // opens it. The known content makes any later change visible.
    home.write(held, runs);
    FILE *holder = QRV_OpenDataFile(held.c_str(), QRV_O_RDWR | QRV_O_BINARY, 0);
    ASSERT_NE(holder, nullptr);
    // The second handle stands in for the other process. If the lock were not obtained, the build
    // could take the file and the test would show nothing.
    ASSERT_EQ(QRV_LockFileRegion(QRV_FileDescriptor(holder), 2, 1), 0);
    {
        SortMemoryGuard small(16384);
        // EXPECT instead of ASSERT lets the test go on after a failure and reach the call that
        // closes the holder.
        EXPECT_EQ(Build(t, {"K"}, "merged.ndx", 1, 0), 3000);
    }
    EXPECT_EQ(Bytes(held), runs);
    // The build moved on to the next number and really spilled there, so the untouched first file
    // is not just the result of a sort in memory.
    EXPECT_GT(Bytes("user/tester/dump/xxxxxxxx.002").size(), 0u);
    EXPECT_TRUE(Layout(Bytes("merged.ndx")) == Layout(Bytes("memory.ndx")));
    // The holder stays open through the build and the checks, since closing the file would give up
    // its lock.
    QRV_CloseFile(holder);
    tables.pop_back();
    CloseDf(t);
}

} // namespace
