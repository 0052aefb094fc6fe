// Scaling, block map, histograms, segmentation and equalisation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bio/fingerprint/fpx_prepare.h"

namespace {

// Copies the raw array into a vector so that EXPECT_EQ can compare element by element and print
// both lists on a mismatch.
std::vector<int32_t> Boundaries(const int32_t *values, int32_t n) { return std::vector<int32_t>(values, values + n); }

TEST(FpxBlockMap, BoundariesAtFifteenSixteenAndThirtyOnePixels) {
    struct Case {
        int32_t width;
        std::vector<int32_t> primary;
        std::vector<int32_t> secondary;
    };
    // With at most 15 pixels a block, 16 pixels need two blocks of 8 and 31 need three, whose
    // boundaries 10.33 and 20.67 are cut to 10 and 20. The inner secondary boundaries are the
    // middles of the primary blocks, cut the same way: (20 + 31) / 2 gives 25.
    const Case cases[] = {
        {15, {0, 15}, {0, 7, 15}},
        {16, {0, 8, 16}, {0, 4, 12, 16}},
        {31, {0, 10, 20, 31}, {0, 5, 15, 25, 31}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        fpx_block_map *map = fpx_block_map_create(c.width, 15, 15);
        EXPECT_EQ(map->primary.blocks.x, int32_t(c.primary.size()) - 1);
        EXPECT_EQ(map->primary.blocks.y, 1);
        EXPECT_EQ(Boundaries(map->primary.x, map->primary.corners.x), c.primary);
        // Each primary corner has one secondary block around it. At 31 pixels the three primary
        // blocks have four corners, which matches the four secondary blocks between 0, 5, 15, 25
        // and 31.
        EXPECT_EQ(map->secondary.blocks.x, map->primary.corners.x);
        EXPECT_EQ(Boundaries(map->secondary.x, map->secondary.corners.x), c.secondary);
        EXPECT_EQ(Boundaries(map->secondary.y, map->secondary.corners.y), (std::vector<int32_t>{0, 7, 15}));
        // The last block takes up the rounding remainder: at 31 pixels it runs from 20 to 31, 11
        // wide where the others are 10.
        fpx_int_rect last = map->primary.block(map->primary.blocks.x - 1, 0);
        EXPECT_EQ(fpx_rect_right(last), c.width);
        fpx_block_map_free(map);
    }
    fpx_block_map_free(nullptr);
}

TEST(FpxResize, SameSizeIsTheInputAndOtherSizesAverageByArea) {
    fpx_double_matrix *image = fpx_double_matrix_create(5, 3);
    // All rows are alike, so averaging over y changes nothing and the values expected below follow
    // from x alone.
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x) image->set(x, y, x % 2 ? 1.0 : 0.0);
    // The same pointer comes back, not a copy, so this result must not be freed in addition to the
    // input.
    EXPECT_EQ(fpx_resize_to_500dpi(image, 500), image);

    // 1000 dpi halves each side with + 0.5 rounding: 5 x 3 -> 3 x 2.
    const fpx_double_matrix *half = fpx_resize_to_500dpi(image, 1000);
    // This has to stop the test: if the result were the input, freeing both would release one
    // matrix twice.
    ASSERT_NE(half, image);
    EXPECT_EQ(half->width, 3);
    EXPECT_EQ(half->height, 2);
    // Output column 0 covers source columns 0 .. 1.667: (1 x 0 + 0.667 x 1) / 1.667.
    EXPECT_NEAR(half->get(0, 0), 0.4, 1e-12);
    fpx_matrix_free(const_cast<fpx_double_matrix *>(half));

    // Doubling keeps each source value in its four target pixels.
    const fpx_double_matrix *twice = fpx_resize_to_500dpi(image, 250);
    // The rounding does not add a pixel here: 5 x 2 + 0.5 and 3 x 2 + 0.5 are cut to 10 and 6.
    EXPECT_EQ(twice->width, 10);
    EXPECT_EQ(twice->height, 6);
    for (int32_t x = 0; x < 10; ++x) EXPECT_NEAR(twice->get(x, 5), image->get(x / 2, 2), 1e-12) << x;
    fpx_matrix_free(const_cast<fpx_double_matrix *>(twice));
    fpx_matrix_free(image);
}

TEST(FpxHistograms, CornersSumTheirNeighbouringBlocks) {
    fpx_double_matrix *image = fpx_double_matrix_create(30, 15);
    for (int32_t y = 0; y < 15; ++y)
        for (int32_t x = 0; x < 30; ++x) image->set(x, y, x < 15 ? 0.0 : 1.0);
    // Gives two blocks of 15 x 15 = 225 pixels side by side, the left one entirely 0.0 and the
    // right one entirely 1.0.
    fpx_block_map *map = fpx_block_map_create(30, 15, 15);
    fpx_histogram_cube *blocks = fpx_block_histograms(map, image);
    EXPECT_EQ(blocks->get(0, 0, 0), 225);
    EXPECT_EQ(blocks->get(1, 0, 255), 225);  // 1.0 x 256 is clamped into the top bin
    fpx_histogram_cube *corners = fpx_corner_histograms(map, blocks);
    EXPECT_EQ(corners->width, 3);
    EXPECT_EQ(corners->height, 2);
    EXPECT_EQ(corners->get(0, 0, 0), 225);
    // This corner lies on the bottom edge between the two blocks. There are no blocks below it to
    // add, so it holds 225 pixels from the left block in bin 0 and 225 from the right block in bin
    // 255.
    EXPECT_EQ(corners->get(1, 1, 0), 225);
    EXPECT_EQ(corners->get(1, 1, 255), 225);
    // The right-hand corner touches only the right block, so its total over all bins is 225, not
    // 450.
    EXPECT_EQ(corners->sum(2, 0), 225);
    fpx_histogram_cube_free(corners);
    fpx_histogram_cube_free(blocks);
    fpx_block_map_free(map);
    fpx_matrix_free(image);
}

TEST(FpxSegmentation, UniformImageHasNoFingerprintArea) {
    fpx_double_matrix *image = fpx_double_matrix_create(90, 75);
    for (int32_t i = 0; i < 90 * 75; ++i) image->cells[i] = 0.6;
    fpx_block_map *map = fpx_block_map_create(90, 75, 15);
    fpx_histogram_cube *blocks = fpx_block_histograms(map, image);
    fpx_double_matrix *contrast = fpx_clipped_contrast(map, blocks);
    fpx_bool_matrix *absolute = fpx_absolute_contrast_mask(contrast);
    for (int32_t i = 0; i < 6 * 5; ++i) {
        // Every pixel falls into the same bin, so the clipped range starts and ends there and its
        // width is exactly zero.
        EXPECT_EQ(contrast->cells[i], 0.0);
        // A 1 here marks a block whose contrast is too low. The segmentation mask below has the
        // opposite sense: 1 means fingerprint.
        EXPECT_EQ(absolute->cells[i], 1);
    }
    fpx_bool_matrix *mask = fpx_segmentation_mask(map, blocks);
    for (int32_t i = 0; i < 6 * 5; ++i) EXPECT_EQ(mask->cells[i], 0);
    fpx_histogram_cube *corners = fpx_corner_histograms(map, blocks);
    fpx_double_matrix *equalized = fpx_equalize(map, image, corners, mask);
    // Pixels outside the mask get -1.0. ASSERT stops at the first wrong pixel instead of reporting
    // up to 6750 of them.
    for (int32_t i = 0; i < 90 * 75; ++i) ASSERT_EQ(equalized->cells[i], -1.0);
    fpx_matrix_free(equalized);
    fpx_histogram_cube_free(corners);
    fpx_matrix_free(mask);
    fpx_matrix_free(absolute);
    fpx_matrix_free(contrast);
    fpx_histogram_cube_free(blocks);
    fpx_block_map_free(map);
    fpx_matrix_free(image);
}

TEST(FpxSegmentation, ContrastClipsEightPercentAtEachEnd) {
    // One block, 100 pixels: 5 at bin 0, 90 at bin 100, 5 at bin 255. The clip
    // limit 8 ignores both tails, so the contrast is 0; with 10 at each tail
    // the tails count and the contrast is full.
    auto contrast_of = [](int32_t tail) {
        // A 10 x 10 image fits into one block, and its 100 pixels make the 8 percent limit a count
        // of 8.
        fpx_block_map *map = fpx_block_map_create(10, 10, 15);
        fpx_histogram_cube *h = fpx_histogram_cube_create(1, 1, 256);
        h->set(0, 0, 0, tail);
        // The middle bin takes the rest, so the histogram still adds up to the 100 pixels of the
        // map: 90 with tails of 5, 80 with tails of 10.
        h->set(0, 0, 100, 100 - 2 * tail);
        h->set(0, 0, 255, tail);
        fpx_double_matrix *c = fpx_clipped_contrast(map, h);
        double v = c->get(0, 0);
        fpx_matrix_free(c);
        fpx_histogram_cube_free(h);
        fpx_block_map_free(map);
        return v;
    };
    EXPECT_EQ(contrast_of(5), 0.0);
    EXPECT_DOUBLE_EQ(contrast_of(10), 1.0);
}

TEST(FpxSegmentation, RelativeMaskOfOneBlockAveragesThatBlock) {
    // One 15 x 15 block matches the 1 x 1 contrast matrix that is filled by hand below.
    fpx_block_map *map = fpx_block_map_create(15, 15, 15);
    fpx_double_matrix *contrast = fpx_double_matrix_create(1, 1);
    contrast->set(0, 0, 0.5);
    fpx_bool_matrix *mask = fpx_relative_contrast_mask(contrast, map);
    EXPECT_EQ(mask->get(0, 0), 0);  // 0.5 is not below 0.34 x 0.5
    fpx_matrix_free(mask);
    fpx_matrix_free(contrast);
    fpx_block_map_free(map);
}

// Direct count of the clipped window, as the vote filter defines it.
fpx_bool_matrix *DirectVote(const fpx_bool_matrix *in, const fpx_bool_matrix *mask, int32_t radius, double majority,
                            int32_t border) {
    // The border frame and the pixels outside the mask are skipped and never written, so they rely
    // on the new matrix starting out clear.
    fpx_bool_matrix *out = fpx_bool_matrix_create(in->width, in->height);
    for (int32_t y = border; y < in->height - border; ++y)
        for (int32_t x = border; x < in->width - border; ++x) {
            // Only the centre pixel has to lie in the mask; neighbours outside it still vote.
            if (mask && !mask->get(x, y)) continue;
            int32_t count = 0, area = 0;
            for (int32_t v = y - radius; v <= y + radius; ++v)
                for (int32_t u = x - radius; u <= x + radius; ++u) {
                    // Cells beyond the image count neither as votes nor as area, so the majority
                    // is taken of a smaller window there. With radius 3 at a corner the area is 4
                    // x 4 = 16 instead of 49.
                    if (u < 0 || v < 0 || u >= in->width || v >= in->height) continue;
                    ++area;
                    count += in->get(u, v);
                }
            // A count equal to the rounded-up limit is enough: for radius 1 and majority 0.7, 6.3
            // becomes 7 of the 9 cells.
            out->set(x, y, count >= int32_t(std::ceil(majority * area)));
        }
    return out;
}

TEST(FpxVoteFilter, EqualsTheDirectCountAndKeepsTheBorderClear) {
    struct Case {
        int32_t radius;
        double majority;
        int32_t border;
        bool masked;
    };
    // Radius 7 with border 4 reaches past the edge and so needs clipping, while radius 1 with
    // border 4 does not. Border 17 leaves only columns 17 to 23 and rows 17 to 19.
    const Case cases[] = {{1, 0.7, 4, false}, {7, 0.51, 4, false}, {2, 0.61, 17, true}, {2, 0.61, 0, true},
                          {3, 0.5, 0, false}};
    // The fixed seed makes every run test the same pattern, and the unsigned arithmetic wraps by
    // definition.
    uint32_t state = 99;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte, 0 to 255, because the low bits of such a generator repeat after
        // short periods.
        return state >> 24;
    };
    fpx_bool_matrix *input = fpx_bool_matrix_create(41, 37);
    fpx_bool_matrix *mask = fpx_bool_matrix_create(41, 37);
    for (int32_t i = 0; i < 41 * 37; ++i) {
        // Sets about 55 percent of the pixels, close to the majorities under test, so that votes
        // can fall on either side of the limit.
        input->cells[i] = next() < 140;
        mask->cells[i] = next() < 200;
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.radius);
        const fpx_bool_matrix *m = c.masked ? mask : nullptr;
        fpx_bool_matrix *got = fpx_vote_filter(input, m, c.radius, c.majority, c.border);
        fpx_bool_matrix *want = DirectVote(input, m, c.radius, c.majority, c.border);
        // Counting the differences gives one failure for each case instead of one for each wrong
        // pixel.
        int32_t differ = 0;
        for (int32_t i = 0; i < 41 * 37; ++i) differ += got->cells[i] != want->cells[i];
        EXPECT_EQ(differ, 0);
        fpx_matrix_free(got);
        fpx_matrix_free(want);
    }
    // A full input stays clear in a frame of the border width.
    for (int32_t i = 0; i < 41 * 37; ++i) input->cells[i] = 1;
    fpx_bool_matrix *out = fpx_vote_filter(input, nullptr, 1, 0.7, 4);
    for (int32_t y = 0; y < 37; ++y)
        for (int32_t x = 0; x < 41; ++x) {
            // The upper limits are exclusive: 41 - 4 = 37 columns and 37 - 4 = 33 rows.
            bool inside = x >= 4 && x < 37 && y >= 4 && y < 33;
            ASSERT_EQ(out->get(x, y), inside ? 1 : 0) << x << "," << y;
        }
    fpx_matrix_free(out);
    fpx_matrix_free(input);
    fpx_matrix_free(mask);
}

