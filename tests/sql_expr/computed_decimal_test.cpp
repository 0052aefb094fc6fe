#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "sql/expr_support.h"

namespace {

// The formatting as it is defined: rounded by the C formatter at decimals + 6
// places (no finer than 15 significant digits), then cut to the decimals, a
// sign before nothing but zeros dropped. The engine makes the digits itself
// where it can; every text must be this one.
std::string ByFormatter(double value, int decimals)
{
    decimals = std::clamp(decimals, 0, 255);
    int places = decimals + 6;
    if (value != 0 && std::isfinite(value))
        places = std::min(places, 14 - static_cast<int>(std::floor(std::log10(std::fabs(value)))));
    places = std::max(places, decimals);
    static char buffer[1024];
    std::snprintf(buffer, sizeof buffer, "%.*f", places, value);
    std::string text = buffer;
    size_t point = text.find('.');
    if (point != std::string::npos)
        text.resize(decimals > 0 ? point + 1 + static_cast<size_t>(decimals) : point);
    if (text[0] == '-' && text.find_first_of("123456789") == std::string::npos)
        text.erase(0, 1);
    return text;
}

std::string Formatted(double value, int decimals)
{
    static char out[1024];
    FormatComputedDecimal(out, sizeof out, value, decimals);
    return out;
}

TEST(ComputedDecimalTest, ChosenValuesAsTheFormatterWritesThem)
{
    const double values[] = {
        0.0, -0.0, 1, -1, 0.5, 1.5, 2.5, -2.5, 0.125, 0.375, 8806.81 + 1.5, 12345.67 + 1, 99999999.99,
        0.1, 0.2, 0.3, 1.0 / 3, -1.0 / 3, 2.0 / 3, 1e-7, -4e-13, 5e-7, 0.0000005, 0.00000049999999,
        999.9999999999999, 1000, 999999999999999.9, 1e15, 1e16, 123456789012345678.0, 1e19, 1e20, 3e20, 1e22,
        1e300, -1e300, 4.9e-324, 2.2250738585072014e-308, 9007199254740993.0, 9007199254740991.0,
        // Ties where the significant digits end: to even, as the formatter.
        1000000000000000.5, 1000000000000001.5, -1000000000000002.5, 10000000000000.25, 10000000000000.75,
        100000000000.125, 100000000000.375, -100000000000.625,
        0.045, 0.055, 1.005, 2.675, 1.115, -1.115, 1234.5675, 0.9999995, 0.99999949, 9.5, 10.5,
        std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()};
    const int decimals[] = {0, 1, 2, 3, 4, 6, 8, 12, 13, 20, 255, -3, 400};
    for (double v : values)
        for (int d : decimals)
            EXPECT_EQ(Formatted(v, d), ByFormatter(v, d)) << v << " with " << d << " decimals";
}

TEST(ComputedDecimalTest, SpreadOfValuesAsTheFormatterWritesThem)
{
    std::mt19937_64 random(36);
    std::uniform_int_distribution<int> exponent(-30, 70);
    std::uniform_int_distribution<int> decimals(0, 14);
    std::uniform_real_distribution<double> mantissa(-1, 1);
    for (int i = 0; i < 200000; ++i) {
        double v = std::ldexp(mantissa(random), exponent(random));
        // Money-like values (cents, and cents after arithmetic) too.
        if (i % 3 == 0)
            v = static_cast<double>(static_cast<int64_t>(v * 1000)) / 100 + (i % 2 == 0 ? 1 : 0.1);
        const int d = decimals(random);
        ASSERT_EQ(Formatted(v, d), ByFormatter(v, d)) << v << " with " << d << " decimals";
    }
}

TEST(ComputedDecimalTest, CutToTheBuffer)
{
    char small[6];
    FormatComputedDecimal(small, sizeof small, 12345.678, 2);
    EXPECT_STREQ(small, "12345");
    char one[1];
    FormatComputedDecimal(one, sizeof one, -3.25, 2);
    EXPECT_STREQ(one, "");
}

}  // namespace
