// Matrices, points, rectangles, lines and angle arithmetic of the fingerprint code.
#include <gtest/gtest.h>

#include <vector>

#include "bio/fingerprint/fpx_geometry.h"

namespace {

// Collects what fpx_line_to writes so that a whole raster can be compared at once. The buffer
// holds 64 points, so lines passed here must not need more; in the cases below a line takes
// max(|dx|, |dy|) + 1 points.
std::vector<std::pair<int, int>> Line(fpx_int_point a, fpx_int_point b) {
    fpx_int_point buffer[64];
    int32_t n = fpx_line_to(a, b, buffer);
    std::vector<std::pair<int, int>> out;
    for (int32_t i = 0; i < n; ++i) out.push_back({buffer[i].x, buffer[i].y});
    return out;
}

TEST(FpxGeometry, LineToRastersBothEndsIncluded) {
    using P = std::vector<std::pair<int, int>>;
    EXPECT_EQ(Line({0, 0}, {3, 1}), (P{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));
    EXPECT_EQ(Line({0, 0}, {1, -2}), (P{{0, 0}, {0, -1}, {1, -2}}));
    EXPECT_EQ(Line({5, 7}, {5, 7}), (P{{5, 7}}));
    // Going left and up mirrors the offsets of the first step.
    EXPECT_EQ(Line({3, 1}, {0, 0}), (P{{3, 1}, {2, 1}, {1, 0}, {0, 0}}));
    EXPECT_EQ(Line({2, 2}, {2, -1}), (P{{2, 2}, {2, 1}, {2, 0}, {2, -1}}));
    // Diagonal: |dx| == |dy| takes the x-major branch.
    EXPECT_EQ(Line({0, 0}, {-2, 2}), (P{{0, 0}, {-1, 1}, {-2, 2}}));
}

TEST(FpxGeometry, RoundingRectanglesAndIteration) {
    // Halves round upwards, not away from zero: -0.5 becomes 0 where std::lround would give -1,
    // and 2.5 becomes 3.
    fpx_int_point r = fpx_dpoint_round({-0.5, 2.5});
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 3);
    fpx_int_rect around = fpx_rect_around({5, 5}, 2);
    // A radius of 2 around 5 covers 3 to 7, so the side is 2 * 2 + 1 = 5.
    EXPECT_TRUE(fpx_rect_equals(around, fpx_int_rect{3, 3, 5, 5}));
    EXPECT_EQ(fpx_rect_centre(fpx_int_rect{0, 0, 15, 7}).x, 7);

    // Rectangles that do not meet give a negative width rather than zero, and iteration has to
    // treat that as empty.
    fpx_int_rect disjoint = fpx_rect_intersect({0, 0, 5, 5}, {10, 0, 5, 5});
    EXPECT_LT(disjoint.width, 0);
    int visited = 0;
    fpx_rect_each(disjoint, [&](fpx_int_point) { ++visited; });
    EXPECT_EQ(visited, 0);

    std::vector<std::pair<int, int>> order;
    fpx_rect_each(fpx_int_rect{1, 2, 2, 2}, [&](fpx_int_point p) { order.push_back({p.x, p.y}); });
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}, {1, 3}, {2, 3}}));
}

TEST(FpxGeometry, AnglesWrapAroundTheCircle) {
    // 6.28 is 0.9995 of a turn; times 32 that is 31.98, which truncates to 31. A full turn would
    // give 32, one past the last bucket.
    EXPECT_EQ(fpx_angle_quantize(6.28, 32), 31);
    EXPECT_EQ(fpx_angle_quantize(0, 32), 0);
    EXPECT_EQ(fpx_angle_quantize(FPX_PI2, 32), 31);  // clamped
    // Distance takes the short way across zero, while the difference below is the first angle
    // minus the second, wrapped into one turn.
    EXPECT_NEAR(fpx_angle_distance(0.1, FPX_PI2 - 0.1), 0.2, 1e-12);
    EXPECT_NEAR(fpx_angle_difference(0.1, 0.2), FPX_PI2 - 0.1, 1e-12);
    EXPECT_NEAR(fpx_angle_add(FPX_PI, FPX_PI), 0.0, 1e-12);
    EXPECT_NEAR(fpx_angle_opposite(0.5), 0.5 + FPX_PI, 1e-12);
    EXPECT_NEAR(fpx_angle_opposite(FPX_PI + 0.5), 0.5, 1e-12);
    EXPECT_NEAR(fpx_angle_atan(fpx_double_point{0, -1}), 1.5 * FPX_PI, 1e-12);
    // Orientation doubles the angle, which makes opposite directions equal: 2 * (pi + 0.25) wraps
    // to 0.5, the same as for 0.25.
    EXPECT_NEAR(fpx_angle_to_orientation(FPX_PI + 0.25), 0.5, 1e-12);
    EXPECT_NEAR(fpx_angle_bucket_centre(0, 32), FPX_PI / 32, 1e-12);
    // Zero has to map to zero, not to a full turn.
    EXPECT_EQ(fpx_angle_complementary(0), 0.0);

    EXPECT_NEAR(fpx_anglef_distance(0.1f, FPX_PI2F - 0.1f), 0.2f, 1e-6);
    EXPECT_EQ(fpx_anglef_add(FPX_PIF, FPX_PIF), 0.0f);
    EXPECT_EQ(fpx_anglef_complementary(0.0f), 0.0f);
    EXPECT_NEAR(fpx_anglef_difference(0.1f, 0.2f), FPX_PI2F - 0.1f, 1e-6);
}

