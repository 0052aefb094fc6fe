// Folded keys must order under memcmp exactly as the index's comparisons
// order the unfolded ones: the entry compare of the bulk build and the
// trimmed compare of seeks and key insertion.
#include <cmath>
#include <cstring>
#include <random>

#include "index_fixture.h"
#include "index/key_compare.h"
#include "index/key_fold.h"
#include "index/key_search.h"

namespace {

class KeyFoldTest : public StoreTest {
protected:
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
    // An entry laid out over the key list: each value in a width + 1 slot
    // closed by NUL, then the 16-byte tail.
    std::string Entry(const std::vector<std::string> &values)
    {
        std::string e;
        size_t i = 0;
        for (KEYINFO *k = keys; k != nullptr; k = k->next, ++i) {
            std::string slot = i < values.size() ? values[i] : "";
            slot.resize(static_cast<size_t>(k->width), '\0');
            slot.push_back('\0');
            e += slot;
        }
        return e + std::string(16, '\0');
    }
    // -1, 0, 1 as the entry compare sees a against b, on fresh copies
    // (the numeric compare trims in place); 2 when its three answers disagree.
    int EntryOrder(const std::string &a, const std::string &b)
    {
        std::string x = a, y = b;
        bool less = IsKeyLess(x.data(), y.data(), keys);
        x = a, y = b;
        bool equal = IsKeyEqual(x.data(), y.data(), keys);
        x = a, y = b;
        bool greater = IsKeyGreater(x.data(), y.data(), keys);
        if (less + equal + greater != 1)
            return 2;
        return less ? -1 : (greater ? 1 : 0);
    }
    int FoldOrder(const std::string &a, const std::string &b)
    {
        int64_t length = FoldedEntryLength(keys);
        std::vector<uint8_t> x(static_cast<size_t>(length) + 1), y(static_cast<size_t>(length) + 1);
        FoldEntry(a.data(), keys, x.data());
        FoldEntry(b.data(), keys, y.data());
        return CompareFolded(x.data(), length, y.data(), length);
    }
    int ValueFoldOrder(const char *a, const char *b, int32_t kind)
    {
        uint8_t x[kIndexKeyTextSize];
        uint8_t y[kIndexKeyTextSize];
        int64_t nx = FoldKeyValue(a, kind, x, sizeof x);
        int64_t ny = FoldKeyValue(b, kind, y, sizeof y);
        EXPECT_GT(nx, 0);
        EXPECT_GT(ny, 0);
        return CompareFolded(x, nx, y, ny);
    }

