// The extractor end to end on synthetic images.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bio/fingerprint/fpx_minutiae.h"
#include "fpx_synthetic.h"

namespace {

// A copy of the extractor's result that manages its own memory, so the tests need not free
// anything when an ASSERT returns early.
struct Extracted {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<fpx_minutia> minutiae;
};

// Copies the features and frees the original; the image stays with the caller, who may extract
// from it again.
Extracted Extract(const fpx_double_matrix *image, double dpi) {
    fpx_features *f = fpx_extract(image, dpi);
    Extracted out;
    out.width = f->width;
    out.height = f->height;
    // With no minutiae the range is empty, which is valid even for a null items pointer.
    out.minutiae.assign(f->minutiae->items, f->minutiae->items + f->minutiae->count);
    fpx_features_free(f);
    return out;
}

// Returns 1e9 for an empty list, so a missing minutia fails the distance check without a special
// case.
double NearestDistance(const std::vector<fpx_minutia> &found, double x, double y) {
    double best = 1e9;
    for (const fpx_minutia &m : found) best = std::min(best, std::hypot(m.x - x, m.y - y));
    return best;
}

// ridge_angle is the direction across the ridges, not along them: 0 gives vertical ridges and a
// quarter turn horizontal ones.
struct PlantLayout {
    const char *name;
    int32_t width, height;
    double period;
    double ridge_angle;
    std::vector<FpxPlant> plants;
};

TEST(FpxExtract, FindsAMinutiaAtEveryPlantedSingularity) {
    const PlantLayout layouts[] = {
        {"four plants, vertical ridges", 300, 300, 9, 0.0, {{100, 100, 1}, {200, 110, -1}, {110, 210, -1}, {205, 200, 1}}},
        {"three plants, slanted ridges", 320, 280, 9.5, 0.7, {{90, 90, -1}, {220, 120, 1}, {160, 200, 1}}},
        {"two plants, horizontal ridges", 260, 300, 8.5, FPX_PI / 2, {{90, 150, 1}, {170, 150, 1}}},
    };
    for (const PlantLayout &layout : layouts) {
        SCOPED_TRACE(layout.name);
        fpx_double_matrix *image = RenderRidges(layout.width, layout.height, layout.period, layout.plants,
                                                layout.ridge_angle);
        // At 500 dpi the image is not rescaled, so minutiae and plants can be compared in the same
        // pixel coordinates.
        Extracted e = Extract(image, 500);
        fpx_matrix_free(image);
        EXPECT_EQ(e.width, layout.width);
        EXPECT_EQ(e.height, layout.height);
        for (const FpxPlant &p : layout.plants)
            EXPECT_LE(NearestDistance(e.minutiae, p.x, p.y), 6.0) << "plant at " << p.x << ", " << p.y;
        // Clean ridges far from the plants give no spurious minutiae.
        for (const fpx_minutia &m : e.minutiae) {
            // The reverse of the check above: every minutia must lie near some plant, not just
            // every plant near some minutia.
            double nearest = 1e9;
            for (const FpxPlant &p : layout.plants) nearest = std::min(nearest, std::hypot(m.x - p.x, m.y - p.y));
            EXPECT_LE(nearest, 6.0) << "minutia at " << m.x << ", " << m.y;
            // The direction runs along the ridges (either way), across the phase gradient.
            double along = fpx_angle_add(std::fmod(layout.ridge_angle, FPX_PI), FPX_PI / 2);
            // A ridge has no front or back, so the nearer of the two opposite directions counts.
            // For ridge_angle 0 these are a quarter and three quarters of a turn.
            double off = std::min(fpx_angle_distance(m.direction, along),
                                  fpx_angle_distance(m.direction, fpx_angle_opposite(along)));
            // 0.5 rad is about 29 degrees, leaving room for ridges that bend around the plant.
            EXPECT_LE(off, 0.5) << "minutia at " << m.x << ", " << m.y << " direction " << m.direction;
            EXPECT_GE(m.direction, 0.0f);
            // The range is half open: a full turn must be given as 0.
            EXPECT_LT(m.direction, FPX_PI2F);
            EXPECT_TRUE(m.type == FPX_MINUTIA_ENDING || m.type == FPX_MINUTIA_BIFURCATION);
        }
    }
}

// The values are compared exactly and index by index, so the order of the minutiae must repeat as
// well, not just the set.
TEST(FpxExtract, SameImageGivesSameMinutiae) {
    fpx_double_matrix *image = RenderRidges(240, 240, 9, {{80, 90, 1}, {160, 150, -1}});
    Extracted a = Extract(image, 500);
    Extracted b = Extract(image, 500);
    fpx_matrix_free(image);
    ASSERT_EQ(a.minutiae.size(), b.minutiae.size());
    for (size_t i = 0; i < a.minutiae.size(); ++i) {
        EXPECT_EQ(a.minutiae[i].x, b.minutiae[i].x);
        EXPECT_EQ(a.minutiae[i].y, b.minutiae[i].y);
        EXPECT_EQ(a.minutiae[i].direction, b.minutiae[i].direction);
        EXPECT_EQ(a.minutiae[i].type, b.minutiae[i].type);
    }
}

// Black, mid-grey and white images have no contrast and so no ridges, yet the result must still
// carry the right size.
TEST(FpxExtract, UniformImageGivesAnEmptyValidResult) {
    for (double grey : {0.0, 0.5, 1.0}) {
        fpx_double_matrix *image = fpx_double_matrix_create(120, 100);
        for (int32_t i = 0; i < 120 * 100; ++i) image->cells[i] = grey;
        Extracted e = Extract(image, 500);
        fpx_matrix_free(image);
        EXPECT_EQ(e.width, 120);
        EXPECT_EQ(e.height, 100);
        EXPECT_TRUE(e.minutiae.empty()) << "grey " << grey;
    }
}

// The result is scaled by 500 / dpi and rounded: 300 at 250 dpi becomes 600, 301 at 1000 dpi is
// 150.5 and becomes 151, and 64 at 1e6 dpi is 0.032 and becomes 0.
TEST(FpxExtract, ResultSizeFollowsTheResolution) {
    struct Case {
        int32_t width, height;
        double dpi;
        int32_t want_width, want_height;
    };
    // The last one shrinks below one pixel: an empty result, not a division by zero.
    const Case cases[] = {
        {300, 400, 250, 600, 800}, {301, 401, 1000, 151, 201}, {64, 48, 500, 64, 48}, {64, 48, 1e6, 0, 0}};
    for (const Case &c : cases) {
        fpx_double_matrix *image = RenderRidges(c.width, c.height, 9, {});
        Extracted e = Extract(image, c.dpi);
        fpx_matrix_free(image);
        EXPECT_EQ(e.width, c.want_width) << c.dpi;
        EXPECT_EQ(e.height, c.want_height) << c.dpi;
        if (c.want_width == 0) {
            EXPECT_TRUE(e.minutiae.empty());
        }
    }
}

TEST(FpxExtract, NeverMoreThanOneHundredMinutiae) {
    // A dense grid of plants gives far more line ends than 100.
    std::vector<FpxPlant> plants;
    // 144 plants, 29 pixels apart and with signs alternating like a chessboard; the last one sits
    // at 40 + 29 * 11 = 359, still inside the 400 pixels.
    for (int32_t j = 0; j < 12; ++j)
        for (int32_t i = 0; i < 12; ++i) plants.push_back({40.0 + 29 * i, 40.0 + 29 * j, (i + j) % 2 ? 1.0 : -1.0});
    fpx_double_matrix *image = RenderRidges(400, 400, 9, plants);
    Extracted e = Extract(image, 500);
    fpx_matrix_free(image);
    // Exactly 100, not merely at most 100: the image has to reach the limit for the test to say
    // anything about it.
    EXPECT_EQ(e.minutiae.size(), 100u);
}

TEST(FpxExtract, DiagnosticLinesNameEveryStageInOrder) {
    fpx_double_matrix *image = RenderRidges(80, 80, 9, {{40, 40, 1}});
    const char *stages[] = {"resize", "blockmap", "histograms", "segmentation", "equalize", "orientations",
                            "smoothing-parallel", "smoothing-orthogonal", "binarize", "pixelwise-mask", "cleanup",
                            "ridge-skeleton", "valley-skeleton", "minutiae+filters", "  collect_both",
                            "  free ridges", "  free valleys", "  inner filter", "  cloud filter", "  top filter",
                            "  extract done"};
    // All lines are joined into one text, so a single comparison finds a missing, repeated or
    // misplaced stage. The two leading blanks of the inner steps are part of the names.
    std::string want;
    for (const char *s : stages) want += std::string("[fpx] stage: ") + s + "\n";

    // The variable may be set in the environment the tests are run from, so it is cleared before
    // silence is expected.
    unsetenv("FPX_DIAG");
    EXPECT_FALSE(fpx_diag_enabled());
    testing::internal::CaptureStdout();
    fpx_features_free(fpx_extract(image, 500));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // An empty value counts as set.
    setenv("FPX_DIAG", "", 1);
    // The answer changes within one process, so the variable must be looked up anew and not
    // remembered from the first call.
    EXPECT_TRUE(fpx_diag_enabled());
    testing::internal::CaptureStdout();
    fpx_features_free(fpx_extract(image, 500));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), want);
    // Cleared again because the environment is shared with the tests that run later in this
    // process.
    unsetenv("FPX_DIAG");
    fpx_matrix_free(image);
}

}  // namespace
