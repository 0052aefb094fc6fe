// Fingerprint extraction, two measurements.
//
// A 400 x 400 synthetic image at 500 dpi: sinusoidal ridges of period 9 with
// planted ridge endings and bifurcations, the image the extractor tests use.
// Prints the time per image (best and mean of the runs) and the number of
// minutiae found, so that later changes can be compared.
//
// Noise images of 500 x 600 and 1000 x 1200 pixels (uniform random grey
// levels): noise is the worst case for the skeleton stages, since it yields
// line ends all over the image. Prints the best time of each size and the
// ratio of their times per pixel (large / small); extraction linear in the
// pixels gives about 1. There is no peer to compare with.
//
// CORVADB_BENCH_IMAGES sets the number of timed extractions of the ridge
// image (default 20), CORVADB_BENCH_NOISE_RUNS those of each noise image
// (default 3).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bio/fingerprint/fpx_minutiae.h"
#include "fpx_synthetic.h"

#ifndef CORVADB_ENGINE_BUILD
#define CORVADB_ENGINE_BUILD "unknown"
#endif

namespace {

using Clock = std::chrono::steady_clock;

int CountFrom(const char *variable, int fallback) {
    const char *text = std::getenv(variable);
    long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return n > 0 ? int(n) : fallback;
}

struct Timing {
    double best = 1e9;
    double total = 0;
    int32_t minutiae = 0;
};

Timing TimeExtraction(const fpx_double_matrix *image, int runs) {
    Timing t;
    for (int r = 0; r < runs; ++r) {
        Clock::time_point start = Clock::now();
        fpx_features *f = fpx_extract(image, 500);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        t.minutiae = f->minutiae->count;
        fpx_features_free(f);
        t.best = seconds < t.best ? seconds : t.best;
        t.total += seconds;
    }
    return t;
}

// Grey levels as a decoder would give them, from a fixed seed so that every
// run measures the same images.
fpx_double_matrix *NoiseImage(int32_t width, int32_t height) {
    std::mt19937 random(38);
    fpx_double_matrix *image = fpx_double_matrix_create(width, height);
    for (int32_t i = 0; i < width * height; ++i) image->cells[i] = double(random() % 256) / 255.0;
    return image;
}

void RidgeImage() {
    std::vector<FpxPlant> plants;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) plants.push_back({80.0 + 80 * i, 80.0 + 80 * j + 7 * i, (i + j) % 2 ? 1.0 : -1.0});
    fpx_double_matrix *image = RenderRidges(400, 400, 9, plants, 0.3);
    const int runs = CountFrom("CORVADB_BENCH_IMAGES", 20);
    fpx_features_free(fpx_extract(image, 500));  // warm-up
    Timing t = TimeExtraction(image, runs);
    fpx_matrix_free(image);
    std::printf("fingerprint extraction, 400 x 400 at 500 dpi, %zu planted minutiae, %d runs\n", plants.size(), runs);
    std::printf("  per image: best %.2f ms, mean %.2f ms; %d minutiae found\n", t.best * 1e3, t.total / runs * 1e3,
                t.minutiae);
}

void NoiseImages() {
    const int runs = CountFrom("CORVADB_BENCH_NOISE_RUNS", 3);
    const int32_t sizes[2][2] = {{500, 600}, {1000, 1200}};
    double per_pixel[2] = {0, 0};
    std::printf("fingerprint extraction of noise images at 500 dpi, best of %d runs\n", runs);
    for (int k = 0; k < 2; ++k) {
        fpx_double_matrix *image = NoiseImage(sizes[k][0], sizes[k][1]);
        Timing t = TimeExtraction(image, runs);
        fpx_matrix_free(image);
        per_pixel[k] = t.best / (double(sizes[k][0]) * sizes[k][1]);
        std::printf("  %d x %d: %.3f s; %d minutiae found\n", sizes[k][0], sizes[k][1], t.best, t.minutiae);
    }
    std::printf("  time per pixel, large / small (linear is about 1): %.2f\n", per_pixel[1] / per_pixel[0]);
}

}  // namespace

int main() {
    std::printf("engine build: %s\n", CORVADB_ENGINE_BUILD);
    RidgeImage();
    NoiseImages();
    return 0;
}
