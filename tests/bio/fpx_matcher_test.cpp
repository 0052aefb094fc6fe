/*
 * Checks how minutiae become templates and how two templates are scored against each other. Build
 * turns a list of minutiae into an owned template, and Score runs one probe and one candidate
 * through a fresh matcher. Synthetic fingers come from Layout, and Moved turns and shifts them to
 * imitate a second print of the same finger. The tests go from the shape of a single edge, through
 * the neighbour stars and their order, to whole scores, where 40 separates a match from a
 * mismatch, and end with the table that shapes raw scores.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bio/fingerprint/fpx_matcher.h"
#include "bio/fingerprint/fpx_template.h"

namespace {

struct TemplateDeleter {
    void operator()(fpx_template *t) const { fpx_template_free(t); }
};
using TemplatePtr = std::unique_ptr<fpx_template, TemplateDeleter>;

// The list borrows the storage of ms, which ends with this call, so the returned template must not
// point into it.
TemplatePtr Build(std::vector<fpx_minutia> ms, int32_t w = 400, int32_t h = 400)
{
    fpx_minutia_list list{ms.data(), static_cast<int32_t>(ms.size()), static_cast<int32_t>(ms.size())};
    fpx_features f{w, h, &list};
    return TemplatePtr(fpx_template_build(&f));
}

// Creates a matcher for this one comparison, so nothing carries over from an earlier score. The
// probe must stay alive until the matcher is freed; both templates remain the caller's.
double Score(const fpx_template *probe, const fpx_template *candidate)
{
    fpx_matcher *m = fpx_matcher_create(probe);
    EXPECT_NE(m, nullptr);
    double s = fpx_match(m, candidate);
    fpx_matcher_free(m);
    return s;
}

// Minutiae spread over a 300 x 300 area at least 18 px apart, as an
// extractor finds them on one finger.
std::vector<fpx_minutia> Layout(uint32_t seed, int n)
{
    // A fixed seed repeats the same layout within one build. The standard does not fix the output
    // of the distributions, so positions can differ between standard libraries.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pos(50, 350), dir(0, 2 * FPX_PI);
    std::vector<fpx_minutia> out;
    // Crowded positions are drawn again, so the loop ends only if n points fit. The 35 used here
    // do: each blocks about 1018 square pixels, 35 of them about 35600 of the 90000.
    while (static_cast<int>(out.size()) < n) {
        int32_t x = static_cast<int32_t>(pos(rng)), y = static_cast<int32_t>(pos(rng));
        bool crowded = std::any_of(out.begin(), out.end(),
                                   [&](const fpx_minutia &m) { return (m.x - x) * (m.x - x) + (m.y - y) * (m.y - y) < 18 * 18; });
        // A rejected position consumes no draws for direction and type, and the braces evaluate
        // their members from left to right, so the sequence of draws is well defined.
        if (!crowded)
            out.push_back(fpx_minutia{x, y, static_cast<float>(dir(rng)), static_cast<int32_t>(rng() % 2)});
    }
    return out;
}

// The same finger turned by angle around (200, 200) and moved by (dx, dy).
std::vector<fpx_minutia> Moved(const std::vector<fpx_minutia> &in, double angle, int dx, int dy)
{
    std::vector<fpx_minutia> out;
    for (const fpx_minutia &m : in) {
        double x = m.x - 200.0, y = m.y - 200.0;
        double rx = x * std::cos(angle) - y * std::sin(angle), ry = x * std::sin(angle) + y * std::cos(angle);
        // std::fmod keeps the sign of its first argument, so a full turn is added first: direction
        // 0.1 turned by -0.5 gives 5.88 instead of -0.4.
        double d = std::fmod(m.direction + angle + 2 * FPX_PI, 2 * FPX_PI);
        // Rounding to whole pixels shifts distances and angles slightly, so a moved finger is
        // never an exact copy after a rotation and the matcher has to tolerate that.
        out.push_back(fpx_minutia{static_cast<int32_t>(std::lround(rx + 200 + dx)),
                                  static_cast<int32_t>(std::lround(ry + 200 + dy)), static_cast<float>(d), m.type});
    }
    return out;
}

fpx_template_minutia At(int16_t x, int16_t y, float dir = 0.0f) { return fpx_template_minutia{x, y, dir, 0}; }

TEST(FpxEdgeShape, DirectionsAndScaledLengths)
{
    // x and y are the offset from the reference to its neighbour, with y growing downwards;
    // edge_angle is the direction of that offset.
    struct Case {
        int16_t x, y;
        int16_t length;
        float edge_angle;
    };
    const Case cases[] = {
        {40, 0, 40, 0.0f},                        // right
        {0, 40, 40, 1.5707964f},                  // below
        {-40, 0, 40, 3.1415927f},                 // left
        {0, -40, 40, 3.1415927f + 1.5707964f},    // above
        {30, 40, 50, static_cast<float>(std::atan2(40.0, 30.0))},
        {300, 0, 300, 0.0f},                      // scaled: shift 1
        {301, 0, 300, 0.0f},                      // the low bit is lost
        {0, 0, 0, 0.0f},                          // same position
    };
    for (const Case &c : cases) {
        // A reference pointing along 0 sees the edge at -edge angle.
        fpx_edge e = fpx_edge_shape(At(100, 100), At(static_cast<int16_t>(100 + c.x), static_cast<int16_t>(100 + c.y)));
        EXPECT_EQ(e.length, c.length) << c.x << "," << c.y;
        // The expected angle is 0 - edge_angle wrapped into one turn: a neighbour below, at 1.571,
        // is seen at 4.712. Zero must stay zero instead of becoming a full turn.
        float want_ref = c.edge_angle == 0.0f ? 0.0f : FPX_PI2F - c.edge_angle;
        EXPECT_NEAR(e.reference_angle, want_ref, 1e-5) << c.x << "," << c.y;
    }
    // The neighbour's angle is taken against the opposite direction.
    fpx_edge e = fpx_edge_shape(At(0, 0, 1.0f), At(10, 0, 4.0f));
    // The edge points along 0, so the reference keeps its own 1.0; the neighbour looks back along
    // pi and gets 4.0 - pi = 0.858.
    EXPECT_NEAR(e.reference_angle, 1.0f, 1e-6);
    EXPECT_NEAR(e.neighbour_angle, 4.0f - 3.1415927f, 1e-6);
}

TEST(FpxTemplate, StarsKeepTheNearestNine)
{
    // Ten minutiae on a line: every star holds the nine others.
    std::vector<fpx_minutia> line;
    for (int i = 0; i < 10; ++i)
        line.push_back(fpx_minutia{20 + 15 * i, 50, 0.5f, i % 2});
    TemplatePtr t = Build(line);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->count, 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(t->edge_counts[i], 9);
        // Edges are sorted by length, then by neighbour index. The second key matters here,
        // because an inner point has two neighbours at 15 px.
        for (int k = 1; k < t->edge_counts[i]; ++k) {
            const fpx_neighbour_edge &a = t->edges[i][k - 1], &b = t->edges[i][k];
            EXPECT_TRUE(a.edge.length < b.edge.length || (a.edge.length == b.edge.length && a.neighbour < b.neighbour));
        }
    }
    // Fourteen: the star of an end point reaches only its nine nearest.
    for (int i = 10; i < 14; ++i)
        line.push_back(fpx_minutia{20 + 15 * i, 50, 0.5f, 0});
    t = Build(line);
    ASSERT_NE(t, nullptr);
    int left = -1;
    // The template may reorder its minutiae, so the end point is found by its position and not by
    // its input index.
    for (int i = 0; i < t->count; ++i)
        if (t->minutiae[i].x == 20)
            left = i;
    ASSERT_GE(left, 0);
    ASSERT_EQ(t->edge_counts[left], 9);
    // The ninth nearest point from x = 20 is at x = 155, which is 9 * 15 = 135 away.
    EXPECT_EQ(t->edges[left][8].edge.length, 135);
    for (int i = 0; i < t->count; ++i)
        EXPECT_LE(t->edge_counts[i], 9);
}

TEST(FpxTemplate, OrderOfInputDoesNotMatter)
{
    std::vector<fpx_minutia> ms = Layout(3, 30);
    TemplatePtr a = Build(ms);
    std::vector<fpx_minutia> shuffled = ms;
    std::mt19937 rng(99);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    TemplatePtr b = Build(shuffled);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->count, b->count);
    // Comparing index by index demands that the template puts the minutiae in an order of its own,
    // independent of the input.
    for (int i = 0; i < a->count; ++i) {
        EXPECT_EQ(a->minutiae[i].x, b->minutiae[i].x);
        EXPECT_EQ(a->minutiae[i].y, b->minutiae[i].y);
        EXPECT_EQ(a->minutiae[i].direction, b->minutiae[i].direction);
        ASSERT_EQ(a->edge_counts[i], b->edge_counts[i]);
        for (int k = 0; k < a->edge_counts[i]; ++k) {
            EXPECT_EQ(a->edges[i][k].neighbour, b->edges[i][k].neighbour);
            EXPECT_EQ(a->edges[i][k].edge.length, b->edges[i][k].edge.length);
        }
    }
    TemplatePtr other = Build(Moved(ms, 0.3, 10, -5));
    // The scores are compared exactly, with the shuffled template once as probe and once as
    // candidate.
    EXPECT_EQ(Score(a.get(), other.get()), Score(b.get(), other.get()));
    EXPECT_EQ(Score(other.get(), a.get()), Score(other.get(), b.get()));
}

TEST(FpxMatcher, SameFingerMovedScoresHighOtherFingersLow)
{
    std::vector<fpx_minutia> finger = Layout(1, 35);
    TemplatePtr probe = Build(finger);
    ASSERT_NE(probe, nullptr);
    double self = Score(probe.get(), probe.get());
    EXPECT_GE(self, 40.0);
    struct Move {
        double angle;
        int dx, dy;
    };
    for (const Move &mv : {Move{0, 20, 0}, Move{0, -15, 20}, Move{0.35, 0, 0}, Move{-0.5, 12, -8}}) {
        TemplatePtr moved = Build(Moved(finger, mv.angle, mv.dx, mv.dy));
        EXPECT_GE(Score(probe.get(), moved.get()), 40.0) << mv.angle << " " << mv.dx << " " << mv.dy;
    }
    // Some minutiae lost and some spurious ones added still match.
    std::vector<fpx_minutia> partial(finger.begin() + 8, finger.end());
    std::vector<fpx_minutia> noise = Layout(77, 6);
    partial.insert(partial.end(), noise.begin(), noise.end());
    TemplatePtr part = Build(Moved(partial, 0.1, 5, 5));
    EXPECT_GE(Score(probe.get(), part.get()), 40.0);

    for (uint32_t seed : {2u, 5u, 8u}) {
        TemplatePtr other = Build(Layout(seed, 35));
        double s = Score(probe.get(), other.get());
        EXPECT_LT(s, 40.0) << seed;
        EXPECT_GE(s, 0.0) << seed;
    }
}

TEST(FpxMatcher, ShapingTable)
{
    struct Case {
        double raw, shaped;
    };
    const Case cases[] = {
        {0.0, 0.0},   {8.47, 0.0},  {8.48, 0.0},   {9.80, 1.5},           {11.12, 3.0}, {14.15, 10.0},
        {18.22, 20.0}, {22.39, 30.0}, {27.24, 40.0}, {29.625, 45.0},      {32.01, 50.0}, {45.80, 80.0},
        {59.59, 110.0},
    };
    // Values between the listed knots are interpolated linearly: 9.80 is halfway from 8.48 to
    // 11.12 and gives half of 3. Below 8.48 the result stays at 0. Past 45.80 the last slope
    // continues: another 13.79 adds another 30, as it does from 32.01 to 45.80.
    for (const Case &c : cases)
        EXPECT_NEAR(fpx_shape_score(c.raw), c.shaped, 1e-9) << c.raw;
}

} // namespace