TEST(FpxEqualize, MapsAMaskedBlockIntoTheRangeAndKeepsOrder) {
    fpx_double_matrix *image = fpx_double_matrix_create(30, 30);
    // A diagonal ramp of ten grey levels. It drops from 0.9 to 0.0 every ten pixels, which is why
    // the order check below looks only at rising steps.
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 30; ++x) image->set(x, y, ((x + y) % 10) / 10.0);
    fpx_block_map *map = fpx_block_map_create(30, 30, 15);
    fpx_histogram_cube *blocks = fpx_block_histograms(map, image);
    fpx_histogram_cube *corners = fpx_corner_histograms(map, blocks);
    // Only the top left of the 2 x 2 blocks is marked, so the other three show what happens
    // outside the mask.
    fpx_bool_matrix *mask = fpx_bool_matrix_create(2, 2);
    mask->set(0, 0, 1);
    fpx_double_matrix *out = fpx_equalize(map, image, corners, mask);
    for (int32_t y = 0; y < 15; ++y)
        for (int32_t x = 0; x < 15; ++x) {
            EXPECT_GE(out->get(x, y), -1.0);
            EXPECT_LE(out->get(x, y), 1.0);
            // Brighter input stays brighter within a row.
            if (x > 0 && image->get(x, y) > image->get(x - 1, y)) {
                // The strict comparison also catches levels being merged: rising neighbours are
                // 0.1 apart, about 25 of the 256 bins.
                EXPECT_GT(out->get(x, y), out->get(x - 1, y));
            }
        }
    // This pixel belongs to block (1, 1) and the next one to block (1, 0), so a swap of x and y in
    // the mask lookup alone would not show here.
    EXPECT_EQ(out->get(20, 20), -1.0);  // outside the mask
    EXPECT_EQ(out->get(20, 5), -1.0);
    fpx_matrix_free(out);
    fpx_matrix_free(mask);
    fpx_histogram_cube_free(corners);
    fpx_histogram_cube_free(blocks);
    fpx_block_map_free(map);
    fpx_matrix_free(image);
}

}  // namespace