    KEYINFO *keys = nullptr;
};

int Sign(int r)
{
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

TEST_F(KeyFoldTest, PairsOrderAsTheEntryCompare)
{
    struct Case {
        std::vector<std::pair<char, int>> keys;
        std::vector<std::string> a;
        std::vector<std::string> b;
        int order;  // a against b
    };
    const Case cases[] = {
        {{{'C', 6}}, {"abc"}, {"ABC"}, 0},
        {{{'C', 6}}, {"abc"}, {"abd"}, -1},
        {{{'C', 6}}, {"abc "}, {"abc"}, 1},          // a trailing blank counts
        {{{'C', 6}}, {"abc"}, {"abc\t"}, -1},        // so does a control byte
        {{{'C', 6}}, {"ab_"}, {"abA"}, -1},          // '_' sorts before letters: folding is to lower case
        {{{'C', 6}}, {"\xE9"}, {"z"}, 1},            // bytes above 127 by value
        {{{'C', 6}}, {"ab"}, {std::string("ab\0x", 4)}, 0},  // a NUL ends the text
        {{{'C', 6}}, {""}, {"\x01"}, -1},
        {{{'C', 6}}, {"abcdef"}, {"abcdeF"}, 0},     // the full width
        {{{'S', 4}}, {"b"}, {"A"}, 1},
        {{{'N', 8}}, {"10.50"}, {"10.5   "}, 0},
        {{{'N', 8}}, {"9"}, {"10"}, -1},
        {{{'N', 8}}, {"-1"}, {"0"}, -1},
        {{{'N', 8}}, {"-10"}, {"-9"}, -1},
        {{{'N', 8}}, {"-0"}, {"0"}, 0},
        {{{'N', 8}}, {"abc"}, {"0"}, 0},             // not a number: 0
        {{{'N', 8}}, {"0x10"}, {"0"}, 0},
        {{{'N', 8}}, {"inf"}, {"nan"}, 0},
        {{{'N', 8}}, {"1e2"}, {"100"}, 0},
        {{{'N', 8}}, {"1e400"}, {"1e300"}, 1},       // beyond the double range: the largest
        {{{'N', 8}}, {"-1e400"}, {"-1e300"}, -1},
        {{{'N', 8}}, {"1e-400"}, {"0"}, 0},
        {{{'N', 8}}, {"1e-300"}, {"0"}, 1},
        {{{'N', 8}}, {"\t5"}, {"5"}, 0},
        {{{'D', 8}}, {"20240102"}, {"20231231"}, 1},
        {{{'C', 3}, {'N', 4}}, {"ab", "9"}, {"AB", "10"}, -1},  // the second field decides
        {{{'C', 3}, {'N', 4}}, {"ab", "99"}, {"ac", "1"}, -1},  // the first decides
        {{{'L', 1}, {'C', 3}}, {"T", "a"}, {"F", "b"}, -1},     // a logical field takes no part
    };
    for (const Case &c : cases) {
        Keys(c.keys);
        std::string a = Entry(c.a);
        std::string b = Entry(c.b);
        SCOPED_TRACE(c.a[0] + " vs " + c.b[0]);
        EXPECT_EQ(EntryOrder(a, b), c.order);
        EXPECT_EQ(FoldOrder(a, b), c.order);
        EXPECT_EQ(FoldOrder(b, a), -c.order);
    }
}

// Random entries over a mixed key list from an alphabet chosen to meet case
// folding, blanks, control and high bytes, and number syntax.
TEST_F(KeyFoldTest, RandomEntriesOrderAsTheEntryCompare)
{
    Keys({{'C', 5}, {'N', 7}, {'V', 3}});
    std::mt19937 random(20261213);
    const std::string letters = "aAbBzZ_ 09\t\x7f\xC4.-";
    const std::string numerals = "0123456789.-+e ";
    auto pick = [&](const std::string &from, int most) {
        std::string s;
        int n = static_cast<int>(random() % static_cast<unsigned>(most + 1));
        for (int i = 0; i < n; ++i)
            s += from[random() % from.size()];
        // Entries as they are laid out carry no leading blanks.
        size_t first = s.find_first_not_of(' ');
        return first == std::string::npos ? std::string() : s.substr(first);
    };
    std::vector<std::string> entries;
    for (int i = 0; i < 400; ++i)
        entries.push_back(Entry({pick(letters, 5), pick(numerals, 7), pick(letters, 3)}));
    for (size_t i = 0; i < entries.size(); ++i)
        for (size_t j = i; j < entries.size(); j += 7) {
            int expected = EntryOrder(entries[i], entries[j]);
            ASSERT_NE(expected, 2) << i << " " << j;
            ASSERT_EQ(FoldOrder(entries[i], entries[j]), expected) << i << " " << j;
        }
}

TEST_F(KeyFoldTest, ValuesOrderAsTheSeekCompare)
{
    INDEXOBJECT *index = AllocIndexObject(obj);
    ASSERT_NE(index, nullptr);
    struct Case {
        int32_t kind;
        const char *a;
        const char *b;
    };
    const Case cases[] = {
        {kCompareText, "abc", "ABC"},      {kCompareText, "  abc  ", "abc"}, {kCompareText, "abc\t", "abc"},
        {kCompareText, "ab", "abc"},       {kCompareText, "", "   "},        {kCompareText, "a_", "aB"},
        {kCompareText, "\xE9", "z"},       {kCompareNumeric, " 10.50 ", "10.5"}, {kCompareNumeric, "-0", "0"},
        {kCompareNumeric, "-2", "-10"},    {kCompareNumeric, "x", "0"},      {kCompareNumeric, "1e400", "1e308"},
        {kCompareNumeric, "3", "20"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        index->compare_kind = c.kind;
        EXPECT_EQ(ValueFoldOrder(c.a, c.b, c.kind), Sign(CompareKeyToValue(index, c.a, c.b)));
        EXPECT_EQ(ValueFoldOrder(c.b, c.a, c.kind), Sign(CompareKeyToValue(index, c.b, c.a)));
    }
    std::mt19937 random(7);
    const std::string alphabet = "aAbB_ 1.-e\x01\xF0";
    for (int kind : {kCompareText, kCompareNumeric}) {
        index->compare_kind = kind;
        for (int i = 0; i < 3000; ++i) {
            std::string a, b;
            for (int n = static_cast<int>(random() % 6); n > 0; --n)
                a += alphabet[random() % alphabet.size()];
            for (int n = static_cast<int>(random() % 6); n > 0; --n)
                b += alphabet[random() % alphabet.size()];
            ASSERT_EQ(ValueFoldOrder(a.c_str(), b.c_str(), kind), Sign(CompareKeyToValue(index, a.c_str(), b.c_str())))
                << kind << " '" << a << "' '" << b << "'";
        }
    }
    FreeIndexObject(index);
}

TEST_F(KeyFoldTest, ValueFoldRefusesShortRoom)
{
    uint8_t out[8];
    EXPECT_EQ(FoldKeyValue("abcdefgh", kCompareText, out, sizeof out), -1);
    EXPECT_EQ(FoldKeyValue(" abcdefg ", kCompareText, out, sizeof out), 8);
    EXPECT_EQ(FoldKeyValue("12", kCompareNumeric, out, 7), -1);
    EXPECT_EQ(FoldKeyValue(nullptr, kCompareText, out, sizeof out), -1);
}

// A fold read back is the number folded (-0 as 0), so numbers compared
// directly order as their folds do.
TEST_F(KeyFoldTest, NumberFoldReadsBack)
{
    const double values[] = {0.0, -0.0, 1.0, -1.0, 12.5, -12.5, 1e15, -1e15, 4.9e-324, -1.7e308, 1.0 / 0.0, -1.0 / 0.0};
    for (double v : values) {
        uint8_t folded[kFoldedNumberSize];
        FoldNumber(v, folded);
        const double back = UnfoldNumber(folded);
        EXPECT_EQ(back, v) << v;
        EXPECT_FALSE(std::signbit(back) && back == 0.0) << "-0 reads back as 0";
        for (double w : values) {
            uint8_t other[kFoldedNumberSize];
            FoldNumber(w, other);
            const int by_fold = Sign(std::memcmp(folded, other, sizeof folded));
            EXPECT_EQ(by_fold, back < UnfoldNumber(other) ? -1 : (back > UnfoldNumber(other) ? 1 : 0)) << v << " " << w;
        }
    }
}

// A numeric value is folded as the number KeyTextToNumber reads from its
// text without the blanks around it: whole numbers of every length around
// the exact range, signs, and the texts that are not whole numbers.
TEST_F(KeyFoldTest, NumericValueFoldIsTheFoldOfItsNumber)
{
    const char *texts[] = {
        "0", "-0", "+0", "7", "  7  ", "-7", "+7", "007", "123456789012345", "-123456789012345",
        "1234567890123456", "99999999999999999", "12.5", "-12.50", "1e3", "1E3", ".5", "5.", "-",
        "+", "", "   ", "1 2", "12x", "--1", "+-1", "\t12", "12\t", "0000000000000000001",
    };
    for (const char *text : texts) {
        uint8_t got[kFoldedNumberSize];
        ASSERT_EQ(FoldKeyValue(text, kCompareNumeric, got, sizeof got), kFoldedNumberSize) << text;
        std::string trimmed(text);
        trimmed.erase(0, trimmed.find_first_not_of(' ') == std::string::npos ? trimmed.size()
                                                                               : trimmed.find_first_not_of(' '));
        trimmed.erase(trimmed.find_last_not_of(' ') + 1);
        uint8_t expected[kFoldedNumberSize];
        FoldNumber(KeyTextToNumber(trimmed.c_str()), expected);
        EXPECT_EQ(std::memcmp(got, expected, sizeof got), 0) << "'" << text << "'";
    }
}

// The fold's bytes, most significant first: the sign bit set for the
// positive numbers, every bit flipped for the negative ones.
TEST_F(KeyFoldTest, NumberFoldBytesAreBigEndian)
{
    struct Case {
        double value;
        uint8_t bytes[kFoldedNumberSize];
    };
    const Case cases[] = {
        {1.0, {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
        {-1.0, {0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0.0, {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {4.9e-324, {0x80, 0, 0, 0, 0, 0, 0, 0x01}},
        {12345.0, {0xC0, 0xC8, 0x1C, 0x80, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        uint8_t folded[kFoldedNumberSize];
        FoldNumber(c.value, folded);
        EXPECT_EQ(std::memcmp(folded, c.bytes, sizeof folded), 0) << c.value;
        EXPECT_EQ(UnfoldNumber(c.bytes), c.value) << c.value;
    }
}

} // namespace
