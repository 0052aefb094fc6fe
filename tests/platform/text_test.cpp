#include "core/platform/text.h"

#include <gtest/gtest.h>

#include <cstring>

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
