// Synthetic fingerprint images for the extractor tests: sinusoidal ridges
// whose phase winds once around each planted point, which puts a ridge
// ending or bifurcation there.
#pragma once
#include <cmath>
#include <vector>

#include "bio/fingerprint/fpx_geometry.h"

struct FpxPlant {
    double x;
    double y;
    double winding;  // +1 or -1
};

inline fpx_double_matrix *RenderRidges(int32_t width, int32_t height, double period, const std::vector<FpxPlant> &plants,
                                       double ridge_angle = 0.0) {
    fpx_double_matrix *image = fpx_double_matrix_create(width, height);
    const double c = std::cos(ridge_angle), s = std::sin(ridge_angle);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            double phase = 2 * FPX_PI * (x * c + y * s) / period;
            for (const FpxPlant &p : plants) phase += p.winding * std::atan2(y - p.y, x - p.x);
            // Grey levels as a decoder would give them.
            double grey = std::floor(127.5 + 110 * std::cos(phase));
            image->set(x, y, grey / 255.0);
        }
    return image;
}
