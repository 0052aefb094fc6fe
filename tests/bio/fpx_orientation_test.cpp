// Orientation plan and field, oriented lines, binarisation and masks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bio/fingerprint/fpx_orientation.h"
#include "fpx_synthetic.h"

namespace {

// Builds the plan twice to show that it depends on nothing but its fixed sequence, then checks the
// rules its samples must keep and recomputes the first sample by hand.
TEST(FpxOrientationPlan, FirstRowIsFixedDistinctAndInRange) {
    auto a = std::make_unique<fpx_orientation_plan>();
    auto b = std::make_unique<fpx_orientation_plan>();
    fpx_orientation_plan_build(a.get());
    fpx_orientation_plan_build(b.get());
    for (int32_t row = 0; row < FPX_PLAN_ROWS; ++row)
        for (int32_t e = 0; e < FPX_PLAN_ENTRIES; ++e) {
            const fpx_orientation_sample &s = a->rows[row][e];
            ASSERT_TRUE(fpx_point_equals(s.offset, b->rows[row][e].offset));
            ASSERT_FALSE(s.offset.x == 0 && s.offset.y == 0);
            // The upper half plane is enough, because an offset and its opposite describe the same
            // line.
            ASSERT_GE(s.offset.y, 0);
            // The larger coordinate counts as radius. Distances run from 2 to 6, but a diagonal
            // offset of length 2 rounds to (1, 1), hence the lower bound of 1.
            int32_t radius = std::max(std::abs(s.offset.x), std::abs(s.offset.y));
            ASSERT_GE(radius, 1);
            ASSERT_LE(radius, 6);
            // Offsets must differ within a row; different rows may share them.
            for (int32_t k = 0; k < e; ++k) ASSERT_FALSE(fpx_point_equals(a->rows[row][k].offset, s.offset));
            // The vector is the orientation of the line across the offset.
            double across = fpx_angle_add(fpx_angle_to_orientation(fpx_angle_atan(s.offset)), FPX_PI);
            ASSERT_NEAR(s.orientation.x, std::cos(across), 1e-12);
            ASSERT_NEAR(s.orientation.y, std::sin(across), 1e-12);
        }
    // The first draws of the sequence: state 536871037 x 1610612741, low 30 bits.
    uint64_t state = 536871037ULL * 1610612741ULL;
    // Dividing 30 bits by 2 to the 30th after adding a half keeps the draw strictly between 0 and
    // 1.
    double t1 = (double(state & 0x3FFFFFFF) + 0.5) / 1073741824.0;
    // The product exceeds 64 bits and wraps, which is well defined for unsigned integers and part
    // of the sequence.
    state *= 1610612741ULL;
    double t2 = (double(state & 0x3FFFFFFF) + 0.5) / 1073741824.0;
    // The angle covers a half turn. The distance grows exponentially from 2 to 6, so t2 = 0.5
    // gives 3.46 and short distances are favoured.
    double angle = t1 * FPX_PI, distance = 2 * std::pow(3.0, t2);
    fpx_int_point first{int32_t(std::floor(distance * std::cos(angle) + 0.5)),
                        int32_t(std::floor(distance * std::sin(angle) + 0.5))};
    ASSERT_FALSE(first.x == 0 && first.y == 0);
    EXPECT_TRUE(fpx_point_equals(a->rows[0][0].offset, first));
}

TEST(FpxOrientedLines, TablesStartAtTheCentreAndStaySmall) {
    fpx_oriented_line parallel[32];
    fpx_oriented_lines(32, 7, 1.59, parallel);
    ASSERT_GE(parallel[0].count, 3);
    // The centre comes first, followed by pairs of opposite offsets starting with the longest,
    // here 7 pixels either way.
    EXPECT_TRUE(fpx_point_equals(parallel[0].offsets[0], {0, 0}));
    EXPECT_TRUE(fpx_point_equals(parallel[0].offsets[1], {7, 0}));
    EXPECT_TRUE(fpx_point_equals(parallel[0].offsets[2], {-7, 0}));
    for (const fpx_oriented_line &l : parallel) EXPECT_LE(l.count, 13);
    // Index 16 is just past a half turn of the doubled angle: a vertical line.
    EXPECT_TRUE(fpx_point_equals(parallel[16].offsets[1], {0, 7}));
    fpx_oriented_line orthogonal[11];
    fpx_oriented_lines(11, 4, 1.11, orthogonal);
    for (const fpx_oriented_line &l : orthogonal) {
        EXPECT_LE(l.count, 41);
        EXPECT_EQ(l.count % 2, 1);  // the centre and pairs of opposite offsets
    }
}

TEST(FpxOrientationField, VerticalRidgesGiveAVerticalOrientationAndUnmaskedBlocksZero) {
    fpx_double_matrix *image = RenderRidges(90, 90, 9, {});
    // Moves the middle grey 0.5 to 0, so ridges and valleys get opposite signs.
    for (int32_t i = 0; i < 90 * 90; ++i) image->cells[i] = image->cells[i] * 2 - 1;
    fpx_block_map *map = fpx_block_map_create(90, 90, 15);
    fpx_bool_matrix *mask = fpx_bool_matrix_create(6, 6);
    // Leaves out block row 2 and block column 5; with blocks of 15 pixels these are y from 30 to
    // 44 and x from 75 to 89.
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x) mask->set(x, y, y != 2 && x != 5);
    fpx_double_matrix *angles = fpx_orientation_field(image, mask, map);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            if (!mask->get(x, y)) {
                // Compared exactly: a block outside the mask must never receive an angle.
                EXPECT_EQ(angles->get(x, y), 0.0) << x << "," << y;
                continue;
            }
            // Orientation pi is the doubled angle of a vertical line.
            EXPECT_NEAR(angles->get(x, y), FPX_PI, 0.15) << x << "," << y;
        }
    // A block row with no masked block adds nothing, even inside the valid
    // range of its neighbours.
    mask->set(5, 2, 0);
    fpx_point_matrix *pixelwise = fpx_pixelwise_orientation(image, mask, map);
    // The pixels of block row 2, which has no masked block although the rows above and below it
    // have some.
    for (int32_t y = 30; y < 45; ++y)
        for (int32_t x = 0; x < 90; ++x) {
            ASSERT_EQ(pixelwise->get(x, y).x, 0.0);
            ASSERT_EQ(pixelwise->get(x, y).y, 0.0);
        }
    double sum = 0;
    // Row 20 lies in block row 1 and x < 75 covers its masked columns. Absolute values are summed
    // because a vertical line has a negative x, cos(pi) = -1.
    for (int32_t x = 0; x < 75; ++x) sum += std::fabs(pixelwise->get(x, 20).x);
    EXPECT_GT(sum, 0.0);
    fpx_matrix_free(pixelwise);
    fpx_matrix_free(angles);
    fpx_matrix_free(mask);
    fpx_block_map_free(map);
    fpx_matrix_free(image);
}

