// Key search: the seeks over text and numeric indexes, as tables of value ->
// records in key order, on bulk-built indexes of one and of several leaves.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "index/key_insert.h"
#include "index/key_search.h"
#include "index/navigation.h"
#include "index/page_cache.h"
#include "index_fixture.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_list.h"

namespace {

using Records = std::vector<int64_t>;

class KeySearchTest : public IndexTest {
protected:
    INDEXOBJECT *IndexOver(TABLEOBJECT *table, const std::vector<std::string> &fields, const std::string &file)
    {
        EXPECT_GE(Build(table, fields, file), 0);
        return OpenIndex(table, file.c_str());
    }

    // people.dbf of count records named n0000, n0001, ... in runs of run
    // records each, in *table, and its index names.ndx on NAME.
    INDEXOBJECT *NamesInRuns(int count, int run, TABLEOBJECT **table)
    {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "n%04d", i / run);
            names.push_back(name);
        }
        *table = MakeNames(names);
        return *table != nullptr ? IndexOver(*table, {"NAME"}, "names.ndx") : nullptr;
    }

    // Every record a seek yields from a rewind until it gives 0.
    template <class Seek>
    Records All(TABLEOBJECT *table, INDEXOBJECT *index, Seek seek)
    {
        Records out;
        EXPECT_TRUE(RewindIndex(table, index));
        for (int i = 0; i < 10000; ++i) {
            int64_t r = seek(index);
            if (r == 0)
                break;
            out.push_back(r);
        }
        return out;
    }
};

