// The metadata filter: which filters are usable and which metadata passes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ai/vector_filter.h"

namespace {

bool Match(const char *filter, const std::string &meta)
{
    // Metadata is passed as bytes with a length, the filter as a C string that may be null.
    return zvec_filter_match(filter, reinterpret_cast<const uint8_t *>(meta.data()),
                             static_cast<uint32_t>(meta.size()));
}

// Keys ignore case while a bare word does not, the first item with a key wins (k=2 fails on
// k=1;k=2), and a missing key fails even !=. Values that both read as numbers compare as such, so
// 10 equals 1e1, but 0x10 is not read as 16.
TEST(VectorFilter, MatchesMetadataItems)
{
    struct Case {
        const char *filter;
        const char *meta;
        bool pass;
    } cases[] = {
        {nullptr, "anything", true},
        {"", "", true},
        {"lang=en AND year>=2020", "lang = en; year=2021", true},
        {"lang=en AND year>=2020", "lang=en;year=2019", false},
        // Numbers compare as numbers: 999 is below 2020 though "999" > "2020".
        {"lang=en AND year>=2020", "lang=en,year=999", false},
        {"name<b", "name=abc", true},
        {"name>b", "name=abc", false},
        {"urgent", "tags=urgent,low", true},
        {"urgent", "tags=Urgent", false},
        {"a IS NULL", "b=1", true},
        {"a IS NULL", "a=1", false},
        {"a IS NOT NULL", "a=", true},
        {"a is not null", "b=2", false},
        {"a=1;", "a=1", true},
        {"a=1 AND", "a=1", true},
        {"A=1", "a=1", true},
        {"k='two words'", "k = two words ; z=1", true},
        {"k!=\"x\"", "k=y", true},
        {"k!=x", "j=y", false},
        {"k=1", "noequals;k=1", true},
        {"k=1", "k=1;k=2", true},
        {"k=2", "k=1;k=2", false},
        {"n=10", "n=1e1", true},
        {"n=0x10", "n=16", false},
        {"n=inf", "n=inf", true},
        {"this is it", "this is it", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.filter ? c.filter : "(null)") + " on " + c.meta);
        EXPECT_EQ(Match(c.filter, c.meta), c.pass);
    }
    // A value of 256 characters can be neither compared nor taken as missing, so both filters
    // refuse the item.
    std::string long_value = "v=" + std::string(256, '1');
    EXPECT_FALSE(Match("v>0", long_value));
    EXPECT_FALSE(Match("v IS NULL", long_value));
}

TEST(VectorFilter, ValidityOfFilterTexts)
{
    std::string seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen += (i ? " AND k" : "k") + std::to_string(i) + "=1";
    // Cutting the last condition off the 17 leaves the 16 that are still allowed; k0 to k15
    // remain.
    std::string sixteen = seventeen.substr(0, seventeen.rfind(" AND"));
    // Limits come in pairs: a key of 63 characters passes and 64 fails, a text of 511 passes and
    // 512 fails. Plain words without a comparison are valid, but a text with a broken IS is
    // refused.
    struct Case {
        std::string filter;
        bool valid;
    } cases[] = {
        {"", true},
        {"just words", true},
        {"a=1", true},
        {sixteen, true},
        {seventeen, false},
        {std::string(63, 'k') + "=1", true},
        {std::string(64, 'k') + "=1", false},
        {"a=''", false},
        {"a='open", false},
        {"a=", false},
        {"a==1", true},
        {"a=1 OR b=2", false},
        {"a=1; b=2", false},
        {"a 1", true},
        {"this is it", false},
        {"a IS NOTNULL", false},
        {std::string(511, 'x'), true},
        {std::string(512, 'x'), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(zvec_filter_valid(c.filter.c_str()), c.valid);
    }
    EXPECT_TRUE(zvec_filter_valid(nullptr));
}

} // namespace