TEST(FpxBinarize, RidgesAreSetOnlyInsideTheMask) {
    fpx_double_matrix *image = RenderRidges(60, 45, 9, {});
    for (int32_t i = 0; i < 60 * 45; ++i) image->cells[i] = image->cells[i] * 2 - 1;
    fpx_block_map *map = fpx_block_map_create(60, 45, 15);
    fpx_bool_matrix *mask = fpx_bool_matrix_create(4, 3);
    // Masks three of the four block columns, so the valid pixels end at x = 44.
    for (int32_t x = 0; x < 3; ++x)
        for (int32_t y = 0; y < 3; ++y) mask->set(x, y, 1);
    fpx_double_matrix *angles = fpx_orientation_field(image, mask, map);
    // The order of the steps matters: smoothing along the ridges needs the angles, smoothing
    // across them takes the already smoothed image, and binarisation works on both results.
    fpx_double_matrix *parallel = fpx_smooth_parallel(image, angles, mask, map);
    fpx_double_matrix *orthogonal = fpx_smooth_orthogonal(parallel, angles, mask, map);
    fpx_bool_matrix *binary = fpx_binarize(parallel, orthogonal, mask, map);
    fpx_bool_matrix *pixels = fpx_fill_blocks(mask, map);
    for (int32_t y = 0; y < 45; ++y)
        for (int32_t x = 0; x < 60; ++x) {
            ASSERT_EQ(pixels->get(x, y), x < 45 ? 1 : 0);
            if (x >= 45) {
                ASSERT_EQ(binary->get(x, y), 0);
                ASSERT_EQ(parallel->get(x, y), 0.0);
            }
        }
    // Ridge crests (cos phase = 1 at x = 0, 9, 18, ...) are set, valleys clear.
    for (int32_t x : {9, 18, 27, 36}) EXPECT_EQ(binary->get(x, 22), 1) << x;
    // Crests are 9 pixels apart, so the valleys lie 4.5 pixels after them; 13, 22 and 31 are the
    // whole pixels just before 13.5, 22.5 and 31.5.
    for (int32_t x : {13, 22, 31}) EXPECT_EQ(binary->get(x, 22), 0) << x;
    fpx_matrix_free(pixels);
    fpx_matrix_free(binary);
    fpx_matrix_free(orthogonal);
    fpx_matrix_free(parallel);
    fpx_matrix_free(angles);
    fpx_matrix_free(mask);
    fpx_block_map_free(map);
    fpx_matrix_free(image);
}

