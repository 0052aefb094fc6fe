// The filters that compare points by distance look only at nearby points; on
// every kind of image they must choose exactly what a comparison of every
// pair chooses. The references here are the plain all-pairs forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bio/fingerprint/fpx_skeleton_filters.h"
#include "fpx_synthetic.h"

namespace {

// ---- images ----

struct BinaryImage {
    // Goes into the failure trace, so a mismatch tells which image caused it.
    const char *name;
    // Each call builds a new matrix that the caller must free.
    fpx_bool_matrix *(*make)();
};

constexpr int32_t kWidth = 260;
constexpr int32_t kHeight = 240;

// The share is the probability of a pixel being set. The seed is fixed, but the exact pixels do
// not matter to the tests, since the expected results are computed from the same image.
fpx_bool_matrix *RandomPixels(double share, unsigned seed) {
    std::mt19937 random(seed);
    std::bernoulli_distribution set(share);
    fpx_bool_matrix *m = fpx_bool_matrix_create(kWidth, kHeight);
    for (int32_t i = 0; i < kWidth * kHeight; ++i) m->cells[i] = set(random) ? 1 : 0;
    return m;
}

// Noise averaged over 5 x 5 pixels and cut at its middle: blobs and worms of
// a few pixels' width, closer to a binarised noise image than single pixels.
fpx_bool_matrix *Worms() {
    std::mt19937 random(7);
    std::vector<double> noise(size_t(kWidth) * kHeight);
    for (double &v : noise) v = std::uniform_real_distribution<double>(0, 1)(random);
    fpx_bool_matrix *m = fpx_bool_matrix_create(kWidth, kHeight);
    // The 5 x 5 window needs two pixels on each side, so a frame two pixels wide is skipped and
    // keeps the zeros the matrix was created with.
    for (int32_t y = 2; y < kHeight - 2; ++y)
        for (int32_t x = 2; x < kWidth - 2; ++x) {
            double sum = 0;
            for (int32_t dy = -2; dy <= 2; ++dy)
                for (int32_t dx = -2; dx <= 2; ++dx) sum += noise[size_t(x + dx) + size_t(y + dy) * kWidth];
            m->set(x, y, sum / 25 > 0.5 ? 1 : 0);
        }
    return m;
}

fpx_bool_matrix *Ridges(double flipped) {
    std::vector<FpxPlant> plants;
    // Sixteen plants on a 4 x 4 grid, at x = 40, 100, 160, 220 and y = 35, 90, 145, 200, with
    // signs alternating like a chessboard.
    for (int32_t j = 0; j < 4; ++j)
        for (int32_t i = 0; i < 4; ++i) plants.push_back({40.0 + 60 * i, 35.0 + 55 * j, (i + j) % 2 ? 1.0 : -1.0});
    fpx_double_matrix *grey = RenderRidges(kWidth, kHeight, 9, plants, 0.4);
    std::mt19937 random(11);
    std::bernoulli_distribution flip(flipped);
    fpx_bool_matrix *m = fpx_bool_matrix_create(kWidth, kHeight);
    // The != acts as an exclusive or: a drawn flip inverts the thresholded pixel, and a share of 0
    // leaves the image as rendered.
    for (int32_t i = 0; i < kWidth * kHeight; ++i) m->cells[i] = (grey->cells[i] > 0.5) != flip(random) ? 1 : 0;
    fpx_matrix_free(grey);
    return m;
}

const BinaryImage kImages[] = {
    {"random pixels, 35% set", [] { return RandomPixels(0.35, 1); }},
    {"random pixels, 60% set", [] { return RandomPixels(0.6, 2); }},
    {"thresholded smoothed noise", [] { return Worms(); }},
    {"rendered ridges", [] { return Ridges(0); }},
    {"rendered ridges, 10% of pixels flipped", [] { return Ridges(0.1); }},
};

// Thins the binary image and traces the lines that remain. The thinned image is released here; the
// caller frees the skeleton.
fpx_skeleton *Traced(const fpx_bool_matrix *binary) {
    fpx_bool_matrix *thinned = fpx_thin(binary);
    fpx_skeleton *s = fpx_trace_skeleton(thinned, 0);
    fpx_matrix_free(thinned);
    return s;
}

// ---- all-pairs references ----

void RemoveDotsOneByOne(fpx_skeleton *s) {
    // The dots are gathered before the first removal, because removing a minutia changes the array
    // and count that this loop walks over.
    std::vector<fpx_skeleton_minutia *> dots;
    for (int32_t i = 0; i < s->count; ++i)
        if (s->minutiae[i]->count == 0) dots.push_back(s->minutiae[i]);
    for (fpx_skeleton_minutia *m : dots) {
        // Removal only detaches the minutia from the skeleton; its memory has to be released
        // separately.
        fpx_skeleton_remove_minutia(s, m);
        fpx_skeleton_minutia_free(m);
    }
}

// An end qualifies with exactly one ridge of at least 7 points. The count is tested first, so
// ridges[0] is read only when it exists.
bool Joinable(const fpx_skeleton_minutia *m) { return m->count == 1 && fpx_ridge_point_count(m->ridges[0]) > 6; }

std::vector<fpx_gap_candidate> EveryPairGapCandidates(const fpx_skeleton *s) {
    std::vector<fpx_gap_candidate> out;
    for (int32_t i = 0; i < s->count; ++i) {
        fpx_skeleton_minutia *e1 = s->minutiae[i];
        if (!Joinable(e1)) continue;
        // The inner loop starts at 0 and not at i + 1, so both orders of a pair are examined and
        // can both become candidates.
        for (int32_t k = 0; k < s->count; ++k) {
            fpx_skeleton_minutia *e2 = s->minutiae[k];
            // The far end of the same ridge is excluded, since joining the two would close the
            // ridge onto itself.
            if (e2 == e1 || !Joinable(e2) || e2 == e1->ridges[0]->end || !fpx_within_gap_limits(e1, e2)) continue;
            fpx_int_point d = fpx_point_minus(e1->position, e2->position);
            out.push_back({fpx_point_length_sq(d), e1, e2});
        }
    }
    // Shortest gaps come first, and equal distances are ordered by the positions of both ends, y
    // before x. Using positions and not addresses keeps the order the same from run to run.
    std::stable_sort(out.begin(), out.end(), [](const fpx_gap_candidate &a, const fpx_gap_candidate &b) {
        auto key = [](const fpx_gap_candidate &c) {
            return std::make_tuple(c.distance_sq, c.first->position.y, c.first->position.x, c.second->position.y,
                                   c.second->position.x);
        };
        return key(a) < key(b);
    });
    return out;
}

// Squares fit into 32 bits for the points used here: the widest spread, 18000 by 300, gives
// 324090000.
int32_t SqDistance(const fpx_minutia &a, const fpx_minutia &b) { return fpx_sq(a.x - b.x) + fpx_sq(a.y - b.y); }

std::vector<fpx_minutia> EveryPairCloudFilter(const std::vector<fpx_minutia> &in) {
    std::vector<fpx_minutia> out;
    for (const fpx_minutia &m : in) {
        // The inner loop also meets the minutia itself at distance 0, which is why 1 is subtracted
        // below.
        int32_t near = 0;
        for (const fpx_minutia &o : in) near += SqDistance(m, o) <= 400 ? 1 : 0;
        // Drops a minutia with five or more others within 20 px, the limit included. Counts refer
        // to the unfiltered input, so dropping one does not spare its neighbours.
        if (near - 1 <= 4) out.push_back(m);
    }
    return out;
}

std::vector<fpx_minutia> EveryPairTopFilter(const std::vector<fpx_minutia> &in) {
    if (in.size() <= 100) return in;
    std::vector<int32_t> key;
    for (const fpx_minutia &m : in) {
        std::vector<int32_t> d;
        for (const fpx_minutia &o : in) d.push_back(SqDistance(m, o));
        std::sort(d.begin(), d.end());
        // After sorting, d[0] is the distance of the minutia to itself, so d[5] belongs to its
        // fifth nearest other. It exists because lists of up to 100 have already returned.
        key.push_back(d[5]);
    }
    std::vector<size_t> order(in.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The most isolated minutiae come first; stable sorting leaves equal keys in input order,
    // which decides who gets the last of the 100 places.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key[a] > key[b]; });
    std::vector<fpx_minutia> out;
    for (size_t i = 0; i < 100; ++i) out.push_back(in[order[i]]);
    return out;
}

// ---- comparisons ----

std::vector<fpx_minutia> Items(const fpx_minutia_list *l) { return {l->items, l->items + l->count}; }

fpx_minutia_list *List(const std::vector<fpx_minutia> &items) {
    fpx_minutia_list *l = fpx_minutia_list_create();
    for (const fpx_minutia &m : items) fpx_minutia_list_append(l, m);
    return l;
}

void ExpectSameMinutiae(const std::vector<fpx_minutia> &got, const std::vector<fpx_minutia> &want) {
    // A size mismatch ends just this helper, before the loop could read past the shorter list; the
    // calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].x, want[i].x) << i;
        EXPECT_EQ(got[i].y, want[i].y) << i;
        EXPECT_EQ(got[i].direction, want[i].direction) << i;
        EXPECT_EQ(got[i].type, want[i].type) << i;
    }
}

// Both filters change their list in place, so each one starts from a fresh copy of the items.
void ExpectListFiltersMatchEveryPair(const std::vector<fpx_minutia> &items) {
    fpx_minutia_list *clouded = List(items);
    fpx_cloud_filter(clouded);
    ExpectSameMinutiae(Items(clouded), EveryPairCloudFilter(items));
    fpx_minutia_list_free(clouded);

    fpx_minutia_list *top = List(items);
    fpx_top_filter(top);
    ExpectSameMinutiae(Items(top), EveryPairTopFilter(items));
    fpx_minutia_list_free(top);
}

TEST(FpxNearPairs, DotsAndGapCandidatesMatchEveryPairOnEachImage) {
    for (const BinaryImage &image : kImages) {
        SCOPED_TRACE(image.name);
        fpx_bool_matrix *binary = image.make();
        // Two separate skeletons of one image are needed, because both ways of removing dots
        // modify the skeleton they are given.
        fpx_skeleton *fast = Traced(binary);
        fpx_skeleton *plain = Traced(binary);
        fpx_matrix_free(binary);

        fpx_remove_dots(fast);
        RemoveDotsOneByOne(plain);
        ASSERT_EQ(fast->count, plain->count);
        // The skeletons share no objects, so minutiae are compared by position and ridge count,
        // not by pointer.
        for (int32_t i = 0; i < fast->count; ++i) {
            EXPECT_TRUE(fpx_point_equals(fast->minutiae[i]->position, plain->minutiae[i]->position)) << i;
            EXPECT_EQ(fast->minutiae[i]->count, plain->minutiae[i]->count) << i;
        }
        fpx_skeleton_free(plain);

        fpx_remove_pores(fast);
        std::vector<fpx_gap_candidate> got = fpx_gap_candidates(fast);
        // Both candidate lists are taken from the same skeleton, so the pointers in them can be
        // compared directly. The skeleton must outlive both lists.
        std::vector<fpx_gap_candidate> want = EveryPairGapCandidates(fast);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].distance_sq, want[i].distance_sq) << i;
            EXPECT_EQ(got[i].first, want[i].first) << i;
            EXPECT_EQ(got[i].second, want[i].second) << i;
        }
        fpx_skeleton_free(fast);
    }
}

