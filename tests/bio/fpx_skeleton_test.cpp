// Thinning, skeleton graph records and tracing.
#include <gtest/gtest.h>

#include <vector>

#include "bio/fingerprint/fpx_skeleton.h"

namespace {

// Points may occur twice, as the crossing and corner points of the shapes below do, since setting
// a pixel again changes nothing. The caller frees the matrix.
fpx_bool_matrix *Pixels(int32_t w, int32_t h, const std::vector<fpx_int_point> &set) {
    fpx_bool_matrix *m = fpx_bool_matrix_create(w, h);
    for (fpx_int_point p : set) m->set(p, 1);
    return m;
}

// The line function gets no buffer size, so the buffer must be large enough beforehand; 512 points
// far exceed the lines drawn here. Its return value then trims the vector. Both end points are
// included: x from 3 to 12 gives 10 points.
std::vector<fpx_int_point> Segment(fpx_int_point a, fpx_int_point b) {
    std::vector<fpx_int_point> out(512);
    out.resize(size_t(fpx_line_to(a, b, out.data())));
    return out;
}

TEST(FpxPointDeque, GrowingWhileWrappedKeepsTheOrder) {
    fpx_point_deque d{nullptr, 0, 0, 0};
    for (int32_t i = 0; i < 6; ++i) fpx_deque_push_back(&d, {i, 0});
    // Moves the front away from the start of the buffer, so that later pushes run past its end and
    // wrap.
    for (int32_t i = 0; i < 4; ++i) fpx_deque_pop_front(&d);
    for (int32_t i = 6; i < 12; ++i) fpx_deque_push_back(&d, {i, 0});  // wraps, then grows past 8
    // Two points were left and six were added, so this is the ninth. The order must now be 3 to
    // 11, whatever slots the points occupy.
    fpx_deque_push_front(&d, {3, 0});
    ASSERT_EQ(d.count, 9);
    EXPECT_EQ(d.capacity, 16);
    for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(fpx_deque_get(&d, i).x, i + 3);
    // The deque itself is on the stack; only its point buffer has to be released.
    std::free(d.points);
}

TEST(FpxRidge, HalvesShareTheirPointsAndNodeLinksStayConsistent) {
    fpx_ridge *r = fpx_ridge_create();
    fpx_ridge_add_point(r, {1, 1});
    fpx_ridge_add_point(r, {2, 1});
    // The forward half now reads (0, 1), (1, 1), (2, 1) and the twin reads the same points
    // backwards.
    fpx_ridge_add_point(r->twin, {0, 1});  // the reversed half appends at the front
    ASSERT_EQ(fpx_ridge_point_count(r->twin), 3);
    EXPECT_EQ(fpx_ridge_point(r, 0).x, 0);
    EXPECT_EQ(fpx_ridge_point(r->twin, 0).x, 2);
    // The last point of the twin is the first of the forward half, so this takes (0, 1) away
    // again.
    fpx_ridge_remove_last_point(r->twin);
    EXPECT_EQ(fpx_ridge_point(r, 0).x, 1);

    fpx_skeleton_minutia *a = fpx_skeleton_minutia_create({1, 1});
    fpx_skeleton_minutia *b = fpx_skeleton_minutia_create({2, 1});
    fpx_ridge_set_start(r, a);
    // A node lists the halves that start at it. The end of this half is the start of its twin, so
    // b receives the twin and not r.
    fpx_ridge_set_end(r, b);
    fpx_ridge_set_start(r, a);  // already there: nothing changes
    ASSERT_EQ(a->count, 1);
    ASSERT_EQ(b->count, 1);
    EXPECT_EQ(a->ridges[0], r);
    EXPECT_EQ(b->ridges[0], r->twin);
    EXPECT_EQ(r->twin->start, b);
    EXPECT_EQ(r->twin->end, a);
    fpx_minutia_attach_ridge(a, r);  // listed already
    EXPECT_EQ(a->count, 1);
    // Clears both ends and both node lists, so neither node still points to a half when the pair
    // is freed.
    fpx_ridge_detach(r);
    EXPECT_EQ(a->count, 0);
    EXPECT_EQ(b->count, 0);
    EXPECT_EQ(r->start, nullptr);
    EXPECT_EQ(r->twin->start, nullptr);
    fpx_ridge_free(r->twin);  // either half frees the pair
    // The nodes are not part of the ridge pair and need their own release.
    fpx_skeleton_minutia_free(a);
    fpx_skeleton_minutia_free(b);
}

TEST(FpxThin, FrameIsNeverSetAndThickLinesBecomeOnePixelWide) {
    fpx_bool_matrix *full = fpx_bool_matrix_create(12, 10);
    // With every pixel set, a clear frame in the result can only come from the thinning itself.
    for (int32_t i = 0; i < 120; ++i) full->cells[i] = 1;
    fpx_bool_matrix *thin = fpx_thin(full);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 12; ++x)
            if (x == 0 || y == 0 || x == 11 || y == 9) {
                ASSERT_EQ(thin->get(x, y), 0);
            }
    fpx_matrix_free(thin);
    fpx_matrix_free(full);

    // A bar three pixels thick thins to a single line.
    fpx_bool_matrix *bar = fpx_bool_matrix_create(30, 11);
    for (int32_t y = 4; y <= 6; ++y)
        for (int32_t x = 3; x < 27; ++x) bar->set(x, y, 1);
    thin = fpx_thin(bar);
    // Leaves out three columns at each end of the bar, where thinning may shorten or reshape the
    // line.
    for (int32_t x = 6; x < 24; ++x) {
        int32_t column = 0;
        for (int32_t y = 0; y < 11; ++y) column += thin->get(x, y);
        // Exactly one pixel in a column rules out both a gap and a line that is still too thick.
        EXPECT_EQ(column, 1) << x;
    }
    fpx_matrix_free(thin);
    fpx_matrix_free(bar);
}

