#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bio/image_ahash.h"
#include "bio_images.h"

namespace {

std::string HashOf(const GreyImage &img)
{
    std::string pgm = img.Pgm();
    char out[17] = {};
    if (!image_ahash_memory(Bytes(pgm), static_cast<int64_t>(pgm.size()), out))
        return "failed";
    return out;
}

TEST(ImageAverageHash, KnownImages)
{
    EXPECT_EQ(HashOf(GreyImage(1, 1, 77)), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(HashOf(GreyImage::Draw(16, 16, [](int x, int) { return x < 8 ? 0.1 : 0.9; })), "0F0F0F0F0F0F0F0F");
    EXPECT_EQ(HashOf(GreyImage::Draw(16, 16, [](int, int y) { return y < 8 ? 0.9 : 0.1; })), "FFFFFFFF00000000");
    // Only the bottom-right cell dark, then only the top-left cell light.
    EXPECT_EQ(HashOf(GreyImage::Draw(64, 64, [](int x, int y) { return x >= 56 && y >= 56 ? 0.0 : 1.0; })),
              "FFFFFFFFFFFFFFFE");
    EXPECT_EQ(HashOf(GreyImage::Draw(64, 64, [](int x, int y) { return x < 8 && y < 8 ? 1.0 : 0.0; })),
              "8000000000000000");
    // Uniform: every cell equals the mean.
    EXPECT_EQ(HashOf(GreyImage(40, 30, 0)), "FFFFFFFFFFFFFFFF");
}

TEST(ImageAverageHash, SmallImagesBorrowTheNextPixel)
{
    // 5 x 3: columns 0,0,1,1,2,3,3,4 and rows 0,0,0,1,1,1,2,2 (an empty cell
    // takes the pixel after its start, capped at the edge). Only pixel (4, 2)
    // is light: it alone lights the bottom-right cell and the one left of it
    // in the last two rows.
    GreyImage img(5, 3, 0);
    img.at(4, 2) = 255;
    EXPECT_EQ(HashOf(img), "0000000000000101");
    // Column 3 light: cells 5 and 6 of each row.
    GreyImage col(5, 3, 0);
    for (int y = 0; y < 3; ++y)
        col.at(3, y) = 255;
    EXPECT_EQ(HashOf(col), "0606060606060606");
}

TEST(ImageAverageHash, ChannelsDecideBrightness)
{
    // Two channels: grey then alpha; the alpha byte must not count.
    std::vector<uint8_t> ga(16 * 16 * 2);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            ga[(y * 16 + x) * 2] = x < 8 ? 10 : 240;
            ga[(y * 16 + x) * 2 + 1] = x < 8 ? 255 : 0;
        }
    char out[17];
    ASSERT_EQ(image_ahash(ga.data(), 16, 16, 2, out), 1);
    EXPECT_STREQ(out, "0F0F0F0F0F0F0F0F");
    // RGBA: pure blue (luminance 29) is darker than pure green (150) although
    // its first byte and its alpha are not.
    std::vector<uint8_t> rgba(16 * 16 * 4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            uint8_t *p = &rgba[(y * 16 + x) * 4];
            if (y < 8) {
                p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
            } else {
                p[0] = 0, p[1] = 255, p[2] = 0, p[3] = 0;
            }
        }
    ASSERT_EQ(image_ahash(rgba.data(), 16, 16, 4, out), 1);
    EXPECT_STREQ(out, "00000000FFFFFFFF");
    // Colour through the decoder: red (76) left, white right.
    std::vector<uint8_t> rgb(16 * 16 * 3);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            uint8_t *p = &rgb[(y * 16 + x) * 3];
            p[0] = 255, p[1] = x < 8 ? 0 : 255, p[2] = x < 8 ? 0 : 255;
        }
    std::string ppm = Ppm(16, 16, rgb);
    ASSERT_EQ(image_ahash_memory(Bytes(ppm), static_cast<int64_t>(ppm.size()), out), 1);
    EXPECT_STREQ(out, "0F0F0F0F0F0F0F0F");
}

TEST(ImageAverageHash, RefusedInputs)
{
    char out[17];
    uint8_t px = 0;
    EXPECT_EQ(image_ahash(nullptr, 1, 1, 1, out), 0);
    EXPECT_EQ(image_ahash(&px, 0, 1, 1, out), 0);
    EXPECT_EQ(image_ahash(&px, 1, 0, 1, out), 0);
    std::string junk = "GIF? no";
    EXPECT_EQ(image_ahash_memory(Bytes(junk), static_cast<int64_t>(junk.size()), out), 0);
    EXPECT_EQ(image_ahash_memory(Bytes(junk), 0, out), 0);
    EXPECT_EQ(image_ahash_memory(nullptr, 5, out), 0);
    // A header announcing far more pixels than the budget is refused before
    // any decoding.
    std::string huge = "P5\n60000 60000\n255\n" + std::string(100, '\0');
    EXPECT_EQ(image_ahash_memory(Bytes(huge), static_cast<int64_t>(huge.size()), out), 0);
}

TEST(ImageAverageHash, Similarity)
{
    struct Case {
        const char *a, *b;
        int want;
    };
    const Case cases[] = {
        {"0123456789ABCDEF", "0123456789ABCDEF", 100},
        {"0000000000000000", "FFFFFFFFFFFFFFFF", 0},
        {"0000000000000000", "0000000000000001", 98},     // (int)(100*63/64+0.5)
        {"0000000000000000", "00000000FFFFFFFF", 50},
        {"0000000000000000", "0000000000000007", 95},     // 95.3
        {"0000000000000000", "000000000000001F", 92},     // 92.18
        {"ffffffffffffffff", "FFFFFFFFFFFFFFFF", 100},
        {"0000000000000000", "000000000000000", 0},       // short
        {nullptr, "0000000000000000", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(image_ahash_similarity(c.a, c.b), c.want) << (c.a ? c.a : "null") << " " << c.b;
}

} // namespace