TEST(FpxRemoveCrosses, ClearsDiagonalPairsUntilNoneIsLeft) {
    struct Case {
        const char *name;
        std::vector<fpx_int_point> set;
        std::vector<fpx_int_point> left;
    };
    // In the second pass case, the square at (0, 0) first has three pixels set and is left alone.
    // Clearing (1, 1) and (2, 2) then leaves (1, 0) and (0, 1) as a diagonal pair there, which
    // only another scan can find.
    const Case cases[] = {
        {"checkerboard square", {{1, 1}, {2, 2}}, {}},
        {"anti-diagonal", {{2, 1}, {1, 2}}, {}},
        // Clearing the lower square makes a cross in the square scanned before it.
        {"second pass", {{1, 0}, {0, 1}, {1, 1}, {2, 2}}, {}},
        {"three of four kept", {{1, 1}, {2, 2}, {2, 1}}, {{1, 1}, {2, 2}, {2, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fpx_bool_matrix *b = fpx_bool_matrix_create(4, 4);
        for (fpx_int_point p : c.set) b->set(p, 1);
        fpx_remove_crosses(b);
        fpx_bool_matrix *want = fpx_bool_matrix_create(4, 4);
        for (fpx_int_point p : c.left) want->set(p, 1);
        // Compares all 16 cells, so a pixel wrongly set elsewhere fails as well.
        for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(b->cells[i], want->cells[i]) << i;
        fpx_matrix_free(want);
        fpx_matrix_free(b);
    }
}

TEST(FpxMasks, InnerMaskOfAFullMaskAndValleyImage) {
    fpx_bool_matrix *full = fpx_bool_matrix_create(50, 40);
    for (int32_t i = 0; i < 50 * 40; ++i) full->cells[i] = 1;
    fpx_bool_matrix *inner = fpx_inner_mask(full);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 50; ++x) {
            // A full mask loses 15 pixels on each side: x from 15 to 34 and y from 15 to 24
            // remain.
            bool inside = x >= 15 && x <= 50 - 16 && y >= 15 && y <= 40 - 16;
            ASSERT_EQ(inner->get(x, y), inside ? 1 : 0) << x << "," << y;
        }
    fpx_bool_matrix *ridges = fpx_bool_matrix_create(50, 40);
    ridges->set(3, 3, 1);
    // Changed only after the inner mask has been computed, so the loop above still describes an
    // entirely full mask.
    full->set(4, 4, 0);
    fpx_bool_matrix *valleys = fpx_invert_masked(ridges, full);
    // A valley pixel needs a clear ridge pixel and a set mask pixel: (3, 3) fails the first
    // condition, (4, 4) the second, and (5, 5) meets both.
    EXPECT_EQ(valleys->get(3, 3), 0);
    EXPECT_EQ(valleys->get(4, 4), 0);
    EXPECT_EQ(valleys->get(5, 5), 1);
    fpx_matrix_free(valleys);
    fpx_matrix_free(ridges);
    fpx_matrix_free(inner);
    fpx_matrix_free(full);
}

TEST(FpxCleanup, FillsHolesAndRemovesIslandsInsideTheMask) {
    fpx_bool_matrix *b = fpx_bool_matrix_create(60, 60);
    fpx_bool_matrix *mask = fpx_bool_matrix_create(60, 60);
    for (int32_t y = 0; y < 60; ++y)
        for (int32_t x = 0; x < 60; ++x) {
            mask->set(x, y, 1);
            // The left half is ridge and the right half valley, so a lone differing pixel well
            // inside either half is outvoted by its surroundings.
            b->set(x, y, x < 30);
        }
    b->set(20, 30, 0);  // a hole in the ridge area
    b->set(40, 30, 1);  // an island in the valley area
    fpx_cleanup_binary(b, mask);
    EXPECT_EQ(b->get(20, 30), 1);
    EXPECT_EQ(b->get(40, 30), 0);
    EXPECT_EQ(b->get(10, 10), 1);
    // Near the frame (within 17 pixels) nothing is voted on.
    fpx_bool_matrix *small = fpx_bool_matrix_create(34, 34);
    fpx_bool_matrix *small_mask = fpx_bool_matrix_create(34, 34);
    for (int32_t i = 0; i < 34 * 34; ++i) small_mask->cells[i] = 1;
    // Index 16 is the 17th pixel from the left and top, so in a 34 x 34 image even the middle is
    // too close to the frame. This lone pixel would count as an island elsewhere, yet it must
    // survive.
    small->set(16, 16, 1);
    fpx_cleanup_binary(small, small_mask);
    EXPECT_EQ(small->get(16, 16), 1);
    fpx_matrix_free(small);
    fpx_matrix_free(small_mask);
    fpx_matrix_free(mask);
    fpx_matrix_free(b);
}

}  // namespace