TEST(FpxTrace, StraightLineIsOneRidgeBetweenTwoNodes) {
    fpx_bool_matrix *line = Pixels(20, 12, Segment({3, 5}, {12, 5}));
    fpx_bool_matrix *thin = fpx_thin(line);
    // The line is already one pixel wide, so thinning must neither shorten nor shift it; the point
    // count below depends on that.
    for (int32_t i = 0; i < 20 * 12; ++i) ASSERT_EQ(thin->cells[i], line->cells[i]);
    fpx_skeleton *s = fpx_trace_skeleton(thin, 0);
    EXPECT_EQ(s->kind, 0);
    ASSERT_EQ(s->count, 2);
    // The test relies on the left end being the first node in the list.
    EXPECT_TRUE(fpx_point_equals(s->minutiae[0]->position, {3, 5}));
    EXPECT_TRUE(fpx_point_equals(s->minutiae[1]->position, {12, 5}));
    ASSERT_EQ(s->minutiae[0]->count, 1);  // traced once, not again from the other end
    ASSERT_EQ(s->minutiae[1]->count, 1);
    const fpx_ridge *r = s->minutiae[0]->ridges[0];
    // The ridge listed at the first node is the forward half, so its points run from x = 3 to x =
    // 12.
    EXPECT_EQ(r->reversed, 0);
    EXPECT_EQ(r->end, s->minutiae[1]);
    ASSERT_EQ(fpx_ridge_point_count(r), 10);
    for (int32_t i = 0; i < 10; ++i) EXPECT_TRUE(fpx_point_equals(fpx_ridge_point(r, i), {3 + i, 5}));
    fpx_skeleton_free(s);
    fpx_matrix_free(thin);
    fpx_matrix_free(line);
}

TEST(FpxTrace, PlusSignMeetsAtOneNodeAtItsCentre) {
    std::vector<fpx_int_point> plus = Segment({6, 10}, {14, 10});
    for (fpx_int_point p : Segment({10, 6}, {10, 14})) plus.push_back(p);
    fpx_bool_matrix *image = Pixels(21, 21, plus);
    fpx_bool_matrix *thin = fpx_thin(image);
    EXPECT_EQ(thin->get(10, 10), 0);  // never examined: all four direct neighbours set
    fpx_skeleton *s = fpx_trace_skeleton(thin, 1);
    // Four arm ends and the crossing.
    ASSERT_EQ(s->count, 5);
    const fpx_skeleton_minutia *centre = nullptr;
    // Finds the crossing by its four ridges, so the test does not depend on the order of the
    // nodes.
    for (int32_t i = 0; i < s->count; ++i)
        if (s->minutiae[i]->count == 4) centre = s->minutiae[i];
    ASSERT_NE(centre, nullptr);
    // The node sits on the centre although that pixel is clear in the thinned image.
    EXPECT_TRUE(fpx_point_equals(centre->position, {10, 10}));
    // Every half begins at its node's position after the gap linking.
    for (int32_t i = 0; i < s->count; ++i)
        for (int32_t k = 0; k < s->minutiae[i]->count; ++k)
            EXPECT_TRUE(fpx_point_equals(fpx_ridge_point(s->minutiae[i]->ridges[k], 0), s->minutiae[i]->position));
    fpx_skeleton_free(s);
    fpx_matrix_free(thin);
    fpx_matrix_free(image);
}

TEST(FpxTrace, ClosedLoopHasNoNodes) {
    // The four sides share their corner points, and each pixel of the outline has exactly two
    // neighbours. There is neither an end nor a junction from which a ridge could start.
    std::vector<fpx_int_point> diamond;
    for (fpx_int_point p : Segment({10, 4}, {15, 9})) diamond.push_back(p);
    for (fpx_int_point p : Segment({15, 9}, {10, 14})) diamond.push_back(p);
    for (fpx_int_point p : Segment({10, 14}, {5, 9})) diamond.push_back(p);
    for (fpx_int_point p : Segment({5, 9}, {10, 4})) diamond.push_back(p);
    fpx_bool_matrix *image = Pixels(20, 20, diamond);
    // The outline is one pixel wide as drawn, so it is traced without thinning.
    fpx_skeleton *s = fpx_trace_skeleton(image, 0);
    EXPECT_EQ(s->count, 0);
    fpx_skeleton_free(s);
    fpx_matrix_free(image);
}

TEST(FpxShadow, DrawsEachLineFromItsDownwardHalf) {
    // Drawn downwards, from row 3 to row 15, which is the direction the shadow has to use to hit
    // the same pixels.
    fpx_bool_matrix *image = Pixels(20, 20, Segment({4, 3}, {12, 15}));
    fpx_skeleton *s = fpx_trace_skeleton(image, 0);
    // Only the skeleton is passed, so it has to carry the image size as well as the ridges.
    fpx_bool_matrix *shadow = fpx_skeleton_shadow(s);
    // Compares all 20 x 20 cells, so extra pixels fail just as missing ones do.
    for (int32_t i = 0; i < 400; ++i) EXPECT_EQ(shadow->cells[i], image->cells[i]) << i;
    fpx_matrix_free(shadow);
    fpx_skeleton_free(s);
    fpx_matrix_free(image);
}

}  // namespace