TEST_F(KeySearchTest, TextSeeksYieldTheirRecordsInKeyOrder)
{
    // Key order: abc(5) ABD(3) AC(4) smith(1) SMITH(2) Smyth(6)
    TABLEOBJECT *table = MakeNames({"smith", "SMITH ", "ABD", "AC", "abc", "Smyth"});
    ASSERT_NE(table, nullptr);
    INDEXOBJECT *index = IndexOver(table, {"NAME"}, "names.ndx");
    ASSERT_NE(index, nullptr);

    struct Case {
        const char *what;
        std::function<int64_t(INDEXOBJECT *)> seek;
        Records expected;
    } cases[] = {
        {"equal ignores case and blanks", [](INDEXOBJECT *i) { return SeekKeyEqual(i, "  Smith"); }, {1, 2}},
        {"equal none", [](INDEXOBJECT *i) { return SeekKeyEqual(i, "smit"); }, {}},
        {"not equal", [](INDEXOBJECT *i) { return SeekKeyNotEqual(i, "smith"); }, {5, 3, 4, 6}},
        {"less", [](INDEXOBJECT *i) { return SeekKeyLess(i, "AC"); }, {5, 3}},
        {"less equal", [](INDEXOBJECT *i) { return SeekKeyLessEqual(i, "ac"); }, {5, 3, 4}},
        {"less beyond all yields all", [](INDEXOBJECT *i) { return SeekKeyLess(i, "zzz"); }, {5, 3, 4, 1, 2, 6}},
        {"greater", [](INDEXOBJECT *i) { return SeekKeyGreater(i, "AC"); }, {1, 2, 6}},
        {"greater than the largest", [](INDEXOBJECT *i) { return SeekKeyGreater(i, "smyth"); }, {}},
        {"greater equal", [](INDEXOBJECT *i) { return SeekKeyGreaterEqual(i, "ac"); }, {4, 1, 2, 6}},
        {"between", [](INDEXOBJECT *i) { return SeekKeyBetween(i, "abd", "smith"); }, {3, 4, 1, 2}},
        {"between low above high", [](INDEXOBJECT *i) { return SeekKeyBetween(i, "smith", "abd"); }, {}},
        {"not between", [](INDEXOBJECT *i) { return SeekKeyNotBetween(i, "abd", "smith"); }, {5, 6}},
        {"prefix", [](INDEXOBJECT *i) { return SeekKeyPrefix(i, "AB", 2); }, {5, 3}},
        {"not prefix", [](INDEXOBJECT *i) { return SeekKeyNotPrefix(i, "sm", 2); }, {5, 3, 4}},
        {"like literal start", [](INDEXOBJECT *i) { return SeekKeyLike(i, "AB%"); }, {5, 3}},
        {"like wildcard start", [](INDEXOBJECT *i) { return SeekKeyLike(i, "%TH"); }, {1, 2, 6}},
        {"like one character", [](INDEXOBJECT *i) { return SeekKeyLike(i, "sm_th"); }, {1, 2, 6}},
        {"like without wildcard refused", [](INDEXOBJECT *i) { return SeekKeyLike(i, "ABC"); }, {}},
        {"not like", [](INDEXOBJECT *i) { return SeekKeyNotLike(i, "s%"); }, {5, 3, 4}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(All(table, index, c.seek), c.expected) << c.what;

    // Beyond the last key: the flag is set and nothing is found.
    ASSERT_TRUE(RewindIndex(table, index));
    EXPECT_EQ(SeekKeyEqual(index, "zzz"), 0);
    EXPECT_EQ(CountEqualKeys(index, "SMITH"), 2);
}

// A seek's value is taken without the blanks around it, however many; a
// value that does not fit a key text finds nothing.
TEST_F(KeySearchTest, SeekValuesAreTakenWithoutTheirBlanks)
{
    TABLEOBJECT *table = MakeNames({"smith", "jones", "SMITH"});
    ASSERT_NE(table, nullptr);
    INDEXOBJECT *index = IndexOver(table, {"NAME"}, "names.ndx");
    ASSERT_NE(index, nullptr);
    const std::string blanks(2000, ' ');
    struct Case {
        std::string value;
        Records expected;
    };
    const Case cases[] = {
        {"smith", {1, 3}},
        {blanks + "smith", {1, 3}},
        {"smith" + blanks, {1, 3}},
        {blanks + "Jones" + blanks, {2}},
        {std::string(255, 'a'), {}},
        {blanks + std::string(300, 'a') + blanks, {}},
        {blanks, {}},
    };
    for (const Case &c : cases) {
        Records got = All(table, index, [&](INDEXOBJECT *i) { return SeekKeyEqual(i, c.value.c_str()); });
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.expected) << c.value.size();
        Records at_once;
        ASSERT_TRUE(RewindIndex(table, index));
        SeekEveryKeyEqual(index, c.value.c_str(), &at_once);
        std::sort(at_once.begin(), at_once.end());
        EXPECT_EQ(at_once, c.expected) << c.value.size();
    }
}

// The first n characters of a prefix value are compared as they stand, a
// blank among them too (the fixed start of LIKE 'ab %'); only the blanks
// before the value are dropped, as the keys' are.
TEST_F(KeySearchTest, PrefixBlanksWithinItsLengthAreCompared)
{
    // Key order: a b(6) ab(2) ab  y(5) ab cd(1) AB X(3) abc(4)
    TABLEOBJECT *table = MakeNames({"ab cd", "ab", "AB X", "abc", "ab  y", "a b"});
    ASSERT_NE(table, nullptr);
    INDEXOBJECT *index = IndexOver(table, {"NAME"}, "names.ndx");
    ASSERT_NE(index, nullptr);
    struct Case {
        const char *value;
        int64_t n;
        Records prefix;
        Records not_prefix;
    };
    const Case cases[] = {
        {"ab ", 3, {5, 1, 3}, {6, 2, 4}},
        {"ab  ", 4, {5}, {6, 2, 1, 3, 4}},
        {"  ab x", 4, {3}, {6, 2, 5, 1, 4}},
        {"ab ", 2, {2, 5, 1, 3, 4}, {6}},
        {"a ", 2, {6}, {2, 5, 1, 3, 4}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(All(table, index, [&](INDEXOBJECT *i) { return SeekKeyPrefix(i, c.value, c.n); }), c.prefix)
            << "'" << c.value << "' " << c.n;
        EXPECT_EQ(All(table, index, [&](INDEXOBJECT *i) { return SeekKeyNotPrefix(i, c.value, c.n); }), c.not_prefix)
            << "'" << c.value << "' " << c.n;
    }
}

TEST_F(KeySearchTest, NumericSeeksCompareByValue)
{
    TABLEOBJECT *table = MakeTable("amounts.dbf", {{"AMOUNT", 'N', 8, 2}},
                                   {{"    7.00"}, {"       7"}, {"   10.50"}, {"    9.00"}, {"   -1.00"}});
    ASSERT_NE(table, nullptr);
    INDEXOBJECT *index = IndexOver(table, {"AMOUNT"}, "amounts.ndx");
    ASSERT_NE(index, nullptr);
    // Equal keys come in the build's order: compared as sets.
    auto sorted = [](Records r) {
        std::sort(r.begin(), r.end());
        return r;
    };
    EXPECT_EQ(sorted(All(table, index, [](INDEXOBJECT *i) { return SeekKeyEqual(i, "7"); })), (Records{1, 2}));
    EXPECT_EQ(All(table, index, [](INDEXOBJECT *i) { return SeekKeyGreater(i, "9"); }), (Records{3}));
    Records upto = All(table, index, [](INDEXOBJECT *i) { return SeekKeyLessEqual(i, "7"); });
    ASSERT_EQ(upto.size(), 3u);
    EXPECT_EQ(upto[0], 5);
    EXPECT_EQ(sorted(upto), (Records{1, 2, 5}));
    Records between = All(table, index, [](INDEXOBJECT *i) { return SeekKeyBetween(i, "0", "9.5"); });
    ASSERT_EQ(between.size(), 3u);
    EXPECT_EQ(between[2], 4);
    EXPECT_EQ(sorted(between), (Records{1, 2, 4}));

    CapturedMessages().clear();
    EXPECT_EQ(All(table, index, [](INDEXOBJECT *i) { return SeekKeyEqual(i, "seven"); }), Records{});
    EXPECT_FALSE(Saw("invalid number"));
    EXPECT_EQ(All(table, index, [](INDEXOBJECT *i) { return SeekKeyLess(i, "seven"); }), Records{});
    EXPECT_TRUE(Saw("invalid number"));
    EXPECT_EQ(All(table, index, [](INDEXOBJECT *i) { return SeekKeyPrefix(i, "7", 1); }), Records{});
}

TEST_F(KeySearchTest, SearchesCrossLeavesAndReadOnlyTheFirstKeyField)
{
    // 1000 records over a width-10 field: two leaves under a root.
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 1000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "n%04d", i / 2);
        rows.push_back({name, i % 2 == 0 ? "even" : "odd"});
    }
    TABLEOBJECT *table = MakeTable("pairs.dbf", {{"NAME", 'C', 10}, {"KIND", 'C', 5}}, rows);
    ASSERT_NE(table, nullptr);
    INDEXOBJECT *index = IndexOver(table, {"NAME", "KIND"}, "pairs.ndx");
    ASSERT_NE(index, nullptr);
    ASSERT_GE(index->LeafCount(), 2);
    // The pair straddling the first leaf's end, and the last pair.
    Records straddle = All(table, index, [](INDEXOBJECT *i) { return SeekKeyEqual(i, "n0262"); });
    std::sort(straddle.begin(), straddle.end());
    EXPECT_EQ(straddle, (Records{525, 526}));
    EXPECT_EQ(All(table, index, [](INDEXOBJECT *i) { return SeekKeyGreater(i, "n0498"); }).size(), 2u);
    EXPECT_EQ(All(table, index, [](INDEXOBJECT *i) { return SeekKeyLess(i, "n0003"); }).size(), 6u);
    EXPECT_EQ(All(table, index, [](INDEXOBJECT *i) { return SeekKeyNotLike(i, "n0%"); }).size(), 0u);

    // FindUnique: one record per distinct first-field value.
    ASSERT_TRUE(RewindIndex(table, index));
    int64_t distinct = 0;
    while (FindUnique(index, "name") != 0 && distinct < 2000)
        ++distinct;
    EXPECT_EQ(distinct, 500);
    CapturedMessages().clear();
    EXPECT_EQ(FindUnique(index, "KIND"), 0);
    EXPECT_TRUE(Saw("FindUnique: Key name not found."));
}

