// First stages of the fingerprint extractor: scaling to 500 dpi, the block
// map, grey histograms per block and per block corner, the segmentation mask
// and local contrast equalisation.
#pragma once
#include <cstdint>

#include "bio/fingerprint/fpx_geometry.h"

// Corner (i, j) is (x[i], y[j]); block (i, j) runs from corner (i, j) to
// corner (i + 1, j + 1), right and bottom excluded.
struct fpx_block_grid {
    fpx_int_point blocks;
    fpx_int_point corners;
    int32_t *x;  // corners.x entries
    int32_t *y;  // corners.y entries

    fpx_int_point corner(int32_t i, int32_t j) const { return {x[i], y[j]}; }
    fpx_int_rect block(int32_t i, int32_t j) const { return fpx_rect_between(x[i], y[j], x[i + 1], y[j + 1]); }
    fpx_int_rect block(fpx_int_point p) const { return block(p.x, p.y); }
};

struct fpx_block_map {
    fpx_int_point pixels;
    fpx_block_grid primary;
    fpx_block_grid secondary;  // one block per corner of the primary grid
};

// Both return the input itself when the size does not change.
const fpx_double_matrix *fpx_resize_to_500dpi(const fpx_double_matrix *image, double dpi);
const fpx_double_matrix *fpx_resize(const fpx_double_matrix *image, int32_t width, int32_t height);
// floor(500 / dpi * length + 0.5): the size the resize stage gives.
int32_t fpx_length_at_500dpi(int32_t length, double dpi);

fpx_block_map *fpx_block_map_create(int32_t width, int32_t height, int32_t max_block_size);
void fpx_block_map_free(fpx_block_map *map);

// Grey bin of an image value in 0 .. 1.
int32_t fpx_grey_bin(double value);
fpx_histogram_cube *fpx_block_histograms(const fpx_block_map *map, const fpx_double_matrix *image);
fpx_histogram_cube *fpx_corner_histograms(const fpx_block_map *map, const fpx_histogram_cube *blocks);

fpx_double_matrix *fpx_clipped_contrast(const fpx_block_map *map, const fpx_histogram_cube *histograms);
fpx_bool_matrix *fpx_absolute_contrast_mask(const fpx_double_matrix *contrast);
fpx_bool_matrix *fpx_relative_contrast_mask(const fpx_double_matrix *contrast, const fpx_block_map *map);
// True where at least `majority` of the window of `radius` around the pixel
// is true; a frame of `border` pixels and pixels outside `mask` stay false.
fpx_bool_matrix *fpx_vote_filter(const fpx_bool_matrix *input, const fpx_bool_matrix *mask, int32_t radius,
                                 double majority, int32_t border);
fpx_bool_matrix *fpx_block_error_filter(const fpx_bool_matrix *mask);
fpx_bool_matrix *fpx_segmentation_mask(const fpx_block_map *map, const fpx_histogram_cube *histograms);

// Values in -1 .. 1; pixels of blocks outside the mask are -1.
fpx_double_matrix *fpx_equalize(const fpx_block_map *map, const fpx_double_matrix *image,
                                const fpx_histogram_cube *corner_histograms, const fpx_bool_matrix *block_mask);
