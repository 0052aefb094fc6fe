// Skeleton filters and the minutia list filters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "bio/fingerprint/fpx_skeleton_filters.h"

namespace {

// A skeleton built by hand: nodes at given positions, straight ridges between them.
struct Graph {
    fpx_skeleton *s;
    // The default size of 120 x 120 holds all the nodes placed by the tests below.
    explicit Graph(int32_t w = 120, int32_t h = 120) : s(fpx_skeleton_create(0, {w, h})) {}
    ~Graph() { fpx_skeleton_free(s); }
    // The skeleton takes the node over and frees it; the returned pointer may be used only as long
    // as no filter has removed the node.
    fpx_skeleton_minutia *Node(int32_t x, int32_t y) {
        fpx_skeleton_minutia *m = fpx_skeleton_minutia_create({x, y});
        fpx_skeleton_add_minutia(s, m);
        return m;
    }
    fpx_ridge *Line(fpx_skeleton_minutia *a, fpx_skeleton_minutia *b) {
        // fpx_line_to is not told the size of the buffer, so a line must stay within 512 points.
        // It returns the number written, both end points included, and the vector is cut to that.
        std::vector<fpx_int_point> pts(512);
        pts.resize(size_t(fpx_line_to(a->position, b->position, pts.data())));
        return Path(a, b, pts);
    }
    // The points must run from a to b. Setting start and end also lists the ridge at those nodes,
    // so a ridge from a node to itself counts twice there.
    fpx_ridge *Path(fpx_skeleton_minutia *a, fpx_skeleton_minutia *b, const std::vector<fpx_int_point> &pts) {
        fpx_ridge *r = fpx_ridge_create();
        for (fpx_int_point p : pts) fpx_ridge_add_point(r, p);
        fpx_ridge_set_start(r, a);
        fpx_ridge_set_end(r, b);
        return r;
    }
    // Searches by position, so a test can ask about a node that a filter may have removed without
    // using its pointer.
    bool HasNodeAt(int32_t x, int32_t y) const {
        for (int32_t i = 0; i < s->count; ++i)
            if (s->minutiae[i]->position.x == x && s->minutiae[i]->position.y == y) return true;
        return false;
    }
};

TEST(FpxKnots, MergesTheTwoRidgesOfADegreeTwoNodeButNotALoop) {
    Graph g;
    fpx_skeleton_minutia *a = g.Node(10, 10), *m = g.Node(30, 10), *b = g.Node(50, 10);
    g.Line(a, m);
    g.Line(m, b);
    fpx_skeleton_minutia *loop = g.Node(80, 80);
    // The loop node also has a count of 2, but both entries are ends of the same ridge, so there
    // are no two ridges to merge.
    g.Path(loop, loop, {{80, 80}, {81, 81}, {80, 82}, {79, 81}, {80, 80}});
    fpx_remove_knots(g.s);
    ASSERT_EQ(g.s->count, 3);  // m is gone, the loop node stays
    EXPECT_FALSE(g.HasNodeAt(30, 10));
    EXPECT_EQ(loop->count, 2);
    ASSERT_EQ(a->count, 1);
    const fpx_ridge *r = a->ridges[0];
    EXPECT_EQ(r->end, b);
    // Each half has 21 points, and 21 + 21 - 1 = 41.
    ASSERT_EQ(fpx_ridge_point_count(r), 41);  // the shared middle point once
    for (int32_t i = 0; i < 41; ++i) EXPECT_EQ(fpx_ridge_point(r, i).x, 10 + i);
}

TEST(FpxGaps, JoinsCollinearEndsAndMergesThemIntoOneRidge) {
    Graph g;
    fpx_skeleton_minutia *a0 = g.Node(10, 20), *a1 = g.Node(40, 20), *b0 = g.Node(50, 20), *b1 = g.Node(80, 20);
    g.Line(a0, a1);
    g.Line(b0, b1);
    // The facing ends lie 10 pixels apart on one line. Filling the gap turns both into nodes with
    // two ridges, which are then merged away.
    fpx_remove_gaps(g.s);
    ASSERT_EQ(g.s->count, 2);
    ASSERT_EQ(a0->count, 1);
    EXPECT_EQ(a0->ridges[0]->end, b1);
    // From x = 10 to x = 80 without a hole: 31 + 31 points of the old lines and 9 new ones between
    // them.
    EXPECT_EQ(fpx_ridge_point_count(a0->ridges[0]), 71);
}

// The ends are 4 pixels apart but their lines meet at a right angle; at so short a distance the
// direction is not held against them.
TEST(FpxGaps, CloseEndsJoinWhateverTheirDirections) {
    Graph g;
    fpx_skeleton_minutia *a0 = g.Node(10, 20), *a1 = g.Node(40, 20), *d0 = g.Node(40, 24), *d1 = g.Node(40, 60);
    g.Line(a0, a1);
    g.Line(d0, d1);
    fpx_remove_gaps(g.s);
    EXPECT_EQ(g.s->count, 2);
    EXPECT_EQ(a0->ridges[0]->end, d1);
}

TEST(FpxGaps, ALineAcrossAnExistingRidgeIsNotAdded) {
    Graph g;
    fpx_skeleton_minutia *a0 = g.Node(10, 20), *a1 = g.Node(40, 20), *b0 = g.Node(50, 20), *b1 = g.Node(80, 20);
    g.Line(a0, a1);
    g.Line(b0, b1);
    // The same gap as in the collinear test, now with a line at x = 45 crossing it. All six nodes
    // must stay, and both ends must keep their single ridge.
    g.Line(g.Node(45, 5), g.Node(45, 35));
    fpx_remove_gaps(g.s);
    EXPECT_EQ(g.s->count, 6);
    EXPECT_EQ(a1->count, 1);
    EXPECT_EQ(b0->count, 1);
}

TEST(FpxGaps, EndsPointingAwayAreNotJoined) {
    Graph g;
    // Two ends 12 apart, the second line running down, across the gap line instead of along it.
    fpx_skeleton_minutia *a0 = g.Node(10, 20), *a1 = g.Node(40, 20), *c0 = g.Node(52, 20), *c1 = g.Node(52, 60);
    g.Line(a0, a1);
    g.Line(c0, c1);
    fpx_remove_gaps(g.s);
    // Unlike the ends 4 pixels apart above, these are far enough from each other for their
    // directions to matter, so nothing is joined.
    EXPECT_EQ(g.s->count, 4);
}

TEST(FpxTails, SpursBelowTwentyOnePointsAreRemoved) {
    for (int32_t length : {20, 21}) {
        SCOPED_TRACE(length);
        Graph g;
        fpx_skeleton_minutia *branch = g.Node(50, 50);
        g.Line(branch, g.Node(10, 50));
        g.Line(branch, g.Node(90, 50));
        // The length counts points with both ends included, hence the - 1: a spur of 20 points
        // ends at y = 69.
        g.Line(g.Node(50, 50 + length - 1), branch);
        fpx_remove_tails(g.s);
        // A removed spur leaves the branch with two ridges, which merge.
        EXPECT_EQ(g.s->count, length < 21 ? 2 : 4);
    }
}

TEST(FpxFragments, IsolatedLinesBelowTwentyTwoPointsAreRemoved) {
    for (int32_t length : {21, 22}) {
        SCOPED_TRACE(length);
        Graph g;
        g.Line(g.Node(10, 10), g.Node(10 + length - 1, 10));
        fpx_remove_fragments(g.s);
        // At 21 points the line disappears with both of its end nodes; at 22 it is kept.
        EXPECT_EQ(g.s->count, length < 22 ? 0 : 2);
    }
}

TEST(FpxPores, ADoubleArmBetweenBranchesBecomesAStraightRidge) {
    Graph g;
    fpx_skeleton_minutia *m = g.Node(40, 40), *e = g.Node(50, 40);
    g.Line(g.Node(10, 40), m);
    // The two arms join the same pair of nodes and bulge to y = 35 and y = 45, enclosing the pore.
    g.Path(m, e, {{40, 40}, {42, 36}, {45, 35}, {48, 36}, {50, 40}});
    g.Path(m, e, {{40, 40}, {42, 44}, {45, 45}, {48, 44}, {50, 40}});
    g.Line(e, g.Node(80, 40));
    fpx_remove_pores(g.s);
    // The pore closes into a straight ridge; the knots then merge the line.
    ASSERT_EQ(g.s->count, 2);
    const fpx_ridge *r = g.s->minutiae[0]->ridges[0];
    // 31 + 11 + 31 points, less the two shared nodes, give 71. All at y = 40 means that neither
    // arm's detour survived.
    EXPECT_EQ(fpx_ridge_point_count(r), 71);
    for (int32_t i = 0; i < fpx_ridge_point_count(r); ++i) EXPECT_EQ(fpx_ridge_point(r, i).y, 40);
}

TEST(FpxRidgeDirection, UsesPointsOneAndTwentyOneOrTheLastOnShortRidges) {
    fpx_ridge *r = fpx_ridge_create();
    unsetenv("FPX_DIAG");
    testing::internal::CaptureStderr();
    // An empty ridge has no direction; 0 is returned, and the warning on stderr appears only with
    // FPX_DIAG set.
    EXPECT_EQ(fpx_ridge_direction(r), 0.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    setenv("FPX_DIAG", "1", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(fpx_ridge_direction(r), 0.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[fpx] ridge_direction on an EMPTY ridge - returning 0\n");
    unsetenv("FPX_DIAG");
    // A single point gives no direction either, but this is no longer the empty case.
    fpx_ridge_add_point(r, {0, 0});
    EXPECT_EQ(fpx_ridge_direction(r), 0.0f);
    // Points 0..2 go right, the rest go down: a short ridge reads 0 -> last.
    fpx_ridge_add_point(r, {1, 0});
    fpx_ridge_add_point(r, {2, 0});
    // These follow the first three points, so point(i) is (2, i - 2) from there on and the ridge
    // has 33 points in all.
    for (int32_t i = 1; i <= 30; ++i) fpx_ridge_add_point(r, {2, i});
    // point(1) = (1, 0), point(21) = (2, 19)
    EXPECT_FLOAT_EQ(fpx_ridge_direction(r), float(std::atan2(19.0, 1.0)));
    // Read backwards: point(1) = (2, 29), point(21) = (2, 9): straight up.
    EXPECT_FLOAT_EQ(fpx_ridge_direction(r->twin), float(1.5 * FPX_PI));
    fpx_ridge_free(r);
}

// The caller owns the returned list and has to free it.
fpx_minutia_list *List(const std::vector<fpx_minutia> &items) {
    fpx_minutia_list *l = fpx_minutia_list_create();
    for (const fpx_minutia &m : items) fpx_minutia_list_append(l, m);
    return l;
}

TEST(FpxMinutiaFilters, InnerFilterTestsTenPixelsBehind) {
    fpx_bool_matrix *inner = fpx_bool_matrix_create(40, 40);
    // The only pixel set, so a minutia survives just when its look-back lands exactly here.
    inner->set(10, 20, 1);
    // The second one, at (21, 20), looks at (11, 20) and is dropped for a miss of one pixel. The
    // last looks at (-10, 0), which must count as unset and not be read.
    fpx_minutia_list *l = List({{20, 20, 0.0f, 0}, {21, 20, 0.0f, 1}, {10, 30, float(FPX_PI / 2), 0}, {0, 0, 0.0f, 0}});
    fpx_inner_minutia_filter(l, inner);
    // (20, 20) looks at (10, 20); (10, 30) pointing down looks at (10, 20); (0, 0) looks outside.
    ASSERT_EQ(l->count, 2);
    EXPECT_EQ(l->items[0].x, 20);
    EXPECT_EQ(l->items[1].y, 30);
    fpx_minutia_list_free(l);
    fpx_matrix_free(inner);
}

TEST(FpxMinutiaFilters, CloudFilterDropsSixCloseMinutiaeButKeepsFive) {
    for (int32_t n : {5, 6}) {
        std::vector<fpx_minutia> items;
        for (int32_t i = 0; i < n; ++i) items.push_back({50 + 3 * i, 50, 0.0f, 0});
        items.push_back({200, 200, 0.0f, 1});
        fpx_minutia_list *l = List(items);
        fpx_cloud_filter(l);
        // Five close ones stay along with the distant one, 6 in all; with six the whole group goes
        // and only the distant one is left.
        EXPECT_EQ(l->count, n == 5 ? 6 : 1) << n;
        EXPECT_EQ(l->items[l->count - 1].x, 200);
        fpx_minutia_list_free(l);
    }
}

TEST(FpxMinutiaFilters, TopFilterKeepsTheLeastCrowdedHundred) {
    // 101 minutiae on a line 30 apart: the ends have the largest sixth-nearest
    // distance; the interior ties at 90 squared, and the last of them goes.
    std::vector<fpx_minutia> items;
    for (int32_t i = 0; i < 101; ++i) items.push_back({30 * i, 7, 0.0f, 0});
    fpx_minutia_list *l = List(items);
    fpx_top_filter(l);
    ASSERT_EQ(l->count, 100);
    // Sixth-nearest counts the minutia itself: item 0 gets 150, item 1 gets 120, and items 2 to 98
    // all get 90. After the two ends and their neighbours, ties keep list order, so 2, 3 and so on
    // follow.
    const int32_t want_first[] = {0, 100, 1, 99, 2, 3};
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(l->items[i].x, 30 * want_first[i]) << i;
    for (int32_t i = 0; i < 100; ++i) EXPECT_NE(l->items[i].x, 30 * 98);
    // Four outer items and 2 to 97 make 100, which leaves 97 last and 98 out.
    EXPECT_EQ(l->items[99].x, 30 * 97);
    fpx_minutia_list_free(l);

    // A short list is kept whole, although it has no sixth-nearest minutia to measure.
    fpx_minutia_list *small = List({{1, 1, 0.0f, 0}, {2, 2, 0.0f, 0}});
    fpx_top_filter(small);
    EXPECT_EQ(small->count, 2);
    fpx_minutia_list_free(small);
}

TEST(FpxMinutiaList, GrowsFromSixteenByDoubling) {
    fpx_minutia_list *l = fpx_minutia_list_create();
    EXPECT_EQ(l->capacity, 0);
    EXPECT_EQ(l->items, nullptr);
    fpx_minutia_list_append(l, {1, 2, 0.5f, 1});
    EXPECT_EQ(l->capacity, 16);
    // Together with the first item these make 17, one more than fits, which forces the list to
    // grow once.
    for (int32_t i = 0; i < 16; ++i) fpx_minutia_list_append(l, {i, i, 0.0f, 0});
    EXPECT_EQ(l->capacity, 32);
    // The old items must survive the move to the larger block, and the new one must land right
    // after them.
    EXPECT_EQ(l->items[0].y, 2);
    EXPECT_EQ(l->items[16].x, 15);
    fpx_minutia_list_free(l);
}

}  // namespace