// SeekEveryKeyEqual folds the value once for a run of equal seeks: on the
// same index it yields what SeekKeyEqual called until it gives 0 yields, in
// the same order, for keys within a leaf, keys running on into the next
// leaf, missing keys, keys beyond the last and values no number on a
// numeric index; and it leaves the index where that loop leaves it.
TEST_F(KeySearchTest, EveryEqualKeyAtOnceIsWhatTheSeekGivesOneByOne)
{
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 1200; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "n%04d", i / 3);
        char amount[16];
        std::snprintf(amount, sizeof amount, "%8d", i / 4);
        rows.push_back({name, amount});
    }
    TABLEOBJECT *table = MakeTable("triples.dbf", {{"NAME", 'C', 10}, {"AMOUNT", 'N', 8}}, rows);
    ASSERT_NE(table, nullptr);
    INDEXOBJECT *names = IndexOver(table, {"NAME"}, "triples.ndx");
    ASSERT_NE(names, nullptr);
    INDEXOBJECT *amounts = IndexOver(table, {"AMOUNT"}, "amounts.ndx");
    ASSERT_NE(amounts, nullptr);
    ASSERT_GE(names->LeafCount(), 2);
    struct Case {
        INDEXOBJECT *index;
        const char *value;
    };
    const Case cases[] = {
        {names, "n0000"},  {names, " N0262 "}, {names, "n0263"}, {names, "n0399"}, {names, "n0400"},
        {names, "m"},      {names, "zzz"},     {names, ""},      {amounts, "0"},   {amounts, " 150 "},
        {amounts, "299"},  {amounts, "300"},   {amounts, "-1"},  {amounts, "seven"}, {amounts, "12.0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        Records one_by_one = All(table, c.index, [&](INDEXOBJECT *i) { return SeekKeyEqual(i, c.value); });
        const int64_t node = c.index->current_node_offset;
        const int64_t slot = c.index->current_slot;
        const uint8_t beyond = c.index->beyond_last;
        Records at_once;
        ASSERT_TRUE(RewindIndex(table, c.index));
        SeekEveryKeyEqual(c.index, c.value, &at_once);
        EXPECT_EQ(at_once, one_by_one);
        EXPECT_EQ(c.index->current_node_offset, node);
        EXPECT_EQ(c.index->current_slot, slot);
        EXPECT_EQ(c.index->beyond_last, beyond);
    }
    EXPECT_EQ(All(table, names, [](INDEXOBJECT *i) { return SeekKeyEqual(i, "n0262"); }).size(), 3u);
    EXPECT_EQ(All(table, amounts, [](INDEXOBJECT *i) { return SeekKeyEqual(i, "150"); }).size(), 4u);
}

