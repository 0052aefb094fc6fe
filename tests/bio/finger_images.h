// Encoded fingerprint samples for the adapter and statement tests: rendered
// ridges with planted singularities, as a scanner file would hold them.
#pragma once
#include <string>
#include <vector>

#include "bio_images.h"
#include "fpx_synthetic.h"

// Eight plants spread over a 360 x 360 image; moved by (dx, dy).
inline std::vector<FpxPlant> FingerPlants(int layout, double dx = 0, double dy = 0)
{
    static const std::vector<FpxPlant> kLayouts[] = {
        {{90, 90, 1}, {180, 80, -1}, {270, 100, 1}, {100, 180, -1}, {200, 190, 1}, {280, 200, -1}, {120, 270, 1},
         {230, 280, -1}},
        {{80, 140, -1}, {150, 90, 1}, {250, 70, -1}, {170, 170, -1}, {290, 150, 1}, {80, 250, 1}, {190, 260, 1},
         {280, 290, -1}},
    };
    std::vector<FpxPlant> out = kLayouts[layout];
    for (FpxPlant &p : out) {
        p.x += dx;
        p.y += dy;
    }
    return out;
}

inline std::string FingerPgm(const std::vector<FpxPlant> &plants, int width = 360, int height = 360)
{
    fpx_double_matrix *m = RenderRidges(width, height, 9, plants);
    GreyImage g(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            g.at(x, y) = static_cast<uint8_t>(std::lround(m->get(x, y) * 255.0));
    fpx_matrix_free(m);
    return g.Pgm();
}