TEST(FpxNearPairs, CloudAndTopFiltersMatchEveryPairOnTheMinutiaeOfEachImage) {
    for (const BinaryImage &image : kImages) {
        SCOPED_TRACE(image.name);
        fpx_bool_matrix *binary = image.make();
        fpx_skeleton *ridges = fpx_build_skeleton(binary, 0);
        // Inverted in place, so the ridges have to be built before this and the valleys after it.
        fpx_bool_matrix_invert(binary);
        fpx_skeleton *valleys = fpx_build_skeleton(binary, 1);
        fpx_matrix_free(binary);
        fpx_minutia_list *collected = fpx_collect_minutiae(ridges, valleys);
        fpx_skeleton_free(ridges);
        fpx_skeleton_free(valleys);
        // The skeletons are already freed here, so the collected minutiae must not depend on them.
        ExpectListFiltersMatchEveryPair(Items(collected));
        fpx_minutia_list_free(collected);
    }
}

TEST(FpxNearPairs, CloudAndTopFiltersMatchEveryPairOnPlacedPoints) {
    std::mt19937 random(5);
    auto uniform = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); };
    struct Layout {
        std::string name;
        std::vector<fpx_minutia> items;
    };
    std::vector<Layout> layouts(5);
    // With 1500 points, a circle of 20 px radius holds about 12 on average, well above the cloud
    // limit.
    layouts[0].name = "spread over 400 x 400";
    for (int32_t i = 0; i < 1500; ++i)
        layouts[0].items.push_back({uniform(0, 399), uniform(0, 399), 0.25f * float(i % 24), i % 2});
    layouts[1].name = "a dense cluster and a few far off";
    for (int32_t i = 0; i < 400; ++i) layouts[1].items.push_back({uniform(100, 130), uniform(200, 230), 1.0f, 0});
    for (int32_t i = 0; i < 12; ++i) layouts[1].items.push_back({uniform(0, 2000), uniform(0, 50), 2.0f, 1});
    // The spacing of 25 px exceeds 20, so the cloud filter drops nothing. The fifth nearest
    // squared distance is 2500 at the four corners and 1250 elsewhere, so the other 96 places of
    // the top filter are filled purely by input order.
    layouts[2].name = "a lattice: many equal distances";
    for (int32_t y = 0; y < 15; ++y)
        for (int32_t x = 0; x < 15; ++x) layouts[2].items.push_back({25 * x, 25 * y, float(x) / 8, (x + y) % 2});
    // The indices repeat after 117 positions, so each place holds two or three points. Their
    // directions differ, which shows up a wrong choice between copies.
    layouts[3].name = "points on top of each other";
    for (int32_t i = 0; i < 300; ++i) layouts[3].items.push_back({40 * (i % 9), 40 * (i % 13), float(i) / 64, 0});
    layouts[4].name = "negative and far apart coordinates";
    // More than 100 points, so the top filter has to search for neighbours across large empty
    // areas and below zero.
    for (int32_t i = 0; i < 150; ++i) layouts[4].items.push_back({uniform(-9000, 9000), uniform(-300, 0), 0.5f, 1});
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.name);
        ExpectListFiltersMatchEveryPair(layout.items);
    }
}

}  // namespace