// A run of equal keys read at once sees what another process did to the
// tree since the last run: duplicates added at both ends of the run and
// across a leaf's end, one of them deleted, a run emptied.
TEST_F(KeySearchTest, EveryEqualKeyAtOnceSeesAnotherProcesssChange)
{
    TABLEOBJECT *mine = nullptr;
    INDEXOBJECT *index = NamesInRuns(900, 3, &mine);
    ASSERT_NE(index, nullptr);
    ASSERT_EQ(index->KeyCount(), 900);
    ASSERT_GE(index->LeafCount(), 2);
    const char *values[] = {"n0000", "n0150", "n0262", "n0263", "n0299", "n0300"};
    auto every = [&](const char *value) {
        Records got;
        EXPECT_TRUE(RewindIndex(mine, index));
        SeekEveryKeyEqual(index, value, &got);
        std::sort(got.begin(), got.end());
        return got;
    };
    for (const char *value : values)
        every(value);  // the tree is held from here on

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TABLEOBJECT *t = OpenAsAnotherSession("people.dbf", "names.ndx");
        bool ok = t != nullptr;
        for (const char *value : values)
            for (int copy = 0; ok && copy < 40; ++copy)
                ok = SetRecordField(t->records, "NAME", value) == 1 && AddCurrentRecord(t) == 1;
        // One of the first run's and all of the last leaf's last run.
        ok = ok && t->GoToEx(2) != nullptr && DeleteRecord(t) == 1;
        for (int64_t r = 898; ok && r <= 900; ++r)
            ok = t->GoToEx(r) != nullptr && DeleteRecord(t) == 1;
        ok = ok && CloseDf(t);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Record r of the built ones holds n%04d of (r - 1) / 3; the child's
    // 40 copies of the k-th value are records 901 + 40k on.
    for (size_t k = 0; k < std::size(values); ++k) {
        const char *value = values[k];
        SCOPED_TRACE(value);
        Records expected;
        const int64_t v = std::atoi(value + 1);
        for (int64_t r = 3 * v + 1; r <= 3 * v + 3 && r <= 900; ++r)
            if (r != 2 && r < 898)
                expected.push_back(r);
        for (int64_t r = 901 + 40 * static_cast<int64_t>(k); r < 941 + 40 * static_cast<int64_t>(k); ++r)
            expected.push_back(r);
        EXPECT_EQ(every(value), expected);
    }
}

