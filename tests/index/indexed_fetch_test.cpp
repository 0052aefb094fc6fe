// Records through an index: every fetch, locate and copy walks its matches in
// key order and passes over keys whose record is deleted or removed.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "index/indexed_fetch.h"
#include "index/navigation.h"
#include "index_fixture.h"
#include "store/record_read.h"

namespace {

using Records = std::vector<int64_t>;

// Fixture holding one table, people.dbf, with the single field NAME, and its index names.ndx. Make
// must run first in a test. The index is built while the records are still active, so it keeps
// keys that lead to deleted and removed records, which is what the walks have to pass over.
class IndexedFetchTest : public IndexTest {
protected:
    // NAME records 1..n with the given states (' ', '*' deleted, 'r'
    // removed), every one of them in the index.
    void Make(const std::vector<std::string> &names, const std::string &states)
    {
        TableSpec spec;
        spec.fields = {{"NAME", 'C', 10}};
        for (const std::string &n : names)
            spec.records.push_back(Image(spec, ' ', {n}));
        home.write("people.dbf", BuildTableFile(spec));
        table = OpenDf(obj, "people.dbf");
        ASSERT_NE(table, nullptr);
        tables.push_back(table);
        // The build sees only active records, so its count must equal the number of names. Records
        // that are marked deleted or removed further down therefore have keys too.
        ASSERT_EQ(Build(table, {"NAME"}, "names.ndx"), static_cast<int64_t>(names.size()));
        index = OpenIndex(table, "names.ndx");
        ASSERT_NE(index, nullptr);
        // The records change state after their keys went into the index, as
        // when another session deletes them.
        for (size_t i = 0; i < names.size() && i < states.size(); ++i)
            spec.records[i][0] = states[i];
        // Only the first byte of some records differs from the first image; names and record
        // numbers stay as they were, so the keys still point at the right records. States shorter
        // than names leave the remaining records active.
        home.write("people.dbf", BuildTableFile(spec));
    }

    // Every record a fetch yields from a rewind until it gives NULL; each
    // must be the table's own list holding that record.
    Records AllFetched(const std::function<recordinfo *()> &fetch)
    {
        Records out;
        // Rewinding here lets a case start at the first key wherever the previous walk stopped.
        // EXPECT is used because gtest's ASSERT macros need a function returning void.
        EXPECT_NE(RewindIndexByName(table, "names.ndx"), nullptr);
        // The bound of 100 is far above the six records of the largest table here; a fetch that
        // never gave NULL would end in a wrong list instead of a hang.
        for (int i = 0; i < 100; ++i) {
            recordinfo *list = fetch();
            if (list == nullptr)
                break;
            EXPECT_EQ(list, table->records);
            // A fetch returns the record list, not a number, so the record number is taken from
            // the table's current record.
            out.push_back(table->current_record);
        }
        return out;
    }
    Records AllLocated(const std::function<int64_t()> &locate)
    {
        Records out;
        EXPECT_NE(RewindIndexByName(table, "names.ndx"), nullptr);
        for (int i = 0; i < 100; ++i) {
            int64_t r = locate();
            // Record numbers start at 1, which leaves 0 free to mean that no further match was
            // found.
            if (r == 0)
                break;
            EXPECT_EQ(table->current_record, r);
            out.push_back(r);
        }
        return out;
    }
    // Takes a copy, so the caller's list keeps its walk order for later comparisons.
    static Records Sorted(Records r)
    {
        std::sort(r.begin(), r.end());
        return r;
    }
    // Reads the first three characters of the first field, so it suits three-letter names; the
    // field itself is ten wide.
    std::string Name() const { return std::string(table->records->value, 3); }

