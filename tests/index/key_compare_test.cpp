// Key comparison by type and positional access over bulk-built leaves.
#include <cmath>
#include <map>

#include "index/page_cache.h"
#include "index_fixture.h"
#include "core/platform/files.h"
#include "core/platform/text.h"
#include "index/key_compare.h"
#include "index/sort_file.h"

namespace {

// A key list of (type, width) parts and entries laid out for it.
class KeyCompareTest : public StoreTest {
protected:
    // Starts a new list on every call and sets type and width by hand, since AppendKeyInfo is
    // given only a name (F0, F1, ...) and 0. Call it before Entry and Order, which both walk this
    // list. It returns void because ASSERT_NE needs that.
    void Keys(const std::vector<std::pair<char, int>> &parts)
    {
        keys = nullptr;
        int i = 0;
        for (const auto &[type, width] : parts) {
            KEYINFO *k = AppendKeyInfo(obj, &keys, std::string("F").append(std::to_string(i++)).c_str(), 0);
            ASSERT_NE(k, nullptr);
            k->type = type;
            k->width = width;
        }
    }
    // Gives each value a slot of width + 1 bytes in list order, padded with NULs. For C6, L1, N5
    // the slots take 7 + 2 + 6 = 15 bytes, and the tail brings the entry to 31.
    std::string Entry(const std::vector<std::string> &values)
    {
        std::string e;
        size_t i = 0;
        for (KEYINFO *k = keys; k != nullptr; k = k->next, ++i) {
            // Fields without a value get an empty slot, so the later slots keep their offsets.
            std::string slot = i < values.size() ? values[i] : "";
            // A value must be no longer than its field's width, or the slot's last byte is no
            // longer the closing NUL.
            slot.resize(static_cast<size_t>(k->width) + 1, '\0');
            e += slot;
        }
        // The tail makes the entry as long as one in an index node, where the record number
        // follows the key.
        return e + std::string(16, '\0');
    }
    // -1, 0, 1 as IsKeyLess / IsKeyEqual / IsKeyGreater see a against b;
    // each comparison works on fresh copies (numeric ones trim in place).
    std::string Order(const std::string &a, const std::string &b)
    {
        // The answer is three characters, one for each comparison, with '.' for false. Asking all
        // three separately lets a case show that none of them holds ("...").
        std::string out;
        std::string x = a, y = b;
        out += IsKeyLess(x.data(), y.data(), keys) ? "<" : ".";
        x = a, y = b;
        out += IsKeyEqual(x.data(), y.data(), keys) ? "=" : ".";
        x = a, y = b;
        out += IsKeyGreater(x.data(), y.data(), keys) ? ">" : ".";
        return out;
    }