TEST(FpxGeometry, NumbersAndInterpolation) {
    EXPECT_EQ(fpx_ceil_div(31, 15), 3);
    EXPECT_EQ(fpx_ceil_div(30, 15), 2);
    EXPECT_DOUBLE_EQ(fpx_interpolate_exponential(2, 6, 1), 6);
    EXPECT_DOUBLE_EQ(fpx_interpolate_exponential(2, 6, 0), 2);
    // bilinear(bottom-left, bottom-right, top-left, top-right, x, y)
    EXPECT_DOUBLE_EQ(fpx_bilinear(1, 2, 3, 4, 0, 0), 3);
    // y = 1 selects the bottom pair and x = 1 its right member, hence 2.
    EXPECT_DOUBLE_EQ(fpx_bilinear(1, 2, 3, 4, 1, 1), 2);
    EXPECT_EQ(fpx_to_500dpi(100, 1000), 50);
}

TEST(FpxGeometry, MatricesAreZeroFilledRowMajor) {
    fpx_int_matrix *m = fpx_int_matrix_create(3, 2);
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(m->cells[i], 0);
    m->set(2, 1, 7);
    EXPECT_EQ(m->cells[5], 7);
    fpx_matrix_free(m);
    // Null is accepted. The cell type is spelled out because it cannot be deduced from nullptr.
    fpx_matrix_free<int32_t>(nullptr);

    fpx_point_matrix *p = fpx_point_matrix_create(2, 2);
    fpx_point_matrix_add(p, 1, 0, {1.5, -2});
    fpx_point_matrix_add(p, 1, 0, {1, 1});
    // Reading the cells as plain doubles relies on a point being two adjacent doubles, x first.
    const double *raw = reinterpret_cast<const double *>(p->cells);
    EXPECT_EQ(raw[2], 2.5);  // x of (1, 0) at 2 * (x + y * width)
    EXPECT_EQ(raw[3], -1.0);
    fpx_matrix_free(p);

    fpx_histogram_cube *c = fpx_histogram_cube_create(2, 2, 4);
    c->increment(1, 1, 3);
    c->add(1, 1, 0, 5);
    // Bins of one block lie together: (1 + 1 * 2) * 4 + 3 = 15, the last of the 16 cells.
    EXPECT_EQ(c->cells[(1 + 1 * 2) * 4 + 3], 1);
    EXPECT_EQ(c->sum(1, 1), 6);
    EXPECT_EQ(c->constrain(-3), 0);
    EXPECT_EQ(c->constrain(9), 3);
    fpx_histogram_cube_free(c);
}

TEST(FpxGeometry, BoolMatrixFallbackMergeAndInvert) {
    fpx_bool_matrix *a = fpx_bool_matrix_create(3, 1);
    fpx_bool_matrix *b = fpx_bool_matrix_create(3, 1);
    a->set(0, 0, 1);
    b->set(2, 0, 1);
    EXPECT_TRUE(fpx_bool_matrix_get_or(a, -1, 0, true));
    EXPECT_FALSE(fpx_bool_matrix_get_or(a, 3, 0, false));
    // The fallback is false here, so a true result can come only from the stored cell.
    EXPECT_TRUE(fpx_bool_matrix_get_or(a, 0, 0, false));
    fpx_bool_matrix *c = fpx_bool_matrix_clone(a);
    fpx_bool_matrix_merge(a, b);
    EXPECT_EQ(a->get(0, 0), 1);
    EXPECT_EQ(a->get(1, 0), 0);
    EXPECT_EQ(a->get(2, 0), 1);
    EXPECT_EQ(c->get(2, 0), 0);  // the clone is independent
    fpx_bool_matrix_invert(a);
    EXPECT_EQ(a->get(0, 0), 0);
    EXPECT_EQ(a->get(1, 0), 1);
    fpx_matrix_free(a);
    fpx_matrix_free(b);
    fpx_matrix_free(c);
}

TEST(FpxGeometryDeathTest, MergeOfDifferentSizesIsFatal) {
    fpx_bool_matrix *a = fpx_bool_matrix_create(3, 1);
    fpx_bool_matrix *b = fpx_bool_matrix_create(2, 1);
    // The merge runs in a child process, so the parent still owns both matrices and frees them.
    // The pattern is matched against the text of the failed check, so renaming its operands breaks
    // this test.
    EXPECT_DEATH(fpx_bool_matrix_merge(a, b), "other->width == m->width && other->height == m->height");
    fpx_matrix_free(a);
    fpx_matrix_free(b);
}

}  // namespace
