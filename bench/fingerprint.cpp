// Fingerprint extraction of a 400 x 400 synthetic image at 500 dpi: sinusoidal
// ridges of period 9 with planted ridge endings and bifurcations, the image the
// extractor tests use. Prints the time per image (best and mean of the runs)
// and the number of minutiae found, so that later changes can be compared.
//
// CORVADB_BENCH_IMAGES sets the number of timed extractions (default 20).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bio/fingerprint/fpx_minutiae.h"
#include "fpx_synthetic.h"

#ifndef CORVADB_ENGINE_BUILD
#define CORVADB_ENGINE_BUILD "unknown"
#endif

namespace {

using Clock = std::chrono::steady_clock;

int ImageCount() {
    const char *text = std::getenv("CORVADB_BENCH_IMAGES");
    long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return n > 0 ? int(n) : 20;
}

}  // namespace

int main() {
    std::vector<FpxPlant> plants;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) plants.push_back({80.0 + 80 * i, 80.0 + 80 * j + 7 * i, (i + j) % 2 ? 1.0 : -1.0});
    fpx_double_matrix *image = RenderRidges(400, 400, 9, plants, 0.3);

    const int runs = ImageCount();
    double best = 1e9, total = 0;
    int32_t minutiae = 0;
    fpx_features_free(fpx_extract(image, 500));  // warm-up
    for (int r = 0; r < runs; ++r) {
        Clock::time_point start = Clock::now();
        fpx_features *f = fpx_extract(image, 500);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        minutiae = f->minutiae->count;
        fpx_features_free(f);
        best = seconds < best ? seconds : best;
        total += seconds;
    }
    fpx_matrix_free(image);
    std::printf("engine build: %s\n", CORVADB_ENGINE_BUILD);
    std::printf("fingerprint extraction, 400 x 400 at 500 dpi, %zu planted minutiae, %d runs\n", plants.size(), runs);
    std::printf("  per image: best %.2f ms, mean %.2f ms; %d minutiae found\n", best * 1e3, total / runs * 1e3,
                minutiae);
    return 0;
}