    // Head of the list in use. Entries must be compared under the same list they were laid out
    // with, as the slot offsets come from its widths.
    KEYINFO *keys = nullptr;
};

TEST_F(KeyCompareTest, OneFieldByType)
{
    struct Case {
        char type;
        const char *a;
        const char *b;
        const char *order;  // less, equal, greater of a against b
    };
    // The "..." rows follow from the blanks. For "  abc" against "abc", less skips the blanks and
    // finds equal text, while equal and greater meet a blank against 'a', which is neither equal
    // nor greater. "  abb" is less because b sorts before c once the blanks are skipped.
    const Case cases[] = {
        {'C', "abc", "ABC", ".=."},
        {'C', "abc", "abd", "<.."},
        {'C', "abc ", "abc", "..>"},       // the trailing blank counts
        {'C', "  abc", "abc", "..."},      // leading blanks: skipped for less only
        {'C', "  abd", "abc", "..."},
        {'C', "  abb", "abc", "<.."},
        {'C', "\xE9", "z", "..>"},         // bytes above 127 order by value
        {'V', "Zeta", "alpha", "..>"},
        {'S', "b", "A", "..>"},
        {'N', "  10.50", "10.5", ".=."},
        {'N', "9", "10", "<.."},
        {'N', "10.5   ", "10.50", ".=."},
        {'N', "abc", "0", ".=."},          // not a number: 0
        {'N', "-1", "0", "<.."},
        {'N', "1e2", "100", ".=."},
        {'N', "0x10", "0", ".=."},         // no hex
        {'N', "inf", "0", ".=."},          // no infinity
        {'N', "nan", "0", ".=."},
        {'D', "20240102", "20231231", "..>"},
        {'F', "1-2", "1", ".=."},
        {'L', "T", "F", ".=."},            // takes no part
        {'M', "x", "y", ".=."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(1, c.type) + " '" + c.a + "' vs '" + c.b + "'");
        // Width 8 holds the longest value here, the eight digits of a date, and leaves the ninth
        // byte of the slot for the NUL.
        Keys({{c.type, 8}});
        EXPECT_EQ(Order(Entry({c.a}), Entry({c.b})), c.order);
    }
}

TEST_F(KeyCompareTest, FirstFieldThatDiffersDecides)
{
    Keys({{'C', 6}, {'L', 1}, {'N', 5}});
    // The logical values differ, yet the entries are equal: the field is passed over and both
    // remaining fields match.
    EXPECT_EQ(Order(Entry({"ann", "T", "5"}), Entry({"ANN", "F", "5"})), ".=.");
    // The names decide, although the number 5 is greater than 1.
    EXPECT_EQ(Order(Entry({"ann", "T", "5"}), Entry({"bob", "T", "1"})), "<..");
    // The names tie and the logical field is skipped, so 50 against 6 decides as numbers. Compared
    // as text, "50" would come before "6".
    EXPECT_EQ(Order(Entry({"ann", "T", "50"}), Entry({"ann", "F", "6"})), "..>");
}

TEST(KeyNumbers, ReadDecimalNumbersOnly)
{
    struct Case {
        const char *text;
        double value;
    };
    // Reading stops at the first character that cannot continue a decimal number: "1-2" and "1,5"
    // both give 1, and "0x1A" gives the 0 before the x.
    const Case cases[] = {{"12", 12},     {"  -3.5  ", -3.5}, {"+4", 4},    {".5", 0.5},  {"1e3", 1000},
                          {"1-2", 1},     {"abc", 0},         {"", 0},      {"0x1A", 0},  {"inf", 0},
                          {"-infinity", 0}, {"nan", 0},       {"1,5", 1},   {"7.", 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(KeyTextToNumber(c.text), c.value);
    }
    EXPECT_EQ(KeyTextToNumber(nullptr), 0.0);
    // Whole numbers read as the general reader reads them, to the last digit
    // and the sign of zero.
    for (const char *text : {"0", "-0", "+0", "  17", "\t-42 ", "007", "999999999999999", "-999999999999999",
                             "1234567890123456", "98765432109876543210", "12abc", "5 6", "-", "+", "3.", "3.25",
                             "2e2", "4E-1", "9007199254740993"}) {
        SCOPED_TRACE(text);
        double general = ReadDecimalNumber(text);
        double read = KeyTextToNumber(text);
        // Exact equality, not the small tolerance of EXPECT_DOUBLE_EQ, so a last-digit difference
        // fails. 9007199254740993 is 2^53 + 1, which a double cannot hold, so both readers must
        // also round alike.
        EXPECT_EQ(read, general);
        // Needed on its own because -0.0 == 0.0 is true, so the check above cannot tell the two
        // zeros apart.
        EXPECT_EQ(std::signbit(read), std::signbit(general));
    }
}

// Positional access over a freshly built index of width-10 keys
// (604 keys per node).
class PositionTest : public IndexTest {
protected:
    // Builds keys k000000 up to count - 1, each once, in scrambled record order. Key value v
    // therefore has key number v + 1. Returns null if the table, the build or its key count fails.
    INDEXOBJECT *BuildOpen(int count)
    {
        std::vector<std::string> values;
        for (int i = 0; i < count; ++i) {
            char text[16];
            // 7919 is prime, so the remainders run through every value below count once, provided
            // count is not a multiple of it. With count 1000, i = 1 gives 919, so record 2 holds
            // k000919.
            std::snprintf(text, sizeof text, "k%06d", (i * 7919) % count);
            values.push_back(text);
        }
        table = MakeNames(values);
        if (table == nullptr || Build(table, {"NAME"}, "pos.ndx") != count)
            return nullptr;
        // The same formula turned round, so it must change together with the one above: for count
        // 1000, record_of[919] is 2.
        for (int i = 0; i < count; ++i)
            record_of[(i * 7919) % count] = i + 1;
        return OpenIndex(table, "pos.ndx");
    }
    TABLEOBJECT *table = nullptr;
    std::map<int, int64_t> record_of;  // key value -> record number
};

TEST_F(PositionTest, KeyNumberMapsToRecordNumberAcrossLeaves)
{
    INDEXOBJECT *ix = BuildOpen(1000);
    ASSERT_NE(ix, nullptr);
    // 529 keys go to the first leaf and the other 471 to the second.
    EXPECT_EQ(ix->LeafCount(), 2);
    for (int n = 1; n <= 1000; ++n)
        ASSERT_EQ(NDX::GoTo(ix, n), record_of[n - 1]) << n;

    EXPECT_EQ(NDX::GoTo(ix, 1), record_of[0]);
    // Nodes take 16384 bytes each. With two leaves the first starts at 32768 and the second at
    // 49152, whereas a lone leaf starts at 16384.
    EXPECT_EQ(ix->current_node_offset, 32768);
    // The bulk build fills a leaf of 604 slots with 529 entries.
    EXPECT_EQ(NDX::GoTo(ix, 529), record_of[528]);
    EXPECT_EQ(ix->current_node_offset, 32768);
    EXPECT_EQ(ix->current_slot, 529);
    EXPECT_EQ(ix->current_key, 529);
    EXPECT_EQ(NDX::GoTo(ix, 530), record_of[529]);
    EXPECT_EQ(ix->current_node_offset, 49152);
    EXPECT_EQ(ix->current_slot, 1);
    // The slot passed in counts from 0, while current_slot counts from 1. In the second leaf, slot
    // 9 gives 529 + 9 + 1 = 539.
    EXPECT_EQ(SetKeyNumberFromSlot(ix, 9), 539);
}

TEST_F(PositionTest, FullSingleLeafAndOutOfRangeNumbers)
{
    // 529 is the most keys the bulk build puts in one leaf, so one more would need a second.
    INDEXOBJECT *ix = BuildOpen(529);
    ASSERT_NE(ix, nullptr);
    EXPECT_EQ(ix->LeafCount(), 1);
    EXPECT_EQ(NDX::GoTo(ix, 529), record_of[528]);
    EXPECT_EQ(ix->current_node_offset, 16384);
    // Also sets the current key to 1, which the check after the refused GoTo relies on.
    EXPECT_EQ(SetKeyNumberFromSlot(ix, 0), 1);

    CapturedMessages().clear();
    EXPECT_EQ(NDX::GoTo(ix, 530), 0);
    EXPECT_TRUE(SawTitled("QUORVANE DBMS", "NDX::GoTo:Record no is greater than total key"));
    // A refused number leaves the position where it was.
    EXPECT_EQ(ix->current_key, 1);
    EXPECT_EQ(NDX::GoTo(ix, 0), 0);
    EXPECT_TRUE(SawTitled("QUORVANE DBMS", "NDX::GoTo: Record no is less than 1"));
    // With this at 0, GoTo still refuses a number below 1 but shows no message. LoadLeaf's
    // messages further down appear all the same.
    inst->storage_messages = 0;
    CapturedMessages().clear();
    EXPECT_EQ(NDX::GoTo(ix, -5), 0);
    EXPECT_TRUE(CapturedMessages().empty());

    // Leaves are numbered from 0, so 1 is already past the end of a single-leaf index.
    EXPECT_FALSE(NDX::LoadLeaf(ix, 1));
    EXPECT_TRUE(SawTitled("NDX::LoadLeaf:Leaf no greater than leaf count",
                          "Total Leaf=1  Requested Leaf=1 Caps=604 TotalKey=529"));
    EXPECT_FALSE(NDX::LoadLeaf(ix, -1));
    EXPECT_TRUE(SawTitled("QUORVANE DBMS", "NDX::LoadLeaf:Leaf no less than 1"));
}

TEST_F(PositionTest, KeysOfOneLeafReadTheFileOnce)
{
    INDEXOBJECT *ix = BuildOpen(1000);
    ASSERT_NE(ix, nullptr);
    ix->FreeFileBuf();  // every page from the file
    EXPECT_EQ(HeldIndexPages(ix), 0);
    EXPECT_EQ(NDX::GoTo(ix, 700), record_of[699]);
    EXPECT_EQ(NDX::GoTo(ix, 900), record_of[899]);
    // Keys 700 and 900 both lie in the second leaf (530 to 1000), so the second GoTo finds its
    // page already held.
    EXPECT_EQ(HeldIndexPages(ix), 1);
}

TEST_F(PositionTest, NextAndPreviousKeysWalkInKeyOrder)
{
    INDEXOBJECT *ix = BuildOpen(700);
    ASSERT_NE(ix, nullptr);
    ASSERT_EQ(NDX::GoTo(ix, 603), record_of[602]);
    EXPECT_EQ(GoToNextKey(ix), record_of[603]);
    EXPECT_EQ(GoToNextKey(ix), record_of[604]);
    EXPECT_EQ(GoToPreviousKey(ix), record_of[603]);
    ASSERT_EQ(NDX::GoTo(ix, 700), record_of[699]);
    // Stepping past the last key gives 0, which is no record number.
    EXPECT_EQ(GoToNextKey(ix), 0);
    ASSERT_EQ(NDX::GoTo(ix, 1), record_of[0]);
    EXPECT_EQ(GoToPreviousKey(ix), 0);
    // A step back from the first key fails without moving the position.
    EXPECT_EQ(ix->current_key, 1);
}

// A regoto answers the record at the current key number again, loading that
// key's leaf when another one is in hand.
TEST_F(PositionTest, RegotoGivesTheRecordAtTheCurrentKey)
{
    INDEXOBJECT *ix = BuildOpen(1000);
    ASSERT_NE(ix, nullptr);
    ASSERT_EQ(NDX::GoTo(ix, 700), record_of[699]);
    ASSERT_EQ(GoToNextKey(ix), record_of[700]);
    EXPECT_EQ(GetIndexKeyPosition(table, ix), 701);
    // Brings in the first leaf while the current key number stays 701, so the regoto has to load
    // the second leaf again.
    ASSERT_TRUE(NDX::LoadLeaf(ix, 0));
    EXPECT_EQ(RegotoIndexPosition(table, ix), record_of[700]);
    EXPECT_EQ(ix->current_key, 701);
    EXPECT_EQ(ix->current_node_offset, 49152);
    ASSERT_EQ(NDX::GoTo(ix, 3), record_of[2]);
    EXPECT_EQ(RegotoIndexPosition(table, ix), record_of[2]);

    EXPECT_EQ(RegotoIndexPosition(table, nullptr), 0);
}

TEST_F(PositionTest, EmptyIndexAndRecordCount)
{
    INDEXOBJECT *ix = BuildOpen(5);
    ASSERT_NE(ix, nullptr);
    EXPECT_FALSE(EmptyIndex(table, ix));
    EXPECT_TRUE(EmptyIndex(table, nullptr));
    // The index was opened as "pos.ndx", so the name is matched without regard to case.
    EXPECT_FALSE(EmptyIndexByName(table, "POS.NDX"));
    EXPECT_EQ(GetIndexRecordCount(table, ix), 5);

    ASSERT_EQ(Build(table, {"NAME"}, "none.ndx", 2), 0);  // no deleted records
    // An index with no keys is still built and can be opened, unlike the null index above, which
    // also counts as empty.
    INDEXOBJECT *none = OpenIndex(table, "none.ndx");
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(EmptyIndex(table, none));
}

TEST_F(PositionTest, PrepareChecksKeyTypesWidthsAndTotals)
{
    TABLEOBJECT *t = MakeNames({"a"});
    ASSERT_NE(t, nullptr);
    // Names the fields K0, K1 and so on, which the expected messages below quote.
    auto list = [&](const std::vector<std::pair<char, int>> &parts) {
        KEYINFO *keys = nullptr;
        int i = 0;
        for (const auto &[type, width] : parts) {
            KEYINFO *k = AppendKeyInfo(obj, &keys, std::string("K").append(std::to_string(i++)).c_str(), 0);
            k->type = type;
            k->width = width;
        }
        return keys;
    };
    int32_t count = 0;
    int64_t length = 0, per_page = 0, pages = 0;
    EXPECT_TRUE(PrepareForListAndIndex(t, list({{'C', 20}, {'N', 8}, {'C', 1}}), &count, 1, 10000, &length,
                                       &per_page, &pages, 1));
    EXPECT_EQ(count, 3);
    // Each field adds a NUL and the entry its 16-byte tail: 21 + 9 + 2 + 16 = 48.
    EXPECT_EQ(length, 48);
    EXPECT_EQ(per_page, 2730);
    // 10000 entries at 2730 a page need 3.66 pages, rounded up to 4.
    EXPECT_EQ(pages, 4);

    CapturedMessages().clear();
    EXPECT_FALSE(PrepareForListAndIndex(t, list({{'C', 5}, {'M', 10}}), &count, 1, 1, &length, &per_page, &pages, 1));
    EXPECT_TRUE(SawTitled("K1", "Index can't be generated for this field type."));
    EXPECT_FALSE(PrepareForListAndIndex(t, list({{'C', 256}}), &count, 1, 1, &length, &per_page, &pages, 1));
    EXPECT_TRUE(SawTitled("", "Field length of 'K0' is too long to create index"));
    // The total in the message is the plain sum of widths, 9 * 255 = 2295, and the limit is 2048
    // less one byte for each of the 9 fields.
    std::vector<std::pair<char, int>> wide(9, {'C', 255});
    EXPECT_FALSE(PrepareForListAndIndex(t, list(wide), &count, 1, 1, &length, &per_page, &pages, 1));
    EXPECT_TRUE(SawTitled("QUORVANE DBMS", "PrepareForListAndIndex: Key length too QINT64\nOR\nToo many keys "
                                           "specified for indexing.\nTotal length is 2295\nLength must be less than "
                                           "2039"));
    // At 49 bytes the key is far below the length limit, so it is the number of fields that is
    // refused.
    std::vector<std::pair<char, int>> many(49, {'C', 1});
    EXPECT_FALSE(PrepareForListAndIndex(t, list(many), &count, 1, 1, &length, &per_page, &pages, 1));
    // The largest key allowed: 2048 - fields bytes.
    std::vector<std::pair<char, int>> largest(8, {'C', 255});
    EXPECT_TRUE(PrepareForListAndIndex(t, list(largest), &count, 1, 1, &length, &per_page, &pages, 1));
    // 8 * 256 bytes of slots plus the 16-byte tail.
    EXPECT_EQ(length, 2064);
    // A list sort refuses silently and holds keys to 120 bytes.
    CapturedMessages().clear();
    EXPECT_FALSE(PrepareForListAndIndex(t, list({{'X', 5}}), &count, 1, 1, &length, &per_page, &pages, 0));
    EXPECT_TRUE(CapturedMessages().empty());
    // The widths add up to exactly 120, which a list sort already refuses.
    EXPECT_FALSE(PrepareForListAndIndex(t, list({{'C', 119}, {'C', 1}}), &count, 1, 1, &length, &per_page, &pages, 0));
}

} // namespace