// Inside a statement the held pages of a checked tree serve without a look
// at the file, until a page must be read: a run of equal keys that must read
// one after another process's change finds the change there, starts again
// from the root and gives the changed tree's records, each once.
TEST_F(KeySearchTest, EveryEqualKeyAtOnceStartsAgainWhenTheTreeChangesUnderIt)
{
    TABLEOBJECT *mine = nullptr;
    INDEXOBJECT *index = NamesInRuns(1200, 4, &mine);
    ASSERT_NE(index, nullptr);
    ASSERT_GE(index->LeafCount(), 3);
    // n0137's records 549..552 are the last entry of the first leaf and the
    // first three of the second.
    auto every = [&](INDEXOBJECT *i, TABLEOBJECT *t, const char *value) {
        Records got;
        EXPECT_TRUE(RewindIndex(t, i));
        SeekEveryKeyEqual(i, value, &got);
        std::sort(got.begin(), got.end());
        return got;
    };
    EXPECT_EQ(every(index, mine, "n0137"), (Records{549, 550, 551, 552}));
    DropIndexPages(index);

    BeginIndexStatement();
    EXPECT_EQ(every(index, mine, "n0000").size(), 4u);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TABLEOBJECT *t = OpenAsAnotherSession("people.dbf", "names.ndx");
        bool ok = t != nullptr;
        for (int copy = 0; ok && copy < 40; ++copy)
            ok = SetRecordField(t->records, "NAME", "n0137") == 1 && AddCurrentRecord(t) == 1;
        ok = ok && CloseDf(t);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const Records got = every(index, mine, "n0137");
    EndIndexStatement();
    // The child's records follow the 1200 built ones.
    Records expected = {549, 550, 551, 552};
    for (int64_t r = 1201; r <= 1240; ++r)
        expected.push_back(r);
    EXPECT_EQ(got, expected);
}

