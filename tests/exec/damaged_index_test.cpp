// A damaged index file never answers: whatever was done to a node page of
// it (bytes flipped all over the file, a child or sibling link sent past the
// file's end, a page of another kind where the tree expects a leaf, keys out
// of order), a statement that reads the page fails with the message that
// names the index and REINDEX, and no record is missing from an answer,
// none is added, and a DELETE or UPDATE leaves every record as it was.
// REINDEX then brings the index back.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "index/index_file.h"
#include "index/kept_index_object.h"
#include "index/page_cache.h"
#include "select_fixture.h"

namespace {

constexpr int kRows = 2000;
constexpr int32_t kTypeReindex = 16;

using Bytes = std::vector<uint8_t>;

int64_t Get64(const Bytes &b, int64_t at)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[static_cast<size_t>(at + i)];
    return static_cast<int64_t>(v);
}

void Put64(Bytes &b, int64_t at, int64_t value)
{
    for (int i = 0; i < 8; ++i)
        b[static_cast<size_t>(at + i)] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

// The offset of entry i of the node at page, and the key length.
int64_t EntryAt(const Bytes &b, int64_t page, int64_t i)
{
    const int64_t key_length = static_cast<int16_t>(b[kIhKeyLength] | b[kIhKeyLength + 1] << 8);
    return page + kNodeHeaderSize + i * (key_length + kEntryTailSize);
}

int64_t KeyLengthOf(const Bytes &b)
{
    return static_cast<int16_t>(b[kIhKeyLength] | b[kIhKeyLength + 1] << 8);
}

int64_t RootOf(const Bytes &b) { return Get64(b, kIhRoot); }

// The child that entry i of the root points to.
int64_t RootChild(const Bytes &b, int64_t i) { return Get64(b, EntryAt(b, RootOf(b), i) + KeyLengthOf(b)); }

// The leaf under the root that holds key (the first child whose separator,
// the last key below it, is not below it).
int64_t LeafOf(const Bytes &b, long key)
{
    const int64_t root = RootOf(b);
    const int64_t count = Get64(b, root + kNhCount);
    for (int64_t i = 0; i < count; ++i) {
        const char *text = reinterpret_cast<const char *>(&b[static_cast<size_t>(EntryAt(b, root, i))]);
        if (std::strtol(text, nullptr, 10) >= key)
            return RootChild(b, i);
    }
    return RootChild(b, count - 1);
}

// A damage of the index file; leaf: the leaf that holds the key the
// statements look for.
struct Damage {
    const char *what;
    const char *index;  // f_id or f_num
    std::function<void(Bytes &, int64_t leaf)> apply;
};

const std::vector<Damage> &Damages()
{
    static const std::vector<Damage> damages = {
        {"every 512th byte flipped", "f_id",
         [](Bytes &b, int64_t) {
             for (size_t i = 0; i < b.size(); i += 512)
                 b[i] ^= 0xFF;
         }},
        {"a root child pointer past the end", "f_num",
         [](Bytes &b, int64_t) { Put64(b, EntryAt(b, RootOf(b), 0) + KeyLengthOf(b), static_cast<int64_t>(b.size()) + 5 * kIndexPageSize); }},
        {"a root child pointer inside a page", "f_id",
         [](Bytes &b, int64_t) { Put64(b, EntryAt(b, RootOf(b), 1) + KeyLengthOf(b), RootChild(b, 1) + 72); }},
        {"a leaf turned into a directory", "f_num", [](Bytes &b, int64_t leaf) { b[static_cast<size_t>(leaf + kNhKind)] = kDirectoryNode; }},
        {"a leaf of no known kind", "f_id", [](Bytes &b, int64_t leaf) { b[static_cast<size_t>(leaf + kNhKind)] = 0x11; }},
        {"a leaf's mark gone", "f_id", [](Bytes &b, int64_t leaf) { b[static_cast<size_t>(leaf + kNhMark)] = 0; }},
        {"a leaf claiming more entries than a page holds", "f_num",
         [](Bytes &b, int64_t leaf) { Put64(b, leaf + kNhCount, 100000); }},
        {"a leaf's next link past the end", "f_id",
         [](Bytes &b, int64_t leaf) { Put64(b, leaf + kNhNext, static_cast<int64_t>(b.size()) + kIndexPageSize); }},
        {"a leaf standing at another page's place", "f_num",
         [](Bytes &b, int64_t leaf) { Put64(b, leaf + kNhOwn, leaf == RootChild(b, 0) ? RootChild(b, 1) : RootChild(b, 0)); }},
        {"two keys of a leaf swapped", "f_id",
         [](Bytes &b, int64_t leaf) {
             const int64_t length = KeyLengthOf(b);
             std::vector<uint8_t> first(b.begin() + EntryAt(b, leaf, 3), b.begin() + EntryAt(b, leaf, 3) + length);
             std::memmove(&b[static_cast<size_t>(EntryAt(b, leaf, 3))], &b[static_cast<size_t>(EntryAt(b, leaf, 40))],
                          static_cast<size_t>(length));
             std::memcpy(&b[static_cast<size_t>(EntryAt(b, leaf, 40))], first.data(), first.size());
         }},
    };
    return damages;
}

class DamagedIndexTest : public SelectFixture, public ::testing::WithParamInterface<size_t> {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ForgetKeptIndexFiles();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        std::vector<std::string> records;
        for (int i = 1; i <= kRows; ++i) {
            char line[16];
            std::snprintf(line, sizeof line, "%6d%5d", i, i % 100);
            records.push_back(line);
        }
        ASSERT_NO_FATAL_FAILURE(MakeTable("f", {{"ID", 'n', 6, 0}, {"NUM", 'n', 5, 0}}, records));
        for (const char *field : {"id", "num"})
            ASSERT_NE(Exec(std::string("create index f_") + field + " on f (" + field + ");"), 0) << Status();
        before_ = Images("f");
        built_id_ = Read(IndexPath("f_id"));
        built_num_ = Read(IndexPath("f_num"));
    }

    void TearDown() override
    {
        ReleaseKeptIndexObjects(obj_);
        ForgetKeptIndexFiles();
        SelectFixture::TearDown();
    }

    std::string IndexPath(const std::string &name) const { return home_.path() + "/db/default/index/" + name; }

    static Bytes Read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        EXPECT_TRUE(in.good()) << path;
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Damages the file as built, as another party would, with nothing of the
    // process holding it: what a session or the process kept of the index
    // goes. (A failed change of the table leaves the index older than it, and
    // the next opening would build it anew: each statement meets the damage
    // afresh.)
    void Spoil(const Damage &damage)
    {
        ReleaseKeptIndexObjects(obj_);
        ForgetKeptIndexFiles();
        Bytes bytes = std::string(damage.index) == "f_id" ? built_id_ : built_num_;
        ASSERT_GE(bytes.size(), static_cast<size_t>(5 * kIndexPageSize));
        ASSERT_EQ(bytes[static_cast<size_t>(RootOf(bytes) + kNhKind)], kRootNode) << "the tree has a directory root";
        const bool by_id = std::string(damage.index) == "f_id";
        damage.apply(bytes, LeafOf(bytes, by_id ? 1500 : 3));
        std::ofstream out(IndexPath(damage.index), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good());
    }

    std::string Expected(const Damage &damage) const
    {
        return std::string("Index '") + damage.index + "' is damaged; REINDEX " + damage.index + " repairs it.";
    }

    std::vector<std::string> before_;
    Bytes built_id_;
    Bytes built_num_;
};