    TABLEOBJECT *table = nullptr;
    INDEXOBJECT *index = nullptr;
};

TEST_F(IndexedFetchTest, EqualKeysSkipTheDeletedRecordAndRewindStartsAgain)
{
    Make({"smith", "smith", "smith"}, " * ");
    // Equal keys come in the order the build's sort left them.
    Records walk = AllFetched([&] { return FetchKeyEqual(table, index, "smith"); });
    // Sorted first, because a walk of 3 then 1 is as valid as 1 then 3.
    EXPECT_EQ(Sorted(walk), (Records{1, 3}));
    // Exhausted: NULL again until the index is rewound.
    EXPECT_EQ(FetchKeyEqual(table, index, "smith"), nullptr);
    // The name is given in capitals and must still find the index opened as names.ndx.
    ASSERT_EQ(RewindIndexByName(table, "NAMES.NDX"), index);
    ASSERT_NE(FetchKeyEqual(table, index, "smith"), nullptr);
    // Calling front() on an empty vector is undefined, so an empty walk has to stop the test here.
    ASSERT_FALSE(walk.empty());
    EXPECT_EQ(table->current_record, walk.front());
    EXPECT_EQ(table->window_on, 1) << "the read window is switched on again";

    // Compared with the unsorted walk: locating must visit equal keys in the same order as
    // fetching.
    EXPECT_EQ(AllLocated([&] { return LocateKeyEqual(table, index, "smith"); }), walk);
    // Keys are counted, records are not looked at.
    EXPECT_EQ(CountKeyEqual(table, index, "smith"), 3);
    // No rewind separates the exhausted locate walk from the two counts, so a count may not depend
    // on where that walk ended.
    EXPECT_EQ(CountKeyEqual(table, index, "jones"), 0);
    EXPECT_EQ(RewindIndexByName(table, "other.ndx"), nullptr);
}

// The names are in alphabetical order, so key order equals record order and the expected lists can
// be compared unsorted.
TEST_F(IndexedFetchTest, EveryFetchPassesOverDeletedAndRemovedRecords)
{
    // Key order: ann(1) bob(2,deleted) cat(3) dan(4,removed) eve(5) fay(6)
    Make({"ann", "bob", "cat", "dan", "eve", "fay"}, " * r  ");
    struct Case {
        const char *what;
        std::function<recordinfo *()> fetch;
        Records expected;
    } cases[] = {
        {"equal on deleted", [&] { return FetchKeyEqual(table, index, "bob"); }, {}},
        {"not equal", [&] { return FetchKeyNotEqual(table, index, "cat"); }, {1, 5, 6}},
        {"prefix", [&] { return FetchKeyPrefix(table, index, "fa", 2); }, {6}},
        {"not prefix", [&] { return FetchKeyNotPrefix(table, index, "e", 1); }, {1, 3, 6}},
        {"less", [&] { return FetchKeyLess(table, index, "eve"); }, {1, 3}},
        {"less equal", [&] { return FetchKeyLessEqual(table, index, "eve"); }, {1, 3, 5}},
        {"greater", [&] { return FetchKeyGreater(table, index, "ann"); }, {3, 5, 6}},
        {"greater equal", [&] { return FetchKeyGreaterEqual(table, index, "dan"); }, {5, 6}},
        {"between", [&] { return FetchKeyBetween(table, index, "bob", "dan"); }, {3}},
        {"not between", [&] { return FetchKeyNotBetween(table, index, "bob", "eve"); }, {1, 6}},
        {"like", [&] { return FetchKeyLike(table, index, "%a%"); }, {1, 3, 6}},
        {"not like", [&] { return FetchKeyNotLike(table, index, "%a%"); }, {5}},
    };
    // For example, LIKE %a% matches ann, cat, dan and fay; dan is removed, which leaves 1, 3, 6.
    // The range bob to dan leaves only cat, as both ends are inactive. That an end belongs to the
    // range shows in "not between" bob and eve, where the active eve is absent.
    for (const Case &c : cases)
        EXPECT_EQ(AllFetched(c.fetch), c.expected) << c.what;

    // These take the same bounds as the fetch cases of the same name and expect the same records.
    struct LocateCase {
        const char *what;
        std::function<int64_t()> locate;
        Records expected;
    } locates[] = {
        {"not equal", [&] { return LocateKeyNotEqual(table, index, "cat"); }, {1, 5, 6}},
        {"less", [&] { return LocateKeyLess(table, index, "eve"); }, {1, 3}},
        {"less equal", [&] { return LocateKeyLessEqual(table, index, "eve"); }, {1, 3, 5}},
        {"greater", [&] { return LocateKeyGreater(table, index, "ann"); }, {3, 5, 6}},
        {"greater equal", [&] { return LocateKeyGreaterEqual(table, index, "dan"); }, {5, 6}},
        {"between", [&] { return LocateKeyBetween(table, index, "bob", "dan"); }, {3}},
        {"not between", [&] { return LocateKeyNotBetween(table, index, "bob", "eve"); }, {1, 6}},
    };
    for (const LocateCase &c : locates)
        EXPECT_EQ(AllLocated(c.locate), c.expected) << c.what;

    // The fetched record is in the table's record list.
    ASSERT_NE(RewindIndexByName(table, "names.ndx"), nullptr);
    // Bob is excluded as the bound, and cat, the next key, is active, so a single fetch reaches
    // it.
    ASSERT_NE(FetchKeyGreater(table, index, "bob"), nullptr);
    EXPECT_EQ(Name(), "cat");
}

TEST_F(IndexedFetchTest, UniqueFetchMakesOneAttempt)
{
    Make({"ann", "bob", "cat"}, "*  ");
    ASSERT_NE(RewindIndexByName(table, "names.ndx"), nullptr);
    // The first distinct key names deleted record 1: NULL, no further key tried.
    EXPECT_EQ(FetchKeyUnique(table, index, "name"), nullptr);
    // Bob comes next only because the call with the lower-case name moved past ann; had it stayed
    // there, this call would have met the deleted record and given NULL.
    ASSERT_NE(FetchKeyUnique(table, index, "NAME"), nullptr);
    EXPECT_EQ(Name(), "bob");
    ASSERT_NE(FetchKeyUnique(table, index, "NAME"), nullptr);
    EXPECT_EQ(Name(), "cat");
    EXPECT_EQ(FetchKeyUnique(table, index, "NAME"), nullptr);
    EXPECT_EQ(FetchKeyUnique(table, index, nullptr), nullptr);
}

TEST_F(IndexedFetchTest, NullArguments)
{
    // Both records are active, so a NULL or 0 below comes from the null argument and not from a
    // skipped record.
    Make({"ann", "bob"}, "  ");
    EXPECT_EQ(FetchKeyEqual(table, nullptr, "ann"), nullptr);
    EXPECT_EQ(FetchKeyLess(table, nullptr, "bob"), nullptr);
    EXPECT_EQ(FetchKeyEqual(table, index, nullptr), nullptr);
    EXPECT_EQ(FetchKeyPrefix(table, index, nullptr, 1), nullptr);
    EXPECT_EQ(FetchKeyNotPrefix(table, index, nullptr, 1), nullptr);
    EXPECT_EQ(FetchKeyLike(table, index, nullptr), nullptr);
    EXPECT_EQ(FetchKeyNotLike(table, index, nullptr), nullptr);
    EXPECT_EQ(LocateKeyEqual(table, nullptr, "ann"), 0);
    EXPECT_EQ(LocateKeyBetween(table, nullptr, "a", "z"), 0);
    EXPECT_EQ(CountKeyEqual(table, nullptr, "ann"), 0);
    EXPECT_EQ(RewindIndexByName(table, nullptr), nullptr);
    EXPECT_EQ(RewindIndexByName(nullptr, "names.ndx"), nullptr);
    EXPECT_FALSE(CopyKeyEqualToTable(table, index, nullptr, "c.dbf"));
    EXPECT_FALSE(CopyKeyEqualToTable(table, index, "ann", nullptr));
    EXPECT_FALSE(CopyKeyBetweenToTable(table, index, "a", nullptr, "c.dbf"));
    // The refused copies must fail before they create their target file.
    EXPECT_FALSE(home.exists("c.dbf"));
    // Without an index there are no matches: the new table stays empty.
    ASSERT_TRUE(CopyKeyEqualToTable(table, nullptr, "ann", "n.dbf"));
    TABLEOBJECT *copy = OpenDf(obj, "n.dbf");
    ASSERT_NE(copy, nullptr);
    tables.push_back(copy);
    EXPECT_EQ(copy->RecordCount(), 0);
}

TEST_F(IndexedFetchTest, CopiesHoldEveryActiveMatch)
{
    Make({"ann", "bob", "cat", "dan", "eve"}, "  *  ");
    ASSERT_NE(RewindIndexByName(table, "names.ndx"), nullptr);
    ASSERT_TRUE(CopyKeyGreaterToTable(table, index, "ann", "greater.dbf"));
    ASSERT_NE(RewindIndexByName(table, "names.ndx"), nullptr);
    // No name lies between x and z, yet the copy succeeds and leaves a table without records.
    ASSERT_TRUE(CopyKeyBetweenToTable(table, index, "x", "z", "none.dbf"));
    // A copy moves the index as a fetch does, so the next one needs a rewind to see the keys from
    // the start.
    ASSERT_NE(RewindIndexByName(table, "names.ndx"), nullptr);
    ASSERT_TRUE(CopyKeyEqualToTable(table, index, "eve", "equal.dbf"));
    ASSERT_NE(RewindIndexByName(table, "names.ndx"), nullptr);
    ASSERT_TRUE(CopyKeyLessToTable(table, index, "cat", "less.dbf"));

    struct Case {
        const char *file;
        std::vector<std::string> names;
    } cases[] = {
        {"greater.dbf", {"bob", "dan", "eve"}},
        {"none.dbf", {}},
        {"equal.dbf", {"eve"}},
        {"less.dbf", {"ann", "bob"}},
    };
    for (const Case &c : cases) {
        TABLEOBJECT *copy = OpenDf(obj, c.file);
        ASSERT_NE(copy, nullptr) << c.file;
        tables.push_back(copy);
        ASSERT_EQ(copy->RecordCount(), static_cast<int64_t>(c.names.size())) << c.file;
        ASSERT_EQ(copy->field_count, 1);
        for (size_t i = 0; i < c.names.size(); ++i) {
            // The copy numbers its records afresh from 1 in key order: dan is record 4 in the
            // source but record 2 in greater.dbf, because the deleted cat is left out.
            recordinfo *list = copy->GoToEx(static_cast<int64_t>(i + 1));
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(std::string(list->value, 3), c.names[i]) << c.file;
        }
    }
}

} // namespace