// A search reads its leaf where the page is held; a page brought into that
// memory while the search stands on the leaf must not change what it reads.
TEST_F(KeySearchTest, ASearchStandingOnALeafReadsItAfterItsPageIsReplaced)
{
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 1000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "n%04d", i / 2);
        rows.push_back({name});
    }
    TABLEOBJECT *table = MakeTable("pairs.dbf", {{"NAME", 'C', 10}}, rows);
    ASSERT_NE(table, nullptr);
    INDEXOBJECT *index = IndexOver(table, {"NAME"}, "pairs.ndx");
    ASSERT_NE(index, nullptr);
    ASSERT_GE(index->LeafCount(), 2);
    // One page held: every page read takes the memory of the one before.
    ASSERT_TRUE(SetIndexPageLimit(index, 1));
    for (const char *value : {"n0010", "n0262", "n0499"}) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(RewindIndex(table, index));
        Records found;
        int64_t first = SeekKeyEqual(index, value);
        ASSERT_NE(first, 0);
        found.push_back(first);
        uint8_t header[kNodeHeaderSize];
        ASSERT_TRUE(ReadNodeHeader(index, index->RootOffset(), header));
        for (int64_t r; (r = SeekKeyEqual(index, value)) != 0 && found.size() < 10;)
            found.push_back(r);
        std::sort(found.begin(), found.end());
        int64_t n = std::atoi(value + 1);
        EXPECT_EQ(found, (Records{2 * n + 1, 2 * n + 2}));
    }
}

// Every size of the held-page memory, down to one page, hands out slots a
// search may use: on their alignment, and reading the right records.
TEST_F(KeySearchTest, ACacheOfAnyFewPagesServesSearches)
{
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "n%04d", i);
        rows.push_back({name});
    }
    TABLEOBJECT *table = MakeTable("few.dbf", {{"NAME", 'C', 10}}, rows);
    ASSERT_NE(table, nullptr);
    INDEXOBJECT *index = IndexOver(table, {"NAME"}, "few.ndx");
    ASSERT_NE(index, nullptr);
    for (int32_t limit : {1, 2, 3, 4, 5, 7, 8, 9}) {
        SCOPED_TRACE(limit);
        ASSERT_TRUE(SetIndexPageLimit(index, limit));
        ASSERT_NE(index->pages, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(index->pages->slots) % alignof(PAGECACHESLOT), 0u);
        ASSERT_TRUE(RewindIndex(table, index));
        EXPECT_EQ(SeekKeyEqual(index, "n0123"), 124);
        EXPECT_LE(HeldIndexPages(index), limit);
    }
}

TEST_F(KeySearchTest, ResetAndSearchFieldScansLiveRecords)
{
    TABLEOBJECT *table = MakeTable("mixed.dbf", {{"NAME", 'C', 10}, {"AMOUNT", 'N', 8, 2}},
                                   {{"Smith", "    7.00"}, {"Jones", "   8"}, {"smith", "   7.00"}}, "*  ");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(ResetAndSearchField(table, "NAME", "SMITH"), 3) << "record 1 is deleted";
    EXPECT_EQ(ResetAndSearchField(table, "AMOUNT", "7"), 3);
    EXPECT_EQ(ResetAndSearchField(table, "AMOUNT", "8.0"), 2);
    EXPECT_EQ(ResetAndSearchField(table, "NAME", "nobody"), 0);
    CapturedMessages().clear();
    EXPECT_EQ(ResetAndSearchField(table, "NAME", nullptr), 0);
    EXPECT_TRUE(Saw("ResetAndSearchField: Field value is NULL"));

    EXPECT_TRUE(IsNumberText("1-2"));
    EXPECT_TRUE(IsNumberText(""));
    EXPECT_FALSE(IsNumberText(nullptr));
    EXPECT_FALSE(IsNumberText("1e5"));
}

