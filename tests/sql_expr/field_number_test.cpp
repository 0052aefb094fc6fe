// The column tests read a stored number through their own short reader: it
// must give exactly the double the general reader gives for the same text,
// bit for bit, on every form a field can hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "core/platform/text.h"
#include "sql/where_conjuncts.h"

namespace {

// The memcpy copies the raw representation, so two neighbouring doubles that a tolerant
// floating-point comparison would accept still come out different.
uint64_t Bits(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

void ExpectSameAsGeneralReader(const std::string &text)
{
    SCOPED_TRACE("'" + text + "'");
    const double general = ReadDecimalNumber(text.c_str());
    // The field reader gets a length beside the pointer, while the general reader above gets only
    // a terminated string.
    const double field = ReadFieldNumber(text.data(), text.size());
    // -0 and 0 test alike; any other difference is a different number.
    if (general == 0 && field == 0)
        return;
    EXPECT_EQ(Bits(field), Bits(general)) << field << " against " << general;
}

TEST(FieldNumberTest, EdgeFormsReadAsTheGeneralReaderReadsThem)
{
    // Besides signs, blanks and stray points, the list goes past the digits a double can hold
    // exactly: 9007199254740993 is 2^53 + 1, which no double represents, so both readers must
    // round it alike.
    const char *const texts[] = {
        "",       "   ",       "0",        "-0",        "+0",          "-0.00",       "0.1",
        "  .1",   ".5",        "5.",       "-5.",       ".",           "-.",          "-",
        "+",      "  30",      "30  ",     "+30",       "030",         "30.0",        "30.5x",
        "12abc",  "1e2",       "1E2",      "5.e3",      "-1.5e-3",     "0.30000000000000004",
        "0.3",    "0.7",       "1.1",      "2.675",     "123456789012345",          "1234567890123456",
        "12345678901234567",   "99999.99", "-99999.99", "0.000000000000001",        "0.0000000000000001",
        "12345678.12345678",   "1.2.3",    "--5",       "+-5",       "- 5",         "abc",
        "9007199254740993",    "4.35",     "8.675",     "1000000.005",
    };
    for (const char *text : texts)
        ExpectSameAsGeneralReader(text);
}

TEST(FieldNumberTest, ManyDecimalsReadAsTheGeneralReaderReadsThem)
{
    std::mt19937_64 random(20261214);
    char text[64];
    for (int i = 0; i < 200000; ++i) {
        // The scale is 0 to 15 and the digit count 1 to 16, so the limit, at most 10^16, fits
        // uint64_t.
        const int scale = static_cast<int>(random() % 16);
        const int digits = 1 + static_cast<int>(random() % 16);
        uint64_t limit = 1;
        for (int d = 0; d < digits; ++d)
            limit *= 10;
        const uint64_t whole = random() % limit;
        std::string body = std::to_string(whole);
        if (scale > 0) {
            // Zeros go in front so that a digit stands before the point: 7 with scale 3 becomes
            // 0007 and then 0.007.
            body.insert(0, static_cast<size_t>(std::max<int>(0, scale + 1 - static_cast<int>(body.size()))), '0');
            body.insert(body.size() - static_cast<size_t>(scale), 1, '.');
        }
        std::snprintf(text, sizeof text, "%s%s", random() % 3 == 0 ? "-" : "", body.c_str());
        ExpectSameAsGeneralReader(text);
        // One wrong reading ends the test, as a broken reader could otherwise report up to 200000
        // failures.
        if (HasFailure())
            return;
    }
}

}  // namespace
