// The minutiae the fingerprint extractor returns, and its entry points.
// Coordinates and directions refer to the image as resized to 500 dpi.
#pragma once
#include <cstdint>

#include "bio/fingerprint/fpx_geometry.h"

constexpr int32_t FPX_MINUTIA_ENDING = 0;       // found on the ridge skeleton
constexpr int32_t FPX_MINUTIA_BIFURCATION = 1;  // found on the valley skeleton

struct fpx_minutia {
    int32_t x;        // column, 0 = left
    int32_t y;        // row, 0 = top
    float direction;  // radians in 0 .. 2pi, pointing into the line that ends here
    int32_t type;     // FPX_MINUTIA_ENDING or FPX_MINUTIA_BIFURCATION
};

// Growable array: empty has no array and capacity 0; the first append
// allocates 16 entries and each growth doubles the capacity.
struct fpx_minutia_list {
    fpx_minutia *items;
    int32_t count;
    int32_t capacity;
};

struct fpx_features {
    int32_t width;   // image width after scaling to 500 dpi
    int32_t height;  // image height after scaling to 500 dpi
    fpx_minutia_list *minutiae;
};

fpx_minutia_list *fpx_minutia_list_create();
void fpx_minutia_list_append(fpx_minutia_list *list, fpx_minutia m);
void fpx_minutia_list_free(fpx_minutia_list *list);

// image: one double per pixel, grey level / 255 (0 black, 1 white), not
// modified and still owned by the caller. dpi: positive resolution. Always
// returns a record; nothing found gives an empty list.
fpx_features *fpx_extract(const fpx_double_matrix *image, double dpi);
// Null does nothing.
void fpx_features_free(fpx_features *features);
// True when FPX_DIAG is set, whatever its value.
bool fpx_diag_enabled();
