#include "core/platform/text.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

TEST(Text, CopyTextCutsAndTerminates)
{
    char buf[5];
    memset(buf, 'x', sizeof buf);
    EXPECT_STREQ(CopyText(buf, sizeof buf, "abcdefg"), "abcd");
    EXPECT_STREQ(CopyText(buf, sizeof buf, nullptr), "");
    EXPECT_STREQ(CopyText(buf, sizeof buf, "ab"), "ab");
    EXPECT_STREQ(AppendText(buf, sizeof buf, "cdef"), "abcd");
    EXPECT_STREQ(AppendText(buf, sizeof buf, "z"), "abcd");
}

TEST(Text, NameComparisons)
{
    struct Case { const char *a, *b; int icmp_sign, cmp_sign; } cases[] = {
        {"EMP", "emp", 0, -1},
        {"emp", "emp", 0, 0},
        {"a", "b", -1, -1},
        {"ab", "a", 1, 1},
        {"[", "{", -1, -1},      // no folding outside A-Z
        {"\xC4", "\xE4", -1, -1}, // bytes above 127 never fold
    };
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const auto &c : cases) {
        EXPECT_EQ(sign(QRV_StrICmp(c.a, c.b)), c.icmp_sign) << c.a << " " << c.b;
        EXPECT_EQ(sign(QRV_StrCmp(c.a, c.b)), c.cmp_sign) << c.a << " " << c.b;
    }
    EXPECT_EQ(QRV_StrNICmp("ABCdef", "abcXYZ", 3), 0);
    EXPECT_NE(QRV_StrNICmp("ABCdef", "abcXYZ", 4), 0);
    EXPECT_EQ(QRV_ToUpper('{'), '{');
    EXPECT_EQ(QRV_ToUpper('['), '[');
    EXPECT_EQ(QRV_ToUpper(200), 200);
    EXPECT_EQ(QRV_ToUpper('q'), 'Q');
    EXPECT_EQ(QRV_ToLower('Q'), 'q');
}

