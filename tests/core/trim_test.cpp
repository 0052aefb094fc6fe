#include "core/trim.h"

#include <gtest/gtest.h>

#include <string>

TEST(Trim, SameTrimmedNameIgnoresBlanksAndCase)
{
    struct Case { const char *a, *b; bool same; } cases[] = {
        {"  Smith ", "smith", true},
        {"smith", "SMITH   ", true},
        {"", "   ", true},
        {nullptr, "", true},
        {"smith", nullptr, false},
        {"smi th", "smith", false},  // inner blanks count
        {"smith\t", "smith", false},  // only spaces are blanks
        {"smith", "smithy", false},
        {"\xC4", "\xE4", false},  // bytes above 127 never fold
    };
    for (const auto &c : cases)
        EXPECT_EQ(SameTrimmedName(c.a, c.b), c.same) << (c.a ? c.a : "NULL") << "|" << (c.b ? c.b : "NULL");
    // Longer than any name field: compared whole, and neither text changes.
    std::string a(300, 'x');
    std::string b = "  " + std::string(300, 'X') + " ";
    EXPECT_TRUE(SameTrimmedName(a.c_str(), b.c_str()));
    EXPECT_FALSE(SameTrimmedName(a.c_str(), (b + "y").c_str()));
    EXPECT_EQ(b.size(), 303u);
}

TEST(Trim, CopyTrimmedNameRefusesEmptyAndCutNames)
{
    struct Case { const char *text; bool copied; const char *out; } cases[] = {
        {"  emp  ", true, "emp"},
        {"t/emp", true, "t/emp"},
        {"abcdefg", true, "abcdefg"},  // 7 characters fill the 8-byte room
        {"abcdefgh", false, "-"},      // would be cut
        {"   ", false, "-"},
        {"", false, "-"},
        {nullptr, false, "-"},
    };
    for (const auto &c : cases) {
        char out[8] = "-";
        EXPECT_EQ(CopyTrimmedName(c.text, out, sizeof out), c.copied) << (c.text ? c.text : "NULL");
        EXPECT_STREQ(out, c.out) << (c.text ? c.text : "NULL");
    }
    // Only the name has to fit, not the blanks around it.
    std::string padded = "  emp" + std::string(300, ' ');
    char out[8];
    EXPECT_TRUE(CopyTrimmedName(padded.c_str(), out, sizeof out));
    EXPECT_STREQ(out, "emp");
}