TEST_P(DamagedIndexTest, StatementsFailAndChangeNothing)
{
    const Damage &damage = Damages()[GetParam()];
    const std::string expected = Expected(damage);
    // Each statement reads the damaged page: to answer, to find the records
    // it changes, or to take the keys of the records it changes.
    const std::vector<const char *> statements =
        std::string(damage.index) == "f_id"
            ? std::vector<const char *>{"select count(*) from f where id > 0;", "select * from f where id = 1500;",
                                        "update f set num = 7 where id = 1500;", "delete from f where id >= 1000;",
                                        "delete from f where num < 100;"}
            : std::vector<const char *>{"select * from f where num = 3;", "select count(*) from f where num < 100;",
                                        "update f set num = 7 where num = 3;", "update f set num = 7 where id = 1500;",
                                        "delete from f where num < 100;", "delete from f where id >= 1000;"};
    for (const char *text : statements) {
        SCOPED_TRACE(std::string(damage.what) + ": " + text);
        ASSERT_NO_FATAL_FAILURE(Spoil(damage));
        EXPECT_EQ(Exec(text), 0);
        EXPECT_NE(Status().find(expected), std::string::npos) << Status();
        EXPECT_EQ(obj_->CurrentQuery, nullptr) << "no rows go with the failure";
        EXPECT_EQ(Images("f"), before_) << "a failed statement changed records";
    }
    ASSERT_EQ(Exec("commit;"), 21) << Status();
    EXPECT_EQ(Images("f"), before_) << damage.what << ": the commit kept a change";
    ASSERT_NO_FATAL_FAILURE(Spoil(damage));

    // REINDEX repairs it: the answers are whole again.
    ASSERT_EQ(Exec(std::string("reindex ") + damage.index + ";"), kTypeReindex) << Status();
    EXPECT_EQ(Select("select count(*) from f where id > 0;"), (Rows{{"2000.000000000000"}}));
    EXPECT_EQ(Select("select * from f where id = 1500;"), (Rows{{"1500", "0"}}));
    EXPECT_EQ(Select("select count(*) from f where num < 100;"), (Rows{{"2000.000000000000"}}));
    EXPECT_EQ(Select("select count(*) from f where num = 3;"), (Rows{{"20.000000000000"}}));
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedIndexTest, ::testing::Range<size_t>(0, Damages().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             std::string name = Damages()[info.param].what;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// Sound files of the shapes the engine writes pass the checks: an index
// over no records, and one whose inserted keys split leaves and the root
// and whose removed keys emptied leaves, each read again from its file.
class SoundIndexTest : public SelectFixture {
protected:
    void ReadFromFiles()
    {
        ReleaseKeptIndexObjects(obj_);
        ForgetKeptIndexFiles();
    }
};

TEST_F(SoundIndexTest, PassTheChecks)
{
    ForgetKeptIndexFiles();
    ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
    ASSERT_NE(Exec("create table g (id long primary key, who char(30));"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    ReadFromFiles();
    EXPECT_EQ(Select("select * from g where id = 1;"), Rows{});
    int below = 0;
    for (int i = 1; i <= 1500; ++i) {
        const int id = i * 7919 % 1511;
        below += id < 700;
        ASSERT_NE(Exec("insert into g values (" + std::to_string(id) + ", 'w" + std::to_string(id) + "');"), 0)
            << Status();
    }
    ASSERT_NE(Exec("commit;"), 0) << Status();
    ReadFromFiles();
    EXPECT_EQ(Select("select count(*) from g where id > 0;"), (Rows{{"1500.000000000000"}}));
    ASSERT_NE(Exec("delete from g where id < 700;"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    ReadFromFiles();
    EXPECT_EQ(Select("select count(*) from g where id > 0;"), (Rows{{std::to_string(1500 - below) + ".000000000000"}}));
    EXPECT_EQ(Select("select who from g where id = 1000;"), (Rows{{"w1000"}}));
    ForgetKeptIndexFiles();
}

}  // namespace