// Every pair of bytes, alone and behind a common prefix, compares as the
// ASCII fold of A-Z says: equal exactly when the folded bytes are, ordered by
// the folded bytes, and QRV_StrNICmp agrees up to its count.
TEST(Text, CaseFoldedComparisonsOfEveryBytePair)
{
    const auto fold = [](int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    const auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (int x = 1; x < 256; ++x) {
        for (int y = 1; y < 256; ++y) {
            const int expected = sign(fold(x) - fold(y));
            const char a[] = {'N', 'a', 'm', static_cast<char>(x), '\0'};
            const char b[] = {'n', 'A', 'M', static_cast<char>(y), '\0'};
            ASSERT_EQ(sign(QRV_StrICmp(a + 3, b + 3)), expected) << x << " " << y;
            ASSERT_EQ(sign(QRV_StrICmp(a, b)), expected) << x << " " << y;
            ASSERT_EQ(sign(QRV_StrNICmp(a, b, 4)), expected) << x << " " << y;
            ASSERT_EQ(QRV_StrNICmp(a, b, 3), 0) << x << " " << y;
        }
    }
}

TEST(Text, NumbersReadInTheCLocale)
{
    struct Case { const char *text; int64_t integer; double number; } cases[] = {
        {"  42abc", 42, 42.0},
        {"\t-17", -17, -17.0},
        {"+3.25", 3, 3.25},
        {"-.5", 0, -0.5},
        {"1.5e3x", 1, 1500.0},
        {"2e", 2, 2.0},      // an exponent without digits is not one
        {"0x1A", 0, 0.0},    // never hexadecimal
        {"inf", 0, 0.0},
        {"nan", 0, 0.0},
        {"", 0, 0.0},
        {"-", 0, 0.0},
        {"99999999999999999999", INT64_MAX, 1e20},
        {"-99999999999999999999", INT64_MIN, -1e20},
        {"-9223372036854775808", INT64_MIN, -9223372036854775808.0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ReadDecimalInteger(c.text), c.integer) << c.text;
        EXPECT_DOUBLE_EQ(ReadDecimalNumber(c.text), c.number) << c.text;
    }
    // A long mantissa keeps its exponent: the whole checked span is read.
    std::string long_text = "0." + std::string(200, '0') + "1e201";
    EXPECT_DOUBLE_EQ(ReadDecimalNumber(long_text.c_str()), 1.0);
    // The nearest double, the same for equal values however they are written.
    EXPECT_EQ(ReadDecimalNumber("0.3"), ReadDecimalNumber("3e-1"));
    EXPECT_EQ(ReadDecimalNumber("0.1"), 0.1);
}

namespace {

// A number text as the general reader takes it: the nearest double of the
// digits (sign, digits, point, exponent), by from_chars, the sign after.
double ReadByFromChars(const std::string &text)
{
    size_t at = 0;
    while (at < text.size() && text[at] == ' ')
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    double value = 0.0;
    std::from_chars(text.data() + at, text.data() + text.size(), value, std::chars_format::general);
    return negative ? -value : value;
}

}  // namespace

// Plain decimals are read without from_chars where one rounding gives the
// nearest double: bit for bit what from_chars reads, about the edges of that
// reach too (2^53, 22 places, leading and trailing zeros, ties).
TEST(Text, PlainDecimalsReadAsTheGeneralReaderReadsThem)
{
    const std::string chosen[] = {
        "0", "-0", "0.0", "1.", ".5", "-.5", "000123.4500", "0.1", "0.2", "0.3", "2.675", "1.005",
        "9007199254740991", "9007199254740992", "9007199254740993", "-9007199254740993", "900719925474099.3",
        "90071992547409.93", "0.9007199254740993", "1.0000000000000000000001", "0.0000000000000000000001",
        "0.00000000000000000000001", "12345678901234567890", "4.35", "8806.81", "99999999.99", "1e5", "1.5e3",
        "123456789012345.6", "5e-324", "  42.5", "+7.25", "0.000000000000000000000",
        "1234567890123456789012345678901234567890.5"};
    for (const std::string &text : chosen) {
        const double read = ReadDecimalNumber(text.c_str());
        const double expected = ReadByFromChars(text);
        EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0) << text << ": " << read << " " << expected;
    }
    std::mt19937_64 random(53);
    std::uniform_int_distribution<int> length(1, 24);
    std::uniform_int_distribution<int> digit(0, 9);
    std::uniform_int_distribution<int> coin(0, 3);
    for (int i = 0; i < 200000; ++i) {
        std::string text = coin(random) == 0 ? "-" : "";
        const int digits = length(random);
        std::uniform_int_distribution<int> point_at(-1, digits);
        const int point = point_at(random);
        for (int d = 0; d < digits; ++d) {
            if (d == point)
                text += '.';
            text += static_cast<char>('0' + digit(random));
        }
        const double read = ReadDecimalNumber(text.c_str());
        const double expected = ReadByFromChars(text);
        ASSERT_EQ(std::memcmp(&read, &expected, sizeof read), 0) << text << ": " << read << " " << expected;
    }
}

// A host may leave another rounding mode set: a number then reads bit for
// bit as the general reader reads it in that mode, with or without a
// fraction, about 2^53, signed zeros and exponents alike, and the default
// mode, set again, reads as before.
TEST(Text, NumbersReadAsTheGeneralReaderInEveryRoundingMode)
{
    const std::string texts[] = {
        "0", "-0", "-0.0", "0.1", "-0.1", "2.675", "1.005", "8806.81", "99999999.99", "-4.35", "17", "-250.",
        "9007199254740991", "9007199254740992", "9007199254740993", "-9007199254740993", "900719925474099.3",
        "0.9007199254740993", "1.0000000000000000000001", "0.0000000000000000000001", "123456789012345.6",
        "12345678901234567890", "1e5", "1.5e3", "-2.5e-3", "5e-324", "  42.5", "+7.25",
        "1234567890123456789012345678901234567890.5"};
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO, FE_TONEAREST}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        std::vector<double> read;
        std::vector<double> expected;
        for (const std::string &text : texts) {
            read.push_back(ReadDecimalNumber(text.c_str()));
            expected.push_back(ReadByFromChars(text));
        }
        std::fesetround(FE_TONEAREST);
        for (size_t i = 0; i < read.size(); ++i)
            EXPECT_EQ(std::memcmp(&read[i], &expected[i], sizeof read[i]), 0)
                << "mode " << mode << ": " << texts[i] << ": " << read[i] << " " << expected[i];
    }
}