// The node searches compare a probe folded once with each entry where it
// lies; they must order every entry as the key-text comparison does: blanks
// around either side, case, prefixes, a key filling its slot without a NUL,
// numbers by value.
TEST_F(KeySearchTest, ProbeComparisonOrdersAsTheKeyTextComparison)
{
    struct Case {
        int32_t kind;
        std::string key;  // the entry's key bytes (a NUL ends the first field)
        const char *value;
    };
    const std::vector<Case> cases = {
        {kCompareText, "abc", "ABC"},          {kCompareText, "  abc  ", "abc"},
        {kCompareText, "abc", "  abd "},       {kCompareText, "ab", "abc"},
        {kCompareText, "abc", "ab"},           {kCompareText, "", "a"},
        {kCompareText, "   ", ""},             {kCompareText, "a b", "a"},
        {kCompareText, "Zeta", "alpha"},       {kCompareText, std::string("ab\0zz", 5), "ab"},
        {kCompareText, "abcdefghij", "abcdefghij"}, {kCompareText, "abcdefghij", "abcdefghik"},
        {kCompareText, "\xe9t\xe9", "\xc9t\xe9"}, {kCompareNumeric, "  12", "12.0"},
        {kCompareNumeric, "9", "10"},          {kCompareNumeric, "-3.5", "-3.25"},
        {kCompareNumeric, "1e3", "999"},       {kCompareNumeric, "", "0"},
        // Whole numbers read where they lie, and the texts that are not.
        {kCompareNumeric, "  -0", "0"},        {kCompareNumeric, "+7", "7"},
        {kCompareNumeric, "-12", "-11"},       {kCompareNumeric, "1234567890", "1234567891"},
        {kCompareNumeric, std::string("42\0\09", 5), "42"}, {kCompareNumeric, std::string("5\0\0.5", 5), "5.5"},
        {kCompareNumeric, "12 ", "12"},        {kCompareNumeric, "12.", "12"},
        {kCompareNumeric, "3E1", "30"},        {kCompareNumeric, "\t 8", "8"},
        {kCompareNumeric, "-", "0"},           {kCompareNumeric, "12x", "12"},
        {kCompareNumeric, "9999999999", "1e10"},
    };
    INDEXOBJECT *index = AllocIndexObject(obj);
    ASSERT_NE(index, nullptr);
    const int64_t key_length = 10;  // "abcdefghij" fills it: no NUL
    SetIdxKeyLength(index->header, static_cast<int16_t>(key_length));
    for (const Case &c : cases) {
        index->compare_kind = c.kind;
        uint8_t entry[kMaxEntryLength] = {};
        std::memcpy(entry, c.key.data(), std::min<size_t>(c.key.size(), key_length));
        char text[kMaxEntryLength + 1] = {};
        std::memcpy(text, entry, key_length);
        KEYPROBE probe;
        ASSERT_TRUE(MakeKeyProbe(index, c.value, &probe)) << c.value;
        int expected = CompareKeyToValue(index, text, c.value);
        int got = CompareEntryToProbe(index, entry, &probe);
        EXPECT_EQ((got > 0) - (got < 0), (expected > 0) - (expected < 0)) << "'" << c.key << "' against '" << c.value
                                                                          << "'";
    }
    FreeIndexObject(index);
}

