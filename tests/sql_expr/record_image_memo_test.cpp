// A record image test keeps its answers by the field's bytes once a scan has
// run long enough: the kept answers must be the ones it computes, for every
// record of a long scan, and a test prepared again for another constant must
// not answer from what it kept for the old one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sql/tokens.h"
#include "sql/where_conjuncts.h"

namespace {

struct MemoCase {
    const char *title;
    int32_t width;
    bool numeric;
    int64_t op;
    double number;       // the constant of a numeric test
    const char *text;    // the constant of a text test
    double nextNumber;   // the constant after the second Prepare
    const char *nextText;
};

// Images of a one-field record (state byte first, eight bytes of slack after
// the field, as a scan window gives them) cycling through a few values.
std::vector<std::string> Images(int32_t width, bool numeric)
{
    const char *const texts[] = {"apple", "Pear", "plum", "APPLE", " fig", "kiwi"};
    std::vector<std::string> images;
    for (int i = 0; i < 500; ++i) {
        std::string value;
        if (numeric) {
            char digits[32];
            std::snprintf(digits, sizeof digits, "%*d", static_cast<int>(width), (i * 7) % 13 - 4);
            value = digits;
        } else {
            value = texts[(i * 5) % 6];
        }
        value.resize(static_cast<size_t>(width), ' ');
        images.push_back(" " + value + std::string(8, '\0'));
    }
    return images;
}

void ExpectKeptAnswersComputed(RecordImageTest &test, const std::vector<std::string> &images)
{
    for (size_t i = 0; i < images.size(); ++i)
        ASSERT_EQ(test.Holds(images[i].c_str()), test.Compute(images[i].c_str())) << "record " << i;
}

TEST(RecordImageMemo, KeptAnswersAreTheComputedOnesBeforeAndAfterANewConstant)
{
    const MemoCase cases[] = {
        {"number, short field", 4, true, EQ, 3, "", -1, ""},
        {"number, eight bytes", 8, true, LESSTHAN, 2, "", 5, ""},
        {"number, wide field (never kept)", 12, true, GREATERTHANEQUAL, 0, "", 7, ""},
        {"text, short field", 6, false, EQ, 0, "apple", 0, "plum"},
        {"text, wide field (never kept)", 10, false, GREATERTHAN, 0, "kiwi", 0, "fig"},
    };
    for (const MemoCase &c : cases) {
        SCOPED_TRACE(c.title);
        const std::vector<std::string> images = Images(c.width, c.numeric);
        RecordImageTest test;
        test.offset = 1;
        test.width = c.width;
        test.numeric = c.numeric;
        test.op = c.op;
        test.number = c.number;
        test.text = c.text;
        test.Prepare();
        ExpectKeptAnswersComputed(test, images);
        ExpectKeptAnswersComputed(test, images);  // now answered from what was kept
        // Another constant: the answers kept for the old one must go.
        test.number = c.nextNumber;
        test.text = c.nextText;
        test.Prepare();
        ExpectKeptAnswersComputed(test, images);
        ExpectKeptAnswersComputed(test, images);
    }
}

}  // namespace
