#include "core/platform/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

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