// Numbers read where they lie in a wide key: the digit runs around the
// double's exact range (15 digits read in place, 16 and more take the
// general path), leading zeros, and a run cut by the probe's text size.
TEST_F(KeySearchTest, ProbeComparisonOrdersWideNumbersAsTheKeyTextComparison)
{
    std::vector<std::pair<std::string, const char *>> cases = {
        {"     123456789012345", "123456789012345"}, {"     123456789012345", "123456789012346"},
        {"    1234567890123456", "1234567890123456"}, {"    1234567890123456", "1234567890123457"},
        {"   12345678901234567", "12345678901234567"}, {"   99999999999999999", "1e17"},
        {"  -999999999999999", "-999999999999999"}, {"  -9999999999999999", "-1e16"},
        {"00000000000000000042", "42"}, {"              000000", "0"},
        {"           000000007", "8"}, {"               1234.", "1234"},
        {"               12345", "12346"}, {"               12345", "12344"},
    };
    // The first character after the blanks at every place of a word of eight.
    for (int blanks = 0; blanks < 20; ++blanks) {
        cases.push_back({std::string(static_cast<size_t>(blanks), ' ') + "7", "7"});
        cases.push_back({std::string(static_cast<size_t>(blanks), ' ') + "-7", "-6"});
        cases.push_back({std::string(static_cast<size_t>(blanks), ' ') + "7.5", "7"});
        cases.push_back({std::string(static_cast<size_t>(blanks), ' ') + "\t8", "8"});
    }
    INDEXOBJECT *index = AllocIndexObject(obj);
    ASSERT_NE(index, nullptr);
    const int64_t key_length = 20;
    SetIdxKeyLength(index->header, static_cast<int16_t>(key_length));
    index->compare_kind = kCompareNumeric;
    for (const auto &[key, value] : cases) {
        uint8_t entry[kMaxEntryLength] = {};
        std::memcpy(entry, key.data(), std::min<size_t>(key.size(), key_length));
        char text[kMaxEntryLength + 1] = {};
        std::memcpy(text, entry, key_length);
        KEYPROBE probe;
        ASSERT_TRUE(MakeKeyProbe(index, value, &probe)) << value;
        int expected = CompareKeyToValue(index, text, value);
        int got = CompareEntryToProbe(index, entry, &probe);
        EXPECT_EQ((got > 0) - (got < 0), (expected > 0) - (expected < 0)) << "'" << key << "' against '" << value
                                                                          << "'";
    }
    FreeIndexObject(index);
}

// Digits are read a word of eight at a time: runs of every length from every
// place in the key, the key's last bytes among them, with the entry's tail
// (the record pointer, whose bytes may look like digits) right after the
// key, and a run cut by a NUL, a blank, a point or a letter.
TEST_F(KeySearchTest, ProbeComparisonReadsDigitWordsOnlyInsideTheKey)
{
    INDEXOBJECT *index = AllocIndexObject(obj);
    ASSERT_NE(index, nullptr);
    index->compare_kind = kCompareNumeric;
    const char *digits = "98765432109876543210";
    const std::vector<std::string> ends = {"", std::string(1, '\0'), " ", ".", "x", "e"};
    for (int64_t key_length : {1, 7, 8, 9, 12, 16, 20, 24}) {
        SetIdxKeyLength(index->header, static_cast<int16_t>(key_length));
        for (int64_t run = 1; run <= key_length && run <= 17; ++run) {
            for (int64_t start = 0; start + run <= key_length; ++start) {
                for (const std::string &end : ends) {
                    if (start + run + static_cast<int64_t>(end.size()) > key_length)
                        continue;
                    uint8_t entry[kMaxEntryLength];
                    std::memset(entry, '7', sizeof entry);  // the tail: digit-like bytes
                    std::memset(entry, ' ', static_cast<size_t>(key_length));
                    std::memcpy(entry + start, digits, static_cast<size_t>(run));
                    std::memcpy(entry + start + run, end.data(), end.size());
                    char text[kMaxEntryLength + 1] = {};
                    std::memcpy(text, entry, static_cast<size_t>(key_length));
                    const std::string number(digits, static_cast<size_t>(run));
                    for (const std::string &value : {number, number + "1", number.substr(0, number.size() - 1),
                                                     std::string("-") + number, std::string("5")}) {
                        if (value.empty())
                            continue;
                        KEYPROBE probe;
                        ASSERT_TRUE(MakeKeyProbe(index, value.c_str(), &probe)) << value;
                        int expected = CompareKeyToValue(index, text, value.c_str());
                        int got = CompareEntryToProbe(index, entry, &probe);
                        EXPECT_EQ((got > 0) - (got < 0), (expected > 0) - (expected < 0))
                            << "key length " << key_length << " '" << text << "' against '" << value << "'";
                    }
                }
            }
        }
    }
    FreeIndexObject(index);
}

}  // namespace
